#include "quorvane/embed.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kW = 7, kH = 5;

// A BGR picture with a value of its own at every byte.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(kW * kH * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

struct Buffer {
  std::vector<uint8_t> bytes;
  QvFrameView view{};
  // `packed` laid out with `bpp` bytes a pixel, rows of `stride` bytes, in the given order.
  Buffer(const std::vector<uint8_t>& packed, int bpp, ptrdiff_t stride, bool bottomUp) : bytes(stride * kH, 0xEE) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) bytes[(bottomUp ? kH - 1 - y : y) * stride + x * bpp + c] = packed[(y * kW + x) * 3 + c];
    view = {bytes.data(), kW, kH, stride, bpp, bottomUp ? 1 : 0};
  }
  std::vector<uint8_t> Packed() const {
    std::vector<uint8_t> p(kW * kH * 3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c)
          p[(y * kW + x) * 3 + c] = bytes[(view.bottom_up ? kH - 1 - y : y) * view.stride + x * view.bytes_per_pixel + c];
    return p;
  }
};

std::vector<uint8_t> Negative(std::vector<uint8_t> p) {
  for (uint8_t& b : p) b = static_cast<uint8_t>(255 - b);
  return p;
}

class EmbedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(overlay.Open(QV_MODULE_PATH, kW, kH, 30, 1), ""); }
  std::vector<uint8_t> Run(int64_t index, double time, int bpp = 3, ptrdiff_t stride = kW * 3, bool bottomUp = false) {
    Buffer b(Picture(), bpp, stride, bottomUp);
    EXPECT_EQ(overlay.Process(b.view, b.view, index, time), "");
    return b.Packed();
  }
  qv::embed::Overlay overlay;
};

TEST_F(EmbedTest, TriggersLandOnTheFrameTheyName) {
  ASSERT_EQ(overlay.Set("@3 SetFrameNegative 1"), "");
  ASSERT_EQ(overlay.Set("@0.5s SetFrameNegative 0"), "");
  EXPECT_EQ(Run(0, 0.0), Picture());
  EXPECT_EQ(Run(2, 2 / 30.0), Picture());
  EXPECT_EQ(Run(3, 3 / 30.0), Negative(Picture()));
  EXPECT_EQ(Run(14, 14 / 30.0), Negative(Picture()));
  EXPECT_EQ(Run(15, 0.5), Picture());
}

// The same picture in every layout a view can describe composes the same.
TEST_F(EmbedTest, EveryLayoutComposesAlike) {
  ASSERT_EQ(overlay.Set("SetFrameNegative 1"), "");
  struct Layout {
    int bpp;
    ptrdiff_t stride;
    bool bottomUp;
  };
  for (Layout l : {Layout{3, kW * 3, false}, Layout{3, 24, true}, Layout{3, 24, false}, Layout{4, kW * 4, false},
                   Layout{4, 32, true}}) {
    SCOPED_TRACE(testing::Message() << l.bpp << " bytes, stride " << l.stride << (l.bottomUp ? " bottom-up" : ""));
    Buffer b(Picture(), l.bpp, l.stride, l.bottomUp);
    std::vector<uint8_t> before = b.bytes;
    ASSERT_EQ(overlay.Process(b.view, b.view, 0, 0.0), "");
    EXPECT_EQ(b.Packed(), Negative(Picture()));
    // Alpha and padding bytes are the caller's.
    for (int y = 0; y < kH; ++y)
      for (ptrdiff_t i = y * l.stride; i < (y + 1) * l.stride; ++i)
        if ((i - y * l.stride) >= kW * l.bpp || (l.bpp == 4 && (i - y * l.stride) % 4 == 3)) {
          EXPECT_EQ(b.bytes[i], before[i]) << "byte " << i;
        }
  }
}

// A separate output gets the very bytes the in-place route gives, in every pair of layouts:
// the colours composed, the alpha bytes the input's (the output's own after a 3-byte
// input), the padding the output's own; the input stays as it was.
TEST_F(EmbedTest, SeparateOutputGivesWhatInPlaceGives) {
  ASSERT_EQ(overlay.Set("SetFrameNegative 1"), "");
  ASSERT_EQ(overlay.Set("SetFrameOrientation 2"), "");
  struct Layout {
    int bpp;
    ptrdiff_t stride;
    bool bottomUp;
  };
  const Layout layouts[] = {{3, kW * 3, false}, {3, 24, true}, {3, 24, false}, {4, kW * 4, false}, {4, 32, true}};
  // Alpha bytes of their own at every pixel, told apart from the padding.
  auto markAlpha = [](Buffer& b) {
    if (b.view.bytes_per_pixel != 4) return;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) b.bytes[y * b.view.stride + x * 4 + 3] = static_cast<uint8_t>(y * kW + x);
  };
  int64_t index = 0;
  for (Layout a : layouts)
    for (Layout b : layouts) {
      SCOPED_TRACE(testing::Message() << a.bpp << "/" << a.stride << (a.bottomUp ? " bottom-up" : "") << " into "
                                      << b.bpp << "/" << b.stride << (b.bottomUp ? " bottom-up" : ""));
      Buffer inPlace(Picture(), a.bpp, a.stride, a.bottomUp);
      markAlpha(inPlace);
      Buffer in(Picture(), a.bpp, a.stride, a.bottomUp);
      markAlpha(in);
      const std::vector<uint8_t> input = in.bytes;
      Buffer out(std::vector<uint8_t>(kW * kH * 3, 0x11), b.bpp, b.stride, b.bottomUp);
      const std::vector<uint8_t> outBefore = out.bytes;
      ASSERT_EQ(overlay.Process(inPlace.view, inPlace.view, index, index / 30.0), "");
      ++index;
      ASSERT_EQ(overlay.Process(in.view, out.view, index, index / 30.0), "");
      ++index;
      EXPECT_EQ(in.bytes, input);
      EXPECT_EQ(out.Packed(), inPlace.Packed());
      for (int y = 0; y < kH; ++y)
        for (ptrdiff_t i = 0; i < b.stride; ++i) {
          const size_t at = y * b.stride + i;
          if (i < kW * b.bpp && (b.bpp == 3 || i % 4 != 3)) continue;  // a colour byte
          const int srcRow = a.bottomUp == b.bottomUp ? y : kH - 1 - y;
          const uint8_t want = b.bpp == 4 && a.bpp == 4 && i < kW * 4 ? input[srcRow * a.stride + i] : outBefore[at];
          EXPECT_EQ(out.bytes[at], want) << "byte " << at;
        }
    }
}

// Rows without padding, top first, 3 bytes a pixel: the filter's own sample layout, so the
// frame is composed straight into the caller's buffer; the bytes are those of a 4-byte
// output, which gets a copy.
TEST(EmbedDirectTest, UnpaddedBgrOutputIsComposedInto) {
  constexpr int w = 8, h = 5;
  qv::embed::Overlay overlay;
  ASSERT_EQ(overlay.Open(QV_MODULE_PATH, w, h, 30, 1), "");
  ASSERT_EQ(overlay.Set("SetFrameNegative 1"), "");
  ASSERT_EQ(overlay.Set("SetFrameOrientation 2"), "");
  std::vector<uint8_t> picture(w * h * 3);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 5 + 1);
  std::vector<uint8_t> copied(w * h * 4, 0);
  for (int p = 0; p < w * h; ++p) std::memcpy(&copied[p * 4], &picture[p * 3], 3);
  QvFrameView in4{copied.data(), w, h, w * 4, 4, 0};
  ASSERT_EQ(overlay.Process(in4, in4, 0, 0.0), "");
  std::vector<uint8_t> expected(w * h * 3);
  for (int p = 0; p < w * h; ++p) std::memcpy(&expected[p * 3], &copied[p * 4], 3);
  ASSERT_NE(expected, picture);
  for (int run = 0; run < 3; ++run) {  // in place, into a buffer of its own, in place again
    std::vector<uint8_t> in = picture, out(w * h * 3, 0xEE);
    QvFrameView inView{in.data(), w, h, w * 3, 3, 0};
    QvFrameView outView = run == 1 ? QvFrameView{out.data(), w, h, w * 3, 3, 0} : inView;
    ASSERT_EQ(overlay.Process(inView, outView, run + 1, (run + 1) / 30.0), "");
    EXPECT_EQ(run == 1 ? out : in, expected) << "run " << run;
    if (run == 1) {
      EXPECT_EQ(in, picture);
    }
  }
}

TEST_F(EmbedTest, MistakesAreNamedAndStopNothingElse) {
  EXPECT_THAT(overlay.Set("SetTextVisible 0 1 2"), StartsWith("set:1:20: SetTextVisible takes 2 arguments"));
  EXPECT_THAT(overlay.Set("SetTextColr 0 1 2 3"), StartsWith("set:2:1: "));
  EXPECT_THAT(overlay.LoadScript("/nonexistent/x.qvs"), HasSubstr("/nonexistent/x.qvs"));
  EXPECT_THAT(overlay.SetClock("yesterday"), StartsWith("clock: "));
  // A call the filter refuses stops at that frame, with the line that made it.
  ASSERT_EQ(overlay.Set("SetText 60 \"x\""), "");
  Buffer b(Picture(), 3, kW * 3, false);
  EXPECT_THAT(overlay.Process(b.view, b.view, 0, 0.0), StartsWith("set:3: SetText refused"));
  QvFrameView small = b.view;
  small.width = 3;
  EXPECT_THAT(overlay.Process(small, small, 1, 0.0), HasSubstr("3x5 for a filter opened at 7x5"));
}

// The embedding library's frames carry their stream time to the filter: the timecode of
// frame 1800 at 29.97 (opened at that rate) is drawn, as its text is in the free layout.
TEST(EmbedTimecodeTest, TheFramesTimeReachesTheStamp) {
  constexpr int w = 160, h = 24;
  auto render = [&](const std::vector<std::string>& lines, double time) {
    qv::embed::Overlay o;
    EXPECT_EQ(o.Open(QV_MODULE_PATH, w, h, 30000, 1001), "");
    EXPECT_EQ(o.Set("SetDatePosition 0 0"), "");
    EXPECT_EQ(o.Set("SetDateFont \"DejaVu Sans Mono\" 16"), "");
    for (const std::string& line : lines) EXPECT_EQ(o.Set(line), "");
    std::vector<uint8_t> frame(w * h * 3, 0);
    QvFrameView view{frame.data(), w, h, w * 3, 3, 0};
    EXPECT_EQ(o.Process(view, view, 1800, time), "");
    return frame;
  };
  const std::vector<uint8_t> timecode = render({"SetDateLayout 5"}, 1800 * 1001 / 30000.0);
  EXPECT_EQ(timecode, render({"SetDateLayout 6", "SetDateLayoutText \"00:01:00;02\""}, 0.0));
  EXPECT_NE(timecode, render({"SetDateLayout 5"}, 0.0));
}

TEST(EmbedCTest, ScriptFileThroughTheCInterface) {
  // Named for the process: test runs side by side on one machine keep apart.
  const std::string path = testing::TempDir() + "embed_c_" + std::to_string(::getpid()) + ".qvs";
  std::ofstream(path) << "SetFrameNegative 1\n@1 SetFrameNegative 1 1\n";
  QvEmbed* e = qv_embed_new();
  ASSERT_EQ(qv_embed_open(e, QV_MODULE_PATH, kW, kH, 0, 1), 0) << qv_embed_error(e);
  EXPECT_EQ(qv_embed_load_script(e, path.c_str()), -1);
  EXPECT_THAT(qv_embed_error(e), StartsWith(path + ":2:23: SetFrameNegative takes 1 argument"));
  std::ofstream(path) << "SetFrameNegative 1\n";
  ASSERT_EQ(qv_embed_load_script(e, path.c_str()), 0) << qv_embed_error(e);
  Buffer b(Picture(), 3, kW * 3, false);
  ASSERT_EQ(qv_embed_process(e, &b.view, &b.view, 0, 0.0), 0) << qv_embed_error(e);
  EXPECT_EQ(b.Packed(), Negative(Picture()));
  EXPECT_EQ(qv_embed_process(e, nullptr, &b.view, 1, 0.0), -1);
  qv_embed_free(e);
  std::remove(path.c_str());
}

}  // namespace
