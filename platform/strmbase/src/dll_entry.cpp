// The module's entry points. This object file refers to the module's g_Templates, so it
// is linked only into modules (by their use of DllGetClassObject or
// AMovieDllRegisterServer2), never into a library that merely builds filters.
#include <new>

#include "strmbase/factory.h"
#include "win32/module.h"
#include "win32/objbase.h"

#define QV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

HINSTANCE g_hInst = nullptr;

namespace {

// Any address inside this module.
const char kModuleAnchor = 0;

// At load, before any export can be called: DllRegisterServer may be the first call.
__attribute__((constructor)) void OnModuleLoad() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module))
    module = nullptr;
  DllEntryPoint(module, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnModuleUnload() { DllEntryPoint(g_hInst, DLL_PROCESS_DETACH, nullptr); }

// Longest module path taken, in UTF-16 units with the terminator.
constexpr DWORD kMaxModulePath = 4096;

}  // namespace

BOOL DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pv*/) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      g_hInst = hInstance;
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      break;
    case DLL_PROCESS_DETACH:
      for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_lpfnInit != nullptr) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      break;
    default:
      break;
  }
  return TRUE;
}

QV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  if (pv == nullptr) return E_POINTER;
  *pv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* pT = &g_Templates[i];
    if (!pT->IsClassID(rClsID)) continue;
    auto* factory = new (std::nothrow) CClassFactory(pT);
    if (factory == nullptr) return E_OUTOFMEMORY;
    factory->AddRef();
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

QV_MODULE_EXPORT HRESULT DllCanUnloadNow() {
  return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK;
}

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  // Without the handle recorded at load, the path would be the program's.
  if (g_hInst == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  WCHAR path[kMaxModulePath];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetModuleFileNameW(g_hInst, path, kMaxModulePath);
  if (n == 0 || n >= kMaxModulePath) {
    const DWORD err = GetLastError();
    return err != ERROR_SUCCESS ? HRESULT_FROM_WIN32(err) : E_FAIL;
  }

  HRESULT hr = S_OK;
  if (bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
      hr = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, path);
      if (FAILED(hr)) return hr;
    }
  }

  bool anyFilter = false;
  for (int i = 0; i < g_cTemplates; ++i) anyFilter = anyFilter || g_Templates[i].m_pAMovieSetup_Filter != nullptr;
  if (anyFilter) {
    IFilterMapper2* mapper = nullptr;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
      if (g_Templates[i].m_pAMovieSetup_Filter != nullptr)
        hr = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, mapper, bRegister);
    }
    mapper->Release();
    if (FAILED(hr)) return hr;
  }

  if (!bRegister) {
    for (int i = 0; i < g_cTemplates; ++i) {
      hr = AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}
