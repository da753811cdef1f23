#include "shared/flame/flame_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

// Expected values marked "reference" come from a Python script that repeats
// each routine's steps in double precision, rounding through
// struct.pack('f', ...) wherever a value is held as a float, and evaluates the
// Catmull-Rom curve in its Hermite form (tangents (P[i+1] - P[i-1]) / 2).

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ClampRange, ClampsRoundsToFloatAndSendsNaNToLow) {
  struct Case {
    double v;
    float lo, hi, expected;
  } cases[] = {
      {-1.0, 0, 255, 0},       {300.0, 0, 255, 255},  {12.5, 0, 255, 12.5f},
      {1e300, -1, 1, 1},       {-1e300, -1, 1, -1},   {kNaN, 0, 255, 0},
      {kInf, 0, 1, 1},         {-kInf, 0, 1, 0},
      // Rounded to single precision: truncating the result gives 255, not 254.
      {254.99999999999, 0, 255, 255.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampRange(c.v, c.lo, c.hi), c.expected) << c.v;
  }
}

TEST(SmoothStepBetween, EdgesCubicAndEqualEdges) {
  struct Case {
    float a, b, x, expected;
  } cases[] = {
      {0, 1, -1, 0},     {0, 1, 0, 0},      {0, 1, 0.25f, 0.15625f}, {0, 1, 0.5f, 0.5f},
      {0, 1, 1, 1},      {0, 1, 7, 1},      {2, 4, 3, 0.5f},
      // Equal edges: a step at a, no division.
      {0.5f, 0.5f, 0.49f, 0}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 9, 1},
      // A NaN value counts as below the lower edge.
      {0, 1, kNaN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmoothStepBetween(c.a, c.b, c.x), c.expected) << c.a << " " << c.b << " " << c.x;
  }
}

TEST(Normalise2, NewtonLengthMatchesReference) {
  // Reference values (script above).
  struct Case {
    float x, y, length, ux, uy;
  } cases[] = {
      {3, 4, 5.0f, 0.5999999642372131f, 0.7999999523162842f},
      {1, 1e-3f, 1.0000004768371582f, 0.9999995231628418f, 0.000999999581836164f},
      {-7.5f, 2.25f, 7.830229759216309f, -0.9578262567520142f, 0.2873478829860687f},
      {1e-9f, 3e-9f, 3.1622775509276835e-09f, 0.3162277638912201f, 0.9486833214759827f},
  };
  for (const Case& c : cases) {
    float x = c.x, y = c.y;
    EXPECT_EQ(Normalise2(x, y), c.length);
    EXPECT_EQ(x, c.ux);
    EXPECT_EQ(y, c.uy);
  }
}

TEST(Normalise2, CloseToHypotAcrossScales) {
  // Three Newton steps from the larger component leave up to 1.52e-6
  // relative error, at 45 degrees (reference: the script's emulation over
  // 10001 angles of a quarter turn).
  float dx = 1, dy = 1;
  EXPECT_EQ(Normalise2(dx, dy), 1.4142156839370728f);
  EXPECT_EQ(dx, 0.7071056962013245f);
  for (float scale : {1e-9f, 1e-3f, 1.0f, 1e3f, 1e9f, 1e18f, 1e25f, 3e38f}) {
    for (float angle = -3.1f; angle < 3.2f; angle += 0.37f) {
      float x = scale * std::cos(angle), y = scale * std::sin(angle);
      const double expected = std::hypot(double(x), double(y));
      const float length = Normalise2(x, y);
      ASSERT_NEAR(length / expected, 1.0, 1.6e-6) << scale << " " << angle;
      ASSERT_NEAR(std::hypot(double(x), double(y)), 1.0, 1.6e-6) << scale << " " << angle;
    }
  }
}

TEST(Normalise2, TinyAndNonFiniteBecomeZero) {
  const float vectors[][2] = {{0, 0}, {-0.0f, 0}, {1e-11f, -1e-11f}, {9.9e-11f, 0}, {kNaN, 1}, {1, kNaN},
                              {kInf, 1}, {1, -kInf}};
  for (const auto& v : vectors) {
    float x = v[0], y = v[1];
    EXPECT_EQ(Normalise2(x, y), 0.0f) << v[0] << " " << v[1];
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
  }
  float x = 1e-10f, y = 0;  // just at the limit: normalised
  EXPECT_GT(Normalise2(x, y), 0.0f);
  EXPECT_NEAR(x, 1.0f, 1e-6f);
}

// Catmull-Rom in Hermite form over a mirrored table: an independent
// formulation of the same curve.
double HermiteAt(const std::vector<float>& p, double t) {
  const double u = t * (static_cast<int>(p.size()) - 3);
  const int i = static_cast<int>(u);
  const double f = u - i;
  const double m1 = (p[i + 2] - p[i]) / 2.0, m2 = (p[i + 3] - p[i + 1]) / 2.0;
  const double f2 = f * f, f3 = f2 * f;
  return (2 * f3 - 3 * f2 + 1) * p[i + 1] + (f3 - 2 * f2 + f) * m1 + (-2 * f3 + 3 * f2) * p[i + 2] +
         (f3 - f2) * m2;
}

TEST(SplineAt, AgreesWithHermiteForm) {
  std::vector<float> p = {0, 3, -1, 4, 1, 5, 9, -2, 6, 0};
  MirrorEnds(p.data(), static_cast<int>(p.size()));
  EXPECT_EQ(p[0], 7.0f);  // 3 - (-1 - 3)
  EXPECT_EQ(p[9], 14.0f);   // 6 - (-2 - 6)
  for (int s = 1; s < 1000; ++s) {
    const float t = s / 1000.0f;
    ASSERT_NEAR(SplineAt(t, 10, p.data()), HermiteAt(p, t), 2e-6) << t;
  }
  // Knots are passed through.
  EXPECT_NEAR(SplineAt(2.0f / 7, 10, p.data()), 4.0f, 2e-6);
}

TEST(SplineAt, LinearDataIsReproduced) {
  std::vector<float> p(12);
  for (int i = 0; i < 12; ++i) p[i] = static_cast<float>(i);
  p.front() = 100;  // overwritten by the mirroring
  p.back() = -100;
  MirrorEnds(p.data(), 12);
  for (int s = 1; s < 1000; ++s) {
    const float t = s / 1000.0f;
    ASSERT_EQ(SplineAt(t, 12, p.data()), static_cast<float>(1.0 + double(t) * 9)) << t;
  }
  // With four entries the curve is the straight line between P[1] and P[2].
  float four[4] = {0, 2, 5, 0};
  MirrorEnds(four, 4);
  for (float t : {0.1f, 0.5f, 0.9f}) EXPECT_FLOAT_EQ(SplineAt(t, 4, four), 2 + 3 * t);
}

TEST(SplineAt, ShortTablesGiveZeroAndStayUntouched) {
  float three[3] = {1, 2, 3};
  MirrorEnds(three, 3);
  EXPECT_EQ(SplineAt(0.5f, 3, three), 0.0f);
  EXPECT_EQ(three[0], 1.0f);
  EXPECT_EQ(three[2], 3.0f);
  EXPECT_EQ(SplineAt(0.5f, 0, nullptr), 0.0f);
}

TEST(SplineAt, EndsAndNaNUseEachSetsConstants) {
  float p[6] = {0, 0, 1, 4, 9, 0};
  MirrorEnds(p, 6);
  struct Set {
    const FlameConstants& k;
    float low, high;
  } sets[] = {{kCandleFlame, 1e-7f, 0.99999988f}, {kFireballFlame, 1e-6f, 0.99999899f}};
  for (const Set& s : sets) {
    const float atLow = SplineAt(s.low, 6, p, s.k);
    const float atHigh = SplineAt(s.high, 6, p, s.k);
    for (float t : {0.0f, -0.0f, -3.0f, -kInf, kNaN}) EXPECT_EQ(SplineAt(t, 6, p, s.k), atLow) << t;
    for (float t : {1.0f, 1.5f, kInf}) EXPECT_EQ(SplineAt(t, 6, p, s.k), atHigh) << t;
    EXPECT_GT(atLow, 0.0f);  // just after P[1] = 0
    EXPECT_LT(atHigh, 9.0f);  // just before P[4] = 9
  }
  EXPECT_NE(SplineAt(0, 6, p, kCandleFlame), SplineAt(0, 6, p, kFireballFlame));
  EXPECT_NE(SplineAt(1, 6, p, kCandleFlame), SplineAt(1, 6, p, kFireballFlame));
}

TEST(LoadRampColours, ScalesBytesRepeatsColourThreeAndMirrorsEnds) {
  // Colours 1..3 = (255, 0, 10), (128, 255, 10), (0, 255, 10).
  const RampColourBytes bytes = {255, 128, 0, 0, 255, 255, 10, 10, 10};
  FlameColourRamp ramp;
  LoadRampColours(ramp, bytes);
  const float half = static_cast<float>(128 * 0.00392156862745098);
  EXPECT_EQ(ramp.red[1], 1.0f);
  EXPECT_EQ(ramp.red[2], half);
  EXPECT_EQ(ramp.red[3], 0.0f);
  EXPECT_EQ(ramp.red[4], 0.0f);
  EXPECT_EQ(ramp.red[0], 1.4980392456054688f);  // reference: 1 - (128/255 - 1)
  EXPECT_EQ(ramp.red[5], 0.0f);
  EXPECT_EQ(ramp.green[4], 1.0f);
  EXPECT_EQ(ramp.green[0], -1.0f);

  // Equal colours give that value everywhere.
  const float ten = static_cast<float>(10 * 0.00392156862745098);
  for (float t = 0; t <= 1.0f; t += 0.05f) EXPECT_FLOAT_EQ(SplineAt(t, 6, ramp.blue.data()), ten);

  // Reference values: red along the ramp, and a channel with colours
  // (1, 1, 0) overshooting and undershooting: colour 3 is not held flat over
  // the last third when colour 2 differs.
  EXPECT_NEAR(SplineAt(0.1f, 6, ramp.red.data()), 0.8507117629051208, 1e-6);
  EXPECT_NEAR(SplineAt(0.4f, 6, ramp.red.data()), 0.39378824830055237, 1e-6);
  EXPECT_NEAR(SplineAt(0.9f, 6, ramp.red.data()), -0.015811771154403687, 1e-6);
  FlameColourRamp g;
  LoadRampColours(g, {255, 255, 0, 255, 255, 0, 255, 255, 0});
  EXPECT_NEAR(SplineAt(5.0f / 6, 6, g.red.data()), -0.0625000074505806, 1e-6);
  EXPECT_NEAR(SplineAt(0.25f, 6, g.red.data()), 1.0703125, 1e-6);
}

TEST(RampPosition, MapsTheThreeSharesForEachSet) {
  // Proportions 20, 30, 50: shares end at 0.2, 0.5 and 1. Reference values.
  struct Case {
    float x, candle, fireball;
  } cases[] = {
      {0.0f, 0.0f, 0.0f},   {0.1f, 0.05000000074505806f, 0.10000000149011612f},
      {0.2f, 0.1f, 0.2f},   {0.35f, 0.375f, 0.3999999761581421f},
      {0.5f, 0.65f, 0.6f},  {0.75f, 0.824999988079071f, 0.800000011920929f},
      {1.0f, 1.0f, 1.0f},   {-0.5f, 0.0f, 0.0f},
      {1.5f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RampPosition(c.x, 20, 30, 50), c.candle) << c.x;
    EXPECT_EQ(RampPosition(c.x, 20, 30, 50, kFireballFlame), c.fireball) << c.x;
  }
  // Only the ratios matter.
  EXPECT_EQ(RampPosition(0.35f, 2, 3, 5), RampPosition(0.35f, 20, 30, 50));
  EXPECT_EQ(RampPosition(0.3f, 10, 35, 55), 0.4142857491970062f);
  EXPECT_EQ(RampPosition(0.9f, 10, 35, 55, kFireballFlame), 0.9272727370262146f);
}

TEST(RampPosition, DegenerateProportionsGiveDefinedPlaces) {
  // No proportions at all: place 0 (the sum would divide by zero).
  for (float x : {0.0f, 0.5f, 1.0f}) EXPECT_EQ(RampPosition(x, 0, 0, 0), 0.0f);
  // An empty first share at x = 0 would be 0/0.
  EXPECT_EQ(RampPosition(0.0f, 0, 50, 50), 0.0f);
  // An empty third share: past its start the division by zero gives the
  // ramp's end.
  EXPECT_FLOAT_EQ(RampPosition(0.9f, 50, 50, 0), 0.54f);
  EXPECT_EQ(RampPosition(1.5f, 50, 50, 0), 1.0f);
  EXPECT_EQ(RampPosition(kNaN, 20, 30, 50), 0.0f);
  // The place is always a valid spline parameter.
  FlameColourRamp ramp;
  LoadRampColours(ramp, {255, 128, 0, 0, 255, 255, 10, 10, 10});
  EXPECT_TRUE(std::isfinite(SplineAt(RampPosition(0.3f, 0, 0, 0), 6, ramp.red.data())));
}

TEST(SplineAt, BandsEvaluateOneSharedRampWithoutWriting) {
  // The ramp is loaded once on the calling thread; every band only reads it.
  FlameColourRamp ramp;
  LoadRampColours(ramp, {255, 200, 40, 250, 120, 0, 90, 10, 0});
  const FlameColourRamp before = ramp;
  std::vector<double> sums(8);
  std::vector<std::thread> bands;
  for (int b = 0; b < 8; ++b) {
    bands.emplace_back([&ramp, &sums, b] {
      double sum = 0;
      for (int i = 0; i < 20000; ++i) {
        const float place = RampPosition((i % 1000) / 999.0f, 10, 30, 60);
        sum += SplineAt(place, 6, ramp.red.data()) + SplineAt(place, 6, ramp.green.data()) +
               SplineAt(place, 6, ramp.blue.data());
      }
      sums[b] = sum;
    });
  }
  for (auto& t : bands) t.join();
  for (double s : sums) EXPECT_EQ(s, sums[0]);
  EXPECT_EQ(ramp.red, before.red);
  EXPECT_EQ(ramp.green, before.green);
  EXPECT_EQ(ramp.blue, before.blue);
}

}  // namespace
