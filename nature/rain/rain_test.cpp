#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/rain/rain_light.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr int kW = 180, kH = 90;  // 180 wide: the births' mean is the quantity itself

// The rows of the five glisten profiles, the last entry on the head pixel.
const std::vector<std::vector<int>> kProfiles = {
    {80, 255, 80}, {20, 50, 180, 255, 100, 40}, {70, 190, 255, 100}, {120, 255}, {70, 140, 255}};

struct Colour3 {
  int r, g, b;
};

// How the drops of the fall below look at each age: their colour, density
// and glisten strength.
struct Look {
  std::function<Colour3(int age)> colour;
  int density = 255;
  int glisten = 0;
};

// White drops in mode "Color": 255 (5 - age) / 5.
const Look kWhiteFading{[](int age) {
  const int v = static_cast<int>(255 * ((5.0f - age) / 5.0f));
  return Colour3{v, v, v};
}};

// The picture of the fall after `renders` renders, from its closed form:
// one drop born at (90, 9) per render, at rest, lives 5 steps and falls a
// pixel per step faster each step, so that at age a it has fallen a(a + 1)/2
// rows and its streak runs straight down over the last a of them, ramping
// from weight 0 at the tail to the density at the head. The drop born by the
// j-th birth (from 0) glistens with profile j mod 5. The streaks of
// neighbouring ages meet only where one's tail has weight 0.
std::vector<std::uint8_t> FallPicture(int renders, const Look& look) {
  const fxtest::ImagePtr image = fxtest::MakeImage(kW, kH, Rgba{0, 0, 0, 255});
  for (int age = 1; age <= std::min(renders - 1, 4); ++age) {
    const std::vector<int>& profile = kProfiles[(renders - age - 1) % 5];
    const int n = static_cast<int>(profile.size());
    const int tail = 9 + age * (age - 1) / 2;
    for (int i = 0; i <= age; ++i) {
      Colour3 c = look.colour(age);
      int d = look.density;
      if (look.glisten > 0 && i > age - n) {
        const int e = look.glisten * profile[i - (age - n) - 1] / 255;
        c = {std::min(255, c.r + e), std::min(255, c.g + e), std::min(255, c.b + e)};
        d = std::min(255, d + e);
      }
      const int w = i * d * 255 / age / 255;
      if (w == 0) continue;
      const auto blend = [w](int v) { return static_cast<std::uint8_t>(v * w / 255); };
      fxtest::SetPixel(*image, 90, tail + i, Rgba{blend(c.r), blend(c.g), blend(c.b), 255});
    }
  }
  return fxtest::Bytes(*image);
}

struct Rain : ::testing::Test {
  Rain() { rain.Connect("Input", *input); }

  // The fall of FallPicture: nothing in it depends on the random numbers.
  static void Fall(fxtest::OperatorHarness& h) {
    h.Set("Rain quantity", 1);
    h.Set("Raindrop lifetime", 5);
    h.Set("Extinction", 5);
    h.Set("Position variance", 0);
    h.SetPoint("Left source", 0.5f, 0.1f);
    h.SetPoint("Right source", 0.5f, 0.1f);
    h.Set("Velocity variance", 0);
    h.Set("Gravity", 100);
    h.Set("Friction", 0);
    h.Set("Streak length", 0.2);  // the tail where the drop was before its last move
    h.Set("Color intensity", 400);
    h.Set("Color condensation", 100);
    h.Set("Fade mode", 1);
  }
  // The fall with drops that live long, in mode "Density" so that they stay
  // white.
  static void LongFall(fxtest::OperatorHarness& h) {
    Fall(h);
    h.Set("Raindrop lifetime", 50);
    h.Set("Extinction", 100);
    h.Set("Fade mode", 2);
  }
  // Renders the birth of one drop; the renders after it are the drop's own.
  void BirthOfOne(fxtest::OperatorHarness& h) {
    Render(h);
    h.Set("Rain quantity", 0);
  }
  fxtest::ImagePtr Render(fxtest::OperatorHarness& h, int bands = 1, double time = 0) {
    fxtest::RunOptions options = fxtest::Bands(bands);
    options.time = time;
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.image, nullptr);
    return std::move(result.image);
  }
  std::vector<std::uint8_t> RenderBytes(fxtest::OperatorHarness& h, int bands = 1) {
    const fxtest::ImagePtr out = Render(h, bands);
    return out ? fxtest::Bytes(*out) : std::vector<std::uint8_t>{};
  }
  // The lowest row that differs from the input, or -1.
  int LowestLitRow(fxtest::OperatorHarness& h) {
    const fxtest::ImagePtr out = Render(h);
    for (int y = kH - 1; out && y >= 0; --y) {
      for (int x = 0; x < kW; ++x) {
        if (fxtest::PixelAt(*out, x, y) != fxtest::PixelAt(*input, x, y)) return y;
      }
    }
    return -1;
  }

  fxtest::ImagePtr input = fxtest::MakeImage(kW, kH, Rgba{0, 0, 0, 255});
  fxtest::OperatorHarness rain{"RainOp", "RainPlugIn"};
};

// ---- Registration, construction and presets

TEST(RainRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs(
      "RainOp", "RainPlugIn", 0x8001007Au,
      {RegClassId(0x8001007A), RegTag03(3), RegTag11(168), RegCategory("Tray4"), RegShortName("Rn"),
       RegDescription("For rain simulation"), RegName("Rain"), RegHelpFile("Tray4.hlp"), RegOrderCode(0x01010407)});
}

TEST_F(Rain, DeclaresItsPanelInOrder) {
  std::vector<std::uint32_t> ids;
  for (const auto& in : rain.Op().Inputs()) ids.push_back(in->Id());
  const std::vector<std::uint32_t> expected = {
      FourCC("Kill"), FourCC("Prol"), FourCC("Fram"), FourCC("Qtyy"), FourCC("Life"), FourCC("Exti"),
      FourCC("Radi"), FourCC("Left"), FourCC("Righ"), FourCC("Dobi"), FourCC("Stre"), FourCC("Dobo"),
      FourCC("Damp"), FourCC("Vell"), FourCC("VelV"), FourCC("Grav"), FourCC("GrAn"), FourCC("Wind"),
      FourCC("WSou"), FourCC("WDes"), FourCC("WiSp"), FourCC("SwiD"), FourCC("SwiA"), FourCC("SwiT"),
      FourCC("Fric"), FourCC("Redd"), FourCC("Gree"), FourCC("Blue"), FourCC("Glis"), FourCC("MinB"),
      FourCC("Inte"), FourCC("Sour"), FourCC("Dest"), FourCC("Spre"), FourCC("Red2"), FourCC("Gre2"),
      FourCC("Blu2"), FourCC("ColV"), FourCC("Mono"), FourCC("ColI"), FourCC("ColC"), FourCC("Fade"),
      FourCC("Demo"), ImageInputId[0], ImageInputId[1], ImageInputId[2]};
  EXPECT_THAT(ids, ElementsAreArray(expected));
  ASSERT_EQ(rain.Op().Outputs().size(), 1u);
  EXPECT_EQ(rain.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(rain.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(rain.Op().BaseWordA, 2u);

  const std::pair<const char*, double> defaults[] = {
      {"Preroll frames", 50},     {"Rain quantity", 90},        {"Raindrop lifetime", 80},
      {"Extinction", 180},        {"Position variance", 5},     {"Streak length", 0.4},
      {"Puddle damping", 10},     {"Initial velocity", 5},      {"Velocity variance", 5},
      {"Gravity", 100},           {"Gravity angle", 90},        {"Wind speed", 0},
      {"Wind spread", 30},        {"Swirl density", 0},         {"Swirl amplitude", 0},
      {"Swirl time to max.", 0},  {"Friction", 1},              {"Light red", 1},
      {"Light green", 1},         {"Light blue", 1},            {"Glisten tightness", 30},
      {"Light min. brightness", 60}, {"Light intensity", 0},    {"Light spread", 45},
      {"Rain red", 1},            {"Rain green", 1},            {"Rain blue", 1},
      {"Color variance", 0},      {"Monochrome variance", 0},   {"Color intensity", 200},
      {"Color condensation", 10}};
  for (auto [label, value] : defaults) EXPECT_EQ(rain.In(label).NumberAt(0), value) << label;
  const std::pair<const char*, std::pair<float, float>> points[] = {
      {"Left source", {0.05f, 0.05f}}, {"Right source", {0.95f, 0.05f}}, {"Wind source", {0.1f, 0.5f}},
      {"Wind target", {0.4f, 0.5f}},   {"Light source", {0.2f, 0.2f}},   {"Light target", {0.5f, 0.5f}}};
  for (auto [label, value] : points) EXPECT_EQ(rain.In(label).PointAt(0), value) << label;

  EXPECT_EQ(rain.In("Restart rain").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_EQ(rain.In("Puddle damping").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(-200), InpRangeHigh(200), InpDefault(10)}));
  EXPECT_EQ(rain.In("Gravity angle").Tags(),
            (TagList{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(90)}));
  const std::pair<const char*, const char*> linked[] = {
      {"Left source", "Right source"}, {"Wind source", "Wind target"}, {"Light source", "Light target"}};
  for (auto [first, second] : linked) {
    const TagList& a = rain.In(first).Tags();
    const TagList& b = rain.In(second).Tags();
    EXPECT_EQ(a[0], InpPanelControl(OffsetControl));
    EXPECT_EQ(a[1], InpViewControl(PointControl));
    EXPECT_EQ(a.Entries().back(), InpAttachedTo(&rain.In(second))) << first;
    EXPECT_EQ(b.Entries().back(), InpAttachedTo(&rain.In(first))) << second;
  }
  EXPECT_EQ(rain.In("Light red").Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroupTitle("Light color"), InpGroup(1), InpGroupIndex(0),
                     InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(rain.In("Rain red").Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroupTitle("Rain color"), InpGroup(2), InpGroupIndex(0),
                     InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(rain.In("Rain blue").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(2), InpGroupIndex(2),
                                                  InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  for (const char* box : {"Use birth matte limits", "Puddle bounce"}) {
    EXPECT_EQ(rain.In(box).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)})) << box;
  }
  EXPECT_EQ(rain.In("Fade mode").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Color + density"), InpComboEntry("Color"),
                     InpComboEntry("Density")}));
  EXPECT_EQ(rain.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("NO CHANGE"), InpComboEntry("Standard rain"),
                     InpComboEntry("Sheets"), InpComboEntry("Drizzle"), InpNotify(1), Tag10030001(0)}));
  EXPECT_TRUE(rain.In("Input").Tags().Empty());
  EXPECT_EQ(rain.In("Creation(optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(rain.In("Bounce(optional)").Tags(), (TagList{InpOptional(0)}));
}

TEST_F(Rain, DemosSetTheirColumnInTableOrderWithoutUndo) {
  const char* labels[] = {"Extinction",         "Raindrop lifetime",  "Swirl density",     "Swirl amplitude",
                          "Swirl time to max.", "Light intensity",    "Rain red",          "Rain blue",
                          "Rain green",         "Light red",          "Light blue",        "Light green",
                          "Monochrome variance", "Color variance",    "Color intensity",   "Color condensation",
                          "Fade mode",          "Rain quantity",      "Velocity variance", "Initial velocity",
                          "Friction",           "Gravity",            "Gravity angle",     "Streak length",
                          "Puddle damping",     "Preroll frames"};
  const std::vector<std::vector<double>> columns = {
      {800, 120, 0, 0, 0, 50, 1, 1, 1, 1, 1, 1, 0, 0, 40, 1.5, 2, 20, 1, -1, 1, 10, 90, 0.4, 20, 50},
      {800, 300, 0, 0, 0, 0, 0, 1, 0.2, 1, 1, 1, 0.5, 0, 100, 15, 2, 200, 1, -30.5, 0.1, 36, 90, 1.6, 5, 70},
      {800, 300, 100, 1, 0, 0, 0.2, 1, 0.6, 1, 1, 1, 0.5, 0, 38, 15, 2, 200, 1, -20.5, 3.4, 36, 90, 0.8, 0, 70}};
  const auto shown = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  for (int entry = 1; entry <= 3; ++entry) {
    SCOPED_TRACE(entry);
    rain.Doc().ClearLog();
    rain.Change("Demos", entry, 4.5);
    std::vector<std::string> expected{"SetValueAt Demos " + std::to_string(entry) + " @4.5 flag 1"};
    for (int row = 0; row < 26; ++row) {
      expected.push_back("SetValueAt " + std::string(labels[row]) + " " + shown(columns[entry - 1][row]) +
                         " @4.5 flag 1");
    }
    expected.push_back("NotifyChanged Demos @4.5");
    EXPECT_THAT(rain.Doc().Log(), ElementsAreArray(expected));
  }
  EXPECT_TRUE(rain.Doc().UndoSteps().empty());

  rain.Doc().ClearLog();
  rain.Change("Demos", 0, 2);
  EXPECT_THAT(rain.Doc().Log(), ElementsAre("SetValueAt Demos 0 @2 flag 1", "NotifyChanged Demos @2"));

  rain.Doc().DocumentBusy = 1;
  rain.Doc().ClearLog();
  rain.Change("Demos", 2, 2);
  rain.Change("Restart rain", 1, 2);
  EXPECT_THAT(rain.Doc().Log(), ElementsAre("SetValueAt Demos 2 @2 flag 1", "SetValueAt Restart rain 1 @2 flag 1"));
}

// ---- Births

// With no disc and no matte, a birth takes 14 draws, after the one draw of
// the births planned: n = round(quantity 180 / W + quantity 0.1 s), s being
// that draw made signed; a mean below zero births none.
TEST(RainBirths, ThePlannedCountFollowsQuantityPerWidth) {
  struct Case {
    int width;
    double quantity;
    int draw;  // of the count's RandomSigned: 0 gives -1, 16384 gives 0
    long births;
  };
  const Case cases[] = {{180, 10, 0, 9},    {180, 10, 16384, 10}, {180, 10, 32767, 11},
                        {720, 90, 16384, 23}, {720, 90, 0, 14},   {720, 90, 32767, 31},
                        {7200, 90, 16384, 2}, {7200, 90, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, quantity " << c.quantity << ", draw " << c.draw);
    const fxtest::ImagePtr input = fxtest::MakeImage(c.width, 8, Rgba{0, 0, 0, 255});
    fxtest::OperatorHarness rain("RainOp", "RainPlugIn");
    rain.Connect("Input", *input);
    rain.Set("Rain quantity", 0);
    rain.Set("Position variance", 0);
    ASSERT_TRUE(rain.Run().image);  // seeds; no births
    rain.Set("Rain quantity", c.quantity);
    crt::testing::ScriptRand({c.draw});
    crt::testing::ResetRandDraws();
    ASSERT_TRUE(rain.Run(fxtest::Bands(3)).image);
    EXPECT_EQ(crt::testing::RandDraws(), static_cast<std::uint64_t>(1 + 14 * c.births));
  }
}

TEST_F(Rain, TheCreationMatteKeepsBirthsToItsRedPixels) {
  Fall(rain);
  rain.Set("Rain quantity", 30);
  rain.SetPoint("Left source", 0.2f, 0.1f);
  rain.SetPoint("Right source", 0.8f, 0.1f);
  rain.Set("Use birth matte limits", 1);
  const fxtest::ImagePtr matte =
      fxtest::MakeImage(kW, kH, [](int x, int) { return Rgba{std::uint8_t(x >= 100 ? 1 : 0), 255, 255, 255}; });
  rain.Connect("Creation(optional)", *matte);
  const fxtest::ImagePtr red = fxtest::MakeImage(kW, kH, Rgba{255, 0, 0, 255});
  rain.Connect("Bounce(optional)", *red);  // no birth matte, even where it is red
  Render(rain);
  const fxtest::ImagePtr out = Render(rain);
  int lit = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (fxtest::PixelAt(*out, x, y) == fxtest::PixelAt(*input, x, y)) continue;
      ++lit;
      EXPECT_TRUE(x >= 100 && y == 10) << x << "," << y;
    }
  }
  EXPECT_GT(lit, 5);
}

// ---- The fall: streaks, bands, light

TEST_F(Rain, TheFallDrawsStreaksRampingToTheirHeadsForAnyBandCount) {
  for (int bands : {1, 3, 7, kH}) {
    SCOPED_TRACE(bands);
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *input);
    Fall(h);
    // The first render holds one newborn drop, whose streak has no length:
    // the input comes out unchanged.
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(RenderBytes(h, bands), FallPicture(k, kWhiteFading)) << "render " << k;
  }
}

TEST_F(Rain, NoStreakLengthDrawsNothing) {
  Fall(rain);
  rain.Set("Streak length", 0);
  rain.Set("Light intensity", 200);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(RenderBytes(rain), fxtest::Bytes(*input)) << "render " << k;
}

TEST_F(Rain, TheLightOnItsAxisBehindItsSourceAndWithoutIntensity) {
  struct Case {
    const char* name;
    std::pair<float, float> source, target;
    double intensity, min_brightness;
    bool black_rain;
    Look look;
  };
  const auto constant = [](Colour3 c) { return [c](int) { return c; }; };
  const Case cases[] = {
      // Straight down the fall's column from above it: q = 1, fully lit,
      // u = 1 + 0, the light's colour over the black drop, glisten 255.
      {"on the axis", {0.5f, 0}, {0.5f, 1}, 100, 0, true, {constant({51, 102, 153}), 255, 255}},
      // From below, pointing away: q = -1, only the minimum of 0.5.
      {"behind the source", {0.5f, 0.95f}, {0.5f, 1}, 100, 50, true, {constant({25, 51, 76}), 127, 0}},
      // No intensity: no light at all, whatever else is set.
      {"no intensity", {0.5f, 0}, {0.5f, 1}, 0, 50, false, kWhiteFading}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *input);
    Fall(h);
    if (c.black_rain) {
      for (const char* label : {"Rain red", "Rain green", "Rain blue"}) h.Set(label, 0);
    }
    h.Set("Light red", 0.2);
    h.Set("Light green", 0.4);
    h.Set("Light blue", 0.6);
    h.SetPoint("Light source", c.source.first, c.source.second);
    h.SetPoint("Light target", c.target.first, c.target.second);
    h.Set("Light intensity", c.intensity);
    h.Set("Light min. brightness", c.min_brightness);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(RenderBytes(h, 3), FallPicture(k, c.look)) << "render " << k;
  }
}

// ---- Bounce

// A drop of LongFall falls from row 9 and, without a bounce, is at rows
// 10, 12, 15, 19, 24, 30 after its moves. With damping 0 a landing takes its
// vertical speed (factor -0): landing on row 15 it moves on by the gravity
// alone; the next move has factor 1 again, on the matte or off it, so the
// drop falls on accelerating and does not land again.
TEST_F(Rain, ADampingOfZeroStopsTheDropOnceAndItFallsOn) {
  struct Case {
    const char* name;
    int first_row, last_row;  // the matte's red rows
    bool bounce;
    std::vector<int> heads;
  };
  const std::vector<int> bounced = {10, 12, 15, 16, 18, 21, 25, 30};
  const Case cases[] = {{"matte below row 15", 15, kH, true, bounced},
                        {"matte on row 15 only", 15, 16, true, bounced},
                        {"bounce unticked", 15, kH, false, {10, 12, 15, 19, 24, 30, 37, 45}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *input);
    const fxtest::ImagePtr matte = fxtest::MakeImage(kW, kH, [&](int, int y) {
      return Rgba{std::uint8_t(y >= c.first_row && y < c.last_row ? 255 : 0), 0, 0, 255};
    });
    h.Connect("Bounce(optional)", *matte);
    h.Set("Puddle bounce", c.bounce);
    h.Set("Puddle damping", 0);
    LongFall(h);
    BirthOfOne(h);
    std::vector<int> heads;
    for (std::size_t k = 0; k < c.heads.size(); ++k) heads.push_back(LowestLitRow(h));
    EXPECT_EQ(heads, c.heads);
  }
}

// Gravity upward on a matte everywhere, with a negative damping so that every
// factor stays positive: the drop bounces at each move while it rises, and
// after its fourth bounce it is drawn once more and dies.
TEST_F(Rain, AFourthBounceEndsTheDropAfterOneMoreDrawing) {
  for (bool bounce : {true, false}) {
    SCOPED_TRACE(bounce);
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *input);
    const fxtest::ImagePtr matte = fxtest::MakeImage(kW, kH, Rgba{255, 0, 0, 255});
    h.Connect("Bounce(optional)", *matte);
    h.Set("Puddle bounce", bounce);
    h.Set("Puddle damping", -100);
    LongFall(h);
    h.SetPoint("Left source", 0.5f, 0.5f);
    h.SetPoint("Right source", 0.5f, 0.5f);
    h.Set("Gravity angle", -90);
    BirthOfOne(h);
    for (int k = 2; k <= 5; ++k) EXPECT_NE(RenderBytes(h), fxtest::Bytes(*input)) << "render " << k;
    EXPECT_EQ(RenderBytes(h) == fxtest::Bytes(*input), bounce);
  }
}

// ---- Preroll, restart, abort

TEST_F(Rain, PrerollRunsItsFramesAsStepsBeforeTheStep) {
  for (int frames : {1, 3}) {
    SCOPED_TRACE(frames);
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *input);
    Fall(h);
    h.Set("Preroll frames", frames);
    h.Change("Preroll rain", 1);
    EXPECT_EQ(RenderBytes(h), FallPicture(frames + 1, kWhiteFading));
    EXPECT_EQ(RenderBytes(h), FallPicture(frames + 2, kWhiteFading));  // the flag was consumed
  }
}

TEST_F(Rain, RestartRecyclesBeforeThePreroll) {
  Fall(rain);
  for (int k = 0; k < 3; ++k) Render(rain);
  rain.Set("Preroll frames", 1);
  rain.Change("Restart rain", 1);
  rain.Change("Preroll rain", 1);
  EXPECT_EQ(RenderBytes(rain), FallPicture(2, kWhiteFading));
}

// An aborted render hands nothing over and leaves the drops where it found
// them or where it stopped; an aborted preroll keeps its flag, so the next
// render prerolls again from the drops reached.
TEST_F(Rain, AnAbortedRenderHandsNothingOverAndTheNextGoesOn) {
  struct Case {
    const char* name;
    bool preroll;
    long abort_after_rows;
    int next;  // the fall's renders that the next render's picture shows
  };
  const Case cases[] = {
      {"in the copy", false, 5, 3},
      {"before the preroll", true, kH, 5},
      // the copy; the first preroll step's test, its step, its birth and the
      // moves of three drops; then the second step's test
      {"in the preroll", true, kH + 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *input);
    Fall(h);
    h.Set("Preroll frames", 2);
    for (int k = 0; k < 2; ++k) Render(h);
    if (c.preroll) h.Change("Preroll rain", 1);
    fxtest::RunOptions abort = fxtest::Bands(1);
    abort.abort_after_rows = c.abort_after_rows;
    const fxtest::RunResult aborted = h.Run(abort);
    EXPECT_TRUE(aborted.ok);
    EXPECT_EQ(aborted.image, nullptr);
    EXPECT_EQ(RenderBytes(h), FallPicture(c.next, kWhiteFading));
  }
}

TEST_F(Rain, WithoutRoomForItsEmitterPointsARenderHandsNothingOverAndDoesNotStep) {
  // Once the pool has its first block, the emitter points are a render's one
  // allocation.
  Fall(rain);
  for (int k = 0; k < 2; ++k) Render(rain);
  fxtest::FailNothrowAllocation(1);
  const fxtest::RunResult failed = rain.Run(fxtest::Bands(2));
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  fxtest::FailNothrowAllocation(0);
  EXPECT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.image, nullptr);
  EXPECT_EQ(RenderBytes(rain), FallPicture(3, kWhiteFading));
}

// ---- Images of another size, reloading

TEST_F(Rain, AMismatchedMatteShowsThePictureAndHoldsTheSimulation) {
  Image expected(kW, kH);
  fx::SizeMismatchPicture(expected);
  const fxtest::ImagePtr small = fxtest::MakeImage(8, 8, Rgba{255, 0, 0, 255});
  for (const char* matte : {"Creation(optional)", "Bounce(optional)"}) {
    SCOPED_TRACE(matte);
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *input);
    Fall(h);
    Render(h);
    h.Connect(matte, *small);
    EXPECT_EQ(RenderBytes(h), fxtest::Bytes(expected));
    h.Disconnect(matte);
    EXPECT_EQ(RenderBytes(h), FallPicture(2, kWhiteFading));
  }
}

TEST_F(Rain, AReloadedOperatorStartsAfreshAndReseeds) {
  rain.Set("Light intensity", 100);
  const auto first = RenderBytes(rain);
  const auto second = RenderBytes(rain);
  EXPECT_NE(first, second);
  rain.Reload(rain.Save());
  rain.Connect("Input", *input);
  rain.Set("Light intensity", 100);
  EXPECT_EQ(RenderBytes(rain), first);
  EXPECT_EQ(RenderBytes(rain), second);
}

// ---- At the default settings

TEST_F(Rain, DefaultsDrawTheSamePicturesForAnyBandCountAndAdvanceEveryRender) {
  const fxtest::ImagePtr card = fxtest::TestPicture(64, 48);
  std::vector<std::vector<std::uint8_t>> reference;
  for (int bands : {1, 3, 7, 48}) {
    fxtest::OperatorHarness h("RainOp", "RainPlugIn");
    h.Connect("Input", *card);
    h.Set("Light intensity", 100);
    h.Set("Swirl density", 30);
    h.Set("Swirl amplitude", 2);
    h.Set("Wind speed", 20);
    for (int k = 0; k < 8; ++k) {
      const auto bytes = RenderBytes(h, bands);
      if (bands == 1) {
        if (k > 0) {
          EXPECT_NE(bytes, reference.back()) << "render " << k << " did not advance";
        }
        reference.push_back(bytes);
      } else {
        EXPECT_EQ(bytes, reference[k]) << bands << " bands, render " << k;
      }
    }
  }
  EXPECT_NE(reference.back(), fxtest::Bytes(*card));
}

TEST(RainPinned, HashesOfTheTestPicture) {
  const fxtest::ImagePtr input = fxtest::TestPicture(96, 64);
  struct Case {
    double light_intensity;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 15448808560960721059u}, Case{120, 1896187757094108224u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness rain("RainOp", "RainPlugIn");
      rain.Connect("Input", *input);
      rain.Set("Light intensity", c.light_intensity);
      fxtest::ImagePtr out;
      for (int frame = 0; frame < 8; ++frame) {
        fxtest::RunOptions options = fxtest::Bands(bands);
        options.time = frame;
        out = rain.Run(options).image;
        ASSERT_TRUE(out);
      }
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << "light " << c.light_intensity << ", " << bands << " bands";
    }
  }
}

// ---- The light

fx::LitDrop Lit(const fx::RainLight& light, float x, float y) {
  return fx::LightDrop(light, x, y, fx::Rgb{10, 20, 30}, 200);
}

TEST(RainLight, TheAxisIsNormalisedUnlessTooShort) {
  const fx::RainLight long_axis = fx::AimLight(10, 10, 13, 14, 1, 0, 45, 30, 1, 1, 1);
  EXPECT_FLOAT_EQ(long_axis.axis_x, 0.6f);
  EXPECT_FLOAT_EQ(long_axis.axis_y, 0.8f);
  const fx::RainLight short_axis = fx::AimLight(0, 0, 0.00005f, 0, 1, 0, 45, 30, 1, 1, 1);
  EXPECT_FLOAT_EQ(short_axis.axis_x, 0.00005f);
  EXPECT_EQ(short_axis.axis_y, 0);
}

TEST(RainLight, OnTheAxisFullyLitBehindTheSourceOnlyTheMinimum) {
  // Intensity 1.5 and minimum 0.5: u = 2 on the axis, 0.5 behind.
  const fx::RainLight light = fx::AimLight(0, 0, 0, 50, 1.5f, 0.5f, 45, 30, 0.2f, 0.4f, 0.6f);
  const fx::LitDrop ahead = Lit(light, 0, 20);
  EXPECT_EQ(ahead.brightness, 2.0f);
  EXPECT_EQ(ahead.glisten, 510);  // trunc(2 * 255), not held to a byte
  EXPECT_EQ(ahead.colour.red, 122);    // trunc((51 + 10) * 2)
  EXPECT_EQ(ahead.colour.green, 244);  // trunc((102 + 20) * 2)
  EXPECT_EQ(ahead.colour.blue, 255);
  EXPECT_EQ(ahead.density, 255);
  for (auto [x, y] : {std::pair{0.0f, -20.0f}, {20.0f, 0.0f}, {0.0f, 0.0f}}) {  // behind, across, on the source
    const fx::LitDrop behind = Lit(light, x, y);
    EXPECT_EQ(behind.brightness, 0.5f);
    EXPECT_EQ(behind.glisten, 0);
    EXPECT_EQ(behind.colour.red, 30);  // trunc(61 * 0.5)
    EXPECT_EQ(behind.density, 100);
  }
}

TEST(RainLight, ADotProductRoundedAboveOneIsTheAxis) {
  // (-20, 12) normalised in floats has a dot product with itself of
  // 1.0000001, where acos has no value.
  const float x = -20, y = 12;
  const float length = std::sqrt(x * x + y * y);
  ASSERT_GT((x / length) * (x / length) + (y / length) * (y / length), 1.0f);
  const fx::RainLight light = fx::AimLight(0, 0, x, y, 1, 0.5f, 10, 30, 1, 1, 1);
  for (float scale : {1.0f, 3.0f}) {
    const fx::LitDrop on_axis = Lit(light, x * scale, y * scale);
    EXPECT_FLOAT_EQ(on_axis.brightness, 1.5f) << scale;
    EXPECT_EQ(on_axis.glisten, 382);
  }
}

// Between 0.7 and 1 times half the spread the light falls off as the cubic
// smooth step t^2 (3 - 2t) of the angle; the glisten follows cos^tightness.
TEST(RainLight, TheConesEdgeFollowsTheSmoothStep) {
  const double half = 40 * 3.141592653589793 / 360;
  const fx::RainLight light = fx::AimLight(0, 0, 100, 0, 1, 0.25f, 40, 8, 1, 1, 1);
  for (double f : {0.0, 0.5, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0, 1.3}) {
    const double angle = f * half;
    const double t = std::clamp((angle - 0.7 * half) / (0.3 * half), 0.0, 1.0);
    const double u = (1 - t * t * (3 - 2 * t)) * 1 + 0.25;
    const fx::LitDrop drop = Lit(light, static_cast<float>(100 * std::cos(angle)), static_cast<float>(100 * std::sin(angle)));
    EXPECT_NEAR(drop.brightness, u, 1e-4) << f;
    EXPECT_NEAR(drop.glisten, std::pow(std::cos(angle), 8) * u * 255, 1.01) << f;
  }
  const fx::RainLight no_spread = fx::AimLight(0, 0, 100, 0, 1, 0.25f, 0, 8, 1, 1, 1);
  EXPECT_FLOAT_EQ(Lit(no_spread, 50, 0).brightness, 1.25f);
  EXPECT_FLOAT_EQ(Lit(no_spread, 50, 1).brightness, 0.25f);
}

TEST(RainLight, ExtremeSettingsSaturate) {
  const fx::RainLight light = fx::AimLight(0, 0, 0, 1, 1e30f, 1e30f, 45, -1e30f, 1, 1, 1);
  const fx::LitDrop drop = Lit(light, 0.3f, 5);
  EXPECT_EQ(drop.colour.red, 255);
  EXPECT_EQ(drop.density, 255);
  EXPECT_GT(drop.glisten, 255);
  const fx::RainLight dark = fx::AimLight(0, 0, 0, 1, -1e30f, -1e30f, 45, 30, 1, 1, 1);
  EXPECT_EQ(Lit(dark, 0, 5).colour.red, 0);
  EXPECT_LE(Lit(dark, 0, 5).glisten, 0);
}

}  // namespace
