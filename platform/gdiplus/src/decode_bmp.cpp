// BMP and ICO, our own readers. Every offset and length is checked against the
// bytes actually there before it is used; a file that ends early fails.
#include <cstring>
#include <vector>

#include "gp_decode.h"
#include "win32/dib_layout.h"

namespace gp {
namespace {

// Turns BMP files and icons into 32-bit B, G, R, A pictures stored top row first. DecodeBmp and
// DecodeIco find the DIB header and hand it to ParseDib, which fills a Dib with size, channel
// masks, palette and the offset where the header data ends. DecodeDib then allocates the picture
// and sends the pixel data to DecodeRows or DecodeRle. ParseDib has to succeed first, since the
// later steps rely on its limits. Both entry points build a local result and move it to the caller
// only on success.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// One colour channel inside a pixel word, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  // Derives shift and max from the mask. For 0x03E0 the lowest set bit gives shift 5 and leaves
  // bits 0x1F, so max is 31. A zero mask is accepted and means the channel is absent. That early
  // return also keeps the shift loop below from running without end.
  static bool Make(uint32_t mask, Channel* c) {
    c->mask = mask;
    if (!mask) return true;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint32_t bits = mask >> shift;
    // A contiguous run shifted down is one less than a power of two, so adding 1 shares no bit
    // with it: 0x1F & 0x20 is 0. A mask with a gap, such as 0x5, gives 5 & 6 = 4 and is refused.
    if (bits & (bits + 1)) return false;  // not one contiguous run of bits
    c->shift = shift;
    c->max = bits;
    return true;
  }
  // Scales to 0..255 with rounding. With max 31 a value of 16 becomes (4080 + 15) / 31 = 132, and
  // 31 becomes 255. The product is taken in 64 bits because a wide mask would overflow 32. The
  // absent value stands in for a channel without a mask, which also avoids dividing by a zero max.
  uint8_t Get(uint32_t v, uint8_t absent) const {
    if (!mask) return absent;
    const uint64_t x = (v & mask) >> shift;
    return static_cast<uint8_t>((x * 255 + max / 2) / max);
  }
};

struct Dib {
  int64_t width = 0;
  int64_t height = 0;  // rows of the picture (positive)
  bool topDown = false;
  int bpp = 0;
  uint32_t compression = kRgb;
  Channel r, g, b, a;
  std::vector<uint32_t> palette;  // B, G, R, A words
  // Counted from the start of the DIB header, not from the start of the file.
  size_t headerEnd = 0;           // offset just past header, masks and palette
};

// Parses a DIB header at p (avail bytes from p to the end of the data).
// icoHalfHeight: the header of an icon image counts the mask rows in its height.
GpStatus ParseDib(const uint8_t* p, size_t avail, bool icoHalfHeight, Dib* dib) {
  if (avail < 4) return UnknownImageFormat;
  const uint32_t hsize = U32(p);
  // The 12-byte core header has unsigned 16-bit sizes, so it cannot describe a top-down picture,
  // and it has no compression field.
  if (hsize == 12) {
    if (avail < 12) return UnknownImageFormat;
    dib->width = U16(p + 4);
    dib->height = U16(p + 6);
    dib->bpp = U16(p + 10);
    dib->compression = kRgb;
  } else if (hsize == 40 || hsize == 52 || hsize == 56 || hsize == 64 || hsize == 108 || hsize == 124) {
    if (avail < hsize) return UnknownImageFormat;
    dib->width = S32(p + 4);
    const int64_t h = S32(p + 8);
    dib->topDown = h < 0;
    // The height is widened to 64 bits before negation, so even the lowest 32-bit value,
    // -2147483648, turns positive without overflow.
    dib->height = h < 0 ? -h : h;
    dib->bpp = U16(p + 14);
    dib->compression = U32(p + 16);
  } else {
    return UnknownImageFormat;
  }
  if (icoHalfHeight) {
    // The stored height covers colour rows plus mask rows, so a 32-row icon says 64. An odd total
    // cannot be split in two.
    if (dib->topDown || dib->height % 2) return UnknownImageFormat;
    dib->height /= 2;
  }
  if (dib->width <= 0 || dib->height <= 0) return UnknownImageFormat;
  // Runs after the halving, so the limit applies to the real picture. Later casts of width and
  // height to int rely on it.
  if (GpStatus s = CheckDecodeSize(dib->width, dib->height); s != Ok) return s;

  const int bpp = dib->bpp;
  const uint32_t comp = dib->compression;
  const bool paletted = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8;
  if (!paletted && bpp != 16 && bpp != 24 && bpp != 32) return UnknownImageFormat;
  if (comp == kRle8 && bpp != 8) return UnknownImageFormat;
  if (comp == kRle4 && bpp != 4) return UnknownImageFormat;
  if ((comp == kBitfields || comp == kAlphaBitfields) && bpp != 16 && bpp != 32) return UnknownImageFormat;
  if (comp != kRgb && comp != kRle8 && comp != kRle4 && comp != kBitfields && comp != kAlphaBitfields) {
    return UnknownImageFormat;
  }
  if ((comp == kRle8 || comp == kRle4) && dib->topDown) return UnknownImageFormat;
  if (hsize == 64 && comp != kRgb) return UnknownImageFormat;  // OS/2 numbers its compressions differently

  size_t pos = hsize;
  uint32_t masks[4] = {0, 0, 0, 0};
  if (comp == kBitfields || comp == kAlphaBitfields) {
    const size_t count = comp == kAlphaBitfields ? 4 : 3;
    // Headers of 52 bytes or more hold the colour masks inside themselves at offset 40, and from
    // 56 bytes on the alpha mask too. With a 40-byte header the masks follow it, so pos has to
    // move past them before the palette is read.
    if (hsize >= 52) {
      for (size_t i = 0; i < 3; ++i) masks[i] = U32(p + 40 + 4 * i);
      if (hsize >= 56) masks[3] = U32(p + 52);
    } else {
      if (avail < pos + 4 * count) return UnknownImageFormat;
      for (size_t i = 0; i < count; ++i) masks[i] = U32(p + pos + 4 * i);
      pos += 4 * count;
    }
  } else if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bpp == 24 || bpp == 32) {
    // Plain 32-bit rows carry a fourth byte that is not alpha.
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
  // The alpha mask stays zero for plain pixels, so Get later returns its absent value of 255 and
  // they come out opaque.
  if (!Channel::Make(masks[0], &dib->r) || !Channel::Make(masks[1], &dib->g) || !Channel::Make(masks[2], &dib->b) ||
      !Channel::Make(masks[3], &dib->a)) {
    return UnknownImageFormat;
  }

  if (paletted) {
    const size_t entry = hsize == 12 ? 3 : 4;
    uint64_t count = hsize == 12 ? 0 : U32(p + 32);
    // Zero means a full table, and a larger count is cut to what the depth can address: 300
    // entries at 4 bits become 16. A smaller count is kept, which is why PutIndex has to check
    // indices.
    if (count == 0 || count > (uint64_t{1} << bpp)) count = uint64_t{1} << bpp;
    if (avail < pos + count * entry) return UnknownImageFormat;
    dib->palette.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = p + pos + i * entry;
      // Packs the entry so that its bytes lie in memory as B, G, R, A on a little-endian machine,
      // ready for the memcpy in PutIndex. The fourth byte of a 4-byte entry is ignored and alpha
      // is forced to 255.
      dib->palette[i] = e[0] | (e[1] << 8) | (e[2] << 16) | 0xFF000000u;
    }
    pos += static_cast<size_t>(count) * entry;
  }
  dib->headerEnd = pos;
  return Ok;
}

uint8_t* PictureRow(const Dib& dib, Decoded* out, int64_t fileRow) {
  // Bottom-up files start with the lowest row: with height 10, file row 0 lands in picture row 9.
  // The caller must pass a row from 0 to height - 1.
  const int64_t y = dib.topDown ? fileRow : dib.height - 1 - fileRow;
  return out->pixels->data + static_cast<size_t>(y) * static_cast<size_t>(dib.width) * 4;
}

bool PutIndex(const Dib& dib, uint8_t* px, uint32_t index) {
  // A palette may be shorter than the pixel depth allows, so an index past its end fails the
  // decode.
  if (index >= dib.palette.size()) return false;
  std::memcpy(px, &dib.palette[index], 4);
  return true;
}

int64_t RowBytes(int64_t width, int bpp) { return qv::DibLayout::PaddedStrideOfBits(width, bpp); }

GpStatus DecodeRows(const Dib& dib, const uint8_t* data, size_t avail, Decoded* out) {
  const int64_t stride = RowBytes(dib.width, dib.bpp);
  // This one check covers the row reads below, which index the data without further tests.
  if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(dib.height) > avail) return UnknownImageFormat;
  for (int64_t fy = 0; fy < dib.height; ++fy) {
    const uint8_t* s = data + fy * stride;
    uint8_t* d = PictureRow(dib, out, fy);
    for (int64_t x = 0; x < dib.width; ++x, d += 4) {
      switch (dib.bpp) {
        case 1:
        case 2:
        case 4:
        case 8: {
          const int64_t bit = x * dib.bpp;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12, so byte 1
          // is shifted by 8 - 4 - 4 = 0 and its low half is taken.
          const uint32_t index = (s[bit / 8] >> (8 - dib.bpp - bit % 8)) & ((1u << dib.bpp) - 1);
          if (!PutIndex(dib, d, index)) return UnknownImageFormat;
          break;
        }
        case 24:
          d[0] = s[3 * x];
          d[1] = s[3 * x + 1];
          d[2] = s[3 * x + 2];
          d[3] = 255;
          break;
        default: {
          const uint32_t v = dib.bpp == 16 ? U16(s + 2 * x) : U32(s + 4 * x);
          d[0] = dib.b.Get(v, 0);
          d[1] = dib.g.Get(v, 0);
          d[2] = dib.r.Get(v, 0);
          d[3] = dib.a.Get(v, 255);
          break;
        }
      }
    }
  }
  return Ok;
}

// Run-length coded rows (8 or 4 bits per index). Pixels the codes skip stay
// transparent; the data must reach its end-of-picture code.
GpStatus DecodeRle(const Dib& dib, const uint8_t* data, size_t avail, Decoded* out) {
  const bool four = dib.compression == kRle4;
  int64_t x = 0, y = 0;  // y counts file rows (bottom-up)
  size_t i = 0;
  auto put = [&](uint32_t index) {
    // Pixels outside the picture are dropped, but x still advances. A run that is too long does
    // not wrap into the next row; only an end-of-line code resets x.
    if (x < dib.width && y < dib.height) {
      if (!PutIndex(dib, PictureRow(dib, out, y) + x * 4, index)) return false;
    }
    ++x;
    return true;
  };
  for (;;) {
    // i stays at or below avail because each advance is checked first, so this unsigned
    // subtraction cannot wrap.
    if (avail - i < 2) return UnknownImageFormat;
    const uint8_t count = data[i], value = data[i + 1];
    i += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k) {
        // In 4-bit data the value byte holds two indices that alternate, high half first: count 5
        // with 0x12 gives 1, 2, 1, 2, 1.
        const uint32_t index = four ? (k % 2 ? value & 0x0F : value >> 4) : value;
        if (!put(index)) return UnknownImageFormat;
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return Ok;
    } else if (value == 2) {  // move right and up
      if (avail - i < 2) return UnknownImageFormat;
      // The move is relative to the current position and leaves x where it is, unlike an end of
      // line.
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {  // literal run, padded to a 16-bit boundary
      // Five 4-bit indices take (5 + 1) / 2 = 3 bytes, padded to 4. The padding must be present
      // and is skipped along with the run.
      const size_t bytes = four ? (value + 1) / 2 : value;
      const size_t padded = (bytes + 1) & ~size_t{1};
      if (avail - i < padded) return UnknownImageFormat;
      for (int k = 0; k < value; ++k) {
        const uint32_t index = four ? (k % 2 ? data[i + k / 2] & 0x0F : data[i + k / 2] >> 4) : data[i + k];
        if (!put(index)) return UnknownImageFormat;
      }
      i += padded;
    }
    // y equal to the height is allowed, since the last row may end with its own end-of-line code
    // before the end-of-picture code.
    if (y > dib.height) return UnknownImageFormat;
  }
}

GpStatus DecodeDib(const Dib& dib, const uint8_t* data, size_t avail, Decoded* out) {
  // Plain rows must all be there: a few bytes that claim a huge picture fail before its
  // memory is taken.
  const bool rle = dib.compression == kRle8 || dib.compression == kRle4;
  if (!rle && static_cast<uint64_t>(RowBytes(dib.width, dib.bpp)) * static_cast<uint64_t>(dib.height) > avail) {
    return UnknownImageFormat;
  }
  out->pixels = NewDecodeStore(static_cast<int>(dib.width), static_cast<int>(dib.height));
  if (!out->pixels) return OutOfMemory;
  out->width = static_cast<int>(dib.width);
  out->height = static_cast<int>(dib.height);
  if (dib.compression == kRle8 || dib.compression == kRle4) return DecodeRle(dib, data, avail, out);
  return DecodeRows(dib, data, avail, out);
}

}  // namespace

GpStatus DecodeBmp(const uint8_t* data, size_t size, Decoded* out) {
  if (size < 14 + 4) return UnknownImageFormat;
  const uint32_t offBits = U32(data + 10);
  Dib dib;
  try {
    if (GpStatus s = ParseDib(data + 14, size - 14, false, &dib); s != Ok) return s;
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  // The file offset counts from the start of the file, while headerEnd starts after the 14-byte
  // file header. Pixel data may begin later than the headers end, but not inside them.
  if (offBits < 14 + dib.headerEnd || offBits >= size) return UnknownImageFormat;
  Decoded result;
  if (GpStatus s = DecodeDib(dib, data + offBits, size - offBits, &result); s != Ok) return s;
  *out = std::move(result);
  return Ok;
}

GpStatus DecodeIco(const uint8_t* data, size_t size, Decoded* out) {
  if (size < 6) return UnknownImageFormat;
  const size_t count = U16(data + 4);
  if (count == 0 || size < 6 + 16 * count) return UnknownImageFormat;
  // The largest picture of the icon, the deepest on a tie.
  size_t best = count;
  uint64_t bestArea = 0;
  unsigned bestBits = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = data + 6 + 16 * i;
    // A side of 256 does not fit in the byte and is stored as 0.
    const uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const unsigned bits = U16(e + 6);
    const uint64_t length = U32(e + 8), offset = U32(e + 12);
    // Unusable entries are skipped rather than failing the icon. Comparing length with size -
    // offset, after offset is known to be within size, avoids an overflowing sum.
    if (offset < 6 + 16 * count || offset > size || length > size - offset || length == 0) continue;
    if (best == count || w * h > bestArea || (w * h == bestArea && bits > bestBits)) {
      best = i;
      bestArea = w * h;
      bestBits = bits;
    }
  }
  if (best == count) return UnknownImageFormat;
  const uint8_t* e = data + 6 + 16 * best;
  const uint8_t* image = data + U32(e + 12);
  const size_t length = U32(e + 8);
  // An icon entry can hold a whole PNG file instead of a DIB, recognised by its signature.
  if (length >= 8 && std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(image, length, out);

  Dib dib;
  try {
    if (GpStatus s = ParseDib(image, length, true, &dib); s != Ok) return s;
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  }
  if (dib.compression != kRgb) return UnknownImageFormat;
  // 32-bit icon pixels carry their alpha in the fourth byte.
  if (dib.bpp == 32) Channel::Make(0xFF000000u, &dib.a);
  Decoded result;
  const size_t xorBytes = static_cast<size_t>(RowBytes(dib.width, dib.bpp) * dib.height);
  if (GpStatus s = DecodeDib(dib, image + dib.headerEnd, length - dib.headerEnd, &result); s != Ok) return s;

  bool anyAlpha = false;
  if (dib.bpp == 32) {
    // Starts at 3, the alpha byte of the first pixel, and stops at the first one that is not zero.
    // If all are zero, the alpha is treated as unused and the mask decides.
    for (size_t k = 3; k < result.pixels->size && !anyAlpha; k += 4) anyAlpha = result.pixels->data[k] != 0;
  }
  // The AND mask: 1 bit per pixel, set where the icon is transparent.
  const size_t maskStart = dib.headerEnd + xorBytes;
  const int64_t maskStride = RowBytes(dib.width, 1);
  const bool haveMask = length >= maskStart && static_cast<uint64_t>(length - maskStart) >=
                                                   static_cast<uint64_t>(maskStride) * dib.height;
  // The mask may be missing only when the pixels bring their own alpha; when they do, a mask that
  // is present is ignored.
  if (!haveMask && !anyAlpha) return UnknownImageFormat;
  if (!anyAlpha) {
    for (int64_t fy = 0; fy < dib.height; ++fy) {
      const uint8_t* m = image + maskStart + fy * maskStride;
      uint8_t* d = PictureRow(dib, &result, fy);
      for (int64_t x = 0; x < dib.width; ++x) {
        // The highest bit is the leftmost pixel: x = 10 reads byte 1, shifted by 5.
        d[4 * x + 3] = (m[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
      }
    }
  }
  *out = std::move(result);
  return Ok;
}

}  // namespace gp
