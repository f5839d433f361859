// CopySampleProperties against a sample whose answers the test sets, and the
// Transform entry that snapshots, copies and composes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/compose.h"
#include "compose/testing/fake_sample.h"
#include "compose/testing/frames.h"
#include "compose/testing/recording_draw.h"
#include "compose/testing/session.h"

namespace {

using namespace qv_compose_testing;
using Log = std::vector<std::string>;

// FakeSample logs the calls made on it, so the two logs pin the order as well as the values. A
// flag query's answer becomes the setter's argument: S_OK gives 1 and S_FALSE gives 0.
TEST(CopySampleProperties, CopiesEveryPropertyInOrder) {
  FrameType type(64, 48);
  type.mt.subtype = MEDIASUBTYPE_RGB32;  // tells the copy apart from a default
  FakeSample in, out;
  in.timeResult = S_OK, in.timeStart = 10, in.timeEnd = 20;
  in.mediaTimeResult = S_OK, in.mediaStart = 5, in.mediaEnd = 6;
  in.syncPointResult = S_OK;
  in.mediaType = &type.mt;
  in.prerollResult = S_FALSE;
  in.discontinuityResult = S_OK;
  in.actualLength = 1234;
  EXPECT_EQ(CopySampleProperties(&in, &out), S_OK);
  EXPECT_EQ(in.log, (Log{"GetTime", "GetMediaTime", "IsSyncPoint", "GetMediaType", "IsPreroll", "IsDiscontinuity"}));
  EXPECT_EQ(out.log, (Log{"SetTime(10, 20)", "SetMediaTime(5, 6)", "SetSyncPoint(1)", "SetMediaType(type)",
                          "SetPreroll(0)", "SetDiscontinuity(1)", "SetActualDataLength(1234)"}));
  EXPECT_TRUE(out.hasMediaType);
  EXPECT_TRUE(out.setSubtype == MEDIASUBTYPE_RGB32);
}

// VFW_S_NO_STOP_TIME is a success code, so a SUCCEEDED() check in the copy would let it through
// and fail here. Times that aren't copied are no error: the result stays S_OK even when the query
// answers E_FAIL.
TEST(CopySampleProperties, TimesOnlyWhenTheAnswerIsExactlySOk) {
  struct Case {
    HRESULT answer;
    bool copied;
  };
  for (Case c : {Case{S_OK, true}, Case{VFW_S_NO_STOP_TIME, false}, Case{VFW_E_SAMPLE_TIME_NOT_SET, false},
                 Case{E_FAIL, false}}) {
    SCOPED_TRACE(c.answer);
    FakeSample in, out;
    in.timeResult = c.answer, in.timeStart = 7, in.timeEnd = 8;
    in.mediaTimeResult = c.answer, in.mediaStart = 70, in.mediaEnd = 80;
    // -3 matches none of the input's times, so an output that still holds it was not written.
    out.timeStart = out.timeEnd = out.mediaStart = out.mediaEnd = -3;
    EXPECT_EQ(CopySampleProperties(&in, &out), S_OK);
    EXPECT_EQ(out.timeStart, c.copied ? 7 : -3);
    EXPECT_EQ(out.timeEnd, c.copied ? 8 : -3);
    EXPECT_EQ(out.mediaStart, c.copied ? 70 : -3);
    EXPECT_EQ(out.mediaEnd, c.copied ? 80 : -3);
  }
}

TEST(CopySampleProperties, NoMediaTypeClearsTheOutputsType) {
  FakeSample in, out;
  out.hasMediaType = true;
  EXPECT_EQ(CopySampleProperties(&in, &out), S_OK);
  // Entry 0 is SetSyncPoint: an untouched FakeSample doesn't answer S_OK for its times, so no time
  // setter comes before it.
  EXPECT_EQ(out.log[1], "SetMediaType(null)");
  EXPECT_FALSE(out.hasMediaType);
}

// The output log shows how far the copy got before it stopped. For flag 1, a bad IsPreroll answer,
// that is SetSyncPoint(0) and SetMediaType(null), with no preroll setter and no data length.
TEST(CopySampleProperties, FlagAnswersOtherThanSOkOrSFalseEndTheCopy) {
  // The output calls made before each flag's setter.
  const Log before[3] = {{}, {"SetSyncPoint(0)", "SetMediaType(null)"},
                         {"SetSyncPoint(0)", "SetMediaType(null)", "SetPreroll(0)"}};
  const char* setters[3] = {"SetSyncPoint", "SetPreroll", "SetDiscontinuity"};
  for (int flag = 0; flag < 3; ++flag) {
    // HRESULT{2} and VFW_S_NO_STOP_TIME pass SUCCEEDED() yet are neither yes nor no, so they must
    // end the copy just as E_FAIL does. The sample's own code isn't passed on; E_UNEXPECTED
    // replaces it.
    for (HRESULT answer : {S_OK, S_FALSE, E_FAIL, HRESULT{2}, VFW_S_NO_STOP_TIME, E_UNEXPECTED}) {
      SCOPED_TRACE(std::string(setters[flag]) + " answer " + std::to_string(answer));
      FakeSample in, out;
      in.actualLength = 99;
      HRESULT* query[3] = {&in.syncPointResult, &in.prerollResult, &in.discontinuityResult};
      *query[flag] = answer;
      const HRESULT hr = CopySampleProperties(&in, &out);
      if (answer == S_OK || answer == S_FALSE) {
        EXPECT_EQ(hr, S_OK);
        const std::string set = std::string(setters[flag]) + (answer == S_OK ? "(1)" : "(0)");
        EXPECT_NE(std::find(out.log.begin(), out.log.end(), set), out.log.end());
        EXPECT_EQ(out.log.back(), "SetActualDataLength(99)");
      } else {
        EXPECT_EQ(hr, E_UNEXPECTED);
        EXPECT_EQ(out.log, before[flag]);
      }
    }
  }
}

// ---- Transform ----

class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordedDrawCalls().clear();
    memset(frame.get(), 0, sizeof *frame);
    for (int i = 0; i < kMaxOverlayItems; ++i) frame->m_imageBitmap[i] = nullptr;
    picture = TestPicture(64, 48);
    in.buffer.assign(static_cast<size_t>(FrameBytes(64, 48)), 0);
    WritePicture(picture, 48, in.buffer.data());
    in.actualLength = static_cast<long>(in.buffer.size());
    in.timeResult = S_OK, in.timeStart = 400000, in.timeEnd = 800000;
    out.buffer.assign(in.buffer.size(), 0xAB);
  }

  // Tests change the store, not the frame: Transform brings the store's settings into *frame and
  // composes from there. The same record serves every Run of a test.
  HRESULT Run() { return Transform(&in, &out, type.mt, store, *frame, kRecordingDrawing); }

  COverlaySettingsStore store;
  std::unique_ptr<OverlaySettings> frame{new OverlaySettings};
  FrameType type{64, 48};
  FakeSample in, out;
  Picture picture;
};

TEST_F(TransformTest, EachFrameUsesTheSettingsOfItsStart) {
  store.SetFrameOrientation(2);
  ASSERT_EQ(Run(), S_OK);
  EXPECT_TRUE(SamePicture(Oriented(picture, 2), ReadPicture(out.buffer.data(), 64, 48), "transform_mode2"));
  EXPECT_EQ(out.timeStart, 400000);
  EXPECT_EQ(out.actualLength, in.actualLength);
  EXPECT_EQ(RecordedDrawCalls().back().what, "stamp");

  // The frame record still holds mode 2 from the first run, so the plain picture and the missing
  // stamp appear only if Transform takes a new snapshot for this frame.
  store.SetFrameOrientation(0);
  store.SetDateVisible(0);
  RecordedDrawCalls().clear();
  ASSERT_EQ(Run(), S_OK);
  EXPECT_TRUE(SamePicture(picture, ReadPicture(out.buffer.data(), 64, 48), "transform_mode0"));
  EXPECT_TRUE(RecordedDrawCalls().empty());
}

// The stamp counts its timecode from the sample's own start time and the connection's
// frame duration; a sample without a time says so.
TEST_F(TransformTest, StampGetsTheSamplesTimeAndTheConnectionsFrameDuration) {
  // Times are in 100 ns units. At 30000/1001 frames a second, frame 1800 starts at 1800 * 1001 /
  // 30000 = 60.06 s, which is 600600000; 333667 is one frame's duration, rounded.
  type.vih.AvgTimePerFrame = 333667;
  in.timeStart = 600600000;  // frame 1800 at 29.97
  ASSERT_EQ(Run(), S_OK);
  EXPECT_TRUE(RecordedStampTime().known);
  EXPECT_EQ(RecordedStampTime().start, 600600000);
  EXPECT_EQ(RecordedStampTime().averageFrameDuration, 333667);

  // This answer means a start time without a stop time, so the stamp counts the time as known,
  // although CopySampleProperties doesn't copy times for it.
  in.timeResult = VFW_S_NO_STOP_TIME, in.timeStart = 1234;
  ASSERT_EQ(Run(), S_OK);
  EXPECT_TRUE(RecordedStampTime().known);
  EXPECT_EQ(RecordedStampTime().start, 1234);

  in.timeResult = VFW_E_SAMPLE_TIME_NOT_SET;
  type.vih.AvgTimePerFrame = 0;
  ASSERT_EQ(Run(), S_OK);
  EXPECT_FALSE(RecordedStampTime().known);
  EXPECT_EQ(RecordedStampTime().averageFrameDuration, 0);
}

TEST_F(TransformTest, SnapshotKeepsTheFramesImageSlots) {
  GpBitmap* slot = reinterpret_cast<GpBitmap*>(uintptr_t{0x4000});
  // The address is made up and only compared. The store was never given it, so a snapshot that
  // overwrote the whole record would lose it.
  frame->m_imageBitmap[5] = slot;
  store.SetDateVisible(0);
  ASSERT_EQ(Run(), S_OK);
  EXPECT_EQ(frame->m_imageBitmap[5], slot);
  frame->m_imageBitmap[5] = nullptr;
}

TEST_F(TransformTest, PropertyFailureStopsBeforeComposing) {
  // IsPreroll is asked after the times but before composing, so the failing frame leaves a copied
  // start time and untouched pixels.
  in.prerollResult = E_FAIL;
  const std::vector<BYTE> before = out.buffer;
  EXPECT_EQ(Run(), E_UNEXPECTED);
  EXPECT_EQ(out.buffer, before);
  EXPECT_EQ(out.timeStart, 400000);  // copied before the failing step
  EXPECT_TRUE(RecordedDrawCalls().empty());
}

TEST_F(TransformTest, EmptyAndRefusedFrames) {
  const std::vector<BYTE> before = out.buffer;
  // A height of 0 is an empty frame and gives S_FALSE; an input buffer one byte short of 64x48 is
  // refused with E_FAIL. Neither draws anything or writes a pixel.
  type.vih.bmiHeader.biHeight = 0;
  EXPECT_EQ(Run(), S_FALSE);
  type.vih.bmiHeader.biHeight = 48;
  in.buffer.resize(in.buffer.size() - 1);
  EXPECT_EQ(Run(), E_FAIL);
  EXPECT_EQ(out.buffer, before);
  EXPECT_TRUE(RecordedDrawCalls().empty());
}

}  // namespace
