// A stand-in component module for the register/unregister tests: its registration exports
// write and remove the overlay filter's class entry, pointing at this file. Built a second
// time with QV_FAKE_REFUSES, where registration fails as an unprivileged install would.
#include <string>

#include "quorvane/overlay.h"
#include "win32/guid.h"
#include "win32/module.h"
#include "win32/registry.h"

namespace {

std::u16string ClassKey() {
  WCHAR clsid[QV_GUID_STRING_CHARS];
  StringFromGUID2(CLSID_QuorvaneFilter, clsid, QV_GUID_STRING_CHARS);
  return u"CLSID\\" + std::u16string(clsid);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
#ifdef QV_FAKE_REFUSES
  return E_ACCESSDENIED;
#else
  HMODULE self = nullptr;
  WCHAR path[4096];
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self) ||
      GetModuleFileNameW(self, path, 4096) == 0)
    return E_FAIL;
  HKEY key = nullptr;
  std::u16string sub = ClassKey() + u"\\InprocServer32";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  std::u16string value(path);
  LSTATUS rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
#endif
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}
