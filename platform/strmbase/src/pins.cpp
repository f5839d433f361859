/*
 * Connects filters pin to pin, agrees on a media type and an allocator, and then moves samples
 * downstream. Connect checks the peer and walks candidate types through AgreeMediaType and
 * TryMediaTypes; AttemptConnection calls the peer's ReceiveConnection before its own
 * CompleteConnect, where an output pin settles the allocator. m_pConnected, m_mt and m_pAllocator
 * carry the result, and Disconnect undoes it through BreakConnect. On an output pin, Active
 * commits the allocator that GetDeliveryBuffer draws from, and Inactive decommits it. Connect,
 * ReceiveConnection and Disconnect run under m_pLock, the lock given to the constructor.
 */
#include <cstring>
#include <new>

#include "internal.h"
#include "strmbase/filter.h"
#include "win32/objbase.h"

using qv::strmbase::WideCopyTruncated;
using qv::strmbase::WideDuplicate;
using qv::strmbase::WideLength;

namespace {

// A type list longer than this is taken as broken rather than tried for ever.
constexpr int kMaxTypesTried = 4096;

// Refusals of a type, as opposed to failures that say something about the connection.
bool IsTypeRefusal(HRESULT hr) {
  return hr == S_FALSE || hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED ||
         hr == VFW_E_INVALIDMEDIATYPE || hr == VFW_E_NO_ACCEPTABLE_TYPES;
}

}  // namespace

// ---- CBasePin ----

CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
  // phr is written only on failure, so the caller has to set it to S_OK beforehand. A null filter
  // or lock ends construction early, before the name is copied.
  if (pFilter == nullptr || pLock == nullptr) {
    if (phr != nullptr) *phr = E_POINTER;
    return;
  }
  m_pName = WideDuplicate(pName != nullptr ? pName : u"");
  if (m_pName == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
  if (m_pConnected != nullptr) m_pConnected->Release();
  delete[] m_pName;
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin lives and dies with its filter: its references are the filter's.
ULONG CBasePin::NonDelegatingAddRef() {
  // m_cRef only follows along; nothing here deletes the pin at zero, and the count returned is the
  // filter's.
  m_cRef.fetch_add(1);
  return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
  // Own count first: the filter's Release may be the last one and take this pin with it.
  m_cRef.fetch_sub(1);
  return m_pFilter->Release();
}

// A null or partly open pmt leads to a search over proposed types, a complete one to a single
// attempt. The output pin's CheckConnect acquires an interface, so a failure in either step ends
// in BreakConnect.
HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (pReceivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pConnected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  if (pmt != nullptr && !IsWellFormedMediaType(pmt)) return E_INVALIDARG;

  CMediaType partial;
  if (pmt != nullptr) {
    const HRESULT hr = partial.Set(*pmt);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = CheckConnect(pReceivePin);
  if (SUCCEEDED(hr)) hr = AgreeMediaType(pReceivePin, pmt != nullptr ? &partial : nullptr);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  return S_OK;
}

// A side that ends in a plain refusal does not replace an earlier failure such as E_OUTOFMEMORY;
// of two real failures the second is returned.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  // This pin proposes its own types in order, then those of the receiving pin.
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int side = 0; side < 2; ++side) {
    IEnumMediaTypes* pEnum = nullptr;
    const HRESULT hrEnum = side == 0 ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
    if (FAILED(hrEnum) || pEnum == nullptr) continue;
    const HRESULT hr = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsTypeRefusal(hr)) failure = hr;
  }
  return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  if (FAILED(pEnum->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int tried = 0; tried < kMaxTypesTried; ++tried) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &next, &fetched) != S_OK || fetched != 1 || next == nullptr) {
      // Next may report an item and still not return S_OK; the item then belongs to this call and
      // has to be freed.
      if (fetched != 0) DeleteMediaType(next);
      break;
    }
    CMediaType candidate;
    const HRESULT hrCopy = candidate.Set(*next);
    DeleteMediaType(next);
    if (FAILED(hrCopy)) {
      failure = hrCopy;
      continue;
    }
    // With only majortype set in pmt, for instance, subtype and formattype are open and any
    // candidate of that major type is tried.
    if (pmt != nullptr && !candidate.MatchesPartial(pmt)) continue;
    const HRESULT hr = AttemptConnection(pReceivePin, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsTypeRefusal(hr)) failure = hr;
  }
  return failure;
}

// Runs in a fixed order: own check, own type set, the peer's ReceiveConnection, own
// CompleteConnect. m_pConnected is set before SetMediaType, so an override can already see the
// peer; a failure drops it again, which leaves the pin ready for the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckMediaType(pmt);
  // S_FALSE is a success code but means refusal here, so it is turned into an error before callers
  // test with SUCCEEDED.
  if (hr != S_OK) return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;

  m_pConnected = pReceivePin;
  m_pConnected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has already accepted this connection in ReceiveConnection, so it must be told to
      // drop it.
      pReceivePin->Disconnect();
    }
  }
  m_pConnected->Release();
  m_pConnected = nullptr;
  m_mt.InitMediaType();
  return hr;
}

// The receiving half of AttemptConnection. It repeats the checks for this end under this pin's
// lock and takes a reference on the connector, so two connected pins hold each other until both
// are disconnected.
HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pConnected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  if (!IsWellFormedMediaType(pmt)) return E_INVALIDARG;

  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType offered;
  hr = offered.Set(*pmt);
  if (SUCCEEDED(hr)) {
    hr = CheckMediaType(&offered);
    if (hr != S_OK && SUCCEEDED(hr)) hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (hr == S_OK) {
    m_pConnected = pConnector;
    m_pConnected->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
    if (FAILED(hr)) {
      m_pConnected->Release();
      m_pConnected = nullptr;
      m_mt.InitMediaType();
    }
  }
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  return S_OK;
}

HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Takes no lock and makes no state check itself; Disconnect does both first. If BreakConnect
// fails, m_pConnected and m_mt stay as they were. Only this end is cleared; the peer needs its own
// Disconnect.
HRESULT CBasePin::DisconnectInternal() {
  if (m_pConnected == nullptr) return S_FALSE;
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_pConnected->Release();
  m_pConnected = nullptr;
  m_mt.InitMediaType();
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pPin) {
  if (pPin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_pConnected;
  if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
  m_pConnected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pConnected == nullptr) {
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  // The caller receives a counted reference on the filter and must release it.
  pInfo->pFilter = m_pFilter;
  if (m_pFilter != nullptr) m_pFilter->AddRef();
  WideCopyTruncated(pInfo->achName, MAX_PIN_NAME, m_pName);
  pInfo->dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (pPinDir == nullptr) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* Id) {
  if (Id == nullptr) return E_POINTER;
  // A null name counts as length 0, so one unit is allocated and only the terminator copied; "In"
  // takes 3 units. The caller frees the string with CoTaskMemFree.
  const size_t units = WideLength(m_pName) + 1;
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(units * sizeof(WCHAR)));
  if (*Id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_pName != nullptr ? m_pName : u"", units * sizeof(WCHAR));
  return S_OK;
}

// No lock: CheckMediaType also runs on the streaming thread, which must never wait for
// the state lock while a state change waits for it.
HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  if (!IsWellFormedMediaType(pmt)) return S_FALSE;
  CMediaType candidate;
  if (FAILED(candidate.Set(*pmt))) return S_FALSE;
  // Success codes other than S_OK, and failures of the check, become S_FALSE, so a caller learns
  // only yes or no.
  return CheckMediaType(&candidate) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

HRESULT CBasePin::EndOfStream() { return S_OK; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  // No reference is taken here, so the sink has to stay alive until it is replaced.
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  if (pPin == nullptr) return E_POINTER;
  PIN_DIRECTION other = PINDIR_INPUT;
  const HRESULT hr = pPin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  if (other == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

// Offers no types of its own; a pin with this default relies on the peer's list in AgreeMediaType.
HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) { return VFW_S_NO_MORE_ITEMS; }

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion.load(); }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  if (m_pInputPin != nullptr) m_pInputPin->Release();
}

// Fetches the peer's IMemInputPin, which Deliver and DecideAllocator use. An interface left from
// an earlier try is released first, and BreakConnect releases the new one if the connection fails
// later.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr) || m_pInputPin == nullptr) {
    m_pInputPin = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Decommit before the reference goes, since the peer may hold the same allocator and would
    // otherwise keep it committed.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  // DecideAllocator overwrites the pointer without releasing it, so an allocator already held has
  // to go first.
  if (m_pAllocator != nullptr) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

// Tries the peer's allocator first and one of this pin's own second. Either must pass
// DecideBufferSize and then be accepted by NotifyAllocator. When both tries fail, *ppAlloc is null
// and the result is that of the second.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (pPin == nullptr || ppAlloc == nullptr) return E_POINTER;
  *ppAlloc = nullptr;

  ALLOCATOR_PROPERTIES props{};
  // CBaseInputPin answers E_NOTIMPL here, which leaves zeros and an alignment of 1.
  if (FAILED(pPin->GetAllocatorRequirements(&props))) props = ALLOCATOR_PROPERTIES{};
  if (props.cbAlign < 1) props.cbAlign = 1;

  // Both tries see the same record, downstream requirements included.
  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc != nullptr) {
    hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc != nullptr) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }

  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc != nullptr) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  if (ppAlloc == nullptr) return E_POINTER;
  *ppAlloc = nullptr;
  HRESULT hr = S_OK;
  auto* allocator = new (std::nothrow) CMemAllocator(nullptr, nullptr, &hr);
  if (allocator == nullptr) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete allocator;
    return hr;
  }
  return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (ppSample == nullptr) return E_POINTER;
  *ppSample = nullptr;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pConnected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pConnected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pConnected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_pConnected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pConnected->NewSegment(tStart, tStop, dRate);
}

// Has to come before samples are requested, because an allocator hands out buffers only while
// committed. Without a connection there is no allocator and the call fails.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr) return S_OK;
  // Decommitting makes a GetBuffer call that is waiting for a free sample return, so a streaming
  // thread is not left blocked on stop.
  return m_pAllocator->Decommit();
}

// These calls travel downstream, from an output pin to the input pin it is connected to, so one
// arriving at an output pin is an error.
HRESULT CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// ---- CBaseInputPin ----

CBaseInputPin::CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  *ppAllocator = nullptr;
  CAutoLock lock(m_pLock);
  // Created on the first request and kept; later calls return the same one until NotifyAllocator
  // replaces it or BreakConnect drops it.
  if (m_pAllocator == nullptr) {
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(nullptr, nullptr, &hr);
    if (allocator == nullptr) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete allocator;
      return hr;
    }
    allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
  }
  m_pAllocator->AddRef();
  *ppAllocator = m_pAllocator;
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (pAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // AddRef comes first because pAllocator may be the one already held, as when the output pin
  // settles on what GetAllocator returned; releasing first could destroy it.
  pAllocator->AddRef();
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

// Only decides whether the sample may be processed and leaves its data alone. A result other than
// S_OK, S_FALSE during a flush included, tells the sender to stop.
HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;

  AM_MEDIA_TYPE* announced = nullptr;
  hr = pSample->GetMediaType(&announced);
  if (FAILED(hr)) return hr;
  if (hr == S_OK && announced != nullptr) {
    CMediaType type;
    const HRESULT hrCopy = type.Set(*announced);
    DeleteMediaType(announced);
    if (FAILED(hrCopy)) return hrCopy;
    if (CheckMediaType(&type) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  }
  return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) {
  if (pSamples == nullptr || nSamplesProcessed == nullptr) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  // Stops at the first result other than S_OK: if the second of three samples gets S_FALSE, the
  // count is 1 and S_FALSE is returned.
  for (long i = 0; i < nSamples; ++i) {
    hr = Receive(pSamples[i]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = false;
  m_bRunTimeError = false;
  return S_OK;
}

// The order matters: a stopped pin reports the wrong state even while flushing, and a flush hides
// a runtime error, which EndFlush then clears.
HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// A sink set through SetSink takes precedence; without one the message goes upstream to the
// connected pin, if that offers IQualityControl.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
  if (m_pQSink != nullptr) return m_pQSink->Notify(m_pFilter, q);
  if (m_pConnected == nullptr) return VFW_E_NOT_FOUND;
  IQualityControl* upstream = nullptr;
  if (FAILED(m_pConnected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream))) ||
      upstream == nullptr)
    return VFW_E_NOT_FOUND;
  const HRESULT hr = upstream->Notify(m_pFilter, q);
  upstream->Release();
  return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // Both flags are cleared so that the next run starts fresh, even if EndFlush never came.
  m_bRunTimeError = false;
  m_bFlushing = false;
  if (m_pAllocator == nullptr) return S_OK;
  return m_pAllocator->Decommit();
}
