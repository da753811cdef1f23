// The pieces of a bolt on their own: the paths and branches with their
// random draws, the wobble profile, the brushes and their shifted copies,
// the stamped segments and the airglow's taps and scatters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/crt.h"
#include "host/testing/harness.h"
#include "nature/lightning/airglow.h"
#include "nature/lightning/bolt.h"
#include "nature/lightning/brush.h"

namespace {

using lightning::ByteGrid;
using lightning::Path;
using lightning::PointF;

// ---- Airglow

// The glow planes as the scatters are described: every source in raster
// order adds tap * value to each target of its reach, one by one.
std::vector<float> ReferenceRows(const Image& bolt, const std::vector<float>& taps) {
  const int w = bolt.Width, h = bolt.Height, reach = static_cast<int>(taps.size() / 2);
  std::vector<float> plane(static_cast<std::size_t>(w) * h, 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int a = bolt.Rows[y][4 * x + kRed];
      if (a == 0) continue;
      for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
        const int t = x + i - reach;
        if (t >= 0 && t < w) plane[static_cast<std::size_t>(y) * w + t] += taps[i] * a;
      }
    }
  }
  return plane;
}

std::vector<float> ReferenceColumns(const std::vector<float>& rows, int w, int h, const std::vector<float>& taps) {
  const int reach = static_cast<int>(taps.size() / 2);
  std::vector<float> plane(rows.size(), 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float v = rows[static_cast<std::size_t>(y) * w + x];
      if (!(v > 0)) continue;
      for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
        const int t = y + i - reach;
        if (t >= 0 && t < h) plane[static_cast<std::size_t>(t) * w + x] += taps[i] * v;
      }
    }
  }
  return plane;
}

TEST(GlowTaps, ANormalisedGaussianOfSigmaAThirdOfTheRadius) {
  for (double r : {0.5, 2.0, 7.3, 30.0}) {
    SCOPED_TRACE(r);
    const std::vector<float> taps = lightning::GlowTaps(r);
    const int c = static_cast<int>(std::ceil(r));
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(2 * c + 1));
    double sum = 0;
    for (int i = 0; i <= 2 * c; ++i) sum += std::exp(-(i - c) * (i - c) / (2 * (r / 3) * (r / 3)));
    for (int i = 0; i <= 2 * c; ++i) {
      EXPECT_NEAR(taps[i], std::exp(-(i - c) * (i - c) / (2 * (r / 3) * (r / 3))) / sum, 1e-7);
      EXPECT_EQ(taps[i], taps[2 * c - i]);
    }
  }
  EXPECT_EQ(lightning::GlowTaps(0).size(), 3u);  // held to 0.01
  EXPECT_EQ(lightning::GlowTaps(1e12).size(), 2 * 65536u + 1);
}

// Sparse and dense red bytes, radii below and beyond the picture, strips of
// every width and bands that split them anywhere: the planes are bit for
// bit those of the one-by-one scatter.
TEST(Airglow, TheScattersAreBitForBitThoseOfTheOneByOneScatter) {
  struct Case {
    int w, h;
    double radius;
    int density;  // one pixel in `density` lit
  };
  for (const Case& c : {Case{37, 23, 3.4, 5}, Case{70, 41, 12, 1}, Case{19, 9, 40, 3}, Case{1, 1, 2, 1},
                        Case{33, 64, 0.5, 2}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.radius);
    crt::srand(7);
    auto bolt = fxtest::MakeImage(c.w, c.h, [&](int, int) {
      const int v = crt::rand() % c.density == 0 ? crt::rand() % 256 : 0;
      return fxtest::Rgba{static_cast<std::uint8_t>(v), 9, 9, 9};
    });
    const std::vector<float> taps = lightning::GlowTaps(c.radius);
    std::vector<float> rows(static_cast<std::size_t>(c.w) * c.h, -1.0f);
    for (int y = 0; y < c.h; ++y) lightning::GlowRow(*bolt, y, taps, rows.data() + static_cast<std::size_t>(y) * c.w);
    const std::vector<float> expected_rows = ReferenceRows(*bolt, taps);
    ASSERT_EQ(std::memcmp(rows.data(), expected_rows.data(), rows.size() * sizeof(float)), 0);

    const std::vector<float> down = lightning::GlowTaps(c.radius * 0.8);
    const std::vector<float> expected = ReferenceColumns(rows, c.w, c.h, down);
    std::vector<float> room(2 * lightning::kGlowStrip * static_cast<std::size_t>(c.h));
    for (int split : {1, 3, 17}) {
      for (float* with : {room.data(), static_cast<float*>(nullptr)}) {
        std::vector<float> columns(rows.size(), -1.0f);
        const int per = std::max(1, c.w / split);
        for (int x = 0; x < c.w; x += per) {
          lightning::GlowColumns(rows.data(), columns.data(), c.w, c.h, x, std::min(c.w, x + per), down, with);
        }
        EXPECT_EQ(std::memcmp(columns.data(), expected.data(), columns.size() * sizeof(float)), 0)
            << split << (with ? " in room" : " in place");
      }
    }
  }
}

}  // namespace
