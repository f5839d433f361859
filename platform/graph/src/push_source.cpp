#include "graph/push_source.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "lending_allocator.h"
#include "runtime.h"
#include "strmbase/filter.h"
#include "video_type.h"

namespace qv::graph {
namespace {

constexpr long kDefaultBuffers = 4;
constexpr LONG kBufferAlignment = 4096;

class CPushSource;

class CPushSourcePin final : public CBaseOutputPin {
 public:
  CPushSourcePin(CPushSource* source, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  // The source's own allocator first, whose samples can describe frames lying in the host's
  // memory; else downstream's, as any output pin.
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT BreakConnect() override;
  // Points a sample of the connection's allocator at the host's memory; S_FALSE when the
  // connection uses downstream's allocator, which cannot.
  HRESULT PointAt(IMediaSample* sample, BYTE* data, long size);
  // Nothing lies upstream of a source to pass quality messages to; they are noted only.
  HRESULT Notify(IBaseFilter*, Quality) override { return S_OK; }

 private:
  CPushSource* const m_source;
  CLendingAllocator* m_lending = nullptr;  // the connection's allocator when it is the source's own
};

// One frame lent by PushFrame: it stays on the host's stack until the streaming thread
// has finished with it.
struct Frame {
  const BYTE* data;
  long length;
  const FrameFiller* fill;  // instead of data, when set
  IMediaSample* filled;     // instead of both: a sample from GetFrameBuffer, already written
  const FrameProperties* props;
  HRESULT result = S_OK;
};

class CPushSource final : public CBaseFilter, public IPushSource {
 public:
  CPushSource(LPUNKNOWN pUnk, HRESULT* phr) : CBaseFilter("push source", pUnk, &m_csFilter, CLSID_PushSource, phr) {
    m_pin = std::make_unique<CPushSourcePin>(this, &m_csFilter, phr);
  }
  ~CPushSource() override {
    // A source released while streaming (outside any graph) still ends its thread.
    Stop();
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IPushSource) return GetInterface(static_cast<IPushSource*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

  HRESULT Pause() override;
  HRESULT Stop() override;

  // IPushSource
  HRESULT SetMediaType(const AM_MEDIA_TYPE* pmt) override;
  HRESULT SetBufferCount(long buffers) override;
  HRESULT SetSampleHook(SampleHook hook) override;
  HRESULT PushFrame(const BYTE* data, long length, const FrameProperties& props) override;
  HRESULT PushFrameWith(const FrameFiller& fill, const FrameProperties& props) override;
  HRESULT GetFrameBuffer(IMediaSample** sample) override;
  HRESULT GetFrameBufferAt(BYTE* data, long size, IMediaSample** sample) override;
  HRESULT PushSample(IMediaSample* sample, long length, const FrameProperties& props) override;
  HRESULT EndOfStream() override;

  // For the pin, under the filter lock.
  const CMediaType& Type() const { return m_type; }
  long BufferCount() const { return m_buffers; }

 private:
  HRESULT Push(Frame& frame);
  void StreamLoop();
  // `waited`: a host waits for the frame to be taken (PushFrame), else nobody does (PushSample).
  void DeliverFrame(Frame* frame, uint64_t index, bool waited);
  HRESULT Fill(IMediaSample* sample, const Frame& frame);
  void CompleteFrame(Frame* frame, HRESULT hr);
  void Abort(HRESULT hr);
  bool Stopping();

  CCritSec m_csFilter;
  std::unique_ptr<CPushSourcePin> m_pin;
  CMediaType m_type;  // set only while the pin is unconnected
  long m_buffers = kDefaultBuffers;

  std::mutex m_hookMutex;
  SampleHook m_hook;

  // Starting and ending the streaming thread; never taken by that thread.
  std::mutex m_threadMutex;
  std::thread m_thread;

  // The hand-over between PushFrame and the streaming thread.
  std::mutex m_queueMutex;
  std::condition_variable m_queueCv;
  bool m_active = false;    // a streaming thread runs
  bool m_stopping = false;  // Stop has begun
  long m_frameSize = 0;     // of the connection; set before the streaming thread starts
  Frame* m_pending = nullptr;
  bool m_pendingTaken = false;
  // Samples from GetFrameBuffer handed over with PushSample, oldest first: the host goes on
  // while the streaming thread delivers them (each holds a buffer, so the allocator bounds it).
  struct Queued {
    ComPtr<IMediaSample> sample;
    long length;
    FrameProperties props;
    CMediaType type;  // props.mediaType's copy, when set
  };
  std::deque<Queued> m_queued;
  bool m_eosQueued = false;
  bool m_eosDone = false;
  HRESULT m_streamError = S_OK;
  uint64_t m_frameIndex = 0;
};

CPushSourcePin::CPushSourcePin(CPushSource* source, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("push source output", source, lock, phr, u"Out"), m_source(source) {}

HRESULT CPushSourcePin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  const CMediaType& type = m_source->Type();
  return type.IsValid() && type == *pmt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPushSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || !m_source->Type().IsValid()) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_source->Type());
}

HRESULT CPushSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  if (pAlloc == nullptr || pProps == nullptr) return E_POINTER;
  long size = detail::Rgb24FrameSize(&m_source->Type());
  if (size <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  // The downstream pin's wishes are a floor: it may need buffers of its own to hold.
  pProps->cBuffers = std::max<LONG>(pProps->cBuffers, m_source->BufferCount());
  pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, size);
  // Frames are read and copied into these buffers whole: a buffer starting on a page (not
  // at the 16 bytes past one that a large allocation gets) keeps the kernel's and memcpy's
  // copies on their fast path.
  pProps->cbAlign = std::max<LONG>(pProps->cbAlign, kBufferAlignment);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= size && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CPushSourcePin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (pPin == nullptr || ppAlloc == nullptr) return E_POINTER;
  *ppAlloc = nullptr;
  m_lending = nullptr;
  ALLOCATOR_PROPERTIES props{};
  if (FAILED(pPin->GetAllocatorRequirements(&props))) props = ALLOCATOR_PROPERTIES{};
  if (props.cbAlign < 1) props.cbAlign = 1;
  HRESULT hr = S_OK;
  auto* lending = new (std::nothrow) CLendingAllocator(nullptr, nullptr, &hr);
  if (lending == nullptr) return E_OUTOFMEMORY;
  IMemAllocator* allocator = nullptr;
  if (SUCCEEDED(hr)) hr = lending->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  if (FAILED(hr)) {
    delete lending;
    return hr;
  }
  hr = DecideBufferSize(allocator, &props);
  if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(allocator, FALSE);
  if (SUCCEEDED(hr)) {
    *ppAlloc = allocator;
    m_lending = lending;
    return S_OK;
  }
  allocator->Release();
  return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CPushSourcePin::BreakConnect() {
  m_lending = nullptr;
  return CBaseOutputPin::BreakConnect();
}

HRESULT CPushSourcePin::PointAt(IMediaSample* sample, BYTE* data, long size) {
  CAutoLock lock(m_pLock);
  if (m_lending == nullptr || m_pAllocator == nullptr) return S_FALSE;
  return m_lending->PointAt(sample, data, size);
}

HRESULT CPushSource::SetMediaType(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  long size = detail::Rgb24FrameSize(pmt);
  if (size <= 0) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  if (m_pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  CMediaType type;
  HRESULT hr = type.Set(*pmt);
  if (FAILED(hr)) return hr;
  type.SetSampleSize(static_cast<ULONG>(size));
  type.SetTemporalCompression(FALSE);
  m_type = type;
  return m_type.FormatLength() == type.FormatLength() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPushSource::SetBufferCount(long buffers) {
  if (buffers < 1 || buffers > kMaxBuffers) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  if (m_pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  m_buffers = buffers;
  return S_OK;
}

HRESULT CPushSource::SetSampleHook(SampleHook hook) {
  std::lock_guard lock(m_hookMutex);
  m_hook = std::move(hook);
  return S_OK;
}

HRESULT CPushSource::Pause() {
  std::lock_guard threadLock(m_threadMutex);
  bool fromStopped = IsStopped();
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) || !fromStopped) return hr;
  long frameSize = 0;
  {
    CAutoLock lock(&m_csFilter);
    if (!m_pin->IsConnected()) return hr;
    frameSize = detail::Rgb24FrameSize(&m_type);
  }
  {
    std::lock_guard lock(m_queueMutex);
    m_active = true;
    m_stopping = false;
    m_frameSize = frameSize;
    m_eosQueued = m_eosDone = false;
    m_streamError = S_OK;
    m_frameIndex = 0;
    m_queued.clear();
  }
  m_thread = std::thread(&CPushSource::StreamLoop, this);
  return hr;
}

HRESULT CPushSource::Stop() {
  std::lock_guard threadLock(m_threadMutex);
  {
    std::lock_guard lock(m_queueMutex);
    m_stopping = true;
    m_queueCv.notify_all();
  }
  // Deactivating the pin decommits the allocator, which wakes a thread waiting for a buffer.
  HRESULT hr = CBaseFilter::Stop();
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();  // released from its own hook: it ends as it returns
    } else {
      m_thread.join();
    }
  }
  std::deque<Queued> dropped;  // given back to the allocator outside the lock
  std::lock_guard lock(m_queueMutex);
  dropped.swap(m_queued);
  m_active = false;
  m_stopping = false;
  m_queueCv.notify_all();
  return hr;
}

bool CPushSource::Stopping() {
  std::lock_guard lock(m_queueMutex);
  return m_stopping;
}

HRESULT CPushSource::PushFrame(const BYTE* data, long length, const FrameProperties& props) {
  if (data == nullptr && length > 0) return E_POINTER;
  if (length < 0) return E_INVALIDARG;
  Frame frame{data, length, nullptr, nullptr, &props};
  return Push(frame);
}

HRESULT CPushSource::PushFrameWith(const FrameFiller& fill, const FrameProperties& props) {
  if (!fill) return E_POINTER;
  Frame frame{nullptr, 0, &fill, nullptr, &props};
  return Push(frame);
}

HRESULT CPushSource::GetFrameBuffer(IMediaSample** sample) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  {
    CAutoLock lock(&m_csFilter);
    if (!m_pin->IsConnected()) return VFW_E_NOT_CONNECTED;
  }
  {
    std::lock_guard lock(m_queueMutex);
    if (!m_active || m_stopping || m_eosQueued) return VFW_E_WRONG_STATE;
    if (FAILED(m_streamError)) return m_streamError;
  }
  // Blocks while every buffer is downstream; Stop decommits the allocator to end the wait.
  HRESULT hr = m_pin->GetDeliveryBuffer(sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return Stopping() || hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
  return S_OK;
}

HRESULT CPushSource::GetFrameBufferAt(BYTE* data, long size, IMediaSample** sample) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  if (data == nullptr) return E_POINTER;
  {
    std::lock_guard lock(m_queueMutex);
    if (m_active && size < m_frameSize) return E_INVALIDARG;
  }
  HRESULT hr = GetFrameBuffer(sample);
  if (FAILED(hr)) return hr;
  hr = m_pin->PointAt(*sample, data, size);
  if (FAILED(hr)) {
    (*sample)->Release();
    *sample = nullptr;
  }
  return hr;
}

HRESULT CPushSource::PushSample(IMediaSample* sample, long length, const FrameProperties& props) {
  if (sample == nullptr) return E_POINTER;
  ComPtr<IMediaSample> owned(sample);  // the caller's reference
  if (length < 0 || length > sample->GetSize()) return E_INVALIDARG;
  if (props.hasTime && props.hasStop && props.stop < props.start) return VFW_E_START_TIME_AFTER_END;
  if (props.hasMediaTime && props.mediaStop < props.mediaStart) return VFW_E_START_TIME_AFTER_END;
  if (props.mediaType != nullptr && !IsWellFormedMediaType(props.mediaType)) return E_INVALIDARG;
  {
    CAutoLock lock(&m_csFilter);
    if (!m_pin->IsConnected()) return VFW_E_NOT_CONNECTED;
  }
  Queued queued{std::move(owned), length, props, CMediaType()};
  if (props.mediaType != nullptr) {
    HRESULT hr = queued.type.Set(*props.mediaType);
    if (FAILED(hr)) return hr;
    queued.props.mediaType = &queued.type;
  }
  std::lock_guard lock(m_queueMutex);
  if (!m_active || m_stopping || m_eosQueued) return VFW_E_WRONG_STATE;
  if (FAILED(m_streamError)) return m_streamError;
  if (length > m_frameSize) return E_INVALIDARG;
  m_queued.push_back(std::move(queued));
  m_queued.back().props.mediaType = props.mediaType != nullptr ? &m_queued.back().type : nullptr;
  m_queueCv.notify_all();
  return S_OK;
}

HRESULT CPushSource::Push(Frame& frame) {
  const FrameProperties& props = *frame.props;
  if (props.hasTime && props.hasStop && props.stop < props.start) return VFW_E_START_TIME_AFTER_END;
  if (props.hasMediaTime && props.mediaStop < props.mediaStart) return VFW_E_START_TIME_AFTER_END;
  if (props.mediaType != nullptr && !IsWellFormedMediaType(props.mediaType)) return E_INVALIDARG;
  // The streaming thread would wait for itself.
  if (detail::OnStreamingThread()) return VFW_E_WRONG_STATE;
  {
    CAutoLock lock(&m_csFilter);
    if (!m_pin->IsConnected()) return VFW_E_NOT_CONNECTED;
  }
  std::unique_lock lock(m_queueMutex);
  if (m_active && frame.length > m_frameSize) return E_INVALIDARG;
  m_queueCv.wait(lock, [&] { return m_pending == nullptr || !m_active || m_stopping; });
  if (!m_active || m_stopping || m_eosQueued) return VFW_E_WRONG_STATE;
  if (FAILED(m_streamError)) return m_streamError;

  m_pending = &frame;
  m_pendingTaken = false;
  m_queueCv.notify_all();
  m_queueCv.wait(lock, [&] { return m_pending != &frame || ((!m_active || m_stopping) && !m_pendingTaken); });
  if (m_pending == &frame) {
    // Stopped before the thread took it.
    m_pending = nullptr;
    m_queueCv.notify_all();
    return VFW_E_WRONG_STATE;
  }
  return frame.result;
}

HRESULT CPushSource::EndOfStream() {
  {
    CAutoLock lock(&m_csFilter);
    if (!m_pin->IsConnected()) return VFW_E_NOT_CONNECTED;
  }
  std::lock_guard lock(m_queueMutex);
  if (!m_active || m_stopping) return VFW_E_WRONG_STATE;
  if (FAILED(m_streamError)) return m_streamError;
  if (m_eosQueued) return S_FALSE;
  m_eosQueued = true;
  m_queueCv.notify_all();
  return S_OK;
}

void CPushSource::StreamLoop() {
  detail::MarkStreamingThread(true);
  for (;;) {
    Frame* frame = nullptr;
    std::optional<Queued> queued;
    uint64_t index = 0;
    {
      std::unique_lock lock(m_queueMutex);
      m_queueCv.wait(lock, [&] {
        return m_stopping || !m_queued.empty() || (m_pending != nullptr && !m_pendingTaken) ||
               (m_eosQueued && !m_eosDone);
      });
      if (m_stopping) break;
      if (!m_queued.empty()) {
        queued.emplace(std::move(m_queued.front()));
        m_queued.pop_front();
        if (queued->props.mediaType != nullptr) queued->props.mediaType = &queued->type;
        index = m_frameIndex++;
      } else if (m_pending != nullptr && !m_pendingTaken) {
        frame = m_pending;
        m_pendingTaken = true;
        index = m_frameIndex++;
      } else {
        m_eosDone = true;
      }
    }
    if (queued) {
      Frame filled{nullptr, queued->length, nullptr, queued->sample.get(), &queued->props};
      DeliverFrame(&filled, index, /*waited=*/false);
    } else if (frame != nullptr) {
      DeliverFrame(frame, index, /*waited=*/true);
    } else {
      m_pin->DeliverEndOfStream();
    }
  }
  detail::MarkStreamingThread(false);
}

void CPushSource::CompleteFrame(Frame* frame, HRESULT hr) {
  std::lock_guard lock(m_queueMutex);
  frame->result = hr;
  m_pending = nullptr;
  m_pendingTaken = false;
  m_queueCv.notify_all();
}

void CPushSource::Abort(HRESULT hr) {
  {
    std::lock_guard lock(m_queueMutex);
    if (m_stopping) return;
    m_streamError = hr;
  }
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

HRESULT CPushSource::Fill(IMediaSample* sample, const Frame& frame) {
  const FrameProperties& p = *frame.props;
  BYTE* buffer = nullptr;
  HRESULT hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  long length = frame.length;
  if (frame.filled != nullptr) {
    if (length > m_frameSize) return E_INVALIDARG;
  } else if (frame.fill != nullptr) {
    length = -1;
    try {
      hr = (*frame.fill)(buffer, std::min(sample->GetSize(), m_frameSize), &length);
    } catch (...) {
      hr = E_FAIL;  // nothing may unwind through the streaming thread
    }
    if (FAILED(hr)) return hr;
    if (length < 0) return E_INVALIDARG;
    if (length > std::min(sample->GetSize(), m_frameSize)) return VFW_E_BUFFER_OVERFLOW;
  } else if (length > 0) {
    if (length > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(buffer, frame.data, static_cast<size_t>(length));
  }
  if (length > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  hr = sample->SetActualDataLength(length);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME start = p.start, stop = p.stop;
  hr = p.hasTime ? sample->SetTime(&start, p.hasStop ? &stop : nullptr) : sample->SetTime(nullptr, nullptr);
  if (FAILED(hr)) return hr;
  LONGLONG mediaStart = p.mediaStart, mediaStop = p.mediaStop;
  hr = p.hasMediaTime ? sample->SetMediaTime(&mediaStart, &mediaStop) : sample->SetMediaTime(nullptr, nullptr);
  if (FAILED(hr)) return hr;
  sample->SetSyncPoint(p.syncPoint);
  sample->SetDiscontinuity(p.discontinuity);
  sample->SetPreroll(p.preroll);
  return sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(p.mediaType));
}

void CPushSource::DeliverFrame(Frame* frame, uint64_t index, bool waited) {
  ComPtr<IMediaSample> sample;
  HRESULT hr = S_OK;
  if (frame->filled != nullptr) {
    sample = ComPtr<IMediaSample>::Share(frame->filled);
  } else {
    // Blocks while every buffer is downstream; Stop decommits the allocator to end the wait.
    hr = m_pin->GetDeliveryBuffer(sample.Out(), nullptr, nullptr, 0);
  }
  if (FAILED(hr)) {
    // A decommitted allocator means its owner downstream is stopping, or this source is.
    bool stopping = Stopping() || hr == VFW_E_NOT_COMMITTED;
    if (waited) CompleteFrame(frame, stopping ? VFW_E_WRONG_STATE : hr);
    if (!stopping) Abort(hr);
    return;
  }
  hr = Fill(sample.get(), *frame);
  if (waited) CompleteFrame(frame, hr);  // the host's buffer is no longer read after this
  if (FAILED(hr)) {
    if (!waited) Abort(hr);  // nobody waits to be told: the stream fails
    return;
  }

  SampleHook hook;
  {
    std::lock_guard lock(m_hookMutex);
    hook = m_hook;
  }
  if (hook) {
    try {
      hr = hook(index, sample.get());
    } catch (...) {
      hr = E_FAIL;  // nothing may unwind through the streaming thread
    }
    if (FAILED(hr)) {
      Abort(hr);
      return;
    }
  }
  hr = m_pin->Deliver(sample.get());
  // A downstream filter that is stopped or whose allocator is decommitted is being stopped
  // (the graph stops renderers first); only other failures are the stream's.
  if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) Abort(hr);
}

}  // namespace

CUnknown* detail::CreatePushSourceObject(LPUNKNOWN pUnk, HRESULT* phr) {
  return NewObject<CPushSource>(pUnk, phr);
}

HRESULT CreatePushSource(REFIID riid, void** ppv) {
  return detail::CreateObject(detail::CreatePushSourceObject, riid, ppv);
}

}  // namespace qv::graph
