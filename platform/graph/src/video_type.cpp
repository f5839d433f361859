/*
 * Computes the byte size of a frame from its media type. Rgb24FrameSize checks the type, then a
 * local copy of its header, and takes the size from the layout built on it; FrameSizeOf forwards
 * to it.
 */
#include "video_type.h"

#include <cstring>

#include "graph/video_type.h"

namespace qv::graph::detail {

long Rgb24FrameSize(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr || pmt->majortype != MEDIATYPE_Video || pmt->subtype != MEDIASUBTYPE_RGB24 ||
      pmt->formattype != FORMAT_VideoInfo || pmt->cbFormat < sizeof(VIDEOINFOHEADER) || pmt->pbFormat == nullptr) {
    return 0;
  }
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, pmt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& bih = vih.bmiHeader;
  // INT32_MIN is refused because its absolute value does not fit in 32 bits.
  if (bih.biSize < sizeof(BITMAPINFOHEADER) || bih.biBitCount != 24 || bih.biCompression != BI_RGB ||
      bih.biWidth <= 0 || bih.biHeight == 0 || bih.biHeight == INT32_MIN) {
    return 0;
  }
  const auto layout = DibLayout::FromHeader(bih, kMaxFrameBytes);
  return layout ? static_cast<long>(layout->totalBytes) : 0;
}

}  // namespace qv::graph::detail

namespace qv::graph {

long FrameSizeOf(const AM_MEDIA_TYPE* pmt) { return detail::Rgb24FrameSize(pmt); }

}  // namespace qv::graph
