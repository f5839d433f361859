/*
 * Provides COM reference counting for objects that may be aggregated. Delegated calls go to
 * m_pUnknown, which is the outer object if one was given and otherwise m_inner, whose methods
 * forward to the NonDelegating ones that keep the real count. A separate atomic counter tracks
 * live CBaseObjects.
 */
#include "strmbase/unknown.h"

namespace {
std::atomic<LONG> g_cActiveObjects{0};
}

CBaseObject::CBaseObject(const char* pName) : m_pName(pName) { g_cActiveObjects.fetch_add(1); }

CBaseObject::~CBaseObject() { g_cActiveObjects.fetch_sub(1); }

LONG CBaseObject::ObjectsActive() { return g_cActiveObjects.load(); }

CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CBaseObject(pName), m_inner(this), m_pUnknown(pUnk ? pUnk : &m_inner) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Hands out m_inner even when aggregated, so the outer object can reach this object's own count
  // and not its own.
  if (IsEqualIID(riid, IID_IUnknown)) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return ULONG(m_cRef.fetch_add(1) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
  const LONG left = m_cRef.fetch_sub(1) - 1;
  if (left == 0) {
    // A destructor that hands out and drops references to itself must not come back here.
    m_cRef.store(1);
    delete this;
  }
  return ULONG(left < 0 ? 0 : left);
}

HRESULT CUnknown::CInner::QueryInterface(REFIID riid, void** ppv) {
  return m_pObject->NonDelegatingQueryInterface(riid, ppv);
}
ULONG CUnknown::CInner::AddRef() { return m_pObject->NonDelegatingAddRef(); }
ULONG CUnknown::CInner::Release() { return m_pObject->NonDelegatingRelease(); }

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}
