#include "shared/polygon_fill/polygon_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace fx {
namespace {

struct Span {
  int y;
  float left;
  float right;
  bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "{" << s.y << ", " << s.left << ", " << s.right << "}";
}

std::vector<Span> Fill(const std::vector<PolyVertex>& v, int yLow = -100000, int yHigh = 100000,
                       int maxVertices = kFillMaxVertices) {
  std::vector<Span> spans;
  FillPolygon(v, yLow, yHigh, maxVertices, [&](int y, float l, float r) { spans.push_back({y, l, r}); });
  return spans;
}

std::vector<PolyVertex> RegularPolygon(int n, float cx, float cy, float radius) {
  std::vector<PolyVertex> v;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    v.push_back({static_cast<float>(cx + radius * std::cos(a)), static_cast<float>(cy + radius * std::sin(a))});
  }
  return v;
}

TEST(FillPolygon, SquareCoversItsFourRows) {
  const std::vector<Span> expected = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}};
  EXPECT_EQ(Fill({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), expected);
  EXPECT_EQ(Fill({{0, 4}, {4, 4}, {4, 0}, {0, 0}}), expected);
}

// A horizontal top edge, the vertex list started anywhere and run either way
// round: always the rows 0..3 between the two slanted edges.
TEST(FillPolygon, TriangleWithFlatTopAnyOrderAndOrientation) {
  std::vector<Span> expected;
  for (int y = 0; y < 4; ++y) expected.push_back({y, 0.5f * (y + 0.5f), 4 - 0.5f * (y + 0.5f)});
  const std::vector<std::vector<PolyVertex>> orders = {
      {{0, 0}, {4, 0}, {2, 4}}, {{4, 0}, {2, 4}, {0, 0}}, {{2, 4}, {0, 0}, {4, 0}}, {{0, 0}, {2, 4}, {4, 0}},
      {{4, 0}, {0, 0}, {2, 4}},
  };
  for (const auto& v : orders) {
    const std::vector<Span> spans = Fill(v);
    ASSERT_EQ(spans.size(), expected.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].y, expected[i].y);
      EXPECT_FLOAT_EQ(spans[i].left, expected[i].left);
      EXPECT_FLOAT_EQ(spans[i].right, expected[i].right);
    }
  }
}

TEST(FillPolygon, RowCentresDecideTheRows) {
  struct Case {
    const char* name;
    std::vector<PolyVertex> v;
    int first;
    int count;
  };
  const Case cases[] = {
      {"between two centres", {{0, 0.6f}, {5, 0.6f}, {5, 1.4f}, {0, 1.4f}}, 0, 0},
      {"on both centres", {{0, 0.5f}, {5, 0.5f}, {5, 2.5f}, {0, 2.5f}}, 0, 3},
      {"just inside", {{0, 0.49f}, {5, 0.49f}, {5, 2.51f}, {0, 2.51f}}, 0, 3},
      {"just outside", {{0, 0.51f}, {5, 0.51f}, {5, 2.49f}, {0, 2.49f}}, 1, 1},
      {"negative rows", {{0, -3}, {5, -3}, {5, -1}, {0, -1}}, -3, 2},
  };
  for (const Case& c : cases) {
    const std::vector<Span> spans = Fill(c.v);
    ASSERT_EQ(static_cast<int>(spans.size()), c.count) << c.name;
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(spans[i].y, c.first + i) << c.name;
  }
}

TEST(FillPolygon, VertexLimitAndDegeneratePolygons) {
  EXPECT_FALSE(Fill(RegularPolygon(90, 50, 50, 40)).empty());
  EXPECT_TRUE(Fill(RegularPolygon(91, 50, 50, 40)).empty());
  EXPECT_FALSE(Fill(RegularPolygon(10, 50, 50, 40), -100, 100, kFillMaxClippedVertices).empty());
  EXPECT_TRUE(Fill(RegularPolygon(11, 50, 50, 40), -100, 100, kFillMaxClippedVertices).empty());
  EXPECT_TRUE(Fill({}).empty());
  EXPECT_TRUE(Fill({{0, 0}, {4, 4}}).empty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(Fill({{0, 0}, {4, nan}, {0, 4}}).empty());
  EXPECT_TRUE(Fill({{0, 0}, {nan, 2}, {0, 4}}).empty());
  EXPECT_TRUE(Fill({{0, 0}, {4, 0}, {0, inf}}).empty());
  EXPECT_TRUE(Fill({{0, 0}, {4, 0}, {0, 1e9f}}).empty());
  EXPECT_TRUE(Fill({{0, 0}, {-1e9f, 2}, {0, 4}}).empty());
}

// A polygon far down the picture gives the same spans moved down: the top
// vertex is found however low the polygon lies.
TEST(FillPolygon, FarDownPolygonGivesTheSameSpansMoved) {
  const std::vector<PolyVertex> near = {{14.5f, 30.25f}, {1.0f, 18.0f}, {3.25f, 1.5f}, {20.75f, 6.125f}};
  std::vector<PolyVertex> far = near;
  for (PolyVertex& p : far) p.y += 12000.0f;
  const std::vector<Span> a = Fill(near);
  const std::vector<Span> b = Fill(far);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].y, a[i].y + 12000);
    EXPECT_NEAR(b[i].left, a[i].left, 1e-3);
    EXPECT_NEAR(b[i].right, a[i].right, 1e-3);
  }
}

TEST(FillPolygon, BandGetsExactlyTheWholeFillsRowsInside) {
  const std::vector<PolyVertex> v = RegularPolygon(7, 30.3f, 40.7f, 25.1f);
  const std::vector<Span> whole = Fill(v);
  for (const auto& [low, high] : {std::pair{20, 29}, std::pair{30, 30}, std::pair{-5, 17}, std::pair{60, 200}}) {
    std::vector<Span> inside;
    std::copy_if(whole.begin(), whole.end(), std::back_inserter(inside),
                 [&](const Span& s) { return s.y >= low && s.y <= high; });
    EXPECT_EQ(Fill(v, low, high), inside) << low << ".." << high;
  }
}

// Rows above the range are stepped through, rows below it are not visited.
TEST(FillPolygon, TheFillEndsAfterTheRange) {
  int asked = 0;
  std::vector<int> rows;
  FillPolygon(
      RegularPolygon(6, 20, 20, 10), 15, 17, kFillMaxClippedVertices, [&](int y, float, float) { rows.push_back(y); },
      [&] { return ++asked < 0; });
  EXPECT_EQ(rows, (std::vector<int>{15, 16, 17}));
  EXPECT_EQ(asked, 7);  // rows 11 .. 17 of 11 .. 28
}

TEST(FillPolygon, AbortEndsTheFillBetweenRows) {
  int asked = 0;
  std::vector<int> rows;
  FillPolygon(
      RegularPolygon(6, 20, 20, 10), -100, 100, kFillMaxClippedVertices, [&](int y, float, float) { rows.push_back(y); },
      [&] { return ++asked > 3; });
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(asked, 4);
}

// The left edge counts a height under 1e-5 as flat, the right edge only a
// height of exactly 0, so a nearly flat edge across a row centre places that
// row's end at the true crossing on the right but at the edge's first vertex
// on the left.
TEST(FillPolygon, NearlyFlatEdgeAcrossARowCentre) {
  const PolyVertex a{0, 0.4999995f}, b{10, 0.5000005f}, c{10, 3}, d{0, 3};
  const std::vector<Span> rightHand = Fill({a, b, c, d});
  const std::vector<Span> leftHand = Fill({a, d, c, b});
  ASSERT_EQ(rightHand.size(), 3u);
  ASSERT_EQ(leftHand.size(), 3u);
  EXPECT_NEAR(rightHand[0].right, 5.0f, 0.5f);
  EXPECT_NEAR(leftHand[0].right, 0.0f, 1e-4f);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(leftHand[i], rightHand[i]);
}

// Random convex polygons against a direct test of pixel centres: the pixels
// that the spans cover with the operators' column rule, from ceil(left - 0.5)
// to floor(right - 0.5), are exactly those whose centre lies inside, but for
// centres within a hair of an edge.
TEST(FillPolygon, MatchesPixelCentreInsideTest) {
  std::mt19937 rng(1137);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 3 + static_cast<int>(unit(rng) * 12);
    std::vector<double> angles(n);
    for (double& a : angles) a = unit(rng) * 2 * std::numbers::pi;
    std::sort(angles.begin(), angles.end());
    const double cx = unit(rng) * 60, cy = unit(rng) * 60, rx = 1 + unit(rng) * 30, ry = 1 + unit(rng) * 30;
    std::vector<PolyVertex> v;
    for (double a : angles) v.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
    if (trial % 2) std::reverse(v.begin(), v.end());

    // Pixels -40..99 in both directions hold every polygon.
    constexpr int kOrigin = -40, kSide = 140;
    std::vector<int> drawn(kSide * kSide, 0);
    for (const Span& s : Fill(v)) {
      for (int x = static_cast<int>(std::ceil(s.left - 0.5f)); x <= static_cast<int>(std::floor(s.right - 0.5f)); ++x) {
        ++drawn[(s.y - kOrigin) * kSide + x - kOrigin];
      }
    }
    // Each edge as a unit normal pointing inside and an offset, so that the
    // signed distance of a point from it is positive inside.
    struct Line {
      double nx, ny, offset;
    };
    std::vector<Line> edges;
    const double orientation = trial % 2 ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i) {
      const PolyVertex& p = v[i];
      const PolyVertex& q = v[(i + 1) % n];
      const double ex = q.x - p.x, ey = q.y - p.y, len = std::hypot(ex, ey);
      if (len < 1e-9) continue;
      const double nx = -orientation * ey / len, ny = orientation * ex / len;
      edges.push_back({nx, ny, nx * p.x + ny * p.y});
    }
    for (int y = kOrigin; y < kOrigin + kSide; ++y) {
      for (int x = kOrigin; x < kOrigin + kSide; ++x) {
        double inside = std::numeric_limits<double>::infinity();
        for (const Line& e : edges) inside = std::min(inside, e.nx * (x + 0.5) + e.ny * (y + 0.5) - e.offset);
        const int times = drawn[(y - kOrigin) * kSide + x - kOrigin];
        if (times > 1 || (times != (inside > 0 ? 1 : 0) && std::fabs(inside) >= 1e-3)) {
          ADD_FAILURE() << "trial " << trial << " pixel " << x << "," << y << " drawn " << times << " times";
        }
      }
    }
  }
}

}  // namespace
}  // namespace fx
