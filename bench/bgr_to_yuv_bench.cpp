// Composed BGR24 frames into the encoder's YUV420P (BT.709, limited range), one thread:
// our converter at each tier next to libswscale with the flags it replaces, at 1080p and 4K;
// and into YUV444P at 1080p (--pix-fmt yuv444p).
// Both give the same bytes (bgr_to_yuv_test); only the time differs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/cli/bgr_to_yuv.h"
#include "host/cli/convert.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

using qv::cli::BgrToYuv;
using qv::cli::BgrToYuvTier;

struct Frame {
  int w, h;
  std::vector<uint8_t> bgr;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  Frame(int width, int height, AVPixelFormat format) : w(width), h(height), bgr(static_cast<size_t>(width) * height * 3) {
    uint32_t s = 12345;
    for (size_t i = 0; i < bgr.size(); ++i) {
      s = s * 1664525u + 1013904223u;
      // A smooth picture with some noise, like a composed frame.
      bgr[i] = static_cast<uint8_t>((i / 3 % width) * 255 / width / 2 + (s >> 27));
    }
    av_image_alloc(planes, strides, w, h, format, 32);
  }
  ~Frame() { av_freep(&planes[0]); }
};

AVPixelFormat FormatOf(const benchmark::State& state) {
  return state.range(2) == 444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

void Ours(benchmark::State& state, BgrToYuvTier tier) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), FormatOf(state));
  auto c = BgrToYuv::Make({f.w, f.h, FormatOf(state), sws_getCoefficients(SWS_CS_ITU709), 0}, tier);
  if (!c) {
    state.SkipWithError("tier not available on this processor");
    return;
  }
  for (auto _ : state) {
    c->Convert(f.bgr.data(), f.w * 3, f.planes, f.strides);
    benchmark::DoNotOptimize(f.planes[0][0]);
  }
}

void Libswscale(benchmark::State& state) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), FormatOf(state));
  qv::cli::Sws sws = qv::cli::MakeScaler({f.w, f.h, AV_PIX_FMT_BGR24, f.w, f.h, FormatOf(state), /*threads=*/1});
  const int* k = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws.get(), k, 1, k, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* src[4] = {f.bgr.data()};
  const int srcStride[4] = {f.w * 3};
  for (auto _ : state) {
    sws_scale(sws.get(), src, srcStride, 0, f.h, f.planes, f.strides);
    benchmark::DoNotOptimize(f.planes[0][0]);
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "chroma"});
  b->Args({1920, 1080, 420})->Args({3840, 2160, 420})->Args({1920, 1080, 444});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(Ours, c, BgrToYuvTier::C)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, avx2, BgrToYuvTier::Avx2)->Apply(Sizes);
BENCHMARK(Libswscale)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
