// Frames through the module's filter while other threads change its settings or stop
// the graph; also run under ThreadSanitizer. No text is drawn here: the text stack's
// own locks are invisible to ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
