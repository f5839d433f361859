// UTF-8 / UTF-16 primitives shared by the conversions, the formatter, the registry file
// and the module paths. Ill-formed input is never an error here: each maximal
// ill-formed part reads as U+FFFD and `valid` tells the caller it happened.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::win32 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp;
  size_t length;  // units consumed, at least 1
  bool valid;
};

// One code point from s[i..n), i < n.
Decoded DecodeUtf8(const unsigned char* s, size_t n, size_t i);
Decoded DecodeUtf16(const char16_t* s, size_t n, size_t i);

inline size_t Utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
inline size_t Utf16Length(char32_t cp) { return cp < 0x10000 ? 1 : 2; }

// Writes Utf8Length(cp) / Utf16Length(cp) units at out.
void EncodeUtf8(char32_t cp, char* out);
void EncodeUtf16(char32_t cp, char16_t* out);

void AppendUtf8(std::string& out, char32_t cp);
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace qv::win32
