/*
 * Turns an output name into a sink. OutputKindFor classifies the name, and OpenSink then builds
 * the null or raw sink here or passes the options on to the image or encoded opener. The raw sink
 * writes pixels straight from each frame's buffer to standard output and has nothing to complete
 * at the end.
 */
#include "host/cli/sink.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/cli/sink_internal.h"

namespace qv::cli {
namespace {

std::string LowerExtension(const std::string& path) {
  // Only the last path component is searched, so a dot in a folder name is not taken for an
  // extension: "out.d/clip" has none, "a.b/clip.MP4" gives ".mp4".
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = base.substr(dot);
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which plain char bytes above 127 can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Like RawSink, keeps the base class's carriesStreams() of false, so the render drops audio
// packets instead of queueing them.
class NullSink final : public FrameSink {
 public:
  Status Write(const FrameView&) override { return Status::Ok(); }
  Status Finish() override { return Status::Ok(); }
};

// Raw BGR24 frames, rows top to bottom, to standard output.
class RawSink final : public FrameSink {
 public:
  // Straight from the frame's buffer: one write for rows that follow one another, else a
  // gathering write over the rows in picture order.
  Status Write(const FrameView& frame) override {
    const size_t rowBytes = frame.rowBytes(), size = rowBytes * static_cast<size_t>(frame.height);
    iovec rows[256];
    // A pipe may accept only part of a write, so `done` counts the bytes sent so far and each
    // round resumes from there.
    for (size_t done = 0; done < size;) {
      ssize_t n;
      if (frame.packed()) {
        n = ::write(STDOUT_FILENO, frame.data + done, size - done);
      } else {
        // Finds where to resume: with rows of 5760 bytes and 12000 sent, that is row 2, byte 480.
        int y = static_cast<int>(done / rowBytes);
        size_t at = done % rowBytes;
        int count = 0;
        // Only the first row can start partway in; `at` is zero for the rest. At most 256 rows go
        // into one call, so a 1080-row frame needs at least five.
        for (; count < 256 && y < frame.height; ++count, ++y, at = 0) rows[count] = {frame.row(y) + at, rowBytes - at};
        n = ::writev(STDOUT_FILENO, rows, count);
      }
      // A signal arrived before anything was written; `done` is unchanged, so the same bytes are
      // tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::Error(std::string("standard output: write failed: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    return Status::Ok();
  }
  Status Finish() override { return Status::Ok(); }
};

}  // namespace

bool VideoCodecFor(const std::string& name, VideoCodec* codec) {
  static const std::pair<const char*, VideoCodec> kCodecs[] = {
      {"h264", VideoCodec::H264}, {"hevc", VideoCodec::Hevc}, {"vp9", VideoCodec::Vp9}, {"ffv1", VideoCodec::Ffv1}};
  for (const auto& [n, c] : kCodecs)
    if (name == n) {
      *codec = c;
      return true;
    }
  // `codec` is left as it was when no name matches.
  return false;
}

bool OutputKindFor(const std::string& output, OutputKind* kind) {
  if (IsUrl(output) && !output.starts_with("file://")) {
    *kind = OutputKind::Stream;
    return true;
  }
  if (output == "-") {
    *kind = OutputKind::RawStdout;
    return true;
  }
  // Only the exact word counts; "null.png" goes on to the extension table and is an image.
  if (output == "null") {
    *kind = OutputKind::Null;
    return true;
  }
  static const std::pair<const char*, OutputKind> kExtensions[] = {
      {".mp4", OutputKind::Mp4}, {".mov", OutputKind::Mov}, {".mkv", OutputKind::Mkv},
      {".png", OutputKind::Png}, {".bmp", OutputKind::Bmp},
  };
  std::string ext = LowerExtension(output);
  for (const auto& [e, k] : kExtensions)
    if (ext == e) {
      *kind = k;
      return true;
    }
  return false;
}

Status OpenSink(const SinkOptions& options, std::unique_ptr<FrameSink>* sink, std::vector<std::string>* notes) {
  OutputKind kind;
  if (!OutputKindFor(options.output, &kind))
    return Status::Error(options.output + ": unknown output format (use .mp4, .mov, .mkv, .png, .bmp, - or null)");
  switch (kind) {
    case OutputKind::Null:
      *sink = std::make_unique<NullSink>();
      return Status::Ok();
    case OutputKind::RawStdout:
      // Refused before any frame is written, since raw pixel bytes would garble the terminal.
      if (isatty(STDOUT_FILENO))
        return Status::Error("standard output: is a terminal; redirect raw BGR24 frames to a file or a pipe");
      *sink = std::make_unique<RawSink>();
      return Status::Ok();
    case OutputKind::Png:
    case OutputKind::Bmp:
      return OpenImageSink(options, kind, sink);
    case OutputKind::Mp4:
    case OutputKind::Mov:
    case OutputKind::Mkv:
    case OutputKind::Stream:
      // Only this opener receives `notes`; the other kinds add no remarks.
      return OpenEncodedSink(options, kind, sink, notes);
  }
  // Not reached for the listed kinds, which all return above; it gives the function a result on
  // every path.
  return Status::Error(options.output + ": unknown output format");
}

}  // namespace qv::cli
