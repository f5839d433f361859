#include "host/cli/convert.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "host/embed/dib.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qv::cli {
namespace {

// A picture of `format` whose every byte differs from its neighbours', in frames of
// libavutil's own layout (padded lines).
AvFrame Noise(int w, int h, AVPixelFormat format, uint32_t seed) {
  AvFrame f(av_frame_alloc());
  f->width = w;
  f->height = h;
  f->format = format;
  EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < f->linesize[p]; ++x) {
        seed = seed * 1664525u + 1013904223u;
        f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(seed >> 24);
      }
  }
  return f;
}

struct Case {
  int srcW, srcH;
  AVPixelFormat src;
  int dstW, dstH;
  AVPixelFormat dst;
  AVColorSpace colorspace;
};

// The colour details the media source sets on a YUV input, and the encoder on its YUV output.
void SetDetails(SwsContext* sws, const Case& c) {
  if (c.colorspace == AVCOL_SPC_UNSPECIFIED) return;
  if (c.dst == AV_PIX_FMT_BGR24) {
    sws_setColorspaceDetails(sws, sws_getCoefficients(c.colorspace), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
  } else {
    const int* coefficients = sws_getCoefficients(c.colorspace);
    sws_setColorspaceDetails(sws, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  }
}

// The threaded conversion straight into a frame's buffer, in either row order, gives the
// bytes of a single-threaded sws_scale into a plain picture: decoding (YUV and RGB in,
// scaled or not) and encoding (BGR24 out of a sample into yuv420p and bgr0).
TEST(Convert, ThreadedIntoTheBufferIsByteIdenticalToOneThread) {
  const Case cases[] = {
      {333, 187, AV_PIX_FMT_YUV420P, 333, 187, AV_PIX_FMT_BGR24, AVCOL_SPC_BT709},
      {1920, 1080, AV_PIX_FMT_YUV420P, 1920, 1080, AV_PIX_FMT_BGR24, AVCOL_SPC_BT709},
      {320, 180, AV_PIX_FMT_YUV420P, 333, 187, AV_PIX_FMT_BGR24, AVCOL_SPC_SMPTE170M},
      {321, 181, AV_PIX_FMT_YUV444P, 321, 181, AV_PIX_FMT_BGR24, AVCOL_SPC_UNSPECIFIED},
      {64, 48, AV_PIX_FMT_NV12, 64, 48, AV_PIX_FMT_BGR24, AVCOL_SPC_BT709},
      {65, 47, AV_PIX_FMT_RGB24, 65, 47, AV_PIX_FMT_BGR24, AVCOL_SPC_UNSPECIFIED},
      {1920, 1080, AV_PIX_FMT_BGR24, 1920, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709},
      {334, 188, AV_PIX_FMT_BGR24, 334, 188, AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M},
      {333, 187, AV_PIX_FMT_BGR24, 333, 187, AV_PIX_FMT_BGR0, AVCOL_SPC_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(av_get_pix_fmt_name(c.src)) + " " + std::to_string(c.srcW) + "x" +
                             std::to_string(c.srcH) + " -> " + av_get_pix_fmt_name(c.dst) + " " +
                             std::to_string(c.dstW) + "x" + std::to_string(c.dstH);
    AvFrame in = Noise(c.srcW, c.srcH, c.src, static_cast<uint32_t>(c.srcW * 7 + c.dst));
    Sws one(sws_getContext(c.srcW, c.srcH, c.src, c.dstW, c.dstH, c.dst, kScaleFlags, nullptr, nullptr, nullptr));
    ASSERT_TRUE(one) << name;
    SetDetails(one.get(), c);
    AvFrame expected(av_frame_alloc());
    expected->width = c.dstW;
    expected->height = c.dstH;
    expected->format = c.dst;
    ASSERT_GE(av_frame_get_buffer(expected.get(), 0), 0);
    sws_scale(one.get(), in->data, in->linesize, 0, c.srcH, expected->data, expected->linesize);

    for (int threads : {0, 3}) {
      Sws sws = MakeScaler({c.srcW, c.srcH, c.src, c.dstW, c.dstH, c.dst, threads});
      ASSERT_TRUE(sws) << name;
      SetDetails(sws.get(), c);
      if (c.dst != AV_PIX_FMT_BGR24) {
        // Encoding: the source is a sample's BGR24 rows, read where they lie.
        for (bool topDown : {true, false}) {
          const DibLayout layout = DibLayoutOf(c.srcW, c.srcH, topDown);
          std::vector<uint8_t> sample(static_cast<size_t>(layout.totalBytes));
          FrameView view = DibView(layout, sample.data());
          for (int y = 0; y < c.srcH; ++y) std::memcpy(view.row(y), in->data[0] + y * in->linesize[0], view.rowBytes());
          AvFrame src = WrapBgr(view);
          AvFrame out(av_frame_alloc());
          out->width = c.dstW;
          out->height = c.dstH;
          out->format = c.dst;
          ASSERT_GE(av_frame_get_buffer(out.get(), 0), 0);
          ASSERT_TRUE(Scale(sws.get(), src.get(), out.get(), name).ok()) << name;
          const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.dst);
          for (int p = 0; p < 4 && out->data[p]; ++p) {
            const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(c.dstH, d->log2_chroma_h) : c.dstH;
            const int bytes = av_image_get_linesize(c.dst, c.dstW, p);
            for (int y = 0; y < rows; ++y)
              ASSERT_EQ(0, std::memcmp(out->data[p] + y * out->linesize[p],
                                       expected->data[p] + y * expected->linesize[p], bytes))
                  << name << " threads " << threads << " topDown " << topDown << " plane " << p << " row " << y;
          }
        }
        continue;
      }
      for (bool topDown : {true, false}) {
        const DibLayout layout = DibLayoutOf(c.dstW, c.dstH, topDown);
        std::vector<uint8_t> sample(static_cast<size_t>(layout.totalBytes), 0xEE);
        FrameView view = DibView(layout, sample.data());
        AvFrame dst = WrapBgr(view);
        ASSERT_TRUE(Scale(sws.get(), in.get(), dst.get(), name).ok()) << name;
        for (int y = 0; y < c.dstH; ++y) {
          ASSERT_EQ(0, std::memcmp(view.row(y), expected->data[0] + y * expected->linesize[0], view.rowBytes()))
              << name << " threads " << threads << " topDown " << topDown << " row " << y;
          for (int64_t pad = layout.rowBytes; pad < layout.stride; ++pad)
            ASSERT_EQ(view.row(y)[pad], 0xEE) << name << ": padding written";
        }
      }
    }
  }
}

// On a one-processor machine (here: this process held to one processor) a scaler asked for
// a thread per processor must lose nothing; the leak checker at exit is what fails.
TEST(Convert, AThreadPerProcessorOnOneProcessorLeaksNothing) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ASSERT_EQ(av_cpu_count(), 1);
  for (AVPixelFormat from : {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB48BE}) {
    Sws sws = MakeScaler({64, 48, from, 64, 48, AV_PIX_FMT_BGR24, 0});
    EXPECT_TRUE(sws) << av_get_pix_fmt_name(from);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace qv::cli
