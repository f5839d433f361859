// The one frame format the host filters carry: VIDEOINFOHEADER RGB24.
#pragma once

#include "strmbase/dshow.h"

namespace qv::graph::detail {

// Largest frame the host filters accept: beyond any video a host renders, and it keeps
// every size computation inside a LONG.
inline constexpr int64_t kMaxFrameBytes = int64_t{1} << 30;

// The frame size of a VIDEOINFOHEADER RGB24 type (24-bit BI_RGB, width > 0, height != 0,
// rows padded to 4 bytes), or 0 for any other type.
long Rgb24FrameSize(const AM_MEDIA_TYPE* pmt);

}  // namespace qv::graph::detail
