// What the sink tests share: a temporary folder, and the test pattern written through a sink.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "host/cli/sink.h"
#include "host/cli/source.h"
#include "host/embed/dib.h"

namespace qv::cli::sink_testing {

struct Dir {
  Dir() {
    char name[] = "/tmp/qv_sink_test_XXXXXX";
    path = mkdtemp(name);
  }
  ~Dir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string path;
};

// Frames 0..frames-1 of the test pattern at 25 fps through a sink opened with `o`, each in a
// buffer of its own that lives until the sink is finished (queued frames are views of them).
inline void WritePattern(const SinkOptions& o, bool topDown, int frames) {
  std::unique_ptr<FrameSink> sink;
  std::vector<std::string> notes;
  ASSERT_TRUE(OpenSink(o, &sink, &notes).ok());
  const DibLayout layout = DibLayoutOf(o.format.width, o.format.height, topDown);
  std::vector<std::vector<uint8_t>> buffers(frames, std::vector<uint8_t>(static_cast<size_t>(layout.totalBytes)));
  for (int i = 0; i < frames; ++i) {
    FrameView v = DibView(layout, buffers[i].data());
    DrawTestPattern(i, v);
    v.index = v.pts = i;
    v.time = i / 25.0;
    ASSERT_TRUE(sink->Write(v).ok());
  }
  ASSERT_TRUE(sink->Finish().ok());
}

}  // namespace qv::cli::sink_testing
