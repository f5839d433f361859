// Object base of the framework: object counting, the non-delegating unknown and
// aggregation.
//
// Every object built on CBaseObject (filters, pins, enumerators, allocators, samples,
// class factories) is counted; a module may unload only when none is alive and no
// factory lock is held. The count is private to each shared object that links this
// library.
#pragma once

#include <atomic>

#include "strmbase/dshow.h"

// The inner unknown of an aggregatable object: the outer object holds it to control the
// inner object's lifetime and to reach the inner object's interfaces.
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

class CBaseObject {
 public:
  // pName is a debugging name and may be null; it is not copied.
  explicit CBaseObject(const char* pName);
  ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;

  // Objects of this module alive now.
  static LONG ObjectsActive();
  const char* ObjectName() const { return m_pName; }

 private:
  const char* m_pName;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // pUnk is the outer object when aggregated, else null. phr is not touched: the object
  // base cannot fail, but derived constructors share the signature.
  CUnknown(const char* pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  virtual ~CUnknown();

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // Where the delegating IUnknown methods go: the outer object, or this object's own
  // non-delegating unknown.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // This object's non-delegating unknown as an IUnknown: the identity handed out for
  // IID_IUnknown when not aggregated, and what an outer object holds when aggregated.
  LPUNKNOWN GetInnerUnknown() { return &m_inner; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // An IUnknown whose methods are this object's non-delegating ones. Handing it out
  // instead of casting INonDelegatingUnknown to IUnknown keeps every call typed.
  class CInner : public IUnknown {
   public:
    explicit CInner(CUnknown* outer) : m_pObject(outer) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

   private:
    CUnknown* m_pObject;
  };

  CInner m_inner;
  LPUNKNOWN const m_pUnknown;
};

// Hands out pUnk as the asked interface with a reference added; the caller has already
// cast `this` to the interface. E_POINTER for a null out pointer.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The three delegating IUnknown methods of a class derived from CUnknown.
#define DECLARE_IUNKNOWN                                                      \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {                  \
    return GetOwner()->QueryInterface(riid, ppv);                             \
  }                                                                           \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                    \
  ULONG Release() override { return GetOwner()->Release(); }
