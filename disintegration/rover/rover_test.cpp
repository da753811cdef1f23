#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disintegration/rover/rover_lens.h"
#include "frame/operator_table.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;

constexpr double kPi = 3.14159265358979323846;

// A gentle ramp in every colour, opaque: neighbours differ by at most 3.
fxtest::ImagePtr Ramp(int w, int h) {
  return fxtest::MakeImage(w, h, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(2 * x), static_cast<std::uint8_t>(3 * y),
                static_cast<std::uint8_t>(100 + x - y), 255};
  });
}

int MaxDifference(Rgba a, Rgba b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

struct RoverTest : ::testing::Test {
  fxtest::OperatorHarness rover{"RoverOp", "RoverPlugIn"};

  fxtest::ImagePtr Render(Image& input, const fxtest::RunOptions& options = {}) {
    rover.Connect("Input", input);
    fxtest::RunResult result = rover.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
  // A lens at the centre of the picture, no rim shading, no light.
  void Plain() {
    rover.SetPoint("Lens position", 0.5f, 0.5f);
    rover.Set("Edge shading", 0);
    rover.Set("Light intensity", 0);
  }
};

// ---- Registration and inputs

TEST_F(RoverTest, TableRowAndInputsAsThePanelShowsThem) {
  constexpr fx::OperatorInfo info = fx::OperatorInfoFor("RoverPlugIn");
  EXPECT_EQ(info.class_id, 0x80010081u);
  EXPECT_STREQ(info.name, "Rover");
  EXPECT_STREQ(info.short_name, "Rov");
  EXPECT_STREQ(info.description, "For a magnifying lens effect");
  EXPECT_STREQ(info.package, "Tray6");
  EXPECT_EQ(info.order_code, 0x01010605u);
  EXPECT_EQ(rover.Class().ClassId(), 0x80010081u);

  const Operator& op = rover.Op();
  ASSERT_EQ(op.Inputs().size(), 27u);
  Input* centre = op.Inputs()[0].get();
  Input* radius = op.Inputs()[1].get();
  Input* rotation = op.Inputs()[5].get();
  const auto slider = [](double low, double shown, double value) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(shown), InpDefault(value)};
  };
  const auto colour = [](int index) {
    TagList tags{InpPanelControl(ColourControl)};
    if (index == 0) tags.Add(InpGroupTitle("Light color"));
    tags.Add(InpGroup(1));
    tags.Add(InpGroupIndex(index));
    tags.Add(InpLowLimit(0));
    tags.Add(InpHighLimit(1));
    tags.Add(InpDefault(1));
    return tags;
  };
  TagList clear = slider(0, 2, 0.14);
  clear.Add(InpViewControl(CircleControl));
  clear.Add(InpAttachedTo(centre));
  struct Row {
    const char* label;
    std::uint32_t id;
    std::uint32_t type;
    TagList tags;
  };
  const Row rows[] = {
      {"Lens position",
       FourCC("Cent"),
       PointType,
       {InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpAttachedTo(radius),
        InpAttachedTo(rotation)}},
      {"Lens clear radius", FourCC("ClrR"), NumberType, clear},
      {"Lens edge width", FourCC("EdgW"), NumberType, slider(0.005, 5, 0.03)},
      {"Magnification", FourCC("Magn"), NumberType, slider(0.05, 100, 2)},
      {"Lens distortion", FourCC("Dist"), NumberType, slider(0.1, 10, 1)},
      {"Lens rotation",
       FourCC("Rota"),
       NumberType,
       {InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(0),
        InpViewControl(AngleControl), Tag10000005(3600), Tag10000064(450), InpAttachedTo(centre)}},
      {"Lens height", FourCC("Heig"), NumberType, slider(0, 1, 0.1)},
      {"Lens shape",
       FourCC("Shap"),
       NumberType,
       {InpPanelControl(ComboControl), InpComboEntry("Circle"), InpComboEntry("Ellipse"),
        InpComboEntry("N-Shape")}},
      {"Lens eccentricity", FourCC("Ecce"), NumberType, slider(0, 100, 70)},
      {"N sides", FourCC("NSid"), NumberType, slider(1, 20, 3)},
      {"Chromatic aberration", FourCC("Chro"), NumberType, slider(0, 100, 0)},
      {"Back blur", FourCC("BBlu"), NumberType, slider(0.1, 100, 1)},
      {"Lens blur", FourCC("LBlu"), NumberType, slider(0.1, 100, 1)},
      {"Edge shading", FourCC("EdgS"), NumberType, slider(0, 100, 50)},
      {"Edge sharpness", FourCC("EdSh"), NumberType, slider(0.5, 20, 20)},
      {"Light red", FourCC("Redd"), NumberType, colour(0)},
      {"Light green", FourCC("Gree"), NumberType, colour(1)},
      {"Light blue", FourCC("Blue"), NumberType, colour(2)},
      {"Light position",
       FourCC("Ligh"),
       PointType,
       {InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.25), InpDefaultY(0.75)}},
      {"Light Z position", FourCC("LigZ"), NumberType, slider(0, 1, 0.7)},
      {"Light intensity", FourCC("Inte"), NumberType, slider(0, 200, 0)},
      {"Light tightness", FourCC("Tigh"), NumberType, slider(1, 1000, 100)},
      {"Use surface effects", FourCC("Effe"), NumberType, {InpPanelControl(CheckBoxControl), Tag10000002(0)}},
      {"Burn brightness", FourCC("Burn"), NumberType, slider(0, 200, 100)},
      {"Shadow darkness", FourCC("ShaD"), NumberType, slider(0, 200, 50)},
      {"Shadow softness", FourCC("ShaS"), NumberType, slider(0.1, 100, 1)},
      {"Input", 0x01706EC9, ImageType, {}},
  };
  ASSERT_EQ(std::size(rows), op.Inputs().size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(op.Inputs()[i]->Label(), rows[i].label);
    EXPECT_EQ(op.Inputs()[i]->Id(), rows[i].id);
    EXPECT_EQ(op.Inputs()[i]->Type(), rows[i].type);
    EXPECT_EQ(op.Inputs()[i]->Tags(), rows[i].tags);
  }
  EXPECT_EQ(FourCC("Cent"), 0x746E6543u);
  EXPECT_EQ(FourCC("Effe"), 0x65666645u);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Image");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
}

// ---- Lens tables, rim and shadow map

// The defaults on 720x576: R = 50.4, E = 21.6, so R' = 72 and f = 0.7; the
// diagonal D = 922.04 and the reach K = 8.8846.
TEST(RoverLensTables, EntriesAtTheDefaultsAndTheKnee) {
  auto tables = std::make_unique<fx::LensTables>();
  fx::BuildLensTables(*tables, 50.4f, 21.6f, 2, 1, 720, 576);
  // Below the knee (0.7, 0.35): t / 2; above it up to 1 at t = 1.
  EXPECT_FLOAT_EQ(tables->map[100], 100 * 0.00006103888f / 2);
  EXPECT_NEAR(tables->map[16383], 1.0, 1e-6);
  EXPECT_NEAR(tables->map[static_cast<int>(0.7 / 0.00006103888) + 1], 0.35, 1e-3);
  struct Entry {
    int k;
    double footprint;
  };
  // k 0..7 reach below 0 and are doubled; k = 8 truncates -0.88 to 0 and is
  // not; 9 is in the clear zone; the last ones reach past 16383.
  for (const Entry e : {Entry{7, 0.7127}, Entry{8, 0.2027}, Entry{9, 0.2289}, Entry{16376, 3.9021},
                        Entry{16383, 2.195}}) {
    EXPECT_NEAR(tables->footprint[e.k], e.footprint, 5e-4) << e.k;
  }

  // Magnification 1, distortion 1: the identity map, t itself.
  fx::BuildLensTables(*tables, 50.4f, 21.6f, 1, 1, 720, 576);
  for (int k : {0, 1, 5000, 11468, 16383}) EXPECT_FLOAT_EQ(tables->map[k], k * 0.00006103888f) << k;
  // Magnification 0.5 moves the knee to (0.35, 0.7): t / 0.5 below it.
  fx::BuildLensTables(*tables, 50.4f, 21.6f, 0.5f, 1, 720, 576);
  EXPECT_FLOAT_EQ(tables->map[5000], 5000 * 0.00006103888f / 0.5f);
  EXPECT_NEAR(tables->map[static_cast<int>(0.35 / 0.00006103888) + 1], 0.7, 1e-3);
  // The distortion exponent.
  fx::BuildLensTables(*tables, 50.4f, 21.6f, 1, 3, 720, 576);
  EXPECT_FLOAT_EQ(tables->map[8192], static_cast<float>(std::pow(8192 * 0.00006103888f, 3.0)));
}

TEST(RoverLensTables, IndexOfADistanceInsideTheRim) {
  EXPECT_EQ(fx::LensTableIndex(0, 72), 0);
  EXPECT_EQ(fx::LensTableIndex(36, 72), 8192);
  EXPECT_EQ(fx::LensTableIndex(72, 72), 16383);  // on the rim: the last entry
  EXPECT_EQ(fx::LensTableIndex(0, 0), 0);        // 0 / 0
  EXPECT_EQ(fx::LensTableIndex(std::numeric_limits<float>::quiet_NaN(), 72), 0);
}

TEST(RoverLensRim, RadiiOfTheThreeShapes) {
  struct Case {
    int shape, lobes;
    float minor, degrees;
    double rho;
  };
  // R' = 72, g = 21.6 (eccentricity 70), rotation 0, square pixels.
  const Case cases[] = {
      {fx::kLensCircle, 3, 21.6f, 0, 72},    {fx::kLensCircle, 3, 21.6f, 123, 72},
      {fx::kLensEllipse, 3, 21.6f, 0, 72},   {fx::kLensEllipse, 3, 21.6f, 90, 21.6},
      {fx::kLensEllipse, 3, 21.6f, 45, 29.26}, {fx::kLensEllipse, 3, 0, 0, 72},  // a flat ellipse along its axis
      {fx::kLensEllipse, 3, 0, 30, 0},       {fx::kLensNShape, 3, 21.6f, 0, 21.6},
      {fx::kLensNShape, 3, 21.6f, 60, 72},   {fx::kLensNShape, 3, 21.6f, 120, 21.6},
      {fx::kLensNShape, 3, 72, 77, 72},      // eccentricity 0: a circle of R'
      {fx::kLensNShape, 1, 21.6f, 0, 21.6},  {fx::kLensNShape, 1, 21.6f, 90, 46.8},
      {fx::kLensNShape, 1, 21.6f, 180, 72},  {fx::kLensNShape, 1, 21.6f, 270, 46.8},
  };
  for (const Case& c : cases) {
    const fx::LensGeometry lens{72, c.minor, 0, c.shape, c.lobes, 1};
    const double a = c.degrees * kPi / 180;
    const auto dx = static_cast<float>(10 * std::cos(a)), dy = static_cast<float>(10 * std::sin(a));
    const float d = fx::LensDistance(lens, dx, dy);
    EXPECT_NEAR(fx::RimRadius(lens, dx, dy, d), c.rho, 0.01) << c.shape << " " << c.lobes << " " << c.degrees;
    EXPECT_EQ(fx::RimRadius(lens, 0, 0, 0), 72);  // the centre itself
  }
  // A rotation turns the ellipse's long axis; the aspect scales the rows.
  const fx::LensGeometry turned{72, 21.6f, static_cast<float>(kPi / 2), fx::kLensEllipse, 3, 1};
  EXPECT_NEAR(fx::RimRadius(turned, 0, 10, 10), 72, 0.01);
  const fx::LensGeometry tall{72, 21.6f, 0, fx::kLensCircle, 3, 2};
  EXPECT_FLOAT_EQ(fx::LensDistance(tall, 3, 2), 5);
}

TEST(RoverShadowHomography, ScaleAboutTheLightsFoot) {
  // The defaults on 720x576 with the lens centred: light at (180, 432), 504
  // above the lens; the plane 72 below it. k = 576 / 504, the map 1 / k.
  auto h = fx::ShadowHomography(360, 288, 50.4, 180, 432, 504, 72);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->a, 0.875, 1e-9);
  EXPECT_NEAR(h->e, 0.875, 1e-9);
  EXPECT_NEAR(h->c, 22.5, 1e-7);
  EXPECT_NEAR(h->f, 54, 1e-7);
  for (double v : {h->b, h->d, h->g, h->h}) EXPECT_NEAR(v, 0, 1e-10);
  // No height: the identity.
  h = fx::ShadowHomography(360, 288, 50.4, 180, 432, 504, 0);
  ASSERT_TRUE(h);
  EXPECT_NEAR(h->a, 1, 1e-9);
  EXPECT_NEAR(h->c, 0, 1e-7);
  // A light in the lens plane, or a square of side 0: none.
  EXPECT_FALSE(fx::ShadowHomography(360, 288, 50.4, 180, 432, 0, 72));
  EXPECT_FALSE(fx::ShadowHomography(360, 288, 0, 180, 432, 504, 72));
}

// ---- The lens pass

// With a unit back blur, no shading and no light, every pixel 3 or more
// beyond the rim is the input itself, but for the outermost rows and
// columns, which the sampler blends.
TEST_F(RoverTest, OutsideTheLensTheInputComesBackUnchanged) {
  auto input = fxtest::TestPicture(64, 48);
  Plain();
  for (double shading : {0.0, 1.0}) {
    rover.Set("Edge shading", shading);
    auto out = Render(*input);
    ASSERT_TRUE(out);
    const double rim = 64 * 0.14 * 0.5 + 64 * 0.03;
    int checked = 0;
    for (int y = 1; y <= 45; ++y) {
      for (int x = 1; x <= 61; ++x) {
        if (std::hypot(x - 32.0, y - 24.0) < rim + 3) continue;
        ASSERT_EQ(fxtest::PixelAt(*out, x, y), fxtest::PixelAt(*input, x, y)) << x << "," << y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 2000);
  }
}

// Magnification 1 with distortion 1 shows the picture as it is (only the
// smallest lens blur); magnification 2 shows the pixel at half the distance
// from the centre, in the clear zone.
TEST_F(RoverTest, InsideTheLensTheRadialMapPlacesThePicture) {
  auto input = Ramp(128, 96);
  Plain();
  rover.Set("Lens clear radius", 0.5);
  rover.Set("Lens edge width", 0.005);
  rover.Set("Lens blur", 0.1);
  rover.Set("Magnification", 1);
  auto same = Render(*input);
  ASSERT_TRUE(same);
  for (int y = 20; y < 76; ++y) {
    for (int x = 36; x < 92; ++x) {
      if (std::hypot(x - 64.0, y - 48.0) > 32) continue;
      ASSERT_LE(MaxDifference(fxtest::PixelAt(*same, x, y), fxtest::PixelAt(*input, x, y)), 1) << x << "," << y;
    }
  }
  rover.Set("Magnification", 2);
  auto twice = Render(*input);
  ASSERT_TRUE(twice);
  for (int j = -14; j <= 14; ++j) {
    SCOPED_TRACE(j);
    EXPECT_LE(MaxDifference(fxtest::PixelAt(*twice, 64 + 2 * j, 48), fxtest::PixelAt(*input, 64 + j, 48)), 1);
    EXPECT_LE(MaxDifference(fxtest::PixelAt(*twice, 64, 48 + 2 * j), fxtest::PixelAt(*input, 64, 48 + j)), 1);
  }
}

// A constant picture under a blurred lens stays constant, one level low at
// most (the sampler truncates), where the footprints stay on the picture.
TEST_F(RoverTest, AConstantPictureStaysConstantInsideTheLens) {
  auto input = fxtest::MakeImage(64, 48, Rgba{90, 140, 200, 255});
  Plain();
  rover.Set("Magnification", 1);
  rover.Set("Lens blur", 3);
  auto out = Render(*input);
  ASSERT_TRUE(out);
  for (int y = 18; y < 30; ++y)
    for (int x = 26; x < 38; ++x) ASSERT_LE(MaxDifference(fxtest::PixelAt(*out, x, y), {90, 140, 200, 255}), 1);
}

// The pixel on the lens centre (d = 0, a centred lens on an even-sized
// picture) samples the centre: no 0 / 0 direction.
TEST_F(RoverTest, ThePixelOnTheLensCentreSamplesTheCentre) {
  auto input = Ramp(64, 48);
  rover.SetPoint("Lens position", 0.5f, 0.5f);
  for (double chromatic : {0.0, 3.0}) {
    rover.Set("Chromatic aberration", chromatic);
    auto out = Render(*input);
    ASSERT_TRUE(out);
    EXPECT_LE(MaxDifference(fxtest::PixelAt(*out, 32, 24), fxtest::PixelAt(*input, 32, 24)), 2) << chromatic;
  }
  // The default position, the top-left corner: its centre pixel looks
  // beyond the picture, into transparent black.
  fxtest::OperatorHarness corner{"RoverOp", "RoverPlugIn"};
  corner.Connect("Input", *input);
  auto result = corner.Run();
  ASSERT_TRUE(result.image) << result.error;
  EXPECT_EQ(fxtest::PixelAt(*result.image, 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
}

// Chromatic aberration samples red (with alpha) and green at wider radii
// than blue, which stays the plain sample.
TEST_F(RoverTest, ChromaticAberrationSplitsTheChannels) {
  auto input = fxtest::TestPicture(96, 64);
  Plain();
  rover.Set("Lens clear radius", 0.6);
  auto plain = Render(*input);
  rover.Set("Chromatic aberration", 4);
  auto split = Render(*input);
  ASSERT_TRUE(plain && split);
  int red_moved = 0, green_moved = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      const Rgba a = fxtest::PixelAt(*plain, x, y), b = fxtest::PixelAt(*split, x, y);
      ASSERT_EQ(a.b, b.b) << x << "," << y;
      red_moved += a.r != b.r;
      green_moved += a.g != b.g;
    }
  }
  EXPECT_GT(red_moved, 200);
  EXPECT_GT(green_moved, 100);
  EXPECT_GT(red_moved, green_moved);
}

// A 64x48 picture, the lens centred with R' = 16: pixel (48, 24) lies on the
// rim (e = 1), (51, 24) 3 beyond it, (40, 24) halfway in.
struct RimFixture : RoverTest {
  fxtest::ImagePtr input = fxtest::MakeImage(64, 48, Rgba{200, 160, 120, 255});
  RimFixture() {
    Plain();
    rover.Set("Lens clear radius", 0.25);
    rover.Set("Lens edge width", 0.125);
    rover.Set("Magnification", 1);
    rover.Set("Lens blur", 0.1);  // footprints below one pixel: a constant comes back exactly
  }
};

// The rim is darkened by 1 - e^sharpness x shading, held at 0 from below:
// a shading above 100 blackens the rim instead of wrapping its bytes.
TEST_F(RimFixture, EdgeShadingDarkensTheRimAndNeverWraps) {
  struct Case {
    double shading;
    Rgba rim;
  };
  for (const Case& c : {Case{100, {0, 0, 0, 0}}, Case{50, {100, 80, 60, 127}}, Case{200, {0, 0, 0, 0}},
                        Case{1000, {0, 0, 0, 0}}}) {
    rover.Set("Edge shading", c.shading);
    auto out = Render(*input);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PixelAt(*out, 48, 24), c.rim) << c.shading;
    EXPECT_EQ(fxtest::PixelAt(*out, 51, 24), (Rgba{200, 160, 120, 255})) << c.shading;  // e = 0 beyond
    for (int x = 44; x <= 50; ++x) {
      const Rgba p = fxtest::PixelAt(*out, x, 24);
      EXPECT_TRUE(p.r <= 200 && p.g <= 160 && p.b <= 120 && p.a <= 255) << c.shading << " x " << x << ": " << p;
    }
  }
  // 1 or less does not shade at all.
  rover.Set("Edge shading", 0);
  auto none = Render(*input);
  rover.Set("Edge shading", 1);
  auto one = Render(*input);
  ASSERT_TRUE(none && one);
  EXPECT_EQ(fxtest::Bytes(*none), fxtest::Bytes(*one));
}

// The rim (blackened at e = 1 by a shading of 100) of each shape, turned by
// the rotation and stretched by the picture's pixel aspect.
TEST_F(RimFixture, TheRimFollowsTheShapeRotationAndAspect) {
  struct Case {
    int shape;
    double eccentricity, rotation, sides;
    float aspect;
    std::vector<std::pair<int, int>> rim, inside;
  };
  const Case cases[] = {
      {0, 50, 30, 3, 1, {{48, 24}, {16, 24}, {32, 40}}, {{40, 24}, {32, 32}}},
      // The long radius R' along the rotated axis, g = 8 across it.
      {1, 50, 0, 3, 1, {{48, 24}, {32, 32}, {32, 16}}, {{40, 24}}},
      {1, 50, 90, 3, 1, {{32, 40}, {40, 24}}, {{32, 32}}},
      // One lobe: g up (y - 8) and R' down at a rotation of 90.
      {2, 50, 90, 1, 1, {{32, 16}, {32, 40}}, {{32, 32}, {32, 20}}},
      // Rows twice as tall: the circle is 8 rows high.
      {0, 50, 0, 3, 2, {{48, 24}, {32, 32}, {32, 16}}, {{40, 24}, {32, 28}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shape " << c.shape << " rotation " << c.rotation << " aspect " << c.aspect);
    rover.Set("Edge shading", 100);
    rover.Set("Lens shape", c.shape);
    rover.Set("Lens eccentricity", c.eccentricity);
    rover.Set("Lens rotation", c.rotation);
    rover.Set("N sides", c.sides);
    input->Aspect = c.aspect;
    auto out = Render(*input, fxtest::Bands(3));
    ASSERT_TRUE(out);
    for (auto [x, y] : c.rim) EXPECT_EQ(fxtest::PixelAt(*out, x, y), (Rgba{0, 0, 0, 0})) << x << "," << y;
    for (auto [x, y] : c.inside) EXPECT_GT(fxtest::PixelAt(*out, x, y).r, 150) << x << "," << y;
  }
  input->Aspect = 1;
}

// The light puts a highlight of its colour on the dome, inside the rim only.
TEST_F(RimFixture, TheLightsHighlightTakesItsColour) {
  auto dark = Render(*input);
  rover.Set("Light intensity", 50);
  rover.Set("Light green", 0);
  rover.Set("Light blue", 0);
  rover.Set("Light tightness", 1);
  auto lit = Render(*input);
  ASSERT_TRUE(dark && lit);
  int brighter = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Rgba a = fxtest::PixelAt(*dark, x, y), b = fxtest::PixelAt(*lit, x, y);
      ASSERT_EQ(a.g, b.g);
      ASSERT_EQ(a.b, b.b);
      if (std::hypot(x - 32.0, y - 24.0) >= 16) {
        ASSERT_EQ(a, b) << x << "," << y;
      } else {
        ASSERT_GE(b.r, a.r);
        brighter += b.r > a.r;
      }
    }
  }
  EXPECT_GT(brighter, 500);
}

// ---- Surface effects

struct SurfaceTest : RoverTest {
  fxtest::ImagePtr input = fxtest::TestPicture(96, 64);
  SurfaceTest() {
    rover.SetPoint("Lens position", 0.5f, 0.5f);
    rover.Set("Lens height", 0.3);
    rover.Set("Light intensity", 20);
  }
};

TEST_F(SurfaceTest, CastsAShadowAndABurnSpot) {
  auto off = Render(*input);
  rover.Set("Use surface effects", 1);
  auto on = Render(*input);
  ASSERT_TRUE(off && on);
  int darker = 0, brighter = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      const Rgba a = fxtest::PixelAt(*off, x, y), b = fxtest::PixelAt(*on, x, y);
      darker += b.r < a.r;
      brighter += b.r > a.r;
    }
  }
  EXPECT_GT(darker, 20);
  EXPECT_GT(brighter, 20);
}

// The shadow is the lens's shade scaled by k = (Lz + Hl) / Lz about the
// light's foot: on 96x64 the light at (24, 48) 67.2 above the lens, the
// plane 28.8 below, so k = 10 / 7 and the shadow of the rim (R' = 9.6) is a
// ring of radius 13.7 about (58.3, 25.1). Its far side is dark, a few
// pixels beyond its soft edge the picture is untouched.
TEST_F(SurfaceTest, TheShadowFallsWhereTheLightProjectsTheRim) {
  auto bright = fxtest::MakeImage(96, 64, Rgba{230, 210, 190, 255});
  rover.Set("Light intensity", 0);
  rover.Set("Edge shading", 100);
  rover.Set("Edge sharpness", 0.5);
  rover.Set("Shadow darkness", 100);
  rover.Set("Use surface effects", 1);
  auto out = Render(*bright);
  ASSERT_TRUE(out);
  const double k = 10.0 / 7, cx = 24 + 24 * k, cy = 48 - 16 * k, ux = 0.832, uy = -0.555;
  const auto at = [&](double r) {
    return std::pair{static_cast<int>(std::lround(cx + r * ux)), static_cast<int>(std::lround(cy + r * uy))};
  };
  // Within a pixel of the ring (the box is not shifted by half a pixel).
  const auto [rx, ry] = at(9.6 * k);
  int darkest = 255;
  for (int y = ry - 1; y <= ry + 1; ++y)
    for (int x = rx - 1; x <= rx + 1; ++x) darkest = std::min<int>(darkest, fxtest::PixelAt(*out, x, y).r);
  EXPECT_LT(darkest, 40);
  for (double r : {9.6 * k + 8, 9.6 * k + 11}) {
    const auto [x, y] = at(r);
    EXPECT_EQ(fxtest::PixelAt(*out, x, y), (Rgba{230, 210, 190, 255})) << r;
  }
}

// Settings under which the surface passes change nothing: no homography (a
// light in the lens plane; a clear radius of 0, whose square's corners
// coincide), or a map that is (255, 0) everywhere, whose factor 255 keeps
// every byte.
TEST_F(SurfaceTest, NoHomographyOrAnEmptyMapLeavesThePictureAsItIs) {
  struct Case {
    const char* label;
    double value;
    const char* label2;
    double value2;
  };
  const Case cases[] = {{"Light Z position", 0, "Lens height", 0.3},
                        {"Lens clear radius", 0, "Lens height", 0.3},
                        {"Edge shading", 0, "Light intensity", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rover.Set(c.label, c.value);
    rover.Set(c.label2, c.value2);
    rover.Set("Use surface effects", 0);
    auto off = Render(*input);
    rover.Set("Use surface effects", 1);
    auto on = Render(*input, fxtest::Bands(3));
    ASSERT_TRUE(off && on);
    EXPECT_EQ(fxtest::Bytes(*on), fxtest::Bytes(*off));
    rover.Set("Lens clear radius", 0.14);
    rover.Set("Light Z position", 0.7);
    rover.Set("Edge shading", 50);
    rover.Set("Light intensity", 20);
  }
}

// A dark shade map under a darkness of 2 gives a negative factor, held at 0:
// with no burn no byte outside the lens grows, and the shadow is black where
// the rim's shade falls.
TEST_F(SurfaceTest, TheDarkestShadowIsBlackNotWrapped) {
  auto bright = fxtest::MakeImage(96, 64, Rgba{230, 210, 190, 255});
  rover.Set("Light intensity", 0);
  rover.Set("Edge shading", 100);
  rover.Set("Shadow darkness", 200);
  rover.Set("Use surface effects", 1);
  auto out = Render(*bright);
  ASSERT_TRUE(out);
  const double rim = 96 * 0.14 * 0.5 + 96 * 0.03;
  int black = 0;
  for (int y = 1; y <= 61; ++y) {
    for (int x = 1; x <= 93; ++x) {
      if (std::hypot(x - 48.0, y - 32.0) < rim + 3) continue;
      const Rgba p = fxtest::PixelAt(*out, x, y);
      ASSERT_TRUE(p.r <= 230 && p.g <= 210 && p.b <= 190) << x << "," << y << ": " << p;
      EXPECT_EQ(p.a, 255);
      black += p.r == 0;
    }
  }
  EXPECT_GT(black, 3);
}

// A lens taller than 0.45 of the picture has its surface map drawn scaled
// down, but the lens pass still draws it full size: its rim (e = 1,
// blackened by a shading of 100) is where it is without surface effects.
TEST_F(SurfaceTest, ALargeLensKeepsItsSizeWithSurfaceEffects) {
  rover.Set("Lens clear radius", 0.5);
  rover.Set("Lens edge width", 0.25);  // R' = 48 > 0.45 x 64
  rover.Set("Edge shading", 100);
  rover.Set("Light intensity", 0);
  for (int surface : {0, 1}) {
    rover.Set("Use surface effects", surface);
    auto out = Render(*input, fxtest::Bands(5));
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PixelAt(*out, 0, 32), (Rgba{0, 0, 0, 0})) << surface;  // d = 48, the rim
  }
}

// ---- Bands, failures, odd sizes and values

TEST_F(SurfaceTest, TheSamePictureForAnyBandCount) {
  rover.Set("Use surface effects", 1);
  rover.Set("Lens shape", 2);
  rover.Set("Chromatic aberration", 2);
  rover.Set("Lens clear radius", 0.9);  // the map scaled down too
  auto one = Render(*input, fxtest::Bands(1));
  ASSERT_TRUE(one);
  EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
  for (int bands : {3, 7, 64, 200}) {
    auto many = Render(*input, fxtest::Bands(bands));
    ASSERT_TRUE(many);
    EXPECT_EQ(fxtest::Bytes(*many), fxtest::Bytes(*one)) << bands;
  }
}

TEST_F(SurfaceTest, AbortedOrOutOfMemoryHandsNothingOverAndKeepsNoImage) {
  rover.Set("Use surface effects", 1);
  auto whole = Render(*input);
  ASSERT_TRUE(whole);
  const long images = fxtest::LiveImages();
  for (long rows : {0L, 10L, 70L, 150L, 250L}) {
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_rows = rows;
    EXPECT_EQ(Render(*input, options), nullptr) << rows;
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // The homography cannot be kept: the surface effects are skipped.
  rover.Set("Use surface effects", 0);
  auto plain = Render(*input);
  rover.Set("Use surface effects", 1);
  fxtest::FailNothrowAllocation(1);
  auto skipped = Render(*input, fxtest::Sequential(2));
  fxtest::FailNothrowAllocation(0);
  ASSERT_TRUE(skipped && plain);
  EXPECT_EQ(fxtest::Bytes(*skipped), fxtest::Bytes(*plain));
  skipped.reset();
  plain.reset();
  // The surface map's table (two allocations) or the treated image's.
  for (int failing : {2, 3, 4, 5}) {
    fxtest::FailNothrowAllocation(failing);
    EXPECT_EQ(Render(*input, fxtest::Sequential(2)), nullptr) << failing;
    fxtest::FailNothrowAllocation(0);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  rover.Set("Use surface effects", 0);
  fxtest::FailNothrowAllocation(1);
  EXPECT_EQ(Render(*input, fxtest::Sequential(2)), nullptr);
  fxtest::FailNothrowAllocation(0);
  auto again = Render(*input);
  ASSERT_TRUE(again);
  EXPECT_EQ(fxtest::LiveImages(), images + 1);
}

TEST_F(RoverTest, TinyPicturesAndWildValuesGiveAWrittenPicture) {
  struct Setting {
    const char* label;
    double value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Setting settings[] = {{"Lens clear radius", 1e30}, {"Lens clear radius", -3},   {"Lens edge width", 0},
                              {"Magnification", 0},        {"Magnification", nan},      {"Lens distortion", 1e9},
                              {"Lens eccentricity", 100},  {"Lens eccentricity", 250},  {"N sides", 1e12},
                              {"Lens blur", 1e30},         {"Back blur", nan},          {"Chromatic aberration", 1e20},
                              {"Edge sharpness", 0},       {"Light tightness", nan},    {"Shadow softness", 1e30},
                              {"Lens height", -0.7},       {"Light Z position", -0.5},  {"Shadow darkness", 1e12},
                              {"Burn brightness", 1e12}};
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 3}, std::pair{3, 3}, std::pair{40, 30}}) {
    auto input = fxtest::TestPicture(w, h);
    for (const Setting& s : settings) {
      fxtest::OperatorHarness op{"RoverOp", "RoverPlugIn"};
      op.SetPoint("Lens position", 0.5f, 0.5f);
      op.Set("Light intensity", 50);
      op.Set("Use surface effects", 1);
      op.Set("Lens shape", w == 40 ? 1 : 2);
      op.Set(s.label, s.value);
      op.Connect("Input", *input);
      auto result = op.Run(fxtest::Bands(2));
      ASSERT_TRUE(result.image) << w << "x" << h << " " << s.label << " " << s.value << ": " << result.error;
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0) << w << "x" << h << " " << s.label << " " << s.value;
    }
  }
}

// ---- Pinned pictures

TEST(RoverPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool lit;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 451020142131766961u}, Case{true, 11636475108980179014u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness rover{"RoverOp", "RoverPlugIn"};
      rover.Connect("Input", *input);
      if (c.lit) {
        rover.SetPoint("Lens position", 0.45f, 0.55f);
        rover.Set("Lens shape", 2);
        rover.Set("Lens rotation", 20);
        rover.Set("Chromatic aberration", 2);
        rover.Set("Light intensity", 30);
        rover.Set("Use surface effects", 1);
        rover.Set("Lens height", 0.3);
      }
      auto result = rover.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "lit " << c.lit << ", " << bands << " bands";
    }
  }
}

}  // namespace
