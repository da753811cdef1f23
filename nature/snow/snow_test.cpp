#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/snow/settle.h"
#include "nature/snow/snow_kernels.h"
#include "shared/mismatch/size_mismatch.h"
#include "shared/random/random_helpers.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Shape {
  int size;
  int sum;
  std::vector<int> middle;
};
struct KernelReference {
  Shape flake;
  Shape star;  // unturned
};
#include "nature/snow/snow_kernel_reference.inc"

Shape ShapeOf(int size, const std::vector<int>& weights) {
  Shape s{size, 0, {}};
  for (int w : weights) s.sum += w;
  for (int j = 0; j < size; ++j) s.middle.push_back(weights[static_cast<std::size_t>(size / 2) * size + j]);
  return s;
}
void ExpectShape(const Shape& got, const Shape& expected) {
  EXPECT_EQ(got.size, expected.size);
  EXPECT_EQ(got.sum, expected.sum);
  EXPECT_EQ(got.middle, expected.middle);
}

fxtest::ImagePtr Copy(const Image& image) {
  return fxtest::MakeImage(image.Width, image.Height, [&](int x, int y) { return fxtest::PixelAt(image, x, y); });
}

// Where a picture differs from another.
std::vector<std::pair<int, int>> Changed(const Image& out, const Image& in) {
  std::vector<std::pair<int, int>> changed;
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) {
      if (fxtest::PixelAt(out, x, y) != fxtest::PixelAt(in, x, y)) changed.emplace_back(x, y);
    }
  }
  return changed;
}

struct Snow : ::testing::Test {
  // One flake per render at the emitter pixel (x, y) (fractions), which
  // stays where it is born: nothing in it depends on the random numbers.
  static void Still(fxtest::OperatorHarness& h, float x, float y) {
    h.Set("Snow quantity", 1);
    h.Set("Position variance", 0);
    h.SetPoint("Left source", x, y);
    h.SetPoint("Right source", x, y);
    h.Set("Fall rate", 0);
    h.Set("Fall rate variance", 0);
    h.Set("Gravity", 0);
    h.Set("Swirl density", 0);
    h.Set("Friction", 0);
  }
  static fxtest::ImagePtr Render(fxtest::OperatorHarness& h, int bands = 1, double time = 0) {
    fxtest::RunOptions options = fxtest::Bands(bands);
    options.time = time;
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.image, nullptr);
    return std::move(result.image);
  }
  static std::vector<std::uint8_t> RenderBytes(fxtest::OperatorHarness& h, int bands = 1, double time = 0) {
    const fxtest::ImagePtr out = Render(h, bands, time);
    return out ? fxtest::Bytes(*out) : std::vector<std::uint8_t>{};
  }

  fxtest::OperatorHarness snow{"SnowOp", "SnowPlugIn"};
};

// ---- Registration, construction and presets

TEST(SnowRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs(
      "SnowOp", "SnowPlugIn", 0x8001007Bu,
      {RegClassId(0x8001007B), RegTag03(3), RegTag11(168), RegCategory("Tray4"), RegShortName("Sno"),
       RegDescription("For snow simulation"), RegName("Snow"), RegHelpFile("Tray4.hlp"), RegOrderCode(0x01010410)});
}

TEST_F(Snow, DeclaresItsPanelInOrder) {
  std::vector<std::uint32_t> ids;
  for (const auto& in : snow.Op().Inputs()) ids.push_back(in->Id());
  const std::vector<std::uint32_t> expected = {
      FourCC("Kill"), FourCC("Prol"), FourCC("Fram"), FourCC("Qtyy"), FourCC("Life"), FourCC("Radi"),
      FourCC("Left"), FourCC("Righ"), FourCC("Shap"), FourCC("Size"), FourCC("SVar"), FourCC("Fall"),
      FourCC("FRVa"), FourCC("Grav"), FourCC("GrAn"), FourCC("SwiD"), FourCC("SwiA"), FourCC("SwTM"),
      FourCC("Fric"), FourCC("Redd"), FourCC("Gree"), FourCC("Blue"), FourCC("ColV"), FourCC("Mono"),
      FourCC("Dost"), FourCC("Sett"), FourCC("Fade"), FourCC("Demo"), ImageInputId[0], ImageInputId[1]};
  EXPECT_THAT(ids, ElementsAreArray(expected));
  ASSERT_EQ(snow.Op().Outputs().size(), 1u);
  EXPECT_EQ(snow.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(snow.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(snow.Op().BaseWordA, 2u);

  const std::pair<const char*, double> defaults[] = {
      {"Preroll frames", 150},   {"Snow quantity", 20},     {"Flake lifetime", 200},
      {"Position variance", 0.028}, {"Flake size", 15},     {"Size variance", 100},
      {"Fall rate", -100},       {"Fall rate variance", 100}, {"Gravity", 20},
      {"Gravity angle", 90},     {"Swirl density", 60},     {"Swirl amplitude", 1},
      {"Swirl time to max", 0},  {"Friction", 5},           {"Snow red", 1},
      {"Snow green", 1},         {"Snow blue", 1},          {"Colour variance", 0},
      {"Monochrome variance", 0}, {"Settle probability", 5}};
  for (auto [label, value] : defaults) EXPECT_EQ(snow.In(label).NumberAt(0), value) << label;

  EXPECT_EQ(snow.In("Restart snow").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_EQ(snow.In("Preroll snow").Tags(), snow.In("Restart snow").Tags());
  EXPECT_EQ(snow.In("Fall rate").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(-100), InpRangeHigh(100), InpDefault(-100)}));
  EXPECT_EQ(snow.In("Position variance").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1), InpDefault(0.028)}));
  EXPECT_EQ(snow.In("Left source").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.05),
                     InpDefaultY(0.05), InpAttachedTo(&snow.In("Right source"))}));
  EXPECT_EQ(snow.In("Right source").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.95),
                     InpDefaultY(0.05), InpAttachedTo(&snow.In("Left source"))}));
  EXPECT_EQ(snow.In("Gravity angle").Tags(),
            (TagList{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(90)}));
  EXPECT_EQ(snow.In("Snow red").Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroupTitle("Snow color"), InpGroup(1), InpGroupIndex(0),
                     InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(snow.In("Snow blue").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(2),
                                                  InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(snow.In("Snow settle").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_EQ(snow.In("Particle type").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Flake"), InpComboEntry("Streak"),
                     InpComboEntry("Point"), InpComboEntry("Star")}));
  EXPECT_EQ(snow.In("Fade mode").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Color + density"), InpComboEntry("Color"),
                     InpComboEntry("Density")}));
  EXPECT_EQ(snow.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("NO CHANGE"), InpComboEntry("Standard snow"),
                     InpComboEntry("Fine snow"), InpComboEntry("Heavy snow"), InpNotify(1), Tag10030001(0)}));
  EXPECT_TRUE(snow.In("Input").Tags().Empty());
  EXPECT_EQ(snow.In("Settle(optional)").Tags(), (TagList{InpOptional(0)}));
}

TEST_F(Snow, DemosSetTheirColumnInTableOrderWithoutUndo) {
  const char* labels[] = {"Flake lifetime", "Gravity",        "Gravity angle",       "Swirl density",
                          "Swirl amplitude", "Swirl time to max", "Friction",        "Snow red",
                          "Snow blue",      "Snow green",     "Monochrome variance", "Colour variance",
                          "Snow quantity",  "Fall rate",      "Fall rate variance",  "Flake size",
                          "Size variance",  "Preroll frames"};
  const std::vector<std::vector<double>> columns = {
      {120, 20, 90, 60, 1, 0, 5, 1, 1, 1, 0, 0, 20, -3, 100, 4, 100, 150},
      {300, 15, 90, 100, 5, 50, 5, 1, 1, 1, 0, 0, 80, 0, 100, 1.5, 100, 150},
      {200, 3.5, 90, 10, 3, 0, 5, 1, 1, 1, 0, 0, 4, -10, 100, 12, 50, 80}};
  const auto shown = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  for (int entry = 1; entry <= 3; ++entry) {
    SCOPED_TRACE(entry);
    snow.Doc().ClearLog();
    snow.Change("Demos", entry, 3.5);
    std::vector<std::string> expected{"SetValueAt Demos " + std::to_string(entry) + " @3.5 flag 1"};
    for (int row = 0; row < 18; ++row) {
      expected.push_back("SetValueAt " + std::string(labels[row]) + " " + shown(columns[entry - 1][row]) +
                         " @3.5 flag 1");
    }
    expected.push_back("NotifyChanged Demos @3.5");
    EXPECT_THAT(snow.Doc().Log(), ElementsAreArray(expected));
  }
  EXPECT_TRUE(snow.Doc().UndoSteps().empty());

  snow.Doc().ClearLog();
  snow.Change("Demos", 0, 2);
  EXPECT_THAT(snow.Doc().Log(), ElementsAre("SetValueAt Demos 0 @2 flag 1", "NotifyChanged Demos @2"));

  snow.Doc().DocumentBusy = 1;
  snow.Doc().ClearLog();
  snow.Change("Demos", 2, 2);
  snow.Change("Restart snow", 1, 2);
  EXPECT_THAT(snow.Doc().Log(), ElementsAre("SetValueAt Demos 2 @2 flag 1", "SetValueAt Restart snow 1 @2 flag 1"));
}

// ---- Kernels

// Against a reference worked out apart (make_reference.py): the flakes'
// speckle from the generator seeded with 1, in the order flake entries row
// by row, then the star's angle, for each radius; the stars before the turn.
TEST(SnowKernels, FlakesAndUnturnedStarsMatchTheReference) {
  const fx::SnowKernels kernels = fx::MakeSnowKernels();
  for (int i = 0; i < fx::kSnowKernels; ++i) {
    SCOPED_TRACE(i);
    const float radius = static_cast<float>(i) * 1.25f;
    ExpectShape(ShapeOf(kernels.flakes[i].size, kernels.flakes[i].weights), kKernelReference[i].flake);
    const fx::ByteMask star = fx::StarMask(2 * static_cast<int>(std::ceil(std::max(radius, 0.01f))) + 1,
                                       std::max(radius, 0.01f), 0);
    ExpectShape(ShapeOf(star.rows, std::vector<int>(star.pixels.begin(), star.pixels.end())),
                kKernelReference[i].star);
  }
  // Radius 0: a 3 x 3 flake whose ring is all 0, trimmed to its centre.
  EXPECT_EQ(kernels.flakes[0].size, 1);
}

TEST(SnowKernels, StarsHaveTheirArmsAndTurnToAnySize) {
  const fx::ByteMask seven = fx::StarMask(7, 2.5f, 0);
  std::vector<int> row, column;
  for (int k = 0; k < 7; ++k) {
    row.push_back(seven.At(3, k));
    column.push_back(seven.At(k, 3));
  }
  EXPECT_THAT(row, ElementsAre(0, 54, 237, 255, 237, 54, 0));
  EXPECT_EQ(column, row);

  // Turned by 45 degrees the 5 x 5 star of radius 1.25 is 8 x 8; by no
  // more than 1e-10 it is not turned at all (a turn adds a row and column).
  EXPECT_EQ(fx::StarKernel(1.25f, 45).size, 8);
  EXPECT_EQ(fx::StarKernel(1.25f, 1e-11f).size, 5);
  EXPECT_EQ(fx::StarKernel(1.25f, 1e-11f).weights, fx::StarKernel(1.25f, 0).weights);
  const fx::SquareKernel turned = fx::StarKernel(1.25f, 30);
  EXPECT_EQ(turned.weights.size(), static_cast<std::size_t>(turned.size) * turned.size);
  EXPECT_GT(turned.size, 5);
}

TEST(SnowKernels, AreMadeFromAGeneratorOfTheirOwn) {
  crt::srand(77);
  const int next = crt::rand();
  crt::srand(77);
  crt::testing::ResetRandDraws();
  const fx::SnowKernels a = fx::MakeSnowKernels();
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  EXPECT_EQ(crt::rand(), next);
  const fx::SnowKernels b = fx::MakeSnowKernels();
  for (int i = 0; i < fx::kSnowKernels; ++i) {
    EXPECT_EQ(a.flakes[i].weights, b.flakes[i].weights);
    EXPECT_EQ(a.stars[i].weights, b.stars[i].weights);
  }
}

// ---- The settle table, the settle test and the layers

TEST(SnowSettle, TheTableFollowsTheGradientSeedingsDrawsAndWraps) {
  fx::SettleRandomTable table;
  ASSERT_TRUE(table.Fill());
  crt::srand(665);
  for (int i = 0; i < 512; ++i) crt::rand();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(table.At(i, 0, 1000), fx::RandomFraction()) << i;
  EXPECT_EQ(table.At(7, 1, 262144), table.At(7, 0, 262144));
  EXPECT_EQ(table.At(3, 2, 131072), table.At(3, 0, 5));
  EXPECT_EQ(table.At(100, 4000, 100), table.At(100 + 100 * 4000 - 262144, 0, 1));
}

TEST(SnowSettle, OnTheMatteByTheProbabilityElsewhereOnSettledSnowByHalf) {
  struct Case {
    int red, coverage;
    float t, p;
    bool settles;
  };
  const Case cases[] = {
      {129, 0, 0.49f, 0.5f, true},   {129, 0, 0.5f, 0.5f, false},  {255, 255, 0.0f, 0.0f, false},
      {128, 255, 0.24f, 0.5f, true}, {128, 255, 0.25f, 0.5f, false}, {0, 129, 0.0f, 0.01f, true},
      {0, 128, 0.0f, 1.0f, false},   {128, 128, 0.0f, 1.0f, false}, {0, 200, 0.99f, 1.0f, false},
      {255, 0, 0.99f, 1.0f, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(fx::Settles(c.red, c.coverage, c.t, c.p), c.settles)
        << "red " << c.red << ", coverage " << c.coverage << ", t " << c.t << ", p " << c.p;
  }
}

TEST(SnowSettle, StampsCoverageAndColourAndResizesCleared) {
  fx::SettleLayers layers;
  ASSERT_TRUE(layers.Fit(4, 3));
  const fx::SquareKernel kernel{3, {0, 256, 0, 100, 200, 256, 0, 1, 0}};
  layers.Stamp(kernel, {0, 1}, 1, fx::Rgb{10, 20, 30}, 200);
  // Column 0 takes the kernel's middle column, column 1 its right one.
  EXPECT_EQ(layers.Coverage(0, 0), 200);  // (200 * 256) >> 8
  EXPECT_EQ(layers.Coverage(0, 1), 156);  // (200 * 200) >> 8
  EXPECT_EQ(layers.Coverage(1, 1), 200);
  EXPECT_EQ(layers.Coverage(0, 2), 0);    // (200 * 1) >> 8
  EXPECT_EQ(layers.Coverage(2, 1), 0);
  const std::uint8_t* px = layers.Colour().Pixel(0, 1);
  // w = 156: (value * 156 + 0 * 100) >> 8
  EXPECT_EQ(px[fx::kLayerRed], 6);
  EXPECT_EQ(px[fx::kLayerGreen], 12);
  EXPECT_EQ(px[fx::kLayerBlue], 18);
  EXPECT_EQ(px[fx::kLayerAlpha], 121);
  // A second stamp: coverage saturates, colour blends toward the new one.
  layers.Stamp(kernel, {0, 1}, 1, fx::Rgb{250, 250, 250}, 255);
  EXPECT_EQ(layers.Coverage(0, 0), 255);
  EXPECT_EQ(layers.Coverage(0, 1), 255);  // 156 + (255 * 200) >> 8
  EXPECT_EQ(px[fx::kLayerRed], (250 * 199 + 6 * 57) >> 8);
  EXPECT_EQ(px[fx::kLayerAlpha], (255 * 199 + 121 * 57) >> 8);

  ASSERT_TRUE(layers.Fit(4, 3));  // the same size: kept
  EXPECT_EQ(layers.Coverage(0, 0), 255);
  ASSERT_TRUE(layers.Fit(3, 4));  // another: made anew, cleared
  EXPECT_EQ(layers.Width(), 3);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(layers.Coverage(x, y), 0);
      EXPECT_EQ(layers.Colour().Pixel(x, y)[fx::kLayerAlpha], 0);
    }
  }
  EXPECT_FALSE(layers.Fit(0, 4));
  EXPECT_FALSE(layers.Ready());
}

// ---- Births

// A flake born on the emitter pixel at rest, drawn as a point onto a
// transparent input, adds trunc((A + 1) / 4) to the alpha of its pixel in
// every render: 64 when newborn (A = 255), then 63 for each older flake
// (A = trunc(255 (1000 - age) / 1000)), up to 255. The preroll frames are
// rounded: 1.4 gives one step before the render's, 1.6 two.
TEST_F(Snow, StillPointsAddUpOnTheirPixelAndPrerollRoundsItsFrames) {
  struct Case {
    const char* name;
    double preroll;  // pressed before the first render when above 0
    std::vector<int> alphas;
  };
  const Case cases[] = {{"no preroll", 0, {64, 127, 190, 253, 255}},
                        {"preroll 1.4", 1.4, {127, 190, 253, 255}},
                        {"preroll 1.6", 1.6, {190, 253, 255}}};
  const fxtest::ImagePtr input = fxtest::MakeImage(16, 16, Rgba{0, 0, 0, 0});
  for (const Case& c : cases) {
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    Still(h, 0.5f, 0.5f);
    h.Set("Particle type", 2);
    h.Set("Preroll frames", c.preroll);
    for (int bands : {1, 3, 16}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << bands << " bands");
      h.Change("Restart snow", 1);
      if (c.preroll > 0) h.Change("Preroll snow", 1);
      for (int alpha : c.alphas) {
        const fxtest::ImagePtr out = Render(h, bands);
        ASSERT_TRUE(out);
        EXPECT_EQ(Changed(*out, *input), (std::vector<std::pair<int, int>>{{8, 8}}));
        EXPECT_EQ(fxtest::PixelAt(*out, 8, 8).a, alpha);
      }
    }
  }
}

// Fall rate -100 falls W / 20 pixels per step: 36 on a frame 720 wide.
TEST_F(Snow, TheFallRateScalesWithTheWidth) {
  for (int width : {720, 360}) {
    SCOPED_TRACE(width);
    const fxtest::ImagePtr input = fxtest::MakeImage(width, 128, Rgba{0, 0, 0, 255});
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    Still(h, 0.5f, 0.0625f);
    h.Set("Fall rate", -100);
    h.Set("Particle type", 2);
    std::vector<int> rows;
    for (int k = 0; k < 4; ++k) {
      const fxtest::ImagePtr out = Render(h);
      h.Set("Snow quantity", 0);
      ASSERT_TRUE(out);
      const auto changed = Changed(*out, *input);
      ASSERT_EQ(changed.size(), 1u);
      EXPECT_EQ(changed[0].first, width / 2);
      rows.push_back(changed[0].second);
    }
    const int step = width / 20;
    EXPECT_THAT(rows, ElementsAre(8, 8 + step, 8 + 2 * step, 8 + 3 * step));
  }
}

// Born at emitter point k of m = 4, a flake gets the share (m - k - 1) / m
// of the gravity (here 1 pixel per step) on top of its fall, which starts
// at 0; each move adds the gravity again: after n moves it has fallen
// n share + n (n + 1) / 2 rows. The point is the fourth draw of a birth.
TEST_F(Snow, ABirthGetsAShareOfTheGravityByItsPlaceOnTheLine) {
  const fxtest::ImagePtr input = fxtest::MakeImage(64, 48, Rgba{0, 0, 0, 255});
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    Still(h, 0, 0);
    h.SetPoint("Left source", 16 / 64.0f, 4 / 48.0f);
    h.SetPoint("Right source", 19 / 64.0f, 4 / 48.0f);
    h.Set("Gravity", 100);
    h.Set("Particle type", 2);
    h.Set("Snow quantity", 0);
    Render(h);  // seeds
    h.Set("Snow quantity", 1);
    crt::testing::ScriptRand({16384, 16384, 16384, k * 8192});
    crt::testing::ResetRandDraws();
    for (int n = 0; n < 5; ++n) {
      const fxtest::ImagePtr out = Render(h);
      if (n == 0) {
        EXPECT_EQ(crt::testing::RandDraws(), 15u);  // the count, then 14 for the birth
        h.Set("Snow quantity", 0);
      }
      ASSERT_TRUE(out);
      const double share = (4 - k - 1) / 4.0;
      const int row = static_cast<int>(4 + n * share + n * (n + 1) / 2.0 + 0.5);
      EXPECT_EQ(Changed(*out, *input), (std::vector<std::pair<int, int>>{{16 + k, row}})) << "move " << n;
    }
  }
}

// An attempt makes 14 draws; one whose lifetime rounds below 1 is used up
// after its lifetime and extinction draws.
TEST_F(Snow, AnAttemptWithoutALifetimeIsUsedUp) {
  const fxtest::ImagePtr input = fxtest::MakeImage(32, 32, Rgba{0, 0, 0, 255});
  for (auto [lifetime, draws] : {std::pair{200.0, 1 + 3 * 14}, {0.2, 1 + 3 * 2}}) {
    SCOPED_TRACE(lifetime);
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    Still(h, 0.5f, 0.5f);
    h.Set("Snow quantity", 0);
    Render(h);
    h.Set("Snow quantity", 3);
    h.Set("Flake lifetime", lifetime);
    crt::testing::ResetRandDraws();
    const fxtest::ImagePtr out = Render(h);
    EXPECT_EQ(crt::testing::RandDraws(), static_cast<std::uint64_t>(draws));
    EXPECT_EQ(fxtest::Bytes(*out) == fxtest::Bytes(*input), lifetime < 1);
  }
}

// ---- Flakes and stars

// The picture of one white flake at (x, y) of age 0 over opaque black: the
// kernel blends each pixel toward white by o = (255 k) >> 8 of 256.
fxtest::ImagePtr Stamped(int width, int height, const fx::SquareKernel& kernel, int x, int y) {
  fxtest::ImagePtr image = fxtest::MakeImage(width, height, Rgba{0, 0, 0, 255});
  const int half = kernel.size / 2;
  for (int i = 0; i < kernel.size; ++i) {
    for (int j = 0; j < kernel.size; ++j) {
      const int px = x - half + j, py = y - half + i;
      if (px < 0 || px >= width || py < 0 || py >= height) continue;
      const int o = (255 * kernel.weights[static_cast<std::size_t>(i) * kernel.size + j]) >> 8;
      const auto v = static_cast<std::uint8_t>((255 * o) >> 8);
      fxtest::SetPixel(*image, px, py, Rgba{v, v, v, 255});
    }
  }
  return image;
}

// The kernel index is trunc(W / 720 * Flake size * 0.82) without size
// variance, held to 40.
TEST_F(Snow, FlakesAndStarsStampTheirKernelSizedByTheWidth) {
  const fx::SnowKernels kernels = fx::MakeSnowKernels();
  struct Case {
    int type, width;
    double size;
    int index;
  };
  const Case cases[] = {{0, 720, 15, 12}, {0, 360, 15, 6}, {3, 720, 15, 12}, {3, 360, 3.7, 1}, {0, 720, 50, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.width << " wide, size " << c.size);
    const fxtest::ImagePtr input = fxtest::MakeImage(c.width, 120, Rgba{0, 0, 0, 255});
    const fx::SquareKernel& kernel = (c.type == 3 ? kernels.stars : kernels.flakes)[c.index];
    const fxtest::ImagePtr expected = Stamped(c.width, 120, kernel, c.width / 2, 60);
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    Still(h, 0.5f, 0.5f);
    h.Set("Particle type", c.type);
    h.Set("Flake size", c.size);
    h.Set("Size variance", 0);
    for (int bands : {1, 7}) {
      h.Change("Restart snow", 1);  // the flake of the render alone
      EXPECT_EQ(RenderBytes(h, bands), fxtest::Bytes(*expected)) << bands << " bands";
    }
  }
}

// ---- Settling

// Laid over the input: the settled colour layer of one white flake of age
// 0 stamped with the kernel at (x, y); w = (255 k) >> 8, the layer's
// colour and alpha (255 w) >> 8, out = in (255 - alpha) / 255 + colour.
fxtest::ImagePtr Settled(const Image& input, const fx::SquareKernel& kernel, int x, int y) {
  fxtest::ImagePtr image = Copy(input);
  const int half = kernel.size / 2;
  for (int i = 0; i < kernel.size; ++i) {
    for (int j = 0; j < kernel.size; ++j) {
      const int px = x - half + j, py = y - half + i;
      if (px < 0 || px >= input.Width || py < 0 || py >= input.Height) continue;
      const int w = (255 * kernel.weights[static_cast<std::size_t>(i) * kernel.size + j]) >> 8;
      const int layer = (255 * w) >> 8, k = 255 - layer;
      const Rgba in = fxtest::PixelAt(input, px, py);
      const auto over = [&](int c) { return static_cast<std::uint8_t>(std::min(255, c * k / 255 + layer)); };
      fxtest::SetPixel(*image, px, py, Rgba{over(in.r), over(in.g), over(in.b), over(in.a)});
    }
  }
  return image;
}

// On a matte that is red everywhere with probability 100, every flake or
// star settles in the step of its birth: it is stamped into the layers, not
// drawn, and dies at its move, so the picture stays the same afterwards.
TEST_F(Snow, OnTheMatteEveryFlakeSettlesAtBirthIsNotDrawnAndDies) {
  const fx::SnowKernels kernels = fx::MakeSnowKernels();
  const fxtest::ImagePtr input = fxtest::MakeImage(64, 48, [](int x, int y) {
    return Rgba{std::uint8_t(40 + x), std::uint8_t(80 + y), 120, std::uint8_t(200 + x / 2)};
  });
  const fxtest::ImagePtr matte = fxtest::MakeImage(64, 48, Rgba{129, 0, 0, 0});
  for (int type : {0, 3}) {
    const fxtest::ImagePtr expected = Settled(*input, (type == 3 ? kernels.stars : kernels.flakes)[4], 32, 24);
    for (int bands : {1, 4, 48}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << bands << " bands");
      fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
      h.Connect("Input", *input);
      h.Connect("Settle(optional)", *matte);
      Still(h, 0.5f, 0.5f);
      h.Set("Particle type", type);
      h.Set("Flake size", 4.5 / 0.82 * 720 / 64);  // kernel 4 on 64 wide
      h.Set("Size variance", 0);
      h.Set("Snow settle", 1);
      h.Set("Settle probability", 100);
      EXPECT_EQ(RenderBytes(h, bands), fxtest::Bytes(*expected));
      h.Set("Snow quantity", 0);
      EXPECT_EQ(RenderBytes(h, bands), fxtest::Bytes(*expected));
    }
  }
}

// Nothing settles with the box unticked, without a matte, at probability 0,
// or for streaks and points; the composite of the empty layer then leaves
// every picture as it is without settling.
TEST_F(Snow, WhereNothingSettlesThePicturesAreThoseWithoutSettling) {
  const fxtest::ImagePtr input = fxtest::TestPicture(64, 48);
  const fxtest::ImagePtr red = fxtest::MakeImage(64, 48, Rgba{255, 0, 0, 255});
  struct Case {
    const char* name;
    int type;
    bool matte;
    double probability;
  };
  const Case cases[] = {{"no matte", 0, false, 100}, {"probability 0", 0, true, 0}, {"stars at 0", 3, true, 0},
                        {"streaks", 1, true, 100},   {"points", 2, true, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint8_t>> pictures[2];
    for (int settle : {0, 1}) {
      fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
      h.Connect("Input", *input);
      if (c.matte) h.Connect("Settle(optional)", *red);
      h.Set("Particle type", c.type);
      h.Set("Snow quantity", 6);
      h.Set("Snow settle", settle);
      h.Set("Settle probability", c.probability);
      for (int k = 0; k < 6; ++k) pictures[settle].push_back(RenderBytes(h, 3, k));
    }
    EXPECT_EQ(pictures[1], pictures[0]);
  }
}

// Flakes falling straight down onto a matte that covers the lower part
// settle on it, and later flakes settle on the snow settled before, whose
// coverage is above 128, where their table value is below half the
// probability: snow piles up above the matte, beyond the reach of any stamp
// from a flake on it. Bands decide nothing: every band count gives the same
// pictures.
TEST_F(Snow, SnowPilesUpOnSettledSnowTheSameForAnyBandCount) {
  constexpr int kW = 96, kH = 64, kMatteTop = 40;
  const int half = fx::MakeSnowKernels().flakes[4].size / 2;
  const fxtest::ImagePtr input = fxtest::MakeImage(kW, kH, Rgba{20, 30, 60, 255});
  const fxtest::ImagePtr matte = fxtest::MakeImage(
      kW, kH, [](int, int y) { return Rgba{std::uint8_t(y >= kMatteTop ? 255 : 0), 0, 0, 255}; });
  std::vector<std::vector<std::uint8_t>> reference;
  for (int bands : {1, 4, kH}) {
    SCOPED_TRACE(bands);
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    h.Connect("Settle(optional)", *matte);
    Still(h, 0, 0);
    h.SetPoint("Left source", 0.45f, 0.05f);
    h.SetPoint("Right source", 0.55f, 0.05f);
    h.Set("Snow quantity", 4);
    h.Set("Flake lifetime", 60);
    h.Set("Fall rate", -40);  // 1.92 pixels per step
    h.Set("Fall rate variance", 50);
    h.Set("Flake size", 4.5 / 0.82 * 720 / kW);  // kernel 4
    h.Set("Size variance", 0);
    h.Set("Snow settle", 1);
    h.Set("Settle probability", 100);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int k = 0; k < 100; ++k) {
      if (k == 40) h.Set("Snow quantity", 0);
      pictures.push_back(RenderBytes(h, bands, k));
    }
    if (bands == 1) {
      reference = pictures;
      // Every flake has settled by now: the last picture is the settled
      // snow alone.
      EXPECT_EQ(pictures[98], pictures[99]);
      fxtest::ImagePtr last = fxtest::MakeImage(kW, kH);
      std::copy(pictures.back().begin(), pictures.back().end(), last->Bytes());
      int highest = kH;
      for (auto [x, y] : Changed(*last, *input)) highest = std::min(highest, y);
      EXPECT_LT(highest, kMatteTop - half) << "no snow settled on settled snow";
    } else {
      for (int k = 0; k < 100; ++k) ASSERT_EQ(pictures[k], reference[k]) << "render " << k;
    }
  }
}

// The layers follow the input's size: made anew and cleared when it
// changes, so that a larger input is not stamped or laid out beyond them.
TEST_F(Snow, ANewInputSizeStartsWithoutSettledSnow) {
  const fxtest::ImagePtr small = fxtest::TestPicture(64, 64), large = fxtest::TestPicture(128, 128);
  const fxtest::ImagePtr small_matte = fxtest::MakeImage(64, 64, Rgba{255, 0, 0, 255});
  const fxtest::ImagePtr large_matte = fxtest::MakeImage(128, 128, Rgba{255, 0, 0, 255});
  snow.Set("Snow settle", 1);
  snow.Set("Settle probability", 100);
  snow.Set("Snow quantity", 30);
  snow.Connect("Input", *small);
  snow.Connect("Settle(optional)", *small_matte);
  for (int k = 0; k < 3; ++k) EXPECT_NE(RenderBytes(snow, 3), fxtest::Bytes(*small));  // all settled at birth
  snow.Set("Snow quantity", 0);
  EXPECT_NE(RenderBytes(snow, 3), fxtest::Bytes(*small));
  snow.Connect("Input", *large);
  snow.Connect("Settle(optional)", *large_matte);
  EXPECT_EQ(RenderBytes(snow, 3), fxtest::Bytes(*large));
  snow.Set("Snow quantity", 30);
  EXPECT_NE(RenderBytes(snow, 3), fxtest::Bytes(*large));
  snow.Set("Snow quantity", 0);
  snow.Connect("Input", *small);
  snow.Connect("Settle(optional)", *small_matte);
  EXPECT_EQ(RenderBytes(snow, 3), fxtest::Bytes(*small));
}

// Settled snow stays from render to render until a restart: laid over the
// picture while "Snow settle" is on, not while it is off, and kept while
// streaks or points fall, which never settle.
TEST_F(Snow, SettledSnowStaysUntilARestart) {
  const fxtest::ImagePtr input = fxtest::TestPicture(48, 32);
  const fxtest::ImagePtr red = fxtest::MakeImage(48, 32, Rgba{255, 0, 0, 255});
  snow.Connect("Input", *input);
  snow.Connect("Settle(optional)", *red);
  snow.Set("Snow settle", 1);
  snow.Set("Settle probability", 100);
  for (int k = 0; k < 3; ++k) Render(snow);  // every flake settles at birth
  snow.Set("Snow quantity", 0);
  const auto settled = RenderBytes(snow);
  EXPECT_NE(settled, fxtest::Bytes(*input));
  snow.Set("Snow settle", 0);
  EXPECT_EQ(RenderBytes(snow), fxtest::Bytes(*input));
  snow.Set("Snow settle", 1);
  snow.Set("Particle type", 2);
  EXPECT_EQ(RenderBytes(snow), settled);
  snow.Set("Particle type", 1);
  EXPECT_EQ(RenderBytes(snow), settled);
  snow.Change("Restart snow", 1);
  EXPECT_EQ(RenderBytes(snow), fxtest::Bytes(*input));
}

// The first render makes the settle table, then the coverage layer, then
// the colour layer. Without room for any of them nothing settles and no
// settled snow is laid over the picture; the next render makes them.
TEST_F(Snow, WithoutRoomForTheTableOrTheLayersNothingSettlesUntilThereIs) {
  const fxtest::ImagePtr input = fxtest::TestPicture(48, 32);
  const fxtest::ImagePtr red = fxtest::MakeImage(48, 32, Rgba{255, 0, 0, 255});
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::vector<std::uint8_t>> unsettled;
    {
      fxtest::OperatorHarness reference("SnowOp", "SnowPlugIn");
      reference.Connect("Input", *input);
      for (int k = 0; k < 2; ++k) unsettled.push_back(RenderBytes(reference));
    }
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    h.Connect("Settle(optional)", *red);
    h.Set("Snow settle", 1);
    h.Set("Settle probability", 100);
    fxtest::FailNothrowAllocation(n);
    const auto first = RenderBytes(h, 3);
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    fxtest::FailNothrowAllocation(0);
    EXPECT_EQ(first, unsettled[0]);
    EXPECT_NE(RenderBytes(h, 3), unsettled[1]);
  }
}

TEST_F(Snow, WithoutRoomForItsEmitterPointsARenderHandsNothingOverAndDoesNotStep) {
  // After a first render the table, the layers and the pool's first block
  // exist: the emitter points are a render's one allocation. Each render
  // starts from the same seed, so the two operators draw alike.
  const fxtest::ImagePtr input = fxtest::TestPicture(48, 32);
  fxtest::OperatorHarness reference("SnowOp", "SnowPlugIn");
  auto seeded = [](fxtest::OperatorHarness& h) {
    crt::srand(7);
    return RenderBytes(h);
  };
  for (fxtest::OperatorHarness* h : {&snow, &reference}) {
    h->Connect("Input", *input);
    seeded(*h);
  }
  fxtest::FailNothrowAllocation(1);
  const fxtest::RunResult failed = snow.Run(fxtest::Bands(2));
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  fxtest::FailNothrowAllocation(0);
  EXPECT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.image, nullptr);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(seeded(snow), seeded(reference)) << k;
}

// ---- Abort, mismatch, reload

// An aborted render hands nothing over. An abort during the copy changes
// nothing; one during the preroll keeps its flag, so the next render
// prerolls again from the flakes reached; one during the settled snow's
// composite comes after the step, which stays. Counted in still points.
TEST_F(Snow, AnAbortedRenderHandsNothingOverAndTheNextGoesOn) {
  struct Case {
    const char* name;
    bool preroll;
    long abort_after_rows;
    int next_alpha;
  };
  // Before the aborted render: two flakes. The copy takes 16 tests; a step
  // with n flakes its own test, one birth, n drawn, n moved.
  const Case cases[] = {
      {"in the copy", false, 5, 190},
      // the copy, the preroll's first test and step (1 + 1 + 3); then
      // preroll 2 and the step: 2 + 3 + 1 flakes
      {"in the preroll", true, 16 + 1 + 5, 255},
      // the copy and the step (1 + 1 + 3 + 3); the composite's first rows
      {"in the composite", false, 16 + 8 + 4, 253},
  };
  const fxtest::ImagePtr input = fxtest::MakeImage(16, 16, Rgba{0, 0, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    Still(h, 0.5f, 0.5f);
    h.Set("Particle type", 2);
    h.Set("Snow settle", 1);  // with no matte: a composite of nothing
    h.Set("Preroll frames", 2);
    for (int k = 0; k < 2; ++k) Render(h);
    if (c.preroll) h.Change("Preroll snow", 1);
    fxtest::RunOptions abort = fxtest::Bands(1);
    abort.abort_after_rows = c.abort_after_rows;
    const fxtest::RunResult aborted = h.Run(abort);
    EXPECT_TRUE(aborted.ok);
    EXPECT_EQ(aborted.image, nullptr);
    const fxtest::ImagePtr next = Render(h);
    ASSERT_TRUE(next);
    EXPECT_EQ(fxtest::PixelAt(*next, 8, 8).a, c.next_alpha);
  }
}

TEST_F(Snow, AMismatchedMatteShowsThePictureAndHoldsTheSimulation) {
  const fxtest::ImagePtr input = fxtest::MakeImage(16, 16, Rgba{0, 0, 0, 0});
  const fxtest::ImagePtr small = fxtest::MakeImage(8, 16, Rgba{255, 0, 0, 255});
  Image expected(16, 16);
  fx::SizeMismatchPicture(expected);
  snow.Connect("Input", *input);
  Still(snow, 0.5f, 0.5f);
  snow.Set("Particle type", 2);
  Render(snow);
  snow.Connect("Settle(optional)", *small);
  EXPECT_EQ(RenderBytes(snow), fxtest::Bytes(expected));
  snow.Disconnect("Settle(optional)");
  const fxtest::ImagePtr out = Render(snow);
  EXPECT_EQ(fxtest::PixelAt(*out, 8, 8).a, 127);
}

// The thread's generator is drawn by the simulation alone: the kernels come
// from their own, so that whatever was drawn before an operator was made,
// it draws the same flakes. The first render seeds (512 draws), draws the
// settle table's 262144 and then the births.
TEST_F(Snow, EveryOperatorDrawsTheSamePicturesWhateverTheThreadDrewBefore) {
  const fxtest::ImagePtr input = fxtest::TestPicture(64, 48);
  std::vector<std::vector<std::uint8_t>> first;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    crt::srand(attempt * 1000 + 3);
    for (int i = 0; i < attempt * 77; ++i) crt::rand();
    crt::testing::ResetRandDraws();
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    EXPECT_EQ(crt::testing::RandDraws(), 0u);
    h.Connect("Input", *input);
    h.Set("Snow quantity", 0);
    Render(h);
    EXPECT_EQ(crt::testing::RandDraws(), 512u + 262144u + 1u);
    h.Set("Snow quantity", 20);
    h.Set("Particle type", attempt == 2 ? 3 : 0);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int k = 0; k < 4; ++k) pictures.push_back(RenderBytes(h, 3, k));
    if (attempt == 0) first = pictures;
    if (attempt == 1) {
      EXPECT_EQ(pictures, first);
    }
    if (attempt == 2) {
      // A reloaded operator starts afresh and seeds again.
      h.Reload(h.Save());
      h.Connect("Input", *input);
      h.Set("Snow quantity", 0);
      Render(h);
      h.Set("Snow quantity", 20);
      h.Set("Particle type", 3);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(RenderBytes(h, 5, k), pictures[k]) << k;
    }
  }
}

// Out-of-range values give a picture, whatever they make of the flakes.
TEST_F(Snow, ExtremeSettingsRenderAPicture) {
  const fxtest::ImagePtr input = fxtest::TestPicture(32, 24);
  const fxtest::ImagePtr red = fxtest::MakeImage(32, 24, Rgba{255, 0, 0, 255});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<const char*, double> settings[] = {
      {"Flake size", 1e30},        {"Flake size", -1e30},     {"Size variance", nan},  {"Fall rate", 1e30},
      {"Fall rate", nan},          {"Fall rate variance", 1e30}, {"Gravity", 1e38},    {"Gravity angle", nan},
      {"Swirl amplitude", 1e30},   {"Friction", -1e30},       {"Snow red", 1e30},      {"Snow green", nan},
      {"Colour variance", 1e30},   {"Position variance", 1e30}, {"Settle probability", 1e30},
      {"Fade mode", 1e30},         {"Particle type", -1e30},  {"Flake lifetime", 1e30}, {"Preroll frames", -1e30}};
  for (auto [label, value] : settings) {
    SCOPED_TRACE(testing::Message() << label << " " << value);
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *input);
    h.Connect("Settle(optional)", *red);
    h.Set("Snow settle", 1);
    h.Set(label, value);
    if (std::string(label) == "Preroll frames") h.Change("Preroll snow", 1);
    for (int type : {0, 1, 2, 3}) {
      if (std::string(label) != "Particle type") h.Set("Particle type", type);
      for (int k = 0; k < 2; ++k) Render(h, 3, k);
    }
  }
}

// ---- At the default settings

TEST_F(Snow, DefaultsDrawTheSamePicturesForAnyBandCountAndAdvanceEveryRender) {
  const fxtest::ImagePtr card = fxtest::TestPicture(64, 48);
  std::vector<std::vector<std::uint8_t>> reference;
  for (int bands : {1, 3, 7, 48}) {
    fxtest::OperatorHarness h("SnowOp", "SnowPlugIn");
    h.Connect("Input", *card);
    int render = 0;
    for (int type : {0, 1, 2, 3}) {
      h.Set("Particle type", type);
      for (int k = 0; k < 6; ++k, ++render) {
        SCOPED_TRACE(testing::Message() << "type " << type << ", " << bands << " bands, render " << k);
        const auto bytes = RenderBytes(h, bands, 2);  // the same frame: the simulation advances all the same
        if (bands == 1) {
          if (k > 0) {
            EXPECT_NE(bytes, reference.back()) << "did not advance";
          }
          reference.push_back(bytes);
        } else {
          EXPECT_EQ(bytes, reference[render]);
        }
      }
    }
  }
}

TEST(SnowPinned, HashesOfTheTestPicture) {
  const fxtest::ImagePtr input = fxtest::TestPicture(96, 64);
  struct Case {
    int type;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 9290279684418508750u}, Case{3, 12263752345746777805u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness snow("SnowOp", "SnowPlugIn");
      snow.Connect("Input", *input);
      snow.Set("Particle type", c.type);
      fxtest::ImagePtr out;
      for (int frame = 0; frame < 8; ++frame) {
        fxtest::RunOptions options = fxtest::Bands(bands);
        options.time = frame;
        out = snow.Run(options).image;
        ASSERT_TRUE(out);
      }
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << "type " << c.type << ", " << bands << " bands";
    }
  }
}

}  // namespace
