// Streams a container cannot hold as they are, decoded and encoded anew: audio to AAC
// (PCM into MP4), text subtitles to the container's text format (SubRip into MP4 as
// mov_text, mov_text into MKV as SubRip).
#pragma once

#include <memory>
#include <string>

#include "host/cli/av_util.h"
#include "host/embed/status.h"

namespace qv::cli {

class StreamConverter {
 public:
  virtual ~StreamConverter() = default;
  // One input packet, its stamps on the output's time line; new packets go to the muxer.
  virtual Status Write(AVPacket* packet) = 0;
  // What is still held, after the last packet.
  virtual Status Finish() = 0;
};

// The text subtitle format `muxer` holds, or AV_CODEC_ID_NONE.
AVCodecID TextSubtitleCodecFor(const AVOutputFormat* muxer);
bool IsTextSubtitle(AVCodecID codec);

class SubtitleConverter final : public StreamConverter {
 public:
  SubtitleConverter();
  ~SubtitleConverter() override;
  Status Open(const std::string& name, const AVCodecParameters* in, AVRational inTimeBase, AVCodecID to,
              AVFormatContext* mux, AVStream* out);
  Status Write(AVPacket* packet) override;
  Status Finish() override { return Status::Ok(); }

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

class AacTranscoder final : public StreamConverter {
 public:
  AacTranscoder();
  ~AacTranscoder() override;
  AacTranscoder(const AacTranscoder&) = delete;
  AacTranscoder& operator=(const AacTranscoder&) = delete;

  // Sets up `out` (a new stream of `mux`) as AAC for input of `in` with stamps in `inTimeBase`.
  Status Open(const std::string& name, const AVCodecParameters* in, AVRational inTimeBase, AVFormatContext* mux,
              AVStream* out);
  Status Write(AVPacket* packet) override;
  Status Finish() override;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace qv::cli
