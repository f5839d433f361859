// Updates of the settings store: what lands on which frame, what is refused, and what the
// store says about it afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "settings/overlay_settings.h"

namespace {

class UpdateTest : public ::testing::Test {
 protected:
  // Composes the next frame (with its media index, when given) and returns its record.
  const OverlaySettings& Frame(const LONGLONG* mediaIndex = nullptr) {
    store.Snapshot(*frame, mediaIndex);
    return *frame;
  }
  const OverlaySettings& FrameAt(LONGLONG index) { return Frame(&index); }

  // Item 0's text and position, and the date's colour, as one line, so a split shows.
  static std::string Seen(const OverlaySettings& s) {
    return std::string(s.m_textString[0]) + " " + std::to_string(s.m_textX[0]) + "," + std::to_string(s.m_textY[0]) +
           " " + std::to_string(s.m_dateColorR);
  }

  // An update of the three settings Seen shows, all from `v`.
  void Change(int v) {
    ASSERT_EQ(store.SetText(0, ("v" + std::to_string(v)).c_str()), S_OK);
    ASSERT_EQ(store.SetTextPosition(0, v, v), S_OK);
    ASSERT_EQ(store.SetDateColor(static_cast<BYTE>(v), 0, 0), S_OK);
  }
  ULONG Update(int v, LONGLONG at) {
    EXPECT_EQ(store.BeginUpdate(), S_OK);
    Change(v);
    ULONG id = 0;
    EXPECT_EQ(store.EndUpdate(at, &id), S_OK);
    return id;
  }

  COverlaySettingsStore store;
  std::unique_ptr<OverlaySettings> frame = std::make_unique<OverlaySettings>();
};

TEST_F(UpdateTest, HeldBackUntilEndedThenWholeOnTheNextFrame) {
  Change(1);
  ASSERT_EQ(store.BeginUpdate(), S_OK);
  Change(2);
  EXPECT_EQ(Seen(Frame()), "v1 1,1 1");  // open: nothing of it shows
  ULONG id = 0;
  ASSERT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, &id), S_OK);
  EXPECT_EQ(id, 1u);
  LONGLONG at = 99;
  EXPECT_EQ(store.GetUpdateFrame(id, &at), S_FALSE);
  EXPECT_EQ(at, -1);
  EXPECT_EQ(Seen(Frame()), "v2 2,2 2");
  EXPECT_EQ(store.GetUpdateFrame(id, &at), S_OK);
  EXPECT_EQ(at, 1);
  ULONG last = 0;
  EXPECT_EQ(store.GetLastUpdate(&last, &at), S_OK);
  EXPECT_EQ(last, id);
  EXPECT_EQ(at, 1);
}

// Where an update ended with a frame lands, by the frames' own count or their media index.
TEST_F(UpdateTest, LandsOnTheFirstFrameAtOrAfterTheOneStated) {
  struct Case {
    const char* what;
    std::vector<LONGLONG> media;  // empty: counted frames 0, 1, 2, ...
    LONGLONG stated;
    LONGLONG landsOn;
  };
  const Case cases[] = {
      {"counted", {}, 3, 3},
      {"counted, stated the next", {}, 0, 0},
      {"media index", {10, 11, 12, 13}, 12, 12},
      {"media index jumping past it", {10, 20, 30}, 15, 20},
      {"media index numbering from its own start", {100, 101, 102}, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    COverlaySettingsStore fresh;
    auto f = std::make_unique<OverlaySettings>();
    ASSERT_EQ(fresh.BeginUpdate(), S_OK);
    ASSERT_EQ(fresh.SetFrameNegative(1), S_OK);
    ULONG id = 0;
    ASSERT_EQ(fresh.EndUpdate(c.stated, &id), S_OK);
    const size_t frames = c.media.empty() ? 6 : c.media.size();
    for (size_t i = 0; i < frames; ++i) {
      const LONGLONG index = c.media.empty() ? static_cast<LONGLONG>(i) : c.media[i];
      fresh.Snapshot(*f, c.media.empty() ? nullptr : &index);
      EXPECT_EQ(f->m_frameNegative, index >= c.landsOn ? 1 : 0) << "frame " << index;
    }
    LONGLONG at = -1;
    EXPECT_EQ(fresh.GetUpdateFrame(id, &at), S_OK);
    EXPECT_EQ(at, c.landsOn);
  }
}

// Updates that land on one frame apply in the order they were ended, after what was set
// outside updates; another thread's calls are never held back, nor undone by an update.
TEST_F(UpdateTest, OrderOnOneFrameAndOtherThreadsUntouched) {
  Update(5, 2);
  Update(6, QV_UPDATE_NEXT_FRAME);
  ASSERT_EQ(store.BeginUpdate(), S_OK);
  ASSERT_EQ(store.SetText(0, "held"), S_OK);
  std::thread([this] {
    EXPECT_EQ(store.SetTextPosition(0, 40, 41), S_OK);
    EXPECT_EQ(store.SetImagePosition(7, 70, 71), S_OK);
  }).join();
  EXPECT_EQ(Seen(Frame()), "v6 6,6 6");  // frame 0: the other thread's calls, then the next-frame update
  ASSERT_EQ(store.EndUpdate(2, nullptr), S_OK);
  store.SetText(0, "outside");
  EXPECT_EQ(Seen(Frame()), "outside 6,6 6");
  const OverlaySettings& two = Frame();
  EXPECT_EQ(Seen(two), "held 5,5 5");  // update 1 (v5), then update 3 (text only)
  EXPECT_EQ(two.m_imageX[7], 70);
  ULONG last = 0;
  LONGLONG at = -1;
  EXPECT_EQ(store.GetLastUpdate(&last, &at), S_OK);
  EXPECT_EQ(last, 3u);
  EXPECT_EQ(at, 2);
}

// Every way EndUpdate refuses: the update is closed and nothing of it lands.
TEST_F(UpdateTest, RefusedUpdatesLandNothing) {
  FrameAt(3);
  struct Case {
    const char* what;
    LONGLONG stated;
    bool badCall;
    HRESULT expected;
  };
  const Case cases[] = {
      {"a frame already composed", 3, false, QV_E_FRAME_PASSED},
      {"an earlier frame", 0, false, QV_E_FRAME_PASSED},
      {"a frame below the next-frame value", -2, false, E_INVALIDARG},
      {"a call in it refused", QV_UPDATE_NEXT_FRAME, true, QV_E_UPDATE_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(store.BeginUpdate(), S_OK);
    Change(9);
    if (c.badCall) {
      EXPECT_EQ(store.SetText(60, "x"), E_INVALIDARG);
    }
    ULONG id = 77;
    EXPECT_EQ(store.EndUpdate(c.stated, &id), c.expected);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, nullptr), E_UNEXPECTED);  // closed
    EXPECT_EQ(Seen(Frame()), " 0,0 255");
  }
  ULONG last = 5;
  LONGLONG at = 5;
  EXPECT_EQ(store.GetLastUpdate(&last, &at), S_FALSE);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(at, -1);
}

TEST_F(UpdateTest, StateAndArgumentErrors) {
  EXPECT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, nullptr), E_UNEXPECTED);
  ASSERT_EQ(store.BeginUpdate(), S_OK);
  EXPECT_EQ(store.BeginUpdate(), E_UNEXPECTED);
  std::thread([this] {  // another thread has updates of its own
    EXPECT_EQ(store.BeginUpdate(), S_OK);
    EXPECT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, nullptr), S_OK);
  }).join();
  EXPECT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, nullptr), S_OK);
  ULONG id = 0;
  LONGLONG at = 0;
  EXPECT_EQ(store.GetLastUpdate(nullptr, &at), E_POINTER);
  EXPECT_EQ(store.GetLastUpdate(&id, nullptr), E_POINTER);
  EXPECT_EQ(store.GetUpdateFrame(1, nullptr), E_POINTER);
  EXPECT_EQ(store.GetUpdateFrame(0, &at), E_INVALIDARG);
  EXPECT_EQ(store.GetUpdateFrame(3, &at), E_INVALIDARG);  // never given
}

TEST_F(UpdateTest, Limits) {
  ASSERT_EQ(store.BeginUpdate(), S_OK);
  for (int i = 0; i < QV_MAX_UPDATE_CALLS; ++i) ASSERT_EQ(store.SetTextOption(i), S_OK);
  EXPECT_EQ(store.SetTextOption(-1), E_OUTOFMEMORY);
  EXPECT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, nullptr), QV_E_UPDATE_REFUSED);

  for (int i = 0; i < QV_MAX_PENDING_UPDATES; ++i) {
    ASSERT_EQ(store.BeginUpdate(), S_OK);
    ASSERT_EQ(store.EndUpdate(1000, nullptr), S_OK);
  }
  ASSERT_EQ(store.BeginUpdate(), S_OK);
  EXPECT_EQ(store.EndUpdate(1000, nullptr), E_OUTOFMEMORY);
  FrameAt(1000);  // they all land, and there is room again
  ASSERT_EQ(store.BeginUpdate(), S_OK);
  EXPECT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, nullptr), S_OK);

  // The frame of an update is remembered for the last QV_UPDATE_HISTORY ones.
  ULONG first = 0, id = 0;
  for (int i = 0; i <= QV_UPDATE_HISTORY; ++i) {
    ASSERT_EQ(store.BeginUpdate(), S_OK);
    ASSERT_EQ(store.EndUpdate(QV_UPDATE_NEXT_FRAME, &id), S_OK);
    if (i == 0) first = id;
    Frame();
  }
  LONGLONG at = 0;
  EXPECT_EQ(store.GetUpdateFrame(first, &at), E_INVALIDARG);
  EXPECT_EQ(store.GetUpdateFrame(first + 1, &at), S_OK);
  EXPECT_EQ(store.GetUpdateFrame(id, &at), S_OK);
  EXPECT_EQ(at, 1001 + QV_UPDATE_HISTORY);
}

}  // namespace

// A host's query reads the live settings without composing a frame: nothing waiting lands
// and the frames' own count goes on where it was.
TEST_F(UpdateTest, CopyLiveLandsNothingAndCountsNoFrame) {
  Change(1);
  const ULONG id = Update(2, QV_UPDATE_NEXT_FRAME);
  auto live = std::make_unique<OverlaySettings>();
  store.CopyLive(*live);
  EXPECT_EQ(Seen(*live), "v1 1,1 1");
  LONGLONG at = 99;
  EXPECT_EQ(store.GetUpdateFrame(id, &at), S_FALSE);
  EXPECT_EQ(Seen(Frame()), "v2 2,2 2");
  EXPECT_EQ(store.GetUpdateFrame(id, &at), S_OK);
  EXPECT_EQ(at, 0);  // the first frame composed, as if no copy had been taken
}
