#include "draw/text_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "draw/draw_util.h"
#include "gdiplus/gdiplus_file_ext.h"

namespace {

using namespace qv_draw;

// Room for the longest text with a byte order mark and a CR LF, and a byte to tell a
// longer file.
constexpr UINT kReadBytes = QV_MAX_TEXT_LENGTH + 3 + 2 + 1;

bool SameStamp(const QvFileStamp& a, const QvFileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

struct FileText {
  const OverlaySettings* record = nullptr;
  int item = -1;
  std::string path;
  bool good = false;        // `text` holds the last good version of `path`
  QvFileStamp goodStamp{};  // the version it was read from
  bool bad = false;         // the version of `badStamp` was read and refused
  QvFileStamp badStamp{};
  std::string text;
  uint64_t lastUse = 0;
};

// Two records' worth of items, as for the image copies.
constexpr size_t kMaxEntries = 2 * kMaxOverlayItems;

struct FileTextCache {
  std::vector<FileText> entries;
  uint64_t clock = 0;
};
thread_local FileTextCache t_cache;

FileText Fresh(const OverlaySettings& s, int i, const std::string& path) {
  FileText e;
  e.record = &s;
  e.item = i;
  e.path = path;
  return e;
}

FileText& EntryFor(const OverlaySettings& s, int i, const std::string& path) {
  FileText* oldest = nullptr;
  for (FileText& e : t_cache.entries) {
    if (e.record == &s && e.item == i) {
      if (e.path != path) e = Fresh(s, i, path);
      return e;
    }
    if (oldest == nullptr || e.lastUse < oldest->lastUse) oldest = &e;
  }
  if (t_cache.entries.size() < kMaxEntries) return t_cache.entries.emplace_back(Fresh(s, i, path));
  *oldest = Fresh(s, i, path);
  return *oldest;
}

// The text of a file's bytes: without a leading byte order mark and one final line end;
// false when it is no text an item can draw.
bool TextOfBytes(std::string bytes, std::string* text) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (bytes.ends_with("\r\n")) {
    bytes.resize(bytes.size() - 2);
  } else if (bytes.ends_with("\n")) {
    bytes.pop_back();
  }
  if (bytes.size() > QV_MAX_TEXT_LENGTH || !IsWholeUtf8Text(bytes)) return false;
  *text = std::move(bytes);
  return true;
}

}  // namespace

bool IsWholeUtf8Text(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    uint32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
      length = 2, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, cp = b & 0x07, least = 0x10000;
    } else {
      return false;  // a continuation byte first, or no UTF-8 lead at all
    }
    if (n - i < length) return false;  // cut short: a file caught mid-write
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool TextFromFile(const OverlaySettings& s, int i, std::string* text) {
  if (i < 0 || i >= kMaxOverlayItems) return false;
  const size_t pathBytes = strnlen(s.m_textFile[i], sizeof s.m_textFile[i]);
  if (pathBytes == 0 || pathBytes == sizeof s.m_textFile[i]) return false;
  const std::string path(s.m_textFile[i], pathBytes);
  WCHAR widePath[kWideNameUnits];
  if (ToWide(s.m_textFile[i], widePath) == 0) return false;

  FileText& e = EntryFor(s, i, path);
  e.lastUse = ++t_cache.clock;
  QvFileStamp now{};
  const GpStatus looked = GdipQvGetFileStamp(widePath, &now);
  if (looked == FileNotFound) return false;  // a missing file draws nothing, as a missing image
  // The version of the last good text, or one already refused: nothing to read.
  const bool known = looked == Ok && ((e.good && SameStamp(now, e.goodStamp)) || (e.bad && SameStamp(now, e.badStamp)));
  if (looked == Ok && !known) {
    BYTE buffer[kReadBytes];
    UINT size = 0;
    QvFileStamp read{};
    const GpStatus got = GdipQvReadFile(widePath, buffer, sizeof buffer, &size, &read);
    if (got == FileNotFound) return false;
    std::string decoded;
    if (got == Ok && TextOfBytes(std::string(reinterpret_cast<const char*>(buffer), size), &decoded)) {
      e.text = std::move(decoded);
      e.good = true;
      e.goodStamp = read;
    } else if (got == Ok || got == InsufficientBuffer) {
      // A version that held still and is still no text: not read again until it changes.
      e.bad = true;
      e.badStamp = got == Ok ? read : now;
    }
  }
  if (!e.good) return false;
  *text = e.text;
  return true;
}
