/*
 * Pictures are followed here from the layout of a single bitmap buffer to a finished stream. The
 * streaming tests share one order of calls: Create or Open, Start with callbacks, Acquire a
 * buffer, fill it, hand it over, then EndOfStream. The output callback records or compares what
 * arrives, and the expected picture is drawn afresh from the frame's index, so a swapped, stale or
 * damaged frame shows up as a pixel difference. Callbacks write to locals of the test by
 * reference, and the totals are read after the stream has ended or failed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>

#include "host/embed/dib.h"
#include "host/embed/overlay_stream.h"
#include "host/embed/processor.h"
#include "host/embed/script.h"
#include "host/cli/source.h"
#include "win32/clock.h"

namespace qv::cli {
namespace {

// Bytes count up from 1 and would wrap after 255. The largest picture made with it here is 7 x 3,
// so 63 bytes, which keeps every byte distinct and none equal to the 0xEE filler.
Frame Numbered(int w, int h) {
  Frame f;
  f.Allocate(w, h);
  std::iota(f.data.begin(), f.data.end(), uint8_t{1});
  return f;
}

// A view of a DIB buffer puts picture row y where the bitmap keeps it, and copies between
// views of any row order and padding keep the picture.
TEST(Dib, ViewsFindEveryRowInBothOrdersAndCopiesKeepThePicture) {
  // These widths give each possible amount of row padding: 3 bytes need 1 more to reach a multiple
  // of 4, 6 need 2, 9 need 3 and 12 need none.
  for (int w : {1, 2, 3, 4, 5, 7}) {
    const int h = 3;
    Frame f = Numbered(w, h);
    for (bool topDown : {false, true}) {
      const DibLayout layout = DibLayoutOf(w, h, topDown);
      EXPECT_EQ(layout.stride % 4, 0);
      // Together with the check above this pins the stride to the smallest multiple of 4 that
      // holds a row: for w = 5 a row has 15 bytes, so 16 passes and 20 does not.
      EXPECT_LT(layout.stride, w * 3 + 4);
      std::vector<uint8_t> dib(static_cast<size_t>(layout.totalBytes), 0xEE);
      const FrameView view = DibView(layout, dib.data());
      // A bottom-up view has a negative stride and so is not packed. A top-down one is packed when
      // w * 3 is itself a multiple of 4, here for w = 4 alone. The exception for a height of 1
      // plays no part, as h is 3.
      EXPECT_EQ(view.packed(), topDown && w % 4 == 0);
      CopyPixels(f.view(), view);
      for (int y = 0; y < h; ++y) {
        // Computed without the view, as the independent answer to compare with: bottom-up, picture
        // row 0 is the last of the three rows in memory, 2 strides in.
        const uint8_t* row = dib.data() + layout.stride * (topDown ? y : h - 1 - y);
        EXPECT_EQ(view.row(y), row);
        EXPECT_EQ(0, std::memcmp(row, f.row(y), f.stride())) << "w=" << w << " y=" << y << " topDown=" << topDown;
        for (int64_t pad = w * 3; pad < layout.stride; ++pad) EXPECT_EQ(row[pad], 0xEE) << "padding is not written";
      }
      // The way back reads from the padded, possibly bottom-up buffer into a packed top-down
      // frame, so a mistake in either row order breaks the comparison of the whole vector.
      Frame back;
      back.Allocate(w, h);
      CopyPixels(view, back.view());
      EXPECT_EQ(back.data, f.data);
    }
  }
}

TEST(Dib, SampleTimesIn100ns) {
  VideoFormat fmt;
  // One frame lasts 1001/30000 s, which is 333666.67 units of 100 ns. The expected stop shows that
  // this is rounded to the nearest unit, not cut off.
  fmt.frameRate = {30000, 1001};
  SampleTimes t = SampleTimesOf(2.0, fmt);
  EXPECT_EQ(t.start, 20000000);
  EXPECT_EQ(t.stop, 20000000 + 333667);
}

// Takes pixels and times but not `keep`, so the result owns its memory and does not hold a sample
// back from the stream.
Frame Copy(const FrameView& v) {
  Frame f;
  f.Allocate(v.width, v.height);
  CopyPixels(v, f.view());
  f.index = v.index;
  f.number = v.number;
  f.pts = v.pts;
  f.time = v.time;
  return f;
}

// Writes `f` into a buffer of the stream, as a source does, and hands it over.
Status PushCopy(FrameProcessor* p, Frame& f) {
  // Acquire fills in the view, so index and times are set after it. `f` must have the size the
  // processor was created with, since CopyPixels expects equal sizes. Moving the view into Push
  // gives up this function's own hold on the buffer.
  FrameView v;
  QV_RETURN_IF_ERROR(p->Acquire(&v));
  CopyPixels(f.view(), v);
  v.index = f.index;
  v.number = f.number;
  v.pts = f.pts;
  v.time = f.time;
  return p->Push(std::move(v));
}

// Hook and output calls go into one list, so that their order relative to each other can be
// checked and not just the order within each kind.
struct Recorded {
  std::vector<std::string> events;
  std::vector<Frame> out;
};

// Runs a whole stream and returns the first error from any step. Frames count from 0, so the
// default failHookAt of -1 matches none of them. On an error `run` keeps what was recorded up to
// then.
Status PushFrames(bool topDown, int count, Recorded* run, int failHookAt = -1) {
  ProcessorOptions po;
  po.format.width = 5;  // odd: DIB rows carry padding
  po.format.height = 4;
  po.topDown = topDown;
  std::unique_ptr<FrameProcessor> p;
  QV_RETURN_IF_ERROR(FrameProcessor::Create(po, &p));
  QV_RETURN_IF_ERROR(p->Start(
      [&](int64_t index, double time) {
        // std::to_string writes a double with six decimals, hence "0.500000" in the expected
        // events.
        run->events.push_back("hook " + std::to_string(index) + " " + std::to_string(time));
        if (index == failHookAt) return Status::Error("refused");
        return Status::Ok();
      },
      [&](const FrameView& f) {
        run->events.push_back("out " + std::to_string(f.index));
        run->out.push_back(Copy(f));
        return Status::Ok();
      }));
  for (int i = 0; i < count; ++i) {
    FrameView f;
    QV_RETURN_IF_ERROR(p->Acquire(&f));
    // The pattern is drawn straight into the acquired buffer, so this path also covers writing
    // through a view whose rows are padded and may run bottom-up.
    DrawTestPattern(i, f);
    f.index = i;
    f.number = i;
    f.pts = i;
    // Half a second a frame disagrees with the default nominal rate of 30 frames a second on
    // purpose: the hook has to report the time given with the frame, not one worked out from the
    // rate.
    f.time = i * 0.5;
    QV_RETURN_IF_ERROR(p->Push(std::move(f)));
  }
  return p->EndOfStream();
}

TEST(FrameProcessor, HookRunsJustBeforeEachFrameAndFramesPassThroughInOrder) {
  for (bool topDown : {false, true}) {
    Recorded run;
    ASSERT_TRUE(PushFrames(topDown, 3, &run).ok());
    EXPECT_EQ(run.events, (std::vector<std::string>{"hook 0 0.000000", "out 0", "hook 1 0.500000", "out 1",
                                                     "hook 2 1.000000", "out 2"}));
    ASSERT_EQ(run.out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      Frame expected;
      expected.Allocate(5, 4);
      DrawTestPattern(i, &expected);
      EXPECT_EQ(run.out[i].data, expected.data) << "frame " << i << " topDown=" << topDown;
      EXPECT_EQ(run.out[i].pts, i);
    }
  }
}

// An output may keep the view of a frame past its call (as the single-image output keeps
// the last one): the sample stays as composed while the next frames go through.
TEST(FrameProcessor, KeptOutputViewsStayIntactWhileLaterFramesPass) {
  for (bool topDown : {false, true}) {
    ProcessorOptions po;
    po.format.width = 7;
    po.format.height = 5;
    po.topDown = topDown;
    std::unique_ptr<FrameProcessor> p;
    ASSERT_TRUE(FrameProcessor::Create(po, &p).ok());
    FrameView kept;
    int checked = 0;
    ASSERT_TRUE(p->Start(nullptr, [&](const FrameView& f) {
                   // The previous frame is checked when the next one arrives. The first call finds
                   // nothing kept, so 12 frames give the 11 checks expected below.
                   if (kept.keep) {
                     Frame expected;
                     expected.Allocate(7, 5);
                     DrawTestPattern(kept.index, &expected);
                     EXPECT_EQ(Copy(kept).data, expected.data) << "frame " << kept.index;
                     ++checked;
                   }
                   // Copying the view also copies its `keep` pointer, which holds the sample. The
                   // assignment lets go of the one held before, so one sample at a time is kept
                   // back from the stream.
                   kept = f;
                   return Status::Ok();
                 }).ok());
    for (int i = 0; i < 12; ++i) {
      FrameView f;
      ASSERT_TRUE(p->Acquire(&f).ok());
      DrawTestPattern(i, f);
      f.index = i;
      ASSERT_TRUE(p->Push(std::move(f)).ok());
    }
    ASSERT_TRUE(p->EndOfStream().ok());
    EXPECT_EQ(checked, 11);
    kept = FrameView{};
  }
}

TEST(FrameProcessor, HundredFramesWithBuffersInFlightKeepOrderTimesAndPixels) {
  // The same expectations hold for one buffer and for four: more buffers may let the pushing
  // thread run ahead, but must not change order, times or pixels.
  for (int buffers : {1, 4}) {
    ProcessorOptions po;
    po.format.width = 33;
    po.format.height = 20;
    po.format.frameRate = {25, 1};
    po.buffersInFlight = buffers;
    std::unique_ptr<FrameProcessor> p;
    ASSERT_TRUE(FrameProcessor::Create(po, &p).ok());
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int64_t> hooked;
    std::vector<Frame> out;
    // The flags gather with |=, so a single call on the pushing thread is enough to fail the
    // checks after the stream.
    bool hookOnMain = false, outputOnMain = false;
    ASSERT_TRUE(p->Start(
                     [&](int64_t index, double time) {
                       hookOnMain |= std::this_thread::get_id() == mainThread;
                       // Every earlier frame has reached the output before this one's hook.
                       EXPECT_EQ(out.size(), static_cast<size_t>(index));
                       EXPECT_DOUBLE_EQ(time, index / 25.0);
                       hooked.push_back(index);
                       return Status::Ok();
                     },
                     [&](const FrameView& f) {
                       outputOnMain |= std::this_thread::get_id() == mainThread;
                       out.push_back(Copy(f));
                       return Status::Ok();
                     })
                    .ok());
    for (int i = 0; i < 100; ++i) {
      Frame f;
      f.Allocate(33, 20);
      DrawTestPattern(i, &f);
      f.index = i;
      f.number = i;
      f.pts = i;
      f.time = i / 25.0;
      ASSERT_TRUE(PushCopy(p.get(), f).ok());
    }
    ASSERT_TRUE(p->EndOfStream().ok());
    EXPECT_FALSE(hookOnMain);
    EXPECT_FALSE(outputOnMain);
    ASSERT_EQ(out.size(), 100u);
    ASSERT_EQ(hooked.size(), 100u);
    for (int i = 0; i < 100; ++i) {
      Frame expected;
      expected.Allocate(33, 20);
      DrawTestPattern(i, &expected);
      EXPECT_EQ(out[i].index, i);
      EXPECT_EQ(out[i].pts, i);
      // Compared inside EXPECT_TRUE so that a failure prints the frame number and not two vectors
      // of 1980 bytes.
      EXPECT_TRUE(out[i].data == expected.data) << "frame " << i << " buffers " << buffers;
    }
  }
}

TEST(FrameProcessor, OutputErrorStopsTheStream) {
  ProcessorOptions po;
  po.format.width = 8;
  po.format.height = 8;
  std::unique_ptr<FrameProcessor> p;
  ASSERT_TRUE(FrameProcessor::Create(po, &p).ok());
  int outputs = 0;
  ASSERT_TRUE(p->Start(nullptr, [&](const FrameView&) {
                 return ++outputs == 2 ? Status::Error("disk full") : Status::Ok();
               }).ok());
  Status s;
  // The failure of the second output may come back from a later push than the one that caused it,
  // so the loop goes on until some push reports it. If none does, EndOfStream has to.
  for (int i = 0; i < 50 && s.ok(); ++i) {
    Frame f;
    f.Allocate(8, 8);
    f.index = i;
    s = PushCopy(p.get(), f);
  }
  if (s.ok()) s = p->EndOfStream();
  EXPECT_EQ(s.message(), "disk full");
  p->Stop();
  // Still two after Stop: frames already queued behind the failed one must not reach the output.
  EXPECT_EQ(outputs, 2);
}

TEST(FrameProcessor, HookErrorStopsBeforeTheFrameIsDelivered) {
  Recorded run;
  // The hook refuses frame 1, so the events end with its hook: there is no "out 1", and frame 2
  // gets no hook at all.
  Status s = PushFrames(false, 3, &run, 1);
  EXPECT_EQ(s.message(), "refused");
  EXPECT_EQ(run.events, (std::vector<std::string>{"hook 0 0.000000", "out 0", "hook 1 0.500000"}));
}

TEST(FrameProcessor, FrameClockIsWhatGetLocalTimeReadsOnThatThread) {
  ProcessorOptions po;
  po.format.width = 4;
  po.format.height = 4;
  std::unique_ptr<FrameProcessor> p;
  ASSERT_TRUE(FrameProcessor::Create(po, &p).ok());
  LocalClockTime start;
  ASSERT_TRUE(ParseClock("2024-02-28 23:59:59", &start).ok());
  // The start is a Wednesday (3) in a leap year, one second before midnight. One second later it
  // is 29 February, a Thursday. 86401.5 s is a day and 1.5 s, which leads past the 29th to Friday
  // 1 March, 00:00:00.500.
  struct {
    double streamTime;
    WORD day, hour, minute, second, ms, dayOfWeek;
  } cases[] = {{0.0, 28, 23, 59, 59, 0, 3}, {0.1, 28, 23, 59, 59, 100, 3}, {1.0, 29, 0, 0, 0, 0, 4},
               {86401.5, 1, 0, 0, 0, 500, 5}};
  for (const auto& c : cases) {
    ASSERT_TRUE(p->SetFrameClock(start, c.streamTime).ok());
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_EQ(t.wDay, c.day) << c.streamTime;
    EXPECT_EQ(t.wHour, c.hour) << c.streamTime;
    EXPECT_EQ(t.wMinute, c.minute) << c.streamTime;
    EXPECT_EQ(t.wSecond, c.second) << c.streamTime;
    EXPECT_EQ(t.wMilliseconds, c.ms) << c.streamTime;
    EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek) << c.streamTime;
  }
  // Another thread keeps the real clock.
  SYSTEMTIME other{};
  std::thread([&] { GetLocalTime(&other); }).join();
  EXPECT_GE(other.wYear, 2024);
  EXPECT_FALSE(other.wYear == 2024 && other.wMonth == 2 && other.wDay == 28 && other.wHour == 23);
  // The clock was set for this thread, which goes on to run later tests, so it is taken off again.
  QvSetThreadClock(nullptr);
}

// `file` is the name the lines carry into the recorded events. A parse error fails the test
// without ending it, and the lines that were read are still returned.
std::vector<ScriptLine> Lines(const std::string& text, const std::string& file) {
  std::vector<ScriptLine> lines;
  std::vector<ScriptError> errors;
  ParseScript(text, file, &lines, &errors);
  EXPECT_TRUE(errors.empty());
  return lines;
}

// Before each frame the stream sets the clock, applies the lines due (in the order they were
// added; lines added while frames pass from the next frame on), then runs the caller's hook;
// an error there stops the stream before that frame reaches the output.
TEST(OverlayStream, ClockThenDueLinesThenHookBeforeEachFrame) {
  ProcessorOptions po;
  po.format.width = 5;
  po.format.height = 4;
  std::unique_ptr<embed::OverlayStream> stream;
  ASSERT_TRUE(embed::OverlayStream::Open(po, &stream).ok());
  LocalClockTime start;
  ASSERT_TRUE(ParseClock("2024-02-28 23:59:58", &start).ok());
  stream->SetClock(start);
  // The first line has no trigger and is due before frame 0; the second waits for frame 2. The
  // line from "b" is due at frame 1 although it was added last.
  stream->AddLines(Lines("SetFrameNegative 0\n@2 SetFrameNegative 0\n", "a"));
  stream->AddLines(Lines("@1 SetFrameNegative 0\n", "b"));
  std::vector<std::string> events;
  std::vector<std::string> failures;
  stream->OnApplied([&](const ScriptLine& line) { events.push_back("line " + line.file + ":" + std::to_string(line.line)); });
  ASSERT_TRUE(stream
                  ->Start(
                      [&](int64_t number, double) {
                        SYSTEMTIME now{};
                        GetLocalTime(&now);
                        events.push_back("hook " + std::to_string(number) + " at " + std::to_string(now.wSecond));
                        return number == 3 ? Status::Error("refused at 3") : Status::Ok();
                      },
                      [&](const FrameView& f) {
                        events.push_back("out " + std::to_string(f.number));
                        // Added while frame 0 is being delivered, so it is first applied before
                        // frame 1, and after "b:1", which was added earlier.
                        if (f.number == 0) stream->AddLines(Lines("SetFrameNegative 0\n", "c"));
                        return Status::Ok();
                      },
                      [&](const Status& s) { failures.push_back(s.message()); })
                  .ok());
  Status pushed;
  for (int i = 0; i < 5 && pushed.ok(); ++i) {
    FrameView f;
    pushed = stream->Acquire(&f);
    if (!pushed.ok()) break;
    f.index = f.number = i;
    // With the clock starting at 23:59:58, frames 0 to 3 fall at 58, 58.75, 59.5 and 60.25
    // seconds. The hooks therefore read 58, 58, 59 and, past midnight, 0.
    f.time = i * 0.75;
    pushed = stream->Submit(std::move(f));
  }
  // Called even when a push has already failed: the end of the stream must report the same error
  // again, while the failure callback has run just once.
  Status end = stream->EndOfStream();
  EXPECT_EQ(end.message(), "refused at 3");
  EXPECT_EQ(failures, std::vector<std::string>{"refused at 3"});
  EXPECT_EQ(events, (std::vector<std::string>{"line a:1", "hook 0 at 58", "out 0", "line b:1", "line c:1",
                                              "hook 1 at 58", "out 1", "line a:2", "hook 2 at 59", "out 2",
                                              "hook 3 at 0"}));
  QvSetThreadClock(nullptr);
}

TEST(FrameProcessor, RefusesBadSizesAndMissingModules) {
  std::unique_ptr<FrameProcessor> p;
  ProcessorOptions po;
  po.format.width = 0;
  po.format.height = 10;
  EXPECT_FALSE(FrameProcessor::Create(po, &p).ok());
  // The width is valid again, so the module path is what is left to refuse.
  po.format.width = 10;
  po.modulePath = "/no/such/Quorvane.ax";
  EXPECT_EQ(FrameProcessor::Create(po, &p).message(), "/no/such/Quorvane.ax: cannot open module: No such file or directory");
  po.modulePath = "/";
  EXPECT_EQ(FrameProcessor::Create(po, &p).message(), "/: cannot open module: not a regular file");
}

}  // namespace
}  // namespace qv::cli
