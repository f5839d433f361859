// Small helpers of the filter's tests: interface pointers, video media types, frames in
// picture coordinates, a private registry file and the module's entry points.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/video_type.h"
#include "quorvane/com_ptr.h"
#include "quorvane/overlay.h"
#include "strmbase/dshow.h"

namespace qv_filter_test {

using qv::ComPtr;

// A media type with its format block in a vector, convertible to AM_MEDIA_TYPE.
struct VideoType {
  AM_MEDIA_TYPE mt{};
  std::vector<BYTE> format;

  VideoType() = default;
  VideoType(const VideoType& o) : mt(o.mt), format(o.format) { Fix(); }
  VideoType& operator=(const VideoType& o) {
    mt = o.mt;
    format = o.format;
    Fix();
    return *this;
  }

  void Fix() {
    mt.cbFormat = static_cast<ULONG>(format.size());
    mt.pbFormat = format.empty() ? nullptr : format.data();
  }
  VIDEOINFOHEADER Header() const {
    VIDEOINFOHEADER vih{};
    if (!format.empty()) memcpy(&vih, format.data(), std::min(format.size(), sizeof vih));
    return vih;
  }
  void SetHeader(const VIDEOINFOHEADER& vih) {
    if (!format.empty()) memcpy(format.data(), &vih, std::min(format.size(), sizeof vih));
  }
  const AM_MEDIA_TYPE* get() const { return &mt; }
};

// Rows of 24-bit pixels padded to 4 bytes.
inline long StrideOf(int width) { return static_cast<long>(qv::DibLayout::PaddedStride(width, 3)); }
inline long FrameBytes(int width, int height) { return StrideOf(width) * (height < 0 ? -height : height); }

// RGB24 video of width x height (a negative height: top-down rows), fixed-size samples.
inline VideoType Rgb24Type(int width, int height, size_t formatBytes = sizeof(VIDEOINFOHEADER)) {
  qv::graph::Rgb24MediaType rgb(qv::DibLayout::Make(width, height < 0 ? -height : height, 3, height > 0).value());
  rgb.format.AvgTimePerFrame = 400000;
  VideoType t;
  t.mt = rgb.type;
  t.format.assign(formatBytes, 0);
  t.SetHeader(rgb.format);
  t.Fix();
  return t;
}

// A 24-bit frame laid out as its header says, addressed in picture coordinates
// (origin top-left of the picture as shown).
struct Frame {
  int width = 0;
  int height = 0;  // the header's: negative for top-down rows
  std::vector<BYTE> bytes;

  Frame() = default;
  Frame(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(FrameBytes(w, h)), 0) {}
  Frame(int w, int h, std::vector<BYTE> data) : width(w), height(h), bytes(std::move(data)) {}

  int Rows() const { return height < 0 ? -height : height; }
  size_t Offset(int x, int y) const {
    const int row = height < 0 ? y : Rows() - 1 - y;
    return static_cast<size_t>(row) * StrideOf(width) + static_cast<size_t>(x) * 3;
  }
  // B, G, R
  BYTE* At(int x, int y) { return &bytes[Offset(x, y)]; }
  const BYTE* At(int x, int y) const { return &bytes[Offset(x, y)]; }
  bool Same(const Frame& o, int x, int y) const { return memcmp(At(x, y), o.At(x, y), 3) == 0; }
};

// A dark pattern that white or coloured overlays always change, different in every
// pixel so that a turned or shifted picture shows.
inline Frame PatternFrame(int w, int h, int seed = 0) {
  Frame f(w, h);
  for (int y = 0; y < f.Rows(); ++y) {
    for (int x = 0; x < w; ++x) {
      BYTE* p = f.At(x, y);
      p[0] = static_cast<BYTE>((x * 7 + y * 3 + seed) % 100);
      p[1] = static_cast<BYTE>((x + y * 11 + seed * 5) % 100);
      p[2] = static_cast<BYTE>((x * 13 + y + seed * 3) % 100);
    }
  }
  return f;
}

// The smallest rectangle (picture coordinates, right/bottom exclusive) holding every
// pixel where the two frames differ; empty (0,0,0,0) when none does.
inline RECT DiffBounds(const Frame& a, const Frame& b) {
  RECT r{a.width, a.Rows(), 0, 0};
  bool any = false;
  for (int y = 0; y < a.Rows(); ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.Same(b, x, y)) continue;
      any = true;
      r.left = std::min<LONG>(r.left, x);
      r.top = std::min<LONG>(r.top, y);
      r.right = std::max<LONG>(r.right, x + 1);
      r.bottom = std::max<LONG>(r.bottom, y + 1);
    }
  }
  return any ? r : RECT{0, 0, 0, 0};
}

// Writes the picture of `f` as a binary PPM into the build tree's filter_test_output
// directory, for a look at what a failing test saw; returns the path.
inline std::string SavePicture(const Frame& f, const std::string& name) {
  const char* root = getenv("QV_BINARY_DIR");
  const std::filesystem::path dir = std::filesystem::path(root != nullptr ? root : ".") / "filter_test_output";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / (name + ".ppm")).string();
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return path;
  fprintf(out, "P6\n%d %d\n255\n", f.width, f.Rows());
  for (int y = 0; y < f.Rows(); ++y)
    for (int x = 0; x < f.width; ++x) {
      const BYTE* p = f.At(x, y);
      const BYTE rgb[3] = {p[2], p[1], p[0]};
      fwrite(rgb, 1, 3, out);
    }
  fclose(out);
  return path;
}

// A private directory for the life of the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-filter-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_dir = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_dir;
};

// The registry stand-in kept in a file of a private directory: QUORVANE_REGISTRY
// points there for the life of the object, then back where it pointed before.
class TempRegistry : public TempDir {
 public:
  TempRegistry() : m_path(Dir() + "/registry") {
    if (const char* before = getenv("QUORVANE_REGISTRY")) m_before = before;
    setenv("QUORVANE_REGISTRY", m_path.c_str(), 1);
  }
  ~TempRegistry() {
    if (m_before.has_value()) {
      setenv("QUORVANE_REGISTRY", m_before->c_str(), 1);
    } else {
      unsetenv("QUORVANE_REGISTRY");
    }
  }

  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::optional<std::string> m_before;
};

// For the whole test program: nothing it runs reaches the user's registry file.
class PrivateRegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { m_registry = std::make_unique<TempRegistry>(); }
  void TearDown() override { m_registry.reset(); }

 private:
  std::unique_ptr<TempRegistry> m_registry;
};

// The module's four entry points, through dlopen as a host reaches them.
struct Module {
  void* handle = nullptr;
  PFN_DllGetClassObject getClassObject = nullptr;
  PFN_DllCanUnloadNow canUnloadNow = nullptr;
  PFN_DllRegisterServer registerServer = nullptr;
  PFN_DllUnregisterServer unregisterServer = nullptr;

  // Loaded once for the whole program and kept: the tests' objects come from it.
  static const Module& Get(const char* path) {
    static const Module module = [path] {
      Module m;
      m.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if (m.handle == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        return m;
      }
      m.getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(m.handle, "DllGetClassObject"));
      m.canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(m.handle, "DllCanUnloadNow"));
      m.registerServer = reinterpret_cast<PFN_DllRegisterServer>(dlsym(m.handle, "DllRegisterServer"));
      m.unregisterServer = reinterpret_cast<PFN_DllUnregisterServer>(dlsym(m.handle, "DllUnregisterServer"));
      return m;
    }();
    return module;
  }
};

// Writes a 24-bit bottom-up BMP of `picture` (B, G, R pixels in picture order, rows
// top first); false when the file cannot be written.
inline bool WriteBmp(const std::string& path, int width, int height, const std::vector<BYTE>& picture) {
  const long stride = StrideOf(width);
  const uint32_t pixelBytes = static_cast<uint32_t>(stride * height);
  std::vector<BYTE> file(14 + 40 + pixelBytes, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    file[at] = BYTE(v);
    file[at + 1] = BYTE(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, 14 + 40);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, pixelBytes);
  for (int y = 0; y < height; ++y)
    memcpy(&file[14 + 40 + static_cast<size_t>(height - 1 - y) * stride], &picture[static_cast<size_t>(y) * width * 3],
           static_cast<size_t>(width) * 3);
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
  return fclose(f) == 0 && ok;
}

inline std::u16string Utf16(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return out;
}

}  // namespace qv_filter_test
