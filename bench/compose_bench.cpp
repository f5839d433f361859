// Frame composition costs at 1280x720 and 1920x1080, each next to one memcpy of
// the frame measured in the same run: the picture alone (stamp hidden), the reset
// state with its stamp, the negative (also turned, and through the scratch route it
// replaces), and every orientation mode. Each frame goes
// through Transform: settings snapshot, sample properties, composition.
//
// Targets: stamp hidden at most 1.3x the frame copy, reset state at most 1.5x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/draw_bench_support.h"
#include "compose/compose.h"
#include "gdiplus/gdiplus_flat.h"
#include "graph/video_type.h"
#include "settings/overlay_settings.h"
#include "strmbase/dshow.h"

namespace {

// The drawing session, with the real clock (the stamp's text changes as it would live).
qv_bench::Session& TheSession() {
  static qv_bench::Session session(/*fixedClock=*/false);
  return session;
}

// A sample over its own buffer, answering like a framework sample with times set.
class Sample : public IMediaSample {
 public:
  explicit Sample(size_t size) : buffer(size) {}
  std::vector<BYTE> buffer;
  long actual = 0;

  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** p) override {
    *p = buffer.data();
    return S_OK;
  }
  long GetSize() override { return static_cast<long>(buffer.size()); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    *s = 0, *e = 400000;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  long GetActualDataLength() override { return actual; }
  HRESULT SetActualDataLength(long length) override {
    actual = length;
    return S_OK;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }
};

qv::DibLayout Layout(int w, int h) { return qv::DibLayout::Make(w, h, 3, true).value(); }
size_t FrameBytes(int w, int h) { return static_cast<size_t>(Layout(w, h).totalBytes); }

struct Pipeline {
  Pipeline(int w, int h) : in(FrameBytes(w, h)), out(FrameBytes(w, h)), media(Layout(w, h)) {
    TheSession();
    for (size_t i = 0; i < in.buffer.size(); ++i) in.buffer[i] = static_cast<BYTE>(i * 7 + i / 4096);
    in.actual = static_cast<long>(in.buffer.size());
    memset(frame.get(), 0, sizeof *frame);
  }

  void Run(benchmark::State& state) {
    for (auto _ : state) {
      const HRESULT hr = Transform(&in, &out, media.type, store, *frame);
      if (hr != S_OK) {
        state.SkipWithError("Transform failed");
        break;
      }
      benchmark::DoNotOptimize(out.buffer.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.buffer.size()));
  }

  Sample in, out;
  qv::graph::Rgb24MediaType media;
  COverlaySettingsStore store;
  std::unique_ptr<OverlaySettings> frame{new OverlaySettings};
};

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

// The reference: one copy of the frame's bytes.
void BM_FrameMemcpy(benchmark::State& state) {
  const size_t bytes = FrameBytes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<BYTE> src(bytes, 0x5A), dst(bytes, 0);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FrameMemcpy)->Apply(Sizes);

void BM_StampHidden(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  p.store.SetDateVisible(0);
  p.Run(state);
}
BENCHMARK(BM_StampHidden)->Apply(Sizes);

void BM_ResetState(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  p.Run(state);
}
BENCHMARK(BM_ResetState)->Apply(Sizes);

void BM_Negative(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  p.store.SetDateVisible(0);
  p.store.SetFrameNegative(1);
  p.Run(state);
}
BENCHMARK(BM_Negative)->Apply(Sizes);

// The negative and a quarter turn with it through the scratch route, the reference
// the fused copy is tested against, for the comparison in one run.
void BM_NegativeScratchRoute(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  p.store.SetDateVisible(0);
  p.store.SetFrameNegative(1);
  p.store.SetFrameOrientation(static_cast<int>(state.range(2)));
  SetFusedBaseCopy(false);
  p.Run(state);
  SetFusedBaseCopy(true);
}
BENCHMARK(BM_NegativeScratchRoute)->ArgNames({"w", "h", "mode"})->Args({1920, 1080, 0})->Args({1920, 1080, 1});

void BM_NegativeTurned(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  p.store.SetDateVisible(0);
  p.store.SetFrameNegative(1);
  p.store.SetFrameOrientation(1);
  p.Run(state);
}
BENCHMARK(BM_NegativeTurned)->Apply(Sizes);

// An adjustment setting alone: the scratch route without the negative (by default
// a plain copy through the fused route).
void BM_ScratchRoute(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  p.store.SetDateVisible(0);
  p.store.SetFrameAdjustB(1);
  p.Run(state);
}
BENCHMARK(BM_ScratchRoute)->Apply(Sizes);

void BM_Orientation(benchmark::State& state) {
  Pipeline p(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  p.store.SetDateVisible(0);
  p.store.SetFrameOrientation(static_cast<int>(state.range(0)));
  p.Run(state);
}
BENCHMARK(BM_Orientation)
    ->ArgNames({"mode", "w", "h"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {1280}, {720}})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {1920}, {1080}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
