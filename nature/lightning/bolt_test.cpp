// The pieces of a bolt on their own: the paths and branches with their
// random draws, the wobble profile, the brushes and their shifted copies,
// the stamped segments and the airglow's taps and scatters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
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

// ---- Paths and branches

// Runs f with the generator's next draws scripted; returns the draws it made.
template <class F>
std::uint64_t Draws(const std::vector<int>& script, F&& f) {
  crt::testing::ScriptRand(script);
  crt::testing::ResetRandDraws();
  f();
  const std::uint64_t n = crt::testing::RandDraws();
  crt::testing::ScriptRand({});
  return n;
}

Path Line(int n) {
  Path path;
  for (int i = 0; i < n; ++i) path.push_back({static_cast<float>(i), 0});
  return path;
}

TEST(MainPath, TwoOrThreePointsWithTheInnerOneAlongAndAcross) {
  Path path;
  EXPECT_EQ(Draws({0}, [&] { path = lightning::MainPath({10, 20}, {110, 20}); }), 1u);
  EXPECT_THAT(path, testing::ElementsAre(PointF{10, 20}, PointF{110, 20}));
  // k = 1; along 0 (t = 50, at 50); across x -1 times -dy = 0; across y 0.5 * 100 * 0.3.
  EXPECT_EQ(Draws({16384, 16384, 0, 24576}, [&] { path = lightning::MainPath({10, 20}, {110, 20}); }), 4u);
  EXPECT_THAT(path, testing::ElementsAre(PointF{10, 20}, PointF{60, 35}, PointF{110, 20}));
  // Source on destination: every point there.
  EXPECT_EQ(Draws({32767, 1, 2, 3}, [&] { path = lightning::MainPath({7, 8}, {7, 8}); }), 4u);
  EXPECT_THAT(path, testing::Each(PointF{7, 8}));
}

TEST(Subdivide, EachMidpointMovesAlongThenIsPushedLeft) {
  Path path;
  EXPECT_EQ(Draws({16384, 16384}, [&] { path = lightning::SubdivideOnce({{0, 0}, {10, 0}}, 3); }), 2u);
  EXPECT_THAT(path, testing::ElementsAre(PointF{0, 0}, PointF{5, 3}, PointF{10, 0}));
  // x first: 0.5 * 0.3 * 10 along x; the y draw has no y extent to move along.
  EXPECT_EQ(Draws({24576, 0}, [&] { path = lightning::SubdivideOnce({{0, 0}, {10, 0}}, 3); }), 2u);
  EXPECT_THAT(path, testing::ElementsAre(PointF{0, 0}, PointF{6.5f, 3}, PointF{10, 0}));
  // Down a vertical segment the push is to the left of the direction: -x.
  Draws({16384, 16384}, [&] { path = lightning::SubdivideOnce({{0, 0}, {0, 10}}, 2); });
  EXPECT_EQ(path[1], (PointF{-2, 5}));

  EXPECT_DOUBLE_EQ(lightning::LevelPush(20, 1), 20);
  EXPECT_DOUBLE_EQ(lightning::LevelPush(20, 6), 20.0 / 36);
  for (auto [points, after, draws] : {std::tuple{2, 65, 126}, std::tuple{3, 129, 252}}) {
    path = Line(points);
    crt::testing::ResetRandDraws();
    for (int level = 1; level <= lightning::kSubdivisionLevels; ++level) path = lightning::SubdivideOnce(path, 1);
    EXPECT_EQ(path.size(), static_cast<std::size_t>(after));
    EXPECT_EQ(crt::testing::RandDraws(), static_cast<std::uint64_t>(draws));
  }
}

TEST(PickBranches, ForksStepAlongThePathTurnedEitherWay) {
  const Path path = Line(129);  // limit 109, look-ahead 9 points
  std::vector<lightning::Branch> b;
  // Steps trunc((f 0.1 + 0.4) 129): 51, 51, then past the limit.
  EXPECT_EQ(Draws({0, 0, 0, 0, 0, 5, 32767, 16384, 0},
                  [&] { b = lightning::PickBranches(path, {0.4, 0.1, 90, 90}); }),
            9u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].start, (PointF{51, 0}));
  EXPECT_NEAR(b[0].end.x, 51, 1e-4);  // turned right (negated): up the picture
  EXPECT_NEAR(b[0].end.y, -18, 1e-4);  // 2 times the 9 points ahead
  EXPECT_EQ(b[1].start, (PointF{102, 0}));
  EXPECT_NEAR(b[1].end.x, 102, 1e-4);
  EXPECT_NEAR(b[1].end.y, 27, 1e-4);  // 3 times

  // A step onto the limit itself still forks, and ends the walk.
  EXPECT_EQ(Draws({0, 0, 0, 0}, [&] { b = lightning::PickBranches(path, {109.5 / 129, 0, 30, 30}); }), 4u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].start, (PointF{109, 0}));
  EXPECT_NEAR(b[0].end.x, 109 + 18 * std::cos(30 * 0.017453292522222223), 1e-3);
  const Path branch = Line(65);  // limit 55, look-ahead 4
  EXPECT_EQ(Draws({0, 0, 0, 0}, [&] { b = lightning::PickBranches(branch, {55.5 / 65, 0, 0, 0}); }), 4u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].start, (PointF{55, 0}));
  EXPECT_NEAR(b[0].end.x, 63, 1e-4);

  // No density: one step, past the end. Endless density: the step is 0 and
  // the walk ends with the store full, every fork at the start.
  EXPECT_EQ(Draws({}, [&] { b = lightning::PickBranches(path, {10000, 10000, 20, 50}); }), 1u);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(Draws({}, [&] { b = lightning::PickBranches(path, {0, 0, 20, 50}); }), 4 * lightning::kMaxBranches);
  ASSERT_EQ(b.size(), lightning::kMaxBranches);
  for (const auto& fork : b) EXPECT_EQ(fork.start, (PointF{0, 0}));

  // A path of one spot: the forks have no direction and no length.
  b = lightning::PickBranches(Path(129, PointF{4, 4}), {0.3, 0.1, 20, 50});
  ASSERT_FALSE(b.empty());
  for (const auto& fork : b) EXPECT_EQ(fork.end, (PointF{4, 4}));
}

TEST(WobbleProfile, RunsFromOneLessTheWobbleTo255AndIsFlatWhenItCannotVary) {
  for (int n : {2, 7, 720}) {
    for (double w : {0.0, 0.3, 0.5, 1.0}) {
      SCOPED_TRACE(testing::Message() << n << " wide, wobble " << w);
      crt::srand(static_cast<unsigned>(n));
      crt::testing::ResetRandDraws();
      const auto profile = lightning::WobbleProfile(n, w);
      EXPECT_EQ(crt::testing::RandDraws(), 24u);
      ASSERT_NE(profile, nullptr);
      const auto [low, high] = std::minmax_element(profile.get(), profile.get() + n);
      EXPECT_EQ(static_cast<int>(*low), static_cast<int>((1 - w) * 255));
      EXPECT_EQ(static_cast<int>(*high), 255);
    }
  }
  // One pixel: the sum cannot vary; 255 rather than 0 / 0.
  const auto one = lightning::WobbleProfile(1, 0.5);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one[0], 255.0f);
}

// ---- Brushes

std::vector<int> Values(const ByteGrid& g) { return std::vector<int>(g.values.get(), g.values.get() + g.width * g.height); }

TEST(Brush, SoftDiscsOfTheRadiusWithTheirCentreAt127) {
  const ByteGrid five = lightning::Brush(2, 1);
  ASSERT_EQ(five.width, 5);
  ASSERT_EQ(five.height, 5);
  EXPECT_THAT(Values(five), testing::ElementsAre(0, 0, 0, 0, 0,     //
                                                 0, 10, 31, 10, 0,  //
                                                 0, 31, 127, 31, 0,  //
                                                 0, 10, 31, 10, 0,  //
                                                 0, 0, 0, 0, 0));
  for (double r : {1.0, 0.1, 0.0, -3.0}) {
    const ByteGrid dot = lightning::Brush(r, 1);
    EXPECT_THAT(Values(dot), testing::ElementsAre(0, 0, 0, 0, 127, 0, 0, 0, 0)) << r;
  }
  // Pixels twice as high as wide: half the rows, a row down is two widths.
  const ByteGrid tall = lightning::Brush(4, 2);
  ASSERT_EQ(tall.width, 9);
  ASSERT_EQ(tall.height, 5);
  EXPECT_EQ(tall.At(4, 2), 127);
  EXPECT_EQ(tall.At(4, 3), 31);
  EXPECT_EQ(tall.At(6, 2), 31);
  EXPECT_EQ(lightning::Brush(6, 1).width, 13);  // the main channel at 720 wide
  const ByteGrid held = lightning::Brush(1e9, 1e-9);
  EXPECT_EQ(held.width, 2 * 1024 + 1);
  EXPECT_EQ(held.height, 2 * 1024 + 1);
}

TEST(ShiftBrush, CopiesKeepTheirSumAndMoveTheirCentreByTheOffset) {
  const ByteGrid brush = lightning::Brush(6.7, 1);
  const auto moments = [](const ByteGrid& g) {
    double sum = 0, x = 0, y = 0;
    for (int i = 0; i < g.height; ++i) {
      for (int j = 0; j < g.width; ++j) {
        sum += g.At(j, i);
        x += j * g.At(j, i);
        y += i * g.At(j, i);
      }
    }
    return std::tuple{sum, x / sum, y / sum};
  };
  const auto [sum, cx, cy] = moments(brush);
  for (double dx : {-0.375, -0.125, 0.125, 0.375}) {
    for (double dy : {-0.375, 0.125}) {
      SCOPED_TRACE(testing::Message() << dx << ", " << dy);
      const ByteGrid copy = lightning::ShiftBrush(brush, dx, dy);
      ASSERT_EQ(copy.width, brush.width + 2);
      ASSERT_EQ(copy.height, brush.height + 2);
      const auto [s, x, y] = moments(copy);
      EXPECT_LE(s, sum);
      EXPECT_GE(s, sum - 2 * copy.width * copy.height);  // a truncation a pass
      EXPECT_NEAR(x - (cx + 1), dx, 0.05);
      EXPECT_NEAR(y - (cy + 1), dy, 0.05);
      for (int v : Values(copy)) EXPECT_LE(v, 127);
    }
  }
  // No offset: the brush one pixel in.
  const ByteGrid two = lightning::Brush(2, 1);
  const ByteGrid still = lightning::ShiftBrush(two, 0, 0);
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      const bool inside = i >= 1 && i <= 5 && j >= 1 && j <= 5;
      EXPECT_EQ(still.At(j, i), inside ? two.At(j - 1, i - 1) : 0);
    }
  }
}

TEST(BrushSet, SixteenCopiesOfWhatTheyAdd) {
  const lightning::BrushSet set = lightning::MakeBrushSet(2.5, 1);
  ASSERT_FALSE(set.Empty());
  EXPECT_EQ(set.width, 9);
  EXPECT_EQ(set.height, 9);
  const ByteGrid brush = lightning::Brush(2.5, 1);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const ByteGrid copy = lightning::ShiftBrush(brush, -0.375 + 0.25 * j, -0.375 + 0.25 * i);
      std::vector<int> adds;
      for (int v : Values(copy)) adds.push_back(v * v / 255);
      EXPECT_EQ(Values(set.adds[i * 4 + j]), adds) << i << ", " << j;
    }
  }
}

// ---- Stamping

// The quarter-pixel positions of the textbook Bresenham line, both ends.
std::vector<std::pair<long long, long long>> Bresenham(long long x0, long long y0, long long x1, long long y1) {
  std::vector<std::pair<long long, long long>> out;
  const long long dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
  const int sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
  const bool steep = dy > dx;
  const long long major = steep ? dy : dx, minor = steep ? dx : dy;
  long long d = 2 * minor - major, x = x0, y = y0;
  for (long long i = 0; i <= major; ++i) {
    out.push_back({x, y});
    if (d > 0) {
      (steep ? x : y) += steep ? sx : sy;
      d -= 2 * major;
    }
    d += 2 * minor;
    (steep ? y : x) += steep ? sy : sx;
  }
  return out;
}

long long FloorDiv4(long long v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

// Every position's copy laid one pixel at a time wherever it overlaps.
void ReferenceStamp(const lightning::BrushSet& set, Image& image, long long x0, long long y0, long long x1,
                    long long y1) {
  for (auto [X, Y] : Bresenham(4 * x0, 4 * y0, 4 * x1, 4 * y1)) {
    const ByteGrid& copy = set.adds[(((Y % 4) + 4) % 4) * 4 + ((X % 4) + 4) % 4];
    const long long left = FloorDiv4(X) - set.width / 2, top = FloorDiv4(Y) - set.height / 2;
    for (int i = 0; i < copy.height; ++i) {
      for (int j = 0; j < copy.width; ++j) {
        const long long x = left + j, y = top + i;
        if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) continue;
        std::uint8_t* p = image.Rows[y] + 4 * x;
        for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + copy.At(j, i)));
      }
    }
  }
}

TEST(StampSegment, AddsTheCopyOfEachQuarterPixelOfTheLineClippedOnEverySide) {
  struct Segment {
    long long x0, y0, x1, y1;
  };
  for (double aspect : {1.0, 1.5}) {
    const lightning::BrushSet set = lightning::MakeBrushSet(2.3, aspect);
    ASSERT_FALSE(set.Empty());
    for (const Segment& s : {Segment{3, 4, 25, 11}, Segment{25, 11, 3, 4}, Segment{5, 2, 8, 18},
                             Segment{9, 9, 9, 9}, Segment{-6, 5, 10, 7}, Segment{-5, 3, -2, 3},
                             Segment{20, -4, 33, 22}, Segment{14, 25, 14, -3}, Segment{-30, -30, -20, -25},
                             Segment{0, 0, 29, 19}, Segment{29, 0, 0, 19}}) {
      SCOPED_TRACE(testing::Message() << s.x0 << "," << s.y0 << " -> " << s.x1 << "," << s.y1 << " aspect " << aspect);
      auto ours = fxtest::MakeImage(30, 20, fxtest::Rgba{0, 100, 250, 7});
      auto expected = fxtest::MakeImage(30, 20, fxtest::Rgba{0, 100, 250, 7});
      lightning::StampSegment(set, *ours, s.x0, s.y0, s.x1, s.y1);
      ReferenceStamp(set, *expected, s.x0, s.y0, s.x1, s.y1);
      EXPECT_EQ(fxtest::Bytes(*ours), fxtest::Bytes(*expected));
    }
  }
  // A segment just left of the picture still lights the edge its stamps
  // overlap (stamps centred left of the picture are clipped, not skipped).
  const lightning::BrushSet set = lightning::MakeBrushSet(6, 1);
  auto left = fxtest::MakeImage(30, 20);
  lightning::StampSegment(set, *left, -4, 10, -2, 10);
  EXPECT_GT(fxtest::PixelAt(*left, 0, 10).r, 0);
  EXPECT_EQ(fxtest::PixelAt(*left, 5, 10).r, 0);
}

TEST(DrawSegment, FarEndsAreBroughtInAndEndsThatAreNotNumbersDrawNothing) {
  const lightning::BrushSet set = lightning::MakeBrushSet(1.5, 2);
  auto far = fxtest::MakeImage(40, 12);
  auto near = fxtest::MakeImage(40, 12);
  // Row 5 of pixels twice as high: bolt y 10 (and 11, truncated to 10).
  lightning::DrawSegment(set, *far, {-1e13f, 11}, {3e14f, 11}, 2);
  lightning::StampSegment(set, *near, -50, 5, 90, 5);
  EXPECT_EQ(fxtest::Bytes(*far), fxtest::Bytes(*near));
  EXPECT_GT(fxtest::PixelAt(*far, 0, 5).r, 0);
  EXPECT_GT(fxtest::PixelAt(*far, 39, 5).r, 0);

  auto untouched = fxtest::MakeImage(40, 12);
  const float nan = std::nanf("");
  lightning::DrawSegment(set, *untouched, {nan, 3}, {20, 5}, 1);
  lightning::DrawSegment(set, *untouched, {3, 3}, {HUGE_VALF, 5}, 1);
  EXPECT_EQ(fxtest::Bytes(*untouched), fxtest::Bytes(*fxtest::MakeImage(40, 12)));
}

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

TEST(BlendGlowRow, TheGlowGoesUnderTheBoltInItsColour) {
  struct Case {
    float glow;
    fxtest::Rgba bolt, expected;
  };
  // Brightness 2, colour (255, 128, 0): a glow of 50 is x = 100, C' (100, 50, 0), T 100.
  const Case cases[] = {
      {0, {10, 20, 30, 0}, {10, 20, 30, 0}},           // no glow
      {-1, {10, 20, 30, 0}, {10, 20, 30, 0}},
      {50, {10, 20, 30, 0}, {110, 70, 30, 100}},       // under a transparent bolt: all of it
      {50, {10, 20, 30, 100}, {70, 50, 30, 160}},      // u = 155: 60, 30, 0 and 60
      {50, {10, 20, 30, 255}, {10, 20, 30, 255}},      // none under an opaque bolt
      {1e30f, {200, 20, 30, 0}, {255, 255, 30, 255}},  // each part held to 255, the sum capped
  };
  auto bolt = fxtest::MakeImage(6, 1);
  std::vector<float> glow;
  for (int x = 0; x < 6; ++x) {
    fxtest::SetPixel(*bolt, x, 0, cases[x].bolt);
    glow.push_back(cases[x].glow);
  }
  lightning::BlendGlowRow(*bolt, 0, glow.data(), {2, 255, 128, 0});
  for (int x = 0; x < 6; ++x) EXPECT_EQ(fxtest::PixelAt(*bolt, x, 0), cases[x].expected) << x;
}

}  // namespace
