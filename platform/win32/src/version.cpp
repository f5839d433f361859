/*
 * Reads version information from a section of an ELF file and answers queries on it through the
 * Win32 version calls. The size and data calls both open the file, find the section by name, check
 * the whole tree of nodes in it and report or copy the block. The query calls work only on the
 * block the caller holds: they parse nodes on the fly and return pointers into it, so it must
 * outlive those pointers. The same node reader serves both sides and checks each node against the
 * bounds of its parent.
 */
#include "win32/version.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "utf.h"

namespace {

// ---- the block ----

constexpr size_t kHeaderBytes = 6;  // wLength, wValueLength, wType
constexpr int kMaxDepth = 8;        // root, StringFileInfo, table, string: deeper is not ours

// Rounds up to a multiple of 4, so 38 becomes 40 and 40 stays.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Copies instead of dereferencing, because a node's address need not be aligned for a WORD.
WORD ReadWord(const BYTE* p) {
  WORD w;
  memcpy(&w, p, sizeof w);
  return w;
}

// A parsed view of one node. `base` points into the block and owns nothing, and the offsets count
// from it. valueLength is the stored number, in characters for text (type 1) and in bytes for
// binary (type 0); valueBytes is always in bytes.
struct Node {
  const BYTE* base;
  size_t length;
  WORD valueLength;
  WORD type;
  std::u16string key;
  size_t valueOffset;
  size_t valueBytes;
  size_t childrenOffset;
};

// One node within `avail` bytes; false when it does not fit or is not well formed.
bool ReadNode(const BYTE* p, size_t avail, Node* n) {
  if (avail < kHeaderBytes) return false;
  n->base = p;
  n->length = ReadWord(p);
  n->valueLength = ReadWord(p + 2);
  n->type = ReadWord(p + 4);
  // The minimum length also guarantees that a walk over siblings moves forward.
  if (n->length < kHeaderBytes || n->length > avail || n->type > 1) return false;
  n->key.clear();
  size_t at = kHeaderBytes;
  for (;; at += 2) {
    if (at + 2 > n->length) return false;  // no terminator inside the node
    const WORD u = ReadWord(p + at);
    if (u == 0) break;
    n->key.push_back(char16_t(u));
  }
  // For the root, the 15 characters of "VS_VERSION_INFO" start at 6 and the terminator sits at 36,
  // so the value begins at Align4(38) = 40. A fixed info of 52 bytes then puts the children at 92.
  n->valueOffset = Align4(at + 2);
  n->valueBytes = n->type == 1 ? size_t(n->valueLength) * 2 : n->valueLength;
  // Tested only for a non-empty value: a node that ends right after its key may have an aligned
  // value offset beyond its own length.
  if (n->valueBytes && n->valueOffset + n->valueBytes > n->length) return false;
  // Clamped for the same reason, so a node without children gives an empty range instead of an
  // offset past its end.
  n->childrenOffset = std::min(Align4(n->valueOffset + n->valueBytes), n->length);
  return true;
}

// Children in order; stops (false) at the first that is not well formed.
template <typename Visit>
bool ForEachChild(const Node& parent, Visit visit) {
  // Siblings start on 4-byte boundaries counted from the parent: a child at 92 with length 38 ends
  // at 130, and the next one starts at 132.
  for (size_t off = parent.childrenOffset; off < parent.length; off = Align4(off + ReadWord(parent.base + off))) {
    Node child;
    if (!ReadNode(parent.base + off, parent.length - off, &child)) return false;
    // A visitor that stops early still gives true. The result speaks only of the form of the nodes
    // visited, so callers must record for themselves whether they found something.
    if (!visit(child)) return true;
  }
  return true;
}

bool WellFormed(const Node& node, int depth) {
  if (depth > kMaxDepth) return false;
  if (node.type == 1 && node.valueLength && ReadWord(node.base + node.valueOffset + node.valueBytes - 2) != 0)
    return false;  // a string without its terminator
  bool ok = true;
  // A false from ForEachChild means a child could not be read; `ok` carries a failure from deeper
  // down, which ForEachChild would report as a normal stop.
  const bool walked = ForEachChild(node, [&](const Node& child) {
    ok = WellFormed(child, depth + 1);
    return ok;
  });
  return walked && ok;
}

// Ignores case for ASCII letters only; all other characters must match exactly.
bool KeyEquals(const std::u16string& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
    if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool ReadRoot(const BYTE* block, size_t avail, Node* root) {
  return ReadNode(block, avail, root) && root->key == u"VS_VERSION_INFO" && root->type == 0 &&
         root->valueBytes >= sizeof(VS_FIXEDFILEINFO);
}

// ---- the file ----

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

bool ReadAt(int fd, uint64_t offset, uint64_t size, uint64_t fileSize, void* out) {
  // Written as a subtraction so that a huge offset or size from the file cannot overflow a sum.
  if (offset > fileSize || size > fileSize - offset) return false;
  auto* p = static_cast<char*>(out);
  while (size) {
    const ssize_t n = pread(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended early, for example because it shrank after its size was
    // taken.
    if (n <= 0) return false;
    p += n;
    offset += uint64_t(n);
    size -= uint64_t(n);
  }
  return true;
}

// Section tables larger than this are no module of ours; the limit bounds the reads.
constexpr uint64_t kMaxSections = 1u << 16;
constexpr uint64_t kMaxNames = 16u << 20;

template <typename Ehdr, typename Shdr>
LSTATUS FindSection(int fd, uint64_t fileSize, std::vector<BYTE>* out) {
  Ehdr eh;
  if (!ReadAt(fd, 0, sizeof eh, fileSize, &eh)) return ERROR_BAD_FORMAT;
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr)) return ERROR_BAD_FORMAT;
  Shdr first;
  if (!ReadAt(fd, eh.e_shoff, sizeof first, fileSize, &first)) return ERROR_BAD_FORMAT;
  // Extended numbering keeps the real counts in the first section header.
  const uint64_t count = eh.e_shnum ? eh.e_shnum : first.sh_size;
  // A section index too large for the 16-bit header field is marked with SHN_XINDEX, and the real
  // one is in sh_link of the first section.
  const uint64_t names = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
  if (count == 0 || count > kMaxSections || names >= count) return ERROR_BAD_FORMAT;
  std::vector<Shdr> sections(count);
  if (!ReadAt(fd, eh.e_shoff, count * sizeof(Shdr), fileSize, sections.data())) return ERROR_BAD_FORMAT;
  const Shdr& nameTable = sections[names];
  // A NOBITS section takes no space in the file, so its offset and size describe nothing that
  // could be read.
  if (nameTable.sh_type == SHT_NOBITS || nameTable.sh_size > kMaxNames) return ERROR_BAD_FORMAT;
  std::string table(nameTable.sh_size, '\0');
  if (!ReadAt(fd, nameTable.sh_offset, nameTable.sh_size, fileSize, table.data())) return ERROR_BAD_FORMAT;
  for (const Shdr& s : sections) {
    if (s.sh_name >= table.size()) continue;
    const char* name = table.c_str() + s.sh_name;  // the table's own end terminates it
    if (strcmp(name, QV_VERSION_SECTION) != 0) continue;
    // A node's length is a 16-bit field, so no block can be larger than 0xFFFF bytes.
    if (s.sh_type == SHT_NOBITS || s.sh_size < kHeaderBytes || s.sh_size > 0xFFFF) return ERROR_BAD_FORMAT;
    out->resize(s.sh_size);
    if (!ReadAt(fd, s.sh_offset, s.sh_size, fileSize, out->data())) return ERROR_BAD_FORMAT;
    Node root;
    if (!ReadRoot(out->data(), out->size(), &root) || !WellFormed(root, 0)) return ERROR_BAD_FORMAT;
    // Drops whatever follows the root in the section, so the reported size equals the root's own
    // length, which the query calls later rely on as the bound.
    out->resize(root.length);
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

LSTATUS ReadBlock(LPCWSTR file, std::vector<BYTE>* block) {
  if (!file || !*file) return ERROR_INVALID_PARAMETER;
  const std::string path = qv::win32::ToUtf8(file);
  Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ERROR_FILE_NOT_FOUND;
    return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
  }
  struct stat st;
  if (fstat(f.fd, &st) != 0) return ERROR_READ_FAULT;
  if (!S_ISREG(st.st_mode)) return ERROR_BAD_FORMAT;
  unsigned char ident[EI_NIDENT];
  // The headers are read straight into structs without swapping bytes, so only little-endian files
  // are accepted.
  if (!ReadAt(f.fd, 0, sizeof ident, uint64_t(st.st_size), ident) || memcmp(ident, ELFMAG, SELFMAG) != 0 ||
      ident[EI_DATA] != ELFDATA2LSB)
    return ERROR_BAD_FORMAT;
  if (ident[EI_CLASS] == ELFCLASS64) return FindSection<Elf64_Ehdr, Elf64_Shdr>(f.fd, uint64_t(st.st_size), block);
  if (ident[EI_CLASS] == ELFCLASS32) return FindSection<Elf32_Ehdr, Elf32_Shdr>(f.fd, uint64_t(st.st_size), block);
  return ERROR_BAD_FORMAT;
}

}  // namespace

// Returns 0 with the last error set on failure. A successful size is never 0, because the root
// must hold at least the fixed info.
QV_EXTERN_C DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<BYTE> block;
  const LSTATUS status = ReadBlock(lptstrFilename, &block);
  if (status != ERROR_SUCCESS) {
    SetLastError(DWORD(status));
    return 0;
  }
  return DWORD(block.size());
}

QV_EXTERN_C BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> block;
  LSTATUS status = ReadBlock(lptstrFilename, &block);
  // A buffer that is too small gets nothing at all. The file is read anew on each call, so it may
  // have grown since the size was asked for.
  if (status == ERROR_SUCCESS && dwLen < block.size()) status = ERROR_INSUFFICIENT_BUFFER;
  if (status != ERROR_SUCCESS) {
    SetLastError(DWORD(status));
    return FALSE;
  }
  memcpy(lpData, block.data(), block.size());
  return TRUE;
}

// Follows a path of names joined by '\' down from the root and returns the value of the node it
// ends at. An empty path or a lone "\" gives the root's fixed info. The outputs are cleared first,
// so a failed query leaves null and 0.
QV_EXTERN_C BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (lplpBuffer) *lplpBuffer = nullptr;
  if (puLen) *puLen = 0;
  if (!pBlock || !lpSubBlock || !lplpBuffer) return FALSE;
  const auto* block = static_cast<const BYTE*>(pBlock);
  Node node;
  // The root's own length is the only bound a caller's block carries.
  if (!ReadRoot(block, 0xFFFF, &node)) return FALSE;
  std::u16string_view rest(lpSubBlock);
  int depth = 0;
  bool inStrings = false;
  while (!rest.empty()) {
    const size_t sep = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, sep);
    rest = sep == std::u16string_view::npos ? std::u16string_view() : rest.substr(sep + 1);
    // Skips the empty names that leading, trailing or doubled separators produce.
    if (name.empty()) continue;
    bool found = false;
    Node next;
    if (!ForEachChild(node, [&](const Node& child) {
          if (!KeyEquals(child.key, name)) return true;
          next = child;
          found = true;
          return false;
        }) ||
        !found)
      return FALSE;
    // The first step decides whether the path leads into the strings; the depth then counts the
    // steps taken, so 3 means StringFileInfo, table, string.
    if (depth++ == 0) inStrings = KeyEquals(next.key, u"StringFileInfo");
    node = next;
  }
  // A table's string is counted in characters: a binary node in its place would have its
  // byte count read as characters, and the caller read twice as far.
  if (inStrings && depth == 3 && node.type != 1) return FALSE;
  static const WCHAR kEmpty[1] = {0};
  if (node.type == 1) {
    if (node.valueLength == 0) {
      if (node.childrenOffset < node.length) return FALSE;  // a table, not a string
      *lplpBuffer = const_cast<WCHAR*>(kEmpty);
      return TRUE;
    }
    // Checked again here because the block comes from the caller and only the nodes along the path
    // have been parsed.
    if (ReadWord(node.base + node.valueOffset + node.valueBytes - 2) != 0) return FALSE;
  } else if (node.valueBytes == 0) {
    return FALSE;  // a node with nothing to give, such as a table
  }
  *lplpBuffer = const_cast<BYTE*>(node.base + node.valueOffset);
  // Characters including the terminator for text, bytes for binary. An empty string returned
  // earlier, so its length stays 0.
  if (puLen) *puLen = node.valueLength;
  return TRUE;
}

// Returns the string entry at dwIndex, with key and value pointing into the block. Callers count
// up from 0 until ERROR_NO_MORE_ITEMS; ERROR_BAD_FORMAT tells a damaged block apart from the end.
QV_EXTERN_C BOOL QvVerEnumString(LPCVOID pBlock, DWORD dwIndex, LPCWSTR* lplpKey, LPCWSTR* lplpValue) {
  if (lplpKey) *lplpKey = nullptr;
  if (lplpValue) *lplpValue = nullptr;
  if (!pBlock || !lplpKey || !lplpValue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Node root;
  if (!ReadRoot(static_cast<const BYTE*>(pBlock), 0xFFFF, &root)) {
    SetLastError(ERROR_BAD_FORMAT);
    return FALSE;
  }
  static const WCHAR kEmpty[1] = {0};
  // Counts across all tables: with 3 entries in the first table, index 3 is the first entry of the
  // second.
  DWORD seen = 0;
  bool damaged = false;
  bool found = false;
  // Each level stops once the entry is found or the block turns out damaged.
  auto walk = [&](const Node& parent, auto visit) {
    if (!ForEachChild(parent, [&](const Node& child) { return visit(child) && !found && !damaged; })) damaged = true;
  };
  walk(root, [&](const Node& info) {
    if (!KeyEquals(info.key, u"StringFileInfo")) return true;
    walk(info, [&](const Node& table) {
      walk(table, [&](const Node& entry) {
        if (seen++ != dwIndex) return true;
        const bool terminated =
            entry.valueLength == 0 || ReadWord(entry.base + entry.valueOffset + entry.valueBytes - 2) == 0;
        // The caller gets no length and relies on the terminator, so a binary or unterminated
        // entry counts as damage instead of being returned.
        if (entry.type != 1 || !terminated) {
          damaged = true;
          return false;
        }
        *lplpKey = reinterpret_cast<LPCWSTR>(entry.base + kHeaderBytes);
        *lplpValue = entry.valueLength ? reinterpret_cast<LPCWSTR>(entry.base + entry.valueOffset) : kEmpty;
        found = true;
        return false;
      });
      return true;
    });
    return true;
  });
  if (found && !damaged) return TRUE;
  *lplpKey = nullptr;
  *lplpValue = nullptr;
  SetLastError(damaged ? ERROR_BAD_FORMAT : ERROR_NO_MORE_ITEMS);
  return FALSE;
}
