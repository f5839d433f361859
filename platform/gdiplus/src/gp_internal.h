// The raster core's own objects: images, surfaces, brushes, and the helpers the
// core's files share. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "gdiplus/gdiplus_flat.h"
#include "gp_contract.h"

namespace gp {

// Largest side of an image laid over memory or made in own memory: coordinates
// stay exact in single precision, and 64-bit size math never comes near overflow.
constexpr int64_t kMaxImageSide = int64_t{1} << 24;
// Own-memory images above this many bytes are refused before allocating.
constexpr uint64_t kMaxOwnImageBytes = uint64_t{1} << 31;

// First checks of every entry point of the core: an open session, then the test
// failure switch. Ok when the call may go on.
GpStatus Enter(const char* function);

// round(x / 255) for 0 <= x <= 255 * 255, exactly.
inline uint32_t Div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Pixels owned by the library (malloc'ed, freed on destruction). Shared between
// an image, the decoded-image cache and texture brushes; whoever writes takes a
// private copy first when anyone else holds it.
// Frame-sized blocks come from a small pool of recently freed ones: a new frame's
// scratch or turned copy then reuses memory that is already mapped, instead of
// faulting in fresh pages on every frame.
void* AllocPixels(size_t size, size_t* capacity);
void FreePixels(void* data, size_t capacity);
// Returns the pooled blocks to the system (the last session ended).
void ReleasePixelPool();

struct PixelStore {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  ptrdiff_t stride = 0;  // top-down rows

  PixelStore() = default;
  PixelStore(const PixelStore&) = delete;
  PixelStore& operator=(const PixelStore&) = delete;
  ~PixelStore() {
    if (data) FreePixels(data, capacity);
  }
};

// Allocates size bytes (uninitialised); nullptr when out of memory.
std::shared_ptr<PixelStore> NewStore(size_t size, ptrdiff_t stride);

// A rectangle of pixels: row 0 is the top row of the picture; stride may be
// negative (bottom-up memory).
struct PixelView {
  uint8_t* scan0 = nullptr;
  ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
  int bpp = 0;  // bytes per pixel: 3 (B, G, R) or 4 (B, G, R, A, not premultiplied)

  uint8_t* Row(int y) const { return scan0 + static_cast<ptrdiff_t>(y) * stride; }
  uint8_t* At(int x, int y) const { return Row(y) + static_cast<ptrdiff_t>(x) * bpp; }
};

}  // namespace gp

// Images are 24-bit (B, G, R) or 32-bit ARGB (B, G, R, A in memory), either over
// caller memory or in own memory.
struct GpImage {
  PixelFormat format = PixelFormat24bppRGB;
  int width = 0;
  int height = 0;

  // Caller memory (images over a DIB or a caller's scan0): drawn into in place.
  uint8_t* external = nullptr;
  ptrdiff_t externalStride = 0;
  // A turn of caller memory not made yet: width and height are already the turned
  // ones, the caller's pixels are pendingWidth x pendingHeight. Drawn unscaled onto
  // a 24-bit surface it is turned straight into the destination rectangle; any
  // other use first makes the image's own turned copy (SettleTurn).
  RotateFlipType pendingTurn = RotateNoneFlipNone;
  int pendingWidth = 0;
  int pendingHeight = 0;

  // Own memory. A store whose data is still null reads as all zero; it is
  // allocated on first use, so an image that is never touched costs nothing.
  std::shared_ptr<gp::PixelStore> store;
  ptrdiff_t ownStride = 0;

  int surfaces = 0;       // open drawing surfaces; the image lives while any is open
  bool disposed = false;  // disposed by its owner while a surface was still open

  // LockBits state.
  bool locked = false;
  UINT lockFlags = 0;
  GpRect lockRect{};
  PixelFormat lockFormat = 0;
  std::unique_ptr<uint8_t[]> lockBuffer;  // converted pixels when the lock is not in place
  ptrdiff_t lockBufferStride = 0;
};

// Drawing options of images: only the colour negative is kept (the identity
// matrix is no option at all).
struct GpImageAttributes {
  bool negate = false;
};

// A drawing surface over an image. It follows the image: after a rotation it
// draws into the image's current (turned) pixels.
struct GpGraphics {
  GpImage* image = nullptr;
};

namespace gp {

enum class BrushKind { Solid, Hatch, Texture };

}  // namespace gp

struct GpBrush {
  gp::BrushKind kind = gp::BrushKind::Solid;
  ARGB color = 0;  // solid
  int hatchStyle = 0;
  ARGB fore = 0, back = 0;  // hatch
  // Texture: a snapshot of the image's pixels as 32-bit ARGB.
  std::shared_ptr<const gp::PixelStore> texture;
  int texWidth = 0, texHeight = 0;
  GpWrapMode wrap = WrapModeTile;
};

namespace gp {

bool IsCoreFormat(PixelFormat format);
int BytesPerPixel(PixelFormat format);

// Current pixels of an image for reading. False when the image's own memory has
// not been made yet (it then reads as all zero).
bool ReadView(const GpImage* image, PixelView* view);

// Current pixels for writing: caller memory in place; own memory allocated on
// first use (zeroed unless the caller is about to write every pixel: fullOverwrite)
// and copied first when shared. False when out of memory.
bool WriteView(GpImage* image, PixelView* view, bool fullOverwrite = false);

// Makes the image's own turned copy of a pending turn (a caller's buffer is never
// written); true when there is none or it was made, false when out of memory.
// Every use of an image's pixels other than the direct turned draw comes after it.
bool SettleTurn(GpImage* image);

// Draws the pending turn of a 24-bit `image` straight onto the 24-bit `dst`: the
// destination pixels [x0, x1) x [y0, y1) from turned pixels (x + offX, y + offY),
// colours negated when asked, in one pass.
void DrawTurned(const PixelView& dst, const GpImage* image, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                int64_t offX, int64_t offY, bool negate);

// Frees the image once neither its owner nor a surface holds it.
void ReleaseImageIfUnused(GpImage* image);

// Makes an own-memory image from decoded 32-bit ARGB pixels (shared, read-only
// until written).
GpImage* NewImageFromStore(std::shared_ptr<PixelStore> store, int width, int height);

// The 8x8 pattern of a hatch style: bit x of byte y set where the foreground
// colour goes. Valid for 0 <= style < HatchStyleTotal.
const uint8_t* HatchPattern(int style);

}  // namespace gp
