// `quorvane render`: scripts parsed first, then source -> FrameProcessor -> sink.
#pragma once

#include <span>
#include <string>

#include "host/cli/options.h"

namespace qv::cli {

// Runs a render and returns the exit status; every message goes to standard error.
int RunRender(const RenderOptions& options);
int RenderCommand(std::span<const std::string> args);

}  // namespace qv::cli
