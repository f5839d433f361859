/*
 * Stores filter registrations in the registry and reads them back. Each entry is a key under
 * CLSID\{category}\Instance holding the values CLSID, FriendlyName, Merit and Pins; the pins are
 * packed by SerializePins and unpacked by ParsePins. The mapper object writes and deletes entries,
 * while EnumRegisteredFilters reads a whole category and gives each entry its own status, so a
 * damaged one does not hide the rest. Registry statuses are returned as HRESULTs.
 */
#include "graph/filter_mapper.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filter_data.h"
#include "runtime.h"
#include "strmbase/unknown.h"
#include "win32/guid.h"
#include "win32/registry.h"

namespace qv::graph {
namespace {

constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Closes keys this code opened or created. The predefined HKEY_CLASSES_ROOT is used directly and
// never wrapped.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

std::u16string GuidText(REFGUID guid) {
  WCHAR text[QV_GUID_STRING_CHARS];
  StringFromGUID2(guid, text, QV_GUID_STRING_CHARS);
  return text;
}

// A null category stands for the legacy filter category, both when writing and when enumerating,
// so the two sides meet at the same key.
std::u16string InstanceRoot(const CLSID* category) {
  return u"CLSID\\" + GuidText(category ? *category : CLSID_LegacyAmFilterCategory) + u"\\Instance";
}

// A name that can stand as one key name, or E_INVALIDARG.
HRESULT InstanceName(LPCWSTR szInstance, REFCLSID filter, std::u16string* name) {
  // Without an instance name the filter's CLSID text serves as one, so registering again without a
  // name reaches the same entry, and UnregisterFilter finds it by the same rule.
  if (szInstance == nullptr) {
    *name = GuidText(filter);
    return S_OK;
  }
  *name = szInstance;
  // A backslash would reach into a nested key, and an empty name could stand for the Instance key
  // itself instead of an entry below it.
  if (name->empty() || name->size() > QV_REG_MAX_KEY_NAME || name->find(u'\\') != std::u16string::npos) {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// The size is in bytes and includes the terminating null: "abc" is stored as (3 + 1) * 2 = 8
// bytes.
LSTATUS SetString(HKEY key, LPCWSTR name, const std::u16string& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
}

LSTATUS SetDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A value of the expected type, whole; kInvalidData for another type.
HRESULT QueryValue(HKEY key, LPCWSTR name, DWORD wantType, std::vector<BYTE>* data) {
  DWORD type = 0, size = 0;
  // The first call only asks for type and size, so a value of the wrong type is refused before its
  // data is read.
  LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (st != ERROR_SUCCESS) return FromStatus(st);
  if (type != wantType) return kInvalidData;
  data->resize(size);
  st = RegQueryValueExW(key, name, nullptr, &type, data->data(), &size);
  if (st != ERROR_SUCCESS) return FromStatus(st);
  // The value may have shrunk between the two calls, so the size reported by the second one
  // counts. If it grew instead, the second call fails and its status is returned.
  data->resize(size);
  return S_OK;
}

HRESULT QueryString(HKEY key, LPCWSTR name, std::u16string* value) {
  std::vector<BYTE> data;
  HRESULT hr = QueryValue(key, name, REG_SZ, &data);
  if (FAILED(hr)) return hr;
  // The registry does not promise a terminating null, so the length comes from the byte count and
  // trailing nulls are stripped afterwards. An odd last byte is dropped: 9 bytes give 4 units.
  value->assign(reinterpret_cast<const char16_t*>(data.data()), data.size() / sizeof(char16_t));
  while (!value->empty() && value->back() == 0) value->pop_back();
  return S_OK;
}

HRESULT QueryDword(HKEY key, LPCWSTR name, DWORD* value) {
  std::vector<BYTE> data;
  HRESULT hr = QueryValue(key, name, REG_DWORD, &data);
  if (FAILED(hr)) return hr;
  // The type alone does not fix the length, and the copy below needs exactly four bytes.
  if (data.size() != sizeof(DWORD)) return kInvalidData;
  memcpy(value, data.data(), sizeof(DWORD));
  return S_OK;
}

// Reads one entry; the first fault ends the reading and is kept in `status`.
void ReadEntry(HKEY instances, const std::u16string& name, RegisteredFilter* filter) {
  // Set before anything can fail, so even an unreadable entry can be identified by the caller.
  // Fields read before a fault also stay filled in, so check `status` before relying on the
  // others.
  filter->instance = name;
  HKEY raw = nullptr;
  LSTATUS st = RegOpenKeyExW(instances, name.c_str(), 0, KEY_READ, &raw);
  if (st != ERROR_SUCCESS) {
    filter->status = FromStatus(st);
    return;
  }
  UniqueKey key(raw);
  std::u16string clsid;
  std::vector<BYTE> pins;
  HRESULT hr = QueryString(key.get(), u"CLSID", &clsid);
  if (SUCCEEDED(hr)) hr = CLSIDFromString(clsid.c_str(), &filter->clsid) == S_OK ? S_OK : kInvalidData;
  if (SUCCEEDED(hr)) hr = QueryString(key.get(), u"FriendlyName", &filter->name);
  if (SUCCEEDED(hr)) hr = QueryDword(key.get(), u"Merit", &filter->merit);
  if (SUCCEEDED(hr)) hr = QueryValue(key.get(), u"Pins", REG_BINARY, &pins);
  if (SUCCEEDED(hr)) hr = detail::ParsePins(pins.data(), pins.size(), &filter->pins);
  filter->status = hr;
}

class CFilterMapper final : public CUnknown, public IFilterMapper2 {
 public:
  CFilterMapper(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("filter mapper", pUnk, phr) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Creates the category key or opens an existing one and overwrites its three values. The first
  // failed write skips the remaining ones and is returned.
  HRESULT CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override {
    if (Description == nullptr) return E_POINTER;
    HKEY raw = nullptr;
    std::u16string path = u"CLSID\\" + GuidText(clsidCategory);
    LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &raw, nullptr);
    if (st != ERROR_SUCCESS) return FromStatus(st);
    UniqueKey key(raw);
    st = SetString(key.get(), u"CLSID", GuidText(clsidCategory));
    if (st == ERROR_SUCCESS) st = SetString(key.get(), u"FriendlyName", Description);
    if (st == ERROR_SUCCESS) st = SetDword(key.get(), u"Merit", dwCategoryMerit);
    return FromStatus(st);
  }

  HRESULT UnregisterFilter(const CLSID* pclsidCategory, LPCWSTR szInstance, REFCLSID Filter) override {
    std::u16string name;
    HRESULT hr = InstanceName(szInstance, Filter, &name);
    if (FAILED(hr)) return hr;
    HKEY raw = nullptr;
    LSTATUS st = RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceRoot(pclsidCategory).c_str(), 0, KEY_ALL_ACCESS, &raw);
    if (st == ERROR_FILE_NOT_FOUND) return kNotFound;
    if (st != ERROR_SUCCESS) return FromStatus(st);
    UniqueKey instances(raw);
    // Deletes the entry with everything below it, relative to the Instance key, so the category
    // and its other entries are untouched.
    return FromStatus(RegDeleteTreeW(instances.get(), name.c_str()));
  }

  HRESULT RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, void** ppMoniker, const CLSID* pclsidCategory,
                         LPCWSTR szInstance, const REGFILTER2* prf2) override {
    // No monikers exist here; a caller that asks for one gets none.
    if (ppMoniker != nullptr) *ppMoniker = nullptr;
    if (Name == nullptr || prf2 == nullptr) return E_POINTER;
    // Checked before cPins and rgPins are read, because the version determines the layout of the
    // structure.
    if (prf2->dwVersion != 1) return E_INVALIDARG;
    std::u16string friendly = Name;
    if (friendly.size() > detail::kMaxNameUnits) return E_INVALIDARG;
    std::u16string name;
    HRESULT hr = InstanceName(szInstance, clsidFilter, &name);
    if (FAILED(hr)) return hr;
    std::vector<BYTE> pins;
    // Names and pins are checked and packed before the registry is touched, so bad arguments leave
    // an existing entry unchanged.
    hr = detail::SerializePins(prf2->cPins, prf2->rgPins, &pins);
    if (FAILED(hr)) return hr;

    std::u16string path = InstanceRoot(pclsidCategory) + u"\\" + name;
    HKEY raw = nullptr;
    DWORD disposition = 0;
    LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &raw, &disposition);
    if (st != ERROR_SUCCESS) return FromStatus(st);
    UniqueKey key(raw);
    st = SetString(key.get(), u"CLSID", GuidText(clsidFilter));
    if (st == ERROR_SUCCESS) st = SetString(key.get(), u"FriendlyName", friendly);
    if (st == ERROR_SUCCESS) st = SetDword(key.get(), u"Merit", prf2->dwMerit);
    if (st == ERROR_SUCCESS) {
      st = RegSetValueExW(key.get(), u"Pins", 0, REG_BINARY, pins.data(), static_cast<DWORD>(pins.size()));
    }
    // Only a key created by this call is removed. When an existing entry was being updated, a
    // failed write does not delete it.
    if (st != ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY) {
      // Leave no half-made entry behind.
      key.reset();
      RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    }
    return FromStatus(st);
  }
};

}  // namespace

CUnknown* detail::CreateFilterMapperObject(LPUNKNOWN pUnk, HRESULT* phr) {
  return NewObject<CFilterMapper>(pUnk, phr);
}

// A category without an Instance key is simply empty and gives S_OK. Entries that could not be
// read are still listed, with their fault in `status`. If the enumeration itself fails, `filters`
// stays empty, because the results are gathered in `found` first.
HRESULT EnumRegisteredFilters(const CLSID* category, std::vector<RegisteredFilter>* filters) {
  if (filters == nullptr) return E_POINTER;
  filters->clear();
  HKEY raw = nullptr;
  LSTATUS st = RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceRoot(category).c_str(), 0, KEY_READ, &raw);
  if (st == ERROR_FILE_NOT_FOUND) return S_OK;
  if (st != ERROR_SUCCESS) return FromStatus(st);
  UniqueKey instances(raw);
  std::vector<RegisteredFilter> found;
  for (DWORD i = 0;; ++i) {
    WCHAR name[QV_REG_MAX_KEY_NAME + 1];
    // Set again on every pass, because the call replaces the buffer size with the length of the
    // name it returned.
    DWORD units = QV_REG_MAX_KEY_NAME + 1;
    st = RegEnumKeyExW(instances.get(), i, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) return FromStatus(st);
    RegisteredFilter filter;
    ReadEntry(instances.get(), std::u16string(name, units), &filter);
    found.push_back(std::move(filter));
  }
  *filters = std::move(found);
  return S_OK;
}

}  // namespace qv::graph
