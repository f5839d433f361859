// Image items: colour key and opacity, the file's own alpha, placement and
// stretching, files that change, vanish or are broken, and the working slot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "draw/draw_util.h"
#include "draw/overlay_draw.h"
#include "draw/test_settings.h"
#include "draw/test_support.h"
#include "gdiplus/gdiplus_testing.h"

namespace {

using qv_test::Blend;
using qv_test::InkCount;
using qv_test::ResetRecord;
using qv_test::Rgb;
using qv_test::Settings;
using qv_test::TestFrame;

constexpr Rgb kGrey{60, 90, 120};

constexpr uint32_t Argb(uint8_t a, Rgb c) {
  return (uint32_t{a} << 24) | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

std::string ImagePath(const std::string& name) { return qv_test::TempDir() + "/" + name; }

Settings ImageItem(const std::string& path, int x = 0, int y = 0) {
  Settings s = ResetRecord();
  s->SetImageVisible(0, 1);
  s->SetImageFile(0, path.c_str());
  s->SetImagePosition(0, x, y);
  return s;
}

void Draw(OverlaySettings& s, TestFrame& f, int item = 0) {
  DrawImageItem(s, item, f.width(), f.height(), f.surface());
}

// A picture whose pixels all differ and none is black, so the reset key keeps them all.
Rgb PatternPixel(int x, int y) {
  return {static_cast<uint8_t>(10 + (x * 7) % 240), static_cast<uint8_t>(10 + (y * 11) % 240),
          static_cast<uint8_t>(10 + (x * 3 + y * 5) % 240)};
}

std::string PatternImage(const std::string& name, int w, int h) {
  std::vector<uint32_t> argb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      argb.push_back(Argb(255, PatternPixel(x, y)));
    }
  }
  const std::string path = ImagePath(name);
  EXPECT_TRUE(qv_test::WritePngFile(path, w, h, argb));
  return path;
}

std::string UniformImage(const std::string& name, int w, int h, Rgb c) {
  const std::string path = ImagePath(name);
  EXPECT_TRUE(qv_test::WritePngFile(path, w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, Argb(255, c))));
  return path;
}

// Every pixel of `f` against `expected(x, y)`; reports the first difference.
template <class Expected>
void ExpectPicture(const TestFrame& f, Expected expected, const std::string& label) {
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const Rgb e = expected(x, y);
      const Rgb p = f.At(x, y);
      if (!(p == e)) {
        const std::string saved = qv_test::SaveFrame(f, label + "-actual");
        FAIL() << label << ": at " << x << "," << y << " got " << qv_test::ToString(p) << ", expected "
               << qv_test::ToString(e) << " (frame saved as " << saved << ")";
      }
    }
  }
}

struct KeyAlphaCase {
  const char* name;
  Rgb key;
  int alpha;
};

class ImageKeyAlphaTest : public ::testing::TestWithParam<KeyAlphaCase> {};

// A row of file pixels, each with its own alpha in the file, drawn at (2, 3):
// a pixel equal to the key in all three colours leaves the frame as it was,
// every other pixel covers it with the item's alpha, whatever its own.
TEST_P(ImageKeyAlphaTest, KeyMatchesExactlyAndEveryOtherPixelTakesTheItemAlpha) {
  const KeyAlphaCase& c = GetParam();
  struct FilePixel {
    uint8_t alpha;
    Rgb colour;
  };
  const std::vector<FilePixel> row = {
      {255, {0, 0, 0}},    {255, {0, 0, 1}},     {255, {1, 0, 0}},   {255, {0, 1, 0}},
      {255, {10, 20, 30}}, {128, {200, 100, 50}}, {1, {30, 220, 140}}, {255, {255, 255, 255}},
      // A fully transparent file pixel is drawn into the copy as nothing, so it
      // is transparent black there and meets the key as black.
      {0, {90, 90, 90}},
  };
  std::vector<uint32_t> argb;
  for (const FilePixel& p : row) argb.push_back(Argb(p.alpha, p.colour));
  const std::string path = ImagePath(std::string("key-") + c.name + ".png");
  ASSERT_TRUE(qv_test::WritePngFile(path, static_cast<int>(row.size()), 1, argb));

  Settings s = ImageItem(path, 2, 3);
  s->SetImageTransparency(0, c.key.r, c.key.g, c.key.b, static_cast<BYTE>(c.alpha));
  TestFrame f(16, 8);
  f.Fill(kGrey);
  Draw(*s, f);

  ExpectPicture(
      f,
      [&](int x, int y) {
        if (y != 3 || x < 2 || x >= 2 + static_cast<int>(row.size())) return kGrey;
        const FilePixel& p = row[x - 2];
        const Rgb inCopy = p.alpha == 0 ? Rgb{0, 0, 0} : p.colour;
        if (inCopy == c.key) return kGrey;
        return Blend(inCopy, kGrey, c.alpha);
      },
      std::string("image-key-") + c.name);
  EXPECT_EQ(s->m_imageBitmap[0], nullptr);
  EXPECT_TRUE(f.PaddingIsZero());
}

INSTANTIATE_TEST_SUITE_P(Keys, ImageKeyAlphaTest,
                         ::testing::Values(KeyAlphaCase{"reset", {0, 0, 0}, 255},
                                           KeyAlphaCase{"reset_alpha128", {0, 0, 0}, 128},
                                           KeyAlphaCase{"reset_alpha0", {0, 0, 0}, 0},
                                           KeyAlphaCase{"reset_alpha1", {0, 0, 0}, 1},
                                           KeyAlphaCase{"colour", {10, 20, 30}, 255},
                                           KeyAlphaCase{"colour_alpha128", {10, 20, 30}, 128},
                                           KeyAlphaCase{"white", {255, 255, 255}, 200},
                                           KeyAlphaCase{"unmatched", {7, 7, 7}, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// The four-at-a-time key and alpha pass against its one-by-one reference: random
// sizes, odd widths, padded rows (whose padding neither touches), colours near the key.
TEST(ImageKeyAlphaPass, SameWordsAsThePlainLoop) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const UINT w = 1 + random() % 37, h = 1 + random() % 5;
    const std::ptrdiff_t pitch = w + random() % 3;
    const DWORD key = random() % 2 ? 0x000000u : random() & 0xFFFFFFu;
    const BYTE alpha = static_cast<BYTE>(round % 4 == 0 ? 0 : round % 4 == 1 ? 255 : random());
    std::vector<DWORD> words(static_cast<size_t>(pitch) * h);
    for (DWORD& v : words) {
      // A third of the pixels are the key, some with a stray alpha; others one bit off it.
      const DWORD kind = random() % 3;
      v = kind == 0 ? key | (random() & 0xFF000000u) : kind == 1 ? key ^ (1u << (random() % 24)) : random();
    }
    std::vector<DWORD> fast = words, plain = words;
    qv_draw::ApplyKeyAndAlpha(fast.data(), pitch, w, h, key, alpha);
    qv_draw::ApplyKeyAndAlphaPlain(plain.data(), pitch, w, h, key, alpha);
    ASSERT_EQ(fast, plain) << w << "x" << h << " pitch " << pitch << " key " << key << " alpha " << int(alpha);
  }
}

TEST(ImageItemTest, StretchedImageFillsTheFrameSizeFromItsPositionAndIsCut) {
  // Four one-colour quadrants of 20 x 15 pixels.
  constexpr Rgb kQuad[4] = {{250, 40, 40}, {40, 250, 40}, {40, 40, 250}, {250, 250, 40}};
  std::vector<uint32_t> argb;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      argb.push_back(Argb(255, kQuad[(y >= 15 ? 2 : 0) + (x >= 20 ? 1 : 0)]));
    }
  }
  const std::string path = ImagePath("quadrants.png");
  ASSERT_TRUE(qv_test::WritePngFile(path, 40, 30, argb));

  Settings s = ImageItem(path, 10, 20);
  s->SetImageStretch(0, 1);
  TestFrame f(320, 240);
  f.Fill(kGrey);
  Draw(*s, f);
  qv_test::SaveFrame(f, "image-stretch");

  // Scaled to 320 x 240 from (10, 20): the quadrants meet at (170, 140) and the
  // right and bottom quadrants lose their last 10 columns and 20 rows.
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const Rgb p = f.At(x, y);
      if (x < 10 || y < 20) {
        ASSERT_EQ(p, kGrey) << x << "," << y;
        continue;
      }
      // Resampling blends only near the seams between quadrants.
      if (std::abs(x - 170) <= 8 || std::abs(y - 140) <= 8) continue;
      ASSERT_EQ(p, kQuad[(y >= 140 ? 2 : 0) + (x >= 170 ? 1 : 0)]) << x << "," << y;
    }
  }
  EXPECT_EQ(f.At(319, 239), kQuad[3]);

  // One colour stretched is that colour on every pixel it reaches, edges included.
  Settings u = ImageItem(UniformImage("uniform-stretch.png", 7, 5, {200, 30, 90}), 10, 20);
  u->SetImageStretch(0, 255);
  TestFrame g(320, 240);
  g.Fill(kGrey);
  Draw(*u, g);
  ExpectPicture(g, [](int x, int y) { return x < 10 || y < 20 ? kGrey : Rgb{200, 30, 90}; }, "image-stretch-uniform");
}

TEST(ImageItemTest, UnstretchedImageKeepsItsSizeAndIsCutAtTheFrameEdges) {
  const std::string path = PatternImage("pattern-80x60.png", 80, 60);
  struct Case {
    int x, y;
  };
  for (const Case c : {Case{0, 0}, Case{-5, -7}, Case{20, 30}, Case{-100, 0}, Case{64, 10}}) {
    Settings s = ImageItem(path, c.x, c.y);
    TestFrame f(63, 48);  // an odd width: rows carry padding
    f.Fill(kGrey);
    Draw(*s, f);
    ExpectPicture(
        f,
        [&](int x, int y) {
          const int u = x - c.x;
          const int v = y - c.y;
          return u >= 0 && v >= 0 && u < 80 && v < 60 ? PatternPixel(u, v) : kGrey;
        },
        "image-unstretched-" + std::to_string(c.x) + "-" + std::to_string(c.y));
    EXPECT_TRUE(f.PaddingIsZero());
  }
}

TEST(ImageItemTest, TopDownFrameShowsTheSamePicture) {
  const std::string path = PatternImage("pattern-30x20.png", 30, 20);
  for (const int stretch : {0, 1}) {
    Settings a = ImageItem(path, 5, 4);
    a->SetImageStretch(0, static_cast<BYTE>(stretch));
    Settings b = qv_test::CopyRecord(*a);
    TestFrame up(48, 32, true);
    TestFrame down(48, 32, false);
    Draw(*a, up);
    Draw(*b, down);
    const auto cmp = qv_test::CompareFrames(down, up, 0, "image-top-down-" + std::to_string(stretch));
    EXPECT_EQ(cmp.differing, 0) << cmp.report;
    EXPECT_GT(InkCount(up, {0, 0, 0}), 500);
  }
}

TEST(ImageItemTest, MissingFileDrawsNothingAndIsTriedAgainNextFrame) {
  const std::string path = ImagePath("appears-later.png");
  std::remove(path.c_str());
  Settings s = ImageItem(path, 1, 1);
  TestFrame f(16, 16);
  f.Fill(kGrey);
  Draw(*s, f);
  EXPECT_EQ(InkCount(f, kGrey), 0);
  EXPECT_EQ(s->m_imageBitmap[0], nullptr);

  UniformImage("appears-later.png", 4, 4, {250, 10, 10});
  Draw(*s, f);
  ExpectPicture(
      f, [](int x, int y) { return x >= 1 && y >= 1 && x < 5 && y < 5 ? Rgb{250, 10, 10} : kGrey; },
      "image-appears");
}

TEST(ImageItemTest, FileRewrittenBetweenFramesShowsTheNewPictureOnTheNextFrame) {
  const std::string path = ImagePath("rewritten.png");
  Settings s = ImageItem(path);
  TestFrame f(16, 16);

  UniformImage("rewritten.png", 8, 8, {250, 10, 10});
  f.Fill(kGrey);
  Draw(*s, f);
  EXPECT_EQ(f.At(3, 3), (Rgb{250, 10, 10}));

  // Same size and length, new bytes.
  UniformImage("rewritten.png", 8, 8, {10, 10, 250});
  f.Fill(kGrey);
  Draw(*s, f);
  EXPECT_EQ(f.At(3, 3), (Rgb{10, 10, 250}));

  // Another size.
  UniformImage("rewritten.png", 12, 3, {10, 250, 10});
  f.Fill(kGrey);
  Draw(*s, f);
  ExpectPicture(
      f, [](int x, int y) { return x < 12 && y < 3 ? Rgb{10, 250, 10} : kGrey; }, "image-rewritten");

  // Back to the first bytes: no stale picture from any cache.
  UniformImage("rewritten.png", 8, 8, {250, 10, 10});
  f.Fill(kGrey);
  Draw(*s, f);
  EXPECT_EQ(f.At(3, 3), (Rgb{250, 10, 10}));
  EXPECT_EQ(f.At(10, 1), kGrey);
}

// Files that cannot be drawn draw nothing, at once: a FIFO without a writer
// must not block the drawing (the test's timeout catches a hang).
TEST(ImageItemTest, BrokenFilesAndOtherKindsOfPathDrawNothing) {
  const std::string good = UniformImage("good.png", 16, 16, {250, 200, 10});
  const std::vector<uint8_t> bytes = qv_test::ReadBytes(good);
  ASSERT_GT(bytes.size(), 40u);

  std::vector<std::string> paths;
  auto write = [&](const std::string& name, std::vector<uint8_t> content) {
    const std::string path = ImagePath(name);
    ASSERT_TRUE(qv_test::WriteBytes(path, content));
    paths.push_back(path);
  };
  write("truncated.png", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  write("signature-only.png", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
  write("empty.png", {});
  std::vector<uint8_t> corrupt = bytes;
  for (size_t k = 33; k < corrupt.size(); k += 3) corrupt[k] ^= 0x5A;
  write("corrupt.png", corrupt);
  write("text.png", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  paths.push_back(qv_test::TempDir());
  const std::string fifo = ImagePath("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
  paths.push_back("/dev/zero");

  for (const std::string& path : paths) {
    Settings s = ImageItem(path);
    TestFrame f(24, 24);
    f.Fill(kGrey);
    Draw(*s, f);
    EXPECT_EQ(InkCount(f, kGrey), 0) << path;
    // Drawn again, the item cleans up after its last drawing.
    Draw(*s, f);
    EXPECT_EQ(InkCount(f, kGrey), 0) << path;
  }
}

// SetImageKeepLastGood: what each frame shows while the item's file goes through states
// a non-atomic writer, a deletion or a broken file leave it in.
class KeepLastGoodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Noise compresses badly: the file takes many pieces to write.
    std::vector<uint32_t> noise;
    std::mt19937 random(3);
    for (int k = 0; k < 12 * 8; ++k) noise.push_back(0xFF000000u | (random() & 0xFFFFFFu) | 0x10u);
    ASSERT_TRUE(qv_test::WritePngFile(ImagePath("keep-a.png"), 12, 8, noise));
    a_ = qv_test::ReadBytes(ImagePath("keep-a.png"));
    b_ = qv_test::ReadBytes(UniformImage("keep-b.png", 6, 10, {20, 40, 250}));
    ASSERT_GT(a_.size(), 250u);
    ASSERT_GT(b_.size(), 50u);
    DrawReference(ImagePath("keep-a.png"), &pictureA_);
    DrawReference(ImagePath("keep-b.png"), &pictureB_);
    TestFrame none(kW, kH);
    none.Fill(kGrey);
    blank_ = none.bytes();
  }

  static constexpr int kW = 24, kH = 16;

  // What the item draws from a whole, readable file.
  static void DrawReference(const std::string& path, std::vector<uint8_t>* bytes) {
    Settings s = ImageItem(path, 2, 3);
    TestFrame f(kW, kH);
    f.Fill(kGrey);
    Draw(*s, f);
    *bytes = f.bytes();
  }

  // 'A', 'B', '-' (nothing drawn) or '?' (anything else: a torn picture).
  char Drawn(OverlaySettings& s) const {
    TestFrame f(kW, kH);
    f.Fill(kGrey);
    Draw(s, f);
    return f.bytes() == pictureA_ ? 'A' : f.bytes() == pictureB_ ? 'B' : f.bytes() == blank_ ? '-' : '?';
  }

  std::vector<uint8_t> a_, b_, pictureA_, pictureB_, blank_;
};

TEST_F(KeepLastGoodTest, UnreadableFileShowsTheLastPictureOfItsPath) {
  const std::string path = ImagePath("keep-live.png");
  std::vector<uint8_t> garbage(300);
  std::mt19937 random(7);
  for (uint8_t& byte : garbage) byte = static_cast<uint8_t>(random());
  // The file's state before each frame.
  const std::vector<std::function<void()>> states = {
      [&] { qv_test::WriteBytes(path, a_); },
      [&] { qv_test::WriteBytes(path, std::vector<uint8_t>(a_.begin(), a_.begin() + a_.size() / 2)); },
      [&] { std::remove(path.c_str()); },
      [&] { qv_test::WriteBytes(path, garbage); },
      [&] { qv_test::WriteBytes(path, {}); },
      [&] { qv_test::WriteBytes(path, b_); },
      [&] { qv_test::WriteBytes(path, std::vector<uint8_t>(b_.begin(), b_.begin() + 40)); },
      [&] { qv_test::WriteBytes(path, a_); },
  };
  for (const bool keep : {false, true}) {
    Settings s = ImageItem(path, 2, 3);
    ASSERT_EQ(s->SetImageKeepLastGood(0, keep ? 1 : 0), S_OK);
    std::string shown;
    for (const auto& state : states) {
      state();
      shown += Drawn(*s);
    }
    EXPECT_EQ(shown, keep ? "AAAAABBA" : "A----B-A") << "keep " << keep;
  }
}

TEST_F(KeepLastGoodTest, OnlyThePathThePictureCameFromAndOnlyWhileAsked) {
  const std::string first = ImagePath("keep-first.png"), second = ImagePath("keep-second.png");
  ASSERT_TRUE(qv_test::WriteBytes(first, a_));
  std::remove(second.c_str());
  Settings s = ImageItem(first, 2, 3);
  ASSERT_EQ(s->SetImageKeepLastGood(0, 1), S_OK);
  std::string shown(1, Drawn(*s));              // A from the first path
  s->SetImageFile(0, second.c_str());
  shown += Drawn(*s);                           // the second is missing: not the first's picture
  ASSERT_TRUE(qv_test::WriteBytes(second, b_));
  shown += Drawn(*s);                           // B
  std::remove(second.c_str());
  shown += Drawn(*s);                           // B kept
  std::remove(first.c_str());
  s->SetImageFile(0, first.c_str());
  shown += Drawn(*s);                           // the first's picture was not kept for it
  s->SetImageFile(0, second.c_str());
  ASSERT_TRUE(qv_test::WriteBytes(second, b_));
  shown += Drawn(*s);                           // B
  ASSERT_EQ(s->SetImageKeepLastGood(0, 0), S_OK);
  std::remove(second.c_str());
  shown += Drawn(*s);                           // option off: nothing
  ASSERT_EQ(s->SetImageKeepLastGood(0, 1), S_OK);
  shown += Drawn(*s);                           // on again: nothing was kept while it was off
  EXPECT_EQ(shown, "A-BB-B--");

  // A kept picture is drawn under the item's settings of the frame.
  ASSERT_TRUE(qv_test::WriteBytes(second, b_));
  EXPECT_EQ(Drawn(*s), 'B');
  std::remove(second.c_str());
  s->SetImagePosition(0, 0, 0);
  TestFrame f(kW, kH);
  f.Fill(kGrey);
  Draw(*s, f);
  EXPECT_EQ(f.At(0, 0), (Rgb{20, 40, 250}));
  EXPECT_EQ(f.At(6, 0), kGrey);
}

// Another thread rewrites the file in place (truncated, then written in pieces) while
// frames are drawn. A read counts only once the file has held still for the quiet
// period (2 ms here), so a frame that finds it changing draws nothing, as before; with
// the option it shows the last whole picture instead. Never a torn one either way.
TEST_F(KeepLastGoodTest, NonAtomicWriterNeverLeavesAFrameWithoutTheLogo) {
  const std::string path = ImagePath("keep-rewritten.png");
  struct QuietPeriod {
    QuietPeriod() { GdipQvSetFileQuietPeriod(2); }
    ~QuietPeriod() { GdipQvSetFileQuietPeriod(10); }  // the default
  } quiet;
  for (const bool keep : {false, true}) {
    ASSERT_TRUE(qv_test::WriteBytes(path, a_));
    Settings s = ImageItem(path, 2, 3);
    ASSERT_EQ(s->SetImageKeepLastGood(0, keep ? 1 : 0), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // left alone: readable
    ASSERT_EQ(Drawn(*s), 'A');
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
      } done{writerDone};
      for (int round = 0; !stop.load(); ++round, ++rounds) {
        const std::vector<uint8_t>& bytes = round % 2 == 0 ? b_ : a_;
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) break;
        // In eight pieces with pauses, then whole for a while.
        const size_t piece = (bytes.size() + 7) / 8;
        for (size_t at = 0; at < bytes.size(); at += piece) {
          const size_t n = std::min(piece, bytes.size() - at);
          if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 12 : 1));
      }
    });
    // At least 120 frames, and on until the writer has been through B and its long pause
    // twice (rounds 0 and 6): a loaded machine may keep it from finishing a round for long.
    std::map<char, int> frames;
    int drawn = 0;
    for (; drawn < 120 || (rounds.load() < 7 && !writerDone.load()); ++drawn) ++frames[Drawn(*s)];
    stop = true;
    writer.join();
    SCOPED_TRACE(testing::Message() << "keep " << keep << ": A " << frames['A'] << ", B " << frames['B']
                                    << ", nothing " << frames['-'] << ", torn " << frames['?']);
    EXPECT_EQ(frames['?'], 0) << "torn pictures";
    EXPECT_EQ(frames['A'] + frames['B'] + frames['-'], drawn);
    if (keep) {
      EXPECT_EQ(frames['-'], 0) << "frames without the logo";
      EXPECT_GT(frames['B'], 0) << "the rewritten picture never showed";
    }
  }
}

// Slots of different items are independent, and a successful drawing leaves
// its slot empty.
TEST(ImageItemTest, ItemsDrawIntoTheirOwnSlots) {
  const std::string a = UniformImage("slot-a.png", 4, 4, {250, 10, 10});
  const std::string b = UniformImage("slot-b.png", 4, 4, {10, 10, 250});
  Settings s = ResetRecord();
  s->SetImageFile(7, a.c_str());
  s->SetImagePosition(7, 0, 0);
  s->SetImageFile(59, b.c_str());
  s->SetImagePosition(59, 4, 0);
  TestFrame f(8, 4);
  DrawImageItem(*s, 7, f.width(), f.height(), f.surface());
  DrawImageItem(*s, 59, f.width(), f.height(), f.surface());
  ExpectPicture(f, [](int x, int) { return x < 4 ? Rgb{250, 10, 10} : Rgb{10, 10, 250}; }, "image-slots");
  for (int i = 0; i < kMaxOverlayItems; ++i) {
    EXPECT_EQ(s->m_imageBitmap[i], nullptr) << i;
  }
}

struct FailedStepCase {
  const char* function;  // the drawing call made to fail, once
  bool copyStays;        // the copy is left in the slot until the next drawing
};

// The steps of making the copy: the kept copy of an earlier frame skips most of them.
class ImageFailedStepTest : public ::testing::TestWithParam<FailedStepCase> {
 protected:
  void SetUp() override { SetImageCopyCacheEnabled(false); }
  void TearDown() override {
    GdipQvTestClearFailures();
    SetImageCopyCacheEnabled(true);
  }
};

// Each step that fails draws nothing; the copy outlives the call only when the
// copy surface or the lock failed, and the next drawing releases it first (a
// copy lost instead would show as a leak under the sanitizer).
TEST_P(ImageFailedStepTest, FailedStepDrawsNothingAndLeavesTheSlotAsTheStepsSay) {
  const FailedStepCase& c = GetParam();
  const std::string path = UniformImage("failing-step.png", 6, 6, {240, 120, 10});
  Settings s = ImageItem(path, 2, 2);
  TestFrame f(12, 12);
  f.Fill(kGrey);

  ASSERT_EQ(GdipQvTestFailCall(c.function, 1), Ok);
  Draw(*s, f);
  EXPECT_EQ(InkCount(f, kGrey), 0) << c.function;
  EXPECT_EQ(s->m_imageBitmap[0] != nullptr, c.copyStays) << c.function;

  Draw(*s, f);
  ExpectPicture(
      f, [](int x, int y) { return x >= 2 && y >= 2 && x < 8 && y < 8 ? Rgb{240, 120, 10} : kGrey; },
      std::string("image-after-failed-") + c.function);
  EXPECT_EQ(s->m_imageBitmap[0], nullptr) << c.function;
}

INSTANTIATE_TEST_SUITE_P(Steps, ImageFailedStepTest,
                         ::testing::Values(FailedStepCase{"GdipCreateBitmapFromFile", false},
                                           FailedStepCase{"GdipGetImageWidth", false},
                                           FailedStepCase{"GdipGetImageHeight", false},
                                           FailedStepCase{"GdipCreateBitmapFromScan0", false},
                                           FailedStepCase{"GdipGetImageGraphicsContext", true},
                                           FailedStepCase{"GdipDrawImageRectRectI", false},
                                           FailedStepCase{"GdipBitmapLockBits", true},
                                           FailedStepCase{"GdipDrawImageRectRect", false}),
                         [](const auto& info) { return std::string(info.param.function); });

// ---- the kept copy ----

class ImageCopyCacheTest : public ::testing::Test {
 protected:
  void TearDown() override {
    GdipQvTestClearFailures();
    SetImageCopyCacheEnabled(true);
  }
};

// Frame after frame of one record, the kept copy against the copy made anew each
// frame: the same file, a new key, a new opacity, the file rewritten with other
// pixels and with another size, gone, broken and back, stretched and moved.
TEST_F(ImageCopyCacheTest, SameFramesAsMakingTheCopyEveryFrame) {
  const std::string path = ImagePath("kept-copy.png");
  auto write = [&](int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> argb;
    for (int k = 0; k < w * h; ++k) {
      // Some black pixels (the reset key), some half transparent.
      const uint32_t v = rng();
      argb.push_back(k % 5 == 0 ? 0xFF000000u : k % 7 == 0 ? (v & 0x00FFFFFFu) | 0x80000000u : v | 0xFF000000u);
    }
    ASSERT_TRUE(qv_test::WritePngFile(path, w, h, argb));
  };
  struct Step {
    const char* name;
    std::function<void(OverlaySettings&)> change;
  };
  const Step steps[] = {
      {"first", [&](OverlaySettings&) { write(9, 7, 1); }},
      {"same file", [](OverlaySettings&) {}},
      {"same again", [](OverlaySettings&) {}},
      {"new key", [](OverlaySettings& r) { r.SetImageTransparency(0, 255, 255, 255, 255); }},
      {"new opacity", [](OverlaySettings& r) { r.SetImageTransparency(0, 255, 255, 255, 90); }},
      {"rewritten", [&](OverlaySettings&) { write(9, 7, 2); }},
      {"rewritten larger", [&](OverlaySettings&) { write(11, 6, 2); }},
      {"moved and stretched", [](OverlaySettings& r) { r.SetImagePosition(0, -3, 2), r.SetImageStretch(0, 1); }},
      {"gone", [&](OverlaySettings&) { std::remove(path.c_str()); }},
      {"broken", [&](OverlaySettings&) { ASSERT_TRUE(qv_test::WriteBytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'})); }},
      {"back", [&](OverlaySettings&) { write(9, 7, 1); }},
      {"back again", [](OverlaySettings&) {}},
  };
  Settings kept = ImageItem(path, 2, 1);
  Settings fresh = ImageItem(path, 2, 1);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(*kept);
    step.change(*fresh);
    TestFrame withCache(24, 16), without(24, 16);
    withCache.Fill(kGrey);
    without.Fill(kGrey);
    SetImageCopyCacheEnabled(true);
    Draw(*kept, withCache);
    SetImageCopyCacheEnabled(false);
    Draw(*fresh, without);
    EXPECT_EQ(withCache.bytes(), without.bytes());
    EXPECT_EQ(kept->m_imageBitmap[0], nullptr);
  }
}

// The kept copy is used: a frame whose copy cannot be made anew (no surface for
// it) still shows the item, until the file changes.
TEST_F(ImageCopyCacheTest, KeptCopyIsUsedUntilTheFileChanges) {
  const std::string path = UniformImage("kept-used.png", 4, 4, {250, 10, 10});
  Settings s = ImageItem(path, 1, 1);
  auto inItem = [](int x, int y) { return x >= 1 && y >= 1 && x < 5 && y < 5; };
  TestFrame first(8, 8), second(8, 8), third(8, 8);
  first.Fill(kGrey);
  second.Fill(kGrey);
  third.Fill(kGrey);
  Draw(*s, first);

  GdipQvTestFailCall("GdipGetImageGraphicsContext", 0);
  Draw(*s, second);
  ExpectPicture(second, [&](int x, int y) { return inItem(x, y) ? Rgb{250, 10, 10} : kGrey; }, "kept-used");

  // Rewritten: shows from the next frame, so here the copy cannot be made.
  UniformImage("kept-used.png", 4, 4, {10, 10, 250});
  Draw(*s, third);
  EXPECT_EQ(InkCount(third, kGrey), 0);
  GdipQvTestClearFailures();
  Draw(*s, third);
  ExpectPicture(third, [&](int x, int y) { return inItem(x, y) ? Rgb{10, 10, 250} : kGrey; }, "kept-rewritten");
}

// ---- the part on the frame ----

class ImageVisiblePartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetImageVisiblePartEnabled(true);
    SetImageCopyCacheEnabled(true);
  }
};

// A picture keyed and drawn only where it lands on the frame against the whole picture
// keyed and drawn: the same bytes wherever the item stands (inside, across each edge and
// corner, larger than the frame, just off each side), under each key rule, in both row
// orders, for a small picture (its copy not kept) and one too large to keep.
TEST_F(ImageVisiblePartTest, SameFramesAsTheWholePicture) {
  auto write = [](const std::string& name, int w, int h) {
    std::mt19937 rng(static_cast<uint32_t>(w * 7 + h));
    std::vector<uint32_t> argb;
    for (int k = 0; k < w * h; ++k) {
      const uint32_t v = rng();
      argb.push_back(k % 5 == 2 ? 0xFF000000u : k % 7 == 3 ? (v & 0x00FFFFFFu) | 0x80000000u : v | 0xFF000000u);
    }
    const std::string path = ImagePath(name);
    EXPECT_TRUE(qv_test::WritePngFile(path, w, h, argb));
    return path;
  };
  struct Picture {
    std::string path;
    int w, h;
    bool keepCopies;  // the kept copy stays on: only a picture over its size takes the part
  };
  const Picture pictures[] = {{write("part-small.png", 37, 23), 37, 23, false},
                              {write("part-large.png", 800, 700), 800, 700, true}};
  struct Rule {
    const char* name;
    std::function<void(OverlaySettings&)> set;
  };
  const Rule rules[] = {
      {"reset key", [](OverlaySettings& r) { r.SetImageTransparency(0, 0, 0, 0, 255); }},
      {"half opacity", [](OverlaySettings& r) { r.SetImageTransparency(0, 0, 0, 0, 128); }},
      {"tolerance", [](OverlaySettings& r) { r.SetImageKeyTolerance(0, 300, 200); }},
      {"own alpha", [](OverlaySettings& r) { r.SetImageOwnAlpha(0, 1), r.SetImageTransparency(0, 0, 0, 0, 200); }},
  };
  constexpr int kW = 30, kH = 20;
  for (const Picture& p : pictures) {
    const int places[][2] = {{3, 2},           {-5, 4},          {kW - 7, 5},     {6, -9},          {4, kH - 3},
                             {-11, -8},        {kW - 2, kH - 1}, {-p.w + 1, 0},   {0, -p.h + 1},    {kW - 1, 0},
                             {-p.w, 0},        {kW, 3},          {2, -p.h},       {2, kH},          {-(p.w - kW) / 2, -(p.h - kH) / 2}};
    for (const Rule& rule : rules) {
      for (const auto& at : places) {
        for (bool bottomUp : {true, false}) {
          SCOPED_TRACE(p.path + ", " + rule.name + ", at " + std::to_string(at[0]) + "," + std::to_string(at[1]) +
                       (bottomUp ? ", bottom-up" : ", top-down"));
          Settings s = ImageItem(p.path, at[0], at[1]);
          rule.set(*s);
          TestFrame part(kW, kH, bottomUp), whole(kW, kH, bottomUp);
          for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
              const Rgb c = PatternPixel(x + 3, y + 1);
              part.Set(x, y, c);
              whole.Set(x, y, c);
            }
          }
          const std::vector<uint8_t> before = part.bytes();
          const bool lands = at[0] < kW && at[0] + p.w > 0 && at[1] < kH && at[1] + p.h > 0;
          SetImageCopyCacheEnabled(p.keepCopies);
          SetImageVisiblePartEnabled(true);
          Draw(*s, part);
          SetImageVisiblePartEnabled(false);
          Draw(*s, whole);
          EXPECT_EQ(part.bytes(), whole.bytes());
          EXPECT_EQ(part.bytes() != before, lands);
          EXPECT_EQ(s->m_imageBitmap[0], nullptr);
        }
      }
    }
  }
}

}  // namespace
