// Image and video files through libavformat/libavcodec, converted to BGR24 by libswscale.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "host/cli/convert.h"
#include "host/cli/output_file.h"
#include "host/cli/source_internal.h"
#include "host/cli/stage_queue.h"
#include "host/cli/yuv_to_bgr.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qv::cli {
namespace {

// `stop`: the source's own flag, set when it closes while its decoding thread reads.
int InterruptCallback(void* stop) {
  return Interrupted() || (stop && static_cast<const std::atomic<bool>*>(stop)->load()) ? 1 : 0;
}

constexpr size_t kDecodedAhead = 2;  // pictures decoded ahead of the one being read

constexpr int kMaxReadErrors = 1000;

// Audio and subtitles go along with the video; attachments and data streams do not.
bool IsCarried(const AVStream* s) {
  const AVMediaType t = s->codecpar->codec_type;
  return (t == AVMEDIA_TYPE_AUDIO || t == AVMEDIA_TYPE_SUBTITLE) && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

std::string FormatSeconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", s);
  return text;
}

// --start as the user wrote it: "20", "12.5".
std::string FormatStart(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

std::string PixelFormatName(int format) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? name : "unknown";
}

// As FFmpeg reads numbered pictures when no rate is given.
constexpr AVRational kSequenceFps{25, 1};

// "seq/img_%04d.png" with no file of that very name: the numbered pictures.
bool IsSequence(const std::string& input) {
  struct stat st {};
  std::string name;
  return ::stat(input.c_str(), &st) != 0 && errno == ENOENT && FramePatternName(input, 0, &name);
}

bool IsImageDemuxer(const AVInputFormat* f) {
  std::string_view name = f->name;
  return name == "image2" || (name.size() > 5 && name.substr(name.size() - 5) == "_pipe");
}

// A stream's matrix, or the one players assume when it has none.
AVColorSpace MatrixOf(AVColorSpace tagged, int height) {
  switch (tagged) {
    case AVCOL_SPC_RGB:
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED:
      return AssumedMatrix(height);
    default:
      return tagged;
  }
}

// What an 8-bit SDR output cannot keep of the input, for a note; empty when nothing.
std::string WhatIsLost(const AVCodecParameters* p) {
  std::vector<std::string> lost;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p->format));
  if (d && d->comp[0].depth > 8) lost.push_back(std::to_string(d->comp[0].depth) + "-bit depth (now 8 bits)");
  if (p->color_trc == AVCOL_TRC_SMPTE2084) lost.push_back("the PQ (HDR) transfer (no tone mapping)");
  if (p->color_trc == AVCOL_TRC_ARIB_STD_B67) lost.push_back("the HLG (HDR) transfer (no tone mapping)");
  if (p->color_primaries == AVCOL_PRI_BT2020) lost.push_back("the BT.2020 colour gamut (not converted)");
  std::string text;
  for (size_t i = 0; i < lost.size(); ++i) text += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
  return text;
}

// How a display matrix turns the coded picture upright: coded (x, y) shows at
// (a*x + c*y, b*x + d*y), moved back into the picture. Only the eight right-angle turns
// and flips; the identity leaves the picture as decoded.
struct Turn {
  int a = 1, b = 0, c = 0, d = 1;
  bool identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  bool swapsSides() const { return a == 0; }
};

// False for a matrix that is no right-angle turn or flip (or no matrix at all).
bool TurnFromMatrix(const uint8_t* data, size_t size, Turn* turn) {
  if (!data || size < 9 * sizeof(int32_t)) return false;
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  auto unit = [](int32_t v) { return static_cast<int>(std::lround(v / 65536.0)); };
  Turn t{unit(m[0]), unit(m[1]), unit(m[3]), unit(m[4])};
  const bool straight = t.b == 0 && t.c == 0 && std::abs(t.a) == 1 && std::abs(t.d) == 1;
  const bool quarter = t.a == 0 && t.d == 0 && std::abs(t.b) == 1 && std::abs(t.c) == 1;
  if (!straight && !quarter) return false;
  *turn = t;
  return true;
}

// Converts decoded pictures of any format and size to BGR24 at the output size, turned
// upright; the conversion is rebuilt when the input's format or size changes mid-stream.
// libswscale makes every conversion; 8-bit 4:2:0 pictures kept at their size go through
// our own converter instead once a probe picture showed it gives libswscale's bytes.
class Converter {
 public:
  // `threads`: libswscale's slice threads for one picture (0: one per processor).
  explicit Converter(Turn turn, int threads) : m_turn(turn), m_threads(threads) {}

  Status Convert(const std::string& file, const AVFrame* in, const FrameView& out) {
    // A quarter turn scales to the sides the turn then swaps.
    const int scaledWidth = m_turn.swapsSides() ? out.height : out.width;
    const int scaledHeight = m_turn.swapsSides() ? out.width : out.height;
    if (!m_sws || in->width != m_width || in->height != m_height || in->format != m_format) {
      m_sws = MakeScaler({in->width, in->height, static_cast<AVPixelFormat>(in->format), scaledWidth, scaledHeight,
                          AV_PIX_FMT_BGR24, m_threads});
      if (!m_sws)
        return Status::Error(file + ": cannot convert pictures of format " +
                             PixelFormatName(in->format) + " to BGR24");
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in->format));
      if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3) {
        // The matrix and range as a player reads them: the stream's tags, else BT.709 for
        // HD and BT.601 for SD, limited range unless tagged full or a yuvj format.
        std::string_view name = d->name;
        int fullRange = in->color_range == AVCOL_RANGE_JPEG || name.starts_with("yuvj");
        const int* matrix = sws_getCoefficients(MatrixOf(in->colorspace, in->height));
        sws_setColorspaceDetails(m_sws.get(), matrix, fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16);
        // 8-bit 4:2:0 at the same size goes through our own converter, which gives the same
        // bytes several times faster (libswscale's accurate rounding keeps it on plain C).
        m_ours = MakeCheckedYuvToBgr(m_sws.get(), static_cast<AVPixelFormat>(in->format), in->width, in->height,
                                     scaledWidth, scaledHeight, matrix, fullRange != 0);
      } else {
        m_ours.reset();
      }
      m_width = in->width;
      m_height = in->height;
      m_format = in->format;
    }
    // Upright pictures are converted straight into the frame's buffer, rows in its own order
    // (a negative stride bottom-up), in slices on libswscale's threads; a turned one goes
    // through one scratch picture and a single pass that turns it.
    FrameView target = out;
    if (!m_turn.identity()) {
      m_scratch.Allocate(scaledWidth, scaledHeight);
      target = m_scratch.view();
    }
    if (m_ours) {
      m_ours->Convert(in->data, in->linesize, target.data, target.stride, YuvToBgr::BestTier());
    } else {
      AvFrame dst = WrapBgr(target);
      if (!dst) return Status::Error(file + ": out of memory");
      QV_RETURN_IF_ERROR(Scale(m_sws.get(), in, dst.get(), file));
    }
    if (!m_turn.identity()) TurnInto(m_scratch, out);
    return Status::Ok();
  }

 private:
  void TurnInto(const Frame& from, const FrameView& to) const {
    const Turn& t = m_turn;
    const int w = from.width, h = from.height;
    const int offX = (t.a < 0 ? w - 1 : 0) + (t.c < 0 ? h - 1 : 0);
    const int offY = (t.b < 0 ? w - 1 : 0) + (t.d < 0 ? h - 1 : 0);
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = from.row(y);
      for (int x = 0; x < w; ++x, p += 3) {
        const int X = t.a * x + t.c * y + offX, Y = t.b * x + t.d * y + offY;
        std::memcpy(to.row(Y) + static_cast<size_t>(X) * 3, p, 3);
      }
    }
  }

  Sws m_sws;
  std::unique_ptr<YuvToBgr> m_ours;  // in place of m_sws where it gives the same bytes
  Turn m_turn;
  int m_threads = 0;
  Frame m_scratch;
  int m_width = 0, m_height = 0, m_format = -1;
};

// Converters for the pictures converted at once, one per conversion running: each on the
// calling thread only, since several frames at once use the cores better than slices of one.
class ConverterPool {
 public:
  void SetTurn(Turn turn) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_turn = turn;
    m_free.clear();
  }
  Status Convert(const std::string& file, const AVFrame* in, const FrameView& out) {
    std::unique_ptr<Converter> c;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_free.empty()) {
        c = std::make_unique<Converter>(m_turn, /*threads=*/1);
      } else {
        c = std::move(m_free.back());
        m_free.pop_back();
      }
    }
    Status s = c->Convert(file, in, out);
    std::lock_guard<std::mutex> guard(m_lock);
    m_free.push_back(std::move(c));
    return s;
  }

 private:
  std::mutex m_lock;
  Turn m_turn;
  std::vector<std::unique_ptr<Converter>> m_free;
};

class MediaSource final : public FrameSource {
 public:
  ~MediaSource() override { StopDecoding(/*breakRead=*/true); }

  Status Open(const SourceOptions& o) {
    m_file = o.input;
    m_options = o;
    const bool url = IsUrl(m_file);
    m_sequence = !url && o.format.empty() && IsSequence(m_file);
    std::string openName = m_file;
    if (!m_sequence && !url && o.format.empty()) {
      // A pipe this process already holds (/dev/stdin, a shell's <(command) as /dev/fd/N) has
      // its writer: it is read through that descriptor, which never waits for one.
      if (const int fd = HeldPipe(m_file); fd >= 0)
        openName = "pipe:" + std::to_string(fd);
      else
        QV_RETURN_IF_ERROR(CheckReadable());
    }

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return Status::Error(m_file + ": out of memory");
    raw->interrupt_callback = {InterruptCallback, &m_stopReading};
    AVDictionary* opts = nullptr;
    const AVInputFormat* forced = nullptr;
    if (m_sequence) {
      // FFmpeg's image2 rule: the first number of 0..4 that exists, then on while files follow.
      forced = av_find_input_format("image2");
      AVRational fps = o.fps.value_or(kSequenceFps);
      av_dict_set(&opts, "pattern_type", "sequence", 0);
      av_dict_set(&opts, "framerate", (std::to_string(fps.num) + "/" + std::to_string(fps.den)).c_str(), 0);
    } else if (!o.format.empty()) {
      static const bool devices = (avdevice_register_all(), true);  // v4l2 and the other capture devices
      (void)devices;
      forced = av_find_input_format(o.format.c_str());
      if (!forced) return Status::Error(m_file + ": -f " + o.format + ": no such input format or device in this FFmpeg");
    } else if (!url) {
      av_dict_set(&opts, "pattern_type", "none", 0);  // a '%' in a file name is just a character
    }
    if (url || !o.format.empty()) {
      // A live source is looked at for a moment, not the default five seconds: its frames
      // would wait that long before the first one is shown.
      raw->max_analyze_duration = 500000;
      raw->probesize = 500000;
    }
    int err = avformat_open_input(&raw, openName.c_str(), forced, &opts);
    av_dict_free(&opts);
    if (err < 0 && m_sequence && err == AVERROR(ENOENT)) {
      std::string first, last;
      FramePatternName(m_file, 0, &first);
      FramePatternName(m_file, 4, &last);
      return Status::Error(m_file + ": no such file, and no numbered file of the sequence (" + first + " .. " + last +
                           " to start it)");
    }
    if (err < 0) {
      if (err == AVERROR_INVALIDDATA)
        return Status::Error(m_file + ": not a readable image or video (unknown format, or a damaged file)");
      return Status::Error(m_file + ": cannot open input: " + AvError(err));
    }
    m_input.reset(raw);
    if ((err = avformat_find_stream_info(raw, nullptr)) < 0)
      return Status::Error(m_file + ": cannot read stream information: " + AvError(err));

    m_videoIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoIndex < 0) return Status::Error(m_file + ": no video stream or picture in the file");
    AVStream* st = raw->streams[m_videoIndex];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
      return Status::Error(m_file + ": no decoder for " + avcodec_get_name(st->codecpar->codec_id) + " video");
    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder || avcodec_parameters_to_context(m_decoder.get(), st->codecpar) < 0)
      return Status::Error(m_file + ": out of memory");
    m_decoder->thread_count = 0;
    // Frame threads hold a picture per thread: a live source keeps only a few in flight.
    if (IsUrl(m_file) || !o.format.empty()) m_decoder->thread_type = FF_THREAD_SLICE;
    if ((err = avcodec_open2(m_decoder.get(), codec, nullptr)) < 0)
      return Status::Error(m_file + ": cannot open the " + codec->name + " decoder: " + AvError(err));

    m_image = !m_sequence && IsImageDemuxer(raw->iformat);
    int w = st->codecpar->width, h = st->codecpar->height;
    if (w <= 0 || h <= 0) return Status::Error(m_file + ": cannot decode the picture (a damaged or truncated file)");
    if (w > kMaxFrameDimension || h > kMaxFrameDimension)
      return Status::Error(m_file + ": picture size " + std::to_string(w) + "x" + std::to_string(h) +
                           " is too large (at most " + std::to_string(kMaxFrameDimension) + " a side)");
    m_codedWidth = w;
    m_codedHeight = h;
    m_sampleAspect = av_guess_sample_aspect_ratio(raw, st, nullptr);
    if (o.autorotate) {
      size_t size = 0;
      const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
      if (matrix) {
        m_turnKnown = true;
        if (!TurnFromMatrix(matrix, size, &m_turn))
          m_notes.push_back(m_file + ": the display matrix is no right-angle turn or flip; the picture is kept as coded");
      }
    }
    SetGeometry();
    const AVCodecParameters* par = st->codecpar;
    const AVPixFmtDescriptor* pixel = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
    if (pixel && !(pixel->flags & AV_PIX_FMT_FLAG_RGB) && pixel->nb_components >= 3) {
      m_format.matrix = MatrixOf(par->color_space, h);
      m_format.primaries = par->color_primaries;
      m_format.transfer = par->color_trc;
    }
    if (std::string lost = WhatIsLost(par); !lost.empty())
      m_notes.push_back(m_file + ": converted to 8-bit video; lost: " + lost);

    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      AVStream* s = raw->streams[i];
      bool carried = !m_image && IsCarried(s);
      if (static_cast<int>(i) != m_videoIndex && !carried) s->discard = AVDISCARD_ALL;
      if (carried) m_audio.push_back({static_cast<int>(i), s->codecpar, s->time_base, s->metadata, s->disposition});
    }
    return m_image ? OpenImage(o) : OpenVideo(o, st);
  }

  // The upright size and aspect from the coded picture and the turn: --size scales the
  // upright picture, and the display aspect stays the input's.
  void SetGeometry() {
    m_converters.SetTurn(m_turn);
    const bool swap = m_turn.swapsSides();
    const int w = swap ? m_codedHeight : m_codedWidth, h = swap ? m_codedWidth : m_codedHeight;
    AVRational sar = m_sampleAspect.num > 0 && m_sampleAspect.den > 0 ? m_sampleAspect : AVRational{1, 1};
    if (swap) sar = av_inv_q(sar);
    m_format.width = m_options.width.value_or(w);
    m_format.height = m_options.height.value_or(h);
    if (m_format.width != w || m_format.height != h)
      av_reduce(&sar.num, &sar.den, int64_t{w} * sar.num * m_format.height, int64_t{h} * sar.den * m_format.width,
                INT_MAX);
    m_format.sampleAspect = sar;
  }

  const VideoFormat& format() const override { return m_format; }
  int64_t expectedFrames() const override { return m_expected; }
  bool defersWrites() const override { return !m_image; }
  std::vector<CarriedStream> carriedStreams() const override { return m_audio; }
  ContainerInfo container() const override {
    if (!m_input) return {};
    return {m_input.get(), m_image ? nullptr : m_input->streams[m_videoIndex]->metadata, m_offsetUs};
  }

  Status Read(FrameView* frame, bool* got) override {
    PixelWrite write;
    QV_RETURN_IF_ERROR(ReadDeferred(frame, &write, got));
    return *got && write ? write(*frame) : Status::Ok();
  }

  Status ReadDeferred(FrameView* frame, PixelWrite* write, bool* got) override {
    *write = nullptr;
    *got = false;
    if (m_options.frames && m_delivered >= *m_options.frames) return Status::Ok();
    if (m_image) {
      if (Interrupted()) return Status::Ok();
      CopyPixels(m_picture.view(), *frame);
      SetFrameTiming(m_format, m_delivered, m_delivered, frame);
      ++m_delivered;
      *got = true;
      return Status::Ok();
    }
    for (;;) {
      std::shared_ptr<AVFrame> picture;
      QV_RETURN_IF_ERROR(NextPicture(&picture));
      if (!picture) return Interrupted() ? Status::Ok() : Ended();
      int64_t ts = picture->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) ts = m_lastTs == AV_NOPTS_VALUE ? m_offsetTs : m_lastTs + m_frameTicks;
      m_lastTs = ts;
      int64_t pts = ts - m_offsetTs;
      if (m_options.start > 0 && pts < 0) continue;  // decoded from the key frame before --start
      if (m_delivered > 0 && pts <= m_lastPts) pts = m_lastPts + 1;  // encoders need increasing stamps
      m_lastPts = pts;
      // The picture is converted by whoever runs the write, into the buffer it is given.
      *write = [this, picture](const FrameView& into) { return m_converters.Convert(m_file, picture.get(), into); };
      // @N, @Ts and the stamp clock count on the input's own timeline, so a render from
      // --start shows exactly the frames the whole render has there. Frames are counted
      // from the input's start; after a seek the count starts at the first frame's time
      // times the frame rate (exact for constant-rate video).
      const double time = static_cast<double>(ts - m_originTs) * av_q2d(m_format.timeBase);
      if (m_delivered == 0)
        m_firstNumber = m_options.start > 0 ? std::max<int64_t>(0, std::llround(time * av_q2d(m_format.frameRate))) : 0;
      frame->index = m_delivered;
      frame->number = m_firstNumber + m_delivered;
      ++m_delivered;
      frame->pts = pts;
      frame->time = time;
      m_lastNumber = frame->number;
      m_lastTime = time;
      *got = true;
      return Status::Ok();
    }
  }

  std::vector<std::string> TakeNotes() override { return std::exchange(m_notes, {}); }

  bool TakePacket(AVPacket* packet) override {
    std::lock_guard<std::mutex> guard(m_packetLock);
    if (m_packetQueue.empty()) return false;
    av_packet_move_ref(packet, m_packetQueue.front().get());
    m_packetQueue.pop_front();
    return true;
  }

  Status DrainStreams(double endSeconds) override {
    StopDecoding(/*breakRead=*/false);  // its packets read are queued; from here on this thread reads
    if (m_audio.empty() || m_inputEnded) return Status::Ok();
    // Decoding stops here; only the audio is wanted now.
    m_input->streams[m_videoIndex]->discard = AVDISCARD_ALL;
    while (!Interrupted()) {
      int err = av_read_frame(m_input.get(), m_packet.get());
      if (err == AVERROR_EOF || err == AVERROR_EXIT) break;
      if (err < 0) return Status::Error(m_file + ": read failed: " + AvError(err));
      AVStream* st = m_input->streams[m_packet->stream_index];
      bool late = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && m_packet->pts != AV_NOPTS_VALUE &&
                  (m_packet->pts - AudioOffset(st)) * av_q2d(st->time_base) >= endSeconds;
      QueueOrDrop();
      if (late) break;
    }
    return Status::Ok();
  }

 private:
  // The descriptor behind /dev/stdin, /dev/fd/N or /proc/self/fd/N when it is a pipe or a
  // socket of this process, else -1.
  static int HeldPipe(const std::string& path) {
    int fd = -1;
    if (path == "/dev/stdin") {
      fd = STDIN_FILENO;
    } else {
      for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string p = prefix;
        if (path.size() <= p.size() || path.compare(0, p.size(), p) != 0) continue;
        const std::string digits = path.substr(p.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
        fd = std::stoi(digits);
      }
    }
    struct stat held {}, named {};
    if (fd < 0 || ::fstat(fd, &held) != 0 || !(S_ISFIFO(held.st_mode) || S_ISSOCK(held.st_mode))) return -1;
    // The name must still be that descriptor (not, say, a FIFO put in its place).
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return -1;
    return fd;
  }

  Status CheckReadable() {
    int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Status::Error(m_file + ": cannot open input: " + std::strerror(errno));
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known) return Status::Ok();
    // libavformat's own open would wait for a writer, or read a terminal, forever.
    if (S_ISDIR(st.st_mode)) return Status::Error(m_file + ": cannot open input: Is a directory");
    if (S_ISFIFO(st.st_mode))
      return Status::Error(m_file + ": cannot open input: a FIFO, not a file (read it as standard input: -i /dev/stdin < " +
                           m_file + ")");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
      return Status::Error(m_file + ": cannot open input: a device, not a file (a capture device needs its format: -f v4l2 -i " +
                           m_file + ")");
    return Status::Ok();
  }

  Status OpenImage(const SourceOptions& o) {
    if (o.start > 0) return Status::Error(m_file + ": --start does not apply to a still image");
    AVRational fps = o.fps.value_or(AVRational{30, 1});
    m_format.frameRate = fps;
    m_format.timeBase = av_inv_q(fps);
    m_expected = o.frames.value_or(1);
    if (!m_options.frames) m_options.frames = 1;
    bool decoded = false;
    QV_RETURN_IF_ERROR(Decode(&decoded));
    if (!decoded) return Status::Error(m_file + ": no picture could be decoded");
    m_picture.Allocate(m_format.width, m_format.height);
    QV_RETURN_IF_ERROR(Converter(m_turn, /*threads=*/0).Convert(m_file, m_frame.get(), m_picture.view()));
    av_frame_unref(m_frame.get());
    return Status::Ok();
  }

  Status OpenVideo(const SourceOptions& o, AVStream* st) {
    if (o.fps && !m_sequence)
      return Status::Error(m_file + ": --fps applies to testsrc, image, image sequence and raw input; a video keeps its "
                           "own timing");
    m_format.timeBase = st->time_base;
    AVRational rate = av_guess_frame_rate(m_input.get(), st, nullptr);
    m_format.frameRate = rate.num > 0 && rate.den > 0 ? rate : AVRational{25, 1};
    m_frameTicks = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(m_format.frameRate), st->time_base));

    int64_t startUs = m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time : 0;
    int64_t targetUs = startUs + static_cast<int64_t>(std::llround(o.start * AV_TIME_BASE));
    m_offsetUs = targetUs;
    m_originTs = av_rescale_q(startUs, AV_TIME_BASE_Q, st->time_base);
    m_offsetTs = av_rescale_q(targetUs, AV_TIME_BASE_Q, st->time_base);
    if (o.start > 0) {
      // Seek to the key frame at or before the target; decoding on from there skips the
      // frames before it. A stream that cannot seek is decoded from its start instead.
      if (avformat_seek_file(m_input.get(), -1, INT64_MIN, targetUs, targetUs, 0) >= 0)
        avcodec_flush_buffers(m_decoder.get());
    }

    double seconds = -1;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      seconds = st->duration * av_q2d(st->time_base);
    else if (m_input->duration != AV_NOPTS_VALUE && m_input->duration > 0)
      seconds = m_input->duration / static_cast<double>(AV_TIME_BASE);
    m_seconds = seconds;
    if (seconds > 0 && o.start >= seconds)
      return Status::Error(m_file + ": --start " + FormatStart(o.start) + " is at or past the end of the input (duration " +
                           FormatSeconds(seconds) + " s)");
    if (seconds > 0) m_expected = std::max<int64_t>(0, std::llround((seconds - o.start) * av_q2d(m_format.frameRate)));
    if (o.frames && (m_expected < 0 || *o.frames < m_expected)) m_expected = *o.frames;
    if (o.autorotate && !m_turnKnown) {
      // Without a matrix on the stream, the first picture may carry one: it is decoded
      // now, and handed out first.
      QV_RETURN_IF_ERROR(Decode(&m_peeked));
      if (m_peeked) {
        if (const AVFrameSideData* side = av_frame_get_side_data(m_frame.get(), AV_FRAME_DATA_DISPLAYMATRIX))
          if (!TurnFromMatrix(side->data, side->size, &m_turn))
            m_notes.push_back(m_file + ": the display matrix is no right-angle turn or flip; the picture is kept as coded");
        SetGeometry();
      }
    }
    return Status::Ok();
  }

  int64_t AudioOffset(const AVStream* st) const { return av_rescale_q(m_offsetUs, AV_TIME_BASE_Q, st->time_base); }

  // The packet in m_packet: an audio packet joins the queue on the output time line (or is
  // dropped when it begins before --start); anything else is released.
  void QueueOrDrop() {
    AVStream* st = m_input->streams[m_packet->stream_index];
    if (!IsCarried(st) || static_cast<int>(st->index) == m_videoIndex) {
      av_packet_unref(m_packet.get());
      return;
    }
    int64_t offset = AudioOffset(st);
    if (m_packet->pts != AV_NOPTS_VALUE) m_packet->pts -= offset;
    if (m_packet->dts != AV_NOPTS_VALUE) m_packet->dts -= offset;
    // A packet that begins before --start is left out whole: a negative time would make the
    // muxer shift every stream, video included.
    if (m_options.start > 0 && m_packet->pts != AV_NOPTS_VALUE && m_packet->pts < 0) {
      av_packet_unref(m_packet.get());
      return;
    }
    AvPacket queued(av_packet_alloc());
    av_packet_move_ref(queued.get(), m_packet.get());
    std::lock_guard<std::mutex> guard(m_packetLock);
    m_packetQueue.push_back(std::move(queued));
  }

  // A decoded picture as the decoding thread hands it over: null with `status` at the end.
  struct Decoded {
    std::shared_ptr<AVFrame> picture;
    Status status;
  };

  // The next picture, decoded on a thread of its own (demuxing included) a few pictures
  // ahead; null at the end of the stream.
  Status NextPicture(std::shared_ptr<AVFrame>* picture) {
    picture->reset();
    if (!m_decoded) {
      if (std::exchange(m_peeked, false)) {
        *picture = TakeFrame();
        if (!*picture) return Status::Error(m_file + ": out of memory");
      }
      m_decoded = std::make_unique<StageQueue<Decoded>>(kDecodedAhead);
      m_decodeThread = std::thread([this] { DecodeLoop(); });
      if (*picture) return Status::Ok();
    }
    Decoded d;
    if (!m_decoded->Take(&d)) return Status::Ok();
    *picture = std::move(d.picture);
    return d.status;
  }

  void DecodeLoop() {
    for (;;) {
      bool decoded = false;
      Status s = Decode(&decoded);
      if (!s.ok()) {
        m_decoded->Put({nullptr, s});
        break;
      }
      if (!decoded) break;
      std::shared_ptr<AVFrame> picture = TakeFrame();
      if (!picture) {
        m_decoded->Put({nullptr, Status::Error(m_file + ": out of memory")});
        break;
      }
      if (!m_decoded->Put({std::move(picture), Status::Ok()})) break;
    }
    m_decoded->Close();
  }

  // Ends the decoding thread (`breakRead`: also a read that waits, a live source's).
  void StopDecoding(bool breakRead) {
    if (!m_decoded) return;
    if (breakRead) m_stopReading.store(true);
    m_decoded->Abort();
    if (m_decodeThread.joinable()) m_decodeThread.join();
  }

  // The picture in m_frame, as a reference of its own.
  std::shared_ptr<AVFrame> TakeFrame() {
    std::shared_ptr<AVFrame> picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    if (picture) av_frame_move_ref(picture.get(), m_frame.get());
    return picture;
  }

  // The next decoded picture into m_frame; `*decoded` false at the end of the stream.
  Status Decode(bool* decoded) {
    *decoded = false;
    if (!m_frame) m_frame.reset(av_frame_alloc());
    if (!m_packet) m_packet.reset(av_packet_alloc());
    for (;;) {
      int err = avcodec_receive_frame(m_decoder.get(), m_frame.get());
      if (err == 0) {
        if (m_frame->decode_error_flags || (m_frame->flags & AV_FRAME_FLAG_CORRUPT)) {
          if (m_image) return Status::Error(m_file + ": damaged picture data");
          // A damaged picture of a video is left out; the frames after it keep their times.
          ++m_damaged;
          av_frame_unref(m_frame.get());
          continue;
        }
        *decoded = true;
        return Status::Ok();
      }
      if (err == AVERROR_EOF) return Status::Ok();
      if (err != AVERROR(EAGAIN)) {
        if (m_image) return Status::Error(m_file + ": cannot decode: " + AvError(err));
        ++m_damaged;
        continue;
      }
      if (m_inputEnded) return Status::Ok();
      if (Interrupted()) return Status::Ok();
      err = av_read_frame(m_input.get(), m_packet.get());
      if (err == AVERROR_EXIT && Interrupted()) return Status::Ok();
      if (err < 0 && err != AVERROR_EOF) {
        // Damaged container data is stepped over; anything else (or damage that does not
        // end) ends the input there, and the end note says so.
        if (err == AVERROR_INVALIDDATA && ++m_readErrors <= kMaxReadErrors) {
          ++m_damaged;
          continue;
        }
        m_readFailure = AvError(err);
        err = AVERROR_EOF;
      }
      if (err == AVERROR_EOF) {
        m_inputEnded = true;
        avcodec_send_packet(m_decoder.get(), nullptr);
        continue;
      }
      m_readErrors = 0;
      if (m_packet->stream_index != m_videoIndex) {
        QueueOrDrop();
        continue;
      }
      err = avcodec_send_packet(m_decoder.get(), m_packet.get());
      av_packet_unref(m_packet.get());
      if (err < 0 && err != AVERROR(EAGAIN)) {
        if (m_image) return Status::Error(m_file + ": cannot decode: " + AvError(err));
        ++m_damaged;
      }
    }
  }

  // At the end of the input: an error when no frame came out at all, else the notes on
  // what was skipped and on an input that ends before its stated length.
  Status Ended() {
    if (m_delivered == 0) {
      if (m_damaged > 0)
        return Status::Error(m_file + ": no frame could be decoded (" + std::to_string(m_damaged) + " damaged)");
      if (m_options.start > 0)
        return Status::Error(m_file + ": --start " + FormatStart(m_options.start) +
                             " is at or past the end of the input" +
                             (m_seconds > 0 ? " (duration " + FormatSeconds(m_seconds) + " s)" : ""));
      if (!m_readFailure.empty()) return Status::Error(m_file + ": read failed: " + m_readFailure);
      return Status::Error(m_file + ": no video frames in the input (it is empty)");
    }
    if (m_damaged > 0)
      m_notes.push_back(m_file + ": skipped " + std::to_string(m_damaged) + " damaged frame" +
                        (m_damaged == 1 ? "" : "s"));
    // A live stream has no stated length: its end (a timeout, a closed connection) is
    // where it stops.
    const bool early = m_seconds > 0 && m_lastTime + 1.5 / av_q2d(m_format.frameRate) < m_seconds;
    if ((!m_readFailure.empty() && m_seconds > 0) || early)
      m_notes.push_back(m_file + ": the input ends early (a cut file?): the last frame read is frame " +
                        std::to_string(m_lastNumber) + " at " + FormatSeconds(m_lastTime) + " s" +
                        (m_seconds > 0 ? " of a stated " + FormatSeconds(m_seconds) + " s" : "") +
                        (m_readFailure.empty() ? "" : " (" + m_readFailure + ")"));
    return Status::Ok();
  }

  std::string m_file;
  SourceOptions m_options;
  AvInput m_input;
  AvCodec m_decoder;
  AvFrame m_frame;
  AvPacket m_packet;
  ConverterPool m_converters;
  Turn m_turn;
  bool m_turnKnown = false;  // the stream has a display matrix
  bool m_peeked = false;     // m_frame holds the first picture, decoded at open
  int m_codedWidth = 0, m_codedHeight = 0;
  AVRational m_sampleAspect{0, 1};
  VideoFormat m_format;
  std::vector<CarriedStream> m_audio;
  std::mutex m_packetLock;  // the decoding thread queues, the render's takes
  std::deque<AvPacket> m_packetQueue;
  std::unique_ptr<StageQueue<Decoded>> m_decoded;  // from the decoding thread, once it runs
  std::thread m_decodeThread;
  std::atomic<bool> m_stopReading{false};
  std::vector<std::string> m_notes;
  Frame m_picture;  // the still image, converted once
  int m_videoIndex = -1;
  bool m_image = false;
  bool m_sequence = false;  // a %d pattern read as numbered pictures
  bool m_inputEnded = false;
  int64_t m_expected = -1;
  int64_t m_delivered = 0;
  int64_t m_offsetUs = 0;
  int64_t m_offsetTs = 0;
  int64_t m_originTs = 0;  // the input's time 0, in the video stream's time base
  int64_t m_firstNumber = 0;
  int64_t m_damaged = 0;     // packets and pictures left out
  int m_readErrors = 0;      // in a row
  std::string m_readFailure;  // why reading stopped before the end, if it did
  double m_seconds = -1;      // the stated duration
  int64_t m_lastNumber = 0;
  double m_lastTime = 0;
  int64_t m_frameTicks = 1;
  int64_t m_lastTs = AV_NOPTS_VALUE;
  int64_t m_lastPts = 0;
};

}  // namespace

Status OpenMediaSource(const SourceOptions& options, std::unique_ptr<FrameSource>* source) {
  auto media = std::make_unique<MediaSource>();
  QV_RETURN_IF_ERROR(media->Open(options));
  *source = std::move(media);
  return Status::Ok();
}

}  // namespace qv::cli
