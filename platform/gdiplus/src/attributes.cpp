// Image attributes: the colour matrix of an image drawing. The negative is the one
// matrix besides the identity that the drawing applies, exactly, in its row loops.
#include <new>

#include "gp_internal.h"

namespace gp {
namespace {

enum class MatrixKind { Identity, Negative, Other };

MatrixKind KindOf(const ColorMatrix& c) {
  // Row i is what component i (r, g, b, a, 1) adds to each output component.
  static const REAL kIdentity[5][5] = {
      {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}};
  static const REAL kNegative[5][5] = {
      {-1, 0, 0, 0, 0}, {0, -1, 0, 0, 0}, {0, 0, -1, 0, 0}, {0, 0, 0, 1, 0}, {1, 1, 1, 0, 1}};
  bool identity = true;
  bool negative = true;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      identity = identity && c.m[i][j] == kIdentity[i][j];
      negative = negative && c.m[i][j] == kNegative[i][j];
    }
  }
  return identity ? MatrixKind::Identity : negative ? MatrixKind::Negative : MatrixKind::Other;
}

}  // namespace
}  // namespace gp

extern "C" {

GpStatus GdipCreateImageAttributes(GpImageAttributes** imageattr) {
  if (GpStatus s = gp::Enter("GdipCreateImageAttributes"); s != Ok) return s;
  if (!imageattr) return InvalidParameter;
  auto* a = new (std::nothrow) GpImageAttributes;
  if (!a) return OutOfMemory;
  *imageattr = a;
  return Ok;
}

GpStatus GdipDisposeImageAttributes(GpImageAttributes* imageattr) {
  if (GpStatus s = gp::Enter("GdipDisposeImageAttributes"); s != Ok) return s;
  if (!imageattr) return InvalidParameter;
  delete imageattr;
  return Ok;
}

GpStatus GdipSetImageAttributesColorMatrix(GpImageAttributes* imageattr, ColorAdjustType type, BOOL enableFlag,
                                           const ColorMatrix* colorMatrix, const ColorMatrix* grayMatrix,
                                           ColorMatrixFlags flags) {
  if (GpStatus s = gp::Enter("GdipSetImageAttributesColorMatrix"); s != Ok) return s;
  (void)grayMatrix;  // read only with ColorMatrixFlagsAltGray, which is not drawn
  if (!imageattr || type < ColorAdjustTypeDefault || type >= ColorAdjustTypeCount) return InvalidParameter;
  if (flags != ColorMatrixFlagsDefault && flags != ColorMatrixFlagsSkipGrays && flags != ColorMatrixFlagsAltGray) {
    return InvalidParameter;
  }
  // Images are drawn with the default and the bitmap settings; the others are
  // kept by nothing here, so setting them changes nothing.
  if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap) return Ok;
  if (!enableFlag) {
    imageattr->negate = false;
    return Ok;
  }
  if (!colorMatrix) return InvalidParameter;
  if (flags != ColorMatrixFlagsDefault) return NotImplemented;
  switch (gp::KindOf(*colorMatrix)) {
    case gp::MatrixKind::Identity: imageattr->negate = false; return Ok;
    case gp::MatrixKind::Negative: imageattr->negate = true; return Ok;
    case gp::MatrixKind::Other: break;
  }
  return NotImplemented;
}

}  // extern "C"
