/*
 * Decodes and encodes single code points in UTF-8 and UTF-16 and builds the whole-string
 * conversions from them. The string functions loop over a decoder, advance by the units it
 * consumed and append the encoded result. Since a decoder consumes at least one unit even for
 * ill-formed input, these loops always end.
 */
#include "utf.h"

namespace qv::win32 {

// The lead byte gives the number of continuation bytes and the top bits; each further byte adds
// six. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC.
Decoded DecodeUtf8(const unsigned char* s, size_t n, size_t i) {
  const unsigned char b0 = s[i];
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    // Only the bytes accepted so far are consumed. E2 82 41 gives one replacement of length 2, and
    // the 'A' is decoded on its own next.
    if (i + k >= n) return {kReplacement, k, false};
    const unsigned char b = s[i + k];
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, k, true};
}

Decoded DecodeUtf16(const char16_t* s, size_t n, size_t i) {
  const char16_t u = s[i];
  if (u < 0xD800 || u > 0xDFFF) return {u, 1, true};
  // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any
  // surrogate without its partner falls through to the replacement.
  if (u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
    return {0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00), 2, true};
  return {kReplacement, 1, false};
}

void EncodeUtf8(char32_t cp, char* out) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  if (cp < 0x80) {
    o[0] = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
}

void EncodeUtf16(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
  } else {
    // Without this subtraction the upper part would not fit in the ten bits of the high surrogate.
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  char buf[4];
  EncodeUtf8(cp, buf);
  out.append(buf, Utf8Length(cp));
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeUtf16(text.data(), text.size(), i);
    AppendUtf8(out, d.cp);
    i += d.length;
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  // This is enough for any input: no UTF-8 sequence or ill-formed part yields more UTF-16 units
  // than it has bytes.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const Decoded d = DecodeUtf8(s, text.size(), i);
    char16_t buf[2];
    EncodeUtf16(d.cp, buf);
    out.append(buf, Utf16Length(d.cp));
    i += d.length;
  }
  return out;
}

}  // namespace qv::win32
