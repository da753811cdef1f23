// The Rainbow operator's pieces on their own: the spectrum table, the circle
// through three points and rows of bows over crafted tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/testing/harness.h"
#include "light/rainbow/rainbow_bows.h"

namespace {

using fxtest::Rgba;

const rainbow::AbortTest kNever = [] { return false; };

// The circumcentre as the solution of the 2x2 linear system
// 2 (Pk - P1) . c = |Pk|^2 - |P1|^2, k = 2, 3, by Cramer's rule.
rainbow::Circle Circumcircle(rainbow::PointD a, rainbow::PointD b, rainbow::PointD c) {
  using L = long double;
  const L a11 = 2 * (L(b.x) - a.x), a12 = 2 * (L(b.y) - a.y);
  const L a21 = 2 * (L(c.x) - a.x), a22 = 2 * (L(c.y) - a.y);
  const L r1 = L(b.x) * b.x + L(b.y) * b.y - L(a.x) * a.x - L(a.y) * a.y;
  const L r2 = L(c.x) * c.x + L(c.y) * c.y - L(a.x) * a.x - L(a.y) * a.y;
  const L det = a11 * a22 - a12 * a21;
  const L x = (r1 * a22 - a12 * r2) / det, y = (a11 * r2 - r1 * a21) / det;
  return {double(x), double(y), double(std::hypot(x - a.x, y - a.y))};
}

TEST(RainbowCircle, PassesThroughTheThreePoints) {
  struct Case {
    rainbow::PointD p1, p2, p3;
  };
  const Case cases[] = {
      {{108, 518.4}, {360, 259.2}, {612, 518.4}},  // the defaults on 720 x 576
      {{0, 0}, {10, 0}, {0, 10}},
      {{-3.5, 7}, {4, -2}, {11, 13.25}},
      {{500, 20}, {20, 30}, {260, 400}},
      {{1, 1}, {2, 2.0001}, {3, 3}},  // nearly collinear: a big circle
  };
  for (const Case& c : cases) {
    const auto ours = rainbow::CircleThrough(c.p1, c.p2, c.p3);
    ASSERT_TRUE(ours);
    const rainbow::Circle ref = Circumcircle(c.p1, c.p2, c.p3);
    const double tolerance = 1e-9 * std::max(1.0, ref.radius);
    EXPECT_NEAR(ours->cx, ref.cx, tolerance);
    EXPECT_NEAR(ours->cy, ref.cy, tolerance);
    EXPECT_NEAR(ours->radius, ref.radius, tolerance);
  }
  const auto defaults = rainbow::CircleThrough({108, 518.4}, {360, 259.2}, {612, 518.4});
  EXPECT_NEAR(defaults->cx, 360, 1e-9);
  EXPECT_NEAR(defaults->cy, 511.3, 0.05);
  EXPECT_NEAR(defaults->radius, 252.1, 0.05);
}

TEST(RainbowCircle, FailsForCoincidentCollinearAndNonFinitePoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(rainbow::CircleThrough({5, 5}, {5, 5}, {9, 1}));
  EXPECT_FALSE(rainbow::CircleThrough({5, 5}, {5, 5 + 1e-11}, {9, 1}));
  EXPECT_FALSE(rainbow::CircleThrough({108, 288}, {360, 288}, {612, 288}));
  EXPECT_FALSE(rainbow::CircleThrough({0, 0}, {1, 1}, {7, 7}));
  EXPECT_FALSE(rainbow::CircleThrough({nan, 0}, {1, 1}, {7, 3}));
  EXPECT_FALSE(rainbow::CircleThrough({0, 0}, {1, inf}, {7, 3}));
  // The nudge of the third point by 0.001 px rescues a straight path with a
  // circle of about 6.35e7 px below it.
  const auto rescued = rainbow::CircleThrough({108, 288}, {360, 288}, {612, 288.001});
  ASSERT_TRUE(rescued);
  EXPECT_NEAR(rescued->radius, 6.35e7, 1e5);
  EXPECT_NEAR(rescued->cx, 234, 1e-6);  // on the bisector of the first two
  EXPECT_NEAR(rescued->cy - rescued->radius, 288, 1e-3);
}

TEST(RainbowSpectrum, TableInvariants) {
  static rainbow::SpectrumTable table;
  ASSERT_TRUE(rainbow::BuildSpectrumTable(table, kNever));
  const auto colours = rainbow::SpectrumColours(kNever);
  ASSERT_TRUE(colours);
  // Entry 0 is black: the violet end fades in from nothing.
  EXPECT_EQ(table[0].red, 0);
  EXPECT_EQ(table[0].green, 0);
  EXPECT_EQ(table[0].blue, 0);
  EXPECT_EQ(table[0].max, 0);
  float largest = 0;
  int peak[3] = {0, 0, 0};
  for (int k = 0; k < rainbow::kSpectrumEntries; ++k) {
    const rainbow::SpectrumEntry& e = table[k];
    ASSERT_EQ(e.max, std::max({e.red, e.green, e.blue})) << k;
    const float pos = static_cast<float>(k) * 0.020812988f;
    if (pos <= 340) {
      for (float v : {e.red, e.green, e.blue}) {
        ASSERT_GE(v, 0) << k;
        ASSERT_LE(v, 1.0f + 1e-6f) << k;
      }
    }
    largest = std::max(largest, e.max);
    const float channel[3] = {e.red, e.green, e.blue};
    for (int d = 0; d < 3; ++d) {
      if (channel[d] > (&table[peak[d]].red)[d]) peak[d] = k;
    }
  }
  EXPECT_GT(largest, 0.99f);
  // Blue peaks first, then green, then red.
  EXPECT_LT(peak[2], peak[1]);
  EXPECT_LT(peak[1], peak[0]);
  // Entries on a whole nm hold that spectrum's colour (entry 8192 is
  // 170.5 nm in: halfway between two colours).
  for (int k : {0, 48, 4805, 9610}) {
    const float pos = static_cast<float>(k) * 0.020812988f;
    const int c = static_cast<int>(pos);
    const double f = pos - c;
    EXPECT_NEAR(table[k].green, (*colours)[c][1] + ((*colours)[c + 1][1] - (*colours)[c][1]) * f, 1e-6);
  }
  double largest_colour = 0;
  for (const auto& t : *colours) {
    for (double v : t) {
      EXPECT_GE(v, 0);
      largest_colour = std::max(largest_colour, v);
    }
  }
  EXPECT_DOUBLE_EQ(largest_colour, 1);
  // The last entries extrapolate beyond the 720 nm colour.
  const auto& last = (*colours)[340];
  const auto& before = (*colours)[339];
  EXPECT_NEAR(table.back().red, last[0] + (last[0] - before[0]) * (16383 * 0.020812988f - 340), 1e-5);
}

// An abort stops the build at once, whichever step it falls in (the
// converter is freed on that path too: the sanitizer build checks leaks).
TEST(RainbowSpectrum, AnAbortStopsTheBuild) {
  static rainbow::SpectrumTable table;
  for (int after : {0, 1, 200, 341, 342, 5000, 341 + 16383}) {
    int calls = 0;
    const rainbow::AbortTest aborted = [&] { return calls++ >= after; };
    EXPECT_FALSE(rainbow::BuildSpectrumTable(table, aborted)) << after;
  }
  int calls = 0;
  EXPECT_TRUE(rainbow::BuildSpectrumTable(table, [&] { return calls++ >= 341 + 16384; }));
}

// Rows over a flat table: every entry (r, g, b) with the given largest value.
struct Rows : ::testing::Test {
  rainbow::SpectrumTable table;
  fxtest::ImagePtr input = fxtest::MakeImage(40, 30, Rgba{100, 150, 200, 250});
  fxtest::ImagePtr output = fxtest::MakeImage(40, 30);
  rainbow::BowParams p{};

  void SetUp() override {
    p.input = p.atmosphere = input.get();
    p.output = output.get();
    p.width = 40;
    p.height = 30;
    p.aspect = 1;
    p.bows = true;
    p.count = 1;
    p.cx = 20;
    p.cy = 15;
    rainbow::SetBowRadii(p, 10, 4, 0.75, 2);
    p.brightness = 1;
    p.density = 1;
    p.bow_bright_scale = 0.3;
    p.table = &table;
    Fill(0.5f, 0.25f, 0.125f, 0.5f);
  }
  void Fill(float r, float g, float b, float max) { table.fill(rainbow::SpectrumEntry{r, g, b, max}); }
  Rgba Render(int x, int y) {
    for (int row = 0; row < 30; ++row) rainbow::BowRow(p, row);
    return fxtest::PixelAt(*output, x, y);
  }
};

TEST_F(Rows, ColourAndCoverageOfABow) {
  // Inside the bow: e = 1 - 0.5, plus the colour x 255.
  EXPECT_EQ(Render(30, 15), (Rgba{50 + 127, 75 + 63, 100 + 31, 125 + 127}));
  // Outside every bow the input stays.
  EXPECT_EQ(Render(20, 15), (Rgba{100, 150, 200, 250}));
  EXPECT_EQ(Render(35, 15), (Rgba{100, 150, 200, 250}));
}

// Sums below 0 (a table entry beyond the red end can be negative) and
// above 1 are held to 0..1: bright bows saturate, never wrap a byte.
TEST_F(Rows, SumsAreHeldToZeroToOne) {
  Fill(-0.5f, 2.0f, 0.0f, -0.25f);
  p.brightness = 100;
  p.density = 100;
  EXPECT_EQ(Render(30, 15), (Rgba{100, 255, 200, 250}));
  Fill(0.5f, 0.5f, 0.5f, 3.0f);
  EXPECT_EQ(Render(30, 15), (Rgba{255, 255, 255, 255}));
}

// Without bows the rows are the input's.
TEST_F(Rows, NoBowsCopiesTheInput) {
  p.bows = false;
  for (int row = 0; row < 30; ++row) rainbow::BowRow(p, row);
  EXPECT_EQ(fxtest::Bytes(*output), fxtest::Bytes(*input));
}

// The vignette beyond all bows is 1 - vignette, inside the circle 1.
TEST_F(Rows, VignetteOutsideTheBows) {
  p.count = 2;
  p.vignette = 0.5;
  EXPECT_EQ(Render(0, 0), (Rgba{50, 75, 100, 125}));
  EXPECT_EQ(Render(20, 15), (Rgba{100, 150, 200, 250}));
  p.vignette = 4;
  EXPECT_EQ(Render(0, 0), (Rgba{0, 0, 0, 0}));
}

}  // namespace
