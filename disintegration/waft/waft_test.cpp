#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "disintegration/waft/colour_mass.h"
#include "disintegration/waft/flow_field.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/mismatch/size_mismatch.h"
#include "shared/particles/particle_drawing.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAreArray;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const fx::AbortTest kNever = [] { return false; };

// A control whose grey grows by 3 per column: its gradient points right.
fxtest::ImagePtr RampControl(int width, int height, int per_column = 3) {
  return fxtest::MakeImage(width, height, [per_column](int x, int) {
    const auto g = static_cast<std::uint8_t>(per_column * x);
    return Rgba{g, g, g, 255};
  });
}

// The input rotated right by dx columns and down by dy rows (negative: left
// or up), opaque where the colour mass arrived whole. With black edges the
// columns or rows that came in from outside are transparent black.
fxtest::ImagePtr Rolled(const Image& in, int dx, int dy, bool black_edges = false) {
  const int w = in.Width, h = in.Height;
  return fxtest::MakeImage(w, h, [&](int x, int y) {
    const int sx = x - dx, sy = y - dy;
    if (black_edges && (sx < 0 || sx >= w || sy < 0 || sy >= h)) return Rgba{};
    Rgba p = fxtest::PixelAt(in, ((sx % w) + w) % w, ((sy % h) + h) % h);
    p.a = 255;
    return p;
  });
}

// ---- Registration and panel

TEST(WaftRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs("WaftOp", "WaftPlugIn", 0x8001007Fu,
                                    {RegClassId(0x8001007F), RegTag03(3), RegTag11(168), RegCategory("Tray6"),
                                     RegShortName("Wft"), RegDescription("For \"waft\" image disintegration"),
                                     RegName("Waft"), RegHelpFile("Tray6.hlp"), RegOrderCode(0x01010603)});
}

TEST(WaftPanel, DeclaresItsInputsInPanelOrder) {
  fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
  std::vector<std::uint32_t> ids;
  for (const auto& in : waft.Op().Inputs()) ids.push_back(in->Id());
  EXPECT_THAT(ids, ElementsAreArray({FourCC("Rese"), FourCC("Fiel"), FourCC("Comp"), FourCC("Dens"), FourCC("Over"),
                                     FourCC("Oplu"), FourCC("Wrap"), FourCC("Maxv"), FourCC("Smoo"), FourCC("Spas"),
                                     FourCC("Grad"), FourCC("Norm"), FourCC("Revv"), FourCC("Swir"), FourCC("SwAm"),
                                     ImageInputId[0], ImageInputId[1], ImageInputId[2]}));
  EXPECT_EQ(FourCC("Rese"), 0x65736552u);
  ASSERT_EQ(waft.Op().Outputs().size(), 1u);
  EXPECT_EQ(waft.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(waft.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(waft.Op().BaseWordA, 2u);
  EXPECT_EQ(waft.Op().BaseWordB, 0u);

  EXPECT_EQ(waft.In("Restart flow").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  struct SliderRow {
    const char* label;
    double low, shown, value;
  };
  for (const SliderRow& s : {SliderRow{"Front thin", 0, 100, 0}, SliderRow{"Flow rate", 0, 5, 1},
                             SliderRow{"Smoothing", 1, 50, 5}, SliderRow{"Average number of passes", 0, 10, 1},
                             SliderRow{"Swirl density", 0, 100, 0}, SliderRow{"Swirl magnitude", 0, 100, 1}}) {
    EXPECT_EQ(waft.In(s.label).Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low),
                                                InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  struct ComboRow {
    const char* label;
    const char* first;
    const char* second;
  };
  for (const ComboRow& c : {ComboRow{"Flow", "Generate flow once", "Generate flow for each frame"},
                            ComboRow{"Background", "Black background", "Reveal background image"},
                            ComboRow{"Flow style", "Thin lines", "Stretch the lines"},
                            ComboRow{"Flow treatment", "Opaque", "Luminous"},
                            ComboRow{"Edge treatment", "Wrap edges", "Black edges"},
                            ComboRow{"Flow direction", "Use image gradients", "Use image tangents"},
                            ComboRow{"Normalisation", "Magnitude + direction", "Direction only"},
                            ComboRow{"Motion direction", "Forward motion", "Reverse motion"}}) {
    EXPECT_EQ(waft.In(c.label).Tags(),
              (TagList{InpPanelControl(ComboControl), InpComboEntry(c.first), InpComboEntry(c.second)}))
        << c.label;
    EXPECT_EQ(waft.In(c.label).NumberAt(0), 0) << c.label;
  }
  EXPECT_TRUE(waft.In("Input").Tags().Empty());
  EXPECT_EQ(waft.In("Control(optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(waft.In("Background(optional)").Tags(), (TagList{InpOptional(0)}));
}

// ---- The flow field

// The gradient as a correlation of the luminance with the Sobel kernel / 4,
// dilated by c, reads held to the picture, over 5120.
void ReferenceGradient(const std::vector<double>& l, int w, int h, int c, std::vector<double>& gx,
                       std::vector<double>& gy) {
  static constexpr double kX[3][3] = {{-0.25, 0, 0.25}, {-0.5, 0, 0.5}, {-0.25, 0, 0.25}};
  gx.assign(static_cast<std::size_t>(w) * h, 0);
  gy.assign(gx.size(), 0);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      double sx = 0, sy = 0;
      for (int a = -1; a <= 1; ++a) {
        for (int b = -1; b <= 1; ++b) {
          const double v = l[std::clamp(i + a * c, 0, h - 1) * w + std::clamp(j + b * c, 0, w - 1)];
          sx += kX[a + 1][b + 1] * v;
          sy += kX[b + 1][a + 1] * v;  // the transposed kernel
        }
      }
      gx[i * w + j] = sx / 5120;
      gy[i * w + j] = sy / 5120;
    }
  }
}

TEST(WaftField, TheGradientIsTheDilatedSobelOverTheLuminance) {
  const int w = 9, h = 7;
  crt::srand(5);
  auto control = fxtest::MakeImage(w, h, [](int, int) {
    return Rgba{static_cast<std::uint8_t>(crt::rand() & 255), static_cast<std::uint8_t>(crt::rand() & 255),
                static_cast<std::uint8_t>(crt::rand() & 255), 255};
  });
  std::vector<float> l(w * h);
  ASSERT_TRUE(fx::ControlLuminance(*control, l.data(), kNever));
  EXPECT_EQ(l[2 * w + 3], 3.0f * fxtest::PixelAt(*control, 3, 2).r + 5.0f * fxtest::PixelAt(*control, 3, 2).g +
                              2.0f * fxtest::PixelAt(*control, 3, 2).b);
  const std::vector<double> ld(l.begin(), l.end());
  for (int c : {0, 1, 2, 5, 12}) {
    for (bool tangents : {false, true}) {
      SCOPED_TRACE("c " + std::to_string(c) + (tangents ? " tangents" : " gradients"));
      std::vector<double> gx, gy;
      ReferenceGradient(ld, w, h, c, gx, gy);
      std::vector<float> x(w * h, 0), y(w * h, 0);
      fx::FlowFieldParams p;
      p.radius = c;
      p.tangents = tangents;
      ASSERT_TRUE(fx::GradientFlow(l.data(), w, h, p, x.data(), y.data(), kNever));
      for (int n = 0; n < w * h; ++n) {
        const double ex = tangents ? -gy[n] : gx[n], ey = tangents ? gx[n] : gy[n];
        EXPECT_NEAR(x[n], ex, 1e-6 * std::max(1.0, std::fabs(ex))) << n;
        EXPECT_NEAR(y[n], ey, 1e-6 * std::max(1.0, std::fabs(ey))) << n;
      }
    }
  }
}

TEST(WaftField, APassSumsEachInnerNeighbourhoodAndCopiesTheEdges) {
  // 4 x 3: one inner row, two inner columns.
  const int w = 4, h = 3;
  const std::vector<float> in = {1, 2, 3, 4,  //
                                 5, 6, 7, 8,  //
                                 9, 10, 11, 12};
  fx::FloatPlane plane = fx::NewPlane(w * h), spare = fx::NewPlane(w * h);
  std::copy(in.begin(), in.end(), plane.get());
  ASSERT_TRUE(fx::SmoothFlow(plane, spare, w, h, 1, kNever));
  // Inner sums 54 and 63; rows 0 and 2 copy row 1; columns 0 and 3 copy 1 and 2.
  EXPECT_THAT(std::vector<float>(plane.get(), plane.get() + w * h),
              ElementsAreArray({54.0f, 54.0f, 63.0f, 63.0f, 54.0f, 54.0f, 63.0f, 63.0f, 54.0f, 54.0f, 63.0f, 63.0f}));
  // A second pass sums the first's result: 9 x 54 + ... of the 3 x 3 around (1, 1).
  ASSERT_TRUE(fx::SmoothFlow(plane, spare, w, h, 1, kNever));
  EXPECT_EQ(plane[5], 6 * 54.0f + 3 * 63.0f);
  // Too narrow or too low for a 3 x 3 sum: left alone.
  for (auto [pw, ph] : {std::pair{2, 5}, std::pair{5, 2}, std::pair{1, 1}}) {
    fx::FloatPlane small = fx::NewPlane(pw * ph), scratch = fx::NewPlane(pw * ph);
    std::iota(small.get(), small.get() + pw * ph, 1.0f);
    ASSERT_TRUE(fx::SmoothFlow(small, scratch, pw, ph, 3, kNever));
    for (int n = 0; n < pw * ph; ++n) EXPECT_EQ(small[n], n + 1.0f) << pw << "x" << ph;
  }
}

struct Field {
  std::vector<float> x, y;
  float Length(int n) const { return std::hypot(x[n], y[n]); }
};
Field BuildField(const Image& control, const fx::FlowFieldParams& p) {
  const int n = control.Width * control.Height;
  fx::FloatPlane x = fx::NewPlane(n), y = fx::NewPlane(n), sx = fx::NewPlane(n), sy = fx::NewPlane(n);
  fx::GradientNoise noise;
  noise.SeedGradients(665);
  EXPECT_TRUE(fx::BuildFlowField(control, p, noise, x, y, sx, sy, kNever));
  return {std::vector<float>(x.get(), x.get() + n), std::vector<float>(y.get(), y.get() + n)};
}

TEST(WaftField, NormalisationGivesUnitVectorsOrKeepsTheProportions) {
  // On the ramp the gradient is 60 c / 5120 across the inner columns; the
  // border columns' stencils are held to the picture and span less.
  const int w = 12, h = 5;
  auto control = RampControl(w, h);
  fx::FlowFieldParams p;
  p.radius = 2;
  p.passes = 0;
  for (bool unit : {true, false}) {
    p.unit_vectors = unit;
    const Field f = BuildField(*control, p);
    for (int i = 0; i < h; ++i) {
      for (int j = 0; j < w; ++j) {
        const int n = i * w + j;
        EXPECT_EQ(f.y[n], 0) << n;
        const bool inner = j >= 2 && j <= w - 3;
        if (unit) {
          EXPECT_EQ(f.x[n], 1.0f) << n;
        } else if (inner) {
          EXPECT_NEAR(f.x[n], 1.0f, 1e-6) << n;
        } else {
          const float span = static_cast<float>(std::min(j, 2) + std::min(w - 1 - j, 2)) / 4;
          EXPECT_NEAR(f.x[n], span, 1e-6) << n;
        }
      }
    }
  }
}

TEST(WaftField, SwirlStirsAUniformControlAndReversalNegatesEverything) {
  auto flat = fxtest::MakeImage(20, 12, Rgba{128, 128, 128, 255});
  fx::FlowFieldParams p;
  for (float density : {0.0f, 0.1f}) {
    p.swirl_density = density;
    const Field f = BuildField(*flat, p);
    EXPECT_THAT(f.x, ::testing::Each(0.0f)) << density;
    EXPECT_THAT(f.y, ::testing::Each(0.0f)) << density;
  }
  p.swirl_density = 60;
  const Field forward = BuildField(*flat, p);
  int moving = 0;
  for (std::size_t n = 0; n < forward.x.size(); ++n) moving += forward.Length(n) > 0.99f;
  EXPECT_GT(moving, 200);  // unit vectors almost everywhere
  p.reverse = true;
  const Field reversed = BuildField(*flat, p);
  for (std::size_t n = 0; n < forward.x.size(); ++n) {
    EXPECT_EQ(reversed.x[n], -forward.x[n]);
    EXPECT_EQ(reversed.y[n], -forward.y[n]);
  }
}

TEST(WaftField, AnAbortStopsTheBuildAtARow) {
  auto control = RampControl(10, 6);
  fx::FloatPlane x = fx::NewPlane(60), y = fx::NewPlane(60), sx = fx::NewPlane(60), sy = fx::NewPlane(60);
  fx::GradientNoise noise;
  int rows = 0;
  fx::FlowFieldParams p;
  p.swirl_density = 10;
  p.reverse = true;
  // Every row test of the build: luminance, gradient, two smoothings,
  // normalise, swirl, normalise and reversal.
  EXPECT_TRUE(fx::BuildFlowField(*control, p, noise, x, y, sx, sy, [&] { return ++rows, false; }));
  EXPECT_EQ(rows, 6 + 6 + 4 + 4 + 6 + 6 + 6 + 6);
  for (int stop = 1; stop <= rows; ++stop) {
    int tested = 0;
    EXPECT_FALSE(fx::BuildFlowField(*control, p, noise, x, y, sx, sy, [&] { return ++tested >= stop; })) << stop;
    EXPECT_EQ(tested, stop);
  }
}

// ---- Sub-steps and the splat

std::vector<float> SubStepList(float step) {
  const fx::SubSteps s = fx::SplitStep(step);
  std::vector<float> list(s.whole, 1.0f);
  if (s.last > 0) list.push_back(s.last);
  return list;
}

TEST(WaftAdvection, AStepSplitsIntoUnitSubStepsAndARemainder) {
  struct Case {
    float step;
    std::vector<float> sub_steps;
  };
  const Case cases[] = {{2.5f, {1, 1, 0.5f}},
                        {2, {1, 1}},
                        {3, {1, 1, 1}},
                        {1.005f, {1}},
                        {1, {1}},
                        {0.5f, {0.5f}},
                        {0.0111f, {0.0111f}},
                        {0.00972f, {}},
                        {0, {}},
                        {-3, {}},
                        {std::numeric_limits<float>::quiet_NaN(), {}}};
  for (const Case& c : cases) EXPECT_EQ(SubStepList(c.step), c.sub_steps) << c.step;
  // The widths' steps at rate 1: 7 pixels move nothing, 8 move; 72 at 10 is 1.
  EXPECT_EQ(SubStepList(static_cast<float>(7 * 0.001388888888888889)).size(), 0u);
  EXPECT_EQ(SubStepList(static_cast<float>(8 * 0.001388888888888889)).size(), 1u);
  EXPECT_EQ(static_cast<float>(72 * 0.001388888888888889 * 10), 1.0f);
  // A step beyond the cap moves as far as the cap.
  for (float huge : {5000.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(fx::SplitStep(huge), (fx::SubSteps{4095, 1.0f})) << huge;
  }
}

struct Planes {
  explicit Planes(int w, int h, float mass = 0) : w(w), h(h) {
    EXPECT_TRUE(p.Allocate(static_cast<std::size_t>(w) * h));
    for (float* plane : {p.red.get(), p.green.get(), p.blue.get()}) std::fill_n(plane, w * h, 0.0f);
    std::fill_n(p.mass.get(), w * h, mass);
  }
  fx::ColourMass View() const { return fx::ColourMass::Of(p); }
  double MassSum() const { return std::accumulate(p.mass.get(), p.mass.get() + w * h, 0.0); }
  int w, h;
  fx::MassPlanes p;
};

TEST(WaftAdvection, AShareGoesToEachNeighbourInTheDirectionOfTheFlow) {
  // One pixel of mass 200 at (0, 0) moving by (0.25, -0.5): up wraps to the
  // last row.
  const int w = 4, h = 3;
  for (bool wrap : {true, false}) {
    Planes from(w, h), into(w, h);
    from.p.mass[0] = 200;
    from.p.red[0] = 100;
    std::vector<float> fx(w * h, 0.25f), fy(w * h, -0.5f);
    fx::AdvectMass(from.View(), fx.data(), fy.data(), w, h, 1, wrap, fx::kThinLines, into.View());
    std::vector<float> expected(w * h, 0);
    expected[0] = 200 * 0.375f;
    expected[1] = 200 * 0.125f;
    if (wrap) {
      expected[2 * w] = 200 * 0.375f;
      expected[2 * w + 1] = 200 * 0.125f;
    }
    EXPECT_THAT(std::vector<float>(into.p.mass.get(), into.p.mass.get() + w * h), ElementsAreArray(expected)) << wrap;
    EXPECT_EQ(into.p.red[1], 100 * 0.125f);
  }
}

TEST(WaftAdvection, MassIsKeptWithWrapAndLostOnlyOffTheEdgesWithout) {
  const int w = 13, h = 9;
  // Uniform flow (0.25, -0.5) on uniform mass: inside the picture lands (W -
  // 0.25) (H - 0.5) of every pixel's unit of mass.
  for (bool wrap : {true, false}) {
    Planes from(w, h, 255), into(w, h);
    std::vector<float> fx(w * h, 0.25f), fy(w * h, -0.5f);
    fx::AdvectMass(from.View(), fx.data(), fy.data(), w, h, 1, wrap, fx::kThinLines, into.View());
    EXPECT_NEAR(into.MassSum(), wrap ? 255.0 * w * h : 255.0 * (w - 0.25) * (h - 0.5), 1e-9 * w * h) << wrap;
  }
  // A field of any vectors, some beyond a pixel, some not numbers: with wrap
  // the mass is kept to float rounding.
  Planes from(w, h), into(w, h);
  std::vector<float> fx(w * h), fy(w * h);
  crt::srand(9);
  for (int n = 0; n < w * h; ++n) {
    from.p.mass[n] = static_cast<float>(crt::rand() % 600);
    fx[n] = (crt::rand() - 16384) / 8000.0f;
    fy[n] = (crt::rand() - 16384) / 8000.0f;
  }
  fx[3] = std::numeric_limits<float>::quiet_NaN();
  fy[7] = std::numeric_limits<float>::infinity();
  fx[8] = 1e30f;
  fx::AdvectMass(from.View(), fx.data(), fy.data(), w, h, 0.7f, true, fx::kThinLines, into.View());
  EXPECT_NEAR(into.MassSum(), from.MassSum(), 1e-5 * from.MassSum());
}

TEST(WaftAdvection, DisplacementsAreHeldToOnePixelAndUnusableOnesDoNotMove) {
  const int w = 5, h = 4;
  const auto moved = [&](float vx, float vy, float s) {
    Planes from(w, h), into(w, h);
    crt::srand(2);
    for (int n = 0; n < w * h; ++n) from.p.mass[n] = static_cast<float>(crt::rand() % 256);
    std::vector<float> fx(w * h, vx), fy(w * h, vy);
    fx::AdvectMass(from.View(), fx.data(), fy.data(), w, h, s, false, fx::kThinLines, into.View());
    return std::vector<float>(into.p.mass.get(), into.p.mass.get() + w * h);
  };
  EXPECT_EQ(moved(1e30f, -7, 1), moved(1, -1, 1));
  EXPECT_EQ(moved(3, 0.5f, 1e20f), moved(1, 1, 1));
  const std::vector<float> still = moved(0, 0, 1);
  const float kNaNf = std::numeric_limits<float>::quiet_NaN(), kInff = std::numeric_limits<float>::infinity();
  for (auto [vx, vy, s] : {std::tuple{kNaNf, kNaNf, 1.0f}, std::tuple{kInff, -kInff, 1.0f},
                           std::tuple{0.5f, 0.5f, kNaNf}, std::tuple{-0.0f, -0.0f, 1.0f}}) {
    EXPECT_EQ(moved(vx, vy, s), still) << vx << "," << vy << " x " << s;
  }
}

TEST(WaftAdvection, StretchingRenormalisesAndFillsHolesFromTheLastPixelWithMass) {
  // Row order: mass, hole, hole, mass, hole.
  const int w = 5, h = 1;
  Planes acc(w, h), out(w, h);
  const float mass[] = {510, 0, 0.00005f, 127.5f, 0};
  const float red[] = {255, 0, 9, 100, 0};
  for (int n = 0; n < w; ++n) {
    acc.p.mass[n] = mass[n];
    acc.p.red[n] = red[n];
  }
  fx::NormaliseMassRows(acc.View(), out.View(), w, {0, 1}, fx::kStretchLines, {});
  EXPECT_THAT(std::vector<float>(out.p.red.get(), out.p.red.get() + w),
              ElementsAreArray({127.5f, 127.5f, 127.5f, 200.0f, 200.0f}));
  EXPECT_THAT(std::vector<float>(out.p.mass.get(), out.p.mass.get() + w), ::testing::Each(255.0f));
  // The carry of a pass starting at pixel 3 comes from pixel 0; before any
  // mass it is what came before.
  EXPECT_EQ(fx::StretchCarry(acc.View(), 0, 3, {}).red, 127.5f);
  EXPECT_EQ(fx::StretchCarry(acc.View(), 1, 3, {1, 2, 3, 4}).red, 1.0f);
  // Thin lines keep the values, and no mass gives nothing.
  fx::NormaliseMassRows(acc.View(), out.View(), w, {0, 1}, fx::kThinLines, {});
  EXPECT_THAT(std::vector<float>(out.p.red.get(), out.p.red.get() + w), ElementsAreArray({255, 0, 9, 100, 0}));
  EXPECT_THAT(std::vector<float>(out.p.mass.get(), out.p.mass.get() + w), ElementsAreArray(mass));
}

// ---- The layer pixel

TEST(WaftOutput, TheLayerPixelDarkensPartialMassAndHoldsPiledMass) {
  struct Case {
    float red, d, k;
    fx::FlowTreatment treatment;
    int alpha, out_red;
  };
  const Case cases[] = {
      {200, 0.01f, 1, fx::kOpaque, 0, 0},           // too little mass
      {100, 127.5f, 1, fx::kOpaque, 127, 50},        // 127.5 x 100 / 255: half mass, a quarter of the colour
      {100, 127.5f, 1, fx::kLuminous, 127, 50},      //
      {33, 255, 1, fx::kOpaque, 255, 33},            // (255 x 33) / 255 keeps the level
      {600, 510, 1, fx::kOpaque, 255, 255},          // piled: 600 / 510 x 255 = 300, held
      {400, 510, 1, fx::kOpaque, 255, 200},          // piled: the mean colour
      {400, 510, 1, fx::kLuminous, 255, 255},        // piled: 400 at full coverage, held
      {200, 255, 0.5f, fx::kOpaque, 127, 100},       // front thin 50
      {200, 600, 0.5f, fx::kOpaque, 127, 42},        // 200 x (0.5 / 600) x 255
      {200, 255, -2, fx::kLuminous, 0, 0},           // front thin above 100
      {3e38f, 3e38f, 1, fx::kLuminous, 255, 255},    // beyond int
      {3e38f, 200, 1e30f, fx::kOpaque, 255, 255},    //
      {1e30f, 3e38f, 1, fx::kOpaque, 255, 0},        //
  };
  for (const Case& c : cases) {
    std::uint8_t layer[4] = {1, 2, 3, 4};
    fx::LayerPixel(c.red, 0, c.red, c.d, c.k, c.treatment, layer);
    EXPECT_EQ(layer[fx::kLayerAlpha], c.alpha) << c.red << " " << c.d << " " << c.k << " " << c.treatment;
    EXPECT_EQ(layer[fx::kLayerRed], c.out_red) << c.red << " " << c.d << " " << c.k << " " << c.treatment;
    EXPECT_EQ(layer[fx::kLayerBlue], c.out_red);
    EXPECT_EQ(layer[fx::kLayerGreen], 0);
  }
  std::uint8_t layer[4] = {1, 2, 3, 4};
  fx::LayerPixel(std::nanf(""), std::nanf(""), 7, 300, std::nanf(""), fx::kOpaque, layer);
  EXPECT_THAT(layer, ::testing::Each(0));
}

// ---- The operator

struct Waft : ::testing::Test {
  static fxtest::ImagePtr Render(fxtest::OperatorHarness& h, const fxtest::RunOptions& options = fxtest::Bands(1)) {
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.image, nullptr);
    if (result.image) {
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
    }
    return std::move(result.image);
  }
  static std::vector<std::uint8_t> RenderBytes(fxtest::OperatorHarness& h,
                                               const fxtest::RunOptions& options = fxtest::Bands(1)) {
    const fxtest::ImagePtr out = Render(h, options);
    return out ? fxtest::Bytes(*out) : std::vector<std::uint8_t>{};
  }
  // Nothing handed over, and no failure.
  static void ExpectNothing(fxtest::OperatorHarness& h, const fxtest::RunOptions& options) {
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.image, nullptr);
  }
};

// Every byte value in every channel: red runs 0..255 in row order, green
// backwards, blue by steps of 7, alpha too.
fxtest::ImagePtr AllValues() {
  return fxtest::MakeImage(16, 16, [](int x, int y) {
    const int v = 16 * y + x;
    return Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                static_cast<std::uint8_t>((7 * v) & 255), static_cast<std::uint8_t>((7 * v) & 255)};
  });
}

TEST_F(Waft, WithoutFlowTheOutputIsTheInputMadeOpaque) {
  // A uniform control gives no field; a rate of 0 or a picture narrower than
  // 8 pixels at rate 1 gives no motion. Either way every level comes back.
  auto input = AllValues();
  auto flat = fxtest::MakeImage(16, 16, Rgba{90, 90, 90, 255});
  auto expected = Rolled(*input, 0, 0);
  struct Case {
    const char* what;
    double rate, swirl;
    bool flat_control;
  };
  for (const Case& c : {Case{"uniform control", 3, 0, true}, Case{"swirl at 0.1", 3, 0.1, true},
                        Case{"rate 0", 0, 0, false}}) {
    fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
    waft.Connect("Input", *input);
    if (c.flat_control) waft.Connect("Control(optional)", *flat);
    waft.Set("Flow rate", c.rate);
    waft.Set("Swirl density", c.swirl);
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*expected)) << c.what;
  }
  auto narrow = RampControl(7, 5, 30);
  fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
  waft.Connect("Input", *narrow);
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*narrow, 0, 0)));
}

// 72 pixels at rate 10 make a step of exactly one pixel, and a ramp control
// a field of exactly (1, 0): every request rolls the picture by one.
struct ExactShift : Waft {
  ExactShift() {
    waft.Connect("Input", *input);
    waft.Connect("Control(optional)", *ramp);
    waft.Set("Flow rate", 10);
  }
  fxtest::ImagePtr input = fxtest::TestPicture(72, 8);
  fxtest::ImagePtr ramp = RampControl(72, 8);
  fxtest::OperatorHarness waft{"WaftOp", "WaftPlugIn"};
};

TEST_F(ExactShift, EachRequestMovesThePictureOnePixelAlongTheField) {
  struct Case {
    const char* setting;
    int dx, dy;
    bool black;
  };
  const Case cases[] = {{"", 1, 0, false},
                        {"Edge treatment", 1, 0, true},
                        {"Motion direction", -1, 0, false},
                        {"Flow direction", 0, 1, false},
                        {"Flow style", 1, 0, false}};
  for (const Case& c : cases) {
    fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
    waft.Connect("Input", *input);
    waft.Connect("Control(optional)", *ramp);
    waft.Set("Flow rate", 10);
    if (*c.setting) waft.Set(c.setting, 1);
    for (int n = 1; n <= 3; ++n) {
      auto out = Render(waft);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*Rolled(*input, n * c.dx, n * c.dy, c.black)))
          << c.setting << " request " << n;
    }
  }
}

TEST_F(ExactShift, TheBackgroundShowsWhereNoColourIsAndFrontThinFadesTheColour) {
  auto background = fxtest::MakeImage(72, 8, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(3 * x), static_cast<std::uint8_t>(30 * y), 200, 180};
  });
  waft.Connect("Background(optional)", *background);
  waft.Set("Edge treatment", 1);
  // Black background: the background is not shown.
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, 1, 0, true)));
  waft.Set("Background", 1);
  auto out = Render(waft);
  ASSERT_TRUE(out);
  auto moved = Rolled(*input, 2, 0, true);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 72; ++x) {
      EXPECT_EQ(fxtest::PixelAt(*out, x, y), x < 2 ? fxtest::PixelAt(*background, x, y) : fxtest::PixelAt(*moved, x, y))
          << x << "," << y;
    }
  }
  // Front thin 100: no colour at all.
  waft.Set("Front thin", 100);
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*background));
  waft.Set("Background", 0);
  EXPECT_THAT(RenderBytes(waft), ::testing::Each(0));
  // Front thin 50 over black: alpha 127, colours half of 255 x colour / 255.
  waft.Set("Front thin", 50);
  out = Render(waft);
  ASSERT_TRUE(out);
  moved = Rolled(*input, 5, 0, true);
  const Rgba p = fxtest::PixelAt(*moved, 40, 3);
  EXPECT_EQ(fxtest::PixelAt(*out, 40, 3), (Rgba{static_cast<std::uint8_t>(p.r * 127.5 / 255),
                                                static_cast<std::uint8_t>(p.g * 127.5 / 255),
                                                static_cast<std::uint8_t>(p.b * 127.5 / 255), 127}));
}

TEST_F(ExactShift, OnceTheFieldStaysAsBuiltAndEachFrameItFollowsTheControlOneRequestLate) {
  auto backwards = fxtest::MakeImage(72, 8, [](int x, int) {
    const auto g = static_cast<std::uint8_t>(3 * (71 - x));
    return Rgba{g, g, g, 255};
  });
  // Once: the reversed control changes nothing.
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, 1, 0)));
  waft.Connect("Control(optional)", *backwards);
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, 2, 0)));
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, 3, 0)));

  fxtest::OperatorHarness each("WaftOp", "WaftPlugIn");
  each.Connect("Input", *input);
  each.Connect("Control(optional)", *ramp);
  each.Set("Flow rate", 10);
  each.Set("Flow", 1);
  EXPECT_EQ(RenderBytes(each), fxtest::Bytes(*Rolled(*input, 1, 0)));
  each.Connect("Control(optional)", *backwards);
  EXPECT_EQ(RenderBytes(each), fxtest::Bytes(*Rolled(*input, 2, 0)));  // the field of the ramp
  EXPECT_EQ(RenderBytes(each), fxtest::Bytes(*Rolled(*input, 1, 0)));  // now of the reversed ramp
  EXPECT_EQ(RenderBytes(each), fxtest::Bytes(*Rolled(*input, 0, 0)));
}

TEST_F(ExactShift, RestartResetsTheColourAndTheFieldBeforeTheNextMove) {
  auto backwards = fxtest::MakeImage(72, 8, [](int x, int) {
    const auto g = static_cast<std::uint8_t>(3 * (71 - x));
    return Rgba{g, g, g, 255};
  });
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, n, 0)));
  // Ignored while the document is busy.
  waft.Doc().DocumentBusy = 1;
  waft.Change("Restart flow", 1);
  waft.Doc().DocumentBusy = 0;
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, 4, 0)));
  waft.Connect("Control(optional)", *backwards);
  waft.Change("Restart flow", 0);  // any value presses it
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, -1, 0)));
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, -2, 0)));
}

TEST_F(ExactShift, AnotherSizeOfControlOrBackgroundShowsTheMismatchAndMovesNothing) {
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, 1, 0)));
  auto mismatch = fxtest::MakeImage(72, 8);
  fx::SizeMismatchPicture(*mismatch);
  auto small = fxtest::MakeImage(71, 8);
  for (const char* label : {"Control(optional)", "Background(optional)"}) {
    waft.Connect(label, *small);
    EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*mismatch)) << label;
    waft.Connect(label, *ramp);
  }
  waft.Disconnect("Background(optional)");
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*input, 2, 0)));
  // A new input size starts afresh.
  auto half = fxtest::TestPicture(36, 8);
  auto half_ramp = RampControl(36, 8);
  waft.Connect("Input", *half);
  waft.Connect("Control(optional)", *half_ramp);
  waft.Set("Flow rate", 20);
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*half, 1, 0)));
  EXPECT_EQ(RenderBytes(waft), fxtest::Bytes(*Rolled(*half, 2, 0)));
}

TEST_F(Waft, OpaqueAndLuminousDifferOnlyWherePiledMassShows) {
  // Reverse motion on a V: the colour converges on the middle column.
  auto input = fxtest::TestPicture(40, 10);
  auto v = fxtest::MakeImage(40, 10, [](int x, int) {
    const auto g = static_cast<std::uint8_t>(6 * std::abs(x - 20));
    return Rgba{g, g, g, 255};
  });
  std::vector<fxtest::ImagePtr> outs;
  for (int treatment : {0, 1}) {
    fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
    waft.Connect("Input", *input);
    waft.Connect("Control(optional)", *v);
    waft.Set("Flow rate", 18);  // one pixel a frame
    waft.Set("Motion direction", 1);
    waft.Set("Flow treatment", treatment);
    for (int frame = 0; frame < 3; ++frame) outs.push_back(Render(waft));
  }
  ASSERT_TRUE(outs[2] && outs[5]);
  int differing = 0;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 40; ++x) {
      const Rgba opaque = fxtest::PixelAt(*outs[2], x, y), luminous = fxtest::PixelAt(*outs[5], x, y);
      if (opaque == luminous) continue;
      ++differing;
      // Piled mass: full coverage either way, brighter when luminous.
      EXPECT_EQ(opaque.a, 255);
      EXPECT_EQ(luminous.a, 255);
      EXPECT_GE(luminous.r, opaque.r);
      EXPECT_GE(luminous.g, opaque.g);
      EXPECT_GE(luminous.b, opaque.b);
    }
  }
  EXPECT_GT(differing, 5);
  // The converging columns are left with nothing: transparent black.
  EXPECT_EQ(fxtest::PixelAt(*outs[2], 0, 0), Rgba{});
}

// A field that empties the rows next to a still one: the row above the
// middle of a V moves up, the row below moves down.
struct SplittingRows : Waft {
  fxtest::ImagePtr input = fxtest::TestPicture(23, 30);
  fxtest::ImagePtr v = fxtest::MakeImage(23, 30, [](int, int y) {
    const auto g = static_cast<std::uint8_t>(8 * std::abs(y - 15));
    return Rgba{g, g, g, 255};
  });
  std::vector<std::vector<std::uint8_t>> Frames(const fxtest::RunOptions& options, int style, double swirl) {
    fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
    waft.Connect("Input", *input);
    waft.Connect("Control(optional)", *v);
    waft.Set("Flow rate", 48);  // 1.53 pixels a frame
    waft.Set("Smoothing", 2);
    waft.Set("Flow style", style);
    waft.Set("Swirl density", swirl);
    waft.Set("Swirl magnitude", 0.4);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int frame = 0; frame < 4; ++frame) frames.push_back(RenderBytes(waft, options));
    return frames;
  }
};

TEST_F(SplittingRows, StretchedLinesFillEmptyRowsFromThePixelBeforeThem) {
  fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
  waft.Connect("Input", *input);
  waft.Connect("Control(optional)", *v);
  waft.Set("Flow rate", 720.0 / 23);  // one pixel a frame
  waft.Set("Smoothing", 2);
  waft.Set("Flow style", 1);
  waft.Set("Edge treatment", 1);
  auto out = Render(waft, fxtest::Bands(7));  // row 16 starts a band
  ASSERT_TRUE(out);
  // Row 15 stays, rows 14 and 16 are emptied: each of their pixels takes the
  // last pixel before it that had mass, the end of row 13 and of row 15.
  for (int x = 0; x < 23; ++x) {
    EXPECT_EQ(fxtest::PixelAt(*out, x, 14), fxtest::PixelAt(*out, 22, 13)) << x;
    EXPECT_EQ(fxtest::PixelAt(*out, x, 16), fxtest::PixelAt(*out, 22, 15)) << x;
  }
  EXPECT_EQ(fxtest::PixelAt(*out, 22, 15), fxtest::PixelAt(*Rolled(*input, 0, 0), 22, 15));
  // Thin lines leave them empty.
  waft.Set("Flow style", 0);
  waft.Change("Restart flow", 1);
  out = Render(waft, fxtest::Bands(7));
  ASSERT_TRUE(out);
  for (int x = 0; x < 23; ++x) {
    EXPECT_EQ(fxtest::PixelAt(*out, x, 14), Rgba{}) << x;
    EXPECT_EQ(fxtest::PixelAt(*out, x, 16), Rgba{}) << x;
  }
}

TEST_F(SplittingRows, ThePictureIsTheSameForAnyBandCount) {
  for (int style : {0, 1}) {
    for (double swirl : {0.0, 30.0}) {
      const auto one = Frames(fxtest::Bands(1), style, swirl);
      for (const fxtest::RunOptions& options : {fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(30),
                                                fxtest::Bands(64), fxtest::Sequential(7)}) {
        EXPECT_EQ(Frames(options, style, swirl), one)
            << "style " << style << ", swirl " << swirl << ", " << *options.num_proc_zq << " bands";
      }
    }
  }
}

// ---- Aborts, memory and extreme values

// The exact-shift fixture at two pixels a frame: a whole number of sub-steps
// always shows as a roll.
struct AbortedRender : Waft {
  std::unique_ptr<fxtest::OperatorHarness> Fresh(bool each_frame) {
    auto h = std::make_unique<fxtest::OperatorHarness>("WaftOp", "WaftPlugIn");
    h->Connect("Input", *input);
    h->Connect("Control(optional)", *ramp);
    h->Set("Flow rate", 20);
    h->Set("Flow", each_frame ? 1 : 0);
    return h;
  }
  // The columns by which the next request shows the input rolled, or -1.
  int RollOfNextRender(fxtest::OperatorHarness& h) {
    auto out = Render(h);
    if (!out) return -1;
    for (int n = 0; n <= 8; ++n) {
      if (fxtest::Bytes(*out) == fxtest::Bytes(*Rolled(*input, n, 0))) return n;
    }
    return -1;
  }
  fxtest::ImagePtr input = fxtest::TestPicture(72, 8);
  fxtest::ImagePtr ramp = RampControl(72, 8);
};

TEST_F(AbortedRender, AnAbortAnywhereLeavesWholeSubStepsAndRepeatsAnUnfinishedReset) {
  // The first request aborted at each of its row tests in turn, on its own
  // (the reset, the field, the sub-steps, the output) or after a restart,
  // with the field made once or for each frame. Nothing is handed over; the
  // next request shows the roll of the whole sub-steps kept, or, when the
  // reset or restart was cut short, starts again as the first request did.
  for (bool each_frame : {false, true}) {
    for (bool restart : {false, true}) {
      std::vector<int> rolls;
      for (long stop = 0;; ++stop) {
        auto h = Fresh(each_frame);
        int before = 0;
        if (restart) {
          before = RollOfNextRender(*h);
          ASSERT_EQ(before, 2);
          h->Change("Restart flow", 1);
        }
        const long images = fxtest::LiveImages();
        fxtest::RunOptions options = fxtest::Bands(1);
        options.abort_after_rows = stop;
        fxtest::RunResult aborted = h->Run(options);
        ASSERT_TRUE(aborted.ok) << aborted.error;
        if (aborted.image) break;  // past the last row test
        EXPECT_EQ(fxtest::LiveImages(), images);
        rolls.push_back(RollOfNextRender(*h));
        ASSERT_LT(stop, 1000);
      }
      SCOPED_TRACE(std::string(each_frame ? "each frame" : "once") + (restart ? ", restarted" : ""));
      // Cut short in the reset or the field: the next request moves 2 from
      // the start; between the sub-steps: 1 + 2; in the output or the next
      // field: 2 + 2.
      EXPECT_THAT(rolls, ::testing::Each(::testing::AnyOf(2, 3, 4)));
      EXPECT_THAT(rolls, ::testing::Contains(2));
      EXPECT_THAT(rolls, ::testing::Contains(3));
      EXPECT_THAT(rolls, ::testing::Contains(4));
      EXPECT_TRUE(std::is_sorted(rolls.begin(), rolls.end()));
    }
  }
}

TEST_F(AbortedRender, WithoutMemoryNothingIsHandedOverAndTheStateStays) {
  int failed = 0;
  for (int n = 1;; ++n) {
    auto h = Fresh(false);
    fxtest::FailNothrowAllocation(n);
    fxtest::RunResult result = h->Run(fxtest::Bands(1));
    const bool hit = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    ASSERT_TRUE(result.ok) << result.error;
    if (!hit) {
      EXPECT_TRUE(result.image);
      break;
    }
    ++failed;
    EXPECT_EQ(result.image, nullptr) << n;
    EXPECT_EQ(RollOfNextRender(*h), 2) << n;
    // The same after a first request and a restart.
    h->Change("Restart flow", 1);
    fxtest::FailNothrowAllocation(n);
    result = h->Run(fxtest::Bands(1));
    const bool hit_again = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    if (hit_again) {
      EXPECT_EQ(result.image, nullptr) << n;
      EXPECT_EQ(RollOfNextRender(*h), 2) << n;  // the restart is still to come
    }
    ASSERT_LT(n, 100);
  }
  EXPECT_GE(failed, 11);  // 4 accumulation planes, the layer, 6 kept planes
}

TEST_F(Waft, ExtremeSettingsAndSizesRenderAWholePicture) {
  struct Setting {
    const char* label;
    double value;
  };
  const Setting settings[] = {{"Flow rate", 1e30},       {"Flow rate", kInf},          {"Flow rate", kNaN},
                              {"Flow rate", -5},         {"Smoothing", 1e12},          {"Smoothing", -40},
                              {"Smoothing", kNaN},       {"Average number of passes", 1e9},
                              {"Average number of passes", kNaN}, {"Swirl density", 1e30},
                              {"Swirl magnitude", 1e38}, {"Swirl magnitude", kNaN},    {"Front thin", -1e30},
                              {"Front thin", 1e30},      {"Front thin", kNaN},         {"Flow", 7},
                              {"Flow style", -3},        {"Flow treatment", kNaN},     {"Normalisation", 1e20}};
  auto input = fxtest::TestPicture(9, 6);
  for (const Setting& s : settings) {
    fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
    waft.Connect("Input", *input);
    waft.Set("Flow rate", 30);
    waft.Set("Swirl density", 20);
    waft.Set(s.label, s.value);
    for (int frame = 0; frame < 2; ++frame) Render(waft, fxtest::Sequential(3));
  }
  // As many passes as the sums allow, however many are asked for.
  const auto passes = [&](double count) {
    fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
    waft.Connect("Input", *input);
    waft.Set("Flow rate", 30);
    waft.Set("Average number of passes", count);
    return RenderBytes(waft);
  };
  EXPECT_EQ(passes(1e9), passes(32));
  EXPECT_NE(passes(32), passes(1));
  // Pictures too small for a stencil or a 3 x 3 sum.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 6}, std::pair{6, 1}, std::pair{2, 2}, std::pair{3, 3}}) {
    auto small = fxtest::TestPicture(w, h);
    fxtest::OperatorHarness waft("WaftOp", "WaftPlugIn");
    waft.Connect("Input", *small);
    waft.Set("Flow rate", 2000);
    waft.Set("Swirl density", 50);
    for (int frame = 0; frame < 2; ++frame) Render(waft, fxtest::Bands(4));
  }
}

}  // namespace

// The picture at the defaults and with stretched, swirling, luminous lines
// along the tangents over a background, pinned so that speed work cannot
// change it unnoticed; the same for 1 and 7 bands.
TEST(WaftPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  auto background = fxtest::MakeImage(96, 64, Rgba{20, 40, 90, 255});
  struct Case {
    bool styled;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 17115066624160712141u}, Case{true, 7591150067376561953u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness waft{"WaftOp", "WaftPlugIn"};
      waft.Connect("Input", *input);
      if (c.styled) {
        waft.Connect("Background(optional)", *background);
        waft.Set("Background", 1);
        waft.Set("Flow style", 1);
        waft.Set("Flow treatment", 1);
        waft.Set("Flow direction", 1);
        waft.Set("Flow rate", 5);
        waft.Set("Swirl density", 40);
        waft.Set("Front thin", 20);
      }
      fxtest::ImagePtr out;
      for (int frame = 0; frame < 6; ++frame) out = std::move(waft.Run(fxtest::Bands(bands)).image);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << (c.styled ? "styled" : "defaults") << ", " << bands << " bands";
      if (const char* dump = std::getenv("WAFT_DUMP")) {
        const std::string path = std::string(dump) + (c.styled ? "_styled" : "_defaults") + std::to_string(bands);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const auto bytes = fxtest::Bytes(*out);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
  }
}
