/*
 * Turns a class id into a class object or an instance by finding, loading and calling the shared
 * library that serves it. The id is looked up first in a built-in table, whose library sits beside
 * this one, and otherwise in the registry; the resulting path goes to Acquire, which loads the
 * library or finds it already loaded. Threads share the table of loaded modules under one mutex,
 * and a busy count holds a module in place while its entry point runs. Lookup and load failures
 * leave a text for the calling thread, which QvGetComLoadError hands out.
 */
#include "win32/objbase.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "module_path.h"
#include "utf.h"
#include "win32/registry.h"

namespace {

// The platform's own classes, served by a library beside libqv_win32.so.
struct BuiltinClass {
  CLSID clsid;
  const char* library;
};
// By its soname (QV_GRAPH_RUNTIME, from the build): what an installed runtime is called.
constexpr char kGraphRuntime[] = QV_GRAPH_RUNTIME;
constexpr BuiltinClass kBuiltinClasses[] = {
    // the filter mapper (IFilterMapper2)
    {{0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}}, kGraphRuntime},
    // the older filter mapper (IFilterMapper)
    {{0xE436EBB2, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, kGraphRuntime},
    // the filter graph manager
    {{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, kGraphRuntime},
};

// Affects the classes in kBuiltinClasses only; a class found through the registry still loads
// while this is set.
std::atomic<bool> g_builtinsMissing{false};

thread_local std::string t_loadError;

// The handle is the row's identity, since dlopen gives the same handle for a library that is
// already loaded. Acquire hands out a copy, so `busy` in that copy is not the live count.
struct Module {
  void* handle;
  PFN_DllGetClassObject getClassObject;
  PFN_DllCanUnloadNow canUnloadNow;  // may be null: then never unloaded
  int busy;                          // calls into DllGetClassObject under way
};

// Recursive: a module's constructors, run by dlopen under this lock, may create objects.
std::recursive_mutex g_modulesMutex;
std::vector<Module> g_modules;

HRESULT LoadError(HRESULT hr, std::string text) {
  t_loadError = std::move(text);
  return hr;
}

const BuiltinClass* FindBuiltin(REFCLSID clsid) {
  for (const auto& b : kBuiltinClasses)
    if (IsEqualGUID(b.clsid, clsid)) return &b;
  return nullptr;
}

// The address of a function in this library tells where the library lies: from
// "/a/b/libqv_win32.so" the part "/a/b/" is kept and the library name appended. With no slash the
// bare name is left to dlopen's own search.
HRESULT BuiltinPath(const BuiltinClass& builtin, std::string* path) {
  std::string self;
  if (!qv::win32::ModulePathOf(reinterpret_cast<const void*>(&FindBuiltin), &self, nullptr))
    return LoadError(CO_E_DLLNOTFOUND, "cannot tell where libqv_win32.so was loaded from");
  const size_t slash = self.rfind('/');
  *path = (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + builtin.library;
  return S_OK;
}

HRESULT RegisteredPath(REFCLSID clsid, std::string* path) {
  char clsidText[QV_GUID_STRING_CHARS];
  QvGuidToStringA(clsid, clsidText, sizeof clsidText);
  const std::u16string keyName = qv::win32::ToUtf16(std::string("CLSID\\") + clsidText + "\\InprocServer32");
  HKEY key;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND)
    return LoadError(REGDB_E_CLASSNOTREG, std::string("class ") + clsidText + " is not registered");
  if (status != ERROR_SUCCESS)
    return LoadError(HRESULT_FROM_WIN32(status), "the registry cannot be read (error " + std::to_string(status) + ")");
  // The first query asks for type and size only. Were it to fail, size stays 0, the buffer is
  // empty and the second query is skipped.
  DWORD type = 0, size = 0;
  status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  std::u16string value(size / sizeof(WCHAR), u'\0');
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(WCHAR))
    status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND)
    return LoadError(REGDB_E_CLASSNOTREG, std::string("class ") + clsidText + " has no module path");
  if (status != ERROR_SUCCESS)
    return LoadError(HRESULT_FROM_WIN32(status), "the registry cannot be read (error " + std::to_string(status) + ")");
  // The size read back includes the terminator, so "/a" arrives as 6 bytes, or 3 units, and is cut
  // to 2 here.
  value.resize(std::min(value.find(u'\0'), value.size()));
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || value.empty())
    return LoadError(REGDB_E_INVALIDVALUE, std::string("class ") + clsidText + ": the module path is not a string");
  *path = qv::win32::ToUtf8(value);
  return S_OK;
}

// Loads `path` once; the table keeps one reference until CoFreeUnusedLibraries.
HRESULT Acquire(const std::string& path, Module* out) {
  std::lock_guard lock(g_modulesMutex);
  // dlopen of a FIFO named in the registry would wait for a writer forever.
  struct stat st;
  if (path.find('/') != std::string::npos && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return LoadError(CO_E_ERRORINDLL, "cannot load " + path + ": not a regular file");
  // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL keeps one
  // server's exports from resolving symbols of another.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    struct stat st;
    // Separates a file that is absent from one that is there but will not load. A bare name cannot
    // be checked with stat, so it counts as present.
    const bool exists = path.find('/') == std::string::npos || stat(path.c_str(), &st) == 0;
    return LoadError(exists ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND,
                     (exists ? "cannot load " : "no such module: ") + path + (why ? std::string(": ") + why : ""));
  }
  for (auto& m : g_modules) {
    if (m.handle == handle) {
      dlclose(handle);  // already held by the table
      // Raised under the same lock that found the row, so CoFreeUnusedLibraries cannot drop the
      // module before the caller uses it. Each successful Acquire needs one ReleaseBusy.
      ++m.busy;
      *out = m;
      return S_OK;
    }
  }
  auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  if (!get) {
    dlclose(handle);
    return LoadError(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), path + " does not export DllGetClassObject");
  }
  auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  g_modules.push_back(Module{handle, get, canUnload, 1});
  *out = g_modules.back();
  return S_OK;
}

// Searches by handle because the vector may have moved its rows since Acquire; the row itself is
// still there, as a busy one is not erased.
void ReleaseBusy(void* handle) {
  std::lock_guard lock(g_modulesMutex);
  for (auto& m : g_modules)
    if (m.handle == handle) --m.busy;
}

}  // namespace

QV_EXTERN_C HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
QV_EXTERN_C void CoUninitialize(void) {}

QV_EXTERN_C HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  t_loadError.clear();
  char clsidText[QV_GUID_STRING_CHARS];
  QvGuidToStringA(rclsid, clsidText, sizeof clsidText);
  if (!(dwClsContext & CLSCTX_INPROC))
    return LoadError(REGDB_E_CLASSNOTREG, std::string("class ") + clsidText + ": only in-process servers exist here");

  std::string path;
  HRESULT hr;
  if (const BuiltinClass* builtin = FindBuiltin(rclsid)) {
    if (g_builtinsMissing.load())
      return LoadError(REGDB_E_CLASSNOTREG, std::string("class ") + clsidText + " is switched off for a test");
    hr = BuiltinPath(*builtin, &path);
  } else {
    hr = RegisteredPath(rclsid, &path);
  }
  if (FAILED(hr)) return hr;

  Module module;
  if (FAILED(hr = Acquire(path, &module))) return hr;
  // Not under the table's lock: the server may create objects of its own meanwhile.
  hr = module.getClassObject(rclsid, riid, ppv);
  // From here on the module's own DllCanUnloadNow decides whether it may go.
  ReleaseBusy(module.handle);
  if (FAILED(hr)) {
    *ppv = nullptr;
    // Set after the call, because objects the server created on this thread may have cleared or
    // replaced the text.
    t_loadError = path + ": DllGetClassObject failed for " + clsidText;
  }
  return hr;
}

QV_EXTERN_C HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                     void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  // The factory is needed for one call only, so its reference is dropped whether or not
  // CreateInstance succeeded.
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

QV_EXTERN_C void CoFreeUnusedLibraries(void) {
  std::lock_guard lock(g_modulesMutex);
  for (size_t i = 0; i < g_modules.size();) {
    Module& m = g_modules[i];
    if (m.busy == 0 && m.canUnloadNow && m.canUnloadNow() == S_OK) {
      // Copied out first, since `m` refers to the row being erased. The index stays put afterwards
      // because the next row moves into its place.
      void* handle = m.handle;
      g_modules.erase(g_modules.begin() + std::ptrdiff_t(i));
      dlclose(handle);
    } else {
      ++i;
    }
  }
}

// The pointer belongs to this thread's string and holds only until the next class lookup on the
// thread changes it.
QV_EXTERN_C const char* QvGetComLoadError(void) { return t_loadError.c_str(); }

QV_EXTERN_C void QvSimulateMissingBuiltinClasses(BOOL missing) { g_builtinsMissing.store(missing != FALSE); }

// malloc(0) may return null, which a caller would take for lack of memory, so a size of 0 asks for
// one byte.
QV_EXTERN_C void* CoTaskMemAlloc(size_t cb) { return malloc(cb ? cb : 1); }
QV_EXTERN_C void* CoTaskMemRealloc(void* pv, size_t cb) { return realloc(pv, cb ? cb : 1); }
QV_EXTERN_C void CoTaskMemFree(void* pv) { free(pv); }
