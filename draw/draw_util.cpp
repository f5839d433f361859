#include "draw/draw_util.h"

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
  if (units <= 0) {
    out[0] = 0;
    return 0;
  }
  out[units] = 0;
  return units;
}

}  // namespace qv_draw
