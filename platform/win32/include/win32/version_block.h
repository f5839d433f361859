// Builds a version-information block at compile time, for a module to place in its
// QV_VERSION_SECTION (C++ only):
//
//   constexpr qv::win32::VersionString kStrings[] = {{u"FileVersion", u"2.0"}, ...};
//   constexpr qv::win32::VersionInfo kInfo = {fixed, u"040904e4", kStrings, 0x04E40409};
//   [[gnu::section(QV_VERSION_SECTION), gnu::used, gnu::retain]]
//   constexpr auto kVersionBlock = qv::win32::BuildVersionBlock<qv::win32::VersionBlockSize(kInfo)>(kInfo);
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "win32/version.h"

namespace qv::win32 {

struct VersionString {
  std::u16string_view key;
  std::u16string_view value;
};

struct VersionInfo {
  VS_FIXEDFILEINFO fixed;
  std::u16string_view table;  // language and code page in hex, e.g. u"040904e4"
  std::span<const VersionString> strings;
  DWORD translation;  // language | code page << 16, e.g. 0x04E40409
};

namespace detail {

// Writes the block, or only measures it when `out` is null.
class VersionWriter {
 public:
  constexpr explicit VersionWriter(BYTE* out) : m_out(out) {}
  constexpr size_t Position() const { return m_pos; }

  constexpr void Byte(BYTE b) {
    if (m_out) m_out[m_pos] = b;
    ++m_pos;
  }
  constexpr void Word(WORD w) {
    Byte(BYTE(w & 0xFF));
    Byte(BYTE(w >> 8));
  }
  constexpr void Dword(DWORD d) {
    Word(WORD(d & 0xFFFF));
    Word(WORD(d >> 16));
  }
  constexpr void Text(std::u16string_view s) {
    for (char16_t u : s) Word(WORD(u));
    Word(0);
  }
  constexpr void Align() {
    while (m_pos % 4) Byte(0);
  }
  constexpr void PatchLength(size_t start) {
    const size_t length = m_pos - start;
    if (length > 0xFFFF) throw "version block larger than 65535 bytes";
    if (m_out) {
      m_out[start] = BYTE(length & 0xFF);
      m_out[start + 1] = BYTE(length >> 8);
    }
  }

  // A node: header and key, then the value and children that `body` writes.
  template <typename Body>
  constexpr void Node(std::u16string_view key, WORD valueLength, WORD type, Body body) {
    Align();
    const size_t start = m_pos;
    Word(0);
    Word(valueLength);
    Word(type);
    Text(key);
    Align();
    body();
    PatchLength(start);
  }

 private:
  BYTE* m_out;
  size_t m_pos = 0;
};

constexpr size_t WriteVersionBlock(const VersionInfo& info, BYTE* out) {
  VersionWriter w(out);
  w.Node(u"VS_VERSION_INFO", WORD(sizeof(VS_FIXEDFILEINFO)), 0, [&] {
    const VS_FIXEDFILEINFO& f = info.fixed;
    for (DWORD d : {f.dwSignature, f.dwStrucVersion, f.dwFileVersionMS, f.dwFileVersionLS, f.dwProductVersionMS,
                    f.dwProductVersionLS, f.dwFileFlagsMask, f.dwFileFlags, f.dwFileOS, f.dwFileType,
                    f.dwFileSubtype, f.dwFileDateMS, f.dwFileDateLS})
      w.Dword(d);
    w.Node(u"StringFileInfo", 0, 1, [&] {
      w.Node(info.table, 0, 1, [&] {
        for (const VersionString& s : info.strings)
          w.Node(s.key, WORD(s.value.size() + 1), 1, [&] { w.Text(s.value); });
      });
    });
    w.Node(u"VarFileInfo", 0, 1, [&] { w.Node(u"Translation", 4, 0, [&] { w.Dword(info.translation); }); });
  });
  return w.Position();
}

}  // namespace detail

constexpr size_t VersionBlockSize(const VersionInfo& info) { return detail::WriteVersionBlock(info, nullptr); }

template <size_t N>
constexpr std::array<BYTE, N> BuildVersionBlock(const VersionInfo& info) {
  std::array<BYTE, N> block{};
  if (detail::WriteVersionBlock(info, block.data()) != N) throw "version block size mismatch";
  return block;
}

}  // namespace qv::win32
