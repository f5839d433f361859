// These commands need the COM stand-in (registry, module loading) and the filter mapper of
// the graph runtime, which are not in the tree yet; until then they say so and fail.
//
// When they land:
//   register/unregister: dlopen MODULE (default: the module beside the program), call
//     DllRegisterServer / DllUnregisterServer, print what was done; on failure print the
//     HRESULT as HResultName gives it and exit 1.
//   info: read the version resource from the file without loading it; print every
//     string-table entry as "Key: value", the fixed file and product versions as 2.0.0.0,
//     and whether CLSID_QuorvaneFilter is registered (and to which file).
//   list: qv::graph::EnumRegisteredFilters(nullptr, ...) and print name, FormatGuid(clsid),
//     merit in hex and the pins with their media types.
#include "host/cli/commands.h"

#include <cstdio>

#include "host/cli/status.h"

namespace qv::cli {
namespace {

int NotAvailable(const char* command, const char* needs) {
  std::fprintf(stderr, "quorvane: %s: not available yet (needs %s)\n", command, needs);
  return kExitFailure;
}

int CheckArgs(const char* command, std::span<const std::string> args, size_t maxArgs) {
  for (const std::string& a : args)
    if (a.starts_with("-") && a != "-") {
      std::fprintf(stderr, "quorvane: %s: unknown option '%s' (see 'quorvane --help')\n", command, a.c_str());
      return kExitUsage;
    }
  if (args.size() > maxArgs) {
    std::fprintf(stderr, "quorvane: %s: too many arguments (see 'quorvane --help')\n", command);
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

int RegisterCommand(std::span<const std::string> args, bool unregister) {
  const char* name = unregister ? "unregister" : "register";
  if (int rc = CheckArgs(name, args, 1)) return rc;
  return NotAvailable(name, "the registry stand-in and module loading of platform/win32");
}

int InfoCommand(std::span<const std::string> args) {
  if (int rc = CheckArgs("info", args, 1)) return rc;
  return NotAvailable("info", "the module's version resource and the registry stand-in");
}

int ListCommand(std::span<const std::string> args) {
  if (int rc = CheckArgs("list", args, 0)) return rc;
  return NotAvailable("list", "the filter mapper of platform/graph");
}

}  // namespace qv::cli
