#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/cli/source_internal.h"

namespace qv::cli {
namespace {

class RawSource final : public FrameSource {
 public:
  RawSource(const VideoFormat& format, int fd, std::optional<int64_t> frames, int64_t skip)
      : m_format(format), m_fd(fd), m_frames(frames), m_skip(skip) {}

  const VideoFormat& format() const override { return m_format; }
  int64_t expectedFrames() const override { return m_frames.value_or(-1); }

  Status Read(FrameView* frame, bool* got) override {
    *got = false;
    if (m_frames && m_next >= *m_frames) return Status::Ok();
    const size_t frameBytes = frame->rowBytes() * static_cast<size_t>(frame->height);
    for (;;) {
      size_t filled = 0;
      QV_RETURN_IF_ERROR(ReadFull(*frame, &filled));
      if (filled == 0 || Interrupted()) return Status::Ok();  // clean end, or a stop: drop the partial frame
      if (filled < frameBytes)
        return Status::Error("standard input: raw stream ends in the middle of frame " + std::to_string(m_read) + " (" +
                             std::to_string(filled) + " of " + std::to_string(frameBytes) + " bytes)");
      ++m_read;
      if (m_read > m_skip) break;
    }
    SetFrameTiming(m_format, m_next, m_skip + m_next, frame);
    ++m_next;
    *got = true;
    return Status::Ok();
  }

 private:
  // Reads one frame's bytes straight into its rows, wherever they lie: one read for rows
  // that follow one another, else a gathering read over the rows in picture order.
  Status ReadFull(const FrameView& frame, size_t* filled) {
    const size_t rowBytes = frame.rowBytes(), size = rowBytes * static_cast<size_t>(frame.height);
    iovec rows[256];
    while (*filled < size) {
      if (Interrupted()) return Status::Ok();
      ssize_t n;
      if (frame.packed()) {
        n = ::read(m_fd, frame.data + *filled, size - *filled);
      } else {
        int y = static_cast<int>(*filled / rowBytes);
        size_t at = *filled % rowBytes;
        int count = 0;
        for (; count < 256 && y < frame.height; ++count, ++y, at = 0)
          rows[count] = {frame.row(y) + at, rowBytes - at};
        n = ::readv(m_fd, rows, count);
      }
      if (n < 0 && errno == EINTR) {
        if (Interrupted()) return Status::Ok();
        continue;
      }
      if (n < 0) return Status::Error(std::string("standard input: read failed: ") + std::strerror(errno));
      if (n == 0) break;
      *filled += static_cast<size_t>(n);
    }
    return Status::Ok();
  }

  VideoFormat m_format;
  int m_fd;
  std::optional<int64_t> m_frames;
  int64_t m_skip;
  int64_t m_read = 0;  // whole frames taken from the stream, skipped ones included
  int64_t m_next = 0;
};

}  // namespace

std::unique_ptr<FrameSource> MakeRawSource(const VideoFormat& format, int fd, std::optional<int64_t> frames,
                                           int64_t skipFrames) {
  return std::make_unique<RawSource>(format, fd, frames, skipFrames);
}

}  // namespace qv::cli
