/*
 * Ends a stream in the host: each sample that arrives goes either to a callback on the streaming
 * thread or, when no callback is set, as a deep copy into a bounded queue that the host drains
 * with GetSample. The pin checks the stream's state and hands samples on to the filter, which
 * waits out a pause, counts and delivers. State changes, flushes and queue changes meet under one
 * mutex and condition variable, so any of them can wake a blocked streaming thread or host.
 * Accepted type and buffer request can be changed only while the pin is unconnected.
 */
#include "graph/sample_sink.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "graph/filter_graph.h"
#include "lending_allocator.h"
#include "runtime.h"
#include "strmbase/filter.h"
#include "video_type.h"

namespace qv::graph {
namespace {

constexpr size_t kDefaultQueueCapacity = 16;

class CSampleSink;

class CSampleSinkPin final : public CBaseInputPin {
 public:
  CSampleSinkPin(CSampleSink* sink, CCritSec* lock, HRESULT* phr);
  ~CSampleSinkPin() override;

  // The sink's own allocator, which can lend.
  HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT Lend(BYTE* data, long size);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

 private:
  CSampleSink* const m_sink;
  CLendingAllocator* m_lending = nullptr;  // referenced through m_lendingRef
  IMemAllocator* m_lendingRef = nullptr;
};

// Copies everything out of the sample, so that the sample can go back to its allocator while the
// copy waits in the queue. A null pointer or a length of zero leaves the data empty, and the rest
// is still captured.
ReceivedSample Capture(IMediaSample* sample) {
  ReceivedSample r;
  BYTE* data = nullptr;
  long length = sample->GetActualDataLength();
  if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && length > 0) {
    length = std::min(length, sample->GetSize());
    r.data.assign(data, data + length);
  }
  // The result itself is kept because GetTime has more than one success code: a sample may have a
  // start time but no stop time.
  r.timeResult = sample->GetTime(&r.start, &r.stop);
  r.hasMediaTime = sample->GetMediaTime(&r.mediaStart, &r.mediaStop) == S_OK;
  r.syncPoint = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  r.preroll = sample->IsPreroll() == S_OK;
  AM_MEDIA_TYPE* pmt = nullptr;
  // S_OK comes only with a type attached to this sample; S_FALSE means that the type has not
  // changed. The type is an allocated copy, which has to be freed here.
  if (sample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
    MediaTypeCopy mt;
    mt.majortype = pmt->majortype;
    mt.subtype = pmt->subtype;
    mt.formattype = pmt->formattype;
    mt.fixedSizeSamples = pmt->bFixedSizeSamples != FALSE;
    mt.temporalCompression = pmt->bTemporalCompression != FALSE;
    mt.sampleSize = pmt->lSampleSize;
    if (pmt->pbFormat != nullptr) mt.format.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
    r.mediaType = std::move(mt);
    DeleteMediaType(pmt);
  }
  return r;
}

class CSampleSink final : public CBaseFilter, public ISampleSink {
 public:
  CSampleSink(LPUNKNOWN pUnk, HRESULT* phr) : CBaseFilter("sample sink", pUnk, &m_csFilter, CLSID_SampleSink, phr) {
    m_pin = std::make_unique<CSampleSinkPin>(this, &m_csFilter, phr);
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ISampleSink) return GetInterface(static_cast<ISampleSink*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

  // The render state changes before the base class stops, so a streaming thread blocked in Render
  // or a host blocked in GetSample wakes and gives up. Samples already queued stay readable until
  // the next start.
  HRESULT Stop() override {
    {
      std::lock_guard lock(m_renderMutex);
      m_renderState = State_Stopped;
      m_renderCv.notify_all();
    }
    return CBaseFilter::Stop();
  }
  HRESULT Pause() override {
    // Read before the base class changes the state. Only a start from stopped resets the queue and
    // counts; pausing a running sink keeps them.
    bool fromStopped = IsStopped();
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    std::lock_guard lock(m_renderMutex);
    if (fromStopped) {
      m_queue.clear();
      m_samples = 0;
      m_endOfStream = false;
    }
    m_renderState = State_Paused;
    m_renderCv.notify_all();
    return hr;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    std::lock_guard lock(m_renderMutex);
    m_renderState = State_Running;
    m_renderCv.notify_all();
    return hr;
  }

  // ISampleSink
  HRESULT SetAcceptedType(const AM_MEDIA_TYPE* pmt) override {
    if (pmt != nullptr && !IsWellFormedMediaType(pmt)) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (m_pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    // The copy is built aside, so a failure leaves the previous type in force. Null removes the
    // restriction, and Accepts then takes any type for which Rgb24FrameSize gives a positive size.
    std::unique_ptr<CMediaType> type;
    if (pmt != nullptr) {
      type = std::make_unique<CMediaType>();
      HRESULT hr = type->Set(*pmt);
      if (FAILED(hr)) return hr;
    }
    std::lock_guard typeLock(m_typeMutex);
    m_accepted = std::move(type);
    return S_OK;
  }
  HRESULT SetBufferRequest(long buffers) override {
    if (buffers < 0 || buffers > kMaxBuffers) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (m_pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_bufferRequest = buffers;
    return S_OK;
  }
  HRESULT SetCallback(SampleCallback callback) override {
    std::lock_guard lock(m_renderMutex);
    m_callback = std::move(callback);
    return S_OK;
  }
  // Wakes a Render waiting for room, since a larger capacity may let it go on. A smaller one drops
  // nothing: with 10 samples queued and a new capacity of 4, the next sample waits until 3 are
  // left.
  HRESULT SetQueueCapacity(size_t capacity) override {
    if (capacity < 1) return E_INVALIDARG;
    std::lock_guard lock(m_renderMutex);
    m_capacity = capacity;
    m_renderCv.notify_all();
    return S_OK;
  }
  HRESULT GetSample(DWORD timeoutMs, ReceivedSample* sample) override {
    if (sample == nullptr) return E_POINTER;
    std::unique_lock lock(m_renderMutex);
    // A stopped sink receives nothing more: waiting on it would never end.
    auto ready = [this] { return !m_queue.empty() || m_renderState == State_Stopped; };
    if (timeoutMs == kInfinite) {
      m_renderCv.wait(lock, ready);
    } else if (!m_renderCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return kWaitTimedOut;
    }
    // Reached with an empty queue only when the sink is stopped. A stopped sink still hands out
    // what it has queued before it reports this.
    if (m_queue.empty()) return VFW_E_WRONG_STATE;
    *sample = std::move(m_queue.front());
    m_queue.pop_front();
    m_renderCv.notify_all();
    return S_OK;
  }
  HRESULT LendNextBuffer(BYTE* data, long size) override { return m_pin->Lend(data, size); }
  HRESULT GetCounts(uint64_t* samples, bool* endOfStream) override {
    if (samples == nullptr || endOfStream == nullptr) return E_POINTER;
    std::lock_guard lock(m_renderMutex);
    *samples = m_samples;
    *endOfStream = m_endOfStream;
    return S_OK;
  }

  // For the pin.
  HRESULT Accepts(const AM_MEDIA_TYPE* pmt) {
    std::lock_guard lock(m_typeMutex);
    if (m_accepted) return *m_accepted == *pmt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return detail::Rgb24FrameSize(pmt) > 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  long BufferRequest() {
    CAutoLock lock(&m_csFilter);
    return m_bufferRequest;
  }
  HRESULT Render(IMediaSample* sample);
  HRESULT RenderEndOfStream();
  void SetFlushing(bool flushing) {
    std::lock_guard lock(m_renderMutex);
    m_flushing = flushing;
    if (flushing) m_queue.clear();
    m_renderCv.notify_all();
  }

 private:
  // Waits out a pause; the answer for a stream that may not go on, or S_OK.
  HRESULT WaitUntilRunning(std::unique_lock<std::mutex>& lock) {
    // A flush also ends the wait, or a paused sink could not be flushed. Stopped is tested first
    // and so wins over a flush under way.
    m_renderCv.wait(lock, [this] { return m_renderState != State_Paused || m_flushing; });
    if (m_renderState == State_Stopped) return VFW_E_WRONG_STATE;
    if (m_flushing) return S_FALSE;
    return S_OK;
  }

  // Declared before the pin, which keeps a pointer to it: members are destroyed in reverse order,
  // so the lock outlives the pin.
  CCritSec m_csFilter;
  std::unique_ptr<CSampleSinkPin> m_pin;
  long m_bufferRequest = 0;  // under m_csFilter

  std::mutex m_typeMutex;
  std::unique_ptr<CMediaType> m_accepted;

  // Rendering: the stream's view of the state, the callback and the queue.
  std::mutex m_renderMutex;
  std::condition_variable m_renderCv;
  FILTER_STATE m_renderState = State_Stopped;
  bool m_flushing = false;
  SampleCallback m_callback;
  std::deque<ReceivedSample> m_queue;
  size_t m_capacity = kDefaultQueueCapacity;
  uint64_t m_samples = 0;
  bool m_endOfStream = false;
};

HRESULT CSampleSink::Render(IMediaSample* sample) {
  std::unique_lock lock(m_renderMutex);
  HRESULT hr = WaitUntilRunning(lock);
  if (hr != S_OK) return hr;
  // Counted before delivery, so a sample later given up to a stop or flush while waiting for room
  // is included.
  ++m_samples;
  if (m_callback) {
    // Called through a copy and without the lock, so the callback may use sink methods that take
    // this mutex, even SetCallback; a replacement applies from the next sample.
    SampleCallback callback = m_callback;
    lock.unlock();
    try {
      return callback(sample);
    } catch (...) {
      return E_FAIL;  // nothing may unwind through the streaming thread
    }
  }
  // The frame is copied without the lock, so the host can take samples meanwhile. State and
  // flushing may change in that time, which is why both are tested again below.
  lock.unlock();
  ReceivedSample copy = Capture(sample);
  lock.lock();
  // A full queue holds the stream back until the host takes a sample or the graph stops.
  m_renderCv.wait(lock, [this] { return m_queue.size() < m_capacity || m_renderState == State_Stopped || m_flushing; });
  if (m_renderState == State_Stopped) return VFW_E_WRONG_STATE;
  if (m_flushing) return S_FALSE;
  m_queue.push_back(std::move(copy));
  m_renderCv.notify_all();
  return S_OK;
}

HRESULT CSampleSink::RenderEndOfStream() {
  SampleCallback callback;
  {
    std::unique_lock lock(m_renderMutex);
    HRESULT hr = WaitUntilRunning(lock);
    if (hr != S_OK) return hr;
    m_endOfStream = true;
    callback = m_callback;
    // The marker follows the last sample in order and does not wait for room: a full queue of 16
    // grows to 17.
    if (!callback) {
      ReceivedSample marker;
      marker.endOfStream = true;
      m_queue.push_back(std::move(marker));
      m_renderCv.notify_all();
    }
  }
  // The null sample tells the callback that the stream has ended. Its result and any exception are
  // ignored, so completion is still reported to the graph.
  if (callback) {
    try {
      callback(nullptr);
    } catch (...) {
    }
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

CSampleSinkPin::CSampleSinkPin(CSampleSink* sink, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("sample sink input", sink, lock, phr, u"In"), m_sink(sink) {}

CSampleSinkPin::~CSampleSinkPin() {
  if (m_lendingRef != nullptr) m_lendingRef->Release();
}

HRESULT CSampleSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  *ppAllocator = nullptr;
  CAutoLock lock(m_pLock);
  // Created once and kept across connections through the pin's own reference. The first call
  // leaves three references: the pin's, the one in m_pAllocator and the caller's.
  if (m_lendingRef == nullptr) {
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CLendingAllocator(nullptr, nullptr, &hr);
    if (allocator == nullptr) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete allocator;
      return hr;
    }
    allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_lendingRef));
    m_lending = allocator;
  }
  if (m_pAllocator == nullptr) {
    m_lendingRef->AddRef();
    m_pAllocator = m_lendingRef;
  }
  m_pAllocator->AddRef();
  *ppAllocator = m_pAllocator;
  return S_OK;
}

// Null with size 0 withdraws a loan not yet used. The allocator uses a loan only if it is at least
// as large as the sample's own buffer.
HRESULT CSampleSinkPin::Lend(BYTE* data, long size) {
  if (size < 0 || (data == nullptr && size != 0)) return E_INVALIDARG;
  CAutoLock lock(m_pLock);
  // Upstream may use an allocator of its own: nothing is lent then.
  if (m_lendingRef == nullptr || m_pAllocator != m_lendingRef) return S_FALSE;
  m_lending->Lend(data, size);
  return S_OK;
}

HRESULT CSampleSinkPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return m_sink->Accepts(pmt);
}

HRESULT CSampleSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_sink->Render(pSample);
}

HRESULT CSampleSinkPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_sink->RenderEndOfStream();
}

HRESULT CSampleSinkPin::BeginFlush() {
  // The base class refuses new samples first, so nothing can enter the queue after SetFlushing has
  // cleared it. EndFlush goes the other way round: the sink is ready before the pin accepts
  // samples again.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (SUCCEEDED(hr)) m_sink->SetFlushing(true);
  return hr;
}

HRESULT CSampleSinkPin::EndFlush() {
  m_sink->SetFlushing(false);
  return CBaseInputPin::EndFlush();
}

HRESULT CSampleSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  long buffers = m_sink->BufferRequest();
  // Zero means no wish, and upstream then chooses alone. Otherwise the push source takes the
  // larger value: a request for 6 against its default of 4 gives 6 buffers, and the size of 0 is
  // raised to the frame size.
  if (buffers == 0) return E_NOTIMPL;
  // Page-aligned buffers, as the push source asks for its own: composed frames are written
  // into them whole.
  *pProps = ALLOCATOR_PROPERTIES{static_cast<LONG>(buffers), 0, 4096, 0};
  return S_OK;
}

}  // namespace

CUnknown* detail::CreateSampleSinkObject(LPUNKNOWN pUnk, HRESULT* phr) {
  return NewObject<CSampleSink>(pUnk, phr);
}

HRESULT CreateSampleSink(REFIID riid, void** ppv) {
  return detail::CreateObject(detail::CreateSampleSinkObject, riid, ppv);
}

}  // namespace qv::graph
