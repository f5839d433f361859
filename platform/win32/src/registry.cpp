/*
 * Implements the registry calls on top of a tree of keys kept by the store. An open handle holds
 * only a path from the root, and each call looks that path up again in the current tree, so no
 * handle points into a tree. Reading calls work on an immutable snapshot, while changing calls
 * pass a function to the store's Update, which runs it on a private copy and saves the result only
 * if the function reports a change. Arguments are checked before the tree is touched, and strings
 * are stored without a terminator that reading adds back.
 */
#include "win32/registry.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "registry_store.h"

using qv::win32::reg::Key;
using qv::win32::reg::Path;
using qv::win32::reg::Value;

// An open key: its path from HKEY_CLASSES_ROOT, names as stored.
struct HKEY__ {
  Path path;
};

namespace {

std::mutex g_handlesMutex;
// The handles now open, guarded by g_handlesMutex. A handle is looked up here before it is
// dereferenced, so a closed one yields an error code instead of a read of freed memory.
std::unordered_set<HKEY> g_handles;

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

LSTATUS PathOf(HKEY key, Path* path) {
  if (key == HKEY_CLASSES_ROOT) {
    path->clear();
    return ERROR_SUCCESS;
  }
  // The path is copied while the lock is held, because RegCloseKey on another thread may delete
  // the handle as soon as the lock is free.
  std::lock_guard lock(g_handlesMutex);
  if (!key || !g_handles.count(key)) return ERROR_INVALID_HANDLE;
  *path = key->path;
  return ERROR_SUCCESS;
}

LSTATUS NewHandle(Path path, PHKEY result) {
  auto* key = new (std::nothrow) HKEY__{std::move(path)};
  if (!key) return ERROR_NOT_ENOUGH_MEMORY;
  std::lock_guard lock(g_handlesMutex);
  g_handles.insert(key);
  *result = key;
  return ERROR_SUCCESS;
}

// Splits "a\b\c" into names; null or empty gives none.
LSTATUS SplitSubKey(LPCWSTR subKey, size_t baseDepth, Path* names) {
  names->clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  if (*subKey == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string_view rest(subKey);
  // One trailing separator is tolerated, as hand-written paths often have it.
  if (rest.back() == u'\\') rest.remove_suffix(1);
  for (size_t start = 0;;) {
    const size_t end = std::min(rest.find(u'\\', start), rest.size());
    const std::u16string_view name = rest.substr(start, end - start);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > QV_REG_MAX_KEY_NAME) return ERROR_FILENAME_EXCED_RANGE;
    names->emplace_back(name);
    if (baseDepth + names->size() > QV_REG_MAX_DEPTH) return ERROR_BAD_PATHNAME;
    if (end == rest.size()) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// A null name means the key's default value, which is stored under the empty name. The view points
// at the caller's text, so it must not outlive the call.
LSTATUS ValueName(LPCWSTR name, std::u16string_view* out) {
  *out = name ? std::u16string_view(name) : std::u16string_view();
  return out->size() > QV_REG_MAX_VALUE_NAME ? ERROR_FILENAME_EXCED_RANGE : ERROR_SUCCESS;
}

// The bytes a value is read back as: strings with their terminator.
size_t ReadSize(const Value& v) { return v.data.size() + (IsStringType(v.type) ? sizeof(WCHAR) : 0); }

void CopyOut(const Value& v, BYTE* out) {
  if (!v.data.empty()) memcpy(out, v.data.data(), v.data.size());
  if (IsStringType(v.type)) memset(out + v.data.size(), 0, sizeof(WCHAR));
}

// The data part of RegQueryValueExW / RegEnumValueW. `fits` is checked before anything
// is written, so a caller's buffer is either filled whole or left alone.
LSTATUS CheckData(const Value& v, LPBYTE data, LPDWORD cbData) {
  if (data && *cbData < ReadSize(v)) {
    *cbData = DWORD(ReadSize(v));
    return ERROR_MORE_DATA;
  }
  return ERROR_SUCCESS;
}

void FinishData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  if (type) *type = v.type;
  if (data) CopyOut(v, data);
  if (cbData) *cbData = DWORD(ReadSize(v));
}

// `*key` points into the tree that `*root` keeps alive, so the caller must hold `root` for as long
// as it uses the key or anything inside it.
LSTATUS Snapshot(HKEY hKey, std::shared_ptr<const Key>* root, const Key** key) {
  Path base;
  LSTATUS status = PathOf(hKey, &base);
  if (status != ERROR_SUCCESS) return status;
  if ((status = qv::win32::reg::Read(root)) != ERROR_SUCCESS) return status;
  *key = qv::win32::reg::Find(**root, base);
  return *key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

}  // namespace

QV_EXTERN_C LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, const void*,
                                    PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Path base, names;
  LSTATUS status = PathOf(hKey, &base);
  if (status != ERROR_SUCCESS) return status;
  if ((status = SplitSubKey(lpSubKey, base.size(), &names)) != ERROR_SUCCESS) return status;
  // Collects the names as the tree spells them, so the handle's path does not depend on the case
  // the caller typed.
  Path stored;
  bool created = false;
  // The walk and the creation happen in one update, so two callers creating the same key cannot
  // both find it missing. If nothing was missing, `changed` stays false and nothing is written.
  status = qv::win32::reg::Update([&](Key& root, bool& changed) -> LSTATUS {
    Key* key = qv::win32::reg::Find(root, base);
    if (!key) return ERROR_KEY_DELETED;
    stored = base;
    for (auto& name : names) {
      Key* sub = key->Subkey(name);
      if (!sub) {
        sub = key->AddSubkey(name);
        // One missing name is enough: for "A\B" with A present and B absent, the result is
        // REG_CREATED_NEW_KEY.
        created = changed = true;
      }
      stored.push_back(sub->name);
      key = sub;
    }
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  if ((status = NewHandle(std::move(stored), phkResult)) != ERROR_SUCCESS) return status;
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

QV_EXTERN_C LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::shared_ptr<const Key> root;
  const Key* key;
  Path base, names;
  LSTATUS status = PathOf(hKey, &base);
  if (status != ERROR_SUCCESS) return status;
  if ((status = SplitSubKey(lpSubKey, base.size(), &names)) != ERROR_SUCCESS) return status;
  if ((status = Snapshot(hKey, &root, &key)) != ERROR_SUCCESS) return status;
  // The first part is the handle's own path; each further name is added in its stored spelling.
  Path stored = base;
  for (const auto& name : names) {
    key = key->Subkey(name);
    if (!key) return ERROR_FILE_NOT_FOUND;
    stored.push_back(key->name);
  }
  return NewHandle(std::move(stored), phkResult);
}

QV_EXTERN_C LSTATUS RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  {
    std::lock_guard lock(g_handlesMutex);
    // The erase decides who closes: of two calls with the same handle, one succeeds and the other
    // gets ERROR_INVALID_HANDLE. After it no lookup can reach the handle, so the delete needs no
    // lock.
    if (!hKey || !g_handles.erase(hKey)) return ERROR_INVALID_HANDLE;
  }
  delete hKey;
  return ERROR_SUCCESS;
}

QV_EXTERN_C LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                   DWORD cbData) {
  std::u16string_view name;
  LSTATUS status = ValueName(lpValueName, &name);
  if (status != ERROR_SUCCESS) return status;
  if (cbData > 0 && !lpData) return ERROR_INVALID_PARAMETER;
  if (cbData > QV_REG_MAX_VALUE_BYTES) return ERROR_INVALID_PARAMETER;
  Value value{std::u16string(name), dwType, {}};
  // Strings are cut at the first NUL and kept without it, whatever the caller passed: "ab" with
  // its terminator is 6 bytes coming in and 4 stored. Other types are kept byte for byte.
  if (IsStringType(dwType)) {
    if (cbData % sizeof(WCHAR)) return ERROR_INVALID_PARAMETER;
    std::u16string text(cbData / sizeof(WCHAR), u'\0');
    if (cbData) memcpy(text.data(), lpData, cbData);
    text.resize(std::min(text.find(u'\0'), text.size()));
    value.data.resize(text.size() * sizeof(WCHAR));
    if (!text.empty()) memcpy(value.data.data(), text.data(), value.data.size());
  } else {
    if ((dwType == REG_DWORD && cbData != 4) || (dwType == REG_QWORD && cbData != 8)) return ERROR_INVALID_PARAMETER;
    value.data.assign(lpData, lpData + cbData);
  }
  Path base;
  if ((status = PathOf(hKey, &base)) != ERROR_SUCCESS) return status;
  return qv::win32::reg::Update([&](Key& root, bool& changed) -> LSTATUS {
    Key* key = qv::win32::reg::Find(root, base);
    if (!key) return ERROR_KEY_DELETED;
    if (Value* old = key->FindValue(name)) {
      // Storing what is already there leaves `changed` false, which spares a rewrite of the file.
      if (old->type == value.type && old->data == value.data) return ERROR_SUCCESS;
      old->type = value.type;
      old->data = std::move(value.data);
    } else {
      key->values.push_back(std::move(value));
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

QV_EXTERN_C LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                     LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::u16string_view name;
  LSTATUS status = ValueName(lpValueName, &name);
  if (status != ERROR_SUCCESS) return status;
  std::shared_ptr<const Key> root;
  const Key* key;
  if ((status = Snapshot(hKey, &root, &key)) != ERROR_SUCCESS) return status;
  const Value* value = key->FindValue(name);
  if (!value) return ERROR_FILE_NOT_FOUND;
  // Written before the size check, so the caller learns the type even when the buffer is too
  // small.
  if (lpType) *lpType = value->type;
  if ((status = CheckData(*value, lpData, lpcbData)) != ERROR_SUCCESS) return status;
  FinishData(*value, lpType, lpData, lpcbData);
  return ERROR_SUCCESS;
}

QV_EXTERN_C LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  std::u16string_view name;
  LSTATUS status = ValueName(lpValueName, &name);
  if (status != ERROR_SUCCESS) return status;
  Path base;
  if ((status = PathOf(hKey, &base)) != ERROR_SUCCESS) return status;
  return qv::win32::reg::Update([&](Key& root, bool& changed) -> LSTATUS {
    Key* key = qv::win32::reg::Find(root, base);
    if (!key) return ERROR_KEY_DELETED;
    Value* value = key->FindValue(name);
    if (!value) return ERROR_FILE_NOT_FOUND;
    // FindValue returned a pointer into the vector, so the subtraction gives the index. The erase
    // keeps the order of the values that RegEnumValueW counts by.
    key->values.erase(key->values.begin() + (value - key->values.data()));
    changed = true;
    return ERROR_SUCCESS;
  });
}

namespace {

// Deletes base\names; `whole` allows a key that has subkeys.
LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool whole) {
  Path base, names;
  LSTATUS status = PathOf(hKey, &base);
  if (status != ERROR_SUCCESS) return status;
  if ((status = SplitSubKey(lpSubKey, base.size(), &names)) != ERROR_SUCCESS) return status;
  // An empty subkey leaves the handle's own key as the target.
  Path target = base;
  target.insert(target.end(), names.begin(), names.end());
  if (target.empty()) return ERROR_ACCESS_DENIED;  // the root stays
  return qv::win32::reg::Update([&](Key& root, bool& changed) -> LSTATUS {
    // Checked apart from the target, so a handle whose key is gone is told from a subkey that
    // never was.
    if (!qv::win32::reg::Find(root, base)) return ERROR_KEY_DELETED;
    Key* key = qv::win32::reg::Find(root, target);
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!whole && !key->subkeys.empty()) return ERROR_ACCESS_DENIED;
    Path parentPath(target.begin(), target.end() - 1);
    // The parent must exist because the target was just found under it, and `target` is not empty,
    // so the result needs no check.
    qv::win32::reg::Find(root, parentPath)->RemoveSubkey(target.back());
    changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

QV_EXTERN_C LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, false);
}

// With a subkey, that key goes together with everything below it. With a null or empty one, only
// the contents go and the handle's key itself stays.
QV_EXTERN_C LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey && *lpSubKey) return DeleteKey(hKey, lpSubKey, true);
  Path base;
  LSTATUS status = PathOf(hKey, &base);
  if (status != ERROR_SUCCESS) return status;
  return qv::win32::reg::Update([&](Key& root, bool& changed) -> LSTATUS {
    Key* key = qv::win32::reg::Find(root, base);
    if (!key) return ERROR_KEY_DELETED;
    // Must be worked out before the clearing, or it would always come out false.
    changed = !key->values.empty() || !key->subkeys.empty();
    key->values.clear();
    key->subkeys.clear();
    return ERROR_SUCCESS;
  });
}

namespace {

// A name into a caller's buffer of *cch units (terminator included).
LSTATUS CheckName(const std::u16string& name, LPDWORD cch) {
  return name.size() + 1 > *cch ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

void CopyName(const std::u16string& name, LPWSTR out, LPDWORD cch) {
  memcpy(out, name.data(), name.size() * sizeof(WCHAR));
  out[name.size()] = 0;
  *cch = DWORD(name.size());
}

}  // namespace

// Subkeys come in the order of their case-folded names. Each call takes a fresh snapshot, so
// adding or deleting keys between calls shifts the indexes; a loop that deletes as it goes should
// not count upwards.
QV_EXTERN_C LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                  LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpReserved || !lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> root;
  const Key* key;
  LSTATUS status = Snapshot(hKey, &root, &key);
  if (status != ERROR_SUCCESS) return status;
  if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::u16string& name = key->subkeys[dwIndex]->name;
  if ((status = CheckName(name, lpcchName)) != ERROR_SUCCESS) return status;
  CopyName(name, lpName, lpcchName);
  // The store keeps no class name or write time, so these come back as an empty string and zero.
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

QV_EXTERN_C LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                  LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData) || !lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> root;
  const Key* key;
  LSTATUS status = Snapshot(hKey, &root, &key);
  if (status != ERROR_SUCCESS) return status;
  if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = key->values[dwIndex];
  // Both sizes are checked before either copy, so a short data buffer does not leave a name
  // behind.
  if ((status = CheckName(value.name, lpcchValueName)) != ERROR_SUCCESS) return status;
  if ((status = CheckData(value, lpData, lpcbData)) != ERROR_SUCCESS) return status;
  CopyName(value.name, lpValueName, lpcchValueName);
  FinishData(value, lpType, lpData, lpcbData);
  return ERROR_SUCCESS;
}

// A null buffer with *pcb of 0 asks for the size. Unlike the name lengths above, the count
// returned includes the terminator.
QV_EXTERN_C LSTATUS QvGetRegistryPath(char* buffer, DWORD* pcb) {
  if (!pcb || (!buffer && *pcb)) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (!qv::win32::reg::RegistryPath(&path)) return ERROR_PATH_NOT_FOUND;
  const DWORD needed = DWORD(path.size() + 1);
  if (*pcb < needed) {
    *pcb = needed;
    return ERROR_MORE_DATA;
  }
  memcpy(buffer, path.c_str(), needed);
  *pcb = needed;
  return ERROR_SUCCESS;
}

// While a transaction is open, changing calls from any thread of the process join it and a second
// begin gets ERROR_BUSY. Writers in other processes wait for the file lock, so each begin that
// succeeds needs its end.
QV_EXTERN_C LSTATUS QvRegBeginTransaction(void) { return qv::win32::reg::BeginTransaction(); }

QV_EXTERN_C LSTATUS QvRegEndTransaction(BOOL commit) { return qv::win32::reg::EndTransaction(commit != FALSE); }
