/* Device-independent bitmap records, with their exact binary layouts. */
#ifndef QV_WIN32_WINGDI_H
#define QV_WIN32_WINGDI_H

#include "quorvane/com.h"

#pragma pack(push, 2)
/* Two-byte packing lowers the alignment to 2, so the header can directly follow a 14-byte bitmap
   file header; the size is 40 bytes with or without it. */
typedef struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight; /* positive: rows stored bottom-up */
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;
#pragma pack(pop)

typedef struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  /* First entry of a table that may run on past the record: 256 colours take 44 + 255 * 4 = 1064
     bytes. */
  RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT;

#define BI_RGB 0
#define BI_BITFIELDS 3

#ifdef __cplusplus
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(BITMAPINFO) == 44, "BITMAPINFO is 44 bytes");
static_assert(sizeof(RECT) == 16, "RECT is 16 bytes");
#endif

#endif /* QV_WIN32_WINGDI_H */
