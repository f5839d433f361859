// Decoded pictures (yuv420p, BT.709 limited range) to BGR24 at 1920x1080 and 3840x2160 on
// one thread: our converter at each tier next to libswscale with the host's flags, whose
// bytes it reproduces.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/cli/convert.h"
#include "host/cli/yuv_to_bgr.h"

namespace qv::cli {
namespace {

// data points into this object's own planes, so a copied Picture would still read the original's
// memory.
struct Picture {
  int w, h;
  std::vector<uint8_t> plane[3];
  const uint8_t* data[3];
  int stride[3];
  std::vector<uint8_t> out;
  Picture(int width, int height) : w(width), h(height) {
    uint32_t seed = 5;
    for (int p = 0; p < 3; ++p) {
      // Chroma sizes round up, so an odd side keeps its last column or row: 1920 gives 960, and 5
      // would give 3.
      stride[p] = p ? (w + 1) / 2 : w;
      plane[p].resize(static_cast<size_t>(stride[p]) * (p ? (h + 1) / 2 : h));
      // A fixed seed gives every converter the same bytes at a given size. The top byte is taken
      // because the low bits of such a generator repeat after short periods.
      for (uint8_t& b : plane[p]) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
      data[p] = plane[p].data();
    }
    out.resize(static_cast<size_t>(w) * 3 * h);
  }
};

void Ours(benchmark::State& state, YuvTier tier) {
  // Tested before any conversion, since running instructions the processor lacks would end the
  // whole process.
  if (!YuvToBgr::HasTier(tier)) {
    state.SkipWithError("the processor lacks this tier");
    return;
  }
  Picture pic(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto ours = YuvToBgr::Make(pic.w, pic.h, sws_getCoefficients(AVCOL_SPC_BT709), false);
  for (auto _ : state) {
    ours->Convert(pic.data, pic.stride, pic.out.data(), static_cast<ptrdiff_t>(pic.w) * 3, tier);
    benchmark::DoNotOptimize(pic.out.data());
  }
}

void BM_OursC(benchmark::State& state) { Ours(state, YuvTier::C); }
void BM_OursAvx2(benchmark::State& state) { Ours(state, YuvTier::Avx2); }

void BM_Libswscale(benchmark::State& state) {
  Picture pic(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Sws sws = MakeScaler({pic.w, pic.h, AV_PIX_FMT_YUV420P, pic.w, pic.h, AV_PIX_FMT_BGR24, 1});
  // Source range 0 is limited and destination range 1 is full. Brightness 0 with contrast and
  // saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the colours unadjusted.
  sws_setColorspaceDetails(sws.get(), sws_getCoefficients(AVCOL_SPC_BT709), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           0, 1 << 16, 1 << 16);
  // BGR24 is packed, so only the first plane is set and the other entries are zero.
  uint8_t* dst[4] = {pic.out.data()};
  int dstStride[4] = {pic.w * 3};
  for (auto _ : state) {
    sws_scale(sws.get(), pic.data, pic.stride, 0, pic.h, dst, dstStride);
    benchmark::DoNotOptimize(pic.out.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  // Each pair reaches the benchmarks as range(0), the width, and range(1), the height.
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Libswscale)->Apply(Sizes);
BENCHMARK(BM_OursC)->Apply(Sizes);
BENCHMARK(BM_OursAvx2)->Apply(Sizes);

}  // namespace
}  // namespace qv::cli

BENCHMARK_MAIN();
