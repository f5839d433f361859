// Images over caller memory and in own memory, their sizes, disposal and pixel locks.
#include <cstring>
#include <new>
#include <optional>

#include "gp_internal.h"
#include "raster/kernels.h"
#include "win32/dib_layout.h"

namespace gp {

// The two formats images here are stored in; GdipCreateBitmapFromScan0 and GdipBitmapLockBits turn
// other formats away before any size is worked out from them.
bool IsCoreFormat(PixelFormat format) {
  return format == PixelFormat24bppRGB || format == PixelFormat32bppARGB;
}

// Whatever is not 24-bit counts as 4 bytes, so the answer is only meaningful for a format that
// passed IsCoreFormat.
int BytesPerPixel(PixelFormat format) { return format == PixelFormat24bppRGB ? 3 : 4; }

// Describes the pixels as they are now, without settling a turn, allocating or copying. It returns
// false when the image has no pixels of its own yet; width, height and bpp are then filled in, but
// scan0 and stride are not.
bool ReadView(const GpImage* image, PixelView* view) {
  view->width = image->width;
  view->height = image->height;
  view->bpp = BytesPerPixel(image->format);
  if (image->external) {
    view->scan0 = image->external;
    view->stride = image->externalStride;
    return true;
  }
  if (!image->store || !image->store->data) return false;
  view->scan0 = image->store->data;
  view->stride = image->ownStride;
  return true;
}

// Gets pixels that may be written without changing anyone else's. Caller memory is written
// directly; own memory is allocated on first use and copied while it is shared. With fullOverwrite
// the old or zero contents are skipped, so the caller must then write every pixel of the image.
bool WriteView(GpImage* image, PixelView* view, bool fullOverwrite) {
  if (!SettleTurn(image)) return false;
  if (image->external) return ReadView(image, view);
  const size_t rowBytes = static_cast<size_t>(image->width) * BytesPerPixel(image->format);
  const size_t size = static_cast<size_t>(image->ownStride) * static_cast<size_t>(image->height);
  if (!image->store || !image->store->data) {
    auto fresh = NewStore(size, image->ownStride);
    if (!fresh) return false;
    // NewStore hands out uninitialised memory, possibly a recycled block that still holds another
    // image's pixels, so a partial write would otherwise leave those showing.
    if (!fullOverwrite) std::memset(fresh->data, 0, size);
    image->store = std::move(fresh);
  } else if (image->store.use_count() > 1) {
    // Someone else (the decode cache, a texture brush) still reads these pixels.
    auto copy = NewStore(size, image->ownStride);
    if (!copy) return false;
    if (!fullOverwrite) {
      for (int y = 0; y < image->height; ++y) {
        // Only the pixels of a row are copied, not its padding: 5 pixels of 24 bits are 15 bytes
        // of a 16-byte row. Each side steps by its own stride.
        std::memcpy(copy->data + y * image->ownStride, image->store->data + y * image->store->stride, rowBytes);
      }
    }
    // Drops this image's reference only; the other holders keep the old store and its unchanged
    // pixels.
    image->store = std::move(copy);
  }
  return ReadView(image, view);
}

// Deletes only when both conditions hold, so it has to be called after either of them changes. The
// pointer may be dangling once it returns.
void ReleaseImageIfUnused(GpImage* image) {
  if (image->disposed && image->surfaces == 0) delete image;
}

// Wraps existing pixels without copying them. The store must not be null and must hold 32-bit ARGB
// rows for the given size. While the caller or anyone else keeps a reference, the first WriteView
// gives this image its own copy.
GpImage* NewImageFromStore(std::shared_ptr<PixelStore> store, int width, int height) {
  auto* image = new (std::nothrow) GpImage;
  if (!image) return nullptr;
  image->format = PixelFormat32bppARGB;
  image->width = width;
  image->height = height;
  // Read before the move below, which leaves the parameter empty.
  image->ownStride = store->stride;
  image->store = std::move(store);
  return image;
}

namespace {

bool ValidLockRect(const GpImage* image, const GpRect& r) {
  if (r.Width <= 0 || r.Height <= 0 || r.X < 0 || r.Y < 0) return false;
  // The sums are made in 64 bits because X + Width can overflow an int. On an image 100 wide, X =
  // 90 with Width = 10 reaches exactly 100 and passes; Width = 11 does not.
  return int64_t{r.X} + r.Width <= image->width && int64_t{r.Y} + r.Height <= image->height;
}

}  // namespace
}  // namespace gp

extern "C" {

// The bitmap draws straight into the caller's DIB memory and takes no ownership of it, so that
// memory must outlive the bitmap.
GpStatus GdipCreateBitmapFromGdiDib(const BITMAPINFO* gdiBitmapInfo, void* gdiBitmapData, GpBitmap** bitmap) {
  if (GpStatus s = gp::Enter("GdipCreateBitmapFromGdiDib"); s != Ok) return s;
  if (!gdiBitmapInfo || !gdiBitmapData || !bitmap) return InvalidParameter;
  const BITMAPINFOHEADER& h = gdiBitmapInfo->bmiHeader;
  // Only uncompressed 24-bit rows can be drawn into in place.
  if (h.biBitCount != 24 || h.biCompression != BI_RGB) return InvalidParameter;
  const std::optional<qv::DibLayout> layout = qv::DibLayout::FromHeader(h);
  if (!layout || layout->width == 0 || layout->height == 0) return InvalidParameter;
  if (layout->width > gp::kMaxImageSide || layout->height > gp::kMaxImageSide) return InvalidParameter;
  if (layout->stride > INT32_MAX) return OutOfMemory;

  auto* image = new (std::nothrow) GpImage;
  if (!image) return OutOfMemory;
  image->format = PixelFormat24bppRGB;
  image->width = layout->width;
  image->height = layout->height;
  // A bottom-up frame's picture starts at its last row in memory.
  image->external = layout->Row(static_cast<uint8_t*>(gdiBitmapData), 0);
  // Belongs with the row 0 address above: ReadView passes both on unchanged, so this has to be the
  // signed step from one picture row to the next.
  image->externalStride = layout->PictureStride();
  *bitmap = image;
  return Ok;
}

GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                   GpBitmap** bitmap) {
  if (GpStatus s = gp::Enter("GdipCreateBitmapFromScan0"); s != Ok) return s;
  if (!bitmap || width <= 0 || height <= 0) return InvalidParameter;
  // Known formats without support here report NotImplemented; the check below answers
  // InvalidParameter for the rest.
  if (format == PixelFormat32bppRGB || format == PixelFormat32bppPARGB) return NotImplemented;
  if (!gp::IsCoreFormat(format)) return InvalidParameter;
  if (width > gp::kMaxImageSide || height > gp::kMaxImageSide) return InvalidParameter;
  const int bpp = gp::BytesPerPixel(format);
  const int64_t rowBytes = int64_t{width} * bpp;

  if (scan0) {
    // Caller memory: rows are whole 32-bit words apart, up or down.
    const int64_t magnitude = stride < 0 ? -int64_t{stride} : stride;
    // A 24-bit image 5 pixels wide has 15-byte rows, so a stride of 16 or -16 passes, while 15 is
    // not a multiple of 4 and 12 is too short. The magnitude is taken in 64 bits because negating
    // the lowest int would overflow.
    if (magnitude < rowBytes || magnitude % 4 != 0) return InvalidParameter;
    auto* image = new (std::nothrow) GpImage;
    if (!image) return OutOfMemory;
    image->format = format;
    image->width = width;
    image->height = height;
    // With a negative stride scan0 is still the top picture row, and later rows lie at lower
    // addresses. The memory stays the caller's.
    image->external = scan0;
    image->externalStride = stride;
    *bitmap = image;
    return Ok;
  }

  // Own memory (the stride is ours to choose): rows padded to 4 bytes, made on
  // first use and all zero until written.
  const std::optional<qv::DibLayout> own = qv::DibLayout::Make(width, height, bpp, false, gp::kMaxOwnImageBytes);
  if (!own) return OutOfMemory;
  const int64_t ownStride = own->stride;
  auto* image = new (std::nothrow) GpImage;
  if (!image) return OutOfMemory;
  // The store starts without data, which is what makes ReadView return false until WriteView
  // allocates the pixels.
  image->store = std::shared_ptr<gp::PixelStore>(new (std::nothrow) gp::PixelStore);
  if (!image->store) {
    delete image;
    return OutOfMemory;
  }
  image->store->stride = ownStride;
  image->format = format;
  image->width = width;
  image->height = height;
  image->ownStride = ownStride;
  *bitmap = image;
  return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  if (GpStatus s = gp::Enter("GdipGetImageWidth"); s != Ok) return s;
  if (!image || !width) return InvalidParameter;
  *width = static_cast<UINT>(image->width);
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  if (GpStatus s = gp::Enter("GdipGetImageHeight"); s != Ok) return s;
  if (!image || !height) return InvalidParameter;
  *height = static_cast<UINT>(image->height);
  return Ok;
}

GpStatus GdipDisposeImage(GpImage* image) {
  if (GpStatus s = gp::Enter("GdipDisposeImage"); s != Ok) return s;
  if (!image) return InvalidParameter;
  // A surface still open on it keeps it alive until the surface is deleted.
  image->disposed = true;
  // With no surface open this deletes the image at once, so nothing may touch it afterwards.
  gp::ReleaseImageIfUnused(image);
  return Ok;
}

// Gives the caller a pointer to the image's own pixels when the formats match, otherwise to a
// converted buffer that GdipBitmapUnlockBits writes back. The lock fields are set only at the end,
// so a failed call leaves the bitmap unlocked.
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                            BitmapData* lockedBitmapData) {
  if (GpStatus s = gp::Enter("GdipBitmapLockBits"); s != Ok) return s;
  if (!bitmap || !lockedBitmapData) return InvalidParameter;
  if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0) return InvalidParameter;
  if (flags & ~static_cast<UINT>(ImageLockModeRead | ImageLockModeWrite | ImageLockModeUserInputBuf)) {
    return InvalidParameter;
  }
  // Checked after the unknown bits, so a valid flag that is not supported is told apart from a
  // meaningless one.
  if (flags & ImageLockModeUserInputBuf) return NotImplemented;
  if (!gp::IsCoreFormat(format)) return format == PixelFormat32bppRGB || format == PixelFormat32bppPARGB
                                            ? NotImplemented
                                            : InvalidParameter;
  // A 24-bit lock of a 32-bit image would drop the alpha on the way back.
  if (format == PixelFormat24bppRGB && bitmap->format != PixelFormat24bppRGB) return NotImplemented;
  // There is one set of lock fields per bitmap, so a second lock, even a read-only one, has to
  // wait for the unlock.
  if (bitmap->locked) return WrongState;
  const GpRect r = rect ? *rect : GpRect{0, 0, bitmap->width, bitmap->height};
  if (!gp::ValidLockRect(bitmap, r)) return InvalidParameter;

  // ReadView does not settle a pending turn itself, so a read-only lock depends on this call.
  if (!gp::SettleTurn(bitmap)) return OutOfMemory;
  // A read-only lock shares the pixels; only a writer takes its own copy.
  gp::PixelView view;
  const bool haveView = (flags & ImageLockModeWrite) ? gp::WriteView(bitmap, &view) : gp::ReadView(bitmap, &view);
  // A bitmap never written has no pixels for ReadView to find; a read-only lock then has WriteView
  // allocate them.
  if (!haveView && !gp::WriteView(bitmap, &view)) return OutOfMemory;

  BitmapData out{};
  out.Width = static_cast<UINT>(r.Width);
  out.Height = static_cast<UINT>(r.Height);
  out.PixelFormat = format;
  if (format == bitmap->format) {
    // In place: the caller reads and rewrites the image's own pixels.
    if (view.stride > INT32_MAX || view.stride < INT32_MIN) return NotImplemented;
    // This is the whole image's stride, not the rectangle's: a 10-pixel-wide lock of a 24-bit
    // image with 300-byte rows still steps 300 bytes.
    out.Stride = static_cast<INT>(view.stride);
    out.Scan0 = view.At(r.X, r.Y);
  } else {
    // 32-bit ARGB view of a 24-bit image: converted out now, back at unlock.
    const std::optional<qv::DibLayout> layout = qv::DibLayout::Make(r.Width, r.Height, 4, false);
    if (!layout || layout->stride > INT32_MAX) return OutOfMemory;
    const size_t stride = static_cast<size_t>(layout->stride);
    auto buffer = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[layout->totalBytes]);
    if (!buffer) return OutOfMemory;
    const gp::raster::RowFn convert = gp::raster::Active().convert[gp::raster::kRgb24][gp::raster::kArgb32];
    // Done for write-only locks too: unlock converts the whole rectangle back, so pixels the
    // caller leaves alone must already be in the buffer.
    for (int y = 0; y < r.Height; ++y) convert(buffer.get() + stride * y, view.At(r.X, r.Y + y), r.Width);
    out.Stride = static_cast<INT>(stride);
    out.Scan0 = buffer.get();
    // Moving the unique_ptr does not move the memory, so the Scan0 taken above stays valid until
    // unlock.
    bitmap->lockBuffer = std::move(buffer);
    bitmap->lockBufferStride = static_cast<ptrdiff_t>(stride);
  }
  out.Reserved = reinterpret_cast<UINT_PTR>(bitmap);
  bitmap->locked = true;
  bitmap->lockFlags = flags;
  bitmap->lockRect = r;
  bitmap->lockFormat = format;
  *lockedBitmapData = out;
  return Ok;
}

// Works from the lock fields kept in the bitmap; the caller's BitmapData is only checked for null.
// An in-place lock has no buffer, and its writes are already in the image.
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedBitmapData) {
  if (GpStatus s = gp::Enter("GdipBitmapUnlockBits"); s != Ok) return s;
  if (!bitmap || !lockedBitmapData) return InvalidParameter;
  if (!bitmap->locked) return WrongState;
  if (bitmap->lockBuffer && (bitmap->lockFlags & ImageLockModeWrite)) {
    gp::PixelView view;
    // The view is fetched anew instead of being kept from the lock, so a store that has become
    // shared since then is copied before it is written.
    if (gp::WriteView(bitmap, &view)) {
      const GpRect& r = bitmap->lockRect;
      const gp::raster::RowFn convert = gp::raster::Active().convert[gp::raster::kArgb32][gp::raster::kRgb24];
      for (int y = 0; y < r.Height; ++y) {
        // Only the locked rectangle is written, and the alpha the caller set is dropped because
        // the image has no room for it.
        convert(view.At(r.X, r.Y + y), bitmap->lockBuffer.get() + bitmap->lockBufferStride * y, r.Width);
      }
    }
  }
  // Frees the converted pixels, so the Scan0 from such a lock is invalid from here on.
  bitmap->lockBuffer.reset();
  bitmap->locked = false;
  bitmap->lockFlags = 0;
  return Ok;
}

}  // extern "C"
