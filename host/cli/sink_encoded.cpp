// .mp4 / .mov (H.264 through libx264, yuv420p, by default) and .mkv (FFV1 in bgr0 by
// default: lossless, so frames can be compared exactly), or the codec chosen with
// --codec, with the input's audio streams copied where the container can hold them.
//
// Frames are converted for the encoder several at once on a small pool (straight from
// their composed samples, as many as the graph can spare), encoded in order on a thread
// of their own, and muxed on another, each stage fed by a small queue (a stream encoded
// anew is encoded on the muxer's thread, which alone writes to the file). The encoder
// uses its own threads too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <memory>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/cli/bgr_to_yuv.h"
#include "host/cli/convert.h"
#include "host/cli/interrupt.h"
#include "host/cli/output_file.h"
#include "host/cli/sink_audio.h"
#include "host/cli/sink_internal.h"
#include "host/cli/stage_queue.h"
#include "host/cli/work_pool.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace qv::cli {
namespace {

constexpr int kMinSlicedSide = 16;
constexpr int kFramesQueued = 4;  // at most; fewer when the graph cannot spare them
constexpr size_t kPacketsQueued = 64;

// True once a stop was asked more than a few seconds ago.
bool StopIsOverdue() {
  using Clock = std::chrono::steady_clock;
  static std::atomic<int64_t> firstSeen{0};
  if (!Interrupted()) return false;
  const int64_t now = Clock::now().time_since_epoch().count();
  int64_t expected = 0;
  firstSeen.compare_exchange_strong(expected, now);
  return now - firstSeen.load() > std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(3)).count();
}

// Whether `muxer` can hold `codec`; a muxer that keeps no list (MPEG-TS, FLV) is tried.
bool Holds(const AVOutputFormat* muxer, AVCodecID codec) {
  return avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) != 0;
}

struct CodecInfo {
  const char* option;   // as --codec names it
  const char* name;     // for messages
  const char* encoder;  // libavcodec's encoder
  int defaultCrf, maxCrf;
};

const CodecInfo& InfoFor(VideoCodec codec) {
  static const CodecInfo kH264{"h264", "H.264", "libx264", 18, 51}, kHevc{"hevc", "HEVC", "libx265", 20, 51},
      kVp9{"vp9", "VP9", "libvpx-vp9", 31, 63}, kFfv1{"ffv1", "FFV1", "ffv1", 0, 0};
  switch (codec) {
    case VideoCodec::Hevc: return kHevc;
    case VideoCodec::Vp9: return kVp9;
    case VideoCodec::Ffv1: return kFfv1;
    default: return kH264;
  }
}

class EncodedSink final : public FrameSink {
 public:
  ~EncodedSink() override { StopThreads(); }

  Status Open(const SinkOptions& o, OutputKind kind, std::vector<std::string>* notes) {
    m_name = o.output;
    m_format = o.format;
    m_stream = kind == OutputKind::Stream;
    std::string muxerName = kind == OutputKind::Mp4 ? "mp4" : kind == OutputKind::Mov ? "mov" : "matroska";
    if (!o.encoder.container.empty()) {
      if (!av_guess_format(o.encoder.container.c_str(), nullptr, nullptr))
        return Status::Error(m_name + ": -f " + o.encoder.container + ": no such container in this FFmpeg");
      muxerName = o.encoder.container;
    } else if (m_stream) {
      const AVOutputFormat* guessed = av_guess_format(nullptr, m_name.c_str(), nullptr);
      if (!guessed || guessed->flags & AVFMT_NOFILE)
        return Status::Error(m_name + ": say which container to send with -f (for example -f mpegts, -f flv)");
      muxerName = guessed->name;
    }
    const char* muxer = muxerName.c_str();
    if (!m_stream) QV_RETURN_IF_ERROR(m_temp.Create(m_name, o.replace));
    const std::string target = m_stream ? m_name : m_temp.tempPath();

    AVFormatContext* raw = nullptr;
    int err = avformat_alloc_output_context2(&raw, nullptr, muxer, target.c_str());
    if (err < 0 || !raw) return Status::Error(m_name + ": cannot set up the " + muxer + " writer: " + AvError(err));
    m_out.reset(raw);
    // Ctrl-C ends the render cleanly, the output's end written; only a write that stays
    // blocked (a stalled network peer) is broken off, a few seconds after it.
    m_out->interrupt_callback = {[](void*) { return StopIsOverdue() ? 1 : 0; }, nullptr};

    const EncoderChoice& choice = o.encoder;
    const VideoCodec codecKind =
        choice.codec != VideoCodec::Default ? choice.codec : kind == OutputKind::Mkv ? VideoCodec::Ffv1 : VideoCodec::H264;
    m_lossless = codecKind == VideoCodec::Ffv1;
    const CodecInfo& info = InfoFor(codecKind);
    if (m_lossless && (choice.crf || !choice.preset.empty() || !choice.pixelFormat.empty()))
      return Status::Error(m_name + ": --crf, --preset and --pix-fmt apply to the lossy codecs (h264, hevc, vp9), "
                           "not to lossless FFV1");
    if (codecKind == VideoCodec::Vp9 && !choice.preset.empty())
      return Status::Error(m_name + ": vp9 has no presets (--preset applies to h264 and hevc)");
    // The encoders print their own complaint about a preset they do not know: checked here.
    static const std::set<std::string> kPresets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                   "medium",    "slow",      "slower",   "veryslow", "placebo"};
    if (!choice.preset.empty() && !kPresets.count(choice.preset))
      return Status::Error(m_name + ": --preset " + choice.preset + ": " + info.option +
                           " presets are ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, "
                           "veryslow and placebo");
    if (choice.crf && (*choice.crf < 0 || *choice.crf > info.maxCrf))
      return Status::Error(m_name + ": --crf " + std::to_string(*choice.crf) + " out of range 0.." +
                           std::to_string(info.maxCrf) + " for " + info.option);
    const AVCodec* codec = avcodec_find_encoder_by_name(info.encoder);
    if (!codec) return Status::Error(m_name + ": this FFmpeg has no " + info.encoder + " encoder");
    if (!Holds(m_out->oformat, codec->id))
      return Status::Error(m_name + ": " + muxer + " cannot hold " + info.option + " video (.mkv holds every codec)");
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder) return Status::Error(m_name + ": out of memory");

    const bool full444 = choice.pixelFormat == "yuv444p";
    // yuv420p halves the chroma both ways: the encoder needs even sizes, so an odd frame
    // gets one repeated column or row.
    m_codedWidth = m_format.width;
    m_codedHeight = m_format.height;
    if (!m_lossless && !full444) {
      m_codedWidth += m_codedWidth & 1;
      m_codedHeight += m_codedHeight & 1;
      if (m_codedWidth != m_format.width || m_codedHeight != m_format.height)
        notes->push_back(m_name + ": " + std::to_string(m_format.width) + "x" + std::to_string(m_format.height) +
                         " frames padded to " + std::to_string(m_codedWidth) + "x" + std::to_string(m_codedHeight) +
                         " (" + info.name + " in yuv420p needs even sizes)");
    }
    AVCodecContext* enc = m_encoder.get();
    enc->width = m_codedWidth;
    enc->height = m_codedHeight;
    enc->time_base = m_format.timeBase;
    enc->framerate = m_format.frameRate;
    enc->sample_aspect_ratio = m_format.sampleAspect;
    enc->thread_count = 0;
    AVDictionary* encOpts = nullptr;
    if (m_lossless) {
      enc->pix_fmt = AV_PIX_FMT_BGR0;
      enc->gop_size = 1;
      // Level 3 cuts the picture into slices (each with a CRC); slices a few pixels a
      // side decode wrong, so small pictures are written as one plain level 1 picture.
      if (m_codedWidth >= kMinSlicedSide && m_codedHeight >= kMinSlicedSide) {
        av_dict_set(&encOpts, "level", "3", 0);
        av_dict_set(&encOpts, "slicecrc", "1", 0);
      } else {
        av_dict_set(&encOpts, "level", "1", 0);
      }
    } else {
      enc->pix_fmt = full444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
      m_colour = OutputColourFor(m_format.matrix, m_format.primaries, m_format.transfer, m_format.height);
      enc->colorspace = m_colour.matrix;
      enc->color_primaries = m_colour.primaries;
      enc->color_trc = m_colour.transfer;
      enc->color_range = AVCOL_RANGE_MPEG;
      const std::string crf = std::to_string(choice.crf.value_or(info.defaultCrf));
      if (codecKind == VideoCodec::Vp9) {
        // Constant quality: the crf alone sets it when the bit rate is 0.
        av_dict_set(&encOpts, "crf", crf.c_str(), 0);
        av_dict_set(&encOpts, "b", "0", 0);
        av_dict_set(&encOpts, "row-mt", "1", 0);
      } else {
        av_dict_set(&encOpts, "preset", choice.preset.empty() ? "medium" : choice.preset.c_str(), 0);
        av_dict_set(&encOpts, "crf", crf.c_str(), 0);
        // A live output sends each frame as it comes, not after a second of look-ahead.
        if (m_stream) av_dict_set(&encOpts, "tune", "zerolatency", 0);
        if (codecKind == VideoCodec::Hevc) av_dict_set(&encOpts, "x265-params", "log-level=error", 0);
      }
    }
    if (m_out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    err = avcodec_open2(enc, codec, &encOpts);
    av_dict_free(&encOpts);
    if (err < 0) return Status::Error(m_name + ": cannot open the " + codec->name + " encoder: " + AvError(err));

    AVStream* video = avformat_new_stream(m_out.get(), nullptr);
    if (!video || avcodec_parameters_from_context(video->codecpar, enc) < 0) return Status::Error(m_name + ": out of memory");
    video->time_base = enc->time_base;
    video->avg_frame_rate = m_format.frameRate;
    video->sample_aspect_ratio = m_format.sampleAspect;
    m_video = video;

    QV_RETURN_IF_ERROR(CarryStreams(o, muxer, notes));
    KeepContainerInfo(o.container);

    if ((err = avio_open2(&m_out->pb, target.c_str(), AVIO_FLAG_WRITE, &m_out->interrupt_callback, nullptr)) < 0)
      return Status::Error(m_name + (m_stream ? ": cannot open the stream: " : ": cannot write output: ") + AvError(err));
    AVDictionary* muxOpts = nullptr;
    if (kind == OutputKind::Mp4 || kind == OutputKind::Mov) av_dict_set(&muxOpts, "movflags", "+faststart", 0);
    err = avformat_write_header(m_out.get(), &muxOpts);
    av_dict_free(&muxOpts);
    if (err < 0) return Status::Error(m_name + ": cannot write the file header: " + AvError(err));

    m_packet.reset(av_packet_alloc());
    if (!m_packet) return Status::Error(m_name + ": out of memory");
    // One converter made now, so a conversion libswscale cannot make fails before any frame.
    std::unique_ptr<Converter> first;
    QV_RETURN_IF_ERROR(MakeConverter(&first));
    m_converters.push_back(std::move(first));

    // Without a composed sample to spare, frames are encoded on the caller's thread.
    if (o.framesToKeep >= 1) {
      const int queued = std::min(o.framesToKeep, kFramesQueued);
      m_frames = std::make_unique<StageQueue<Converting>>(queued);
      m_packets = std::make_unique<StageQueue<MuxItem>>(kPacketsQueued);
      m_convert = std::make_unique<WorkPool>(ConversionWorkers(queued));
      m_encodeThread = std::thread([this] { EncodeLoop(); });
      m_muxThread = std::thread([this] { MuxLoop(); });
    }
    return Status::Ok();
  }

  bool carriesStreams() const override { return !m_audio.empty(); }

  // Each frame is converted on the pool (several at once), straight from its composed
  // sample, which goes back to the graph as soon as it is converted; the encoder takes the
  // pictures in order.
  Status Write(const FrameView& frame) override {
    if (!m_frames) return Encode(frame);
    Converting c;
    QV_RETURN_IF_ERROR(TakePicture(&c.picture));
    c.pts = frame.pts;
    AVFrame* picture = c.picture;
    c.done = m_convert->Submit([this, frame, picture] { return Convert(frame, picture); });
    if (!m_frames->Put(std::move(c))) return Refused();
    return Status::Ok();
  }

  Status WritePacket(AVPacket* packet) override {
    auto it = m_audio.find(packet->stream_index);
    if (it == m_audio.end()) return Status::Ok();
    if (!it->second.transcoder) {
      av_packet_rescale_ts(packet, it->second.inputTimeBase, it->second.stream->time_base);
      packet->stream_index = it->second.stream->index;
      packet->pos = -1;
    }
    return Mux(packet, it->second.transcoder.get(), "writing stream #" + std::to_string(it->first) + " failed");
  }

  Status Finish() override {
    if (m_frames) {
      m_frames->Close();  // the encoder drains its queue, flushes, and closes the muxer's
      m_encodeThread.join();
      m_muxThread.join();
      QV_RETURN_IF_ERROR(FirstError());
    } else {
      QV_RETURN_IF_ERROR(Flush());
    }
    int err;
    for (auto& [index, carried] : m_audio)
      if (carried.transcoder) QV_RETURN_IF_ERROR(carried.transcoder->Finish());
    if ((err = av_write_trailer(m_out.get())) < 0) return Status::Error(m_name + ": cannot finish the file: " + AvError(err));
    if ((err = avio_closep(&m_out->pb)) < 0) return Status::Error(m_name + ": write failed: " + AvError(err));
    return m_stream ? Status::Ok() : m_temp.Commit();
  }

 private:
  struct AudioOut {
    AVStream* stream = nullptr;
    AVRational inputTimeBase{1, 1};
    std::shared_ptr<StreamConverter> transcoder;  // set where the stream is encoded anew
  };

  // Audio and subtitle streams: copied where the container holds them, audio it cannot
  // hold encoded to AAC, anything else left out with a note. Language, title and the
  // default/forced flags go along.
  Status CarryStreams(const SinkOptions& o, const char* muxer, std::vector<std::string>* notes) {
    for (const CarriedStream& a : o.audio) {
      const char* codecName = avcodec_get_name(a.parameters->codec_id);
      const bool audio = a.parameters->codec_type == AVMEDIA_TYPE_AUDIO;
      const std::string what = std::string(audio ? "audio" : "subtitle") + " stream #" + std::to_string(a.inputIndex) +
                               " (" + codecName + ")";
      const bool holds = Holds(m_out->oformat, a.parameters->codec_id);
      const bool toAac = !holds && audio && Holds(m_out->oformat, AV_CODEC_ID_AAC);
      const AVCodecID text =
          !holds && !audio && IsTextSubtitle(a.parameters->codec_id) ? TextSubtitleCodecFor(m_out->oformat) : AV_CODEC_ID_NONE;
      if (!holds && !toAac && text == AV_CODEC_ID_NONE) {
        notes->push_back(m_name + ": " + what + " not copied: " + muxer + " cannot hold it" +
                         (audio ? "" : " (it holds text subtitles; .mkv holds every kind)"));
        continue;
      }
      AVStream* s = avformat_new_stream(m_out.get(), nullptr);
      if (!s) return Status::Error(m_name + ": out of memory");
      AudioOut out{s, a.timeBase, nullptr};
      if (holds) {
        if (avcodec_parameters_copy(s->codecpar, a.parameters) < 0) return Status::Error(m_name + ": out of memory");
        s->codecpar->codec_tag = 0;
        s->time_base = a.timeBase;
      } else if (toAac) {
        auto aac = std::make_shared<AacTranscoder>();
        QV_RETURN_IF_ERROR(aac->Open(m_name, a.parameters, a.timeBase, m_out.get(), s));
        out.transcoder = aac;
        notes->push_back(m_name + ": " + what + " encoded to AAC: " + muxer + " cannot hold it as it is");
      } else {
        auto subtitles = std::make_shared<SubtitleConverter>();
        QV_RETURN_IF_ERROR(subtitles->Open(m_name, a.parameters, a.timeBase, text, m_out.get(), s));
        out.transcoder = subtitles;
        notes->push_back(m_name + ": " + what + " converted to " + avcodec_get_name(text) + ": " + muxer +
                         " cannot hold it as it is");
      }
      CopyTags(a.metadata, &s->metadata, false);
      s->disposition = a.disposition;
      m_audio[a.inputIndex] = out;
    }
    return Status::Ok();
  }

  // The input's container metadata and chapters (moved to the output's start), and the
  // video stream's language and title.
  void KeepContainerInfo(const ContainerInfo& info) {
    CopyTags(info.videoMetadata, &m_video->metadata, true);
    if (!info.input) return;
    CopyTags(info.input->metadata, &m_out->metadata, false);
    for (unsigned i = 0; i < info.input->nb_chapters; ++i) {
      const AVChapter* in = info.input->chapters[i];
      const int64_t offset = av_rescale_q(info.startUs, AV_TIME_BASE_Q, in->time_base);
      if (in->end != AV_NOPTS_VALUE && in->end - offset <= 0) continue;
      auto* c = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      auto** grown = static_cast<AVChapter**>(av_realloc_array(m_out->chapters, m_out->nb_chapters + 1, sizeof(AVChapter*)));
      if (!c || !grown) {
        av_free(c);
        return;
      }
      m_out->chapters = grown;
      c->id = in->id;
      c->time_base = in->time_base;
      c->start = std::max<int64_t>(0, in->start - offset);
      c->end = in->end == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : in->end - offset;
      av_dict_copy(&c->metadata, in->metadata, 0);
      m_out->chapters[m_out->nb_chapters++] = c;
    }
  }

  // Tags as a user sees them; what the writer sets itself (encoder, durations) and what
  // no longer holds (a rotation already applied) is left behind.
  static void CopyTags(const AVDictionary* from, AVDictionary** to, bool languageAndTitleOnly) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(from, "", e, AV_DICT_IGNORE_SUFFIX))) {
      std::string key = e->key;
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
      if (languageAndTitleOnly ? key != "language" && key != "title"
                               : key == "encoder" || key == "duration" || key == "rotate" || key.starts_with("_"))
        continue;
      av_dict_set(to, e->key, e->value, 0);
    }
  }

  // A packet for the muxer: of the output's time base, or for a stream encoded anew, whose
  // converter writes what it makes.
  struct MuxItem {
    AvPacket packet;
    StreamConverter* converter = nullptr;
    std::string failure;  // what a failed write is called
  };

  // A frame on its way to the encoder: its picture, being converted or converted.
  struct Converting {
    std::future<Status> done;
    AVFrame* picture = nullptr;  // one of m_pictures
    int64_t pts = 0;
  };

  void EncodeLoop() {
    Converting c;
    while (m_frames->Take(&c)) {
      Status s = c.done.get();
      if (s.ok()) s = Send(c.picture, c.pts);
      GivePicture(c.picture);
      if (!s.ok()) return Fail(s);
    }
    if (m_stopping.load()) return;
    Status s = Flush();
    if (!s.ok()) return Fail(s);
    m_packets->Close();
  }

  void MuxLoop() {
    MuxItem item;
    while (m_packets->Take(&item)) {
      Status s = WriteNow(item.packet.get(), item.converter, item.failure);
      if (!s.ok()) return Fail(s);
      item = MuxItem{};
    }
  }

  Status WriteNow(AVPacket* packet, StreamConverter* converter, const std::string& failure) {
    if (converter) return converter->Write(packet);
    int err = av_interleaved_write_frame(m_out.get(), packet);
    if (err < 0) return Status::Error(m_name + ": " + failure + ": " + AvError(err));
    return Status::Ok();
  }

  // To the muxer's queue, or straight in without one.
  Status Mux(AVPacket* packet, StreamConverter* converter, const std::string& failure) {
    if (!m_packets) return WriteNow(packet, converter, failure);
    MuxItem item{AvPacket(av_packet_alloc()), converter, failure};
    if (!item.packet) return Status::Error(m_name + ": out of memory");
    av_packet_move_ref(item.packet.get(), packet);
    if (!m_packets->Put(std::move(item))) return Refused();
    return Status::Ok();
  }

  // The first failure of any stage; both queues end at once.
  void Fail(const Status& s) {
    {
      std::lock_guard<std::mutex> guard(m_errorLock);
      if (m_error.ok()) m_error = s;
    }
    Abort();
  }
  Status FirstError() {
    std::lock_guard<std::mutex> guard(m_errorLock);
    return m_error;
  }
  // Why a queue refused: a stage's failure.
  Status Refused() {
    Status s = FirstError();
    return s.ok() ? Status::Error(m_name + ": the output stopped") : s;
  }
  void Abort() {
    m_stopping.store(true);
    if (m_frames) m_frames->Abort();
    if (m_packets) m_packets->Abort();
  }
  void StopThreads() {
    Abort();
    if (m_encodeThread.joinable()) m_encodeThread.join();
    if (m_muxThread.joinable()) m_muxThread.join();
  }

  Status Flush() {
    int err = avcodec_send_frame(m_encoder.get(), nullptr);
    if (err < 0) return Status::Error(m_name + ": encoding failed: " + AvError(err));
    return WritePackets();
  }

  // A conversion of composed frames into the encoder's pictures, on one thread (frames are
  // converted several at once instead), and the frame with its last column and row
  // repeated for a padded size.
  struct Converter {
    Sws sws;
    std::unique_ptr<BgrToYuv> fast;  // the same bytes as `sws`, where it handles the conversion
    Frame padded;
  };

  Status MakeConverter(std::unique_ptr<Converter>* made) {
    auto c = std::make_unique<Converter>();
    const AVPixelFormat to = m_encoder->pix_fmt;
    c->sws = MakeScaler({m_codedWidth, m_codedHeight, AV_PIX_FMT_BGR24, m_codedWidth, m_codedHeight, to, /*threads=*/1});
    if (!c->sws) return Status::Error(m_name + ": cannot convert BGR24 to " + av_get_pix_fmt_name(to));
    if (!m_lossless) {
      // The matrix the output is tagged with is the one it is converted with.
      const int* coefficients = sws_getCoefficients(m_colour.matrix);
      sws_setColorspaceDetails(c->sws.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
      c->fast = BgrToYuv::MakeVerified({m_codedWidth, m_codedHeight, to, coefficients, 0}, c->sws.get());
    }
    if (m_codedWidth != m_format.width || m_codedHeight != m_format.height) c->padded.Allocate(m_codedWidth, m_codedHeight);
    *made = std::move(c);
    return Status::Ok();
  }

  // A picture of the encoder's format and size, free to be written.
  Status TakePicture(AVFrame** picture) {
    {
      std::lock_guard<std::mutex> guard(m_poolLock);
      if (!m_freePictures.empty()) {
        *picture = m_freePictures.back();
        m_freePictures.pop_back();
        return Status::Ok();
      }
    }
    AvFrame made(av_frame_alloc());
    if (!made) return Status::Error(m_name + ": out of memory");
    made->width = m_codedWidth;
    made->height = m_codedHeight;
    made->format = m_encoder->pix_fmt;
    if (int err = av_frame_get_buffer(made.get(), 0); err < 0) return Status::Error(m_name + ": " + AvError(err));
    *picture = made.get();
    std::lock_guard<std::mutex> guard(m_poolLock);
    m_pictures.push_back(std::move(made));
    return Status::Ok();
  }
  void GivePicture(AVFrame* picture) {
    std::lock_guard<std::mutex> guard(m_poolLock);
    m_freePictures.push_back(picture);
  }

  // Converted straight from the composed sample; only an odd size is copied first, to
  // repeat its last column and row. Any thread; each conversion takes a converter of its own.
  Status Convert(const FrameView& frame, AVFrame* picture) {
    std::unique_ptr<Converter> c;
    {
      std::lock_guard<std::mutex> guard(m_poolLock);
      if (!m_converters.empty()) {
        c = std::move(m_converters.back());
        m_converters.pop_back();
      }
    }
    if (!c) QV_RETURN_IF_ERROR(MakeConverter(&c));
    Status s = ConvertWith(c.get(), frame, picture);
    std::lock_guard<std::mutex> guard(m_poolLock);
    m_converters.push_back(std::move(c));
    return s;
  }
  Status ConvertWith(Converter* c, const FrameView& frame, AVFrame* picture) {
    FrameView src = frame;
    if (!c->padded.data.empty()) {
      Pad(frame, &c->padded);
      src = c->padded.view();
    }
    // The encoder may still hold the picture's last contents (a frame-threaded one).
    int err = av_frame_make_writable(picture);
    if (err < 0) return Status::Error(m_name + ": " + AvError(err));
    if (c->fast) {
      c->fast->Convert(src.data, src.stride, picture->data, picture->linesize);
      return Status::Ok();
    }
    AvFrame in = WrapBgr(src);
    if (!in) return Status::Error(m_name + ": out of memory");
    return Scale(c->sws.get(), in.get(), picture, m_name);
  }

  Status Send(AVFrame* picture, int64_t pts) {
    picture->pts = pts;
    if (int err = avcodec_send_frame(m_encoder.get(), picture); err < 0)
      return Status::Error(m_name + ": encoding failed: " + AvError(err));
    return WritePackets();
  }

  // On the caller's thread.
  Status Encode(const FrameView& frame) {
    AVFrame* picture = nullptr;
    QV_RETURN_IF_ERROR(TakePicture(&picture));
    Status s = Convert(frame, picture);
    if (s.ok()) s = Send(picture, frame.pts);
    GivePicture(picture);
    return s;
  }

  void Pad(const FrameView& frame, Frame* padded) const {
    for (int y = 0; y < m_codedHeight; ++y) {
      const uint8_t* s = frame.row(std::min(y, frame.height - 1));
      uint8_t* d = padded->row(y);
      std::memcpy(d, s, frame.rowBytes());
      if (m_codedWidth > frame.width) std::memcpy(d + frame.rowBytes(), s + frame.rowBytes() - 3, 3);
    }
  }

  Status WritePackets() {
    for (;;) {
      int err = avcodec_receive_packet(m_encoder.get(), m_packet.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return Status::Ok();
      if (err < 0) return Status::Error(m_name + ": encoding failed: " + AvError(err));
      av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_video->time_base);
      m_packet->stream_index = m_video->index;
      QV_RETURN_IF_ERROR(Mux(m_packet.get(), nullptr, "write failed"));
    }
  }

  std::string m_name;
  VideoFormat m_format;
  OutputColour m_colour;
  bool m_lossless = false;
  bool m_stream = false;  // a URL: written in place, no temporary name
  int m_codedWidth = 0, m_codedHeight = 0;
  TempOutput m_temp;  // declared before m_out: the writer closes its file before the name is dropped
  AvOutput m_out;
  AvCodec m_encoder;
  AvPacket m_packet;
  AVStream* m_video = nullptr;
  std::map<int, AudioOut> m_audio;

  std::mutex m_poolLock;  // guards the three below, shared by the conversions
  std::vector<std::unique_ptr<Converter>> m_converters;  // free
  std::vector<AvFrame> m_pictures;                       // every picture made
  std::vector<AVFrame*> m_freePictures;

  // The stages (absent when frames are encoded on the caller's thread); the pool ends
  // before the converters and pictures its jobs use.
  std::unique_ptr<WorkPool> m_convert;
  std::unique_ptr<StageQueue<Converting>> m_frames;
  std::unique_ptr<StageQueue<MuxItem>> m_packets;
  std::thread m_encodeThread, m_muxThread;
  std::atomic<bool> m_stopping{false};
  std::mutex m_errorLock;
  Status m_error;  // under m_errorLock
};

}  // namespace

Status OpenEncodedSink(const SinkOptions& options, OutputKind kind, std::unique_ptr<FrameSink>* sink,
                       std::vector<std::string>* notes) {
  auto s = std::make_unique<EncodedSink>();
  QV_RETURN_IF_ERROR(s->Open(options, kind, notes));
  *sink = std::move(s);
  return Status::Ok();
}

}  // namespace qv::cli
