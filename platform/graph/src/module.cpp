// The runtime as an in-process server: the COM stand-in loads this library to create the
// platform's own classes, the filter mapper and the filter graph.
#include <atomic>
#include <new>

#include "filter_mapper_object.h"
#include "graph/filter_graph.h"
#include "runtime.h"

namespace qv::graph::detail {

std::atomic<long> g_liveObjects{0};

namespace {
thread_local bool t_streaming = false;
}

bool OnStreamingThread() { return t_streaming; }
void MarkStreamingThread(bool on) { t_streaming = on; }

namespace {

using CreateFn = HRESULT (*)(REFIID, void**);

class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(CreateFn create) : m_create(create) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) return HandOut(this, ppv);
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return m_refs.AddRef(); }
  ULONG Release() override {
    ULONG n = m_refs.Release();
    if (n == 0) delete this;
    return n;
  }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    return m_create(riid, ppv);
  }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock) {
      g_liveObjects.fetch_add(1);
    } else if (g_liveObjects.load() > 0) {
      g_liveObjects.fetch_sub(1);
    }
    return S_OK;
  }

 private:
  CObjectCount m_count;
  CRefCount m_refs;
  CreateFn m_create;
};

}  // namespace
}  // namespace qv::graph::detail

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                             void** ppv) {
  using namespace qv::graph;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  detail::CreateFn create = nullptr;
  if (rclsid == CLSID_FilterMapper2) {
    create = detail::CreateFilterMapper;
  } else if (rclsid == CLSID_FilterGraph) {
    create = CreateFilterGraph;
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  auto* factory = new (std::nothrow) detail::CClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  *ppv = static_cast<IClassFactory*>(factory);
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return qv::graph::detail::g_liveObjects.load() == 0 ? S_OK : S_FALSE;
}
