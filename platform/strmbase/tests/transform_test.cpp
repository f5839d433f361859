// source -> invert -> sink, connected pin to pin, driven by the test as a graph would:
// state changes downstream first, frames pushed on the test's threads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "strmbase/streams.h"
#include "test_filters.h"
#include "win32/objbase.h"

namespace {

using namespace qvtest;
using std::chrono::milliseconds;

// Bytes count up from the seed and wrap at 256: seed 254 gives 254, 255, 0, 1. Frames with
// different seeds differ from their first byte on, so a lost or swapped frame shows up in a
// comparison. The default of 96 bytes is one 8 by 4 image at three bytes a pixel: 8 * 3 * 4.
std::vector<BYTE> Frame(BYTE seed, size_t n = 96) {
  std::vector<BYTE> f(n);
  for (size_t i = 0; i < n; ++i) f[i] = BYTE(seed + i);
  return f;
}

// The frame is taken by value, so the caller's copy stays as it was for later comparisons. The
// cast back to BYTE is needed because ~ works on int: ~1 is -2, which becomes 254.
std::vector<BYTE> Inverted(std::vector<BYTE> f) {
  for (BYTE& b : f) b = BYTE(~b);
  return f;
}

// Fixture that owns one source, one invert filter and one sink. Connecting and running are left to
// each test, since several of them check what happens before or between those steps.
class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the first filter exists, so TearDown compares like with like even if objects
    // from elsewhere are alive.
    m_baseline = CBaseObject::ObjectsActive();
    m_source = NewFilter<TestSource>();
    m_invert = NewFilter<TestInvert>();
    m_sink = NewFilter<TestSink>();
    // A failed ASSERT here leaves SetUp early. googletest then skips the test body but still calls
    // TearDown.
    for (CBaseFilter* f : Filters()) ASSERT_EQ(f->JoinFilterGraph(&m_graph, u"f"), S_OK);
  }
  void TearDown() override {
    // Stopping has to come before the Disconnect calls below: a pin of an active filter refuses
    // with VFW_E_NOT_STOPPED and the connection would stay.
    for (CBaseFilter* f : Filters()) f->Stop();
    m_invert->m_transformGate.Open();
    for (CBaseFilter* f : Filters()) {
      // Both ends of a connection are visited, because each pin gives up only its own side. A pin
      // that was not connected answers S_FALSE, which is ignored here, so tests may leave the
      // chain in whatever connected state they like.
      for (int i = 0; i < f->GetPinCount(); ++i) f->GetPin(i)->Disconnect();
      f->JoinFilterGraph(nullptr, nullptr);
    }
    // Samples kept by a sink with m_holdSamples set go back now; otherwise they would still be
    // alive when the objects are counted.
    m_sink->ReleaseHeld();
    for (CBaseFilter* f : Filters()) f->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_baseline) << "objects left alive";
    EXPECT_EQ(m_graph.Refs(), 0) << "filters keep no reference on their graph";
  }

  // The order is part of the contract: sink, invert, source. The loops in RunAll and StopAll rely
  // on it so that a receiver is running before its sender starts, and is stopped before its sender
  // stops.
  std::vector<CBaseFilter*> Filters() { return {m_sink, m_invert, m_source}; }

  // The input must be connected first, since the output answers E_UNEXPECTED until the filter has
  // an input type. The null types leave the choice to the pins' own negotiation. A failed ASSERT
  // returns only from this helper, and the calling test goes on.
  void ConnectAll() {
    ASSERT_EQ(m_source->m_pin.Connect(m_invert->InputPin(), nullptr), S_OK);
    ASSERT_EQ(m_invert->OutputPin()->Connect(&m_sink->m_pin, nullptr), S_OK);
  }
  void RunAll() {
    for (CBaseFilter* f : Filters()) ASSERT_EQ(f->Run(0), S_OK);
  }
  void StopAll() {
    for (CBaseFilter* f : Filters()) ASSERT_EQ(f->Stop(), S_OK);
  }
  // REFERENCE_TIME counts units of 100 ns, so the added 400000 makes a frame last 40 ms: a start
  // of 1200000 gives a stop of 1600000, where the next frame would begin.
  FrameSpec MakeFrame(BYTE seed, REFERENCE_TIME start) {
    FrameSpec f;
    f.data = Frame(seed);
    f.start = start;
    f.stop = start + 400000;
    return f;
  }
  // A sample of the invert filter's input allocator, for calls straight into its pin.
  ComPtr<IMediaSample> InputSample() {
    ComPtr<IMediaSample> s;
    // EXPECT and not ASSERT, because a fatal googletest assertion cannot be used in a function
    // that returns a value. The allocator must be committed first, which running the source does;
    // before that the call fails and the returned pointer holds no sample.
    EXPECT_EQ(m_source->m_pin.GetDeliveryBuffer(s.Out(), nullptr, nullptr, 0), S_OK);
    return s;
  }

  LONG m_baseline = 0;
  FakeGraph m_graph;
  // Raw pointers that stand for the reference each filter was created with. TearDown gives that
  // reference up with one Release per filter.
  TestSource* m_source = nullptr;
  TestInvert* m_invert = nullptr;
  TestSink* m_sink = nullptr;
};

// One frame for each combination of times and flags goes through the chain, and the sink's record
// is compared with what went in. Push delivers on the calling thread, so the records are complete
// once the last Push has returned and no waiting is needed.
TEST_F(Harness, FramesArriveInOrderWithTheirTimesAndFlags) {
  ConnectAll();
  RunAll();
  // The expected time result and stop are stored beside the frame because they cannot be read off
  // the input: a frame without a stop time still reports one at the sink.
  struct Case {
    FrameSpec frame;
    HRESULT timeResult;
    REFERENCE_TIME stop;
  };
  std::vector<Case> cases;
  FrameSpec f = MakeFrame(1, 0);
  cases.push_back({f, S_OK, f.stop});
  f = MakeFrame(2, 400000);
  f.hasStop = false;
  f.sync = false;
  // With a start but no stop, the sample reports a stop one unit after its start: 400000 gives
  // 400001, together with the success code VFW_S_NO_STOP_TIME.
  cases.push_back({f, VFW_S_NO_STOP_TIME, 400001});
  f = MakeFrame(3, 0);
  f.hasTime = false;
  f.discontinuity = true;
  // The stop of 0 is a filler. The loop below skips start and stop for frames without a time and
  // checks only the error code.
  cases.push_back({f, VFW_E_SAMPLE_TIME_NOT_SET, 0});
  f = MakeFrame(4, 1200000);
  f.hasMediaTime = true;
  f.mediaStart = 3;
  f.mediaStop = 4;
  f.preroll = true;
  cases.push_back({f, S_OK, f.stop});
  f = MakeFrame(5, 1600000);
  f.data.resize(50);  // a short frame keeps its length
  cases.push_back({f, S_OK, f.stop});

  for (const Case& c : cases) ASSERT_EQ(m_source->Push(c.frame), S_OK);

  const auto got = m_sink->Samples();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const FrameSpec& in = cases[i].frame;
    const SampleRecord& out = got[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    // Vector equality compares lengths too, so this also shows that the 50 byte frame was not
    // padded back to 96.
    EXPECT_EQ(out.data, Inverted(in.data));
    EXPECT_EQ(out.timeResult, cases[i].timeResult);
    if (in.hasTime) {
      EXPECT_EQ(out.start, in.start);
      EXPECT_EQ(out.stop, cases[i].stop);
    }
    EXPECT_EQ(out.mediaTimeResult, in.hasMediaTime ? S_OK : VFW_E_MEDIA_TIME_NOT_SET);
    if (in.hasMediaTime) {
      EXPECT_EQ(out.mediaStart, in.mediaStart);
      EXPECT_EQ(out.mediaStop, in.mediaStop);
    }
    EXPECT_EQ(out.sync, in.sync);
    EXPECT_EQ(out.preroll, in.preroll);
    EXPECT_EQ(out.discontinuity, in.discontinuity);
  }
  EXPECT_EQ(m_invert->m_starts, 1);
  // Streaming starts and stops with the receive lock held, the same lock a frame holds while it is
  // being handled. Neither change can therefore overlap a frame in progress.
  EXPECT_TRUE(m_invert->m_receiveLockHeldAtStart);
  StopAll();
  EXPECT_EQ(m_invert->m_stops, 1);
  EXPECT_TRUE(m_invert->m_receiveLockHeldAtStop);
}

TEST_F(Harness, FramesFromAStreamingThreadArriveInOrder) {
  ConnectAll();
  RunAll();
  constexpr int kFrames = 50;
  std::thread streaming([&] {
    // An ASSERT inside the lambda ends only this thread's loop. A failed push is then noticed a
    // second time by the sample count below, which comes out under kFrames.
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(m_source->Push(MakeFrame(BYTE(i), i * 10)), S_OK);
  });
  // The join comes before the samples are read, and also before the lambda's references to locals
  // of this test go out of scope.
  streaming.join();
  const auto got = m_sink->Samples();
  ASSERT_EQ(got.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    // Each start is unique, frame 7 at 70 for instance, so a pair that changed places is reported
    // by its index.
    EXPECT_EQ(got[size_t(i)].start, i * 10);
    EXPECT_EQ(got[size_t(i)].data, Inverted(Frame(BYTE(i))));
  }
}

TEST_F(Harness, TheOutputWaitsForTheInput) {
  // No input connection: the output offers nothing and refuses to connect.
  IPin* out = m_invert->OutputPin();
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.Out()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  // Preset to a value Next cannot return here, so the zero below proves that Next wrote the count
  // even though it delivered nothing.
  ULONG fetched = 7;
  EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  CMediaType video = MakeVideoType(8, 4);
  EXPECT_EQ(out->QueryAccept(&video), S_FALSE);
  EXPECT_EQ(out->Connect(&m_sink->m_pin, nullptr), E_UNEXPECTED);
  // Passing a type that both neighbours could use changes nothing: the missing input connection
  // decides first.
  EXPECT_EQ(out->Connect(&m_sink->m_pin, &video), E_UNEXPECTED);
  EXPECT_FALSE(m_invert->Output()->IsConnected());
  EXPECT_FALSE(m_sink->m_pin.IsConnected());

  // Once the input is connected the output offers exactly the input type.
  ASSERT_EQ(m_source->m_pin.Connect(m_invert->InputPin(), nullptr), S_OK);
  ASSERT_EQ(out->EnumMediaTypes(types.Out()), S_OK);
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_TRUE(video == *mt);
  // Each type handed out by Next belongs to the caller, structure and format block together, so
  // DeleteMediaType frees both.
  DeleteMediaType(mt);
  EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE);
  EXPECT_EQ(out->QueryAccept(&video), S_OK);
  EXPECT_EQ(out->Connect(&m_sink->m_pin, nullptr), S_OK);
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(out->ConnectionMediaType(&connected), S_OK);
  EXPECT_TRUE(video == connected);
  // Here the structure is a local and only its format block was allocated, hence FreeMediaType and
  // not DeleteMediaType.
  FreeMediaType(connected);
}

// Each type is tried along two routes, because the same refusal is reported differently. Given the
// type directly, Connect returns the reason for that type. With a null type it works through the
// source's offers and ends in VFW_E_NO_ACCEPTABLE_TYPES once none has been taken.
TEST_F(Harness, InputTypesAreCheckedOnConnection) {
  CMediaType yuv = MakeVideoType(8, 4, MEDIASUBTYPE_YUY2);
  CMediaType rgb32 = MakeVideoType(8, 4, MEDIASUBTYPE_RGB32);
  CMediaType notVideo = MakeVideoType(8, 4);
  // FORMAT_None serves here only as a GUID that is not the video major type; the subtype and the
  // format block stay valid, so the major type alone causes the refusal.
  notVideo.SetType(&FORMAT_None);
  CMediaType otherFormat = MakeVideoType(8, 4);
  otherFormat.SetFormatType(&FORMAT_None);
  // A negative height marks an image stored from the top row down. The input takes it like the
  // usual bottom-up layout.
  CMediaType topDown = MakeVideoType(8, -4);
  struct Case {
    const char* what;
    const CMediaType* type;
    HRESULT withType;     // Connect given the type
    HRESULT offeredOnly;  // Connect that only proposes the source's list
  };
  const Case cases[] = {
      {"YUV", &yuv, E_FAIL, VFW_E_NO_ACCEPTABLE_TYPES},
      {"RGB32", &rgb32, E_FAIL, VFW_E_NO_ACCEPTABLE_TYPES},
      {"not video", &notVideo, E_FAIL, VFW_E_NO_ACCEPTABLE_TYPES},
      {"other format type", &otherFormat, E_INVALIDARG, VFW_E_NO_ACCEPTABLE_TYPES},
      {"top-down RGB24", &topDown, S_OK, S_OK},
  };
  IPin* in = m_invert->InputPin();
  for (const Case& c : cases) {
    // The source is made to offer the tested type itself, so a refusal comes from the invert
    // filter's input and not from the pin that starts the connection.
    m_source->m_pin.m_type = *c.type;
    EXPECT_EQ(m_source->m_pin.Connect(in, c.type), c.withType) << c.what;
    // Both ends are freed before the second route, because a case that connected would otherwise
    // answer VFW_E_ALREADY_CONNECTED. After a refusal these calls do nothing.
    m_source->m_pin.Disconnect();
    in->Disconnect();
    EXPECT_EQ(m_source->m_pin.Connect(in, nullptr), c.offeredOnly) << c.what;
    EXPECT_EQ(m_invert->Input()->IsConnected(), c.offeredOnly == S_OK) << c.what;
    EXPECT_EQ(m_source->m_pin.IsConnected(), c.offeredOnly == S_OK) << c.what;
    m_source->m_pin.Disconnect();
    in->Disconnect();
  }
}

TEST_F(Harness, DownstreamMustTakeExactlyTheInputType) {
  m_sink->m_pin.m_accepted = MakeVideoType(16, 4);  // differs only in frame width
  ASSERT_EQ(m_source->m_pin.Connect(m_invert->InputPin(), nullptr), S_OK);
  EXPECT_EQ(m_invert->OutputPin()->Connect(&m_sink->m_pin, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // The sink would accept this type, so the refusal can only come from the invert filter, whose
  // input is still 8 by 4.
  CMediaType wide = MakeVideoType(16, 4);
  EXPECT_EQ(m_invert->OutputPin()->Connect(&m_sink->m_pin, &wide), E_FAIL);  // CheckTransform
  EXPECT_FALSE(m_invert->Output()->IsConnected());

  // With the output connected, a new input type must equal the output type.
  m_sink->m_pin.m_accepted = CMediaType();
  // An empty m_accepted makes no demand, so the sink now takes the 8 by 4 type.
  ASSERT_EQ(m_invert->OutputPin()->Connect(&m_sink->m_pin, nullptr), S_OK);
  // Only the input side is taken apart. The output keeps its connection and its type, and that
  // type is what the new input is measured against.
  m_source->m_pin.Disconnect();
  m_invert->InputPin()->Disconnect();
  m_source->m_pin.m_type = wide;
  EXPECT_EQ(m_source->m_pin.Connect(m_invert->InputPin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // QueryAccept answers a refused type with S_FALSE, which is a success code. A caller that tests
  // only for failure would take it for a yes.
  EXPECT_EQ(m_invert->InputPin()->QueryAccept(&wide), S_FALSE);
  CMediaType same = MakeVideoType(8, 4);
  EXPECT_EQ(m_invert->InputPin()->QueryAccept(&same), S_OK);
}

TEST_F(Harness, ConnectedPinsRefuseAnotherConnection) {
  ConnectAll();
  CMediaType video = MakeVideoType(8, 4);
  // This sink is not in Filters(), so TearDown does not know it and the test has to release it.
  auto* other = NewFilter<TestSink>();
  EXPECT_EQ(m_invert->OutputPin()->Connect(&other->m_pin, nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(m_invert->InputPin()->ReceiveConnection(&m_source->m_pin, &video), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(other->m_pin.Connect(m_invert->OutputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_FALSE(other->m_pin.IsConnected());
  other->Release();

  // Two outputs, or two inputs, never connect.
  auto* second = NewFilter<TestInvert>();
  // The pins are freed first so that the codes below speak of direction. While they were
  // connected, the existing connection could be the reason for a refusal.
  EXPECT_EQ(m_source->m_pin.Disconnect(), S_OK);
  EXPECT_EQ(m_invert->InputPin()->Disconnect(), S_OK);
  EXPECT_EQ(m_source->m_pin.Connect(second->OutputPin(), &video), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(second->InputPin()->ReceiveConnection(m_invert->InputPin(), &video), VFW_E_INVALID_DIRECTION);
  second->Release();
}

TEST_F(Harness, DisconnectOnlyWhileStopped) {
  // Disconnecting a free pin is not an error, which lets cleanup code call Disconnect without
  // asking first.
  EXPECT_EQ(m_invert->InputPin()->Disconnect(), S_FALSE);
  ConnectAll();
  RunAll();
  EXPECT_EQ(m_invert->InputPin()->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(m_source->m_pin.Connect(m_invert->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
  StopAll();
  EXPECT_EQ(m_invert->InputPin()->Disconnect(), S_OK);
  ComPtr<IPin> to;
  EXPECT_EQ(m_invert->InputPin()->ConnectedTo(to.Out()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(to.get(), nullptr);
  // Left without a value on purpose. The zero cbFormat below shows that a failing
  // ConnectionMediaType clears the structure, so a caller who frees it afterwards does not follow
  // a stray pointer.
  AM_MEDIA_TYPE mt;
  EXPECT_EQ(m_invert->InputPin()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mt.cbFormat, 0u);
}

// The chain is connected but stopped, which makes the table check an order as well. Connect on the
// connected output gives E_POINTER and not VFW_E_ALREADY_CONNECTED, and Receive gives it and not
// VFW_E_WRONG_STATE, so the pointer is looked at before the state.
TEST_F(Harness, NullPointersAreRefused) {
  ConnectAll();
  IPin* in = m_invert->InputPin();
  IPin* out = m_invert->OutputPin();
  CMediaType video = MakeVideoType(8, 4);
  IMemInputPin* mem = nullptr;
  // QueryInterface adds a reference, which the Release at the end of the test gives back; without
  // it the object count in TearDown would not match.
  ASSERT_EQ(in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mem)), S_OK);
  IBaseFilter* filter = m_invert;
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"Connect", [&] { return out->Connect(nullptr, nullptr); }},
      {"ReceiveConnection pin", [&] { return in->ReceiveConnection(nullptr, &video); }},
      {"ReceiveConnection type", [&] { return in->ReceiveConnection(out, nullptr); }},
      {"ConnectedTo", [&] { return in->ConnectedTo(nullptr); }},
      {"ConnectionMediaType", [&] { return in->ConnectionMediaType(nullptr); }},
      {"QueryPinInfo", [&] { return in->QueryPinInfo(nullptr); }},
      {"QueryDirection", [&] { return in->QueryDirection(nullptr); }},
      {"QueryId", [&] { return in->QueryId(nullptr); }},
      {"QueryAccept", [&] { return in->QueryAccept(nullptr); }},
      {"EnumMediaTypes", [&] { return in->EnumMediaTypes(nullptr); }},
      {"pin QueryInterface", [&] { return in->QueryInterface(IID_IPin, nullptr); }},
      {"GetAllocator", [&] { return mem->GetAllocator(nullptr); }},
      {"NotifyAllocator", [&] { return mem->NotifyAllocator(nullptr, FALSE); }},
      {"GetAllocatorRequirements", [&] { return mem->GetAllocatorRequirements(nullptr); }},
      {"Receive", [&] { return mem->Receive(nullptr); }},
      {"ReceiveMultiple", [&] { return mem->ReceiveMultiple(nullptr, 1, nullptr); }},
      {"EnumPins", [&] { return filter->EnumPins(nullptr); }},
      {"FindPin id", [&] {
         // A valid output pointer, so that the null name is the only thing left to refuse.
         IPin* p = nullptr;
         return filter->FindPin(nullptr, &p);
       }},
      {"FindPin out", [&] { return filter->FindPin(u"XForm In", nullptr); }},
      {"QueryFilterInfo", [&] { return filter->QueryFilterInfo(nullptr); }},
      {"QueryVendorInfo", [&] { return filter->QueryVendorInfo(nullptr); }},
      {"GetClassID", [&] { return filter->GetClassID(nullptr); }},
      {"GetState", [&] { return filter->GetState(0, nullptr); }},
      {"GetSyncSource", [&] { return filter->GetSyncSource(nullptr); }},
      {"filter QueryInterface", [&] { return filter->QueryInterface(IID_IBaseFilter, nullptr); }},
  };
  for (const auto& [what, call] : calls) EXPECT_EQ(call(), E_POINTER) << what;
  mem->Release();
}

TEST_F(Harness, OutputTakesTheDownstreamAllocatorFirst) {
  m_sink->m_pin.m_hasRequirements = true;
  // The fields are cBuffers, cbBuffer, cbAlign and cbPrefix. The zeros leave count and size open;
  // the sink insists only on 16 byte alignment and 8 bytes of prefix.
  m_sink->m_pin.m_requirements = {0, 0, 16, 8};
  ConnectAll();
  // A single sizing request means the first candidate was taken, and the checks below show that it
  // was the sink's own allocator.
  ASSERT_EQ(m_invert->m_seenRequests.size(), 1u);
  const ALLOCATOR_PROPERTIES& req = m_invert->m_seenRequests[0];
  EXPECT_EQ(req.cbAlign, 16);
  EXPECT_EQ(req.cbPrefix, 8);
  ASSERT_EQ(m_sink->m_pin.m_notified.size(), 1u);
  EXPECT_EQ(m_sink->m_pin.m_notified[0], m_sink->m_pin.Allocator());
  EXPECT_EQ(m_invert->Output()->Allocator(), m_sink->m_pin.Allocator());

  // The downstream requirements hold for the samples that flow.
  RunAll();
  ComPtr<IMediaSample> s;
  ASSERT_EQ(m_invert->Output()->GetDeliveryBuffer(s.Out(), nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // Writes the 8 prefix bytes in front of the data and the 96 bytes of the frame. If the allocator
  // had left out the prefix, this would run over the front of the buffer, which a memory checker
  // reports.
  std::memset(p - 8, 0, 8 + 96);
}

TEST_F(Harness, OutputFallsBackToANewAllocatorWithTheSameRequest) {
  struct Case {
    const char* what;
    bool noAllocator, refuseFirst;
    // How often an allocator was sized and how often the sink was told of one. Without a
    // downstream allocator only the new one is tried, giving 1 and 1. When the sink turns down its
    // own, each step happens once more for the replacement, giving 2 and 2.
    size_t requests, notifies;
  };
  const Case cases[] = {
      {"downstream has no allocator", true, false, 1, 1},
      {"downstream refuses its own allocator", false, true, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* sink = NewFilter<TestSink>();
    sink->m_pin.m_noAllocator = c.noAllocator;
    sink->m_pin.m_refuseFirstNotify = c.refuseFirst;
    sink->m_pin.m_hasRequirements = true;
    sink->m_pin.m_requirements = {0, 0, 0, 4};  // cbAlign 0 becomes 1
    // The invert filter lives through both cases, so its records must be emptied or the second
    // case would count the requests of the first.
    m_invert->m_seenRequests.clear();
    m_invert->m_allocatorsSized.clear();
    // The input connection made in the first case is kept; only the output is taken apart between
    // cases.
    if (!m_invert->Input()->IsConnected()) {
      ASSERT_EQ(m_source->m_pin.Connect(m_invert->InputPin(), nullptr), S_OK);
    }
    ASSERT_EQ(m_invert->OutputPin()->Connect(&sink->m_pin, nullptr), S_OK);
    ASSERT_EQ(m_invert->m_seenRequests.size(), c.requests);
    EXPECT_EQ(m_invert->m_seenRequests[0].cbAlign, 1);
    EXPECT_EQ(m_invert->m_seenRequests[0].cbPrefix, 4);
    if (c.requests == 2) {
      // The second try starts from the record the first try left.
      EXPECT_EQ(m_invert->m_seenRequests[1].cBuffers, m_invert->m_buffers);
      // The sink asked for a size of 0, so the 96 can only have been put there by the first
      // sizing.
      EXPECT_EQ(m_invert->m_seenRequests[1].cbBuffer, 96);
      EXPECT_EQ(m_invert->m_seenRequests[1].cbAlign, 1);
      EXPECT_EQ(m_invert->m_seenRequests[1].cbPrefix, 4);
      EXPECT_NE(m_invert->m_allocatorsSized[0], m_invert->m_allocatorsSized[1]);
    }
    ASSERT_EQ(sink->m_pin.m_notified.size(), c.notifies);
    // The last allocator announced to the sink has to be the one the output uses. If they
    // differed, the sink would prepare for samples that do not come from there.
    EXPECT_EQ(sink->m_pin.m_notified.back(), m_invert->Output()->Allocator());
    EXPECT_EQ(m_invert->m_allocatorsSized.back(), m_invert->Output()->Allocator());
    m_invert->OutputPin()->Disconnect();
    sink->m_pin.Disconnect();
    sink->Release();
  }
}

// Takes one sample through the input pin's states in turn: output missing, stopped, flushing,
// running. The sample is reused throughout, so only the state changes between the calls.
TEST_F(Harness, ReceiveChecksConnectionStateAndFlushing) {
  ASSERT_EQ(m_source->m_pin.Connect(m_invert->InputPin(), nullptr), S_OK);
  ASSERT_EQ(m_source->Run(0), S_OK);  // commits the allocator the samples come from
  IMemInputPin* mem = nullptr;
  ASSERT_EQ(m_invert->InputPin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mem)), S_OK);
  ComPtr<IMediaSample> s = InputSample();

  // The filter is stopped as well at this point, so the missing output connection is reported
  // ahead of the wrong state.
  EXPECT_EQ(mem->Receive(s.get()), VFW_E_NOT_CONNECTED) << "output not connected";
  EXPECT_EQ(m_invert->InputPin()->EndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(m_invert->InputPin()->BeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(m_invert->InputPin()->EndFlush(), VFW_E_NOT_CONNECTED);

  ASSERT_EQ(m_invert->OutputPin()->Connect(&m_sink->m_pin, nullptr), S_OK);
  EXPECT_EQ(mem->Receive(s.get()), VFW_E_WRONG_STATE) << "stopped";
  EXPECT_EQ(m_invert->InputPin()->EndOfStream(), VFW_E_WRONG_STATE);

  ASSERT_EQ(m_sink->Run(0), S_OK);
  ASSERT_EQ(m_invert->Run(0), S_OK);
  ASSERT_EQ(m_invert->InputPin()->BeginFlush(), S_OK);
  // Flushing answers S_FALSE and not an error: the caller should stop sending, but nothing has
  // gone wrong. The transform count below shows that the sample was turned away before any work
  // was done on it.
  EXPECT_EQ(mem->Receive(s.get()), S_FALSE) << "flushing";
  EXPECT_EQ(m_invert->m_transforms, 0);
  ASSERT_EQ(m_invert->InputPin()->EndFlush(), S_OK);
  // The sample came straight from the allocator and not through Push, so the test sets the length
  // of the data itself.
  s->SetActualDataLength(96);
  EXPECT_EQ(mem->Receive(s.get()), S_OK);
  EXPECT_EQ(m_sink->Samples().size(), 1u);

  // Preset to -1 so that the 2 below must have been written by ReceiveMultiple. It counts the
  // samples handled, and the same sample given twice counts twice.
  long done = -1;
  IMediaSample* batch[2] = {s.get(), s.get()};
  EXPECT_EQ(mem->ReceiveMultiple(batch, 2, &done), S_OK);
  EXPECT_EQ(done, 2);
  mem->Release();
}

TEST_F(Harness, ASampleAnnouncingAnotherTypeIsRefused) {
  ConnectAll();
  RunAll();
  FrameSpec f = MakeFrame(1, 0);
  CMediaType wide = MakeVideoType(16, 4);
  // The frame only points to the type, so the local must live until Push has returned.
  f.type = &wide;
  EXPECT_EQ(m_source->Push(f), VFW_E_INVALIDMEDIATYPE);
  CMediaType same = MakeVideoType(8, 4);
  // Announcing the type already in use is allowed; only a real change is refused. The sink
  // therefore ends up with one sample from two pushes.
  f.type = &same;
  EXPECT_EQ(m_source->Push(f), S_OK);
  EXPECT_EQ(m_sink->Samples().size(), 1u);
}

TEST_F(Harness, ADroppedSampleSendsOneQualityChangeAndMarksTheNextDiscontinuous) {
  ConnectAll();
  RunAll();
  m_invert->m_mode = TestInvert::Mode::kDrop;
  // A dropped frame still returns S_OK, because an error would tell the source to stop streaming.
  // Three drops lead to a single event.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m_source->Push(MakeFrame(BYTE(i), i)), S_OK);
  EXPECT_TRUE(m_sink->Samples().empty());
  EXPECT_EQ(m_graph.Count(EC_QUALITY_CHANGE), 1);

  m_invert->m_mode = TestInvert::Mode::kInvert;
  EXPECT_EQ(m_source->Push(MakeFrame(9, 9)), S_OK);
  EXPECT_EQ(m_source->Push(MakeFrame(10, 10)), S_OK);
  const auto got = m_sink->Samples();
  ASSERT_EQ(got.size(), 2u);
  // The input frames carry no discontinuity flag; the filter adds it to the first frame after the
  // gap and then clears it, so the second frame is unmarked.
  EXPECT_TRUE(got[0].discontinuity);
  EXPECT_FALSE(got[1].discontinuity);

  // Once per run: a new run reports again.
  StopAll();
  RunAll();
  m_invert->m_mode = TestInvert::Mode::kDrop;
  EXPECT_EQ(m_source->Push(MakeFrame(11, 11)), S_OK);
  // The graph's count runs on across both runs: one event from the first and one from the second.
  EXPECT_EQ(m_graph.Count(EC_QUALITY_CHANGE), 2);
}

TEST_F(Harness, ATransformFailureGoesUpstream) {
  ConnectAll();
  RunAll();
  m_invert->m_mode = TestInvert::Mode::kFail;
  // Unlike a drop, a failure hands its own code back to the source, here E_ABORT, and sends no
  // quality event.
  EXPECT_EQ(m_source->Push(MakeFrame(1, 0)), E_ABORT);
  EXPECT_TRUE(m_sink->Samples().empty());
  EXPECT_EQ(m_graph.Count(EC_QUALITY_CHANGE), 0);
  m_sink->m_receiveResult = VFW_E_RUNTIME_ERROR;  // so does a downstream failure
  m_invert->m_mode = TestInvert::Mode::kInvert;
  EXPECT_EQ(m_source->Push(MakeFrame(2, 0)), VFW_E_RUNTIME_ERROR);
}

TEST_F(Harness, EndOfStreamFlushAndSegmentsPassDownstream) {
  ConnectAll();
  RunAll();
  IPin* in = m_invert->InputPin();
  ASSERT_EQ(in->NewSegment(10, 20, 1.5), S_OK);
  ASSERT_EQ(m_source->Push(MakeFrame(1, 0)), S_OK);
  ASSERT_EQ(in->BeginFlush(), S_OK);
  // This frame is answered with S_FALSE and leaves no entry in the sink's call list, which is why
  // no Receive stands between BeginFlush and EndFlush below.
  EXPECT_EQ(m_source->Push(MakeFrame(2, 0)), S_FALSE);
  ASSERT_EQ(in->EndFlush(), S_OK);
  ASSERT_EQ(m_source->Push(MakeFrame(3, 0)), S_OK);
  ASSERT_EQ(in->EndOfStream(), S_OK);
  const std::vector<std::string> expected = {"NewSegment 10 20 1.500000", "Receive", "BeginFlush",
                                             "EndFlush", "Receive", "EndOfStream"};
  EXPECT_EQ(m_sink->Calls(), expected);
  // Besides passing the segment on, the filter's input keeps its values, and the flush in between
  // did not reset them.
  EXPECT_EQ(m_invert->Input()->CurrentStartTime(), 10);
  EXPECT_EQ(m_invert->Input()->CurrentRate(), 1.5);
  // Data only flows into an output pin's peer.
  EXPECT_EQ(m_invert->OutputPin()->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(m_invert->OutputPin()->BeginFlush(), E_UNEXPECTED);
}

TEST_F(Harness, StopWaitsForTheFrameInTransform) {
  ConnectAll();
  RunAll();
  m_invert->m_transformGate.Close();
  auto pushed = std::async(std::launch::async, [&] { return m_source->Push(MakeFrame(1, 0)); });
  // Waits until the frame is really inside Transform. Without this, Stop could run before the
  // frame arrived and would have nothing to wait for.
  m_invert->m_inTransform.WaitFor(1);

  std::atomic<int> transformedWhenStopReturned{-1};
  auto stopped = std::async(std::launch::async, [&] {
    const HRESULT hr = m_invert->Stop();
    // Read on the stopping thread right after Stop returns. A Stop that came back too early would
    // find 0 here, as the gate would still hold the frame.
    transformedWhenStopReturned = m_invert->m_transformed.Get();
    return hr;
  });
  // A slow machine cannot make this check fail: while the gate is closed, a Stop that waits for
  // the frame cannot finish, and a thread that has not started yet times out too.
  EXPECT_EQ(stopped.wait_for(milliseconds(30)), std::future_status::timeout) << "Stop did not wait";
  m_invert->m_transformGate.Open();
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(transformedWhenStopReturned, 1);
  EXPECT_EQ(pushed.get(), S_OK);  // the frame in progress still went out
  EXPECT_EQ(m_sink->Samples().size(), 1u);
  // The stopped input decommitted the allocator the source fills.
  EXPECT_EQ(m_source->Push(MakeFrame(2, 0)), VFW_E_NOT_COMMITTED);
}

// The third push waits for an output buffer inside Receive, where it holds the receive lock that
// Stop also needs. Stop must therefore decommit the output allocator before it waits for that
// lock; in the other order each would wait for the other for ever.
TEST_F(Harness, StopWakesAStreamBlockedOnAFullOutputAllocator) {
  m_sink->m_holdSamples = true;  // downstream keeps every output sample
  ConnectAll();
  RunAll();
  ASSERT_EQ(m_source->Push(MakeFrame(1, 0)), S_OK);
  // Both output buffers are now held by the sink, so the next frame finds none free.
  ASSERT_EQ(m_source->Push(MakeFrame(2, 0)), S_OK);
  auto blocked = std::async(std::launch::async, [&] { return m_source->Push(MakeFrame(3, 0)); });
  // The third frame holds an input sample once it is past the source (on a loaded machine
  // the stop could otherwise come first and meet it at the decommitted input allocator).
  auto* inputAllocator = static_cast<CBaseAllocator*>(m_invert->Input()->Allocator());
  while (inputAllocator->OutstandingBuffers() < 1) std::this_thread::yield();
  EXPECT_EQ(blocked.wait_for(milliseconds(30)), std::future_status::timeout) << "allocator not full";
  // Only this filter stops; the sink still holds its samples.
  EXPECT_EQ(m_invert->Stop(), S_OK);
  EXPECT_EQ(blocked.get(), VFW_E_WRONG_STATE);
  EXPECT_EQ(m_sink->Samples().size(), 2u);
}

// Three pushes are held at three different points, and the stop must free each in its own way.
// With two input buffers in use, the third push has none to fill.
TEST_F(Harness, StopWakesSourcesBlockedOnTheInputAllocator) {
  ConnectAll();
  RunAll();
  m_invert->m_transformGate.Close();
  // One frame sits in Transform, one waits for the receive lock, a third for a buffer.
  auto inTransform = std::async(std::launch::async, [&] { return m_source->Push(MakeFrame(1, 0)); });
  m_invert->m_inTransform.WaitFor(1);
  auto waitingForLock = std::async(std::launch::async, [&] { return m_source->Push(MakeFrame(2, 0)); });
  // The allocator is reached as CBaseAllocator to count the buffers in use. Two in use means that
  // the second frame is past the source's buffer request.
  auto* inputAllocator = static_cast<CBaseAllocator*>(m_invert->Input()->Allocator());
  while (inputAllocator->OutstandingBuffers() < 2) std::this_thread::yield();
  auto waitingForBuffer = std::async(std::launch::async, [&] { return m_source->Push(MakeFrame(3, 0)); });

  auto stopped = std::async(std::launch::async, [&] { return m_invert->Stop(); });
  // Collected before the gate opens, on purpose. It can only return if Stop decommits the input
  // allocator before waiting for the frame in Transform; with the steps swapped, the test would
  // hang here.
  EXPECT_EQ(waitingForBuffer.get(), VFW_E_NOT_COMMITTED);
  m_invert->m_transformGate.Open();
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(inTransform.get(), S_OK);
  // This push already had its buffer, so the decommit does not touch it. It fails later, in
  // Receive, because the filter has stopped.
  EXPECT_EQ(waitingForLock.get(), VFW_E_WRONG_STATE);
  for (CBaseFilter* f : Filters()) EXPECT_EQ(f->Stop(), S_OK);
  EXPECT_EQ(m_sink->Samples().size(), 1u);
}

TEST_F(Harness, StateChangesCommitAndDecommitTheAllocators) {
  ConnectAll();
  FILTER_STATE state;
  ASSERT_EQ(m_invert->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ComPtr<IMediaSample> s;
  EXPECT_EQ(m_invert->Output()->GetDeliveryBuffer(s.Out(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(m_invert->Pause(), S_OK);
  ASSERT_EQ(m_invert->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(m_invert->Output()->GetDeliveryBuffer(s.Out(), nullptr, nullptr, 0), S_OK);
  // The sample goes back to the allocator here, and the pointer is free for the last request
  // below.
  s.Reset();
  ASSERT_EQ(m_invert->Run(5), S_OK);
  ASSERT_EQ(m_invert->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(m_invert->Pause(), S_OK);
  ASSERT_EQ(m_invert->Run(6), S_OK);
  // Going from running to paused and back does not restart streaming. Only leaving the stopped
  // state counts as a start, and a second Stop in a row does not count as another stop.
  EXPECT_EQ(m_invert->m_starts, 1);
  ASSERT_EQ(m_invert->Stop(), S_OK);
  ASSERT_EQ(m_invert->Stop(), S_OK);
  EXPECT_EQ(m_invert->m_stops, 1);
  EXPECT_EQ(m_invert->Output()->GetDeliveryBuffer(s.Out(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST_F(Harness, APinThatCannotActivateLeavesTheFilterStopped) {
  // The output's allocator can only be committed with sizes set.
  class CNoSizeInvert : public TestInvert {
   public:
    // Reports success without setting any sizes, so the connection is made as usual and the
    // trouble appears only when Pause tries to commit the allocator.
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  };
  auto* invert = NewFilter<CNoSizeInvert>();
  ASSERT_EQ(m_source->m_pin.Connect(invert->InputPin(), nullptr), S_OK);
  ASSERT_EQ(invert->OutputPin()->Connect(&m_sink->m_pin, nullptr), S_OK);
  EXPECT_EQ(invert->Pause(), VFW_E_SIZENOTSET);
  FILTER_STATE state;
  invert->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  // The local filter is not in Filters(), so the test takes both connections apart at each end
  // before releasing it.
  m_source->m_pin.Disconnect();
  invert->InputPin()->Disconnect();
  invert->OutputPin()->Disconnect();
  m_sink->m_pin.Disconnect();
  invert->Release();
}

TEST_F(Harness, QualityMessagesPassUpstream) {
  ConnectAll();
  // Lives on the stack, so AddRef and Release return fixed numbers and the object does not delete
  // itself.
  struct Recorder : IQualityControl {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Notify(IBaseFilter* sender, Quality q) override {
      from = sender;
      late = q.Late;
      return S_OK;
    }
    HRESULT SetSink(IQualityControl*) override { return E_NOTIMPL; }
    IBaseFilter* from = nullptr;
    REFERENCE_TIME late = 0;
  } recorder;
  ComPtr<IQualityControl> out, in;
  ASSERT_EQ(m_invert->OutputPin()->QueryInterface(IID_IQualityControl, out.OutVoid()), S_OK);
  ASSERT_EQ(m_invert->InputPin()->QueryInterface(IID_IQualityControl, in.OutVoid()), S_OK);
  // The fields are type, proportion, lateness and time stamp, so 12345 is the value expected in
  // recorder.late.
  Quality q{Flood, 900, 12345, 0};
  // Upstream is the source pin, which has no quality handling of its own.
  EXPECT_EQ(out->Notify(m_sink, q), E_NOTIMPL);
  // The sink is set on the input pin although messages arrive at the output pin. The filter
  // carries them across, and a sink set here takes the place of the source pin.
  EXPECT_EQ(in->SetSink(&recorder), S_OK);
  EXPECT_EQ(out->Notify(m_sink, q), S_OK);
  // The sender is now the invert filter, although the call named m_sink: each filter passes the
  // message on in its own name.
  EXPECT_EQ(recorder.from, static_cast<IBaseFilter*>(m_invert));
  EXPECT_EQ(recorder.late, 12345);
}

TEST_F(Harness, FilterIdentityPinsAndEvents) {
  IBaseFilter* f = m_invert;
  CLSID clsid{};
  ASSERT_EQ(f->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kCLSID_TestInvert));

  // IPersist and IMediaFilter are the same pointer as IBaseFilter.
  void *bf = nullptr, *mf = nullptr, *pp = nullptr, *setup = nullptr;
  ASSERT_EQ(f->QueryInterface(IID_IBaseFilter, &bf), S_OK);
  ASSERT_EQ(f->QueryInterface(IID_IMediaFilter, &mf), S_OK);
  ASSERT_EQ(f->QueryInterface(IID_IPersist, &pp), S_OK);
  ASSERT_EQ(f->QueryInterface(IID_IAMovieSetup, &setup), S_OK);
  EXPECT_EQ(bf, mf);
  EXPECT_EQ(bf, pp);
  // No setup data: IAMovieSetup does nothing.
  EXPECT_EQ(static_cast<IAMovieSetup*>(setup)->Register(), S_FALSE);
  EXPECT_EQ(static_cast<IAMovieSetup*>(setup)->Unregister(), S_FALSE);
  // Each successful QueryInterface added a reference. The loop may treat the pointers as IUnknown
  // because every COM interface begins with it.
  for (void* p : {bf, mf, pp, setup}) static_cast<IUnknown*>(p)->Release();
  // A non-null start value, so the null below shows that a failed QueryInterface clears the
  // caller's pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->QueryInterface(IID_IMemAllocator, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // Pins in order, by enumeration.
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(f->EnumPins(pins.Out()), S_OK);
  IPin* got[3] = {};
  ULONG n = 0;
  EXPECT_EQ(pins->Next(3, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(got[0], m_invert->InputPin());
  EXPECT_EQ(got[1], m_invert->OutputPin());
  got[0]->Release();
  got[1]->Release();
  // The count may be left out only when one item is asked for; with more, the caller could not
  // tell how many were filled in.
  EXPECT_EQ(pins->Next(2, got, nullptr), E_POINTER);
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(1), S_OK);
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(clone.Out()), S_OK);
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  // The clone takes over the position as well: after Skip(1) its first pin is the output.
  EXPECT_EQ(got[0], m_invert->OutputPin());
  got[0]->Release();
  EXPECT_EQ(pins->Skip(5), S_FALSE);

  // Pin details.
  PIN_INFO info{};
  ASSERT_EQ(m_invert->OutputPin()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"XForm Out");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, f);
  // The filter pointer in PIN_INFO carries a reference that the caller has to give back; the graph
  // pointer in FILTER_INFO further down works the same way.
  info.pFilter->Release();
  LPWSTR id = nullptr;
  ASSERT_EQ(m_invert->InputPin()->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"XForm In");
  CoTaskMemFree(id);
  IPin* list[1];
  ULONG count = 1;
  EXPECT_EQ(m_invert->InputPin()->QueryInternalConnections(list, &count), E_NOTIMPL);
  LPWSTR vendor = nullptr;
  EXPECT_EQ(f->QueryVendorInfo(&vendor), E_NOTIMPL);

  // The graph: kept without a reference, reported, and told events.
  FILTER_INFO fi{};
  ASSERT_EQ(f->QueryFilterInfo(&fi), S_OK);
  EXPECT_EQ(std::u16string(fi.achName), u"f");
  EXPECT_EQ(fi.pGraph, static_cast<IFilterGraph*>(&m_graph));
  fi.pGraph->Release();
  EXPECT_EQ(m_invert->NotifyEvent(EC_COMPLETE, 5, 0), S_OK);
  const auto events = m_graph.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_COMPLETE);
  EXPECT_EQ(events[0].p1, 5);
  // The event was sent with 0 as its second parameter, yet the graph receives the filter itself,
  // so it can tell which filter has completed.
  EXPECT_EQ(events[0].p2, reinterpret_cast<LONG_PTR>(f));
  ASSERT_EQ(f->JoinFilterGraph(nullptr, nullptr), S_OK);
  // Without a graph there is nobody to tell, and the event is refused rather than queued.
  EXPECT_EQ(m_invert->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
  ASSERT_EQ(f->QueryFilterInfo(&fi), S_OK);
  EXPECT_EQ(fi.achName[0], 0);
  EXPECT_EQ(fi.pGraph, nullptr);
}

// A transform with pins of its own, made as the system makes them: output first.
class CNamedInvert : public TestInvert {
 public:
  CNamedInvert() : TestInvert(false) {
    HRESULT hr = S_OK;
    // The filter's lock is held while its pin pointers are filled in.
    CAutoLock lock(&m_csFilter);
    m_pOutput = new CTransformOutputPin(nullptr, this, &hr, u"Out");
    m_pInput = new CTransformInputPin(nullptr, this, &hr, u"In");
  }
};

TEST_F(Harness, FindPinComparesNamesExactly) {
  auto* named = NewFilter<CNamedInvert>();
  struct Case {
    const char16_t* name;
    CBasePin* expected;
  };
  // The near misses cover different case, a longer name, the standard pin name, the empty string,
  // a trailing space and a mere prefix.
  const Case cases[] = {{u"In", named->Input()}, {u"Out", named->Output()}, {u"in", nullptr},
                        {u"Input", nullptr},     {u"XForm In", nullptr},    {u"", nullptr},
                        {u"In ", nullptr},       {u"O", nullptr}};
  for (const Case& c : cases) {
    IPin* pin = reinterpret_cast<IPin*>(1);
    const HRESULT hr = named->FindPin(c.name, &pin);
    EXPECT_EQ(hr, c.expected ? S_OK : VFW_E_NOT_FOUND);
    EXPECT_EQ(pin, static_cast<IPin*>(c.expected));
    // A pin that was found comes with a reference of its own.
    if (pin) pin->Release();
  }
  // The input is pin 0 even though the output was created first, so the numbering does not depend
  // on the order of creation.
  EXPECT_EQ(named->GetPin(0), named->Input());
  EXPECT_EQ(named->GetPin(1), named->Output());
  EXPECT_EQ(named->GetPin(2), nullptr);
  named->Release();
}

TEST_F(Harness, StoppingDownstreamFirstEndsTheFrameInProgress) {
  // TearDown then stops the rest, disconnects and checks that nothing is left alive.
  ConnectAll();
  RunAll();
  ASSERT_EQ(m_source->Push(MakeFrame(1, 0)), S_OK);
  // Set after the first frame, so that one's buffer is free again and the sink keeps only the
  // second. The third then still gets an output buffer and reaches Transform.
  m_sink->m_holdSamples = true;
  ASSERT_EQ(m_source->Push(MakeFrame(2, 0)), S_OK);
  m_invert->m_transformGate.Close();
  auto pending = std::async(std::launch::async, [&] { return m_source->Push(MakeFrame(3, 0)); });
  // The counter includes the two earlier frames, so 3 means the pending one has arrived.
  m_invert->m_inTransform.WaitFor(3);
  // The sink stops first, as a graph stops renderers first; the frame in progress ends.
  EXPECT_EQ(m_sink->Stop(), S_OK);
  m_invert->m_transformGate.Open();
  // The invert filter itself is still running; the error arises from the stopped sink and travels
  // up to the source.
  EXPECT_EQ(pending.get(), VFW_E_WRONG_STATE);
}

// A source whose pin offers a list of types that the test can change.
class CListSource : public TestSource {
 public:
  class CListPin : public TestSourcePin {
   public:
    using TestSourcePin::TestSourcePin;
    // Valid indexes run from 0 to the size minus one. Past the end the answer is
    // VFW_S_NO_MORE_ITEMS, a success code, so callers have to compare with S_OK to know whether a
    // type was delivered.
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
      if (i < 0) return E_INVALIDARG;
      if (i >= int(m_types.size())) return VFW_S_NO_MORE_ITEMS;
      *pmt = m_types[size_t(i)];
      return S_OK;
    }
    // The widths 1, 2 and 3 double as position marks that WidthOf can read back.
    std::vector<CMediaType> m_types = {MakeVideoType(1, 1), MakeVideoType(2, 2), MakeVideoType(3, 3)};
  };
  CListSource() : m_list(this, &m_lock, &m_hr) {}
  // Only m_list is shown to the outside; the pin inherited from TestSource is not enumerated.
  CBasePin* GetPin(int n) override { return n == 0 ? &m_list : nullptr; }
  CListPin m_list;
};

// Valid only for types whose format block is a VIDEOINFOHEADER, as those built by MakeVideoType
// are; nothing is checked here.
LONG WidthOf(const AM_MEDIA_TYPE* mt) { return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth; }

// Runs without the fixture, so it keeps its own object count. The inner blocks make the
// enumerators go away before the source is released and the count compared.
TEST(Enumerators, MediaTypesInOrderWithSkipCloneAndResync) {
  const LONG baseline = CBaseObject::ObjectsActive();
  auto* source = NewFilter<CListSource>();
  {
    ComPtr<IEnumMediaTypes> e;
    ASSERT_EQ(source->m_list.EnumMediaTypes(e.Out()), S_OK);
    AM_MEDIA_TYPE* got[4] = {};
    ULONG n = 0;
    EXPECT_EQ(e->Next(4, got, &n), S_FALSE);
    ASSERT_EQ(n, 3u);
    for (ULONG i = 0; i < n; ++i) {
      EXPECT_EQ(WidthOf(got[i]), LONG(i + 1));
      DeleteMediaType(got[i]);
    }
    EXPECT_EQ(e->Next(2, got, nullptr), E_POINTER);
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    ComPtr<IEnumMediaTypes> clone;
    ASSERT_EQ(e->Clone(clone.Out()), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(WidthOf(got[0]), 3);
    DeleteMediaType(got[0]);
    // After Skip(2) one of the three types is left, so two more cannot be skipped.
    EXPECT_EQ(e->Skip(2), S_FALSE);

    // A changed list puts existing enumerators out of step until they are reset.
    source->m_list.m_types.pop_back();
    // The list was changed behind the pin's back, so the version has to be raised by hand;
    // enumerators compare it with the one they started from.
    source->m_list.IncrementTypeVersion();
    EXPECT_EQ(e->Next(1, got, &n), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Clone(clone.Out()), VFW_E_ENUM_OUT_OF_SYNC);
    // Reset takes over the current version and starts again at the first type, and the shortened
    // list then yields two.
    ASSERT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(4, got, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    for (ULONG i = 0; i < n; ++i) DeleteMediaType(got[i]);
  }
  {
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(source->EnumPins(pins.Out()), S_OK);
    // Pins have a version of their own on the filter. The list itself has not changed here, so the
    // same pin is found after the Reset.
    source->IncrementPinVersion();
    IPin* pin = nullptr;
    EXPECT_EQ(pins->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(pins->Reset(), S_OK);
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    EXPECT_EQ(pin, static_cast<IPin*>(&source->m_list));
    pin->Release();
  }
  source->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
}

}  // namespace
