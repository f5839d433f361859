/*
 * Connects one input pin to one output pin through a filter that takes an output buffer for each
 * incoming sample, has Transform fill it and delivers the result downstream. The pins mostly
 * forward connection, type, flush and streaming calls to the filter's hooks and to their base
 * classes. Samples and end of stream run under m_csReceive, while state changes and flushes take
 * m_csFilter; code that needs both takes m_csFilter first. The input must be connected before the
 * output, because what the output offers or accepts depends on the input's current type.
 */
#include "strmbase/transform.h"

#include <new>

// ---- CTransformInputPin ----

CTransformInputPin::CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformInputPin::~CTransformInputPin() = default;

// The filter's hook runs before the base check, so a derived filter can refuse a peer by returning
// a failure; success codes go on to the base class.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
  const HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
  // Compared with S_OK, not FAILED: an S_FALSE from CheckInputType is also a refusal and is
  // returned as it is.
  if (hr != S_OK) return hr;
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  // With the output already connected, a new input type must also convert to the type agreed
  // downstream, or the two connections would no longer fit together.
  if (output != nullptr && output->IsConnected())
    return m_pTransformFilter->CheckTransform(pmt, &output->CurrentMediaType());
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* pmt) {
  // The base call goes first, so the filter's hook hears only of a type that the base class took.
  const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransformInputPin::CheckStreaming() {
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  // A sample would have nowhere to go without a connected output, so this is tested before the
  // base class looks at its own state.
  if (output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

HRESULT CTransformInputPin::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  // Held until the sample has been transformed and delivered. Stop takes the same lock to wait for
  // the sample in progress.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Any other result, S_FALSE included, goes back to the caller without reaching the filter.
  if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
  return hr;
}

HRESULT CTransformInputPin::EndOfStream() {
  // Sharing the lock with Receive keeps the end of stream from overtaking a sample that is still
  // being processed.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

HRESULT CTransformInputPin::BeginFlush() {
  // Takes m_csFilter and not m_csReceive: a Receive blocked downstream holds m_csReceive, and the
  // flush has to get past it to unblock it.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // This pin enters the flush before downstream is told. EndFlush goes the other way round, so
  // this pin leaves the flush last.
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
  if (!IsConnected() || output == nullptr || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // The base result is dropped; the caller gets the result of passing the segment on.
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- CTransformOutputPin ----

CTransformOutputPin::CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() = default;

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  // The output type is derived from the input type, so no peer is considered until the input is
  // connected.
  if (input == nullptr || !input->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmt) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (input == nullptr || !input->IsConnected()) return E_INVALIDARG;
  // The candidate is judged as one half of a pair, together with the type the input is using now.
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), pmt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  // Reports an empty list, not an error, so a caller enumerating types simply finds none until the
  // input is connected.
  if (input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
  const HRESULT hr = m_pTransformFilter->AlterQuality(q);
  // S_FALSE from AlterQuality means not handled, and the message then goes on through the input
  // pin. Every other result, failures included, ends it here.
  if (hr != S_FALSE) return hr;
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (input == nullptr) return VFW_E_NOT_FOUND;
  return input->PassNotify(q);
}

// ---- CTransformFilter ----

CTransformFilter::CTransformFilter(const char* pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

// The filter owns both pins. They may still be null if GetPin was never called, which delete
// accepts.
CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// Counts both pins even before GetPin has created them.
int CTransformFilter::GetPinCount() { return 2; }

// Creates both pins on the first call, whatever n is, so even GetPin(5) creates them before it
// returns null. Either both pins exist or neither does; the pointers returned stay owned by the
// filter.
CBasePin* CTransformFilter::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  if (m_pInput == nullptr && m_pOutput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
    if (m_pInput != nullptr && SUCCEEDED(hr))
      m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
    // A failed nothrow new leaves hr at S_OK, so the pointers are tested as well. Resetting both
    // to null lets a later call try again and keeps the destructor from deleting them twice.
    if (m_pInput == nullptr || m_pOutput == nullptr || FAILED(hr)) {
      delete m_pInput;
      delete m_pOutput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      return nullptr;
    }
    IncrementPinVersion();
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// Fails by default, so Receive delivers nothing until a derived filter supplies the conversion. An
// override returns S_FALSE to drop the sample without an error.
HRESULT CTransformFilter::Transform(IMediaSample* /*pIn*/, IMediaSample* /*pOut*/) { return E_UNEXPECTED; }

// Pause calls this with both locks held when leaving the stopped state; a failure leaves the
// filter stopped.
HRESULT CTransformFilter::StartStreaming() { return S_OK; }
// Runs with both locks held, either from Stop or from Pause to undo a StartStreaming whose pause
// then failed.
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::AlterQuality(Quality /*q*/) { return S_FALSE; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*pmt*/) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*dir*/) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*pReceivePin*/) { return S_OK; }

// Gets an output buffer and copies the input's times and flags to it. On success the caller owns
// one reference in *ppOutSample; on failure that pointer is null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  *ppOutSample = nullptr;
  REFERENCE_TIME tStart = 0;
  REFERENCE_TIME tStop = 0;
  // GetTime has three outcomes: a failure means no times, VFW_S_NO_STOP_TIME means only a start,
  // S_OK means both. With a start alone, hasStart is true and hasStop false, so the stop is passed
  // on as null.
  const HRESULT hrTime = pSample->GetTime(&tStart, &tStop);
  const bool hasStart = SUCCEEDED(hrTime);
  const bool hasStop = hrTime == S_OK;
  const bool sync = pSample->IsSyncPoint() == S_OK;

  DWORD flags = 0;
  if (m_bSampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
  if (!sync) flags |= AM_GBF_NOTASYNCPOINT;
  IMediaSample* out = nullptr;
  // This can block until a buffer is free, and the caller holds m_csReceive meanwhile. Stop
  // therefore has to release the allocators before it waits for that lock.
  const HRESULT hr =
      m_pOutput->GetDeliveryBuffer(&out, hasStart ? &tStart : nullptr, hasStop ? &tStop : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (out == nullptr) return E_UNEXPECTED;

  out->SetTime(hasStart ? &tStart : nullptr, hasStop ? &tStop : nullptr);
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  // The output buffer's media times are cleared when the input has none, so it cannot carry stale
  // ones.
  if (pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
    out->SetMediaTime(&mediaStart, &mediaStop);
  else
    out->SetMediaTime(nullptr, nullptr);
  out->SetSyncPoint(sync);
  out->SetPreroll(pSample->IsPreroll() == S_OK);
  // After a dropped sample the stream has a gap downstream should know of.
  out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped);
  *ppOutSample = out;
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) {
    // A stop that decommitted the output allocator under us is not a stream failure.
    return IsStopped() ? VFW_E_WRONG_STATE : hr;
  }
  hr = Transform(pSample, out);
  if (FAILED(hr)) {
    out->Release();
    return hr;
  }
  // A dropped sample is reported upstream as S_OK, so the source keeps sending. Two drops followed
  // by a delivery give one delivered sample, marked as a discontinuity.
  if (hr == S_FALSE) {
    m_bSampleSkipped = TRUE;
    // Posts the event once per streaming run, however many samples are dropped; Pause rearms it
    // when leaving the stopped state.
    if (!m_bQualityChanged) {
      m_bQualityChanged = TRUE;
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
    }
    hr = S_OK;
  } else {
    hr = m_pOutput->Deliver(out);
    // Cleared only after a delivery, whatever Deliver returned, because InitializeOutputSample
    // reads it for the next sample.
    m_bSampleSkipped = FALSE;
  }
  // Drops this method's own reference on both paths; a receiver that keeps the sample must hold
  // its own.
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  if (m_pOutput == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
  if (m_pOutput == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
  if (m_pOutput == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // An unconnected output is no error here, unlike in the flush calls, as there is nobody to tell.
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CTransformFilter::Stop() {
  CAutoLock lockFilter(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  const bool streaming =
      m_pInput != nullptr && m_pOutput != nullptr && m_pInput->IsConnected() && m_pOutput->IsConnected();
  // StopStreaming is not called on this path: Pause calls StartStreaming only when both pins are
  // connected.
  if (!streaming) {
    CAutoLock lockReceive(&m_csReceive);
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // Refuse new samples first, then wake a stream blocked on either allocator, so the
  // sample in progress can finish while we wait for it.
  m_State = State_Stopped;
  m_pInput->Inactive();
  m_pOutput->Inactive();
  // Taken only after both Inactive calls. A Receive waiting for a buffer holds this lock, so
  // waiting for it any earlier could deadlock.
  CAutoLock lockReceive(&m_csReceive);
  const HRESULT hr = StopStreaming();
  // Lets the next Pause with an unconnected input send the end of stream again.
  m_bEOSDelivered = FALSE;
  return hr;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock lockFilter(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) return S_OK;
  if (m_pInput == nullptr || !m_pInput->IsConnected()) {
    // Nothing can arrive: end the stream downstream at once, so the graph can complete.
    if (m_pOutput != nullptr && m_pOutput->IsConnected() && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      // Remembered until Stop, so going from paused to running and back does not send a second end
      // of stream.
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (m_pOutput == nullptr || !m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else if (m_State == State_Stopped) {
    // Keeps samples out while the flags are reset and StartStreaming prepares the filter.
    CAutoLock lockReceive(&m_csReceive);
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    hr = StartStreaming();
    if (SUCCEEDED(hr)) {
      hr = CBaseFilter::Pause();
      // Balances the StartStreaming above, since the filter did not get to the paused state.
      if (FAILED(hr)) StopStreaming();
    }
  } else {
    // Coming from the running state, streaming has already started, so StartStreaming is not
    // called again.
    hr = CBaseFilter::Pause();
  }
  return hr;
}
