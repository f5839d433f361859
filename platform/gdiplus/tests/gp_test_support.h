// Shared pieces of the raster core's tests: a session per test, images over
// test-owned memory, and pixel access.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gdiplus/gdiplus_flat.h"
#include "gdiplus/gdiplus_testing.h"
#include "win32/dib_layout.h"

namespace gptest {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&m_token, &input, nullptr), Ok);
  }
  void TearDown() override {
    GdipQvTestClearFailures();
    GdiplusShutdown(m_token);
  }
  ULONG_PTR m_token = 0;
};

// A session and a fresh directory for the test's files, "/tmp/<prefix>_XXXXXX", removed
// with all it holds after the test.
class FileSessionTest : public SessionTest {
 protected:
  explicit FileSessionTest(const char* prefix) : m_prefix(prefix) {}
  void SetUp() override {
    SessionTest::SetUp();
    std::string tmpl = "/tmp/" + m_prefix + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
    SessionTest::TearDown();
  }
  std::filesystem::path m_dir;

 private:
  std::string m_prefix;
};

// A 24-bit frame in test memory, laid out as a DIB: rows padded to 4 bytes,
// bottom-up unless topDown.
struct Frame24 {
  int width = 0, height = 0;
  bool topDown = false;
  int stride = 0;
  std::vector<uint8_t> bytes;
  BITMAPINFO info{};

  Frame24(int w, int h, bool top = false) : width(w), height(h), topDown(top) {
    const qv::DibLayout layout = qv::DibLayout::Make(w, h, 3, !top).value();
    stride = static_cast<int>(layout.stride);
    bytes.assign(static_cast<size_t>(layout.totalBytes), 0);
    info.bmiHeader = layout.Header();
  }
  // Picture coordinates: (0, 0) is the top-left pixel as shown.
  uint8_t* At(int x, int y) {
    const int row = topDown ? y : height - 1 - y;
    return bytes.data() + static_cast<size_t>(row) * stride + 3 * x;
  }
  const uint8_t* At(int x, int y) const { return const_cast<Frame24*>(this)->At(x, y); }
  uint32_t Get(int x, int y) const {
    const uint8_t* p = At(x, y);
    return p[0] | (p[1] << 8) | (p[2] << 16);
  }
  void Set(int x, int y, uint32_t bgr) {
    uint8_t* p = At(x, y);
    p[0] = static_cast<uint8_t>(bgr);
    p[1] = static_cast<uint8_t>(bgr >> 8);
    p[2] = static_cast<uint8_t>(bgr >> 16);
  }
  GpBitmap* Image() {
    GpBitmap* image = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromGdiDib(&info, bytes.data(), &image), Ok);
    return image;
  }
};

// A 32-bit ARGB picture in test memory (rows of stride bytes, top-down), seen by
// the library through GdipCreateBitmapFromScan0.
struct FrameArgb {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bytes;

  FrameArgb(int w, int h, int padWords = 0) : width(w), height(h), stride(4 * (w + padWords)) {
    bytes.assign(static_cast<size_t>(stride) * h, 0);
  }
  uint32_t Get(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + static_cast<size_t>(y) * stride + 4 * x, 4);
    return v;
  }
  void Set(int x, int y, uint32_t argb) {
    std::memcpy(bytes.data() + static_cast<size_t>(y) * stride + 4 * x, &argb, 4);
  }
  GpBitmap* Image() {
    GpBitmap* image = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, stride, PixelFormat32bppARGB, bytes.data(), &image), Ok);
    return image;
  }
};

// Reads an own-memory ARGB image through a read lock.
inline std::vector<uint32_t> ReadArgb(GpBitmap* image) {
  UINT w = 0, h = 0;
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &h);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  BitmapData data{};
  Rect r{0, 0, static_cast<INT>(w), static_cast<INT>(h)};
  if (GdipBitmapLockBits(image, &r, ImageLockModeRead, PixelFormat32bppARGB, &data) != Ok) {
    ADD_FAILURE() << "read lock failed";
    return out;
  }
  for (UINT y = 0; y < h; ++y) {
    std::memcpy(out.data() + static_cast<size_t>(y) * w, static_cast<uint8_t*>(data.Scan0) + y * data.Stride, 4 * w);
  }
  GdipBitmapUnlockBits(image, &data);
  return out;
}

inline uint8_t Ch(uint32_t v, int c) { return static_cast<uint8_t>(v >> (8 * c)); }

inline std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace gptest
