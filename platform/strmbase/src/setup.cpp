/*
 * Writes and removes the registry entries of a COM server and registers filters with the filter
 * mapper. A server gets a key under HKEY_CLASSES_ROOT named after its class id, with the
 * description as default value and a subkey holding the file name and threading model.
 * Unregistering deletes that whole tree, while filter entries go through IFilterMapper2 instead.
 */
#include <cstring>

#include "internal.h"
#include "strmbase/factory.h"
#include "win32/guid.h"
#include "win32/registry.h"

using qv::strmbase::WideLength;

namespace {

// "CLSID\{...}"
constexpr size_t kClsidKeyChars = 6 + QV_GUID_STRING_CHARS;

void ClsidKey(REFCLSID clsid, WCHAR (&key)[kClsidKeyChars]) {
  static const WCHAR kPrefix[] = u"CLSID\\";
  // Copies six units without the terminator, since the GUID text starts right there and brings its
  // own.
  std::memcpy(key, kPrefix, 6 * sizeof(WCHAR));
  StringFromGUID2(clsid, key + 6, QV_GUID_STRING_CHARS);
}

LSTATUS SetString(HKEY key, LPCWSTR name, LPCWSTR value) {
  // REG_SZ sizes are in bytes and include the terminator: "Both" gives (4 + 1) * 2 = 10.
  const size_t bytes = (WideLength(value) + 1) * sizeof(WCHAR);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(bytes));
}

// The mapper's answer when there is no such entry (or key).
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;
  // Meant for an empty object: a handle already held would be overwritten without being closed.
  HKEY* Receive() { return &m_key; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

HRESULT AMovieSetupRegisterServer(REFCLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  if (szDescription == nullptr || szFileName == nullptr || szThreadingModel == nullptr || szServerType == nullptr)
    return E_POINTER;
  WCHAR keyName[kClsidKeyChars];
  ClsidKey(clsServer, keyName);

  CRegKey classKey;
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                               classKey.Receive(), nullptr);
  // A null name sets the key's default value.
  if (st == ERROR_SUCCESS) st = SetString(classKey.Get(), nullptr, szDescription);
  if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);

  CRegKey serverKey;
  st = RegCreateKeyExW(classKey.Get(), szServerType, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                       serverKey.Receive(), nullptr);
  if (st == ERROR_SUCCESS) st = SetString(serverKey.Get(), nullptr, szFileName);
  if (st == ERROR_SUCCESS) st = SetString(serverKey.Get(), u"ThreadingModel", szThreadingModel);
  // ERROR_SUCCESS maps to S_OK, so one return serves both outcomes.
  return HRESULT_FROM_WIN32(st);
}

HRESULT AMovieSetupUnregisterServer(REFCLSID clsServer) {
  WCHAR keyName[kClsidKeyChars];
  ClsidKey(clsServer, keyName);
  const LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
  // A key that is already gone counts as success, so unregistering twice works.
  if (st == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(st);
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2, BOOL bRegister) {
  if (psetupdata == nullptr || pIFM2 == nullptr || psetupdata->clsID == nullptr) return E_POINTER;
  // An earlier entry goes first, so registering twice leaves one.
  HRESULT hr = pIFM2->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *psetupdata->clsID);
  // Nothing to remove is the normal case on a first registration.
  if (hr == kNotFound) hr = S_OK;
  if (FAILED(hr) || !bRegister) return hr;

  REGFILTER2 rf2{};
  // Version 1 selects the cPins and rgPins members of the structure's union.
  rf2.dwVersion = 1;
  rf2.dwMerit = psetupdata->dwMerit;
  rf2.cPins = psetupdata->nPins;
  rf2.rgPins = psetupdata->lpPin;
  hr = pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                             &rf2);
  if (hr == kNotFound) hr = S_OK;
  return hr;
}
