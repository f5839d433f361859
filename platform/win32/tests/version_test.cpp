/*
 * Checks the reading of version data, both from a block in memory and from the file of a module
 * that carries one in a section. The in-memory block is built from the same constants as the
 * module's section, so it serves as the reference: a shared routine queries the reference and the
 * bytes read from the file, and the two must also be identical. Further tests damage copies of the
 * file or of the block at chosen offsets and expect a refusal. Where a reason is checked, the
 * last-error code has to be read before another call can replace it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "test_version_info.h"
#include "win32/text.h"
#include "win32/version.h"

namespace fs = std::filesystem;

namespace {

using qv_test::W;

std::vector<BYTE> InMemoryBlock() {
  constexpr auto block = qv::win32::BuildVersionBlock<qv_test::kVersionBlockSize>(qv_test::kVersionInfo);
  return std::vector<BYTE>(block.begin(), block.end());
}

std::u16string QueryString(const void* block, const std::u16string& path) {
  void* value = nullptr;
  UINT len = 0;
  // A failed query returns a marker text, so that a missing key can be told from a key whose value
  // is empty.
  if (!VerQueryValueW(block, path.c_str(), &value, &len)) return u"<none>";
  const auto* text = static_cast<const WCHAR*>(value);
  // The length counts UTF-16 units and includes the terminator, except that an empty value has
  // length 0: "2.0" gives 4 and "" gives 0.
  EXPECT_EQ(len, std::char_traits<char16_t>::length(text) + (len ? 1 : 0));
  return text;
}

// Every value of the block, as a host reads it.
void ExpectTheModulesValues(const void* block) {
  void* value = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block, u"\\", &value, &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  // Copying the bytes out avoids relying on the alignment of the value within the block.
  memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
  // The two flags set in the test data, 0x02 for prerelease and 0x08 for private build, combine to
  // 0x0A.
  EXPECT_EQ(fixed.dwFileFlags, 0x0Au);
  EXPECT_EQ(fixed.dwFileOS, VOS__WINDOWS32);
  EXPECT_EQ(fixed.dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &len));
  ASSERT_EQ(len, 4u);
  WORD translation[2];
  memcpy(translation, value, sizeof translation);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04E4);

  for (const auto& s : qv_test::kVersionStrings) {
    SCOPED_TRACE(std::string(s.key.begin(), s.key.end()));
    EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\040904e4\\" + std::u16string(s.key)), s.value);
  }
  // The same strings listed one by one, in order, and then no more.
  size_t listed = 0;
  LPCWSTR key = nullptr, text = nullptr;
  for (; QvVerEnumString(block, DWORD(listed), &key, &text); ++listed) {
    // Stops the routine before an enumeration that yields too many entries would index past the
    // table.
    ASSERT_LT(listed, std::size(qv_test::kVersionStrings));
    EXPECT_EQ(std::u16string(key), qv_test::kVersionStrings[listed].key);
    EXPECT_EQ(std::u16string(text), qv_test::kVersionStrings[listed].value);
  }
  // The code belongs to the enumeration call that ended the loop, so it is read before any further
  // query.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(listed, std::size(qv_test::kVersionStrings));
  // The call that finds no more entries must also clear both pointers, which still held the last
  // entry's texts.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(text, nullptr);

  // Keys compare without case; missing ones and tables are no values.
  EXPECT_EQ(QueryString(block, u"\\stringfileinfo\\040904E4\\filedescription"), u"Tranform Filter");
  const char16_t* none[] = {u"\\StringFileInfo\\040904e4\\SpecialBuild", u"\\StringFileInfo\\040904e4",
                            u"\\StringFileInfo\\041104e4\\FileVersion", u"\\NoSuchThing",
                            u"\\VarFileInfo\\Translation\\Deeper"};
  for (const char16_t* path : none) {
    // The pointer is made non-null first, so that the check below shows the failed query cleared
    // it.
    value = &len;
    EXPECT_FALSE(VerQueryValueW(block, path, &value, &len)) << std::string(path, path + 20);
    EXPECT_EQ(value, nullptr);
  }
}

// The temporary vector lives until the end of the full expression, so the pointer stays valid
// throughout the call.
TEST(VersionBlock, AnswersEveryQueryOfTheBuiltBlock) { ExpectTheModulesValues(InMemoryBlock().data()); }

TEST(VersionBlock, ReadsTheBlockFromTheModuleFileWithoutLoadingIt) {
  const std::u16string path = W(QV_TEST_VERSIONED);
  // A non-zero start shows that the function really writes 0 to the handle.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_EQ(size, qv_test::kVersionBlockSize) << GetLastError();
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  EXPECT_EQ(block, InMemoryBlock());
  ExpectTheModulesValues(block.data());
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, so null shows that
  // reading the version data did not load the module.
  EXPECT_EQ(dlopen(QV_TEST_VERSIONED, RTLD_NOW | RTLD_NOLOAD), nullptr);

  SetLastError(0);
  // One byte too few must be refused as a whole; the marker in the first byte shows that no
  // partial copy was started.
  std::vector<BYTE> small(size - 1, 0xAB);
  EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, size - 1, small.data()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[0], 0xAB);
}

class VersionFiles : public qv_test::ScratchDirTest {
 protected:
  VersionFiles() : ScratchDirTest("qv-version") {}

  // A copy of the versioned module with `edit` applied to its bytes.
  fs::path Edited(const char* name, const std::function<void(std::string&)>& edit) {
    std::ifstream in(QV_TEST_VERSIONED, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    edit(bytes);
    const fs::path p = m_dir / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// Finds the block in the module's bytes by its first 40: three 16-bit fields (6 bytes), the root
// key with its terminator (32) and 2 of padding. The edits below count from here, with the length
// at 0 and the key at 6.
size_t BlockOffset(const std::string& bytes) {
  const std::vector<BYTE> block = InMemoryBlock();
  return bytes.find(std::string(block.begin(), block.begin() + 40));
}

TEST_F(VersionFiles, DamagedOrForeignFilesAreRefusedWithTheirReason) {
  std::ofstream(m_dir / "text.ax") << "not an ELF file at all";
  fs::create_directory(m_dir / "dir.ax");
  // The edited copies are written while this table is being initialized, so they exist before the
  // loop opens them.
  const struct {
    const char* name;
    fs::path file;
    DWORD error;
  } cases[] = {
      {"missing", m_dir / "missing.ax", ERROR_FILE_NOT_FOUND},
      {"not ELF", m_dir / "text.ax", ERROR_BAD_FORMAT},
      {"directory", m_dir / "dir.ax", ERROR_BAD_FORMAT},
      {"no version section", QV_TEST_NOEXPORT, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"cut in half", Edited("half.ax", [](std::string& b) { b.resize(b.size() / 2); }), ERROR_BAD_FORMAT},
      {"section table beyond the end",
       Edited("shoff.ax", [](std::string& b) { b[0x28 + 5] = char(0x7F); }),  // e_shoff high byte
       ERROR_BAD_FORMAT},
      {"block length beyond its section",
       Edited("long.ax",
              [](std::string& b) {
                const size_t at = BlockOffset(b);
                // The length is stored low byte first, so FF 7F makes it 0x7FFF, or 32767 bytes.
                b[at] = char(0xFF);
                b[at + 1] = char(0x7F);
              }),
       ERROR_BAD_FORMAT},
      {"block of another kind",
       Edited("key.ax", [](std::string& b) { b[BlockOffset(b) + 6] = 'X'; }), ERROR_BAD_FORMAT},
      {"string without terminator",
       Edited("term.ax",
              [](std::string& b) {
                const std::u16string text = u"Filter dll";
                const size_t at =
                    b.find(std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2));
                // The ten characters take 20 bytes, so this is the low byte of the terminator and
                // the value no longer ends where it should. If the text were not found the copy
                // would stay intact, and the case would fail below.
                if (at != std::string::npos) b[at + 20] = 'x';
              }),
       ERROR_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = W(c.file.string());
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    BYTE buf[4096];
    SetLastError(0);
    // Both functions must give the same reason, so the fetch has to examine the file itself and
    // not depend on an earlier size call.
    EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, sizeof buf, buf));
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeW(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(VersionBlock, QueriesOfDamagedBlocksFailInsideTheBlock) {
  const std::vector<BYTE> good = InMemoryBlock();
  // The root's 40 bytes and the 52 of the fixed part put the first child at offset 92. Bytes 0 and
  // 1 are the root's length and 2 and 3 its value length; lengths of 4 and 2 are shorter than the
  // 6-byte header, and a value length of 8 cannot hold the fixed part.
  const struct {
    const char* name;
    std::function<void(std::vector<BYTE>&)> edit;
  } cases[] = {
      {"root too short", [](std::vector<BYTE>& b) { b[0] = 4, b[1] = 0; }},
      {"root of another kind", [](std::vector<BYTE>& b) { b[6] = 'X'; }},
      {"no room for the fixed part", [](std::vector<BYTE>& b) { b[2] = 8, b[3] = 0; }},
      {"child longer than its parent", [](std::vector<BYTE>& b) { b[92] = 0xFF, b[93] = 0xFF; }},
      {"child too short", [](std::vector<BYTE>& b) { b[92] = 2, b[93] = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> block = good;
    c.edit(block);
    // Only the block's own bytes are there to read: anything beyond would show under ASan.
    std::vector<BYTE> exact(block.begin(), block.end());
    void* value = nullptr;
    UINT len = 0;
    EXPECT_FALSE(VerQueryValueW(exact.data(), u"\\StringFileInfo\\040904e4\\FileVersion", &value, &len));
    LPCWSTR key = nullptr, text = nullptr;
    SetLastError(0);
    EXPECT_FALSE(QvVerEnumString(exact.data(), 0, &key, &text));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_FORMAT));
  }
  void* value = nullptr;
  EXPECT_FALSE(VerQueryValueW(nullptr, u"\\", &value, nullptr));
  EXPECT_FALSE(VerQueryValueW(good.data(), nullptr, &value, nullptr));
  EXPECT_FALSE(VerQueryValueW(good.data(), u"\\", nullptr, nullptr));
  LPCWSTR key = nullptr;
  EXPECT_FALSE(QvVerEnumString(good.data(), 0, &key, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The same variable serves as both outputs, so the null block is the only thing wrong with this
  // call.
  EXPECT_FALSE(QvVerEnumString(nullptr, 0, &key, &key));
}

}  // namespace
