// Whole-file reads for the drawing's other files, by the image files' rules (decode.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gdiplus/gdiplus_file_ext.h"
#include "gp_decode.h"

namespace {

// Seconds and nanoseconds as one count: 2 s and 5 ns give 2000000005.
LONGLONG Ns(const timespec& t) { return LONGLONG{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

QvFileStamp StampOf(const struct stat& st) {
  QvFileStamp stamp{};
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = Ns(st.st_mtim);
  stamp.changed = Ns(st.st_ctim);
  return stamp;
}

}  // namespace

extern "C" {

GpStatus GdipQvGetFileStamp(const WCHAR* path, QvFileStamp* stamp) {
  if (path == nullptr || stamp == nullptr) return InvalidParameter;
  std::string utf8;
  if (!gp::PathToUtf8(path, &utf8)) return FileNotFound;
  struct stat st;
  // stat follows symbolic links, so the type check and the stamp concern the target.
  if (stat(utf8.c_str(), &st) != 0) return gp::StatusForErrno(errno);
  if (!S_ISREG(st.st_mode)) return AccessDenied;
  *stamp = StampOf(st);
  return Ok;
}

GpStatus GdipQvReadFile(const WCHAR* path, BYTE* buffer, UINT capacity, UINT* size, QvFileStamp* stamp) {
  // A null buffer is accepted with capacity 0, which only an empty file can satisfy.
  if (path == nullptr || (buffer == nullptr && capacity > 0) || size == nullptr || stamp == nullptr)
    return InvalidParameter;
  std::string utf8;
  if (!gp::PathToUtf8(path, &utf8)) return FileNotFound;
  std::vector<uint8_t> bytes;
  struct stat held;
  // The capacity is the read limit, so the bytes fit both the buffer and a UINT. On failure
  // buffer, size and stamp stay unwritten; a file too large does not report its size.
  if (GpStatus s = gp::ReadWholeFile(utf8, capacity, &bytes, &held); s != Ok) return s;
  // For an empty file the buffer may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *size = static_cast<UINT>(bytes.size());
  *stamp = StampOf(held);
  return Ok;
}

}  // extern "C"
