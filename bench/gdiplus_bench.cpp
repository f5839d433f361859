// Raster core costs at 1920x1080, each next to what it should be compared with:
// the unscaled 24-bit draw against a memcpy of the same bytes, the ARGB blends and
// conversions of the composition's scratch route, a 200x80 PNG logo loaded and
// drawn (decoded every time, and served by the decoded-image cache), a quarter
// turn of a frame, and a text-sized mask composited with a brush. Then every kernel of
// the raster table (the kernel test's list) over a 1920x1080 block, at each processor
// tier the machine has, the plain C table first.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gdiplus/gdiplus_flat.h"
#include "gdiplus/gdiplus_testing.h"
#include "gp_contract.h"
#include "kernel_cases.h"
#include "win32/dib_layout.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kStride = static_cast<int>(qv::DibLayout::PaddedStride(kW, 3));

struct Session {
  Session() {
    GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    GdiplusStartup(&token, &input, nullptr);
  }
  ~Session() { GdiplusShutdown(token); }
  ULONG_PTR token = 0;
};

// A bottom-up 24-bit frame in our own memory, as the filter's samples are.
struct Frame {
  std::vector<uint8_t> bytes;
  BITMAPINFO info{};
  GpBitmap* image = nullptr;
  GpGraphics* graphics = nullptr;

  explicit Frame(uint8_t fill) : bytes(static_cast<size_t>(kStride) * kH, fill) {
    info.bmiHeader = qv::DibLayout::Make(kW, kH, 3, true).value().Header();
    GdipCreateBitmapFromGdiDib(&info, bytes.data(), &image);
    GdipGetImageGraphicsContext(image, &graphics);
  }
  ~Frame() {
    GdipDeleteGraphics(graphics);
    GdipDisposeImage(image);
  }
};

GpStatus DrawFull(GpGraphics* g, GpBitmap* src, int w, int h) {
  return GdipDrawImageRectRectI(g, src, 0, 0, w, h, 0, 0, w, h, UnitPixel, nullptr, nullptr, nullptr);
}

// An own-memory ARGB frame filled by a 24-bit picture, then given alphas.
GpBitmap* ArgbFrame(const Frame& picture, bool translucent) {
  GpBitmap* image = nullptr;
  GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppARGB, nullptr, &image);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(image, &g);
  DrawFull(g, picture.image, kW, kH);
  GdipDeleteGraphics(g);
  if (translucent) {
    BitmapData data{};
    GdipBitmapLockBits(image, nullptr, 3, PixelFormat32bppARGB, &data);
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = static_cast<uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
      for (int x = 0; x < kW; ++x) row[4 * x + 3] = static_cast<uint8_t>(rng());
    }
    GdipBitmapUnlockBits(image, &data);
  }
  return image;
}

void BM_Memcpy1080p(benchmark::State& state) {
  std::vector<uint8_t> a(static_cast<size_t>(kStride) * kH, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_Memcpy1080p);

void BM_Draw24To24Unscaled1080p(benchmark::State& state) {
  Session session;
  Frame in(1), out(0);
  for (auto _ : state) {
    DrawFull(out.graphics, in.image, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStride * kH);
}
BENCHMARK(BM_Draw24To24Unscaled1080p);

// The composition's scratch route, first half: a fresh ARGB scratch image per
// frame, the 24-bit picture drawn into all of it.
void BM_Draw24ToNewArgb1080p(benchmark::State& state) {
  Session session;
  Frame in(7);
  for (auto _ : state) {
    GpBitmap* scratch = nullptr;
    GdipCreateBitmapFromScan0(kW, kH, 0, PixelFormat32bppARGB, nullptr, &scratch);
    GpGraphics* g = nullptr;
    GdipGetImageGraphicsContext(scratch, &g);
    DrawFull(g, in.image, kW, kH);
    GdipDeleteGraphics(g);
    GdipDisposeImage(scratch);
  }
}
BENCHMARK(BM_Draw24ToNewArgb1080p);

// Second half: the (opaque) scratch image back onto the frame; then a scratch
// with random alphas, every pixel a real blend.
void BM_BlendArgbTo24(benchmark::State& state) {
  Session session;
  Frame in(9), out(0);
  GpBitmap* scratch = ArgbFrame(in, state.range(0) != 0);
  for (auto _ : state) {
    DrawFull(out.graphics, scratch, kW, kH);
    benchmark::ClobberMemory();
  }
  GdipDisposeImage(scratch);
}
BENCHMARK(BM_BlendArgbTo24)->ArgNames({"translucent"})->Arg(0)->Arg(1);

std::string WriteLogo() {
  char path[] = "/tmp/qv_bench_logo_XXXXXX";
  const int fd = mkstemp(path);
  FILE* f = fdopen(fd, "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 200, 80, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(200 * 4);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 200; ++x) {
      const bool key = (x / 10 + y / 10) % 3 == 0;  // a pattern with a colour key's share of black
      row[4 * x] = key ? 0 : static_cast<uint8_t>(x);
      row[4 * x + 1] = key ? 0 : static_cast<uint8_t>(y * 3);
      row[4 * x + 2] = key ? 0 : 200;
      row[4 * x + 3] = 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return path;
}

// A logo as an image item draws it each frame: load the file, draw it on the frame.
void BM_PngLogo200x80(benchmark::State& state) {
  Session session;
  Frame out(0);
  const std::string path = WriteLogo();
  std::u16string wide(path.begin(), path.end());
  const bool cached = state.range(0) != 0;
  GdipQvResetImageCache();
  GdipQvSetImageCacheEnabled(cached ? TRUE : FALSE);
  for (auto _ : state) {
    GpImage* logo = nullptr;
    GdipLoadImageFromFile(wide.c_str(), &logo);
    GdipDrawImageRectRectI(out.graphics, logo, 100, 100, 200, 80, 0, 0, 200, 80, UnitPixel, nullptr, nullptr,
                           nullptr);
    GdipDisposeImage(logo);
  }
  ULONGLONG hits = 0, decodes = 0;
  GdipQvGetImageCacheCounters(&hits, &decodes);
  state.counters["decodes"] = static_cast<double>(decodes);
  state.counters["hits"] = static_cast<double>(hits);
  GdipQvSetImageCacheEnabled(TRUE);
  unlink(path.c_str());
}
BENCHMARK(BM_PngLogo200x80)->ArgNames({"cached"})->Arg(0)->Arg(1);

// The same logo stretched over the whole frame (bilinear resampling).
void BM_PngLogoStretched1080p(benchmark::State& state) {
  Session session;
  Frame out(0);
  const std::string path = WriteLogo();
  std::u16string wide(path.begin(), path.end());
  GpImage* logo = nullptr;
  GdipLoadImageFromFile(wide.c_str(), &logo);
  for (auto _ : state) {
    GdipDrawImageRectRectI(out.graphics, logo, 0, 0, kW, kH, 0, 0, 200, 80, UnitPixel, nullptr, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  GdipDisposeImage(logo);
  unlink(path.c_str());
}
BENCHMARK(BM_PngLogoStretched1080p);

// The input frame turned a quarter (its own turned copy, made and dropped per frame).
void BM_RotateFlip1080p(benchmark::State& state) {
  Session session;
  Frame in(3);
  for (auto _ : state) {
    GpBitmap* image = nullptr;
    GdipCreateBitmapFromGdiDib(&in.info, in.bytes.data(), &image);
    GdipImageRotateFlip(image, static_cast<RotateFlipType>(state.range(0)));
    GdipDisposeImage(image);
  }
}
BENCHMARK(BM_RotateFlip1080p)->ArgNames({"type"})->Arg(1)->Arg(2)->Arg(4);

// A text-sized coverage mask (200 x 24, antialiased edges) composited onto the
// frame with a solid and a hatch brush: the cost follows the mask's box.
void BM_CompositeMask200x24(benchmark::State& state) {
  Session session;
  Frame out(0);
  gp::MaskA8 mask;
  mask.x = 500;
  mask.y = 300;
  mask.width = mask.stride = 200;
  mask.height = 24;
  mask.data.resize(200 * 24);
  for (size_t i = 0; i < mask.data.size(); ++i) mask.data[i] = static_cast<uint8_t>((i * 37) % 7 == 0 ? 128 : (i % 3) * 127);
  GpBrush* brush = nullptr;
  if (state.range(0) == 0) {
    GdipCreateSolidFill(0xFFFF0000, &brush);
  } else {
    GdipCreateHatchBrush(HatchStyleDiagonalCross, 0xFFFFFFFF, 0x80000000, &brush);
  }
  for (auto _ : state) {
    gp::CompositeMask(out.graphics, mask, brush);
    benchmark::ClobberMemory();
  }
  GdipDeleteBrush(brush);
}
BENCHMARK(BM_CompositeMask200x24)->ArgNames({"hatch"})->Arg(0)->Arg(1);

void BM_Kernel(benchmark::State& state, const gptest::KernelCase* c, gp::raster::Tier tier) {
  gptest::KernelShape shape;
  shape.width = kW;
  shape.height = kH;
  shape.bottomUp = true;
  auto run = c->make(shape, 1);
  const gp::raster::Kernels& k = gp::raster::ForTier(tier);
  for (auto _ : state) {
    run->Run(k);
    benchmark::ClobberMemory();
  }
}

const bool g_kernelsRegistered = [] {
  for (const gptest::KernelCase& c : gptest::KernelCases()) {
    for (int t = 0; t <= static_cast<int>(gp::raster::DetectedTier()); ++t) {
      const auto tier = static_cast<gp::raster::Tier>(t);
      benchmark::RegisterBenchmark((std::string("BM_Kernel/") + c.name + "/" + gp::raster::TierName(tier)).c_str(),
                                   BM_Kernel, &c, tier)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
