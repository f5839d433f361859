#include "host/cli/convert.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

namespace qv::cli {
namespace {

void KeepMemory(void*, uint8_t*) {}

}  // namespace

Sws MakeScaler(const ScaleSpec& s) {
  Sws sws(sws_alloc_context());
  if (!sws) return nullptr;
  SwsContext* c = sws.get();
  // 0 asks libswscale for a thread per processor; on one processor it then sets the context
  // up twice and loses the first set-up's two frames, so that case asks for one thread itself.
  const int threads = s.threads == 0 && av_cpu_count() == 1 ? 1 : s.threads;
  // The options sws_getContext would set, plus the slice threads it cannot.
  if (av_opt_set_int(c, "srcw", s.srcWidth, 0) < 0 || av_opt_set_int(c, "srch", s.srcHeight, 0) < 0 ||
      av_opt_set_int(c, "src_format", s.srcFormat, 0) < 0 || av_opt_set_int(c, "dstw", s.dstWidth, 0) < 0 ||
      av_opt_set_int(c, "dsth", s.dstHeight, 0) < 0 || av_opt_set_int(c, "dst_format", s.dstFormat, 0) < 0 ||
      av_opt_set_int(c, "sws_flags", kScaleFlags, 0) < 0 || av_opt_set_int(c, "threads", threads, 0) < 0)
    return nullptr;
  if (sws_init_context(c, nullptr, nullptr) < 0) return nullptr;
  return sws;
}

AvFrame WrapBgr(const FrameView& view) {
  AvFrame f(av_frame_alloc());
  if (!f) return nullptr;
  const size_t span = static_cast<size_t>(view.stride < 0 ? -view.stride : view.stride) *
                      static_cast<size_t>(view.height - 1) + view.rowBytes();
  uint8_t* lowest = view.stride < 0 ? view.row(view.height - 1) : view.data;
  f->buf[0] = av_buffer_create(lowest, span, KeepMemory, nullptr, 0);
  if (!f->buf[0]) return nullptr;
  f->data[0] = view.data;
  f->linesize[0] = static_cast<int>(view.stride);
  f->width = view.width;
  f->height = view.height;
  f->format = AV_PIX_FMT_BGR24;
  return f;
}

Status Scale(SwsContext* sws, const AVFrame* src, AVFrame* dst, const std::string& what) {
  int err = sws_scale_frame(sws, dst, src);
  if (err < 0) return Status::Error(what + ": picture conversion failed: " + AvError(err));
  return Status::Ok();
}

}  // namespace qv::cli
