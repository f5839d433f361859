// Small helpers shared by the overlay drawings: owning handles for drawing
// objects, colour words and the conversion of settings strings to UTF-16.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>

#include "gdiplus/gdiplus_flat.h"
#include "win32/text.h"

#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0
#endif

namespace qv_draw {

template <auto Release>
struct GpRelease {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};

using ImagePtr = std::unique_ptr<GpImage, GpRelease<GdipDisposeImage>>;
using GraphicsPtr = std::unique_ptr<GpGraphics, GpRelease<GdipDeleteGraphics>>;
using FamilyPtr = std::unique_ptr<GpFontFamily, GpRelease<GdipDeleteFontFamily>>;
using FontPtr = std::unique_ptr<GpFont, GpRelease<GdipDeleteFont>>;
using StringFormatPtr = std::unique_ptr<GpStringFormat, GpRelease<GdipDeleteStringFormat>>;
using BrushPtr = std::unique_ptr<GpBrush, GpRelease<GdipDeleteBrush>>;
using PenPtr = std::unique_ptr<GpPen, GpRelease<GdipDeletePen>>;
using PathPtr = std::unique_ptr<GpPath, GpRelease<GdipDeletePath>>;

// The 32-bit colour word handed to the drawing services.
constexpr ARGB MakeArgb(BYTE alpha, BYTE red, BYTE green, BYTE blue) {
  return (static_cast<ARGB>(alpha) << 24) | (static_cast<ARGB>(red) << 16) | (static_cast<ARGB>(green) << 8) |
         static_cast<ARGB>(blue);
}

// UTF-16 units of the conversion buffers for names and paths, terminator included.
inline constexpr int kWideNameUnits = 260;

// Converts the zero-terminated ANSI string held in a field of `fieldBytes` bytes
// into `out` (zero-terminated) and gives its length in units. Reads nothing past
// the field, even when a record copy lost its terminator. A string that does not
// convert into the buffer gives the empty string: nothing is drawn from half a name.
int ToWide(const char* field, size_t fieldBytes, WCHAR* out, int outUnits);

template <class Field, size_t N>
int ToWide(const Field& field, WCHAR (&out)[N]) {
  return ToWide(std::data(field), std::size(field), out, static_cast<int>(N));
}

// Over w x h ARGB words, rows `pitch` words apart: a pixel whose colour matches
// `key` (0xRRGGBB) exactly becomes transparent, every other pixel takes `alpha`;
// colours are kept. Four pixels per step; ApplyKeyAndAlphaPlain is the one-by-one
// reference it is tested against.
void ApplyKeyAndAlpha(DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h, DWORD key, BYTE alpha);
void ApplyKeyAndAlphaPlain(DWORD* first, std::ptrdiff_t pitch, UINT w, UINT h, DWORD key, BYTE alpha);

}  // namespace qv_draw
