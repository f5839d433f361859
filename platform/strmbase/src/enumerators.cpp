/*
 * Walks a filter's pins and a pin's media types for callers outside. Each enumerator holds a
 * reference on the object it walks and remembers that object's version number; once the version
 * differs, Next, Skip and Clone fail with VFW_E_ENUM_OUT_OF_SYNC until Reset takes the new version
 * and goes back to the start. m_mutex keeps position and version consistent between threads that
 * share an enumerator.
 */
#include <new>

#include "strmbase/filter.h"

// ---- CEnumPins ----

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnum) : CBaseObject(nullptr), m_pFilter(pFilter) {
  m_pFilter->AddRef();
  // A clone takes over the version together with the position, so it goes out of sync at the same
  // moment as its source. Clone holds the source's mutex while these are read.
  if (pEnum != nullptr) {
    m_Position = pEnum->m_Position;
    m_Version = pEnum->m_Version;
  } else {
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumPins) || IsEqualIID(riid, IID_IUnknown))
    return GetInterface(static_cast<IEnumPins*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CEnumPins::AddRef() { return ULONG(m_cRef.fetch_add(1) + 1); }

ULONG CEnumPins::Release() {
  const LONG left = m_cRef.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return ULONG(left < 0 ? 0 : left);
}

bool CEnumPins::AreWeOutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (ppPins == nullptr) return E_POINTER;
  // Without a fetched count the caller could not tell how many entries were filled, so null is
  // accepted only when a single pin is asked for.
  if (pcFetched == nullptr && cPins != 1) return E_POINTER;
  if (pcFetched != nullptr) *pcFetched = 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  const int count = m_pFilter->GetPinCount();
  while (fetched < cPins && m_Position < count) {
    CBasePin* pin = m_pFilter->GetPin(m_Position);
    if (pin == nullptr) break;
    ++m_Position;
    // Each pin handed out carries a reference that the caller must release.
    pin->AddRef();
    ppPins[fetched++] = pin;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  // S_FALSE means fewer pins than asked. With 3 pins, position 2 and 2 requested, one pin is
  // returned and the position becomes 3.
  return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  const long long count = m_pFilter->GetPinCount();
  // Added as long long because position plus a large ULONG would not fit an int. At position 1 of
  // 3, skipping 2 ends at 3 with S_OK, while skipping 5 stops at 3 with S_FALSE.
  if (m_Position + static_cast<long long>(cPins) > count) {
    m_Position = int(count);
    return S_FALSE;
  }
  m_Position += int(cPins);
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- CEnumMediaTypes ----

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnum) : CBaseObject(nullptr), m_pPin(pPin) {
  m_pPin->AddRef();
  if (pEnum != nullptr) {
    m_Position = pEnum->m_Position;
    m_Version = pEnum->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IEnumMediaTypes) || IsEqualIID(riid, IID_IUnknown))
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CEnumMediaTypes::AddRef() { return ULONG(m_cRef.fetch_add(1) + 1); }

ULONG CEnumMediaTypes::Release() {
  const LONG left = m_cRef.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return ULONG(left < 0 ? 0 : left);
}

bool CEnumMediaTypes::AreWeOutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (ppMediaTypes == nullptr) return E_POINTER;
  if (pcFetched == nullptr && cMediaTypes != 1) return E_POINTER;
  if (pcFetched != nullptr) *pcFetched = 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  HRESULT hr = S_OK;
  while (fetched < cMediaTypes) {
    CMediaType type;
    // The number of types is not known beforehand; any result other than S_OK from the pin ends
    // the list.
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (copy == nullptr) {
      hr = E_OUTOFMEMORY;
      break;
    }
    // Advanced only after the copy succeeded, so a type that could not be copied is tried again by
    // the next call.
    ++m_Position;
    ppMediaTypes[fetched++] = copy;
  }
  if (pcFetched != nullptr) *pcFetched = fetched;
  if (fetched == cMediaTypes) return S_OK;
  // The memory error is reported only if nothing was fetched. Otherwise the caller gets S_FALSE
  // and must still free the types already stored.
  return fetched == 0 && FAILED(hr) ? hr : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // Each step asks the pin for a type, as there is no count to compare with. When the list ends
  // early, the position stays at the first index without a type.
  for (; cMediaTypes != 0; --cMediaTypes) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) return S_FALSE;
    ++m_Position;
  }
  return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_Version = m_pPin->GetMediaTypeVersion();
  m_Position = 0;
  return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}
