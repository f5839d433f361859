/*
 * Builds repeatable random work for the raster kernels: a shape and a seed go in, a run with
 * filled source and destination planes comes out. Each maker seeds its own generator, lays out the
 * planes, fills them and stores a body that calls one kernel. Run hands that body a kernel table,
 * so runs made from the same shape and seed can put different tables through identical bytes.
 * Afterwards Output gives the destination bytes to compare, and OutsideWritten tells whether a
 * guard byte around the pixels has changed. Run writes the destination planes in place, so a
 * comparison needs a freshly made run for each table.
 */
#include "kernel_cases.h"

#include <cstring>
#include <functional>
#include <random>

namespace gptest {
namespace {

using gp::raster::Kernels;
using gp::raster::kArgb32;
using gp::raster::kRgb24;

// Destinations that a maker does not fill hold this value in their pixels too, so they start from
// known bytes.
constexpr uint8_t kGuard = 0xA5;

// Rows of bytes laid out as a KernelShape asks; everything that is not a pixel holds kGuard.
class Plane {
 public:
  // misalign shifts the first row from the start of the allocation, and pad is the gap between
  // rows; both are in bytes.
  Plane(int rowBytes, int rows, int misalign, int pad, bool bottomUp)
      : m_rowBytes(rowBytes), m_rows(rows), m_misalign(misalign), m_step(rowBytes + pad), m_bottomUp(bottomUp) {
    // No padding follows the last row in memory, so the buffer ends on a pixel byte. Rows must be
    // at least 1. With 9-byte rows, 2 rows, misalign 1 and pad 3 the step is 12 and the size 1 +
    // 12 + 9 = 22: pixels at 1 to 9 and 13 to 21, guards at 0 and 10 to 12.
    m_bytes.assign(static_cast<size_t>(misalign) + static_cast<size_t>(rows - 1) * m_step + rowBytes, kGuard);
  }
  uint8_t* Row(int y) { return m_bytes.data() + Offset(y); }
  const uint8_t* Row(int y) const { return m_bytes.data() + Offset(y); }
  // Negative for bottom-up planes, so that Row(y) + Stride() is Row(y + 1) in either layout.
  ptrdiff_t Stride() const { return m_bottomUp ? -m_step : m_step; }
  int RowBytes() const { return m_rowBytes; }
  int Rows() const { return m_rows; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

  // Returns the first guard byte that has changed, or an empty string if none has. The comparison
  // with m_misalign must come first, as the unsigned subtraction would wrap for the leading bytes.
  // With misalign 1, step 12 and 9-byte rows, byte 10 gives 9 and is a guard, while byte 13 gives
  // 0 and is a pixel.
  std::string OutsideWritten() const {
    for (size_t i = 0; i < m_bytes.size(); ++i) {
      const bool pixel = i >= static_cast<size_t>(m_misalign) && (i - m_misalign) % m_step < static_cast<size_t>(m_rowBytes);
      if (!pixel && m_bytes[i] != kGuard) return "byte " + std::to_string(i) + " outside the pixels";
    }
    return {};
  }

 private:
  // y counts from the top of the picture. In a bottom-up plane of 3 rows with step 12 and misalign
  // 1, row 0 starts at byte 25 and row 2 at byte 1.
  size_t Offset(int y) const {
    return static_cast<size_t>(m_misalign) + static_cast<size_t>(m_bottomUp ? m_rows - 1 - y : y) * m_step;
  }
  std::vector<uint8_t> m_bytes;
  int m_rowBytes, m_rows, m_misalign;
  ptrdiff_t m_step;
  bool m_bottomUp;
};

// The caller answers for alignment: the plane's misalign and pad must have gone through AlignedTo
// with the size of T.
template <typename T>
T* Typed(uint8_t* p) {
  return reinterpret_cast<T*>(p);
}

// Typed rows (16- and 32-bit values) start on their own alignment, as the resampler's
// buffers do.
int AlignedTo(int misalign, int size) { return misalign / size * size; }

// The body gets the planes through its Buffers argument instead of capturing pointers to them, so
// the makers may go on adding planes after filling one. It must be set before Run.
class Buffers final : public KernelRun {
 public:
  std::vector<Plane> in;
  std::vector<Plane> out;
  std::function<void(const Kernels&, Buffers&)> body;

  void Run(const Kernels& k) override { body(k, *this); }
  // Guard bytes are included, so comparing two outputs compares the surroundings of the pixels as
  // well.
  std::vector<uint8_t> Output() const override {
    std::vector<uint8_t> all;
    for (const Plane& p : out) all.insert(all.end(), p.Bytes().begin(), p.Bytes().end());
    return all;
  }
  // Covers the destinations alone; the sources' guard bytes are not looked at.
  std::string OutsideWritten() const override {
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::string where = out[i].OutsideWritten(); !where.empty()) return "output " + std::to_string(i) + ": " + where;
    }
    return {};
  }
};

// Colours at random; alphas in runs of 16 pixels that are all opaque, all transparent,
// all translucent or mixed, so every vector path and every per-pixel case is met.
void FillArgb(std::mt19937& rng, Plane& p) {
  for (int y = 0; y < p.Rows(); ++y) {
    uint8_t* row = p.Row(y);
    const int n = p.RowBytes() / 4;
    int mode = 0;
    for (int x = 0; x < n; ++x) {
      // 0 is opaque, 1 transparent, 2 a random alpha, and 3 draws one of these three anew for each
      // pixel.
      if (x % 16 == 0) mode = static_cast<int>(rng() % 4);
      const uint32_t v = rng();
      // Copies three bytes only; the alpha byte is set separately below.
      std::memcpy(row + 4 * x, &v, 3);
      const int m = mode == 3 ? static_cast<int>(rng() % 3) : mode;
      row[4 * x + 3] = m == 0 ? 255 : m == 1 ? 0 : static_cast<uint8_t>(rng());
    }
  }
}

void FillBytes(std::mt19937& rng, Plane& p) {
  for (int y = 0; y < p.Rows(); ++y) {
    uint8_t* row = p.Row(y);
    for (int i = 0; i < p.RowBytes(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
}

// Coverage as masks have it: mostly none or full, edges in between.
void FillCoverage(std::mt19937& rng, Plane& p) {
  for (int y = 0; y < p.Rows(); ++y) {
    uint8_t* row = p.Row(y);
    for (int i = 0; i < p.RowBytes(); ++i) {
      // One draw in four gives 0, one gives 255 and two give a random byte.
      const uint32_t r = rng() % 4;
      row[i] = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng());
    }
  }
}

// Premultiplied pixels as the resampler makes them: colour at most alpha, alpha up to
// 255 * 256, opaque and transparent ones in runs.
void FillPremul16(std::mt19937& rng, Plane& p) {
  // 65280, which still fits the 16-bit values of a row.
  constexpr uint32_t kOne = 255 * 256;
  for (int y = 0; y < p.Rows(); ++y) {
    uint16_t* row = Typed<uint16_t>(p.Row(y));
    int mode = 0;
    for (int x = 0; x < p.RowBytes() / 8; ++x) {
      // In runs of 16, as FillArgb's alphas.
      if (x % 16 == 0) mode = static_cast<int>(rng() % 4);
      const uint32_t r = mode == 3 ? rng() % 3 : static_cast<uint32_t>(mode);
      const uint32_t a = r == 0 ? kOne : r == 1 ? 0 : rng() % (kOne + 1);
      // The modulus a + 1 keeps each colour at or below alpha. For a transparent pixel it is 1, so
      // the colours become 0 and nothing is divided by zero.
      for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<uint16_t>(rng() % (a + 1));
      row[4 * x + 3] = static_cast<uint16_t>(a);
    }
  }
}

// The destination's rows run as the shape says, the source's either way (by the seed).
bool SourceBottomUp(const KernelShape& s, uint32_t seed) { return s.bottomUp != (seed % 2 == 1); }

int Bpp(gp::raster::Format f) { return f == kRgb24 ? 3 : 4; }

// 24-bit pixels have no alpha to arrange in runs, so plain random bytes do.
void FillPixels(std::mt19937& rng, Plane& p, gp::raster::Format f) {
  if (f == kArgb32) {
    FillArgb(rng, p);
  } else {
    FillBytes(rng, p);
  }
}

// A row kernel of pixels: `slot` picks it from the table.
template <gp::raster::Format kSrc, gp::raster::Format kDst>
std::unique_ptr<KernelRun> MakeRowCase(const KernelShape& s, uint32_t seed,
                                       gp::raster::RowFn (*slot)(const Kernels&)) {
  std::mt19937 rng(seed);
  auto run = std::make_unique<Buffers>();
  run->in.emplace_back(s.width * Bpp(kSrc), s.height, s.srcMisalign, s.pad, SourceBottomUp(s, seed));
  run->out.emplace_back(s.width * Bpp(kDst), s.height, s.misalign, s.pad, s.bottomUp);
  FillPixels(rng, run->in[0], kSrc);
  // The destination is filled as well because a blend's result depends on what lies under it.
  FillPixels(rng, run->out[0], kDst);
  const int w = s.width;
  // The slot is looked up inside the body, so the table given to Run decides which function is
  // called. Going through Row(y) hides the row direction from the kernel, which sees one row at a
  // time.
  run->body = [w, slot](const Kernels& k, Buffers& r) {
    const gp::raster::RowFn fn = slot(k);
    for (int y = 0; y < r.out[0].Rows(); ++y) fn(r.out[0].Row(y), r.in[0].Row(y), w);
  };
  return run;
}

// expr must name the table k, the parameter of the inner lambda. That lambda captures nothing, so
// it converts to the plain function pointer MakeRowCase takes.
#define QV_ROW_CASE(name, src, dst, expr)                                                             \
  KernelCase {                                                                                        \
    name, false, [](const KernelShape& s, uint32_t seed) {                                            \
      return MakeRowCase<src, dst>(s, seed, [](const Kernels& k) -> gp::raster::RowFn { return expr; }); \
    }                                                                                                 \
  }

// A quarter turn: one of the four (down or up the source columns, forwards or backwards
// along its rows), chosen by the seed.
template <gp::raster::Format kFormat, bool kNegated>
std::unique_ptr<KernelRun> MakeTurnCase(const KernelShape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  const int bpp = Bpp(kFormat);
  const int sw = s.height, sh = s.width;  // the source is the destination turned
  auto run = std::make_unique<Buffers>();
  run->in.emplace_back(sw * bpp, sh, s.srcMisalign, s.pad, SourceBottomUp(s, seed));
  run->out.emplace_back(s.width * bpp, s.height, s.misalign, s.pad, s.bottomUp);
  FillPixels(rng, run->in[0], kFormat);
  // sx is the direction through the source's rows as the destination's x grows, sy the direction
  // along a source row as its y grows.
  const int sx = rng() % 2 ? 1 : -1, sy = rng() % 2 ? 1 : -1;
  // Capturing by value copies the shape even though s is a reference; the body runs after this
  // function has returned.
  run->body = [=](const Kernels& k, Buffers& r) {
    Plane& src = r.in[0];
    // The source pixel that lands at the destination's top left. For a 5x3 destination the source
    // is 3 wide and 5 high; with sx = -1 and sy = 1 the origin is pixel 0 of row 4, and four steps
    // back across the rows end at row 0.
    const uint8_t* origin = src.Row(sx > 0 ? 0 : sh - 1) + (sy > 0 ? 0 : (sw - 1) * bpp);
    Plane& dst = r.out[0];
    const gp::raster::TurnFn turn = kNegated ? k.quarterTurnNegated[kFormat] : k.quarterTurn[kFormat];
    turn(dst.Row(0), dst.Stride(), origin, sx * src.Stride(), sy * bpp, s.width, s.height);
  };
  return run;
}

template <gp::raster::Format kFormat>
std::unique_ptr<KernelRun> MakePremulCase(const KernelShape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  auto run = std::make_unique<Buffers>();
  run->in.emplace_back(s.width * Bpp(kFormat), s.height, s.srcMisalign, s.pad, SourceBottomUp(s, seed));
  // Four 16-bit values make a pixel, hence 8 bytes. Both misalign and pad are rounded down to even
  // numbers, for example 3 to 2 and 5 to 4, so that every row starts on a 2-byte boundary, not
  // just the first.
  run->out.emplace_back(s.width * 8, s.height, AlignedTo(s.misalign, 2), AlignedTo(s.pad, 2), s.bottomUp);
  FillPixels(rng, run->in[0], kFormat);
  const int w = s.width;
  run->body = [w](const Kernels& k, Buffers& r) {
    for (int y = 0; y < r.out[0].Rows(); ++y) k.toPremul16[kFormat](Typed<uint16_t>(r.out[0].Row(y)), r.in[0].Row(y), w);
  };
  return run;
}

template <gp::raster::Format kFormat>
std::unique_ptr<KernelRun> MakePremulBlendCase(const KernelShape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  auto run = std::make_unique<Buffers>();
  // Here the source is the typed side and gets the rounding; the destination keeps the shape's
  // exact misalign and pad.
  run->in.emplace_back(s.width * 8, s.height, AlignedTo(s.srcMisalign, 2), AlignedTo(s.pad, 2), SourceBottomUp(s, seed));
  run->out.emplace_back(s.width * Bpp(kFormat), s.height, s.misalign, s.pad, s.bottomUp);
  FillPremul16(rng, run->in[0]);
  FillPixels(rng, run->out[0], kFormat);
  const int w = s.width;
  run->body = [w](const Kernels& k, Buffers& r) {
    for (int y = 0; y < r.out[0].Rows(); ++y) {
      k.premul16Onto[kFormat](r.out[0].Row(y), Typed<const uint16_t>(r.in[0].Row(y)), w);
    }
  };
  return run;
}

// The source has one coverage byte per pixel and the destination is always ARGB. Both variants
// draw the same numbers, so a given shape and seed give them the same planes.
std::unique_ptr<KernelRun> MakeCoverageCase(const KernelShape& s, uint32_t seed, bool solid) {
  std::mt19937 rng(seed);
  auto run = std::make_unique<Buffers>();
  run->in.emplace_back(s.width, s.height, s.srcMisalign, s.pad, SourceBottomUp(s, seed));
  run->out.emplace_back(s.width * 4, s.height, s.misalign, s.pad, s.bottomUp);
  FillCoverage(rng, run->in[0]);
  FillArgb(rng, run->out[0]);
  // Half the seeds or so get full alpha, the rest a value from 0 to 255.
  const uint32_t alpha = rng() % 2 ? 255 : rng() % 256;
  const int w = s.width;
  run->body = [=](const Kernels& k, Buffers& r) {
    for (int y = 0; y < r.out[0].Rows(); ++y) {
      if (solid) {
        k.solidCoverage(r.out[0].Row(y), r.in[0].Row(y), alpha, w);
      } else {
        k.applyCoverage(r.out[0].Row(y), r.in[0].Row(y), w);
      }
    }
  };
  return run;
}

// Taps anywhere in a premultiplied row up to twice as wide (a shrink) or the
// neighbouring pixel (a stretch), weights over their whole range.
std::unique_ptr<KernelRun> MakeLerpAcrossCase(const KernelShape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  // From 1 to twice the destination's width, so 1 to 10 for a width of 5. The width must not be 0,
  // as it is part of the modulus.
  const int rw = 1 + static_cast<int>(rng() % (2 * s.width));
  auto run = std::make_unique<Buffers>();
  run->in.emplace_back(rw * 8, s.height, AlignedTo(s.srcMisalign, 2), AlignedTo(s.pad, 2), SourceBottomUp(s, seed));
  run->out.emplace_back(s.width * 16, s.height, AlignedTo(s.misalign, 4), AlignedTo(s.pad, 4), s.bottomUp);
  FillPremul16(rng, run->in[0]);
  // The first half holds each pixel's first tap, the second half its second tap, which is why the
  // body passes data() and data() + w. The body's shared pointers keep both tables alive as long
  // as the run.
  auto taps = std::make_shared<std::vector<int>>(2 * s.width);
  auto weights = std::make_shared<std::vector<uint16_t>>(s.width);
  for (int t = 0; t < s.width; ++t) {
    // A neighbouring second tap is held at the last pixel: in a row of 6, tap 5 is paired with 5
    // again, never 6. Weights include both 0 and kLerpWeightOne.
    const int a = static_cast<int>(rng() % rw);
    (*taps)[t] = a;
    (*taps)[s.width + t] = rng() % 2 ? (a + 1 < rw ? a + 1 : a) : static_cast<int>(rng() % rw);
    (*weights)[t] = static_cast<uint16_t>(rng() % (gp::raster::kLerpWeightOne + 1));
  }
  const int w = s.width;
  run->body = [=](const Kernels& k, Buffers& r) {
    for (int y = 0; y < r.out[0].Rows(); ++y) {
      k.lerpAcross(Typed<uint32_t>(r.out[0].Row(y)), Typed<const uint16_t>(r.in[0].Row(y)), taps->data(),
                   taps->data() + w, weights->data(), w);
    }
  };
  return run;
}

// Values as the pass across leaves them: up to 255 * 256 times the weight scale / 256.
std::unique_ptr<KernelRun> MakeLerpDownCase(const KernelShape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  // Multiplying before dividing makes this exactly 255 * kLerpWeightOne.
  constexpr uint32_t kMax = 255 * 256 * gp::raster::kLerpWeightOne / 256;
  auto run = std::make_unique<Buffers>();
  // The two source rows can differ in alignment, and seed + i makes their planes run in opposite
  // directions. For a top-down shape and seed 4 the first is top-down and the second bottom-up.
  for (int i = 0; i < 2; ++i) {
    run->in.emplace_back(s.width * 16, s.height, AlignedTo(i ? s.srcMisalign : s.misalign, 4), AlignedTo(s.pad, 4),
                         SourceBottomUp(s, seed + i));
    Plane& p = run->in.back();
    for (int y = 0; y < p.Rows(); ++y) {
      uint32_t* row = Typed<uint32_t>(p.Row(y));
      for (int k = 0; k < 4 * s.width; ++k) row[k] = rng() % (kMax + 1);
    }
  }
  run->out.emplace_back(s.width * 8, s.height, AlignedTo(s.misalign, 2), AlignedTo(s.pad, 2), s.bottomUp);
  // The two weights add up to kLerpWeightOne, so the mix stays within the range of its inputs.
  const uint32_t wb = rng() % (gp::raster::kLerpWeightOne + 1), wa = gp::raster::kLerpWeightOne - wb;
  // This kernel is given a count of channel values, not of pixels: 20 for a width of 5.
  const int n = 4 * s.width;
  run->body = [=](const Kernels& k, Buffers& r) {
    for (int y = 0; y < r.out[0].Rows(); ++y) {
      k.lerpDown(Typed<uint16_t>(r.out[0].Row(y)), Typed<const uint32_t>(r.in[0].Row(y)),
                 Typed<const uint32_t>(r.in[1].Row(y)), wa, wb, n);
    }
  };
  return run;
}

}  // namespace

// Gives text such as "5x3 misalign 1->2 pad 3 bottom-up", with the source's misalign before the
// destination's.
std::string Describe(const KernelShape& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + " misalign " + std::to_string(s.srcMisalign) +
         "->" + std::to_string(s.misalign) + " pad " + std::to_string(s.pad) + (s.bottomUp ? " bottom-up" : "");
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. The flag after the name is true for the quarter turns, whose kernels take the whole plane
// in one call; the other bodies call their kernel once per row.
const std::vector<KernelCase>& KernelCases() {
  static const std::vector<KernelCase> cases = {
      QV_ROW_CASE("blend_24_onto_24", kRgb24, kRgb24, k.blend[kRgb24][kRgb24]),
      QV_ROW_CASE("blend_24_onto_argb", kRgb24, kArgb32, k.blend[kRgb24][kArgb32]),
      QV_ROW_CASE("blend_argb_onto_24", kArgb32, kRgb24, k.blend[kArgb32][kRgb24]),
      QV_ROW_CASE("blend_argb_onto_argb", kArgb32, kArgb32, k.blend[kArgb32][kArgb32]),
      QV_ROW_CASE("convert_24_to_24", kRgb24, kRgb24, k.convert[kRgb24][kRgb24]),
      QV_ROW_CASE("convert_24_to_argb", kRgb24, kArgb32, k.convert[kRgb24][kArgb32]),
      QV_ROW_CASE("convert_argb_to_24", kArgb32, kRgb24, k.convert[kArgb32][kRgb24]),
      QV_ROW_CASE("convert_argb_to_argb", kArgb32, kArgb32, k.convert[kArgb32][kArgb32]),
      QV_ROW_CASE("reverse_24", kRgb24, kRgb24, k.reverse[kRgb24]),
      QV_ROW_CASE("reverse_argb", kArgb32, kArgb32, k.reverse[kArgb32]),
      QV_ROW_CASE("negate_24", kRgb24, kRgb24, k.negate[kRgb24]),
      QV_ROW_CASE("negate_argb", kArgb32, kArgb32, k.negate[kArgb32]),
      KernelCase{"quarter_turn_24", true, MakeTurnCase<kRgb24, false>},
      KernelCase{"quarter_turn_argb", true, MakeTurnCase<kArgb32, false>},
      KernelCase{"quarter_turn_negated_24", true, MakeTurnCase<kRgb24, true>},
      KernelCase{"quarter_turn_negated_argb", true, MakeTurnCase<kArgb32, true>},
      KernelCase{"premultiply_24", false, MakePremulCase<kRgb24>},
      KernelCase{"premultiply_argb", false, MakePremulCase<kArgb32>},
      KernelCase{"premultiplied_onto_24", false, MakePremulBlendCase<kRgb24>},
      KernelCase{"premultiplied_onto_argb", false, MakePremulBlendCase<kArgb32>},
      KernelCase{"coverage", false, [](const KernelShape& s, uint32_t seed) { return MakeCoverageCase(s, seed, false); }},
      KernelCase{"solid_coverage", false,
                 [](const KernelShape& s, uint32_t seed) { return MakeCoverageCase(s, seed, true); }},
      KernelCase{"lerp_across", false, MakeLerpAcrossCase},
      KernelCase{"lerp_down", false, MakeLerpDownCase},
  };
  return cases;
}

}  // namespace gptest
