// The pipeline inside a real graph: push source -> a transform filter whose
// Transform is the composition's -> sink, with the framework's real pins,
// allocators and samples. The overlay drawings are the recording doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <memory>
#include <vector>

#include "compose/compose.h"
#include "compose/testing/frames.h"
#include "compose/testing/recording_draw.h"
#include "compose/testing/session.h"
#include "graph/filter_graph.h"
#include "graph/push_source.h"
#include "graph/sample_sink.h"
#include "quorvane/com_ptr.h"
#include "strmbase/streams.h"

namespace {

using namespace qv_compose_testing;
using namespace qv::graph;

constexpr DWORD kWait = 5000;  // a bound for what must happen; never reached when it does

// {3C0E9F57-2A7B-4F0D-9B1E-5D6C7A8B9C0D}
QV_DEFINE_GUID(CLSID_ComposeTestFilter, 0x3C0E9F57, 0x2A7B, 0x4F0D, 0x9B, 0x1E, 0x5D, 0x6C, 0x7A, 0x8B, 0x9C, 0x0D);

// The smallest filter around the pipeline: accepts RGB24 video, offers the same
// type, and composes every frame from its settings store.
class CComposeTestFilter : public CTransformFilter {
 public:
  CComposeTestFilter() : CTransformFilter("compose test filter", nullptr, CLSID_ComposeTestFilter) {
    HRESULT hr = S_OK;
    m_pOutput = new CTransformOutputPin("compose test output", this, &hr, u"Out");
    m_pInput = new CTransformInputPin("compose test input", this, &hr, u"In");
    EXPECT_EQ(hr, S_OK);
    memset(m_frame.get(), 0, sizeof *m_frame);
  }

  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
    return ::Transform(pIn, pOut, m_pInput->CurrentMediaType(), store, *m_frame, kRecordingDrawing);
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB24 &&
                   mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
    VIDEOINFOHEADER vih;
    memcpy(&vih, m_pInput->CurrentMediaType().Format(), sizeof vih);
    props->cBuffers = std::max<LONG>(props->cBuffers, 1);
    props->cbBuffer = static_cast<LONG>(FrameBytes(vih.bmiHeader.biWidth, vih.bmiHeader.biHeight)) + outputShortBy;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(props, &actual);
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_pInput->CurrentMediaType());
  }

  COverlaySettingsStore store;
  LONG outputShortBy = 0;  // negative: output buffers that cannot hold a frame

 private:
  std::unique_ptr<OverlaySettings> m_frame{new OverlaySettings};
};

using qv::ComPtr;

IPin* FindPin(IBaseFilter* filter, const char16_t* name) {
  IPin* pin = nullptr;
  filter->FindPin(name, &pin);
  if (pin) pin->Release();  // the filter keeps its pins alive
  return pin;
}

class Graph {
 public:
  explicit Graph(LONG width, LONG height, LONG outputShortBy = 0) : frame(width, height) {
    EXPECT_EQ(CreateFilterGraph(IID_IFilterGraph, graph.OutVoid()), S_OK);
    graph->QueryInterface(IID_IGraphControl, control.OutVoid());
    EXPECT_EQ(CreatePushSource(IID_IPushSource, push.OutVoid()), S_OK);
    EXPECT_EQ(CreateSampleSink(IID_ISampleSink, sink.OutVoid()), S_OK);

    filter = new CComposeTestFilter;
    filter->outputShortBy = outputShortBy;
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IBaseFilter, filterRef.OutVoid()), S_OK);

    push->QueryInterface(IID_IBaseFilter, source.OutVoid());
    sink->QueryInterface(IID_IBaseFilter, sinkBase.OutVoid());

    EXPECT_EQ(push->SetMediaType(&frame.mt), S_OK);
    EXPECT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(filterRef.get(), u"Compose"), S_OK);
    EXPECT_EQ(graph->AddFilter(sinkBase.get(), u"Sink"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(FindPin(source.get(), u"Out"), FindPin(filterRef.get(), u"In"), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(FindPin(filterRef.get(), u"Out"), FindPin(sinkBase.get(), u"In"), nullptr), S_OK);
  }
  ~Graph() {
    if (control) control->Stop();
  }

  FrameType frame;
  ComPtr<IFilterGraph> graph;
  ComPtr<IGraphControl> control;
  ComPtr<IPushSource> push;
  ComPtr<ISampleSink> sink;
  ComPtr<IBaseFilter> source, sinkBase, filterRef;
  CComposeTestFilter* filter = nullptr;
};

class ComposeGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordedDrawCalls().clear();
    SetDrawBlocks(false);
  }
};

// Each frame takes the settings the host set just before it; the picture, the
// times and flags and the data length arrive downstream.
TEST_F(ComposeGraphTest, FramesAreComposedWithTheSettingsOfTheirStart) {
  struct Step {
    int mode;
    BYTE negative;
  };
  const Step steps[] = {{0, 0}, {1, 0}, {2, 1}, {5, 0}, {9, 1}, {12, 0}};
  for (LONG height : {48, -48}) {
    SCOPED_TRACE(height);
    Graph g(64, height);
    ASSERT_EQ(g.push->SetSampleHook([&](uint64_t index, IMediaSample*) {
      // Runs on the streaming thread just before the filter receives the frame.
      g.filter->store.SetFrameOrientation(steps[index].mode);
      g.filter->store.SetFrameNegative(steps[index].negative);
      g.filter->store.SetDateVisible(index % 2 ? 1 : 0);
      return S_OK;
    }),
              S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    const long size = static_cast<long>(FrameBytes(64, height));
    std::vector<Picture> pictures;
    for (size_t i = 0; i < std::size(steps); ++i) {
      pictures.push_back(TestPicture(64, 48));
      for (uint32_t& v : pictures.back().px) v ^= static_cast<uint32_t>(i * 0x030507);
      std::vector<BYTE> data(static_cast<size_t>(size), 0);
      WritePicture(pictures.back(), height, data.data());
      FrameProperties props;
      props.hasTime = true;
      props.start = static_cast<REFERENCE_TIME>(i) * 400000;
      props.stop = props.start + 400000;
      props.discontinuity = i == 0;
      props.syncPoint = i % 2 == 0;
      ASSERT_EQ(g.push->PushFrame(data.data(), size, props), S_OK);
    }
    ASSERT_EQ(g.push->EndOfStream(), S_OK);
    long code = 0;
    ASSERT_EQ(g.control->WaitForCompletion(kWait, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      ReceivedSample s;
      ASSERT_EQ(g.sink->GetSample(kWait, &s), S_OK);
      ASSERT_FALSE(s.endOfStream);
      ASSERT_EQ(s.data.size(), static_cast<size_t>(size));
      const Picture expected = Placed(Oriented(pictures[i], steps[i].mode), 64, 48, steps[i].negative != 0);
      EXPECT_TRUE(SamePicture(expected, ReadPicture(s.data.data(), 64, height), "graph_frame" + std::to_string(i)));
      EXPECT_EQ(s.timeResult, S_OK);
      EXPECT_EQ(s.start, static_cast<REFERENCE_TIME>(i) * 400000);
      EXPECT_EQ(s.stop, s.start + 400000);
      EXPECT_EQ(s.syncPoint, i % 2 == 0);
      EXPECT_EQ(s.discontinuity, i == 0);
    }
    // The stamp was visited on the odd frames only, each time last.
    int stamps = 0;
    for (const DrawCall& c : RecordedDrawCalls()) stamps += c.what == "stamp";
    EXPECT_EQ(stamps, 3);
    RecordedDrawCalls().clear();
  }
}

// Output buffers that cannot hold a frame are a fault reported to the graph, not
// frames silently dropped or drawn out of bounds.
TEST_F(ComposeGraphTest, OutputBuffersTooSmallAbortTheStream) {
  Graph g(64, 48, /*outputShortBy=*/-1);
  ASSERT_EQ(g.control->Run(), S_OK);
  const long size = static_cast<long>(FrameBytes(64, 48));
  std::vector<BYTE> data(static_cast<size_t>(size), 0x33);
  ASSERT_EQ(g.push->PushFrame(data.data(), size, FrameProperties{}), S_OK);
  GraphEvent ev;
  bool aborted = false;
  while (!aborted && g.control->GetEvent(kWait, &ev) == S_OK) aborted = ev.code == EC_ERRORABORT;
  ASSERT_TRUE(aborted);
  EXPECT_EQ(ev.param1, E_FAIL);
  uint64_t received = 0;
  bool ended = false;
  ASSERT_EQ(g.sink->GetCounts(&received, &ended), S_OK);
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(RecordedDrawCalls().empty());
}

// A host thread changing the settings while frames stream: every frame is one
// of the pictures the settings allow, whole.
TEST_F(ComposeGraphTest, SettingsChangedWhileStreaming) {
  constexpr int kFrames = 20;
  Graph g(64, 48);
  ASSERT_EQ(g.sink->SetQueueCapacity(kFrames + 1), S_OK);  // every frame and the end of stream
  ASSERT_EQ(g.control->Run(), S_OK);
  std::atomic<bool> streaming{true};
  std::thread host([&] {
    for (int n = 0; streaming.load(); ++n) {
      g.filter->store.SetFrameOrientation(n % 2 ? 2 : 0);
      g.filter->store.SetDateVisible(static_cast<BYTE>(n % 3));
    }
  });
  const Picture picture = TestPicture(64, 48);
  const long size = static_cast<long>(FrameBytes(64, 48));
  std::vector<BYTE> data(static_cast<size_t>(size), 0);
  WritePicture(picture, 48, data.data());
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(g.push->PushFrame(data.data(), size, FrameProperties{}), S_OK);
  ASSERT_EQ(g.push->EndOfStream(), S_OK);
  long code = 0;
  EXPECT_EQ(g.control->WaitForCompletion(kWait, &code), S_OK);
  streaming = false;
  host.join();

  const Picture upright = picture, turned = Oriented(picture, 2);
  for (int i = 0; i < kFrames; ++i) {
    ReceivedSample s;
    ASSERT_EQ(g.sink->GetSample(kWait, &s), S_OK);
    ASSERT_FALSE(s.endOfStream);
    const Picture shown = ReadPicture(s.data.data(), 64, 48);
    EXPECT_TRUE(shown.px == upright.px || shown.px == turned.px) << "frame " << i;
  }
}

}  // namespace
