#include "video_type.h"

#include <cstring>

#include "graph/push_source.h"

namespace qv::graph::detail {

long Rgb24FrameSize(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr || pmt->majortype != MEDIATYPE_Video || pmt->subtype != MEDIASUBTYPE_RGB24 ||
      pmt->formattype != FORMAT_VideoInfo || pmt->cbFormat < sizeof(VIDEOINFOHEADER) || pmt->pbFormat == nullptr) {
    return 0;
  }
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, pmt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& bih = vih.bmiHeader;
  if (bih.biSize < sizeof(BITMAPINFOHEADER) || bih.biBitCount != 24 || bih.biCompression != BI_RGB ||
      bih.biWidth <= 0 || bih.biHeight == 0 || bih.biHeight == INT32_MIN) {
    return 0;
  }
  int64_t stride = (int64_t{bih.biWidth} * 3 + 3) & ~int64_t{3};
  int64_t rows = bih.biHeight < 0 ? -int64_t{bih.biHeight} : int64_t{bih.biHeight};
  if (stride > kMaxFrameBytes || rows > kMaxFrameBytes / stride) return 0;
  return static_cast<long>(stride * rows);
}

}  // namespace qv::graph::detail

namespace qv::graph {

long FrameSizeOf(const AM_MEDIA_TYPE* pmt) { return detail::Rgb24FrameSize(pmt); }

}  // namespace qv::graph
