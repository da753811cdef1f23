/*
 * Drives the registered candle operator through the test harness and checks its panel, its
 * pictures and its reactions to changed inputs. Picture tests connect a background, set controls
 * by their panel labels and render; they then compare the result with a flame worked out
 * independently, with a second render, or with a stored hash. Notification tests change one input
 * and compare the document's log line by line, so the order of the calls counts as much as their
 * values. Settings stay on a harness once made, which is why tests that compare several set-ups
 * build a fresh one for each.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/flame/flame_helpers.h"
#include "shared/flame/flame_testing.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using flametest::Shown;

// GoogleTest makes a new fixture for each TEST_F, so `candle` starts at the panel defaults in each
// test. The helpers take the harness as an argument because several tests also run them on
// harnesses of their own.
struct Candle : ::testing::Test {
  fxtest::OperatorHarness candle{"CandleOp", "CandlePlugIn"};

  static fxtest::ImagePtr Render(fxtest::OperatorHarness& h, double time = 0, int bands = 1) {
    return flametest::RenderWhole(h, time, bands);
  }
  fxtest::ImagePtr Render(double time = 0, int bands = 1) { return Render(candle, time, bands); }

  // A white flame over transparent black: the output's red byte is then the
  // flame's alpha exactly (255 a / 255 in single precision truncates to a).
  void WhiteFlame(fxtest::OperatorHarness& h) {
    // With all three colours equal, a pixel's place between core and edge no longer shows in its
    // colour, so the proportions cannot disturb what Alpha reads from the red byte.
    for (const char* colour : {"Colour 1", "Colour 2", "Colour 3"}) {
      for (const char* channel : {" red", " green", " blue"}) h.Set(std::string(colour) + channel, 1);
    }
  }
  // The still flame without its softness ramps: alpha 255 inside, 0 outside.
  void HardStillFlame(fxtest::OperatorHarness& h) {
    // Zero turbulence makes the noisy distance equal to the plain elliptical one, and zero edge
    // softness moves the start of the edge ramp to 1, the outline itself. One partial value
    // remains: the lowest drawn pixel of a base column is still scaled by its share of the base
    // row.
    WhiteFlame(h);
    h.Set("Turbulence", 0);
    h.Set("Wind speed", 0);
    h.Set("Edge softness", 0);
    h.Set("Base softness", 0);
  }
  // Goes through ChangeInput, as a change made on the panel would be, so that the operator's
  // reaction runs and is logged. The point is created here and recycled here after the call has
  // returned.
  void MovePoint(fxtest::OperatorHarness& h, const char* label, float x, float y, double time = 0) {
    auto* point = new Point(x, y);
    std::string error;
    EXPECT_TRUE(ChangeInput(h.Op(), h.In(label), point, time, &error)) << error;
    point->Recycle();
  }
};

// The flame's alpha over a transparent black background (see WhiteFlame),
// by image column and row.
int Alpha(const Image& out, int x, int y) { return fxtest::PixelAt(out, x, y).r; }

// Alpha-weighted mean column and the highest lit image row.
struct Extent {
  double centre_x;
  int top_row;
};
// A picture with nothing lit gives a centre of -1 and a top row equal to the height, one past the
// last row. Image rows count downward, so a taller flame has a smaller top_row.
Extent ExtentOf(const Image& out) {
  double sum = 0, weighted = 0;
  int top = out.Height;
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) {
      const int a = Alpha(out, x, y);
      sum += a;
      weighted += a * static_cast<double>(x);
      if (a > 0 && y < top) top = y;
    }
  }
  return {sum > 0 ? weighted / sum : -1, top};
}

// ---- Registration, panel and record

TEST(CandleRegistration, RegistersItsRowWhileLoaded) {
  fxtest::ExpectRegisteredAs("CandleOp", fx::OperatorInfoFor("CandlePlugIn"), 0x80010085u, {.order_code = 0x01010902u});
}

TEST_F(Candle, DeclaresItsPanelInOrder) {
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  for (const auto& in : candle.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"Bottom right", FourCC("BRig")},      {"Top right", FourCC("TRig")},        {"Top left", FourCC("TLef")},
      {"Bottom left", FourCC("BLef")},       {"Curve point 1", FourCC("CPo1")},    {"Curve point 2", FourCC("CPo2")},
      {"Flame density", FourCC("Dens")},     {"Convection", FourCC("Conv")},       {"Flicker speed", FourCC("FSpe")},
      {"Turbulence", FourCC("Turb")},        {"Frequency 1", FourCC("Fre1")},      {"Frequency 2", FourCC("Fre2")},
      {"Base softness", FourCC("BSof")},     {"Edge softness", FourCC("ESof")},    {"Demos", FourCC("Dem1")},
      {"Use matte", FourCC("Matt")},         {"Invert matte", FourCC("RMat")},     {"Seed", FourCC("Seed")},
      {"Wind speed", FourCC("WSpe")},        {"Wind source", FourCC("WSou")},      {"Wind target", FourCC("WTar")},
      {"Wind spread", FourCC("WSpr")},       {"Colour 1 red", FourCC("Red1")},     {"Colour 1 green", FourCC("Gre1")},
      {"Colour 1 blue", FourCC("Blu1")},     {"Proportion col. 1", FourCC("Pro1")}, {"Prop. demos", FourCC("Dem2")},
      {"Colour 2 red", FourCC("Red2")},      {"Colour 2 green", FourCC("Gre2")},   {"Colour 2 blue", FourCC("Blu2")},
      {"Proportion col. 2", FourCC("Pro2")}, {"Colour 3 red", FourCC("Red3")},     {"Colour 3 green", FourCC("Gre3")},
      {"Colour 3 blue", FourCC("Blu3")},     {"Proportion col. 3", FourCC("Pro3")}, {"Reset Candle", FourCC("Rese")},
      {"Background", ImageInputId[0]},       {"Matte(optional)", ImageInputId[1]}};
  // The comparison is ordered and covers both label and id, so adding, moving or renaming an input
  // in the constructor has to be matched in the list above.
  EXPECT_THAT(inputs, ElementsAreArray(expected));
  ASSERT_EQ(candle.Op().Outputs().size(), 1u);
  EXPECT_EQ(candle.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(candle.Op().Outputs()[0]->Label(), "Output");

  const std::pair<const char*, double> defaults[] = {
      {"Flame density", 100},     {"Convection", 40},         {"Flicker speed", 50},      {"Turbulence", 40},
      {"Frequency 1", 30},        {"Frequency 2", 70},        {"Base softness", 10},      {"Edge softness", 30},
      {"Demos", 0},               {"Use matte", 0},           {"Invert matte", 0},        {"Seed", 2000},
      {"Wind speed", 30},         {"Wind spread", 60},        {"Colour 1 red", 1},        {"Colour 1 green", 1},
      {"Colour 1 blue", 1},       {"Proportion col. 1", 50},  {"Prop. demos", 0},         {"Colour 2 red", 1},
      {"Colour 2 green", 1},      {"Colour 2 blue", 0},       {"Proportion col. 2", 50},  {"Colour 3 red", 1},
      {"Colour 3 green", 0},      {"Colour 3 blue", 0},       {"Proportion col. 3", 50}};
  for (auto [label, value] : defaults) EXPECT_EQ(candle.In(label).NumberAt(0), value) << label;
  const std::pair<const char*, std::pair<float, float>> points[] = {
      {"Bottom right", {0.875f, 0.913f}}, {"Top right", {0.875f, 0.13f}},   {"Top left", {0.125f, 0.13f}},
      {"Bottom left", {0.125f, 0.913f}},  {"Curve point 1", {0.375f, 0.957f}}, {"Curve point 2", {0.625f, 0.87f}},
      {"Wind source", {0.05f, 0.45f}},    {"Wind target", {0.45f, 0.45f}}};
  for (auto [label, value] : points) EXPECT_EQ(candle.In(label).PointAt(0), value) << label;

  // The outline points form a ring, each attached to the one before it and
  // the first to the last; the wind points are a pair.
  const auto point_tags = [&](double x, double y, const char* attached) {
    TagList tags{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(x), InpDefaultY(y),
                 InpNotify(1)};
    // The tag is made from the address of an input, so the expected tags must be built from this
    // harness's own inputs; those of another instance would not compare equal.
    tags.Add(InpAttachedTo(&candle.In(attached)));
    return tags;
  };
  EXPECT_EQ(candle.In("Bottom right").Tags(), point_tags(0.875, 0.913, "Curve point 2"));
  EXPECT_EQ(candle.In("Top right").Tags(), point_tags(0.875, 0.13, "Bottom right"));
  EXPECT_EQ(candle.In("Curve point 2").Tags(), point_tags(0.625, 0.87, "Curve point 1"));
  EXPECT_EQ(candle.In("Wind source").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.05),
                     InpDefaultY(0.45), InpAttachedTo(&candle.In("Wind target"))}));
  EXPECT_EQ(candle.In("Wind target").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.45),
                     InpDefaultY(0.45), InpAttachedTo(&candle.In("Wind source"))}));
  // A ring cannot be closed while its first point is being made, because the last one does not
  // exist yet. Bottom right therefore gets its attachment through SetAttrs once Curve point 2 has
  // been added, and Wind source gets its own after Wind target; the log shows both calls directly
  // after those additions.
  const std::vector<std::string>& log = candle.Op().ConstructionLog();
  const auto after = [&](const std::string& call) {
    const auto at = std::find(log.begin(), log.end(), call);
    // A missing call, or one with nothing after it, gives an empty string, so the comparison fails
    // with a readable message instead of reading past the end of the log.
    return at == log.end() || at + 1 == log.end() ? std::string() : *(at + 1);
  };
  EXPECT_EQ(after("AddInput Curve point 2"), "SetAttrs Bottom right");
  EXPECT_EQ(after("AddInput Wind target"), "SetAttrs Wind source");
  // Finding the text at position 0 makes this a test for a prefix. Two matches mean that closing
  // the ring and closing the wind pair are the only attachments made late.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& c) { return c.rfind("SetAttrs", 0) == 0; }),
            2);

  // Sliders carry a low limit and the end of the shown range but no high limit, whereas the colour
  // channels below carry a limit on both sides.
  EXPECT_EQ(candle.In("Seed").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(1), InpRangeHigh(9999999), InpDefault(2000)}));
  EXPECT_EQ(candle.In("Wind spread").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(180), InpDefault(60)}));
  EXPECT_EQ(candle.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("No change"), InpComboEntry("Still flame"),
                     InpComboEntry("Turb1-soft"), InpComboEntry("Turb2-wiggly"), InpComboEntry("Turb3-wild"),
                     InpComboEntry("Turb4-fluffy"), InpNotify(1), Tag10030001(0)}));
  EXPECT_EQ(candle.In("Prop. demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("No change"), InpComboEntry("Evens"),
                     InpComboEntry("Edge"), InpComboEntry("Center"), InpNotify(1), Tag10030001(0)}));
  EXPECT_EQ(candle.In("Use matte").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_EQ(candle.In("Reset Candle").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  // The group title belongs to the first channel of a colour alone; Colour 3 blue below has the
  // group number and index but no title.
  EXPECT_EQ(candle.In("Colour 2 red").Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroupTitle("Colour 2"), InpGroup(2), InpGroupIndex(0),
                     InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(candle.In("Colour 3 blue").Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroup(3), InpGroupIndex(2), InpLowLimit(0), InpHighLimit(1),
                     InpDefault(0)}));
  EXPECT_TRUE(candle.In("Background").Tags().Empty());
  EXPECT_EQ(candle.In("Matte(optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(candle.Op().BaseWordA, 2u);
  EXPECT_EQ(candle.Op().BaseWordB, 0u);
}

// ---- Geometry

// With no turbulence, no wind and no softness the flame is the closed-form
// ellipse cut by the base curve: 720 x 576 at the default points gives base
// columns 90..630, base rows 49, top row 500, curve rows 23 and 73, half
// width 270; the spline dips to 22.5, so the lowest base row is 22 and the
// flame 479 rows high (not 452, as the base corners alone would give).
TEST_F(Candle, TheStillFlameIsTheEllipseOverTheBaseCurve) {
  const int w = 720, h = 576;
  auto black = fxtest::MakeImage(w, h, Rgba{0, 0, 0, 0});
  candle.Connect("Background", *black);
  HardStillFlame(candle);
  candle.Set("Frequency 1", 100);  // one octave: the noise has no weight here
  candle.Set("Frequency 2", 100);
  const fxtest::ImagePtr out = Render();
  ASSERT_TRUE(out);

  // Knots in flame rows, counted upward from the bottom: the corners lie at 575 - 576 * 0.913 =
  // 49.1, cut to 49, and the curve points at 23.8 and 73.9, cut to 23 and 73. The outer two
  // entries are placeholders for MirrorEnds to fill.
  std::array<float, 6> base = {0, 49, 23, 73, 49, 0};
  MirrorEnds(base.data(), 6);
  // Divides in double and then narrows to float, in the same steps as FlameOutline. The cover of
  // the base row depends on the fraction of this value, so a differently rounded position could
  // change the expected byte.
  const auto outline = [&](int a) { return SplineAt(static_cast<float>((a - 90) / 540.0), 6, base.data()); };
  int lowest = 49;
  float dip = 1e9f;
  for (int a = 90; a <= 630; ++a) {
    // The scan runs over the base columns only and cuts each row to a whole number before taking
    // the minimum, as BuildFlameParameters does; 22.506 counts as row 22.
    lowest = std::min(lowest, static_cast<int>(outline(a)));
    dip = std::min(dip, outline(a));
  }
  EXPECT_EQ(lowest, 22);
  EXPECT_NEAR(dip, 22.506, 1e-3);
  const double height = 500 - lowest + 1;

  int columns_checked = 0;
  for (int a = 0; a < w; ++a) {
    const float g = outline(a);
    const int l = g < 0 ? 0 : static_cast<int>(g);
    std::vector<int> expected(h, 0);
    bool first = true, borderline = false;
    for (int r = l; r < h; ++r) {
      const double dx = std::fabs(a - 360.0) / 270, dy = (r - static_cast<double>(g)) / height;
      const double d = std::sqrt(dx * dx + dy * dy);
      // The renderer narrows the distance to single precision, so a pixel this close to the
      // outline may fall on either side of it. A column with such a pixel is left out as a whole,
      // because the pixel may also decide which one counts as the first drawn.
      borderline |= std::fabs(d - 1) < 1e-5;
      if (d > 1) continue;
      // The first drawn pixel of a base column is scaled by the part of its row above the base:
      // with g = 22.5 and l = 22 the cover is 0.5 and the alpha 127. Columns outside 90..630 get
      // no such scaling.
      expected[r] = first && a >= 90 && a <= 630 ? static_cast<int>(255 * std::clamp(1.0 - (g - l), 0.0, 1.0)) : 255;
      first = false;
    }
    if (borderline) continue;
    ++columns_checked;
    for (int r = 0; r < h; ++r) {
      // Expected values are indexed by flame row, the picture by image row, hence the flip: flame
      // row 0 is image row 575.
      ASSERT_EQ(Alpha(*out, a, h - 1 - r), expected[r]) << "column " << a << ", flame row " << r;
    }
  }
  // Bounds the columns skipped as borderline: at most 19 of the 720 may drop out, so the exact
  // comparison cannot quietly become an empty one.
  EXPECT_GT(columns_checked, 700);
}

// A base below the picture gives the bottom row full cover: the first
// pixel's share of the base row is held to 1 instead of wrapping its byte.
TEST_F(Candle, ABaseBelowThePictureCoversTheBottomRowFully) {
  auto black = fxtest::MakeImage(80, 60, Rgba{0, 0, 0, 0});
  candle.Connect("Background", *black);
  HardStillFlame(candle);
  for (const char* label : {"Bottom left", "Bottom right", "Curve point 1", "Curve point 2"}) {
    const auto [x, y] = candle.In(label).PointAt(0);
    // Moves the base about half a picture below the bottom edge: the corners go to 59 - 60 *
    // 1.513, about row -31. Drawing then starts at row 0, where the unclamped cover would come to
    // about 32 instead of a fraction.
    candle.SetPoint(label, x, y + 0.6f);
  }
  const fxtest::ImagePtr out = Render();
  ASSERT_TRUE(out);
  // Columns 30 to 49 lie in the middle third of the base, which spans 10 to 70, and well inside
  // the ellipse, so only the base cover could lower the alpha here.
  for (int x = 30; x < 50; ++x) EXPECT_EQ(Alpha(*out, x, 59), 255) << x;
  // Through a soft base the bottom row is as faint as the ramp makes it,
  // never more than the row above.
  candle.Set("Base softness", 100);
  // The bottom row is now some 32 rows above the base, part of the way up a ramp 100 rows long, so
  // its alpha lies strictly between 0 and 255. A cover above 1 would show as a bottom row brighter
  // than the one above it.
  const fxtest::ImagePtr soft = Render();
  ASSERT_TRUE(soft);
  for (int x = 30; x < 50; ++x) {
    EXPECT_LT(Alpha(*soft, x, 59), 255) << x;
    EXPECT_LE(Alpha(*soft, x, 59), Alpha(*soft, x, 58)) << x;
    EXPECT_GT(Alpha(*soft, x, 59), 0) << x;
  }
}

TEST_F(Candle, EmptyFlamesLeaveTheBackgroundExactly) {
  auto picture = fxtest::TestPicture(64, 48);
  struct Case {
    const char* what;
    std::function<void(fxtest::OperatorHarness&)> set;
  };
  const Case cases[] = {
      {"equal base columns",
       [](fxtest::OperatorHarness& h) {
         // On 64 columns 0.5 gives 32 and 0.505 gives 32.32, cut to 32 as well. The half width is
         // then (0 + 1) / 2 = 0 in whole numbers, and FlameRow returns before it evaluates the
         // base curve, which would divide by zero.
         h.SetPoint("Bottom left", 0.5f, 0.9f);
         h.SetPoint("Bottom right", 0.505f, 0.9f);
       }},
      {"no density", [](fxtest::OperatorHarness& h) { h.Set("Flame density", 0); }},
      {"base above the picture",
       [](fxtest::OperatorHarness& h) {
         for (const char* label : {"Bottom left", "Bottom right", "Top left", "Curve point 1", "Curve point 2"}) {
           // At 48 rows this height is flame row 47 + 24 = 71, above the topmost row 47, so the
           // loop over rows has nothing to visit. Top right can stay where it is, because the
           // flame's height is taken from Top left.
           h.SetPoint(label, 0.5f, -0.5f);
         }
         // Parts the base columns again, 6 and 32, so that this case reaches the column loop
         // instead of leaving through the exit for equal columns.
         h.SetPoint("Bottom left", 0.1f, -0.5f);
       }},
  };
  for (const Case& c : cases) {
    fxtest::OperatorHarness h("CandleOp", "CandlePlugIn");
    h.Connect("Background", *picture);
    c.set(h);
    const fxtest::ImagePtr out = Render(h, 1.5, 3);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*picture)) << c.what;
  }
}

TEST_F(Candle, ExchangedBaseCornersRenderTheSameFlame) {
  auto picture = fxtest::TestPicture(64, 48);
  candle.Connect("Background", *picture);
  const auto reference = fxtest::Bytes(*Render(2));
  // Both corners stand at the same height, so exchanging them changes nothing but which point is
  // the left one; the columns are put back in ascending order before anything is derived from
  // them.
  candle.SetPoint("Bottom left", 0.875f, 0.913f);
  candle.SetPoint("Bottom right", 0.125f, 0.913f);
  EXPECT_EQ(fxtest::Bytes(*Render(2)), reference);
}

// ---- Wind

TEST_F(Candle, WindBlowsAlongItsArrowWhateverItsDirection) {
  // A flame symmetric about column 60 of 120.
  auto black = fxtest::MakeImage(120, 100, Rgba{0, 0, 0, 0});
  // Each call gets a harness of its own, and turbulence is off, so two results differ only by the
  // wind passed in.
  const auto render = [&](float sx, float sy, float tx, float ty, double speed, double spread = 60) {
    fxtest::OperatorHarness h("CandleOp", "CandlePlugIn");
    h.Connect("Background", *black);
    WhiteFlame(h);
    h.Set("Turbulence", 0);
    h.SetPoint("Bottom left", 0.25f, 0.9f);
    h.SetPoint("Bottom right", 0.75f, 0.9f);
    h.SetPoint("Top left", 0.25f, 0.3f);
    // Only the heights of the curve points enter the base curve; their columns are spread evenly
    // whatever x says. Equal heights here and at the corners make the flame symmetric.
    h.SetPoint("Curve point 1", 0.4f, 0.95f);
    h.SetPoint("Curve point 2", 0.6f, 0.95f);
    h.SetPoint("Wind source", sx, sy);
    h.SetPoint("Wind target", tx, ty);
    h.Set("Wind speed", speed);
    h.Set("Wind spread", spread);
    return Render(h);
  };
  const fxtest::ImagePtr still = render(0.05f, 0.45f, 0.45f, 0.45f, 0);
  const Extent none = ExtentOf(*still);
  EXPECT_NEAR(none.centre_x, 59.5, 1);
  // FlameRow adds up the wind's shift on the way up a column and looks the flame up at the column
  // minus that sum. A wind to the right thus fetches from further left, and the flame appears
  // moved to the right. The second wind mirrors the first about column 60.
  const Extent right = ExtentOf(*render(0.05f, 0.45f, 0.45f, 0.45f, 30));
  const Extent left = ExtentOf(*render(0.95f, 0.45f, 0.55f, 0.45f, 30));
  EXPECT_GT(right.centre_x, none.centre_x + 5);
  EXPECT_LT(left.centre_x, none.centre_x - 5);
  EXPECT_NEAR(right.centre_x - none.centre_x, none.centre_x - left.centre_x, 1.5);
  // Straight up from below: a taller flame, still over its middle.
  const Extent up = ExtentOf(*render(0.5f, 1.0f, 0.5f, 0.6f, 30));
  EXPECT_LT(up.top_row, none.top_row - 5);
  EXPECT_NEAR(up.centre_x, none.centre_x, 1);
  // A cone of no width, or a pixel outside the cone, gets no wind.
  EXPECT_EQ(fxtest::Bytes(*render(0.05f, 0.45f, 0.45f, 0.45f, 30, 0)), fxtest::Bytes(*still));
  // Here the cone opens upward from image row 5, while the flame's top is near image row 30. None
  // of the flame's pixels lies within 30 degrees of the axis, so none is shifted.
  EXPECT_EQ(fxtest::Bytes(*render(0.5f, 0.05f, 0.5f, 0.0f, 30)), fxtest::Bytes(*still));
}

// ---- Matte

TEST_F(Candle, TheMatteLimitsTheFlameOnlyWhenUsedAndConnected) {
  auto picture = fxtest::TestPicture(64, 48);
  candle.Connect("Background", *picture);
  flametest::ExpectTheMatteLimitsTheFlame(candle, *picture, 32, 1, 100);
}

// On a size mismatch Process hands the picture over before it builds any parameters, so Render,
// where the noise is seeded, is not reached. The controls and outline points have been read by
// then.
TEST_F(Candle, AMatteOfAnotherSizeShowsTheMismatchPictureAndLeavesTheNoiseUnseeded) {
  auto picture = fxtest::TestPicture(64, 48);
  candle.Connect("Background", *picture);
  flametest::ExpectAMatteOfAnotherSizeShowsTheMismatchPicture(candle, *picture);
}

// ---- Time and seed

// Time 0.05 does not reseed on its own.
TEST_F(Candle, AFrameRendersTheSameWhateverCameBeforeIt) {
  // The noise generator is a member and outlives a render, so what an earlier frame left in it
  // must not show. Render seeds it from the Seed control before the bands start, and time enters
  // only through the flicker phase and the convection shift.
  auto picture = fxtest::TestPicture(64, 48);
  flametest::ExpectAFrameRendersTheSameWhateverCameBeforeIt(
      candle, "CandleOp", "CandlePlugIn", *picture, [](fxtest::OperatorHarness&) {}, 5, 0.05);
}

// ---- Bands

TEST_F(Candle, TheSamePictureForAnyBandCount) {
  auto picture = fxtest::TestPicture(40, 30);
  candle.Connect("Background", *picture);
  candle.Set("Turbulence", 68);
  const auto reference = fxtest::Bytes(*Render(2.5, 1));
  // A column depends on no other column, as its wind sums restart at zero, so the split into bands
  // cannot show. The counts include one band for each of the 40 columns, and 81, more bands than
  // there are columns.
  for (int bands : {3, 7, 16, 40, 81}) EXPECT_EQ(fxtest::Bytes(*Render(2.5, bands)), reference) << bands;
  fxtest::RunOptions sequential = fxtest::Sequential(5);
  sequential.time = 2.5;
  EXPECT_EQ(fxtest::Bytes(*candle.Run(sequential).image), reference);
}

TEST_F(Candle, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto picture = fxtest::TestPicture(40, 30);
  candle.Connect("Background", *picture);
  const auto reference = fxtest::Bytes(*Render(1, 3));
  // The reference picture was a temporary and only its bytes were kept, so this count is the level
  // each aborted run has to return to.
  const long images = fxtest::LiveImages();
  // During the clear, and during the column pass.
  for (long rows : {5L, 30L + 3L + 10L}) {
    // The clear polls for an abort once for each of the 30 rows, so 5 stops it early. The larger
    // count passes the clear and the one poll that opens each of the 3 bands, then lets ten
    // columns go by.
    fxtest::RunOptions options = fxtest::Bands(3);
    options.time = 1;
    options.abort_after_rows = rows;
    fxtest::RunResult result = candle.Run(options);
    // An abort is not an error: the run succeeds but yields no picture. The unfinished output and
    // the work image must both be released on this path, which the image count below checks.
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.image) << rows;
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // The same operator must still render correctly after the aborted runs, with nothing left over
  // from them.
  EXPECT_EQ(fxtest::Bytes(*Render(1, 3)), reference);
}

// ---- Values out of range

TEST_F(Candle, OutOfRangeValuesGiveADefinedPicture) {
  auto picture = fxtest::TestPicture(32, 24);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double value;
  };
  const Case numbers[] = {{"Seed", 1e300},          {"Seed", nan},           {"Seed", -5},
                          {"Frequency 2", 1e6},     {"Frequency 1", -1e6},   {"Frequency 1", nan},
                          {"Turbulence", 1e30},     {"Turbulence", -50},     {"Flame density", 1e9},
                          {"Edge softness", 1e9},   {"Edge softness", -1e9}, {"Base softness", -3},
                          {"Base softness", inf},   {"Wind spread", 1e300},  {"Wind spread", -30},
                          {"Wind spread", nan},     {"Wind speed", 1e12},    {"Convection", inf},
                          {"Proportion col. 1", 0}, {"Colour 1 red", 7},     {"Colour 2 green", -7}};
  for (const Case& c : numbers) {
    fxtest::OperatorHarness h("CandleOp", "CandlePlugIn");
    h.Connect("Background", *picture);
    h.Set(c.label, c.value);
    // This case is about all three proportions being zero at once, which one label and value
    // cannot express, so the other two are set here.
    if (std::string(c.label) == "Proportion col. 1") {
      h.Set("Proportion col. 2", 0);
      h.Set("Proportion col. 3", 0);
    }
    // Asks only that a picture comes back, not what it shows. The late time also makes the noise
    // offsets huge: at the defaults the flicker phase is about 4.8e7 and the convection shift
    // 1.6e8.
    EXPECT_TRUE(Render(h, 1e7, 3)) << c.label << " " << c.value;
  }
  // Outline points this far out must be held near the picture before they are cut to whole
  // numbers; otherwise they would not fit an int, and the scan over the base columns could run
  // practically without end. The wind source takes another path and stays in floating point.
  const std::pair<float, float> far[] = {{1e30f, 0.5f}, {-1e30f, -1e30f}, {std::nanf(""), 0.5f}, {0.5f, 1e30f}};
  for (const char* label : {"Bottom left", "Bottom right", "Top left", "Curve point 1", "Wind source"}) {
    for (auto [x, y] : far) {
      fxtest::OperatorHarness h("CandleOp", "CandlePlugIn");
      h.Connect("Background", *picture);
      h.SetPoint(label, x, y);
      EXPECT_TRUE(Render(h, 1, 2)) << label << " " << x << "," << y;
    }
  }
  // On a single pixel both base corners fall in column 0, so the flame is empty and the background
  // must come through unchanged, even with four bands for one column.
  auto dot = fxtest::MakeImage(1, 1, Rgba{1, 2, 3, 4});
  candle.Connect("Background", *dot);
  const fxtest::ImagePtr out = Render(0, 4);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::PixelAt(*out, 0, 0), (Rgba{1, 2, 3, 4}));
}

// ---- Notifications

using Logged = flametest::UndoLog;

TEST_F(Candle, DemosSetTheirColumnAsOneNamedUndoStep) {
  struct Demo {
    int entry;
    const char* label;
    double turbulence, frequency1, frequency2;
  };
  for (const Demo& d : {Demo{1, "Still flame", 0, 0, 0}, Demo{2, "Turb1-soft", 16, 54, 38},
                        Demo{3, "Turb2-wiggly", 68, 59, 60}, Demo{4, "Turb3-wild", 68, 36, 80},
                        Demo{5, "Turb4-fluffy", 8, 36, 80}}) {
    SCOPED_TRACE(d.label);
    candle.Doc().ClearLog();
    candle.Change("Demos", d.entry, 4);
    Logged expected;
    expected.Value("Demos", d.entry);
    expected.Step(d.label);
    // Demo rows holding a single value apply to the first entry only, so the other entries leave
    // density, convection, flicker speed and both softnesses as the user set them. The outline
    // comes first because a reaction's fixed values are written before its preset rows.
    if (d.entry == 1) {
      expected.PointAt("Bottom left", 0.361f, 0.913f, 0);
      expected.PointAt("Top left", 0.361f, 0.132f, 0);
      expected.PointAt("Bottom right", 0.638f, 0.913f, 0);
      expected.PointAt("Top right", 0.638f, 0.132f, 0);
      expected.PointAt("Curve point 1", 0.454f, 0.957f, 0);
      expected.PointAt("Curve point 2", 0.546f, 0.87f, 0);
      expected.Value("Flame density", 100);
      expected.Value("Convection", 40);
      expected.Value("Flicker speed", 50);
    }
    expected.Value("Turbulence", d.turbulence);
    expected.Value("Frequency 1", d.frequency1);
    expected.Value("Frequency 2", d.frequency2);
    if (d.entry == 1) {
      expected.Value("Base softness", 10);
      expected.Value("Edge softness", 30);
    }
    expected.End();
    // The host's own notification comes last, after the undo step has been closed.
    expected.lines.push_back("NotifyChanged Demos @4");
    EXPECT_THAT(candle.Doc().Log(), ElementsAreArray(expected.lines));
  }

  struct Split {
    int entry;
    const char* label;
    double p1, p2, p3;
  };
  for (const Split& s : {Split{1, "Evens", 50, 50, 50}, Split{2, "Edge", 20, 40, 100}, Split{3, "Center", 100, 50, 10}}) {
    SCOPED_TRACE(s.label);
    candle.Doc().ClearLog();
    candle.Change("Prop. demos", s.entry, 4);
    Logged expected;
    expected.Value("Prop. demos", s.entry);
    expected.Step(s.label);
    expected.Value("Proportion col. 1", s.p1);
    expected.Value("Proportion col. 2", s.p2);
    expected.Value("Proportion col. 3", s.p3);
    expected.End();
    expected.lines.push_back("NotifyChanged Prop. demos @4");
    EXPECT_THAT(candle.Doc().Log(), ElementsAreArray(expected.lines));
  }

  // "No change" and entries beyond the list set nothing and open no step.
  for (const char* combo : {"Demos", "Prop. demos"}) {
    // 0.7 must not be rounded up to entry 1, and 9 and -1 match no reaction. What remains in the
    // log is the change itself and its notification.
    for (double entry : {0.0, 0.7, 9.0, -1.0}) {
      candle.Doc().ClearLog();
      candle.Change(combo, entry, 4);
      EXPECT_THAT(candle.Doc().Log(), ElementsAre("SetValueAt " + std::string(combo) + " " + Shown(entry) +
                                                       " @4 flag 1",
                                                   "NotifyChanged " + std::string(combo) + " @4"));
    }
  }
}

TEST_F(Candle, ResetSetsEveryDefaultInPanelOrder) {
  candle.Doc().ClearLog();
  candle.Change("Reset Candle", 1, 4);
  Logged expected;
  expected.Value("Reset Candle", 1);
  expected.Step("Reset Candle");
  expected.PointAt("Bottom right", 0.875f, 0.913f, 0);
  expected.PointAt("Top right", 0.875f, 0.13f, 0);
  expected.PointAt("Top left", 0.125f, 0.13f, 0);
  expected.PointAt("Bottom left", 0.125f, 0.913f, 0);
  expected.PointAt("Curve point 1", 0.375f, 0.957f, 0);
  expected.PointAt("Curve point 2", 0.625f, 0.87f, 0);
  const std::pair<const char*, double> sliders[] = {{"Flame density", 100}, {"Convection", 40},
                                                    {"Flicker speed", 50},  {"Turbulence", 40},
                                                    {"Frequency 1", 30},    {"Frequency 2", 70},
                                                    {"Base softness", 10},  {"Edge softness", 30}};
  for (auto [label, v] : sliders) expected.Value(label, v);
  // Flag 0 goes to exactly those inputs set here that have reactions of their own: the six outline
  // points and the two combos.
  expected.Value("Demos", 0, 0);
  expected.Value("Use matte", 0);
  expected.Value("Invert matte", 0);
  expected.Value("Seed", 2000);
  expected.Value("Wind speed", 30);
  expected.PointAt("Wind source", 0.05f, 0.45f, 1);
  expected.PointAt("Wind target", 0.45f, 0.45f, 1);
  expected.Value("Wind spread", 60);
  const double colours[3][3] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    const std::string group = "Colour " + std::to_string(i + 1);
    expected.Value(group + " red", colours[i][0]);
    expected.Value(group + " green", colours[i][1]);
    expected.Value(group + " blue", colours[i][2]);
    expected.Value("Proportion col. " + std::to_string(i + 1), 50);
    // The second combo sits between the first and the second colour on the panel, and the reset
    // keeps to that order.
    if (i == 0) expected.Value("Prop. demos", 0, 0);
  }
  expected.End();
  expected.lines.push_back("NotifyChanged Reset Candle @4");
  EXPECT_THAT(candle.Doc().Log(), ElementsAreArray(expected.lines));
  ASSERT_EQ(candle.Doc().UndoSteps().size(), 1u);
  // Six outline points, eight flame sliders, two combos, two matte boxes, the seed, four wind
  // controls and twelve colour and proportion values make 35, all undone in one step.
  EXPECT_EQ(candle.Doc().UndoSteps()[0].changes.size(), 35u);

  candle.Doc().ClearLog();
  // While the document is busy a change is only recorded: no undo step opens, no other value is
  // set and no notification follows.
  candle.Doc().DocumentBusy = 1;
  candle.Change("Reset Candle", 1, 4);
  candle.Change("Demos", 2, 4);
  MovePoint(candle, "Top left", 0.2f, 0.2f, 4);
  EXPECT_THAT(candle.Doc().Log(), ElementsAre("SetValueAt Reset Candle 1 @4 flag 1", "SetValueAt Demos 2 @4 flag 1",
                                              "SetValueAt Top left 0.2,0.2 @4 flag 1"));
}

// Moving an outline point re-places the others from the outline of the last
// render (before any render, from the points' defaults), with flag 0.
TEST_F(Candle, MovingAnOutlinePointRePlacesTheOthers) {
  struct Row {
    const char* moved;
    std::vector<const char*> placed;
  };
  // The bottom corners are never in the placed list, because Overlay derives the other places from
  // them and does not set them. Moving a bottom corner therefore places four points, moving any
  // other outline point three.
  const Row rows[] = {
      {"Bottom left", {"Top left", "Top right", "Curve point 1", "Curve point 2"}},
      {"Bottom right", {"Top left", "Top right", "Curve point 1", "Curve point 2"}},
      {"Top left", {"Top right", "Curve point 1", "Curve point 2"}},
      {"Top right", {"Top left", "Curve point 1", "Curve point 2"}},
      {"Curve point 1", {"Top left", "Top right", "Curve point 2"}},
      {"Curve point 2", {"Top left", "Top right", "Curve point 1"}},
  };
  const auto check = [&](fxtest::OperatorHarness& h, double left, double right, double top, double c1, double c2) {
    // With the default corners a third is (0.875 - 0.125) / 3 = 0.25, which puts the curve points
    // at 0.375 and 0.625, their default columns. Their heights are passed through unchanged.
    const double third = (right - left) / 3;
    const std::map<std::string, std::pair<double, double>> places = {{"Top left", {left, top}},
                                                                     {"Top right", {right, top}},
                                                                     {"Curve point 1", {left + third, c1}},
                                                                     {"Curve point 2", {left + 2 * third, c2}}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.moved);
      h.Doc().ClearLog();
      // The rows share one harness without resetting it. That works because Overlay reads the
      // outline kept by the operator, which only the constructor and Process write, so earlier
      // moves do not affect later rows.
      MovePoint(h, row.moved, 0.3f, 0.6f, 4);
      Logged expected;
      expected.lines.push_back("SetValueAt " + std::string(row.moved) + " 0.3,0.6 @4 flag 1");
      expected.Step("Overlay");
      for (const char* label : row.placed) {
        const auto [x, y] = places.at(label);
        expected.PointAt(label, static_cast<float>(x), static_cast<float>(y), 0);
      }
      expected.End();
      expected.lines.push_back("NotifyChanged " + std::string(row.moved) + " @4");
      EXPECT_THAT(h.Doc().Log(), ElementsAreArray(expected.lines));
    }
  };
  check(candle, 0.125f, 0.875f, 0.13f, 0.957f, 0.87f);

  // After a render, from the points that render read, not the moved one.
  fxtest::OperatorHarness h("CandleOp", "CandlePlugIn");
  auto picture = fxtest::TestPicture(16, 12);
  h.Connect("Background", *picture);
  // The upper and curve points are deliberately out of line with the corners, so the expected
  // places can only come from the rule: Top left goes from 0.1 to 0.2, and the curve points go to
  // about 0.367 and 0.533. Top right, still at its default height, must take the 0.25 of Top left.
  h.SetPoint("Bottom left", 0.2f, 0.8f);
  h.SetPoint("Bottom right", 0.7f, 0.85f);
  h.SetPoint("Top left", 0.1f, 0.25f);
  h.SetPoint("Curve point 1", 0.9f, 0.95f);
  h.SetPoint("Curve point 2", 0.4f, 0.9f);
  // The picture is not needed; the render is run so that Process stores the points it reads.
  Render(h);
  check(h, 0.2f, 0.7f, 0.25f, 0.95f, 0.9f);
}

// ---- Pinned pictures

TEST(CandlePinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool wild;
    std::uint64_t hash;
  };
  // The hashes pin the exact bytes, so even a change in rounding shows here. Both band counts must
  // give the same hash.
  for (const Case& c : {Case{false, 12396452974619410791u}, Case{true, 15322678776230326232u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness candle{"CandleOp", "CandlePlugIn"};
      candle.Connect("Background", *input);
      fxtest::RunOptions options = fxtest::Bands(bands);
      if (c.wild) {
        // Change, unlike a plain Set, runs the reaction of the combo, so the values of
        // "Turb3-wild" are really applied: turbulence 68 and frequencies 36 and 80. The wind
        // target below then makes the wind blow to the right and upward.
        candle.Change("Demos", 4);
        candle.Set("Wind spread", 90);
        candle.SetPoint("Wind target", 0.6f, 0.2f);
        options.time = 2.5;
      }
      auto result = candle.Run(options);
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "wild " << c.wild << ", " << bands << " bands";
    }
  }
}

}  // namespace
