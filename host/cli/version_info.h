// A module's version resource, read from the file without loading it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/embed/status.h"

namespace qv::cli {

struct ModuleVersion {
  std::string fileVersion;     // "2.0.0.0"
  std::string productVersion;
  std::vector<std::pair<std::string, std::string>> strings;  // every string-table entry, in order
};

Status ReadModuleVersion(const std::string& path, ModuleVersion* version);

// UTF-8 <-> UTF-16 for names and paths, by the platform's conversions: each ill-formed
// part becomes U+FFFD.
std::u16string ToUtf16(const std::string& text);
std::string ToUtf8(const std::u16string& text);

}  // namespace qv::cli
