// Ownership of FFmpeg's objects and its error codes as text.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace qv::cli {

struct AvInputDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct AvOutputDeleter {
  void operator()(AVFormatContext* c) const {
    if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct AvCodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AvFrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

using AvInput = std::unique_ptr<AVFormatContext, AvInputDeleter>;
using AvOutput = std::unique_ptr<AVFormatContext, AvOutputDeleter>;
using AvCodec = std::unique_ptr<AVCodecContext, AvCodecDeleter>;
using AvFrame = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacket = std::unique_ptr<AVPacket, AvPacketDeleter>;
using Sws = std::unique_ptr<SwsContext, SwsDeleter>;

inline std::string AvError(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// A name libavformat reads or writes through a protocol (udp://, rtmp://, srt://, ...).
bool IsUrl(const std::string& name);

// FFmpeg's own log lines would interleave with ours; only its real errors pass.
void QuietFfmpegLog();

// The matrix players assume for YUV without a tag: BT.709 above 576 lines, else BT.601.
AVColorSpace AssumedMatrix(int height);

// The colour tags of a YUV output: the input's BT.709 or BT.601 description where it had
// one, else the assumed matrix for the output's height with its primaries and transfer.
struct OutputColour {
  AVColorSpace matrix = AVCOL_SPC_BT709;
  AVColorPrimaries primaries = AVCOL_PRI_BT709;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
};
OutputColour OutputColourFor(AVColorSpace inputMatrix, AVColorPrimaries inputPrimaries,
                             AVColorTransferCharacteristic inputTransfer, int outputHeight);

}  // namespace qv::cli
