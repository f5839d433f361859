/*
 * Null-tolerant helpers for zero-terminated UTF-16 strings, in which a null pointer has length
 * zero and equals only another null pointer.
 */
#include "internal.h"

#include <cstring>
#include <new>

namespace qv::strmbase {

size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

WCHAR* WideDuplicate(LPCWSTR s) {
  if (s == nullptr) return nullptr;
  const size_t n = WideLength(s);
  auto* copy = new (std::nothrow) WCHAR[n + 1];
  if (copy != nullptr) std::memcpy(copy, s, (n + 1) * sizeof(WCHAR));
  return copy;
}

// A null src gives an empty string; with cchMax 4, "Video" becomes "Vid" plus the terminator, and
// cchMax 0 writes nothing.
void WideCopyTruncated(WCHAR* dst, size_t cchMax, LPCWSTR src) {
  if (cchMax == 0) return;
  size_t n = WideLength(src);
  if (n > cchMax - 1) n = cchMax - 1;
  if (n != 0) std::memcpy(dst, src, n * sizeof(WCHAR));
  dst[n] = 0;
}

bool WideEqual(LPCWSTR a, LPCWSTR b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace qv::strmbase
