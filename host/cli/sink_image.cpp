// .png / .bmp: the last frame, or with a %d-style pattern one file per frame (numbered by
// frame index, from 0).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/cli/output_file.h"
#include "host/cli/sink_internal.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qv::cli {
namespace {

// Opens without O_CREAT, so the file must already exist: EncodeTo is called only after a
// TempOutput was created for the path. `shownName` serves the messages alone, so errors name the
// output and not the temporary file.
Status WriteWhole(const std::string& path, const std::string& shownName, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return Status::Error(shownName + ": cannot write output: " + std::strerror(errno));
  while (size > 0) {
    // write may take less than it was given: of 10000 bytes it may take 4096, then data moves on
    // by 4096 and 5904 remain. EINTR means a signal came before anything was written, so the same
    // bytes are tried again.
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Status::Error(shownName + ": write failed: " + std::strerror(err));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return Status::Error(shownName + ": write failed: " + std::strerror(errno));
  return Status::Ok();
}

// Open fixes one of two ways of working. For a plain name, Write only remembers the latest frame
// and Finish encodes that one. For a pattern, Write encodes each frame at once into its own
// temporary file. Both commit only in Finish, so a render that stops midway commits nothing.
class ImageSink final : public FrameSink {
 public:
  Status Open(const SinkOptions& options, OutputKind kind) {
    m_output = options.output;
    m_png = kind == OutputKind::Png;
    m_replace = options.replace;
    m_keepView = options.framesToKeep >= 1;
    std::string probe;
    // Asked for frame 0, this both tells whether the output is a pattern and gives the name to
    // probe with below.
    m_pattern = FramePatternName(m_output, 0, &probe);
    if (!m_pattern) return m_temp.Create(m_output, m_replace);
    // Fail on an unwritable directory now rather than after the first frame was composed.
    TempOutput check;
    return check.Create(probe, m_replace);
  }

  Status Write(const FrameView& frame) override {
    if (!m_pattern) {
      if (m_keepView) {
        m_last = frame;  // the view: its sample is kept until the next frame comes
      } else {
        // The copy's buffer is reused while the size stays the same; m_last points into it, so it
        // is set again after each copy.
        if (m_copy.width != frame.width || m_copy.height != frame.height) m_copy.Allocate(frame.width, frame.height);
        CopyPixels(frame, m_copy.view());
        m_last = m_copy.view();
      }
      m_haveFrame = true;
      return Status::Ok();
    }
    std::string name;
    if (!FramePatternName(m_output, frame.index, &name)) return Status::Error(m_output + ": frame file name too long");
    // Names are checked to differ before the render; this guards the one way they could meet.
    if (!m_files.empty() && m_files.back().finalPath() == name)
      return Status::Error(m_output + ": frames would share the name '" + name + "'");
    TempOutput temp;
    QV_RETURN_IF_ERROR(temp.Create(name, m_replace));
    QV_RETURN_IF_ERROR(EncodeTo(frame, temp.tempPath(), name));
    // Listed only once fully encoded, so Finish never commits a file whose encoding failed.
    m_files.push_back(std::move(temp));
    return Status::Ok();
  }

  Status Finish() override {
    if (!m_pattern) {
      if (!m_haveFrame) return Status::Error(m_output + ": no frame was rendered, nothing to write");
      QV_RETURN_IF_ERROR(EncodeTo(m_last, m_temp.tempPath(), m_output));
      return m_temp.Commit();
    }
    return CommitAll(m_files);
  }

 private:
  Status EncodeTo(const FrameView& frame, const std::string& path, const std::string& shownName) {
    const AVCodec* codec = avcodec_find_encoder(m_png ? AV_CODEC_ID_PNG : AV_CODEC_ID_BMP);
    if (!codec) return Status::Error(shownName + ": no " + (m_png ? "PNG" : "BMP") + " encoder in this FFmpeg");
    AvCodec enc(avcodec_alloc_context3(codec));
    AvFrame picture(av_frame_alloc());
    AvPacket packet(av_packet_alloc());
    if (!enc || !picture || !packet) return Status::Error(shownName + ": out of memory");
    enc->width = frame.width;
    enc->height = frame.height;
    enc->pix_fmt = m_png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24;
    enc->time_base = {1, 25};
    int err = avcodec_open2(enc.get(), codec, nullptr);
    if (err < 0) return Status::Error(shownName + ": cannot open the image encoder: " + AvError(err));
    picture->width = frame.width;
    picture->height = frame.height;
    picture->format = enc->pix_fmt;
    if ((err = av_frame_get_buffer(picture.get(), 0)) < 0) return Status::Error(shownName + ": " + AvError(err));
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t* src = frame.row(y);
      uint8_t* dst = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
      // The BMP encoder is given BGR, the frame's own order, so rows are copied whole. PNG is
      // given RGB: a pixel stored as 10, 20, 30 becomes 30, 20, 10.
      if (!m_png) {
        std::memcpy(dst, src, frame.rowBytes());
        continue;
      }
      for (int x = 0; x < frame.width; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    // The null frame ends the input, so the encoder gives out a picture it may be holding back.
    // The chain stops at the first call that fails, with its code in err.
    if ((err = avcodec_send_frame(enc.get(), picture.get())) < 0 || (err = avcodec_send_frame(enc.get(), nullptr)) < 0 ||
        (err = avcodec_receive_packet(enc.get(), packet.get())) < 0)
      return Status::Error(shownName + ": cannot encode the image: " + AvError(err));
    return WriteWhole(path, shownName, packet->data, static_cast<size_t>(packet->size));
  }

  std::string m_output;
  bool m_png = true;
  bool m_pattern = false;
  ReplacePolicy m_replace;
  TempOutput m_temp;                // single image
  std::vector<TempOutput> m_files;  // pattern: every frame file, moved into place at the end
  FrameView m_last;
  bool m_keepView = false;  // else the last frame is copied: its sample could not be spared
  Frame m_copy;
  bool m_haveFrame = false;
};

}  // namespace

Status OpenImageSink(const SinkOptions& options, OutputKind kind, std::unique_ptr<FrameSink>* sink) {
  auto s = std::make_unique<ImageSink>();
  // On failure `*sink` is left as it was.
  QV_RETURN_IF_ERROR(s->Open(options, kind));
  *sink = std::move(s);
  return Status::Ok();
}

}  // namespace qv::cli
