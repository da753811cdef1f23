#include "shared/polygon_clip/polygon_clip.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace fx {
namespace {

PolygonBuffer Poly(std::initializer_list<PolyVertex> vertices) {
  PolygonBuffer p;
  for (const PolyVertex& q : vertices) p.v[p.count++] = q;
  return p;
}

constexpr ClipRect kUnit{0.0f, 1.0f, 0.0f, 1.0f};

TEST(PolygonArea, ShoelaceEitherOrientationAndEmpty) {
  EXPECT_FLOAT_EQ(PolygonArea(Poly({{0, 0}, {1, 0}, {1, 1}, {0, 1}})), 1.0f);
  EXPECT_FLOAT_EQ(PolygonArea(Poly({{0, 1}, {1, 1}, {1, 0}, {0, 0}})), 1.0f);
  EXPECT_FLOAT_EQ(PolygonArea(Poly({{0, 0}, {4, 0}, {0, 3}})), 6.0f);
  EXPECT_EQ(PolygonArea(PolygonBuffer{}), 0.0f);
}

TEST(OutsideRect, OnlyWhenAllVerticesBeyondTheSameSide) {
  struct Case {
    const char* name;
    PolygonBuffer p;
    bool outside;
  };
  const Case cases[] = {
      {"left", Poly({{-2, 0}, {-1, 0}, {-1, 1}}), true},
      {"right", Poly({{2, 0}, {3, 0}, {3, 1}}), true},
      {"above", Poly({{0, -2}, {1, -2}, {1, -1}}), true},
      {"below", Poly({{0, 2}, {1, 2}, {1, 3}}), true},
      {"inside", Poly({{0.2f, 0.2f}, {0.8f, 0.2f}, {0.5f, 0.8f}}), false},
      {"straddles", Poly({{-1, 0.5f}, {2, 0.5f}, {0.5f, 2}}), false},
      // Beyond the left and the top sides, but not all beyond either.
      {"corner", Poly({{-1, 0.5f}, {0.5f, -1}, {-1, -1}}), false},
      {"touches edge", Poly({{1, 0}, {2, 0}, {2, 1}}), false},
      {"empty", PolygonBuffer{}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(OutsideRect(c.p, kUnit), c.outside) << c.name;
}

TEST(ClipToRect, InsideUnchangedOutsideEmpty) {
  PolygonBuffer inside = Poly({{0.1f, 0.1f}, {0.9f, 0.2f}, {0.8f, 0.9f}, {0.2f, 0.7f}});
  const PolygonBuffer before = inside;
  ASSERT_TRUE(ClipToRect(inside, kUnit));
  ASSERT_EQ(inside.count, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(inside.v[i].x, before.v[i].x);
    EXPECT_EQ(inside.v[i].y, before.v[i].y);
  }

  PolygonBuffer outside = Poly({{2, 2}, {3, 2}, {3, 3}, {2, 3}});
  EXPECT_FALSE(ClipToRect(outside, kUnit));
  EXPECT_EQ(outside.count, 0);

  // Beyond two sides at once but missing the rectangle: the later clips empty it.
  PolygonBuffer corner = Poly({{-1, 0.5f}, {0.5f, -1}, {-1, -1}});
  EXPECT_FALSE(ClipToRect(corner, kUnit));
  EXPECT_EQ(corner.count, 0);
}

TEST(ClipToRect, ClippedAreas) {
  struct Case {
    const char* name;
    PolygonBuffer p;
    int count;
    float area;
  };
  const Case cases[] = {
      // Overlaps the rectangle's lower right quarter.
      {"shifted square", Poly({{0.5f, 0.5f}, {2, 0.5f}, {2, 2}, {0.5f, 2}}), 4, 0.25f},
      // A square covering the rectangle: clipped to the rectangle itself.
      {"cover", Poly({{-1, -1}, {2, -1}, {2, 2}, {-1, 2}}), 4, 1.0f},
      // A diamond through all four sides: an octagon, corners of 1/8 cut off.
      {"diamond", Poly({{0.5f, -0.25f}, {1.25f, 0.5f}, {0.5f, 1.25f}, {-0.25f, 0.5f}}), 8, 0.875f},
      // Triangle through the right side only.
      {"one side", Poly({{0.5f, 0}, {1.5f, 0.5f}, {0.5f, 1}}), 4, 0.375f},
  };
  for (Case c : cases) {
    ASSERT_TRUE(ClipToRect(c.p, kUnit)) << c.name;
    EXPECT_EQ(c.p.count, c.count) << c.name;
    EXPECT_NEAR(PolygonArea(c.p), c.area, 1e-6) << c.name;
    for (int i = 0; i < c.p.count; ++i) {
      EXPECT_TRUE(c.p.v[i].x >= 0 && c.p.v[i].x <= 1 && c.p.v[i].y >= 0 && c.p.v[i].y <= 1) << c.name;
    }
  }
}

TEST(ClipHalfPlane, KeepsTheSideAtOrBelowTheLimit) {
  const PolygonBuffer square = Poly({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  PolygonBuffer out;
  ClipHalfPlane(square, out, 0, 1.0f, 0.5f);  // x <= 0.5
  EXPECT_EQ(out.count, 4);
  EXPECT_FLOAT_EQ(PolygonArea(out), 1.0f);
  ClipHalfPlane(square, out, 1, -1.0f, -1.5f);  // y >= 1.5
  EXPECT_FLOAT_EQ(PolygonArea(out), 1.0f);
  for (int i = 0; i < out.count; ++i) EXPECT_GE(out.v[i].y, 1.5f);
  ClipHalfPlane(square, out, 0, 1.0f, -1.0f);  // nothing left
  EXPECT_EQ(out.count, 0);
  ClipHalfPlane(square, out, 1, 1.0f, 5.0f);  // all kept, same vertices
  EXPECT_EQ(out.count, 4);
  EXPECT_FLOAT_EQ(PolygonArea(out), 4.0f);
}

TEST(ClipHalfPlane, NonConvexInputNeverOutgrowsTheBuffer) {
  // A comb whose every tooth crosses y = 0.5: clipping adds a vertex per tooth.
  PolygonBuffer comb;
  for (int i = 0; comb.count + 2 <= kPolygonCapacity; ++i) {
    comb.v[comb.count++] = {float(i), 0.0f};
    comb.v[comb.count++] = {i + 0.5f, 1.0f};
  }
  PolygonBuffer out;
  ClipHalfPlane(comb, out, 1, 1.0f, 0.5f);
  EXPECT_EQ(out.count, kPolygonCapacity);

  comb.count = kPolygonCapacity + 50;  // a corrupt count is read as the capacity
  EXPECT_FALSE(OutsideRect(comb, ClipRect{0, 100, 0, 1}));
  EXPECT_TRUE(ClipToRect(comb, ClipRect{0, 100, -1, 0.5f}));
  EXPECT_LE(comb.count, kPolygonCapacity);
}

}  // namespace
}  // namespace fx
