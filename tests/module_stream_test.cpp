// Frames through a real graph: push source -> the module's filter, created by class
// identifier -> sink. Expectations are computed from the input picture in picture
// coordinates, so bottom-up and top-down frames are held to the same pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "filter_test_graph.h"

namespace {

using namespace qv_filter_test;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RegisteredModuleEnvironment(QV_MODULE_PATH));

struct Size {
  int width;
  int height;
};
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << "x" << s.height; }

// Whether every pixel of `out` is `in`'s pixel at the place `from` gives.
template <typename From>
::testing::AssertionResult PictureIs(const Frame& out, const Frame& in, From from) {
  for (int y = 0; y < out.Rows(); ++y) {
    for (int x = 0; x < out.width; ++x) {
      auto [sx, sy] = from(x, y);
      if (memcmp(out.At(x, y), in.At(sx, sy), 3) != 0)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is not source (" << sx << ", "
                                             << sy << ")";
    }
  }
  return ::testing::AssertionSuccess();
}
auto Identity() {
  return [](int x, int y) { return std::pair{x, y}; };
}

bool SamePicture(const Frame& a, const Frame& b) { return PictureIs(a, b, Identity()); }

// ---- the default frame, every size and row order ----

class DefaultFrameTest : public ::testing::TestWithParam<Size> {};

TEST_P(DefaultFrameTest, ShowsTheInputWithOnlyTheStampAtZeroHundred) {
  const Size s = GetParam();
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(s.width, s.height)));
  const Frame in = PatternFrame(s.width, s.height);
  const Frame out = chain.Process(in);
  const RECT stamp = DiffBounds(in, out);
  ASSERT_GT(stamp.right, stamp.left) << "no stamp";
  EXPECT_GE(stamp.top, 100);
  EXPECT_LE(stamp.top, 106);
  EXPECT_LE(stamp.left, 3);
  EXPECT_LE(stamp.bottom, 100 + 24) << "a 12-pixel stamp";
  // White text over a picture whose channels stay below 100: its strokes are near white.
  bool white = false;
  for (int y = stamp.top; y < stamp.bottom && !white; ++y)
    for (int x = stamp.left; x < stamp.right && !white; ++x)
      white = out.At(x, y)[0] >= 200 && out.At(x, y)[1] >= 200 && out.At(x, y)[2] >= 200;
  EXPECT_TRUE(white) << SavePicture(out, "default_frame");
  // The padding of each row stays clear.
  for (int y = 0; y < out.Rows(); ++y)
    for (long b = out.width * 3; b < StrideOf(out.width); ++b)
      ASSERT_EQ(out.bytes[static_cast<size_t>(y) * StrideOf(out.width) + b], 0);

  EXPECT_TRUE(chain.Process(in).bytes == out.bytes) << "the same frame at the same time, the same picture";

  // The other row order holds the same picture.
  Chain flipped;
  ASSERT_NO_FATAL_FAILURE(flipped.Start(Rgb24Type(s.width, -s.height)));
  const Frame in2 = PatternFrame(s.width, -s.height);
  EXPECT_TRUE(SamePicture(flipped.Process(in2), out));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DefaultFrameTest,
                         ::testing::Values(Size{320, 240}, Size{320, -240}, Size{1920, 1080}, Size{1920, -1080},
                                           Size{99, 150}));

// ---- settings between frames ----

class SettingsTest : public ::testing::TestWithParam<Size> {};

TEST_P(SettingsTest, EachFrameShowsTheSettingsMadeBeforeIt) {
  const Size s = GetParam();
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(s.width, s.height)));
  IOverlaySettings* set = chain.settings.get();
  const Frame in = PatternFrame(s.width, s.height, 3);
  const int W = s.width;
  const int H = in.Rows();

  EXPECT_FALSE(SamePicture(chain.Process(in), in)) << "the stamp is on";
  ASSERT_EQ(set->SetDateVisible(0), S_OK);
  EXPECT_TRUE(SamePicture(chain.Process(in), in));

  ASSERT_EQ(set->SetFrameNegative(1), S_OK);
  {
    const Frame out = chain.Process(in);
    Frame negative = in;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) negative.At(x, y)[c] = static_cast<BYTE>(255 - in.At(x, y)[c]);
    EXPECT_TRUE(SamePicture(out, negative));
  }
  ASSERT_EQ(set->SetFrameNegative(0), S_OK);

  struct Turn {
    int mode;
    std::function<std::pair<int, int>(int, int)> from;
  };
  for (const Turn& t : {Turn{2, [&](int x, int y) { return std::pair{W - 1 - x, H - 1 - y}; }},
                        Turn{4, [&](int x, int y) { return std::pair{W - 1 - x, y}; }},
                        Turn{6, [&](int x, int y) { return std::pair{x, H - 1 - y}; }},
                        Turn{0, Identity()}}) {
    SCOPED_TRACE(t.mode);
    ASSERT_EQ(set->SetFrameOrientation(t.mode), S_OK);
    EXPECT_TRUE(PictureIs(chain.Process(in), in, t.from));
  }

  // An image item at its own size: an exact copy of the file's pixels.
  TempDir dir;
  const int w = 8, h = 6;
  std::vector<BYTE> logo(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<BYTE>(120 + i % 97);
  const std::string path = dir.Dir() + "/logo.bmp";
  ASSERT_TRUE(WriteBmp(path, w, h, logo));
  ASSERT_EQ(set->SetImageFile(3, path.c_str()), S_OK);
  ASSERT_EQ(set->SetImagePosition(3, 20, 30), S_OK);
  ASSERT_EQ(set->SetImageVisible(3, 1), S_OK);
  {
    const Frame out = chain.Process(in);
    EXPECT_EQ(DiffBounds(in, out).top, 30);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool inLogo = x >= 20 && x < 20 + w && y >= 30 && y < 30 + h;
        const BYTE* expected = inLogo ? &logo[(static_cast<size_t>(y - 30) * w + (x - 20)) * 3] : in.At(x, y);
        ASSERT_EQ(memcmp(out.At(x, y), expected, 3), 0) << "(" << x << ", " << y << ")";
      }
    }
  }
  ASSERT_EQ(set->SetImageVisible(3, 0), S_OK);

  // A text item lands where it was put in the picture, whatever the row order.
  ASSERT_EQ(set->SetText(0, "Quorvane"), S_OK);
  ASSERT_EQ(set->SetTextFont(0, "Arial", 20), S_OK);
  ASSERT_EQ(set->SetTextPosition(0, 10, 12), S_OK);
  ASSERT_EQ(set->SetTextVisible(0, 1), S_OK);
  const RECT text = DiffBounds(in, chain.Process(in));
  EXPECT_GE(text.left, 10);
  EXPECT_LE(text.left, 14);
  EXPECT_GE(text.top, 12);
  EXPECT_LE(text.top, 22);
  EXPECT_LE(text.bottom, 12 + 30);
  // An empty text takes it away again.
  ASSERT_EQ(set->SetText(0, ""), S_OK);
  EXPECT_TRUE(SamePicture(chain.Process(in), in));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SettingsTest, ::testing::Values(Size{320, 240}, Size{99, -150}));

// ---- every orientation, with and without the negative ----

// Where output pixel (x, y) of mode `mode` comes from in a w x h picture; false
// where the turned picture does not reach (a quarter turn of a frame whose sides
// differ). Modes 8 to 11 are 6, 7, 4 and 5; every other value is no turn.
bool OrientedSource(int mode, int w, int h, int x, int y, int* sx, int* sy) {
  static constexpr int kTypeOfMode[12] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7, 4, 5};
  const int type = mode >= 0 && mode < 12 ? kTypeOfMode[mode] : 0;
  const bool quarter = type % 2 == 1;
  if (quarter ? (x >= h || y >= w) : false) return false;
  switch (type) {
    case 0: *sx = x, *sy = y; break;
    case 1: *sx = y, *sy = h - 1 - x; break;
    case 2: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case 3: *sx = w - 1 - y, *sy = x; break;
    case 4: *sx = w - 1 - x, *sy = y; break;
    case 5: *sx = y, *sy = x; break;
    case 6: *sx = x, *sy = h - 1 - y; break;
    case 7: *sx = w - 1 - y, *sy = h - 1 - x; break;
  }
  return true;
}

class OrientationTest : public ::testing::TestWithParam<Size> {};

// The picture turned by index arithmetic, inverted wherever it lies when the
// negative is on (for the half-turns and mirrors that is every pixel), black
// where a quarter turn leaves the frame uncovered.
TEST_P(OrientationTest, EveryModeWithAndWithoutTheNegative) {
  const Size s = GetParam();
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(s.width, s.height)));
  IOverlaySettings* set = chain.settings.get();
  ASSERT_EQ(set->SetDateVisible(0), S_OK);
  const Frame in = PatternFrame(s.width, s.height, 7);
  const int W = s.width;
  const int H = in.Rows();
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1}) {
    for (BYTE negative : {BYTE{0}, BYTE{1}}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " negative " + std::to_string(negative));
      ASSERT_EQ(set->SetFrameOrientation(mode), S_OK);
      ASSERT_EQ(set->SetFrameNegative(negative), S_OK);
      const Frame out = chain.Process(in);
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          int sx = 0, sy = 0;
          BYTE want[3] = {0, 0, 0};
          if (OrientedSource(mode, W, H, x, y, &sx, &sy)) {
            for (int c = 0; c < 3; ++c) want[c] = negative ? 255 - in.At(sx, sy)[c] : in.At(sx, sy)[c];
          }
          ASSERT_EQ(memcmp(out.At(x, y), want, 3), 0)
              << "(" << x << ", " << y << ") " << SavePicture(out, "orientation_" + std::to_string(mode));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OrientationTest,
                         ::testing::Values(Size{64, 48}, Size{48, -64}, Size{63, 40}, Size{40, -40}));

// ---- the visible flags ----

// Any non-zero visible flag draws: 2 and 255 give the picture that 1 gives, for
// the stamp, a text item and an image item alike.
TEST(StreamTest, VisibleFlagsOtherThanOneActAsOne) {
  TempDir dir;
  std::vector<BYTE> logo(static_cast<size_t>(6) * 4 * 3, 200);
  const std::string path = dir.Dir() + "/logo.bmp";
  ASSERT_TRUE(WriteBmp(path, 6, 4, logo));
  struct Item {
    const char* name;
    std::function<HRESULT(IOverlaySettings*, BYTE)> show;
  };
  const Item items[] = {
      {"stamp", [](IOverlaySettings* s, BYTE v) { return s->SetDateVisible(v); }},
      {"text", [](IOverlaySettings* s, BYTE v) { return s->SetTextVisible(2, v); }},
      {"image", [](IOverlaySettings* s, BYTE v) { return s->SetImageVisible(7, v); }},
  };
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(160, 120)));
  IOverlaySettings* set = chain.settings.get();
  ASSERT_EQ(set->SetDatePosition(4, 4), S_OK);
  ASSERT_EQ(set->SetText(2, "Flag"), S_OK);
  ASSERT_EQ(set->SetTextPosition(2, 10, 40), S_OK);
  ASSERT_EQ(set->SetImageFile(7, path.c_str()), S_OK);
  ASSERT_EQ(set->SetImagePosition(7, 100, 80), S_OK);
  const Frame in = PatternFrame(160, 120, 5);
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    for (const Item& other : items) ASSERT_EQ(other.show(set, 0), S_OK);
    ASSERT_TRUE(SamePicture(chain.Process(in), in));
    ASSERT_EQ(item.show(set, 1), S_OK);
    const Frame shown = chain.Process(in);
    EXPECT_FALSE(SamePicture(shown, in)) << "flag 1 draws";
    for (BYTE flag : {BYTE{2}, BYTE{255}}) {
      ASSERT_EQ(item.show(set, flag), S_OK);
      EXPECT_TRUE(chain.Process(in).bytes == shown.bytes) << "flag " << int(flag);
    }
  }
}

// ---- more than one filter, and faults ----

TEST(StreamTest, TwoFiltersDrawEachWithItsOwnSession) {
  auto first = std::make_unique<Chain>();
  Chain second;
  ASSERT_NO_FATAL_FAILURE(first->Start(Rgb24Type(320, 240)));
  ASSERT_NO_FATAL_FAILURE(second.Start(Rgb24Type(320, 240)));
  for (IOverlaySettings* s : {first->settings.get(), second.settings.get()}) {
    ASSERT_EQ(s->SetText(5, "two sessions"), S_OK);
    ASSERT_EQ(s->SetTextPosition(5, 40, 20), S_OK);
    ASSERT_EQ(s->SetTextVisible(5, 1), S_OK);
  }
  const Frame in = PatternFrame(320, 240, 4);
  const Frame a = first->Process(in);
  const Frame b = second.Process(in);
  EXPECT_TRUE(a.bytes == b.bytes) << "the same settings, the same picture";
  const RECT text = DiffBounds(in, b);
  EXPECT_GE(text.top, 20);
  EXPECT_LT(text.top, 30);

  // The first filter goes, and its session with it; the second draws on.
  first.reset();
  EXPECT_TRUE(second.Process(in).bytes == b.bytes);
}

TEST(StreamTest, FrameLargerThanItsBuffersAbortsTheStream) {
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Create());
  ASSERT_NO_FATAL_FAILURE(chain.ConnectInput(Rgb24Type(320, 240)));
  ASSERT_NO_FATAL_FAILURE(chain.ConnectOutput());
  // Upstream buffers cut to half a frame after the connection was made: the samples
  // that come in cannot hold the frame their type describes.
  ComPtr<IPin> in = FindPin(chain.filter.get(), u"In");
  ComPtr<IMemInputPin> memIn;
  ASSERT_EQ(in.As(IID_IMemInputPin, &memIn), S_OK);
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(memIn->GetAllocator(allocator.Out()), S_OK);
  ALLOCATOR_PROPERTIES props{}, actual{};
  ASSERT_EQ(allocator->GetProperties(&props), S_OK);
  props.cbBuffer = FrameBytes(320, 240) / 2;
  ASSERT_EQ(allocator->SetProperties(&props, &actual), S_OK);
  ASSERT_EQ(actual.cbBuffer, props.cbBuffer);
  ASSERT_EQ(chain.control->Run(), S_OK);

  qv::graph::FrameProperties frameProps;
  const HRESULT pushed = chain.source->PushFrameWith(
      [](BYTE* buffer, long capacity, long* length) {
        memset(buffer, 0x40, static_cast<size_t>(capacity));
        *length = capacity;
        return S_OK;
      },
      frameProps);
  EXPECT_TRUE(pushed == S_OK || pushed == E_FAIL) << std::hex << pushed;
  qv::graph::GraphEvent ev;
  bool aborted = false;
  while (!aborted && chain.control->GetEvent(10000, &ev) == S_OK) aborted = ev.code == EC_ERRORABORT;
  ASSERT_TRUE(aborted);
  EXPECT_EQ(ev.param1, E_FAIL);
  uint64_t received = 0;
  bool ended = false;
  ASSERT_EQ(chain.sink->GetCounts(&received, &ended), S_OK);
  EXPECT_EQ(received, 0u) << "nothing half-drawn went downstream";
}

// ---- the text extent query while frames stream ----

// Hosts ask for extents on their own threads while the streaming thread draws: every
// answer is the first one, every frame the first frame, and the answer is the box of what
// the item draws on the frame (within a pixel).
TEST(TextExtentTest, QueriesOnOtherThreadsWhileFramesStream) {
  constexpr int W = 320, H = 240;
  Chain chain;
  ASSERT_NO_FATAL_FAILURE(chain.Start(Rgb24Type(W, -H)));
  ComPtr<IOverlaySettings2> layout;
  ASSERT_EQ(chain.filter.As(IID_IOverlaySettings2, &layout), S_OK);
  ASSERT_EQ(chain.settings->SetDateVisible(0), S_OK);
  ASSERT_EQ(chain.settings->SetText(0, "Laid out\nwhile streaming"), S_OK);
  ASSERT_EQ(chain.settings->SetTextFont(0, "DejaVu Sans", 22), S_OK);
  ASSERT_EQ(chain.settings->SetTextColor(0, 255, 255, 255), S_OK);
  ASSERT_EQ(chain.settings->SetTextPosition(0, 160, 120), S_OK);
  ASSERT_EQ(chain.settings->SetTextVisible(0, 1), S_OK);
  ASSERT_EQ(layout->SetTextAnchor(0, QV_TEXT_ANCHOR_CENTER), S_OK);
  ASSERT_EQ(layout->SetTextAlignment(0, QV_TEXT_ALIGN_CENTER), S_OK);
  ASSERT_EQ(layout->SetTextBox(0, 0, 0, 0, 200, 8, 6), S_OK);
  ASSERT_EQ(layout->SetTextShadow(0, 3, 3, 255, 0, 0, 255, 2), S_OK);

  const Frame in = PatternFrame(W, H);
  const Frame first = chain.Process(in);
  int width = 0, height = 0;
  ASSERT_EQ(layout->GetTextExtent(0, &width, &height), S_OK);
  const RECT drawn = DiffBounds(in, first);
  EXPECT_NEAR(width, drawn.right - drawn.left, 1);
  EXPECT_NEAR(height, drawn.bottom - drawn.top, 1);

  std::atomic<int> wrong{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 3; ++t)
    hosts.emplace_back([&] {
      for (int k = 0; k < 40; ++k) {
        int w = -1, h = -1;
        if (layout->GetTextExtent(0, &w, &h) != S_OK || w != width || h != height) ++wrong;
      }
    });
  for (int k = 0; k < 30; ++k) EXPECT_TRUE(chain.Process(in).bytes == first.bytes) << "frame " << k;
  for (std::thread& t : hosts) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
