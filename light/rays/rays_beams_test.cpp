// The beams on their own: thinning, the line average, the fill's light
// against the beam's area, the weights, band rows, the blur and the spill.
#include "light/rays/rays_beams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/testing/harness.h"
#include "shared/polygon_clip/polygon_clip.h"

namespace {

using fxtest::Rgba;

rays::PointList Points(std::initializer_list<rays::Point32> points) {
  rays::PointList list;
  EXPECT_TRUE(list.Init());
  for (rays::Point32 p : points) EXPECT_EQ(list.Append(p), rays::Appended::kDone);
  return list;
}

std::vector<std::pair<float, float>> Thinned(const rays::PointList& list, float tolerance) {
  std::vector<fx::PolyVertex> out(static_cast<std::size_t>(list.Count()));
  const int n = rays::ThinOutline(list, tolerance, out.data());
  std::vector<std::pair<float, float>> v;
  for (int i = 0; i < n; ++i) v.emplace_back(out[i].x, out[i].y);
  return v;
}

TEST(ThinOutline, KeepsPointsOnceTheToleranceIsWalked) {
  // Steps of 16 (one pixel) along x.
  const rays::PointList line = Points({{0, 0}, {16, 0}, {32, 0}, {48, 0}, {64, 0}, {80, 0}});
  using V = std::vector<std::pair<float, float>>;
  EXPECT_EQ(Thinned(line, 0), (V{{0, 0}, {16, 0}, {32, 0}, {48, 0}, {64, 0}, {80, 0}}));
  // Beyond 1.5 pixels: every second point; the pixel left over at the end
  // moves the last kept point to the end. Nothing left over: it stays.
  EXPECT_EQ(Thinned(line, 1.5f), (V{{0, 0}, {32, 0}, {80, 0}}));
  EXPECT_EQ(Thinned(Points({{0, 0}, {16, 0}, {32, 0}, {48, 0}, {64, 0}}), 1.5f), (V{{0, 0}, {32, 0}, {64, 0}}));
  // Beyond 2.5 pixels: (48, 0), and the 32 left over move it to the end.
  EXPECT_EQ(Thinned(line, 2.5f), (V{{0, 0}, {80, 0}}));
  // Only the first was kept: the last joins it rather than replacing it.
  EXPECT_EQ(Thinned(line, 100), (V{{0, 0}, {80, 0}}));
}

TEST(LineAverage, AveragesThePointsInsideTheImage) {
  auto image = fxtest::MakeImage(4, 3, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(20 * y), 7, 255};
  });
  struct Case {
    float x0, y0, x1, y1;
    std::array<int, 3> rgb;
  };
  const Case cases[] = {
      {0, 1, 3, 1, {15, 20, 7}},        // 0, 10, 20, 30: 60 / 4
      {0.4f, 0.5f, 0.6f, 0.5f, {5, 20, 7}},  // ends rounded to (0, 1) and (1, 1)
      {-2, 0, 1, 0, {5, 0, 7}},          // -1.5 rounds to -1: two of three points inside
      {0, 0, 3, 2, {15, 20, 7}},         // (0, 0), (1, 1), (2, 1), (3, 2)
      {-5, -5, -1, -9, {0, 0, 0}},       // none inside
      {-0.4f, 2.4f, -0.4f, 2.4f, {0, 40, 7}},  // -0.4 rounds to 0 (toward zero)
  };
  for (const Case& c : cases) {
    const std::array<int, 3> got = rays::LineAverage(*image, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(got, c.rgb) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

rays::BeamSettings Flat(int w, int h, float light_x, float light_y) {
  rays::BeamSettings s;
  s.width = w;
  s.height = h;
  s.light_x = light_x;
  s.light_y = light_y;
  s.bright_radius = 0.25f * w;
  s.dim_radius = 0.5f * w;
  s.beam_scale = 0.25f;
  return s;
}

struct Planes {
  std::vector<float> r, g, b;
  explicit Planes(int w, int h) : r(w * h), g(w * h), b(w * h) {}
  rays::LightPlanes View(int w) { return {r.data(), g.data(), b.data(), w}; }
};

// A flat beam without shard adds its colour once per 4x sample inside it:
// the red plane's sum is the colour times the sample count, which is the
// clipped beam's area at 4x to within its perimeter.
TEST(FillBeam, LightIsTheColourTimesTheSamplesInside) {
  const int w = 40, h = 30;
  auto source = fxtest::MakeImage(w, h);
  struct Case {
    float light_x, light_y;
    fx::PolyVertex p0, p1;  // sixteenths of a pixel from (10, 10)
  };
  const Case cases[] = {{5, 8, {0, 0}, {0, 160}}, {35, 25, {0, 0}, {160, 0}}, {20, -10, {-40, 30}, {200, 70}}};
  for (const Case& c : cases) {
    rays::BeamSettings s = Flat(w, h, c.light_x, c.light_y);
    rays::BeamPolygon beam;
    ASSERT_TRUE(rays::BeamQuad(s, c.p0, c.p1, 10, 10, *source, beam));
    ASSERT_FLOAT_EQ(beam.colour[0], 0.25f * 255 * 0.003922f);
    Planes planes(w, h);
    rays::FillBeam(s, beam, planes.View(w), 0, 4 * h - 1);
    double sum = 0;
    for (float v : planes.r) sum += v;
    const double samples = sum / beam.colour[0];
    EXPECT_NEAR(samples, std::round(samples), 1e-3 * samples);
    fx::PolygonBuffer clipped;
    clipped.count = beam.count;
    double perimeter = 0;
    for (int i = 0; i < beam.count; ++i) {
      clipped.v[i] = beam.v[i];
      const fx::PolyVertex a = beam.v[i], b = beam.v[(i + 1) % beam.count];
      perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    EXPECT_NEAR(samples, fx::PolygonArea(clipped), perimeter) << c.light_x << "," << c.light_y;
    EXPECT_GT(samples, 100);
  }
}

// Each band fills only its own 4x rows, and together they give the whole.
TEST(FillBeam, BandsOfRowsAddUpToTheWholeFill) {
  const int w = 32, h = 24;
  auto source = fxtest::MakeImage(w, h);
  rays::BeamSettings s = Flat(w, h, 3, 2);
  s.shard = 1;
  s.shading = 1;
  rays::BeamPolygon beam;
  ASSERT_TRUE(rays::BeamQuad(s, {0, 0}, {100, 40}, 12, 9, *source, beam));
  Planes whole(w, h), banded(w, h);
  rays::FillBeam(s, beam, whole.View(w), 0, 4 * h - 1);
  for (auto [begin, end] : {std::pair{0, 5}, std::pair{5, 6}, std::pair{6, 17}, std::pair{17, 24}}) {
    Planes one(w, h);
    rays::FillBeam(s, beam, one.View(w), 4 * begin, 4 * end - 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float v = one.r[y * w + x];
        if (y < begin || y >= end) {
          ASSERT_EQ(v, 0.0f) << x << "," << y;
        }
        banded.r[y * w + x] += v;
      }
  }
  EXPECT_EQ(banded.r, whole.r);
}

TEST(BeamWeight, FalloffAndShard) {
  rays::BeamSettings s = Flat(100, 100, 0, 50);
  auto source = fxtest::MakeImage(100, 100);
  rays::BeamPolygon beam;
  // An edge from (40.5, 30.5) to (40.5, 70.5), facing the light.
  ASSERT_TRUE(rays::BeamQuad(s, {0, 0}, {0, 640}, 41, 31, *source, beam));
  EXPECT_FLOAT_EQ(beam.mid_y, 50.5f);
  // Flat without shard: 1 anywhere.
  for (auto [x, y] : {std::pair{45, 50}, std::pair{99, 10}, std::pair{60, 88}}) EXPECT_EQ(rays::BeamWeight(s, beam, x, y), 1.0f);
  // Shard 1: full along the middle, none along an end's direction.
  s.shard = 1;
  const double end_angle = std::atan2(-19.5, 40.5);
  const int far = 90;
  const int side_y = 50 + static_cast<int>(std::lround(far * std::tan(end_angle)));
  EXPECT_NEAR(rays::BeamWeight(s, beam, far, 50), 1.0f, 2e-3);
  EXPECT_LT(rays::BeamWeight(s, beam, far, side_y), 0.05f);
  s.shard = 0.5f;
  EXPECT_NEAR(rays::BeamWeight(s, beam, far, side_y), 0.5f, 0.03f);
  s.shard = 0;
  // "Light": full within the bright radius (25) of the light, none beyond
  // the dim one (50); "Segment" the same about the edge's middle.
  s.shading = 2;
  EXPECT_EQ(rays::BeamWeight(s, beam, 20, 50), 1.0f);
  EXPECT_EQ(rays::BeamWeight(s, beam, 51, 50), 0.0f);
  EXPECT_NEAR(rays::BeamWeight(s, beam, 37, 50), 0.53f, 0.01f);
  s.shading = 1;
  EXPECT_EQ(rays::BeamWeight(s, beam, 60, 50), 1.0f);
  EXPECT_EQ(rays::BeamWeight(s, beam, 95, 50), 0.0f);
  // A dim radius no larger than the bright one falls back to flat.
  for (int shading : {1, 2}) {
    s.shading = shading;
    s.dim_radius = s.bright_radius;
    EXPECT_EQ(rays::FalloffOf(s), 0);
    EXPECT_EQ(rays::BeamWeight(s, beam, 95, 50), 1.0f);
  }
}

TEST(PlaneBlur, RowsThenColumnsWithClampedEdges) {
  const int w = 7, h = 5;
  std::vector<float> plane(w * h), scratch(w * h);
  for (int i = 0; i < w * h; ++i) plane[i] = static_cast<float>((i * 37) % 11);
  const std::vector<float> before = plane;
  const std::vector<float> taps = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
  std::vector<float> rows(w * h), want(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int k = 0; k < 5; ++k) sum += taps[k] * before[y * w + std::clamp(x - 2 + k, 0, w - 1)];
      rows[y * w + x] = sum;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int k = 0; k < 5; ++k) sum += taps[k] * rows[std::clamp(y - 2 + k, 0, h - 1) * w + x];
      want[y * w + x] = sum;
    }
  for (int y = 0; y < h; ++y) rays::BlurRow(plane.data(), scratch.data(), w, taps, y);
  EXPECT_EQ(scratch, rows);
  for (fx::Band columns : {fx::Band{0, 3}, fx::Band{3, 7}})
    for (int y = 0; y < h; ++y) rays::BlurColumnsOfRow(scratch.data(), plane.data(), w, h, columns, taps, y);
  EXPECT_EQ(plane, want);
  // More taps than columns.
  const std::vector<float> wide(9, 1.0f / 9);
  std::vector<float> one = {3, 6}, out(2);
  rays::BlurRow(one.data(), out.data(), 2, wide, 0);
  EXPECT_NEAR(out[0], (5 * 3 + 4 * 6) / 9.0f, 1e-5);
  EXPECT_NEAR(out[1], (4 * 3 + 5 * 6) / 9.0f, 1e-5);
}

TEST(SpillMix, TheRimsMeanAndNoneOnTheBorder) {
  const int w = 6, h = 5;
  auto foreground = fxtest::MakeImage(w, h, Rgba{255, 255, 255, 255});
  std::vector<std::uint8_t> alpha(3 * w * h, 255), eroded(3 * w * h, 255);
  // The erosion took 90 from one pixel.
  eroded[3 * (2 * w + 2) + 2] = 165;
  rays::BeamSettings s = Flat(w, h, 0, 0);
  ASSERT_TRUE(rays::SpillMix(alpha.data(), eroded.data(), *foreground, s, [] { return false; }));
  // 90 x (128 + 51 + 77) x 255 >> 16 = 89, spread over 3 x 3.
  EXPECT_EQ(eroded[3 * (2 * w + 2) + 2], 89);
  // The rim's weights: 128 green, 51 red, 77 blue (of 256).
  for (auto [colour, rim] : {std::pair{Rgba{255, 0, 0, 255}, 17}, std::pair{Rgba{0, 255, 0, 255}, 44},
                             std::pair{Rgba{0, 0, 255, 255}, 26}}) {
    auto one = fxtest::MakeImage(w, h, colour);
    std::vector<std::uint8_t> cut = alpha;
    cut[3 * (2 * w + 2) + 2] = 165;
    ASSERT_TRUE(rays::SpillMix(alpha.data(), cut.data(), *one, s, [] { return false; }));
    EXPECT_EQ(cut[3 * (2 * w + 2) + 2], rim) << colour;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool near = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1;
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      EXPECT_EQ(eroded[3 * (y * w + x) + 1], near && !border ? 89 / 9 : 0) << x << "," << y;
    }
  // With "Light" shading the light's falloff fades it: none beyond the dim
  // radius (3 pixels).
  std::fill(eroded.begin(), eroded.end(), 255);
  eroded[3 * (2 * w + 2) + 2] = 165;
  s.shading = 2;
  s.bright_radius = 1;
  s.dim_radius = 3;
  ASSERT_TRUE(rays::SpillMix(alpha.data(), eroded.data(), *foreground, s, [] { return false; }));
  EXPECT_EQ(eroded[3 * (1 * w + 1) + 1], 8);  // 1.41 from the light: trunc(89 x 0.889) / 9
  EXPECT_EQ(eroded[3 * (3 * w + 3) + 1], 0);  // 4.2 from it
}

// The composite's cover: J = 0.3 red + 0.5 green + 0.2 blue of the light
// (times the density), one more above 128; the foreground's colour is
// premultiplied by its alpha (one more above 128) and kept under 256 - J.
TEST(CompositeRow, TheLightCoversTheForegroundByItsLuminance) {
  struct Case {
    std::array<float, 3> light;
    Rgba foreground;
    float density;
    Rgba out;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 0, 0, 0}, 1, {255, 0, 0, 76}},
      {{0, 1, 0}, {0, 0, 0, 0}, 1, {0, 255, 0, 127}},
      {{0, 0, 1}, {0, 0, 0, 0}, 1, {0, 0, 255, 51}},
      {{0, 0, 0}, {200, 100, 50, 200}, 1, {157, 78, 39, 200}},
      // J 140 lifted to 141: the foreground keeps 115 / 256.
      {{0.55f, 0.55f, 0.55f}, {200, 100, 50, 200}, 1, {210, 175, 157, 230}},
      {{2, 2, 2}, {200, 100, 50, 255}, 0.5f, {255, 255, 255, 255}},  // light held to 1, sums to 255
  };
  for (const Case& c : cases) {
    auto foreground = fxtest::MakeImage(1, 1, c.foreground);
    auto output = fxtest::MakeImage(1, 1);
    const std::uint8_t alpha[3] = {c.foreground.a, c.foreground.a, c.foreground.a};
    float r = c.light[0], g = c.light[1], b = c.light[2];
    const rays::CompositeInputs in{foreground.get(), alpha, nullptr, foreground.get(), nullptr, {&r, &g, &b, 1},
                                   0, 0, {255, 255, 255}, c.density};
    rays::CompositeRow(in, *output, 0);
    EXPECT_EQ(fxtest::PixelAt(*output, 0, 0), c.out) << c.light[0] << "," << c.light[1] << "," << c.light[2];
  }
}

}  // namespace
