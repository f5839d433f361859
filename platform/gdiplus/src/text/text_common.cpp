// Entry checks, string conversion and the process-wide text counters.
#include <atomic>

#include "gdiplus/gdiplus_text_ext.h"
#include "text_internal.h"
#include "win32/text.h"

namespace gp::text {
namespace {

std::atomic<uint64_t> g_missingGlyphs{0};
std::atomic<bool> g_cachesEnabled{true};

}  // namespace

// The session is checked first, so a call made without one does not advance the count of a failure
// rule in ShouldFail.
GpStatus Enter(const char* function) {
  if (!gp::SessionActive()) return GdiplusNotInitialized;
  if (gp::ShouldFail(function)) return GenericError;
  return Ok;
}

// A negative length reads up to the terminator; otherwise a zero unit before length ends the text
// early. Null input, empty text and a failed conversion all give an empty string.
std::string Utf16ToUtf8(const WCHAR* s, INT length) {
  std::string out;
  if (!s) return out;
  size_t n = 0;
  while ((length < 0 || n < static_cast<size_t>(length)) && s[n] != 0) ++n;
  if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return out;
  // The first call only measures, the second fills the buffer. With an explicit length no
  // terminator is counted: a lone U+20AC gives 3 bytes.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
}

void CountMissingGlyphs(int count) {
  // A negative count cast to unsigned would add a huge number, so only positive ones pass.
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
