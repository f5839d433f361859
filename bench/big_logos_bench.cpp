// Big but allowed input: 60 visible 4096x4096 PNG logos on a 1920x1080 frame, each
// file read every frame as the filter reads it (only the decoded picture is cached,
// by content). The 60 files are made when the program starts, each with pictures of
// its own (so no two share a cache entry) and compressed as a logo of that size is.
//
// Target: at most 0.5 s a frame after the first (unscaled, each logo's visible part
// from 192x180 pixels to the whole frame; part:0 is the whole-picture route it replaced,
// in the same run), with the decode cache within its budget
// (QUORVANE_IMAGE_CACHE_MB, by default a quarter of the machine's memory, at most
// 4 GiB). Counters: decodes and cache_hits per frame (0 and 60 once the cache holds
// them), first_frame_s (the decodes), file_MB (the 60 files together), peak_rss_MB.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/draw_bench_support.h"
#include "bench/png_write_support.h"
#include "draw/overlay_draw.h"
#include "gdiplus/gdiplus_flat.h"
#include "gdiplus/gdiplus_testing.h"
#include "settings/overlay_settings.h"
#include "win32/dib_layout.h"
#include "win32/wingdi.h"

namespace {

using namespace qv_bench;

constexpr int kLogos = 60;
constexpr int kSide = 4096;

// One logo: the key colour (black) around a disc of a gradient of its own colours,
// a ring, a band of stripes and a band of fine grain, all placed by its number; about
// 2 MB as PNG.
void WriteLogo(const std::string& path, int n) {
  uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(n + 1);
  const int cx = 1400 + (n * 97) % 1300, cy = 1400 + (n * 61) % 1300;
  const int64_t r = 900 + (n * 37) % 500;
  const int grainTop = 200 + (n * 53) % 3000;
  qv_bench::WriteRgbaPng(path, kSide, kSide, [&](int y, uint8_t* row) {
    for (int x = 0; x < kSide; ++x) {
      uint8_t* px = &row[size_t{4} * x];
      const int64_t dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
      px[0] = px[1] = px[2] = 0;
      px[3] = 255;
      if (d2 < r * r) {
        px[0] = static_cast<uint8_t>((x >> 4) + n * 4);
        px[1] = static_cast<uint8_t>((y >> 4) + n * 7);
        px[2] = static_cast<uint8_t>(180 + n);
      } else if (d2 < (r + 120) * (r + 120)) {
        px[0] = static_cast<uint8_t>(40 + n * 3);
        px[1] = 200;
        px[2] = static_cast<uint8_t>(250 - n);
      }
      if (y > cy + r + 200 && y < cy + r + 500 && ((x + n * 11) / 24) % 3 == 0) {
        px[0] = 255;
        px[1] = static_cast<uint8_t>(128 + n);
        px[2] = 32;
      }
      if (y >= grainTop && y < grainTop + 160) {
        seed = seed * 1664525u + 1013904223u;
        px[0] = static_cast<uint8_t>(90 + ((seed >> 24) & 15));
        px[1] = static_cast<uint8_t>(90 + ((seed >> 20) & 15));
        px[2] = static_cast<uint8_t>(90 + ((seed >> 16) & 15));
        px[3] = static_cast<uint8_t>(230 + ((seed >> 12) & 15));
      }
    }
  });
}

struct LogoFiles {
  LogoFiles() {
    char dir[] = "/tmp/qv-big-logos-XXXXXX";
    if (!mkdtemp(dir)) return;
    folder = dir;
    for (int n = 0; n < kLogos; ++n) paths.push_back(folder + "/logo_" + std::to_string(n) + ".png");
    std::atomic<int> next{0};
    std::vector<std::thread> writers;
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&] {
        for (int n; (n = next++) < kLogos;) WriteLogo(paths[n], n);
      });
    }
    for (std::thread& t : writers) t.join();
    for (const std::string& p : paths) bytes += std::filesystem::file_size(p);
  }
  ~LogoFiles() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::vector<std::string> paths;
  uintmax_t bytes = 0;
};

const LogoFiles& Logos() {
  static const LogoFiles files;
  return files;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// range(0) non-zero stretches every logo to the frame; range(1) zero keys and draws each
// whole picture (the reference route) instead of only its part on the frame.
void BM_BigLogos(benchmark::State& state) {
  const bool stretch = state.range(0) != 0;
  SetImageVisiblePartEnabled(state.range(1) != 0);
  TheSession();
  const LogoFiles& files = Logos();
  if (files.paths.size() != kLogos) {
    state.SkipWithError("cannot write the logos under /tmp");
    return;
  }
  Frame frame;
  Settings s(new OverlaySettings{});
  ResetSettings(*s);
  for (int i = 0; i < kLogos; ++i) {
    s->SetImageVisible(i, 1);
    s->SetImageFile(i, files.paths[i].c_str());
    s->SetImageTransparency(i, 0, 0, 0, 128);
    // A grid over the frame: the logo at the top left shows 1920x1080 of itself, the
    // one at the bottom right 192x180.
    s->SetImagePosition(i, (i % 10) * 192, (i / 10) * 180);
    s->SetImageStretch(i, stretch ? 1 : 0);
  }
  auto drawFrame = [&] {
    for (int i = 0; i < kLogos; ++i) DrawImageItem(*s, i, kWidth, kHeight, frame.surface);
  };
  GdipQvResetImageCache();
  const auto first = std::chrono::steady_clock::now();
  drawFrame();
  const double firstSeconds = Seconds(first);
  ULONGLONG hits0 = 0, decodes0 = 0;
  GdipQvGetImageCacheCounters(&hits0, &decodes0);
  for (auto _ : state) {
    drawFrame();
    benchmark::DoNotOptimize(frame.bytes.data());
  }
  ULONGLONG hits = 0, decodes = 0;
  GdipQvGetImageCacheCounters(&hits, &decodes);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["first_frame_s"] = firstSeconds;
  state.counters["decodes"] = benchmark::Counter(static_cast<double>(decodes - decodes0), benchmark::Counter::kAvgIterations);
  state.counters["cache_hits"] = benchmark::Counter(static_cast<double>(hits - hits0), benchmark::Counter::kAvgIterations);
  state.counters["file_MB"] = static_cast<double>(files.bytes) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  GdipQvResetImageCache();
  SetImageVisiblePartEnabled(true);
}
BENCHMARK(BM_BigLogos)
    ->ArgNames({"stretch", "part"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
