#include "nature/facet/facet_lattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>


namespace facet {
namespace {

constexpr double kPi = 3.14159265358979323846;

FacetParams Params(const FacetControls& c = {}, int width = 640, int height = 480, double aspect = 1) {
  return MakeFacetParams(c, width, height, aspect);
}

TEST(FacetParams, ValuesAtTheDefaults) {
  const FacetParams p = Params();
  EXPECT_EQ(p.canvas_height, 480);
  EXPECT_DOUBLE_EQ(p.radius, 224);
  EXPECT_NEAR(p.f, 2.857142857, 1e-9);
  EXPECT_EQ(p.cells, 4);
  EXPECT_DOUBLE_EQ(p.offset_x, 192);
  EXPECT_DOUBLE_EQ(p.offset_y, 240);
  EXPECT_DOUBLE_EQ(p.camera_x, 448);
  EXPECT_FALSE(p.Desaturates());
  EXPECT_FALSE(p.Vignettes());  // "Vignette end" alone does nothing

  // "Image scale" 2 halves the source pixels per canvas pixel.
  EXPECT_DOUBLE_EQ(Params({.scale = 2}).f, p.f / 2);
  // The canvas is trunc(H x aspect) high; the aspect is held to 1/4..4.
  EXPECT_EQ(Params({}, 640, 480, 1.5).canvas_height, 720);
  EXPECT_EQ(Params({}, 640, 480, 0.5).canvas_height, 240);
  EXPECT_EQ(Params({}, 640, 480, 1e30).canvas_height, 480 * 4);
  EXPECT_EQ(Params({}, 640, 480, 1e-30).canvas_height, 120);
  EXPECT_EQ(Params({}, 640, 480, std::numeric_limits<double>::quiet_NaN()).canvas_height, 480);
}

TEST(FacetParams, EffectsSwitchOnAboveTheirThresholds) {
  EXPECT_FALSE(Params({.desaturation = 1}).Desaturates());
  EXPECT_TRUE(Params({.desaturation = 1.5}).Desaturates());
  // W x start x 0.01 must exceed 0.01 pixels: on 640 columns, above 0.0015625 %.
  EXPECT_FALSE(Params({.vignette_start = 0.0015}).Vignettes());
  EXPECT_TRUE(Params({.vignette_start = 0.0016}).Vignettes());
}

// Pointy-top hexagons of circumradius R: centres sqrt(3) R apart along a row,
// rows 1.5 R apart and shifted by half a spacing, all turned by the array angle.
TEST(FacetLattice, CellCentresFormAHexagonalLattice) {
  for (double degrees : {0.0, 23.0, -140.0}) {
    const FacetParams p = Params({.array_angle = degrees});
    const double a = degrees * kPi / 180, r = p.radius;
    for (int i = -3; i <= 3; ++i) {
      for (int j = -3; j <= 3; ++j) {
        const double h = std::sqrt(3.0) * r * (j + i / 2.0), v = 1.5 * r * i;
        const CanvasPoint c = CellCentre(p, j, i);
        EXPECT_NEAR(c.x, p.offset_x + std::cos(a) * h - std::sin(a) * v, 1e-6) << degrees << " " << i << " " << j;
        EXPECT_NEAR(c.y, p.offset_y + std::sin(a) * h + std::cos(a) * v, 1e-6) << degrees << " " << i << " " << j;
      }
    }
    // The six triangles share the centre and their outer corners lie on the
    // circle of radius R, each next one 60 degrees on.
    const MirrorTriangle first = MakeMirrorTriangle(p, CellCentre(p, 0, 0), 0);
    for (int k = 0; k < 6; ++k) {
      const MirrorTriangle t = MakeMirrorTriangle(p, CellCentre(p, 0, 0), k);
      EXPECT_NEAR(std::hypot(t.corners[1].x - t.corners[0].x, t.corners[1].y - t.corners[0].y), r, 1e-9);
      if (k > 0) {
        const MirrorTriangle before = MakeMirrorTriangle(p, CellCentre(p, 0, 0), k - 1);
        EXPECT_NEAR(t.corners[1].x, before.corners[2].x, 1e-9);
        EXPECT_NEAR(t.corners[1].y, before.corners[2].y, 1e-9);
      }
      EXPECT_EQ(p.triangles[k].mirror, k % 2 == 0 ? 1 : -1);
    }
    EXPECT_NEAR(first.corners[1].x, MakeMirrorTriangle(p, CellCentre(p, 0, 0), 5).corners[2].x, 1e-9);
  }
}

// Two triangles that share an edge, of one hexagon or of neighbours, show
// the same source point all along it: the pieces meet like mirrors. Only a
// turned array tells a wrong turn of the odd triangles from the right one.
TEST(FacetLattice, NeighbouringTrianglesAgreeAlongTheirSharedEdges) {
  struct Case {
    double array_angle, image_angle, camera_angle;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{0, 17, 0}, Case{13, 0, 0}, Case{13, 29, 0}, Case{-40, 100, 0},
                        Case{13, 29, 35}}) {
    const FacetParams p = Params({.array_angle = c.array_angle, .image_angle = c.image_angle,
                                  .camera_angle = c.camera_angle});
    // Each edge by its rounded end points, with the triangles that have it.
    std::map<std::pair<std::pair<long, long>, std::pair<long, long>>, std::vector<MirrorTriangle>> edges;
    const auto key = [](CanvasPoint q) { return std::pair{std::lround(q.x * 1e4), std::lround(q.y * 1e4)}; };
    for (int i = -2; i <= 2; ++i) {
      for (int j = -2; j <= 2; ++j) {
        for (int k = 0; k < 6; ++k) {
          const MirrorTriangle t = MakeMirrorTriangle(p, CellCentre(p, j, i), k);
          for (int e = 0; e < 3; ++e) {
            auto a = key(t.corners[e]), b = key(t.corners[(e + 1) % 3]);
            if (b < a) std::swap(a, b);
            edges[{a, b}].push_back(t);
          }
        }
      }
    }
    int shared = 0;
    double worst = 0;
    for (const auto& [edge, triangles] : edges) {
      if (triangles.size() != 2) continue;
      ++shared;
      const MirrorTriangle& t = triangles[0];
      // Both triangles' corners of this edge are the same points.
      CanvasPoint a{}, b{};
      for (int e = 0; e < 3; ++e) {
        if (key(t.corners[e]) == edge.first) a = t.corners[e];
        if (key(t.corners[e]) == edge.second) b = t.corners[e];
      }
      for (double w : {0.0, 0.3, 0.5, 1.0}) {
        const CanvasPoint q{a.x + w * (b.x - a.x), a.y + w * (b.y - a.y)};
        const CanvasPoint s1 = SourcePoint(p, triangles[0], q), s2 = SourcePoint(p, triangles[1], q);
        worst = std::max(worst, std::hypot(s1.x - s2.x, s1.y - s2.y));
      }
    }
    EXPECT_GE(shared, 200);
    EXPECT_LT(worst, 1e-9) << c.array_angle << " " << c.image_angle << " " << c.camera_angle;
  }
}

// A piece is the input about "Image center", turned, scaled by f and
// centred on the triangle's centroid.
TEST(FacetLattice, TheCentroidShowsTheImageCentreAndScaleSetsThePieceSize) {
  for (double scale : {1.0, 2.0}) {
    const FacetParams p = Params({.centre_x = 0.25, .centre_y = 0.75, .scale = scale});
    const MirrorTriangle t = MakeMirrorTriangle(p, CellCentre(p, 0, 0), 2);
    const CanvasPoint c = SourcePoint(p, t, t.centroid);
    EXPECT_NEAR(c.x, 160, 1e-9);
    EXPECT_NEAR(c.y, 360, 1e-9);
    const CanvasPoint s = SourcePoint(p, t, {t.centroid.x + 10, t.centroid.y});
    EXPECT_NEAR(std::hypot(s.x - c.x, s.y - c.y), 10 * 2.857142857142857 / scale, 1e-9);
  }
}

// The camera turns the whole kaleidoscope about its point: a turned point
// shows what the point showed before the turn.
TEST(FacetLattice, TheCameraTurnsThePictureRigidly) {
  const FacetParams still = Params({.array_angle = 13, .image_angle = 29, .camera_x = 0.2, .camera_y = 0.9});
  const FacetParams turned =
      Params({.array_angle = 13, .image_angle = 29, .camera_x = 0.2, .camera_y = 0.9, .camera_angle = 40});
  for (int k = 0; k < 6; ++k) {
    const MirrorTriangle a = MakeMirrorTriangle(still, CellCentre(still, 1, -1), k);
    const MirrorTriangle b = MakeMirrorTriangle(turned, CellCentre(turned, 1, -1), k);
    for (CanvasPoint q : {a.centroid, CanvasPoint{12.5, -30}, a.corners[1]}) {
      const CanvasPoint s = SourcePoint(still, a, q), t = SourcePoint(turned, b, CameraTurn(turned, q));
      EXPECT_NEAR(s.x, t.x, 1e-9) << k;
      EXPECT_NEAR(s.y, t.y, 1e-9) << k;
    }
  }
  // A positive angle turns counter-clockwise as seen, rows running down: a
  // point right of the camera point moves up.
  const FacetParams quarter = Params({.camera_angle = 90});
  const CanvasPoint up = CameraTurn(quarter, {quarter.camera_x + 10, quarter.camera_y});
  EXPECT_NEAR(up.x, quarter.camera_x, 1e-6);  // degrees in radians with pi as 3.141592654
  EXPECT_NEAR(up.y, quarter.camera_y - 10, 1e-6);
}

// With a non-square pixel the source rows are canvas rows / aspect.
TEST(FacetLattice, SourceRowsFollowThePixelAspect) {
  const FacetParams p = Params({}, 640, 480, 2);
  const MirrorTriangle t = MakeMirrorTriangle(p, CellCentre(p, 0, 0), 0);
  const CanvasPoint c = SourcePoint(p, t, t.centroid);
  EXPECT_NEAR(c.x, 320, 1e-9);
  EXPECT_NEAR(c.y, 240, 1e-9);
  const CanvasPoint below = SourcePoint(p, t, {t.centroid.x, t.centroid.y + 2});
  EXPECT_NEAR(std::hypot(below.x - c.x, (below.y - c.y) * 2), 2 * p.f, 1e-9);
}

// A bulge pulls the sample towards the centroid inside the radius
// (positive: the picture swells outwards) and pushes it away for negative
// values. At the centroid itself a negative power is infinite: the point
// keeps its place, and points near it stay finite.
TEST(FacetLattice, DistortionBulgesAboutTheCentroidAndStaysFiniteThere) {
  const FacetParams flat = Params();
  const MirrorTriangle t = MakeMirrorTriangle(flat, CellCentre(flat, 0, 0), 1);
  const CanvasPoint off{t.centroid.x + 20, t.centroid.y - 10};
  const CanvasPoint centre = SourcePoint(flat, t, t.centroid);
  const auto reach = [&](const FacetParams& p, CanvasPoint q) {
    const CanvasPoint s = SourcePoint(p, t, q);
    return std::hypot(s.x - centre.x, s.y - centre.y);
  };
  EXPECT_LT(reach(Params({.distortion = 50}), off), reach(flat, off));
  EXPECT_GT(reach(Params({.distortion = -50}), off), reach(flat, off));

  for (double distortion : {-500.0, -1000.0, -1e9}) {
    const FacetParams p = Params({.distortion = distortion});
    const MirrorTriangle u = MakeMirrorTriangle(p, CellCentre(p, 0, 0), 1);
    const CanvasPoint at = SourcePoint(p, u, u.centroid);
    EXPECT_EQ(at.x, centre.x);
    EXPECT_EQ(at.y, centre.y);
    for (double d : {1e-300, 1e-9, 1e-3}) {
      const CanvasPoint s = SourcePoint(p, u, {u.centroid.x + d, u.centroid.y - d});
      EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y)) << distortion << " " << d;
    }
  }
}

TEST(FacetLattice, SegmentDistance) {
  struct Case {
    CanvasPoint q, a, b;
    double distance;
  };
  const Case cases[] = {
      {{0, 5}, {-10, 0}, {10, 0}, 5},        // onto the middle
      {{13, 4}, {-10, 0}, {10, 0}, 5},       // beyond b: to b
      {{-13, -4}, {-10, 0}, {10, 0}, 5},     // beyond a: to a
      {{3, 4}, {0, 0}, {0.0005, 0}, 5},      // a segment under 0.001 long is its first point
      {{2, 2}, {0, 0}, {4, 4}, 0},           // on it
  };
  for (const Case& c : cases) EXPECT_NEAR(SegmentDistance(c.q, c.a, c.b), c.distance, 1e-12) << c.q.x << "," << c.q.y;
}

// A band visits only the cells near its rows, however far the lattice
// reaches: small hexagons and a large extent stay cheap.
TEST(FacetLattice, ABandVisitsOnlyTheCellsNearItsRows) {
  const FacetParams p = Params({.radius = 0.05, .extent = 10});
  const long whole = static_cast<long>(2 * p.cells + 1) * (2 * p.cells + 1);
  EXPECT_GT(whole, 1000000);
  const long all_rows = VisitedCells(p, 0, 480);
  // The picture holds about 640 x 480 / (2.6 R^2) = 460 hexagons of R = 16.
  EXPECT_GT(all_rows, 460);
  EXPECT_LT(all_rows, 600);
  EXPECT_LT(VisitedCells(p, 100, 110), 150);
  EXPECT_EQ(VisitedCells(p, 5, 5), 0);
  // A small extent walks a small lattice: N bounds the walk too.
  const FacetParams small = Params({.radius = 0.05, .extent = 0.1});
  EXPECT_LE(VisitedCells(small, 0, 480), static_cast<long>(2 * small.cells + 1) * (2 * small.cells + 1));
}

}  // namespace
}  // namespace facet
