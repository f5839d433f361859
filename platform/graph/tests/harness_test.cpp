// The black-box harness: push source -> test transform -> sink in a real graph, with the
// real pins and allocators. Frames go in on the host thread and come out of the sink.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "graph/filter_graph.h"
#include "graph/push_source.h"
#include "graph/sample_sink.h"
#include "test_support.h"

namespace qv::graph::test {
namespace {

// A row of 64 pixels takes 64 * 3 = 192 bytes, already a multiple of 4, so these frames have no
// row padding and are 192 * 48 = 9216 bytes long.
constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
constexpr DWORD kWait = 5000;  // a bound for things that must happen, never reached when they do
constexpr auto kQuiet = std::chrono::milliseconds(50);  // how long "does not happen" is watched

// Bytes step by 7 and wrap at 256, and each seed shifts them all by 31: seed 0 starts 0, 7, 14 and
// seed 1 starts 31, 38, 45. Frames with different small seeds differ in every byte, so a swapped
// or stale frame shows up in a comparison.
std::vector<BYTE> Pattern(long size, int seed) {
  std::vector<BYTE> v(static_cast<size_t>(size));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<BYTE>(i * 7 + seed * 31);
  return v;
}

// What the kInvert transform should deliver for a given input. The vector is taken by value, so
// the caller's pattern stays as it was; 0x1F becomes 0xE0.
std::vector<BYTE> Inverted(std::vector<BYTE> v) {
  for (BYTE& b : v) b = static_cast<BYTE>(~b);
  return v;
}

// One graph: source -> [transform] -> sink, built and connected.
class Harness {
 public:
  // Builds the filters and adds them to the graph but connects nothing, so a test can still change
  // settings that are fixed once connected. The checks are EXPECT because a gtest ASSERT returns
  // from its function and cannot be used in a constructor.
  explicit Harness(const CMediaType& type, bool withTransform = true,
                   CTestTransform::Mode mode = CTestTransform::Mode::kInvert) {
    EXPECT_EQ(CreateFilterGraph(IID_IFilterGraph, graph.OutVoid()), S_OK);
    control = graph.As<IGraphControl>(IID_IGraphControl);
    EXPECT_EQ(CreatePushSource(IID_IPushSource, push.OutVoid()), S_OK);
    source = push.As<IBaseFilter>(IID_IBaseFilter);
    EXPECT_EQ(CreateSampleSink(IID_ISampleSink, sinkControl.OutVoid()), S_OK);
    sink = sinkControl.As<IBaseFilter>(IID_IBaseFilter);
    // The type has to be in place before Connect: the source proposes it to the next pin, and a
    // connected source refuses to change it.
    EXPECT_EQ(push->SetMediaType(&type), S_OK);
    EXPECT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
    if (withTransform) {
      transformFilter = CTestTransform::Create(mode, &transform);
      EXPECT_EQ(graph->AddFilter(transformFilter.get(), u"Transform"), S_OK);
    }
  }

  // Connects from the source downwards, since a transform's output has no type to offer until its
  // input is connected. The first failure is returned and leaves the later link untried.
  HRESULT Connect() {
    if (transform == nullptr) return graph->ConnectDirect(Out(source), In(sink), nullptr);
    HRESULT hr = graph->ConnectDirect(Out(source), In(transformFilter), nullptr);
    if (FAILED(hr)) return hr;
    return graph->ConnectDirect(Out(transformFilter), In(sink), nullptr);
  }

  static IPin* Out(const ComPtr<IBaseFilter>& f) { return Pin(f, u"Out"); }
  static IPin* In(const ComPtr<IBaseFilter>& f) { return Pin(f, u"In"); }
  // Returns a borrowed pointer that callers must not release and may use only while the filter
  // lives. An unknown name gives null.
  static IPin* Pin(const ComPtr<IBaseFilter>& f, const char16_t* name) {
    IPin* pin = nullptr;
    f->FindPin(name, &pin);
    if (pin) pin->Release();  // the filter keeps its pins alive
    return pin;
  }

  // Reads queued events until `code` comes; false when it does not within the wait.
  bool WaitForEvent(long code, GraphEvent* event = nullptr, DWORD timeout = kWait) {
    // Events with other codes are taken off the queue and lost, so a test that cares about them
    // must read the queue itself. The timeout applies to each GetEvent call, not to the whole
    // search.
    GraphEvent ev;
    while (control->GetEvent(timeout, &ev) == S_OK) {
      if (ev.code == code) {
        if (event) *event = ev;
        return true;
      }
    }
    return false;
  }

  // Members are destroyed in reverse order, so the harness drops its references to the filters
  // before those to the graph.
  ComPtr<IFilterGraph> graph;
  ComPtr<IGraphControl> control;
  ComPtr<IPushSource> push;
  ComPtr<IBaseFilter> source;
  ComPtr<ISampleSink> sinkControl;
  ComPtr<IBaseFilter> sink;
  ComPtr<IBaseFilter> transformFilter;
  // A plain pointer to the object behind transformFilter, for the test-only controls; it holds no
  // reference. Null means a graph without a transform, which is what Connect tests for.
  CTestTransform* transform = nullptr;
};

class HarnessTest : public RegistryFixture {};

// One pushed frame and what the sink should report for it. The expected times stand apart from
// props because GetTime may report a stop that was never pushed.
struct FrameCase {
  const char* name;
  FrameProperties props;
  HRESULT timeResult;
  REFERENCE_TIME start, stop;  // as GetTime reports them
};

// The media times are the stream times divided by 1000, so 800000 to 1200000 becomes 800 to 1200.
// They are filled in even when media is false; only hasMediaTime tells whether they count.
FrameProperties Props(bool hasTime, bool hasStop, REFERENCE_TIME start, REFERENCE_TIME stop, bool sync, bool discon,
                      bool preroll, bool media = false) {
  FrameProperties p;
  p.hasTime = hasTime;
  p.hasStop = hasStop;
  p.start = start;
  p.stop = stop;
  p.syncPoint = sync;
  p.discontinuity = discon;
  p.preroll = preroll;
  p.hasMediaTime = media;
  p.mediaStart = start / 1000;
  p.mediaStop = stop / 1000;
  return p;
}

// The cases cover each outcome of GetTime. A frame with a start but no stop comes back with the
// success code VFW_S_NO_STOP_TIME and a stop one unit after its start, 400000 giving 400001.
TEST_F(HarnessTest, FramesArriveInOrderWithTheirTimesFlagsAndPixels) {
  const FrameCase cases[] = {
      {"start and stop", Props(true, true, 0, 400000, true, true, false), S_OK, 0, 400000},
      {"start only", Props(true, false, 400000, 0, false, false, false), VFW_S_NO_STOP_TIME, 400000, 400001},
      {"no time", Props(false, false, 0, 0, true, false, true), VFW_E_SAMPLE_TIME_NOT_SET, 0, 0},
      {"media times", Props(true, true, 800000, 1200000, false, true, true, true), S_OK, 800000, 1200000},
      {"negative start", Props(true, true, -400000, 0, true, false, false), S_OK, -400000, 0},
  };
  // Bottom-up and top-down frames go through alike.
  for (LONG height : {kHeight, -kHeight}) {
    // The sign of the height gives the row order, not the size: both rounds push frames of 9216
    // bytes.
    SCOPED_TRACE(height);
    CMediaType type = VideoType(kWidth, height);
    Harness h(type);
    ASSERT_EQ(h.Connect(), S_OK);
    ASSERT_EQ(h.control->Run(), S_OK);
    long size = FrameSizeOf(&type);
    for (size_t i = 0; i < std::size(cases); ++i) {
      // The case index is the seed, so the pixels alone tell which frame arrived.
      auto frame = Pattern(size, static_cast<int>(i));
      ASSERT_EQ(h.push->PushFrame(frame.data(), size, cases[i].props), S_OK) << cases[i].name;
    }
    ASSERT_EQ(h.push->EndOfStream(), S_OK);
    long code = 0;
    // Completion is reached before anything is read from the sink, so its queue has to hold all
    // five frames and the end marker by itself.
    ASSERT_EQ(h.control->WaitForCompletion(kWait, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      ReceivedSample s;
      ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
      ASSERT_FALSE(s.endOfStream);
      EXPECT_EQ(s.data, Inverted(Pattern(size, static_cast<int>(i))));
      EXPECT_EQ(s.timeResult, cases[i].timeResult);
      // SUCCEEDED also accepts VFW_S_NO_STOP_TIME, so the start-only case has its times compared
      // too. Only the frame without a time skips this.
      if (SUCCEEDED(cases[i].timeResult)) {
        EXPECT_EQ(s.start, cases[i].start);
        EXPECT_EQ(s.stop, cases[i].stop);
      }
      EXPECT_EQ(s.syncPoint, cases[i].props.syncPoint);
      EXPECT_EQ(s.discontinuity, cases[i].props.discontinuity);
      EXPECT_EQ(s.preroll, cases[i].props.preroll);
      EXPECT_EQ(s.hasMediaTime, cases[i].props.hasMediaTime);
      if (s.hasMediaTime) {
        EXPECT_EQ(s.mediaStart, cases[i].props.mediaStart);
        EXPECT_EQ(s.mediaStop, cases[i].props.mediaStop);
      }
    }
    // End of stream takes its own place in the sink's queue, behind the last frame.
    ReceivedSample last;
    ASSERT_EQ(h.sinkControl->GetSample(kWait, &last), S_OK);
    EXPECT_TRUE(last.endOfStream);
    EXPECT_EQ(h.control->Stop(), S_OK);
  }
}

// With no transform in between, the sink shows exactly what the source sent. A frame may be
// shorter than the connected type's size but not longer: 4608 bytes pass, 9217 are refused.
TEST_F(HarnessTest, ShortFramesAndFormatChangesReachTheSink) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type, /*withTransform=*/false);
  ASSERT_EQ(h.Connect(), S_OK);
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 3);
  // A sample announcing a type (here the same format, flipped to top-down) carries it.
  CMediaType flipped = VideoType(kWidth, -kHeight);
  FrameProperties withType;
  // Only a pointer is stored here, so flipped has to stay alive until the frame is pushed.
  withType.mediaType = &flipped;
  ASSERT_EQ(h.push->PushFrame(frame.data(), size / 2, FrameProperties{}), S_OK);
  ASSERT_EQ(h.push->PushFrame(frame.data(), size, withType), S_OK);
  EXPECT_EQ(h.push->PushFrame(frame.data(), size + 1, FrameProperties{}), E_INVALIDARG);

  ReceivedSample s;
  ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
  // The sample's data ends at the pushed length, not at the end of its buffer, and a frame pushed
  // without a type must not report one.
  EXPECT_EQ(s.data, std::vector<BYTE>(frame.begin(), frame.begin() + size / 2));
  EXPECT_FALSE(s.mediaType.has_value());
  ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
  ASSERT_TRUE(s.mediaType.has_value());
  // The format blocks are compared byte by byte; the negative height inside tells this type from
  // the one the pins connected with.
  EXPECT_EQ(s.mediaType->format, std::vector<BYTE>(flipped.Format(), flipped.Format() + flipped.FormatLength()));
}

// A filler is handed the sample's buffer, its capacity and a place for the length, and does the
// writing itself. Here the capacity equals one full frame.
TEST_F(HarnessTest, FillerWritesStraightIntoTheSample) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 5);
  long capacity = 0;
  FrameFiller fill = [&](BYTE* buffer, long cap, long* length) {
    capacity = cap;
    std::memcpy(buffer, frame.data(), frame.size());
    *length = size;
    return S_OK;
  };
  ASSERT_EQ(h.push->PushFrameWith(fill, FrameProperties{}), S_OK);
  // Reading capacity right after the call relies on the filler having run before PushFrameWith
  // returns. The lambda captures locals by reference, which needs the same.
  EXPECT_EQ(capacity, size);
  // A filler's failure refuses its own frame only; the stream goes on.
  EXPECT_EQ(h.push->PushFrameWith([](BYTE*, long, long*) { return E_OUTOFMEMORY; }, FrameProperties{}), E_OUTOFMEMORY);
  // Claiming 9217 bytes in a buffer of 9216 is caught after the filler returns, by the length it
  // reported.
  EXPECT_EQ(h.push->PushFrameWith(
                [](BYTE*, long cap, long* length) {
                  *length = cap + 1;
                  return S_OK;
                },
                FrameProperties{}),
            VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(h.push->PushFrameWith(FrameFiller{}, FrameProperties{}), E_POINTER);
  ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  // Five pushes were tried and three refused, so exactly the first and the last frame should be
  // waiting here.
  for (int i = 0; i < 2; ++i) {
    ReceivedSample s;
    ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
    EXPECT_EQ(s.data, Inverted(frame));
  }
  GraphEvent ev;
  // No event is queued, so the refused fillers did not count as streaming failures.
  EXPECT_EQ(h.control->GetEvent(0, &ev), kWaitTimedOut);
}

// A lent buffer receives the next frame upstream writes, in place of a sample's own memory;
// every other frame (one after it, one lent too small, one taken back) goes to the
// allocator's own memory and leaves the lent buffer alone.
TEST_F(HarnessTest, LentBufferTakesTheNextFrameOnly) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  // Set before Connect, because the connection is where the number of buffers is agreed.
  ASSERT_EQ(h.sinkControl->SetBufferRequest(2), S_OK);
  ASSERT_EQ(h.Connect(), S_OK);
  std::vector<BYTE*> seen;
  // Records where each sample's memory lies. The sample may be null, so it is checked before use.
  ASSERT_EQ(h.sinkControl->SetCallback([&](IMediaSample* sample) {
    BYTE* data = nullptr;
    if (sample && SUCCEEDED(sample->GetPointer(&data))) seen.push_back(data);
    return S_OK;
  }),
            S_OK);
  ASSERT_EQ(h.control->Run(), S_OK);
  const long size = FrameSizeOf(&type);
  // Filled with a fixed byte so that any write shows. The copy in untouched is what a buffer
  // nobody wrote to must still equal.
  std::vector<BYTE> lent(size, 0xEE);
  const std::vector<BYTE> untouched = lent;
  EXPECT_EQ(h.sinkControl->LendNextBuffer(lent.data(), -1), E_INVALIDARG);
  ASSERT_EQ(h.sinkControl->LendNextBuffer(lent.data(), size), S_OK);
  ASSERT_EQ(h.push->PushFrame(Pattern(size, 1).data(), size, FrameProperties{}), S_OK);
  ASSERT_EQ(h.push->PushFrame(Pattern(size, 2).data(), size, FrameProperties{}), S_OK);
  // One byte short of a frame. Lending it succeeds; the size only matters when the next frame is
  // due, which then goes elsewhere.
  ASSERT_EQ(h.sinkControl->LendNextBuffer(lent.data(), size - 1), S_OK);
  ASSERT_EQ(h.push->PushFrame(Pattern(size, 3).data(), size, FrameProperties{}), S_OK);
  std::vector<BYTE> other(size, 0xEE);
  ASSERT_EQ(h.sinkControl->LendNextBuffer(other.data(), size), S_OK);
  // Lending null with size 0 takes back the buffer lent just before, so frame 4 must not reach it.
  ASSERT_EQ(h.sinkControl->LendNextBuffer(nullptr, 0), S_OK);
  ASSERT_EQ(h.push->PushFrame(Pattern(size, 4).data(), size, FrameProperties{}), S_OK);
  ASSERT_EQ(h.push->EndOfStream(), S_OK);
  // The callback fills seen without a lock, so the test reads it only once the stream has ended.
  ASSERT_TRUE(h.WaitForEvent(EC_COMPLETE));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], lent.data());
  // Still the first frame, although three more followed and one of them was offered this same
  // memory.
  EXPECT_EQ(lent, Inverted(Pattern(size, 1)));
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_NE(seen[i], lent.data()) << i;
    EXPECT_NE(seen[i], other.data()) << i;
  }
  EXPECT_EQ(other, untouched);
}

// A host writes frames into borrowed samples on its own thread, several at once, and
// they arrive in the order pushed; an unused one goes back to the allocator.
TEST_F(HarnessTest, BorrowedSamplesAreFilledByTheHostAndArriveInPushOrder) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  // Three buffers, so the loop below can borrow three samples at once without waiting for one to
  // come back.
  ASSERT_EQ(h.push->SetBufferCount(3), S_OK);
  IMediaSample* early = nullptr;
  // The two refusals are distinct: no connection gives VFW_E_NOT_CONNECTED, a connected but
  // stopped graph gives VFW_E_WRONG_STATE. In the second case the output pointer is left null.
  EXPECT_EQ(h.push->GetFrameBuffer(&early), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(h.Connect(), S_OK);
  EXPECT_EQ(h.push->GetFrameBuffer(&early), VFW_E_WRONG_STATE);
  EXPECT_EQ(early, nullptr);
  ASSERT_EQ(h.control->Run(), S_OK);
  const long size = FrameSizeOf(&type);
  IMediaSample* samples[3] = {};
  for (IMediaSample*& s : samples) ASSERT_EQ(h.push->GetFrameBuffer(&s), S_OK);
  samples[2]->Release();  // not needed after all
  const std::thread::id host = std::this_thread::get_id();
  std::vector<uint64_t> hooked;
  // The hook must run on a thread other than the host's and see indexes 0 and 1; the released
  // third sample takes no index.
  ASSERT_EQ(h.push->SetSampleHook([&](uint64_t index, IMediaSample*) {
    EXPECT_NE(std::this_thread::get_id(), host);
    hooked.push_back(index);
    return S_OK;
  }),
            S_OK);
  // Filled last to first, so arriving as 0, 1 can only come from the order of the PushSample
  // calls.
  for (int i = 1; i >= 0; --i) {
    BYTE* data = nullptr;
    ASSERT_EQ(samples[i]->GetPointer(&data), S_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4096, 0u) << "a frame buffer starts on a page";
    const auto frame = Pattern(size, i);
    std::memcpy(data, frame.data(), frame.size());
  }
  // PushSample takes over the borrowed reference, which is why the test never releases a sample it
  // has pushed.
  EXPECT_EQ(h.push->PushSample(samples[0], size, Props(true, true, 0, 10, true, true, false)), S_OK);
  EXPECT_EQ(h.push->PushSample(samples[1], size, Props(true, true, 10, 20, true, false, false)), S_OK);
  for (int i = 0; i < 2; ++i) {
    ReceivedSample s;
    ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
    EXPECT_EQ(s.data, Inverted(Pattern(size, i))) << i;
    // Frame 0 was stamped 0 to 10 and frame 1 10 to 20, so each start is i * 10, and only the
    // first was marked as a discontinuity.
    EXPECT_EQ(s.start, i * 10);
    EXPECT_EQ(s.discontinuity, i == 0);
  }
  // Both frames have reached the sink by now, so the hook has finished with them and its vector
  // can be read.
  EXPECT_EQ(hooked, (std::vector<uint64_t>{0, 1}));
  IMediaSample* sample = nullptr;
  ASSERT_EQ(h.push->GetFrameBuffer(&sample), S_OK);
  // The buffer was borrowed correctly, but a length of 9217 is more than it holds.
  EXPECT_EQ(h.push->PushSample(sample, size + 1, FrameProperties{}), E_INVALIDARG);
  EXPECT_EQ(h.push->PushSample(nullptr, size, FrameProperties{}), E_POINTER);
  EXPECT_EQ(h.push->GetFrameBuffer(nullptr), E_POINTER);
}

// A borrowed sample handed over does not wait for the streaming thread: the host pushes
// on while an earlier frame is still in the hook, the frames arrive in push order (a
// copied frame after them), and samples still waiting when the graph stops are dropped.
TEST_F(HarnessTest, HandedOverSamplesQueueWithoutWaitingForTheStreamingThread) {
  CMediaType type = VideoType(kWidth, kHeight);
  const long size = FrameSizeOf(&type);
  // One round lets the queued frames through, the other stops the graph while they wait; setup and
  // pushes are the same.
  for (bool stopEarly : {false, true}) {
    SCOPED_TRACE(stopEarly ? "stopped while frames wait" : "run to the end");
    Harness h(type);
    ASSERT_EQ(h.push->SetBufferCount(3), S_OK);
    ASSERT_EQ(h.Connect(), S_OK);
    std::promise<void> pushed;
    // The hook is stored as a copyable function, and a plain future can only be moved; a
    // shared_future can be captured by copy.
    std::shared_future<void> gate = pushed.get_future().share();
    ASSERT_EQ(h.push->SetSampleHook([gate](uint64_t index, IMediaSample*) {
      // Only frame 0 waits. The wait is bounded, so if the test ends early on a failed check the
      // streaming thread still gets free.
      if (index == 0) gate.wait_for(std::chrono::milliseconds(kWait));
      return S_OK;
    }),
              S_OK);
    ASSERT_EQ(h.control->Run(), S_OK);
    const auto pushing = std::chrono::steady_clock::now();
    // Three buffers and three pushes: each frame has its own sample, so a push has no reason to
    // wait for a buffer either.
    for (int i = 0; i < 3; ++i) {
      IMediaSample* sample = nullptr;
      ASSERT_EQ(h.push->GetFrameBuffer(&sample), S_OK);
      BYTE* data = nullptr;
      ASSERT_EQ(sample->GetPointer(&data), S_OK);
      const auto frame = Pattern(size, i);
      std::memcpy(data, frame.data(), frame.size());
      ASSERT_EQ(h.push->PushSample(sample, size, Props(true, true, i * 10, i * 10 + 10, true, i == 0, false)), S_OK);
    }
    // The hook holds the first frame until the bound: a push that waited for it took that long.
    EXPECT_LT(std::chrono::steady_clock::now() - pushing, std::chrono::milliseconds(kWait));
    const auto started = std::chrono::steady_clock::now();
    pushed.set_value();  // only now may the first frame leave the hook
    if (stopEarly) {
      // Frames are still queued at this point. Stop must drop them and return well within the
      // bound.
      ASSERT_EQ(h.control->Stop(), S_OK);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kWait));
      // Every buffer came back: a new run borrows all three again.
      ASSERT_EQ(h.control->Run(), S_OK);
      IMediaSample* again[3] = {};
      // Borrowing all three would block if one dropped sample had not gone back to the allocator.
      for (IMediaSample*& s : again) ASSERT_EQ(h.push->GetFrameBuffer(&s), S_OK);
      for (IMediaSample* s : again) s->Release();
      continue;
    }
    // A copied frame joins the same queue as the borrowed ones, so seed 3 must come out after
    // seeds 0 to 2.
    ASSERT_EQ(h.push->PushFrame(Pattern(size, 3).data(), size, FrameProperties{}), S_OK);
    for (int i = 0; i < 4; ++i) {
      ReceivedSample s;
      ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
      EXPECT_EQ(s.data, Inverted(Pattern(size, i))) << i;
    }
  }
}

// A frame that lies in the host's memory goes downstream in a sample describing that
// memory: a transform reads it there, a sink is handed it there; the sample describes its
// own page-aligned memory again the next time it is borrowed.
TEST_F(HarnessTest, FramesInTheHostsMemoryAreReadWhereTheyLie) {
  for (bool withTransform : {true, false}) {
    SCOPED_TRACE(withTransform ? "through a transform" : "straight to the sink");
    CMediaType type = VideoType(kWidth, kHeight);
    Harness h(type, withTransform);
    // With one buffer, both frames use the same sample, which is what lets the test see its
    // pointer change to the host's memory and back.
    ASSERT_EQ(h.push->SetBufferCount(1), S_OK);
    ASSERT_EQ(h.Connect(), S_OK);
    std::vector<BYTE*> seen;
    std::vector<std::vector<BYTE>> got;
    // The bytes are copied inside the callback because the sample's memory may be used for the
    // next frame once it returns.
    ASSERT_EQ(h.sinkControl->SetCallback([&](IMediaSample* sample) {
      BYTE* data = nullptr;
      if (sample && SUCCEEDED(sample->GetPointer(&data))) {
        seen.push_back(data);
        got.emplace_back(data, data + sample->GetActualDataLength());
      }
      return S_OK;
    }),
              S_OK);
    ASSERT_EQ(h.control->Run(), S_OK);
    const long size = FrameSizeOf(&type);
    std::vector<BYTE> host = Pattern(size, 5);
    IMediaSample* sample = nullptr;
    // Memory of 9215 bytes cannot hold a frame of this type, so it is refused before a sample is
    // lent.
    EXPECT_EQ(h.push->GetFrameBufferAt(host.data(), size - 1, &sample), E_INVALIDARG);
    EXPECT_EQ(h.push->GetFrameBufferAt(nullptr, size, &sample), E_POINTER);
    EXPECT_EQ(h.push->GetFrameBufferAt(host.data(), size, nullptr), E_POINTER);
    ASSERT_EQ(h.push->GetFrameBufferAt(host.data(), size, &sample), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_EQ(data, host.data());
    ASSERT_EQ(h.push->PushSample(sample, size, FrameProperties{}), S_OK);
    // The one buffer again, for a frame written into it.
    ASSERT_EQ(h.push->GetFrameBuffer(&sample), S_OK);
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_NE(data, host.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4096, 0u);
    const auto written = Pattern(size, 6);
    std::memcpy(data, written.data(), written.size());
    ASSERT_EQ(h.push->PushSample(sample, size, FrameProperties{}), S_OK);
    ASSERT_EQ(h.push->EndOfStream(), S_OK);
    ASSERT_TRUE(h.WaitForEvent(EC_COMPLETE));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], withTransform ? Inverted(Pattern(size, 5)) : Pattern(size, 5));
    EXPECT_EQ(got[1], withTransform ? Inverted(written) : written);
    // Only checked without a transform: a transform writes its result into another sample, so the
    // sink then never sees the host's address.
    if (!withTransform) {
      EXPECT_EQ(seen[0], host.data());
    }
    EXPECT_EQ(host, Pattern(size, 5)) << "the host's frame is only read";
  }
}

TEST_F(HarnessTest, StopWakesAHostWaitingForABorrowedSample) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type, /*withTransform=*/false);
  ASSERT_EQ(h.push->SetBufferCount(1), S_OK);
  ASSERT_EQ(h.Connect(), S_OK);
  ASSERT_EQ(h.control->Run(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(h.push->GetFrameBuffer(&held), S_OK);
  // The only buffer is held by the test, so this call blocks. It runs on its own thread to leave
  // this one free to stop the graph, and gives back a sample it should not have received.
  auto second = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    HRESULT hr = h.push->GetFrameBuffer(&s);
    if (s) s->Release();
    return hr;
  });
  // Shows that the call really is waiting; otherwise the stop below would prove nothing.
  EXPECT_EQ(second.wait_for(kQuiet), std::future_status::timeout);
  ASSERT_EQ(h.control->Stop(), S_OK);
  // The waiter gets an error rather than a sample, so a host can tell a stop from a buffer that
  // came free.
  EXPECT_EQ(second.get(), VFW_E_WRONG_STATE);
  // Pushed after the stop, the sample is refused and still goes back to its allocator.
  EXPECT_EQ(h.push->PushSample(held, FrameSizeOf(&type), FrameProperties{}), VFW_E_WRONG_STATE);
}

TEST_F(HarnessTest, HookRunsOnTheStreamingThreadJustBeforeDelivery) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  std::vector<uint64_t> indexes;
  std::atomic<bool> onHostThread{false};
  // Both start at the opposite of the expected result, so a hook that never ran cannot pass the
  // checks below.
  HRESULT stopFromHook = S_OK, stateFromHook = E_FAIL;
  const auto host = std::this_thread::get_id();
  ASSERT_EQ(h.push->SetSampleHook([&](uint64_t index, IMediaSample* sample) {
    if (std::this_thread::get_id() == host) onHostThread = true;
    indexes.push_back(index);
    // What the hook does to the sample is what goes downstream.
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // The index goes into the first byte before the transform inverts it: frames 0, 1, 2 carry
    // 0x40, 0x41, 0x42 and arrive as 0xBF, 0xBE, 0xBD.
    p[0] = static_cast<BYTE>(0x40 + index);
    // State changes from here would wait for this very thread.
    stopFromHook = h.control->Stop();
    FILTER_STATE state;
    // Asking for the state with no wait is allowed from the hook, unlike changing it.
    stateFromHook = h.control->GetState(0, &state);
    return S_OK;
  }),
            S_OK);
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  for (int i = 0; i < 3; ++i) {
    ReceivedSample s;
    ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
    EXPECT_EQ(s.data[0], static_cast<BYTE>(~(0x40 + i)));
  }
  // The graph is stopped before the hook's plain variables are read, so no streaming thread can
  // still be writing them.
  EXPECT_EQ(h.control->Stop(), S_OK);
  EXPECT_EQ(indexes, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_FALSE(onHostThread);
  EXPECT_EQ(stopFromHook, VFW_E_WRONG_STATE);
  EXPECT_EQ(stateFromHook, S_OK);

  // Frame indexes count from 0 again on the next run.
  indexes.clear();
  ASSERT_EQ(h.control->Run(), S_OK);
  ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  ReceivedSample s;
  ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
  EXPECT_EQ(indexes, (std::vector<uint64_t>{0}));
}

TEST_F(HarnessTest, WaitingForASampleEndsWhenTheSinkStops) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  ReceivedSample s;
  // On a stopped sink even an endless wait returns at once, so a host cannot get stuck by asking
  // too early.
  EXPECT_EQ(h.sinkControl->GetSample(kInfinite, &s), VFW_E_WRONG_STATE);
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 2);
  ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  // Empties the queue, so that the next GetSample has nothing to return and has to wait.
  ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
  // Waits without a limit, so only the stop below can end it.
  auto waiting = std::async(std::launch::async, [&] {
    ReceivedSample none;
    return h.sinkControl->GetSample(kInfinite, &none);
  });
  EXPECT_EQ(waiting.wait_for(kQuiet), std::future_status::timeout);
  ASSERT_EQ(h.control->Stop(), S_OK);
  EXPECT_EQ(waiting.get(), VFW_E_WRONG_STATE);
  // What came before the stop is still there to read.
  ASSERT_EQ(h.control->Run(), S_OK);
  ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  ASSERT_EQ(h.push->EndOfStream(), S_OK);
  long code = 0;
  // The graph may only stop after completion; a frame still on its way could be dropped by the
  // stop, and the reads below would find nothing.
  ASSERT_EQ(h.control->WaitForCompletion(kWait, &code), S_OK);
  ASSERT_EQ(h.control->Stop(), S_OK);
  // A timeout of 0 suffices, as both entries are already queued. The frame comes first, then the
  // end marker.
  ASSERT_EQ(h.sinkControl->GetSample(0, &s), S_OK);
  EXPECT_FALSE(s.endOfStream);
  ASSERT_EQ(h.sinkControl->GetSample(0, &s), S_OK);
  EXPECT_TRUE(s.endOfStream);
  uint64_t samples = 0;
  bool ended = false;
  ASSERT_EQ(h.sinkControl->GetCounts(&samples, &ended), S_OK);
  // Two runs brought one frame each and the count is 1, so it starts over with each run. The end
  // marker is reported apart and is not counted.
  EXPECT_EQ(samples, 1u);
  EXPECT_TRUE(ended);
}

// The push succeeds while paused, but the frame becomes readable only after Run. The short wait
// checks the first half, the last two checks the second.
TEST_F(HarnessTest, PausedGraphHoldsFramesAtTheSinkUntilRun) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  ASSERT_EQ(h.control->Pause(), S_OK);
  FILTER_STATE state;
  ASSERT_EQ(h.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 1);
  ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  ReceivedSample s;
  EXPECT_EQ(h.sinkControl->GetSample(static_cast<DWORD>(kQuiet.count()), &s), kWaitTimedOut);
  ASSERT_EQ(h.control->Run(), S_OK);
  ASSERT_EQ(h.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
  EXPECT_EQ(s.data, Inverted(frame));
}

// ---- connection ----

TEST_F(HarnessTest, ConnectionRefusals) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  // Borrowed pointers, good for the whole test because the harness keeps the filters alive.
  IPin* srcOut = Harness::Out(h.source);
  IPin* tIn = Harness::In(h.transformFilter);
  IPin* tOut = Harness::Out(h.transformFilter);
  IPin* sinkIn = Harness::In(h.sink);

  // A transform output has nothing to offer before its input is connected.
  EXPECT_TRUE(FAILED(h.graph->ConnectDirect(tOut, sinkIn, nullptr)));
  EXPECT_EQ(h.graph->ConnectDirect(nullptr, tIn, nullptr), E_POINTER);
  EXPECT_EQ(h.graph->ConnectDirect(srcOut, nullptr, nullptr), E_POINTER);
  // The output pin comes first in ConnectDirect, so passing an input in its place is a direction
  // error.
  EXPECT_EQ(h.graph->ConnectDirect(tIn, srcOut, nullptr), VFW_E_INVALID_DIRECTION);
  // Both pins belong to the same filter, so the link would feed the transform its own output.
  EXPECT_EQ(h.graph->ConnectDirect(tOut, tIn, nullptr), VFW_E_CIRCULAR_GRAPH);

  // A pin of a filter outside the graph.
  ComPtr<IBaseFilter> stranger;
  // A working sink that was never added to the graph, so membership is the only thing wrong with
  // it.
  ASSERT_EQ(CreateSampleSink(IID_IBaseFilter, stranger.OutVoid()), S_OK);
  EXPECT_EQ(h.graph->ConnectDirect(srcOut, Harness::In(stranger), nullptr), VFW_E_NOT_IN_GRAPH);

  // A sink that wants another format refuses the only type the source proposes.
  CMediaType other = VideoType(32, 32);
  ASSERT_EQ(h.sinkControl->SetAcceptedType(&other), S_OK);
  HRESULT hr = h.graph->ConnectDirect(srcOut, sinkIn, nullptr);
  EXPECT_TRUE(FAILED(hr));
  // A refused connection must leave neither end half connected; the same source pin is used again
  // by Connect below.
  EXPECT_FALSE(IsConnected(srcOut));
  EXPECT_FALSE(IsConnected(sinkIn));
  // A proposed type the source does not have is refused too.
  EXPECT_TRUE(FAILED(h.graph->ConnectDirect(srcOut, tIn, &other)));

  // The sink now accepts the source's own type, which undoes the refusal set up above.
  ASSERT_EQ(h.sinkControl->SetAcceptedType(&type), S_OK);
  ASSERT_EQ(h.Connect(), S_OK);
  EXPECT_EQ(h.graph->ConnectDirect(srcOut, tIn, nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(h.graph->ConnectDirect(tOut, sinkIn, nullptr), VFW_E_ALREADY_CONNECTED);
  // Settings that shape a connection are fixed while connected.
  EXPECT_EQ(h.push->SetMediaType(&type), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(h.push->SetBufferCount(2), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(h.sinkControl->SetAcceptedType(nullptr), VFW_E_ALREADY_CONNECTED);

  ASSERT_EQ(h.control->Run(), S_OK);
  // Connections can change only while the graph is stopped. The same Reconnect succeeds after the
  // Stop below.
  EXPECT_EQ(h.graph->Disconnect(srcOut), VFW_E_NOT_STOPPED);
  EXPECT_EQ(h.graph->Reconnect(srcOut), VFW_E_NOT_STOPPED);
  ASSERT_EQ(h.control->Stop(), S_OK);

  // The connection type is the source's, exactly.
  AM_MEDIA_TYPE mt{};
  // The returned type owns a format block that the caller has to free, hence FreeMediaType after
  // the comparison.
  ASSERT_EQ(sinkIn->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(type == mt);
  FreeMediaType(mt);
  EXPECT_EQ(h.graph->Reconnect(srcOut), S_OK);
  // Reconnecting the source's pin must restore the link on the other side as well.
  EXPECT_TRUE(IsConnected(tIn));
}

TEST_F(HarnessTest, PushSourceRefusesTypesItCannotCarry) {
  struct Case {
    const char* name;
    // Spoils one thing in an otherwise good type, either the type itself or a copy of its header,
    // so each refusal has a single cause.
    std::function<void(CMediaType&, VIDEOINFOHEADER&)> spoil;
  };
  const Case cases[] = {
      {"RGB32 subtype", [](CMediaType& mt, VIDEOINFOHEADER&) { mt.SetSubtype(&MEDIASUBTYPE_RGB32); }},
      {"audio major type", [](CMediaType& mt, VIDEOINFOHEADER&) { mt.SetType(&GUID_NULL); }},
      {"no format type", [](CMediaType& mt, VIDEOINFOHEADER&) { mt.SetFormatType(&FORMAT_None); }},
      {"32 bits", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biBitCount = 32; }},
      {"bitfields", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biCompression = BI_BITFIELDS; }},
      {"zero width", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biWidth = 0; }},
      {"negative width", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biWidth = -64; }},
      {"zero height", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biHeight = 0; }},
      {"huge frame", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biWidth = v.bmiHeader.biHeight = 1 << 20; }},
      {"small header", [](CMediaType&, VIDEOINFOHEADER& v) { v.bmiHeader.biSize = 12; }},
  };
  ComPtr<IPushSource> push;
  ASSERT_EQ(CreatePushSource(IID_IPushSource, push.OutVoid()), S_OK);
  for (const Case& c : cases) {
    CMediaType mt = VideoType(kWidth, kHeight);
    VIDEOINFOHEADER vih;
    // The header is copied out, changed and written back, because the format block is only bytes
    // and has no header object to edit. Cases that change just the type write it back unchanged.
    std::memcpy(&vih, mt.Format(), sizeof vih);
    c.spoil(mt, vih);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    // Both the source and the public size function must turn the type down. The huge frame would
    // need 3 * 2^40 bytes, past the limit of 2^30.
    EXPECT_EQ(push->SetMediaType(&mt), E_INVALIDARG) << c.name;
    EXPECT_EQ(FrameSizeOf(&mt), 0) << c.name;
  }
  CMediaType shortFormat = VideoType(kWidth, kHeight);
  // 40 bytes are fewer than a VIDEOINFOHEADER has, so the type must be refused by its length
  // before the header is read.
  std::vector<BYTE> head(shortFormat.Format(), shortFormat.Format() + 40);
  shortFormat.SetFormat(head.data(), 40);
  EXPECT_EQ(push->SetMediaType(&shortFormat), E_INVALIDARG);
  EXPECT_EQ(push->SetMediaType(nullptr), E_POINTER);
  // The two values just outside the accepted range: at least 1 buffer and at most 64.
  EXPECT_EQ(push->SetBufferCount(0), E_INVALIDARG);
  EXPECT_EQ(push->SetBufferCount(65), E_INVALIDARG);

  // An odd width pads each row to 4 bytes.
  CMediaType odd = VideoType(5, -3);
  EXPECT_EQ(push->SetMediaType(&odd), S_OK);
  // 5 pixels take 15 bytes, padded to 16, and the height of -3 counts as 3 rows, which gives 48.
  EXPECT_EQ(FrameSizeOf(&odd), 16 * 3);

  // Frames are refused without a connection, and with bad arguments.
  BYTE byte = 0;
  EXPECT_EQ(push->PushFrame(&byte, 1, FrameProperties{}), VFW_E_NOT_CONNECTED);
  // The argument checks come before the connection check: this source is not connected, yet bad
  // arguments get their own error codes.
  EXPECT_EQ(push->PushFrame(nullptr, 1, FrameProperties{}), E_POINTER);
  EXPECT_EQ(push->PushFrame(&byte, -1, FrameProperties{}), E_INVALIDARG);
  EXPECT_EQ(push->PushFrame(&byte, 1, Props(true, true, 10, 5, true, false, false)), VFW_E_START_TIME_AFTER_END);
  EXPECT_EQ(push->EndOfStream(), VFW_E_NOT_CONNECTED);
}

TEST_F(HarnessTest, StoppedGraphRefusesFrames) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 0);
  // Connected but never started, so the refusal is about state, not about the connection.
  EXPECT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), VFW_E_WRONG_STATE);
  EXPECT_EQ(h.push->EndOfStream(), VFW_E_WRONG_STATE);
  ASSERT_EQ(h.control->Run(), S_OK);
  ASSERT_EQ(h.push->EndOfStream(), S_OK);
  // After end of stream nothing more goes in until the graph starts again.
  EXPECT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), VFW_E_WRONG_STATE);
  // A second end of stream is harmless and answers S_FALSE, while a frame at the same point is an
  // error.
  EXPECT_EQ(h.push->EndOfStream(), S_FALSE);
}

// ---- the graph's filter set and clock ----

TEST_F(HarnessTest, FiltersJoinAndLeaveTheGraph) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  EXPECT_EQ(h.graph->AddFilter(nullptr, u"x"), E_POINTER);
  // A filter can be in the graph only once, whatever name it is given.
  EXPECT_EQ(h.graph->AddFilter(h.sink.get(), u"Again"), E_INVALIDARG);
  ComPtr<IBaseFilter> extra;
  ASSERT_EQ(CreateSampleSink(IID_IBaseFilter, extra.OutVoid()), S_OK);
  // MAX_FILTER_NAME counts the terminator, so a name of that many characters is one too long.
  std::u16string tooLong(MAX_FILTER_NAME, u'n');
  EXPECT_EQ(h.graph->AddFilter(extra.get(), tooLong.c_str()), E_INVALIDARG);

  ComPtr<IBaseFilter> found;
  ASSERT_EQ(h.graph->FindFilterByName(u"Transform", found.Out()), S_OK);
  EXPECT_EQ(found.get(), h.transformFilter.get());
  // Names are matched by exact case.
  EXPECT_EQ(h.graph->FindFilterByName(u"transform", found.Out()), VFW_E_NOT_FOUND);
  FILTER_INFO info{};
  ASSERT_EQ(h.sink->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Sink");
  EXPECT_EQ(info.pGraph, h.graph.get());
  // QueryFilterInfo hands out a counted reference to the graph, which the caller has to drop.
  info.pGraph->Release();

  ComPtr<IEnumFilters> e;
  ASSERT_EQ(h.graph->EnumFilters(e.Out()), S_OK);
  IBaseFilter* all[4] = {};
  ULONG fetched = 0;
  // Four are asked for and three exist, so Next fills what it can and answers S_FALSE. Each filter
  // returned carries a reference, released below.
  EXPECT_EQ(e->Next(4, all, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  for (ULONG i = 0; i < fetched; ++i) all[i]->Release();

  ASSERT_EQ(h.control->Run(), S_OK);
  // The filter set is fixed while the graph runs, for leaving as well as joining.
  EXPECT_EQ(h.graph->RemoveFilter(h.transformFilter.get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(h.graph->AddFilter(extra.get(), u"Late"), VFW_E_NOT_STOPPED);
  ASSERT_EQ(h.control->Stop(), S_OK);
  // Leaving breaks the filter's connections on both sides.
  ASSERT_EQ(h.graph->RemoveFilter(h.transformFilter.get()), S_OK);
  EXPECT_FALSE(IsConnected(Harness::Out(h.source)));
  EXPECT_FALSE(IsConnected(Harness::In(h.sink)));
  EXPECT_EQ(h.graph->RemoveFilter(h.transformFilter.get()), VFW_E_NOT_FOUND);
  // Both freed pins can be used again at once, so the source now feeds the sink directly.
  EXPECT_EQ(h.graph->ConnectDirect(Harness::Out(h.source), Harness::In(h.sink), nullptr), S_OK);
}

TEST_F(HarnessTest, ClockIsNoneUntilChosenAndReachesEveryFilter) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ComPtr<IReferenceClock> clock;
  // A new graph has no clock: S_FALSE and a null pointer, not an error.
  EXPECT_EQ(h.control->GetSyncSource(clock.Out()), S_FALSE);
  EXPECT_EQ(clock.get(), nullptr);
  ASSERT_EQ(h.graph->SetDefaultSyncSource(), S_OK);
  ASSERT_EQ(h.control->GetSyncSource(clock.Out()), S_OK);
  // The choice was made on the graph, and each filter must hold that very clock object.
  for (auto* f : {h.source.get(), h.transformFilter.get(), h.sink.get()}) {
    ComPtr<IReferenceClock> own;
    ASSERT_EQ(f->GetSyncSource(own.Out()), S_OK);
    EXPECT_EQ(own.get(), clock.get());
  }
  REFERENCE_TIME t0 = 0, t1 = 0;
  ASSERT_EQ(clock->GetTime(&t0), S_OK);
  ASSERT_EQ(clock->GetTime(&t1), S_OK);
  // Equal readings are allowed because the clock counts in units of 100 ns, and two quick calls
  // can fall into the same unit.
  EXPECT_GE(t1, t0);
  EXPECT_EQ(clock->GetTime(nullptr), E_POINTER);

  ASSERT_EQ(h.Connect(), S_OK);
  ASSERT_EQ(h.control->Run(), S_OK);
  EXPECT_EQ(h.control->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(h.control->Stop(), S_OK);
  ASSERT_EQ(h.control->SetSyncSource(nullptr), S_OK);
  ComPtr<IReferenceClock> none;
  // Clearing the clock on the graph clears it in the filters too.
  EXPECT_EQ(h.sink->GetSyncSource(none.Out()), S_OK);
  EXPECT_EQ(none.get(), nullptr);
}

// ---- state changes ----

TEST_F(HarnessTest, StateChangesReachFiltersDownstreamFirst) {
  // Declared before the harness, so the log outlives the graph whose filters write to it.
  std::vector<std::string> log;
  CMediaType type = VideoType(kWidth, kHeight);
  // The harness brings only source and sink; the two logging transforms are created and connected
  // by hand.
  Harness h(type, /*withTransform=*/false);
  CTestTransform* a = nullptr;
  CTestTransform* b = nullptr;
  ComPtr<IBaseFilter> first = CTestTransform::Create(CTestTransform::Mode::kCopy, &a, "upstream", &log);
  ComPtr<IBaseFilter> second = CTestTransform::Create(CTestTransform::Mode::kCopy, &b, "downstream", &log);
  // Added in the "wrong" order, so the order must come from the connections.
  ASSERT_EQ(h.graph->AddFilter(first.get(), u"A"), S_OK);
  ASSERT_EQ(h.graph->AddFilter(second.get(), u"B"), S_OK);
  ASSERT_EQ(h.graph->ConnectDirect(Harness::Out(h.source), Harness::In(first), nullptr), S_OK);
  ASSERT_EQ(h.graph->ConnectDirect(Harness::Out(first), Harness::In(second), nullptr), S_OK);
  ASSERT_EQ(h.graph->ConnectDirect(Harness::Out(second), Harness::In(h.sink), nullptr), S_OK);

  // Run from a stopped graph goes through pause first, so this one call writes four entries. Pause
  // and Stop then write two each, making eight, with the downstream filter first in every pair.
  ASSERT_EQ(h.control->Run(), S_OK);
  ASSERT_EQ(h.control->Pause(), S_OK);
  ASSERT_EQ(h.control->Stop(), S_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"pause downstream", "pause upstream", "run downstream", "run upstream",
                                           "pause downstream", "pause upstream", "stop downstream", "stop upstream"}));
}

TEST_F(HarnessTest, StopWaitsForTheFrameInTransform) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  // Set before Run so that the first frame is already caught.
  h.transform->HoldFrames();
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 0);
  ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  // Makes sure the frame is inside the transform before Stop is called; without this the stop
  // could win and have nothing to wait for.
  h.transform->WaitUntilHolding();

  std::atomic<bool> transformDoneAtStop{false};
  auto stopped = std::async(std::launch::async, [&] {
    HRESULT hr = h.control->Stop();
    // Looked at right after Stop returns. A stop that did not wait would find the transform still
    // busy and leave this false.
    transformDoneAtStop = !h.transform->TransformActive();
    return hr;
  });
  // Stop must still be waiting, because the held frame has not been let go.
  EXPECT_EQ(stopped.wait_for(kQuiet), std::future_status::timeout);
  h.transform->ReleaseFrames();
  ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_TRUE(transformDoneAtStop);
  // The frame met a stopped sink: dropped quietly, not a streaming failure.
  GraphEvent ev;
  while (h.control->GetEvent(0, &ev) == S_OK) EXPECT_NE(ev.code, EC_ERRORABORT);
}

// ---- events ----

TEST_F(HarnessTest, EndOfStreamCompletesOncePerRun) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(h.control->Run(), S_OK);
    ASSERT_EQ(h.push->EndOfStream(), S_OK);
    GraphEvent ev;
    ASSERT_TRUE(h.WaitForEvent(EC_COMPLETE, &ev));
    // For EC_COMPLETE the first parameter is the result of the stream.
    EXPECT_EQ(ev.param1, S_OK);
    // Nothing else may follow the one completion, and in the second run nothing left over from the
    // first.
    EXPECT_EQ(h.control->GetEvent(static_cast<DWORD>(kQuiet.count()), &ev), kWaitTimedOut);
    ASSERT_EQ(h.control->Stop(), S_OK);
  }
}

TEST_F(HarnessTest, CompleteWaitsForEveryRenderer) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type, /*withTransform=*/false);
  ASSERT_EQ(h.Connect(), S_OK);
  // A second chain in the same graph.
  ComPtr<IPushSource> push2;
  ComPtr<ISampleSink> sink2;
  ASSERT_EQ(CreatePushSource(IID_IPushSource, push2.OutVoid()), S_OK);
  ASSERT_EQ(CreateSampleSink(IID_ISampleSink, sink2.OutVoid()), S_OK);
  auto source2 = push2.As<IBaseFilter>(IID_IBaseFilter);
  auto sinkFilter2 = sink2.As<IBaseFilter>(IID_IBaseFilter);
  ASSERT_EQ(push2->SetMediaType(&type), S_OK);
  // The name is already taken. That is a success code: the filter still joins the graph, as
  // connecting it below shows.
  ASSERT_EQ(h.graph->AddFilter(source2.get(), u"Source"), VFW_S_DUPLICATE_NAME);
  ASSERT_EQ(h.graph->AddFilter(sinkFilter2.get(), nullptr), S_OK);
  ASSERT_EQ(h.graph->ConnectDirect(Harness::Out(source2), Harness::In(sinkFilter2), nullptr), S_OK);

  ASSERT_EQ(h.control->Run(), S_OK);
  ASSERT_EQ(h.push->EndOfStream(), S_OK);
  long code = 0;
  // Only the first chain has ended, so completion must hold back until the second sink has seen
  // its end of stream.
  EXPECT_EQ(h.control->WaitForCompletion(static_cast<DWORD>(kQuiet.count()), &code), kWaitTimedOut);
  ASSERT_EQ(push2->EndOfStream(), S_OK);
  ASSERT_EQ(h.control->WaitForCompletion(kWait, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

// Frame 1 fails in the sink, the transform or the hook in turn, and the graph must report each the
// same way: one abort event carrying the original error.
TEST_F(HarnessTest, StreamingFailureAbortsTheStream) {
  struct Case {
    const char* name;
    HRESULT failure;
    std::function<void(Harness&)> arrange;  // makes frame 1 fail
  };
  const Case cases[] = {
      {"sink refuses", E_FAIL,
       [](Harness& h) {
         // The counter is shared because the callback outlives this function. It reads 0 for the
         // first frame and 1 for the second, which fails; a null sample is not counted. The next
         // run goes on from 2 and so does not fail again.
         auto n = std::make_shared<int>(0);
         h.sinkControl->SetCallback([n](IMediaSample* s) { return s && (*n)++ == 1 ? E_FAIL : S_OK; });
       }},
      {"transform fails", E_OUTOFMEMORY, [](Harness& h) { h.transform->SetResultFor(1, E_OUTOFMEMORY); }},
      {"hook fails", E_ABORT,
       [](Harness& h) { h.push->SetSampleHook([](uint64_t i, IMediaSample*) { return i == 1 ? E_ABORT : S_OK; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaType type = VideoType(kWidth, kHeight);
    Harness h(type);
    ASSERT_EQ(h.Connect(), S_OK);
    c.arrange(h);
    ASSERT_EQ(h.control->Run(), S_OK);
    long size = FrameSizeOf(&type);
    auto frame = Pattern(size, 0);
    ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
    // This push of the failing frame succeeds, because it fails later, on the streaming thread.
    ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
    GraphEvent ev;
    // Besides fetching the error, this waits until the failure has happened, so the push below
    // cannot come too early.
    ASSERT_TRUE(h.WaitForEvent(EC_ERRORABORT, &ev));
    EXPECT_EQ(ev.param1, c.failure);
    // The source has stopped streaming: later frames and end of stream get the failure.
    EXPECT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), c.failure);
    EXPECT_EQ(h.push->EndOfStream(), c.failure);
    EXPECT_EQ(h.control->Stop(), S_OK);
    // A new run streams again.
    ASSERT_EQ(h.control->Run(), S_OK);
    EXPECT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  }
}

TEST_F(HarnessTest, DroppedFramePostsQualityChangeAndMarksTheNextDiscontinuous) {
  CMediaType type = VideoType(kWidth, kHeight);
  Harness h(type);
  ASSERT_EQ(h.Connect(), S_OK);
  // S_FALSE from the transform means the frame is dropped, not failed. Frames 1 and 2 of the four
  // are dropped in a row.
  h.transform->SetResultFor(1, S_FALSE);
  h.transform->SetResultFor(2, S_FALSE);
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  for (int i = 0; i < 4; ++i) {
    auto frame = Pattern(size, i);
    ASSERT_EQ(h.push->PushFrame(frame.data(), size, Props(true, true, i * 10, i * 10 + 10, true, false, false)), S_OK);
  }
  ASSERT_EQ(h.push->EndOfStream(), S_OK);
  int qualityChanges = 0;
  GraphEvent ev;
  // Reads every event up to completion rather than using WaitForEvent, which would throw away the
  // quality changes counted here.
  while (h.control->GetEvent(kWait, &ev) == S_OK && ev.code != EC_COMPLETE) {
    if (ev.code == EC_QUALITY_CHANGE) ++qualityChanges;
    EXPECT_NE(ev.code, EC_ERRORABORT);
  }
  EXPECT_EQ(ev.code, EC_COMPLETE);
  // Two frames were dropped, yet the change is reported once.
  EXPECT_EQ(qualityChanges, 1);
  ReceivedSample s;
  ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
  EXPECT_EQ(s.start, 0);
  EXPECT_FALSE(s.discontinuity);
  ASSERT_EQ(h.sinkControl->GetSample(kWait, &s), S_OK);
  // Frame i starts at i * 10, so 30 means frame 3 follows frame 0. It was pushed without a
  // discontinuity; the mark comes from the gap.
  EXPECT_EQ(s.start, 30);
  EXPECT_TRUE(s.discontinuity);
}

// ---- allocator and teardown ----

// Source straight into a sink that keeps every sample: the source's buffers run out.
class HeldSamples {
 public:
  // The extra reference keeps a sample from going back to its allocator after the callback
  // returns. The function captures this object, so a HeldSamples must be declared before the
  // harness that uses it. Null samples are passed over.
  SampleCallback Callback() {
    return [this](IMediaSample* s) {
      if (s == nullptr) return S_OK;
      s->AddRef();
      std::lock_guard lock(m_mutex);
      m_held.push_back(s);
      return S_OK;
    };
  }
  // Gives back the oldest sample, which frees one buffer. The lock is needed because the callback
  // may be adding samples on another thread.
  void ReleaseOne() {
    std::lock_guard lock(m_mutex);
    ASSERT_FALSE(m_held.empty());
    m_held.front()->Release();
    m_held.erase(m_held.begin());
  }
  // Takes no lock: the graph has to be gone by now, so that no callback can still run.
  ~HeldSamples() {
    for (IMediaSample* s : m_held) s->Release();
  }

 private:
  std::mutex m_mutex;
  std::vector<IMediaSample*> m_held;
};

TEST_F(HarnessTest, FullAllocatorBlocksThePushUntilABufferReturns) {
  CMediaType type = VideoType(kWidth, kHeight);
  HeldSamples held;
  Harness h(type, /*withTransform=*/false);
  ASSERT_EQ(h.push->SetBufferCount(4), S_OK);
  ASSERT_EQ(h.Connect(), S_OK);
  h.sinkControl->SetCallback(held.Callback());
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 0);
  // Each frame stays with the sink, so after four pushes all four buffers are out.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  // Pushed from another thread, because it blocks until this one gives a buffer back.
  auto fifth = std::async(std::launch::async, [&] { return h.push->PushFrame(frame.data(), size, {}); });
  EXPECT_EQ(fifth.wait_for(kQuiet), std::future_status::timeout);
  // One returned buffer must be enough to let the fifth push finish.
  held.ReleaseOne();
  ASSERT_EQ(fifth.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
  EXPECT_EQ(fifth.get(), S_OK);
}

TEST_F(HarnessTest, StopWakesAPushBlockedOnAFullAllocator) {
  CMediaType type = VideoType(kWidth, kHeight);
  HeldSamples held;
  Harness h(type, /*withTransform=*/false);
  ASSERT_EQ(h.push->SetBufferCount(2), S_OK);
  ASSERT_EQ(h.Connect(), S_OK);
  h.sinkControl->SetCallback(held.Callback());
  ASSERT_EQ(h.control->Run(), S_OK);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(h.push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
  // One frame waits for a buffer on the streaming thread, the next in PushFrame.
  auto third = std::async(std::launch::async, [&] { return h.push->PushFrame(frame.data(), size, {}); });
  EXPECT_EQ(third.wait_for(kQuiet), std::future_status::timeout);
  // Not checked for waiting, as it makes no difference: whether it is already blocked or arrives
  // after the stop, it gets the same error.
  auto fourth = std::async(std::launch::async, [&] { return h.push->PushFrame(frame.data(), size, {}); });
  ASSERT_EQ(h.control->Stop(), S_OK);
  // A stop is no streaming failure: both pushes learn of it by their return value, and no abort
  // event may be queued.
  EXPECT_EQ(third.get(), VFW_E_WRONG_STATE);
  EXPECT_EQ(fourth.get(), VFW_E_WRONG_STATE);
  GraphEvent ev;
  while (h.control->GetEvent(0, &ev) == S_OK) EXPECT_NE(ev.code, EC_ERRORABORT);
}

// The moments at which the graph is released. Three of them have a thread blocked somewhere along
// the chain, each in a different place.
enum class Point {
  kBuilt,
  kPaused,
  kRunning,
  kSinkQueueFull,          // the sink waits for the host to drain its queue
  kTransformOutOfBuffers,  // the transform waits for a buffer of the sink's allocator
  kSourceOutOfBuffers,     // the source waits for a buffer of its own allocator
  kAfterEndOfStream,
};

class TeardownTest : public RegistryFixture, public ::testing::WithParamInterface<Point> {};

// Releasing everything without a Stop, at any point, ends every thread and frees everything.
TEST_P(TeardownTest, ReleasingTheGraphAnywhereNeverHangs) {
  const Point point = GetParam();
  CMediaType type = VideoType(kWidth, kHeight);
  long size = FrameSizeOf(&type);
  auto frame = Pattern(size, 0);
  {
    HeldSamples held;  // outlives the graph: samples kept past teardown must stay valid
    // Declared outside the harness's scope, because the future from std::async waits for its
    // thread when destroyed. Inside it could wait for a push that only the teardown ends.
    std::future<HRESULT> pusher;
    ComPtr<IPushSource> push;
    {
      // Without a transform the sink holds the source's own samples, so the source runs dry. With
      // one it holds the transform's output samples, and the transform runs dry instead.
      auto h = std::make_unique<Harness>(type, /*withTransform=*/point != Point::kSourceOutOfBuffers);
      // One buffer on the source makes the chain fill up after very few frames.
      ASSERT_EQ(h->push->SetBufferCount(1), S_OK);
      ASSERT_EQ(h->Connect(), S_OK);
      push = h->push;
      if (point == Point::kSinkQueueFull) {
        // The queue holds a single frame and nobody reads it, so the sink blocks on the next.
        ASSERT_EQ(h->sinkControl->SetQueueCapacity(1), S_OK);
      }
      if (point == Point::kTransformOutOfBuffers || point == Point::kSourceOutOfBuffers) {
        ASSERT_EQ(h->sinkControl->SetCallback(held.Callback()), S_OK);
      }
      switch (point) {
        case Point::kBuilt:
          break;
        case Point::kPaused:
          ASSERT_EQ(h->control->Pause(), S_OK);
          break;
        case Point::kRunning:
          ASSERT_EQ(h->control->Run(), S_OK);
          break;
        case Point::kSinkQueueFull:
        case Point::kTransformOutOfBuffers:
        case Point::kSourceOutOfBuffers:
          ASSERT_EQ(h->control->Run(), S_OK);
          // Pushes until a push fails, which only the teardown should cause. The lambda has its
          // own reference to the source; the frame is captured by reference and outlives the
          // thread.
          pusher = std::async(std::launch::async, [push, &frame, size] {
            HRESULT hr = S_OK;
            while (hr == S_OK) hr = push->PushFrame(frame.data(), size, {});
            return hr;
          });
          // No push has failed yet, so the graph is released while the pusher is still at work.
          EXPECT_EQ(pusher.wait_for(kQuiet), std::future_status::timeout);
          break;
        case Point::kAfterEndOfStream:
          ASSERT_EQ(h->control->Run(), S_OK);
          ASSERT_EQ(push->PushFrame(frame.data(), size, FrameProperties{}), S_OK);
          ASSERT_EQ(push->EndOfStream(), S_OK);
          break;
      }
    }  // the graph goes here; `push` still holds the source
    if (pusher.valid()) {
      // The bounded wait turns a hang into a failed check before get is called.
      ASSERT_EQ(pusher.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
      // Woken inside a push by the teardown, or (on a loaded machine, where the pusher may
      // be between two pushes then) refused by the pin it no longer has.
      const HRESULT ended = pusher.get();
      EXPECT_TRUE(ended == VFW_E_WRONG_STATE || ended == VFW_E_NOT_CONNECTED) << std::hex << ended;
    }
    BYTE byte = 0;
    // The source itself lives on through this reference, but its connection went with the graph.
    EXPECT_EQ(push->PushFrame(&byte, 1, FrameProperties{}), VFW_E_NOT_CONNECTED);
  }
  // Every object of the runtime is gone: filters, pins, allocators, samples.
  void* library = dlopen(QV_GRAPH_SONAME, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already loaded. A null here means the wrong
  // name, not leaked objects.
  ASSERT_NE(library, nullptr);
  auto canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_NE(canUnloadNow, nullptr);
  // S_OK says that the library counts no live objects. The scope above has closed by now, so the
  // held samples and the last reference to the source are gone too.
  EXPECT_EQ(canUnloadNow(), S_OK);
  // Even with RTLD_NOLOAD, dlopen adds a reference to the library, which is given back here.
  dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Points, TeardownTest,
                         ::testing::Values(Point::kBuilt, Point::kPaused, Point::kRunning, Point::kSinkQueueFull,
                                           Point::kTransformOutOfBuffers, Point::kSourceOutOfBuffers,
                                           Point::kAfterEndOfStream));

}  // namespace
}  // namespace qv::graph::test
