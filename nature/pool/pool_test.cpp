// Pool: its registration and panel, the wave surface against a reference in
// double precision and its shapes (whole waves per turn, continuity across
// the turn's seam, mirrored spirals), and whole renders: flat water, the
// light controls, the matte, clamped choices, bands, aborts and the pinned
// picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/registration.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/pool/pool_waves.h"
#include "shared/refraction/refraction_testing.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAreArray;

constexpr double kPi = 3.14159265358979323846;

// ---- Registration and panel

TEST(PoolRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs(
      "PoolOp", "PoolPlugIn", 0x80010075u,
      {RegClassId(0x80010075), RegTag03(3), RegTag11(168), RegCategory("Tray4"), RegShortName("Pl"),
       RegDescription("For pool ripples"), RegName("Pool"), RegHelpFile("Tray4.hlp"), RegOrderCode(0x01010405)});
}

TEST(PoolPanel, DeclaresItsInputsInOrder) {
  fxtest::OperatorHarness pool("PoolOp", "PoolPlugIn");
  Operator& op = pool.Op();
  std::vector<std::uint32_t> ids;
  for (const auto& in : op.Inputs()) ids.push_back(in->Id());
  // "Center" and "Light position" differ only in bit 7 of the first byte.
  EXPECT_THAT(ids, ElementsAreArray<std::uint32_t>(
                       {0x746E6543, FourCC("Radi"), FourCC("Freq"), FourCC("Phas"), FourCC("Heig"), FourCC("Tigh"),
                        FourCC("Redd"), FourCC("Gree"), FourCC("Blue"), FourCC("Brig"), 0x746E65C3, FourCC("LigZ"),
                        FourCC("Glos"), FourCC("Cont"), FourCC("Chro"), FourCC("UseM"), FourCC("RevM"),
                        FourCC("Fill"), FourCC("Styl"), ImageInputId[0], ImageInputId[1]}));
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), OutputImageId);

  Input& centre = pool.In("Center");
  Input& radius = pool.In("Radius");
  EXPECT_EQ(centre.Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                    InpDefaultX(0.5), InpDefaultY(0.5), InpAttachedTo(&radius)}));
  EXPECT_EQ(radius.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(4), InpDefault(1),
                                    InpViewControl(CircleControl), InpAttachedTo(&centre)}));
  EXPECT_EQ(pool.In("Light position").Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                                       InpDefaultX(0.9), InpDefaultY(0.1)}));
  struct Slider {
    const char* label;
    double low, shown, value;
  };
  for (const Slider& s : {Slider{"Frequency", 0.01, 100, 8}, Slider{"Phase", 0, 100, 1}, Slider{"Height", 0, 10, 1},
                          Slider{"Tightness", -20, 20, 4}, Slider{"Light brightness", 0, 200, 0},
                          Slider{"3D light Z position", 0, 1, 0.05}, Slider{"Glossiness", 1, 1000, 45},
                          Slider{"Contrast", 0, 100, 100}, Slider{"Chromatic aberration", 0, 100, 0}}) {
    EXPECT_EQ(pool.In(s.label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low), InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  EXPECT_EQ(pool.In("Red").Tags(), (TagList{InpPanelControl(ColourControl), InpGroupTitle("Light color"), InpGroup(1),
                                            InpGroupIndex(0), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(pool.In("Blue").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(2),
                                             InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  for (const char* box : {"Use matte", "Invert matte"}) {
    EXPECT_EQ(pool.In(box).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0), Tag10000006(2)})) << box;
  }
  EXPECT_EQ(pool.In("Image fill option").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"), InpComboEntry("Black"),
                     InpComboEntry("Wrap")}));
  EXPECT_EQ(pool.In("Style option").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Pond"), InpComboEntry("Swirl"),
                     InpComboEntry("Central"), InpComboEntry("Twirl + Tightness")}));
  EXPECT_TRUE(pool.In("Input").Tags().Empty());
  EXPECT_EQ(pool.In("Matte(optional)").Tags(), (TagList{InpOptional(0)}));
}

// ---- The wave surface

struct Waves {
  fx::HalfSineTable table;
  fx::PoolParams p;

  Waves(int w, int h, int style, float frequency = 8, float phase = 1, float tightness = 4) {
    fx::FillHalfSineTable(table);
    p.width = w;
    p.height = h;
    p.inv_width = 1.0f / static_cast<float>(w - 1);
    p.inv_height = 1.0f / static_cast<float>(h - 1);
    p.style = style;
    p.r0 = 0.25f;
    p.frequency = frequency;
    p.phase = phase;
    p.wave_height = 1;
    p.tightness = tightness;
    p.table = &table;
  }
  std::vector<float> Row(int i) const {
    std::vector<float> heights(static_cast<std::size_t>(p.width));
    fx::PoolHeightRow(p, i, heights.data());
    return heights;
  }
};

// The surface in double precision, with an exact sine and the usual
// smooth step.
double Reference(const fx::PoolParams& p, int x, int i) {
  const double dy = (static_cast<double>(i) / (p.height - 1) - p.cy) * p.height / p.width;
  const double dx = static_cast<double>(x) / (p.width - 1) - p.cx;
  const double r = std::hypot(dx, p.aspect * dy);
  const double turn = std::fmod(std::atan2(dy, dx) + 2 * kPi, 2 * kPi) / (2 * kPi);
  const double n = std::max(1.0, std::trunc(static_cast<double>(p.frequency)));
  const double t[4] = {r * p.frequency + p.phase, n * turn + p.phase, p.frequency * r / (2 * r + 1) + p.phase + turn,
                       n * turn + r * p.tightness + p.phase};
  const double e = std::clamp((r - p.r0) / (2.1 * p.r0 - p.r0), 0.0, 1.0);
  const double smooth = e * e * (3 - 2 * e);
  return 0.5 + (1 - smooth) * p.wave_height * 0.5 * std::sin(2 * kPi * t[p.style]);
}

TEST(PoolWaves, FollowTheirStyleWithinTheTablesInterpolation) {
  struct Case {
    int style;
    float frequency, phase, tightness, cx, cy, aspect;
  };
  for (const Case& c : {Case{fx::kPond, 8, 1, 4, 0.5f, 0.5f, 1}, Case{fx::kPond, 3.3f, 0.37f, 0, 0.3f, 0.6f, 0.9f},
                        Case{fx::kSwirl, 5.7f, 0.2f, 0, 0.5f, 0.5f, 1}, Case{fx::kCentral, 12, 0.8f, 0, 0.4f, 0.45f, 1.1f},
                        Case{fx::kTwirl, 8, 1, 4, 0.5f, 0.5f, 1}, Case{fx::kTwirl, 2, 0.3f, -7.5f, 0.6f, 0.4f, 1}}) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << ", frequency " << c.frequency << ", tightness "
                                    << c.tightness);
    Waves waves(57, 38, c.style, c.frequency, c.phase, c.tightness);
    waves.p.cx = c.cx;
    waves.p.cy = c.cy;
    waves.p.aspect = c.aspect;
    double worst = 0;
    for (int i = 0; i < 38; ++i) {
      const std::vector<float> row = waves.Row(i);
      for (int x = 0; x < 57; ++x) worst = std::max(worst, std::abs(row[x] - Reference(waves.p, x, i)));
    }
    EXPECT_LT(worst, 2e-5);
  }
}

// Flat water, exactly: no height, or every pixel beyond 2.1 R0; inside R0
// full waves (the centre pixel of a phase of a quarter is the crest), and
// at 1.55 R0 half of them.
TEST(PoolWaves, FullWithinTheRadiusHalfAtItsMiddleFlatBeyond) {
  Waves waves(21, 21, fx::kPond, 8, 0.25f);
  EXPECT_NEAR(waves.Row(10)[10], 1.0f, 1e-6);
  waves.p.r0 = 0.3f / 1.55f;  // pixel 16 of row 10 lies 0.3 from the centre
  EXPECT_NEAR(waves.Row(10)[16] - 0.5f, 0.5 * 0.5 * std::sin(2 * kPi * (0.3 * 8 + 0.25)), 2e-6);
  waves.p.r0 = 1e-5f;  // "Radius" 0: only the centre pixel is in the disc
  std::vector<float> centre = waves.Row(10);
  EXPECT_NEAR(centre[10], 1.0f, 1e-6);
  centre[10] = 0.5f;
  EXPECT_THAT(centre, ::testing::Each(0.5f));
  waves.p.r0 = 0.25f;
  for (auto [height, cx] : {std::pair{0.0f, 0.5f}, std::pair{1.0f, 5.0f}}) {
    waves.p.wave_height = height;
    waves.p.cx = cx;
    for (int i = 0; i < 21; ++i) EXPECT_THAT(waves.Row(i), ::testing::Each(0.5f)) << i;
  }
}

// Walking once around the centre (along a square ring of pixels, so that
// the direction only turns one way) the surface crosses the flat water
// twice per wave: "Swirl" has whole waves, at least one.
TEST(PoolWaves, SwirlHasWholeWavesPerTurn) {
  std::vector<std::pair<int, int>> ring;  // (x, row), anticlockwise on the screen
  for (int k = -60; k < 60; ++k) ring.emplace_back(160, 100 - k);
  for (int k = -60; k < 60; ++k) ring.emplace_back(100 - k, 40);
  for (int k = -60; k < 60; ++k) ring.emplace_back(40, 100 + k);
  for (int k = -60; k <= 60; ++k) ring.emplace_back(100 + k, 160);
  for (auto [frequency, crossings] : {std::pair{1.9f, 2}, std::pair{8.9f, 16}, std::pair{0.01f, 2}}) {
    Waves waves(201, 201, fx::kSwirl, frequency, 0.1f);
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 201; ++i) rows.push_back(waves.Row(i));
    int count = 0;
    for (std::size_t k = 1; k < ring.size(); ++k) {
      const float a = rows[ring[k - 1].second][ring[k - 1].first] - 0.5f;
      const float b = rows[ring[k].second][ring[k].first] - 0.5f;
      if (a * b < 0) ++count;
    }
    EXPECT_EQ(count, crossings) << frequency;
  }
}

// Just below and just above the direction of the positive x axis (turn
// near 1 and near 0) "Central" and "Twirl + Tightness" meet: the table
// wraps with period 1 in t.
TEST(PoolWaves, CentralAndTwirlAreContinuousAcrossTheSeam) {
  for (int style : {fx::kCentral, fx::kTwirl}) {
    Waves below(61, 41, style, 8, 0.3f), above(61, 41, style, 8, 0.3f);
    below.p.cy = 20.0f / 40 + 1e-5f;  // row 20 lies just above the centre: turn just below 1
    above.p.cy = 20.0f / 40 - 1e-5f;
    const std::vector<float> a = below.Row(20), b = above.Row(20);
    for (int x = 35; x < 61; ++x) EXPECT_NEAR(a[x], b[x], 1e-3) << "style " << style << ", x " << x;
  }
}

// A negative tightness turns the spiral the other way: the surface at a
// row below the centre with +4 is the mirror image, about the flat water,
// of the row as far above with -4 (phase 0).
TEST(PoolWaves, NegativeTightnessTurnsTheSpiralTheOtherWay) {
  Waves plus(41, 41, fx::kTwirl, 8, 0, 4), minus(41, 41, fx::kTwirl, 8, 0, -4);
  for (int d : {1, 5, 13}) {
    const std::vector<float> a = plus.Row(20 - d), b = minus.Row(20 + d);
    for (int x = 0; x < 41; ++x) EXPECT_NEAR(a[x], 1 - b[x], 2e-5) << "d " << d << ", x " << x;
  }
}

// ---- Whole renders

struct PoolTest : ::testing::Test {
  fxtest::OperatorHarness pool{"PoolOp", "PoolPlugIn"};
  fxtest::ImagePtr input = fxtest::DimPicture(33, 24);

  PoolTest() { pool.Connect("Input", *input); }
  fxtest::ImagePtr Render(const fxtest::RunOptions& options = fxtest::Bands(3)) {
    fxtest::RunResult r = pool.Run(options);
    EXPECT_TRUE(r.ok) << r.error;
    return std::move(r.image);
  }
};

// No height, waves that end before the image does, and "Radius" 0 with the
// centre between pixels: the input itself.
TEST_F(PoolTest, FlatWaterShowsTheInput) {
  struct Case {
    double height, radius;
    float cx;
  };
  for (const Case& c : {Case{0, 1, 0.5f}, Case{1, 1, 9.0f}, Case{1, 0, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << ", radius " << c.radius << ", centre x " << c.cx);
    pool.Set("Height", c.height);
    pool.Set("Radius", c.radius);
    pool.SetPoint("Center", c.cx, 0.5f);
    for (int style = 0; style < 4; ++style) {
      pool.Set("Style option", style);
      auto out = Render();
      ASSERT_TRUE(out);
      fxtest::ExpectFlatMapping(*input, *out);
    }
  }
}

TEST_F(PoolTest, LightControlsLightTheWater) {
  pool.Set("Height", 0);
  fxtest::ExpectFlatHighlight(pool, *input, "Glossiness", "Contrast");
  pool.Set("Height", 1);
  fxtest::ExpectAberrationThreshold(pool);
}

TEST_F(PoolTest, MatteFlattensTheWater) { fxtest::ExpectMatteFlattens(pool, *input); }

// Choices beyond the last entry count as the last entry.
TEST_F(PoolTest, StyleAndFillBeyondTheirEntriesAreTheLastEntries) {
  pool.Set("Style option", 3);
  pool.Set("Image fill option", 2);
  auto last = Render();
  pool.Set("Style option", 7);
  pool.Set("Image fill option", 5);
  auto beyond = Render();
  ASSERT_TRUE(last && beyond);
  EXPECT_EQ(fxtest::Bytes(*beyond), fxtest::Bytes(*last));
  pool.Set("Image fill option", 0);
  auto other = Render();
  ASSERT_TRUE(other);
  EXPECT_NE(fxtest::Bytes(*other), fxtest::Bytes(*last));
}

TEST_F(PoolTest, PictureDoesNotDependOnTheBands) {
  pool.Set("Style option", 3);
  pool.Set("Light brightness", 120);
  pool.Set("Chromatic aberration", 10);
  pool.Set("Image fill option", 1);
  auto out = fxtest::ExpectSameForAnyBands(pool);
  ASSERT_TRUE(out);
  EXPECT_NE(fxtest::Bytes(*out), fxtest::Bytes(*input));
}

TEST_F(PoolTest, AbortHandsNothingOver) { fxtest::ExpectAbortHandsNothingOver(pool); }

}  // namespace

// The defaults, and lit twirls with aberration over black fill, on the
// test picture for 1 and 7 bands.
TEST(PoolPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool lit;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 14737624812999977293u}, Case{true, 5163749570401605072u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness pool("PoolOp", "PoolPlugIn");
      pool.Connect("Input", *input);
      if (c.lit) {
        pool.Set("Style option", 3);
        pool.Set("Light brightness", 100);
        pool.Set("Chromatic aberration", 5);
        pool.Set("Image fill option", 1);
      }
      auto result = pool.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "lit " << c.lit << ", " << bands << " bands";
    }
  }
}
