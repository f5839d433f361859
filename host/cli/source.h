// Inputs of `quorvane render`: each gives BGR24 frames with stream times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/av_util.h"
#include "host/cli/frame.h"
#include "host/cli/status.h"

namespace qv::cli {

struct SourceOptions {
  std::string input = "testsrc";  // "testsrc", "-", or a file
  std::optional<int> width, height;
  std::optional<AVRational> fps;
  std::optional<int64_t> frames;  // at most this many
  double start = 0.0;             // seconds into the input
  bool autorotate = true;         // turn a video upright as its display matrix says
};

// An audio stream of the input, to be copied to the output packet by packet.
struct AudioStream {
  int inputIndex = -1;
  const AVCodecParameters* parameters = nullptr;  // owned by the source
  AVRational timeBase{1, 1};
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual const VideoFormat& format() const = 0;
  // How many frames the render will have, when known (for progress); -1 otherwise.
  virtual int64_t expectedFrames() const = 0;
  // The next frame; `*got` false at the end of the input (or when a stop was asked).
  virtual Status Read(Frame* frame, bool* got) = 0;

  virtual std::vector<AudioStream> audioStreams() const { return {}; }
  // Audio packets met while reading video, oldest first, with timestamps moved to the
  // output's time line; false when none is waiting.
  virtual bool TakeAudioPacket(AVPacket* /*packet*/) { return false; }
  // Reads on after the last video frame to collect the audio up to `endSeconds`.
  virtual Status DrainAudio(double /*endSeconds*/) { return Status::Ok(); }

  // Remarks for the user gathered so far (what a conversion loses, damaged frames
  // skipped), each once.
  virtual std::vector<std::string> TakeNotes() { return {}; }
};

Status OpenSource(const SourceOptions& options, std::unique_ptr<FrameSource>* source);

// The built-in pattern, exposed for tests and for the demo assets: colour bars over the
// top two thirds, a red/green gradient below, a moving square and the frame counter.
void DrawTestPattern(int64_t frameNumber, Frame* frame);

}  // namespace qv::cli
