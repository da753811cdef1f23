// The drip's surface on its own: the parameter block from the panel's
// values, the ripple profiles against the ring formula in double precision,
// and height rows against distances worked out independently.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "host/testing/harness.h"
#include "light/drip/drip_pools.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The ring's height at t (0 inner edge, 1 outer edge): a raised-cosine
// hump times a sine of `ripples` half-waves.
double RingShape(double t, double ripples) {
  return 0.5 * (1 - std::cos(2 * kPi * t)) * (0.5 * std::sin(ripples * kPi * t) + 0.5);
}

fx::DripControls PanelDefaults() {
  fx::DripControls c;
  const fx::PoolControls pools[] = {{0, 0.5f, 0.5f, 0.6f, 0.3f, 5, 1},
                                    {0, 0.032f, 0.968f, 1, 0.5f, 5, 1},
                                    {0, 0.968f, 0.968f, 0.6f, 0.5f, 5, 1},
                                    {0, 0.968f, 0.032f, 0.8f, 0.5f, 5, 1},
                                    {0, 0.032f, 0.032f, 1, 0.5f, 1.5f, 1}};
  for (int k = 0; k < fx::kDripPools; ++k) c.pools[k] = pools[k];
  c.index = 1.45f;
  c.light_x = 0.7f;
  c.light_y = 0.3f;
  c.light_z = 0.5f;
  c.gloss = 45;
  c.contrast = 1;
  c.red = c.green = c.blue = 1;
  return c;
}

// A block for a w x h render with the steps the renderer sets.
std::unique_ptr<fx::DripParams> Block(int w, int h, float aspect = 1) {
  auto p = std::make_unique<fx::DripParams>();
  p->width = w;
  p->height = h;
  p->inv_width = 1.0f / static_cast<float>(w - 1);
  p->inv_height = 1.0f / static_cast<float>(h - 1);
  p->aspect = aspect;
  return p;
}

fx::RipplePool& Pool(fx::DripParams& p, int k, float cx, float cy, float radius, float zone, float height,
                     float ripples) {
  fx::RipplePool& pool = p.pools[k];
  pool.cx = cx, pool.cy = cy, pool.radius = radius, pool.zone = zone, pool.height = height, pool.ripples = ripples;
  pool.enabled = 1;
  return pool;
}

std::vector<float> Row(const fx::DripParams& p, int i) {
  std::vector<float> h(p.width, -1.0f);
  fx::PoolHeightRow(p, i, h.data());
  return h;
}

TEST(DripParams, FilledFromThePanel) {
  auto source = fxtest::MakeImage(720, 40);
  auto wide = fxtest::MakeImage(1440, 40);
  auto output = fxtest::MakeImage(720, 40);
  auto matte = fxtest::MakeImage(720, 40);
  auto p = std::make_unique<fx::DripParams>();
  fx::DripControls c = PanelDefaults();
  c.brightness = 1.5f;
  c.contrast = 0.25f;
  c.chroma = 0.0002f;
  c.fill_mode = 2;
  c.use_matte = 1;
  p->pools[3].profile[7] = 9;  // from an earlier render
  fx::FillDripParams(c, *source, matte.get(), *output, *p);
  EXPECT_EQ(p->source, source.get());
  EXPECT_EQ(p->matte, matte.get());
  EXPECT_EQ(p->output, output.get());
  EXPECT_EQ(p->index, 1.45f);
  EXPECT_FLOAT_EQ(p->light_x, 504);
  EXPECT_FLOAT_EQ(p->light_y, 12);
  EXPECT_EQ(p->light_z, 0.5f);  // W x "Light Z position" / 720
  EXPECT_EQ(p->highlight, 1.5f);  // "Light brightness", contrast and aberration as they are
  EXPECT_EQ(p->highlight_threshold, 0);
  EXPECT_EQ(p->contrast, 0.25f);
  EXPECT_EQ(p->chroma, 0.0002f);
  EXPECT_EQ(p->gloss, 45);
  EXPECT_EQ(p->fill_mode, 2);
  EXPECT_EQ(p->use_matte, 1);
  EXPECT_EQ(p->smoothing, 0);
  EXPECT_FALSE(p->raw_heights);
  EXPECT_EQ(p->pools[3].profile[7], 0);
  for (int k = 0; k < fx::kDripPools; ++k) EXPECT_EQ(p->pools[k].enabled, 0) << k;
  EXPECT_EQ(p->pools[4].height, -0.015f);
  EXPECT_EQ(p->pools[0].radius, 0.3f);
  EXPECT_EQ(p->pools[1].cy, 0.968f);
  fx::FillDripParams(c, *wide, nullptr, *output, *p);
  EXPECT_EQ(p->light_z, 1.0f);
  EXPECT_EQ(p->matte, nullptr);

  // On when checked (any value but 0) with a radius above 0.
  struct Case {
    float on, radius;
    int enabled;
  };
  for (const Case& k : {Case{1, 0.6f, 1}, Case{0.5f, 0.6f, 1}, Case{-1, 0.6f, 1}, Case{0, 0.6f, 0},
                        Case{1, 0, 0}, Case{1, -2, 0}, Case{1, std::nanf(""), 0}}) {
    c.pools[2].on = k.on;
    c.pools[2].radius = k.radius;
    fx::FillDripParams(c, *source, nullptr, *output, *p);
    EXPECT_EQ(p->pools[2].enabled, k.enabled) << k.on << " " << k.radius;
  }
}

TEST(RippleProfiles, FollowTheRingShape) {
  for (float ripples : {1.0f, 2.0f, 3.5f, 0.5f}) {
    SCOPED_TRACE(ripples);
    auto p = Block(16, 16);
    fx::RipplePool& pool = Pool(*p, 1, 0.5f, 0.5f, 0.3f, 0.4f, -0.05f, ripples);
    fx::BuildRippleProfiles(*p);
    EXPECT_FLOAT_EQ(pool.inner, 0.24f);
    EXPECT_FLOAT_EQ(pool.outer, 0.36f);
    EXPECT_EQ(pool.profile[0], 0);
    EXPECT_NEAR(pool.profile[fx::kProfileSamples - 1], 0, 1e-9);
    for (int j = 0; j < fx::kProfileSamples; ++j) {
      ASSERT_NEAR(pool.profile[j], RingShape(j / 10239.0, ripples), 2e-6) << j;
    }
    for (int k : {0, 2, 3, 4}) EXPECT_EQ(p->pools[k].profile[5000], 0) << "pool " << k << " is off";
  }
  // The middle of the ring: 1 with one ripple, 0.5 with two.
  auto p = Block(16, 16);
  Pool(*p, 0, 0.5f, 0.5f, 0.3f, 0.4f, -0.05f, 1);
  Pool(*p, 1, 0.5f, 0.5f, 0.3f, 0.4f, -0.05f, 2);
  fx::BuildRippleProfiles(*p);
  EXPECT_NEAR(p->pools[0].profile[5120], 1, 1e-6);
  EXPECT_NEAR(p->pools[1].profile[5120], 0.5, 2e-4);

  // No zone: a ring of no width holds nothing.
  Pool(*p, 2, 0.5f, 0.5f, 0.3f, 0, -0.05f, 1);
  fx::BuildRippleProfiles(*p);
  EXPECT_EQ(p->pools[2].inner, p->pools[2].outer);
  for (float v : p->pools[2].profile) ASSERT_EQ(v, 0);
}

// Every pixel against its distance from the centre worked out in double
// precision, in image widths with the pixel aspect on the vertical: the
// profile's shape times the height inside the ring, 0 outside.
TEST(PoolHeightRow, RingsLieWhereTheirDistancesPutThem) {
  struct Case {
    int w, h;
    float aspect, cx, cy, radius, zone, ripples;
  };
  const Case cases[] = {{97, 61, 1, 0.5f, 0.5f, 0.3f, 0.3f, 1},
                        {97, 61, 1, 0.2f, 0.9f, 0.45f, 0.6f, 3},
                        {64, 96, 2, 0.6f, 0.4f, 0.25f, 1, 2},
                        {80, 40, 0.5f, -0.1f, 0.3f, 0.5f, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " aspect " << c.aspect << " ripples " << c.ripples);
    auto p = Block(c.w, c.h, c.aspect);
    const float height = -0.07f;
    const fx::RipplePool& pool = Pool(*p, 2, c.cx, c.cy, c.radius, c.zone, height, c.ripples);
    fx::BuildRippleProfiles(*p);
    const double inner = pool.inner, outer = pool.outer;
    // Within one profile sample of the shape, whose slope is at most
    // pi (1 + ripples) across the ring.
    const double tolerance = std::fabs(height) * kPi * (1 + c.ripples) / 10239 * 1.5;
    int inside = 0;
    for (int i = 0; i < c.h; ++i) {
      const std::vector<float> row = Row(*p, i);
      for (int j = 0; j < c.w; ++j) {
        const double dx = static_cast<double>(j) / (c.w - 1) - c.cx;
        const double dy = (static_cast<double>(i) / (c.h - 1) - c.cy) * c.h / c.w * c.aspect;
        const double dist = std::sqrt(dx * dx + dy * dy);
        if (dist < inner - 1e-5 || dist > outer + 1e-5) {
          ASSERT_EQ(row[j], 0) << j << "," << i;
        } else if (dist > inner + 1e-5 && dist < outer - 1e-5) {
          ++inside;
          ASSERT_NEAR(row[j], height * RingShape((dist - inner) / (outer - inner), c.ripples), tolerance)
              << j << "," << i;
        }
      }
    }
    EXPECT_GT(inside, 50);
  }
}

TEST(PoolHeightRow, OverlappingPoolsAddUp) {
  auto both = Block(60, 40);
  Pool(*both, 0, 0.4f, 0.5f, 0.3f, 0.5f, -0.05f, 1);
  Pool(*both, 3, 0.6f, 0.4f, 0.25f, 0.8f, -0.02f, 3);
  fx::BuildRippleProfiles(*both);
  auto first = Block(60, 40);
  auto second = Block(60, 40);
  first->pools[0] = both->pools[0];
  second->pools[3] = both->pools[3];
  int overlapping = 0;
  for (int i = 0; i < 40; ++i) {
    const auto a = Row(*first, i), b = Row(*second, i), sum = Row(*both, i);
    for (int j = 0; j < 60; ++j) {
      ASSERT_EQ(sum[j], a[j] + b[j]) << j << "," << i;
      overlapping += a[j] != 0 && b[j] != 0;
    }
  }
  EXPECT_GT(overlapping, 20);
}

// Row 16 of a 33 x 33 image about the centre lies at distances |j/32 - 1/2|
// exactly, so that pixels fall on the ring's edges.
TEST(PoolHeightRow, RingEdgesAndRingsOfNoWidth) {
  auto p = Block(33, 33);
  fx::RipplePool& pool = Pool(*p, 0, 0.5f, 0.5f, 0.375f, 0.5f, -0.05f, 1);
  fx::BuildRippleProfiles(*p);
  ASSERT_EQ(pool.inner, 0.28125f);  // 9/32
  ASSERT_EQ(pool.outer, 0.46875f);  // 15/32
  std::vector<float> row = Row(*p, 16);
  EXPECT_EQ(row[31], pool.profile[fx::kProfileSamples - 1] * pool.height);  // at the outer edge
  EXPECT_EQ(row[1], pool.profile[fx::kProfileSamples - 1] * pool.height);
  EXPECT_EQ(row[25], 0);  // at the inner edge: sample 0
  EXPECT_EQ(row[7], 0);
  EXPECT_EQ(row[32], 0);  // beyond
  EXPECT_EQ(row[16], 0);  // the centre
  EXPECT_NE(row[28], 0);

  // A zone of 0 adds nothing, even at the distance of its radius.
  pool.radius = 0.46875f;
  pool.zone = 0;
  fx::BuildRippleProfiles(*p);
  for (int i = 0; i < 33; ++i)
    for (float v : Row(*p, i)) ASSERT_EQ(v, 0) << i;

  // Rows beyond the image are those at its edges.
  pool.radius = 0.5f;
  pool.zone = 0.9f;
  fx::BuildRippleProfiles(*p);
  EXPECT_EQ(Row(*p, -5), Row(*p, 0));
  EXPECT_EQ(Row(*p, 40), Row(*p, 32));
}

// Values a flow can hold beyond the sliders give finite heights or none,
// and every sample index stays in the table.
TEST(PoolHeightRow, ValuesBeyondTheSlidersStayDefined) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    float cx, cy, radius, zone, height, ripples;
  };
  const Case cases[] = {{0.5f, 0.5f, 0.3f, 1e30f, -0.05f, 1}, {0.5f, 0.5f, 1e30f, 0.5f, -0.05f, 1},
                        {0.5f, 0.5f, 3e38f, 1, -0.05f, 1},   {nan, 0.5f, 0.3f, 0.5f, -0.05f, 1},
                        {0.5f, inf, 0.3f, 0.5f, -0.05f, 1},  {0.5f, 0.5f, 0.3f, 0.5f, -0.05f, nan},
                        {0.5f, 0.5f, 0.3f, 0.5f, -0.05f, inf}, {0.5f, 0.5f, 0.3f, -4, -0.05f, 1},
                        {0.5f, 0.5f, 0.3f, nan, -0.05f, 1},  {1e30f, -1e30f, 0.3f, 0.5f, -0.05f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << " " << c.cy << " " << c.radius << " " << c.zone << " " << c.ripples);
    auto p = Block(21, 13);
    Pool(*p, 0, c.cx, c.cy, c.radius, c.zone, c.height, c.ripples);
    fx::BuildRippleProfiles(*p);
    for (float v : p->pools[0].profile) ASSERT_TRUE(v >= 0 && v <= 1);
    for (int i = 0; i < 13; ++i)
      for (float v : Row(*p, i)) ASSERT_TRUE(std::isfinite(v)) << i;
  }
}

}  // namespace
