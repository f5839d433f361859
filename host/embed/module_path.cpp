/*
 * Finds the filter module on disk and loads it through dlopen. ModuleBesideProgram tries the
 * ModuleCandidates paths in order, and its result can go to LoadedModule::Load, which must succeed
 * before exports are looked up. The handle is closed on destruction or by the next successful
 * Load, unless Keep was called.
 */
#include "host/embed/module_path.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace qv::cli {

LoadedModule::~LoadedModule() {
  if (m_handle && !m_kept) dlclose(m_handle);
}

Status LoadedModule::Load(const std::string& path) {
  char absolute[PATH_MAX];
  const std::string file = realpath(path.c_str(), absolute) ? std::string(absolute) : path;
  // RTLD_NOW makes an unresolved function fail here, not at a later call.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* message = dlerror();
    std::string why = message ? message : "unknown error";
    if (why.starts_with(file + ": ")) why.erase(0, file.size() + 2);  // the loader names the file too
    return Status::Error("cannot load the module: " + why);
  }
  // Closed only once the new module is open, so a failed Load leaves the earlier one usable.
  if (m_handle && !m_kept) dlclose(m_handle);
  m_handle = handle;
  m_kept = false;
  return Status::Ok();
}

void* LoadedModule::Symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }

std::vector<std::string> ModuleCandidates() {
  char self[PATH_MAX];
  // readlink adds no terminating null, so the string is built from n.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./quorvane");
  dir = dir.substr(0, dir.find_last_of('/'));
  // Installed: bin/quorvane and lib/quorvane/Quorvane.ax (QV_INSTALLED_MODULE_DIR is the
  // second relative to the first). Built: bin/ and lib/ side by side in the build tree.
  return {dir + "/" QV_INSTALLED_MODULE_DIR "/Quorvane.ax", dir + "/../lib/Quorvane.ax", dir + "/Quorvane.ax"};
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
