// Small filters of the tests' own, built on the framework: a source pushed by the test,
// a sink that records what reaches it, a transform that inverts bytes, and a stand-in
// graph that records events. Connected pin to pin, with no graph manager.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "quorvane/com_ptr.h"
#include "strmbase/streams.h"
#include "win32/dib_layout.h"

namespace qvtest {

// {52C1B6D0-9C43-4B9B-A1E4-0B7C5E0F1A01} and neighbours: classes of the tests.
constexpr CLSID kCLSID_TestSource = {0x52C1B6D0, 0x9C43, 0x4B9B, {0xA1, 0xE4, 0x0B, 0x7C, 0x5E, 0x0F, 0x1A, 0x01}};
// The three class ids differ in their last byte.
constexpr CLSID kCLSID_TestSink = {0x52C1B6D0, 0x9C43, 0x4B9B, {0xA1, 0xE4, 0x0B, 0x7C, 0x5E, 0x0F, 0x1A, 0x02}};
constexpr CLSID kCLSID_TestInvert = {0x52C1B6D0, 0x9C43, 0x4B9B, {0xA1, 0xE4, 0x0B, 0x7C, 0x5E, 0x0F, 0x1A, 0x03}};

using qv::ComPtr;

// A 24-bit RGB video type with a VIDEOINFOHEADER; rows padded to 4 bytes.
inline CMediaType MakeVideoType(LONG width, LONG height, const GUID& subtype = MEDIASUBTYPE_RGB24) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  // The sign of the height is passed on as a flag and the size as a positive number. At 3 bytes a
  // pixel, a width of 8 gives rows of 24 bytes and a width of 5 gives 15, padded to 16.
  vih.bmiHeader = qv::DibLayout::Make(width, height < 0 ? -height : height, 3, height > 0).value().Header();
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
  // The source and the transform size their buffers from this value. For 8 by 4 it is 4 rows of 24
  // bytes, or 96.
  mt.SetSampleSize(vih.bmiHeader.biSizeImage);
  return mt;
}

// Opens and closes for threads of a test: waiters block until it opens.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested under the lock, so a wake-up without cause goes back to waiting and
    // an Open before the wait is not missed. Passing through does not close the gate.
    m_cv.wait(lock, [&] { return m_open; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Starts open, so threads are held up only in tests that call Close.
  bool m_open = true;
};

// Counts up and lets a test wait for a value.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_value;
    m_cv.notify_all();
  }
  void WaitFor(int value) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Compares with >=, so a count that has already passed the value returns at once. The count is
    // not reset, so values are totals since construction, and there is no timeout.
    m_cv.wait(lock, [&] { return m_value >= value; });
  }
  int Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_value = 0;
};

// What a sample carried, as a test reads it back.
struct SampleRecord {
  std::vector<BYTE> data;
  HRESULT timeResult = S_OK;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  HRESULT mediaTimeResult = S_OK;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool sync = false;
  bool preroll = false;
  bool discontinuity = false;
};

// Copies the bytes out, so the record stays good after the sample has gone back to its allocator.
inline SampleRecord Record(IMediaSample* s) {
  SampleRecord r;
  BYTE* p = nullptr;
  s->GetPointer(&p);
  r.data.assign(p, p + s->GetActualDataLength());
  r.timeResult = s->GetTime(&r.start, &r.stop);
  r.mediaTimeResult = s->GetMediaTime(&r.mediaStart, &r.mediaStop);
  // S_FALSE means no here and is a success code too, so the answer is compared with S_OK and not
  // tested with SUCCEEDED.
  r.sync = s->IsSyncPoint() == S_OK;
  r.preroll = s->IsPreroll() == S_OK;
  r.discontinuity = s->IsDiscontinuity() == S_OK;
  return r;
}

// A graph stand-in: filters join it to post events, which it records.
class FakeGraph : public IFilterGraph, public IMediaEventSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both bases carry an IUnknown. It is answered through IFilterGraph each time, so the object
    // has one COM identity whichever interface was asked.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
      *ppv = static_cast<IFilterGraph*>(this);
    } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
      *ppv = static_cast<IMediaEventSink*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++m_refs); }
  // The count is kept but frees nothing. Refs() lets a test see whether the filters gave back what
  // they took.
  ULONG Release() override { return ULONG(--m_refs); }  // lives on the test's stack

  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

  HRESULT Notify(long code, LONG_PTR p1, LONG_PTR p2) override {
    // Events may be posted from a streaming thread while the test reads them, hence the lock. The
    // parameters are stored as plain numbers, with no reference taken on what they may point to.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({code, p1, p2});
    return S_OK;
  }

  struct Event {
    long code;
    LONG_PTR p1, p2;
  };
  // Returns a copy, so the caller can walk the events without holding the lock.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  int Count(long code) {
    int n = 0;
    for (const Event& e : Events()) n += e.code == code;
    return n;
  }
  long Refs() const { return m_refs; }

 private:
  std::atomic<long> m_refs{0};
  std::mutex m_mutex;
  std::vector<Event> m_events;
};

// ---- source ----

class TestSource;

class TestSourcePin : public CBaseOutputPin {
 public:
  TestSourcePin(TestSource* filter, CCritSec* lock, HRESULT* phr);

  // The pin accepts exactly the type it offers, so changing m_type before connecting changes both.
  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == m_type ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Recorded before the count and size are overwritten, so a test can see what was asked for on
    // entry. Alignment and prefix pass through to the allocator unchanged.
    m_seenRequests.push_back(*props);
    props->cBuffers = m_buffers;
    props->cbBuffer = LONG(m_type.GetSampleSize());
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = alloc->SetProperties(props, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed and still grant fewer buffers than requested, so the count is
    // checked separately.
    return actual.cBuffers < m_buffers ? E_FAIL : S_OK;
  }

  CMediaType m_type = MakeVideoType(8, 4);
  LONG m_buffers = 2;
  std::vector<ALLOCATOR_PROPERTIES> m_seenRequests;
};

// What the source stamps on a pushed frame.
struct FrameSpec {
  std::vector<BYTE> data;
  bool hasTime = true;
  bool hasStop = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool hasMediaTime = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  bool sync = true;
  bool preroll = false;
  bool discontinuity = false;
  // When not null, this type is attached to the sample, as in a format change in mid-stream.
  const AM_MEDIA_TYPE* type = nullptr;
};

class TestSource : public CBaseFilter {
 public:
  TestSource() : CBaseFilter("test source", nullptr, &m_lock, kCLSID_TestSource), m_pin(this, &m_lock, &m_hr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // On the calling thread, as a streaming thread would: waits for a buffer, fills and
  // stamps it, delivers it. Returns the first failure or what Receive answered.
  HRESULT Push(const FrameSpec& f) {
    IMediaSample* s = nullptr;
    // Blocks while all buffers are out, for instance when a sink holds on to them. A failure here
    // means nothing was delivered.
    HRESULT hr = m_pin.GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Data beyond the buffer is cut off: 100 bytes pushed into a 96-byte buffer deliver 96.
    const size_t n = std::min<size_t>(f.data.size(), size_t(s->GetSize()));
    if (n) std::memcpy(p, f.data.data(), n);
    s->SetActualDataLength(long(n));
    REFERENCE_TIME start = f.start, stop = f.stop;
    // A null pointer marks the time as missing. Without hasStop the sample has a start time alone;
    // without hasTime it has none.
    s->SetTime(f.hasTime ? &start : nullptr, f.hasStop ? &stop : nullptr);
    LONGLONG ms = f.mediaStart, me = f.mediaStop;
    if (f.hasMediaTime) s->SetMediaTime(&ms, &me);
    s->SetSyncPoint(f.sync);
    s->SetPreroll(f.preroll);
    s->SetDiscontinuity(f.discontinuity);
    if (f.type) s->SetMediaType(const_cast<AM_MEDIA_TYPE*>(f.type));
    hr = m_pin.Deliver(s);
    // Drops the source's own reference. A receiver that wants the sample for longer must have
    // added one during Deliver.
    s->Release();
    return hr;
  }

  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  // Must stay below m_lock and m_hr. Members are built in this order, and the pin's constructor is
  // given the address of both; m_hr set up later would wipe a result written there.
  TestSourcePin m_pin;
};

// Defined here because passing the filter on as its base class needs the complete TestSource.
inline TestSourcePin::TestSourcePin(TestSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("test source pin", filter, lock, phr, u"Out") {}

// ---- sink ----

class TestSink;

class TestSinkPin : public CBaseInputPin {
 public:
  TestSinkPin(TestSink* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // With a type set, the sink takes exactly that one; otherwise the major type alone decides, so
    // other subtypes and sizes pass.
    if (m_accepted.IsValid()) return *pmt == m_accepted ? S_OK : S_FALSE;
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Video) ? S_OK : S_FALSE;
  }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    if (!m_hasRequirements) return E_NOTIMPL;
    *props = m_requirements;
    return S_OK;
  }
  HRESULT GetAllocator(IMemAllocator** pp) override {
    // Simulates a sink with nothing to offer, which leaves it to the output pin to find an
    // allocator.
    if (m_noAllocator) {
      if (pp) *pp = nullptr;
      return VFW_E_NO_ALLOCATOR;
    }
    return CBaseInputPin::GetAllocator(pp);
  }
  HRESULT NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) override {
    // Recorded before the refusal, so the list shows every attempt. With m_refuseFirstNotify set,
    // the first allocator is turned down and the second goes to the base class.
    m_notified.push_back(alloc);
    if (m_refuseFirstNotify && m_notified.size() == 1) return E_FAIL;
    return CBaseInputPin::NotifyAllocator(alloc, readOnly);
  }
  HRESULT Receive(IMediaSample* s) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) override;

  CMediaType m_accepted;  // invalid: any video type
  bool m_hasRequirements = false;
  ALLOCATOR_PROPERTIES m_requirements{};
  bool m_noAllocator = false;
  bool m_refuseFirstNotify = false;
  std::vector<IMemAllocator*> m_notified;  // not referenced; compared only
  TestSink* m_sink();
};

class TestSink : public CBaseFilter {
 public:
  TestSink() : CBaseFilter("test sink", nullptr, &m_lock, kCLSID_TestSink), m_pin(this, &m_lock, &m_hr) {}
  ~TestSink() override { ReleaseHeld(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  std::vector<SampleRecord> Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  void ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The list is emptied under the lock but the samples are released outside it. Releasing one
      // returns its buffer and can wake a thread waiting for it, which may then want this mutex in
      // Receive.
      held.swap(m_held);
    }
    for (IMediaSample* s : held) s->Release();
  }

  void Log(std::string call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  TestSinkPin m_pin;
  std::mutex m_mutex;
  std::vector<SampleRecord> m_samples;
  std::vector<std::string> m_calls;
  std::vector<IMediaSample*> m_held;  // referenced
  // While set, received samples keep their buffers. With the source's default of two buffers, a
  // directly connected sink makes the third Push wait until ReleaseHeld.
  std::atomic<bool> m_holdSamples{false};
  HRESULT m_receiveResult = S_OK;
  Counter m_received;
};

inline TestSinkPin::TestSinkPin(TestSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("test sink pin", filter, lock, phr, u"In") {}
inline TestSink* TestSinkPin::m_sink() { return static_cast<TestSink*>(m_pFilter); }

inline HRESULT TestSinkPin::Receive(IMediaSample* s) {
  // The base class goes first and can turn the sample away, for instance during a flush. Such a
  // sample is neither recorded nor counted.
  HRESULT hr = CBaseInputPin::Receive(s);
  if (hr != S_OK) return hr;
  TestSink* sink = m_sink();
  {
    std::lock_guard<std::mutex> lock(sink->m_mutex);
    sink->m_samples.push_back(Record(s));
    sink->m_calls.push_back("Receive");
    if (sink->m_holdSamples) {
      s->AddRef();
      sink->m_held.push_back(s);
    }
  }
  // Counted after the record is stored, so a test that has waited for n samples finds at least n
  // in Samples().
  sink->m_received.Add();
  return sink->m_receiveResult;
}
inline HRESULT TestSinkPin::EndOfStream() {
  m_sink()->Log("EndOfStream");
  return S_OK;
}
inline HRESULT TestSinkPin::BeginFlush() {
  // Logged before the base class acts, so the log has the order in which calls arrived.
  m_sink()->Log("BeginFlush");
  return CBaseInputPin::BeginFlush();
}
inline HRESULT TestSinkPin::EndFlush() {
  m_sink()->Log("EndFlush");
  return CBaseInputPin::EndFlush();
}
inline HRESULT TestSinkPin::NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) {
  // The rate is printed with six decimals, so 0, 100 and 1.0 read "NewSegment 0 100 1.000000".
  m_sink()->Log("NewSegment " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(r));
  return CBasePin::NewSegment(a, b, r);
}

// ---- transform ----

// Inverts every byte; the mode decides what Transform answers.
class TestInvert : public CTransformFilter {
 public:
  enum class Mode { kInvert, kDrop, kFail };

  // Default pins unless a derived filter makes its own.
  explicit TestInvert(bool defaultPins = true) : CTransformFilter("test invert", nullptr, kCLSID_TestInvert) {
    // Asking for a pin makes the base class create its default pins. Without it the pin pointers
    // stay null until someone asks, and Input() would return null.
    if (defaultPins) GetPin(0);
  }

  HRESULT CheckInputType(const CMediaType* mt) override {
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video)) return E_FAIL;
    if (!IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24)) return E_FAIL;
    // A wrong format type has a code of its own, so a test can tell this refusal from the two
    // above.
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
    return S_OK;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in == *out ? S_OK : E_FAIL;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    // The output side offers the input's type, so there is nothing to offer before the input is
    // connected.
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    m_seenRequests.push_back(*props);
    props->cBuffers = m_buffers;
    props->cbBuffer = LONG(m_pInput->CurrentMediaType().GetSampleSize());
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = alloc->SetProperties(props, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cBuffers < props->cBuffers || actual.cbBuffer < props->cbBuffer) return E_FAIL;
    // Listed only after the allocator has granted both count and size, so refused ones show up in
    // m_seenRequests alone.
    m_allocatorsSized.push_back(alloc);
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    ++m_transforms;
    // Signals arrival before the gate and m_transformed after it. A test can close the gate, wait
    // here for a sample to be inside, act, and then open it.
    m_inTransform.Add();
    m_transformGate.Wait();
    m_transformed.Add();
    // Read after the gate, so a mode changed while a sample is held there applies to that sample.
    switch (m_mode.load()) {
      case Mode::kDrop:
        // A success code other than S_OK: the sample is to be dropped without this counting as an
        // error.
        return S_FALSE;
      case Mode::kFail:
        return E_ABORT;
      case Mode::kInvert:
        break;
    }
    BYTE *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    // Limited by both the input's data and the output's room, so neither buffer is overrun. Each
    // byte is flipped, 0x0F becoming 0xF0.
    const long n = std::min(in->GetActualDataLength(), out->GetSize());
    for (long i = 0; i < n; ++i) dst[i] = BYTE(~src[i]);
    out->SetActualDataLength(n);
    return S_OK;
  }
  HRESULT StartStreaming() override {
    ++m_starts;
    // True only when both the receive lock and the filter lock pass the check. Stored for the test
    // to assert, as the locks are released again by then.
    m_receiveLockHeldAtStart = CritCheckIn(&m_csReceive) && CritCheckIn(&m_csFilter);
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++m_stops;
    m_receiveLockHeldAtStop = CritCheckIn(&m_csReceive) && CritCheckIn(&m_csFilter);
    return S_OK;
  }

  CTransformInputPin* Input() { return m_pInput; }
  CTransformOutputPin* Output() { return m_pOutput; }
  CBasePin* InputPin() { return GetPin(0); }
  CBasePin* OutputPin() { return GetPin(1); }

  // Atomic because a test may change it while a streaming thread is inside Transform.
  std::atomic<Mode> m_mode{Mode::kInvert};
  LONG m_buffers = 2;
  std::vector<ALLOCATOR_PROPERTIES> m_seenRequests;
  std::vector<IMemAllocator*> m_allocatorsSized;  // not referenced; compared only
  std::atomic<int> m_transforms{0};
  Counter m_inTransform;
  Counter m_transformed;
  Gate m_transformGate;
  int m_starts = 0;
  int m_stops = 0;
  bool m_receiveLockHeldAtStart = false;
  bool m_receiveLockHeldAtStop = false;
};

// Makes a filter with one reference held by the test.
template <typename F>
F* NewFilter() {
  F* f = new F();
  // A new filter starts with a count of zero, so this makes it 1. The test must release that
  // reference, which destroys the filter once nothing else holds it.
  f->AddRef();
  return f;
}

}  // namespace qvtest
