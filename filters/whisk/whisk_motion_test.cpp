// Whisk's motion estimate and smear, called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/whisk/whisk_flow.h"
#include "filters/whisk/whisk_smear.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;
using namespace whisk;

const AbortTest kNever = [] { return false; };

std::uint32_t Hash(int x, int y, std::uint32_t salt) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + salt;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Value noise of one lattice spacing at any integer point: 0..1.
double Noise(int x, int y, int spacing, std::uint32_t salt) {
  const auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const int cx = floor_div(x, spacing), cy = floor_div(y, spacing);
  const double fx = static_cast<double>(x - cx * spacing) / spacing, fy = static_cast<double>(y - cy * spacing) / spacing;
  const auto at = [&](int i, int j) { return (Hash(cx + i, cy + j, salt) & 0xFFFF) / 65535.0; };
  const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx;
  const double bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx;
  return top + (bottom - top) * fy;
}

// A scene with structure at every scale the pyramid looks at, defined at
// every integer point so that a shifted frame has no border.
Rgba Scene(int x, int y) {
  const double v =
      0.45 * Noise(x, y, 160, 5) + 0.3 * Noise(x, y, 40, 1) + 0.15 * Noise(x, y, 12, 2) + 0.1 * Noise(x, y, 4, 3);
  const auto byte = [](double f) { return static_cast<std::uint8_t>(std::clamp(f, 0.0, 1.0) * 255); };
  return Rgba{byte(v), byte(1.1 * v - 0.05), byte(0.9 * v + 0.05 * Noise(x, y, 9, 4)), 255};
}

// Frame t and frame t+1, the scene moved by (dx, dy).
struct Clip {
  fxtest::ImagePtr current, next;
};
Clip Moving(int w, int h, int dx, int dy) {
  return {fxtest::MakeImage(w, h, [](int x, int y) { return Scene(x, y); }),
          fxtest::MakeImage(w, h, [dx, dy](int x, int y) { return Scene(x - dx, y - dy); })};
}

Pyramid Levels(const Image& image) {
  Pyramid p;
  EXPECT_TRUE(LumaPlane(image, p[0], kNever));
  EXPECT_EQ(SmoothPlane(p[0], kSmoothingRadius, kNever), 0);
  for (int i = 1; i < kLevels; ++i) EXPECT_TRUE(HalvePlane(p[i - 1], p[i], kNever));
  return p;
}

FlowField Field(int w, int h) {
  FlowField f;
  EXPECT_TRUE(f.Allocate(w, h));
  return f;
}

BytePlane Bytes(int w, int h, const std::function<int(int, int)>& value) {
  BytePlane p;
  EXPECT_TRUE(p.Allocate(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.At(x, y) = static_cast<std::uint8_t>(value(x, y));
  return p;
}

// ---- Luminance pyramids

TEST(WhiskPyramid, LumaWeightsHalvingAndSmoothing) {
  auto image = fxtest::MakeImage(4, 1, {Rgba{255, 0, 0, 9}, Rgba{0, 255, 0, 9}, Rgba{0, 0, 255, 9}, Rgba{255, 255, 255, 0}});
  BytePlane luma;
  ASSERT_TRUE(LumaPlane(*image, luma, kNever));
  EXPECT_EQ(std::vector<int>(luma.Row(0), luma.Row(0) + 4), (std::vector<int>{76, 127, 50, 255}));

  // The floor of the mean; an odd last row and column are dropped.
  BytePlane half;
  ASSERT_TRUE(HalvePlane(Bytes(2, 2, [](int x, int y) { return 1 + x + 2 * y + (x & y); }), half, kNever));
  ASSERT_EQ(half.width, 1);
  EXPECT_EQ(half.At(0, 0), 2);  // (1 + 2 + 3 + 5) >> 2
  ASSERT_TRUE(HalvePlane(Bytes(5, 3, [](int x, int) { return x == 4 ? 255 : 8; }), half, kNever));
  EXPECT_EQ(half.width, 2);
  EXPECT_EQ(half.height, 1);
  EXPECT_EQ(half.At(1, 0), 8);

  // Float sums truncate: flat areas lose a level.
  for (auto [flat, smoothed] : {std::pair{100, 99}, std::pair{200, 199}, std::pair{0, 0}}) {
    BytePlane plane = Bytes(12, 9, [flat](int, int) { return flat; });
    ASSERT_EQ(SmoothPlane(plane, kSmoothingRadius, kNever), 0);
    EXPECT_EQ(plane.At(6, 4), smoothed) << flat;
  }
  // An impulse spreads as the product of the taps; at the corner the edge
  // is repeated, so a lone corner pixel keeps most of its weight.
  BytePlane impulse = Bytes(15, 15, [](int x, int y) { return x == 7 && y == 7 ? 255 : (x == 0 && y == 0 ? 255 : 0); });
  ASSERT_EQ(SmoothPlane(impulse, kSmoothingRadius, kNever), 0);
  EXPECT_EQ(impulse.At(7, 7), 58);  // 255 x 0.478734^2
  EXPECT_EQ(impulse.At(8, 7), 28);  // 255 x 0.478734 x 0.233025
  EXPECT_EQ(impulse.At(10, 10), 0);
  EXPECT_EQ(impulse.At(0, 0), 139);  // 255 x (0.478734 + 0.233025 + 0.026874 + 0.000734)^2
}

// ---- Block matching

TEST(WhiskMatchBlock, FindsTheShiftOfTexture) {
  for (auto [dx, dy] : {std::pair{0, 0}, std::pair{3, -2}, std::pair{-8, 8}, std::pair{5, 7}}) {
    const Clip clip = Moving(64, 64, dx, dy);
    const Pyramid next = Levels(*clip.next), current = Levels(*clip.current);
    int mx = 0, my = 0;
    EXPECT_EQ(MatchBlock(current[0], next[0], 32, 30, 32, 30, &mx, &my, kNever), 0);
    EXPECT_EQ(mx, 32 - dx) << dx << "," << dy;
    EXPECT_EQ(my, 30 - dy) << dx << "," << dy;
    // About another search centre the offsets are relative to it.
    EXPECT_EQ(MatchBlock(current[0], next[0], 32, 30, 36, 26, &mx, &my, kNever), 0);
    if (std::abs(36 - (32 - dx)) <= 8 && std::abs(26 - (30 - dy)) <= 8) {
      EXPECT_EQ(mx, 32 - dx);
      EXPECT_EQ(my, 30 - dy);
    }
  }
}

TEST(WhiskMatchBlock, TiesGoToTheOffsetNearestTheSearchCentreThenToScanOrder) {
  struct Case {
    const char* what;
    int current_level, next_level;
    int bx, by;
    int mx, my;
  };
  // Flat frames: every offset compares alike. A fade (a level changed) must
  // not become the first offset, -8, -8, at every level; at a corner the
  // mean is compared, so the shifts that leave part of the block off the
  // frame do not win by summing fewer squares.
  const Case flat[] = {{"still", 100, 100, 32, 32, 32, 32},
                       {"fade", 110, 100, 32, 32, 32, 32},
                       {"fade at the corner", 110, 100, 8, 8, 8, 8},
                       {"fade at the far corner", 90, 100, 63, 63, 63, 63}};
  for (const Case& c : flat) {
    const BytePlane current = Bytes(64, 64, [&](int, int) { return c.current_level; });
    const BytePlane next = Bytes(64, 64, [&](int, int) { return c.next_level; });
    int mx = -1, my = -1;
    EXPECT_EQ(MatchBlock(current, next, c.bx, c.by, c.bx, c.by, &mx, &my, kNever), 0) << c.what;
    EXPECT_EQ(mx, c.mx) << c.what;
    EXPECT_EQ(my, c.my) << c.what;
  }
  // A checkerboard against its inverse: every odd offset matches exactly;
  // of the four nearest, (0, -1) comes first with dy in the outer loop.
  const BytePlane board = Bytes(64, 64, [](int x, int y) { return (x + y) % 2 ? 200 : 40; });
  const BytePlane inverse = Bytes(64, 64, [](int x, int y) { return (x + y) % 2 ? 40 : 200; });
  int mx = 0, my = 0;
  EXPECT_EQ(MatchBlock(inverse, board, 30, 30, 30, 30, &mx, &my, kNever), 0);
  EXPECT_EQ(mx, 30);
  EXPECT_EQ(my, 29);
}

TEST(WhiskMatchBlock, ABlockOutsideTheLevelOrAnAbortGivesTheSearchCentre) {
  const BytePlane plane = Bytes(20, 20, [](int x, int y) { return x * y; });
  int mx = 0, my = 0;
  EXPECT_EQ(MatchBlock(plane, plane, 40, 5, 41, 6, &mx, &my, kNever), 1);
  EXPECT_EQ(mx, 41);
  EXPECT_EQ(my, 6);
  // Every shift from this search centre leaves less than half the block.
  EXPECT_EQ(MatchBlock(plane, plane, 10, 10, 40, 40, &mx, &my, kNever), 1);
  EXPECT_EQ(mx, 40);
  int rows = 0;
  EXPECT_EQ(MatchBlock(plane, plane, 10, 10, 10, 10, &mx, &my, [&] { return ++rows > 3; }), 1);
  EXPECT_EQ(rows, 4);  // the test comes before each candidate row
}

// ---- The grid

// The grid vectors, as matched.
FlowField Matched(const Clip& clip, FlowBox box) {
  FlowField flow = Field(clip.next->Width, clip.next->Height);
  MatchGrid(Levels(*clip.next), Levels(*clip.current), box, flow, kNever);
  return flow;
}

// Shifts beyond 24 need level 2, beyond 56 level 3 (which reaches 120 where
// the coarse levels lead there).
TEST(WhiskMatchGrid, TranslationsAreFoundExactlyFromTheCoarsestLevelDown) {
  constexpr int w = 320, h = 288;
  for (auto [dx, dy] : {std::pair{3, -2}, std::pair{-37, 21}, std::pair{60, -45}, std::pair{-70, 50}}) {
    SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
    const Clip clip = Moving(w, h, dx, dy);
    // Points matched from the coarsest level whose match lies as far inside.
    std::vector<std::pair<int, int>> points;
    const auto inside = [](int v, int n) { return std::min(v, n - 1 - v) > 64; };
    for (int y = 8; y < h; y += 16)
      for (int x = 8; x < w; x += 16)
        if (inside(x, w) && inside(y, h) && inside(x - dx, w) && inside(y - dy, h)) points.emplace_back(x, y);
    ASSERT_FALSE(points.empty());
    const FlowField flow = Matched(clip, FlowBox{points.front().first, points.back().first + 1, points.front().second,
                                                 points.back().second + 1});
    for (auto [x, y] : points) {
      EXPECT_EQ(flow.u.At(x, y), -dx) << x << "," << y;
      EXPECT_EQ(flow.v.At(x, y), -dy) << x << "," << y;
    }
  }
}

TEST(WhiskMatchGrid, PointsWithin16PixelsOfTheBorderSearchLevelZeroOnly) {
  // The scene moves 12 pixels left: level 0 alone reaches 8.
  const Clip clip = Moving(160, 160, -12, 0);
  const FlowField flow = Matched(clip, FlowBox{0, 40, 72, 88});
  EXPECT_LE(std::abs(flow.u.At(8, 72)), 8);  // 8 from the border: level 0, +-8
  EXPECT_EQ(flow.u.At(24, 72), 12);          // 24 from it: level 1 first
  EXPECT_EQ(flow.u.At(40, 72), 12);
  EXPECT_EQ(flow.v.At(24, 72), 0);
}

TEST(WhiskMatchGrid, TheBoxChoosesTheGridPoints) {
  const Clip clip = Moving(100, 90, 4, 3);
  struct Case {
    const char* what;
    FlowBox box;
    std::vector<int> columns, rows;
  };
  const Case cases[] = {
      {"whole", {0, 100, 0, 90}, {8, 24, 40, 56, 72, 88}, {8, 24, 40, 56, 72, 88}},
      {"reversed", {100, 0, 90, 0}, {8, 24, 40, 56, 72, 88}, {8, 24, 40, 56, 72, 88}},
      {"zero wide", {0, 0, 30, 30}, {8}, {24}},
      {"inner", {30, 50, 41, 57}, {24, 40}, {40, 56}},
      {"beyond", {-1000, 100000, -5, 2000000000}, {8, 24, 40, 56, 72, 88}, {8, 24, 40, 56, 72, 88}},
      {"outside", {120, 300, 10, 20}, {}, {8}},
      {"above", {10, 20, -300, -40}, {8}, {}},
  };
  for (const Case& c : cases) {
    const FlowField flow = Matched(clip, c.box);
    std::vector<int> columns, rows;
    for (int x = 0; x < 100; ++x)
      for (int y = 0; y < 90; ++y)
        if (flow.u.At(x, y) != 0 || flow.v.At(x, y) != 0) {
          if (std::find(columns.begin(), columns.end(), x) == columns.end()) columns.push_back(x);
          if (std::find(rows.begin(), rows.end(), y) == rows.end()) rows.push_back(y);
        }
    std::sort(columns.begin(), columns.end());
    std::sort(rows.begin(), rows.end());
    if (c.columns.empty() || c.rows.empty()) {
      EXPECT_TRUE(columns.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(columns, c.columns) << c.what;
    EXPECT_EQ(rows, c.rows) << c.what;
  }
}

// ---- Outliers and interpolation

TEST(WhiskOutliers, AVectorFarFromItsNeighboursTakesTheirMeanJudgedByTheVectorsAsMatched) {
  struct Case {
    const char* what;
    float u, neighbour_u;
    float expect;
  };
  const Case cases[] = {
      {"long among short", 10, 1, 1},
      {"short among long", 1, 10, 10},
      {"within the threshold", 1.3f, 1, 1.3f},
      {"long among still ones: kept", 10, 0, 10},
      {"still among still ones", 0, 0, 0},
  };
  for (const Case& c : cases) {
    FlowField flow = Field(90, 90);
    for (int y = 8; y < 90; y += 16)
      for (int x = 8; x < 90; x += 16) flow.u.At(x, y) = c.neighbour_u;
    flow.u.At(40, 40) = c.u;
    ASSERT_TRUE(SmoothOutliers(flow, 2));
    EXPECT_FLOAT_EQ(flow.u.At(40, 40), c.expect) << c.what;
    EXPECT_EQ(flow.u.At(41, 40), 0) << c.what;  // only grid points change
  }
  // Two long vectors side by side: each is judged among the other as
  // matched, (7 x 1 + 10) / 8 each, not in turn.
  FlowField pair = Field(90, 90);
  for (int y = 8; y < 90; y += 16)
    for (int x = 8; x < 90; x += 16) pair.u.At(x, y) = 1;
  pair.u.At(40, 40) = pair.u.At(56, 40) = 10;
  ASSERT_TRUE(SmoothOutliers(pair, 2));
  EXPECT_FLOAT_EQ(pair.u.At(40, 40), 2.125f);
  EXPECT_FLOAT_EQ(pair.u.At(56, 40), 2.125f);
  // Border grid points are not interior: the outlier there stays.
  pair.u.At(8, 40) = 50;
  ASSERT_TRUE(SmoothOutliers(pair, 2));
  EXPECT_EQ(pair.u.At(8, 40), 50);
}

TEST(WhiskInterpolation, WholeCellsAreBilinearAndTheStripsBeyondKeepOnlyTheirGridPoints) {
  FlowField flow = Field(60, 45);  // cells start at x = 8, 24, 40 and y = 8 (below 29)
  for (int y = 8; y < 45; y += 16)
    for (int x = 8; x < 60; x += 16) {
      flow.u.At(x, y) = static_cast<float>(x);
      flow.v.At(x, y) = static_cast<float>(y * y);
    }
  InterpolateGrid(flow, kNever);
  EXPECT_FLOAT_EQ(flow.u.At(12, 20), 12);
  EXPECT_FLOAT_EQ(flow.u.At(55, 23), 55);
  EXPECT_FLOAT_EQ(flow.v.At(12, 12), 64 + (576 - 64) * 0.25f);
  EXPECT_EQ(flow.u.At(56, 8), 56);  // a grid point beyond the last whole cell
  for (auto [x, y] : {std::pair{57, 8}, std::pair{7, 7}, std::pair{30, 3}, std::pair{30, 41}, std::pair{59, 44}}) {
    EXPECT_EQ(flow.u.At(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(flow.u.At(24, 40), 24);
}

// ---- The whole estimate

TEST(WhiskEstimateFlow, IdenticalFramesGiveNoMotionAndAMovedSceneItsVectorWhereTheFramesDiffer) {
  const Clip clip = Moving(120, 100, 3, -2);
  const FlowBox all{0, 120, 0, 100};
  const auto still = EstimateFlow(*clip.current, *clip.current, all, 2, kNever);
  ASSERT_TRUE(still);
  for (int i = 0; i < 120 * 100; ++i) ASSERT_EQ(still->u.values[i], 0);

  const auto flow = EstimateFlow(*clip.next, *clip.current, all, 2, kNever);
  ASSERT_TRUE(flow);
  const Pyramid next = Levels(*clip.next), current = Levels(*clip.current);
  int moving = 0;
  for (int y = 24; y < 72; ++y) {
    for (int x = 24; x < 88; ++x) {
      const bool agree = next[0].At(x, y) == current[0].At(x, y);
      EXPECT_EQ(flow->u.At(x, y), agree ? 0 : -3) << x << "," << y;
      EXPECT_EQ(flow->v.At(x, y), agree ? 0 : 2) << x << "," << y;
      moving += !agree;
    }
  }
  EXPECT_GT(moving, 48 * 64 * 3 / 4);
}

TEST(WhiskEstimateFlow, AnAbortAtAnyStageGivesNoField) {
  const Clip clip = Moving(72, 60, 2, 1);
  int total = 0;
  ASSERT_TRUE(EstimateFlow(*clip.next, *clip.current, {0, 72, 0, 60}, 2, [&] { return ++total < 0; }));
  for (int at : {1, 2, 40, 100, 200, total / 2, total - 1, total}) {
    int tests = 0;
    EXPECT_FALSE(EstimateFlow(*clip.next, *clip.current, {0, 72, 0, 60}, 2, [&] { return ++tests >= at; })) << at;
  }
}

// ---- The smear

struct Smear {
  fxtest::ImagePtr next, current;
  FlowField flow;
  fxtest::ImagePtr Run(SmearSettings settings = {}) {
    auto out = fxtest::MakeImage(next->Width, next->Height, Rgba{1, 2, 3, 4});
    EXPECT_TRUE(SmearAlongFlow(*out, *next, *current, flow, settings, kNever));
    return out;
  }
};

Smear Flat(int w, int h) {
  return Smear{fxtest::MakeImage(w, h, [](int x, int y) { return Rgba{std::uint8_t(10 * x), std::uint8_t(10 * y), 50, 255}; }),
               fxtest::MakeImage(w, h, [](int x, int y) { return Rgba{200, std::uint8_t(5 * x + y), 100, 128}; }),
               Field(w, h)};
}

TEST(WhiskSmear, NoMotionGivesFrameTPlusOneAndTinyVectorsCountAsNone) {
  Smear s = Flat(9, 7);
  EXPECT_EQ(fxtest::Bytes(*s.Run()), fxtest::Bytes(*s.next));
  s.flow.u.At(4, 3) = 0.00009f;
  s.flow.v.At(4, 3) = -0.00009f;
  EXPECT_EQ(fxtest::Bytes(*s.Run({.steps = 2, .start_weight = 5, .end_weight = 9})), fxtest::Bytes(*s.next));
}

Rgba Mix(Rgba a, float wa, Rgba b, float wb) {
  const auto c = [&](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>((x * wa + y * wb) / (wa + wb) + 0.5f);
  };
  return Rgba{c(a.r, b.r), c(a.g, b.g), c(a.b, b.b), c(a.a, b.a)};
}

TEST(WhiskSmear, TwoStepsSplatAtThePixelWithTheStartWeightAndAtTheEndWithTheEndWeight) {
  Smear s = Flat(12, 8);
  s.flow.u.At(3, 4) = 2;  // points at (5, 4) in frame t
  auto out = s.Run({.steps = 2, .start_weight = 1, .end_weight = 3});
  const Rgba own = fxtest::PixelAt(*s.next, 5, 4), matched = fxtest::PixelAt(*s.current, 5, 4);
  EXPECT_EQ(fxtest::PixelAt(*out, 3, 4), fxtest::PixelAt(*s.next, 3, 4));
  EXPECT_EQ(fxtest::PixelAt(*out, 5, 4), Mix(own, 1, matched, 3));
  EXPECT_EQ(fxtest::PixelAt(*out, 4, 4), fxtest::PixelAt(*s.next, 4, 4));

  // The length scale stretches the smear, not the place its colour comes from.
  auto stretched = s.Run({.steps = 2, .start_weight = 1, .end_weight = 3, .length_scale = 3});
  EXPECT_EQ(fxtest::PixelAt(*stretched, 9, 4), Mix(fxtest::PixelAt(*s.next, 9, 4), 1, matched, 3));
  EXPECT_EQ(fxtest::PixelAt(*stretched, 5, 4), own);

  // Ends are held to [1, W - 2] x [1, H - 2]; weights below 1 count as 1.
  auto held = s.Run({.steps = 2, .start_weight = -4, .end_weight = 0.5f, .length_scale = 10});
  EXPECT_EQ(fxtest::PixelAt(*held, 10, 4), Mix(fxtest::PixelAt(*s.next, 10, 4), 1, matched, 1));
}

TEST(WhiskSmear, StepsBetweenSplatBilinearlyWithRampedColourAndWeight) {
  Smear s = Flat(12, 8);
  s.flow.u.At(2, 2) = 3;
  s.flow.v.At(2, 2) = 1.5f;
  // Four steps: p = 0, 1/3, 2/3, 1 at (2, 2), (3, 2.5), (4, 3), (5, 3.5).
  auto out = s.Run({.steps = 4, .start_weight = 2, .end_weight = 8});
  const float r0 = 20, r1 = 200;  // red of frame t+1 at (2, 2) and of frame t at the match
  const float w1 = 2 + 6.0f / 3, r_1 = r0 + (r1 - r0) / 3;  // the second step's weight and red
  // (3, 3) gets half of the second step, and itself with weight 1.
  const float red = (30 * 1 + r_1 * w1 * 0.5f) / (1 + w1 * 0.5f);
  EXPECT_EQ(fxtest::PixelAt(*out, 3, 3).r, static_cast<int>(red + 0.5f));
}

TEST(WhiskPushPull, GapsFillFromCoarserLevelsWithinEachLevelOnOddSizes) {
  constexpr int w = 101, h = 67;
  auto next = fxtest::MakeImage(w, h, Rgba{9, 9, 9, 9});
  PushPullLevels levels;
  ASSERT_TRUE(levels[0].Allocate(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool hole = x >= 90 && y >= 56;  // the bottom-right corner is empty
      levels[0].At(x, y) = hole ? Sums{} : Sums{100, 150, 200, 250, 1};
    }
  auto out = fxtest::MakeImage(w, h);
  ASSERT_TRUE(PushPull(levels, *next, *out, kNever));
  for (auto [x, y] : {std::pair{0, 0}, std::pair{95, 60}, std::pair{100, 66}, std::pair{90, 56}}) {
    EXPECT_EQ(fxtest::PixelAt(*out, x, y), (Rgba{100, 150, 200, 250})) << x << "," << y;
  }
  EXPECT_EQ(levels[6].width, 1);  // 101 -> 50 -> 25 -> 12 -> 6 -> 3 -> 1
  EXPECT_EQ(levels[7].width, 0);

  // Nothing anywhere: frame t+1's pixels.
  PushPullLevels empty;
  ASSERT_TRUE(empty[0].Allocate(w, h));
  ASSERT_TRUE(PushPull(empty, *next, *out, kNever));
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*next));
}

}  // namespace
