// A module built on the framework the way the system's module is: a factory table, setup
// data, and registration entry points that call AMovieDllRegisterServer2.
#include "test_module.h"

#include <atomic>
#include <new>

#include "strmbase/streams.h"

namespace {
// Both are zero until a test arms them, so allocations made while the module loads go through.
std::atomic<int> g_skipAllocations{0};
std::atomic<int> g_failAllocations{0};
}  // namespace

// Every nothrow allocation of the module's own code comes here, so a test can make the
// n-th one fail.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // Skips are used up only while a failure is armed. After (2, 1) two allocations succeed, the
  // third returns null and later ones succeed again.
  if (g_failAllocations.load() > 0) {
    if (g_skipAllocations.load() > 0) {
      --g_skipAllocations;
    } else {
      --g_failAllocations;
      return nullptr;
    }
  }
  try {
    // Forwards to the ordinary operator new, so the memory can go back through the ordinary
    // delete. Its exception must be caught, as this function is noexcept.
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

class CModuleFilter : public CTransformFilter {
 public:
  CModuleFilter(LPUNKNOWN pUnk, HRESULT* phr) : CTransformFilter(nullptr, pUnk, kCLSID_ModuleFilter) {
    CAutoLock lock(&m_csFilter);
    // The output pin is made before the input pin. The out-of-memory test counts allocations in
    // this order, so swapping the two changes which pin each skip value hits.
    m_pOutput = new (std::nothrow) CTransformOutputPin(nullptr, this, phr, u"Out");
    m_pInput = new (std::nothrow) CTransformInputPin(nullptr, this, phr, u"In");
    // A failure already reported by a base or pin constructor is kept; a null pin sets the code
    // only when there is none yet.
    if ((m_pOutput == nullptr || m_pInput == nullptr) && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
  }
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CModuleFilter(pUnk, phr);
    // When the allocation fails the constructor has not run, so nothing else would have set the
    // result.
    if (p == nullptr) *phr = E_OUTOFMEMORY;
    return p;
  }
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override { return *in == *out ? S_OK : E_FAIL; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  HRESULT GetMediaType(int, CMediaType*) override { return VFW_S_NO_MORE_ITEMS; }
  // Unlike the system's filter, this one registers itself through IAMovieSetup too.
  const AMOVIESETUP_FILTER* GetSetupData() override;
};

// Construction succeeds but leaves a failure code, so whoever calls CreateInstance gets a live
// object together with an error and has to delete it.
class CFailingObject : public CUnknown {
 public:
  CFailingObject(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(nullptr, pUnk, phr) { *phr = E_ACCESSDENIED; }
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CFailingObject(pUnk, phr); }
};

int g_loads = 0;
int g_unloads = 0;

void InitRoutine(BOOL loading, const CLSID*) { ++(loading ? g_loads : g_unloads); }

const AMOVIESETUP_MEDIATYPE sudPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN sudPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &sudPinTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &sudPinTypes},
};
// The 2 is the length of sudPins and must change with it.
const AMOVIESETUP_FILTER sudModuleFilter = {&kCLSID_ModuleFilter, kModuleFilterSetupName, MERIT_DO_NOT_USE, 2,
                                            sudPins};

const AMOVIESETUP_FILTER* CModuleFilter::GetSetupData() { return &sudModuleFilter; }

}  // namespace

// The second class has neither init routine nor setup data: it gets server keys but no entry in
// the mapper.
CFactoryTemplate g_Templates[] = {
    {kModuleFilterName, &kCLSID_ModuleFilter, CModuleFilter::CreateInstance, InitRoutine, &sudModuleFilter},
    {kModuleFailingName, &kCLSID_ModuleFailing, CFailingObject::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return AMovieDllRegisterServer2(FALSE);
}
extern "C" __attribute__((visibility("default"))) void QvTestModuleInitCalls(int* loads, int* unloads) {
  *loads = g_loads;
  *unloads = g_unloads;
}
// The next `count` nothrow allocations after the next `skip` ones fail.
extern "C" __attribute__((visibility("default"))) void QvTestModuleFailAllocations(int skip, int count) {
  // The skip count is stored before the failure count, because a non-zero failure count is what
  // arms the operator above.
  g_skipAllocations = skip;
  g_failAllocations = count;
}
