// Overlay drawing costs at 1920x1080: text items, image items and the stamp,
// each next to one memcpy of the frame measured in the same run. The counter
// frame_copies is the cost of one iteration in memcpys of the frame.
// Targets: one cached 20 px one-line text at most 0.05 frame copies, 60 texts at
// most 70x one text; a repeated logo with unchanged bytes decodes nothing
// (decodes 0, cache_hits 1 per logo and iteration).
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "draw/date_stamp.h"
#include "bench/draw_bench_support.h"
#include "bench/png_write_support.h"
#include "draw/overlay_draw.h"
#include "gdiplus/gdiplus_flat.h"
#include "gdiplus/gdiplus_testing.h"
#include "settings/overlay_settings.h"
#include "win32/clock.h"
#include "win32/dib_layout.h"
#include "win32/wingdi.h"

namespace {

using namespace qv_bench;

// Seconds of one memcpy of the frame: the median of a few, taken once.
double FrameCopySeconds() {
  static const double seconds = [] {
    std::vector<uint8_t> from(static_cast<size_t>(kStride) * kHeight, 0x55);
    std::vector<uint8_t> to(from.size());
    std::vector<double> runs;
    for (int k = 0; k < 31; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(to.data(), from.data(), from.size());
      benchmark::DoNotOptimize(to.data());
      runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(runs.begin(), runs.begin() + 15, runs.end());
    return runs[15];
  }();
  return seconds;
}

void CountFrameCopies(benchmark::State& state) {
  state.counters["frame_copies"] = benchmark::Counter(static_cast<double>(state.iterations()) * FrameCopySeconds(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Decoder runs and cache hits per iteration, from the drawing services' counters.
struct CacheCounters {
  CacheCounters() { GdipQvGetImageCacheCounters(&hits, &decodes); }
  void Report(benchmark::State& state) const {
    ULONGLONG h = 0, d = 0;
    GdipQvGetImageCacheCounters(&h, &d);
    state.counters["cache_hits"] =
        benchmark::Counter(static_cast<double>(h - hits), benchmark::Counter::kAvgIterations);
    state.counters["decodes"] = benchmark::Counter(static_cast<double>(d - decodes), benchmark::Counter::kAvgIterations);
  }
  ULONGLONG hits = 0, decodes = 0;
};

Settings Reset() {
  Settings s(new OverlaySettings{});
  ResetSettings(*s);
  return s;
}

// 200x80 logo: a black background (the reset key) around a coloured disc,
// removed when the program ends.
struct LogoFile {
  LogoFile() : path("/tmp/qv-draw-bench-logo-" + std::to_string(getpid()) + ".png") {
    qv_bench::WriteRgbaPng(path, 200, 80, [](int y, uint8_t* row) {
      for (int x = 0; x < 200; ++x) {
        uint8_t* px = &row[x * 4];
        const int dx = x - 100, dy = (y - 40) * 5 / 2;
        const bool in = dx * dx + dy * dy < 95 * 95;
        px[0] = in ? static_cast<uint8_t>(x) : 0;
        px[1] = in ? static_cast<uint8_t>(y * 3) : 0;
        px[2] = in ? 200 : 0;
        px[3] = 255;
      }
    });
  }
  ~LogoFile() { std::remove(path.c_str()); }
  std::string path;
};

const std::string& LogoPath() {
  static const LogoFile logo;
  return logo.path;
}

void BM_FrameMemcpy(benchmark::State& state) {
  std::vector<uint8_t> from(static_cast<size_t>(kStride) * kHeight, 0x55);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(from.size()));
  CountFrameCopies(state);
}
BENCHMARK(BM_FrameMemcpy);

// `count` solid 20 px one-line texts on a grid, each its own string.
void BM_SolidTexts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Frame frame;
  Settings s = Reset();
  for (int i = 0; i < count; ++i) {
    s->SetTextVisible(i, 1);
    s->SetText(i, ("Overlay text number " + std::to_string(i)).c_str());
    s->SetTextPosition(i, 20 + (i % 6) * 310, 20 + (i / 6) * 100);
  }
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) DrawTextItem(*s, i, kWidth, kHeight, frame.surface);
  }
  state.counters["texts"] = count;
  CountFrameCopies(state);
}
BENCHMARK(BM_SolidTexts)->Arg(1)->Arg(10)->Arg(60);

void BM_TextEffect(benchmark::State& state) {
  const int effect = static_cast<int>(state.range(0));
  Frame frame;
  Settings s = Reset();
  s->SetTextVisible(0, 1);
  s->SetText(0, "Overlay text number 7");
  s->SetTextPosition(0, 400, 300);
  s->SetTextEffect(0, effect);
  s->SetTextAlpha(0, 200);
  s->SetTextHatch(0, HatchStyleDiagonalCross, 255, 255, 0, 0, 0, 255);
  s->SetTextTextureFile(0, LogoPath().c_str());
  const CacheCounters cache;
  for (auto _ : state) DrawTextItem(*s, 0, kWidth, kHeight, frame.surface);
  CountFrameCopies(state);
  if (effect == 4) cache.Report(state);
}
BENCHMARK(BM_TextEffect)->DenseRange(0, 4);

// A solid 40 px text with three colour emoji (range 1), which composites their colour
// layer beside the mask, against the same text without them (range 0).
void BM_EmojiText(benchmark::State& state) {
  Frame frame;
  Settings s = Reset();
  s->SetTextVisible(0, 1);
  s->SetText(0, state.range(0) != 0 ? "Live \xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD now"
                                    : "Live now");
  s->SetTextFont(0, "DejaVu Sans", 40);
  s->SetTextPosition(0, 400, 300);
  s->SetTextAlpha(0, 200);
  for (auto _ : state) DrawTextItem(*s, 0, kWidth, kHeight, frame.surface);
  CountFrameCopies(state);
}
BENCHMARK(BM_EmojiText)->Arg(0)->Arg(1);

// `count` logos with the reset key and alpha 128; range(1) non-zero stretches
// the first to the frame size.
void BM_Logos(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool stretch = state.range(1) != 0;
  Frame frame;
  Settings s = Reset();
  for (int i = 0; i < count; ++i) {
    s->SetImageVisible(i, 1);
    s->SetImageFile(i, LogoPath().c_str());
    s->SetImageTransparency(i, 0, 0, 0, 128);
    s->SetImagePosition(i, 40 + (i % 5) * 360, 40 + (i / 5) * 400);
    s->SetImageStretch(i, stretch ? 1 : 0);
  }
  DrawImageItem(*s, 0, kWidth, kHeight, frame.surface);  // the first decode fills the cache
  const CacheCounters cache;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) DrawImageItem(*s, i, kWidth, kHeight, frame.surface);
  }
  state.counters["logos"] = count;
  CountFrameCopies(state);
  cache.Report(state);
}
BENCHMARK(BM_Logos)->Args({1, 0})->Args({10, 0})->Args({1, 1});

void BM_StampAlone(benchmark::State& state) {
  Frame frame;
  Settings s = Reset();
  for (auto _ : state) DrawDateStamp(*s, frame.surface);
  CountFrameCopies(state);
}
BENCHMARK(BM_StampAlone);

}  // namespace

BENCHMARK_MAIN();
