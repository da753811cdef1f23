#include "filters/glint/glint_ghosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace glint {
namespace {

std::array<LensPrescription, kLensCount> Normalised() {
  std::array<LensPrescription, kLensCount> lenses = BuiltInLenses();
  for (LensPrescription& lens : lenses) NormaliseLens(lens);
  return lenses;
}

// The panel's defaults.
GhostParams Defaults() {
  return GhostParams{.source_radius = 0.02f,
                     .sides = 5,
                     .source_x = -0.8f,
                     .source_y = -0.8f,
                     .dest_x = 0.8f,
                     .dest_y = 0.8f,
                     .min_scale = 0.2f,
                     .max_scale = 6.0f,
                     .brightness = 1.0f,
                     .defocus = 1.0f,
                     .saturation = 0.5f,
                     .start_hue = 0,
                     .end_hue = 0,
                     .edge_boost = false,
                     .colour_override = 0};
}

const auto kNever = [] { return false; };

// Three planes of one picture, and a ghost drawn into them by bands.
struct Planes {
  int width, height;
  std::vector<int> red, green, blue;
  Planes(int w, int h) : width(w), height(h), red(w * h), green(w * h), blue(w * h) {}
  GhostPlanes View() { return {width, height, red.data(), green.data(), blue.data()}; }
  int At(const std::vector<int>& plane, int x, int y) const { return plane[y * width + x]; }
  friend bool operator==(const Planes&, const Planes&) = default;
};

Planes Draw(int w, int h, const Ghost& ghost, const GhostParams& p, int i = 0, int n = 12,
            std::vector<std::pair<int, int>> bands = {}) {
  Planes planes(w, h);
  if (bands.empty()) bands = {{0, h}};
  for (auto [first, end] : bands) DrawGhost(planes.View(), ghost, i, n, p, first, end, kNever);
  return planes;
}

// A regular polygon in [-1, 1] coordinates, the ghost's centre at its own.
Ghost Polygon(int sides, float cx, float cy, float size, float radius, float extent, float start = 0.0f) {
  Ghost g;
  g.polygon.count = sides;
  for (int j = 0; j < sides; ++j) {
    const double a = start + 2 * std::numbers::pi * j / sides;
    g.polygon.v[j] = {static_cast<float>(cx + size * std::cos(a)), static_cast<float>(cy + size * std::sin(a))};
  }
  g.centre_x = cx;
  g.centre_y = cy;
  g.radius = radius;
  g.extent = extent;
  g.nx = -0.4f;
  g.ny = -0.4f;
  return g;
}

// ---- Lenses

TEST(GlintLenses, NormalisedFromPlusOneToMinusOne) {
  const auto lenses = Normalised();
  const int counts[] = {12, 10, 12, 8};
  for (int l = 0; l < kLensCount; ++l) {
    ASSERT_EQ(lenses[l].count, counts[l]);
    EXPECT_FLOAT_EQ(lenses[l].surfaces[0].z, 1.0f);
    EXPECT_FLOAT_EQ(lenses[l].surfaces[counts[l] - 1].z, -1.0f);
    for (int i = 0; i < counts[l]; ++i) EXPECT_EQ(lenses[l].surfaces[i].unused, 1.0f);
  }
  struct Case {
    int lens, surface;
    float radius, z, scale;
  };
  const Case cases[] = {
      {0, 0, 3.3333333f, 1.0f, 0.4f},   {0, 1, 0.5333333f, 0.8f, 1.2f}, {0, 5, 0.0f, 0.0666667f, 0.7f},
      {0, 6, 0.0f, -0.0666667f, 1.3f},  {0, 11, -4.6666667f, -1.0f, 0.5f}, {1, 3, 0.0f, 0.4736842f, 1.0f},
      {3, 0, 1.6603774f, 1.0f, 1.0f},   {3, 1, 0.0f, 0.7358491f, 1.0f}, {3, 7, 1.0566038f, -1.0f, 0.4f},
  };
  for (const Case& c : cases) {
    const LensSurface& s = lenses[c.lens].surfaces[c.surface];
    EXPECT_NEAR(s.radius, c.radius, 1e-5) << c.lens << "/" << c.surface;
    EXPECT_NEAR(s.z, c.z, 1e-5) << c.lens << "/" << c.surface;
    EXPECT_EQ(s.scale, c.scale) << c.lens << "/" << c.surface;
  }
}

TEST(GlintLenses, EachEntrySelectsItsOwnLensAnyOtherValueTheSecond) {
  const std::pair<double, int> cases[] = {{0, 0},  {1, 1},    {2, 2},  {3, 3},   {0.4, 0}, {2.6, 3},
                                          {4, 1},  {-1, 0},   {-1.5, 1}, {-0.4, 0}, {1e300, 1},
                                          {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (auto [value, lens] : cases) EXPECT_EQ(SelectLens(value), lens) << value;
}

// ---- Rays

// Rays against the textbook roots of |o + t d - c|^2 = R^2 in long double:
// the nearer root ahead of the ray, which must lie on the vertex side.
TEST(GlintRays, SphereHitsMatchTheQuadratic) {
  const auto lenses = Normalised();
  std::mt19937 rng(136);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int hits = 0, misses = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const LensPrescription& lens = lenses[trial % kLensCount];
    const int i = static_cast<int>(rng() % lens.count);
    const LensSurface& s = lens.surfaces[i];
    const Vec3 o{unit(rng), unit(rng), 1.0};
    const double dx = unit(rng), dy = unit(rng), l = std::sqrt(dx * dx + dy * dy + 4);
    const Vec3 d{dx / l, dy / l, -2 / l};
    Vec3 hit{};
    const bool ok = IntersectSurface(lens, i, o, d, hit);
    if (s.radius == 0) {
      const double t = (1.0 - s.z) / (2 / l);
      ASSERT_TRUE(ok);
      EXPECT_NEAR(hit.x, o.x + t * d.x, 1e-12);
      EXPECT_NEAR(hit.z, s.z, 1e-6);
      continue;
    }
    const long double zc = s.z - s.radius;
    const long double oz = o.z - zc;
    const long double b = 2 * (o.x * d.x + o.y * d.y + oz * d.z);
    const long double c = o.x * o.x + o.y * o.y + oz * oz - static_cast<long double>(s.radius) * s.radius;
    const long double disc = b * b - 4 * c;
    bool expected = false;
    long double t = 0;
    if (disc >= 0) {
      const long double t0 = (-b - std::sqrt(disc)) / 2, t1 = (-b + std::sqrt(disc)) / 2;
      t = t0 >= 0 ? t0 : t1;
      expected = t >= 0 && (o.z + t * d.z - zc) * (s.radius > 0 ? 1 : -1) >= 0;
    }
    ASSERT_EQ(ok, expected) << "lens " << trial % kLensCount << " surface " << i;
    if (ok) {
      ++hits;
      EXPECT_NEAR(hit.x, o.x + t * d.x, 1e-6);
      EXPECT_NEAR(hit.y, o.y + t * d.y, 1e-6);
      EXPECT_NEAR(hit.z, o.z + t * d.z, 1e-6);
    } else {
      ++misses;
    }
  }
  EXPECT_GT(hits, 1000);
  EXPECT_GT(misses, 100);
  Vec3 hit{};
  EXPECT_FALSE(IntersectSurface(lenses[0], 12, {0, 0, 1}, {0, 0, -1}, hit));
  EXPECT_FALSE(IntersectSurface(lenses[0], -1, {0, 0, 1}, {0, 0, -1}, hit));
  EXPECT_FALSE(IntersectSurface(lenses[0], 5, {0, 0, 1}, {1, 0, 0}, hit));  // along a plane
}

// On a plane surface the ghost is the source polygon moved, not distorted:
// its centre lies (1 - z) / 2 of the way from the source to the destination.
TEST(GlintRays, PlaneGhostsAreTheSourceMoved) {
  const auto lenses = Normalised();
  struct Case {
    int lens, surface;
    double fraction;
  };
  const GhostParams p = Defaults();
  for (const Case& c : {Case{0, 5, 0.46667}, Case{0, 6, 0.53333}, Case{1, 3, 0.26316}, Case{3, 1, 0.13208}}) {
    SCOPED_TRACE(::testing::Message() << c.lens << "/" << c.surface);
    Ghost g;
    ASSERT_TRUE(TraceGhost(lenses[c.lens], c.surface, p, g));
    const double centre = -0.8 + c.fraction * 1.6;
    EXPECT_NEAR(g.centre_x, centre, 2e-5);
    EXPECT_NEAR(g.centre_y, centre, 2e-5);
    const int n = lenses[c.lens].count;
    const double s = (6.0 + 5.8 * c.surface / (n - 1)) * lenses[c.lens].surfaces[c.surface].scale;
    ASSERT_EQ(g.polygon.count, 5);
    for (int j = 0; j < 5; ++j) {
      const double a = j * (6.283185 / 5);
      EXPECT_NEAR(g.polygon.v[j].x, centre + 0.02 * s * std::cos(a), 2e-5);
      EXPECT_NEAR(g.polygon.v[j].y, centre + 0.02 * s * std::sin(a), 2e-5);
    }
    EXPECT_NEAR(g.extent, 0.02 * s, 1e-5);
    EXPECT_FLOAT_EQ(g.radius, 0.02f);
    EXPECT_NEAR(g.nx, -1.6 / std::sqrt(1.6 * 1.6 * 2 + 4), 1e-6);
    EXPECT_EQ(g.nx, g.ny);
  }
}

// A source on its destination sends the rays down the axis: every ghost that
// hits is the source polygon scaled by its surface's scale, about the source.
TEST(GlintRays, AxialRaysGiveTheScaledSource) {
  const auto lenses = Normalised();
  GhostParams p = Defaults();
  p.dest_x = p.source_x = 0.1f;
  p.dest_y = p.source_y = -0.05f;
  p.sides = 7;
  for (int l = 0; l < kLensCount; ++l) {
    const LensPrescription& lens = lenses[l];
    int traced = 0;
    for (int i = 0; i < lens.count; ++i) {
      Ghost g;
      if (!TraceGhost(lens, i, p, g)) continue;
      ++traced;
      const double s = (6.0 + 5.8 * i / (lens.count - 1)) * lens.surfaces[i].scale;
      EXPECT_NEAR(g.centre_x, 0.1, 1e-6);
      EXPECT_NEAR(g.centre_y, -0.05, 1e-6);
      for (int j = 0; j < 7; ++j) {
        const double a = j * (6.283185 / 7);
        EXPECT_NEAR(g.polygon.v[j].x, 0.1 + 0.02 * s * std::cos(a), 1e-6);
        EXPECT_NEAR(g.polygon.v[j].y, -0.05 + 0.02 * s * std::sin(a), 1e-6);
      }
    }
    EXPECT_GE(traced, 1) << "lens " << l;
  }
  // The scale of the second lens's first surface at the defaults: 6 x 0.3.
  p.source_x = p.dest_x = p.source_y = p.dest_y = 0;
  Ghost g;
  ASSERT_TRUE(TraceGhost(lenses[1], 0, p, g));
  EXPECT_NEAR(g.extent, 0.02 * 1.8, 1e-7);
}

// A ray that misses drops the whole ghost, whether it is the central ray or
// a vertex's, and the ghost record is left as it was.
TEST(GlintRays, AMissDropsTheGhost) {
  const auto lenses = Normalised();
  // A convex sphere of radius 0.53 at z = 0.8: rays down the axis farther
  // out than its radius pass beside it.
  ASSERT_NEAR(lenses[0].surfaces[1].radius, 0.5333f, 1e-4);
  GhostParams p = Defaults();
  Ghost untouched;
  untouched.extent = 123.0f;
  untouched.polygon.count = 0;
  const auto dropped = [&](const GhostParams& q, int i) {
    Ghost g = untouched;
    const bool ok = TraceGhost(lenses[0], i, q, g);
    EXPECT_EQ(g.extent, 123.0f);
    EXPECT_EQ(g.polygon.count, 0);
    return !ok;
  };
  p.max_scale = p.min_scale = 2.0f;     // scale 2 x 1.2
  p.source_x = p.dest_x = p.source_y = p.dest_y = 0.5f;  // the centre passes beside it
  EXPECT_TRUE(dropped(p, 1));
  p.source_x = p.dest_x = p.source_y = p.dest_y = 0.0f;
  p.source_radius = 0.3f;  // the centre hits, the vertices pass beside it
  EXPECT_TRUE(dropped(p, 1));
  p.source_radius = 0.02f;
  Ghost g;
  EXPECT_TRUE(TraceGhost(lenses[0], 1, p, g));  // a smaller source hits
  // A concave surface met first on its far side drops its ghost.
  ASSERT_LT(lenses[0].surfaces[4].radius, 0.0f);
  EXPECT_TRUE(dropped(p, 4));
  // Points far off or not numbers trace nothing.
  p.source_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(dropped(p, 5));
  p.source_x = 0;
  p.source_radius = 1e30f;
  EXPECT_TRUE(dropped(p, 5));
}

TEST(GlintRays, HuesFollowTheSequenceOrTheOverride) {
  GhostParams p = Defaults();
  const int sequence[] = {0, 58, 116, 174, 232, 34, 92, 151, 209, 11, 250, 52};
  p.start_hue = 40;
  p.end_hue = 200;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(GhostHue(i, 12, p), sequence[i]) << i;
  p.colour_override = 1;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(GhostHue(i, 12, p), 40 + 160 * i / 11) << i;
  p.start_hue = 200;
  p.end_hue = 40;
  EXPECT_EQ(GhostHue(1, 12, p), 200 - 160 / 11);  // the product first, then the division
  EXPECT_EQ(GhostHue(11, 12, p), 40);
}

// ---- The fill

// Drawn band by band, a ghost gives exactly the planes of the whole picture,
// with the edge boost too, however the bands cut it.
TEST(GlintFill, BandsDrawTheirRowsOfTheWholeGhost) {
  GhostParams p = Defaults();
  p.edge_boost = true;
  const Ghost hexagon = Polygon(6, -0.1f, 0.05f, 0.7f, 0.05f, 0.7f);
  const Ghost cut = Polygon(9, 0.8f, -0.85f, 0.5f, 0.05f, 0.5f, 0.3f);  // crosses the right and top border
  for (const Ghost* ghost : {&hexagon, &cut}) {
    const Planes whole = Draw(40, 30, *ghost, p);
    EXPECT_GT(*std::max_element(whole.red.begin(), whole.red.end()), 0);
    const std::vector<std::vector<std::pair<int, int>>> splits = {
        {{0, 15}, {15, 30}}, {{0, 10}, {10, 20}, {20, 30}}, {{0, 4}, {4, 8}, {8, 12}, {12, 16}, {16, 20}, {20, 24}, {24, 30}}};
    for (const auto& bands : splits) EXPECT_TRUE(Draw(40, 30, *ghost, p, 0, 12, bands) == whole) << bands.size();
    std::vector<std::pair<int, int>> rows;
    for (int y = 0; y < 30; ++y) rows.push_back({y, y + 1});
    EXPECT_TRUE(Draw(40, 30, *ghost, p, 0, 12, rows) == whole);
  }
}

// A ghost no larger than its source: lit evenly out to the source radius
// (over the defocus), dark beyond.
TEST(GlintFill, ExtentEqualToTheRadiusLightsADiscEvenly) {
  GhostParams p = Defaults();
  p.saturation = 0;  // grey: every channel at the same level
  p.defocus = 2.0f;
  const float size = 0.3f;
  // Centred off the supersample grid, so that no sample lies on a fan edge.
  const Ghost ghost = Polygon(8, 0.013f, -0.021f, size, size, size);
  const int w = 40, h = 40;
  const Planes planes = Draw(w, h, ghost, p);
  const int level = static_cast<int>(p.brightness * 2 * 255);
  const float cx = (0.013f + 1) * w, cy = (-0.021f + 1) * h, radius = size * (w + h) / 2.0f;
  int lit = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int expected = 0;
      for (int sy = 2 * y; sy < 2 * y + 2; ++sy) {
        for (int sx = 2 * x; sx < 2 * x + 2; ++sx) {
          const bool inside = std::hypot(sx - cx, sy - cy) * p.defocus <= radius;
          expected += inside ? 3 * level : 0;
        }
      }
      // A level can come out one below (510 (1 - w) + 510 w in floats).
      EXPECT_NEAR(planes.At(planes.red, x, y), expected, 12) << x << "," << y;
      EXPECT_EQ(planes.At(planes.blue, x, y), planes.At(planes.red, x, y)) << x << "," << y;
      lit += expected > 0;
    }
  }
  EXPECT_GT(lit, 20);
}

// The falloff runs from the source radius out to the extent; a ghost
// smaller than its source falls off inward, so that on a square picture it
// is dark but for a trace along its rim.
TEST(GlintFill, AGhostSmallerThanItsSourceIsDark) {
  GhostParams p = Defaults();
  const auto total = [](const Planes& planes) {
    long sum = 0;
    for (int v : planes.red) sum += v;
    return sum;
  };
  const Planes small = Draw(30, 30, Polygon(6, 0.013f, -0.021f, 0.3f, 0.4f, 0.3f), p);
  const Planes large = Draw(30, 30, Polygon(6, 0.013f, -0.021f, 0.3f, 0.2f, 0.3f), p);
  EXPECT_EQ(small.At(small.red, 15, 14), 0);
  EXPECT_GT(large.At(large.red, 15, 14), 0);
  EXPECT_LT(total(small) * 50, total(large));
}

// The highlight whitens the side facing back along the rays; the edge boost
// brightens a band inside the edge there, and nowhere on the far side or
// along the picture's border.
TEST(GlintFill, HighlightAndEdgeBoostOnTheSideFacingTheLight) {
  GhostParams p = Defaults();
  p.brightness = 100;
  const int w = 64, h = 64;
  // Centred between supersamples, so that pixels p and 63 - p mirror each
  // other through it; the fan's edges miss the diagonal's samples.
  const Ghost ghost = Polygon(40, -0.0078125f, -0.0078125f, 0.9f, 0.02f, 0.9f, 0.1f);
  const Planes plain = Draw(w, h, ghost, p, 0);  // hue 0: red leads
  for (int near : {14, 18, 22, 26, 29}) {
    const int far = 63 - near;
    EXPECT_EQ(plain.At(plain.red, near, near), plain.At(plain.red, far, far)) << near;
    EXPECT_GT(plain.At(plain.green, near, near), plain.At(plain.green, far, far)) << near;
  }
  p.edge_boost = true;
  const Planes boosted = Draw(w, h, ghost, p, 0);
  bool brighter = false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int before = plain.At(plain.red, x, y), after = boosted.At(boosted.red, x, y);
      EXPECT_GE(after, before);
      if (x + y >= 64) {
        EXPECT_EQ(after, before) << x << "," << y;  // facing away
      }
      brighter |= after > before;
    }
  }
  EXPECT_TRUE(brighter);

  // Across the left border: the column just inside it is no brighter for the
  // boost where the ghost's own edges are far.
  const Ghost left = Polygon(40, -1.1f, -0.0078125f, 0.9f, 0.02f, 0.9f, 0.1f);
  p.edge_boost = false;
  const Planes left_plain = Draw(w, h, left, p);
  p.edge_boost = true;
  const Planes left_boosted = Draw(w, h, left, p);
  for (int y = 26; y < 38; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(left_boosted.At(left_boosted.red, x, y), left_plain.At(left_plain.red, x, y)) << x << "," << y;
    }
  }
}

// The ghost is clipped at the last supersampled column's left side, so the
// right-most pixel column gets only its left half of a ghost over it.
TEST(GlintFill, TheLastColumnGetsHalf) {
  GhostParams p = Defaults();
  p.saturation = 0;
  const int w = 16, h = 16;
  const Ghost ghost = Polygon(4, 1.0f, 0.0f, 0.9f, 0.9f, 0.9f, 0.25f);  // evenly lit, over the right border
  const Planes planes = Draw(w, h, ghost, p);
  const int level = static_cast<int>(2 * 255 * p.brightness);
  for (int y = 6; y < 10; ++y) {
    EXPECT_EQ(planes.At(planes.red, w - 2, y), 12 * level) << y;
    EXPECT_EQ(planes.At(planes.red, w - 1, y), 6 * level) << y;
  }
}

// Levels are held at kMaxLevel, so the brightest pile of ghosts cannot
// overflow a plane; an abort before the fill draws nothing.
TEST(GlintFill, HeldLevelsAndAbort) {
  GhostParams p = Defaults();
  p.brightness = 1e30f;
  const Ghost ghost = Polygon(80, 0.0f, 0.0f, 0.5f, 0.02f, 0.5f);
  Planes planes(24, 24);
  for (int i = 0; i < 12; ++i) DrawGhost(planes.View(), ghost, i, 12, p, 0, 24, kNever);
  const int top = *std::max_element(planes.red.begin(), planes.red.end());
  EXPECT_GT(top, 0);
  EXPECT_LE(top, 12 * 4 * 3 * 2 * kMaxLevel);

  Planes none(24, 24);
  DrawGhost(none.View(), ghost, 0, 12, p, 0, 24, [] { return true; });
  EXPECT_TRUE(std::all_of(none.red.begin(), none.red.end(), [](int v) { return v == 0; }));
  int asked = 0;
  DrawGhost(none.View(), ghost, 0, 12, p, 0, 24, [&] { return ++asked > 10; });
  EXPECT_EQ(asked, 11);
}

}  // namespace
}  // namespace glint
