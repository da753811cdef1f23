#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "disintegration/flames/flame_kernel.h"
#include "disintegration/flames/flame_particles.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct FlameKernelReference {
  float scale;
  int width, height;
  std::vector<double> weights;
};
#include "disintegration/flames/flame_kernel_reference.inc"

// A pixel that differs from the input's.
struct Lit {
  int x, y;
  Rgba colour;
  friend bool operator==(const Lit&, const Lit&) = default;
};
std::ostream& operator<<(std::ostream& out, const Lit& l) { return out << l.x << "," << l.y << " " << l.colour; }

std::vector<Lit> LitPixels(const Image& out, const Image& in) {
  std::vector<Lit> lit;
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) {
      if (fxtest::PixelAt(out, x, y) != fxtest::PixelAt(in, x, y)) lit.push_back({x, y, fxtest::PixelAt(out, x, y)});
    }
  }
  return lit;
}

// The smallest box around the lit pixels: left, top, right, bottom.
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  friend bool operator==(const Box&, const Box&) = default;
};
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "[" << b.left << ".." << b.right << "] x [" << b.top << ".." << b.bottom << "]";
}
Box LitBox(const Image& out, const Image& in) {
  const std::vector<Lit> lit = LitPixels(out, in);
  if (lit.empty()) return {};
  Box b{lit[0].x, lit[0].y, lit[0].x, lit[0].y};
  for (const Lit& l : lit) {
    b = {std::min(b.left, l.x), std::min(b.top, l.y), std::max(b.right, l.x), std::max(b.bottom, l.y)};
  }
  return b;
}

// Red and alpha of a red particle's layer over a transparent black picture.
Lit Red(int x, int y, int r, int a) { return {x, y, Rgba{static_cast<std::uint8_t>(r), 0, 0, static_cast<std::uint8_t>(a)}}; }

std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

struct Flames : ::testing::Test {
  Flames() { flames.Connect("Input", *input); }

  // One particle per render on the emitter pixel (W / 2, H / 2), none of
  // them moving: no disc, no velocity, acceleration, gravity, wind or
  // swirl, and a red hearth without variance. Nothing in it depends on the
  // random numbers.
  static void StillParticles(fxtest::OperatorHarness& h) {
    h.SetPoint("Left source", 0.5f, 0.5f);
    h.SetPoint("Right source", 0.5f, 0.5f);
    h.Set("Flames quantity", 1);
    h.Set("Position radius", 0);
    h.Set("Initial velocity", 0);
    h.Set("Acceleration", 0);
    h.Set("Gravity", 0);
    h.Set("Wind speed", 0);
    h.Set("Swirl density", 0);
    h.Set("Hearth red", 1);
    for (const char* variance : {"Hearth color variance", "Flame color variance", "Smoke color variance"}) {
      h.Set(variance, 0);
    }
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

  fxtest::ImagePtr input = fxtest::MakeImage(8, 8);  // transparent black
  fxtest::OperatorHarness flames{"FlamesOp", "FlamesPlugIn"};
};

// ---- Registration, construction and presets

TEST(FlamesRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs(
      "FlamesOp", "FlamesPlugIn", 0x8001007Eu,
      {RegClassId(0x8001007E), RegTag03(3), RegTag11(168), RegCategory("Tray6"), RegShortName("Flm"),
       RegDescription("For flames simulation"), RegName("Flames"), RegHelpFile("Tray6.hlp"), RegOrderCode(0x01010602)});
}

TEST_F(Flames, DeclaresItsPanelInOrder) {
  std::vector<std::uint32_t> ids;
  for (const auto& in : flames.Op().Inputs()) ids.push_back(in->Id());
  const std::vector<std::uint32_t> expected = {
      FourCC("Kill"), FourCC("Prol"), FourCC("Fram"), FourCC("Qtyy"), FourCC("Radi"), FourCC("Left"),
      FourCC("Righ"), FourCC("Birt"), FourCC("Heat"), FourCC("VelV"), FourCC("HAng"), FourCC("Acce"),
      FourCC("Grav"), FourCC("GAng"), FourCC("SDen"), FourCC("SAmp"), FourCC("STMa"), FourCC("Fric"),
      FourCC("Wind"), FourCC("WSou"), FourCC("WDes"), FourCC("Spre"), FourCC("HRed"), FourCC("HGre"),
      FourCC("HBlu"), FourCC("HCol"), FourCC("Hear"), FourCC("Radd"), FourCC("ToFl"), FourCC("FRed"),
      FourCC("FGre"), FourCC("FBlu"), FourCC("FCol"), FourCC("Flam"), FourCC("Leng"), FourCC("ToSm"),
      FourCC("SRed"), FourCC("SGre"), FourCC("SBlu"), FourCC("SCol"), FourCC("Smok"), FourCC("Bill"),
      FourCC("SmAm"), FourCC("Smik"), FourCC("Demo"), ImageInputId[0], ImageInputId[1]};
  EXPECT_THAT(ids, ElementsAreArray(expected));
  EXPECT_EQ(FourCC("Kill"), 0x6C6C694Bu);
  EXPECT_EQ(FourCC("Prol"), 0x6C6F7250u);
  ASSERT_EQ(flames.Op().Outputs().size(), 1u);
  EXPECT_EQ(flames.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(flames.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(flames.Op().BaseWordA, 2u);
  EXPECT_EQ(flames.Op().BaseWordB, 0u);

  // Every slider: its allowed minimum, the end it shows and its default.
  struct SliderRow {
    const char* label;
    double low, shown, value;
  };
  const SliderRow sliders[] = {
      {"Preroll frames", 1, 1000, 50},        {"Flames quantity", 0, 10000, 300},
      {"Position radius", 0, 500, 2.8},       {"Initial velocity", -80, 80, 8},
      {"Velocity variance", 0, 200, 100},     {"Acceleration", -80, 80, 1},
      {"Gravity", 0, 1000, 60},               {"Swirl density", 0, 100, 28.8},
      {"Swirl amplitude", 0, 100, 3.2},       {"Swirl time to max.", 0, 500, 25},
      {"Friction", 0, 100, 1},                {"Wind speed", 0, 100, 0},
      {"Wind spread", 0, 180, 30},            {"Hearth color variance", 0, 100, 20},
      {"Hearth lifetime", 1, 1000, 9},        {"Fire particle scale", 1, 10, 1},
      {"To flame rate", 0.01, 100, 50},       {"Flame color variance", 0, 100, 10},
      {"Flame lifetime", 0, 2000, 24},        {"Flame length", 0.01, 50, 5},
      {"To smoke rate", 0.01, 100, 20},       {"Smoke color variance", 0, 100, 0},
      {"Smoke lifetime", 1, 1000, 64},        {"Smoke billow", 0.05, 100, 2.5},
      {"Smoke amplitude", 0, 100, 1},         {"Smoke particle radius", 1, 10, 1}};
  for (const SliderRow& s : sliders) {
    EXPECT_EQ(flames.In(s.label).Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low),
                                                  InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  for (auto [label, value] : {std::pair{"Velocity direction", 270.0}, std::pair{"Gravity angle", 90.0}}) {
    EXPECT_EQ(flames.In(label).Tags(),
              (TagList{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(value)}))
        << label;
  }
  for (const char* button : {"Restart flames", "Preroll flames"}) {
    EXPECT_EQ(flames.In(button).Tags(),
              (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}))
        << button;
  }
  const std::pair<const char*, std::pair<float, float>> points[] = {{"Left source", {0.05f, 0.95f}},
                                                                     {"Right source", {0.95f, 0.95f}},
                                                                     {"Wind source", {0.1f, 0.5f}},
                                                                     {"Wind target", {0.37f, 0.6f}}};
  for (auto [label, value] : points) EXPECT_EQ(flames.In(label).PointAt(0), value) << label;
  EXPECT_EQ(flames.In("Left source").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.05),
                     InpDefaultY(0.95), InpAttachedTo(&flames.In("Right source"))}));
  EXPECT_EQ(flames.In("Right source").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.95),
                     InpDefaultY(0.95), InpAttachedTo(&flames.In("Left source"))}));
  EXPECT_EQ(flames.In("Wind source").Tags().Entries().back(), InpAttachedTo(&flames.In("Wind target")));
  EXPECT_EQ(flames.In("Wind target").Tags().Entries().back(), InpAttachedTo(&flames.In("Wind source")));

  struct ColourRow {
    const char* label;
    const char* title;  // on the group's first component
    int group, index;
    double value;
  };
  const ColourRow colours[] = {
      {"Hearth red", "Hearth color", 1, 0, 0.8706}, {"Hearth green", nullptr, 1, 1, 0},
      {"Hearth blue", nullptr, 1, 2, 0},           {"Flame red", "Flame color", 2, 0, 1},
      {"Flame green", nullptr, 2, 1, 0},           {"Flame blue", nullptr, 2, 2, 0},
      {"Smoke red", "Smoke color", 3, 0, 0.75},    {"Smoke green", nullptr, 3, 1, 0.75},
      {"Smoke blue", nullptr, 3, 2, 0.75}};
  for (const ColourRow& c : colours) {
    TagList tags{InpPanelControl(ColourControl)};
    if (c.title) tags.Add(InpGroupTitle(c.title));
    for (Tag t : {InpGroup(c.group), InpGroupIndex(c.index), InpLowLimit(0), InpHighLimit(1), InpDefault(c.value)}) {
      tags.Add(t);
    }
    EXPECT_EQ(flames.In(c.label).Tags(), tags) << c.label;
  }
  EXPECT_EQ(flames.In("Use birth matte").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_EQ(flames.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("NO CHANGE"), InpComboEntry("Fire1"),
                     InpComboEntry("Fire1 movement"), InpComboEntry("Fire2"), InpComboEntry("Fire2 movement"),
                     InpNotify(1), Tag10030001(0)}));
  EXPECT_TRUE(flames.In("Input").Tags().Empty());
  EXPECT_EQ(flames.In("Birth(optional)").Tags(), (TagList{InpOptional(0)}));
}

TEST_F(Flames, DemosSetTheirColumnInTableOrderWithoutUndo) {
  constexpr double _ = std::numeric_limits<double>::quiet_NaN();  // not set by the entry
  struct Row {
    const char* label;
    double values[4];  // "Fire1", "Fire1 movement", "Fire2", "Fire2 movement"
  };
  const Row rows[] = {{"Preroll frames", {20, _, 40, _}},
                      {"Flames quantity", {864, _, 2240, _}},
                      {"Position radius", {1, _, 1, _}},
                      {"Initial velocity", {-2, -2, -2.5, -2.5}},
                      {"Velocity variance", {100, 100, 200, 200}},
                      {"Velocity direction", {270, _, 270, _}},
                      {"Acceleration", {2, 2, 3, 3}},
                      {"Gravity", {0, 0, 0, 0}},
                      {"Gravity angle", {90, 90, 90, 90}},
                      {"Swirl density", {8.6, 8.6, 2.6, 2.6}},
                      {"Swirl amplitude", {0.8, 0.8, 1.4, 1.4}},
                      {"Swirl time to max.", {0, 0, 0, 0}},
                      {"Friction", {1, 1, 6.5, 6.5}},
                      {"Wind speed", {2, _, 0, _}},
                      {"Wind spread", {33, _, 100, _}},
                      {"Hearth red", {1, _, 1, _}},
                      {"Hearth green", {0.05, _, 0.07, _}},
                      {"Hearth blue", {0.05, _, 0.05, _}},
                      {"Hearth color variance", {100, _, 100, _}},
                      {"Hearth lifetime", {5, 5, 10, 10}},
                      {"To flame rate", {22, 22, 60, 60}},
                      {"Flame red", {1, _, 1, _}},
                      {"Flame green", {0.8, _, 0.8, _}},
                      {"Flame blue", {0.05, _, 0.05, _}},
                      {"Flame color variance", {0, _, 0, _}},
                      {"Flame lifetime", {15, 15, 30, 30}},
                      {"Flame length", {5, 5, 9.82, 9.82}},
                      {"To smoke rate", {50, 50, 100, 100}},
                      {"Smoke red", {0.8, _, 0.8, _}},
                      {"Smoke green", {0.9, _, 0.8, _}},
                      {"Smoke blue", {1, _, 1, _}},
                      {"Smoke color variance", {100, _, 100, _}},
                      {"Smoke lifetime", {40, 40, 6, 6}},
                      {"Smoke billow", {12.4, 12.4, 20, 20}},
                      {"Smoke amplitude", {2.01, 2.01, 2.01, 2.01}}};
  const std::size_t set_by_entry[] = {35, 17, 35, 17};
  for (int entry = 1; entry <= 4; ++entry) {
    SCOPED_TRACE(entry);
    flames.Doc().ClearLog();
    flames.Change("Demos", entry, 7.5);
    std::vector<std::string> expected{"SetValueAt Demos " + std::to_string(entry) + " @7.5 flag 1"};
    for (const Row& row : rows) {
      const double v = row.values[entry - 1];
      if (!std::isnan(v)) expected.push_back("SetValueAt " + std::string(row.label) + " " + Shown(v) + " @7.5 flag 1");
    }
    EXPECT_EQ(expected.size(), set_by_entry[entry - 1] + 1);
    expected.push_back("NotifyChanged Demos @7.5");
    EXPECT_THAT(flames.Doc().Log(), ElementsAreArray(expected));
  }
  EXPECT_TRUE(flames.Doc().UndoSteps().empty());

  flames.Doc().ClearLog();
  flames.Change("Demos", 0, 2);
  EXPECT_THAT(flames.Doc().Log(), ElementsAre("SetValueAt Demos 0 @2 flag 1", "NotifyChanged Demos @2"));

  // A busy document: nothing set, no flag raised, no base call.
  StillParticles(flames);
  Render(flames);
  flames.Doc().DocumentBusy = 1;
  flames.Doc().ClearLog();
  flames.Change("Demos", 3, 2);
  flames.Change("Restart flames", 1, 2);
  EXPECT_THAT(flames.Doc().Log(),
              ElementsAre("SetValueAt Demos 3 @2 flag 1", "SetValueAt Restart flames 1 @2 flag 1"));
  flames.Set("Flames quantity", 0);
  EXPECT_FALSE(LitPixels(*Render(flames), *input).empty());  // not restarted
}

// ---- The system's parameters and kernels

fx::FlameControls DefaultControls() {
  return {.preroll_frames = 50,
          .quantity = 300,
          .position_radius = 2.8f,
          .left = {0.05f, 0.95f},
          .right = {0.95f, 0.95f},
          .use_birth_matte = 0,
          .initial_velocity = 8,
          .velocity_variance = 100,
          .velocity_direction = 270,
          .acceleration = 1,
          .gravity = 60,
          .gravity_angle = 90,
          .swirl_density = 28.8f,
          .swirl_amplitude = 3.2f,
          .swirl_time_to_max = 25,
          .friction = 1,
          .wind_speed = 0,
          .wind_source = {0.1f, 0.5f},
          .wind_target = {0.37f, 0.6f},
          .wind_spread = 30,
          .hearth_red = 0.8706f,
          .hearth_green = 0,
          .hearth_blue = 0,
          .hearth_variance = 20,
          .hearth_lifetime = 9,
          .fire_scale = 1,
          .to_flame_rate = 50,
          .flame_red = 1,
          .flame_green = 0,
          .flame_blue = 0,
          .flame_variance = 10,
          .flame_lifetime = 24,
          .flame_length = 5,
          .to_smoke_rate = 20,
          .smoke_red = 0.75f,
          .smoke_green = 0.75f,
          .smoke_blue = 0.75f,
          .smoke_variance = 0,
          .smoke_lifetime = 64,
          .smoke_billow = 2.5f,
          .smoke_amplitude = 1,
          .smoke_radius = 1};
}

TEST(FlameParams, TheDefaultsScaleToAPictureOf720Pixels) {
  const fx::FlameParams p = fx::LoadFlameParams(DefaultControls(), 720, 576, nullptr);
  EXPECT_FLOAT_EQ(p.quantity, 300);
  EXPECT_FLOAT_EQ(p.quantity_spread, 30);
  EXPECT_FLOAT_EQ(p.life, 97);
  EXPECT_FLOAT_EQ(p.flame_end, 33);
  EXPECT_FLOAT_EQ(p.disc_radius, 20.16f);
  EXPECT_FLOAT_EQ(p.speed, 8);
  EXPECT_FLOAT_EQ(p.velocity_variance, 1);
  EXPECT_NEAR(p.wind.threshold, 0.965926, 1e-6);
  EXPECT_FLOAT_EQ(p.to_flame, 5);
  EXPECT_FLOAT_EQ(p.to_smoke, 2);
  EXPECT_FLOAT_EQ(p.smoke_billow, 0.25f);
  EXPECT_FLOAT_EQ(p.gravity, 0.6f);
  EXPECT_NEAR(p.gravity_cos, 0, 1e-9);
  EXPECT_FLOAT_EQ(p.gravity_sin, 1);
  EXPECT_FLOAT_EQ(p.friction, 0.01f);
  EXPECT_FLOAT_EQ(p.hearth.red, 0.8706f * 255);
  EXPECT_FLOAT_EQ(p.smoke.alpha, 255);
  EXPECT_FLOAT_EQ(p.hearth_variance, 0.2f);
  // The velocity's degrees are converted with pi as 3.14159: straight up
  // drifts sideways by a few millionths.
  EXPECT_NEAR(p.direction_cos, -3.98e-6, 1e-7);
  EXPECT_FLOAT_EQ(p.direction_sin, -1);
  EXPECT_FLOAT_EQ(p.turned_cos, p.direction_cos);
  EXPECT_FLOAT_EQ(p.turned_sin, 1);
  // The wind from (72, 288) toward (266.4, 345.6), in pixels.
  EXPECT_FLOAT_EQ(p.wind.source_x, 72);
  EXPECT_FLOAT_EQ(p.wind.source_y, 288);
  EXPECT_NEAR(p.wind.direction_x, 194.4 / std::hypot(194.4, 57.6), 1e-6);
  EXPECT_NEAR(p.wind.direction_y, 57.6 / std::hypot(194.4, 57.6), 1e-6);
  EXPECT_EQ(p.matte, nullptr);
}

TEST(FlameParams, EdgeValuesOfTheControls) {
  fx::FlameControls c = DefaultControls();
  c.wind_spread = 0;
  c.wind_speed = 90;
  EXPECT_FLOAT_EQ(fx::LoadFlameParams(c, 720, 576, nullptr).wind.threshold, 1);
  EXPECT_FLOAT_EQ(fx::LoadFlameParams(c, 720, 576, nullptr).wind.strength, 90);
  c.wind_spread = 180;
  EXPECT_NEAR(fx::LoadFlameParams(c, 720, 576, nullptr).wind.threshold, -2.05e-10, 1e-11);
  // A source and target on the same spot give no direction.
  c.wind_target = c.wind_source;
  const fx::FlameParams calm = fx::LoadFlameParams(c, 720, 576, nullptr);
  EXPECT_EQ(calm.wind.direction_x, 0);
  EXPECT_EQ(calm.wind.direction_y, 0);
  // Without a smoke lifetime the flame ends a step before the life.
  c.smoke_lifetime = 0;
  EXPECT_FLOAT_EQ(fx::LoadFlameParams(c, 720, 576, nullptr).flame_end, 32);
  // Scales are held to at least 1.
  c.fire_scale = 0.2f;
  c.smoke_radius = std::nanf("");
  const fx::FlameParams scales = fx::LoadFlameParams(c, 720, 576, nullptr);
  EXPECT_EQ(scales.fire_scale, 1);
  EXPECT_EQ(scales.smoke_radius, 1);
  // The matte is used only with its box ticked.
  const Image matte(4, 4);
  EXPECT_EQ(fx::LoadFlameParams(c, 720, 576, &matte).matte, nullptr);
  c.use_birth_matte = 1;
  EXPECT_EQ(fx::LoadFlameParams(c, 720, 576, &matte).matte, &matte);
}

TEST(FlameKernel, SamplesTheWeightTableBilinearly) {
  for (const FlameKernelReference& r : kFlameKernelReference) {
    SCOPED_TRACE(r.scale);
    const fx::FlameKernel k = fx::BuildFlameKernel(r.scale);
    ASSERT_EQ(k.width, r.width);
    ASSERT_EQ(k.height, r.height);
    for (int i = 0; i < r.width * r.height; ++i) EXPECT_NEAR(k.weights[i], r.weights[i], 1e-6) << i;
  }
  const fx::FlameKernel unit = fx::BuildFlameKernel(1);
  EXPECT_THAT(std::vector<float>(unit.weights.begin(), unit.weights.begin() + 12),
              ::testing::Pointwise(::testing::FloatNear(1e-6f),
                                   std::vector<float>{0.220833f, 0.4125f, 0.220833f, 0.45f, 0.85f, 0.45f, 0.45f, 0.85f,
                                                      0.45f, 0.220833f, 0.4125f, 0.220833f}));
  EXPECT_FLOAT_EQ(*std::max_element(unit.weights.begin(), unit.weights.end()), 0.85f);
  const fx::FlameKernel ten = fx::BuildFlameKernel(10);
  EXPECT_NEAR(*std::max_element(ten.weights.begin(), ten.weights.end()), 0.83, 1e-6);
}

TEST(FlameKernel, SizesGrowWithTheScaleUpTo40) {
  struct Case {
    float scale;
    int width, height;
  };
  const Case cases[] = {{1, 3, 4},         {1.5f, 5, 6},   {9.75f, 30, 39}, {9.76f, 30, 40},
                        {13, 39, 40},      {13.01f, 40, 40}, {1e30f, 40, 40}, {0.5f, 3, 4},
                        {-3, 3, 4},        {std::nanf(""), 3, 4},
                        {std::numeric_limits<float>::infinity(), 40, 40}};
  for (const Case& c : cases) {
    const fx::FlameKernel k = fx::BuildFlameKernel(c.scale);
    EXPECT_EQ(k.width, c.width) << c.scale;
    EXPECT_EQ(k.height, c.height) << c.scale;
  }
}

// ---- Births, colours and moves, with scripted draws

TEST(FlameBirth, TheSubFrameFractionFollowsTheEmitterIndex) {
  // Four emitter pixels (0..3, 10). A candidate at index i is advanced by f
  // = (3 - i) / 4 of a step of gravity 2 down and acceleration 0.5 up.
  fx::EmitterPoints points;
  points.Line(0, 10, 3, 10);
  ASSERT_EQ(points.Count(), 4);
  fx::FlameParams params = fx::LoadFlameParams(DefaultControls(), 720, 576, nullptr);
  params.disc_radius = 0;
  params.speed = 0;
  params.gravity = 2;
  params.acceleration = 0.5f;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    crt::testing::ScriptRand({i * 8192});
    crt::testing::ResetRandDraws();
    const fx::FlameBirth b = fx::DrawFlameBirth(points, params);
    EXPECT_EQ(crt::testing::RandDraws(), 6u);  // index, one round of the disc, speed, jitter
    const float f = (3 - i) / 4.0f;
    EXPECT_NEAR(b.vy, 1.5f * f, 1e-5);
    EXPECT_NEAR(b.y, 10 + 1.5f * f * f, 1e-5);
    EXPECT_NEAR(b.x, i, 1e-4);
  }
}

TEST(FlameBirth, EachStageWithAVarianceDrawsOnce) {
  fx::FlameParams params;
  params.hearth = {255, 100, 0, 255};
  params.flame = {10, 20, 30, 255};
  params.smoke = {200, 200, 200, 255};
  params.hearth_variance = 0.2f;
  params.smoke_variance = 1;
  // 24576 is RandomSigned 0.5: the hearth moves by t = 25.5, the smoke by
  // -127.5 (8192: -0.5); each channel by t c / 255.
  crt::testing::ScriptRand({24576, 8192});
  crt::testing::ResetRandDraws();
  fx::FlameParticle p;
  fx::VaryStageColours(params, p);
  EXPECT_EQ(crt::testing::RandDraws(), 2u);
  EXPECT_NEAR(p.hearth.red, 280.5, 1e-3);
  EXPECT_NEAR(p.hearth.green, 110, 1e-3);
  EXPECT_EQ(p.hearth.blue, 0);
  EXPECT_NEAR(p.hearth.alpha, 280.5, 1e-3);
  EXPECT_EQ(p.flame.red, 10);
  EXPECT_EQ(p.flame.blue, 30);
  EXPECT_NEAR(p.smoke.red, 100, 1e-3);
  EXPECT_NEAR(p.smoke.alpha, 127.5, 1e-3);
}

// The colour a particle shows by age: hearth red until the hearth lifetime,
// then toward the flame colour by ((flame end - age) / flame end) to the
// to-flame exponent, after the flame end toward the smoke colour. Weights
// of 255 shifted by 8: full red shows as 254.
TEST(FlameLook, PassesFromHearthToFlameToSmoke) {
  fx::FlameParams params;
  params.hearth_lifetime = 1;
  params.to_flame = 1;
  params.to_smoke = 1;
  fx::FlameParticle p;
  p.hearth = {255, 0, 0, 255};
  p.flame = {0, 255, 0, 255};
  p.smoke = {0, 0, 255, 255};
  p.life = 5;
  p.flame_end = 2;
  struct Case {
    float age;
    fx::Rgb colour;
    bool smoke_kernel;
  };
  const Case cases[] = {
      {0, {254, 0, 0}, false},  {1, {254, 0, 0}, false},  {2, {0, 254, 0}, false},
      {3, {0, 168, 85}, false},  // q = 2/3: 170 of the flame, 86 of the smoke
      {4, {0, 84, 170}, true},   // q = 1/3: 171 of the smoke, so the smoke kernel
  };
  for (const Case& c : cases) {
    p.age = c.age;
    const fx::FlameLook look = fx::LookOf(p, params);
    EXPECT_EQ(look.colour.red, c.colour.red) << c.age;
    EXPECT_EQ(look.colour.green, c.colour.green) << c.age;
    EXPECT_EQ(look.colour.blue, c.colour.blue) << c.age;
    EXPECT_EQ(look.smoke_kernel, c.smoke_kernel) << c.age;
  }
  // Halfway from the hearth lifetime to the flame end the blend is half and
  // half, not a step (the ratio is taken in floating point).
  params.hearth_lifetime = 2;
  p.flame_end = 10;
  p.life = 20;
  p.age = 5;
  const fx::FlameLook half = fx::LookOf(p, params);
  EXPECT_EQ(half.colour.red, 126);
  EXPECT_EQ(half.colour.green, 127);
  // A varied colour beyond the byte range is held to it.
  p.hearth = {600, -40, 0, 255};
  p.age = 0;
  const fx::FlameLook held = fx::LookOf(p, params);
  EXPECT_EQ(held.colour.red, 255);
  EXPECT_EQ(held.colour.green, 0);
}

TEST(FlameMove, AccelerationFadesAsOneOverTheAge) {
  fx::FlameParams params;
  params.acceleration = 2;
  params.direction_sin = -1;
  fx::FlameParticle p;
  p.y = 100;
  p.vy = -1;
  p.life = 100;
  p.flame_end = 50;
  const fx::GradientNoise noise;
  double harmonic = 0, y = 100;
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(fx::AdvanceFlame(p, params, noise, 0));
    harmonic += 1.0 / n;
    y += -1 - 2 * harmonic;
    EXPECT_NEAR(p.vy, -1 - 2 * harmonic, 1e-5) << n;
    EXPECT_NEAR(p.y, y, 1e-4) << n;
    EXPECT_NEAR(p.previous_y, y + 1 + 2 * harmonic, 1e-4) << n;
  }
}

TEST(FlameMove, FrictionAndGravityFollowTheGeometricSeries) {
  fx::FlameParams params;
  params.friction = 0.1f;
  params.gravity = 0.5f;
  params.gravity_sin = 1;
  fx::FlameParticle p;
  p.vy = -4;
  p.life = 100;
  const fx::GradientNoise noise;
  double v = -4;
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(fx::AdvanceFlame(p, params, noise, 0));
    v = 0.9 * v + 0.5;
    EXPECT_NEAR(p.vy, v, 1e-5) << n;
  }
}

// A particle lives until its age reaches its life, whatever its flame end:
// the smoke stage comes after the flame end.
TEST(FlameMove, AParticleDiesOnlyWhenItsAgeReachesItsLife) {
  const fx::FlameParams params;
  const fx::GradientNoise noise;
  fx::FlameParticle p;
  p.life = 4;
  p.flame_end = 1;
  std::vector<bool> lives;
  for (int n = 0; n < 4; ++n) lives.push_back(fx::AdvanceFlame(p, params, noise, 0));
  EXPECT_THAT(lives, ElementsAre(true, true, true, false));
}

// ---- One still particle, worked out by hand

// The 3 x 4 fire kernel of a (254, 0, 0) particle at (4, 4), stamped on rows
// 2..5 and columns 3..5: k = weight 255, byte = trunc(colour k * 0.003921569).
std::vector<Lit> StillPatch() {
  std::vector<Lit> patch;
  for (int y = 2; y <= 5; ++y) {
    const bool edge = y == 2 || y == 5;
    patch.push_back(edge ? Red(3, y, 56, 56) : Red(3, y, 114, 114));
    patch.push_back(edge ? Red(4, y, 104, 105) : Red(4, y, 215, 216));
    patch.push_back(edge ? Red(5, y, 56, 56) : Red(5, y, 114, 114));
  }
  return patch;
}

TEST_F(Flames, AStillParticleStampsTheFireKernelInItsHearthColour) {
  StillParticles(flames);
  const fxtest::ImagePtr first = Render(flames);
  EXPECT_THAT(LitPixels(*first, *input), ElementsAreArray(StillPatch()));

  // Over white, the layer's coverage lets 39 of the white through.
  fxtest::OperatorHarness white_flames("FlamesOp", "FlamesPlugIn");
  const fxtest::ImagePtr white = fxtest::MakeImage(8, 8, Rgba{255, 255, 255, 255});
  white_flames.Connect("Input", *white);
  StillParticles(white_flames);
  EXPECT_EQ(fxtest::PixelAt(*Render(white_flames), 4, 4), (Rgba{254, 39, 39, 255}));
}

TEST_F(Flames, StillParticlesBlendTheSameForAnyBandCount) {
  std::vector<std::vector<std::uint8_t>> reference;
  for (int bands : {1, 3, 7, 8}) {
    fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
    h.Connect("Input", *input);
    StillParticles(h);
    for (int k = 0; k < 3; ++k) {
      const auto bytes = RenderBytes(h, bands);
      if (bands == 1) {
        reference.push_back(bytes);
      } else {
        EXPECT_EQ(bytes, reference[k]) << bands << " bands, render " << k;
      }
    }
  }
  EXPECT_NE(reference[1], reference[0]);  // the second particle blends over the first
}

// A pixel aspect of 2 draws every second kernel row on the next image row;
// at the picture's corners the kernel is clipped, never wrapped.
TEST_F(Flames, TheKernelStepsItsRowsByTheAspectAndClipsAtTheEdges) {
  struct Case {
    const char* name;
    float aspect;
    float source;
    std::vector<Lit> lit;
  };
  const Case cases[] = {
      {"aspect 2", 2, 0.5f,
       {Red(3, 2, 56, 56), Red(4, 2, 104, 105), Red(5, 2, 56, 56), Red(3, 3, 114, 114), Red(4, 3, 215, 216),
        Red(5, 3, 114, 114)}},
      {"top left", 1, 0, {Red(0, 0, 215, 216), Red(1, 0, 114, 114), Red(0, 1, 104, 105), Red(1, 1, 56, 56)}},
      {"bottom right", 1, 1, {Red(7, 6, 56, 56), Red(7, 7, 114, 114)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fxtest::ImagePtr picture = fxtest::MakeImage(8, 8);
    picture->Aspect = c.aspect;
    for (int bands : {1, 8}) {
      fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
      h.Connect("Input", *picture);
      StillParticles(h);
      h.SetPoint("Left source", c.source, c.source);
      h.SetPoint("Right source", c.source, c.source);
      EXPECT_THAT(LitPixels(*Render(h, bands), *picture), ElementsAreArray(c.lit)) << bands << " bands";
    }
  }
}

// One particle, born at the first render and still: drawn at each age from
// 0 to its life - 1 with the colour and the kernel of its stage, then gone.
// Hearth and flame lifetimes 1 and smoke lifetime 3 give life 5 and flame
// end 2; the smoke kernel of radius 2.5 is 8 x 10.
TEST_F(Flames, AParticleShowsEachStageUntilItsLife) {
  const fxtest::ImagePtr black = fxtest::MakeImage(32, 32, Rgba{0, 0, 0, 255});
  flames.Connect("Input", *black);
  StillParticles(flames);
  flames.Set("Hearth lifetime", 1);
  flames.Set("Flame lifetime", 1);
  flames.Set("Smoke lifetime", 3);
  flames.Set("To flame rate", 10);
  flames.Set("To smoke rate", 10);
  flames.Set("Flame red", 0);
  flames.Set("Flame green", 1);
  for (const char* smoke : {"Smoke red", "Smoke green"}) flames.Set(smoke, 0);
  flames.Set("Smoke blue", 1);
  flames.Set("Smoke particle radius", 2.5);
  const Box fire{15, 14, 17, 17}, smoke{12, 11, 19, 20};
  struct Age {
    Box box;
    Rgba centre;
  };
  // The centre takes weight 0.85 of the fire kernel, 0.775 of the smoke one.
  const Age ages[] = {{fire, {215, 0, 0, 255}},
                      {fire, {215, 0, 0, 255}},
                      {fire, {0, 215, 0, 255}},
                      {fire, {0, 142, 72, 255}},
                      {smoke, {0, 65, 131, 255}}};
  for (int age = 0; age < 5; ++age) {
    SCOPED_TRACE(age);
    const fxtest::ImagePtr out = Render(flames);
    EXPECT_EQ(LitBox(*out, *black), ages[age].box);
    EXPECT_EQ(fxtest::PixelAt(*out, 16, 16), ages[age].centre);
    flames.Set("Flames quantity", 0);
  }
  EXPECT_TRUE(LitPixels(*Render(flames), *black).empty());
}

TEST_F(Flames, WithoutAQuantityNothingIsBornAndTheLivingGoOn) {
  const fxtest::ImagePtr card = fxtest::TestPicture(48, 32);
  fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
  h.Connect("Input", *card);
  h.Set("Flames quantity", 0);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(RenderBytes(h), fxtest::Bytes(*card));
  h.Set("Flames quantity", 300);
  RenderBytes(h);
  h.Set("Flames quantity", 0);
  const auto later = RenderBytes(h);
  EXPECT_NE(later, fxtest::Bytes(*card));
  EXPECT_NE(RenderBytes(h), later);  // moved on
}

// The wind pushes a still particle at (16, 16) by its strength W speed / 720
// = 2 pixels times c (c - threshold) / (1 - threshold), c being the cosine
// between the wind and the particle's direction from the source.
TEST_F(Flames, TheWindConePushesWhatLiesDownwindOfItsSource) {
  struct Case {
    const char* name;
    float source_y;
    double spread;
    int right;  // of the lit box after the second render: 17 + the push
  };
  const Case cases[] = {{"on the axis, no spread", 0.5f, 0, 17},
                        {"on the axis, all downwind", 0.5f, 180, 19},
                        {"45 degrees off, narrow", 0.25f, 30, 17},
                        {"45 degrees off, all downwind", 0.25f, 180, 18}};
  const fxtest::ImagePtr black = fxtest::MakeImage(32, 32, Rgba{0, 0, 0, 255});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
    h.Connect("Input", *black);
    StillParticles(h);
    h.Set("Wind speed", 45);
    h.Set("Wind spread", c.spread);
    h.SetPoint("Wind source", 0.25f, c.source_y);
    h.SetPoint("Wind target", 0.75f, c.source_y);
    Render(h);
    EXPECT_EQ(LitBox(*Render(h), *black), (Box{15, 14, c.right, 17}));
  }
}

// ---- Births against the matte, counted in draws

// With no disc, a candidate takes 6 draws and a birth one more for each
// stage with a colour variance (hearth and flame at the defaults); a step
// starts with the one draw of the births planned, 16384 making it the
// quantity itself.
TEST_F(Flames, TheBirthMatteRefusesCandidatesUntilTenTimesTheBirthsPlanned) {
  const fxtest::ImagePtr card = fxtest::TestPicture(40, 30);
  const fxtest::ImagePtr black = fxtest::MakeImage(40, 30, Rgba{0, 0, 0, 255});
  const fxtest::ImagePtr red = fxtest::MakeImage(40, 30, Rgba{1, 0, 0, 0});
  struct Case {
    const char* name;
    const Image* matte;
    bool use;
    double smoke_lifetime;
    std::uint64_t draws;
    bool born;
  };
  const Case cases[] = {{"no matte connected", nullptr, true, 64, 1 + 4 * 8, true},
                        {"black matte", black.get(), true, 64, 1 + 41 * 6, false},
                        {"black matte unused", black.get(), false, 64, 1 + 4 * 8, true},
                        {"red matte", red.get(), true, 64, 1 + 4 * 8, true},
                        {"a life rounding below 1", nullptr, true, -40, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
    h.Connect("Input", *card);
    h.Set("Flames quantity", 0);
    RenderBytes(h);  // seeds
    if (c.matte) h.Connect("Birth(optional)", const_cast<Image&>(*c.matte));
    h.Set("Use birth matte", c.use);
    h.Set("Smoke lifetime", c.smoke_lifetime);
    h.Set("Flames quantity", 4);
    h.Set("Position radius", 0);
    crt::testing::ScriptRand({16384});
    crt::testing::ResetRandDraws();
    const auto out = RenderBytes(h);
    EXPECT_EQ(crt::testing::RandDraws(), c.draws);
    EXPECT_EQ(out != fxtest::Bytes(*card), c.born);
  }
}

// The operators of a test share the thread's generator, so each runs its
// whole sequence before the next starts.
TEST_F(Flames, AMismatchedBirthMatteShowsThePictureAndHoldsTheSimulation) {
  const fxtest::ImagePtr card = fxtest::TestPicture(40, 30);
  const fxtest::ImagePtr small = fxtest::MakeImage(8, 8, Rgba{255, 0, 0, 255});
  Image mismatch(40, 30);
  fx::SizeMismatchPicture(mismatch);
  std::vector<std::vector<std::uint8_t>> expected;
  {
    fxtest::OperatorHarness reference("FlamesOp", "FlamesPlugIn");
    reference.Connect("Input", *card);
    for (int k = 0; k < 3; ++k) expected.push_back(RenderBytes(reference, 1, k));
  }
  flames.Connect("Input", *card);
  // Even with its box unticked, and before the first step.
  flames.Connect("Birth(optional)", *small);
  EXPECT_EQ(RenderBytes(flames), fxtest::Bytes(mismatch));
  for (int k = 0; k < 3; ++k) {
    flames.Disconnect("Birth(optional)");
    EXPECT_EQ(RenderBytes(flames, 1, k), expected[k]) << k;
    flames.Connect("Birth(optional)", *small);
    EXPECT_EQ(RenderBytes(flames, 1, k), fxtest::Bytes(mismatch));
  }
}

// ---- Preroll, restart, abort

// Preroll frames F runs F + 1 steps at times 0..F before the render's step:
// the picture of ordinary renders at those times and then the render's.
TEST_F(Flames, PrerollRunsOneStepMoreThanItsFramesAtTimesFromZero) {
  const fxtest::ImagePtr card = fxtest::TestPicture(32, 24);
  for (double frames : {1.0, 50.0}) {
    SCOPED_TRACE(frames);
    const auto sequence = [&](bool preroll) {
      fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
      h.Connect("Input", *card);
      h.Set("Flames quantity", 20);
      h.Set("Preroll frames", frames);
      if (preroll) {
        h.Change("Preroll flames", 1);
      } else {
        for (int t = 0; t <= frames; ++t) RenderBytes(h, 1, t);
      }
      // The render's step, then one more: the preroll ran once.
      return std::vector{RenderBytes(h, 1, 7.5), RenderBytes(h, 1, 8.5)};
    };
    EXPECT_EQ(sequence(true), sequence(false));
  }
}

// Restart and preroll in one render: the particles go first, then the
// preroll runs. The generator is put in the same state before both.
TEST_F(Flames, RestartRecyclesBeforeThePreroll) {
  const fxtest::ImagePtr card = fxtest::TestPicture(32, 24);
  fxtest::OperatorHarness restarted("FlamesOp", "FlamesPlugIn"), fresh("FlamesOp", "FlamesPlugIn");
  for (fxtest::OperatorHarness* h : {&restarted, &fresh}) {
    h->Connect("Input", *card);
    h->Set("Flames quantity", 20);
    h->Set("Preroll frames", 2);
  }
  for (int k = 0; k < 3; ++k) RenderBytes(restarted);
  fresh.Set("Flames quantity", 0);
  RenderBytes(fresh);  // seeds, births nothing
  fresh.Set("Flames quantity", 20);
  restarted.Change("Restart flames", 1);
  for (fxtest::OperatorHarness* h : {&restarted, &fresh}) h->Change("Preroll flames", 1);
  crt::srand(7);
  const auto expected = RenderBytes(fresh);
  crt::srand(7);
  EXPECT_EQ(RenderBytes(restarted), expected);
}

// An aborted render hands nothing over. One in the layer's clear changes
// nothing, flags included; one before the step emits, draws and moves
// nothing; one in the preroll keeps its flag, so the next render prerolls
// again from the particles reached. Without swirl the steps' times do not
// matter, so each is the same as an unaborted sequence of steps.
TEST_F(Flames, AnAbortedRenderHandsNothingOverAndTheNextGoesOn) {
  const int kH = 24;
  const fxtest::ImagePtr card = fxtest::TestPicture(32, kH);
  struct Case {
    const char* name;
    bool preroll;
    long abort_after_rows;
    double reference_frames;  // the preroll of the unaborted sequence: -1 none
  };
  const Case cases[] = {
      {"in the clear", true, 3, 2},
      {"before the step", false, kH, -1},
      // the clear; the first preroll step's test, its step's, its birth's and
      // the moves of three particles; then the second step's test
      {"in the preroll", true, kH + 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two renders, then the aborted one or none, then two more.
    const auto sequence = [&](bool abort) {
      fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
      h.Connect("Input", *card);
      h.Set("Flames quantity", 1);
      h.Set("Swirl density", 0);
      h.Set("Preroll frames", 2);
      for (int k = 0; k < 2; ++k) RenderBytes(h);
      if (abort) {
        if (c.preroll) h.Change("Preroll flames", 1);
        fxtest::RunOptions options = fxtest::Bands(1);
        options.abort_after_rows = c.abort_after_rows;
        const fxtest::RunResult aborted = h.Run(options);
        EXPECT_TRUE(aborted.ok);
        EXPECT_EQ(aborted.image, nullptr);
      } else if (c.reference_frames >= 0) {
        h.Set("Preroll frames", c.reference_frames);
        h.Change("Preroll flames", 1);
      }
      return std::vector{RenderBytes(h), RenderBytes(h)};
    };
    EXPECT_EQ(sequence(true), sequence(false));
  }
}

// Without room for the layer or the emitter points a render hands nothing
// over and does not step; the next one makes up for it. Without room for a
// block of records the births of that step are given up.
TEST_F(Flames, WithoutMemoryARenderHandsNothingOverOrBirthsNothing) {
  const fxtest::ImagePtr card = fxtest::TestPicture(32, 24);
  std::vector<std::vector<std::uint8_t>> expected;
  {
    fxtest::OperatorHarness reference("FlamesOp", "FlamesPlugIn");
    reference.Connect("Input", *card);
    for (int k = 0; k < 2; ++k) expected.push_back(RenderBytes(reference, 3));
  }
  for (int n : {1, 2}) {  // the layer, the emitter points
    SCOPED_TRACE(n);
    fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
    h.Connect("Input", *card);
    fxtest::FailNothrowAllocation(n);
    const fxtest::RunResult failed = h.Run(fxtest::Bands(3));
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    fxtest::FailNothrowAllocation(0);
    EXPECT_TRUE(failed.ok);
    EXPECT_EQ(failed.image, nullptr);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(RenderBytes(h, 3), expected[k]) << k;
  }
  fxtest::OperatorHarness poor("FlamesOp", "FlamesPlugIn");
  poor.Connect("Input", *card);
  fxtest::FailNothrowAllocation(3);  // the first block of records
  EXPECT_EQ(RenderBytes(poor), fxtest::Bytes(*card));
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  fxtest::FailNothrowAllocation(0);
  EXPECT_NE(RenderBytes(poor), fxtest::Bytes(*card));
}

TEST_F(Flames, AReloadedOperatorStartsAfreshAndReseeds) {
  const fxtest::ImagePtr card = fxtest::TestPicture(32, 24);
  flames.Connect("Input", *card);
  const auto first = RenderBytes(flames);
  const auto second = RenderBytes(flames);
  EXPECT_NE(first, second);
  flames.Reload(flames.Save());
  flames.Connect("Input", *card);
  EXPECT_EQ(RenderBytes(flames), first);
  EXPECT_EQ(RenderBytes(flames), second);
}

// Positions thrown beyond any pixel, huge or not-a-number controls: a
// picture, and nothing out of range on the way.
TEST_F(Flames, ExtremeSettingsRenderAPicture) {
  const fxtest::ImagePtr card = fxtest::TestPicture(24, 16);
  card->Aspect = 1e30f;
  const double huge = 1e30;
  const std::pair<const char*, double> settings[] = {
      {"Position radius", huge},   {"Initial velocity", -huge},     {"Velocity variance", huge},
      {"Acceleration", huge},      {"Gravity", huge},               {"Swirl density", huge},
      {"Swirl amplitude", huge},   {"Friction", -huge},             {"Wind speed", huge},
      {"Hearth red", huge},        {"Hearth color variance", huge}, {"Fire particle scale", huge},
      {"To flame rate", -huge},    {"Flame lifetime", huge},        {"Smoke lifetime", huge},
      {"Smoke amplitude", huge},   {"Smoke particle radius", std::nan("")}, {"To smoke rate", std::nan("")}};
  fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
  h.Connect("Input", *card);
  h.Set("Flames quantity", 30);
  for (auto [label, value] : settings) h.Set(label, value);
  h.SetPoint("Wind target", 1e30f, -1e30f);
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(RenderBytes(h, 3, 1e30).empty()) << k;
}

// ---- At the default settings

TEST_F(Flames, DefaultsDrawTheSamePicturesForAnyBandCountAndAdvanceEveryRender) {
  const fxtest::ImagePtr card = fxtest::TestPicture(64, 48);
  std::vector<std::vector<std::uint8_t>> reference;
  for (int bands : {1, 3, 7, 48}) {
    fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
    h.Connect("Input", *card);
    h.Set("Wind speed", 20);
    h.Set("Fire particle scale", 2.5);
    h.Set("Smoke particle radius", 4);
    for (int k = 0; k < 8; ++k) {
      const auto bytes = RenderBytes(h, bands, 3);  // the same frame every time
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

// The swirl's third coordinate is the request's time as it is, fractions
// included: a move at time 7.4 differs from one at 7, which shows once the
// velocity it swirled has moved the particles.
TEST_F(Flames, TheSwirlFollowsTheRequestTimeUntruncated) {
  const fxtest::ImagePtr card = fxtest::TestPicture(32, 24);
  const auto fourth = [&](double second_time) {
    fxtest::OperatorHarness h("FlamesOp", "FlamesPlugIn");
    h.Connect("Input", *card);
    RenderBytes(h, 1, 0);
    RenderBytes(h, 1, second_time);
    RenderBytes(h, 1, 8);
    return RenderBytes(h, 1, 9);
  };
  EXPECT_NE(fourth(7.4), fourth(7));
  EXPECT_EQ(fourth(7.4), fourth(7.4));
}

// The defaults after 24 renders, hearth and flame; "Fire2" at a tenth of
// its quantity, prerolled, after 8 renders: every stage.
TEST(FlamesPinned, HashesOfTheTestPicture) {
  const fxtest::ImagePtr input = fxtest::TestPicture(96, 64);
  struct Case {
    int demo;  // 0: the defaults; 3: "Fire2"
    int renders;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 24, 3841810103444254871u}, Case{3, 8, 1828815901888350559u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness flames("FlamesOp", "FlamesPlugIn");
      flames.Connect("Input", *input);
      if (c.demo != 0) {
        flames.Change("Demos", c.demo);
        flames.Set("Flames quantity", 224);
        flames.Change("Preroll flames", 1);
      }
      fxtest::ImagePtr out;
      for (int frame = 0; frame < c.renders; ++frame) {
        fxtest::RunOptions options = fxtest::Bands(bands);
        options.time = frame;
        out = flames.Run(options).image;
        ASSERT_TRUE(out);
      }
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << "demo " << c.demo << ", " << bands << " bands";
    }
  }
}

}  // namespace
