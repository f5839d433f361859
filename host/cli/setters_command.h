// `quorvane setters`: every setter of IOverlaySettings with its arguments, their types and
// the values each accepts, from the interface's own setter list.
#pragma once

#include <span>
#include <string>

namespace qv::cli {

int SettersCommand(std::span<const std::string> args);

}  // namespace qv::cli
