// `quorvane farm ...`: starts the farm driver (Python with Dask's distributed scheduler)
// installed beside the program, with Debian's own python3.
#pragma once

#include <span>
#include <string>

namespace qv::cli {

int FarmCommand(std::span<const std::string> args);

}  // namespace qv::cli
