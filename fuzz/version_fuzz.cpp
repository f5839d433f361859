// The version-information reader: a module file's ELF section table and the version
// block in it, then the queries a host makes of the block. Input that is not an ELF
// file is taken as a block and wrapped in a small ELF file, so the block's own layout
// gets most of the attention; such a block is also queried as it is, as a caller's
// damaged copy would be.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "win32/version.h"
#include "win32/windows.h"

namespace {

// A 64-bit ELF file holding nothing but a section-name table and the version section.
std::vector<uint8_t> WrapInElf(const uint8_t* block, size_t size) {
  static const char kNames[] = "\0.shstrtab\0" QV_VERSION_SECTION;
  const size_t namesAt = sizeof(Elf64_Ehdr);
  const size_t blockAt = namesAt + sizeof kNames;
  const size_t tableAt = (blockAt + size + 7) & ~size_t{7};
  std::vector<uint8_t> file(tableAt + 3 * sizeof(Elf64_Shdr));
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shoff = tableAt;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 1;
  std::memcpy(file.data(), &eh, sizeof eh);
  std::memcpy(file.data() + namesAt, kNames, sizeof kNames);
  if (size) std::memcpy(file.data() + blockAt, block, size);
  Elf64_Shdr sections[3]{};
  sections[1].sh_name = 1;
  sections[1].sh_type = SHT_STRTAB;
  sections[1].sh_offset = namesAt;
  sections[1].sh_size = sizeof kNames;
  sections[2].sh_name = 11;
  sections[2].sh_type = SHT_PROGBITS;
  sections[2].sh_offset = blockAt;
  sections[2].sh_size = size;
  std::memcpy(file.data() + tableAt, sections, sizeof sections);
  return file;
}

// The module file, in memory and named through /proc.
const std::u16string& ModuleFile(int* fd) {
  static int file = -1;
  static const std::u16string path = [] {
    file = memfd_create("qv-fuzz-module", MFD_CLOEXEC);
    QV_FUZZ_CHECK(file >= 0);
    const std::string p = "/proc/self/fd/" + std::to_string(file);
    return std::u16string(p.begin(), p.end());
  }();
  *fd = file;
  return path;
}

// Names in a query below "\StringFileInfo": 3 for a string of a table.
int StringDepth(std::u16string_view q) {
  int names = 0;
  bool underStrings = false;
  for (size_t at = 0; at <= q.size();) {
    const size_t end = std::min(q.find(u'\\', at), q.size());
    const std::u16string_view name = q.substr(at, end - at);
    if (!name.empty()) {
      if (names == 0) underStrings = name == u"StringFileInfo";
      ++names;
    }
    at = end + 1;
  }
  return underStrings ? names : 0;
}

// Every query a host makes, and some it should not; a value found lies inside the block.
void Query(const uint8_t* block, size_t size) {
  static const char16_t* const kQueries[] = {
      u"\\",
      u"",
      u"\\VarFileInfo\\Translation",
      u"\\VarFileInfo",
      u"\\StringFileInfo",
      u"\\StringFileInfo\\040904e4\\FileDescription",
      u"\\StringFileInfo\\040904E4\\FileVersion",
      u"\\StringFileInfo\\040904e4\\ProductName",
      u"\\StringFileInfo\\040904e4\\ProductVersion",
      u"\\StringFileInfo\\040904e4\\CompanyName",
      u"\\StringFileInfo\\040904e4\\LegalCopyright",
      u"\\StringFileInfo\\040904e4\\OriginalFilename",
      u"\\StringFileInfo\\040904b0\\FileDescription",
      u"\\StringFileInfo\\040904e4",
      u"\\\\StringFileInfo\\\\040904e4\\\\",
      u"\\StringFileInfo\\040904e4\\FileDescription\\More",
  };
  for (const char16_t* q : kQueries) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block, q, &value, &length)) {
      QV_FUZZ_CHECK(value == nullptr && length == 0);
      continue;
    }
    QV_FUZZ_CHECK(value != nullptr);
    const auto* p = static_cast<const uint8_t*>(value);
    if (length == 0) continue;  // "" may be a constant of the reader's own
    QV_FUZZ_CHECK(p >= block && p < block + size);
    // A string of a string table is counted in characters, terminator included (as
    // documented); everything else in bytes.
    const bool isString = StringDepth(q) == 3;
    const size_t extent = isString ? size_t{length} * 2 : length;
    QV_FUZZ_CHECK(extent <= static_cast<size_t>(block + size - p));
    if (isString) QV_FUZZ_CHECK(p[extent - 1] == 0 && p[extent - 2] == 0);
    uint8_t sum = 0;
    for (size_t i = 0; i < extent; ++i) sum ^= p[i];
    volatile uint8_t sink = sum;
    (void)sink;
  }
  // Every string of the tables, as `quorvane info` lists them: each inside the block and
  // terminated there.
  LPCWSTR key = nullptr, text = nullptr;
  auto inside = [&](LPCWSTR s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    if (p == nullptr || p < block || p >= block + size) return s != nullptr && *s == 0;  // the reader's own ""
    for (; p + 1 < block + size; p += 2)
      if (p[0] == 0 && p[1] == 0) return true;
    return false;
  };
  DWORD i = 0;
  for (; QvVerEnumString(block, i, &key, &text); ++i) QV_FUZZ_CHECK(inside(key) && inside(text));
  QV_FUZZ_CHECK(key == nullptr && text == nullptr);
  QV_FUZZ_CHECK(GetLastError() == ERROR_NO_MORE_ITEMS || GetLastError() == ERROR_BAD_FORMAT);
}

}  // namespace

QV_FUZZ_ENTRY(QvFuzzVersion) {
  const bool isElf = size >= SELFMAG && std::memcmp(data, ELFMAG, SELFMAG) == 0;
  if (!isElf && size >= 2) {
    // A caller's copy of a block is trusted for the length its root node gives.
    const size_t declared = static_cast<size_t>(data[0] | (data[1] << 8));
    if (declared <= size) {
      std::vector<uint8_t> copy(data, data + declared);
      if (declared >= 6) Query(copy.data(), copy.size());
    }
  }

  int fd = -1;
  const std::u16string& path = ModuleFile(&fd);
  if (isElf) {
    QvFuzzWriteFile(fd, data, size);
  } else {
    const std::vector<uint8_t> file = WrapInElf(data, size);
    QvFuzzWriteFile(fd, file.data(), file.size());
  }
  DWORD handle = 1;
  SetLastError(0);
  const DWORD blockSize = GetFileVersionInfoSizeW(path.c_str(), &handle);
  QV_FUZZ_CHECK(handle == 0);
  if (blockSize == 0) {
    const DWORD error = GetLastError();
    QV_FUZZ_CHECK(error == ERROR_BAD_FORMAT || error == ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  QV_FUZZ_CHECK(blockSize <= 0xFFFF);
  // Exactly the size asked for, so a read past the block shows under the sanitizer.
  std::vector<uint8_t> block(blockSize);
  QV_FUZZ_CHECK(GetFileVersionInfoW(path.c_str(), 0, blockSize, block.data()));
  if (blockSize > 1) {
    SetLastError(0);
    QV_FUZZ_CHECK(!GetFileVersionInfoW(path.c_str(), 0, blockSize - 1, block.data()));
    QV_FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  }
  Query(block.data(), block.size());
  return 0;
}
