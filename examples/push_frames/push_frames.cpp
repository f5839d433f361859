// A host in C++: builds the graph push source -> Quorvane filter -> sink, pushes 10
// frames of its own through it and writes the last one as it came out as a PPM image.
//
//   push_frames [OUT.ppm [MODULE]]
//
// The filter is created by its class identifier through the registry (run `quorvane
// register` once first), or loaded from MODULE when given. OUT.ppm defaults to last.ppm.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/host.h"

namespace {

using namespace qv::graph;

constexpr int kWidth = 320, kHeight = 180, kFrames = 10;
constexpr REFERENCE_TIME kFrameTime = 400000;  // 25 frames a second, in 100 ns units

struct Released {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <typename T>
using Ref = std::unique_ptr<T, Released>;

[[noreturn]] void Die(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "push_frames: %s failed (0x%08X)\n", what.c_str(), static_cast<unsigned>(hr));
  std::exit(1);
}
void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) Die(what, hr);
}
template <typename T>
Ref<T> Query(IUnknown* from, REFIID iid, const char* what) {
  T* p = nullptr;
  Check(from->QueryInterface(iid, reinterpret_cast<void**>(&p)), what);
  return Ref<T>(p);
}
IPin* Pin(IBaseFilter* filter, const char16_t* name) {
  IPin* pin = nullptr;
  Check(filter->FindPin(name, &pin), "finding a pin");
  pin->Release();  // the filter keeps its pins
  return pin;
}

// The overlay filter: by class identifier, or from the module file as hosts load it by path.
Ref<IBaseFilter> CreateOverlayFilter(const char* modulePath) {
  IBaseFilter* filter = nullptr;
  if (!modulePath) {
    HRESULT hr = CoCreateInstance(CLSID_QuorvaneFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) {
      std::fprintf(stderr, "push_frames: %s\n(register the filter with 'quorvane register', or name the module)\n",
                   QvGetComLoadError());
      Die("creating the filter by class identifier", hr);
    }
    return Ref<IBaseFilter>(filter);
  }
  void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);  // stays loaded: the filter's code is in it
  if (!module) {
    std::fprintf(stderr, "push_frames: %s\n", dlerror());
    std::exit(1);
  }
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module, "DllGetClassObject"));
  if (!getClassObject) Die("finding DllGetClassObject", E_FAIL);
  IClassFactory* factory = nullptr;
  Check(getClassObject(CLSID_QuorvaneFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        "DllGetClassObject");
  Ref<IClassFactory> hold(factory);
  Check(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), "CreateInstance");
  return Ref<IBaseFilter>(filter);
}

// Frame n: a diagonal gradient that moves with n, in the layout's B, G, R rows.
void DrawFrame(const qv::DibLayout& layout, int n, BYTE* frame) {
  for (int y = 0; y < layout.height; ++y) {
    BYTE* row = layout.Row(frame, y);
    for (int x = 0; x < layout.width; ++x) {
      row[3 * x] = static_cast<BYTE>(x + 8 * n);
      row[3 * x + 1] = static_cast<BYTE>(y);
      row[3 * x + 2] = static_cast<BYTE>(128 + (x + y) / 4);
    }
  }
}

void WritePpm(const char* path, const qv::DibLayout& layout, const std::vector<BYTE>& frame) {
  FILE* f = std::fopen(path, "wb");
  if (!f) Die(std::string("opening ") + path, E_FAIL);
  std::fprintf(f, "P6\n%d %d\n255\n", layout.width, layout.height);
  std::vector<BYTE> rgb(static_cast<size_t>(layout.width) * 3);
  for (int y = 0; y < layout.height; ++y) {
    const BYTE* row = layout.Row(frame.data(), y);
    for (int x = 0; x < layout.width; ++x) {
      rgb[3 * x] = row[3 * x + 2];
      rgb[3 * x + 1] = row[3 * x + 1];
      rgb[3 * x + 2] = row[3 * x];
    }
    std::fwrite(rgb.data(), 1, rgb.size(), f);
  }
  if (std::fclose(f) != 0) Die(std::string("writing ") + path, E_FAIL);
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = argc > 1 ? argv[1] : "last.ppm";
  const char* modulePath = argc > 2 ? argv[2] : nullptr;

  // The stamp's clock, fixed so that every run draws the same; the module shares the
  // COM stand-in with its host, so this reaches the filter.
  QV_CLOCK clock{};
  clock.mode = QV_CLOCK_FIXED;
  clock.start = SYSTEMTIME{2024, 6, 0, 1, 12, 0, 0, 0};
  Check(QvSetProcessClock(&clock), "setting the clock");

  const qv::DibLayout layout = qv::DibLayout::Make(kWidth, kHeight, 3, /*bottomUp=*/true).value();
  const Rgb24MediaType type(layout);

  IFilterGraph* g = nullptr;
  Check(CreateFilterGraph(IID_IFilterGraph, reinterpret_cast<void**>(&g)), "CreateFilterGraph");
  Ref<IFilterGraph> graph(g);
  auto control = Query<IGraphControl>(graph.get(), IID_IGraphControl, "the graph's control");
  IPushSource* p = nullptr;
  Check(CreatePushSource(IID_IPushSource, reinterpret_cast<void**>(&p)), "CreatePushSource");
  Ref<IPushSource> push(p);
  ISampleSink* k = nullptr;
  Check(CreateSampleSink(IID_ISampleSink, reinterpret_cast<void**>(&k)), "CreateSampleSink");
  Ref<ISampleSink> sink(k);
  Ref<IBaseFilter> filter = CreateOverlayFilter(modulePath);
  auto settings = Query<IOverlaySettings>(filter.get(), IID_IOverlaySettings, "IOverlaySettings");

  Check(settings->SetText(0, "Pushed by push_frames"), "SetText");
  Check(settings->SetTextPosition(0, 10, 10), "SetTextPosition");
  Check(settings->SetTextFont(0, "DejaVu Sans", 20), "SetTextFont");
  Check(settings->SetTextColor(0, 255, 255, 255), "SetTextColor");
  Check(settings->SetTextVisible(0, 1), "SetTextVisible");
  Check(settings->SetDateFormat(7), "SetDateFormat");
  Check(settings->SetDateFont("DejaVu Sans", 16), "SetDateFont");
  Check(settings->SetDatePosition(10, 150), "SetDatePosition");

  auto source = Query<IBaseFilter>(push.get(), IID_IBaseFilter, "the source's filter");
  auto sinkFilter = Query<IBaseFilter>(sink.get(), IID_IBaseFilter, "the sink's filter");
  Check(push->SetMediaType(type.get()), "setting the source's type");
  Check(graph->AddFilter(source.get(), u"Source"), "adding the source");
  Check(graph->AddFilter(filter.get(), u"Quorvane"), "adding the filter");
  Check(graph->AddFilter(sinkFilter.get(), u"Sink"), "adding the sink");
  Check(graph->ConnectDirect(Pin(source.get(), u"Out"), Pin(filter.get(), u"In"), nullptr), "connecting the source");
  Check(graph->ConnectDirect(Pin(filter.get(), u"Out"), Pin(sinkFilter.get(), u"In"), nullptr), "connecting the sink");
  Check(control->Run(), "running the graph");

  std::vector<BYTE> frame(static_cast<size_t>(layout.totalBytes));
  for (int n = 0; n < kFrames; ++n) {
    DrawFrame(layout, n, frame.data());
    FrameProperties props;
    props.hasTime = true;
    props.start = n * kFrameTime;
    props.stop = props.start + kFrameTime;
    props.discontinuity = n == 0;
    Check(push->PushFrame(frame.data(), static_cast<long>(frame.size()), props), "pushing a frame");
  }
  Check(push->EndOfStream(), "ending the stream");

  // The sink queued every frame that came out of the filter; keep the last.
  std::vector<BYTE> last;
  int received = 0;
  for (;;) {
    ReceivedSample sample;
    Check(sink->GetSample(10000, &sample), "waiting for a frame");
    if (sample.endOfStream) break;
    last = std::move(sample.data);
    ++received;
  }
  Check(control->Stop(), "stopping the graph");
  if (received != kFrames || last.size() != frame.size()) {
    std::fprintf(stderr, "push_frames: %d frames came out of %d pushed\n", received, kFrames);
    return 1;
  }
  WritePpm(out, layout, last);
  std::printf("push_frames: %d frames through the filter, the last in %s\n", received, out);
  return 0;
}
