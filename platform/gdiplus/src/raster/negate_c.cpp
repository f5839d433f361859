// The plain C negatives (colours c -> 255 - c, alpha kept): the reference of the
// negate slots, compiled for the baseline processor like kernels_c.cpp.
#include <cstring>

#include "reference.h"

namespace gp::raster::ref {

// Eight bytes at a time: every byte of a 24-bit row is a colour.
void Negate24(uint8_t* dst, const uint8_t* src, int n) {
  const size_t count = static_cast<size_t>(n) * 3;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t v;
    std::memcpy(&v, src + i, 8);
    v = ~v;
    std::memcpy(dst + i, &v, 8);
  }
  for (; i < count; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
}

void NegateArgb(uint8_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    v ^= 0x00FFFFFFu;
    std::memcpy(dst + 4 * i, &v, 4);
  }
}

}  // namespace gp::raster::ref
