// The refraction renderer: its vector helpers, the passes on their own
// against independent references (Snell's law in vector form, a closed-form
// highlight, bilinear shifts), and whole renders through a test operator:
// flat surfaces, aberration, highlight and contrast, the matte, small
// images, aborts, memory failures and the same picture for any band count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/refraction/refraction.h"
#include "shared/refraction/refraction_test_operator.h"
#include "shared/refraction/refraction_testing.h"

namespace {

using fx::RefractionOutcome;
using fx::Vec3;
using fxtest::DimPicture;
using fxtest::ExpectFlatMapping;
using fxtest::ImagePtr;
using fxtest::RefractionTestOp;
using fxtest::Rgba;

constexpr double kPi = 3.14159265358979323846;

// ---- Vector helpers

TEST(Normalise3, ThreeNewtonStepsFromTheLargestComponent) {
  struct Case {
    Vec3 v;
    Vec3 unit;
    float length;
    float tolerance;
  };
  const Case cases[] = {
      {{0, 0, 2}, {0, 0, 1}, 2, 0},
      {{0, -3, 0}, {0, -1, 0}, 3, 0},
      {{3, 4, 0}, {0.6f, 0.8f, 0}, 5, 1e-5f},
      // Three steps from 1 towards sqrt(3): 2, 1.75, 1.7321429 (sqrt gives 1.7320508).
      {{1, 1, 1}, {1 / 1.7321429f, 1 / 1.7321429f, 1 / 1.7321429f}, 1.7321429f, 1e-6f},
      {{0, 0, 1e-11f}, {0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    Vec3 v = c.v;
    const float length = fx::Normalise3(v);
    SCOPED_TRACE(testing::Message() << c.v.x << "," << c.v.y << "," << c.v.z);
    EXPECT_NEAR(length, c.length, c.tolerance);
    EXPECT_NEAR(v.x, c.unit.x, c.tolerance);
    EXPECT_NEAR(v.y, c.unit.y, c.tolerance);
    EXPECT_NEAR(v.z, c.unit.z, c.tolerance);
  }
}

TEST(Cross3, IsTheRightHandedCrossProduct) {
  const Vec3 z = fx::Cross3({1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(z.x, 0);
  EXPECT_EQ(z.y, 0);
  EXPECT_EQ(z.z, 1);
  const Vec3 c = fx::Cross3({1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(c.x, -3);
  EXPECT_EQ(c.y, 6);
  EXPECT_EQ(c.z, -3);
}

// ---- The passes on their own

// Parameters and buffers for a W x H source, with width, height and the
// inverse steps as Render sets them.
struct Passes {
  ImagePtr source;
  ImagePtr output;
  fx::RefractionParams params;
  std::unique_ptr<fx::RefractionBuffers> buffers;

  Passes(int w, int h) : source(fxtest::TestPicture(w, h)), output(fxtest::MakeImage(w, h)) {
    params.source = source.get();
    params.output = output.get();
    params.width = w;
    params.height = h;
    params.inv_width = 1.0f / static_cast<float>(w - 1);
    params.inv_height = 1.0f / static_cast<float>(h - 1);
    buffers = fx::RefractionBuffers::Make(*source, false);
  }
  void SetHeights(const std::function<float(int j, int i)>& h) {
    for (int i = 0; i < params.height; ++i)
      for (int j = 0; j < params.width; ++j) buffers->Heights(i)[j] = h(j, i);
  }
  void Refract(int channel = 0) {
    fx::RefractRows(params, *buffers, channel, {0, params.height}, [] { return false; });
  }
  float X(int j, int i) const { return buffers->Sources().XRow(i)[j]; }
  float Y(int j, int i) const { return buffers->Sources().YRow(i)[j]; }
};

// A plane h = 0.5 + sx j + sy i. The diagonal differences span two pixels
// over a step of one, so the normal is that of twice the slope:
// (-2 sx (W-1), -2 sy (H-1), 1), normalised. Refracting (0, 0, -1) by
// Snell's law, T = eta I + (eta cos_i - cos_t) N with eta = 1/n, the source
// lies at the pixel plus D Tx/Tz, D Ty/Tz (in image units), the row less 1.
// Under total reflection the system refracts with beta 1:
// T = (Nx/n, Ny/n, (Nz - 1)/n).
struct Expected {
  double dx, dy;  // offsets in pixels
  bool total_reflection;
};
Expected SnellOffset(double n, double sx, double sy, double depth, int w, int h) {
  double nx = -2 * sx * (w - 1), ny = -2 * sy * (h - 1), nz = 1;
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  nx /= length, ny /= length, nz /= length;
  const double eta = 1 / n;
  const double k = 1 - eta * eta * (1 - nz * nz);
  double tx, ty, tz;
  if (k >= 0) {
    const double m = eta * nz - std::sqrt(k);
    tx = m * nx, ty = m * ny, tz = -eta + m * nz;
  } else {
    tx = nx / n, ty = ny / n, tz = (nz - 1) / n;
  }
  return {(w - 1) * depth * tx / tz, (h - 1) * depth * ty / tz, k < 0};
}

TEST(RefractRows, ConstantSlopesFollowSnellsLaw) {
  struct Case {
    float n, sx, sy;
    bool total_reflection;
  };
  const Case cases[] = {
      {1.45f, 0.002f, 0, false},
      {1.33f, 0.001f, -0.003f, false},
      {2.5f, -0.0015f, 0.0005f, false},
      {0.5f, 0.02f, 0.01f, true},  // steep enough that nz^2 + n^2 - 1 < 0
  };
  constexpr int w = 33, h = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " slope " << c.sx << "," << c.sy);
    Passes s(w, h);
    s.params.index = c.n;
    s.SetHeights([&](int j, int i) { return 0.5f + c.sx * j + c.sy * i; });
    s.Refract();
    for (int i = 1; i < h - 1; ++i)
      for (int j = 1; j < w - 1; ++j) {
        const double depth = s.buffers->Heights(i)[j];
        const Expected e = SnellOffset(c.n, c.sx, c.sy, depth, w, h);
        ASSERT_EQ(e.total_reflection, c.total_reflection);
        const double tolerance = 1e-3 + 2e-4 * (std::fabs(e.dx) + std::fabs(e.dy));
        EXPECT_NEAR(s.X(j, i), j + e.dx, tolerance) << j << "," << i;
        EXPECT_NEAR(s.Y(j, i), i - 1 + e.dy, tolerance) << j << "," << i;
      }
  }
}

// An index of 1 refracts nothing, however steep the surface; an index below
// 0.01 in size counts as 0.01.
TEST(RefractRows, IndexOneKeepsTheFlatMappingAndTinyIndicesCountAsOneHundredth) {
  constexpr int w = 31, h = 22;
  const auto wavy = [](int j, int i) { return 0.5f + 0.3f * std::sin(j * 0.7f) * std::cos(i * 0.4f); };
  Passes one(w, h);
  one.params.index = 1;
  one.SetHeights(wavy);
  one.Refract();
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      EXPECT_EQ(one.X(j, i), j) << j << "," << i;
      EXPECT_EQ(one.Y(j, i), i - 1) << j << "," << i;
    }
  Passes hundredth(w, h);
  hundredth.params.index = 0.01f;
  hundredth.SetHeights(wavy);
  hundredth.Refract();
  for (float n : {0.0f, -0.005f, 0.0099f}) {
    Passes s(w, h);
    s.params.index = n;
    s.SetHeights(wavy);
    s.Refract();
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        ASSERT_EQ(s.X(j, i), hundredth.X(j, i)) << n << " at " << j << "," << i;
        ASSERT_EQ(s.Y(j, i), hundredth.Y(j, i)) << n << " at " << j << "," << i;
      }
  }
}

// Normals come from heights s = smoothing + 1 pixels apart: on a plane
// every step gives the same normal away from the borders, where the
// clamped neighbours see less of the slope.
TEST(RefractRows, SmoothingSpreadsTheNormalStep) {
  constexpr int w = 30, h = 20;
  const auto plane = [](int j, int i) { return 0.5f + 0.003f * j - 0.002f * i; };
  Passes one(w, h);
  one.params.index = 1.4f;
  one.SetHeights(plane);
  one.Refract();
  Passes four(w, h);
  four.params.index = 1.4f;
  four.params.smoothing = 3;
  four.SetHeights(plane);
  four.Refract();
  for (int i = 4; i < h - 4; ++i)
    for (int j = 4; j < w - 4; ++j) {
      EXPECT_NEAR(four.X(j, i), one.X(j, i), 1e-4) << j << "," << i;
      EXPECT_NEAR(four.Y(j, i), one.Y(j, i), 1e-4) << j << "," << i;
    }
  EXPECT_GT(std::fabs(four.X(1, 10) - one.X(1, 10)), 1e-3);
  // A step far beyond the image holds every neighbour to the border.
  Passes huge(w, h);
  huge.params.index = 1.4f;
  huge.params.smoothing = 2000000000;
  huge.SetHeights(plane);
  huge.Refract();
  EXPECT_TRUE(std::isfinite(huge.X(5, 5)) && std::isfinite(huge.Y(5, 5)));
}

// On a flat surface the normal is (0, 0, 1), so the highlight with gloss 1
// and multiplier 1 is 255 times the cosine of the light's angle.
TEST(RefractRows, HighlightOfAFlatSurfaceIsTheLightsCosine) {
  constexpr int w = 40, h = 30;
  Passes s(w, h);
  s.params.index = 1.33f;
  s.params.highlight = 1;
  s.params.gloss = 1;
  s.params.light_x = 12.5f;
  s.params.light_y = 7.25f;
  s.params.light_z = 6;
  s.SetHeights([](int, int) { return 0.5f; });
  s.Refract();
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const double dx = j - 12.5, dy = i - 7.25, dz = 7;
      const double want = 255 * dz / std::sqrt(dx * dx + dy * dy + dz * dz);
      EXPECT_NEAR(s.buffers->Highlights(i)[j], want, 1e-4 * want) << j << "," << i;
    }
  // Gloss raises the cosine to its power; a light below the surface lights nothing.
  Passes glossy(w, h);
  glossy.params = s.params;
  glossy.params.gloss = 45;
  glossy.params.light_z = -20;
  glossy.SetHeights([](int, int) { return 0.5f; });
  glossy.Refract();
  EXPECT_EQ(glossy.buffers->Highlights(3)[3], 0);
}

TEST(ApplyMatte, PullsTheSurfaceTowardsFlatByTheMattesWeight) {
  constexpr int w = 4;
  auto matte = fxtest::MakeImage(w, 1, [](int x, int) {
    const std::uint8_t v[w] = {0, 255, 51, 255};
    return Rgba{v[x], v[x], v[x], 0};
  });
  const float start[w] = {0.9f, 0.2f, 1.0f, 0.5f};
  struct Case {
    int invert;
    float want[w];
  };
  for (const Case& c : {Case{0, {0.5f, 0.2f, 0.6f, 0.5f}}, Case{1, {0.9f, 0.5f, 0.9f, 0.5f}}}) {
    fx::RefractionParams p;
    p.matte = matte.get();
    p.width = w;
    p.height = 1;
    p.invert_matte = c.invert;
    float heights[w];
    std::copy(start, start + w, heights);
    fx::ApplyMatte(0, heights, p);
    for (int j = 0; j < w; ++j) EXPECT_NEAR(heights[j], c.want[j], 5e-7) << "invert " << c.invert << " at " << j;
  }
  // No matte, or one of another size: the heights stay.
  fx::RefractionParams p;
  p.width = w + 1;
  p.height = 1;
  for (const Image* m : {static_cast<const Image*>(nullptr), static_cast<const Image*>(matte.get())}) {
    p.matte = m;
    float heights[w + 1] = {0.9f, 0.2f, 1.0f, 0.5f, 0.1f};
    fx::ApplyMatte(0, heights, p);
    EXPECT_EQ(heights[0], 0.9f);
    EXPECT_EQ(heights[4], 0.1f);
  }
}

// ---- Whole renders through the test operator

class BandCount {
 public:
  explicit BandCount(int bands) { setenv("NUM_PROC_ZQ", std::to_string(bands).c_str(), 1); }
  ~BandCount() { unsetenv("NUM_PROC_ZQ"); }
};

ImagePtr Render(RefractionTestOp& op, int bands = 1) {
  BandCount count(bands);
  Request request;
  EXPECT_TRUE(RunRequest(op, request));
  return ImagePtr(static_cast<Image*>(request.TakeOutput(op.OutputImage)));
}

bool Same(const Image& a, const Image& b) { return fxtest::Bytes(a) == fxtest::Bytes(b); }

RefractionTestOp::Surface Wavy(float amplitude = 0.02f) {
  return [amplitude](int i, int width, float* h) {
    for (int j = 0; j < width; ++j)
      h[j] = 0.5f + amplitude * static_cast<float>(std::sin(j * 0.31) * std::cos(i * 0.23 + 0.4));
  };
}

// Every fill mode, the flat water of the pool (0.5) and of the drip (0),
// image sides with and without power-of-two steps; the top row too, which
// in "Black" would otherwise be sampled from above the image.
TEST(RefractionRender, FlatSurfaceShowsEveryPixelItself) {
  for (auto [w, h] : {std::pair{17, 17}, std::pair{23, 19}, std::pair{64, 9}}) {
    auto input = DimPicture(w, h);
    for (int mode : {fx::kFillDuplicateEdges, fx::kFillBlack, fx::kFillWrap}) {
      for (float level : {0.5f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " mode " << mode << " level " << level);
        RefractionTestOp op;
        op.InputImage->Connect(input.get());
        op.settings.fill_mode = mode;
        op.settings.index = 1.45f;
        op.surface = RefractionTestOp::Flat(level);
        auto out = Render(op, 3);
        ASSERT_TRUE(out);
        EXPECT_EQ(op.outcome, RefractionOutcome::kRendered);
        ExpectFlatMapping(*input, *out);
      }
    }
  }
}

TEST(RefractionRender, IndexOneShowsTheFlatMappingOfAnySurface) {
  auto input = DimPicture(29, 21);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.settings.index = 1;
  op.surface = Wavy(0.2f);
  auto out = Render(op);
  ASSERT_TRUE(out);
  ExpectFlatMapping(*input, *out);
}

// A plane of small slope: each source position is the pixel plus the Snell
// offset at its own depth, and each inner pixel the average of the input
// over the footprint that the positions of its neighbours span (pixel p
// covering [p - 1, p]), computed here by exact coverage.
TEST(RefractionRender, ConstantSlopeAveragesTheInputOverTheRefractedFootprint) {
  constexpr int w = 48, h = 36;
  constexpr float sx = 0.0015f, sy = -0.001f;
  auto input = fxtest::TestPicture(w, h);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.settings.index = 1.45f;
  const auto depth = [](int j, int i) { return 0.3f + sx * j + sy * i; };
  op.surface = [&](int i, int width, float* heights) {
    for (int j = 0; j < width; ++j) heights[j] = depth(j, i);
  };
  auto out = Render(op);
  ASSERT_TRUE(out);
  const auto position = [&](int j, int i) {
    const Expected e = SnellOffset(1.45, sx, sy, depth(j, i), w, h);
    return std::pair{j + e.dx, i - 1 + e.dy};
  };
  for (int i = 4; i < h - 4; ++i)
    for (int j = 4; j < w - 4; ++j) {
      double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
      for (auto [dj, di] : {std::pair{-1, 0}, {0, 0}, {-1, 1}, {0, 1}}) {
        x0 = std::min(x0, position(j + dj, i + di).first);
        x1 = std::max(x1, position(j + dj, i + di).first);
      }
      for (auto [dj, di] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        y0 = std::min(y0, position(j + dj, i + di).second);
        y1 = std::max(y1, position(j + dj, i + di).second);
      }
      ASSERT_GT(std::fabs(x0 - (j - 1)), 0.5);  // a visible shift, not the identity
      double sum[4] = {0, 0, 0, 0};
      for (int y = static_cast<int>(std::floor(y0)); y <= static_cast<int>(std::ceil(y1)); ++y)
        for (int x = static_cast<int>(std::floor(x0)); x <= static_cast<int>(std::ceil(x1)); ++x) {
          const double cover = std::max(0.0, std::min(x1, 1.0 * x) - std::max(x0, x - 1.0)) *
                               std::max(0.0, std::min(y1, 1.0 * y) - std::max(y0, y - 1.0));
          if (cover == 0) continue;
          const Rgba p = fxtest::PixelAt(*input, x, y);
          sum[0] += cover * p.r, sum[1] += cover * p.g, sum[2] += cover * p.b, sum[3] += cover * p.a;
        }
      const Rgba got = fxtest::PixelAt(*out, j, i);
      const std::uint8_t bytes[4] = {got.r, got.g, got.b, got.a};
      for (int c = 0; c < 4; ++c) {
        // Truncated: up to a level below, and a little for the float positions.
        const double want = sum[c] / ((x1 - x0) * (y1 - y0));
        EXPECT_NEAR(bytes[c], want - 0.5, 0.6) << j << "," << i << " byte " << c;
      }
    }
}

TEST(RefractionRender, AberrationAboveATenThousandthRunsThePassesPerChannel) {
  auto input = fxtest::TestPicture(20, 14);
  using Log = std::vector<std::pair<int, int>>;
  struct Case {
    float chroma;
    Log passes;  // (WavePass, ChromaChannel) of each DoMultiProcess after the first
  };
  const Case cases[] = {
      {0, {{2, 0}, {3, 0}}},
      {0.0001f, {{2, 0}, {3, 0}}},
      {0.00011f, {{2, 1}, {3, 1}, {2, 2}, {3, 2}, {2, 3}, {3, 3}}},
  };
  for (const Case& c : cases) {
    RefractionTestOp op;
    op.InputImage->Connect(input.get());
    op.settings.chroma = c.chroma;
    ASSERT_TRUE(Render(op, 2));
    ASSERT_FALSE(op.passes.empty());
    EXPECT_EQ(op.passes.front().first, 1) << c.chroma;
    EXPECT_EQ(Log(op.passes.begin() + 1, op.passes.end()), c.passes) << c.chroma;
  }
}

// Red, green and blue are refracted at depths h + c, h + 2c and h + 3c, and
// alpha comes from the blue pass: each equals the same byte of a render
// without aberration over the raised surface. Heights and step are
// multiples of 2^-12, so the sums are exact.
TEST(RefractionRender, AberrationRefractsEachChannelAtItsOwnDepth) {
  auto input = DimPicture(37, 26);
  constexpr float step = 1.0f / 64;
  const auto quantised = [](float raise) {
    return [raise](int i, int width, float* h) {
      Wavy(0.03f)(i, width, h);
      for (int j = 0; j < width; ++j) h[j] = std::round(h[j] * 4096) / 4096 + raise;
    };
  };
  for (int mode : {fx::kFillDuplicateEdges, fx::kFillBlack}) {
    SCOPED_TRACE(mode);
    RefractionTestOp op;
    op.InputImage->Connect(input.get());
    op.settings.fill_mode = mode;
    op.settings.index = 1.3f;
    op.settings.chroma = step;
    op.surface = quantised(0);
    auto split = Render(op, 3);
    ASSERT_TRUE(split);
    EXPECT_EQ(fxtest::PoisonBytes(*split), 0);
    std::vector<ImagePtr> raised;
    for (int c = 1; c <= 3; ++c) {
      RefractionTestOp plain;
      plain.InputImage->Connect(input.get());
      plain.settings = op.settings;
      plain.settings.chroma = 0;
      plain.surface = quantised(c * step);
      raised.push_back(Render(plain, 3));
      ASSERT_TRUE(raised.back());
    }
    for (int y = 0; y < 26; ++y)
      for (int x = 0; x < 37; ++x) {
        const Rgba got = fxtest::PixelAt(*split, x, y);
        ASSERT_EQ(got.r, fxtest::PixelAt(*raised[0], x, y).r) << x << "," << y;
        ASSERT_EQ(got.g, fxtest::PixelAt(*raised[1], x, y).g) << x << "," << y;
        ASSERT_EQ(got.b, fxtest::PixelAt(*raised[2], x, y).b) << x << "," << y;
        ASSERT_EQ(got.a, fxtest::PixelAt(*raised[2], x, y).a) << x << "," << y;
      }
    // The raised renders differ, so the comparison tells the channels apart.
    EXPECT_FALSE(Same(*raised[0], *raised[2]));
  }
}

TEST(RefractionRender, AberrationOfAFlatSurfaceChangesNothing) {
  auto input = fxtest::TestPicture(25, 18);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  auto plain = Render(op);
  op.settings.chroma = 1;
  auto split = Render(op, 4);
  ASSERT_TRUE(plain && split);
  EXPECT_TRUE(Same(*plain, *split));
}

// On transparent black the sampled colour is 0, so each byte is the
// highlight times the light colour (alpha the highlight), truncated and held
// to 255.
TEST(RefractionRender, HighlightAddsTheLightColourOverTransparentBlack) {
  constexpr int w = 30, h = 20;
  auto input = fxtest::MakeImage(w, h, Rgba{0, 0, 0, 0});
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.settings.highlight = 1;
  op.settings.gloss = 1;
  op.settings.light_x = 8;
  op.settings.light_y = 15;
  op.settings.light_z = 3;
  op.settings.light_red = 0.5f;
  op.settings.light_green = 0.25f;
  op.settings.light_blue = 1;
  auto out = Render(op);
  ASSERT_TRUE(out);
  for (int i = 1; i <= h - 2; ++i)
    for (int j = 1; j <= w - 2; ++j) {
      const double dx = j - 8.0, dy = i - 15.0;
      const double g = 255 * 4 / std::sqrt(dx * dx + dy * dy + 16);
      const Rgba p = fxtest::PixelAt(*out, j, i);
      EXPECT_NEAR(p.r, std::floor(g * 0.5), 1) << j << "," << i;
      EXPECT_NEAR(p.g, std::floor(g * 0.25), 1) << j << "," << i;
      EXPECT_NEAR(p.b, std::floor(g), 1) << j << "," << i;
      EXPECT_NEAR(p.a, std::min(255.0, std::floor(g)), 1) << j << "," << i;
    }
  EXPECT_EQ(fxtest::PixelAt(*out, 8, 15).a, 255);  // under the light
}

// Contrast scales the sampled colour only while the highlight is on; the
// glass operator's threshold keeps a vanishing multiplier off.
TEST(RefractionRender, ContrastAppliesOnlyWhileTheHighlightIsOn) {
  auto input = fxtest::TestPicture(24, 16);
  RefractionTestOp reference;
  reference.InputImage->Connect(input.get());
  auto flat = Render(reference);
  ASSERT_TRUE(flat);
  struct Case {
    float highlight, threshold;
    bool on;
  };
  for (const Case& c : {Case{0, 0, false}, Case{1e-11f, 1e-10f, false}, Case{1e-11f, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.highlight << " over " << c.threshold);
    RefractionTestOp op;
    op.InputImage->Connect(input.get());
    op.settings.highlight = c.highlight;
    op.settings.highlight_threshold = c.threshold;
    op.settings.contrast = 0.5f;
    op.settings.light_z = 100;
    auto out = Render(op);
    ASSERT_TRUE(out);
    if (!c.on) {
      EXPECT_TRUE(Same(*out, *flat));
      continue;
    }
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 24; ++j) {
        const Rgba got = fxtest::PixelAt(*out, j, i), sampled = fxtest::PixelAt(*flat, j, i);
        ASSERT_EQ(got, (Rgba{static_cast<std::uint8_t>(sampled.r / 2), static_cast<std::uint8_t>(sampled.g / 2),
                             static_cast<std::uint8_t>(sampled.b / 2), static_cast<std::uint8_t>(sampled.a / 2)}))
            << j << "," << i;
      }
  }
}

TEST(RefractionRender, BlackMatteFlattensAndAMissingMatteChangesNothing) {
  auto input = DimPicture(26, 20);
  auto black = fxtest::MakeImage(26, 20, Rgba{0, 0, 0, 255});
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.settings.index = 1.5f;
  op.surface = Wavy(0.05f);
  auto waves = Render(op);
  op.settings.use_matte = 1;
  auto unmatted = Render(op);  // use matte set, no matte connected
  op.matte = black.get();
  auto matted = Render(op);
  ASSERT_TRUE(waves && unmatted && matted);
  EXPECT_TRUE(Same(*waves, *unmatted));
  ExpectFlatMapping(*input, *matted);
}

// Rows are copied between bands (row 1 to row 0, row H-2 to row H-1):
// after the pass, so that one band per row gives the same picture too.
TEST(RefractionRender, PictureDoesNotDependOnTheBands) {
  constexpr int h = 23;
  auto input = fxtest::TestPicture(41, h);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.settings.fill_mode = fx::kFillBlack;
  op.settings.index = 1.2f;
  op.settings.chroma = 0.004f;
  op.settings.highlight = 2;
  op.settings.gloss = 8;
  op.settings.light_x = 30;
  op.settings.light_y = 4;
  op.settings.light_z = 20;
  op.settings.contrast = 0.8f;
  op.surface = Wavy(0.04f);
  op.TestMode.sequential = true;
  auto reference = Render(op, 1);
  ASSERT_TRUE(reference);
  op.TestMode.sequential = false;
  for (int bands : {1, 3, 5, 7, h - 1, h, 2 * h}) {
    auto out = Render(op, bands);
    ASSERT_TRUE(out);
    EXPECT_TRUE(Same(*out, *reference)) << bands << " bands";
  }
}

// Images without inner pixels pass the input through; two rows (no row
// between the top and the bottom) render the top row and copy it down.
TEST(RefractionRender, SmallImages) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 7}, std::pair{9, 1}, std::pair{3, 2}, std::pair{5, 2},
                      std::pair{3, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto input = DimPicture(w, h);
    RefractionTestOp op;
    op.InputImage->Connect(input.get());
    op.surface = Wavy(0.1f);
    auto one = Render(op, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(fxtest::PoisonBytes(*one), 0);
    if (w < 3 || h < 2) {
      EXPECT_EQ(op.outcome, RefractionOutcome::kPassedThrough);
      EXPECT_TRUE(Same(*one, *input));
      EXPECT_TRUE(op.passes.empty());
    } else {
      EXPECT_EQ(op.outcome, RefractionOutcome::kRendered);
      auto many = Render(op, h + 1);
      ASSERT_TRUE(many);
      EXPECT_TRUE(Same(*one, *many));
    }
  }
}

TEST(RefractionRender, AbortedRendersHandNothingOverAndTheNextRendersAfresh) {
  auto input = fxtest::TestPicture(30, 24);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.settings.chroma = 0.01f;
  op.surface = Wavy();
  auto full = Render(op, 3);
  ASSERT_TRUE(full);
  const long images = fxtest::LiveImages();
  // Rows tested: 24 in pass 1, then 24 (pass 2) and 22 (pass 3) per channel.
  for (long rows : {0L, 5L, 24L, 30L, 60L, 100L, 160L}) {
    SCOPED_TRACE(rows);
    op.TestMode.abort_after_rows = rows;
    EXPECT_EQ(Render(op, 3), nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
    if (rows < 24) {  // raised in pass 1: no further pass
      EXPECT_EQ(op.passes.size(), 1u);
      EXPECT_EQ(op.outcome, RefractionOutcome::kStopped);
    }
    op.TestMode.abort_after_rows = -1;
    auto next = Render(op, 3);
    ASSERT_TRUE(next);
    EXPECT_TRUE(Same(*next, *full));
  }
}

// Each of the work buffers failing in turn (the record, the table's record
// and sums, the map's record and planes, the height, highlight and raw
// planes): the input is passed through, and nothing leaks.
TEST(RefractionRender, OutOfMemoryPassesTheInputThrough) {
  auto input = fxtest::TestPicture(16, 12);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.settings.raw_heights = true;
  op.surface = Wavy();
  auto full = Render(op);
  ASSERT_TRUE(full);
  ASSERT_FALSE(Same(*full, *input));
  for (int n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    op.TestMode.sequential = true;  // the allocations of this thread only
    fxtest::FailNothrowAllocation(n);
    auto out = Render(op);
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    fxtest::FailNothrowAllocation(0);
    ASSERT_TRUE(out);
    EXPECT_EQ(op.outcome, RefractionOutcome::kPassedThrough);
    EXPECT_TRUE(Same(*out, *input));
  }
  fxtest::FailNothrowAllocation(10);
  auto out = Render(op);
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 1);  // nine were made
  fxtest::FailNothrowAllocation(0);
  ASSERT_TRUE(out);
  EXPECT_TRUE(Same(*out, *full));
}

// PrepareSurface runs once the buffers and sizes are set: it may stop the
// render or fill the output itself, and it sees the raw plane when asked.
TEST(RefractionRender, PrepareSurfaceCanStopOrFillTheOutput) {
  auto input = fxtest::TestPicture(12, 10);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  bool had_raw = true;
  op.prepare = [&](fx::RefractionParams& p, fx::RefractionBuffers& b) {
    EXPECT_EQ(p.width, 12);
    EXPECT_EQ(p.height, 10);
    EXPECT_EQ(p.inv_height, 1.0f / 9);
    had_raw = b.RawHeights(9) != nullptr;
    return fx::SurfacePrep::kStop;
  };
  EXPECT_EQ(Render(op), nullptr);
  EXPECT_EQ(op.outcome, RefractionOutcome::kStopped);
  EXPECT_TRUE(op.passes.empty());
  EXPECT_FALSE(had_raw);

  op.settings.raw_heights = true;
  op.prepare = [&](fx::RefractionParams& p, fx::RefractionBuffers& b) {
    had_raw = b.RawHeights(9) != nullptr;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) fxtest::SetPixel(*p.output, x, y, Rgba{1, 2, 3, 4});
    return fx::SurfacePrep::kOutputDone;
  };
  auto out = Render(op);
  ASSERT_TRUE(out);
  EXPECT_TRUE(had_raw);
  EXPECT_EQ(op.outcome, RefractionOutcome::kOutputDone);
  EXPECT_TRUE(op.passes.empty());
  EXPECT_EQ(fxtest::PixelAt(*out, 11, 9), (Rgba{1, 2, 3, 4}));
}

// FinishSurface runs once per render on the calling thread, after every
// band of pass 1 and before pass 2, and not when pass 1 was aborted.
TEST(RefractionRender, FinishSurfaceFollowsEveryBandOfTheHeightPass) {
  auto input = fxtest::TestPicture(12, 10);
  RefractionTestOp op;
  op.InputImage->Connect(input.get());
  op.surface = [](int i, int width, float* h) {
    if (i < 9) std::fill(h, h + width, 0.5f + 0.01f * static_cast<float>(i));
  };
  int calls = 0;
  bool rows_done = true;
  std::size_t passes_before = 0;
  const std::thread::id caller = std::this_thread::get_id();
  op.finish = [&](const fx::RefractionParams& p, fx::RefractionBuffers& b) {
    ++calls;
    passes_before = op.passes.size();
    EXPECT_EQ(std::this_thread::get_id(), caller);
    for (int i = 0; i < 9; ++i)
      rows_done = rows_done && b.Heights(i)[p.width - 1] == 0.5f + 0.01f * static_cast<float>(i);
    std::copy(b.Heights(8), b.Heights(8) + p.width, b.Heights(9));
  };
  auto out = Render(op, 10);
  ASSERT_TRUE(out);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(rows_done);
  EXPECT_EQ(passes_before, 1u);  // pass 1 only

  op.TestMode.abort_after_rows = 3;
  EXPECT_EQ(Render(op, 10), nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace

// The picture of a flat surface and of lit, aberrated waves with wrapped
// edges, pinned so that speed work cannot change it unnoticed; the same for
// 1 and 7 bands.
TEST(RefractionPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool waves;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 10384091744424944165u}, Case{true, 5390293113759843105u}}) {
    for (int bands : {1, 7}) {
      RefractionTestOp op;
      op.InputImage->Connect(input.get());
      if (c.waves) {
        op.settings.fill_mode = fx::kFillWrap;
        op.settings.index = 1.45f;
        op.settings.chroma = 0.01f;
        op.settings.highlight = 1;
        op.settings.gloss = 45;
        op.settings.light_x = 86;
        op.settings.light_y = 6;
        op.settings.light_z = 4.8f;
        op.surface = [](int i, int width, float* h) {
          for (int j = 0; j < width; ++j)
            h[j] = 0.5f + 0.02f * static_cast<float>(std::sin(j * 4 * 2 * kPi / 95) * std::sin(i * 4 * 2 * kPi / 63));
        };
      }
      auto out = Render(op, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << "waves " << c.waves << ", " << bands << " bands";
    }
  }
}
