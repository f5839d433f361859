/*
 * Implements the common part of a filter: its state changes, clock, graph membership, pin lookup
 * and registration. Stop, Pause and Run pass each change on to the connected pins and then record
 * it in m_State, while the derived class supplies the pins through GetPinCount and GetPin. The
 * lock passed to the constructor guards state, clock and graph data. It must allow the same thread
 * to enter twice, since Run calls Pause while holding it.
 */
#include "strmbase/filter.h"

#include <new>

#include "internal.h"
#include "strmbase/factory.h"
#include "win32/module.h"
#include "win32/objbase.h"

using qv::strmbase::WideCopyTruncated;
using qv::strmbase::WideDuplicate;
using qv::strmbase::WideEqual;

namespace {

const WCHAR kEmptyName[] = {0};

// Any address inside the shared object that holds this copy of the framework.
const char kModuleAnchor = 0;

}  // namespace

CBaseFilter::CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {
  // Construction still completes; the creator has to check phr and delete the object on failure,
  // as the class factory does.
  if (pLock == nullptr && phr != nullptr) *phr = E_POINTER;
}

// Only the name and the clock are owned. The graph and its event sink are held without a reference
// and so are not released here.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves all
  // three.
  if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IPersist))
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
  CAutoLock lock(m_pLock);
  if (m_pClock == nullptr) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  const HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // Stream time is the clock time since the start given to Run: a clock at 15,000,000 and a start
  // of 5,000,000 give 10,000,000, which is one second in 100 ns units. It is negative before the
  // start time is reached.
  rtStream = now - m_tStart;
  return S_OK;
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion.load(); }

// The default has nothing to register, so Register and Unregister return S_FALSE unless a derived
// class overrides this.
const AMOVIESETUP_FILTER* CBaseFilter::GetSetupData() { return nullptr; }

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
  if (pClsID == nullptr) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hrPin = pin->Inactive();
      // A failing pin does not end the loop: the remaining pins must be stopped too. The first
      // error is kept for the caller, and the filter counts as stopped either way.
      if (FAILED(hrPin) && SUCCEEDED(hr)) hr = hrPin;
    }
  }
  m_State = State_Stopped;
  return hr;
}

HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only when coming from the stopped state; from running, just the state
  // changes.
  if (m_State == State_Stopped) {
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // Undoes the activation of the connected pins before the failing one. m_State has not been
        // changed yet, so the filter remains stopped.
        for (int j = 0; j < i; ++j) {
          CBasePin* done = GetPin(j);
          if (done != nullptr && done->IsConnected()) done->Inactive();
        }
        return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  // A stopped filter goes through Pause first, so that its connected pins are activated before
  // they are told to run.
  if (m_State == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Run(tStart);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The timeout is unused: the state is recorded before Stop, Pause or Run returns, so there is no
// pending change to wait for.
HRESULT CBaseFilter::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  *State = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released; if both are the same object, the
  // other order could destroy it in between. A null pointer removes the clock.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Having no clock is not an error: the caller then gets S_OK and a null pointer.
  if (m_pClock != nullptr) m_pClock->AddRef();
  *pClock = m_pClock;
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The id is compared with the pin's name, and the first match is returned with a reference for the
// caller.
HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  const int n = GetPinCount();
  for (int i = 0; i < n; ++i) {
    CBasePin* pin = GetPin(i);
    if (pin != nullptr && WideEqual(pin->Name(), Id)) {
      pin->AddRef();
      *ppPin = pin;
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  WideCopyTruncated(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  // The caller must release pGraph in the returned structure if it is not null.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

// Joins a graph, or leaves it when pGraph is null, which also clears the sink and the name.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  WCHAR* name = nullptr;
  if (pGraph != nullptr && pName != nullptr) {
    // Copied before any member changes, so a lack of memory leaves the previous graph, sink and
    // name in place.
    name = WideDuplicate(pName);
    if (name == nullptr) return E_OUTOFMEMORY;
  }
  IMediaEventSink* sink = nullptr;
  if (pGraph != nullptr && SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
      sink != nullptr) {
    // The graph owns its filters; a reference back would keep both alive forever.
    sink->Release();
  } else {
    sink = nullptr;
  }
  m_pGraph = pGraph;
  m_pSink = sink;
  delete[] m_pName;
  m_pName = name;
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo == nullptr) return E_POINTER;
  *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (sink == nullptr) return E_NOTIMPL;
  // For EC_COMPLETE the caller's second parameter is replaced by this filter's IBaseFilter
  // pointer, so the receiver can tell which filter has finished.
  if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* /*pmt*/) {
  if (m_pGraph == nullptr) return E_NOINTERFACE;
  return m_pGraph->Reconnect(pPin);
}

// Never returns null, so callers can use the result without a check even before a name was given.
LPCWSTR CBaseFilter::Name() const { return m_pName != nullptr ? m_pName : kEmptyName; }

static HRESULT SetupThroughMapper(const AMOVIESETUP_FILTER* psetup, BOOL bRegister) {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(psetup, mapper, bRegister);
  mapper->Release();
  return hr;
}

HRESULT CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* psetup = GetSetupData();
  if (psetup == nullptr) return S_FALSE;
  // The class must be creatable from the module that holds this filter.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module))
    return HRESULT_FROM_WIN32(GetLastError());
  WCHAR path[4096];
  const DWORD n = GetModuleFileNameW(module, path, DWORD(sizeof(path) / sizeof(path[0])));
  // A result equal to the buffer size means the path was cut off, and a truncated path must not be
  // registered.
  if (n == 0 || n >= sizeof(path) / sizeof(path[0])) {
    const DWORD err = GetLastError();
    return err != 0 ? HRESULT_FROM_WIN32(err) : E_FAIL;
  }
  // The class is registered before the filter mapper entry that refers to it; Unregister goes in
  // the reverse order.
  HRESULT hr = AMovieSetupRegisterServer(*psetup->clsID, psetup->strName, path);
  if (FAILED(hr)) return hr;
  return SetupThroughMapper(psetup, TRUE);
}

HRESULT CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* psetup = GetSetupData();
  if (psetup == nullptr) return S_FALSE;
  const HRESULT hr = SetupThroughMapper(psetup, FALSE);
  // If the mapper entry cannot be removed, the class registration is kept, so the entry does not
  // point to a missing class.
  if (FAILED(hr)) return hr;
  return AMovieSetupUnregisterServer(*psetup->clsID);
}
