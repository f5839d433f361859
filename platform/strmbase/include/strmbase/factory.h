// The module side of the framework: the factory table a module defines, the class
// factory, registration, and the module handle.
//
// A module defines
//   CFactoryTemplate g_Templates[] = {{u"Name", &CLSID_X, CX::CreateInstance, nullptr, &sudX}};
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// and gets DllGetClassObject and DllCanUnloadNow (C linkage, default visibility; its
// version script decides what it exports) from this library. Its DllRegisterServer and
// DllUnregisterServer call AMovieDllRegisterServer2. Linking that call, or
// DllGetClassObject, brings in the load-time hook that records g_hInst.
#pragma once

#include "strmbase/unknown.h"
#include "win32/types.h"

// Creation function: an object for outer unknown pUnkOuter (null when not aggregated).
// A failure left in *phr with an object returned makes the factory delete the object.
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's handle, recorded when the module is loaded.
extern HINSTANCE g_hInst;

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);
  virtual ~CClassFactory();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // With an outer object only IID_IUnknown may be asked (E_NOINTERFACE). A null object
  // gives the creation function's failure or E_OUTOFMEMORY; an object whose construction
  // left a failure is deleted and the failure returned.
  HRESULT CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL fLock) override;

  // Whether any LockServer(TRUE) is outstanding in this module.
  static BOOL IsLocked();

 private:
  std::atomic<LONG> m_cRef{0};
  const CFactoryTemplate* const m_pTemplate;
};

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

// Records the module handle and runs the templates' init routines at attach (and again
// with FALSE at detach). Runs by itself at load and unload.
BOOL DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates: the COM server keys
// under HKEY_CLASSES_ROOT "CLSID\{...}" and, for templates with setup data, the filter
// mapper entry in the default filter category.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

// The COM server keys of one class: "CLSID\{clsid}" = szDescription, its szServerType
// subkey = szFileName with "ThreadingModel" = szThreadingModel.
HRESULT AMovieSetupRegisterServer(REFCLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = u"Both", LPCWSTR szServerType = u"InprocServer32");
// Deletes "CLSID\{clsid}" with its subkeys; a missing key counts as deleted.
HRESULT AMovieSetupUnregisterServer(REFCLSID clsServer);

// Registers or unregisters one filter through the mapper: an earlier entry is removed
// before registering; "not found" (0x80070002) counts as success.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2, BOOL bRegister);
