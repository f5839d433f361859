/*
 * Re-encodes streams packet by packet: audio passes through a decoder, a resampler and a sample
 * FIFO into an AAC encoder, while a subtitle packet is decoded and encoded in one step. Each
 * converter keeps its codecs in its State and writes to a muxer and stream borrowed from the
 * caller. Open must succeed before the first Write, and before the muxer's header is written,
 * because it fills in the stream's codec parameters. The FIFO bridges the differing lengths of
 * decoded and AAC frames, so audio needs Finish to push out what is still held.
 */
#include "host/cli/sink_audio.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace qv::cli {
namespace {

struct SwrDeleter {
  // swr_free wants the address of the pointer and nulls it; here that is the local copy, which is
  // enough because unique_ptr drops its own.
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

}  // namespace

struct AacTranscoder::State {
  std::string name;
  AVFormatContext* mux = nullptr;
  AVStream* out = nullptr;
  AvCodec decoder, encoder;
  std::unique_ptr<SwrContext, SwrDeleter> resampler;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  AvFrame decoded, converted, chunk;
  AvPacket packet;
  // Set once, by the first decoded frame; from then on Encode advances it by the samples it sends.
  int64_t nextPts = AV_NOPTS_VALUE;  // in samples, of the next AAC frame

  Status Error(const std::string& what, int err) const { return Status::Error(name + ": " + what + ": " + AvError(err)); }

  // Samples from the decoder, converted to the encoder's format, into the FIFO.
  Status TakeDecoded() {
    for (;;) {
      int err = avcodec_receive_frame(decoder.get(), decoded.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Status::Ok();
      if (err < 0) return Status::Ok();  // a damaged audio packet: its samples are left out
      if (nextPts == AV_NOPTS_VALUE) {
        const int64_t ts = decoded->best_effort_timestamp;
        // A first stamp of 500 in a 1/1000 base at 48000 Hz gives 24000 samples. A negative start
        // becomes 0, and so does a missing stamp.
        nextPts = ts == AV_NOPTS_VALUE
                      ? 0
                      : std::max<int64_t>(0, av_rescale_q(ts, decoder->pkt_timebase, encoder->time_base));
      }
      // Unreferencing also clears the format, rate and layout, which av_frame_get_buffer needs, so
      // they are set again each time round.
      av_frame_unref(converted.get());
      converted->format = encoder->sample_fmt;
      converted->sample_rate = encoder->sample_rate;
      av_channel_layout_copy(&converted->ch_layout, &encoder->ch_layout);
      // An upper bound used to size the buffer; the count that swr_convert returns is what goes
      // into the FIFO.
      converted->nb_samples = swr_get_out_samples(resampler.get(), decoded->nb_samples);
      if ((err = av_frame_get_buffer(converted.get(), 0)) < 0) return Error("out of memory", err);
      const int n = swr_convert(resampler.get(), converted->data, converted->nb_samples,
                                const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
      av_frame_unref(decoded.get());
      if (n < 0) return Error("converting audio failed", n);
      // The FIFO grows by itself when full, so a short write means an allocation failed.
      if (n > 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted->data), n) < n)
        return Status::Error(name + ": out of memory");
    }
  }

  // Whole AAC frames from the FIFO (and the short last one when `flush`) to the muxer.
  Status Encode(bool flush) {
    const int size = encoder->frame_size;
    // With a frame size of 1024 and 2500 samples waiting, two frames go out and 452 samples stay
    // for the next call; with `flush` they become a third, short frame.
    while (av_audio_fifo_size(fifo.get()) >= size || (flush && av_audio_fifo_size(fifo.get()) > 0)) {
      const int n = std::min(size, av_audio_fifo_size(fifo.get()));
      av_frame_unref(chunk.get());
      chunk->format = encoder->sample_fmt;
      chunk->sample_rate = encoder->sample_rate;
      av_channel_layout_copy(&chunk->ch_layout, &encoder->ch_layout);
      chunk->nb_samples = n;
      // A new buffer for each frame, as the encoder may still hold a reference to the one before.
      int err = av_frame_get_buffer(chunk.get(), 0);
      if (err < 0) return Error("out of memory", err);
      av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(chunk->data), n);
      chunk->pts = nextPts;
      nextPts += n;
      if ((err = avcodec_send_frame(encoder.get(), chunk.get())) < 0) return Error("encoding audio failed", err);
      // Emptying the encoder after every frame keeps it ready to accept the next one.
      QV_RETURN_IF_ERROR(Mux());
    }
    return Status::Ok();
  }

  Status Mux() {
    for (;;) {
      int err = avcodec_receive_packet(encoder.get(), packet.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Status::Ok();
      if (err < 0) return Error("encoding audio failed", err);
      // The stream's time base is read for each packet because writing the header may replace the
      // one Open asked for.
      av_packet_rescale_ts(packet.get(), encoder->time_base, out->time_base);
      packet->stream_index = out->index;
      // The muxer takes over the packet's data and leaves it blank, ready for the next receive.
      if ((err = av_interleaved_write_frame(mux, packet.get())) < 0) return Error("writing audio failed", err);
    }
  }
};

AacTranscoder::AacTranscoder() : m_state(new State) {}
AacTranscoder::~AacTranscoder() = default;

Status AacTranscoder::Open(const std::string& name, const AVCodecParameters* in, AVRational inTimeBase,
                           AVFormatContext* mux, AVStream* out) {
  State& s = *m_state;
  s.name = name;
  s.mux = mux;
  s.out = out;
  const AVCodec* decoder = avcodec_find_decoder(in->codec_id);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!decoder) return Status::Error(name + ": no decoder for " + avcodec_get_name(in->codec_id) + " audio");
  if (!encoder) return Status::Error(name + ": this FFmpeg has no AAC encoder");
  s.decoder.reset(avcodec_alloc_context3(decoder));
  s.encoder.reset(avcodec_alloc_context3(encoder));
  s.decoded.reset(av_frame_alloc());
  s.converted.reset(av_frame_alloc());
  s.chunk.reset(av_frame_alloc());
  s.packet.reset(av_packet_alloc());
  if (!s.decoder || !s.encoder || !s.decoded || !s.converted || !s.chunk || !s.packet ||
      avcodec_parameters_to_context(s.decoder.get(), in) < 0)
    return Status::Error(name + ": out of memory");
  // TakeDecoded reads this back to convert the first frame's stamp.
  s.decoder->pkt_timebase = inTimeBase;
  int err = avcodec_open2(s.decoder.get(), decoder, nullptr);
  if (err < 0) return s.Error(std::string("cannot open the ") + decoder->name + " decoder", err);

  AVCodecContext* enc = s.encoder.get();
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->sample_rate = s.decoder->sample_rate;
  // An unspecified order carries only a channel count, so the usual layout for that count is
  // chosen, such as stereo for 2.
  if (s.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&enc->ch_layout, s.decoder->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&enc->ch_layout, &s.decoder->ch_layout);
  const int channels = enc->ch_layout.nb_channels;
  // Stereo gets 128000 bits per second, six channels 384000.
  enc->bit_rate = 64000 * channels;
  // One tick is one sample, which lets nextPts grow by plain sample counts.
  enc->time_base = {1, enc->sample_rate};
  // Has to be set before the encoder opens: its configuration then goes into the extradata, which
  // is copied to the stream below.
  if (mux->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((err = avcodec_open2(enc, encoder, nullptr)) < 0) return s.Error("cannot open the AAC encoder", err);
  if ((err = avcodec_parameters_from_context(out->codecpar, enc)) < 0) return s.Error("out of memory", err);
  out->time_base = enc->time_base;

  SwrContext* swr = nullptr;
  err = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &s.decoder->ch_layout,
                            s.decoder->sample_fmt, s.decoder->sample_rate, 0, nullptr);
  // Owned before the error check, so a context that fails to initialise is still freed.
  s.resampler.reset(swr);
  if (err < 0 || (err = swr_init(swr)) < 0) return s.Error("cannot convert the audio", err);
  // Only an opened encoder knows its frame_size, so this comes after avcodec_open2.
  s.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, channels, enc->frame_size));
  if (!s.fifo) return Status::Error(name + ": out of memory");
  return Status::Ok();
}

Status AacTranscoder::Write(AVPacket* packet) {
  State& s = *m_state;
  // A damaged packet loses its own samples only.
  if (avcodec_send_packet(s.decoder.get(), packet) < 0) return Status::Ok();
  QV_RETURN_IF_ERROR(s.TakeDecoded());
  return s.Encode(false);
}

// Stages are emptied from front to back, each handing its remainder to the next; a different order
// would lose samples. Call it once, since the codecs take no more input after the null packet and
// null frame.
Status AacTranscoder::Finish() {
  State& s = *m_state;
  avcodec_send_packet(s.decoder.get(), nullptr);
  QV_RETURN_IF_ERROR(s.TakeDecoded());
  QV_RETURN_IF_ERROR(s.Encode(true));
  int err = avcodec_send_frame(s.encoder.get(), nullptr);
  if (err < 0) return s.Error("encoding audio failed", err);
  return s.Mux();
}

AVCodecID TextSubtitleCodecFor(const AVOutputFormat* muxer) {
  // Listed by preference, and the first match wins. Only a definite yes (1) counts; a muxer that
  // cannot tell returns a negative value and is passed over.
  for (AVCodecID c : {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT})
    if (avformat_query_codec(muxer, c, FF_COMPLIANCE_NORMAL) == 1) return c;
  return AV_CODEC_ID_NONE;
}

bool IsTextSubtitle(AVCodecID codec) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
  // An unknown codec has no descriptor and counts as not text; picture-based subtitles lack the
  // text property.
  return d && d->type == AVMEDIA_TYPE_SUBTITLE && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

struct SubtitleConverter::State {
  std::string name;
  AVFormatContext* mux = nullptr;
  AVStream* out = nullptr;
  AvCodec decoder, encoder;
  AvPacket packet;
  AVRational inTimeBase{1, 1};
};

SubtitleConverter::SubtitleConverter() : m_state(new State) {}
SubtitleConverter::~SubtitleConverter() = default;

Status SubtitleConverter::Open(const std::string& name, const AVCodecParameters* in, AVRational inTimeBase,
                               AVCodecID to, AVFormatContext* mux, AVStream* out) {
  State& s = *m_state;
  s.name = name;
  s.mux = mux;
  s.out = out;
  s.inTimeBase = inTimeBase;
  const AVCodec* decoder = avcodec_find_decoder(in->codec_id);
  const AVCodec* encoder = avcodec_find_encoder(to);
  if (!decoder || !encoder) return Status::Error(name + ": cannot convert " + avcodec_get_name(in->codec_id) + " subtitles");
  s.decoder.reset(avcodec_alloc_context3(decoder));
  s.encoder.reset(avcodec_alloc_context3(encoder));
  s.packet.reset(av_packet_alloc());
  if (!s.decoder || !s.encoder || !s.packet || avcodec_parameters_to_context(s.decoder.get(), in) < 0)
    return Status::Error(name + ": out of memory");
  s.decoder->pkt_timebase = inTimeBase;
  int err = avcodec_open2(s.decoder.get(), decoder, nullptr);
  if (err < 0) return Status::Error(name + ": cannot open the " + decoder->name + " decoder: " + AvError(err));
  // Text decoders describe their styles as an ASS header; the encoders start from it.
  if (s.decoder->subtitle_header_size > 0) {
    // Allocated with libavutil because the codec context frees it. The extra zero byte terminates
    // the text and is not counted in the size.
    s.encoder->subtitle_header = static_cast<uint8_t*>(av_mallocz(s.decoder->subtitle_header_size + 1));
    if (!s.encoder->subtitle_header) return Status::Error(name + ": out of memory");
    memcpy(s.encoder->subtitle_header, s.decoder->subtitle_header, s.decoder->subtitle_header_size);
    s.encoder->subtitle_header_size = s.decoder->subtitle_header_size;
  }
  s.encoder->time_base = {1, 1000};
  if ((err = avcodec_open2(s.encoder.get(), encoder, nullptr)) < 0)
    return Status::Error(name + ": cannot open the " + encoder->name + " encoder: " + AvError(err));
  if ((err = avcodec_parameters_from_context(out->codecpar, s.encoder.get())) < 0)
    return Status::Error(name + ": out of memory");
  out->time_base = s.encoder->time_base;
  return Status::Ok();
}

Status SubtitleConverter::Write(AVPacket* packet) {
  State& s = *m_state;
  AVSubtitle sub{};
  int got = 0;
  // A packet that fails to decode or holds no subtitle is skipped without ending the output.
  if (avcodec_decode_subtitle2(s.decoder.get(), &sub, &got, packet) < 0 || !got) return Status::Ok();
  // Display times are offsets in milliseconds from the packet's stamp: a pts of 90000 in 1/90000
  // with an offset of 200 starts at 1200 ms.
  const int64_t startMs =
      (packet->pts != AV_NOPTS_VALUE ? av_rescale_q(packet->pts, s.inTimeBase, {1, 1000}) : 0) + sub.start_display_time;
  // The fields are unsigned, so they are compared before subtracting to avoid wrapping. Offsets
  // 200 and 2200 give 2000 ms; without a usable end, the packet's own duration serves.
  const int64_t durationMs = sub.end_display_time > sub.start_display_time
                                 ? sub.end_display_time - sub.start_display_time
                                 : (packet->duration > 0 ? av_rescale_q(packet->duration, s.inTimeBase, {1, 1000}) : 0);
  sub.pts = av_rescale_q(startMs, {1, 1000}, AV_TIME_BASE_Q);
  sub.end_display_time = static_cast<uint32_t>(durationMs);
  // The offset is already part of startMs, and avcodec_encode_subtitle rejects a start other than
  // 0.
  sub.start_display_time = 0;
  uint8_t buffer[1 << 16];
  const int size = avcodec_encode_subtitle(s.encoder.get(), buffer, sizeof buffer, &sub);
  // Freed ahead of the size check, so the early return below does not leak it.
  avsubtitle_free(&sub);
  if (size <= 0) return Status::Ok();  // nothing this format can say
  av_packet_unref(s.packet.get());
  int err = av_new_packet(s.packet.get(), size);
  if (err < 0) return Status::Error(s.name + ": out of memory");
  memcpy(s.packet->data, buffer, static_cast<size_t>(size));
  // Subtitles are not reordered, so decoding and presentation stamps are equal.
  s.packet->pts = s.packet->dts = av_rescale_q(startMs, {1, 1000}, s.out->time_base);
  s.packet->duration = av_rescale_q(durationMs, {1, 1000}, s.out->time_base);
  s.packet->stream_index = s.out->index;
  if ((err = av_interleaved_write_frame(s.mux, s.packet.get())) < 0)
    return Status::Error(s.name + ": writing subtitles failed: " + AvError(err));
  return Status::Ok();
}

}  // namespace qv::cli
