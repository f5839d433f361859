// Image items under IOverlaySettings2: the colour-key tolerance with its soft edge, and
// the file's own alpha multiplied with the item's opacity.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "draw/draw_util.h"
#include "draw/image_key.h"
#include "draw/overlay_draw.h"
#include "draw/test_settings.h"
#include "draw/test_support.h"

namespace {

using qv_test::Blend;
using qv_test::Rgb;
using qv_test::Settings;
using qv_test::TestFrame;

constexpr Rgb kGrey{60, 90, 120};
constexpr Rgb kMagenta{255, 0, 255};

constexpr uint32_t Argb(uint8_t a, Rgb c) {
  return (uint32_t{a} << 24) | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

std::string ImagePath(const std::string& name) { return qv_test::TempDir() + "/" + name; }

Settings ImageItem(const std::string& path) {
  Settings s = qv_test::ResetRecord();
  s->SetImageVisible(0, 1);
  s->SetImageFile(0, path.c_str());
  return s;
}

bool WriteJpegFile(const std::string& path, int w, int h, const std::vector<Rgb>& pixels, int quality) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb& p = pixels[static_cast<size_t>(y) * w + x];
      row[3 * x] = p.r, row[3 * x + 1] = p.g, row[3 * x + 2] = p.b;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(file) == 0;
}

// The pass itself on single pixels, key magenta: distances are fractions of black to
// white (sqrt(3) * 255), so a blue 51 off the key is 0.2 / sqrt(3) = 0.1155 away.
struct PixelCase {
  const char* name;
  int similarity, blend;
  bool ownAlpha;
  BYTE itemAlpha;
  uint32_t pixel;
  uint32_t expected;
};

const PixelCase kPixelCases[] = {
    {"exact_key_stays_keyed", 0, 0, false, 255, 0xFFFF00FF, 0x00FF00FF},
    {"exact_one_off_is_opaque", 0, 0, false, 255, 0xFFFF00FE, 0xFFFF00FE},
    {"within_similarity", 100, 0, false, 255, 0xFFFF00D7, 0x00FF00D7},  // blue 40 off: 0.0906
    {"beyond_similarity", 100, 0, false, 200, 0xFFFF00CC, 0xC8FF00CC},  // blue 51 off: 0.1155
    {"on_the_soft_edge", 50, 100, false, 255, 0xFFFF00CC, 0xA7FF00CC},  // (0.1155-0.05)/0.1 = 0.655: 167
    {"edge_times_item_alpha", 50, 100, false, 128, 0xFFFF00CC, 0x54FF00CC},  // 128 * 0.655 = 83.8
    {"past_the_edge", 50, 100, false, 255, 0xFFFF0000, 0xFFFF0000},
    {"key_inside_soft_edge", 0, 1000, false, 255, 0xFFFF00FF, 0x00FF00FF},
    {"own_alpha_times_item", 0, 0, true, 128, 0x80102030, 0x40102030},  // 128 * 128 / 255 = 64.3
    {"own_alpha_opaque_item", 0, 0, true, 255, 0x01102030, 0x01102030},
    {"own_alpha_still_keyed", 0, 0, true, 255, 0xC0FF00FF, 0x00FF00FF},
    {"own_alpha_and_edge", 50, 100, true, 255, 0x80FF00CC, 0x54FF00CC},  // 128/255 * 0.655 * 255 = 83.8
};

class KeyTolerancePixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(KeyTolerancePixels, GiveTheComputedAlphaAndKeepTheColour) {
  const PixelCase& c = GetParam();
  DWORD word = c.pixel;
  qv_draw::ApplyKeyTolerance(&word, 1, 1, 1, 0xFF00FF, c.itemAlpha, c.similarity, c.blend, c.ownAlpha);
  EXPECT_EQ(word, c.expected) << std::hex << word << " for " << c.pixel;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyTolerancePixels, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// At the defaults the item takes IOverlaySettings' own pass, word for word; a zero
// tolerance through the new pass is that same exact match.
TEST(KeyTolerance, DefaultsAndZeroToleranceAreTheExactKey) {
  std::mt19937 random(11);
  Settings s = qv_test::ResetRecord();
  for (int round = 0; round < 100; ++round) {
    const UINT w = 1 + random() % 23, h = 1 + random() % 4;
    const DWORD key = random() & 0xFFFFFFu;
    const BYTE alpha = static_cast<BYTE>(random());
    s->SetImageTransparency(3, static_cast<BYTE>(key >> 16), static_cast<BYTE>(key >> 8), static_cast<BYTE>(key),
                            alpha);
    std::vector<DWORD> words(static_cast<size_t>(w) * h);
    for (DWORD& v : words) v = random() % 3 == 0 ? key | (random() & 0xFF000000u) : random();
    std::vector<DWORD> reference = words, item = words, zero = words;
    qv_draw::ApplyKeyAndAlphaPlain(reference.data(), w, w, h, key, alpha);
    qv_draw::ApplyItemTransparency(*s, 3, item.data(), w, w, h);
    qv_draw::ApplyKeyTolerance(zero.data(), w, w, h, key, alpha, 0, 0, false);
    ASSERT_EQ(item, reference) << "round " << round;
    ASSERT_EQ(zero, reference) << "round " << round;
  }
}

// A logo keyed on magenta, saved as a JPEG at quality 85: the exact key leaves most of the
// background, a tolerance leaves under 1% of it, and the logo's own colours stay.
TEST(KeyTolerance, JpegLogoLosesItsKeyBackground) {
  constexpr int W = 160, H = 100;
  constexpr Rgb kInk{20, 60, 200};
  std::vector<Rgb> logo(static_cast<size_t>(W) * H, kMagenta);
  auto inShape = [](int x, int y) {
    const int dx = x - 50, dy = y - 50;
    return dx * dx + dy * dy <= 30 * 30 || (x >= 95 && x < 145 && (y / 10) % 2 == 1 && y >= 20 && y < 80);
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (inShape(x, y)) logo[static_cast<size_t>(y) * W + x] = kInk;
  const std::string path = ImagePath("magenta-logo.jpg");
  ASSERT_TRUE(WriteJpegFile(path, W, H, logo, 85));

  // "Key-coloured": nearer magenta than a tenth of black to white.
  auto keyColoured = [](Rgb p) {
    const int dr = p.r - 255, dg = p.g, db = p.b - 255;
    return std::sqrt((dr * dr + dg * dg + db * db) / (3.0 * 255 * 255)) < 0.1;
  };
  struct Run {
    const char* name;
    int similarity, blend;
    int keyedAtMost, keyedAtLeast;
  } runs[] = {
      {"exact", 0, 0, W * H, W * H / 2},
      {"similarity", 150, 0, W * H / 100, 0},
      {"soft_edge", 100, 100, W * H / 100, 0},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    Settings s = ImageItem(path);
    s->SetImageTransparency(0, kMagenta.r, kMagenta.g, kMagenta.b, 255);
    ASSERT_EQ(s->SetImageKeyTolerance(0, run.similarity, run.blend), S_OK);
    TestFrame f(W, H);
    f.Fill(kGrey);
    DrawImageItem(*s, 0, f.width(), f.height(), f.surface());
    qv_test::SaveFrame(f, std::string("image-jpeg-key-") + run.name);
    int keyed = 0, inkKept = 0, inkInside = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Rgb p = f.At(x, y);
        keyed += keyColoured(p);
        // Well inside the shape (away from the ringing at its edge), the ink stays opaque.
        if (inShape(x, y) && inShape(x - 3, y) && inShape(x + 3, y) && inShape(x, y - 3) && inShape(x, y + 3)) {
          ++inkInside;
          inkKept += std::abs(p.r - kInk.r) + std::abs(p.g - kInk.g) + std::abs(p.b - kInk.b) < 40;
        }
      }
    EXPECT_LE(keyed, run.keyedAtMost);
    EXPECT_GE(keyed, run.keyedAtLeast);
    EXPECT_GT(inkInside, 2000);
    EXPECT_EQ(inkKept, inkInside);
  }
}

// A copy kept from the last frame is never reused under other options: the same record
// drawn again after each change gives what a new record gives.
TEST(KeyTolerance, ChangedOptionsMakeANewCopy) {
  constexpr int W = 24, H = 8;
  std::vector<uint32_t> argb;
  for (int x = 0; x < W * H; ++x) argb.push_back(Argb(static_cast<uint8_t>(x), {255, 0, static_cast<uint8_t>(255 - x % W)}));
  const std::string path = ImagePath("near-magenta.png");
  ASSERT_TRUE(qv_test::WritePngFile(path, W, H, argb));
  struct Options {
    int similarity, blend;
    BYTE own;
  } steps[] = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {100, 100, 1}, {0, 0, 1}, {0, 0, 0}};
  Settings kept = ImageItem(path);
  kept->SetImageTransparency(0, 255, 0, 255, 255);
  for (const Options& o : steps) {
    SCOPED_TRACE(std::to_string(o.similarity) + " " + std::to_string(o.blend) + " " + std::to_string(o.own));
    ASSERT_EQ(kept->SetImageKeyTolerance(0, o.similarity, o.blend), S_OK);
    ASSERT_EQ(kept->SetImageOwnAlpha(0, o.own), S_OK);
    Settings fresh = qv_test::CopyRecord(*kept);
    TestFrame a(W, H), b(W, H);
    a.Fill(kGrey);
    b.Fill(kGrey);
    DrawImageItem(*kept, 0, W, H, a.surface());
    DrawImageItem(*kept, 0, W, H, a.surface());  // the second drawing may take the kept copy
    a.Fill(kGrey);
    DrawImageItem(*kept, 0, W, H, a.surface());
    DrawImageItem(*fresh, 0, W, H, b.surface());
    EXPECT_EQ(qv_test::CountDiffering(a, b), 0);
  }
}

// A PNG whose alpha rises 0..255 along each row, drawn with its own alpha at several item
// opacities: each pixel is the blend of its colour over the frame at alpha * item / 255,
// within one level. Without the option the same file is drawn at the item's opacity alone.
TEST(OwnAlpha, AlphaRampBlendsAsComputed) {
  constexpr int W = 256, H = 4;
  constexpr Rgb kColour{230, 140, 30};
  std::vector<uint32_t> argb;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) argb.push_back(Argb(static_cast<uint8_t>(x), kColour));
  const std::string path = ImagePath("alpha-ramp.png");
  ASSERT_TRUE(qv_test::WritePngFile(path, W, H, argb));

  for (bool own : {true, false}) {
    for (int itemAlpha : {255, 128, 1, 0}) {
      SCOPED_TRACE(std::string(own ? "own alpha" : "item alpha only") + ", item " + std::to_string(itemAlpha));
      Settings s = ImageItem(path);
      s->SetImageTransparency(0, 255, 255, 255, static_cast<BYTE>(itemAlpha));  // a key the ramp never meets
      ASSERT_EQ(s->SetImageOwnAlpha(0, own ? 1 : 0), S_OK);
      TestFrame f(W, H + 2);
      f.Fill(kGrey);
      DrawImageItem(*s, 0, f.width(), f.height(), f.surface());
      int worst = 0, worstX = 0;
      for (int y = 0; y < H + 2; ++y)
        for (int x = 0; x < W; ++x) {
          Rgb expected = kGrey;
          if (y < H) {
            // A fully transparent file pixel is transparent black in the copy.
            const Rgb colour = x == 0 ? Rgb{0, 0, 0} : kColour;
            const int a = own ? (itemAlpha * x + 127) / 255 : itemAlpha;
            expected = Blend(colour, kGrey, a);
          }
          const Rgb p = f.At(x, y);
          const int d = std::max({std::abs(p.r - expected.r), std::abs(p.g - expected.g), std::abs(p.b - expected.b)});
          if (d > worst) worst = d, worstX = x;
        }
      EXPECT_LE(worst, 1) << "at x " << worstX << " (frame saved as "
                          << qv_test::SaveFrame(f, "image-alpha-ramp") << ")";
    }
  }
}

}  // namespace
