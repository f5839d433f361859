/*
 * Serves a filter mapper through the COM loading path: DllGetClassObject hands out one static
 * class factory, the factory makes mapper objects on the heap, and these all work on a single
 * state record that a test reaches through QvFakeMapperState. Register and unregister calls are
 * logged first, then answered with a forced failure if one is set, and otherwise go on to the
 * entry list. The record outlives the mapper objects, so entries stay until they are unregistered
 * or the test resets them.
 */
#include "fake_mapper.h"

#include <new>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeMapperState g_state;

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(2);

class FakeMapper final : public IFilterMapper2 {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterMapper2)) {
      *ppv = static_cast<IFilterMapper2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ULONG(++m_refs); }
  ULONG Release() override {
    const long left = --m_refs;
    if (left == 0) delete this;
    return ULONG(left);
  }
  HRESULT CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT UnregisterFilter(const CLSID* category, LPCWSTR instance, REFCLSID filter) override {
    g_state.calls.push_back("Unregister");
    if (FAILED(g_state.forceUnregister)) return g_state.forceUnregister;
    for (auto it = g_state.entries.begin(); it != g_state.entries.end(); ++it) {
      // An entry goes when class and category match and no instance was named. A null category or
      // a named instance matches nothing and ends in kNotFound.
      if (IsEqualCLSID(it->clsid, filter) && category && IsEqualCLSID(it->category, *category) && !instance) {
        g_state.entries.erase(it);
        return S_OK;
      }
    }
    return kNotFound;
  }
  HRESULT RegisterFilter(REFCLSID clsid, LPCWSTR name, void** moniker, const CLSID* category, LPCWSTR instance,
                         const REGFILTER2* rf2) override {
    g_state.calls.push_back("Register");
    if (FAILED(g_state.forceRegister)) return g_state.forceRegister;
    if (!name || !rf2 || moniker) return E_INVALIDARG;
    FakeMapperEntry e{clsid, category ? *category : GUID_NULL, instance != nullptr, name, rf2->dwMerit, {}, {}};
    for (ULONG i = 0; i < rf2->cPins; ++i) {
      e.pins.push_back(rf2->rgPins[i].strName);
      e.outputs.push_back(rf2->rgPins[i].bOutput != FALSE);
    }
    // There is no check for duplicates: registering a class twice without an unregister between
    // leaves two entries, which a test can count.
    g_state.entries.push_back(e);
    // The entry is already stored here, so the not-found answer comes with a registration that
    // took effect.
    return g_state.registerAnswersNotFound ? kNotFound : S_OK;
  }

 private:
  long m_refs = 0;
};

class Factory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* m = new (std::nothrow) FakeMapper();
    if (!m) return E_OUTOFMEMORY;
    // The count starts at 0. This reference makes it 1, a successful query 2, and the Release
    // below leaves 1 for the caller; after a refused query it drops to 0 and frees the object.
    m->AddRef();
    const HRESULT hr = m->QueryInterface(riid, ppv);
    m->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_FilterMapper2)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

EXPORT FakeMapperState* QvFakeMapperState() { return &g_state; }
