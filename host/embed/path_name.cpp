/*
 * Splits a path at its last slash, by text alone.
 */
#include "host/embed/path_name.h"

namespace qv::cli {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the cut below would give an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace qv::cli
