// `register` / `unregister` load the module and call its own registration exports; the
// module writes (or removes) its entries in the registry stand-in itself.
//
// Still waiting for their platform pieces:
//   info: the version resource reader of platform/win32 (win32/version.h): print every
//     string-table entry as "Key: value", the fixed file and product versions as 2.0.0.0,
//     then the registration state as RegistrationState() gives it.
//   list: qv::graph::EnumRegisteredFilters(nullptr, ...) from platform/graph, printing name,
//     FormatGuid(clsid), merit in hex and the pins with their media types.
#include "host/cli/commands.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/cli/setters.h"
#include "host/cli/status.h"
#include "quorvane/overlay.h"
#include "win32/guid.h"
#include "win32/registry.h"

namespace qv::cli {
namespace {

int Fail(const std::string& message, int code = kExitFailure) {
  std::fprintf(stderr, "quorvane: %s\n", message.c_str());
  return code;
}

int CheckArgs(const char* command, std::span<const std::string> args, size_t maxArgs) {
  for (const std::string& a : args)
    if (a.starts_with("-"))
      return Fail(std::string(command) + ": unknown option '" + a + "' (see 'quorvane --help')", kExitUsage);
  if (args.size() > maxArgs) return Fail(std::string(command) + ": too many arguments (see 'quorvane --help')", kExitUsage);
  return kExitOk;
}

std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;
    } else {
      cp = n == 1 ? c : c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += n;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string ClassId() {
  char text[QV_GUID_STRING_CHARS];
  QvGuidToStringA(CLSID_QuorvaneFilter, text, sizeof text);
  return text;
}

// "registered to PATH", "not registered", or why the registry could not tell.
std::string RegistrationState() {
  std::u16string key = u"CLSID\\" + Utf16(ClassId()) + u"\\InprocServer32";
  HKEY k = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k);
  if (rc == ERROR_FILE_NOT_FOUND) return "not registered";
  if (rc != ERROR_SUCCESS) return "unknown (the registry cannot be read: error " + std::to_string(rc) + ")";
  DWORD type = 0, size = 0;
  rc = RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size);
  std::u16string path(size / 2, u'\0');
  if (rc == ERROR_SUCCESS && size > 0)
    rc = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path.data()), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return "damaged entry (no module path)";
  while (!path.empty() && path.back() == u'\0') path.pop_back();
  return "registered to " + Utf8(path);
}

std::string RegistryLocation() {
  char buffer[PATH_MAX];
  DWORD size = sizeof buffer;
  return QvGetRegistryPath(buffer, &size) == ERROR_SUCCESS ? buffer : "(no registry location)";
}

// MODULE as given, else the module built beside the program (lib/ next to bin/, or the
// program's own directory).
int ResolveModule(const char* command, std::span<const std::string> args, std::string* path) {
  if (!args.empty()) {
    *path = args[0];
  } else {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(".");
    dir = dir.substr(0, dir.find_last_of('/'));
    const std::string candidates[] = {dir + "/../lib/Quorvane.ax", dir + "/Quorvane.ax"};
    for (const std::string& c : candidates) {
      struct stat st {};
      if (stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        *path = c;
        break;
      }
    }
    if (path->empty())
      return Fail(std::string(command) + ": no MODULE given and no Quorvane.ax beside the program (looked in " +
                  candidates[0] + " and " + candidates[1] + ")");
  }
  struct stat st {};
  if (stat(path->c_str(), &st) != 0) return Fail(std::string(command) + ": " + *path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail(std::string(command) + ": " + *path + ": not a module file");
  char absolute[PATH_MAX];
  if (realpath(path->c_str(), absolute)) *path = absolute;
  return kExitOk;
}

}  // namespace

int RegisterCommand(std::span<const std::string> args, bool unregister) {
  const char* command = unregister ? "unregister" : "register";
  const char* exportName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  if (int rc = CheckArgs(command, args, 1)) return rc;
  std::string path;
  if (int rc = ResolveModule(command, args, &path)) return rc;

  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* loaderMessage = dlerror();
    std::string why = loaderMessage ? loaderMessage : "unknown error";
    if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);  // the loader names the file too
    return Fail(std::string(command) + ": " + path + ": cannot load the module: " + why);
  }
  auto entry = reinterpret_cast<PFN_DllRegisterServer>(dlsym(module, exportName));
  if (!entry) {
    dlclose(module);
    return Fail(std::string(command) + ": " + path + ": not a component module (no " + exportName + " export)");
  }
  HRESULT hr = entry();
  dlclose(module);
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return Fail(std::string(command) + ": " + path + ": " + exportName + " failed: " + code + " (" + HResultName(hr) + ")");
  }
  std::printf("%s %s\n", unregister ? "Unregistered" : "Registered", path.c_str());
  std::printf("  class %s: %s\n", ClassId().c_str(), RegistrationState().c_str());
  std::printf("  registry: %s\n", RegistryLocation().c_str());
  return kExitOk;
}

int InfoCommand(std::span<const std::string> args) {
  if (int rc = CheckArgs("info", args, 1)) return rc;
  return Fail("info: not available yet (needs the version resource reader of platform/win32)");
}

int ListCommand(std::span<const std::string> args) {
  if (int rc = CheckArgs("list", args, 0)) return rc;
  return Fail("list: not available yet (needs the filter mapper of platform/graph)");
}

}  // namespace qv::cli
