/*
 * Gives the drawing tests a GDI+ session, frames in memory, image files and pixel comparisons. A
 * global environment opens the session before the tests run and closes it after them, so a
 * TestFrame must be made and destroyed within that span. Drawing calls write through a frame's
 * surface into its byte buffer, and At and Set address the same bytes, which is how the
 * comparisons see what was drawn. Input files go to a temporary directory removed at the end,
 * while saved frames go to an output directory that stays.
 */
#include "draw/test_support.h"
#include "win32/dib_layout.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "win32/wingdi.h"

namespace qv_test {
namespace {

// The environment variable wins at run time over the path fixed at build time.
std::string SourceDir() {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  return dir ? dir : QV_DRAW_TEST_SOURCE_DIR;
}

// Shared by TempDir, which fills it, and TearDown, which removes the directory. Empty means that
// none was made.
std::string& TempDirPath() {
  static std::string path;
  return path;
}

// Fonts are pinned before the drawing services first look at fontconfig, and
// one session spans the whole program.
class DrawTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string conf = SourceDir() + "/draw/testdata/fonts.conf";
    // The last argument replaces a value inherited from the shell, so the fonts do not depend on
    // the caller's setting.
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  void TearDown() override {
    GdiplusShutdown(token_);
    if (!TempDirPath().empty()) {
      // The error_code overload keeps a failed removal from throwing out of the teardown.
      std::error_code ec;
      std::filesystem::remove_all(TempDirPath(), ec);
    }
  }

 private:
  ULONG_PTR token_ = 0;
};

// Registered by a static initialiser, since googletest must know its environments before the tests
// are run. It takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DrawTestEnvironment);

// Writes 8 bits per channel. `rows` must hold height * rowBytes bytes, top row first, and rowBytes
// must match the colour type.
bool WritePngRows(const std::string& path, int width, int height, int colorType,
                  const std::vector<uint8_t>& rows, int rowBytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // A libpng error jumps back here with a nonzero value and skips the block. `ok` is set only
  // after the last write call, so it is still false then.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      png_write_row(png, const_cast<png_bytep>(rows.data() + static_cast<size_t>(y) * rowBytes));
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  // Reached after success and failure alike; libpng accepts null pointers here, so a failed
  // creation needs no branch of its own.
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

}  // namespace

std::string ToString(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Source over destination at opacity `a`, 0..255. Adding 127 rounds to the nearest level: 200 over
// 100 at 127 is 38200 / 255 = 149.8, which gives 150 where plain division gives 149.
Rgb Blend(Rgb s, Rgb d, int a) {
  auto one = [a](int sv, int dv) { return static_cast<uint8_t>((sv * a + dv * (255 - a) + 127) / 255); };
  return {one(s.r, d.r), one(s.g, d.g), one(s.b, d.b)};
}

TestFrame::TestFrame(int width, int height, bool bottomUp)
    : width_(width), height_(height), bottomUp_(bottomUp) {
  const qv::DibLayout layout = qv::DibLayout::Make(width, height, 3, bottomUp).value();
  stride_ = static_cast<int>(layout.stride);
  // The bitmap made below draws into this buffer, so the vector must not be resized while the
  // image lives.
  bytes_.assign(static_cast<size_t>(layout.totalBytes), 0);
  BITMAPINFO info{};
  info.bmiHeader = layout.Header();
  EXPECT_EQ(GdipCreateBitmapFromGdiDib(&info, bytes_.data(), &image_), Ok);
  EXPECT_EQ(GdipGetImageGraphicsContext(image_, &surface_), Ok);
}

TestFrame::~TestFrame() {
  // The graphics object draws on the image, so it goes first. The buffer under both is a member
  // and is freed only after this body.
  GdipDeleteGraphics(surface_);
  GdipDisposeImage(image_);
}

// `y` counts from the top whichever way the rows are stored: in a bottom-up frame of height 4, y 0
// is row 3 in memory. A pixel's bytes lie blue, green, red. The position must be inside the frame.
Rgb TestFrame::At(int x, int y) const {
  const int row = bottomUp_ ? height_ - 1 - y : y;
  const uint8_t* p = bytes_.data() + static_cast<size_t>(row) * stride_ + static_cast<size_t>(x) * 3;
  return {p[2], p[1], p[0]};
}

// Uses the same addressing as At; the two must change together.
void TestFrame::Set(int x, int y, Rgb c) {
  const int row = bottomUp_ ? height_ - 1 - y : y;
  uint8_t* p = bytes_.data() + static_cast<size_t>(row) * stride_ + static_cast<size_t>(x) * 3;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

// Goes through Set, so the padding at the row ends is left alone and PaddingIsZero still tells
// whether a drawing wrote there.
void TestFrame::Fill(Rgb c) {
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Set(x, y, c);
    }
  }
}

// Looks at the bytes between the last pixel and the stride. Where width * 3 equals the stride
// there are none, and the answer is true.
bool TestFrame::PaddingIsZero() const {
  for (int row = 0; row < height_; ++row) {
    for (int k = width_ * 3; k < stride_; ++k) {
      if (bytes_[static_cast<size_t>(row) * stride_ + k] != 0) {
        return false;
      }
    }
  }
  return true;
}

// Reading through At makes the file top-down RGB for either row order, with the padding left out.
bool TestFrame::WritePng(const std::string& path) const {
  std::vector<uint8_t> rows(static_cast<size_t>(width_) * 3 * height_);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const Rgb c = At(x, y);
      uint8_t* p = rows.data() + (static_cast<size_t>(y) * width_ + x) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return WritePngRows(path, width_, height_, PNG_COLOR_TYPE_RGB, rows, width_ * 3);
}

Box InkBox(const TestFrame& f, Rgb background) {
  // Starts inside out, so a frame without ink returns x1 and y1 as -1. Otherwise all four edges
  // are inclusive, and the width is x1 - x0 + 1.
  Box box{f.width(), f.height(), -1, -1};
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      if (!(f.At(x, y) == background)) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x);
        box.y1 = std::max(box.y1, y);
      }
    }
  }
  return box;
}

int InkCount(const TestFrame& f, Rgb background) {
  int count = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      count += f.At(x, y) == background ? 0 : 1;
    }
  }
  return count;
}

std::string OutputDir() {
  const char* bin = std::getenv("QV_BINARY_DIR");
  const std::string dir = std::string(bin ? bin : ".") + "/test-output/draw";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// A later frame saved under the same name replaces the earlier file.
std::string SaveFrame(const TestFrame& f, const std::string& name) {
  const std::string path = OutputDir() + "/" + name + ".png";
  f.WritePng(path);
  return path;
}

Comparison CompareFrames(const TestFrame& actual, const TestFrame& expected, int tolerance,
                         const std::string& name) {
  Comparison result;
  if (actual.width() != expected.width() || actual.height() != expected.height()) {
    // Not 0, so a caller that expects no differing pixels also fails on a size mismatch.
    result.differing = -1;
    result.report = "frame sizes differ";
    return result;
  }
  TestFrame diff(actual.width(), actual.height());
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const Rgb a = actual.At(x, y);
      const Rgb e = expected.At(x, y);
      // The largest channel difference counts, not the sum: (10,0,0) against (7,2,0) is 3.
      const int delta = std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b)});
      result.maxDelta = std::max(result.maxDelta, delta);
      if (delta > tolerance) {
        ++result.differing;
        // Differences run from red towards yellow as they grow: 20 gives green 80, and 64 or more
        // gives 255. Pixels within tolerance stay black, as the new frame is zeroed.
        diff.Set(x, y, {255, static_cast<uint8_t>(std::min(255, delta * 4)), 0});
      }
    }
  }
  if (result.differing > 0) {
    SaveFrame(actual, name + "-actual");
    SaveFrame(expected, name + "-expected");
    const std::string diffPath = SaveFrame(diff, name + "-diff");
    result.report = std::to_string(result.differing) + " pixels differ by more than " + std::to_string(tolerance) +
                    " (max " + std::to_string(result.maxDelta) + "); see " + diffPath;
  }
  return result;
}

int CountDiffering(const TestFrame& a, const TestFrame& b) {
  if (a.width() != b.width() || a.height() != b.height()) {
    // Frames of different sizes count as differing in each pixel of `a`.
    return a.width() * a.height();
  }
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      count += a.At(x, y) == b.At(x, y) ? 0 : 1;
    }
  }
  return count;
}

// Made on the first call and shared by later ones. If it cannot be made the path stays empty, and
// the next call tries again.
std::string TempDir() {
  std::string& path = TempDirPath();
  if (path.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/qv-draw-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
      path = buffer.data();
    }
  }
  return path;
}

bool WritePngFile(const std::string& path, int width, int height, const std::vector<uint32_t>& argb) {
  std::vector<uint8_t> rows(static_cast<size_t>(width) * 4 * height);
  // Takes 0xAARRGGBB words, row by row from the top. Words beyond the picture are ignored, and
  // pixels without a word stay transparent black.
  for (size_t k = 0; k < argb.size() && k * 4 < rows.size(); ++k) {
    rows[k * 4 + 0] = static_cast<uint8_t>(argb[k] >> 16);
    rows[k * 4 + 1] = static_cast<uint8_t>(argb[k] >> 8);
    rows[k * 4 + 2] = static_cast<uint8_t>(argb[k]);
    rows[k * 4 + 3] = static_cast<uint8_t>(argb[k] >> 24);
  }
  // Written under a temporary name and renamed, as a host replacing a logo would.
  const std::string temporary = path + ".part";
  if (!WritePngRows(temporary, width, height, PNG_COLOR_TYPE_RGBA, rows, width * 4)) {
    return false;
  }
  // The temporary name is in the same directory, so the rename replaces the old file in one step
  // and a reader never opens a half-written picture.
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Turns UTF-8 into UTF-16 and expects well-formed input. The lead byte's high bits tell how many
// continuation bytes follow, each adding six bits.
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  for (size_t k = 0; k < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[k]);
    uint32_t cp = 0;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      extra = 2;
    } else {
      cp = c & 0x07;
      extra = 3;
    }
    ++k;
    // The size check ends a sequence cut short by the end of the string without reading past it.
    for (int e = 0; e < extra && k < utf8.size(); ++e, ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[k]) & 0x3F);
    }
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
      // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace qv_test
