// A stand-in component module for the module command tests: a version block in its own
// section, and registration exports that write and remove the overlay filter's class
// entry (pointing at this file) and its filter mapper record. Built a second time with
// QV_FAKE_REFUSES, where registration fails as an unprivileged install would.
#include <string>

#include "quorvane/overlay.h"
#include "strmbase/dshow.h"
#include "win32/guid.h"
#include "win32/module.h"
#include "win32/objbase.h"
#include "win32/registry.h"
#include "win32/version_block.h"

namespace {

// Registration has two stages that share one class ID: first the registry entry under the class
// key, holding the path of the loaded module, then the filter mapper record with one input and one
// output pin. Unregistration takes them away in the opposite order, mapper first. ClassKey() gives
// both exports the same registry path, and Mapper() hands each a mapper interface that the caller
// must release. The version block stands apart from this, built at compile time from the two
// tables.
constexpr qv::win32::VersionString kStrings[] = {
    {u"CompanyName", u"Quorvane tests"},
    {u"FileDescription", u"Stand-in module for the command tests"},
    {u"FileVersion", u"2.0.0.0"},
    {u"ProductName", u"Quorvane"},
    {u"Comments", u""},
};
constexpr qv::win32::VersionInfo kInfo = {
    {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, 0x00020000, 0x00000000, 0x00020000, 0x00000003, VS_FFI_FILEFLAGSMASK, 0,
     VOS_NT_WINDOWS32, VFT_DLL, 0, 0, 0},
    u"040904e4",
    kStrings,
    0x04E40409};
// Nothing here refers to the block, so these attributes keep the compiler and the linker from
// dropping it.
[[gnu::section(QV_VERSION_SECTION), gnu::used, gnu::retain]] constexpr auto kVersionBlock =
    qv::win32::BuildVersionBlock<qv::win32::VersionBlockSize(kInfo)>(kInfo);

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes},
};

std::u16string ClassKey() {
  WCHAR clsid[QV_GUID_STRING_CHARS];
  StringFromGUID2(CLSID_QuorvaneFilter, clsid, QV_GUID_STRING_CHARS);
  return u"CLSID\\" + std::u16string(clsid);
}

IFilterMapper2* Mapper() {
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))))
    return nullptr;
  return mapper;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
#ifdef QV_FAKE_REFUSES
  return E_ACCESSDENIED;
#else
  HMODULE self = nullptr;
  WCHAR path[4096];
  // The address of this very function identifies the module that contains it, whatever name it was
  // loaded under.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self) ||
      GetModuleFileNameW(self, path, 4096) == 0)
    return E_FAIL;
  HKEY key = nullptr;
  std::u16string sub = ClassKey() + u"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  std::u16string value(path);
  // The size is in bytes and includes the terminator: a path of 10 characters gives 22.
  LSTATUS rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return E_FAIL;
  IFilterMapper2* mapper = Mapper();
  if (!mapper) return E_FAIL;
  const REGFILTER2 filter = {1, 0x00200000, 2, kPins};
  HRESULT hr = mapper->RegisterFilter(CLSID_QuorvaneFilter, u"Stand-in Filter", nullptr, &CLSID_LegacyAmFilterCategory,
                                      nullptr, &filter);
  mapper->Release();
  return hr;
#endif
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  if (IFilterMapper2* mapper = Mapper()) {
    mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_QuorvaneFilter);
    mapper->Release();
  }
  // A key that is already gone counts as success, so unregistering twice works.
  LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}
