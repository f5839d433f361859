/*
 * Reads a file's version resource through the Windows version calls and hands it back as UTF-8
 * text. The path is turned into UTF-16, the whole resource is loaded into one buffer, and the
 * fixed version numbers and then the string entries are taken from it. Each failure becomes a
 * status message that starts with the path.
 */
#include "host/cli/version_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "win32/text.h"
#include "win32/version.h"

namespace qv::cli {
namespace {

std::string Version(DWORD ms, DWORD ls) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
  return buffer;
}

}  // namespace

// The first call only measures, the second writes. Empty text returns early because the conversion
// treats a length of 0 as an error. Passing the length keeps embedded zeros and adds no
// terminator.
std::u16string ToUtf16(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::u16string out(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), units);
  return out;
}

std::string ToUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), bytes, nullptr, nullptr);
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

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return Status::Error(path + ": the version information is damaged");
  VS_FIXEDFILEINFO fixed;
  // Copied out so that the fields are read from a properly aligned struct.
  std::memcpy(&fixed, value, sizeof fixed);
  if (fixed.dwSignature != VS_FFI_SIGNATURE) return Status::Error(path + ": the version information is damaged");
  version->fileVersion = Version(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
  version->productVersion = Version(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
  // Cleared so that a reused struct keeps no old entries.
  version->strings.clear();
  LPCWSTR key = nullptr, text = nullptr;
  for (DWORD i = 0; QvVerEnumString(block.data(), i, &key, &text); ++i)
    version->strings.emplace_back(ToUtf8(key), ToUtf8(text));
  // The loop stops both at the end of the entries and on an error; only the last error tells them
  // apart, so it is read before any other call. On failure `version` is already partly filled.
  if (GetLastError() != ERROR_NO_MORE_ITEMS) return Status::Error(path + ": the version information is damaged");
  return Status::Ok();
}

}  // namespace qv::cli
