// Plumbing shared inside the graph runtime: creation functions of its classes, the
// streaming-thread mark, and small reference-counting helpers (interface references are
// held in qv::ComPtr).
#pragma once

#include <atomic>
#include <new>

#include "quorvane/com_ptr.h"
#include "strmbase/unknown.h"

namespace qv::graph::detail {

// Creation functions in the form of the factory table.
CUnknown* CreateFilterGraphObject(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFilterMapperObject(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreatePushSourceObject(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateSampleSinkObject(LPUNKNOWN pUnk, HRESULT* phr);

// The body of each creation function: a failed allocation is reported as E_OUTOFMEMORY.
template <typename T>
CUnknown* NewObject(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* object = new (std::nothrow) T(pUnk, phr);
  if (object == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return object;
}

// A new object asked for riid, as the class factory makes one without an outer object.
HRESULT CreateObject(CUnknown* (*create)(LPUNKNOWN, HRESULT*), REFIID riid, void** ppv);

// Set on a push source's streaming thread. Everything a host does from a sample hook or a
// sink callback runs there; a graph state change from it would wait for itself.
bool OnStreamingThread();
void MarkStreamingThread(bool on);

// A reference count starting at 1 for the creator.
class CRefCount {
 public:
  ULONG AddRef() { return m_refs.fetch_add(1) + 1; }
  ULONG Release() { return m_refs.fetch_sub(1) - 1; }

 private:
  std::atomic<ULONG> m_refs{1};
};

// Copies an AddRef'd interface pointer out, or E_POINTER for a null out pointer.
template <typename T>
HRESULT HandOut(T* object, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  object->AddRef();
  *ppv = object;
  return S_OK;
}

// A helper object of the runtime's own (no outer unknown, no factory) that offers one
// interface besides IUnknown and deletes itself with its last reference.
template <typename I, const IID& kIid>
class CSingleInterfaceObject : public I, public CBaseObject {
 public:
  explicit CSingleInterfaceObject(const char* name) : CBaseObject(name) {}
  virtual ~CSingleInterfaceObject() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == kIid) return HandOut(static_cast<I*>(this), ppv);
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return m_refs.AddRef(); }
  ULONG Release() override {
    ULONG n = m_refs.Release();
    if (n == 0) delete this;
    return n;
  }

 private:
  CRefCount m_refs;
};

}  // namespace qv::graph::detail
