// Between OpenSink and the file-writing sinks.
#pragma once

#include "host/cli/sink.h"

namespace qv::cli {

Status OpenImageSink(const SinkOptions& options, OutputKind kind, std::unique_ptr<FrameSink>* sink);
Status OpenEncodedSink(const SinkOptions& options, OutputKind kind, std::unique_ptr<FrameSink>* sink,
                       std::vector<std::string>* notes);

}  // namespace qv::cli
