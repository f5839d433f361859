/* Drawing services: the flat drawing API the overlay filter calls, on our own back end.
 *
 * C linkage, status codes as results, opaque handles. Every call checks its
 * pointers and arguments (a null handle or out pointer gives InvalidParameter);
 * calls made outside any GdiplusStartup/GdiplusShutdown session give
 * GdiplusNotInitialized. 32-bit ARGB images are not premultiplied. */
#ifndef QV_GDIPLUS_FLAT_H
#define QV_GDIPLUS_FLAT_H

#include "quorvane/com.h"
#include "win32/wingdi.h" /* BITMAPINFO, BITMAPINFOHEADER, RGBQUAD */

/* Declares the types and C entry points through which a caller draws pictures, text and outlines
   onto a bitmap. A session is opened first, an image is created or loaded, a graphics handle is
   taken from it, and the draw calls go through that handle. Fonts, formats, brushes, pens and
   attributes are built beforehand and passed to those calls. A new handle comes back through an
   out pointer and may be used only when the returned status is Ok. Handles are released by the
   matching delete or dispose call before the session closes. Finished pixels are reached by
   locking the bitmap. */
QV_EXTERN_C_BEGIN

typedef float REAL;
/* Alpha sits in the top byte, then red, green and blue: 0x80FF0000 is red at about half opacity. A
   colour written without its top byte has alpha 0 and is fully transparent. */
typedef DWORD ARGB;
typedef WORD LANGID;
typedef INT PixelFormat;

/* Ok is zero, so a plain non-zero test catches every failure. */
typedef enum GpStatus {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
  ProfileNotFound = 21
} GpStatus;
typedef GpStatus Status;

/* Bits 8 to 15 hold the bits per pixel: 0x18 is 24 and 0x20 is 32. The three 32-bit formats have
   the same size but are not interchangeable: RGB ignores the fourth byte, ARGB keeps colour and
   alpha apart, and PARGB stores colour already multiplied by alpha, so full red at alpha 128 is
   stored as red 128. */
#define PixelFormat24bppRGB ((PixelFormat)0x00021808)
#define PixelFormat32bppRGB ((PixelFormat)0x00022009)
#define PixelFormat32bppARGB ((PixelFormat)0x0026200A)
#define PixelFormat32bppPARGB ((PixelFormat)0x000E200B)

/* A point is 1/72 inch and a document unit 1/300 inch, so converting either to pixels needs the
   surface's resolution. */
typedef enum GpUnit {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6
} GpUnit;
typedef GpUnit Unit;

/* The value is the number of clockwise quarter turns, plus 4 for a left-right mirror applied after
   the turn: Rotate270FlipX is 3 + 4 = 7. A top-bottom mirror needs no value of its own, as it
   equals Rotate180FlipX. */
typedef enum RotateFlipType {
  RotateNoneFlipNone = 0,
  Rotate90FlipNone = 1,
  Rotate180FlipNone = 2,
  Rotate270FlipNone = 3,
  RotateNoneFlipX = 4,
  Rotate90FlipX = 5,
  Rotate180FlipX = 6,
  Rotate270FlipX = 7
} RotateFlipType;

/* These are bits to be combined: bold 1 with underline 4 gives 5, which has no name here. That is
   why the font and path calls take the style as INT. */
typedef enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8
} FontStyle;

/* The modes differ where outlines overlap. Inside two loops running the same way the count is 2:
   alternate sees an even number and leaves a hole, winding sees a non-zero one and fills. */
typedef enum GpFillMode { FillModeAlternate = 0, FillModeWinding = 1 } GpFillMode;
typedef GpFillMode FillMode;

typedef enum GpWrapMode {
  WrapModeTile = 0,
  WrapModeTileFlipX = 1,
  WrapModeTileFlipY = 2,
  WrapModeTileFlipXY = 3,
  WrapModeClamp = 4
} GpWrapMode;
typedef GpWrapMode WrapMode;

/* Bits, combined in the flags of GdipBitmapLockBits: reading and writing together is 1 | 2 = 3.
   With the user buffer bit the caller sets Scan0 and Stride before locking. */
typedef enum ImageLockMode {
  ImageLockModeRead = 1,
  ImageLockModeWrite = 2,
  ImageLockModeUserInputBuf = 4
} ImageLockMode;

/* 53 patterns, 0 to 52, each 8x8 pixels anchored at the surface origin. */
typedef enum GpHatchStyle {
  HatchStyleHorizontal = 0,
  HatchStyleVertical = 1,
  HatchStyleForwardDiagonal = 2,
  HatchStyleBackwardDiagonal = 3,
  HatchStyleCross = 4,
  HatchStyleDiagonalCross = 5,
  HatchStyle05Percent = 6,
  HatchStyle10Percent = 7,
  HatchStyle20Percent = 8,
  HatchStyle25Percent = 9,
  HatchStyle30Percent = 10,
  HatchStyle40Percent = 11,
  HatchStyle50Percent = 12,
  HatchStyle60Percent = 13,
  HatchStyle70Percent = 14,
  HatchStyle75Percent = 15,
  HatchStyle80Percent = 16,
  HatchStyle90Percent = 17,
  HatchStyleLightDownwardDiagonal = 18,
  HatchStyleLightUpwardDiagonal = 19,
  HatchStyleDarkDownwardDiagonal = 20,
  HatchStyleDarkUpwardDiagonal = 21,
  HatchStyleWideDownwardDiagonal = 22,
  HatchStyleWideUpwardDiagonal = 23,
  HatchStyleLightVertical = 24,
  HatchStyleLightHorizontal = 25,
  HatchStyleNarrowVertical = 26,
  HatchStyleNarrowHorizontal = 27,
  HatchStyleDarkVertical = 28,
  HatchStyleDarkHorizontal = 29,
  HatchStyleDashedDownwardDiagonal = 30,
  HatchStyleDashedUpwardDiagonal = 31,
  HatchStyleDashedHorizontal = 32,
  HatchStyleDashedVertical = 33,
  HatchStyleSmallConfetti = 34,
  HatchStyleLargeConfetti = 35,
  HatchStyleZigZag = 36,
  HatchStyleWave = 37,
  HatchStyleDiagonalBrick = 38,
  HatchStyleHorizontalBrick = 39,
  HatchStyleWeave = 40,
  HatchStylePlaid = 41,
  HatchStyleDivot = 42,
  HatchStyleDottedGrid = 43,
  HatchStyleDottedDiamond = 44,
  HatchStyleShingle = 45,
  HatchStyleTrellis = 46,
  HatchStyleSphere = 47,
  HatchStyleSmallGrid = 48,
  HatchStyleSmallCheckerBoard = 49,
  HatchStyleLargeCheckerBoard = 50,
  HatchStyleOutlinedDiamond = 51,
  HatchStyleSolidDiamond = 52,
  /* One past the last pattern, for range checks; it is not a pattern itself. */
  HatchStyleTotal = 53
} GpHatchStyle;
typedef GpHatchStyle HatchStyle;

typedef struct RectF {
  REAL X, Y, Width, Height;
} RectF;
typedef RectF GpRectF;

/* Holds a size, not the right and bottom edges a Win32 RECT has: X 10 with Width 5 covers pixels
   10 to 14. */
typedef struct Rect {
  INT X, Y, Width, Height;
} Rect;
typedef Rect GpRect;

typedef struct BitmapData {
  UINT Width;
  UINT Height;
  /* Bytes from one row to the next, so row y starts at Scan0 + y * Stride. Stepping by the pixel
     size alone goes wrong where rows are padded: five 24-bit pixels take 15 bytes, but 16 when
     aligned to 4. A negative value means the rows run upwards in memory. */
  INT Stride;
  PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
} BitmapData;

/* A colour matrix maps the row (r, g, b, a, 1), each in 0..1, to the drawn
 * colour: element [i][j] is what component i adds to component j. */
typedef struct ColorMatrix {
  /* The last row is the constant offset. The negative has -1 on the colour diagonal and 1 in the
     last row's colour columns, so red 0.25 becomes -0.25 + 1 = 0.75. */
  REAL m[5][5];
} ColorMatrix;

typedef enum ColorMatrixFlags {
  ColorMatrixFlagsDefault = 0,
  ColorMatrixFlagsSkipGrays = 1,
  ColorMatrixFlagsAltGray = 2
} ColorMatrixFlags;

typedef enum ColorAdjustType {
  ColorAdjustTypeDefault = 0,
  ColorAdjustTypeBitmap = 1,
  ColorAdjustTypeBrush = 2,
  ColorAdjustTypePen = 3,
  ColorAdjustTypeText = 4,
  ColorAdjustTypeCount = 5,
  ColorAdjustTypeAny = 6
} ColorAdjustType;

typedef struct GdiplusStartupInput {
  UINT32 GdiplusVersion;
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
} GdiplusStartupInput;

/* Opaque handles. A bitmap is an image; every brush kind is a brush. */
typedef struct GpImage GpImage;
/* An alias, not a separate type: bitmaps go to the image calls without a cast and are released
   with GdipDisposeImage. */
typedef GpImage GpBitmap;
typedef struct GpGraphics GpGraphics;
typedef struct GpFontFamily GpFontFamily;
typedef struct GpFontCollection GpFontCollection;
typedef struct GpFont GpFont;
typedef struct GpStringFormat GpStringFormat;
typedef struct GpBrush GpBrush;
/* The brush kinds share one type, so GdipFillPath and GdipDrawString take any of them and
   GdipDeleteBrush releases them all. */
typedef GpBrush GpSolidFill;
typedef GpBrush GpHatch;
typedef GpBrush GpTexture;
typedef struct GpPen GpPen;
typedef struct GpPath GpPath;
typedef struct GpImageAttributes GpImageAttributes;
/* Receives the draw call's callbackData; returning TRUE asks for the drawing to stop. */
typedef BOOL (*DrawImageAbort)(void* data);

#ifndef QV_GDIPLUS_API
/* Keeps the functions exported when the library is built with hidden symbols by default. A build
   may define the macro beforehand to replace this. */
#define QV_GDIPLUS_API __attribute__((visibility("default")))
#endif

/* Sessions are counted; the back end lives while at least one is open. */
QV_GDIPLUS_API GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
/* Takes the token its own GdiplusStartup gave. After two startups, one shutdown still leaves the
   back end running. */
QV_GDIPLUS_API void GdiplusShutdown(ULONG_PTR token);

/* Images */
QV_GDIPLUS_API GpStatus GdipCreateBitmapFromGdiDib(const BITMAPINFO* gdiBitmapInfo, void* gdiBitmapData,
                                                   GpBitmap** bitmap);
/* The stride is in bytes, not pixels: 100 pixels of 32 bits need at least 400. */
QV_GDIPLUS_API GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format,
                                                  BYTE* scan0, GpBitmap** bitmap);
QV_GDIPLUS_API GpStatus GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap);
QV_GDIPLUS_API GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
QV_GDIPLUS_API GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
QV_GDIPLUS_API GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
QV_GDIPLUS_API GpStatus GdipDisposeImage(GpImage* image);
/* Changes the image in place. A quarter turn swaps the sides, 640 x 480 becoming 480 x 640, so
   sizes read earlier must be read again. */
QV_GDIPLUS_API GpStatus GdipImageRotateFlip(GpImage* image, RotateFlipType type);
QV_GDIPLUS_API GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                                           BitmapData* lockedBitmapData);
/* Takes the same BitmapData the lock filled. Pointers into Scan0 must not be used after this call. */
QV_GDIPLUS_API GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedBitmapData);

/* Surfaces and image drawing */
QV_GDIPLUS_API GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
/* Delete the graphics before disposing of the image it draws on. */
QV_GDIPLUS_API GpStatus GdipDeleteGraphics(GpGraphics* graphics);
QV_GDIPLUS_API GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty,
                                               INT dstwidth, INT dstheight, INT srcx, INT srcy, INT srcwidth,
                                               INT srcheight, GpUnit srcUnit,
                                               const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                               void* callbackData);
/* Fractional form of the call above. Differing rectangle sizes scale the picture: a source 100
   wide drawn 50 wide is halved. */
QV_GDIPLUS_API GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty,
                                              REAL dstwidth, REAL dstheight, REAL srcx, REAL srcy, REAL srcwidth,
                                              REAL srcheight, GpUnit srcUnit,
                                              const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                              void* callbackData);

/* Image attributes for drawing images. Colour matrices: the identity and the
 * negative (each colour c becomes 1 - c, alpha kept) are drawn exactly; any other
 * matrix gives NotImplemented and leaves the attributes as they were. */
QV_GDIPLUS_API GpStatus GdipCreateImageAttributes(GpImageAttributes** imageattr);
QV_GDIPLUS_API GpStatus GdipDisposeImageAttributes(GpImageAttributes* imageattr);
/* The matrix takes effect only in draw calls that are handed these attributes. */
QV_GDIPLUS_API GpStatus GdipSetImageAttributesColorMatrix(GpImageAttributes* imageattr, ColorAdjustType type,
                                                          BOOL enableFlag, const ColorMatrix* colorMatrix,
                                                          const ColorMatrix* grayMatrix, ColorMatrixFlags flags);

/* Fonts and text */
QV_GDIPLUS_API GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection,
                                                     GpFontFamily** fontFamily);
/* Needs no name, so it can stand in when a named family is not found. */
QV_GDIPLUS_API GpStatus GdipGetGenericFontFamilySansSerif(GpFontFamily** nativeFamily);
QV_GDIPLUS_API GpStatus GdipDeleteFontFamily(GpFontFamily* fontFamily);
/* The size is measured in the given unit: 12 points are 12 / 72 inch, or 16 pixels at 96 dots per
   inch. */
QV_GDIPLUS_API GpStatus GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, Unit unit,
                                       GpFont** font);
QV_GDIPLUS_API GpStatus GdipDeleteFont(GpFont* font);
QV_GDIPLUS_API GpStatus GdipCreateStringFormat(INT formatAttributes, LANGID language, GpStringFormat** format);
QV_GDIPLUS_API GpStatus GdipDeleteStringFormat(GpStringFormat* format);
QV_GDIPLUS_API GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                                       const RectF* layoutRect, const GpStringFormat* stringFormat,
                                       const GpBrush* brush);

/* Paths */
QV_GDIPLUS_API GpStatus GdipCreatePath(GpFillMode brushMode, GpPath** path);
QV_GDIPLUS_API GpStatus GdipDeletePath(GpPath* path);
/* Takes no unit, unlike GdipCreateFont, so a size in points must be converted first to match text
   drawn with a font. */
QV_GDIPLUS_API GpStatus GdipAddPathString(GpPath* path, const WCHAR* string, INT length,
                                          const GpFontFamily* family, INT style, REAL emSize,
                                          const RectF* layoutRect, const GpStringFormat* format);
QV_GDIPLUS_API GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
/* The pen is centred on the outline: a width of 4 puts 2 inside the shape, which covers the edge
   of an earlier fill. */
QV_GDIPLUS_API GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);

/* Pens and brushes */
QV_GDIPLUS_API GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
QV_GDIPLUS_API GpStatus GdipDeletePen(GpPen* pen);
QV_GDIPLUS_API GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
QV_GDIPLUS_API GpStatus GdipCreateHatchBrush(GpHatchStyle hatchstyle, ARGB forecol, ARGB backcol, GpHatch** brush);
QV_GDIPLUS_API GpStatus GdipCreateTexture(GpImage* image, GpWrapMode wrapmode, GpTexture** texture);
QV_GDIPLUS_API GpStatus GdipDeleteBrush(GpBrush* brush);

QV_EXTERN_C_END

#endif /* QV_GDIPLUS_FLAT_H */
