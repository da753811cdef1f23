/*
 * Renders the fireball operator through a test harness and checks its panel, its pictures and its
 * reactions to control changes. Settings carries one set of control values to two places: Apply
 * writes them to an operator, and Expected computes the picture they should give. The two pictures
 * are then compared byte by byte, leaving out pixels too close to the ball's rim to call. Other
 * tests compare the operator with itself, across band counts and after aborted renders or failed
 * allocations. The notification tests compare the document's log with an expected list of lines,
 * and the last test pins exact picture hashes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/flame/flame_helpers.h"
#include "shared/flame/flame_render.h"
#include "shared/flame/flame_testing.h"
#include "shared/gradient_noise/gradient_noise.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr double kPi = 3.141592653589793;

using flametest::Shown;

// The controls a test changes, as the operator gets them and as the
// reference below works from them.
struct Settings {
  // Points are fractions of the frame: x times the width, y times the height. At 720 x 576 the
  // default ball centre is (460.8, 288).
  std::pair<float, float> ball{0.64f, 0.5f}, tail{0.2f, 0.5f};
  // The radius counts in half frame widths, so 0.15 on a 720 wide frame is 0.15 * 720 * 0.5 = 54
  // pixels. Density and turbulence are percentages. The flickers are scaled by 0.025 per unit of
  // time, so 40 moves the noise phase by 1 for each unit.
  double radius = 0.15, density = 100, interior_flicker = 40, flare_flicker = 40, turbulence = 40;
  double frequency1 = 30, frequency2 = 70;
  // 0 folds the noise to its absolute value; other values keep its sign and stretch it to 0..1.
  int type = 0;
  double edge_softness = 50, flare_number = 0, flare_size = 2, seed = 1000;
  fx::FlameColours colours{{{1, 1, 1}, {1, 1, 0}, {1, 0, 0}}};
  std::array<float, 3> proportions{50, 50, 50};
  double time = 0;

  // Writes the fields to the operator by panel label, so a relabelled control has to be changed
  // here as well. The type combo has an empty label. Time is not a control: callers pass it to the
  // render.
  void Apply(fxtest::OperatorHarness& h) const {
    h.SetPoint("Ball position", ball.first, ball.second);
    h.SetPoint("Tail position", tail.first, tail.second);
    const std::pair<const char*, double> numbers[] = {
        {"Radius", radius},
        {"Ball density", density},
        {"Interior flicker", interior_flicker},
        {"Flare flicker", flare_flicker},
        {"Turbulence", turbulence},
        {"Frequency 1", frequency1},
        {"Frequency 2", frequency2},
        {"", static_cast<double>(type)},
        {"Edge softness", edge_softness},
        {"Flare number", flare_number},
        {"Flare size", flare_size},
        {"Seed", seed}};
    for (auto [label, value] : numbers) h.Set(label, value);
    const char* channel[] = {" red", " green", " blue"};
    for (int c = 0; c < 3; ++c) {
      // Builds labels such as "Colour 2 green" from c = 1 and k = 1; the leading space is part of
      // the channel name.
      for (int k = 0; k < 3; ++k) h.Set("Colour " + std::to_string(c + 1) + channel[k], colours[c][k]);
      h.Set("Proportion col. " + std::to_string(c + 1), proportions[c]);
    }
  }
  // White throughout and no soft edge: the ball's alpha is 255 inside its
  // rim and 0 outside.
  Settings& Hard() {
    // With three white stops the ramp position of a pixel no longer matters, so turbulence cannot
    // change the colour. Softness 0 puts the soft edge at 1, which the clamped position cannot
    // exceed, so no pixel inside the rim fades.
    colours = {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
    edge_softness = 0;
    return *this;
  }
};

// The ball worked out from its description, apart from the operator's
// code: the rim is the ellipse through the tail point and across the radius
// (written as 1 / sqrt(cos^2/d^2 + sin^2/R^2)), the flare ring a periodic
// Catmull-Rom spline over the lobes, the noise map normalised by scanning it.
// The colour of a pixel goes through the ramp helpers and the composite.
struct Reference {
  std::vector<std::uint8_t> bytes;  // the expected output
  std::vector<bool> borderline;     // pixels within rounding of the rim, not compared
  int lit = 0;                      // pixels inside the rim
};

// Works in whole-frame passes: first the noise map, then its normalisation, which needs the
// extremes of every pixel, then the flare lobes, and last each row's cells and their composite
// over the background. Radius and distances are in pixels, with vertical distances scaled by the
// pixel aspect.
Reference Expected(const Settings& s, const Image& background) {
  const int w = background.Width, h = background.Height;
  const double aspect = background.Aspect;
  const double cx = w * static_cast<double>(s.ball.first), cy = h * static_cast<double>(s.ball.second);
  const double radius = s.radius * w * 0.5;
  const double tx = w * static_cast<double>(s.tail.first) - cx, ty = h * static_cast<double>(s.tail.second) - cy;
  // Two lengths of the same tail: the plain pixel length sets how far the rim reaches, while the
  // one with y scaled by the aspect only turns the direction into a unit vector. They agree at
  // aspect 1.
  const double tail_length = std::hypot(tx, ty);
  const double tail_norm = std::hypot(tx, ty * aspect);
  // A tail point on the centre gives a zero direction. The cosine below is then 0 for every pixel
  // and its arc cosine lies above 1.57, so the ball stays round.
  const double ux = tail_norm > 0 ? tx / tail_norm : 0, uy = tail_norm > 0 ? ty * aspect / tail_norm : 0;

  fx::GradientNoise noise(fx::kTwoPiExact);
  // The map and the flare lobes both sample this one noise object, so the seed affects the
  // interior and the outline together.
  noise.SeedGradients(static_cast<int>(s.seed));
  const fx::FlameFrequencies f = fx::FlameFrequenciesOf(s.frequency1, s.frequency2);
  // Rounded to float once after the scaling and again after multiplying by time. Keep both steps:
  // at large times a different rounding gives a different phase. Flicker 40 at time 2.5 gives
  // about 2.5.
  const auto phase = static_cast<float>(static_cast<float>(s.interior_flicker * 0.025) * s.time);
  std::vector<double> map(static_cast<std::size_t>(w) * h);
  // The extremes start the wrong way round so that samples replace them. In type 0 the samples are
  // absolute values, so high ends at 0 or more and low is not used.
  double high = -1, low = 1;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      // The row is multiplied by the aspect, as the distances are, so the noise pattern keeps its
      // proportions when pixels are not square.
      double n = noise.FractalNoise(static_cast<float>(i), static_cast<float>(j * aspect), phase, f.low, f.high);
      if (s.type != 0) {
        low = std::min(low, n);
      } else {
        n = std::fabs(n);
      }
      high = std::max(high, n);
      map[static_cast<std::size_t>(j) * w + i] = n;
    }
  }
  // Type 0 divides by the highest value, so 0 stays 0. The other types map low..high to 0..1: with
  // extremes of -0.4 and 0.6, a sample of 0.1 becomes 0.5. A map of equal zeros fails both guards
  // and stays 0 instead of becoming NaN.
  for (double& n : map) {
    if (s.type == 0 && high > 0) n /= high;
    if (s.type != 0 && high - low > 0) n = (n - low) / (high - low);
  }

  // The lobe count is the truncated flare number plus 3, and 3 means no flares. So 0 and 0.5 draw
  // none, 1 gives four lobes, 11 gives 14 and 243 gives 246.
  const int flares = static_cast<int>(std::clamp(s.flare_number, 0.0, 1000.0)) + 7 - 4;
  std::vector<double> lobes;
  if (flares > 3) {
    const auto flare_phase = static_cast<float>(static_cast<float>(s.flare_flicker * 0.025) * s.time);
    // Lobe k is read at 10 * k along a fixed line of the noise, with the phase moving it over
    // time. The absolute value makes each lobe push the rim outward, though the spline between
    // lobes can still dip below 0.
    for (int k = 1; k <= flares; ++k) lobes.push_back(std::fabs(noise.FractalNoise(10.0f * k, 1.37f, flare_phase, 0.05f, 0.06f)));
  }
  // Turns an angle from -pi to pi into a place on the ring of n lobes and interpolates there. With
  // four lobes, angle 0 gives u = 2 and t = 0, which is exactly lobe 2.
  const auto ring = [&](double angle) {
    const int n = static_cast<int>(lobes.size());
    const double u = (angle + kPi) / (2 * kPi) * n;
    // At an angle of exactly pi, u equals n. Holding i to n - 1 makes t = 1 there, which evaluates
    // to p2, and that wraps to lobe 0, so the ring closes.
    const int i = std::min(static_cast<int>(u), n - 1);
    const double t = u - i;
    // Wraps the index: on the last segment i + 1 and i + 2 become lobes 0 and 1.
    const auto at = [&](int k) { return lobes[static_cast<std::size_t>((k % n + n) % n)]; };
    // The ring starts at its first lobe with a straight tangent.
    const double p0 = i == 0 ? 2 * at(0) - at(1) : at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    // Gives p1 at t = 0 and p2 at t = 1, so the curve passes through the lobes themselves. Between
    // them it can overshoot on either side.
    return p1 + 0.5 * t * ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + t * (3 * (p1 - p2) + p3 - p0)));
  };

  FlameColourRamp ramp;
  LoadRampColours(ramp, fx::FlameColourBytes(s.colours));
  Reference ref;
  ref.bytes.resize(background.ByteCount());
  ref.borderline.resize(static_cast<std::size_t>(w) * h);
  for (int j = 0; j < h; ++j) {
    // Starts each row at zero, so pixels skipped below keep alpha 0 and add nothing to the
    // background.
    std::vector<std::uint8_t> cells(4 * static_cast<std::size_t>(w), 0);
    for (int i = 0; i < w; ++i) {
      // Without this a ball of no radius would still light pixels along the tail direction, where
      // the rim is set to the tail length.
      if (radius == 0) break;
      const double dx = i - cx, dy = (j - cy) * aspect;
      const double dist = std::hypot(dx, dy);
      const double vx = dist > 0 ? dx / dist : 0, vy = dist > 0 ? dy / dist : 0;
      // Cosine of the angle between the pixel's direction and the tail's. Below 0 the pixel is on
      // the far side of the ball, where the rim is the plain radius.
      const double c = vx * ux + vy * uy;
      double rim = radius;
      if (c >= 0) {
        // Rounding can carry the cosine of two unit vectors just past 1, where acos gives NaN.
        const double a = std::acos(std::min(c, 1.0));
        if (a <= 0.01) {
          rim = tail_length;
        } else if (a < 1.57) {
          // Runs from the tail length along the tail down to the radius at right angles to it.
          // With tail 316.8 and radius 54, the rim at 45 degrees is 17107.2 / 227.2, about 75.3
          // pixels.
          rim = tail_length * radius /
                std::sqrt(radius * radius * std::cos(a) * std::cos(a) + tail_length * tail_length * std::sin(a) * std::sin(a));
        }
      }
      // Scales the rim by 1 + ring * size * 0.025. A ring value of 0.4 at size 7 gives 1.07; at
      // size 200 a dip below -0.2 turns the rim negative. The centre pixel has no direction and
      // takes angle 0.
      if (!lobes.empty()) rim *= ring(dist > 0 ? std::atan2(vy, vx) : 0) * s.flare_size * 0.025 + 1;
      // The operator may round such a pixel to the other side of the rim, which would change it
      // from background to ball. The margin grows with the rim: at 54 pixels it is 0.0064.
      if (std::fabs(dist - rim) < 1e-4 * std::max(rim, 1.0) + 1e-3) {
        ref.borderline[static_cast<std::size_t>(j) * w + i] = true;
        continue;
      }
      // Written as a negation so that a NaN rim is skipped too. A rim of 0 or less would also
      // spoil the division by it below.
      if (!(rim > 0) || dist > rim) continue;
      ++ref.lit;
      // Place on the colour ramp: distance from the centre as a share of the rim, pushed outward
      // by noise. Halfway out with map value 0.5 and turbulence 40 it is 0.5 * 0.4 + 0.5 = 0.7.
      // Clamping keeps strong noise at the rim's end of the ramp.
      const double v = std::clamp(map[static_cast<std::size_t>(j) * w + i] * s.turbulence * 0.01 + dist / rim, 0.0, 1.0);
      const float q = RampPosition(static_cast<float>(v), s.proportions[0], s.proportions[1], s.proportions[2],
                                   kFireballFlame);
      std::uint8_t* cell = &cells[4 * static_cast<std::size_t>(i)];
      // Clamped before the cast, because the spline may overshoot its stops and converting an
      // out-of-range double to a byte is undefined. The cast truncates instead of rounding.
      cell[kRed] = static_cast<std::uint8_t>(std::clamp(SplineAt(q, 6, ramp.red.data(), kFireballFlame) * 255.0, 0.0, 255.0));
      cell[kGreen] =
          static_cast<std::uint8_t>(std::clamp(SplineAt(q, 6, ramp.green.data(), kFireballFlame) * 255.0, 0.0, 255.0));
      cell[kBlue] = static_cast<std::uint8_t>(std::clamp(SplineAt(q, 6, ramp.blue.data(), kFireballFlame) * 255.0, 0.0, 255.0));
      const double edge = 1 - s.edge_softness * 0.01;
      double alpha = 255;
      // Fades alpha smoothly from 255 at the edge to 0 at the rim. With softness 50 the edge is
      // 0.5, so v = 0.75 gives t = 0.5 and alpha 127.5, stored as 127. At softness 0 the branch is
      // not entered, which also avoids dividing by 0.
      if (v > edge) {
        const double t = (v - edge) / (1 - edge);
        alpha = 255 * (1 - t * t * (3 - 2 * t));
      }
      cell[kAlpha] = static_cast<std::uint8_t>(std::clamp(alpha * s.density * 0.01, 0.0, 255.0));
    }
    fx::CompositeFlameRow(cells.data(), background.Rows[j], {}, &ref.bytes[4 * static_cast<std::size_t>(j) * w], w);
  }
  return ref;
}

// Tests either set up the member operator step by step or pass Settings to Render. The Settings
// overload builds a new operator for each call, so such pictures carry no state from an earlier
// render.
struct Fireball : ::testing::Test {
  fxtest::OperatorHarness fireball{"FireballOp", "FireballPlugIn"};

  static fxtest::ImagePtr Render(fxtest::OperatorHarness& h, double time = 0, int bands = 1) {
    return flametest::RenderWhole(h, time, bands);
  }
  fxtest::ImagePtr Render(double time = 0, int bands = 1) { return Render(fireball, time, bands); }
  fxtest::ImagePtr Render(const Settings& s, Image& background, int bands = 1) {
    fxtest::OperatorHarness h("FireballOp", "FireballPlugIn");
    h.Connect("Background", background);
    s.Apply(h);
    return Render(h, s.time, bands);
  }
};

// Whether pixel (x, y) is lit, for a hard white ball over transparent black.
bool Lit(const Image& out, int x, int y) {
  // Red alone decides, as the ball is white. A value in between records a failure but lets the
  // test go on, and the pixel then counts as unlit.
  const Rgba p = fxtest::PixelAt(out, x, y);
  EXPECT_TRUE(p.r == 0 || p.r == 255) << x << "," << y;
  return p.r == 255;
}

// ---- Registration and panel

TEST(FireballRegistration, RegistersItsRowWhileLoaded) {
  fxtest::ExpectRegisteredAs("FireballOp", fx::OperatorInfoFor("FireballPlugIn"), 0x8001008Au,
                             {.name = "Fireball",
                              .short_name = "Fbl",
                              .description = "Fireball simulation",
                              .package = "Tray9",
                              .order_code = 0x01010903u});
}

// Compares labels and ids as pairs in panel order, then the tags of each control.
TEST_F(Fireball, DeclaresItsPanelInOrder) {
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  for (const auto& in : fireball.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"Ball position", FourCC("Orig")},     {"Tail position", FourCC("Tail")},     {"Radius", FourCC("Radi")},
      {"Ball density", FourCC("Dens")},      {"Interior flicker", FourCC("IFli")},  {"Flare flicker", FourCC("FFli")},
      {"Turbulence", FourCC("Turb")},        {"Frequency 1", FourCC("Fre1")},       {"Frequency 2", FourCC("Fre2")},
      {"", FourCC("Type")},                  {"Edge softness", FourCC("Soft")},     {"Flare number", FourCC("FlNo")},
      {"Flare size", FourCC("FlSz")},        {"Demos", FourCC("Demo")},             {"Use matte", FourCC("Matt")},
      {"Invert matte", FourCC("RevM")},      {"Seed", FourCC("Seed")},              {"Colour 1 red", FourCC("Red1")},
      {"Colour 1 green", FourCC("Gre1")},    {"Colour 1 blue", FourCC("Blu1")},     {"Proportion col. 1", FourCC("Pro1")},
      {"Colour 2 red", FourCC("Red2")},      {"Colour 2 green", FourCC("Gre2")},    {"Colour 2 blue", FourCC("Blu2")},
      {"Proportion col. 2", FourCC("Pro2")}, {"Colour 3 red", FourCC("Red3")},      {"Colour 3 green", FourCC("Gre3")},
      {"Colour 3 blue", FourCC("Blu3")},     {"Proportion col. 3", FourCC("Pro3")}, {"Reset Fireball", FourCC("Rese")},
      {"Background", ImageInputId[0]},       {"Matte(optional)", ImageInputId[1]}};
  EXPECT_THAT(inputs, ElementsAreArray(expected));
  ASSERT_EQ(fireball.Op().Outputs().size(), 1u);
  EXPECT_EQ(fireball.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(fireball.Op().Outputs()[0]->Label(), "Output");

  // Each slider: low limit, shown high and default.
  struct SliderRow {
    const char* label;
    double low, shown, value;
  };
  const SliderRow sliders[] = {
      {"Ball density", 0, 100, 100}, {"Interior flicker", 0, 100, 40}, {"Flare flicker", 0, 100, 40},
      {"Turbulence", 0, 100, 40},    {"Frequency 1", 0, 100, 30},      {"Frequency 2", 0, 100, 70},
      {"Edge softness", 0, 100, 50}, {"Flare number", 0, 1000, 0},     {"Flare size", 0, 1000, 2},
      {"Seed", 1, 9999999, 1000},    {"Proportion col. 1", 0, 100, 50}, {"Proportion col. 2", 0, 100, 50},
      {"Proportion col. 3", 0, 100, 50}};
  for (const SliderRow& s : sliders) {
    EXPECT_EQ(fireball.In(s.label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low), InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  Input& ball = fireball.In("Ball position");
  Input& tail = fireball.In("Tail position");
  Input& radius = fireball.In("Radius");
  EXPECT_EQ(ball.Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.64),
                                  InpDefaultY(0.5), InpAttachedTo(&tail), InpAttachedTo(&radius)}));
  EXPECT_EQ(tail.Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.2),
                                  InpDefaultY(0.5), InpAttachedTo(&ball)}));
  EXPECT_EQ(radius.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(4), InpDefault(0.15),
                                    InpViewControl(CircleControl), InpAttachedTo(&ball)}));
  // The ball is attached to the tail and the radius, which are added after it. Its attributes
  // therefore have to be set again once each of them exists, and the count below shows that no
  // other input needs this.
  const std::vector<std::string>& log = fireball.Op().ConstructionLog();
  ASSERT_GE(log.size(), 5u);
  EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 5),
              ElementsAre("AddInput Ball position", "AddInput Tail position", "SetAttrs Ball position",
                          "AddInput Radius", "SetAttrs Ball position"));
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& c) { return c.rfind("SetAttrs", 0) == 0; }),
            2);

  // The entries' positions are the values the control stores: 0 for "Turbulence", 1 for "Noise".
  EXPECT_EQ(fireball.In("").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Turbulence"), InpComboEntry("Noise")}));
  EXPECT_EQ(fireball.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("No change"), InpComboEntry("Still flame"),
                     InpComboEntry("Soft"), InpComboEntry("Wiggly"), InpComboEntry("Wild"), InpComboEntry("Fluffy"),
                     InpComboEntry("Flares 1"), InpComboEntry("Flares 2"), InpNotify(1), Tag10030001(0)}));
  for (const char* box : {"Use matte", "Invert matte"}) {
    EXPECT_EQ(fireball.In(box).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)})) << box;
  }
  EXPECT_EQ(fireball.In("Reset Fireball").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  const double colours[3][3] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}};
  const char* channels[] = {"red", "green", "blue"};
  for (int g = 0; g < 3; ++g) {
    for (int c = 0; c < 3; ++c) {
      const std::string group = "Colour " + std::to_string(g + 1);
      TagList tags{InpPanelControl(ColourControl)};
      // Only the first channel of a colour carries the group title; the other two join through the
      // group number. The tags are added in the order in which they are expected.
      if (c == 0) tags.Add(InpGroupTitle(group.c_str()));
      for (Tag tag : {InpGroup(g + 1), InpGroupIndex(c), InpLowLimit(0), InpHighLimit(1), InpDefault(colours[g][c])}) {
        tags.Add(tag);
      }
      EXPECT_EQ(fireball.In(group + " " + channels[c]).Tags(), tags) << group << " " << channels[c];
    }
  }
  EXPECT_TRUE(fireball.In("Background").Tags().Empty());
  EXPECT_EQ(fireball.In("Matte(optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(fireball.Op().BaseWordA, 2u);
  EXPECT_EQ(fireball.Op().BaseWordB, 0u);

  const auto record = fireball.Save();
  ASSERT_GE(record.size(), 4u);
  // The record opens with the operator id 0x8001008A, lowest byte first.
  EXPECT_THAT(std::vector<std::uint8_t>(record.begin(), record.begin() + 4), ElementsAre(0x8A, 0, 1, 0x80));
  fxtest::LoadResult loaded = fireball.Load(record);
  EXPECT_NE(loaded.op, nullptr) << loaded.error;
  EXPECT_EQ(loaded.bytes_left, 0u);
}

// ---- Shape

// At the defaults on 720 x 576 the ball's radius is 54 pixels about
// (460.8, 288) and its tail 316.8 pixels long, toward the left.
TEST_F(Fireball, TheBallReachesItsTailPointAndItsRadiusElsewhere) {
  // Transparent black, so a white ball reads as 255 and everything else as 0.
  auto black = fxtest::MakeImage(720, 576, Rgba{0, 0, 0, 0});
  struct Reach {
    int x, y;
    bool lit;
  };
  struct Case {
    const char* what;
    float tail_x;
    std::vector<Reach> pixels;
  };
  // Pixels on either side of each computed edge. The tail ends at x = 144, which is left out as it
  // lies on the rim itself. On the right the edge is 460.8 + 54 = 514.8, so 514 is lit and 515 is
  // not. The short tail ends 20 pixels from the centre, at 440.8.
  const Case cases[] = {
      // Along the tail to 316.8; away from it, and straight across, 54.
      {"tail", 0.2f, {{145, 288, true}, {143, 288, false}, {514, 288, true}, {515, 288, false},
                      {461, 235, true}, {461, 234, false}, {461, 341, true}, {461, 342, false}}},
      // The tail point inside the ball: the tail side only reaches it.
      {"short tail", 0.64f - 20 / 720.0f, {{441, 288, true}, {440, 288, false}, {514, 288, true}, {515, 288, false},
                                           {461, 235, true}, {461, 234, false}}},
      // The tail point on the centre: round again.
      {"no tail", 0.64f, {{407, 288, true}, {406, 288, false}, {514, 288, true}, {515, 288, false},
                          {461, 235, true}, {461, 234, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.Hard().tail = {c.tail_x, 0.5f};
    s.frequency1 = s.frequency2 = -1e6;  // no noise to work out: the rim does not depend on it
    const fxtest::ImagePtr out = Render(s, *black);
    ASSERT_TRUE(out);
    for (const Reach& r : c.pixels) EXPECT_EQ(Lit(*out, r.x, r.y), r.lit) << r.x << "," << r.y;
  }
}

// Every pixel against the reference, for shapes, flares, noise types and a
// pixel aspect other than 1.
TEST_F(Fireball, EveryPixelFollowsTheReference) {
  struct Case {
    const char* what;
    Settings s;
    float aspect = 1;
  };
  std::vector<Case> cases;
  // Each case starts from the default settings and changes only what its function touches.
  const auto add = [&](const char* what, auto change, float aspect = 1) {
    Case c{what, Settings{}, aspect};
    change(c.s);
    cases.push_back(c);
  };
  add("no turbulence", [](Settings& s) { s.turbulence = 0; });
  add("defaults at time 2.5", [](Settings& s) { s.time = 2.5; });
  add("noise type", [](Settings& s) { s.type = 1; s.turbulence = 70; s.time = 1; });
  add("short tail", [](Settings& s) { s.tail = {0.55f, 0.62f}; s.turbulence = 0; });
  add("tail below, aspect 2", [](Settings& s) { s.tail = {0.5f, 0.9f}; s.time = 3; }, 2.0f);
  add("four flares", [](Settings& s) { s.flare_number = 1; s.flare_size = 7; s.turbulence = 0; });
  add("fourteen flares at time 4", [](Settings& s) { s.flare_number = 11; s.flare_size = 7; s.time = 4; });
  add("246 flares", [](Settings& s) { s.flare_number = 243; s.flare_size = 7; s.tail = {0.3f, 0.8f}; s.time = 3; });
  // Size 200 multiplies the ring by 5, so where the spline dips below 0 the rim moves inward and
  // may vanish.
  add("flares overshooting inward", [](Settings& s) { s.flare_number = 5; s.flare_size = 200; s.turbulence = 0; });
  add("a map of zeros, turbulence", [](Settings& s) { s.frequency1 = s.frequency2 = -1e6; s.turbulence = 100; });
  add("a map of zeros, noise", [](Settings& s) {
    s.frequency1 = s.frequency2 = -1e6;
    s.turbulence = 100;
    s.type = 1;
  });
  add("proportions and density", [](Settings& s) {
    s.proportions = {10, 35, 55};
    s.density = 60;
    s.edge_softness = 80;
    s.radius = 0.6;
  });

  auto picture = fxtest::TestPicture(160, 120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before both pictures are made, since the reference and the operator read the aspect from
    // the same image. Each case sets it again, so the 2.0 of one case does not carry over.
    picture->Aspect = c.aspect;
    const Reference ref = Expected(c.s, *picture);
    const fxtest::ImagePtr out = Render(c.s, *picture);
    ASSERT_TRUE(out);
    // Guards against a comparison of mere background, which would pass without testing the ball.
    EXPECT_GT(ref.lit, 150);
    int compared = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * 160 + x;
        if (ref.borderline[at]) continue;
        ++compared;
        const std::uint8_t* want = &ref.bytes[4 * at];
        const std::uint8_t* got = out->Pixel(x, y);
        for (int b = 0; b < 4; ++b) {
          // Two levels of tolerance cover rounding differences between two ways of computing the
          // same byte. The assertion ends the test at the first mismatch instead of reporting
          // thousands of pixels.
          ASSERT_LE(std::abs(got[b] - want[b]), 2) << "pixel " << x << "," << y << " byte " << b;
        }
      }
    }
    // Allows fewer than 100 of the 19200 pixels to be left out as borderline.
    EXPECT_GT(compared, 160 * 120 - 100);
  }
}

TEST_F(Fireball, FlareNumberBelowOneDrawsNoFlaresAndIsHeldToItsShownRange) {
  auto picture = fxtest::TestPicture(48, 36);
  const auto render = [&](double flares) {
    Settings s;
    s.flare_number = flares;
    s.flare_size = 7;
    s.time = 1.5;
    return fxtest::Bytes(*Render(s, *picture, 3));
  };
  const auto none = render(0);
  // The number is truncated, not rounded, so 0.5 counts as 0.
  EXPECT_EQ(render(0.5), none);
  EXPECT_NE(render(1), none);
  // Beyond its shown range the number is held to it: no huge table and no
  // endless set-up.
  const auto most = render(1000);
  EXPECT_EQ(render(1e9), most);
  EXPECT_EQ(render(std::numeric_limits<double>::infinity()), most);
  // NaN counts as 0, unlike infinity, which is held to the upper end.
  EXPECT_EQ(render(std::numeric_limits<double>::quiet_NaN()), none);
}

TEST_F(Fireball, EmptyBallsLeaveTheBackgroundExactly) {
  auto picture = fxtest::TestPicture(64, 48);
  Settings no_radius;
  no_radius.radius = 0;
  Settings no_density;
  no_density.density = 0;
  Settings off_picture;
  // Ball and tail move together, so no long tail reaches back into the frame. The centre lies at x
  // = -192 and the radius is 4.8 pixels.
  off_picture.ball = off_picture.tail = {-3.0f, 0.5f};
  // So narrow that its tail would be beyond float in radii.
  Settings too_narrow;
  // The tail runs along row 24 of this frame, so a ball with almost no width could still light the
  // pixels on that line. The exact comparison rules that out.
  too_narrow.radius = 1e-44;
  for (const Settings& s : {no_radius, no_density, off_picture, too_narrow}) {
    const fxtest::ImagePtr out = Render(s, *picture, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*picture)) << s.radius << " " << s.density;
  }
}

// ---- Matte

TEST_F(Fireball, TheMatteLimitsTheBallOnlyWhenUsedAndConnected) {
  auto picture = fxtest::TestPicture(64, 48);
  fireball.Connect("Background", *picture);
  fireball.Set("Radius", 0.5);
  flametest::ExpectTheMatteLimitsTheFlame(fireball, *picture, 40, 1, 50);
}

TEST_F(Fireball, AMatteOfAnotherSizeShowsTheMismatchPictureAndLeavesTheNoiseUnseeded) {
  auto picture = fxtest::TestPicture(64, 48);
  fireball.Connect("Background", *picture);
  fireball.Set("Flare number", 11);
  flametest::ExpectAMatteOfAnotherSizeShowsTheMismatchPicture(fireball, *picture);
}

// ---- Time and seed

// The interior and the flares flicker between times 0 and 5.
TEST_F(Fireball, AFrameRendersTheSameWhateverCameBeforeIt) {
  auto picture = fxtest::TestPicture(64, 48);
  flametest::ExpectAFrameRendersTheSameWhateverCameBeforeIt(
      fireball, "FireballOp", "FireballPlugIn", *picture,
      [](fxtest::OperatorHarness& h) { h.Set("Flare number", 11); }, 5, 0);
}

// ---- Bands, abort and memory

TEST_F(Fireball, TheSamePictureForAnyBandCount) {
  auto picture = fxtest::TestPicture(40, 30);
  fireball.Connect("Background", *picture);
  fireball.Set("Flare number", 11);
  fireball.Set("Flare size", 7);
  fireball.Set("Radius", 0.6);
  // Type 0 normalises by the highest sample, type 1 by the lowest and highest. Both are taken over
  // the whole frame, so a band that used just its own rows would give another picture.
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    fireball.Set("", type);
    const auto reference = fxtest::Bytes(*Render(2.5, 1));
    // 7 and 16 do not divide the 30 rows evenly, and 81 is more bands than there are rows, so some
    // bands have nothing to do.
    for (int bands : {3, 7, 16, 30, 81}) EXPECT_EQ(fxtest::Bytes(*Render(2.5, bands)), reference) << bands;
    fxtest::RunOptions sequential = fxtest::Sequential(5);
    sequential.time = 2.5;
    EXPECT_EQ(fxtest::Bytes(*fireball.Run(sequential).image), reference);
  }
}

TEST_F(Fireball, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto picture = fxtest::TestPicture(40, 30);
  fireball.Connect("Background", *picture);
  fireball.Set("Flare number", 11);
  const auto reference = fxtest::Bytes(*Render(1, 3));
  // Counted after the reference picture has been released, so any extra image later is one that a
  // render kept.
  const long images = fxtest::LiveImages();
  // During the flare set-up (14 tests), the noise pass, the ball pass and
  // the composite (30 rows each).
  for (long rows : {5L, 14L + 10L, 14L + 30L + 10L, 14L + 60L + 10L}) {
    SCOPED_TRACE(rows);
    fxtest::RunOptions options = fxtest::Bands(3);
    options.time = 1;
    options.abort_after_rows = rows;
    fxtest::RunResult result = fireball.Run(options);
    // An abort is not an error: the run reports success and just has no image.
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.image);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // The same operator renders again after the aborts, so anything half finished and left behind
  // would show here.
  EXPECT_EQ(fxtest::Bytes(*Render(1, 3)), reference);
}

// The colour buffer, the noise map and the flare table: any of them
// failing ends the render with nothing handed over and nothing kept.
TEST_F(Fireball, AFailedAllocationHandsNothingOver) {
  auto picture = fxtest::TestPicture(40, 30);
  fireball.Connect("Background", *picture);
  fireball.Set("Flare number", 11);
  const auto reference = fxtest::Bytes(*Render(1, 2));
  const long images = fxtest::LiveImages();
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    fxtest::FailNothrowAllocation(failing);
    fxtest::RunResult failed = fireball.Run(fxtest::Bands(2));
    // A count of 0 left shows that the chosen allocation was reached and did fail.
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_TRUE(failed.ok) << failed.error;
    EXPECT_EQ(failed.image, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // Those three are all a render allocates so.
  fxtest::FailNothrowAllocation(4);
  fxtest::RunOptions options = fxtest::Bands(2);
  options.time = 1;
  fxtest::RunResult next = fireball.Run(options);
  // Armed for the fourth allocation and still one short of it after a full render, so the render
  // made exactly three.
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 1);
  // Disarmed before the assertion, which could return from the test early and leave the failure
  // waiting for a later one.
  fxtest::FailNothrowAllocation(0);
  ASSERT_TRUE(next.image);
  EXPECT_EQ(fxtest::Bytes(*next.image), reference);
}

// ---- Values out of range

TEST_F(Fireball, OutOfRangeValuesGiveADefinedPicture) {
  auto picture = fxtest::TestPicture(32, 24);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double value;
  };
  const Case numbers[] = {
      {"Seed", 1e300},         {"Seed", nan},           {"Seed", -5},           {"Radius", 1e30},
      {"Radius", nan},         {"Radius", -1},          {"Radius", inf},        {"Frequency 2", 1e6},
      {"Frequency 1", -1e6},   {"Frequency 1", nan},    {"Turbulence", 1e30},   {"Turbulence", -50},
      {"Turbulence", nan},     {"Ball density", 1e9},   {"Edge softness", 1e9}, {"Edge softness", -1e9},
      {"Flare size", 1e30},    {"Flare size", 1000},    {"Flare size", nan},    {"Flare number", -4},
      {"", 7},                 {"", -1},                {"Interior flicker", inf}, {"Flare flicker", 1e30},
      {"Proportion col. 1", 0}, {"Colour 1 red", 7},    {"Colour 2 green", -7}};
  // Checks only that a picture comes out, not what it shows. The flare number is set first so that
  // every case runs the flare code, except the one that then overrides it with -4. Time 1e7 makes
  // the noise phases large as well.
  for (const Case& c : numbers) {
    fxtest::OperatorHarness h("FireballOp", "FireballPlugIn");
    h.Connect("Background", *picture);
    h.Set("Flare number", 11);
    h.Set(c.label, c.value);
    // All three proportions have to be 0 to make their sum 0; the other two would otherwise keep
    // their default of 50.
    if (std::string(c.label) == "Proportion col. 1") {
      h.Set("Proportion col. 2", 0);
      h.Set("Proportion col. 3", 0);
    }
    EXPECT_TRUE(Render(h, 1e7, 3)) << c.label << " " << c.value;
  }
  // The last point equals (0.64, 0.5), because adding 1e-30 to 0.5f changes nothing in float. Used
  // as the tail position it lies exactly on the default ball centre and gives a tail of no length.
  const std::pair<float, float> far[] = {{1e30f, 0.5f}, {-1e30f, -1e30f}, {std::nanf(""), 0.5f}, {0.5f, 1e30f},
                                         {0.64f, 0.5f + 1e-30f}};
  for (const char* label : {"Ball position", "Tail position"}) {
    for (auto [x, y] : far) {
      fxtest::OperatorHarness h("FireballOp", "FireballPlugIn");
      h.Connect("Background", *picture);
      h.Set("Flare number", 3);
      h.SetPoint(label, x, y);
      EXPECT_TRUE(Render(h, 1, 2)) << label << " " << x << "," << y;
    }
  }
  // A type combo value other than 0 draws as "Noise".
  fxtest::OperatorHarness noise("FireballOp", "FireballPlugIn");
  noise.Connect("Background", *picture);
  noise.Set("", 1);
  const auto as_noise = fxtest::Bytes(*Render(noise, 2));
  noise.Set("", 5);
  EXPECT_EQ(fxtest::Bytes(*Render(noise, 2)), as_noise);

  // One pixel with the centre exactly on it: distance 0, no direction to work out, a radius of
  // 0.075 pixels and more bands than rows. The pixel still has to be drawn.
  auto dot = fxtest::MakeImage(1, 1, Rgba{1, 2, 3, 4});
  fireball.Connect("Background", *dot);
  fireball.SetPoint("Ball position", 0, 0);
  const fxtest::ImagePtr out = Render(0, 4);
  ASSERT_TRUE(out);
  EXPECT_NE(fxtest::PixelAt(*out, 0, 0), (Rgba{1, 2, 3, 4}));
}

// ---- Notifications

using Logged = flametest::UndoLog;

TEST_F(Fireball, DemosSetTheirColumnAsOneNamedUndoStep) {
  using Values = std::vector<std::pair<const char*, double>>;
  struct Demo {
    int entry;
    const char* label;
    Values values;
  };
  const Demo demos[] = {
      {1, "Still flame", {{"Radius", 0.15}, {"Ball density", 100}, {"Interior flicker", 40}, {"Flare flicker", 40},
                          {"Turbulence", 0}, {"Frequency 1", 50}, {"Frequency 2", 80}, {"", 0}, {"Edge softness", 50},
                          {"Flare number", 0}, {"Flare size", 2}}},
      {2, "Soft", {{"Turbulence", 16}, {"Frequency 1", 54}, {"Frequency 2", 38}}},
      {3, "Wiggly", {{"Turbulence", 68}, {"Frequency 1", 59}, {"Frequency 2", 60}}},
      {4, "Wild", {{"Turbulence", 68}, {"Frequency 1", 36}, {"Frequency 2", 80}}},
      {5, "Fluffy", {{"Turbulence", 8}, {"Frequency 1", 36}, {"Frequency 2", 80}}},
      {6, "Flares 1", {{"Flare number", 11}, {"Flare size", 7}}},
      {7, "Flares 2", {{"Flare number", 243}, {"Flare size", 7}}}};
  for (const Demo& d : demos) {
    SCOPED_TRACE(d.label);
    fireball.Doc().ClearLog();
    // A value such as 1.9 has to choose entry 1, which shows that the entry is truncated. The
    // document keeps the value as it was set.
    fireball.Change("Demos", d.entry + 0.9, 4);
    Logged expected;
    expected.Value("Demos", d.entry + 0.9);
    expected.Step(d.label);
    // Only "Still flame" moves the two points, and it does so before its numbers. The later
    // entries set just the few controls listed for them.
    if (d.entry == 1) {
      expected.PointAt("Ball position", 0.64f, 0.5f, 1);
      expected.PointAt("Tail position", 0.2f, 0.5f, 1);
    }
    for (auto [label, value] : d.values) expected.Value(label, value);
    expected.End();
    expected.lines.push_back("NotifyChanged Demos @4");
    EXPECT_THAT(fireball.Doc().Log(), ElementsAreArray(expected.lines));
  }

  // "No change" and entries beyond the list set nothing and open no step.
  for (double entry : {0.0, 0.7, 8.0, 9.0, -1.0}) {
    fireball.Doc().ClearLog();
    fireball.Change("Demos", entry, 4);
    EXPECT_THAT(fireball.Doc().Log(),
                ElementsAre("SetValueAt Demos " + Shown(entry) + " @4 flag 1", "NotifyChanged Demos @4"));
  }
}

TEST_F(Fireball, ResetSetsEveryDefaultInPanelOrder) {
  fireball.Doc().ClearLog();
  fireball.Change("Reset Fireball", 1, 4);
  Logged expected;
  expected.Value("Reset Fireball", 1);
  expected.Step("Reset Fireball");
  expected.PointAt("Ball position", 0.64f, 0.5f, 1);
  expected.PointAt("Tail position", 0.2f, 0.5f, 1);
  const std::pair<const char*, double> numbers[] = {
      {"Radius", 0.15},       {"Ball density", 100}, {"Interior flicker", 40}, {"Flare flicker", 40},
      {"Turbulence", 40},     {"Frequency 1", 30},   {"Frequency 2", 70},      {"", 0},
      {"Edge softness", 50},  {"Flare number", 0},   {"Flare size", 2}};
  for (auto [label, v] : numbers) expected.Value(label, v);
  // Back to entry 0, "No change", which applies no demo values over the defaults just set.
  expected.Value("Demos", 0, 0);
  expected.Value("Use matte", 0);
  expected.Value("Invert matte", 0);
  expected.Value("Seed", 1000);
  const double colours[3][3] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    const std::string group = "Colour " + std::to_string(i + 1);
    expected.Value(group + " red", colours[i][0]);
    expected.Value(group + " green", colours[i][1]);
    expected.Value(group + " blue", colours[i][2]);
    expected.Value("Proportion col. " + std::to_string(i + 1), 50);
  }
  expected.End();
  expected.lines.push_back("NotifyChanged Reset Fireball @4");
  EXPECT_THAT(fireball.Doc().Log(), ElementsAreArray(expected.lines));
  ASSERT_EQ(fireball.Doc().UndoSteps().size(), 1u);
  // 2 points, 11 numbers, the demo combo, 2 matte boxes, the seed and 3 groups of 4 make 29. The
  // press of the button itself is not part of the step.
  EXPECT_EQ(fireball.Doc().UndoSteps()[0].changes.size(), 29u);

  // While the document is busy nothing reacts, not even the base.
  fireball.Doc().ClearLog();
  fireball.Doc().DocumentBusy = 1;
  fireball.Change("Reset Fireball", 1, 4);
  fireball.Change("Demos", 2, 4);
  EXPECT_THAT(fireball.Doc().Log(),
              ElementsAre("SetValueAt Reset Fireball 1 @4 flag 1", "SetValueAt Demos 2 @4 flag 1"));
}

// ---- Pinned pictures

TEST(FireballPinned, HashesOfTheTestPicture) {
  // Unlike the comparison with the reference, a hash allows no tolerance: a change of one level in
  // one byte fails. Both band counts have to give the same value.
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool flares;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 9760139655973452826u}, Case{true, 13776527891965937940u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness fireball{"FireballOp", "FireballPlugIn"};
      fireball.Connect("Background", *input);
      fxtest::RunOptions options = fxtest::Bands(bands);
      if (c.flares) {
        // Entry 6 is "Flares 1", which sets flare number 11 and size 7 through the operator's own
        // reaction to the change. This case therefore depends on the demo values as well as on the
        // drawing.
        fireball.Change("Demos", 6);
        fireball.Set("", 1);
        fireball.SetPoint("Tail position", 0.3f, 0.8f);
        options.time = 2.5;
      }
      auto result = fireball.Run(options);
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "flares " << c.flares << ", " << bands << " bands";
    }
  }
}

}  // namespace
