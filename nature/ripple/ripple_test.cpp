// Ripple: its registration and panel, the egg-crate surface against the
// product of sines in double precision, its tables running out of memory,
// and whole renders: flat water, the light controls, the matte, bands,
// aborts and the pinned picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/registration.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/ripple/ripple_waves.h"
#include "shared/refraction/refraction_testing.h"

namespace {

using ::testing::ElementsAreArray;

constexpr double kTwoPi = 6.283185307179586;

// ---- Registration and panel

TEST(RippleRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs(
      "RippleOp", "RipplePlugIn", 0x80010076u,
      {RegClassId(0x80010076), RegTag03(3), RegTag11(168), RegCategory("Tray4"), RegShortName("Rpl"),
       RegDescription("For X-Y ripples"), RegName("Ripple"), RegHelpFile("Tray4.hlp"), RegOrderCode(0x01010408)});
}

// Compares the identifiers as one ordered list, so moving an input in the constructor fails here
// even if nothing else about it changes.
TEST(RipplePanel, DeclaresItsInputsInOrder) {
  fxtest::OperatorHarness ripple("RippleOp", "RipplePlugIn");
  Operator& op = ripple.Op();
  std::vector<std::uint32_t> ids;
  for (const auto& in : op.Inputs()) ids.push_back(in->Id());
  // The two image inputs are given no identifier in the constructor; theirs come from ImageInputId
  // by position, the input first and the matte second.
  EXPECT_THAT(ids, ElementsAreArray<std::uint32_t>(
                       {FourCC("XAmp"), FourCC("YAmp"), FourCC("XFre"), FourCC("YFre"), FourCC("XOff"),
                        FourCC("YOff"), FourCC("Redd"), FourCC("Gree"), FourCC("Blue"), FourCC("Brig"), 0x746E65C3,
                        FourCC("LigZ"), FourCC("Glos"), FourCC("Cont"), FourCC("Chro"), FourCC("UseM"),
                        FourCC("RevM"), FourCC("Fill"), ImageInputId[0], ImageInputId[1]}));
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), OutputImageId);

  // One row per slider: low is its From, shown its ShownTo and value its Default.
  struct Slider {
    const char* label;
    double low, shown, value;
  };
  for (const Slider& s : {Slider{"X amplitude", 0, 100, 20}, Slider{"Y amplitude", 0, 100, 20},
                          Slider{"X frequency", 0, 100, 4}, Slider{"Y frequency", 0, 100, 4},
                          Slider{"X phase", 0, 100, 0}, Slider{"Y phase", 0, 100, 0},
                          Slider{"Light brightness", 0, 200, 0}, Slider{"3D light Z position", 0, 1, 0.05},
                          Slider{"Light glossiness", 1, 1000, 45}, Slider{"Light contrast", 0, 100, 100},
                          Slider{"Chromatic aberration", 0, 100, 0}}) {
    // The whole tag list is compared, so an extra, missing or reordered tag fails too. The upper
    // end is a range tag, whereas the colours below carry a real high limit.
    EXPECT_EQ(ripple.In(s.label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low), InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  // The light has no default of its own; it starts in the middle.
  EXPECT_EQ(ripple.In("Light position").Tags(), (TagList{InpPanelControl(OffsetControl),
                                                         InpViewControl(CrossHairControl), InpDefaultX(0.5),
                                                         InpDefaultY(0.5)}));
  // Red carries the title for the group of three; Green and Blue join it by group number and
  // differ in their index.
  EXPECT_EQ(ripple.In("Red").Tags(), (TagList{InpPanelControl(ColourControl), InpGroupTitle("Light color"),
                                              InpGroup(1), InpGroupIndex(0), InpLowLimit(0), InpHighLimit(1),
                                              InpDefault(1)}));
  EXPECT_EQ(ripple.In("Green").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(1),
                                                InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  // The constructor adds only Tag10000006(2) to these boxes; the other two tags come with CheckBox
  // itself.
  for (const char* box : {"Use matte", "Invert matte"}) {
    EXPECT_EQ(ripple.In(box).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0), Tag10000006(2)}))
        << box;
  }
  EXPECT_EQ(ripple.In("Image fill option").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"), InpComboEntry("Black"),
                     InpComboEntry("Wrap")}));
  EXPECT_TRUE(ripple.In("Input").Tags().Empty());
  EXPECT_EQ(ripple.In("Matte(optional)").Tags(), (TagList{InpOptional(0)}));
}

// ---- The surface

// The block of a w x h image with the controls' values.
fx::RippleParams Params(int w, int h, double ax, double ay, double fx, double fy, double px, double py) {
  fx::RippleParams p;
  p.width = w;
  p.height = h;
  // One less than the size, so that the last column lands exactly on 1: with w = 81 the step is
  // 1/80 and column 80 gives 1. Both sizes must be at least 2.
  p.inv_width = 1.0f / static_cast<float>(w - 1);
  p.inv_height = 1.0f / static_cast<float>(h - 1);
  // The same scaling as in RipplePlugIn::BuildParams; if one changes, the other has to follow or
  // these tests check a surface the operator does not render.
  p.ax = static_cast<float>(ax) * 0.01f;
  p.ay = static_cast<float>(ay) * 0.01f;
  p.fx = static_cast<float>(fx);
  p.fy = static_cast<float>(fy);
  p.px = static_cast<float>(px) * 0.01f;
  p.py = static_cast<float>(py) * 0.01f;
  return p;
}

// Builds the tables into p and collects each row of heights. The tables have to come first, as
// RippleHeightRow takes its sines from them.
std::vector<std::vector<float>> Surface(fx::RippleParams& p) {
  EXPECT_TRUE(fx::BuildRippleTables(p));
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(p.height), std::vector<float>(p.width));
  for (int i = 0; i < p.height; ++i) fx::RippleHeightRow(p, i, rows[i].data());
  return rows;
}

// 0.5 + 0.25 ax ay sin(2 pi (x fx / (W - 1) + px)) sin(2 pi (i fy / (H - 1) + py)), the controls as given.
double Reference(int x, int i, int w, int h, double ax, double ay, double fx, double fy, double px, double py) {
  // Since the sines stay within -1 and 1, the height stays between 0.25 and 0.75 at amplitudes of
  // 100. Phases and amplitudes are scaled by 0.01 here, so callers pass control values.
  return 0.5 + 0.25 * ax * 0.01 * ay * 0.01 * std::sin(kTwoPi * (x * fx / (w - 1) + px * 0.01)) *
                   std::sin(kTwoPi * (i * fy / (h - 1) + py * 0.01));
}

TEST(RippleSurface, IsTheProductOfTwoSines) {
  struct Case {
    double ax, ay, fx, fy, px, py;
    // On 81 x 65 pixels, frequency 4 gives periods of 20 columns and 16 rows, so both sines peak
    // on whole pixels, at column 5 and row 4, and 0.25 * 0.2 * 0.2 = 0.01 is reached. Frequency
    // 0.5 peaks at column 40 and row 32, giving 0.25.
    double extreme;  // the greatest |h - 0.5|, where both sines reach +-1 (-1: they do not on these pixels)
  };
  for (const Case& c : {Case{20, 20, 4, 4, 0, 0, 0.01}, Case{35, 80, 2.5, 7, 13, 61, -1},
                        Case{100, 100, 0.5, 0.5, 0, 0, 0.25}, Case{0, 100, 4, 4, 0, 0, 0},
                        Case{100, 0, 4, 4, 25, 25, 0}}) {
    SCOPED_TRACE(testing::Message() << c.ax << " " << c.ay << " " << c.fx << " " << c.fy << " " << c.px << " " << c.py);
    fx::RippleParams p = Params(81, 65, c.ax, c.ay, c.fx, c.fy, c.px, c.py);
    const auto rows = Surface(p);
    double worst = 0, extreme = 0;
    for (int i = 0; i < 65; ++i)
      for (int x = 0; x < 81; ++x) {
        worst = std::max(worst, std::abs(rows[i][x] - Reference(x, i, 81, 65, c.ax, c.ay, c.fx, c.fy, c.px, c.py)));
        extreme = std::max(extreme, std::abs(rows[i][x] - 0.5));
      }
    // The heights are floats and the reference is double, so a small rounding difference has to be
    // allowed.
    EXPECT_LT(worst, 1e-6);
    if (c.extreme >= 0) {
      EXPECT_NEAR(extreme, c.extreme, 1e-6);
    }
    if (c.extreme == 0) {
      // With an amplitude of 0 the product adds nothing to 0.5, which a float holds exactly, so
      // equality is asked for instead of a tolerance.
      for (const auto& row : rows) EXPECT_THAT(row, ::testing::Each(0.5f));  // exactly flat
    }
  }
}

// Frequencies 0 give a constant height; a phase of 100 is a whole period.
TEST(RippleSurface, ConstantWithoutFrequenciesAndPeriodicInThePhase) {
  fx::RippleParams still = Params(9, 7, 40, 60, 0, 0, 13, 31);
  // Without frequencies only the phases are left in the sines: 0.5 + 0.06 * 0.729 * 0.930 is about
  // 0.541. The level is constant but not 0.5.
  const double level = 0.5 + 0.25 * 0.4 * 0.6 * std::sin(kTwoPi * 0.13) * std::sin(kTwoPi * 0.31);
  for (const auto& row : Surface(still))
    for (float h : row) EXPECT_NEAR(h, level, 1e-7);

  // Phases of 100 add a full turn to each sine. The surfaces are compared with a tolerance because
  // the shifted angles may round differently.
  fx::RippleParams zero = Params(31, 23, 50, 50, 3, 5, 0, 0), whole = Params(31, 23, 50, 50, 3, 5, 100, 100);
  const auto a = Surface(zero), b = Surface(whole);
  for (int i = 0; i < 23; ++i)
    for (int x = 0; x < 31; ++x) EXPECT_NEAR(a[i][x], b[i][x], 1e-6) << x << "," << i;
}

// Either table failing to allocate leaves neither.
TEST(RippleSurface, TablesThatCannotBeAllocatedAreNotKept) {
  // Failing the first allocation leaves nothing to undo; failing the second requires the table
  // already obtained to be given up again.
  for (int failing : {1, 2}) {
    fx::RippleParams p = Params(9, 7, 20, 20, 4, 4, 0, 0);
    fxtest::FailNothrowAllocation(failing);
    EXPECT_FALSE(fx::BuildRippleTables(p));
    // Zero shows that the injected failure was really reached, so the false result above comes
    // from it.
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_EQ(p.x_table, nullptr);
    EXPECT_EQ(p.y_table, nullptr);
  }
}

// ---- Whole renders

struct RippleTest : ::testing::Test {
  fxtest::OperatorHarness ripple{"RippleOp", "RipplePlugIn"};
  fxtest::ImagePtr input = fxtest::DimPicture(33, 24);

  RippleTest() { ripple.Connect("Input", *input); }
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is only
  // recorded here. Callers that go on to use the picture check the pointer themselves.
  fxtest::ImagePtr Render(const fxtest::RunOptions& options = fxtest::Bands(3)) {
    fxtest::RunResult r = ripple.Run(options);
    EXPECT_TRUE(r.ok) << r.error;
    // The image is a member of r, which a plain return would try to copy, hence the explicit move.
    return std::move(r.image);
  }
};

// Either amplitude 0, or both frequencies 0 (a constant height refracts
// nothing): the input itself.
TEST_F(RippleTest, FlatWaterShowsTheInput) {
  struct Case {
    double ax, ay, fx, fy;
  };
  // The third case has strong amplitudes but no slope: with the phases set below, its height is
  // about 0.647 everywhere. It shows that a level other than 0.5 also leaves the picture in place.
  for (const Case& c : {Case{0, 100, 4, 4}, Case{100, 0, 4, 4}, Case{80, 90, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.ax << " " << c.ay << " " << c.fx << " " << c.fy);
    ripple.Set("X amplitude", c.ax);
    ripple.Set("Y amplitude", c.ay);
    ripple.Set("X frequency", c.fx);
    ripple.Set("Y frequency", c.fy);
    ripple.Set("X phase", 21);
    ripple.Set("Y phase", 34);
    auto out = Render();
    ASSERT_TRUE(out);
    fxtest::ExpectFlatMapping(*input, *out);
  }
}

TEST_F(RippleTest, LightControlsLightTheWater) {
  // An amplitude of 0 gives the flat surface that the highlight check expects; the default of 20
  // is put back before the aberration check, which runs on rippled water.
  ripple.Set("X amplitude", 0);
  fxtest::ExpectFlatHighlight(ripple, *input, "Light glossiness", "Light contrast");
  ripple.Set("X amplitude", 20);
  fxtest::ExpectAberrationThreshold(ripple);
}

TEST_F(RippleTest, MatteFlattensTheWater) { fxtest::ExpectMatteFlattens(ripple, *input); }

// Whichever allocation of the render fails, the renderer's buffers or the
// two sine tables (the last two), the input is passed through and nothing
// leaks; once all succeed the picture is whole.
TEST_F(RippleTest, OutOfMemoryPassesTheInputThrough) {
  auto full = Render(fxtest::Sequential(1));
  ASSERT_TRUE(full);
  // If the full picture equalled the input, a passed-through result could not be told from a
  // successful render, and the loop below would prove nothing.
  ASSERT_NE(fxtest::Bytes(*full), fxtest::Bytes(*input));
  int failing = 1;
  // Fails the first allocation, then the second, and so on. The loop ends at the first number the
  // render never reaches: with n allocations, at n + 1.
  for (;; ++failing) {
    fxtest::FailNothrowAllocation(failing);
    auto out = Render(fxtest::Sequential(1));
    // Read before the next line sets the failure count again. Zero means the chosen allocation was
    // reached and refused during this render.
    const bool failed = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    ASSERT_TRUE(out);
    if (!failed) {
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*full));
      break;
    }
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input)) << "allocation " << failing;
  }
  EXPECT_GE(failing, 3);  // the tables, and at least one buffer before them
}

// Uses settings away from the defaults, so that the fractional frequency, light, aberration and
// wrapped edges are all at work when the band counts are compared.
TEST_F(RippleTest, PictureDoesNotDependOnTheBands) {
  ripple.Set("X frequency", 2.5);
  ripple.Set("Y phase", 40);
  ripple.Set("Light brightness", 120);
  ripple.Set("Chromatic aberration", 10);
  ripple.Set("Image fill option", 2);
  auto out = fxtest::ExpectSameForAnyBands(ripple);
  ASSERT_TRUE(out);
  // Guards against a hollow match: bands that all passed the input through would agree as well.
  EXPECT_NE(fxtest::Bytes(*out), fxtest::Bytes(*input));
}

TEST_F(RippleTest, AbortHandsNothingOver) { fxtest::ExpectAbortHandsNothingOver(ripple); }

}  // namespace

// The defaults, and lit, aberrated, stronger ripples with wrapped edges, on
// the test picture for 1 and 7 bands.
TEST(RipplePinned, HashesOfTheTestPicture) {
  // Neither 96 nor 64 is a multiple of 7, so seven bands cannot all be the same size.
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool lit;
    std::uint64_t hash;
  };
  // Each hash is expected for both band counts. Any change to the rendered pixels, even in
  // rounding, alters it, so a deliberate change of the picture needs new values here.
  for (const Case& c : {Case{false, 17019650807009933325u}, Case{true, 5571562882227385939u}}) {
    for (int bands : {1, 7}) {
      // A new operator for every run, so that the lit settings cannot carry over into another
      // case.
      fxtest::OperatorHarness ripple("RippleOp", "RipplePlugIn");
      ripple.Connect("Input", *input);
      if (c.lit) {
        // Y amplitude stays at 20, so the swing is 0.25 * 0.4 * 0.2 = 0.02, twice the default. The
        // X phase of 25 puts the crest of the horizontal sine at column 0.
        ripple.Set("X amplitude", 40);
        ripple.Set("Y frequency", 2);
        ripple.Set("X phase", 25);
        ripple.Set("Light brightness", 100);
        ripple.SetPoint("Light position", 0.8f, 0.2f);
        ripple.Set("Chromatic aberration", 5);
        ripple.Set("Image fill option", 2);
      }
      auto result = ripple.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "lit " << c.lit << ", " << bands << " bands";
    }
  }
}
