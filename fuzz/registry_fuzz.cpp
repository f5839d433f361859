// The registry stand-in's file: the text parser itself (with a round trip through the
// writer), then the same bytes as the registry file that the registry calls read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_entry.h"
#include "registry_store.h"

namespace reg = qv::win32::reg;

namespace {

// What the parser keeps must be what the registry calls could have stored.
void CheckTree(const reg::Key& key, size_t depth) {
  QV_FUZZ_CHECK(depth <= QV_REG_MAX_DEPTH);
  if (depth > 0) QV_FUZZ_CHECK(!key.name.empty() && key.name.size() <= QV_REG_MAX_KEY_NAME);
  QV_FUZZ_CHECK(key.folded == reg::Fold(key.name));
  for (size_t i = 0; i < key.values.size(); ++i) {
    const reg::Value& v = key.values[i];
    QV_FUZZ_CHECK(v.name.size() <= QV_REG_MAX_VALUE_NAME && v.data.size() <= QV_REG_MAX_VALUE_BYTES);
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) QV_FUZZ_CHECK(v.data.size() % 2 == 0);
    if (v.type == REG_DWORD) QV_FUZZ_CHECK(v.data.size() == 4);
    if (v.type == REG_QWORD) QV_FUZZ_CHECK(v.data.size() == 8);
    for (size_t j = 0; j < i; ++j) QV_FUZZ_CHECK(!reg::FoldEqual(key.values[j].name, v.name));
  }
  for (size_t i = 0; i < key.subkeys.size(); ++i) {
    if (i > 0) QV_FUZZ_CHECK(key.subkeys[i - 1]->folded < key.subkeys[i]->folded);
    CheckTree(*key.subkeys[i], depth + 1);
  }
}

// The file the registry calls read: an in-memory file named through /proc, so no
// iteration touches the disk.
int RegistryFile() {
  static const int fd = memfd_create("qv-fuzz-registry", MFD_CLOEXEC);
  QV_FUZZ_CHECK(fd >= 0);
  // Set on every call: another harness in the same program may point it elsewhere.
  setenv("QUORVANE_REGISTRY", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
  return fd;
}

// Walks the keys and values as a host would, with buffers just large enough and one
// unit too small; `budget` bounds the calls, each of which reads the file again.
void Walk(HKEY key, const reg::Key& expected, int* budget) {
  for (DWORD i = 0; *budget > 0; ++i, --*budget) {
    WCHAR name[QV_REG_MAX_VALUE_NAME + 1];
    DWORD units = QV_REG_MAX_VALUE_NAME + 1;
    DWORD type = 0, bytes = 0;
    LSTATUS s = RegEnumValueW(key, i, name, &units, nullptr, &type, nullptr, &bytes);
    if (s == ERROR_NO_MORE_ITEMS) {
      QV_FUZZ_CHECK(i == expected.values.size());
      break;
    }
    QV_FUZZ_CHECK(s == ERROR_SUCCESS && i < expected.values.size());
    const reg::Value& v = expected.values[i];
    QV_FUZZ_CHECK(std::u16string_view(name, units) == v.name && type == v.type);
    std::string buffer(bytes, '\0');
    DWORD got = bytes;
    units = QV_REG_MAX_VALUE_NAME + 1;
    s = RegEnumValueW(key, i, name, &units, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
    QV_FUZZ_CHECK(s == ERROR_SUCCESS && got == bytes);
    if (bytes > 0) {
      DWORD tooFew = bytes - 1;
      units = QV_REG_MAX_VALUE_NAME + 1;
      s = RegEnumValueW(key, i, name, &units, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &tooFew);
      QV_FUZZ_CHECK(s == ERROR_MORE_DATA && tooFew == bytes);
    }
  }
  for (DWORD i = 0; *budget > 0; ++i, --*budget) {
    WCHAR name[QV_REG_MAX_KEY_NAME + 1];
    DWORD units = QV_REG_MAX_KEY_NAME + 1;
    LSTATUS s = RegEnumKeyExW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) {
      QV_FUZZ_CHECK(i == expected.subkeys.size());
      break;
    }
    QV_FUZZ_CHECK(s == ERROR_SUCCESS && i < expected.subkeys.size());
    const reg::Key& sub = *expected.subkeys[i];
    QV_FUZZ_CHECK(std::u16string_view(name, units) == sub.name);
    DWORD exact = units;  // one unit short of the terminator
    QV_FUZZ_CHECK(RegEnumKeyExW(key, i, name, &exact, nullptr, nullptr, nullptr, nullptr) == ERROR_MORE_DATA);
    // A name with a NUL inside cannot be passed back as a path.
    if (sub.name.find(u'\0') != std::u16string::npos) continue;
    HKEY child = nullptr;
    s = RegOpenKeyExW(key, sub.name.c_str(), 0, KEY_READ, &child);
    QV_FUZZ_CHECK(s == ERROR_SUCCESS);
    Walk(child, sub, budget);
    RegCloseKey(child);
  }
}

}  // namespace

QV_FUZZ_ENTRY(QvFuzzRegistry) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  reg::Key root;
  const LSTATUS parsed = reg::Parse(text, &root);
  QV_FUZZ_CHECK(parsed == ERROR_SUCCESS || parsed == ERROR_BADDB);
  if (parsed == ERROR_SUCCESS) {
    CheckTree(root, 0);
    // What the writer makes of a tree reads back as the same tree.
    const std::string written = reg::Serialize(root);
    reg::Key again;
    QV_FUZZ_CHECK(reg::Parse(written, &again) == ERROR_SUCCESS);
    QV_FUZZ_CHECK(reg::Serialize(again) == written);
  }

  const int fd = RegistryFile();
  QvFuzzWriteFile(fd, data, size);
  // An empty file is a damaged one; only a missing file is an empty registry.
  DWORD units = QV_REG_MAX_KEY_NAME + 1;
  WCHAR name[QV_REG_MAX_KEY_NAME + 1];
  const LSTATUS first = RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &units, nullptr, nullptr, nullptr, nullptr);
  if (parsed != ERROR_SUCCESS) {
    QV_FUZZ_CHECK(first == ERROR_BADDB);
    return 0;
  }
  QV_FUZZ_CHECK(first == (root.subkeys.empty() ? ERROR_NO_MORE_ITEMS : ERROR_SUCCESS));
  int budget = 64;
  Walk(HKEY_CLASSES_ROOT, root, &budget);
  return 0;
}
