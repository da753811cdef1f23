/*
 * Checks the gradient table, the lattice hash, the noise and its octave sums with exact float
 * comparisons where results must match bit for bit, and with tolerances where a formula is only
 * approximated. Helpers build a seeded GradientNoise either from a real seed or from a scripted
 * list of 512 draws, and the tests then read its table and values. Seeding and direct draws share
 * one random generator with its draw counter, so the order of seeding, drawing and reading the
 * counter matters within a test. The fixed hash values 218, 170 and 239 recur wherever a test
 * needs the vector at a known lattice point.
 */
#include "shared/gradient_noise/gradient_noise.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "host/crt.h"

namespace {

using fx::GradientNoise;
using fx::GradientTable;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Declared ahead of the include below because ExpectReferenceValues takes the case arrays as
// arrays of this type.
struct NoiseCase {
  float x, y, z, expected;
};
struct FractalCase {
  float x, y, z, start, limit, expected;
};
#include "shared/gradient_noise/gradient_noise_reference.inc"

// The 512 draws that make_reference.py seeds its tables from.
std::vector<int> ScriptedDraws() {
  std::vector<int> draws;
  // The unsigned product wraps modulo 2^32 and the shift keeps its top 15 bits, so each draw lies
  // in 0..32767. The list starts 0, 20251, 7735.
  for (std::uint32_t i = 0; i < 512; ++i) draws.push_back(static_cast<int>((i * 2654435761u) >> 17));
  return draws;
}

// The script is set before SeedGradients so that the table is built from it: draws[2k] and
// draws[2k + 1] make entry k.
GradientNoise SeededFromScript(const std::vector<int>& draws, double angleFactor) {
  GradientNoise noise(angleFactor);
  crt::testing::ScriptRand(draws);
  noise.SeedGradients(1);
  return noise;
}

// Moves the shared generator to 512 draws past the seed, so a caller that still needs the
// generator's earlier state must read it first.
GradientNoise Seeded(int seed, double angleFactor = fx::kTwoPiShort) {
  GradientNoise noise(angleFactor);
  noise.SeedGradients(seed);
  return noise;
}

// Compares components exactly, without a tolerance; 0 and -0 count as equal.
bool SameTable(const GradientTable& a, const GradientTable& b) {
  for (int k = 0; k < 256; ++k) {
    if (a[k].x != b[k].x || a[k].y != b[k].y || a[k].z != b[k].z) return false;
  }
  return true;
}

// Blend weight with zero slope at both ends of a cell: 0 gives 0, 0.25 gives 0.15625, 0.5 gives
// 0.5 and 1 gives 1.
float Weight(float f) { return (3.0f - 2.0f * f) * f * f; }

// ---- Seeding -------------------------------------------------------------

TEST(GradientNoiseSeeding, DrawsExactly512AndRepeatsTableAndGeneratorState) {
  for (const int seed : {1, 665, 955, -7}) {
    crt::srand(static_cast<unsigned>(seed));
    for (int i = 0; i < 512; ++i) crt::rand();
    // The draw that must follow a seeding. It catches both a wrong number of draws and a generator
    // left in another state.
    const int draw513 = crt::rand();

    GradientNoise a;
    // Clears the count of the 513 draws made above. The counter is read before the next rand call,
    // which would add to it.
    crt::testing::ResetRandDraws();
    a.SeedGradients(seed);
    EXPECT_EQ(crt::testing::RandDraws(), 512u);
    EXPECT_EQ(crt::rand(), draw513) << "seed " << seed;

    GradientNoise b;
    // The generator now stands past draw 513, so an equal table shows that the result depends on
    // the seed alone.
    b.SeedGradients(seed);
    EXPECT_TRUE(SameTable(a.Table(), b.Table()));
    EXPECT_EQ(crt::rand(), draw513);
  }
  EXPECT_FALSE(SameTable(Seeded(1).Table(), Seeded(2).Table()));
}

TEST(GradientNoiseSeeding, EveryVectorHasUnitLength) {
  for (const double factor : {fx::kTwoPiShort, fx::kTwoPiExact}) {
    for (const int seed : {1, 665, 955, 123456}) {
      const GradientNoise noise = Seeded(seed, factor);
      for (const fx::Gradient& g : noise.Table()) {
        // Widening to double keeps float rounding out of the sum; the tolerance is left for the
        // rounding of the three stored components.
        const double length = std::sqrt(double{g.x} * g.x + double{g.y} * g.y + double{g.z} * g.z);
        ASSERT_NEAR(length, 1.0, 1e-6) << "seed " << seed;
      }
    }
  }
}

// The first draw gives z = 1 - draw / 16384, the second the angle factor * draw / 32768 on a
// circle of radius sqrt(1 - z^2). Draws 8192 and 4096 give z = 0.5 and an eighth of a turn, so x
// and y are both about 0.612.
TEST(GradientNoiseSeeding, FirstDrawGivesHeightSecondDrawGivesAngle) {
  struct Case {
    int first, second;
    double factor;
    float x, y, z;
  };
  // The short factor lies above 2 pi, so a quarter and a half turn miss the
  // axes by a few 1e-8; the exact one by a few 1e-17.
  const Case cases[] = {
      {16384, 8192, fx::kTwoPiShort, -0x1.8ea92p-26f, 1.0f, 0.0f},
      {16384, 8192, fx::kTwoPiExact, 0x1.1a6264p-54f, 1.0f, 0.0f},
      {16384, 16384, fx::kTwoPiShort, -1.0f, -0x1.8ea92p-25f, 0.0f},
      {16384, 16384, fx::kTwoPiExact, -1.0f, 0x1.1a6264p-53f, 0.0f},
      {8192, 4096, fx::kTwoPiShort, 0x1.3988ep-1f, 0x1.3988e2p-1f, 0.5f},
      {0, 12345, fx::kTwoPiShort, 0.0f, 0.0f, 1.0f},
      {32767, 0, fx::kTwoPiShort, 0x1.6a087cp-7f, 0.0f, -0.99993896484375f},
  };
  for (const Case& c : cases) {
    std::vector<int> draws(512, 0);
    draws[0] = c.first;
    draws[1] = c.second;
    const fx::Gradient g = SeededFromScript(draws, c.factor).Table()[0];
    EXPECT_EQ(g.x, c.x) << c.first << " " << c.second;
    EXPECT_EQ(g.y, c.y) << c.first << " " << c.second;
    EXPECT_EQ(g.z, c.z) << c.first << " " << c.second;
  }
}

TEST(GradientNoiseSeeding, TruncatedSeedMatchesIntegerSeed) {
  struct Case {
    float value;
    int seed;
  };
  const Case cases[] = {
      {2000.9f, 2000}, {-3.9f, -3}, {0.7f, 0}, {kNaN, 0}, {1e20f, INT_MAX}, {-1e20f, INT_MIN}, {-kInf, INT_MIN},
  };
  for (const Case& c : cases) {
    GradientNoise noise;
    noise.SeedGradientsTruncated(c.value);
    // Must be read before Seeded below reseeds the same generator. The rand call after it then
    // yields the matching draw, so the generator states are compared as well as the tables.
    const int next = crt::rand();
    EXPECT_TRUE(SameTable(noise.Table(), Seeded(c.seed).Table())) << c.value;
    EXPECT_EQ(next, crt::rand()) << c.value;
  }
}

TEST(GradientNoiseSeeding, SeedingFirstSeedsOnceThenOnlyEvaluates) {
  GradientNoise noise;
  bool pending = true;
  crt::testing::ResetRandDraws();
  const float first = noise.GradientNoise3SeedingFirst(pending, 665, 0.3f, 0.4f, 0.5f);
  EXPECT_FALSE(pending);
  // Read before the Seeded call below, which makes 512 draws of its own.
  EXPECT_EQ(crt::testing::RandDraws(), 512u);
  EXPECT_TRUE(SameTable(noise.Table(), Seeded(665).Table()));
  EXPECT_EQ(first, noise.GradientNoise3(0.3f, 0.4f, 0.5f));

  crt::testing::ResetRandDraws();
  // The different seed must be ignored now that pending is false; using it would show up in the
  // draw count.
  EXPECT_EQ(noise.GradientNoise3SeedingFirst(pending, 1, 0.3f, 0.4f, 0.5f), first);
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
}

TEST(GradientNoiseSeeding, UnseededTableGivesZeroNoise) {
  const GradientNoise noise;
  EXPECT_EQ(noise.GradientNoise3(0.3f, 1.7f, -2.2f), 0.0f);
  EXPECT_EQ(noise.FractalNoise(0.3f, 1.7f, -2.2f, 1.0f, 180.0f), 0.0f);
}

// ---- Lattice hash ----------------------------------------------------------

TEST(GradientNoiseLattice, HashesLowEightBitsThroughThePermutation) {
  // Entry k gets z = 1 - k / 128, so the z offset reads back which entry a
  // lattice point hashes to.
  std::vector<int> draws(512, 0);
  // The largest draw is 255 * 128 = 32640, still within 15 bits, so every entry gets its own z.
  for (int k = 0; k < 256; ++k) draws[2 * k] = k * 128;
  const GradientNoise noise = SeededFromScript(draws, fx::kTwoPiShort);
  // With offset (0, 0, 1) the dot product is just z. For entry 218, z = -0.703125 and (1 +
  // 0.703125) * 128 gives 218 back.
  const auto entry = [&](int ix, int iy, int iz) {
    return static_cast<int>(std::lround((1.0f - noise.LatticeGradient(ix, iy, iz, 0, 0, 1)) * 128.0f));
  };
  struct Case {
    int ix, iy, iz, k;
  };
  const Case cases[] = {
      {0, 0, 0, 218},   {1, 0, 0, 170},       {0, 1, 0, 140},       {0, 0, 1, 158},
      {1, 1, 1, 194},   {-1, 0, 0, 239},      {255, 0, 0, 239},     {256, 0, 0, 218},
      {0, -1, -1, 114}, {INT_MAX, 0, 0, 239}, {INT_MIN, 0, 0, 218}, {0, INT_MIN, INT_MAX, 174},
  };
  // Indices -1, 255 and INT_MAX share the low bits 255, while 256 and INT_MIN share 0 with index
  // 0, so each group must reach the same entry.
  for (const Case& c : cases) {
    EXPECT_EQ(entry(c.ix, c.iy, c.iz), c.k) << c.ix << "," << c.iy << "," << c.iz;
  }
  // The offset enters as a dot product with the entry's vector.
  const fx::Gradient g = noise.Table()[218];
  EXPECT_FLOAT_EQ(noise.LatticeGradient(0, 0, 0, 0.5f, -0.25f, 2.0f), g.x * 0.5f - g.y * 0.25f + g.z * 2.0f);
}

// ---- Noise shape -----------------------------------------------------------

TEST(GradientNoiseShape, ZeroAtEveryLatticePoint) {
  const GradientNoise noise = Seeded(955);
  const float points[][3] = {
      {0, 0, 0}, {1, 2, 3}, {-1, -2, -3}, {255, 256, 257}, {-2, 7, -300}, {16777216.0f, 5, 1e10f},
  };
  // With all fractions 0 the blend keeps only the corner at the point itself, whose offset is
  // zero, so the dot product is exactly 0.
  for (const auto& p : points) EXPECT_EQ(noise.GradientNoise3(p[0], p[1], p[2]), 0.0f);
}

TEST(GradientNoiseShape, FollowsClosedFormAlongXAxis) {
  // On the x axis only lattice points 0 and 1 (hashes 218 and 170) count;
  // for negative x, points -1 and 0 (239 and 218).
  const GradientNoise noise = Seeded(955);
  const GradientTable& g = noise.Table();
  for (const float x : {0.1f, 0.25f, 0.5f, 0.8f, 0.97f}) {
    const float expected = g[218].x * x + Weight(x) * (g[170].x * (x - 1) - g[218].x * x);
    EXPECT_NEAR(noise.GradientNoise3(x, 0, 0), expected, 1e-6f) << x;
  }
  // At the middle of a cell the weight is 0.5 and the offsets are 0.5 and -0.5, which leaves a
  // quarter of the difference of the two x components.
  EXPECT_NEAR(noise.GradientNoise3(0.5f, 0, 0), (g[218].x - g[170].x) / 4, 1e-7f);
  EXPECT_NEAR(noise.GradientNoise3(-0.5f, 0, 0), (g[239].x - g[218].x) / 4, 1e-7f);
  // The slope at a lattice point is the hashed vector itself, as the weight
  // starts flat: noise(h) / h is off from it by about 3 h.
  const float h = 0x1p-16f;
  // Here 3 h is about 4.6e-5, inside the tolerance of 1e-4.
  EXPECT_NEAR(noise.GradientNoise3(h, 0, 0) / h, g[218].x, 1e-4f);
  EXPECT_NEAR(noise.GradientNoise3(0, h, 0) / h, g[218].y, 1e-4f);
  EXPECT_NEAR(noise.GradientNoise3(0, 0, h) / h, g[218].z, 1e-4f);
}

TEST(GradientNoiseShape, RepeatsWithPeriod256AndFloorsNegatives) {
  // Coordinates chosen so that the shifted ones are exact: equal results.
  const GradientNoise noise = Seeded(665);
  const float points[][3] = {
      {0.375f, 1.75f, 2.125f}, {-0.5f, 0.25f, 0.625f}, {-2.0f, 0.25f, 0.75f}, {-100.0625f, -3.5f, 9.25f},
  };
  for (const auto& p : points) {
    const float v = noise.GradientNoise3(p[0], p[1], p[2]);
    // A zero value would let the period checks below pass without showing anything.
    EXPECT_NE(v, 0.0f);
    EXPECT_EQ(noise.GradientNoise3(p[0] + 256, p[1], p[2]), v);
    EXPECT_EQ(noise.GradientNoise3(p[0], p[1] + 256, p[2]), v);
    // Two periods down makes z negative: 2.125 becomes -509.875, whose floor -510 has low bits 2
    // and whose fraction is still 0.125.
    EXPECT_EQ(noise.GradientNoise3(p[0], p[1], p[2] - 512), v);
  }
  // Just below a lattice plane the noise runs on smoothly into it.
  EXPECT_NEAR(noise.GradientNoise3(-1e-9f, 0.3f, 0.7f), noise.GradientNoise3(0.0f, 0.3f, 0.7f), 1e-7f);
  // This step leaves a fraction just under 1, while the -1e-9 above is so small that its fraction
  // rounds to 1 as a float.
  EXPECT_NEAR(noise.GradientNoise3(0.3f, -1e-6f, 0.7f), noise.GradientNoise3(0.3f, 0.0f, 0.7f), 1e-5f);
}

TEST(GradientNoiseShape, LargeAndNonFiniteCoordinatesWrapOrCountAsZero) {
  const GradientNoise noise = Seeded(665);
  // Kept between lattice planes, since with all three coordinates integral the noise is 0 whatever
  // index x wraps to.
  const float y = 0.3f;
  const float z = 0.7f;
  // 2^24 + 2 is an integer with index 2; every float from 2^31 on is a
  // multiple of 256.
  EXPECT_EQ(noise.GradientNoise3(16777218.0f, y, z), noise.GradientNoise3(2.0f, y, z));
  const float atZero = noise.GradientNoise3(0.0f, y, z);
  for (const float x : {2147483648.0f, -2147483648.0f, 3e9f, -1e30f, 3e38f, kInf, -kInf, kNaN}) {
    EXPECT_EQ(noise.GradientNoise3(x, y, z), atZero) << x;
  }
}

// ---- Bit-exact values ------------------------------------------------------

template <size_t N, size_t M>
void ExpectReferenceValues(double factor, const NoiseCase (&noiseCases)[N], const FractalCase (&fractalCases)[M]) {
  const GradientNoise noise = SeededFromScript(ScriptedDraws(), factor);
  for (const NoiseCase& c : noiseCases) {
    EXPECT_EQ(noise.GradientNoise3(c.x, c.y, c.z), c.expected) << c.x << "," << c.y << "," << c.z;
  }
  for (const FractalCase& c : fractalCases) {
    EXPECT_EQ(noise.FractalNoise(c.x, c.y, c.z, c.start, c.limit), c.expected)
        << c.x << "," << c.y << "," << c.z << " from " << c.start << " to " << c.limit;
  }
}

// Each factor has its own expected values because the angle changes the x and y components of the
// vectors.
TEST(GradientNoiseReference, MatchesIndependentImplementationBitForBit) {
  ExpectReferenceValues(fx::kTwoPiShort, kNoiseCases_kTwoPiShort, kFractalCases_kTwoPiShort);
  ExpectReferenceValues(fx::kTwoPiExact, kNoiseCases_kTwoPiExact, kFractalCases_kTwoPiExact);
}

// ---- Fractal sum -----------------------------------------------------------

TEST(GradientNoiseFractal, SumsOctavesWhileTheNextScaleIsBelowTheLimit) {
  const GradientNoise noise = Seeded(955);
  const float x = 0.31f, y = 0.57f, z = 0.5f;
  // partial[n - 1]: the sum of the first n octaves.
  std::vector<float> partial;
  float sum = 0.0f;
  float g = 1.0f;
  for (int n = 1; n <= 13; ++n) {
    // Repeats the rounding of the sum under test: the division and addition run in double, and the
    // total is rounded to float after each octave.
    sum = static_cast<float>(sum + static_cast<double>(noise.GradientNoise3(g * x, g * y, g * z)) / g);
    // Neighbouring partial sums must differ, or one octave too many or too few would go unnoticed
    // below.
    ASSERT_TRUE(partial.empty() || sum != partial.back());
    partial.push_back(sum);
    g = static_cast<float>(g * 2.17);
  }
  struct Case {
    float limit;
    int octaves;
  };
  // 2.17f lies just above the double 2.17, so the second scale counts.
  const Case cases[] = {{2, 1}, {2.17f, 2}, {3, 2}, {180, 7}, {480, 8}, {7680, 12}};
  // The scales run 1, 2.17, 4.71, 10.2, 22.2, 48.1, 104, 227, so limit 180 admits seven. Limit
  // 2.17f admits two only if the double product is compared before rounding, since the rounded
  // scale equals that limit.
  for (const Case& c : cases) {
    EXPECT_EQ(noise.FractalNoise(x, y, z, 1.0f, c.limit), partial[c.octaves - 1]) << c.limit;
  }
}

TEST(GradientNoiseFractal, ZeroWhenNoOctaveCanRun) {
  const GradientNoise noise = Seeded(955);
  const float x = 0.31f, y = 0.57f, z = 0.5f;
  // Shows that the zeros below come from the range and not from the chosen point.
  ASSERT_NE(noise.GradientNoise3(x, y, z), 0.0f);
  const float ranges[][2] = {
      {1, 1}, {2, 1}, {1, 0}, {0, 10}, {-1, 10}, {kNaN, 10}, {1, kNaN}, {kInf, kInf}, {-kInf, 1},
  };
  for (const auto& r : ranges) EXPECT_EQ(noise.FractalNoise(x, y, z, r[0], r[1]), 0.0f) << r[0] << " " << r[1];
}

TEST(GradientNoiseFractal, TwoLimitsInOneRunGiveTheTwoSumsBitForBit) {
  const GradientNoise noise = Seeded(955);
  // (start, first limit, second limit): either order, equal limits, one or
  // both with no octave, NaN and infinite limits, a start that cannot run.
  const float limits[][3] = {{1, 480, 7680}, {1, 7680, 480}, {1, 480, 480}, {1, 0, 7680}, {1, 7680, 0},
                             {1, 0, 0},      {1, 2, 2.17f},  {1, kNaN, 180}, {1, 180, kInf}, {0.5f, 3, 50},
                             {0, 10, 100},   {kNaN, 10, 100}};
  for (const auto& l : limits) {
    for (const auto& p : {std::array<float, 3>{0.31f, 0.57f, 0.5f}, std::array<float, 3>{-7.9f, 130.2f, 0.503f}}) {
      const GradientNoise::FractalSums sums = noise.FractalNoiseTo(p[0], p[1], p[2], l[0], l[1], l[2]);
      EXPECT_EQ(sums.first, noise.FractalNoise(p[0], p[1], p[2], l[0], l[1])) << l[0] << " " << l[1];
      EXPECT_EQ(sums.second, noise.FractalNoise(p[0], p[1], p[2], l[0], l[2])) << l[0] << " " << l[2];
    }
  }
}

TEST(GradientNoiseFractal, ExtremeScalesEndWithFiniteSums) {
  const GradientNoise noise = Seeded(955);
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Even the smallest float scale keeps growing after rounding: 1, 2, 4, 9 times the smallest
  // step, so the octave loop moves on.
  EXPECT_TRUE(std::isfinite(noise.FractalNoise(0.31f, 0.57f, 0.5f, tiny, 1.0f)));
  // With no finite limit the octaves must stop where the scale leaves the float range, after 115
  // scales from 1.
  EXPECT_TRUE(std::isfinite(noise.FractalNoise(0.31f, 0.57f, 0.5f, 1.0f, kInf)));
  // At the origin an infinite scale would make the coordinates infinity times 0, which is NaN.
  EXPECT_TRUE(std::isfinite(noise.FractalNoise(0.0f, 0.0f, 0.0f, 1.0f, kInf)));
}

// ---- Threads ---------------------------------------------------------------

TEST(GradientNoiseThreads, ConcurrentBandsMatchOneThread) {
  const GradientNoise noise = Seeded(955);
  constexpr int kSize = 64;
  const auto value = [&](int i, int j) { return noise.FractalNoise(i * 0.05f, j * 0.07f, 0.5f, 1.0f, 180.0f); };
  std::vector<float> serial(kSize * kSize);
  for (int j = 0; j < kSize; ++j)
    for (int i = 0; i < kSize; ++i) serial[j * kSize + i] = value(i, j);

  // Sized before the threads start, so writing elements never moves the storage.
  std::vector<float> banded(kSize * kSize);
  std::vector<std::thread> bands;
  constexpr int kBands = 8;
  for (int b = 0; b < kBands; ++b) {
    // b is captured by value because the loop changes it while threads run. Each band writes only
    // its own rows, band 3 taking 24 to 31, so no lock is needed.
    bands.emplace_back([&, b] {
      for (int j = b * kSize / kBands; j < (b + 1) * kSize / kBands; ++j)
        for (int i = 0; i < kSize; ++i) banded[j * kSize + i] = value(i, j);
    });
  }
  // All bands must finish before banded is read and before the locals they hold by reference go
  // away.
  for (std::thread& t : bands) t.join();
  EXPECT_EQ(banded, serial);
}

}  // namespace
