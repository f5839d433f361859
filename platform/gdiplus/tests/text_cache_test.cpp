// The layout and glyph mask caches never change a result; per-thread Pango
// state stays correct with four threads drawing at once.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gdiplus/gdiplus_text_ext.h"
#include "text_test_util.h"

namespace {

using gp::MaskA8;

// One picture to draw: the text inputs, the layout rectangle, the surface that clips the result,
// and the route taken. `Draw` turns a case into one hash, and both tests compare only those
// hashes.
struct DrawCase {
  const char16_t* family;
  float size;
  int style;
  const char16_t* text;
  RectF rect;
  int surfaceWidth, surfaceHeight;
  enum How { kString, kFill, kStroke } how;  // DrawString, or AddPathString and FillPath or DrawPath
};

// Lets the rows of the table below name the route without the struct's prefix.
constexpr DrawCase::How kString = DrawCase::kString, kFill = DrawCase::kFill, kStroke = DrawCase::kStroke;

// Neighbours differ in one thing each, so a cache key that forgets any of
// them shows up as a wrong picture.
const DrawCase kCases[] = {
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {10, 10, 0, 0}, 640, 480, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {37, 61, 0, 0}, 640, 480, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 8", {10, 10, 0, 0}, 640, 480, kString},
    {u"Liberation Sans", 20.5f, 0, u"Overlay text number 7", {10, 10, 0, 0}, 640, 480, kString},
    {u"Liberation Sans", 20, FontStyleBold, u"Overlay text number 7", {10, 10, 0, 0}, 640, 480, kString},
    {u"Liberation Sans", 20, FontStyleUnderline, u"Overlay text number 7", {10, 10, 0, 0}, 640, 480, kString},
    {u"DejaVu Sans", 20, 0, u"Overlay text number 7", {10, 10, 0, 0}, 640, 480, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {10, 10, 90, 0}, 640, 480, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {10, 10, 90, 30}, 640, 480, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {10.5f, 10.25f, 90.5f, 30.5f}, 640, 480, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {-30, -5, 0, 0}, 640, 480, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {10, 10, 0, 0}, 120, 20, kString},
    {u"Liberation Sans", 20, 0, u"Overlay text number 7", {10, 10, 0, 0}, 640, 480, kFill},
    {u"Times New Roman", 31, FontStyleBoldItalic | FontStyleStrikeout, u"Mixed \u4e2d\u6587 \u2605", {5, 5, 0, 0},
     640, 480, kString},
    {u"Times New Roman", 31, FontStyleBoldItalic | FontStyleStrikeout, u"Mixed \u4e2d\u6587 \u2605", {5, 5, 0, 0},
     640, 480, kFill},
    {u"DejaVu Sans", 300, 0, u"Big", {-40, -20, 0, 0}, 320, 240, kString},
    {u"DejaVu Sans", 300, 0, u"Big", {-40, -20, 0, 0}, 320, 240, kFill},
    {u"DejaVu Sans", 14, 0, u"a paragraph of words that wraps\nand a second one", {3, 100, 160, 0}, 640, 480, kString},
};

// Renders one case to a coverage mask and hashes it. The hash takes in the mask's position and
// size as well as its coverage, so a right picture in the wrong place counts as different. It runs
// on several threads at once in the last test, so everything it creates is local.
uint64_t Draw(const DrawCase& c) {
  MaskA8 m;
  if (c.how == kString) {
    textest::Font font(c.family, c.size, c.style);
    m = textest::StringMask(font, c.text, c.rect, c.surfaceWidth, c.surfaceHeight);
  } else {
    GpFontFamily* family = nullptr;
    GpPath* path = nullptr;
    // EXPECT, not ASSERT: gtest's fatal checks return without a value, which a function returning
    // a hash does not allow.
    EXPECT_EQ(GdipCreateFontFamilyFromName(c.family, nullptr, &family), Ok);
    EXPECT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
    EXPECT_EQ(GdipAddPathString(path, c.text, -1, family, c.style, c.size, &c.rect, nullptr), Ok);
    EXPECT_EQ(c.how == kFill ? gp::text::PathFillMask(*path, c.surfaceWidth, c.surfaceHeight, &m)
                             : gp::text::PathStrokeMask(*path, 1.0, c.surfaceWidth, c.surfaceHeight, &m),
              Ok);
    GdipDeletePath(path);
    GdipDeleteFontFamily(family);
  }
  // A blank mask would hash the same with and without the caches, so two failures could agree;
  // some ink is required.
  EXPECT_GT(textest::Sum(m), 0u);
  return textest::Hash(m);
}

// Draws the table with the caches off, giving hashes no cache had a part in. They are switched on
// again before returning, and both tests rely on that for the drawing that follows.
std::vector<uint64_t> Reference() {
  EXPECT_EQ(GdipQvSetTextCachesEnabled(FALSE), Ok);
  std::vector<uint64_t> hashes;
  for (const DrawCase& c : kCases) hashes.push_back(Draw(c));
  EXPECT_EQ(GdipQvSetTextCachesEnabled(TRUE), Ok);
  return hashes;
}

TEST(TextCaches, GiveTheSameResultsAsNoCaches) {
  const std::vector<uint64_t> reference = Reference();
  const size_t n = std::size(kCases);
  // Only cases of the same route have to differ. Cases 0 and 12, for instance, share every input
  // but `how`, so nothing says their pictures must be unlike.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)  // every case draws something of its own
      if (kCases[i].how == kCases[j].how) {
        EXPECT_NE(reference[i], reference[j]) << i << " and " << j;
      }
  // Cold, then from the caches, in both directions through the table.
  for (int round = 0; round < 3; ++round)
    for (size_t k = 0; k < n; ++k) {
      // Round 1 walks from case 17 down to 0, rounds 0 and 2 upwards, so most cases come after a
      // different neighbour than before. An entry wrongly shared between neighbours is then met
      // from either side.
      const size_t i = round == 1 ? n - 1 - k : k;
      EXPECT_EQ(Draw(kCases[i]), reference[i]) << "case " << i << " round " << round;
    }
}

TEST(TextThreads, FourThreadsDrawWhatOneThreadDraws) {
  // Taken before any thread starts, because it flips the cache switch; afterwards the threads only
  // read it.
  const std::vector<uint64_t> reference = Reference();
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // The lambda takes `t` by value, since the loop goes on changing it while threads run; the rest
  // is shared by reference and outlives the threads through the joins.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const size_t n = std::size(kCases);
      for (int r = 0; r < kRounds; ++r)
        for (size_t k = 0; k < n; ++k) {
          // Thread `t` steps by t + 1 from r + t, modulo 18 cases. Thread 1 visits 1, 3, 5 up to
          // 17 twice in round 0, then the even cases in round 1, so the rounds together reach the
          // whole table.
          const size_t i = (k * (t + 1) + r + t) % n;  // each thread its own order
          if (Draw(kCases[i]) != reference[i]) wrong.fetch_add(1);
          done.fetch_add(1);
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 threads x 40 rounds x 18 cases = 2880 draws; a lower count would mean that a zero in `wrong`
  // came from work not done.
  EXPECT_EQ(done.load(), kThreads * kRounds * static_cast<int>(std::size(kCases)));
}

}  // namespace
