// Helpers shared by the framework's sources.
#pragma once

#include <cstddef>

#include "quorvane/com.h"

namespace qv::strmbase {

// Length of a zero-terminated UTF-16 string.
size_t WideLength(LPCWSTR s);
// A copy in new[] memory (null for a null string or when memory runs out).
WCHAR* WideDuplicate(LPCWSTR s);
// Copies at most cchMax - 1 units and terminates.
void WideCopyTruncated(WCHAR* dst, size_t cchMax, LPCWSTR src);
bool WideEqual(LPCWSTR a, LPCWSTR b);

}  // namespace qv::strmbase
