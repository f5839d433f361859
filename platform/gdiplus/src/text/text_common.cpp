// Entry checks, string conversion and the process-wide text counters.
#include <atomic>

#include "gdiplus/gdiplus_text_ext.h"
#include "text_internal.h"

namespace gp::text {
namespace {

std::atomic<uint64_t> g_missingGlyphs{0};
std::atomic<bool> g_cachesEnabled{true};

void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

GpStatus Enter(const char* function) {
  if (!gp::SessionActive()) return GdiplusNotInitialized;
  if (gp::ShouldFail(function)) return GenericError;
  return Ok;
}

std::string Utf16ToUtf8(const WCHAR* s, INT length) {
  std::string out;
  if (!s) return out;
  const size_t n = length < 0 ? std::char_traits<char16_t>::length(s) : static_cast<size_t>(length);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char32_t u = s[i];
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(&out, 0xFFFD);
    } else {
      AppendUtf8(&out, u);
    }
  }
  return out;
}

void CountMissingGlyphs(int count) {
  if (count > 0) g_missingGlyphs.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
}

void SetCachesEnabled(bool enabled) { g_cachesEnabled.store(enabled, std::memory_order_relaxed); }
bool CachesEnabled() { return g_cachesEnabled.load(std::memory_order_relaxed); }

}  // namespace gp::text

extern "C" {

GpStatus GdipQvGetMissingGlyphCount(ULONGLONG* count) {
  if (!count) return InvalidParameter;
  *count = gp::text::g_missingGlyphs.load(std::memory_order_relaxed);
  return Ok;
}

GpStatus GdipQvResetMissingGlyphCount(void) {
  gp::text::g_missingGlyphs.store(0, std::memory_order_relaxed);
  return Ok;
}

GpStatus GdipQvSetTextCachesEnabled(BOOL enabled) {
  gp::text::SetCachesEnabled(enabled != FALSE);
  return Ok;
}

}  // extern "C"
