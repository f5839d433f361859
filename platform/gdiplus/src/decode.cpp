// Image files: read whole with read() (only regular files, never blocking, never
// mapped), recognised by their first bytes, decoded once per distinct content.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gdiplus/gdiplus_testing.h"
#include "gp_decode.h"
#include "win32/text.h"

namespace gp {

GpStatus CheckDecodeSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return UnknownImageFormat;
  if (width > kMaxDecodeSide || height > kMaxDecodeSide || width * height > kMaxDecodePixels) return OutOfMemory;
  return Ok;
}

std::shared_ptr<PixelStore> NewDecodeStore(int width, int height) {
  const size_t stride = static_cast<size_t>(width) * 4;
  auto store = NewStore(stride * static_cast<size_t>(height), static_cast<ptrdiff_t>(stride));
  if (store) std::memset(store->data, 0, store->size);
  return store;
}

GpStatus DecodeImage(const uint8_t* data, size_t size, Decoded* out) {
  auto starts = [&](const char* magic, size_t n, size_t at = 0) {
    return size >= at + n && std::memcmp(data + at, magic, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return DecodePng(data, size, out);
  if (starts("\xFF\xD8\xFF", 3)) return DecodeJpeg(data, size, out);
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return DecodeGif(data, size, out);
  if (starts("BM", 2)) return DecodeBmp(data, size, out);
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
    return DecodeTiff(data, size, out);
  }
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return DecodeWebp(data, size, out);
  if (starts("\0\0\1\0", 4)) return DecodeIco(data, size, out);
  return UnknownImageFormat;
}

// UTF-16 path to the UTF-8 the file system takes; an unpaired surrogate cannot
// name a file.
bool PathToUtf8(const WCHAR* path, std::string* out) {
  // The drawing calls answer with their status; the thread's last error stays as the
  // caller left it.
  const DWORD lastError = GetLastError();
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
  if (bytes > 0) {
    out->resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, out->data(), bytes, nullptr, nullptr);
    out->pop_back();  // the terminator
  }
  SetLastError(lastError);
  return bytes > 0;
}

GpStatus StatusForErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return FileNotFound;
    case EACCES:
    case EPERM:
      return AccessDenied;
    case ENOMEM:
      return OutOfMemory;
    default:
      return Win32Error;
  }
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Reads the whole file from its start, to the end whatever stat said; InsufficientBuffer
// when it holds more than `limit` bytes.
GpStatus ReadFrom(int fd, size_t sizeHint, size_t limit, std::vector<uint8_t>* bytes) {
  try {
    bytes->resize(sizeHint + 1);
    size_t used = 0;
    for (;;) {
      if (used == bytes->size()) {
        if (bytes->size() > limit) return InsufficientBuffer;
        bytes->resize(std::min(bytes->size() * 2, limit + 1));
      }
      const ssize_t n = pread(fd, bytes->data() + used, bytes->size() - used, static_cast<off_t>(used));
      if (n < 0) {
        if (errno == EINTR) continue;
        return StatusForErrno(errno);
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    bytes->resize(used);
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  return Ok;
}

}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A writer that rewrites a file in place in chunks leaves it torn between its writes, and
// nothing in the file tells a torn file at rest from a whole one. So a read counts only
// when the file had been left alone for a while before it (its last change at least
// the quiet period before the read began, allowing for the kernel stamping changes with its
// coarse clock) and its times are the same after the read (nothing wrote during it).
namespace {

constexpr int64_t kDefaultQuietNs = 10'000'000;
std::atomic<int64_t> g_quietNs{kDefaultQuietNs};
constexpr int kStableReadTries = 4;

int64_t Ns(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// How much longer the file must be left alone before a read of it counts (0: now).
int64_t QuietWait(const struct stat& st, const timespec& start) {
  static const int64_t tick = [] {
    timespec res{};
    clock_getres(CLOCK_REALTIME_COARSE, &res);
    return std::min<int64_t>(Ns(res), 20'000'000);
  }();
  const int64_t quiet = g_quietNs.load(std::memory_order_relaxed);
  if (quiet == 0) return 0;
  const int64_t wait = quiet + tick - (Ns(start) - Ns(st.st_ctim));
  return std::clamp<int64_t>(wait, 0, quiet + tick);
}

}  // namespace

GpStatus ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, struct stat* held) {
  // A FIFO or device must never be opened, let alone read: look before opening,
  // then check again on the open descriptor in case the path was swapped.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return StatusForErrno(errno);
  if (!S_ISREG(st.st_mode)) return AccessDenied;
  Fd f;
  f.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) return StatusForErrno(errno);
  // A file rewritten in place while it is read would give a picture made of two
  // versions: the read counts only when the file held still through it.
  for (int attempt = 0; attempt < kStableReadTries; ++attempt) {
    timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    struct stat before;
    if (fstat(f.fd, &before) != 0) return StatusForErrno(errno);
    if (!S_ISREG(before.st_mode)) return AccessDenied;
    if (before.st_size < 0) return Win32Error;
    if (static_cast<uint64_t>(before.st_size) > limit) return InsufficientBuffer;
    if (const int64_t wait = QuietWait(before, start); wait > 0) {
      // A writer may be part-way through it: look again once it has been left alone.
      const timespec pause{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (GpStatus s = ReadFrom(f.fd, static_cast<size_t>(before.st_size), limit, bytes); s != Ok) return s;
    struct stat after;
    if (fstat(f.fd, &after) != 0) return StatusForErrno(errno);
    if (SameFile(before, after)) {
      if (held != nullptr) *held = after;
      return Ok;
    }
  }
  bytes->clear();
  return Win32Error;  // never held still: nothing of it is drawn this time
}

namespace {

// Decoded pictures by content. A hit needs the same bytes, not only the same hash,
// so a file rewritten on disk is decoded afresh the next time it is read.
struct CacheEntry {
  uint64_t hash = 0;
  std::vector<uint8_t> bytes;
  Decoded picture;
  size_t cost = 0;
  uint64_t lastUse = 0;  // the lookup that last found or made it
};

// The cache may hold a quarter of the machine's memory, at least 256 MiB and at most
// 4 GiB (60 logos of 4096 x 4096 fit), and one picture at most half of that; the least
// recently used go first. QUORVANE_IMAGE_CACHE_MB sets the budget instead (and a test
// its own). Items that need more than the budget, read in turn frame after frame, would
// each push out the next one to be read, so every read would decode: a picture is let in
// only when what it pushes out was last used longer ago than two rounds of lookups over
// the cache's pictures, and the pictures that fit keep being found.
std::atomic<size_t> g_budgetOverride{0};

size_t CacheBudget() {
  if (const size_t set = g_budgetOverride.load(std::memory_order_relaxed); set != 0) return set;
  static const size_t budget = [] {
    if (const char* env = getenv("QUORVANE_IMAGE_CACHE_MB"); env && *env) {
      char* end = nullptr;
      const unsigned long long mb = strtoull(env, &end, 10);
      if (end && *end == 0 && mb <= (size_t{1} << 20)) return static_cast<size_t>(mb) << 20;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const size_t memory = pages > 0 && pageSize > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize) : 0;
    return std::clamp(memory / 4, size_t{256} << 20, size_t{4} << 30);
  }();
  return budget;
}
constexpr size_t kCacheEntries = 256;

std::mutex g_cacheMutex;
std::list<CacheEntry> g_cache;  // most recently used first
size_t g_cacheCost = 0;
uint64_t g_lookups = 0;  // guarded by g_cacheMutex
std::atomic<bool> g_cacheEnabled{true};
std::atomic<uint64_t> g_hits{0};
std::atomic<uint64_t> g_decodes{0};

// Contents that failed to decode, with their status, so a bad file read every frame
// costs its decode once. Small: damaged files are few and the bytes are kept to compare.
struct FailedEntry {
  uint64_t hash = 0;
  std::vector<uint8_t> bytes;
  GpStatus status = GenericError;
};
constexpr size_t kFailedEntries = 32;
constexpr size_t kFailedBytes = size_t{64} << 20;
std::list<FailedEntry> g_failed;  // most recent first; guarded by g_cacheMutex
size_t g_failedBytes = 0;

bool CacheLookup(uint64_t hash, const std::vector<uint8_t>& bytes, Decoded* out, GpStatus* failed) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  ++g_lookups;
  for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
    if (it->hash == hash && it->bytes == bytes) {
      *out = it->picture;
      it->lastUse = g_lookups;
      g_cache.splice(g_cache.begin(), g_cache, it);
      return true;
    }
  }
  for (auto it = g_failed.begin(); it != g_failed.end(); ++it) {
    if (it->hash == hash && it->bytes == bytes) {
      *failed = it->status;
      g_failed.splice(g_failed.begin(), g_failed, it);
      return true;
    }
  }
  return false;
}

void CacheInsert(uint64_t hash, std::vector<uint8_t>&& bytes, const Decoded& picture) {
  const size_t cost = bytes.size() + picture.pixels->size;
  const size_t budget = CacheBudget();
  if (cost > budget / 2) return;  // one huge picture must not flush everything else
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  for (const CacheEntry& e : g_cache) {
    if (e.hash == hash && e.bytes == bytes) return;  // another thread was first
  }
  auto full = [&] { return !g_cache.empty() && (g_cacheCost + cost > budget || g_cache.size() >= kCacheEntries); };
  if (full() && g_lookups - g_cache.back().lastUse <= 2 * g_cache.size()) return;  // still in use
  while (full()) {
    g_cacheCost -= g_cache.back().cost;
    g_cache.pop_back();
  }
  g_cache.push_front(CacheEntry{hash, std::move(bytes), picture, cost, g_lookups});
  g_cacheCost += cost;
}

void TrimCache(size_t budget) {
  while (!g_cache.empty() && g_cacheCost > budget) {
    g_cacheCost -= g_cache.back().cost;
    g_cache.pop_back();
  }
}

void RememberFailure(uint64_t hash, std::vector<uint8_t>&& bytes, GpStatus status) {
  // Only what the bytes decide: running out of memory may not happen next time (and a
  // picture over the caps is refused before anything is decoded anyway).
  if (status == OutOfMemory || bytes.size() > kFailedBytes / 4) return;
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  for (const FailedEntry& e : g_failed) {
    if (e.hash == hash && e.bytes == bytes) return;
  }
  while (!g_failed.empty() && (g_failedBytes + bytes.size() > kFailedBytes || g_failed.size() >= kFailedEntries)) {
    g_failedBytes -= g_failed.back().bytes.size();
    g_failed.pop_back();
  }
  g_failedBytes += bytes.size();
  g_failed.push_front(FailedEntry{hash, std::move(bytes), status});
}

GpStatus LoadFile(const WCHAR* filename, GpImage** image, const char* function) {
  if (GpStatus s = Enter(function); s != Ok) return s;
  if (!filename || !image) return InvalidParameter;
  std::string path;
  if (!PathToUtf8(filename, &path)) return FileNotFound;
  std::vector<uint8_t> bytes;
  if (GpStatus s = ReadWholeFile(path, kMaxFileBytes, &bytes, nullptr); s != Ok) {
    return s == InsufficientBuffer ? OutOfMemory : s;
  }
  if (bytes.empty()) return UnknownImageFormat;

  Decoded picture;
  const bool useCache = g_cacheEnabled.load(std::memory_order_relaxed);
  const uint64_t hash = useCache ? XXH3_64bits(bytes.data(), bytes.size()) : 0;
  GpStatus failed = Ok;
  if (useCache && CacheLookup(hash, bytes, &picture, &failed)) {
    g_hits.fetch_add(1, std::memory_order_relaxed);
    if (failed != Ok) return failed;
  } else {
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    if (GpStatus s = DecodeImage(bytes.data(), bytes.size(), &picture); s != Ok) {
      if (useCache) RememberFailure(hash, std::move(bytes), s);
      return s;
    }
    if (useCache) CacheInsert(hash, std::move(bytes), picture);
  }
  GpImage* result = NewImageFromStore(picture.pixels, picture.width, picture.height);
  if (!result) return OutOfMemory;
  *image = result;
  return Ok;
}

}  // namespace

void ReleaseCachedImages() {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  g_cache.clear();
  g_cacheCost = 0;
  g_failed.clear();
  g_failedBytes = 0;
}

}  // namespace gp

extern "C" {

GpStatus GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
  return gp::LoadFile(filename, bitmap, "GdipCreateBitmapFromFile");
}

GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image) {
  return gp::LoadFile(filename, image, "GdipLoadImageFromFile");
}

GpStatus GdipQvSetImageCacheEnabled(BOOL enabled) {
  gp::g_cacheEnabled.store(enabled != FALSE, std::memory_order_relaxed);
  return Ok;
}

GpStatus GdipQvSetFileQuietPeriod(UINT milliseconds) {
  if (milliseconds > 10'000) return InvalidParameter;
  gp::g_quietNs.store(int64_t{milliseconds} * 1'000'000, std::memory_order_relaxed);
  return Ok;
}

GpStatus GdipQvGetImageCacheCounters(ULONGLONG* hits, ULONGLONG* decodes) {
  if (hits) *hits = gp::g_hits.load(std::memory_order_relaxed);
  if (decodes) *decodes = gp::g_decodes.load(std::memory_order_relaxed);
  return Ok;
}

GpStatus GdipQvSetImageCacheBudget(ULONGLONG bytes) {
  gp::g_budgetOverride.store(static_cast<size_t>(bytes), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(gp::g_cacheMutex);
  gp::TrimCache(gp::CacheBudget());
  return Ok;
}

GpStatus GdipQvGetImageCacheBytes(ULONGLONG* held, ULONGLONG* budget) {
  if (budget) *budget = gp::CacheBudget();
  if (held) {
    std::lock_guard<std::mutex> lock(gp::g_cacheMutex);
    *held = gp::g_cacheCost;
  }
  return Ok;
}

GpStatus GdipQvResetImageCache(void) {
  gp::ReleaseCachedImages();
  gp::g_hits.store(0, std::memory_order_relaxed);
  gp::g_decodes.store(0, std::memory_order_relaxed);
  return Ok;
}

}  // extern "C"
