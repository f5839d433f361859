// Where the filter module is when no path is given: built beside the program.
#pragma once

#include <string>
#include <vector>

namespace qv::cli {

// lib/Quorvane.ax next to the program's bin/, then the program's own directory.
std::vector<std::string> ModuleCandidates();
// The first candidate that is a regular file; empty when there is none.
std::string ModuleBesideProgram();

}  // namespace qv::cli
