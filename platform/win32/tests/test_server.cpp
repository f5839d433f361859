// An in-process server with one factory per class, counting live objects and locks so
// that DllCanUnloadNow can answer truthfully.
#include <atomic>
#include <new>

#include "test_server.h"

namespace {

std::atomic<long> g_live{0};  // objects and factories
std::atomic<long> g_locks{0};

// One interface besides IUnknown, counted among the live objects while it exists.
template <typename I, const IID& kIid>
class Counted : public I {
 public:
  // Counting starts in the constructor, so a factory that a client merely holds keeps
  // DllCanUnloadNow at S_FALSE even before it has made an object.
  Counted() { ++g_live; }
  virtual ~Counted() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIid) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The new count is kept in a local because m_refs no longer exists once the object is deleted,
    // and the return value is still needed.
    const ULONG n = --m_refs;
    if (n == 0) {
      delete this;
      // The live count drops only after the destructor has run, so DllCanUnloadNow does not count
      // the object as gone while it is still being destroyed.
      --g_live;
    }
    return n;
  }

 private:
  // A new object starts with one reference, owned by the code that created it and given up through
  // Release.
  std::atomic<ULONG> m_refs{1};
};

class TestObject final : public Counted<IQvTestObject, IID_IQvTestObject> {
 public:
  explicit TestObject(int value) : m_value(value) {}
  int Value() override { return m_value; }

 private:
  int m_value;
};

class Factory final : public Counted<IClassFactory, IID_IClassFactory> {
 public:
  explicit Factory(int value) : m_value(value) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) TestObject(m_value);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    // This gives up the creator's reference. After a successful query the count goes 1, 2, 1 and
    // the caller owns the object; after a failed one it goes 1, 0 and the object is deleted.
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  int m_value;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                             void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  int value;
  if (rclsid == CLSID_QvTestObject) value = kTestObjectValue;
  else if (rclsid == CLSID_QvTestFilterMapper2) value = kTestMapperValue;
  else return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory(value);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  // As in CreateInstance, a refused interface ends the factory here, while a granted one leaves
  // the caller the sole reference.
  factory->Release();
  return hr;
}

#ifndef QV_TEST_WITHOUT_CAN_UNLOAD
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_live == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
#endif
