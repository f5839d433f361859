// Frames through the module's filter while other threads change its settings or stop
// the graph; also run under ThreadSanitizer. No text is drawn here: the text stack's
// own locks are invisible to ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "filter_test_graph.h"

namespace {

using namespace qv_filter_test;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RegisteredModuleEnvironment(QV_MODULE_PATH));

bool SamePicture(const Frame& a, const Frame& b) {
  for (int y = 0; y < a.Rows(); ++y)
    for (int x = 0; x < a.width; ++x)
      if (!a.Same(b, x, y)) return false;
  return true;
}

TEST(ConcurrencyTest, SettingsChangedWhileStreamingGiveWholePictures) {
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(320, 240)));
  ASSERT_EQ(chain.settings->SetDateVisible(0), S_OK);
  const Frame in = PatternFrame(320, 240, 9);
  const int W = 320, H = 240;

  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; !done.load(); ++i) {
      chain.settings->SetFrameNegative(static_cast<BYTE>(i & 1));
      chain.settings->SetFrameOrientation((i & 2) ? 2 : 0);
      std::this_thread::yield();
    }
  });
  for (int frame = 0; frame < 30; ++frame) {
    SCOPED_TRACE(frame);
    const Frame out = chain.Process(in);
    // One of the four pictures the two settings allow, never a mixture.
    bool whole = false;
    for (bool negative : {false, true}) {
      for (bool turned : {false, true}) {
        bool same = true;
        for (int y = 0; y < H && same; ++y) {
          for (int x = 0; x < W && same; ++x) {
            const BYTE* src = turned ? in.At(W - 1 - x, H - 1 - y) : in.At(x, y);
            for (int c = 0; c < 3 && same; ++c)
              same = out.At(x, y)[c] == (negative ? 255 - src[c] : src[c]);
          }
        }
        whole = whole || same;
      }
    }
    EXPECT_TRUE(whole);
  }
  done = true;
  host.join();
}

TEST(ConcurrencyTest, StopInTheMiddleWakesTheSourceAndTheGraphRunsAgain) {
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(320, 240)));
  ASSERT_EQ(chain.settings->SetDateVisible(0), S_OK);
  ASSERT_EQ(chain.sink->SetQueueCapacity(2), S_OK);
  const Frame in = PatternFrame(320, 240, 1);

  std::atomic<int> pushed{0};
  HRESULT last = S_OK;
  std::thread source([&] {
    qv::graph::FrameProperties props;
    while ((last = chain.source->PushFrame(in.bytes.data(), static_cast<long>(in.bytes.size()), props)) == S_OK)
      ++pushed;
  });
  qv::graph::ReceivedSample sample;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(chain.sink->GetSample(10000, &sample), S_OK);
  // The queue and the buffers are full now or soon: the source is held back.
  ASSERT_EQ(chain.control->Stop(), S_OK);
  source.join();
  EXPECT_EQ(last, VFW_E_WRONG_STATE);
  EXPECT_GE(pushed.load(), 3);

  ASSERT_EQ(chain.control->Run(), S_OK);
  while (chain.sink->GetSample(0, &sample) == S_OK) {
  }
  EXPECT_TRUE(SamePicture(chain.Process(in), in));
  const Frame other = PatternFrame(320, 240, 2);
  EXPECT_TRUE(SamePicture(chain.Process(other), other));
}

// What `out` is of `in`: 0 upright, 1 negated, 2 turned by 180 degrees, 3 both; -1 none.
int PictureOf(const Frame& in, const Frame& out) {
  const int W = in.width, H = in.Rows();
  for (int kind = 0; kind < 4; ++kind) {
    bool same = true;
    for (int y = 0; y < H && same; ++y) {
      for (int x = 0; x < W && same; ++x) {
        const BYTE* src = (kind & 2) ? in.At(W - 1 - x, H - 1 - y) : in.At(x, y);
        for (int c = 0; c < 3 && same; ++c) same = out.At(x, y)[c] == ((kind & 1) ? 255 - src[c] : src[c]);
      }
    }
    if (same) return kind;
  }
  return -1;
}

// Another thread turns and negates the picture together, in updates through the C view of
// the table: every frame is either both or neither, never one without the other.
TEST(ConcurrencyTest, UpdatesFromAnotherThreadAreNeverSplitAcrossFrames) {
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(160, 120)));
  ASSERT_EQ(chain.settings->SetDateVisible(0), S_OK);
  ComPtr<IOverlaySettings2> second;
  ASSERT_EQ(chain.filter.As(IID_IOverlaySettings2, &second), S_OK);
  IOverlaySettings2C* c = OverlaySettings2AsC(second.get());
  const Frame in = PatternFrame(160, 120, 4);

  std::atomic<bool> done{false};
  std::atomic<int> updates{0};
  std::thread host([&] {
    for (int i = 0; !done.load(); ++i) {
      EXPECT_EQ(c->lpVtbl->BeginUpdate(c), S_OK);
      chain.settings->SetFrameNegative(static_cast<BYTE>(i & 1));
      std::this_thread::yield();  // a frame may be composed in between: it must not see half
      chain.settings->SetFrameOrientation((i & 1) ? 2 : 0);
      // Faster than frames are composed, it fills the filter's queue: that one lands
      // nothing, and the next waits a little.
      const HRESULT hr = c->lpVtbl->EndUpdate(c, QV_UPDATE_NEXT_FRAME, nullptr);
      if (hr == E_OUTOFMEMORY) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      EXPECT_EQ(hr, S_OK);
      ++updates;
    }
  });
  for (int frame = 0; frame < 40; ++frame) {
    const int kind = PictureOf(in, chain.Process(in));
    ASSERT_TRUE(kind == 0 || kind == 3) << "frame " << frame << ": picture " << kind;
  }
  done = true;
  host.join();
  EXPECT_GT(updates.load(), 0);
}

// An update stated for a frame lands on it by the samples' media times (their frame
// numbers), and the filter says so.
TEST(ConcurrencyTest, UpdateStatedForAFrameLandsOnItByMediaTime) {
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(64, 48)));
  ASSERT_EQ(chain.settings->SetDateVisible(0), S_OK);
  ComPtr<IOverlaySettings2> second;
  ASSERT_EQ(chain.filter.As(IID_IOverlaySettings2, &second), S_OK);
  IOverlaySettings2C* c = OverlaySettings2AsC(second.get());
  ULONG id = 0;
  std::thread([&] {
    EXPECT_EQ(c->lpVtbl->BeginUpdate(c), S_OK);
    chain.settings->SetFrameNegative(1);
    chain.settings->SetFrameOrientation(2);
    EXPECT_EQ(c->lpVtbl->EndUpdate(c, 105, &id), S_OK);
  }).join();
  const Frame in = PatternFrame(64, 48, 2);
  for (LONGLONG number = 100; number < 110; ++number) {
    qv::graph::FrameProperties props;
    props.hasMediaTime = true;
    props.mediaStart = number;
    props.mediaStop = number + 1;
    ASSERT_EQ(chain.source->PushFrame(in.bytes.data(), static_cast<long>(in.bytes.size()), props), S_OK);
    qv::graph::ReceivedSample sample;
    ASSERT_EQ(chain.sink->GetSample(10000, &sample), S_OK);
    EXPECT_EQ(PictureOf(in, Frame(in.width, in.height, std::move(sample.data))), number < 105 ? 0 : 3) << number;
  }
  LONGLONG at = -1;
  EXPECT_EQ(c->lpVtbl->GetUpdateFrame(c, id, &at), S_OK);
  EXPECT_EQ(at, 105);
  ULONG last = 0;
  EXPECT_EQ(c->lpVtbl->GetLastUpdate(c, &last, &at), S_OK);
  EXPECT_EQ(last, id);
  EXPECT_EQ(c->lpVtbl->EndUpdate(c, 104, &id), E_UNEXPECTED);  // none open
}

}  // namespace
