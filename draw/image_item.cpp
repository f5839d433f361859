#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "draw/draw_util.h"
#include "draw/image_key.h"
#include "draw/overlay_draw.h"
#include "win32/thread_safety.h"

namespace {

using namespace qv_draw;

// The keyed and faded copy of an item, kept for the next frame. It is used only
// when the picture the file decodes to this frame is the one it was made from,
// pixel for pixel, under the same key, tolerance, alpha rule and opacity: the copy depends on nothing
// else, so using it never changes a result. Plain memory, no drawing objects, so
// it may outlive every drawing session; one cache per streaming thread, whose
// frame records it serves.
struct CachedCopy {
  const OverlaySettings* record = nullptr;
  int item = -1;
  UINT width = 0;
  UINT height = 0;
  DWORD key = 0;
  BYTE alpha = 0;
  // IOverlaySettings2's options the copy was made under.
  int32_t similarity = 0;
  int32_t blend = 0;
  bool ownAlpha = false;
  std::vector<uint8_t> source;  // the decoded picture, ARGB rows of 4 * width bytes
  std::vector<uint8_t> copy;    // the keyed and faded copy, laid out alike
  uint64_t lastUse = 0;
};

// Pictures up to this many ARGB bytes are kept (a logo, not a frame-sized image),
// for at most two records' worth of items, within a budget per thread (a picture
// and its copy count twice).
constexpr size_t kMaxCachedPictureBytes = size_t{2} << 20;
constexpr size_t kMaxCachedCopies = 2 * kMaxOverlayItems;
constexpr size_t kCacheBudgetBytes = size_t{64} << 20;

std::atomic<bool> g_copyCacheEnabled{true};
std::atomic<bool> g_visiblePartEnabled{true};

// The span [from, from + length) of a picture side of `size` pixels that lands on a frame
// side of `limit` pixels when the picture's first pixel goes to `at`.
void OnFrame(int64_t at, int64_t size, int64_t limit, INT* from, INT* length) {
  const int64_t lo = std::clamp<int64_t>(-at, 0, size);
  const int64_t hi = std::clamp<int64_t>(limit - at, lo, size);
  *from = static_cast<INT>(lo);
  *length = static_cast<INT>(hi - lo);
}

struct CopyCache {
  std::vector<CachedCopy> entries;
  uint64_t clock = 0;
};
thread_local CopyCache t_copyCache;

CachedCopy* FindCopy(const OverlaySettings& s, int i) {
  for (CachedCopy& e : t_copyCache.entries) {
    if (e.record == &s && e.item == i) return &e;
  }
  return nullptr;
}

// The entry for item i of `s` (its own, a new one or the least recently used), with
// room in the budget for a picture of `bytes` and its copy: the least recently used
// others are emptied until there is.
CachedCopy& EntryFor(const OverlaySettings& s, int i, size_t bytes) {
  std::vector<CachedCopy>& entries = t_copyCache.entries;
  CachedCopy* entry = FindCopy(s, i);
  if (entry == nullptr && entries.size() < kMaxCachedCopies) entry = &entries.emplace_back();
  auto oldestOther = [&]() -> CachedCopy* {
    CachedCopy* oldest = nullptr;
    for (CachedCopy& e : entries) {
      if (&e != entry && !e.source.empty() && (oldest == nullptr || e.lastUse < oldest->lastUse)) oldest = &e;
    }
    return oldest;
  };
  if (entry == nullptr) entry = oldestOther();
  *entry = CachedCopy{};
  size_t used = 0;
  for (const CachedCopy& e : entries) used += e.source.size() + e.copy.size();
  while (used + 2 * bytes > kCacheBudgetBytes) {
    CachedCopy* victim = oldestOther();
    if (victim == nullptr) break;
    used -= victim->source.size() + victim->copy.size();
    *victim = CachedCopy{};
  }
  return *entry;
}

// Copies the rows of a lock (w x h ARGB) into `to`, 4 * w bytes a row.
void TakeRows(const BitmapData& locked, UINT w, UINT h, std::vector<uint8_t>* to) {
  const size_t row = size_t{w} * 4;
  to->resize(row * h);
  for (UINT y = 0; y < h; ++y) {
    memcpy(to->data() + row * y, static_cast<const uint8_t*>(locked.Scan0) + static_cast<ptrdiff_t>(y) * locked.Stride,
           row);
  }
}

bool SameRows(const BitmapData& locked, UINT w, UINT h, const std::vector<uint8_t>& rows) {
  const size_t row = size_t{w} * 4;
  if (rows.size() != row * h) return false;
  for (UINT y = 0; y < h; ++y) {
    if (memcmp(rows.data() + row * y,
               static_cast<const uint8_t*>(locked.Scan0) + static_cast<ptrdiff_t>(y) * locked.Stride, row) != 0) {
      return false;
    }
  }
  return true;
}

// The last picture an item decoded from its file, for SetImageKeepLastGood: drawn in
// its place while the file cannot be read or decoded (a writer caught mid-write, the
// file gone for a moment). Kept only for the path it came from and only while the
// item asks for it. A record's pictures are touched only by the thread drawing that
// record (and by ReleaseImageItemState when it goes); the lock guards the map alone.
struct LastGood {
  std::string path;
  UINT width = 0;
  UINT height = 0;
  std::vector<uint8_t> rows;  // ARGB, 4 * width bytes a row; empty: nothing kept
};
using RecordPictures = std::array<LastGood, kMaxOverlayItems>;

qv::Mutex g_lastGoodLock;
std::unordered_map<const OverlaySettings*, std::unique_ptr<RecordPictures>> g_lastGood QV_GUARDED_BY(g_lastGoodLock);

// The record's kept pictures; made when `make`, else null when it has none.
RecordPictures* PicturesOf(const OverlaySettings& s, bool make) {
  qv::MutexLock lock(&g_lastGoodLock);
  auto it = g_lastGood.find(&s);
  if (it != g_lastGood.end()) return it->second.get();
  if (!make) return nullptr;
  return g_lastGood.emplace(&s, std::make_unique<RecordPictures>()).first->second.get();
}

// Keeps `loaded` (w x h, decoded this frame from `path`) as the item's last good
// picture, unless it is the one kept already.
void KeepLastGood(LastGood& kept, const char* path, GpBitmap* loaded, UINT w, UINT h) {
  const GpRect all{0, 0, static_cast<INT>(w), static_cast<INT>(h)};
  BitmapData locked{};
  if (GdipBitmapLockBits(loaded, &all, ImageLockModeRead, PixelFormat32bppARGB, &locked) == Ok &&
      locked.Scan0 != nullptr && locked.Width == w && locked.Height == h) {
    if (kept.path != path || kept.width != w || kept.height != h || !SameRows(locked, w, h, kept.rows)) {
      kept.path = path;
      kept.width = w;
      kept.height = h;
      TakeRows(locked, w, h, &kept.rows);
    }
  }
  if (locked.Scan0 != nullptr) GdipBitmapUnlockBits(loaded, &locked);
}

// Empties the item's working slot, releasing the copy it holds.
void ReleaseSlot(OverlaySettings& s, int i) {
  if (s.m_imageBitmap[i] != nullptr) {
    GdipDisposeImage(s.m_imageBitmap[i]);
    s.m_imageBitmap[i] = nullptr;
  }
}

}  // namespace

void DrawImageItem(OverlaySettings& s, int i, int W, int H, GpGraphics* surface) {
  if (i < 0 || i >= kMaxOverlayItems) {
    return;
  }
  WCHAR path[kWideNameUnits];
  ToWide(s.m_imageFile[i], path);

  ReleaseSlot(s, i);

  GpBitmap* rawLoaded = nullptr;
  GdipCreateBitmapFromFile(path, &rawLoaded);
  ImagePtr loaded(rawLoaded);

  UINT w = 0;
  UINT h = 0;
  GdipGetImageWidth(loaded.get(), &w);
  GdipGetImageHeight(loaded.get(), &h);
  const bool decoded = loaded && w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX;
  if (RecordPictures* pictures = PicturesOf(s, s.m_imageKeepLastGood[i] != 0 && decoded)) {
    LastGood& kept = (*pictures)[static_cast<size_t>(i)];
    if (s.m_imageKeepLastGood[i] == 0) {
      kept = LastGood{};
    } else if (decoded) {
      KeepLastGood(kept, s.m_imageFile[i], loaded.get(), w, h);
    } else if (!kept.rows.empty() && kept.path == s.m_imageFile[i]) {
      // The file could not be read this frame: the last picture decoded from it
      // stands in, drawn as the file's own would be.
      GpBitmap* standIn = nullptr;
      if (GdipCreateBitmapFromScan0(static_cast<INT>(kept.width), static_cast<INT>(kept.height),
                                    static_cast<INT>(kept.width) * 4, PixelFormat32bppARGB, kept.rows.data(),
                                    &standIn) == Ok &&
          standIn != nullptr) {
        loaded.reset(standIn);
        w = kept.width;
        h = kept.height;
      }
    }
  }
  // Sizes beyond INT cannot be described to the drawing calls.
  if (w > INT32_MAX || h > INT32_MAX) {
    w = 0;
    h = 0;
  }
  const INT iw = static_cast<INT>(w);
  const INT ih = static_cast<INT>(h);
  const DWORD key = (static_cast<DWORD>(s.m_imageKeyR[i]) << 16) | (static_cast<DWORD>(s.m_imageKeyG[i]) << 8) |
                    static_cast<DWORD>(s.m_imageKeyB[i]);
  const BYTE alpha = s.m_imageAlpha[i];
  const int32_t similarity = s.m_imageKeySimilarity[i];
  const int32_t blend = s.m_imageKeyBlend[i];
  const bool ownAlpha = s.m_imageOwnAlpha[i] != 0;
  const bool stretch = s.m_imageStretch[i] != 0;
  auto drawCopy = [&](GpBitmap* copy) {
    GdipDrawImageRectRect(surface, copy, static_cast<REAL>(s.m_imageX[i]), static_cast<REAL>(s.m_imageY[i]),
                          static_cast<REAL>(stretch ? W : iw), static_cast<REAL>(stretch ? H : ih), 0.0f, 0.0f,
                          static_cast<REAL>(iw), static_cast<REAL>(ih), UnitPixel, nullptr, nullptr, nullptr);
  };
  // The part of the picture at (partX, partY), partW x partH, drawn where it lies in the
  // item: each pixel lands where the whole copy would put it, blended the same way.
  auto drawPart = [&](GpBitmap* part, INT partX, INT partY, INT partW, INT partH) {
    GdipDrawImageRectRect(surface, part, static_cast<REAL>(int64_t{s.m_imageX[i]} + partX),
                          static_cast<REAL>(int64_t{s.m_imageY[i]} + partY), static_cast<REAL>(partW),
                          static_cast<REAL>(partH), 0.0f, 0.0f, static_cast<REAL>(partW), static_cast<REAL>(partH),
                          UnitPixel, nullptr, nullptr, nullptr);
  };

  // The decoded picture, to find the copy made from it last time or to keep
  // beside the copy made now.
  std::vector<uint8_t> source;
  const bool cacheable = g_copyCacheEnabled.load(std::memory_order_relaxed) && w > 0 && h > 0 &&
                         uint64_t{w} * h * 4 <= kMaxCachedPictureBytes;
  if (cacheable) {
    const GpRect all{0, 0, iw, ih};
    BitmapData locked{};
    if (GdipBitmapLockBits(loaded.get(), &all, ImageLockModeRead, PixelFormat32bppARGB, &locked) == Ok &&
        locked.Scan0 != nullptr && locked.Width == w && locked.Height == h) {
      CachedCopy* cached = FindCopy(s, i);
      if (cached != nullptr && cached->width == w && cached->height == h && cached->key == key &&
          cached->alpha == alpha && cached->similarity == similarity && cached->blend == blend &&
          cached->ownAlpha == ownAlpha && SameRows(locked, w, h, cached->source)) {
        GdipBitmapUnlockBits(loaded.get(), &locked);
        cached->lastUse = ++t_copyCache.clock;
        // Drawn from the kept pixels, as the copy made now would be.
        GpBitmap* kept = nullptr;
        if (GdipCreateBitmapFromScan0(iw, ih, iw * 4, PixelFormat32bppARGB, cached->copy.data(), &kept) != Ok ||
            kept == nullptr) {
          return;
        }
        s.m_imageBitmap[i] = kept;
        drawCopy(kept);
        ReleaseSlot(s, i);
        return;
      }
      TakeRows(locked, w, h, &source);
    }
    if (locked.Scan0 != nullptr) GdipBitmapUnlockBits(loaded.get(), &locked);
  }

  // A copy that is not kept needs only the part of an unscaled picture that lands on the
  // frame keyed and drawn (a 4096x4096 logo on a 1920x1080 frame: a quarter of it, or
  // less); the pixels drawn are those of the whole copy.
  INT partX = 0, partY = 0, partW = iw, partH = ih;
  const bool part = source.empty() && !stretch && g_visiblePartEnabled.load(std::memory_order_relaxed);
  if (part) {
    OnFrame(s.m_imageX[i], iw, W, &partX, &partW);
    OnFrame(s.m_imageY[i], ih, H, &partY, &partH);
    if (partW == 0 || partH == 0) return;  // wholly off the frame
  }

  GpBitmap* copy = nullptr;
  if (GdipCreateBitmapFromScan0(partW, partH, 0, PixelFormat32bppARGB, nullptr, &copy) != Ok || copy == nullptr) {
    return;
  }
  s.m_imageBitmap[i] = copy;

  {
    GpGraphics* rawCopySurface = nullptr;
    GdipGetImageGraphicsContext(copy, &rawCopySurface);
    const GraphicsPtr copySurface(rawCopySurface);
    if (!copySurface) {
      return;  // the copy stays in the slot until the next drawing of the item
    }
    GdipDrawImageRectRectI(copySurface.get(), loaded.get(), 0, 0, partW, partH, partX, partY, partW, partH,
                           UnitPixel, nullptr, nullptr, nullptr);
  }

  const GpRect whole{0, 0, partW, partH};
  BitmapData locked{};
  GdipBitmapLockBits(copy, &whole, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &locked);
  if (locked.Stride == 0 || locked.Scan0 == nullptr) {
    GdipBitmapUnlockBits(copy, &locked);
    return;  // nothing drawn; the copy stays in the slot
  }
  // The lock describes what it handed out; never walk past it.
  const UINT walkW = std::min<UINT>(locked.Width, static_cast<UINT>(partW));
  const UINT walkH = std::min<UINT>(locked.Height, static_cast<UINT>(partH));
  ApplyItemTransparency(s, i, static_cast<DWORD*>(locked.Scan0), locked.Stride / 4, walkW, walkH);
  if (!source.empty() && walkW == w && walkH == h) {
    CachedCopy& kept = EntryFor(s, i, source.size());
    kept.record = &s;
    kept.item = i;
    kept.width = w;
    kept.height = h;
    kept.key = key;
    kept.alpha = alpha;
    kept.similarity = similarity;
    kept.blend = blend;
    kept.ownAlpha = ownAlpha;
    kept.source = std::move(source);
    TakeRows(locked, w, h, &kept.copy);
    kept.lastUse = ++t_copyCache.clock;
  }
  GdipBitmapUnlockBits(copy, &locked);

  if (part) {
    drawPart(copy, partX, partY, partW, partH);
  } else {
    drawCopy(copy);
  }

  ReleaseSlot(s, i);
}

void ReleaseImageItemState(const OverlaySettings& s) {
  std::unique_ptr<RecordPictures> gone;  // freed after the lock is let go
  {
    qv::MutexLock lock(&g_lastGoodLock);
    auto it = g_lastGood.find(&s);
    if (it == g_lastGood.end()) return;
    gone = std::move(it->second);
    g_lastGood.erase(it);
  }
}

void SetImageCopyCacheEnabled(bool enabled) { g_copyCacheEnabled.store(enabled, std::memory_order_relaxed); }
void SetImageVisiblePartEnabled(bool enabled) { g_visiblePartEnabled.store(enabled, std::memory_order_relaxed); }
