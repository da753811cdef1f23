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
    EXPECT_LE(t.size(), 2 * static_cast<std::size_t>(std::ceil(r)) + 1);
    EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0LL), k->total);
    EXPECT_EQ(k->total, 1 << k->shift);
    EXPECT_GT(k->total, 256);  // the least power of two above the unscaled sum, never below 2^9
    for (std::size_t i = 0; i < t.size() / 2; ++i) {
      EXPECT_EQ(t[i], t[t.size() - 1 - i]);
      EXPECT_LE(t[i], t[i + 1]);
    }
  }
}

TEST(DefocusKernel, OutOfRangeRadii) {
  // Negative and NaN radii are the smallest kernel.
  for (float r : {-5.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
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
    EXPECT_LE(255LL * k->total, std::numeric_limits<int>::max());
  }
}

}  // namespace
