// Video files as the host reads them: the input bytes are written to a file and opened
// through the host's own input (libavformat probing every container it knows, libavcodec,
// the conversion to BGR24), then read to the end or for a few frames. Damaged input may be
// refused or cut short, with a message; a frame it gives must be whole and of the size
// the input announced.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "host/cli/source.h"

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    std::string p = "/tmp/quorvane-demux-fuzz-" + std::to_string(getpid()) + ".bin";
    std::atexit([] { unlink(InputPath().c_str()); });
    return p;
  }();
  return path;
}

}  // namespace

QV_FUZZ_ENTRY(QvFuzzDemux) {
  const std::string& path = InputPath();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  QV_FUZZ_CHECK(fd >= 0);
  QV_FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);

  qv::cli::SourceOptions options;
  options.input = path;
  options.frames = 8;  // enough to pass the first pictures and a damaged one
  std::unique_ptr<qv::cli::FrameSource> source;
  qv::cli::Status status = qv::cli::OpenSource(options, &source);
  if (!status.ok()) {
    QV_FUZZ_CHECK(!status.message().empty());
    return 0;
  }
  const qv::cli::VideoFormat& format = source->format();
  QV_FUZZ_CHECK(format.width > 0 && format.height > 0);
  for (int i = 0; i < 8; ++i) {
    // A buffer of the format's size, as the host lends one (the sanitizers see any write past it).
    qv::cli::Frame frame;
    frame.Allocate(format.width, format.height);
    qv::cli::FrameView view = frame.view();
    bool got = false;
    status = source->Read(&view, &got);
    if (!status.ok()) {
      QV_FUZZ_CHECK(!status.message().empty());
      break;
    }
    if (!got) break;
    QV_FUZZ_CHECK(view.width == format.width && view.height == format.height);
  }
  return 0;
}
