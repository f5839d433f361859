// Test fixture pieces for the overlay drawing tests: pinned fonts and one
// drawing session per test program, 24-bit frames with their surfaces, image
// files written by the tests, frame comparisons that leave images behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdiplus/gdiplus_flat.h"

namespace qv_test {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::string ToString(const Rgb& c);

// One round((s*a + d*(255-a)) / 255) per channel, as an opaque 24-bit surface blends.
Rgb Blend(Rgb source, Rgb destination, int alpha);

// A 24-bit frame in memory as the composition lays it out (bottom-up by
// default, rows padded to 4 bytes), with a drawing surface over it.
class TestFrame {
 public:
  TestFrame(int width, int height, bool bottomUp = true);
  ~TestFrame();
  TestFrame(const TestFrame&) = delete;
  TestFrame& operator=(const TestFrame&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  GpGraphics* surface() const { return surface_; }
  GpBitmap* image() const { return image_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  // Picture coordinates: origin top-left, y down.
  Rgb At(int x, int y) const;
  void Set(int x, int y, Rgb c);
  void Fill(Rgb c);
  // Row padding bytes are all zero.
  bool PaddingIsZero() const;
  bool WritePng(const std::string& path) const;

 private:
  int width_, height_, stride_;
  bool bottomUp_;
  std::vector<uint8_t> bytes_;
  GpBitmap* image_ = nullptr;
  GpGraphics* surface_ = nullptr;
};

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
  bool empty() const { return x1 < x0 || y1 < y0; }
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};
// Bounding box of the pixels that differ from `background`.
Box InkBox(const TestFrame& f, Rgb background);
int InkCount(const TestFrame& f, Rgb background);

// Pixels of `actual` whose channels differ from `expected` by more than
// `tolerance`; when any do, writes <name>-actual.png, -expected.png and
// -diff.png under the test output directory and names them in the result.
struct Comparison {
  int differing = 0;
  int maxDelta = 0;
  std::string report;
};
Comparison CompareFrames(const TestFrame& actual, const TestFrame& expected, int tolerance, const std::string& name);
// Pixels that differ at all, for pictures that must not be the same.
int CountDiffering(const TestFrame& a, const TestFrame& b);
// Saves a frame to look at, under the test output directory.
std::string SaveFrame(const TestFrame& f, const std::string& name);
std::string OutputDir();

// A fresh directory for this test program's files.
std::string TempDir();
// 32-bit ARGB words (alpha in the top byte), row by row from the top.
bool WritePngFile(const std::string& path, int width, int height, const std::vector<uint32_t>& argb);
std::vector<uint8_t> ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The UTF-16 form of an UTF-8 literal, for calls that take WCHAR strings.
std::u16string Wide(const std::string& utf8);

}  // namespace qv_test
