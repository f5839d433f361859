#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/cli/mapped_input.h"
#include "host/cli/source_internal.h"

namespace qv::cli {
namespace {

class RawSource final : public FrameSource {
 public:
  RawSource(const VideoFormat& format, int fd, std::optional<int64_t> frames, int64_t skip)
      : m_format(format), m_fd(fd), m_frames(frames), m_skip(skip), m_frameBytes(static_cast<uint64_t>(format.width) * 3 * format.height) {
    m_map = MappedInput::Map(fd);
    if (m_map) m_origin = lseek(fd, 0, SEEK_CUR);
  }

  uint8_t* NextFrameInPlace(const DibLayout& layout) override {
    m_inPlace = nullptr;
    if (!m_map || (m_frames && m_next >= *m_frames) || layout.bottomUp || layout.stride != layout.rowBytes ||
        layout.width != m_format.width || layout.height != m_format.height)
      return nullptr;
    const uint64_t at = static_cast<uint64_t>(std::max(m_read, m_skip)) * m_frameBytes;
    if (at + m_frameBytes > m_map->size()) return nullptr;  // past the end as mapped: read
    m_inPlace = m_map->at(at);
    m_map->Prefault(at, m_frameBytes);  // here, on the reading thread, not in the filter's copy
    return m_inPlace;
  }

  Status CheckInPlace() const override {
    if (m_map && !m_map->intact())
      return Status::Error("standard input: the file shrank while it was being read; frames past its new end are lost");
    return Status::Ok();
  }

  const VideoFormat& format() const override { return m_format; }
  int64_t expectedFrames() const override { return m_frames.value_or(-1); }

  Status Read(FrameView* frame, bool* got) override {
    *got = false;
    if (m_frames && m_next >= *m_frames) return Status::Ok();
    if (m_map) {
      if (m_read < m_skip) m_read = m_skip;  // skipped by position, not read
      const uint64_t at = static_cast<uint64_t>(m_read) * m_frameBytes;
      if (m_inPlace && frame->data == m_inPlace) {
        m_inPlace = nullptr;
        ++m_read;
        // Frames well behind are done with (each in-flight frame holds one of a few samples).
        if (m_read > kFramesKept) m_map->ReleaseBefore((static_cast<uint64_t>(m_read) - kFramesKept) * m_frameBytes);
        // The descriptor's offset follows what was taken, as if read, for whoever reads on.
        lseek(m_fd, m_origin + static_cast<off_t>(at + m_frameBytes), SEEK_SET);
        SetFrameTiming(m_format, m_next, m_skip + m_next, frame);
        ++m_next;
        *got = true;
        return Status::Ok();
      }
      if (lseek(m_fd, m_origin + static_cast<off_t>(at), SEEK_SET) < 0)
        return Status::Error(std::string("standard input: seek failed: ") + std::strerror(errno));
    }
    m_inPlace = nullptr;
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

  static constexpr int64_t kFramesKept = 5;

  VideoFormat m_format;
  int m_fd;
  std::optional<int64_t> m_frames;
  int64_t m_skip;
  int64_t m_read = 0;  // whole frames taken from the stream, skipped ones included
  int64_t m_next = 0;
  uint64_t m_frameBytes;
  std::unique_ptr<MappedInput> m_map;  // a regular file: frames are handed over where they lie
  off_t m_origin = 0;                  // the file offset the mapping starts at
  uint8_t* m_inPlace = nullptr;        // the frame NextFrameInPlace offered
};

}  // namespace

std::unique_ptr<FrameSource> MakeRawSource(const VideoFormat& format, int fd, std::optional<int64_t> frames,
                                           int64_t skipFrames) {
  return std::make_unique<RawSource>(format, fd, frames, skipFrames);
}

}  // namespace qv::cli
