// The frame path over the platform's graph runtime: push source -> overlay filter -> sink.
//
// The filter is the module given with --module (loaded from that file), else the
// registered class (CoCreateInstance through the registry stand-in), else the Quorvane.ax
// built beside the program. With none of them the graph is push source -> sink and frames
// pass through unchanged; the render says so.
#include "host/embed/processor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <climits>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "graph/filter_graph.h"
#include "graph/push_source.h"
#include "graph/sample_sink.h"
#include "graph/video_type.h"
#include "host/embed/dib.h"
#include "host/embed/module_path.h"
#include "host/embed/setters.h"
#include "quorvane/com_ptr.h"
#include "win32/clock.h"
#include "win32/objbase.h"

namespace qv::cli {
namespace {

Status GraphError(const std::string& what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return Status::Error("filter graph: " + what + " failed: " + code + " (" + HResultName(hr) + ")");
}

std::string Hex(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

// A filter from a module file: its own class factory, as the module is asked by COM.
Status LoadFromFile(const std::string& path, IBaseFilter** filter) {
  LoadedModule module;
  if (Status s = module.Load(path); !s.ok()) return Status::Error(path + ": " + s.message());
  // The module stays loaded for the process: its objects may outlive any one graph.
  module.Keep();
  auto getClassObject = module.Export<PFN_DllGetClassObject>("DllGetClassObject");
  if (!getClassObject) return Status::Error(path + ": not a component module (no DllGetClassObject export)");
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(CLSID_QuorvaneFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory)
    return Status::Error(path + ": the module does not serve the overlay filter class: " + Hex(hr) + " (" +
                         HResultName(hr) + ")");
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  factory->Release();
  if (FAILED(hr))
    return Status::Error(path + ": creating the overlay filter failed: " + Hex(hr) + " (" + HResultName(hr) + ")");
  return Status::Ok();
}

// The filter as the options say; *from names where it came from, empty when none was found.
Status LoadFilter(const std::string& modulePath, IBaseFilter** filter, std::string* from) {
  if (!modulePath.empty()) {
    *from = modulePath;
    return LoadFromFile(modulePath, filter);
  }
  HRESULT hr = CoCreateInstance(CLSID_QuorvaneFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  if (SUCCEEDED(hr)) {
    *from = "the registered class";
    return Status::Ok();
  }
  if (hr != REGDB_E_CLASSNOTREG) {
    const char* detail = QvGetComLoadError();
    return Status::Error(std::string("the registered overlay filter cannot be created: ") + Hex(hr) + " (" +
                         HResultName(hr) + ")" + (detail && *detail ? std::string(": ") + detail : ""));
  }
  std::string beside = ModuleBesideProgram();
  if (beside.empty()) return Status::Ok();
  *from = beside;
  return LoadFromFile(beside, filter);
}

// A media sample kept by a frame view: one reference, given back when the last view goes.
struct HeldSample {
  explicit HeldSample(IMediaSample* s) : sample(s) { sample->AddRef(); }
  HeldSample(const HeldSample&) = delete;
  HeldSample& operator=(const HeldSample&) = delete;
  ~HeldSample() { sample->Release(); }
  IMediaSample* const sample;
};

std::shared_ptr<const void> HoldSample(IMediaSample* sample) { return std::make_shared<const HeldSample>(sample); }

}  // namespace

struct FrameProcessor::Graph {
  ComPtr<IFilterGraph> graph;
  ComPtr<graph::IGraphControl> control;
  ComPtr<graph::IPushSource> push;
  ComPtr<IBaseFilter> source;
  ComPtr<graph::ISampleSink> sinkControl;
  ComPtr<IBaseFilter> sink;
  ComPtr<IBaseFilter> filter;  // empty: frames pass through
  ComPtr<IOverlaySettings> settings;
  std::string filterFrom;
  std::optional<graph::Rgb24MediaType> type;
  std::optional<ZoneClock> zoneClock;  // the stamp clock's start as epoch seconds, made once
  DibLayout layout;  // of a frame in a sample, both sides of the filter
  int outputBuffers = 1;  // of the allocator between the filter and the sink
  bool running = false;

  struct Pending {
    int64_t index, number, pts;
    double time;
  };
  std::mutex lock;  // guards everything below, shared with the streaming thread
  std::map<int64_t, Pending> pushed;  // pushed, hook not yet run
  std::deque<Pending> delivered;      // hook done, on its way to the output
  // The first error; from then on the hook and the output refuse every sample, since the
  // source streams on until the graph is stopped.
  Status error;

  Status ReadOutputBuffers() {
    IPin* in = nullptr;
    sink->FindPin(u"In", &in);
    if (!in) return Status::Error("filter graph: the sink has no input pin");
    ComPtr<IMemInputPin> memory;
    ComPtr<IMemAllocator> allocator;
    ALLOCATOR_PROPERTIES props{};
    HRESULT hr = in->QueryInterface(IID_IMemInputPin, memory.OutVoid());
    in->Release();
    if (SUCCEEDED(hr)) hr = memory->GetAllocator(allocator.Out());
    if (SUCCEEDED(hr)) hr = allocator->GetProperties(&props);
    if (FAILED(hr)) return GraphError("asking for the output allocator", hr);
    outputBuffers = std::max<long>(1, props.cBuffers);
    return Status::Ok();
  }

  void Fail(const Status& s) {
    std::lock_guard<std::mutex> guard(lock);
    if (error.ok()) error = s;
  }
  Status FirstError() {
    std::lock_guard<std::mutex> guard(lock);
    return error;
  }
};

FrameProcessor::FrameProcessor(const ProcessorOptions& options) : m_options(options), m_graph(new Graph) {}

FrameProcessor::~FrameProcessor() { Stop(); }

Status FrameProcessor::Create(const ProcessorOptions& options, std::unique_ptr<FrameProcessor>* processor) {
  if (!options.modulePath.empty()) {
    // Non-blocking: a FIFO in the module's place is refused, not waited on.
    int fd = ::open(options.modulePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Status::Error(options.modulePath + ": cannot open module: " + std::strerror(errno));
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return Status::Error(options.modulePath + ": cannot open module: not a regular file");
  }
  const VideoFormat& f = options.format;
  if (f.width < 1 || f.height < 1 || f.width > kMaxFrameDimension || f.height > kMaxFrameDimension)
    return Status::Error("frame size " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                         " out of range 1..16384");

  std::unique_ptr<FrameProcessor> p(new FrameProcessor(options));
  Graph& g = *p->m_graph;
  HRESULT hr;
  if (FAILED(hr = graph::CreateFilterGraph(graph::IID_IFilterGraph, g.graph.OutVoid()))) return GraphError("creating the graph", hr);
  if (FAILED(hr = g.graph->QueryInterface(graph::IID_IGraphControl, g.control.OutVoid())))
    return GraphError("asking the graph for its control", hr);
  if (FAILED(hr = graph::CreatePushSource(graph::IID_IPushSource, g.push.OutVoid())))
    return GraphError("creating the push source", hr);
  if (FAILED(hr = g.push->QueryInterface(IID_IBaseFilter, g.source.OutVoid()))) return GraphError("the push source", hr);
  if (FAILED(hr = graph::CreateSampleSink(graph::IID_ISampleSink, g.sinkControl.OutVoid())))
    return GraphError("creating the sink", hr);
  if (FAILED(hr = g.sinkControl->QueryInterface(IID_IBaseFilter, g.sink.OutVoid()))) return GraphError("the sink", hr);

  // RGB24 as a VIDEOINFOHEADER: positive biHeight for bottom-up rows, negative for top-down.
  g.layout = DibLayoutOf(f.width, f.height, options.topDown);
  g.type.emplace(g.layout);
  VIDEOINFOHEADER& vih = g.type->format;
  vih.rcSource = {0, 0, f.width, f.height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = std::llround(1e7 / av_q2d(f.frameRate));
  vih.dwBitRate = static_cast<DWORD>(std::min(4294967295.0, vih.bmiHeader.biSizeImage * 8.0 * av_q2d(f.frameRate)));

  if (FAILED(hr = g.push->SetMediaType(g.type->get()))) return GraphError("setting the RGB24 type", hr);
  if (FAILED(hr = g.push->SetBufferCount(std::clamp<long>(options.buffersInFlight, 1, graph::kMaxBuffers))))
    return GraphError("setting the buffer count", hr);
  if (FAILED(hr = g.graph->AddFilter(g.source.get(), u"Source"))) return GraphError("adding the source", hr);
  if (FAILED(hr = g.graph->AddFilter(g.sink.get(), u"Sink"))) return GraphError("adding the sink", hr);
  // Outputs may keep a few composed frames (a queue for the encoder, the last picture): the
  // filter is asked for as many buffers as the source has.
  const int outputBuffers = options.outputBuffers > 0 ? options.outputBuffers : options.buffersInFlight;
  if (FAILED(hr = g.sinkControl->SetBufferRequest(std::clamp(outputBuffers, 2, 64))))
    return GraphError("asking for output buffers", hr);

  QV_RETURN_IF_ERROR(LoadFilter(options.modulePath, g.filter.Out(), &g.filterFrom));
  if (g.filter) {
    if (FAILED(hr = g.filter->QueryInterface(IID_IOverlaySettings, g.settings.OutVoid())))
      return Status::Error(g.filterFrom + ": the filter has no IOverlaySettings: " + Hex(hr) + " (" + HResultName(hr) + ")");
    if (FAILED(hr = g.graph->AddFilter(g.filter.get(), u"Quorvane"))) return GraphError("adding the overlay filter", hr);
  }
  auto connect = [&](IBaseFilter* from, IBaseFilter* to, const char* what) -> Status {
    IPin* out = nullptr;
    IPin* in = nullptr;
    from->FindPin(u"Out", &out);
    to->FindPin(u"In", &in);
    HRESULT r = out && in ? g.graph->ConnectDirect(out, in, nullptr) : VFW_E_NOT_FOUND;
    if (out) out->Release();
    if (in) in->Release();
    return FAILED(r) ? GraphError(std::string("connecting RGB24 ") + what, r) : Status::Ok();
  };
  if (g.filter) {
    QV_RETURN_IF_ERROR(connect(g.source.get(), g.filter.get(), "into the overlay filter"));
    QV_RETURN_IF_ERROR(connect(g.filter.get(), g.sink.get(), "out of the overlay filter"));
  } else {
    QV_RETURN_IF_ERROR(connect(g.source.get(), g.sink.get(), "from the source to the sink"));
  }
  QV_RETURN_IF_ERROR(g.ReadOutputBuffers());
  *processor = std::move(p);
  return Status::Ok();
}

IOverlaySettings* FrameProcessor::settings() const { return m_graph->settings.get(); }
bool FrameProcessor::composes() const { return static_cast<bool>(m_graph->filter); }
const std::string& FrameProcessor::filterSource() const { return m_graph->filterFrom; }
int FrameProcessor::framesOutputMayKeep() const { return m_graph->outputBuffers - 1; }

Status FrameProcessor::SetFrameClock(const LocalClockTime& start, double streamTime) {
  Graph& g = *m_graph;
  if (!g.zoneClock || !(g.zoneClock->start() == start)) g.zoneClock.emplace(start);
  LocalClockTime now;
  int ms = 0;
  QV_CLOCK clock{};
  clock.mode = QV_CLOCK_FIXED;
  HRESULT hr = E_INVALIDARG;
  if (g.zoneClock->After(streamTime, &now, &ms)) {
    clock.start.wYear = static_cast<WORD>(now.year);
    clock.start.wMonth = static_cast<WORD>(now.month);
    clock.start.wDay = static_cast<WORD>(now.day);
    clock.start.wHour = static_cast<WORD>(now.hour);
    clock.start.wMinute = static_cast<WORD>(now.minute);
    clock.start.wSecond = static_cast<WORD>(now.second);
    clock.start.wMilliseconds = static_cast<WORD>(ms);
    hr = QvSetThreadClock(&clock);
  }
  if (FAILED(hr))
    return Status::Error("--clock " + start.ToString() + " plus " + std::to_string(streamTime) +
                         " s leaves the clock's range: " + HResultName(hr));
  return Status::Ok();
}

Status FrameProcessor::Start(SampleHook hook, FrameOutput output) {
  Graph& g = *m_graph;
  HRESULT hr = g.push->SetSampleHook([&g, hook = std::move(hook)](uint64_t index, IMediaSample*) -> HRESULT {
    Graph::Pending meta{};
    {
      std::lock_guard<std::mutex> guard(g.lock);
      if (!g.error.ok()) return E_ABORT;
      auto it = g.pushed.find(static_cast<int64_t>(index));
      if (it == g.pushed.end()) {
        g.error = Status::Error("filter graph: sample " + std::to_string(index) + " was never pushed");
        return E_UNEXPECTED;
      }
      meta = it->second;
      g.pushed.erase(it);
    }
    if (hook) {
      Status s = hook(meta.number, meta.time);
      if (!s.ok()) {
        g.Fail(s);
        return E_ABORT;
      }
    }
    std::lock_guard<std::mutex> guard(g.lock);
    g.delivered.push_back(meta);
    return S_OK;
  });
  if (FAILED(hr)) return GraphError("installing the sample hook", hr);

  hr = g.sinkControl->SetCallback([&g, output = std::move(output)](IMediaSample* sample) -> HRESULT {
    if (!sample) return S_OK;  // end of stream
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data || sample->GetActualDataLength() < g.layout.totalBytes) {
      g.Fail(Status::Error("filter graph: a composed sample is shorter than its frame"));
      return E_FAIL;
    }
    Graph::Pending meta{};
    {
      std::lock_guard<std::mutex> guard(g.lock);
      if (!g.error.ok()) return E_ABORT;
      if (g.delivered.empty()) {
        g.error = Status::Error("filter graph: more samples came out than went in");
        return E_FAIL;
      }
      meta = g.delivered.front();
      g.delivered.pop_front();
    }
    // Read in place: the filter's output sample is the frame the output gets.
    FrameView frame = DibView(g.layout, data);
    frame.keep = HoldSample(sample);
    frame.index = meta.index;
    frame.number = meta.number;
    frame.pts = meta.pts;
    frame.time = meta.time;
    Status s = output(frame);
    if (s.ok()) return S_OK;
    g.Fail(s);
    return E_ABORT;
  });
  if (FAILED(hr)) return GraphError("installing the sink callback", hr);
  if (FAILED(hr = g.control->Run())) return GraphError("running the graph", hr);
  g.running = true;
  return Status::Ok();
}

Status FrameProcessor::Acquire(FrameView* frame) { return AcquireSample(nullptr, frame, nullptr); }

Status FrameProcessor::AcquireAt(uint8_t* data, FrameView* frame, bool* inPlace) {
  return AcquireSample(data, frame, inPlace);
}

Status FrameProcessor::AcquireSample(uint8_t* at, FrameView* frame, bool* inPlace) {
  Graph& g = *m_graph;
  *frame = FrameView{};
  if (inPlace) *inPlace = false;
  if (!g.running) return Status::Error("internal: frame buffer asked while the graph is not running");
  QV_RETURN_IF_ERROR(g.FirstError());
  IMediaSample* sample = nullptr;
  HRESULT hr = at ? g.push->GetFrameBufferAt(at, static_cast<long>(g.layout.totalBytes), &sample)
                  : g.push->GetFrameBuffer(&sample);
  if (FAILED(hr)) {
    QV_RETURN_IF_ERROR(g.FirstError());
    return GraphError("getting a frame buffer", hr);
  }
  if (inPlace) *inPlace = at && hr == S_OK;
  std::shared_ptr<const void> keep = HoldSample(sample);
  sample->Release();  // held by `keep` now
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data || sample->GetSize() < g.layout.totalBytes)
    return Status::Error("filter graph: a frame buffer is smaller than its frame");
  *frame = DibView(g.layout, data);
  frame->keep = std::move(keep);
  // Padding bytes are never written by the sources; they leave as zero.
  if (g.layout.stride > g.layout.rowBytes && data != at)
    for (int y = 0; y < g.layout.height; ++y)
      std::memset(frame->row(y) + g.layout.rowBytes, 0, static_cast<size_t>(g.layout.stride - g.layout.rowBytes));
  return Status::Ok();
}

Status FrameProcessor::Push(FrameView frame) {
  Graph& g = *m_graph;
  if (!g.running) return Status::Error("internal: frame pushed while the graph is not running");
  auto* held = static_cast<const HeldSample*>(frame.keep.get());
  if (!held || frame.width != g.layout.width || frame.height != g.layout.height)
    return Status::Error("internal: a frame pushed that was not written into a buffer of this stream");
  {
    std::lock_guard<std::mutex> guard(g.lock);
    QV_RETURN_IF_ERROR(g.error);
    g.pushed[frame.index] = {frame.index, frame.number, frame.pts, frame.time};
  }
  graph::FrameProperties props;
  SampleTimes t = SampleTimesOf(frame.time, m_options.format);
  props.hasTime = true;
  props.start = t.start;
  props.stop = t.stop;
  // A video sample's media time is its frame number: the filter lands updates by it.
  props.hasMediaTime = true;
  props.mediaStart = frame.number;
  props.mediaStop = frame.number + 1;
  props.syncPoint = true;
  props.discontinuity = frame.index == 0;
  IMediaSample* sample = held->sample;
  sample->AddRef();  // PushSample takes this reference over
  frame.keep.reset();
  HRESULT hr = g.push->PushSample(sample, static_cast<long>(g.layout.totalBytes), props);
  if (FAILED(hr)) {
    QV_RETURN_IF_ERROR(g.FirstError());
    return GraphError("delivering frame " + std::to_string(frame.index), hr);
  }
  return Status::Ok();
}

bool FrameProcessor::LendOutput(uint8_t* buffer) {
  Graph& g = *m_graph;
  return g.sinkControl->LendNextBuffer(buffer, buffer ? static_cast<long>(g.layout.totalBytes) : 0) == S_OK;
}

const DibLayout& FrameProcessor::layout() const { return m_graph->layout; }

Status FrameProcessor::EndOfStream() {
  Graph& g = *m_graph;
  if (!g.running) return g.FirstError();
  HRESULT hr = g.push->EndOfStream();
  long code = 0;
  if (SUCCEEDED(hr)) hr = g.control->WaitForCompletion(graph::kInfinite, &code);
  Stop();
  QV_RETURN_IF_ERROR(g.FirstError());
  if (FAILED(hr)) return GraphError("finishing the stream", hr);
  if (code != EC_COMPLETE) return GraphError("finishing the stream", static_cast<HRESULT>(code));
  return Status::Ok();
}

void FrameProcessor::Stop() {
  Graph& g = *m_graph;
  if (g.running) {
    g.control->Stop();
    g.running = false;
  }
  // The filters may outlive this object (the module holds them too): nothing may call back.
  if (g.push) g.push->SetSampleHook({});
  if (g.sinkControl) g.sinkControl->SetCallback({});
}

}  // namespace qv::cli
