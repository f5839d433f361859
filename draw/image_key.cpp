/*
 * Rewrites an image's ARGB words in place: colours stay and the alpha byte takes the result of
 * key, tolerance and opacity. ApplyItemTransparency packs one item's key and picks the pass, and
 * ApplyKeyTolerance works out each pixel alone, so the order of pixels does not matter.
 */
#include "draw/image_key.h"

#include <cmath>

#include "draw/draw_util.h"

namespace qv_draw {

void ApplyKeyTolerance(DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h, DWORD key, BYTE alpha, int similarity,
                       int blend, bool ownAlpha) {
  const int keyR = static_cast<int>((key >> 16) & 0xFF), keyG = static_cast<int>((key >> 8) & 0xFF),
            keyB = static_cast<int>(key & 0xFF);
  const double near = similarity / 1000.0;
  const double edge = blend / 1000.0;
  // The squared distance from black to white, 195075, so the root of the quotient below lies in
  // 0..1.
  constexpr double kFarthest = 3.0 * 255.0 * 255.0;
  for (UINT y = 0; y < h; ++y) {
    DWORD* row = first + static_cast<std::ptrdiff_t>(y) * pitch;
    for (UINT x = 0; x < w; ++x) {
      const DWORD c = row[x];
      const int dr = static_cast<int>((c >> 16) & 0xFF) - keyR, dg = static_cast<int>((c >> 8) & 0xFF) - keyG,
                db = static_cast<int>(c & 0xFF) - keyB;
      const int squared = dr * dr + dg * dg + db * db;
      double kept;
      if (squared == 0) {
        kept = 0.0;  // the key itself, whatever the tolerance
      } else {
        const double distance = std::sqrt(squared / kFarthest);
        if (edge > 0.0) {
          // Below the tolerance the quotient is negative and clamps to 0, past the edge it clamps
          // to 1. With similarity 100 and blend 200, a distance of 0.2 keeps (0.2 - 0.1) / 0.2 =
          // 0.5.
          kept = std::fmin(std::fmax((distance - near) / edge, 0.0), 1.0);
        } else {
          kept = distance > near ? 1.0 : 0.0;
        }
      }
      const double own = ownAlpha ? static_cast<double>(c >> 24) / 255.0 : 1.0;
      // Both factors are at most 1, so the result never exceeds `alpha` and fits the top byte.
      const auto a = static_cast<DWORD>(std::lround(alpha * kept * own));
      row[x] = (c & 0x00FFFFFFu) | (a << 24);
    }
  }
}

void ApplyItemTransparency(const OverlaySettings& s, int i, DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h) {
  const DWORD key = (static_cast<DWORD>(s.m_imageKeyR[i]) << 16) | (static_cast<DWORD>(s.m_imageKeyG[i]) << 8) |
                    static_cast<DWORD>(s.m_imageKeyB[i]);
  const bool ownAlpha = s.m_imageOwnAlpha[i] != 0;
  if (s.m_imageKeySimilarity[i] == 0 && s.m_imageKeyBlend[i] == 0 && !ownAlpha) {
    ApplyKeyAndAlpha(first, pitch, w, h, key, s.m_imageAlpha[i]);
    return;
  }
  ApplyKeyTolerance(first, pitch, w, h, key, s.m_imageAlpha[i], s.m_imageKeySimilarity[i], s.m_imageKeyBlend[i],
                    ownAlpha);
}

}  // namespace qv_draw
