/*
 * Checks how module handles are found, by address, by name or as the program itself, and how a
 * handle becomes a file path. LibraryHandle supplies the library's handle, FileNameOf turns a
 * handle into a UTF-8 path, and ProgramPath gives an independent answer from /proc/self/exe to
 * compare with. Failures are judged by the last error as well as by the return value.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "win32/clock.h"
#include "win32/module.h"
#include "win32/text.h"

namespace {

// One UTF-16 unit needs at most three bytes of UTF-8, hence PATH_MAX * 3. The length -1 means that
// `s` must be terminated; a failed conversion gives an empty string.
std::string Narrow(const WCHAR* s) {
  char out[PATH_MAX * 3];
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, out, sizeof out, nullptr, nullptr);
  return n > 0 ? std::string(out) : std::string();
}

std::string FileNameOf(HMODULE module) {
  WCHAR buf[PATH_MAX];
  const DWORD n = GetModuleFileNameW(module, buf, PATH_MAX);
  // A count equal to the buffer size means the path was cut, so that too gives an empty string.
  if (n == 0 || n >= PATH_MAX) return {};
  return Narrow(buf);
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator, so the string is built from the returned length.
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// With the address flag the name argument carries an address instead of text, hence the casts.
HMODULE LibraryHandle() {
  HMODULE module = nullptr;
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&GetLocalTime)), &module));
  return module;
}

TEST(ModulePath, FromAnAddressInsideTheLibrary) {
  const HMODULE lib = LibraryHandle();
  ASSERT_NE(lib, nullptr);
  const std::string path = FileNameOf(lib);
  ASSERT_FALSE(path.empty());
  // The path must be absolute. The next check takes the name after the last slash and uses
  // rfind(..., 0) as a prefix test, so a longer version suffix may follow.
  EXPECT_EQ(path.front(), '/');
  // The file itself (libqv_win32.so.2.0.0), reached through its soname link.
  EXPECT_EQ(path.substr(path.rfind('/') + 1).rfind("libqv_win32.so." QV_SOVERSION, 0), 0u) << path;
  EXPECT_EQ(access(path.c_str(), R_OK), 0);

  // Every address of the library names the same module; looking it up by name agrees.
  HMODULE other = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&MultiByteToWideChar)), &other));
  EXPECT_EQ(other, lib);
  HMODULE byName = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(0, u"libqv_win32.so." QV_SOVERSION, &byName));
  EXPECT_EQ(byName, lib);
}

TEST(ModulePath, TheProgramItself) {
  EXPECT_EQ(FileNameOf(nullptr), ProgramPath());
  HMODULE program = nullptr, fromAddress = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(0, nullptr, &program));
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&ProgramPath)), &fromAddress));
  EXPECT_EQ(program, fromAddress);
  EXPECT_EQ(FileNameOf(program), ProgramPath());
}

TEST(ModulePath, CutsALongPathAndSaysSo) {
  const HMODULE lib = LibraryHandle();
  const std::string full = FileNameOf(lib);
  ASSERT_GT(full.size(), 5u);
  WCHAR buf[PATH_MAX];
  for (WCHAR& u : buf) u = u'#';

  SetLastError(0);
  // A size of 5 holds four characters and a terminator, yet 5 is returned, not 4. The '#' fill
  // shows that nothing lands beyond the size given.
  EXPECT_EQ(GetModuleFileNameW(lib, buf, 5), 5u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Narrow(buf), full.substr(0, 4));
  EXPECT_EQ(buf[5], u'#');

  const DWORD len = DWORD(full.size());  // the path is ASCII in the build tree
  // For a path of 40 characters, size 40 cuts it and size 41 holds it, and both return 40: only
  // the last error tells them apart.
  EXPECT_EQ(GetModuleFileNameW(lib, buf, len), len);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // Preset to another code to show that success resets the last error.
  SetLastError(ERROR_BADDB);
  EXPECT_EQ(GetModuleFileNameW(lib, buf, len + 1), len);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(Narrow(buf), full);

  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(lib, buf, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(ModulePath, FailuresCarryTheWin32Error) {
  WCHAR buf[64];
  static int inNoModule = 0;  // data of the program: inside a module, but not its base
  int onStack = 0;
  HMODULE module = nullptr;
  const auto handleFrom = [&](const void* address) {
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address), &module);
  };
  const auto nameOf = [&](const void* handle) {
    return GetModuleFileNameW(static_cast<HMODULE>(const_cast<void*>(handle)), buf, 64) != 0;
  };
  const struct {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"stack address", [&] { return handleFrom(&onStack); }, ERROR_MOD_NOT_FOUND},
      {"unknown name", [&] { return GetModuleHandleExW(0, u"libnothing-here.so", &module); }, ERROR_MOD_NOT_FOUND},
      {"null result", [&] { return GetModuleHandleExW(0, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {"unknown flag", [&] { return GetModuleHandleExW(0x100, nullptr, &module); }, ERROR_INVALID_PARAMETER},
      {"inner address as handle", [&] { return nameOf(reinterpret_cast<char*>(LibraryHandle()) + 16); },
       ERROR_MOD_NOT_FOUND},
      {"data address as handle", [&] { return nameOf(&inNoModule); }, ERROR_MOD_NOT_FOUND},
      {"stack address as handle", [&] { return nameOf(&onStack); }, ERROR_MOD_NOT_FOUND},
      {"null buffer", [&] { return GetModuleFileNameW(nullptr, nullptr, 64) != 0; }, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case does not touch `module`, so it is still 1 after the loop, and the final check
    // shows that the failed lookup itself cleared it.
    module = reinterpret_cast<HMODULE>(1);
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A failed lookup leaves no stale handle behind.
  handleFrom(&onStack);
  EXPECT_EQ(module, nullptr);
}

}  // namespace
