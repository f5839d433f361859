// Every kernel of every tier the processor has, byte for byte against the plain C
// table: widths 1..130 and a few large ones, every misalignment of the rows, padded
// strides, both row orders. No kernel may touch a byte outside its pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "kernel_cases.h"

namespace gptest {
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }
}  // namespace gptest

namespace {

using gp::raster::Tier;

std::vector<gptest::KernelShape> Shapes(bool turn) {
  std::mt19937 rng(turn ? 2 : 1);
  std::vector<gptest::KernelShape> shapes;
  auto add = [&](int w, int h, int misalign) {
    gptest::KernelShape s;
    s.width = w;
    s.height = h;
    s.misalign = misalign;
    s.srcMisalign = static_cast<int>(rng() % 16);
    s.pad = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 37);
    s.bottomUp = rng() % 2 == 1;
    shapes.push_back(s);
  };
  // A turn's height is the source's width: both sides go through the small sizes.
  auto height = [&] { return turn ? 1 + static_cast<int>(rng() % 70) : 1 + static_cast<int>(rng() % 3); };
  for (int w = 1; w <= 130; ++w) {
    for (int k = 0; k < 2; ++k) add(w, height(), static_cast<int>(rng() % 16));
  }
  for (int w : {1, 3, 4, 5, 15, 16, 17, 33, 64, 130}) {
    for (int m = 0; m < 16; ++m) add(w, height(), m);
  }
  for (int w : {255, 1000, 1921, 4099}) add(w, turn ? 260 : 2, static_cast<int>(rng() % 16));
  if (turn) add(9, 1100, 5);  // a tall destination: source rows longer than a band
  return shapes;
}

class KernelTest : public ::testing::TestWithParam<gptest::KernelCase> {};

TEST_P(KernelTest, EveryTierMatchesThePlainKernel) {
  const gptest::KernelCase& c = GetParam();
  const gp::raster::Kernels& plain = gp::raster::ForTier(Tier::C);
  const int top = static_cast<int>(gp::raster::DetectedTier());
  uint32_t seed = 1;
  for (const gptest::KernelShape& shape : Shapes(c.turn)) {
    ++seed;
    auto want = c.make(shape, seed);
    want->Run(plain);
    ASSERT_EQ(want->OutsideWritten(), "") << "c, " << gptest::Describe(shape);
    const std::vector<uint8_t> expected = want->Output();
    for (int t = 1; t <= top; ++t) {
      const Tier tier = static_cast<Tier>(t);
      auto got = c.make(shape, seed);
      got->Run(gp::raster::ForTier(tier));
      ASSERT_EQ(got->OutsideWritten(), "") << gp::raster::TierName(tier) << ", " << gptest::Describe(shape);
      const std::vector<uint8_t> out = got->Output();
      ASSERT_EQ(out.size(), expected.size());
      size_t first = 0;
      while (first < out.size() && out[first] == expected[first]) ++first;
      ASSERT_EQ(first, out.size()) << gp::raster::TierName(tier) << ", " << gptest::Describe(shape)
                                   << ": first difference at byte " << first << " (" << int{out[first]}
                                   << ", plain " << int{expected[first]} << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KernelTest, ::testing::ValuesIn(gptest::KernelCases()),
                         [](const ::testing::TestParamInfo<gptest::KernelCase>& info) { return info.param.name; });

// The tier in use follows the cap, lowered to what the processor has; names outside
// the list are refused and change nothing.
TEST(KernelTiers, CapFollowsTheSwitchAndTheProcessor) {
  const Tier before = gp::raster::AllowedTier();
  for (int t = 0; t < gp::raster::kTiers; ++t) {
    const Tier tier = static_cast<Tier>(t);
    gp::raster::SetAllowedTier(tier);
    const Tier expect = t <= static_cast<int>(gp::raster::DetectedTier()) ? tier : gp::raster::DetectedTier();
    EXPECT_EQ(gp::raster::ActiveTier(), expect);
    EXPECT_EQ(&gp::raster::Active(), &gp::raster::ForTier(expect));
    Tier parsed;
    ASSERT_TRUE(gp::raster::ParseTier(gp::raster::TierName(tier), &parsed));
    EXPECT_EQ(parsed, tier);
  }
  Tier parsed = Tier::Avx2;
  for (const char* bad : {"", "AVX2", "sse2", "avx512", "c "}) EXPECT_FALSE(gp::raster::ParseTier(bad, &parsed)) << bad;
  EXPECT_FALSE(gp::raster::ParseTier(nullptr, &parsed));
  gp::raster::SetAllowedTier(before);
}

// Run by ctest with QUORVANE_CPU set (gdiplus_kernel_env_*); skipped without it. A value
// that names no tier leaves every tier allowed.
TEST(KernelTiers, EnvironmentCapsTheTier) {
  const char* value = std::getenv("QUORVANE_CPU");
  if (!value) GTEST_SKIP() << "QUORVANE_CPU is not set";
  Tier tier = Tier::Avx2;
  gp::raster::ParseTier(value, &tier);
  EXPECT_EQ(gp::raster::AllowedTier(), tier);
  EXPECT_EQ(&gp::raster::Active(), &gp::raster::ForTier(tier));
}

}  // namespace
