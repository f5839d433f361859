/*
 * Converts GUIDs to and from the braced text form, in 8-bit and UTF-16 strings. Both directions go
 * through an array of 16 bytes in the order the text shows them, and the exported functions only
 * check arguments and pick the result codes.
 */
#include "win32/guid.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Positions of the 32 hex digits inside "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr int kDashes[] = {9, 14, 19, 24};

// Writes exactly 39 characters: braces at 0 and 37, the terminator at 38.
void Format(REFGUID g, char out[QV_GUID_STRING_CHARS]) {
  // The numeric fields go high byte first, so a Data1 of 0x12345678 reads "12345678" whatever the
  // machine's byte order.
  uint8_t bytes[16] = {
      uint8_t(g.Data1 >> 24), uint8_t(g.Data1 >> 16), uint8_t(g.Data1 >> 8), uint8_t(g.Data1),
      uint8_t(g.Data2 >> 8),  uint8_t(g.Data2),       uint8_t(g.Data3 >> 8), uint8_t(g.Data3),
  };
  for (int i = 0; i < 8; ++i) bytes[8 + i] = g.Data4[i];
  int pos = 0, b = 0;
  out[pos++] = '{';
  // The groups before the dashes use up 4 + 2 + 2 + 2 bytes; the loop below writes the last 6.
  for (int dash : kDashes) {
    while (pos < dash) {
      out[pos++] = kHex[bytes[b] >> 4];
      out[pos++] = kHex[bytes[b] & 15];
      ++b;
    }
    out[pos++] = '-';
  }
  while (b < 16) {
    out[pos++] = kHex[bytes[b] >> 4];
    out[pos++] = kHex[bytes[b] & 15];
    ++b;
  }
  out[pos++] = '}';
  out[pos] = '\0';
}

int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

// Works on any unit type; stops at the first unit that does not belong, so a short
// string is never read past its terminator.
template <typename Unit>
bool Parse(const Unit* s, GUID* out) {
  uint8_t bytes[16];
  int b = 0, pos = 0;
  if (s[pos++] != Unit('{')) return false;
  // The index of the separator that closes each group; 37 is the closing brace.
  const int ends[] = {9, 14, 19, 24, 37};
  for (int end : ends) {
    while (pos < end) {
      const int hi = HexValue(unsigned(s[pos]));
      // Must come before the next unit is read: s[pos] may be the terminator.
      if (hi < 0) return false;
      const int lo = HexValue(unsigned(s[pos + 1]));
      if (lo < 0) return false;
      bytes[b++] = uint8_t(hi << 4 | lo);
      pos += 2;
    }
    if (s[pos++] != Unit(end == 37 ? '}' : '-')) return false;
  }
  // Text after the closing brace is refused.
  if (s[pos] != Unit(0)) return false;
  // Assembled in a local, so a failed parse leaves *out untouched.
  GUID g;
  g.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  *out = g;
  return true;
}

}  // namespace

// The count returned includes the terminator; 0 means that nothing was written.
QV_EXTERN_C int QvGuidToStringA(REFGUID rguid, char* buffer, int cchMax) {
  if (!buffer || cchMax < QV_GUID_STRING_CHARS) return 0;
  Format(rguid, buffer);
  return QV_GUID_STRING_CHARS;
}

QV_EXTERN_C int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax) {
  if (!lpsz || cchMax < QV_GUID_STRING_CHARS) return 0;
  char text[QV_GUID_STRING_CHARS];
  Format(rguid, text);
  for (int i = 0; i < QV_GUID_STRING_CHARS; ++i) lpsz[i] = WCHAR(text[i]);
  return QV_GUID_STRING_CHARS;
}

QV_EXTERN_C HRESULT QvGuidFromStringA(const char* text, GUID* pguid) {
  if (!pguid) return E_POINTER;
  if (!text) return E_INVALIDARG;
  return Parse(reinterpret_cast<const unsigned char*>(text), pguid) ? S_OK : CO_E_CLASSSTRING;
}

QV_EXTERN_C HRESULT CLSIDFromString(LPCWSTR lpsz, CLSID* pclsid) {
  if (!pclsid) return E_POINTER;
  if (!lpsz) return E_INVALIDARG;
  return Parse(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

// Unlike CLSIDFromString, reports malformed text as E_INVALIDARG.
QV_EXTERN_C HRESULT IIDFromString(LPCWSTR lpsz, IID* piid) {
  if (!piid) return E_POINTER;
  if (!lpsz) return E_INVALIDARG;
  return Parse(lpsz, piid) ? S_OK : E_INVALIDARG;
}
