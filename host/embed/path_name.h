// The parts of a file name, for the output files and for the files a script names.
#pragma once

#include <string>

namespace qv::cli {

// The directory part and the name part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

}  // namespace qv::cli
