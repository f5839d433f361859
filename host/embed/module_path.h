// The filter module: where it is when no path is given (built beside the program), and
// the one loader of module files in the host.
#pragma once

#include <string>
#include <vector>

#include "host/embed/status.h"

namespace qv::cli {

// A module file loaded into the process, unloaded with this object unless kept.
class LoadedModule {
 public:
  LoadedModule() = default;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule();

  // Loads `path` (made absolute first: a bare name would send the loader searching the
  // library path instead of this directory). On failure: "cannot load the module: " and
  // the loader's reason.
  Status Load(const std::string& path);
  // The export `name`, or null.
  template <typename F>
  F Export(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  // Leaves the module loaded for the rest of the process: its objects may outlive any use.
  void Keep() { m_kept = true; }

 private:
  void* Symbol(const char* name) const;
  void* m_handle = nullptr;
  bool m_kept = false;
};

// The installed module (lib/quorvane/Quorvane.ax beside the program's bin/), the built one
// (lib/Quorvane.ax beside bin/ in the build tree), then the program's own directory.
std::vector<std::string> ModuleCandidates();
// The first candidate that is a regular file; empty when there is none.
std::string ModuleBesideProgram();

}  // namespace qv::cli
