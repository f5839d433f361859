/*
 * Implements the Win32 string calls on top of the shared UTF primitives: conversion between UTF-8
 * and UTF-16, and printf-like formatting into a buffer of fixed capacity. The two conversion calls
 * check their arguments, settle the input length and hand over to one template, which measures in
 * a first pass and writes in a second. The formatting calls run a parser over the format string
 * and pass the resulting text through a sink that enforces the capacity and terminates the result.
 * Failures return 0 and leave the reason in the last error.
 */
#include "win32/text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "utf.h"

using qv::win32::Decoded;

namespace {

// The ANSI code pages count as UTF-8 here, so a caller passing CP_ACP gets the same result as with
// CP_UTF8.
bool IsUtf8CodePage(UINT page) { return page == CP_ACP || page == CP_THREAD_ACP || page == CP_UTF8; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Both directions of the code page conversion: measured first, so a buffer that is too
// small is left untouched; `strict` refuses ill-formed input instead of writing U+FFFD.
template <typename In, typename Out, Decoded (*Decode)(const In*, size_t, size_t), size_t (*OutLength)(char32_t),
          void (*Encode)(char32_t, Out*)>
int Convert(const In* in, size_t n, bool strict, Out* out, int capacity) {
  size_t needed = 0;
  for (size_t i = 0; i < n;) {
    const Decoded d = Decode(in, n, i);
    if (!d.valid && strict) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    needed += OutLength(d.cp);
    i += d.length;
  }
  // The result is returned as an int. UTF-8 output can take three bytes per UTF-16 unit, so a long
  // but valid input can pass this limit.
  if (needed > static_cast<size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  // A capacity of 0 is a size query: the output pointer is not touched and may be null.
  if (capacity == 0) return static_cast<int>(needed);
  if (needed > static_cast<size_t>(capacity)) return Fail(ERROR_INSUFFICIENT_BUFFER);

  // The second pass decodes exactly as the first did, so it writes `needed` units and needs no
  // bounds check of its own.
  for (size_t i = 0; i < n;) {
    const Decoded d = Decode(in, n, i);
    Encode(d.cp, out);
    out += OutLength(d.cp);
    i += d.length;
  }
  return static_cast<int>(needed);
}

}  // namespace

QV_EXTERN_C int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                    LPWSTR lpWideCharStr, int cchWideChar) {
  if (!IsUtf8CodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
  // An empty input is refused, so at least one unit is always produced and a return of 0 can only
  // mean failure.
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0) return Fail(ERROR_INVALID_PARAMETER);
  // The input is read again while the output is being written, so the two must not be the same
  // buffer.
  if (cchWideChar > 0 && (!lpWideCharStr || static_cast<const void*>(lpWideCharStr) == lpMultiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);

  const auto* in = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  // With -1 the terminator is part of the input, so it is converted and counted too: "ab" gives 3.
  // With an explicit length the output gets a terminator only if the input contained one.
  const size_t n = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);

  return Convert<unsigned char, char16_t, qv::win32::DecodeUtf8, qv::win32::Utf16Length, qv::win32::EncodeUtf16>(
      in, n, dwFlags & MB_ERR_INVALID_CHARS, lpWideCharStr, cchWideChar);
}

QV_EXTERN_C int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                    LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                    LPBOOL lpUsedDefaultChar) {
  if (!IsUtf8CodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
  // UTF-8 can express every code point, so there is no case for a default character; asking for
  // one is an error.
  if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0) return Fail(ERROR_INVALID_PARAMETER);
  if (cbMultiByte > 0 && (!lpMultiByteStr || static_cast<const void*>(lpMultiByteStr) == lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);

  size_t n = static_cast<size_t>(cchWideChar);
  if (cchWideChar == -1) {
    n = 0;
    while (lpWideCharStr[n]) ++n;
    ++n;
  }

  return Convert<char16_t, char, qv::win32::DecodeUtf16, qv::win32::Utf8Length, qv::win32::EncodeUtf8>(
      lpWideCharStr, n, dwFlags & WC_ERR_INVALID_CHARS, lpMultiByteStr, cbMultiByte);
}

namespace {

// Output with a hard capacity; once something does not fit, everything after it is
// dropped, so the text never skips a piece and goes on.
class Sink {
 public:
  // One byte is held back for the terminator, so the capacity must be at least 1 or the
  // subtraction wraps.
  Sink(char* out, size_t capacity) : m_out(out), m_room(capacity - 1) {}

  void Put(const char* s, size_t n) {
    if (m_full) return;
    // m_len never exceeds m_room, so this difference cannot wrap. The part that still fits is
    // written, which may end in the middle of a character; Finish repairs that.
    if (n > m_room - m_len) {
      n = m_room - m_len;
      m_full = true;
    }
    memcpy(m_out + m_len, s, n);
    m_len += n;
  }
  void Put(char c) { Put(&c, 1); }
  void Repeat(char c, size_t n) {
    for (size_t i = 0; i < n && !m_full; ++i) Put(c);
  }

  // Terminates, first dropping a UTF-8 sequence that the capacity cut in two.
  size_t Finish() {
    // Only a full sink can end in a cut sequence. Step back over at most three continuation bytes
    // to the lead byte and compare the length it announces with what is there. With E2 82 left of
    // E2 82 AC, the lead wants 3 bytes but only 2 exist, so both are dropped.
    if (m_full) {
      const auto* b = reinterpret_cast<const unsigned char*>(m_out);
      size_t i = m_len;
      for (int steps = 0; i > 0 && steps < 3 && (b[i - 1] & 0xC0) == 0x80; ++steps) --i;
      if (i > 0 && b[i - 1] >= 0xC0) {
        const unsigned char lead = b[i - 1];
        const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i - 1 + want > m_len) m_len = i - 1;
      }
    }
    m_out[m_len] = '\0';
    return m_len;
  }

 private:
  char* m_out;
  size_t m_room;
  size_t m_len = 0;
  bool m_full = false;
};

// The parsed flags, width and precision of one conversion. hasPrecision is separate because an
// explicit precision of 0 differs from none: "%.0d" prints nothing for the value 0, "%d" prints
// "0".
struct Conversion {
  bool left = false, zero = false, alt = false;
  size_t width = 0;
  bool hasPrecision = false;
  size_t precision = 0;
};

// The width is compared with the size in bytes, so a multi-byte character uses up more than one
// column of it. Padding on the right is always spaces, since zeros there would change a number.
void PutPadded(Sink& sink, const Conversion& conv, const std::string& body, char pad) {
  const size_t fill = conv.width > body.size() ? conv.width - body.size() : 0;
  if (!conv.left) sink.Repeat(pad, fill);
  sink.Put(body.data(), body.size());
  if (conv.left) sink.Repeat(' ', fill);
}

void PutNumber(Sink& sink, const Conversion& conv, uint32_t magnitude, bool negative, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string body;
  // Digits come out lowest first and are inserted at the front. Zero yields no digits at all; the
  // minimum of one digit below turns it into "0".
  for (uint32_t v = magnitude; v; v /= base) body.insert(body.begin(), digits[v % base]);
  const size_t minDigits = conv.hasPrecision ? conv.precision : 1;
  if (body.size() < minDigits) body.insert(0, minDigits - body.size(), '0');
  std::string prefix = negative ? "-" : "";
  // Example: "%#06x" with 255 has the digits "ff" and the prefix "0x", so 6 - 2 - 2 = 2 zeros go
  // in between and the result is "0x00ff".
  if (conv.alt && base == 16 && magnitude != 0) prefix += upper ? "0X" : "0x";
  // Zero padding goes between the sign or prefix and the digits.
  if (conv.zero && !conv.left && !conv.hasPrecision && conv.width > prefix.size() + body.size())
    body.insert(0, conv.width - prefix.size() - body.size(), '0');
  PutPadded(sink, conv, prefix + body, ' ');
}

void PutNarrow(Sink& sink, const Conversion& conv, const char* s) {
  if (!s) s = "(null)";
  size_t n = strlen(s);
  // The precision counts bytes. Whole characters are taken while they fit: with precision 2, "a"
  // followed by a two-byte character keeps only the "a".
  if (conv.hasPrecision && conv.precision < n) {
    n = conv.precision;
    // Never end inside a multi-byte character.
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    const size_t total = strlen(s);
    size_t end = 0;
    while (end < n) {
      const Decoded d = qv::win32::DecodeUtf8(u, total, end);
      if (end + d.length > n) break;
      end += d.length;
    }
    n = end;
  }
  PutPadded(sink, conv, std::string(s, n), ' ');
}

void PutWide(Sink& sink, const Conversion& conv, const WCHAR* s) {
  // A null wide string takes the narrow path, so it also shows as "(null)" and obeys width and
  // precision.
  if (!s) return PutNarrow(sink, conv, nullptr);
  size_t n = 0;
  while (s[n] && (!conv.hasPrecision || n < conv.precision)) ++n;
  // A surrogate pair cut by the precision is left out whole.
  if (conv.hasPrecision && n > 0 && n == conv.precision && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF &&
      s[n] >= 0xDC00 && s[n] <= 0xDFFF)
    --n;
  // The precision above counts UTF-16 units, while the width applied here counts the UTF-8 bytes
  // after conversion.
  PutPadded(sink, conv, qv::win32::ToUtf8(std::u16string_view(s, n)), ' ');
}

// Each round of the loop handles either a run of plain text or one conversion. The argument type
// read must match the conversion exactly, because a wrong va_arg would misread the arguments that
// follow.
size_t Format(char* out, size_t capacity, const char* fmt, va_list ap) {
  Sink sink(out, capacity);
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      const char* q = p;
      while (*q && *q != '%') ++q;
      sink.Put(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      sink.Put('%');
      ++p;
      continue;
    }
    Conversion conv;
    for (;; ++p) {
      if (*p == '-') conv.left = true;
      else if (*p == '0') conv.zero = true;
      else if (*p == '#') conv.alt = true;
      else break;
    }
    // Widths beyond the output capacity cannot show anyway; capping keeps the sums small.
    for (; *p >= '0' && *p <= '9'; ++p) conv.width = std::min<size_t>(conv.width * 10 + size_t(*p - '0'), 4096);
    if (*p == '.') {
      conv.hasPrecision = true;
      for (++p; *p >= '0' && *p <= '9'; ++p)
        conv.precision = std::min<size_t>(conv.precision * 10 + size_t(*p - '0'), 4096);
    }
    char size = 0;
    // One size letter is accepted, and it matters only for strings and characters. Integers are
    // read as 32 bits even after 'l', matching the 32-bit long of Win32.
    if (*p == 'l' || *p == 'h') size = *p++;
    switch (*p) {
      case 'd':
      case 'i': {
        const int32_t v = va_arg(ap, int32_t);
        // Negating in unsigned arithmetic keeps the smallest value defined: -2147483648 gives the
        // magnitude 2147483648, which int32_t cannot hold.
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        PutNumber(sink, conv, magnitude, v < 0, 10, false);
        break;
      }
      case 'u':
        PutNumber(sink, conv, va_arg(ap, uint32_t), false, 10, false);
        break;
      case 'x':
      case 'X':
        PutNumber(sink, conv, va_arg(ap, uint32_t), false, 16, *p == 'X');
        break;
      case 's':
        if (size == 'l') PutWide(sink, conv, va_arg(ap, const WCHAR*));
        else PutNarrow(sink, conv, va_arg(ap, const char*));
        break;
      case 'S':
        if (size == 'h') PutNarrow(sink, conv, va_arg(ap, const char*));
        else PutWide(sink, conv, va_arg(ap, const WCHAR*));
        break;
      case 'c':
      case 'C': {
        // Characters arrive promoted to int, UTF-16 units included.
        const int v = va_arg(ap, int);
        if ((*p == 'C' && size != 'h') || (*p == 'c' && size == 'l')) {
          const WCHAR unit[2] = {static_cast<WCHAR>(v), 0};
          PutWide(sink, conv, unit);
        } else {
          // The explicit length of 1 keeps a zero character as a byte of the output; on the wide
          // path a zero unit ends the string and only the padding remains.
          const char c[2] = {static_cast<char>(v), 0};
          PutPadded(sink, conv, std::string(c, 1), ' ');
        }
        break;
      }
      default: {
        // Not ours to guess: show the conversion as written, read no argument.
        const char* end = *p ? p + 1 : p;
        // "%lld" stops at the second 'l': "%ll" is copied, and the "d" then follows as plain text.
        // At the end of the format, `end` stays on the terminator so the loop stops there.
        sink.Put(start, static_cast<size_t>(end - start));
        p = end;
        continue;
      }
    }
    ++p;
  }
  return sink.Finish();
}

}  // namespace

// No size is passed, so the caller's buffer must have room for QV_WSPRINTF_MAX bytes. Longer
// output is cut without an error, and the returned length excludes the terminator.
QV_EXTERN_C int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  if (!lpOut || !lpFmt) return Fail(ERROR_INVALID_PARAMETER);
  return static_cast<int>(Format(lpOut, QV_WSPRINTF_MAX, lpFmt, arglist));
}

QV_EXTERN_C int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list ap;
  va_start(ap, lpFmt);
  const int n = wvsprintfA(lpOut, lpFmt, ap);
  va_end(ap);
  return n;
}
