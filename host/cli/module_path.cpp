/*
 * Derives likely places of the filter module from the running program's own path and picks the
 * first that exists as a regular file.
 */
#include "host/cli/module_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace qv::cli {

std::vector<std::string> ModuleCandidates() {
  char self[PATH_MAX];
  // readlink writes no terminator, so n sets the length; on failure the fallback makes dir ".",
  // the working directory.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./quorvane");
  dir = dir.substr(0, dir.find_last_of('/'));
  return {dir + "/../lib/Quorvane.ax", dir + "/Quorvane.ax"};
}

std::string ModuleBesideProgram() {
  for (const std::string& c : ModuleCandidates()) {
    struct stat st {};
    if (stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      char real[PATH_MAX];
      return realpath(c.c_str(), real) ? std::string(real) : c;
    }
  }
  return {};
}

}  // namespace qv::cli
