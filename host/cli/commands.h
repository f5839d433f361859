// `quorvane register`, `unregister`, `info` and `list`.
#pragma once

#include <span>
#include <string>

namespace qv::cli {

int RegisterCommand(std::span<const std::string> args, bool unregister);
int InfoCommand(std::span<const std::string> args);
int ListCommand(std::span<const std::string> args);

}  // namespace qv::cli
