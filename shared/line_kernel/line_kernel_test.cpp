/*
 * Checks BuildLineKernel's taps and coverage against hand-worked tables, a computed reference, and
 * properties that need no table: mirror symmetry, weights summing to 1, and limits on extreme
 * input. Small helpers compare offsets exactly and weights within a tolerance, or look for the
 * lone unit tap. Tap order is part of what the tables pin, so a kernel with the right weights in
 * another order fails. SweepRows is not exercised here.
 */
#include "shared/line_kernel/line_kernel.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace fx {
namespace {

struct ExpectedTap {
  int dx;
  int dy;
  double weight;
};

double WeightSum(const LineKernel& k) {
  double s = 0.0;
  for (const LineTap& t : k.taps) s += t.weight;
  return s;
}

void ExpectTaps(const LineKernel& k, const std::vector<ExpectedTap>& want, double tolerance) {
  // A size mismatch ends this helper before k.taps could be indexed past its end, but the calling
  // test goes on.
  ASSERT_EQ(k.taps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(k.taps[i].dx, want[i].dx) << "tap " << i;
    EXPECT_EQ(k.taps[i].dy, want[i].dy) << "tap " << i;
    EXPECT_NEAR(k.taps[i].weight, want[i].weight, tolerance) << "tap " << i;
  }
}

bool IsSingleTap(const LineKernel& k) {
  // The weight is compared exactly, so a lone tap normalised to only nearly 1 does not pass.
  return k.taps.size() == 1 && k.taps[0].dx == 0 && k.taps[0].dy == 0 && k.taps[0].weight == 1.0f;
}

// Strokes of 3 pixels (a tenth of 30); rows beside a horizontal band touch it
// only along an edge and are dropped.
TEST(BuildLineKernel, AxisStrokeTables) {
  constexpr double k6 = 1.0 / 6, k3 = 1.0 / 3;
  struct Case {
    const char* name;
    float angle;
    bool centred;
    float aspect;
    float fraction;
    std::vector<ExpectedTap> taps;
    float coverage;
  };
  // Pixel d spans d - 0.5 to d + 0.5. An uncentred stroke from 0 to -3 therefore covers half of
  // pixels 0 and -3 and all of -1 and -2: 0.5 / 3 = 1/6 and 1 / 3. Centred at 90 degrees with
  // aspect 2, it is 3 / 2 = 1.5 rows long, from -0.75 to 0.75: row 0 is full and rows -1 and 1 get
  // 0.25, so the weights are 1 / 1.5 = 4/6 and 0.25 / 1.5 = 1/6.
  const Case cases[] = {
      {"0", 0, false, 1, 0.1f, {{-3, 0, k6}, {-2, 0, k3}, {-1, 0, k3}, {0, 0, k6}}, 3},
      {"0 centred", 0, true, 1, 0.1f, {{-1, 0, k3}, {0, 0, k3}, {1, 0, k3}}, 3},
      {"180", 180, false, 1, 0.1f, {{0, 0, k6}, {1, 0, k3}, {2, 0, k3}, {3, 0, k6}}, 3},
      {"180 centred", 180, true, 1, 0.1f, {{-1, 0, k3}, {0, 0, k3}, {1, 0, k3}}, 3},
      {"90", 90, false, 1, 0.1f, {{0, 0, k6}, {0, 1, k3}, {0, 2, k3}, {0, 3, k6}}, 3},
      {"90 centred", 90, true, 1, 0.1f, {{0, -1, k3}, {0, 0, k3}, {0, 1, k3}}, 3},
      {"90 aspect 2", 90, false, 2, 0.1f, {{0, 0, k3}, {0, 1, 2 * k3}}, 1.5f},
      {"90 centred aspect 2", 90, true, 2, 0.1f, {{0, -1, k6}, {0, 0, 4 * k6}, {0, 1, k6}}, 1.5f},
      // Band half as high: each square holds half the area.
      {"0 aspect 2", 0, false, 2, 0.1f, {{-3, 0, k6}, {-2, 0, k3}, {-1, 0, k3}, {0, 0, k6}}, 1.5f},
      // A negative fraction mirrors top to bottom: up the image, not to the right.
      {"90 mirrored", 90, false, 1, -0.1f, {{0, -3, k6}, {0, -2, k3}, {0, -1, k3}, {0, 0, k6}}, 3},
      {"270", 270, false, 1, 0.1f, {{0, -3, k6}, {0, -2, k3}, {0, -1, k3}, {0, 0, k6}}, 3},
      {"0 mirrored", 0, false, 1, -0.1f, {{-3, 0, k6}, {-2, 0, k3}, {-1, 0, k3}, {0, 0, k6}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LineKernel k = BuildLineKernel({c.fraction, c.angle, 30, c.centred, c.aspect});
    ExpectTaps(k, c.taps, 1e-6);
    // Normalising hides the band's width: "0" and "0 aspect 2" have equal weights, and only the
    // coverage, 3 against 1.5, tells them apart.
    EXPECT_NEAR(k.coverage, c.coverage, 1e-5);
  }
}

TEST(BuildLineKernel, TooShortStrokesLeaveThePictureUnchanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    LineStroke stroke;
  };
  // At 100000 pixels a fraction of 0.0001 would still give a 10-pixel stroke, so those cases show
  // that the fraction decides, not the length. The last stroke is 0.0003 x 2 = 0.0006 pixels long,
  // hence an area below 0.001.
  const Case cases[] = {
      {"length 0, 1 px", {0, 0, 1, false, 1}},
      {"length 0, 10 px", {0, 0, 10, false, 1}},
      {"length 0, 10 px centred", {0, 37, 10, true, 1}},
      {"length 0, 6000 px", {0, 0, 6000, false, 1}},
      {"length 0, 6000 px centred", {0, 0, 6000, true, 1}},
      {"fraction 0.0001", {0.0001f, 0, 100000, false, 1}},
      {"fraction -0.0001", {-0.0001f, 0, 100000, false, 1}},
      {"NaN fraction", {nan, 0, 100, false, 1}},
      {"no image", {0.5f, 0, 0, false, 1}},
      {"negative size", {0.5f, 0, -7, false, 1}},
      // Longer than the shortcut but covering no square by more than 0.001.
      {"square below the threshold", {0.0003f, 0, 2, false, 1}},
  };
  for (const Case& c : cases) EXPECT_TRUE(IsSingleTap(BuildLineKernel(c.stroke))) << c.name;
}

struct ReferenceCase {
  LineStroke stroke;
  double coverage;   // the kept squares' area before normalising
  double band_area;  // the whole band's
  std::vector<ExpectedTap> taps;
};

const ReferenceCase kReference[] = {
#include "shared/line_kernel/line_kernel_reference.inc"
};

// Taps, order included, against an exact polygon intersection computed
// independently with shapely.
TEST(BuildLineKernel, MatchesExactIntersectionReference) {
  for (const ReferenceCase& r : kReference) {
    SCOPED_TRACE(::testing::Message() << "angle " << r.stroke.angle << " fraction " << r.stroke.fraction);
    const LineKernel k = BuildLineKernel(r.stroke);
    ExpectTaps(k, r.taps, 1e-5);
    EXPECT_NEAR(k.coverage, r.coverage, 1e-4);
    // What the kept squares miss is a few slivers of at most 0.001 each.
    EXPECT_NEAR(r.coverage, r.band_area, 0.01);
    // Errors within the per-tap tolerance could still add up over a long kernel, so the sum is
    // held to its own bound.
    EXPECT_NEAR(WeightSum(k), 1.0, 1e-5);
  }
}

// A centred stroke covers the same squares on both sides of the pixel, however
// long: no tap is cut from its end.
TEST(BuildLineKernel, CentredStrokesAreSymmetricAndWhole) {
  for (const float angle : {0.0f, 17.0f, 45.0f, 90.0f, 133.0f, 300.0f}) {
    SCOPED_TRACE(angle);
    const LineKernel k = BuildLineKernel({1.0f, angle, 100, true, 1.0f});
    std::map<std::pair<int, int>, float> w;
    for (const LineTap& t : k.taps) w[{t.dx, t.dy}] = t.weight;
    for (const LineTap& t : k.taps) {
      // Looked up with find because operator[] would insert a missing mirror with weight 0 instead
      // of revealing it.
      const auto mirror = w.find({-t.dx, -t.dy});
      ASSERT_NE(mirror, w.end()) << t.dx << "," << t.dy;
      EXPECT_NEAR(mirror->second, t.weight, 1e-6);
    }
    // At aspect 1 the band is 100 long and 1 wide at any angle, so a cut end would show as missing
    // area.
    EXPECT_NEAR(k.coverage, 100.0f, 0.01f);
  }
  // A 45 degree stroke crosses about 100 / 1.414 = 70 diagonal pixels and also touches the
  // neighbour on either side, roughly three taps per step.
  EXPECT_GT(BuildLineKernel({1.0f, 45.0f, 100, false, 1.0f}).taps.size(), 200u);
}

TEST(BuildLineKernel, OutOfRangeInputsAreHeldToLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Exact equality, order included; a NaN weight differs even from itself, so kernels containing
  // one never count as the same.
  const auto same = [](const LineKernel& a, const LineKernel& b) {
    if (a.taps.size() != b.taps.size()) return false;
    for (size_t i = 0; i < a.taps.size(); ++i) {
      if (a.taps[i].dx != b.taps[i].dx || a.taps[i].dy != b.taps[i].dy || a.taps[i].weight != b.taps[i].weight)
        return false;
    }
    return true;
  };
  const LineKernel square_pixels = BuildLineKernel({0.1f, 30, 100, false, 1});
  // Infinity counts as 1 here, whereas the finite 1e9 below is held to kMaxAspect. At 30 degrees
  // the stroke has a row component, so a wrong aspect would move taps.
  for (const float aspect : {0.0f, -2.0f, nan, inf}) {
    EXPECT_TRUE(same(BuildLineKernel({0.1f, 30, 100, false, aspect}), square_pixels)) << aspect;
  }
  EXPECT_TRUE(same(BuildLineKernel({0.1f, 30, 100, false, 1e-9f}), BuildLineKernel({0.1f, 30, 100, false, kMinAspect})));
  EXPECT_TRUE(same(BuildLineKernel({0.1f, 30, 100, false, 1e9f}), BuildLineKernel({0.1f, 30, 100, false, kMaxAspect})));
  EXPECT_TRUE(same(BuildLineKernel({0.1f, nan, 100, false, 1}), BuildLineKernel({0.1f, 0, 100, false, 1})));
  EXPECT_TRUE(same(BuildLineKernel({inf, 0, 100, false, 1}), BuildLineKernel({1.0f, 0, 100, false, 1})));
  EXPECT_TRUE(same(BuildLineKernel({5.0f, 0, 100, false, 1}), BuildLineKernel({1.0f, 0, 100, false, 1})));

  // Neighbouring floats near 1e30 lie far more than a full turn apart, so no particular direction
  // is expected, only a normalised kernel.
  const LineKernel huge_angle = BuildLineKernel({0.1f, 1e30f, 100, false, 1});
  EXPECT_NEAR(WeightSum(huge_angle), 1.0, 1e-5);

  // The longest image side cannot stretch a stroke past the length limit.
  const LineKernel longest = BuildLineKernel({1.0f, 0, INT_MAX, false, 1});
  EXPECT_NEAR(longest.coverage, kMaxStrokeLength, 1.0f);
  // At angle 0 the stroke runs left, so the first tap of its single row is the far end.
  EXPECT_EQ(longest.taps.front().dx, -static_cast<int>(kMaxStrokeLength));
}

}  // namespace
}  // namespace fx
