/*
 * Checks SmoothStep in three ways: a table of exact results, NaN inputs that the sign bit must
 * settle, and a sweep against a clamped cubic worked out in double. The first two compare with
 * EXPECT_EQ, so a change in rounding or in the order of the function's checks can show up there.
 * The sweep allows 1e-6 because the function rounds u to a float before taking the cubic.
 */
#include "shared/shear_rotation/smooth_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace fx {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SmoothStep, Table) {
  struct Case {
    double x, a, b;
    float expected;
  };
  // Rising, 0.25 gives 0.25 * 0.25 * (3 - 0.5) = 0.15625; with the edges swapped u is (0.25 - 1) /
  // (0 - 1) = 0.75, which gives 0.84375.
  const Case cases[] = {
      {-1, 0, 1, 0.0f},         {0, 0, 1, 0.0f},        {0.25, 0, 1, 0.15625f}, {0.5, 0, 1, 0.5f},
      {1, 0, 1, 1.0f},          {2, 0, 1, 1.0f},        {30, 20, 40, 0.5f},     {20, 20, 40, 0.0f},
      {40, 20, 40, 1.0f},       {0.25, 1, 0, 0.84375f},  // b < a: a falling step
      {-kInf, 0, 1, 0.0f},      {kInf, 0, 1, 1.0f},
      // Equal edges (the rain's light cone with no spread): 0 up to the edge, 1 above.
      {0, 0, 0, 0.0f},          {-0.1, 0, 0, 0.0f},     {0.1, 0, 0, 1.0f},      {-0.0, 0.0, -0.0, 0.0f},
      // inf - inf makes a NaN, which counts as sign-set.
      {kInf, kInf, 0, 0.0f},    {0, -kInf, kInf, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(SmoothStep(c.x, c.a, c.b), c.expected) << c.x << " " << c.a << " " << c.b;
}

TEST(SmoothStep, NaNDecidesBySignBit) {
  const double negative = std::copysign(kNaN, -1.0);
  const double positive = std::copysign(kNaN, 1.0);
  // The last tuple shows that NaN is settled before equal edges are: there x <= a would be false
  // and give 1.
  for (const auto& [x, a, b] : {std::tuple{negative, 0.0, 1.0}, std::tuple{0.5, negative, 1.0}, std::tuple{0.5, 0.0, negative},
                                std::tuple{negative, positive, positive}, std::tuple{negative, 3.0, 3.0}}) {
    EXPECT_EQ(SmoothStep(x, a, b), 0.0f);
  }
  for (const auto& [x, a, b] : {std::tuple{positive, 0.0, 1.0}, std::tuple{0.5, positive, 1.0}, std::tuple{0.5, 0.0, positive},
                                std::tuple{positive, negative, negative}, std::tuple{positive, 3.0, 3.0}}) {
    EXPECT_EQ(SmoothStep(x, a, b), 1.0f);
  }
}

// Finite edges that differ: the shader language's smoothstep, to float
// precision.
TEST(SmoothStep, MatchesClampedCubic) {
  for (const auto& [a, b] : {std::pair{0.0, 1.0}, std::pair{-3.0, 5.0}, std::pair{0.7, 1.0}, std::pair{10.0, 2.0}}) {
    // i is a percentage of the way from a to b, so the sweep also covers the flat parts: for edges
    // 10 and 2, x runs from 11.6 down to 0.4.
    for (int i = -20; i <= 120; ++i) {
      const double x = a + (b - a) * i / 100.0;
      const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
      EXPECT_NEAR(SmoothStep(x, a, b), t * t * (3 - 2 * t), 1e-6) << a << " " << b << " " << x;
    }
  }
}

}  // namespace
}  // namespace fx
