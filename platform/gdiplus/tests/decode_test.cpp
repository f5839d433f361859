// Image files: every decoder on small files made here, the documented status for
// each kind of bad file, no blocking on special files, no allocation for sizes
// over the caps, and the decoded-image cache.
#include <fcntl.h>
#include <gif_lib.h>

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "gp_test_support.h"
#include "win32/text.h"

// Allocation hooks of the sanitizer runtimes; absent (null) in plain builds.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using gptest::Ch;
using Bytes = std::vector<uint8_t>;

// A picture as 0xAARRGGBB words, top row first.
struct Picture {
  // px holds w * h words, row after row. At does no bounds check, so callers keep x below w and y
  // below h.
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// The output of mt19937 is fixed by the C++ standard, so one seed gives the same picture on every
// run and a failure can be repeated. Without alpha the top byte is forced to 0xFF; with it any
// alpha can occur, zero included, and such pixels still carry a random colour.
Picture RandomPicture(int w, int h, uint32_t seed, bool alpha) {
  std::mt19937 rng(seed);
  Picture p{w, h, {}};
  for (int i = 0; i < w * h; ++i) {
    uint32_t v = rng();
    if (!alpha) v |= 0xFF000000;
    p.px.push_back(v);
  }
  return p;
}

// ---- encoders for the fixtures ----

// libpng's write callback: the encoded bytes go to the Bytes given as its io pointer.
void AppendToBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  // libpng hands over the file in many small pieces, so the bytes are appended and nothing may be
  // assumed about where a piece starts.
  out->insert(out->end(), data, data + n);
}

// A nonzero declaredW gives a file that stops after the header chunks: it claims that width but
// holds neither image data nor an end chunk. The huge.png case uses this to declare 20000 columns
// without building them.
Bytes EncodePng(const Picture& p, bool interlace = false, int declaredW = 0) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendToBytes, nullptr);
  png_set_IHDR(png, info, declaredW ? declaredW : p.w, p.h, 8, PNG_COLOR_TYPE_RGBA,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (declaredW == 0) {
    // The whole block is sized before row pointers into it are taken, so they stay valid. All rows
    // must be at hand together, because png_write_image goes over them several times when the file
    // is interlaced.
    std::vector<uint8_t> rows(static_cast<size_t>(p.w) * p.h * 4);
    std::vector<png_bytep> ptrs;
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        const uint32_t v = p.At(x, y);
        uint8_t* d = &rows[(static_cast<size_t>(y) * p.w + x) * 4];
        // Ch picks a byte of the word by number: 0 is blue, 1 green, 2 red and 3 alpha. PNG wants
        // the samples as R, G, B, A, hence the order 2, 1, 0, 3.
        d[0] = Ch(v, 2);
        d[1] = Ch(v, 1);
        d[2] = Ch(v, 0);
        d[3] = Ch(v, 3);
      }
      ptrs.push_back(&rows[static_cast<size_t>(y) * p.w * 4]);
    }
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// A PNG of raw rows in any colour type and depth, with an optional palette and
// transparency chunk.
Bytes EncodePngRaw(int w, int h, int colorType, int depth, const Bytes& rows, const std::vector<png_color>& palette,
                   const Bytes& trns) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendToBytes, nullptr);
  png_set_IHDR(png, info, w, h, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes their chunks; an
  // empty vector leaves its chunk out.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  // The rows must all have the same length in bytes, with padding bits included. For the 3 x 2
  // picture with 4 bits per index, 4 bytes over 2 rows gives a stride of 2, the last half byte of
  // a row being unused.
  const size_t stride = rows.size() / h;
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rows.data() + stride * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The gray form stores the green channel alone, so a test has to compare all three decoded
// channels with green. Even at quality 95 the result is close to the source and not equal to it.
Bytes EncodeJpeg(const Picture& p, bool gray = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager is hooked up before jpeg_create_compress, since that call can already report
  // an error through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With a null start pointer libjpeg allocates the buffer itself and may replace it as it grows.
  // mem and size are final after jpeg_finish_compress, and the buffer belongs to the caller, which
  // is why it is released with free below and not by jpeg_destroy_compress.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = p.w;
  c.image_height = p.h;
  c.input_components = gray ? 1 : 3;
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so the colour space is set first; the quality comes
  // after, or the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Sized for three samples a pixel; the gray form fills just the first third.
  std::vector<uint8_t> row(static_cast<size_t>(p.w) * 3);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const uint32_t v = p.At(x, y);
      if (gray) {
        row[x] = Ch(v, 1);
      } else {
        row[3 * x] = Ch(v, 2);
        row[3 * x + 1] = Ch(v, 1);
        row[3 * x + 2] = Ch(v, 0);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(mem, mem + size);
  free(mem);
  return out;
}

// A GIF of palette indices: frame 0 (optionally interlaced, optionally with a
// transparent index), then a second frame that must not show.
Bytes EncodeGif(int w, int h, const std::vector<uint8_t>& indices, const std::vector<uint32_t>& palette,
                bool interlace, int transparent, int screenW = 0, int screenH = 0) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        auto* o = static_cast<Bytes*>(g->UserData);
        o->insert(o->end(), data, data + n);
        // giflib compares the returned count with the one it asked for and treats a difference as
        // a write error.
        return n;
      },
      &error);
  // Graphics control extensions belong to GIF89a. The version goes out with the screen descriptor,
  // so it has to be chosen before that is written.
  EGifSetGifVersion(gif, true);
  // giflib accepts only powers of two as colour counts, so the map has 256 entries whatever the
  // palette's length. The entries past the palette stay black, and the palette may not be longer
  // than 256.
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (size_t i = 0; i < palette.size(); ++i) {
    map->Colors[i] = GifColorType{Ch(palette[i], 2), Ch(palette[i], 1), Ch(palette[i], 0)};
  }
  // A screen size of zero means the frame's own size. Passing a larger screen leaves a border that
  // no frame covers, as in the 12 x 13 canvas around a 9 x 11 frame.
  EGifPutScreenDesc(gif, screenW ? screenW : w, screenH ? screenH : h, 8, 0, map);
  for (int frame = 0; frame < 2; ++frame) {
    GraphicsControlBlock gcb{};
    // A transparent value of -1 is giflib's NO_TRANSPARENT_COLOR, so callers pass -1 for an opaque
    // first frame.
    gcb.TransparentColor = frame == 0 ? transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    const bool il = frame == 0 && interlace;
    EGifPutImageDesc(gif, 0, 0, w, h, il, nullptr);
    std::vector<int> order;
    if (il) {
      for (int pass : {0, 1, 2, 3}) {
        // giflib stores lines in the order they are given, so the interlaced order is made here.
        // For h = 11 the passes give rows 0 8, then 4, then 2 6 10, then 1 3 5 7 9.
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int y = start[pass]; y < h; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (int y : order) {
      std::vector<GifPixelType> line(static_cast<size_t>(w));
      // The second frame is filled with index 1 throughout, so a decoder that drew it over the
      // first would give a plain picture and fail the comparison.
      for (int x = 0; x < w; ++x) line[x] = frame == 0 ? indices[static_cast<size_t>(y) * w + x] : 1;
      EGifPutLine(gif, line.data(), w);
    }
  }
  // Closing writes the trailer, so out is complete only after this. giflib made its own copy of
  // the colour map for the screen descriptor; the one made here is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Writes the low 16 bits with the low byte first. The vector must already reach at + 2 bytes;
// nothing is grown here.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A DIB (header + optional masks + palette + rows), without the file header.
Bytes MakeDib(const Picture& p, int bpp, bool topDown, uint32_t headerSize, uint32_t compression,
              const std::vector<uint32_t>& palette, const std::vector<uint8_t>& indices, int heightFactor = 1) {
  // The header starts as zeros, so fields not written below, such as the image size, read as zero.
  // The offsets that follow are those of BITMAPINFOHEADER, which the longer headers extend.
  Bytes b(headerSize, 0);
  Put32(b, 0, headerSize);
  Put32(b, 4, static_cast<uint32_t>(p.w));
  // A negative height marks rows stored from the top. An icon's height counts the colour rows and
  // the mask rows together, so heightFactor 2 turns 4 rows into 8; only the colour rows are
  // written here and the caller appends the mask.
  Put32(b, 8, static_cast<uint32_t>(topDown ? -p.h * heightFactor : p.h * heightFactor));
  Put16(b, 12, 1);
  Put16(b, 14, static_cast<uint32_t>(bpp));
  Put32(b, 16, compression);
  Put32(b, 32, static_cast<uint32_t>(palette.size()));
  // Compression 3 means the channels are described by masks, which headers of 56 bytes or more
  // hold themselves, alpha included. The four masks match the 0xAARRGGBB words that the 32-bit
  // branch stores.
  if (headerSize >= 56 && compression == 3) {
    Put32(b, 40, 0x00FF0000);
    Put32(b, 44, 0x0000FF00);
    Put32(b, 48, 0x000000FF);
    Put32(b, 52, 0xFF000000);
  }
  for (uint32_t c : palette) {
    // Colours are stored as blue, green, red and a zero byte, so each one adds 4 bytes that the
    // pixel offset has to count.
    for (int i = 0; i < 4; ++i) b.push_back(i < 3 ? Ch(c, i) : 0);
  }
  // Rows are padded to a multiple of 4 bytes. Seven pixels of 24 bits are 168 bits: (168 + 31) /
  // 32 = 6 words, so 24 bytes for 21 bytes of data.
  const size_t stride = ((static_cast<size_t>(p.w) * bpp + 31) / 32) * 4;
  for (int fy = 0; fy < p.h; ++fy) {
    const int y = topDown ? fy : p.h - 1 - fy;
    Bytes row(stride, 0);
    for (int x = 0; x < p.w; ++x) {
      const uint32_t v = p.At(x, y);
      if (bpp == 24) {
        row[3 * x] = Ch(v, 0);
        row[3 * x + 1] = Ch(v, 1);
        row[3 * x + 2] = Ch(v, 2);
      } else if (bpp == 32) {
        Put32(row, 4 * x, v);
      } else if (bpp == 16) {
        // Five bits a channel with the top bit left at zero. The low three bits of each channel
        // are lost, which the expected picture for rgb16.bmp has to allow for.
        Put16(row, 2 * x, ((Ch(v, 2) >> 3) << 10) | ((Ch(v, 1) >> 3) << 5) | (Ch(v, 0) >> 3));
      } else {
        // Depths below 16 take their pixels from indices, and p supplies only the size. The
        // leftmost pixel goes into the highest bits: with 4 bits, x = 0 shifts by 4 and x = 1 by 0
        // in the same byte. An index must fit in bpp bits, or it would spill into its neighbour.
        const uint32_t idx = indices[static_cast<size_t>(y) * p.w + x];
        const int bit = x * bpp;
        row[bit / 8] |= static_cast<uint8_t>(idx << (8 - bpp - bit % 8));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// The offset stored at byte 10 counts from the start of the file, so the 14 bytes of this header
// are added. A 40-byte header with six colours has its pixels at 64 in the DIB and at 78 in the
// file.
Bytes WithFileHeader(const Bytes& dib, size_t pixelOffsetInDib) {
  Bytes b(14, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(14 + dib.size()));
  Put32(b, 10, static_cast<uint32_t>(14 + pixelOffsetInDib));
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

Bytes EncodeBmp24(const Picture& p, bool topDown) {
  return WithFileHeader(MakeDib(p, 24, topDown, 40, 0, {}, {}), 40);
}

// One directory of 6 bytes and one entry of 16 come before the image, which is why its offset is
// 22. Width and height are single bytes here, so this suits icons of less than 256 pixels a side.
Bytes EncodeIco(const Bytes& image, int w, int h) {
  Bytes b(6 + 16, 0);
  Put16(b, 2, 1);
  Put16(b, 4, 1);
  b[6] = static_cast<uint8_t>(w);
  b[7] = static_cast<uint8_t>(h);
  Put16(b, 6 + 6, 32);
  Put32(b, 6 + 8, static_cast<uint32_t>(image.size()));
  Put32(b, 6 + 12, 22);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

// A file that cannot be opened gives an empty vector and no error.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The file is written to path and read back, so it stays there afterwards; the tests then write
// the same bytes again through Write. Alpha is declared as unassociated, meaning the colours are
// stored as they are and not multiplied by alpha.
Bytes EncodeTiff(const fs::path& path, const Picture& p, bool alpha, uint16_t compression) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Four rows a strip makes these small pictures span several strips: 9 rows become strips of 4, 4
  // and 1.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
  if (alpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint8_t> row(static_cast<size_t>(p.w) * 4);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const uint32_t v = p.At(x, y);
      const int n = alpha ? 4 : 3;
      row[n * x] = Ch(v, 2);
      row[n * x + 1] = Ch(v, 1);
      row[n * x + 2] = Ch(v, 0);
      if (alpha) row[n * x + 3] = Ch(v, 3);
    }
    TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  }
  // The directory is written on close, so reading the file back any earlier would miss it.
  TIFFClose(t);
  return ReadFile(path);
}

Bytes EncodeWebp(const Picture& p) {
  std::vector<uint8_t> bgra(static_cast<size_t>(p.w) * p.h * 4);
  // On a little-endian machine a 0xAARRGGBB word lies in memory as B, G, R, A, the layout the
  // encoder asks for, so the words can be copied as they are.
  std::memcpy(bgra.data(), p.px.data(), bgra.size());
  uint8_t* out = nullptr;
  // With its default settings this encoder may change the colour of pixels whose alpha is zero to
  // compress better. Tests that compare its output therefore leave such pixels out.
  const size_t n = WebPEncodeLosslessBGRA(bgra.data(), p.w, p.h, p.w * 4, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// An animation of one-colour frames, lossless.
Bytes EncodeWebpAnimation(int w, int h, const std::vector<uint32_t>& colours) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (uint32_t c : colours) {
    WebPPicture frame;
    WebPPictureInit(&frame);
    frame.width = w;
    frame.height = h;
    // Has to be set before WebPPictureAlloc, which then allocates the argb plane filled below.
    frame.use_argb = 1;
    WebPPictureAlloc(&frame);
    for (int i = 0; i < w * h; ++i) frame.argb[i] = c;
    WebPAnimEncoderAdd(enc, &frame, timestamp, &config);
    WebPPictureFree(&frame);
    timestamp += 100;
  }
  // A null frame ends the sequence and gives the last frame its end time. Three colours start at
  // 0, 100 and 200 ms and end at 300.
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  // The bytes are copied out first, because WebPDataClear frees them.
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// ---- the fixture: a temporary directory and loading through the API ----

class Decode : public gptest::FileSessionTest {
 protected:
  Decode() : FileSessionTest("qv_decode") {}
  void SetUp() override {
    // When the base set-up fails, this returns at once, before the cache settings are touched.
    ASSERT_NO_FATAL_FAILURE(FileSessionTest::SetUp());
    // Empties the cache and sets its counters back to zero; the tests below expect exact numbers
    // of hits and decodes counted from here.
    GdipQvResetImageCache();
    GdipQvSetImageCacheEnabled(TRUE);
    GdipQvSetFileQuietPeriod(0);  // files written here are read at once; nothing else writes them
  }
  void TearDown() override {
    // These settings are made through global functions and would outlast the test that changed
    // them, so the usual values are put back: cache on, default budget (0), quiet period 10.
    GdipQvSetImageCacheEnabled(TRUE);
    GdipQvSetImageCacheBudget(0);
    GdipQvSetFileQuietPeriod(10);
    FileSessionTest::TearDown();
  }

  // The name is taken as UTF-8. The stream is a temporary that closes at the end of its statement,
  // so the file is complete when the path is returned; an existing file of that name is replaced.
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = m_dir / fs::u8path(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::u16string Wide(const fs::path& path) {
    const std::string s = path.string();
    // A length of -1 means the input ends at its terminator, which is then counted and converted
    // as well. That is why out has one unit too many until pop_back.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    out.pop_back();  // the terminator
    return out;
  }

  // Loads through the API; the picture when Ok.
  static GpStatus Load(const fs::path& path, Picture* picture = nullptr, bool viaLoadImage = false) {
    const std::u16string w = Wide(path);
    GpImage* image = nullptr;
    const GpStatus s =
        viaLoadImage ? GdipLoadImageFromFile(w.c_str(), &image) : GdipCreateBitmapFromFile(w.c_str(), &image);
    if (s != Ok) {
      // The pointer started as null, so this catches a call that stores an image and then reports
      // an error.
      EXPECT_EQ(image, nullptr);
      return s;
    }
    if (picture) {
      UINT iw = 0, ih = 0;
      GdipGetImageWidth(image, &iw);
      GdipGetImageHeight(image, &ih);
      picture->w = static_cast<int>(iw);
      picture->h = static_cast<int>(ih);
      // The pixels are copied out while the image exists; it is disposed below whether or not a
      // picture was asked for.
      picture->px = gptest::ReadArgb(image);
    }
    GdipDisposeImage(image);
    return s;
  }
};

// The size checks are fatal, but they leave just this function and the calling test goes on. With
// colourUnderZeroAlpha false, a pixel whose wanted alpha is zero is not compared at all, since
// both sides are set to zero.
void ExpectSame(const Picture& got, const Picture& want, bool colourUnderZeroAlpha = true) {
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  int bad = 0;
  for (size_t i = 0; i < want.px.size(); ++i) {
    uint32_t g = got.px[i], w = want.px[i];
    if (!colourUnderZeroAlpha && Ch(w, 3) == 0) g = w = 0;
    // bad counts every differing pixel, but only the first three are printed, so a wholly wrong
    // picture does not flood the log.
    if (g != w && ++bad < 4) {
      ADD_FAILURE() << "pixel " << i << " got " << gptest::Hex(g) << " want " << gptest::Hex(w);
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST_F(Decode, LosslessFormatsGiveBackTheirPixels) {
  // Odd sizes bring in the row edges: 13 pixels of 24 bits are 39 bytes and need one byte of
  // padding in a BMP.
  const Picture rgba = RandomPicture(13, 9, 1, true);
  const Picture rgb = RandomPicture(13, 9, 2, false);
  struct Case {
    const char* name;
    Bytes bytes;
    const Picture* want;
    bool colourUnderZeroAlpha;
  };
  const Case cases[] = {
      {"a.png", EncodePng(rgba), &rgba, true},
      {"interlaced.png", EncodePng(rgba, true), &rgba, true},
      {"a.bmp", EncodeBmp24(rgb, false), &rgb, true},
      {"topdown.bmp", EncodeBmp24(rgb, true), &rgb, true},
      {"a.tif", EncodeTiff(m_dir / "a.tif", rgb, false, COMPRESSION_NONE), &rgb, true},
      {"lzw.tif", EncodeTiff(m_dir / "lzw.tif", rgb, false, COMPRESSION_LZW), &rgb, true},
      {"a.webp", EncodeWebp(rgba), &rgba, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture got;
    ASSERT_EQ(Load(Write(c.name, c.bytes), &got), Ok);
    ExpectSame(got, *c.want, c.colourUnderZeroAlpha);
  }
}

TEST_F(Decode, PngColourTypesAndDepths) {
  // Paletted, 4 bits per index, with a transparency entry.
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // The first pixel of a byte is in its high half: 0x01 is pixels 0 and 1, 0x20 is pixel 2 and an
  // unused half.
  Bytes rows4 = {0x01, 0x20, 0x12, 0x00};  // rows of 3 pixels: 0 1 2 / 1 2 0
  // The transparency list {255, 128} covers indices 0 and 1. Green therefore comes out with alpha
  // 0x80, while blue has no entry and stays opaque.
  Picture pal{3, 2, {0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0x8000FF00, 0xFF0000FF, 0xFFFF0000}};
  // 16-bit grey: the high byte counts.
  Bytes rows16 = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x00, 0x01};
  Picture grey{2, 2, {0xFF121212, 0xFFABABAB, 0xFFFFFFFF, 0xFF000000}};
  // 8-bit grey with alpha.
  Bytes rowsGa = {0x40, 0x80, 0xC0, 0xFF};
  // Samples come in pairs of grey and alpha, so 0x40 0x80 becomes 0x80404040.
  Picture greyAlpha{2, 1, {0x80404040, 0xFFC0C0C0}};
  struct Case {
    const char* name;
    Bytes bytes;
    const Picture* want;
  };
  const Case cases[] = {
      {"palette.png", EncodePngRaw(3, 2, PNG_COLOR_TYPE_PALETTE, 4, rows4, palette, {255, 128}), &pal},
      {"grey16.png", EncodePngRaw(2, 2, PNG_COLOR_TYPE_GRAY, 16, rows16, {}, {}), &grey},
      {"greyalpha.png", EncodePngRaw(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, rowsGa, {}, {}), &greyAlpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture got;
    ASSERT_EQ(Load(Write(c.name, c.bytes), &got), Ok);
    ExpectSame(got, *c.want);
  }
}

TEST_F(Decode, BmpDepthsAndCompressions) {
  auto cutLast = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.end() - static_cast<ptrdiff_t>(n)); };
  Picture p = RandomPicture(7, 5, 3, false);
  // 32-bit plain rows: the fourth byte is not alpha.
  Picture p32 = p;
  // The fourth byte is zero in the file, yet the expected picture is the opaque one. A decoder
  // that took the byte for alpha would give a fully transparent image.
  for (auto& v : p32.px) v &= 0x00FFFFFF;
  Picture opaque32 = p;
  Bytes plain32 = WithFileHeader(MakeDib(p32, 32, false, 40, 0, {}, {}), 40);

  Picture withAlpha = RandomPicture(7, 5, 4, true);
  // The same 32-bit rows, now with a 124-byte header that carries an alpha mask, so here the top
  // byte does count.
  Bytes v5 = WithFileHeader(MakeDib(withAlpha, 32, false, 124, 3, {}, {}), 124);

  Picture p16 = p;
  for (auto& v : p16.px) {
    // What a 5-bit channel should give when widened to 8 bits with rounding. For 100: 100 >> 3 is
    // 12, and (12 * 255 + 15) / 31 is 99.
    auto five = [](uint32_t c) { return static_cast<uint32_t>(((c >> 3) * 255 + 15) / 31); };
    v = 0xFF000000 | (five(Ch(v, 2)) << 16) | (five(Ch(v, 1)) << 8) | five(Ch(v, 0));
  }
  // Stored from the top, so that the negative height is also read together with this depth.
  Bytes rgb16 = WithFileHeader(MakeDib(p, 16, true, 40, 0, {}, {}), 40);

  const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080};
  std::vector<uint8_t> idx(35);
  Picture pal{7, 5, {}};
  for (int i = 0; i < 35; ++i) {
    idx[i] = static_cast<uint8_t>((i * 7) % 6);
    pal.px.push_back(0xFF000000 | palette[idx[i]]);
  }
  // The pixels follow the 40-byte header and six colours of 4 bytes, which gives the 24.
  Bytes pal8 = WithFileHeader(MakeDib(pal, 8, false, 40, 0, palette, idx), 40 + 24);
  Bytes pal4 = WithFileHeader(MakeDib(pal, 4, false, 40, 0, palette, idx), 40 + 24);
  std::vector<uint8_t> idx1(35);
  Picture mono{7, 5, {}};
  for (int i = 0; i < 35; ++i) {
    idx1[i] = static_cast<uint8_t>(i % 3 == 0);
    mono.px.push_back(idx1[i] ? 0xFFFF0000 : 0xFF000000);
  }
  Bytes pal1 = WithFileHeader(MakeDib(mono, 1, false, 40, 0, {0x000000, 0xFF0000}, idx1), 40 + 8);

  // RLE8, bottom-up. Bottom row: a run of three reds, a literal of three greens
  // (cut at the row's end), end of line. Top row: one blue, a move one to the right
  // (the skipped pixel stays transparent), a run of two greens, end of picture.
  Picture rle{4, 2, {0xFF0000FF, 0x00000000, 0xFF00FF00, 0xFF00FF00, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00}};
  Bytes rleDib = MakeDib(Picture{4, 2, std::vector<uint32_t>(8)}, 8, false, 40, 1, {0xFF0000, 0x00FF00, 0x0000FF},
                         std::vector<uint8_t>(8));
  // MakeDib is used here for its header and its three colours; the plain rows it added are cut off
  // to make room for the codes.
  rleDib.resize(40 + 12);
  // In pairs: 3,0 is three of index 0; 0,3 starts the literal 1,1,1 and is followed by a padding 0
  // to reach an even length; 0,0 ends the line; 1,2 is one of index 2; 0,2,1,0 moves one right and
  // none up; 2,1 is two of index 1; 0,1 ends the picture.
  const uint8_t codes[] = {3, 0, 0, 3, 1, 1, 1, 0, 0, 0, 1, 2, 0, 2, 1, 0, 2, 1, 0, 1};
  rleDib.insert(rleDib.end(), codes, codes + sizeof codes);
  Bytes rle8 = WithFileHeader(rleDib, 40 + 12);
  Bytes rleCut = cutLast(rle8, 2);  // no end-of-picture code
  Bytes badIndex = pal8;
  // Seven 8-bit pixels take a padded row of 8 bytes, so this is the start of the last row in the
  // file, the top row of the picture.
  badIndex[badIndex.size() - 8] = 9;  // first pixel of the last row: beyond the six colours
  struct Case {
    const char* name;
    Bytes bytes;
    const Picture* want;
  };
  const Case cases[] = {
      {"plain32.bmp", plain32, &opaque32}, {"v5alpha.bmp", v5, &withAlpha}, {"rgb16.bmp", rgb16, &p16},
      {"pal8.bmp", pal8, &pal},            {"pal4.bmp", pal4, &pal},        {"pal1.bmp", pal1, &mono},
      {"rle8.bmp", rle8, &rle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture got;
    ASSERT_EQ(Load(Write(c.name, c.bytes), &got), Ok);
    ExpectSame(got, *c.want);
  }
  EXPECT_EQ(Load(Write("rle-cut.bmp", rleCut)), UnknownImageFormat);
  EXPECT_EQ(Load(Write("bad-index.bmp", badIndex)), UnknownImageFormat);
}

TEST_F(Decode, IcoWithBmpOrPngInside) {
  Picture p = RandomPicture(6, 4, 5, true);
  for (auto& v : p.px) {
    // Clearing everything below alpha 40 gives the icon some fully transparent pixels whose colour
    // is zero too, so the exact comparison does not depend on what happens to colour under zero
    // alpha.
    if (Ch(v, 3) < 40) v = 0;  // icons lose the colour of fully transparent pixels in no way we test
  }
  // 32-bit icon image: its alpha counts; the AND mask follows.
  Bytes dib = MakeDib(p, 32, false, 40, 0, {}, {}, 2);
  // The mask has one bit a pixel with rows padded to 4 bytes, so four rows take 16 bytes. All zero
  // means that it hides nothing.
  dib.resize(dib.size() + 4 * 4, 0);
  Picture got;
  ASSERT_EQ(Load(Write("a.ico", EncodeIco(dib, 6, 4)), &got), Ok);
  ExpectSame(got, p);

  // 24-bit icon image: the AND mask makes the transparent pixels.
  Picture rgb = RandomPicture(6, 4, 6, false);
  Bytes dib24 = MakeDib(rgb, 24, false, 40, 0, {}, {}, 2);
  Bytes mask(4 * 4, 0);
  mask[0] = 0x80;  // file row 0 = bottom picture row, pixel 0
  dib24.insert(dib24.end(), mask.begin(), mask.end());
  Picture want = rgb;
  // Mask row 0 belongs to picture row 3, so pixel 3 * 6 + 0 loses its alpha but keeps its colour.
  want.px[3 * 6 + 0] = rgb.px[3 * 6 + 0] & 0x00FFFFFF;
  ASSERT_EQ(Load(Write("b.ico", EncodeIco(dib24, 6, 4)), &got), Ok);
  ExpectSame(got, want);

  Picture small = RandomPicture(5, 5, 7, true);
  ASSERT_EQ(Load(Write("png.ico", EncodeIco(EncodePng(small), 5, 5)), &got), Ok);
  ExpectSame(got, small);
}

TEST_F(Decode, GifFirstFrameWithTransparencyAndInterlace) {
  const std::vector<uint32_t> palette = {0x102030, 0xFFFFFF, 0xFF0000, 0x00FF00};
  const int w = 9, h = 11;
  std::vector<uint8_t> idx(static_cast<size_t>(w) * h);
  Picture want{w, h, {}};
  for (int i = 0; i < w * h; ++i) {
    // With w = 9 this equals (x + 2y) % 4, so odd rows are shifted by two against even ones. An
    // interlaced file read as if it were plain would put row 8 in the place of row 1 and fail.
    idx[i] = static_cast<uint8_t>((i * 5 + i / w) % 4);
    // Index 3 is the transparent one; its pixels are expected as a zero word, without the green of
    // the palette.
    want.px.push_back(idx[i] == 3 ? 0u : 0xFF000000 | palette[idx[i]]);
  }
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "plain");
    Picture got;
    ASSERT_EQ(Load(Write(interlace ? "i.gif" : "p.gif", EncodeGif(w, h, idx, palette, interlace, 3)), &got), Ok);
    ExpectSame(got, want);
  }
  // A frame smaller than the screen sits on a transparent canvas.
  Picture got;
  ASSERT_EQ(Load(Write("canvas.gif", EncodeGif(w, h, idx, palette, false, 3, 12, 13)), &got), Ok);
  EXPECT_EQ(got.w, 12);
  EXPECT_EQ(got.h, 13);
  // The far corner of the 12 x 13 screen lies outside the 9 x 11 frame.
  EXPECT_EQ(got.At(11, 12), 0u);
  EXPECT_EQ(got.At(0, 0), want.At(0, 0));
}

TEST_F(Decode, AnimatedWebpGivesItsFirstFrame) {
  Picture got;
  ASSERT_EQ(Load(Write("anim.webp", EncodeWebpAnimation(8, 6, {0xFFFF0000, 0xFF0000FF, 0x8000FF00})), &got), Ok);
  ExpectSame(got, Picture{8, 6, std::vector<uint32_t>(48, 0xFFFF0000)});
}

TEST_F(Decode, LossyAndAlphaFormatsStayClose) {
  Picture smooth{40, 30, {}};
  for (int y = 0; y < 30; ++y) {
    // The factors keep the channels below 256 (39 * 6 = 234, 29 * 8 = 232), so nothing spills into
    // the next byte. A smooth slope loses little in JPEG, which lets the limit below be tight.
    for (int x = 0; x < 40; ++x) smooth.px.push_back(0xFF000000 | ((x * 6) << 16) | ((y * 8) << 8) | 0x40);
  }
  for (bool gray : {false, true}) {
    SCOPED_TRACE(gray ? "gray jpeg" : "jpeg");
    Picture got;
    ASSERT_EQ(Load(Write(gray ? "g.jpg" : "c.jpg", EncodeJpeg(smooth, gray)), &got), Ok);
    ASSERT_EQ(got.w, 40);
    ASSERT_EQ(got.h, 30);
    int worst = 0;
    for (size_t i = 0; i < got.px.size(); ++i) {
      EXPECT_EQ(Ch(got.px[i], 3), 255);
      for (int c = 0; c < 3; ++c) {
        const int want = gray ? Ch(smooth.px[i], 1) : Ch(smooth.px[i], c);
        // The largest error over all pixels and channels is kept and checked once, after the loop.
        worst = std::max(worst, std::abs(Ch(got.px[i], c) - want));
      }
    }
    EXPECT_LE(worst, 12);
  }
}

// RGBA TIFF with 8 or 16 bits a sample, packed or in planes; the colour stored
// premultiplied when `associated`.
Bytes EncodeTiffRgba(const fs::path& path, const Picture& p, int bits, bool planar, bool associated,
                     uint16_t compression) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
  uint16_t extra = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  const int bytes = bits / 8;
  // Premultiplying rounds to the nearest value. For 16 bits the factor 257 repeats the byte, 0xAB
  // becoming 0xABAB, so going back to 8 bits loses nothing.
  auto sample = [&](uint32_t v, int s) -> uint32_t {  // s: 0 R, 1 G, 2 B, 3 A
    const uint32_t a = Ch(v, 3);
    uint32_t c = s == 3 ? a : Ch(v, 2 - s);
    if (associated && s != 3) c = (c * a + 127) / 255;
    return bits == 16 ? c * 257 : c;
  };
  std::vector<uint8_t> row(static_cast<size_t>(p.w) * 4 * bytes);
  // With separate planes the whole picture is written once for each sample, R first and A last;
  // packed files take one pass with the four samples side by side.
  for (int plane = 0; plane < (planar ? 4 : 1); ++plane) {
    for (int y = 0; y < p.h; ++y) {
      size_t at = 0;
      for (int x = 0; x < p.w; ++x) {
        for (int s = planar ? plane : 0; s < (planar ? plane + 1 : 4); ++s) {
          const uint32_t v = sample(p.At(x, y), s);
          if (bytes == 2) {
            const uint16_t w16 = static_cast<uint16_t>(v);
            // libtiff takes 16-bit samples in the machine's own byte order, so the value is copied
            // as it lies in memory.
            std::memcpy(&row[at], &w16, 2);
          } else {
            row[at] = static_cast<uint8_t>(v);
          }
          at += static_cast<size_t>(bytes);
        }
      }
      TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane));
    }
  }
  TIFFClose(t);
  return ReadFile(path);
}

TEST_F(Decode, TiffAlphaGivesTheFilesOwnColours) {
  Picture rgba = RandomPicture(9, 7, 9, true);
  rgba.px[0] = 0x40FF00FF;  // the key colour, a quarter opaque: must stay the key colour
  rgba.px[1] = 0x01102030;  // nearly transparent
  rgba.px[2] = 0x00FFFFFF;  // colour under zero alpha
  const struct {
    const char* name;
    int bits;
    bool planar;
    uint16_t compression;
  } straight[] = {
      {"8-bit", 8, false, COMPRESSION_NONE},
      {"8-bit LZW", 8, false, COMPRESSION_LZW},
      {"16-bit", 16, false, COMPRESSION_NONE},
      {"8-bit planes", 8, true, COMPRESSION_NONE},
  };
  for (const auto& c : straight) {
    SCOPED_TRACE(c.name);
    // Both packed 8-bit cases are called u8.tif; the file is written anew before its load.
    const std::string name = std::string("u") + std::to_string(c.bits) + (c.planar ? "p" : "") + ".tif";
    Picture got;
    ASSERT_EQ(Load(Write(name, EncodeTiffRgba(m_dir / name, rgba, c.bits, c.planar, false, c.compression)), &got), Ok);
    ExpectSame(got, rgba);
  }
  // Premultiplied in the file: the straight colour comes back within the rounding the
  // file's own values carry.
  Picture got;
  ASSERT_EQ(Load(Write("a.tif", EncodeTiffRgba(m_dir / "a.tif", rgba, 8, false, true, COMPRESSION_NONE)), &got), Ok);
  for (size_t i = 0; i < rgba.px.size(); ++i) {
    const int a = Ch(rgba.px[i], 3);
    ASSERT_EQ(Ch(got.px[i], 3), a);
    if (a == 0) continue;
    // A stored value is off by up to half a step, which is worth 127.5 / a once divided by the
    // alpha. The limit is 3 for alpha 64 and 129 for alpha 1, where hardly any colour is left.
    for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(Ch(got.px[i], c) - Ch(rgba.px[i], c)), 1 + 128 / a) << i;
  }
}

// The largest single allocation made while a call runs (sanitizer builds only).
std::atomic<size_t> g_largestAllocation{0};
// Set around a single Load, so that the test's own allocations do not count. The hooks stay
// installed afterwards and do nothing while this is false.
std::atomic<bool> g_watching{false};

// Runs inside the allocator, possibly on several threads, so it uses atomics and must not
// allocate, which would enter the hook again. When the exchange fails, seen is reloaded, and the
// loop ends once another thread has stored a larger size.
void OnMalloc(const volatile void*, size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}

TEST_F(Decode, BadFilesGiveTheirStatusWithoutBlockingOrAllocating) {
  const Picture p = RandomPicture(16, 12, 10, true);
  const Bytes png = EncodePng(p);
  const Bytes jpeg = EncodeJpeg(p);
  const Bytes gif = EncodeGif(16, 12, std::vector<uint8_t>(192, 1), {0, 0xFFFFFF}, false, -1);
  const Bytes bmp = EncodeBmp24(p, false);
  const Bytes tiff = EncodeTiff(m_dir / "t.tif", p, false, COMPRESSION_NONE);
  const Bytes webp = EncodeWebp(p);
  const Bytes ico = EncodeIco(EncodePng(RandomPicture(4, 4, 1, true)), 4, 4);
  auto cut = [](const Bytes& b, size_t keep) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(keep)); };
  auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  // Huge declared sizes: the headers say so, the data is the small picture's.
  Bytes hugeJpeg = jpeg;
  // Starts after the two-byte start marker; the bound leaves room for the four bytes patched at i
  // + 5. Both sides become 0xFF00, that is 65280.
  for (size_t i = 2; i + 9 < hugeJpeg.size(); ++i) {
    if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {  // SOF0: height, width at +5, +7
      hugeJpeg = patched(hugeJpeg, i + 5, {0xFF, 0x00, 0xFF, 0x00});
      break;
    }
  }
  // Width and height lie at 4 and 8 in the DIB, hence at 18 and 22 in the file; 0x4E20 is 20000.
  Bytes hugeBmp = patched(bmp, 18, {0x20, 0x4E, 0, 0});  // width 20000
  hugeBmp = patched(hugeBmp, 22, {0x20, 0x4E, 0, 0});    // height 20000
  Bytes hugeTiff = tiff;
  {
    // Follows the TIFF layout with the low byte first: bytes 4 to 7 give the directory's position,
    // then come an entry count and entries of 12 bytes with the value at + 8.
    const uint32_t ifd = hugeTiff[4] | (hugeTiff[5] << 8) | (hugeTiff[6] << 16) | (hugeTiff[7] << 24);
    const int n = hugeTiff[ifd] | (hugeTiff[ifd + 1] << 8);
    for (int e = 0; e < n; ++e) {
      const size_t at = ifd + 2 + 12 * static_cast<size_t>(e);
      const int tag = hugeTiff[at] | (hugeTiff[at + 1] << 8);
      // Tags 256 and 257 are width and height. Writing 20000 in four bytes with the upper two zero
      // reads the same whether the entry holds a 16-bit or a 32-bit value.
      if (tag == 256 || tag == 257) hugeTiff = patched(hugeTiff, at + 8, {0x20, 0x4E, 0, 0});
    }
  }
  Bytes hugeWebp = webp;  // lossless header after "VP8L" + size + 0x2F: 14-bit width-1, height-1
  // The 28 size bits are all set, which declares 16384 x 16384. The top four bits of the last
  // byte, for alpha and version, are zero.
  hugeWebp = patched(hugeWebp, 21, {0xFF, 0xFF, 0xFF, 0x0F});

  // A 16384 x 4096 RGBA header and one short image data chunk (57 bytes in all).
  const Bytes largeWithoutData = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x10, 0x00, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x8A, 0x1D, 0xF9, 0x33, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9C, 0x63, 0x60, 0xA0, 0x3D, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x86, 0x64, 0x3C,
      0x35};
  struct Case {
    const char* name;
    Bytes bytes;
    GpStatus expected;
  };
  const Case cases[] = {
      {"empty.png", {}, UnknownImageFormat},
      {"text.png", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, UnknownImageFormat},
      {"png-named.jpg", png, Ok},
      {"no-extension", webp, Ok},
      {"truncated.png", cut(png, png.size() / 2), UnknownImageFormat},
      {"no-end.png", cut(png, png.size() - 12), UnknownImageFormat},
      {"bad-crc.png", patched(png, 40, {0x00, 0x11, 0x22}), UnknownImageFormat},
      {"signature-only.png", cut(png, 8), UnknownImageFormat},
      {"huge.png", EncodePng(Picture{1, 1, {0}}, false, 20000), OutOfMemory},
      // Within the caps, but a few bytes of image data cannot hold 16384 x 4096 pixels.
      {"large-without-data.png", largeWithoutData, UnknownImageFormat},
      {"truncated.jpg", cut(jpeg, jpeg.size() / 2), UnknownImageFormat},
      {"huge.jpg", hugeJpeg, OutOfMemory},
      {"truncated.gif", cut(gif, 30), UnknownImageFormat},
      {"huge.gif", patched(gif, 6, {0x20, 0x4E, 0x20, 0x4E}), OutOfMemory},
      {"truncated.bmp", cut(bmp, bmp.size() - 5), UnknownImageFormat},
      {"header-only.bmp", cut(bmp, 30), UnknownImageFormat},
      {"huge.bmp", hugeBmp, OutOfMemory},
      {"truncated.tif", cut(tiff, tiff.size() / 2), UnknownImageFormat},
      {"huge.tif", hugeTiff, OutOfMemory},
      {"truncated.webp", cut(webp, webp.size() / 2), UnknownImageFormat},
      {"huge.webp", hugeWebp, OutOfMemory},
      {"truncated.ico", cut(ico, 30), UnknownImageFormat},
  };
  // The function is a weak symbol, so its address is tested first; in a plain build it is null and
  // must not be called.
  const bool hooks = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                     __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the watch starts, so the test's own buffers are not measured.
    const fs::path path = Write(c.name, c.bytes);
    g_largestAllocation = 0;
    g_watching = true;
    const GpStatus s = Load(path);
    g_watching = false;
    EXPECT_EQ(s, c.expected);
    if (hooks) {
      // The limit is 16 MiB. The pixels of 16384 x 4096 at four bytes would need 256 MiB, so a
      // decoder that allocates from the header before checking the data is caught.
      EXPECT_LT(g_largestAllocation.load(), size_t{16} << 20) << "allocated for the declared size";
    }
  }
  if (!hooks) GTEST_LOG_(INFO) << "no allocation hooks in this build: sizes not watched";
}

// Damaged copies of valid files (bytes changed, cut, or grown): every decoder
// either gives a picture of the declared size or refuses, and never reads or
// writes outside its buffers (the sanitizer build checks that).
TEST_F(Decode, DamagedFilesNeverCrash) {
  const Picture p = RandomPicture(12, 9, 20, true);
  std::vector<uint8_t> idx(108, 2);
  Picture small = RandomPicture(6, 4, 21, true);
  Bytes icoDib = MakeDib(small, 32, false, 40, 0, {}, {}, 2);
  icoDib.resize(icoDib.size() + 16, 0);
  const std::vector<Bytes> originals = {
      EncodePng(p, true),
      EncodeJpeg(p),
      EncodeGif(12, 9, idx, {0, 0xFFFFFF, 0xFF0000}, true, 1),
      WithFileHeader(MakeDib(p, 8, false, 40, 0, {0, 0xFFFFFF, 0xFF0000}, idx), 40 + 12),
      WithFileHeader(MakeDib(p, 32, true, 124, 3, {}, {}), 124),
      EncodeIco(icoDib, 6, 4),
      EncodeTiff(m_dir / "m.tif", p, true, COMPRESSION_LZW),
      EncodeWebp(p),
  };
  // A fixed seed keeps the damage the same on every run, so a failing format and status can be
  // reproduced.
  std::mt19937 rng(22);
  int decoded = 0, refused = 0;
  for (size_t f = 0; f < originals.size(); ++f) {
    for (int round = 0; round < 150; ++round) {
      Bytes b = originals[f];
      switch (round % 3) {
        case 0:  // a few bytes changed, headers included
          // The bound is drawn anew on each pass, so between one and four bytes are changed, with
          // small numbers likelier.
          for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
          break;
        case 1:  // cut anywhere after the signature
          // The new length runs from 4 to one less than the original, so something is cut in each
          // such round.
          b.resize(4 + rng() % (b.size() - 4));
          break;
        default:  // garbage appended after changed bytes
          // The exclusive or with 0xFF changes the byte for certain, and starting at 8 keeps the
          // first bytes, so the file is still recognised by its signature.
          b[8 + rng() % (b.size() - 8)] ^= 0xFF;
          for (int k = 0; k < 64; ++k) b.push_back(static_cast<uint8_t>(rng()));
          break;
      }
      Picture got;
      const GpStatus s = Load(Write("m" + std::to_string(f) + ".img", b), &got);
      if (s == Ok) {
        ++decoded;
        ASSERT_EQ(got.px.size(), static_cast<size_t>(got.w) * got.h);
      } else {
        ++refused;
        ASSERT_TRUE(s == UnknownImageFormat || s == OutOfMemory) << "format " << f << " status " << s;
      }
    }
  }
  // Both outcomes have to occur; otherwise the damage would be too strong or too weak to reach the
  // decoders' different paths.
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded, 0);
}

TEST_F(Decode, SpecialAndMissingFilesFailAtOnce) {
  // No process has the writing end open, so a plain open for reading would wait without end.
  const fs::path fifo = m_dir / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(m_dir / "folder.png");
  struct Case {
    fs::path path;
    GpStatus expected;
  };
  const Case cases[] = {
      {fifo, AccessDenied},
      {m_dir / "folder.png", AccessDenied},
      {"/dev/null", AccessDenied},
      {"/dev/zero", AccessDenied},
      {m_dir / "missing.png", FileNotFound},
      {m_dir / "no-such-dir" / "x.png", FileNotFound},
      {m_dir / "x.png" / "below-a-file.png", FileNotFound},
  };
  // The table above merely names paths. This file has to exist before the loop, so that the last
  // case goes through a regular file as if it were a directory.
  Write("x.png", EncodePng(RandomPicture(2, 2, 1, true)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The load runs on another thread so that a blocked call shows as a timeout and does not hang
    // the test.
    auto result = std::async(std::launch::async, [&] { return Load(c.path); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Release a reader stuck on the FIFO, so the test can end and report.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // The future's destructor waits for its thread, so a stuck reader must be let go before FAIL
      // returns. Opening for writing does that, and O_NONBLOCK keeps this open from waiting in
      // turn when nobody is reading.
      if (fd >= 0) close(fd);
      FAIL() << "the call blocked";
    }
    EXPECT_EQ(result.get(), c.expected);
  }
  // Root may read files whatever their mode, so the check would fail there.
  if (geteuid() != 0) {
    const fs::path locked = Write("locked.png", EncodePng(RandomPicture(2, 2, 1, true)));
    chmod(locked.c_str(), 0);
    EXPECT_EQ(Load(locked), AccessDenied);
  }
  // An unpaired surrogate cannot name a file.
  const char16_t bad[] = {u'/', u't', 0xD800, u'x', 0};
  GpImage* image = nullptr;
  // Called directly, because Load builds its string from a path and could not produce this one.
  EXPECT_EQ(GdipCreateBitmapFromFile(bad, &image), FileNotFound);
}

TEST_F(Decode, NonAsciiPathsAndBothEntryPoints) {
  const Picture p = RandomPicture(3, 3, 12, true);
  // The name holds characters of two, three and four UTF-8 bytes; the last needs a surrogate pair
  // in UTF-16, so the way back to a file name has to join pairs.
  const fs::path path = Write("bild-\xC3\xA4-\xE4\xB8\xAD-\xF0\x9F\x98\x80.png", EncodePng(p));
  Picture a, b;
  ASSERT_EQ(Load(path, &a), Ok);
  ASSERT_EQ(Load(path, &b, true), Ok);
  ExpectSame(a, p);
  ExpectSame(b, p);
}

TEST_F(Decode, CacheReusesOnlyIdenticalBytes) {
  const Picture first = RandomPicture(20, 10, 13, true);
  Picture second = first;
  // Flips the lowest red bit of one pixel, so neither the size nor a rough look at the picture
  // tells the two apart.
  second.px[57] ^= 0x00010000;  // same size, one pixel different
  const fs::path path = Write("logo.png", EncodePng(first));
  ULONGLONG hits = 0, decodes = 0;

  Picture got;
  ASSERT_EQ(Load(path, &got), Ok);
  ASSERT_EQ(Load(path, &got), Ok);
  GdipQvGetImageCacheCounters(&hits, &decodes);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(decodes, 1u);
  ExpectSame(got, first);

  // Rewritten on disk: the next read decodes the new bytes.
  Write("logo.png", EncodePng(second));
  ASSERT_EQ(Load(path, &got), Ok);
  ExpectSame(got, second);
  GdipQvGetImageCacheCounters(&hits, &decodes);
  EXPECT_EQ(decodes, 2u);

  // Drawing into a loaded image never reaches the cached picture.
  const std::u16string w = Wide(path);
  GpImage* image = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(w.c_str(), &image), Ok);
  BitmapData data{};
  // Lock mode 3 is read and write together, so the change made below goes back into the image on
  // unlock.
  ASSERT_EQ(GdipBitmapLockBits(image, nullptr, 3, PixelFormat32bppARGB, &data), Ok);
  std::memset(data.Scan0, 0x7F, 4);
  GdipBitmapUnlockBits(image, &data);
  GdipDisposeImage(image);
  ASSERT_EQ(Load(path, &got), Ok);
  ExpectSame(got, second);
  GdipQvGetImageCacheCounters(&hits, &decodes);
  // One hit comes from the second load, one from the image that was drawn into and one from the
  // load after it.
  EXPECT_EQ(hits, 3u);
}

TEST_F(Decode, ResultsAreTheSameWithAndWithoutTheCache) {
  const Picture p = RandomPicture(11, 7, 14, true);
  const Picture rgb = RandomPicture(11, 7, 15, false);
  // The JPEG can be in this list because the loads are compared with each other and not with the
  // source picture.
  const std::vector<fs::path> files = {Write("c.png", EncodePng(p)), Write("c.bmp", EncodeBmp24(rgb, false)),
                                       Write("c.webp", EncodeWebp(p)), Write("c.jpg", EncodeJpeg(rgb))};
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    Picture cold, warm, off;
    ASSERT_EQ(Load(f, &cold), Ok);
    ASSERT_EQ(Load(f, &warm), Ok);
    GdipQvSetImageCacheEnabled(FALSE);
    ASSERT_EQ(Load(f, &off), Ok);
    GdipQvSetImageCacheEnabled(TRUE);
    EXPECT_EQ(cold.px, warm.px);
    EXPECT_EQ(cold.px, off.px);
  }
  ULONGLONG hits = 0, decodes = 0;
  GdipQvGetImageCacheCounters(&hits, &decodes);
  // For each of the four files the first load decodes, the second is a hit and the one without the
  // cache decodes again: 4 hits and 8 decodes.
  EXPECT_EQ(hits, 4u);
  EXPECT_EQ(decodes, 8u);
}

TEST_F(Decode, AFileThatFailsToDecodeCostsItsDecodeOnce) {
  const Picture p = RandomPicture(16, 16, 21, true);
  Bytes png = EncodePng(p);
  Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const fs::path path = Write("cut.png", cut);
  const GpStatus first = Load(path);
  ASSERT_NE(first, Ok);
  ULONGLONG hits = 0, decodes = 0;
  // The cache remembers the failure and its status, so these five loads count as hits although no
  // picture exists.
  for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(Load(path), first);
  GdipQvGetImageCacheCounters(&hits, &decodes);
  EXPECT_EQ(decodes, 1u);
  EXPECT_EQ(hits, 5u);
  // Mended on disk: decoded afresh and drawn.
  Write("cut.png", png);
  Picture got;
  ASSERT_EQ(Load(path, &got), Ok);
  ExpectSame(got, p);
  GdipQvGetImageCacheCounters(&hits, &decodes);
  EXPECT_EQ(decodes, 2u);
  // Without the cache every load decodes, with the same answer.
  Write("cut.png", cut);
  GdipQvSetImageCacheEnabled(FALSE);
  EXPECT_EQ(Load(path), first);
  EXPECT_EQ(Load(path), first);
  GdipQvGetImageCacheCounters(&hits, &decodes);
  // Two decodes from before, and one for each of the two loads made with the cache off.
  EXPECT_EQ(decodes, 4u);
}

// Pictures are kept within the cache's budget, the least recently used going first: one
// of over 32 MiB is kept when the budget holds it, one of over half the budget never is,
// and the bytes held never pass the budget, also when it is lowered.
TEST_F(Decode, CacheKeepsPicturesWithinItsBudget) {
  ULONGLONG hits = 0, decodes = 0, held = 0, budget = 0;
  // Refreshes all four numbers and checks the budget rule as well, so each call is also a test of
  // that rule.
  auto counts = [&] {
    GdipQvGetImageCacheCounters(&hits, &decodes);
    GdipQvGetImageCacheBytes(&held, &budget);
    EXPECT_LE(held, budget);
  };
  constexpr int kSide = 3000;  // 36 MB of pixels
  Bytes rows(size_t{kSide} * kSide);
  // A diagonal slope that wraps at 256: quick to make and compressing well, so the file is small
  // beside its 36,000,000 decoded bytes.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i % kSide + i / kSide);
  const fs::path big = Write("big.png", EncodePngRaw(kSide, kSide, PNG_COLOR_TYPE_GRAY, 8, rows, {}, {}));
  ASSERT_EQ(GdipQvSetImageCacheBudget(0), Ok);
  counts();
  // A budget of 0 selects the default, expected to be at least 256 MiB.
  EXPECT_GE(budget, ULONGLONG{256} << 20);
  EXPECT_EQ(Load(big), Ok);
  EXPECT_EQ(Load(big), Ok);
  counts();
  EXPECT_EQ(decodes, 1u);
  EXPECT_EQ(hits, 1u);
  // The grey file is held as four bytes a pixel, and the cost counts something beyond the pixels.
  EXPECT_GT(held, ULONGLONG{4} * kSide * kSide);

  GdipQvResetImageCache();
  // 64 MiB would hold the picture, but half of it is 33,554,432 bytes, less than the 36,000,000
  // needed. So it is not kept, both loads decode and nothing is held.
  GdipQvSetImageCacheBudget(ULONGLONG{64} << 20);
  EXPECT_EQ(Load(big), Ok);
  EXPECT_EQ(Load(big), Ok);
  counts();
  EXPECT_EQ(decodes, 2u);
  EXPECT_EQ(held, 0u);

  // Pictures of one cost, a budget for two of them.
  GdipQvResetImageCache();
  GdipQvSetImageCacheBudget(0);
  std::vector<fs::path> files;
  for (uint32_t k = 0; k < 4; ++k) {
    files.push_back(Write("lru" + std::to_string(k) + ".png", EncodePng(RandomPicture(64, 64, 30 + k, true))));
  }
  ASSERT_EQ(Load(files[0]), Ok);
  counts();
  const ULONGLONG one = held;
  GdipQvResetImageCache();
  // Two and a half times the cost of one: two fit, a third does not, and a single picture stays
  // below half the budget.
  GdipQvSetImageCacheBudget(one * 5 / 2);
  struct Step {
    std::vector<int> loads;
    // Totals since the reset above, not counts for the step alone. In the second step picture 2
    // decodes three times (5 to 8) before it is kept, then hits twice (4 to 6).
    ULONGLONG decodes, hits;  // after the step
  };
  const Step steps[] = {
      // Three items read in turn: the two that fit stay, only the third decodes each round
      // (pushing out the least recently used would make every read decode).
      {{0, 1, 2, 0, 1, 2, 0, 1, 2}, 5, 4},
      // 2 alone from now on: the pictures no longer read give way within two rounds.
      {{2, 2, 2, 2, 2}, 8, 6},
      // 1, read last before 2 took its place, stays; 0 was pushed out.
      {{1, 0}, 9, 7},
  };
  for (const Step& step : steps) {
    for (int k : step.loads) {
      EXPECT_EQ(Load(files[static_cast<size_t>(k)]), Ok);
      counts();
    }
    EXPECT_EQ(decodes, step.decodes);
    EXPECT_EQ(hits, step.hits);
  }
  EXPECT_GT(held, one);
  // Room for one picture now, so lowering the budget has to drop one at once, without waiting for
  // the next load.
  GdipQvSetImageCacheBudget(one * 3 / 2);
  counts();
  EXPECT_LE(held, one * 3 / 2);
  EXPECT_GT(held, 0u);  // the most recently used stays
}

// A file rewritten in place, in chunks, while it is drawn (as `dd conv=notrunc` writes):
// every load gives one whole version or fails; never the new top over the old bottom.
TEST_F(Decode, AFileRewrittenInPlaceIsNeverReadAsTwoVersions) {
  Picture red{128, 128, std::vector<uint32_t>(128 * 128, 0xFFFF0000u)};
  Picture blue{128, 128, std::vector<uint32_t>(128 * 128, 0xFF0000FFu)};
  const Bytes versions[2] = {EncodeBmp24(red, false), EncodeBmp24(blue, false)};
  // Equal sizes mean that the length of the file cannot give a rewrite away.
  ASSERT_EQ(versions[0].size(), versions[1].size());
  const fs::path path = Write("logo.bmp", versions[0]);
  // SetUp turned the quiet period off; this test depends on it, so it is switched on again.
  ASSERT_EQ(GdipQvSetFileQuietPeriod(10), Ok);  // the default

  std::atomic<bool> stop{false};
  std::atomic<int64_t> longestRewriteUs{0};
  std::thread writer([&] {
    // Opened without O_TRUNC, so the old bytes stay in place until they are overwritten, and a
    // half-done rewrite is a full-length file made of both versions.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr size_t kChunk = 1024;
    // Bursts of a rewrite every millisecond, chunk after chunk, then a pause: reads
    // during a burst wait for the pause or draw nothing.
    for (int n = 1; !stop.load(); ++n) {
      // The file starts as red, so n = 1 writes blue and the two alternate from then on.
      const Bytes& v = versions[n % 2];
      const auto begin = std::chrono::steady_clock::now();
      for (size_t at = 0; at < v.size(); at += kChunk) {
        const size_t len = std::min(kChunk, v.size() - at);
        ASSERT_EQ(pwrite(fd, v.data() + at, len, static_cast<off_t>(at)), static_cast<ssize_t>(len));
        // Gives the reading thread a chance to run between chunks, when the file is mixed.
        std::this_thread::yield();
      }
      const int64_t us =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();
      if (us > longestRewriteUs.load()) longestRewriteUs.store(us);
      // After every twentieth rewrite comes a pause of 25 ms, longer than the quiet period of 10,
      // in which a load can succeed; the other gaps of 1 ms are too short for that.
      std::this_thread::sleep_for(std::chrono::microseconds(n % 20 == 0 ? 25000 : 1000));
    }
    close(fd);
  });
  int whole = 0, torn = 0, failed = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    Picture got;
    if (Load(path, &got) != Ok) {
      ++failed;
      continue;
    }
    // Both pictures are of one colour, so any mixture differs from red and from blue.
    const bool one = got.px == red.px || got.px == blue.px;
    (one ? whole : torn)++;
  }
  stop = true;
  // stop is looked at between rewrites, so the writer finishes the one it is in and the file is
  // whole after the join. The time it recorded is final then too.
  writer.join();
  // Only a writer stopped part-way for longer than the quiet period (a machine so loaded
  // that the writing thread lost the processor mid-file) can leave a torn file that
  // looks finished.
  if (longestRewriteUs.load() < 10000) {
    EXPECT_EQ(torn, 0);
  }
  // Without this the test would also pass if all loads failed.
  EXPECT_GT(whole, 0) << failed << " loads failed";
  // Held still again: read at once.
  Picture last;
  ASSERT_EQ(Load(path, &last), Ok);
  EXPECT_TRUE(last.px == red.px || last.px == blue.px);
}

}  // namespace
