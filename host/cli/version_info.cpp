#include "host/cli/version_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "win32/version.h"

namespace qv::cli {
namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One node of the block: length, value length, type, key, value, children; every offset
// checked against the node's own end.
struct Node {
  std::u16string key;
  const uint8_t* value = nullptr;
  size_t valueBytes = 0;
  uint16_t type = 0;
  const uint8_t* children = nullptr;
  const uint8_t* end = nullptr;
};

class BlockReader {
 public:
  BlockReader(const uint8_t* block, size_t size) : m_block(block), m_limit(block + size) {}

  bool Read(const uint8_t* p, const uint8_t* limit, Node* n) const {
    if (p < m_block || limit > m_limit || limit - p < 6) return false;
    const uint16_t length = Word(p), valueLength = Word(p + 2);
    n->type = Word(p + 4);
    if (length < 6 || length > limit - p) return false;
    n->end = p + length;
    const uint8_t* q = p + 6;
    n->key.clear();
    for (;;) {
      if (n->end - q < 2) return false;
      uint16_t u = Word(q);
      q += 2;
      if (u == 0) break;
      n->key += static_cast<char16_t>(u);
    }
    q = Align(q);
    n->valueBytes = n->type == 1 ? size_t{valueLength} * 2 : valueLength;
    if (q > n->end || static_cast<size_t>(n->end - q) < n->valueBytes) return false;
    n->value = q;
    n->children = Align(q + n->valueBytes);
    return true;
  }

  // Calls `visit` for each child of `parent`; false when one is damaged.
  template <class Visit>
  bool Children(const Node& parent, Visit visit) const {
    const uint8_t* p = parent.children;
    while (p < parent.end) {
      Node child;
      if (!Read(p, parent.end, &child)) return false;
      if (!visit(child)) return false;
      p = Align(child.end);
    }
    return true;
  }

 private:
  const uint8_t* Align(const uint8_t* p) const {
    size_t offset = static_cast<size_t>(p - m_block);
    return m_block + ((offset + 3) & ~size_t{3});
  }

  const uint8_t* m_block;
  const uint8_t* m_limit;
};

std::u16string Text(const Node& n) {
  std::u16string s;
  for (size_t i = 0; i + 2 <= n.valueBytes; i += 2) {
    uint16_t u = Word(n.value + i);
    if (u == 0) break;
    s += static_cast<char16_t>(u);
  }
  return s;
}

std::string Version(DWORD ms, DWORD ls) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  return buffer;
}

bool KeyIs(const std::u16string& key, const char16_t* name) { return key == name; }

}  // namespace

std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = 0xFFFD;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      cp = n == 1 ? c : c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += n;
    } else {
      ++i;
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

Status ReadModuleVersion(const std::string& path, ModuleVersion* version) {
  const std::u16string wide = ToUtf16(path);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &handle);
  if (size == 0) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return Status::Error(path + ": No such file or directory");
      case ERROR_ACCESS_DENIED: return Status::Error(path + ": Permission denied");
      case ERROR_RESOURCE_TYPE_NOT_FOUND: return Status::Error(path + ": the module has no version information");
      default: return Status::Error(path + ": not a module file, or its version information is damaged");
    }
  }
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), handle, size, block.data()))
    return Status::Error(path + ": cannot read the version information (error " + std::to_string(GetLastError()) + ")");

  BlockReader reader(block.data(), block.size());
  Node root;
  if (!reader.Read(block.data(), block.data() + block.size(), &root) || !KeyIs(root.key, u"VS_VERSION_INFO") ||
      root.valueBytes < sizeof(VS_FIXEDFILEINFO))
    return Status::Error(path + ": the version information is damaged");
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, root.value, sizeof fixed);
  if (fixed.dwSignature != VS_FFI_SIGNATURE) return Status::Error(path + ": the version information is damaged");
  version->fileVersion = Version(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
  version->productVersion = Version(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
  version->strings.clear();
  bool ok = reader.Children(root, [&](const Node& info) {
    if (!KeyIs(info.key, u"StringFileInfo")) return true;
    return reader.Children(info, [&](const Node& table) {
      return reader.Children(table, [&](const Node& entry) {
        version->strings.emplace_back(ToUtf8(entry.key), ToUtf8(Text(entry)));
        return true;
      });
    });
  });
  if (!ok) return Status::Error(path + ": the version information is damaged");
  return Status::Ok();
}

}  // namespace qv::cli
