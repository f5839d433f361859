// The module commands: `register` / `unregister` load the module and call its own
// registration exports (the module writes or removes its entries in the registry stand-in
// itself); `info` reads the version resource from the file without loading it; `list`
// shows what the filter mapper has recorded.
#include "host/cli/commands.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/embed/module_path.h"
#include "host/embed/setters.h"
#include "host/embed/status.h"
#include "host/cli/version_info.h"
#include "graph/filter_mapper.h"
#include "strmbase/dshow.h"
#include "quorvane/overlay.h"
#include "win32/guid.h"
#include "win32/registry.h"

namespace qv::cli {
namespace {

// Hands back the code it was given, so a caller can report and leave in one statement. Messages go
// to stderr, apart from the results on stdout.
int Fail(const std::string& message, int code = kExitFailure) {
  std::fprintf(stderr, "quorvane: %s\n", message.c_str());
  return code;
}

// Options are looked for before the count, so `list -x` is told of an unknown option and not of
// too many arguments. The callers return a nonzero result at once.
int CheckArgs(const char* command, std::span<const std::string> args, size_t maxArgs) {
  for (const std::string& a : args)
    if (a.starts_with("-"))
      return Fail(std::string(command) + ": unknown option '" + a + "' (see 'quorvane --help')", kExitUsage);
  if (args.size() > maxArgs) return Fail(std::string(command) + ": too many arguments (see 'quorvane --help')", kExitUsage);
  return kExitOk;
}

std::string GuidText(const GUID& guid) {
  char text[QV_GUID_STRING_CHARS];
  QvGuidToStringA(guid, text, sizeof text);
  return text;
}

std::string ClassId() { return GuidText(CLSID_QuorvaneFilter); }

// Gives a path or, when there is none to be had, a bracketed text, so the messages built on it
// need no error path of their own.
std::string RegistryLocation() {
  char buffer[PATH_MAX];
  DWORD size = sizeof buffer;
  return QvGetRegistryPath(buffer, &size) == ERROR_SUCCESS ? buffer : "(no registry location)";
}

// What went wrong with the registry file, named, with what to do about it.
std::string RegistryProblem(LSTATUS rc) {
  const std::string file = RegistryLocation();
  switch (rc) {
    case ERROR_BADDB:
      return "the registry file " + file + " is damaged or not a registry file; it was left as it is: move it aside (mv '" +
             file + "' '" + file + ".bad') and register again";
    case ERROR_ACCESS_DENIED:
      return "the registry file " + file + " (or its folder) may not be written by this user; nothing was changed";
    default:
      // HResultName is given an HRESULT, so the Win32 code is wrapped first: 2 becomes 0x80070002.
      return "cannot use the registry file " + file + ": " + HResultName(HRESULT_FROM_WIN32(rc));
  }
}

// "registered to PATH", "not registered", or why the registry could not tell.
std::string RegistrationState() {
  // The module path is the default value of this key, hence the null value name in the queries
  // below.
  std::u16string key = u"CLSID\\" + ToUtf16(ClassId()) + u"\\InprocServer32";
  HKEY k = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k);
  // Only a missing key counts as not registered. Another failure says nothing about the entry, so
  // it comes back as unknown.
  if (rc == ERROR_FILE_NOT_FOUND) return "not registered";
  if (rc != ERROR_SUCCESS) return "unknown (" + RegistryProblem(rc) + ")";
  DWORD type = 0, size = 0;
  // The first query passes no buffer and learns the type and the size in bytes; the second fetches
  // the text. A UTF-16 unit is two bytes, so 40 bytes make 20 units. A terminator stored with the
  // text is trimmed further down.
  rc = RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size);
  std::u16string path(size / 2, u'\0');
  if (rc == ERROR_SUCCESS && size > 0)
    rc = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path.data()), &size);
  // Closed before the result is judged, so both ways out release the key.
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return "damaged entry (no module path)";
  while (!path.empty() && path.back() == u'\0') path.pop_back();
  // InfoCommand tests for this prefix and cuts off its 14 characters, so the wording has to change
  // in both places together.
  return "registered to " + ToUtf8(path);
}

// MODULE as given, else the module installed or built beside the program (ModuleCandidates).
int ResolveModule(const char* command, std::span<const std::string> args, std::string* path) {
  if (!args.empty()) {
    *path = args[0];
  } else {
    *path = ModuleBesideProgram();
    if (path->empty()) {
      std::string looked;
      for (const std::string& c : ModuleCandidates()) looked += (looked.empty() ? "" : ", ") + c;
      return Fail(std::string(command) + ": no MODULE given and no Quorvane.ax beside the program (looked for " +
                  looked + ")");
    }
  }
  struct stat st {};
  // stat follows symbolic links, so a link to a module file is accepted, while a folder or a
  // device fails the next test.
  if (stat(path->c_str(), &st) != 0) return Fail(std::string(command) + ": " + *path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail(std::string(command) + ": " + *path + ": not a module file");
  char absolute[PATH_MAX];
  // Makes the path absolute with its links resolved. If realpath fails, the path stays as it was,
  // which stat has just accepted.
  if (realpath(path->c_str(), absolute)) *path = absolute;
  return kExitOk;
}

}  // namespace

// The arguments, the file and the export are checked before the transaction begins, so a wrong
// module is turned away with no transaction open.
int RegisterCommand(std::span<const std::string> args, bool unregister) {
  const char* command = unregister ? "unregister" : "register";
  const char* exportName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  if (int rc = CheckArgs(command, args, 1)) return rc;
  std::string path;
  if (int rc = ResolveModule(command, args, &path)) return rc;

  LoadedModule module;
  if (Status s = module.Load(path); !s.ok()) return Fail(std::string(command) + ": " + path + ": " + s.message());
  // Both exports take no arguments and return an HRESULT, so one function type serves for the two
  // names. The pointer leads into the loaded module, so `module` must stay in scope until the call
  // has returned.
  auto entry = module.Export<PFN_DllRegisterServer>(exportName);
  if (!entry) {
    return Fail(std::string(command) + ": " + path + ": not a component module (no " + exportName + " export)");
  }
  // The module's many registry calls become one change of the file, so a registration
  // running at the same time in another process never meets half of this one.
  if (LSTATUS rc = QvRegBeginTransaction(); rc != ERROR_SUCCESS) {
    return Fail(std::string(command) + ": " + RegistryProblem(rc));
  }
  HRESULT hr = entry();
  // The transaction is ended after success and failure alike, and is told which it was. If the
  // module succeeds but the write fails, the command fails; if both fail, the module's own code is
  // reported.
  const LSTATUS written = QvRegEndTransaction(SUCCEEDED(hr));
  if (SUCCEEDED(hr) && written != ERROR_SUCCESS) return Fail(std::string(command) + ": " + RegistryProblem(written));
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return Fail(std::string(command) + ": " + path + ": " + exportName + " failed: " + code + " (" + HResultName(hr) + ")");
  }
  std::printf("%s %s\n", unregister ? "Unregistered" : "Registered", path.c_str());
  // RegistrationState reads the registry again after the transaction has ended, so this line shows
  // the entry as it now stands.
  std::printf("  class %s: %s\n", ClassId().c_str(), RegistrationState().c_str());
  std::printf("  registry: %s\n", RegistryLocation().c_str());
  return kExitOk;
}

int InfoCommand(std::span<const std::string> args) {
  if (int rc = CheckArgs("info", args, 1)) return rc;
  std::string path;
  if (args.empty()) {
    std::string state = RegistrationState();
    if (state.starts_with("registered to ")) path = state.substr(14);
  }
  // The path is empty here when a MODULE was given, when nothing is registered or when the entry
  // holds an empty path. A registered file that has since gone fails the access test. In all these
  // cases ResolveModule decides.
  if (path.empty() || access(path.c_str(), F_OK) != 0) {
    path.clear();
    if (int rc = ResolveModule("info", args, &path)) return rc;
  }
  ModuleVersion version;
  Status s = ReadModuleVersion(path, &version);
  if (!s.ok()) return Fail("info: " + s.message());
  std::printf("Module: %s\n", path.c_str());
  std::printf("File version: %s\n", version.fileVersion.c_str());
  std::printf("Product version: %s\n", version.productVersion.c_str());
  for (const auto& [key, value] : version.strings) std::printf("%s: %s\n", key.c_str(), value.c_str());
  std::printf("Registration: class %s %s\n", ClassId().c_str(), RegistrationState().c_str());
  return kExitOk;
}

int ListCommand(std::span<const std::string> args) {
  if (int rc = CheckArgs("list", args, 0)) return rc;
  std::vector<graph::RegisteredFilter> filters;
  HRESULT hr = graph::EnumRegisteredFilters(nullptr, &filters);
  if (FAILED(hr)) {
    // 0x8007 in the upper half marks an HRESULT made from a Win32 code, which sits in the lower
    // half: 0x80070005 gives 5, ERROR_ACCESS_DENIED, and so the fuller text of RegistryProblem.
    const bool win32 = (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u;
    return Fail("list: " + (win32 ? RegistryProblem(hr & 0xFFFF) : "cannot read the registry " + RegistryLocation() + ": " + HResultName(hr)));
  }
  // An empty list is a result and not a failure, so the exit code is that of success.
  if (filters.empty()) {
    std::printf("No filters registered (registry: %s)\n", RegistryLocation().c_str());
    return kExitOk;
  }
  // Types without a short name here are printed as their GUID. A pin's pair of major and minor
  // type reads "Video/YUY2", or "Video/any" when the minor type is GUID_NULL.
  auto typeName = [](const GUID& g) -> std::string {
    if (g == MEDIATYPE_Video) return "Video";
    if (g == MEDIASUBTYPE_RGB24) return "RGB24";
    if (g == MEDIASUBTYPE_RGB32) return "RGB32";
    if (g == MEDIASUBTYPE_YUY2) return "YUY2";
    if (g == GUID_NULL) return "any";
    return GuidText(g);
  };
  for (const graph::RegisteredFilter& f : filters) {
    std::printf("%s\n", ToUtf8(f.name).c_str());
    std::printf("  class: %s\n", GuidText(f.clsid).c_str());
    std::printf("  merit: 0x%08X\n", static_cast<unsigned>(f.merit));
    for (const graph::RegisteredPin& p : f.pins) {
      std::string flags = p.output ? "output" : "input";
      if (p.rendered) flags += ", rendered";
      if (p.zero) flags += ", zero allowed";
      if (p.many) flags += ", many";
      std::string types;
      for (const graph::RegisteredMediaType& t : p.mediaTypes)
        types += (types.empty() ? "" : ", ") + typeName(t.majorType) + "/" + typeName(t.minorType);
      std::printf("  pin %s (%s)%s%s\n", ToUtf8(p.name).c_str(), flags.c_str(), types.empty() ? "" : ": ",
                  types.c_str());
    }
    // A damaged entry does not end the listing: the fields it has are printed, then the reason.
    if (FAILED(f.status)) std::printf("  (entry damaged: %s)\n", HResultName(f.status).c_str());
  }
  return kExitOk;
}

}  // namespace qv::cli
