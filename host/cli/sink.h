// Outputs of `quorvane render`, chosen by the output name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/av_util.h"
#include "host/embed/frame.h"
#include "host/cli/output_file.h"
#include "host/cli/source.h"
#include "host/embed/status.h"

namespace qv::cli {

enum class OutputKind { Mp4, Mov, Mkv, Png, Bmp, RawStdout, Null, Stream };

// By extension (any case), "-" and "null", or a URL (a stream); false for an unknown name.
bool OutputKindFor(const std::string& output, OutputKind* kind);

enum class VideoCodec { Default, H264, Hevc, Vp9, Ffv1 };

// --codec, --crf, --preset, --pix-fmt. Unset: H.264 (libx264, crf 18, preset medium,
// yuv420p) for .mp4/.mov, lossless FFV1 for .mkv.
struct EncoderChoice {
  VideoCodec codec = VideoCodec::Default;
  std::optional<int> crf;
  std::string preset;
  std::string pixelFormat;  // "yuv420p" or "yuv444p"; lossy codecs only
  std::string container;    // -f: libavformat's muxer by name (for a URL without an extension)
};

// "h264", "hevc", "vp9" or "ffv1"; false for any other name.
bool VideoCodecFor(const std::string& name, VideoCodec* codec);

struct SinkOptions {
  std::string output;
  VideoFormat format;
  EncoderChoice encoder;
  std::vector<CarriedStream> audio;  // the input's audio and subtitles
  ContainerInfo container;           // its metadata and chapters
  ReplacePolicy replace;           // what may happen to files already under the output's names
  int framesToKeep = 0;            // frame views a sink may keep past Write (FrameProcessor)
};

class FrameSink {
 public:
  // Destroying a sink that was not finished removes everything it wrote.
  virtual ~FrameSink() = default;
  // Reads the frame in place; a sink that needs it later keeps a copy of the view (which
  // keeps its buffer), not of the pixels.
  virtual Status Write(const FrameView& frame) = 0;
  // An input audio packet (stream_index: the input's stream number) for a copied stream;
  // packets of streams the sink did not take are ignored.
  virtual Status WritePacket(AVPacket* /*packet*/) { return Status::Ok(); }
  virtual bool carriesStreams() const { return false; }
  // Completes the output and moves it under its final name.
  virtual Status Finish() = 0;
};

// Opens the output (creating its temporary file, so an unwritable place fails before any
// frame is read). `notes` gets remarks for the user: padding, audio left out.
Status OpenSink(const SinkOptions& options, std::unique_ptr<FrameSink>* sink, std::vector<std::string>* notes);

}  // namespace qv::cli
