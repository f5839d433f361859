/*
 * Finds loaded modules by name or by an address inside them, and gives their file paths. A handle
 * is the module's base address: BaseOf computes from the program headers the same value that
 * dladdr reports, so handles from either route compare equal. Both exported functions rest on
 * ModulePathOf and FindByName, and report failure through the last error.
 */
#include "win32/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "module_path.h"
#include "utf.h"

namespace qv::win32 {

namespace {

struct Match {
  const char* name;  // a file name or path, or null for the program
  void* base = nullptr;
};

// The address of the first loaded segment: what dladdr reports as the module base.
void* BaseOf(const dl_phdr_info* info) {
  ElfW(Addr) lowest = ~ElfW(Addr)(0);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
      lowest = info->dlpi_phdr[i].p_vaddr;
  if (lowest == ~ElfW(Addr)(0)) return nullptr;
  const long page = sysconf(_SC_PAGESIZE);
  // Segments are mapped from a page boundary, so with 4096-byte pages a lowest address of 0x1040
  // counts as 0x1000.
  lowest &= ~ElfW(Addr)(page - 1);
  return reinterpret_cast<void*>(info->dlpi_addr + lowest);
}

// Callback for dl_iterate_phdr: returning 1 ends the walk, so the first match wins.
int FindByName(dl_phdr_info* info, size_t, void* data) {
  auto* match = static_cast<Match*>(data);
  const char* path = info->dlpi_name ? info->dlpi_name : "";
  if (!match->name) {
    // The program is listed first, with an empty name.
    match->base = BaseOf(info);
    return 1;
  }
  if (!*path) return 0;
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  // The name must equal the whole path or the file name exactly, case included; no extension is
  // added.
  if (strcmp(path, match->name) == 0 || strcmp(base, match->name) == 0) {
    match->base = BaseOf(info);
    return 1;
  }
  return 0;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator and cuts silently, so a completely filled buffer is treated as a
  // failure.
  if (n <= 0 || size_t(n) >= sizeof buf) return {};
  return std::string(buf, size_t(n));
}

}  // namespace

// Either output may be null. *base is set before the path is looked up, so it can be valid even
// when the function returns false.
bool ModulePathOf(const void* address, std::string* path, void** base) {
  Dl_info info{};
  if (!address || !dladdr(address, &info) || !info.dli_fbase) return false;
  if (base) *base = info.dli_fbase;
  if (!path) return true;
  // The program's own entry carries no usable name.
  std::string name = info.dli_fname ? info.dli_fname : "";
  Match program{nullptr};
  dl_iterate_phdr(FindByName, &program);
  if (name.empty() || info.dli_fbase == program.base) {
    name = ProgramPath();
  } else if (char* resolved = realpath(name.c_str(), nullptr)) {
    // If realpath fails, the name given by the loader is kept.
    name = resolved;
    free(resolved);
  }
  if (name.empty()) return false;
  *path = name;
  return true;
}

}  // namespace qv::win32

QV_EXTERN_C DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (!lpFilename) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  void* base = nullptr;
  if (!hModule) {
    path = qv::win32::ProgramPath();
  } else if (!qv::win32::ModulePathOf(hModule, &path, &base) || base != static_cast<void*>(hModule)) {
    // An address inside a module is not its handle.
    path.clear();
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = qv::win32::ToUtf16(path);
  if (nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs room too: a path of 10 units fits from nSize 11. With nSize 10, 9 units
  // and a terminator are stored and 10 is returned.
  if (wide.size() >= nSize) {
    size_t n = nSize - 1;
    // Keep a surrogate pair whole or leave it out.
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    memcpy(lpFilename, wide.data(), n * sizeof(WCHAR));
    lpFilename[n] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  memcpy(lpFilename, wide.data(), wide.size() * sizeof(WCHAR));
  lpFilename[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return DWORD(wide.size());
}

QV_EXTERN_C BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                           GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (!phModule || (dwFlags & ~kKnown)) {
    if (phModule) *phModule = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  void* base = nullptr;
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    // Here lpModuleName is an address, not a string. On failure base stays null, which the check
    // below reports.
    qv::win32::ModulePathOf(lpModuleName, nullptr, &base);
  } else {
    const std::string name = lpModuleName ? qv::win32::ToUtf8(lpModuleName) : std::string();
    qv::win32::Match match{lpModuleName ? name.c_str() : nullptr};
    // A null name selects the program; an empty one is not searched for and ends as
    // ERROR_MOD_NOT_FOUND.
    if (!lpModuleName || !name.empty()) dl_iterate_phdr(qv::win32::FindByName, &match);
    base = match.base;
  }
  if (!base) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  *phModule = static_cast<HMODULE>(base);
  return TRUE;
}
