// The one frame format the host filters carry: RGB24 in a VIDEOINFOHEADER, top-down or
// bottom-up, rows padded to 4 bytes (a qv::DibLayout of 3 bytes per pixel).
#pragma once

#include "graph/graph_api.h"
#include "strmbase/dshow.h"
#include "win32/dib_layout.h"

namespace qv::graph {

// An RGB24 media type of one frame layout, with its format block beside it. Fixed-size
// samples of the layout's total bytes; the rectangles, frame time and bit rate are left 0
// for the caller to fill in `format`. Copies point at their own format block.
struct Rgb24MediaType {
  VIDEOINFOHEADER format{};
  AM_MEDIA_TYPE type{};

  explicit Rgb24MediaType(const DibLayout& layout) {
    format.bmiHeader = layout.Header();
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = format.bmiHeader.biSizeImage;
    type.cbFormat = sizeof format;
    type.pbFormat = reinterpret_cast<BYTE*>(&format);
  }
  Rgb24MediaType(const Rgb24MediaType& o) : format(o.format), type(o.type) {
    type.pbFormat = reinterpret_cast<BYTE*>(&format);
  }
  Rgb24MediaType& operator=(const Rgb24MediaType& o) {
    format = o.format;
    type = o.type;
    type.pbFormat = reinterpret_cast<BYTE*>(&format);
    return *this;
  }
  const AM_MEDIA_TYPE* get() const { return &type; }
};

// The most buffers a host filter asks of an allocator: the push source's count and the
// sink's request.
inline constexpr long kMaxBuffers = 64;

// The frame size in bytes of a type the push source and the sink accept (MEDIATYPE_Video,
// MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, a 24-bit BI_RGB header of a positive width and a
// non-zero height, at most 1 GiB), or 0.
QV_GRAPH_API long FrameSizeOf(const AM_MEDIA_TYPE* pmt);

}  // namespace qv::graph
