#include "host/cli/farm_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/embed/status.h"

namespace qv::cli {
namespace {

// Debian's own interpreter: it sees Debian's python3-* packages, where a python3 that
// comes first on PATH (a virtual environment, pyenv) may not.
constexpr char kPython[] = "/usr/bin/python3";

std::string ProgramPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int FarmCommand(std::span<const std::string> args) {
  const std::string program = ProgramPath();
  const std::string dir = program.substr(0, program.find_last_of('/'));
  // Installed: bin/quorvane and share/quorvane/quorvane_farm.py; the build tree mirrors it.
  const std::string driver = dir + "/../share/quorvane/quorvane_farm.py";
  if (program.empty() || !IsFile(driver)) {
    std::fprintf(stderr, "quorvane: farm: the farm driver is not installed beside the program (looked for %s)\n",
                 driver.c_str());
    return kExitFailure;
  }
  if (!IsFile(kPython)) {
    std::fprintf(stderr, "quorvane: farm: needs %s with Dask (apt-get install python3-distributed)\n", kPython);
    return kExitFailure;
  }
  std::vector<std::string> argv = {kPython, driver};
  for (const std::string& a : args) argv.push_back(a);
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // The tasks run this very program unless --quorvane names another.
  setenv("QUORVANE_PROGRAM", program.c_str(), 1);
  execv(kPython, raw.data());
  std::fprintf(stderr, "quorvane: farm: cannot start %s: %s\n", kPython, std::strerror(errno));
  return kExitFailure;
}

}  // namespace qv::cli
