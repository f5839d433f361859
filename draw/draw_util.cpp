/*
 * Converts settings strings to UTF-16 and sets pixel alpha from a key colour. The keying exists
 * twice under one rule: the vector form handles four pixels a step and gives the rest of each row
 * to the plain form, so a change to one must be made to both.
 */
#include "draw/draw_util.h"

#include <cstdint>

namespace qv_draw {

int ToWide(const char* field, size_t fieldBytes, WCHAR* out, int outUnits) {
  if (outUnits <= 0) {
    return 0;
  }
  out[0] = 0;
  const size_t bytes = strnlen(field, fieldBytes);
  if (bytes == 0) {
    return 0;
  }
  // Leave room for the terminator, which the explicit length does not produce.
  const int units = MultiByteToWideChar(CP_ACP, 0, field, static_cast<int>(bytes), out, outUnits - 1);
  // A failed conversion may have written part of the buffer, so the text is emptied again.
  if (units <= 0) {
    out[0] = 0;
    return 0;
  }
  out[units] = 0;
  return units;
}

void ApplyKeyAndAlphaPlain(DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h, DWORD key, BYTE alpha) {
  const DWORD opaque = static_cast<DWORD>(alpha) << 24;
  for (UINT y = 0; y < h; ++y) {
    DWORD* row = first + static_cast<std::ptrdiff_t>(y) * pitch;
    for (UINT x = 0; x < w; ++x) {
      const DWORD c = row[x] & 0x00FFFFFFu;
      // c has lost its top byte, so a match keeps alpha 0.
      row[x] = c == key ? c : (c | opaque);
    }
  }
}

void ApplyKeyAndAlpha(DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h, DWORD key, BYTE alpha) {
  typedef uint32_t Words __attribute__((vector_size(16)));
  const uint32_t opaque = static_cast<uint32_t>(alpha) << 24;
  const Words colours = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu};
  const Words keys = {key, key, key, key};
  const Words alphas = {opaque, opaque, opaque, opaque};
  for (UINT y = 0; y < h; ++y) {
    DWORD* row = first + static_cast<std::ptrdiff_t>(y) * pitch;
    UINT x = 0;
    for (; x + 4 <= w; x += 4) {
      Words v;
      // Copied through memcpy because a row need not start on a 16-byte boundary.
      std::memcpy(&v, row + x, sizeof v);
      v &= colours;
      // All ones where the colour is the key: those pixels keep alpha 0.
      const Words isKey = reinterpret_cast<Words>(v == keys);
      v |= alphas & ~isKey;
      std::memcpy(row + x, &v, sizeof v);
    }
    // The last 0 to 3 pixels, as a single row.
    ApplyKeyAndAlphaPlain(row + x, pitch, w - x, 1, key, alpha);
  }
}

}  // namespace qv_draw
