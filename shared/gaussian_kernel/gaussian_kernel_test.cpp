/*
 * Checks both Gaussian tap builders against small worked tables, then against properties that hold
 * for wider kernels, then at radii outside the accepted range. The integer taps must sum exactly
 * to a power of two, while the float taps need only sum to one within rounding. Each result is
 * asserted to exist before it is read, since the builders return an empty optional when memory
 * runs out.
 */
#include "shared/gaussian_kernel/gaussian_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

using namespace fx;

struct KernelCase {
  float r;
  std::vector<int> taps;
  int shift;
};

// Radius 1 traced: the raw taps are floor(256 exp(-4.5)) = 2, 256 and 2, with sum 260. The next
// power of two is 512, and scaling by 512/260 truncates to 3, 504, 3. The missing 2 goes to the
// centre, giving 506. At radius 0.5 the side taps floor to 0 and drop out; the sum 256 is itself a
// power of two, but the total must lie above it, hence 512.
TEST(DefocusKernel, TapTable) {
  const KernelCase cases[] = {
      {0.0f, {512}, 9},
      {0.5f, {512}, 9},
      {1.0f, {3, 506, 3}, 9},
      {1.5f, {53, 406, 53}, 9},
      {2.0f, {2, 99, 310, 99, 2}, 9},
      {3.0f, {3, 54, 248, 414, 248, 54, 3}, 10},
  };
  for (const KernelCase& c : cases) {
    SCOPED_TRACE(c.r);
    const auto k = MakeDefocusKernel(c.r);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->taps, c.taps);
    EXPECT_EQ(k->shift, c.shift);
    EXPECT_EQ(k->total, 1 << c.shift);
  }
}

TEST(DefocusKernel, TapsSumToThePowerOfTwoAndAreSymmetric) {
  for (float r : {0.7f, 4.0f, 7.3f, 12.9f, 33.3f, 100.0f, 287.0f, 1000.5f}) {
    SCOPED_TRACE(r);
    const auto k = MakeDefocusKernel(r);
    ASSERT_TRUE(k);
    const std::vector<int>& t = k->taps;
    EXPECT_EQ(t.size() % 2, 1u);
    // An upper bound only, because taps that floor to zero are dropped: radius 0.7 keeps one tap
    // out of three.
    EXPECT_LE(t.size(), 2 * static_cast<std::size_t>(std::ceil(r)) + 1);
    EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0LL), k->total);
    EXPECT_EQ(k->total, 1 << k->shift);
    EXPECT_GT(k->total, 256);  // the least power of two above the unscaled sum, never below 2^9
    for (std::size_t i = 0; i < t.size() / 2; ++i) {
      EXPECT_EQ(t[i], t[t.size() - 1 - i]);
      // Neighbours may be equal, since truncation to integers flattens the slope of wide kernels.
      EXPECT_LE(t[i], t[i + 1]);
    }
  }
}

TEST(DefocusKernel, OutOfRangeRadii) {
  // Negative and NaN radii are the smallest kernel.
  for (float r : {-5.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    // A NaN fails the builder's r >= 0.01 comparison and so takes the same path as a negative
    // radius.
    const auto k = MakeDefocusKernel(r);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->taps, std::vector<int>{512});
  }
  // Huge radii are capped, so the taps times a byte fit in an int.
  const auto cap = MakeDefocusKernel(kMaxDefocusRadius);
  for (float r : {1e9f, std::numeric_limits<float>::infinity()}) {
    const auto k = MakeDefocusKernel(r);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->taps, cap->taps);
    EXPECT_LE(k->shift, 23);
    // At shift 23 this is 255 x 8388608 = 2139095040, just under the int limit of 2147483647.
    EXPECT_LE(255LL * k->total, std::numeric_limits<int>::max());
  }
}

struct SmoothingCase {
  float r;
  std::vector<float> taps;
};

TEST(SmoothingKernel, TapTable) {
  const SmoothingCase cases[] = {
      {0.0f, {1}},
      {0.5f, {1}},
      {1.0f, {0.010868f, 0.978265f, 0.010868f}},
      {2.5f, {0.000734f, 0.026874f, 0.233025f, 0.478734f, 0.233025f, 0.026874f, 0.000734f}},
  };
  for (const SmoothingCase& c : cases) {
    SCOPED_TRACE(c.r);
    const auto k = MakeSmoothingKernel(c.r);
    ASSERT_TRUE(k);
    // Fatal, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(k->size(), c.taps.size());
    for (std::size_t i = 0; i < c.taps.size(); ++i) EXPECT_NEAR((*k)[i], c.taps[i], 1e-6) << i;
  }
}

TEST(SmoothingKernel, TapsSumToOneAreSymmetricAndKeepEveryTapOfWideKernels) {
  for (float r : {0.7f, 4.0f, 10.0f, 33.3f, 287.0f}) {
    SCOPED_TRACE(r);
    const auto k = MakeSmoothingKernel(r);
    ASSERT_TRUE(k);
    const std::vector<float>& t = *k;
    // The end taps are exp(-4.5) of the peak or more from a radius of 1 on.
    if (r >= 1) {
      EXPECT_EQ(t.size(), 2 * static_cast<std::size_t>(std::ceil(r)) + 1);
    }
    EXPECT_NEAR(std::accumulate(t.begin(), t.end(), 0.0), 1.0, 1e-5);
    for (std::size_t i = 0; i < t.size() / 2; ++i) {
      // Exact equality holds because mirrored taps come from the same squared offset and are
      // divided by the same sum.
      EXPECT_EQ(t[i], t[t.size() - 1 - i]);
      EXPECT_LT(t[i], t[i + 1]);
    }
  }
  EXPECT_EQ(MakeSmoothingKernel(10)->size(), 21u);
}

TEST(SmoothingKernel, OutOfRangeRadii) {
  for (float r : {-5.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    const auto k = MakeSmoothingKernel(r);
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, std::vector<float>{1});
  }
  for (float r : {1e9f, std::numeric_limits<float>::infinity()}) {
    const auto k = MakeSmoothingKernel(r);
    ASSERT_TRUE(k);
    // At the cap the end taps are still exp(-4.5) of the peak, far above the cutoff, so all 65537
    // are kept.
    EXPECT_EQ(k->size(), 2 * static_cast<std::size_t>(kMaxSmoothingRadius) + 1);
  }
}

}  // namespace
