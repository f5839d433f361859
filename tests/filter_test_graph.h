// A real graph around the module's filter: push source -> filter -> sink, each from the
// graph runtime or, for the filter, by class identifier through the registry stand-in.
#pragma once

#include "filter_test_support.h"
#include "graph/filter_graph.h"
#include "graph/push_source.h"
#include "graph/sample_sink.h"
#include "win32/clock.h"
#include "win32/objbase.h"

namespace qv_filter_test {

inline ComPtr<IPin> FindPin(IBaseFilter* filter, const char16_t* name) {
  ComPtr<IPin> pin;
  EXPECT_EQ(filter->FindPin(name, pin.Out()), S_OK) << "pin " << std::string(name, name + std::char_traits<char16_t>::length(name));
  return pin;
}

inline HRESULT CreateOverlayFilter(ComPtr<IBaseFilter>* filter) {
  return CoCreateInstance(CLSID_QuorvaneFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->OutVoid());
}

// A private registry with the module registered, and a fixed local clock so that the
// stamp is the same on every frame and every run.
class RegisteredModuleEnvironment : public ::testing::Environment {
 public:
  explicit RegisteredModuleEnvironment(const char* modulePath) : m_modulePath(modulePath) {}
  void SetUp() override {
    m_registry = std::make_unique<TempRegistry>();
    const Module& m = Module::Get(m_modulePath);
    ASSERT_NE(m.handle, nullptr);
    ASSERT_EQ(m.registerServer(), S_OK);
    QV_CLOCK clock{};
    clock.mode = QV_CLOCK_FIXED;
    clock.start = SYSTEMTIME{2024, 3, 0, 5, 14, 7, 9, 0};
    ASSERT_EQ(QvSetProcessClock(&clock), S_OK);
  }
  void TearDown() override {
    QvSetProcessClock(nullptr);
    m_registry.reset();
  }

  const char* m_modulePath;
  std::unique_ptr<TempRegistry> m_registry;
};

struct Chain {
  ComPtr<IFilterGraph> graph;
  ComPtr<qv::graph::IGraphControl> control;
  ComPtr<IBaseFilter> sourceFilter;
  ComPtr<qv::graph::IPushSource> source;
  ComPtr<IBaseFilter> filter;
  ComPtr<IOverlaySettings> settings;
  ComPtr<IBaseFilter> sinkFilter;
  ComPtr<qv::graph::ISampleSink> sink;
  VideoType type;

  // The three filters in a graph, nothing connected.
  void Create() {
    using namespace qv::graph;
    ASSERT_EQ(CreateFilterGraph(IID_IFilterGraph, graph.OutVoid()), S_OK);
    ASSERT_EQ(graph.As(IID_IGraphControl, &control), S_OK);
    ASSERT_EQ(CreatePushSource(IID_IBaseFilter, sourceFilter.OutVoid()), S_OK);
    ASSERT_EQ(sourceFilter.As(IID_IPushSource, &source), S_OK);
    ASSERT_EQ(CreateOverlayFilter(&filter), S_OK);
    ASSERT_EQ(filter.As(IID_IOverlaySettings, &settings), S_OK);
    ASSERT_EQ(CreateSampleSink(IID_IBaseFilter, sinkFilter.OutVoid()), S_OK);
    ASSERT_EQ(sinkFilter.As(IID_ISampleSink, &sink), S_OK);
    ASSERT_EQ(graph->AddFilter(sourceFilter.get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(filter.get(), u"Overlay"), S_OK);
    ASSERT_EQ(graph->AddFilter(sinkFilter.get(), u"Sink"), S_OK);
  }

  void ConnectInput(const VideoType& t, long buffers = 3) {
    type = t;
    ASSERT_EQ(source->SetMediaType(type.get()), S_OK);
    ASSERT_EQ(source->SetBufferCount(buffers), S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindPin(sourceFilter.get(), u"Out").get(), FindPin(filter.get(), u"In").get(),
                                   nullptr),
              S_OK);
  }

  void ConnectOutput() {
    ASSERT_EQ(graph->ConnectDirect(FindPin(filter.get(), u"Out").get(), FindPin(sinkFilter.get(), u"In").get(),
                                   nullptr),
              S_OK);
  }

  // Built, connected and running.
  void Start(const VideoType& t) {
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_NO_FATAL_FAILURE(ConnectInput(t));
    ASSERT_NO_FATAL_FAILURE(ConnectOutput());
    ASSERT_EQ(control->Run(), S_OK);
  }

  // Pushes one frame and returns what came out of the filter.
  Frame Process(const Frame& in, DWORD timeoutMs = 10000) {
    qv::graph::FrameProperties props;
    EXPECT_EQ(source->PushFrame(in.bytes.data(), static_cast<long>(in.bytes.size()), props), S_OK);
    qv::graph::ReceivedSample sample;
    EXPECT_EQ(sink->GetSample(timeoutMs, &sample), S_OK);
    EXPECT_EQ(sample.data.size(), in.bytes.size());
    return Frame(in.width, in.height, std::move(sample.data));
  }

  void Stop() {
    if (control) {
      EXPECT_EQ(control->Stop(), S_OK);
    }
  }

  ~Chain() {
    if (control) control->Stop();
  }
};

}  // namespace qv_filter_test
