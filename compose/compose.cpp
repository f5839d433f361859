#include "compose/compose.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "strmbase/media_type.h"
#include "win32/dib_layout.h"

namespace {

struct ImageDeleter {
  void operator()(GpImage* p) const { GdipDisposeImage(p); }
};
struct GraphicsDeleter {
  void operator()(GpGraphics* p) const { GdipDeleteGraphics(p); }
};
using ImagePtr = std::unique_ptr<GpImage, ImageDeleter>;
using GraphicsPtr = std::unique_ptr<GpGraphics, GraphicsDeleter>;

// The turn of each orientation mode 0..11 (modes 8..11 repeat four of the mirrored turns);
// RotateNoneFlipNone makes no call.
constexpr RotateFlipType kRotateFlipOfMode[12] = {
    RotateNoneFlipNone, Rotate90FlipNone, Rotate180FlipNone, Rotate270FlipNone, RotateNoneFlipX, Rotate90FlipX,
    Rotate180FlipX,     Rotate270FlipX,   Rotate180FlipX,    Rotate270FlipX,    RotateNoneFlipX, Rotate90FlipX};

bool IsQuarterTurn(RotateFlipType type) {
  return type == Rotate90FlipNone || type == Rotate270FlipNone || type == Rotate90FlipX || type == Rotate270FlipX;
}

bool TakesScratchRoute(const OverlaySettings& s) {
  auto on = [](const int32_t (&t)[3]) { return t[0] != -1 && t[1] != -1 && t[2] != -1; };
  return s.m_frameAdjustC != -1 || s.m_frameAdjustA != -1 || s.m_frameAdjustB != 0 || s.m_frameNegative == 1 ||
         on(s.m_frameAdjustTripleA) || on(s.m_frameAdjustTripleB);
}

using qv::DibLayout;

bool ReadDescriptor(const AM_MEDIA_TYPE& type, BITMAPINFOHEADER* header) {
  if (type.pbFormat == nullptr || type.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
  memcpy(header, type.pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof *header);
  return true;
}

// The sample's start time and the connection's frame duration (the descriptor was read,
// so the format block holds a whole VIDEOINFOHEADER).
FrameTime TimeOf(IMediaSample* sample, const AM_MEDIA_TYPE& type) {
  FrameTime t;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  t.known = SUCCEEDED(sample->GetTime(&start, &end));
  t.start = t.known ? start : 0;
  REFERENCE_TIME duration = 0;
  memcpy(&duration, type.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), sizeof duration);
  t.averageFrameDuration = duration;
  return t;
}

// The layout of a 24-bit frame that these buffers hold whole, or nothing.
std::optional<DibLayout> FrameFits(const BITMAPINFOHEADER& h, int64_t dataLength, int64_t inSize, int64_t outSize) {
  if (h.biBitCount != 24 || dataLength < 0 || inSize < 0 || outSize < dataLength) return std::nullopt;
  return DibLayout::FromHeader(h, std::min(inSize, outSize));
}

// Zeroes, within the first `dataLength` bytes, what the top-left coverWidth x
// coverHeight pixels of the picture do not cover: the rest of each row, padding
// included, and the bytes past the frame.
void ClearAroundCover(BYTE* out, int64_t dataLength, const DibLayout& f, int coverWidth, int coverHeight) {
  const int64_t coverBytes = int64_t{coverWidth} * 3;
  for (int64_t row = 0; row < f.height; ++row) {
    const int64_t pictureRow = f.bottomUp ? f.height - 1 - row : row;
    const int64_t begin = row * f.stride + (pictureRow < coverHeight ? coverBytes : 0);
    if (begin >= dataLength) break;
    const int64_t end = std::min((row + 1) * f.stride, dataLength);
    if (end > begin) memset(out + begin, 0, static_cast<size_t>(end - begin));
  }
  if (dataLength > f.totalBytes) memset(out + f.totalBytes, 0, static_cast<size_t>(dataLength - f.totalBytes));
}

// Zeroes, within the first `dataLength` bytes, the bytes past the frame.
void ClearPastPicture(BYTE* out, int64_t dataLength, const DibLayout& f) {
  if (dataLength > f.totalBytes) memset(out + f.totalBytes, 0, static_cast<size_t>(dataLength - f.totalBytes));
}

// Zeroes, within the first `dataLength` bytes, the memory rows of picture rows
// top .. top + rows - 1, padding included.
void ClearPictureRows(BYTE* out, int64_t dataLength, const DibLayout& f, int top, int rows) {
  const int64_t firstRow = f.bottomUp ? int64_t{f.height} - top - rows : top;
  const int64_t begin = firstRow * f.stride;
  const int64_t end = std::min(begin + int64_t{rows} * f.stride, dataLength);
  if (end > begin) memset(out + begin, 0, static_cast<size_t>(end - begin));
}

GpStatus DrawWhole(GpGraphics* surface, GpImage* image, const DibLayout& f,
                   const GpImageAttributes* attributes = nullptr) {
  return GdipDrawImageRectRectI(surface, image, 0, 0, f.width, f.height, 0, 0, f.width, f.height, UnitPixel,
                                attributes, nullptr, nullptr);
}

struct AttributesDeleter {
  void operator()(GpImageAttributes* p) const { GdipDisposeImageAttributes(p); }
};
using AttributesPtr = std::unique_ptr<GpImageAttributes, AttributesDeleter>;

// Colours c -> 1 - c, alpha kept; null when the attributes cannot be had.
AttributesPtr NegativeAttributes() {
  GpImageAttributes* made = nullptr;
  if (GdipCreateImageAttributes(&made) != Ok) return nullptr;
  AttributesPtr attributes(made);
  ColorMatrix m{};
  for (int i = 0; i < 3; ++i) m.m[i][i] = -1.0f, m.m[4][i] = 1.0f;
  m.m[3][3] = m.m[4][4] = 1.0f;
  if (GdipSetImageAttributesColorMatrix(attributes.get(), ColorAdjustTypeBitmap, TRUE, &m, nullptr,
                                        ColorMatrixFlagsDefault) != Ok) {
    return nullptr;
  }
  return attributes;
}

std::atomic<bool> g_fusedBaseCopy{true};

// A band's ARGB rows, its 24-bit source rows and the frame rows it is drawn onto
// stay in a core's own cache between the three steps.
constexpr int64_t kBandBytes = 96 * 1024;
std::atomic<int> g_bandRows{-1};

int BandRows(int width) {
  const int set = g_bandRows.load(std::memory_order_relaxed);
  if (set >= 0) return set;
  return static_cast<int>(std::max<int64_t>(1, kBandBytes / (int64_t{width} * 4)));
}

// The scratch route through one frame-sized scratch image: the picture drawn onto
// it, negated when asked, and drawn onto the frame.
void ScratchRouteWhole(GpGraphics* surface, GpImage* inImage, GpBitmap* scratch, const DibLayout& f,
                       bool negative) {
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(scratch, &g);
  GraphicsPtr scratchSurface(g);
  DrawWhole(scratchSurface.get(), inImage, f);
  scratchSurface.reset();
  if (negative) ApplyNegative(inImage, scratch);
  DrawWhole(surface, scratch, f);
}

// The same, band by band: each band of `rows` rows goes through a new scratch image
// of its own, so a band that cannot be drawn holds nothing of another. Three passes
// over a frame-sized ARGB image and a clear of the frame (8 bytes of memory traffic
// per byte of the frame) become one read of the picture and one write of the frame.
// Each band clears its own rows of the frame just before anything is drawn onto
// them, so every byte the plain route clears is still cleared, wherever a draw fails.
void ScratchRouteBanded(GpGraphics* surface, GpImage* inImage, BYTE* out, int64_t dataLength, const DibLayout& f,
                        bool negative, int rows) {
  // What the (turned) picture covers, as the plain route's negative measures it.
  UINT coveredWidth = 0;
  UINT coveredHeight = 0;
  if (negative) {
    GdipGetImageWidth(inImage, &coveredWidth);
    GdipGetImageHeight(inImage, &coveredHeight);
    coveredWidth = std::min(coveredWidth, static_cast<UINT>(f.width));
  }
  for (int top = 0; top < f.height; top += rows) {
    const int bandHeight = std::min(rows, f.height - top);
    ClearPictureRows(out, dataLength, f, top, bandHeight);
    GpBitmap* made = nullptr;
    GdipCreateBitmapFromScan0(f.width, bandHeight, 0, PixelFormat32bppARGB, nullptr, &made);
    ImagePtr band(made);
    GpGraphics* g = nullptr;
    GdipGetImageGraphicsContext(band.get(), &g);
    GraphicsPtr bandSurface(g);
    GdipDrawImageRectRectI(bandSurface.get(), inImage, 0, 0, f.width, bandHeight, 0, top, f.width, bandHeight,
                           UnitPixel, nullptr, nullptr, nullptr);
    bandSurface.reset();
    if (negative && coveredHeight > static_cast<UINT>(top)) {
      NegateTopLeft(band.get(), coveredWidth,
                    std::min(coveredHeight - static_cast<UINT>(top), static_cast<UINT>(bandHeight)));
    }
    GdipDrawImageRectRectI(surface, band.get(), 0, top, f.width, bandHeight, 0, 0, f.width, bandHeight, UnitPixel,
                           nullptr, nullptr, nullptr);
  }
}

// The base picture in one pass: the (turned) input copied straight into the frame,
// its colours negated on the way when asked; the frame bytes the picture does not
// cover are cleared. Where the picture covers the frame, clearing those bytes first
// would be wasted; if the draw fails they are cleared after all, and the frame is
// as if cleared first.
void ComposeBase(GpGraphics* surface, GpImage* inImage, BYTE* out, int64_t dataLength, const DibLayout& f,
                 bool quarterTurned, bool negative, bool images) {
  AttributesPtr attributes;
  if (negative) attributes = NegativeAttributes();
  // A picture that cannot be negated is not drawn at all.
  const bool drawable = images && surface != nullptr && (!negative || attributes);
  // A quarter turn of a frame whose sides differ covers the square of the shorter side.
  const int side = std::min(f.width, f.height);
  const int coverWidth = quarterTurned ? side : f.width;
  const int coverHeight = quarterTurned ? side : f.height;
  if (!drawable) {
    memset(out, 0, static_cast<size_t>(dataLength));
    return;
  }
  ClearAroundCover(out, dataLength, f, coverWidth, coverHeight);
  if (DrawWhole(surface, inImage, f, attributes.get()) != Ok) memset(out, 0, static_cast<size_t>(dataLength));
}

}  // namespace

void SetFusedBaseCopy(bool enabled) { g_fusedBaseCopy.store(enabled, std::memory_order_relaxed); }

HRESULT CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  if (pIn->GetTime(&start, &end) == S_OK) pOut->SetTime(&start, &end);

  LONGLONG mediaStart = 0;
  LONGLONG mediaEnd = 0;
  if (pIn->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) pOut->SetMediaTime(&mediaStart, &mediaEnd);

  HRESULT hr = pIn->IsSyncPoint();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  pOut->SetSyncPoint(hr == S_OK);

  AM_MEDIA_TYPE* type = nullptr;
  pIn->GetMediaType(&type);
  pOut->SetMediaType(type);
  DeleteMediaType(type);

  hr = pIn->IsPreroll();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  pOut->SetPreroll(hr == S_OK);

  hr = pIn->IsDiscontinuity();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  pOut->SetDiscontinuity(hr == S_OK);

  pOut->SetActualDataLength(pIn->GetActualDataLength());
  return S_OK;
}

HRESULT ComposeFrame(IMediaSample* pIn, IMediaSample* pOut, const AM_MEDIA_TYPE& inputType,
                     OverlaySettings& frame, const OverlayDrawing& drawing) {
  BITMAPINFOHEADER descriptor;
  if (!ReadDescriptor(inputType, &descriptor)) return E_FAIL;
  if (descriptor.biWidth == 0 || descriptor.biHeight == 0) return S_FALSE;

  BYTE* in = nullptr;
  BYTE* out = nullptr;
  HRESULT hr = pIn->GetPointer(&in);
  if (FAILED(hr)) return hr;
  hr = pOut->GetPointer(&out);
  if (FAILED(hr)) return hr;

  // Every size is checked before anything is written: a frame that does not fit
  // is a fault upstream, reported rather than drawn out of bounds.
  const int64_t dataLength = pIn->GetActualDataLength();
  const std::optional<DibLayout> fits = FrameFits(descriptor, dataLength, pIn->GetSize(), pOut->GetSize());
  if (in == nullptr || out == nullptr || !fits) return E_FAIL;
  const DibLayout& f = *fits;

  BITMAPINFO header{};
  header.bmiHeader = f.Header();

  GpBitmap* made = nullptr;
  GdipCreateBitmapFromGdiDib(&header, out, &made);
  ImagePtr outImage(made);
  made = nullptr;
  GdipCreateBitmapFromGdiDib(&header, in, &made);
  ImagePtr inImage(made);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(outImage.get(), &g);
  GraphicsPtr surface(g);

  const int mode = frame.m_frameOrientation;
  const RotateFlipType turn = mode >= 1 && mode <= 11 ? kRotateFlipOfMode[mode] : RotateNoneFlipNone;
  // A turn of the input is made only where it is drawn, straight into the frame.
  const bool turned = turn != RotateNoneFlipNone && GdipImageRotateFlip(inImage.get(), turn) == Ok;

  const bool scratchRoute = TakesScratchRoute(frame);
  if (!scratchRoute || g_fusedBaseCopy.load(std::memory_order_relaxed)) {
    ComposeBase(surface.get(), inImage.get(), out, dataLength, f, turned && IsQuarterTurn(turn),
                scratchRoute && frame.m_frameNegative != 0, outImage && inImage);
  } else {
    ImagePtr scratch;
    const int bandRows = BandRows(f.width);
    if (bandRows > 0 && bandRows < f.height) {
      ClearPastPicture(out, dataLength, f);  // the bands clear the frame's rows
      ScratchRouteBanded(surface.get(), inImage.get(), out, dataLength, f, frame.m_frameNegative != 0, bandRows);
    } else {
      // Without the frame's scratch image the route draws nothing.
      memset(out, 0, static_cast<size_t>(dataLength));
      made = nullptr;
      GdipCreateBitmapFromScan0(f.width, f.height, 0, PixelFormat32bppARGB, nullptr, &made);
      scratch.reset(made);
      ScratchRouteWhole(surface.get(), inImage.get(), scratch.get(), f, frame.m_frameNegative != 0);
    }
  }

  for (int i = 0; i < kMaxOverlayItems; ++i) {
    if (frame.m_imageVisible[i] != 0 && frame.m_imageFile[i][0] != 0) {
      drawing.image(frame, i, f.width, f.height, surface.get());
    }
    const bool hasText = frame.m_textString[i][0] != 0 || frame.m_textFile[i][0] != 0;
    if (frame.m_textVisible[i] != 0 && hasText && frame.m_textFontName[i][0] != 0) {
      drawing.text(frame, i, f.width, f.height, surface.get());
    }
  }
  if (frame.m_dateVisible != 0) drawing.stamp(frame, TimeOf(pIn, inputType), surface.get());

  // Released in reverse order of making: surface, input, output.
  surface.reset();
  inImage.reset();
  outImage.reset();
  return S_OK;
}

void SetScratchRouteBandRows(int rows) { g_bandRows.store(rows < 0 ? -1 : rows, std::memory_order_relaxed); }

HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut, const AM_MEDIA_TYPE& inputType,
                  COverlaySettingsStore& store, OverlaySettings& frame, const OverlayDrawing& drawing) {
  // A video sample's media time is its frame number: updates stated for a frame land by it.
  LONGLONG mediaStart = 0, mediaEnd = 0;
  const bool numbered = pIn->GetMediaTime(&mediaStart, &mediaEnd) == S_OK;
  store.Snapshot(frame, numbered ? &mediaStart : nullptr);
  HRESULT hr = CopySampleProperties(pIn, pOut);
  if (FAILED(hr)) return hr;
  return ComposeFrame(pIn, pOut, inputType, frame, drawing);
}
