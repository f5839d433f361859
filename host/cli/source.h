// Inputs of `quorvane render`: each gives BGR24 frames with stream times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/av_util.h"
#include "host/embed/frame.h"
#include "host/embed/status.h"
#include "win32/dib_layout.h"

namespace qv::cli {

struct SourceOptions {
  std::string input = "testsrc";  // "testsrc", "-", or a file
  std::optional<int> width, height;
  std::optional<AVRational> fps;
  std::optional<int64_t> frames;  // at most this many
  double start = 0.0;             // seconds into the input
  bool autorotate = true;         // turn a video upright as its display matrix says
  std::string format;             // -f before -i: libavformat's demuxer or device (v4l2) by name
};

// An audio or subtitle stream of the input, carried to the output packet by packet
// (copied, or encoded anew where the container cannot hold it as it is).
struct CarriedStream {
  int inputIndex = -1;
  const AVCodecParameters* parameters = nullptr;  // owned by the source
  AVRational timeBase{1, 1};
  const AVDictionary* metadata = nullptr;  // language, title; owned by the source
  int disposition = 0;
};

// What the output keeps of the input container: its metadata and chapters, the video
// stream's language and title, and where the output starts on the input's time line.
struct ContainerInfo {
  const AVFormatContext* input = nullptr;  // owned by the source
  const AVDictionary* videoMetadata = nullptr;
  int64_t startUs = 0;  // the input time (in AV_TIME_BASE units) that is output time 0
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual const VideoFormat& format() const = 0;
  // How many frames the render will have, when known (for progress); -1 otherwise.
  virtual int64_t expectedFrames() const = 0;
  // Writes the next frame into `*frame` (a buffer of the format's size, its pixels in
  // place) with its index and times; `*got` false at the end of the input (or when a stop
  // was asked).
  virtual Status Read(FrameView* frame, bool* got) = 0;
  // Writes a frame's pixels into the buffer given; may run on any thread, at the same time
  // as the writes of other frames.
  using PixelWrite = std::function<Status(const FrameView& into)>;
  // As Read, but may leave the pixels to `*write` (the conversion of a decoded picture),
  // so the caller can convert several frames at once; an empty `*write`: the pixels are
  // in `*frame` already. The source must outlive the write.
  virtual Status ReadDeferred(FrameView* frame, PixelWrite* write, bool* got) {
    *write = nullptr;
    return Read(frame, got);
  }
  // Where the next frame's pixels lie already, as a frame of `layout` (a mapped file), or
  // null. The caller may hand the filter that memory and pass Read a view of it: Read then
  // leaves the pixels where they are; given any other buffer, it writes them there.
  virtual uint8_t* NextFrameInPlace(const DibLayout& /*layout*/) { return nullptr; }
  // An error once frames left in place can no longer be trusted (their file shrank while
  // mapped); any thread.
  virtual Status CheckInPlace() const { return Status::Ok(); }
  // Whether ReadDeferred leaves writes: then several frames are worth reading ahead.
  virtual bool defersWrites() const { return false; }

  virtual std::vector<CarriedStream> carriedStreams() const { return {}; }
  virtual ContainerInfo container() const { return {}; }
  // Audio and subtitle packets met while reading video, oldest first, with timestamps
  // moved to the output's time line; false when none is waiting.
  virtual bool TakePacket(AVPacket* /*packet*/) { return false; }
  // Reads on after the last video frame to collect audio and subtitles up to `endSeconds`.
  virtual Status DrainStreams(double /*endSeconds*/) { return Status::Ok(); }

  // Remarks for the user gathered so far (what a conversion loses, damaged frames
  // skipped), each once.
  virtual std::vector<std::string> TakeNotes() { return {}; }
};

Status OpenSource(const SourceOptions& options, std::unique_ptr<FrameSource>* source);

// The built-in pattern, exposed for tests and for the demo assets: colour bars over the
// top two thirds, a red/green gradient below, a moving square and the frame counter.
void DrawTestPattern(int64_t frameNumber, const FrameView& frame);
void DrawTestPattern(int64_t frameNumber, Frame* frame);

}  // namespace qv::cli
