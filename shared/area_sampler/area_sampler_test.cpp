#include "shared/area_sampler/area_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "host/testing/harness.h"

namespace {

using namespace fx;

// A BGRA image with its row pointers, as the sampler reads it.
struct TestImage {
  int w, h;
  std::vector<std::uint8_t> px;
  std::vector<const std::uint8_t*> rows;

  TestImage(int width, int height, std::uint8_t fill = 0)
      : w(width), h(height), px(4 * static_cast<std::size_t>(width) * height, fill), rows(height) {
    for (int y = 0; y < h; ++y) rows[y] = px.data() + 4 * static_cast<std::size_t>(w) * y;
  }
  std::uint8_t* At(int x, int y) { return px.data() + 4 * (static_cast<std::size_t>(y) * w + x); }
  Bgra Get(int x, int y) const {
    const std::uint8_t* p = rows[y] + 4 * x;
    return Bgra{p[0], p[1], p[2], p[3]};
  }
  void Set(int x, int y, Bgra v) { std::copy(v.begin(), v.end(), At(x, y)); }
  std::unique_ptr<SummedAreaTable> Table() const { return BuildSummedAreaTable(rows.data(), w, h); }
};

TestImage RandomImage(int w, int h, unsigned seed) {
  TestImage img(w, h);
  std::mt19937 gen(seed);
  for (auto& b : img.px) b = static_cast<std::uint8_t>(gen());
  return img;
}

Bgra Grey(std::uint8_t v, std::uint8_t a = 255) { return Bgra{v, v, v, a}; }

// Exact coverage-weighted mean of one byte over [x0, x1] x [y0, y1], pixel
// (i, j) covering [i-1, i] x [j-1, j].
double CoverageMean(const TestImage& img, double x0, double y0, double x1, double y1, int c) {
  double sum = 0;
  for (int j = 0; j < img.h; ++j) {
    const double cy = std::max(0.0, std::min(y1, double(j)) - std::max(y0, j - 1.0));
    for (int i = 0; i < img.w; ++i) {
      const double cx = std::max(0.0, std::min(x1, double(i)) - std::max(x0, i - 1.0));
      sum += cx * cy * img.Get(i, j)[c];
    }
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// A byte truncated from an exact mean: floor, or one level lower when the
// mean is (within rounding) a whole number.
void ExpectTruncated(int got, double exact) {
  const double nearest = std::round(exact);
  if (std::abs(exact - nearest) < 1e-4)
    EXPECT_TRUE(got == nearest || got == nearest - 1) << got << " for " << exact;
  else
    EXPECT_EQ(got, std::floor(exact)) << "for " << exact;
}

TEST(SummedAreaTable, EntriesAreInclusivePrefixSums) {
  TestImage two(2, 2);
  const std::uint8_t red[4] = {1, 2, 3, 4};
  for (int k = 0; k < 4; ++k) two.At(k % 2, k / 2)[2] = red[k];
  const auto t2 = two.Table();
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->At(0, 0)[2], 1u);
  EXPECT_EQ(t2->At(1, 0)[2], 3u);
  EXPECT_EQ(t2->At(0, 1)[2], 4u);
  EXPECT_EQ(t2->At(1, 1)[2], 10u);

  const TestImage img = RandomImage(7, 5, 11);
  const auto t = img.Table();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Width(), 7);
  EXPECT_EQ(t->Height(), 5);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < 4; ++c) {
        std::uint64_t direct = 0;
        for (int j = 0; j <= y; ++j)
          for (int i = 0; i <= x; ++i) direct += img.Get(i, j)[c];
        EXPECT_EQ(t->At(x, y)[c], direct);
      }
}

TEST(SummedAreaTable, RejectsSizesItCannotHold) {
  const TestImage img(3, 3);
  EXPECT_FALSE(BuildSummedAreaTable(img.rows.data(), 0, 3));
  EXPECT_FALSE(BuildSummedAreaTable(img.rows.data(), 3, -1));
  EXPECT_FALSE(BuildSummedAreaTable(nullptr, 3, 3));
  EXPECT_FALSE(BuildSummedAreaTable(img.rows.data(), SummedAreaTable::kMaxSide + 1, 1));
}

// A 4096x2160 opaque white frame: the alpha sums near the far corner pass 2^31.
TEST(SummedAreaTable, LargeFramesStayExact) {
  const TestImage img(4096, 2160, 255);
  const auto t = img.Table();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->At(4095, 2159)[3], 255ull * 4096 * 2160);
  const Bgra far = SampleFootprint(*t, 4000, 2080, 4064, 2144, kFillDuplicateEdges);
  EXPECT_EQ(far, Grey(255));
  // The middle case interpolates table entries of about 2^31 there: float
  // sums would be off by several levels.
  for (const auto& f : std::vector<std::array<float, 4>>{{4090.3f, 2150.2f, 4093.0f, 2152.4f},
                                                         {4080.1f, 2149.7f, 4087.6f, 2157.9f}}) {
    const Bgra mid = SampleFootprint(*t, f[0], f[1], f[2], f[3], kFillDuplicateEdges);
    for (int c = 0; c < 4; ++c) EXPECT_GE(mid[c], 254) << f[0] << "," << f[1];
  }
  const Bgra all = SampleFootprint(*t, -1, -1, 4095, 2159, kFillDuplicateEdges);
  EXPECT_GE(all[3], 254);  // a constant area may lose one level to truncation, never more
  // Sums beyond 2^31 in 32 bits: the row of footprints converts them unsigned.
  EXPECT_TRUE(t->Narrow());
  EXPECT_FALSE(t->SmallSums());
  const float x0[5] = {4080.1f, 4081.3f, 4082.2f, 4083.9f, 4084.4f}, x1[5] = {4087.6f, 4085.3f, 4086.0f, 4090.2f, 4091.0f};
  Bgra row[5];
  SampleFootprintRow(*t, x0, x1, 2149.7f, 2157.9f, kFillDuplicateEdges, row, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(row[i], SampleFootprint(*t, x0[i], 2149.7f, x1[i], 2157.9f, 0)) << i;
}

TEST(SampleFootprint, ZeroSizeFootprintReturnsThePixel) {
  const TestImage img = RandomImage(6, 5, 3);
  const auto t = img.Table();
  for (int j = 1; j < img.h - 1; ++j)
    for (int i = 1; i < img.w - 1; ++i) {
      const float x = i - 0.5f, y = j - 0.5f;
      EXPECT_EQ(SampleFootprint(*t, x, y, x, y, kFillDuplicateEdges), img.Get(i, j));
      EXPECT_EQ(SampleFootprint(*t, x, y, x, y, kFillBlack), img.Get(i, j));
    }
}

// The clamps to 0..W-2.0001 mix the first and last pixel with their inner
// neighbours: the row [10, 20, 30] samples as 15, 20, 24. This is the
// system's look at the borders and is kept.
TEST(SampleFootprint, BorderPixelsMixWithTheirNeighbours) {
  for (int h : {1, 3}) {
    SCOPED_TRACE(h);
    TestImage img(3, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3; ++x) img.Set(x, y, Grey(static_cast<std::uint8_t>(10 * (x + 1))));
    const auto t = img.Table();
    const float y = h == 1 ? -0.5f : 0.5f;
    const int expected[3] = {15, 20, 24};
    for (int i = 0; i < 3; ++i) {
      const float x = i - 0.5f;
      EXPECT_EQ(SampleFootprint(*t, x, y, x, y, kFillDuplicateEdges)[2], expected[i]);
    }
  }
}

TEST(SampleFootprint, TableFootprintsNeverReachTheOuterPixels) {
  // A bright frame round a dark interior: no footprint, however large, sees the frame.
  TestImage img(12, 9, 0);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      if (x == 0 || y == 0 || x == img.w - 1 || y == img.h - 1) img.Set(x, y, Grey(255));
  const auto t = img.Table();
  EXPECT_EQ(SampleFootprint(*t, -50, -50, 50, 50, kFillDuplicateEdges), Grey(0, 0));  // large case
  EXPECT_EQ(SampleFootprint(*t, -1, 2, 3, 6, kFillDuplicateEdges), Grey(0, 0));       // middle case
}

TEST(SampleFootprint, MiddleCaseWeighsCoveredFractions) {
  const TestImage img = RandomImage(16, 14, 5);
  const auto t = img.Table();
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> pos(0.0f, 13.9f), size(1.05f, 9.5f);
  int checked = 0;
  while (checked < 200) {
    const float x0 = pos(gen), y0 = pos(gen) * 0.85f, sx = size(gen), sy = size(gen);
    const float x1 = x0 + sx, y1 = y0 + sy;
    if (x1 > 13.9f || y1 > 11.9f || sx * sy > 100 || sx * sy <= 1) continue;
    const Bgra got = SampleFootprint(*t, x0, y0, x1, y1, kFillDuplicateEdges);
    for (int c = 0; c < 4; ++c) ExpectTruncated(got[c], CoverageMean(img, x0, y0, x1, y1, c));
    ++checked;
  }
}

TEST(SampleFootprint, LargeCaseIsTheMeanOfWholePixels) {
  const TestImage img = RandomImage(20, 20, 7);
  const auto t = img.Table();
  // Half-size 6 about pixel (10, 10): corners 3.5 and 15.5, area 144; x0 and
  // y0 truncated, x1 and y1 rounded: columns and rows 4..16.
  const Bgra got = SampleFootprint(*t, 3.5f, 3.5f, 15.5f, 15.5f, kFillDuplicateEdges);
  for (int c = 0; c < 4; ++c) {
    long long sum = 0;
    for (int j = 4; j <= 16; ++j)
      for (int i = 4; i <= 16; ++i) sum += img.Get(i, j)[c];
    ExpectTruncated(got[c], sum / 169.0);
  }
}

TEST(SampleFootprint, ThinLargeFootprintKeepsOneColumn) {
  // Width 0.4, height 298: area above 100 but x1 rounds onto x0's column.
  TestImage img(10, 400);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) img.Set(x, y, Grey(static_cast<std::uint8_t>(20 * x)));
  const auto t = img.Table();
  EXPECT_EQ(SampleFootprint(*t, 5.0f, 2.0f, 5.4f, 300.0f, kFillDuplicateEdges), Grey(120));
}

// Truncation after scaling by 1/n loses one level on constant areas for some
// n (here 103 pixels); the system's pictures carry it and it is kept.
TEST(SampleFootprint, TruncationCanLoseOneLevelOnConstantAreas) {
  const TestImage img(110, 8, 128);
  const auto t = img.Table();
  const Bgra got = SampleFootprint(*t, 1.0f, 2.0f, 103.6f, 2.99f, kFillDuplicateEdges);
  EXPECT_EQ(got, Grey(127, 127));
}

TEST(SampleFootprint, CornerOrderDoesNotMatter) {
  const TestImage img = RandomImage(30, 20, 13);
  const auto t = img.Table();
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> pos(-4.0f, 32.0f);
  for (int n = 0; n < 300; ++n) {
    const float a = pos(gen), b = pos(gen), c = pos(gen) * 0.7f, d = pos(gen) * 0.7f;
    for (int mode : {kFillDuplicateEdges, kFillBlack}) {
      const Bgra ref = SampleFootprint(*t, a, c, b, d, mode);
      EXPECT_EQ(SampleFootprint(*t, b, c, a, d, mode), ref);
      EXPECT_EQ(SampleFootprint(*t, a, d, b, c, mode), ref);
      EXPECT_EQ(SampleFootprint(*t, b, d, a, c, mode), ref);
    }
  }
}

TEST(SampleFootprint, BlackModeOutsideAndInside) {
  const TestImage img = RandomImage(10, 10, 17);
  const auto t = img.Table();
  const Bgra black{0, 0, 0, 0};
  EXPECT_EQ(SampleFootprint(*t, -3, 2, 0.00009f, 4, kFillBlack), black);  // wholly left
  EXPECT_EQ(SampleFootprint(*t, 2, 8.5f, 4, 12, kFillBlack), black);      // wholly below
  // Partly inside: clamped and averaged as with duplicated edges.
  EXPECT_EQ(SampleFootprint(*t, -3, 2, 4, 6, kFillBlack), SampleFootprint(*t, -3, 2, 4, 6, kFillDuplicateEdges));
}

TEST(SampleFootprint, DraftSamplingReturnsTheNearestPixel) {
  const TestImage img = RandomImage(12, 10, 19);
  auto t = img.Table();
  t->DraftSampling = true;
  for (int j = 2; j < 8; ++j)
    for (int i = 2; i < 10; ++i) {
      EXPECT_EQ(SampleFootprint(*t, i - 1.5f, j - 1.2f, i + 0.5f, j + 0.2f, kFillDuplicateEdges), img.Get(i, j));
      EXPECT_EQ(SampleFootprintChannels(*t, i - 0.5f, j - 0.5f, i - 0.5f, j - 0.5f, 0, {true, false, false}),
                img.Get(i, j));
    }
  // Only this table is in draft: another render's table is not.
  const auto other = img.Table();
  EXPECT_FALSE(other->DraftSampling);
}

TEST(SampleFootprint, ChannelsComputesTheFlaggedBytesAndAlpha) {
  const TestImage img = RandomImage(10, 10, 23);
  const auto t = img.Table();
  const Bgra full = SampleFootprint(*t, 1.2f, 2.3f, 6.1f, 5.2f, kFillDuplicateEdges);
  EXPECT_EQ(SampleFootprintChannels(*t, 1.2f, 2.3f, 6.1f, 5.2f, 0, {true, false, false}),
            (Bgra{0, 0, full[2], full[3]}));
  EXPECT_EQ(SampleFootprintChannels(*t, 1.2f, 2.3f, 6.1f, 5.2f, 0, {false, true, true}),
            (Bgra{full[0], full[1], 0, full[3]}));
}

// Images one pixel wide or high read nothing outside the image (checked
// under the address sanitizer); their pixel is its own neighbour.
TEST(SampleFootprint, OnePixelImages) {
  TestImage dot(1, 1);
  dot.Set(0, 0, Bgra{10, 20, 30, 40});
  const auto t = dot.Table();
  for (float s : {0.0f, 0.3f, 5.0f, 400.0f}) {
    EXPECT_EQ(SampleFootprint(*t, -0.5f - s, -0.5f - s, -0.5f + s, -0.5f + s, kFillDuplicateEdges),
              (Bgra{10, 20, 30, 40}));
    EXPECT_EQ(AreaSample(*t, -0.5f - s, -0.5f - s, -0.5f + s, -0.5f + s, kFillWrap), (Bgra{10, 20, 30, 40}));
  }
  TestImage column(1, 7);
  for (int y = 0; y < 7; ++y) column.Set(0, y, Grey(static_cast<std::uint8_t>(30 * y)));
  const auto tc = column.Table();
  EXPECT_EQ(SampleFootprint(*tc, -0.5f, 2.5f, -0.5f, 2.5f, kFillDuplicateEdges), Grey(90));
  EXPECT_EQ(SampleFootprint(*tc, -40, -40, 40, 40, kFillDuplicateEdges)[3], 255);
  EXPECT_EQ(AreaSample(*tc, -0.5f, 2.5f, -0.5f, 2.5f, kFillWrap), Grey(90));
  EXPECT_EQ(AreaSample(*tc, -3, -3, 3, 3, kFillBlack)[3], 0);
}

TEST(SampleFootprint, NonFiniteCorners) {
  const TestImage img = RandomImage(10, 10, 29);
  const auto t = img.Table();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Bgra black{0, 0, 0, 0};
  EXPECT_EQ(SampleFootprint(*t, nan, 2, 3, 4, kFillBlack), black);
  EXPECT_EQ(SampleFootprint(*t, -inf, 2, inf, 4, kFillBlack), black);
  EXPECT_EQ(AreaSample(*t, 2, nan, 3, 4, kFillBlack), black);
  // Duplicated edges: the nearest edge (a NaN corner lands on 0).
  EXPECT_EQ(SampleFootprint(*t, inf, 2, inf, 2, kFillDuplicateEdges), SampleFootprint(*t, 9, 2, 9, 2, 0));
  EXPECT_EQ(AreaSample(*t, nan, nan, nan, nan, kFillDuplicateEdges), SampleFootprint(*t, 0, 0, 0, 0, 0));
  // Wrap: a non-finite axis is the point 0.
  EXPECT_EQ(AreaSample(*t, -inf, 2.5f, inf, 2.5f, kFillWrap), SampleFootprint(*t, 0, 2.5f, 0, 2.5f, 0));
  EXPECT_EQ(AreaSample(*t, 1, nan, 5, 4, kFillWrap), AreaSample(*t, 1, 0, 5, 0, kFillWrap));
}

// Footprints of every size and place, in and beyond the image, some not
// finite, whatever the table: AreaSamples is byte for byte AreaSample of
// each, and SampleFootprintRow, with the rows of the first footprint for all,
// SampleFootprint of each.
TEST(AreaSamples, AreTheSingleSamplesOfEachFootprint) {
  const TestImage img = RandomImage(37, 29, 37);
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> pos(-6.0f, 42.0f), size(0.0f, 14.0f);
  for (int build = 0; build < 3; ++build) {
    auto t = BuildSummedAreaTable(img.rows.data(), img.w, img.h, build == 1);
    t->DraftSampling = build == 2;
    for (int mode : {kFillDuplicateEdges, kFillBlack, kFillWrap}) {
      for (int trial = 0; trial < 60; ++trial) {
        const int n = 1 + trial % 23;
        std::vector<float> x0(n), y0(n), x1(n), y1(n);
        for (int i = 0; i < n; ++i) {
          const float shrink = i % 3 == 0 ? 0.1f : 1.0f;
          x0[i] = pos(gen);
          y0[i] = pos(gen) * 0.7f;
          x1[i] = x0[i] + (trial % 5 == 0 ? -1 : 1) * size(gen) * shrink;
          y1[i] = y0[i] + size(gen) * (i % 4 == 1 ? 0.05f : 0.6f);
        }
        if (trial % 7 == 0) y1[n / 2] = std::numeric_limits<float>::infinity();
        if (trial % 7 == 3) x0[n / 2] = std::numeric_limits<float>::quiet_NaN();
        std::vector<Bgra> got(n), row(n);
        AreaSamples(*t, x0.data(), y0.data(), x1.data(), y1.data(), mode, got.data(), n);
        SampleFootprintRow(*t, x0.data(), x1.data(), y0[0], y1[0], mode, row.data(), n);
        for (int i = 0; i < n; ++i) {
          SCOPED_TRACE(::testing::Message() << "build " << build << " mode " << mode << ": " << x0[i] << ".." << x1[i]
                                            << " x " << y0[i] << ".." << y1[i]);
          ASSERT_EQ(got[i], AreaSample(*t, x0[i], y0[i], x1[i], y1[i], mode));
          ASSERT_EQ(row[i], SampleFootprint(*t, x0[i], y0[0], x1[i], y1[0], mode));
        }
      }
    }
  }
}

TEST(AreaSample, InsideFootprintsAreSampleFootprintInEveryMode) {
  const TestImage img = RandomImage(25, 18, 31);
  const auto t = img.Table();
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int n = 0; n < 300; ++n) {
    const float x0 = 24 * u(gen), x1 = 24 * u(gen), y0 = 17 * u(gen), y1 = 17 * u(gen);
    for (int mode : {0, 1, 2})
      EXPECT_EQ(AreaSample(*t, x0, y0, x1, y1, mode), SampleFootprint(*t, x0, y0, x1, y1, mode));
  }
}

TEST(AreaSample, DuplicateEdgesIsTheClampedFootprint) {
  const TestImage img = RandomImage(10, 10, 37);
  const auto t = img.Table();
  for (const auto& f : std::vector<std::array<float, 4>>{{-5, -5, 3, 3}, {7, 2, 14, 5}, {-9, -9, -4, -4}}) {
    EXPECT_EQ(AreaSample(*t, f[0], f[1], f[2], f[3], kFillDuplicateEdges),
              SampleFootprint(*t, f[0], f[1], f[2], f[3], kFillDuplicateEdges));
  }
  // Out-of-range modes duplicate the edges too.
  EXPECT_EQ(AreaSample(*t, -5, -5, 3, 3, 7), AreaSample(*t, -5, -5, 3, 3, kFillDuplicateEdges));
}

struct BorderCase {
  const char* what;
  float x0, y0, x1, y1;
  int mode;
  Bgra expected;
};

TEST(AreaSample, BorderFixtures) {
  TestImage flat(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) flat.Set(x, y, Grey(200));
  const auto t = flat.Table();
  const BorderCase cases[] = {
      // 2 of 5 units left of x = 0 are black: weight 12 / (20 + 0.00001).
      {"black, partly left", -2, 2, 3, 6, kFillBlack, Bgra{119, 119, 119, 152}},
      {"black, wholly left", -5, 2, -0.5f, 6, kFillBlack, Bgra{0, 0, 0, 0}},
      // Crosses the right border but starts beyond W - 2.0001: the inside piece is black too.
      {"black, starts in the last column", 8.5f, 2, 9.5f, 6, kFillBlack, Bgra{0, 0, 0, 0}},
      // Re-centred to [1, 2] x [2, 3]; one piece, weight 1 / 1.00001.
      {"wrap, one piece", 10, 2, 11, 3, kFillWrap, Bgra{199, 199, 199, 254}},
      // A zero-area footprint is sampled at its wrapped centre, not weighted to black.
      {"wrap, zero area", 2, -1, 2, -1, kFillWrap, Bgra{200, 200, 200, 255}},
      {"black, zero area inside the rows", 5, -2, 5, 3, kFillBlack, Bgra{200, 200, 200, 255}},
      {"black, zero area outside", -3, 4, -3, 4, kFillBlack, Bgra{0, 0, 0, 0}},
  };
  for (const BorderCase& c : cases) {
    EXPECT_EQ(AreaSample(*t, c.x0, c.y0, c.x1, c.y1, c.mode), c.expected) << c.what;
    EXPECT_EQ(AreaSample(*t, c.x1, c.y1, c.x0, c.y0, c.mode), c.expected) << c.what << " (reversed)";
  }
}

TEST(AreaSample, WrapMixesTheFarStrip) {
  // Columns 1..4 are 200, columns 5..9 are 100.
  TestImage img(10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) img.Set(x, y, Grey(x <= 4 ? 200 : 100));
  const auto t = img.Table();
  // [6, 11] reaches 2 units past x = W-1 = 9: the piece [6, 9] (pixels 7 and 8
  // within the clamps, 100) weighs 12/20, the strip [0, 2] (pixels 1 and 2, 200) 8/20.
  EXPECT_EQ(AreaSample(*t, 6, 2, 11, 6, kFillWrap), Grey(139, 254));
  // A footprint centred on x = W-1 is re-centred on x = 0.
  EXPECT_EQ(AreaSample(*t, 8, 2, 10, 4, kFillWrap), AreaSample(*t, -1, 2, 1, 4, kFillWrap));
  // The period is W-1 = 9 on both sides. A wrapped footprint is weighted even
  // when it lands inside, so it comes out slightly below the inside sample.
  EXPECT_EQ(AreaSample(*t, 15, 2, 16, 5, kFillWrap), AreaSample(*t, -3, 2, -2, 5, kFillWrap));
  EXPECT_EQ(AreaSample(*t, -3.5f, -8, -2, -6.5f, kFillWrap), AreaSample(*t, 14.5f, 10, 16, 11.5f, kFillWrap));
  EXPECT_EQ(AreaSample(*t, 15, 2, 16, 5, kFillWrap), Grey(99, 254));
  EXPECT_EQ(AreaSample(*t, 6, 2, 7, 5, kFillWrap), Grey(100));
}

TEST(AreaSample, WrapNarrowsFootprintsWiderThanTheImage) {
  // W = 8: the half-width cap is (W-1) div 2 = 3, not 3.5.
  const TestImage img = RandomImage(8, 8, 41);
  const auto t = img.Table();
  EXPECT_EQ(AreaSample(*t, -10, 1, 20, 2, kFillWrap), AreaSample(*t, 2, 1, 8, 2, kFillWrap));
  EXPECT_EQ(AreaSample(*t, 1, -100, 2, 110, kFillWrap), AreaSample(*t, 1, 2, 2, 8, kFillWrap));
}

TEST(AreaSample, CornerOrderDoesNotMatter) {
  const TestImage img = RandomImage(13, 11, 43);
  const auto t = img.Table();
  std::mt19937 gen(6);
  std::uniform_real_distribution<float> pos(-8.0f, 20.0f);
  for (int n = 0; n < 300; ++n) {
    const float a = pos(gen), b = pos(gen), c = pos(gen), d = pos(gen);
    for (int mode : {0, 1, 2}) {
      const Bgra ref = AreaSample(*t, a, c, b, d, mode);
      EXPECT_EQ(AreaSample(*t, b, c, a, d, mode), ref);
      EXPECT_EQ(AreaSample(*t, b, d, a, c, mode), ref);
    }
  }
}

TEST(AreaSample, ChannelsComputesTheFlaggedBytesAndAlpha) {
  const TestImage img = RandomImage(10, 10, 47);
  auto t = img.Table();
  for (int mode : {0, 1, 2}) {
    const Bgra full = AreaSample(*t, -2.2f, 3.1f, 4.4f, 12.0f, mode);
    EXPECT_EQ(AreaSampleChannels(*t, -2.2f, 3.1f, 4.4f, 12.0f, mode, {true, false, false}),
              (Bgra{0, 0, full[2], full[3]}));
    EXPECT_EQ(AreaSampleChannels(*t, -2.2f, 3.1f, 4.4f, 12.0f, mode, {false, true, false}),
              (Bgra{0, full[1], 0, full[3]}));
    EXPECT_EQ(AreaSampleChannels(*t, -2.2f, 3.1f, 4.4f, 12.0f, mode, {false, false, true}),
              (Bgra{full[0], 0, 0, full[3]}));
  }
  t->DraftSampling = true;
  EXPECT_EQ(AreaSampleChannels(*t, 3, 3, 3, 3, kFillWrap, {true, false, false}), img.Get(3, 3));
}

// All bands sample one table at once (checked under the thread sanitizer).
TEST(AreaSample, ConcurrentSamplingMatchesSerial) {
  const TestImage img = RandomImage(64, 48, 53);
  const auto t = img.Table();
  const auto sample = [&](int x, int y) { return AreaSample(*t, x - 3.7f, y - 2.2f, x + 1.9f, y + 4.1f, (x + y) % 3); };
  std::vector<Bgra> serial, parallel(64 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) serial.push_back(sample(x, y));
  std::vector<std::thread> bands;
  for (int k = 0; k < 4; ++k)
    bands.emplace_back([&, k] {
      for (int y = 12 * k; y < 12 * (k + 1); ++y)
        for (int x = 0; x < 64; ++x) parallel[y * 64 + x] = sample(x, y);
    });
  for (auto& b : bands) b.join();
  EXPECT_EQ(parallel, serial);
}

}  // namespace

namespace {

// ---- Pinned pictures: any change to the arithmetic shows here

// A footprint of half-size (hx, hy) about every pixel of the test picture,
// off the pixel grid: the bilinear, interpolated and whole-pixel cases, with
// every fill mode along the borders, the channel variant and draft sampling.
TEST(AreaSamplerPinned, HashesOfTheTestPicture) {
  const int w = 96, h = 64;
  const fxtest::ImagePtr picture = fxtest::TestPicture(w, h);
  struct Case {
    float hx, hy;
    bool red_only, draft;
    std::uint64_t hash[3];  // by fill mode
  };
  const Case cases[] = {
      {0.3f, 0.3f, false, false, {4102795454663086040u, 17371638791709566344u, 7763892498051807919u}},
      {1.3f, 0.9f, false, false, {11367245863618347641u, 3829310453577405511u, 5758742113134120342u}},
      {2.7f, 2.7f, false, false, {3279187330159029804u, 2425196725494959171u, 971446183289642198u}},
      {7.0f, 4.0f, false, false, {13290203197299019707u, 2108230103179818955u, 9956816031299547634u}},
      {0.05f, 12.0f, false, false, {16075510767193843974u, 11233414707979402005u, 12183682617828080343u}},
      {2.7f, 1.1f, true, false, {1053349584514629447u, 2975618330256351333u, 8669748341965203447u}},
      {2.7f, 1.1f, false, true, {8708414657263312273u, 9896847024463436200u, 7625864242954944718u}},
  };
  // Built in one sweep, with 64-bit sums, and in 7 bands of rows, then of
  // columns: the same table.
  const auto banded = [&](int bands) {
    auto table = NewSummedAreaTable(picture->Rows, w, h);
    for (int k = 0; k < bands; ++k) SumTableRows(*table, k * (h / bands), k == bands - 1 ? h : (k + 1) * (h / bands));
    for (int k = 0; k < bands; ++k)
      SumTableColumns(*table, k * (w / bands), k == bands - 1 ? w : (k + 1) * (w / bands));
    return table;
  };
  for (const Case& c : cases)
    for (int build = 0; build < 3; ++build) {
      const auto table = build == 0   ? BuildSummedAreaTable(picture->Rows, w, h)
                         : build == 1 ? BuildSummedAreaTable(picture->Rows, w, h, true)
                                      : banded(7);
      ASSERT_TRUE(table);
      EXPECT_EQ(table->Narrow(), build != 1);
      table->DraftSampling = c.draft;
      SCOPED_TRACE(build == 0 ? "one sweep" : build == 1 ? "wide" : "banded");
      for (int mode : {kFillDuplicateEdges, kFillBlack, kFillWrap}) {
        const fxtest::ImagePtr out = fxtest::MakeImage(w, h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const float cx = static_cast<float>(x) + 0.37f * static_cast<float>(y % 3) - 0.5f;
            const float cy = static_cast<float>(y) - 0.21f * static_cast<float>(x % 4) - 0.5f;
            const Bgra p = c.red_only ? AreaSampleChannels(*table, cx - c.hx, cy - c.hy, cx + c.hx, cy + c.hy, mode,
                                                           ChannelFlags{true, false, false})
                                      : AreaSample(*table, cx - c.hx, cy - c.hy, cx + c.hx, cy + c.hy, mode);
            std::copy(p.begin(), p.end(), out->Pixel(x, y));
          }
        EXPECT_EQ(fxtest::ImageHash(*out), c.hash[mode])
            << c.hx << " x " << c.hy << " mode " << mode << (c.red_only ? " red" : "") << (c.draft ? " draft" : "");
      }
    }
}

}  // namespace
