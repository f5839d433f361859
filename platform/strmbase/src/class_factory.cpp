#include <new>

#include "strmbase/factory.h"

namespace {
std::atomic<LONG> g_cServerLocks{0};
}

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate) : CBaseObject(nullptr), m_pTemplate(pTemplate) {}

CClassFactory::~CClassFactory() = default;

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IClassFactory) || IsEqualIID(riid, IID_IUnknown))
    return GetInterface(static_cast<IClassFactory*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return ULONG(m_cRef.fetch_add(1) + 1); }

ULONG CClassFactory::Release() {
  const LONG left = m_cRef.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return ULONG(left < 0 ? 0 : left);
}

HRESULT CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object is only ever handed to its outer object, as its inner unknown.
  if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;

  HRESULT hr = S_OK;
  CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // Hold a reference across the query, so a failed query deletes the object.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    g_cServerLocks.fetch_add(1);
  } else {
    // More unlocks than locks must not make the count negative and hide a real lock.
    LONG now = g_cServerLocks.load();
    while (now > 0 && !g_cServerLocks.compare_exchange_weak(now, now - 1)) {
    }
  }
  return S_OK;
}

BOOL CClassFactory::IsLocked() { return g_cServerLocks.load() > 0; }
