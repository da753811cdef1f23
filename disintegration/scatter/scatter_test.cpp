/*
 * Checks the particle functions against closed forms and a small model, then the whole operator
 * through OperatorHarness, request by request. The unit tests build particles and release values
 * by hand, run one stage on them and compare the result. Many operator tests rest on the Falling
 * fixture, whose picture after a number of passes is known exactly from Fallen and FallAfter. An
 * operator keeps its particles between requests, so the number and order of renders in a test are
 * part of what it checks. The last tests cover aborts, failed allocations, extreme settings,
 * equality over band counts and pinned hashes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disintegration/scatter/scatter_particles.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/mismatch/size_mismatch.h"
#include "shared/random/random_helpers.h"

namespace {

using fxtest::Rgba;
using scatter::Particle;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// For calls that must run to their end.
const scatter::RowAbort kNever = [] { return false; };

// A table of the fractions that seeding with 665 and 512 draws leave, as the
// operator's first render makes it.
const fx::RandomTable& Table() {
  // Built on first use and kept until the process ends, so all tests read the same values.
  // Expected results are worked out from entries of this table, not from written-out numbers.
  static const auto* table = [] {
    auto* t = new fx::RandomTable;
    crt::Generator generator(665);
    for (int i = 0; i < 512; ++i) generator.next();
    t->FillFraction(generator);
    return t;
  }();
  return *table;
}

// The panel's defaults, as the operator reads them.
scatter::Settings Defaults() {
  // The braces zero what is not set below: the check boxes, the friction, the wind speed, the suck
  // strength and the swirl's time to max are 0, and the pixel type is kPixel.
  scatter::Settings s{};
  s.preroll_frames = 50;
  s.matte_jitter = 1;
  s.full_range_from = 25;
  s.fixed_luminance = 100;
  s.swirl_density = 60;
  s.swirl_amplitude = 1;
  s.gravity = 100;
  s.gravity_angle = 90;
  s.velocity_jitter = 1;
  s.wind_source = {0.1f, 0.5f};
  s.wind_target = {0.4f, 0.5f};
  s.wind_spread = 100;
  s.suck_centre = {0.7f, 0.7f};
  s.suck_swirl = 3;
  s.suck_radius = 0.1f;
  s.sink_radius = 0.05f;
  s.smear_fade = 50;
  s.evaporate_after = 25;
  return s;
}

// No force at all; every particle moves (threshold above every value).
scatter::MotionParams Still(int width, int height) {
  // With every force 0 the wind, swirl and suck loops are skipped, so a test switches on just what
  // it needs. The wind length gets the same floor that MotionAt uses.
  scatter::MotionParams m{};
  m.width = width;
  m.height = height;
  m.threshold = 256;
  m.wind_length = 0.0001f;
  return m;
}

// At rest, and by default already released, so the particle takes no jitter and its path can be
// worked out by hand.
Particle At(float x, float y, std::uint8_t flags = scatter::kAlive, std::int32_t age = 0) {
  return Particle{x, y, 0, 0, age, flags};
}

// ---- Registration and panel

TEST(ScatterRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs("ScatterOp", "ScatterPlugIn", 0x80010080u,
                                    {RegClassId(0x80010080), RegTag03(3), RegTag11(168), RegCategory("Tray6"),
                                     RegShortName("Sct"), RegDescription("For \"scatter\" image disintegration"),
                                     RegName("Scatter"), RegHelpFile("Tray6.hlp"), RegOrderCode(0x01010604)});
}

// The ids are compared as one list, so an input added, dropped or moved to another place shows
// here. The tags of each control are then looked up by label.
TEST(ScatterPanel, DeclaresItsInputsInPanelOrder) {
  fxtest::OperatorHarness scatter("ScatterOp", "ScatterPlugIn");
  std::vector<std::uint32_t> ids;
  for (const auto& in : scatter.Op().Inputs()) ids.push_back(in->Id());
  EXPECT_THAT(ids, ElementsAreArray({FourCC("Rest"), FourCC("Prol"), FourCC("Fram"), FourCC("TMat"), FourCC("RevT"),
                                     FourCC("TMJi"), FourCC("TMSt"), FourCC("TMTo"), FourCC("TMFi"), FourCC("TMLu"),
                                     FourCC("SDen"), FourCC("SAmp"), FourCC("SToM"), FourCC("Grav"), FourCC("GrAn"),
                                     FourCC("VelJ"), FourCC("Fric"), FourCC("WSty"), FourCC("WSou"), FourCC("WDes"),
                                     FourCC("WSpe"), FourCC("WSpr"), FourCC("SCen"), FourCC("SStr"), FourCC("SSwi"),
                                     FourCC("OutR"), FourCC("InRa"), FourCC("Blac"), FourCC("Styl"), FourCC("SFad"),
                                     FourCC("EAft"), FourCC("Demo"), ImageInputId[0], ImageInputId[1],
                                     ImageInputId[2]}));
  // The codes hold the first letter in the lowest byte: 'R' is 0x52, the end of 0x74736552. The
  // list above uses FourCC on its expected side, so a change in FourCC itself would show only in
  // these plain numbers.
  EXPECT_EQ(FourCC("Rest"), 0x74736552u);
  EXPECT_EQ(FourCC("Prol"), 0x6C6F7250u);
  EXPECT_EQ(FourCC("Styl"), 0x6C797453u);
  ASSERT_EQ(scatter.Op().Outputs().size(), 1u);
  EXPECT_EQ(scatter.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(scatter.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(scatter.Op().BaseWordA, 2u);
  EXPECT_EQ(scatter.Op().BaseWordB, 0u);

  for (const char* button : {"Restart flow", "Preroll flow"}) {
    EXPECT_EQ(scatter.In(button).Tags(),
              (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}))
        << button;
  }
  // `low` is expected as a limit and `shown` only as the top of the range. Other tests set values
  // past that top, such as Gravity 7200 on a slider that shows up to 1000.
  struct SliderRow {
    const char* label;
    double low, shown, value;
  };
  for (const SliderRow& s : {SliderRow{"Preroll frames", 1, 1000, 50}, SliderRow{"TM jitter", 0, 10, 1},
                             SliderRow{"TM full range from:", 1, 1000, 25},
                             SliderRow{"TM luminance fixed", 1, 100, 100},
                             SliderRow{"Swirl density", 0, 100, 60}, SliderRow{"Swirl amplitude", 0, 100, 1},
                             SliderRow{"Swirl time to max", 0, 100, 0}, SliderRow{"Gravity", 0, 1000, 100},
                             SliderRow{"Velocity jitter", 0, 10, 1}, SliderRow{"Friction", 0, 1000, 0},
                             SliderRow{"Wind speed", 0, 100, 0}, SliderRow{"Wind spread", 0, 180, 100},
                             SliderRow{"Suck strength", -500, 500, 0}, SliderRow{"Suck swirl", -100, 100, 3},
                             SliderRow{"Smear fade", 0, 100, 50}, SliderRow{"Evaporate after:", 1, 1000, 25}}) {
    EXPECT_EQ(scatter.In(s.label).Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low),
                                                   InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  // The boxes carry no default tag, so their starting value of 0 is read from the input itself.
  for (const char* box : {"Use time matte(TM)", "Invert TM", "TM range stretch", "TM fixed", "Multidirectional wind"}) {
    EXPECT_EQ(scatter.In(box).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)})) << box;
    EXPECT_EQ(scatter.In(box).NumberAt(0), 0) << box;
  }
  // The dial has a range at both ends and no low limit, unlike the sliders above.
  EXPECT_EQ(scatter.In("Gravity angle").Tags(),
            (TagList{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(90)}));
  // Source and target are attached to each other, so both tag lists need the other input to exist.
  EXPECT_EQ(scatter.In("Wind source").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.1), InpDefaultY(0.5),
                     InpAttachedTo(&scatter.In("Wind target"))}));
  EXPECT_EQ(scatter.In("Wind target").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.4), InpDefaultY(0.5),
                     InpAttachedTo(&scatter.In("Wind source"))}));
  // The centre carries both circles, in the order they were added.
  EXPECT_EQ(scatter.In("Suck center").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.7),
                     InpDefaultY(0.7), InpAttachedTo(&scatter.In("Suck radius")),
                     InpAttachedTo(&scatter.In("Sink hole radius"))}));
  EXPECT_EQ(scatter.In("Suck radius").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(2), InpDefault(0.1),
                     InpViewControl(CircleControl), InpAttachedTo(&scatter.In("Suck center"))}));
  EXPECT_EQ(scatter.In("Sink hole radius").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1), InpDefault(0.05),
                     InpViewControl(CircleControl), InpAttachedTo(&scatter.In("Suck center"))}));
  EXPECT_EQ(scatter.In("Background").Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Black background"),
                                                      InpComboEntry("Reveal background image")}));
  EXPECT_EQ(scatter.In("Pixel type").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Pixel"), InpComboEntry("Smear"),
                     InpComboEntry("Single"), InpComboEntry("Evaporate")}));
  EXPECT_EQ(scatter.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("NO CHANGE"), InpComboEntry("Basic demo"),
                     InpComboEntry("With Wind"), InpComboEntry("With Swirl"), InpComboEntry("With Both"),
                     InpNotify(1), Tag10030001(0)}));
  EXPECT_TRUE(scatter.In("Input").Tags().Empty());
  EXPECT_EQ(scatter.In("TimeMatte(optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(scatter.In("Background(optional)").Tags(), (TagList{InpOptional(0)}));
}

// %g drops trailing zeros, so 50 is written "50" and 0.27 stays "0.27", the form the document's
// log is compared in.
std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The log is compared line by line, so the order of the rows below is part of the expectation, not
// only their values.
TEST(ScatterPanel, DemosSetTheirColumnInTableOrderWithoutUndo) {
  struct Row {
    const char* label;
    double values[4];  // "Basic demo", "With Wind", "With Swirl", "With Both"
  };
  const Row rows[] = {{"Preroll frames", {50, 50, 50, 50}},
                      {"Use time matte(TM)", {1, 1, 1, 1}},
                      {"Invert TM", {0, 0, 0, 0}},
                      {"TM jitter", {1, 1, 1, 1}},
                      {"TM range stretch", {1, 1, 1, 1}},
                      {"TM full range from:", {25, 25, 10, 25}},
                      {"TM fixed", {0, 0, 0, 0}},
                      {"TM luminance fixed", {99, 99, 99, 99}},
                      {"Swirl density", {6, 0, 12, 4}},
                      {"Swirl amplitude", {4, 0, 2, 2}},
                      {"Swirl time to max", {0, 0, 0, 0}},
                      {"Gravity", {100, 0, 0, 0}},
                      {"Gravity angle", {90, 90, 90, 90}},
                      {"Velocity jitter", {1, 1, 1, 1}},
                      {"Friction", {0, 0, 0, 0}},
                      {"Multidirectional wind", {0, 0, 0, 1}},
                      {"Wind speed", {0, 6, 0, 6}},
                      {"Wind spread", {10, 100, 10, 10}},
                      {"Suck strength", {0, 0, 0, 0}},
                      {"Suck swirl", {3, 3, 3, 3}},
                      {"Suck radius", {0.27, 0.27, 0.27, 0.27}},
                      {"Sink hole radius", {0.1, 0.1, 0.1, 0.1}},
                      {"Background", {0, 0, 0, 0}},
                      {"Pixel type", {0, 0, 3, 0}},
                      {"Smear fade", {0.5, 0.5, 0.5, 0.5}},
                      {"Evaporate after:", {25, 25, 20, 25}}};
  fxtest::OperatorHarness scatter("ScatterOp", "ScatterPlugIn");
  for (int entry = 1; entry <= 4; ++entry) {
    SCOPED_TRACE(entry);
    scatter.Doc().ClearLog();
    // The change is made at time 7.5, and each value the demo sets has to carry that same time.
    scatter.Change("Demos", entry, 7.5);
    std::vector<std::string> expected{"SetValueAt Demos " + std::to_string(entry) + " @7.5 flag 1"};
    for (const Row& row : rows) {
      expected.push_back("SetValueAt " + std::string(row.label) + " " + Shown(row.values[entry - 1]) + " @7.5 flag 1");
    }
    expected.push_back("NotifyChanged Demos @7.5");
    // One line for the change of the combo itself, 26 for the rows and one for the closing
    // notification.
    EXPECT_EQ(expected.size(), 28u);
    EXPECT_THAT(scatter.Doc().Log(), ElementsAreArray(expected));
  }
  EXPECT_TRUE(scatter.Doc().UndoSteps().empty());

  scatter.Doc().ClearLog();
  // Entry 0 is "NO CHANGE": no control is set, yet the notification still follows.
  scatter.Change("Demos", 0, 2);
  EXPECT_THAT(scatter.Doc().Log(), ElementsAre("SetValueAt Demos 0 @2 flag 1", "NotifyChanged Demos @2"));

  // A busy document: nothing set, no flag raised, no base call.
  scatter.Doc().DocumentBusy = 1;
  scatter.Doc().ClearLog();
  scatter.Change("Demos", 3, 2);
  scatter.Change("Restart flow", 1, 2);
  // Only the two changes made by the test are logged; neither is followed by a notification.
  EXPECT_THAT(scatter.Doc().Log(), ElementsAre("SetValueAt Demos 3 @2 flag 1", "SetValueAt Restart flow 1 @2 flag 1"));
}

// ---- The reset, the release values and the conversions

TEST(ScatterReset, EveryParticleStartsOnItsOwnPixelBelowTheNext) {
  // The largest fraction, 32767 / 32768, added to a column from 1024 on
  // rounds up to the next column in a float; the offset is held below it.
  const int w = 2048, h = 2;
  // The script alternates x and y, so it also pins the order of the draws. Were the two swapped,
  // the columns would get the growing fractions and the rows the largest one.
  std::vector<int> draws;
  for (int n = 0; n < w * h; ++n) {
    draws.push_back(32767);      // x
    draws.push_back(n % 32768);  // y
  }
  crt::testing::ScriptRand(draws);
  crt::testing::ResetRandDraws();
  // Filled with 9s and no flags, so a field that the reset does not write is noticed.
  std::vector<Particle> p(w * h, Particle{9, 9, 9, 9, 9, 0});
  scatter::ResetParticles(p.data(), w, h);
  EXPECT_EQ(crt::testing::RandDraws(), 2u * w * h);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const Particle& q = p[i * w + j];
      ASSERT_EQ(static_cast<int>(q.x), j) << j << "," << i;
      ASSERT_LT(q.x, static_cast<float>(j + 1));
      // The y fractions stay below 4096 / 32768, or one eighth, so the hold below the next row
      // plays no part and the sum is compared exactly.
      ASSERT_EQ(q.y, static_cast<float>(i) + fx::FractionOf((i * w + j) % 32768));
      ASSERT_EQ(q.vx, 0);
      ASSERT_EQ(q.vy, 0);
      ASSERT_EQ(q.age, 0);
      ASSERT_EQ(q.flags, scatter::kAlive | scatter::kUnreleased);
    }
  }
  // At column 0 a float holds the largest fraction exactly. At column 1500 neighbouring floats are
  // 1 / 8192 apart, so the sum would round up to 1501 and the hold has to act.
  EXPECT_EQ(p[0].x, fx::FractionOf(32767));
  EXPECT_EQ(p[1500].x, std::nextafter(1501.0f, 0.0f));
}

TEST(ScatterRelease, ValuesComeFromTheMatteTheTableAndTheStretch) {
  const int w = 3, h = 2;
  auto matte = fxtest::MakeImage(w, h, {Rgba{64, 64, 64, 9}, Rgba{192, 192, 192, 0}, Rgba{16, 0, 0, 0},
                                        Rgba{0, 16, 0, 0}, Rgba{0, 0, 16, 0}, Rgba{200, 100, 50, 0}});
  const int lum[] = {64, 192, 5, 8, 3, 121};  // (5 red + 8 green + 3 blue) >> 4
  // Filled with -1, which none of the calls below should produce, so a value left unwritten shows.
  std::vector<float> release(w * h, -1);
  const fx::RandomTable& table = Table();
  const int frame = 262144 + 7;  // the table wraps
  // The expected start is worked out from entry 7, while the call is given the much larger frame.
  const std::int64_t r = static_cast<std::int64_t>(table[7] * 32767);

  // Without a matte the values stay 0 even with a jitter of 1 and the stretch switched on.
  ASSERT_TRUE(scatter::ReleaseValues({nullptr, false, 1, true}, table, frame, release.data(), w, h, kNever));
  EXPECT_THAT(release, ::testing::Each(0.0f));
  for (bool invert : {false, true}) {
    // The stretch is off here, so luminance, inversion and jitter can be compared exactly. The
    // second round checks that the inversion leaves the jitter alone.
    ASSERT_TRUE(scatter::ReleaseValues({matte.get(), invert, 2.5f, false}, table, frame, release.data(), w, h, kNever));
    for (int n = 0; n < w * h; ++n) {
      EXPECT_EQ(release[n], table[r + n] * 2.5f + static_cast<float>(invert ? 255 - lum[n] : lum[n])) << n;
    }
  }
  // Stretched: the smallest value (3) becomes 0 and the largest (192) 255.
  ASSERT_TRUE(scatter::ReleaseValues({matte.get(), false, 0, true}, table, frame, release.data(), w, h, kNever));
  // Written as a product with 255 / 189, the way the code computes it, so that both sides round
  // alike and can be compared for equality.
  for (int n = 0; n < w * h; ++n) EXPECT_EQ(release[n], (static_cast<float>(lum[n]) - 3) * (255 / 189.0f)) << n;
  EXPECT_EQ(release[1], 255);
  // The smallest and the largest value are equal, so there is no range to stretch and the code
  // must not divide by it.
  auto grey = fxtest::MakeImage(w, h, Rgba{100, 100, 100, 0});
  ASSERT_TRUE(scatter::ReleaseValues({grey.get(), false, 0, true}, table, frame, release.data(), w, h, kNever));
  EXPECT_THAT(release, ::testing::Each(0.0f));  // a flat matte: everything at once
  // Rows are tested for the abort: the values, then the stretch.
  int rows = 0;
  // The comma expression counts the test and then answers false. With the stretch on there are two
  // walks of h rows each, so four tests.
  EXPECT_TRUE(scatter::ReleaseValues({matte.get(), false, 0, true}, table, 0, release.data(), w, h,
                                     [&] { return ++rows, false; }));
  EXPECT_EQ(rows, 2 * h);
  EXPECT_FALSE(scatter::ReleaseValues({matte.get(), false, 0, false}, table, 0, release.data(), w, h,
                                      [] { return true; }));
}

TEST(ScatterMotion, TheControlsAreScaledToThePicture) {
  // At 720 x 576 with the panel's defaults.
  scatter::Settings s = Defaults();
  // At this size the scale factors 1 / 720 and 1 / 576 cancel, so most results are the plain
  // control values.
  scatter::MotionParams m = scatter::MotionAt(s, 720, 576, 0);
  // The small pull to the left comes from the rounded degree factor: the cosine at 90 degrees is
  // not quite 0. The tight tolerance pins the factor itself.
  EXPECT_NEAR(m.gravity_x, -2.05e-10, 0.01e-10);
  EXPECT_EQ(m.gravity_y, 1.0f);
  // The spread of 100 degrees is halved, and the cosine of 50 degrees is 0.642788.
  EXPECT_NEAR(m.wind_threshold, 0.642788, 1e-6);
  EXPECT_EQ(m.wind_source_x, 72.0f);
  EXPECT_EQ(m.wind_source_y, 288.0f);
  EXPECT_EQ(m.wind_direction_x, 1.0f);
  EXPECT_EQ(m.wind_direction_y, 0.0f);
  // The points are 0.4 - 0.1 = 0.3 of the width apart, or 216 pixels. The tolerance allows for the
  // fractions held as floats.
  EXPECT_NEAR(m.wind_length, 216, 1e-4);
  EXPECT_EQ(m.wind_strength, 0);
  EXPECT_NEAR(m.suck_x, 504, 1e-4);
  EXPECT_NEAR(m.suck_y, 403.2, 1e-4);
  EXPECT_NEAR(m.suck_radius, 36, 1e-5);
  EXPECT_NEAR(m.sink_radius, 18, 1e-5);
  EXPECT_EQ(m.threshold, 256);  // no time matte
  EXPECT_EQ(m.friction, 0);
  EXPECT_EQ(m.velocity_jitter, 1);
  s.wind_speed = 6;
  s.friction = 50;
  s.suck_strength = -20;
  m = scatter::MotionAt(s, 720, 576, 0);
  EXPECT_NEAR(m.wind_strength, 6, 1e-6);
  EXPECT_EQ(m.friction, 0.5f);
  EXPECT_EQ(m.suck_strength, -2.0f);
  s.wind_spread = 180;
  // Half of 180 degrees comes out as 1.570795, just short of pi / 2, so the cosine stays slightly
  // above 0.
  EXPECT_NEAR(scatter::MotionAt(s, 720, 576, 0).wind_threshold, 1.33e-6, 0.01e-6);  // not 0
  s.wind_spread = 0;
  EXPECT_EQ(scatter::MotionAt(s, 720, 576, 0).wind_threshold, 1.0f);  // the cone never pushes
  // Source and target together: the direction is the zero difference and
  // the length its floor.
  s.wind_source = s.wind_target = {0.5f, 0.5f};
  m = scatter::MotionAt(s, 720, 576, 0);
  EXPECT_EQ(m.wind_direction_x, 0);
  EXPECT_EQ(m.wind_length, 0.0001f);

  // The release threshold: trunc(frame / full range x 255), capped by the
  // fixed level trunc((level + 0.5) x 2.54).
  s = Defaults();
  s.use_time_matte = true;
  EXPECT_EQ(scatter::MotionAt(s, 8, 8, 0).threshold, 0);
  // 24 / 25 x 255 = 244.8, which is cut to 244 and not rounded.
  EXPECT_EQ(scatter::MotionAt(s, 8, 8, 24).threshold, 244);
  EXPECT_EQ(scatter::MotionAt(s, 8, 8, 25).threshold, 255);
  EXPECT_EQ(scatter::MotionAt(s, 8, 8, 2000000000).threshold, INT32_MAX);  // held, not wrapped
  s.fixed = true;
  // At frame 1000 the frame alone would give 10200, so the cap decides. The levels give 255.27,
  // 3.81 and 252.73 before they are cut.
  for (auto [level, expected] : {std::pair{100.0f, 255}, std::pair{1.0f, 3}, std::pair{99.0f, 252}}) {
    s.fixed_luminance = level;
    EXPECT_EQ(scatter::MotionAt(s, 8, 8, 1000).threshold, expected) << level;
  }
  // The level is still 99 from the loop, a cap of 252. Frame 10 gives 102, which lies below it, so
  // the cap has no effect.
  EXPECT_EQ(scatter::MotionAt(s, 8, 8, 10).threshold, 102);
  s.full_range_from = 0;
  EXPECT_EQ(scatter::MotionAt(s, 8, 8, 0).threshold, 0);  // 0 / 0
  s.fixed = false;
  // 3 / 0 is infinite and is held at the largest int, so every finite release value within an
  // int's range is due.
  EXPECT_EQ(scatter::MotionAt(s, 8, 8, 3).threshold, INT32_MAX);

  // The swirl: off at a density of at most 0.1 and, with a time to max
  // below 1 counting as 1, at frame 0; full amplitude from frame 1.
  s = Defaults();
  // The density is 60, so it is the ramp that switches the swirl off here: frame 0 gives an
  // amplitude of 0.
  EXPECT_FALSE(scatter::MotionAt(s, 720, 576, 0).swirl);
  m = scatter::MotionAt(s, 720, 576, 1);
  EXPECT_TRUE(m.swirl);
  EXPECT_EQ(m.swirl_amplitude, 1);
  EXPECT_EQ(m.swirl_z, static_cast<float>(60 * 0.04));
  EXPECT_EQ(m.swirl_scale_x, static_cast<float>(60 * 0.001388888888888889));
  EXPECT_EQ(m.swirl_scale_y, static_cast<float>(60 * 0.001736111111111111));
  s.swirl_time_to_max = 4;
  // One frame of four gives a quarter of the amplitude. Frame 9 is past the ramp and is held at
  // the full value.
  EXPECT_EQ(scatter::MotionAt(s, 720, 576, 1).swirl_amplitude, 0.25f);
  EXPECT_EQ(scatter::MotionAt(s, 720, 576, 9).swirl_amplitude, 1.0f);
  // The test in the code is "greater than 0.1f", so this very value counts as no swirl, whatever
  // the frame.
  s.swirl_density = 0.1f;
  EXPECT_FALSE(scatter::MotionAt(s, 720, 576, 9).swirl);
}

// ---- The move pass

TEST(ScatterMove, OffFrameParticlesDieAndTheTakersOfJitterAreCounted) {
  const int w = 4, h = 2;
  struct Case {
    float x, y;
    bool alive;
  };
  // The right and bottom edges are outside, while -1 itself is still inside on the left and at the
  // top. The last two cases check that a place which is not a number or is infinite fails the test
  // as well.
  const Case cases[] = {{4, 0.5f, false},     {3.999f, 0.5f, true}, {-0.5f, 0.5f, true}, {-1, 1, true},
                        {-1.001f, 1, false},  {2, 2, false},        {2, -1, true},       {kNaNf, 1, false},
                        {1, -INFINITY, false}};
  for (const Case& c : cases) {
    std::vector<Particle> p(w * h, At(1, 1, scatter::kAlive | scatter::kUnreleased));
    // Index 5 lies in the second row. Particle 4 beside it is fresh and takes a value in each
    // case, so the count for that row is 2 when particle 5 survives and 1 when it does not.
    p[5] = At(c.x, c.y, scatter::kAlive | scatter::kUnreleased);
    std::vector<float> release(w * h, 0);
    release[3] = 300;  // not due yet
    p[6].flags = scatter::kAlive;   // released: takes no jitter
    p[7].flags = scatter::kUnreleased;  // dead
    EXPECT_EQ(scatter::CullParticles(Still(w, h), release.data(), p.data(), {1, 2}, kNever), c.alive ? 2 : 1)
        << c.x << "," << c.y;
    EXPECT_EQ((p[5].flags & scatter::kAlive) != 0, c.alive) << c.x << "," << c.y;
    // The first row on its own: particles 0, 1 and 2 are takers, and particle 3 with release value
    // 300 is above the threshold of 256.
    EXPECT_EQ(scatter::CullParticles(Still(w, h), release.data(), p.data(), {0, 1}, kNever), 3);
  }
  std::vector<Particle> p(w * h, At(1, 1));
  std::vector<float> release(w * h, 0);
  // An abort gives -1, which cannot be mistaken for a row without takers, whose count is 0.
  EXPECT_EQ(scatter::CullParticles(Still(w, h), release.data(), p.data(), {0, 2}, [] { return true; }), -1);
}

TEST(ScatterMove, ForcesActOnOneReleasedParticleAsTheirFormulasSay) {
  // A released particle takes no jitter: the forces alone, in closed form.
  const int w = 100, h = 80;
  struct Case {
    const char* what;
    scatter::MotionParams m;
    Particle start;
    float vx, vy;
    bool alive;
  };
  std::vector<Case> cases;
  // ex and ey are the velocity expected after the pass; `set` switches on the forces of the case
  // on top of Still.
  const auto add = [&](const char* what, float x, float y, float vx, float vy, auto set, float ex, float ey,
                       bool alive = true) {
    scatter::MotionParams m = Still(w, h);
    set(m);
    Particle p = At(x, y);
    p.vx = vx;
    p.vy = vy;
    cases.push_back({what, m, p, ex, ey, alive});
  };
  // The velocity is first scaled by 1 - friction and the gravity is added after, so the gravity
  // itself is not braked: (2, -2).
  add("friction and gravity", 10, 10, 2, -4, [](auto& m) { m.friction = 0.25f; m.gravity_x = 0.5f; m.gravity_y = 1; },
      2 * 0.75f + 0.5f, -4 * 0.75f + 1);
  // Radial wind from (20, 30) over a length of 50: (1 - d / 50) x strength
  // along the unit vector; at d = 25 (15, 20 away) half the strength.
  const auto radial = [](auto& m) {
    m.wind_strength = 4;
    m.wind_source_x = 20;
    m.wind_source_y = 30;
    m.wind_length = 50;
    m.multidirectional = true;
  };
  add("radial wind", 35, 50, 0, 0, radial, 0.5f * 4 * 0.6f, 0.5f * 4 * 0.8f);
  // The particle is 60 away and the wind reaches 50, so its velocity of (1, 1) stays as it is.
  add("radial wind beyond its length", 80, 30, 1, 1, radial, 1, 1);
  // The cone along +x with threshold 0.5: c = cos of the angle from it.
  const auto cone = [](auto& m) {
    m.wind_strength = 3;
    m.wind_source_x = 0;
    m.wind_source_y = 0;
    m.wind_direction_x = 1;
    m.wind_direction_y = 0;
    m.wind_threshold = 0.5f;
  };
  // The particle is a hair off the axis, so c is 1 well within the tolerance and the push is the
  // full strength of 3.
  add("cone wind on its axis", 40, 0.001f, 0, 0, cone, (1 - 0.5f) / 0.5f * 3 * 1, 0);
  // At (40, 30) the distance is 50 and c = 0.8. The push of 1.44 runs along the wind's direction
  // and not along the line from the source, so vy stays 0.
  add("cone wind at 36.87 degrees", 40, 30, 0, 0, cone, (0.8f - 0.5f) / 0.5f * 3 * 0.8f, 0);
  // c is 20 / 63.2 = 0.32, below the threshold of 0.5.
  add("outside the cone", 20, 60, 0, 0, cone, 0, 0);
  // With a threshold of 1 no cosine is greater, so even a particle all but on the axis is not
  // pushed.
  add("a cone of spread 0", 40, 0.001f, 0, 0, [&](auto& m) { cone(m); m.wind_threshold = 1; }, 0, 0);
  // Suck towards (50, 40), radius 20, strength 2, swirl 3; the particle at
  // 10 from it (6, 8 away): q = 1/4, s = 1.5, t = 1.125.
  const auto suck = [](auto& m) {
    m.suck_x = 50;
    m.suck_y = 40;
    m.suck_radius = 20;
    m.suck_strength = 2;
    m.suck_swirl = 3;
    m.sink_radius = 2;
  };
  add("suck", 44, 32, 0, 0, suck, 1.5f * 0.6f - 1.125f * 0.8f, 1.5f * 0.8f + 1.125f * 0.6f);
  add("beyond the suck radius", 10, 10, 0.5f, 0, suck, 0.5f, 0);
  // 1 from it: q = 1/400, s = 1.995, t = 0.0149625; pulled, and gone.
  add("into the sink hole", 51, 40, 0, 0, suck, -1.995f, -0.0149625f, false);
  // The distance is 0, so there is no direction to pull in and the velocity stays 0, but the
  // particle is inside the sink hole and dies.
  add("at the centre", 50, 40, 0, 0, suck, 0, 0, false);
  // The sink hole is tested inside the suck loop, and a strength of 0 skips that loop, so the
  // particle survives at the very centre.
  add("a sink hole without suck", 50, 40, 0, 0, [&](auto& m) { suck(m); m.suck_strength = 0; }, 0, 0);
  for (const Case& c : cases) {
    // All other particles are dead. The one under test sits at the index of another birth pixel
    // than its place, so a force that used the birth pixel in place of the position would show.
    std::vector<Particle> p(w * h, At(0, 0, 0));
    p[3 * w + 7] = c.start;
    std::vector<float> release(w * h, 0);
    // Left unseeded, since the swirl is off in these cases and the noise is not read.
    fx::GradientNoise noise;
    scatter::MoveParticles(c.m, release.data(), p.data(), {0, h}, Table(), {0, 0}, noise, kNever);
    const Particle& q = p[3 * w + 7];
    EXPECT_NEAR(q.vx, c.vx, 1e-5) << c.what;
    EXPECT_NEAR(q.vy, c.vy, 1e-5) << c.what;
    EXPECT_EQ((q.flags & scatter::kAlive) != 0, c.alive) << c.what;
    // The suck acts at the new place; the other forces before the move.
    const bool sucked = c.m.suck_strength != 0;
    EXPECT_NEAR(q.x, c.start.x + (sucked ? c.start.vx : c.vx), 1e-5) << c.what;
    // The particle was already released at age 0, so one pass makes it 1, also for one that died
    // in this pass.
    EXPECT_EQ(q.age, 1) << c.what;
  }
}

TEST(ScatterMove, ParticlesThatDoNotMoveCoastAndTheDeadStay) {
  const int w = 3, h = 1;
  std::vector<Particle> p = {At(1, 0.5f), At(1.5f, 0.5f), At(2, 0.5f, scatter::kUnreleased)};
  // The dead particle gets the velocity too; otherwise its staying in place would prove nothing.
  for (Particle& q : p) q.vx = 0.25f;
  const std::vector<float> release = {0, 300, 0};  // the middle one is not due
  scatter::MotionParams m = Still(w, h);
  // Lower than 300, so the middle particle is not due, although it is alive and already released.
  m.threshold = 200;
  m.gravity_y = 1;
  fx::GradientNoise noise;
  scatter::MoveParticles(m, release.data(), p.data(), {0, 1}, Table(), {0, 0}, noise, kNever);
  EXPECT_EQ(p[0].vy, 1);
  // The gravity is added before the move, so it already counts in this pass: 0.5 + 1.
  EXPECT_EQ(p[0].y, 1.5f);
  EXPECT_EQ(p[1].vy, 0);      // no force on it,
  EXPECT_EQ(p[1].x, 1.75f);  // but it keeps its velocity
  EXPECT_EQ(p[2].x, 2);      // dead: nothing moves
  EXPECT_EQ(p[2].age, 0);    // nor ages, being unreleased
}

TEST(ScatterMove, JitterValuesAreTakenLoopByLoopInSingleBandOrder) {
  // Twelve particles, all due and unreleased but one released and one dead:
  // ten takers. Each loop that is on takes one value a taker, the loops one
  // after the other.
  const int w = 4, h = 3;
  // A new set for each run, since a pass clears kUnreleased and the same particles would take no
  // jitter the second time.
  const auto fresh = [&] {
    std::vector<Particle> p;
    for (int n = 0; n < w * h; ++n) p.push_back(At(n % w + 0.5f, n / w + 0.5f, scatter::kAlive | scatter::kUnreleased));
    p[2].flags = scatter::kAlive;
    p[9].flags = 0;
    return p;
  };
  const std::vector<float> release(w * h, 0);
  const fx::RandomTable& table = Table();
  // The place of each particle among the takers, -1 for the released one and the dead one. Added
  // to a loop's first index it gives the table entry that the particle reads.
  const std::vector<int> taker = {0, 1, -1, 2, 3, 4, 5, 6, 7, -1, 8, 9};
  fx::GradientNoise noise;
  noise.SeedGradients(665);

  // Gravity alone: v = value x jitter x gravity.
  scatter::MotionParams m = Still(w, h);
  m.gravity_y = 2;
  m.velocity_jitter = 0.5f;
  std::vector<Particle> p = fresh();
  // This count is the stride that the calls below pass on.
  EXPECT_EQ(scatter::CullParticles(m, release.data(), p.data(), {0, h}, kNever), 10);
  // The first index is 100 here, not the operator's own start, to show that the loops begin
  // exactly where they are told.
  scatter::MoveParticles(m, release.data(), p.data(), {0, h}, table, {100, 10}, noise, kNever);
  for (int n = 0; n < w * h; ++n) {
    if (taker[n] < 0) continue;
    EXPECT_EQ(p[n].vy, table[100 + taker[n]] * 0.5f * 2) << n;
    EXPECT_EQ(p[n].flags, scatter::kAlive) << n;  // released
    EXPECT_EQ(p[n].age, 1) << n;
  }
  EXPECT_EQ(p[2].vy, 2);  // no jitter for the released one

  // Radial wind after it: the gravity loop takes 100.., the wind 110...
  m.gravity_y = 0;
  m.wind_strength = 1;
  m.wind_source_x = 0.5f;
  m.wind_source_y = 0.5f;
  m.wind_length = 1000;
  m.multidirectional = true;
  p = fresh();
  scatter::MoveParticles(m, release.data(), p.data(), {0, h}, table, {100, 10}, noise, kNever);
  // Particle 0 sits on the wind's source, where the distance is 0 and the formula below would
  // divide by it.
  for (int n = 1; n < w * h; ++n) {
    if (taker[n] < 0) continue;
    // The source is the centre of pixel (0, 0), so the distance along each axis is just the column
    // and the row.
    const float ux = n % w, uy = n / w, d = std::sqrt(ux * ux + uy * uy);
    const float q = std::min(1.0f, d / 1000), t = table[110 + taker[n]];
    EXPECT_FLOAT_EQ(p[n].vx, (1 - q) * 1 * (ux / d) * t * 0.5f) << n;
    EXPECT_FLOAT_EQ(p[n].vy, (1 - q) * 1 * (uy / d) * t * 0.5f) << n;
  }

  // Every force on: split into bands, each band given the index its first
  // row has in the single band, the particles end as in one band.
  m.gravity_y = 0.3f;
  m.friction = 0.1f;
  m.multidirectional = false;
  m.wind_direction_x = 1;
  m.wind_threshold = 0.2f;
  m.swirl = true;
  m.swirl_amplitude = 2;
  m.swirl_scale_x = m.swirl_scale_y = 0.3f;
  m.swirl_z = 1.5f;
  m.suck_strength = 3;
  m.suck_x = 2;
  m.suck_y = 1;
  m.suck_radius = 5;
  m.suck_swirl = 2;
  m.sink_radius = 0.2f;
  std::vector<Particle> one = fresh();
  scatter::MoveParticles(m, release.data(), one.data(), {0, h}, table, {100, 10}, noise, kNever);
  std::vector<Particle> banded = fresh();
  scatter::MoveParticles(m, release.data(), banded.data(), {0, 1}, table, {100, 10}, noise, kNever);
  // The first row holds three takers, since its third particle is already released, so this band
  // starts at 103. The stride stays 10, the count for the whole picture and not for the band.
  scatter::MoveParticles(m, release.data(), banded.data(), {1, 3}, table, {103, 10}, noise, kNever);
  for (int n = 0; n < w * h; ++n) {
    // Compared for equality and not within a tolerance: a band has to repeat the single band's
    // arithmetic bit for bit.
    EXPECT_EQ(banded[n].vx, one[n].vx) << n;
    EXPECT_EQ(banded[n].vy, one[n].vy) << n;
    EXPECT_EQ(banded[n].flags, one[n].flags) << n;
  }
  // A band started anywhere else takes other values.
  std::vector<Particle> wrong = fresh();
  scatter::MoveParticles(m, release.data(), wrong.data(), {1, 3}, table, {100, 10}, noise, kNever);
  // Particle 5 now reads the entries that particles of the first row used, so its velocity has to
  // differ.
  EXPECT_NE(wrong[5].vx, one[5].vx);

  // The loops test the abort before each row: six of them, three rows each.
  int rows = 0;
  p = fresh();
  scatter::MoveParticles(m, release.data(), p.data(), {0, h}, table, {100, 10}, noise, [&] { return ++rows, false; });
  // Friction and gravity, wind, swirl, the move, the suck, and the release with the ageing.
  EXPECT_EQ(rows, 6 * h);
}

// ---- Gathering and the output

TEST(ScatterGather, EvaporatingParticlesFadeWithTheirAge) {
  struct Case {
    std::int32_t age;
    float after;
    int opacity;
  };
  // Age 24 of 25 gives 245.76, so 11 is left, and at 25 nothing is. With `after` at 0 an age of 3
  // gives an infinite quotient and opacity 0, while 0 / 0 counts as not faded. A negative,
  // undefined or huge `after` leaves the particle whole.
  const Case cases[] = {{0, 25, 256},         {12, 25, 134},      {24, 25, 11},    {25, 25, 0},
                        {1000, 25, 0},        {INT32_MAX, 1, 0},  {3, 0, 0},       {0, 0, 256},
                        {5, -10, 256},        {5, kNaNf, 256},    {7, 1e30f, 256}, {1, INFINITY, 256}};
  for (const Case& c : cases) {
    EXPECT_EQ(scatter::EvaporateOpacity(c.age, c.after), c.opacity) << c.age << " " << c.after;
  }
}

// The pictures the four pixel types make of a set of particles, worked out
// target by target from the list of particles that land on it.
std::vector<std::uint8_t> ModelPicture(const std::vector<Particle>& particles, const Image& input,
                                       scatter::PixelType type, int smear, float after, const Image* background) {
  const int w = input.Width, h = input.Height;
  // Births are appended in rising order, so each list keeps the gathering order, on which kSingle
  // and kEvaporate depend.
  std::map<int, std::vector<int>> landed;  // target -> birth pixels, in birth order
  for (int n = 0; n < w * h; ++n) {
    const Particle& p = particles[n];
    if (!(p.flags & scatter::kAlive) || !(p.x > -1 && p.x < w && p.y > -1 && p.y < h)) continue;
    landed[static_cast<int>(p.y) * w + static_cast<int>(p.x)].push_back(n);
  }
  std::vector<std::uint8_t> out(4 * w * h, 0);
  for (int t = 0; t < w * h; ++t) {
    const auto it = landed.find(t);
    std::uint8_t* o = &out[4 * t];
    const std::uint8_t* under = background ? background->Pixel(t % w, t / w) : nullptr;
    // An evaporating pixel without particles is not finished here: it goes on as transparent black
    // and is laid over the background below.
    if (it == landed.end() && type != scatter::kEvaporate) {
      if (under) std::copy_n(under, 4, o);
      continue;
    }
    for (int c = 0; c < 4; ++c) {
      long long sum = 0;
      const std::vector<int> births = it == landed.end() ? std::vector<int>{} : it->second;
      for (int n : births) {
        const int s = input.Pixel(n % w, n / w)[c];
        if (type == scatter::kPixel) sum += s;
        // Divided by 256 where the code shifts by 8; for values that are not negative the two
        // agree.
        if (type == scatter::kSmear) sum += smear * s / 256;
        if (type == scatter::kSingle) sum = s;
        if (type == scatter::kEvaporate) {
          const int opacity = scatter::EvaporateOpacity(particles[n].age, after);
          // Each birth is laid over the sum so far, which is why this cannot be worked out from a
          // plain total.
          sum = (opacity * s + (256 - opacity) * sum) / 256;
        }
      }
      // Only kEvaporate gets this far with no births, and the line below uses its sum directly, so
      // the count of 0 is not divided by.
      const long long count = type == scatter::kSingle ? 1 : static_cast<long long>(births.size());
      o[c] = static_cast<std::uint8_t>(std::clamp(type == scatter::kEvaporate ? sum : sum / count, 0LL, 255LL));
    }
    if (type == scatter::kEvaporate && under) {
      // The code's background weight in another form: 255 - a above 128, otherwise 256 - a.
      const int a = o[3], l = a > 128 ? 255 - a : 256 - a;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(std::min(255, (o[c] * 256 + under[c] * l) / 256));
      o[3] = static_cast<std::uint8_t>(std::min(255, (under[3] * l + a * 256) / 256));
    }
  }
  return out;
}

TEST(ScatterGather, ThePixelTypesMatchTheirModel) {
  const int w = 9, h = 7;
  auto input = fxtest::TestPicture(w, h);
  // Red varies by column, green by row and alpha with both, so a wrong row, column or channel
  // order changes the result.
  auto background = fxtest::MakeImage(w, h, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(20 * x), static_cast<std::uint8_t>(30 * y), 77,
                static_cast<std::uint8_t>(255 - 9 * x - 11 * y)};
  });
  crt::srand(3);
  std::vector<Particle> particles;
  for (int n = 0; n < w * h; ++n) {
    // Crowded into a few pixels, some beyond the edges, some dead.
    const float x = static_cast<float>(crt::rand() % 60) / 5 - 1.5f, y = static_cast<float>(crt::rand() % 45) / 5 - 1;
    particles.push_back(At(x, y, crt::rand() % 6 ? scatter::kAlive : 0, crt::rand() % 40));
  }
  particles[10] = At(-0.5f, 2.5f);  // column 0
  particles[11] = At(-1, 2.5f);     // no pixel
  // Shared by all 24 rounds and not cleared by the test, so each round depends on ResolveRow
  // having cleaned up after the one before.
  std::vector<scatter::Target> targets(w * h);
  for (auto type : {scatter::kPixel, scatter::kSmear, scatter::kSingle, scatter::kEvaporate}) {
    for (const Image* under : {static_cast<const Image*>(nullptr), static_cast<const Image*>(background.get())}) {
      // A whole, a half and one and a half times the colour. The last can push an average above
      // 255, so it also checks the hold.
      for (int smear : {256, 128, 384}) {
        SCOPED_TRACE(std::to_string(type) + (under ? " over the background" : "") + " h " + std::to_string(smear));
        ASSERT_TRUE(scatter::GatherParticles({type, smear, 25}, particles.data(), *input, targets.data(), kNever));
        auto out = fxtest::MakeImage(w, h);
        for (int y = 0; y < h; ++y) scatter::ResolveRow(type, targets.data(), under, *out, y);
        EXPECT_EQ(fxtest::Bytes(*out), ModelPicture(particles, *input, type, smear, 25, under));
        for (const scatter::Target& t : targets) ASSERT_EQ(t.count, 0);  // left clear for the next
        for (const scatter::Target& t : targets) ASSERT_THAT(t.sum, ::testing::Each(0));
      }
    }
  }
}

TEST(ScatterGather, TwoParticlesOnOnePixelAverageOrTheLaterShows) {
  auto input = fxtest::MakeImage(3, 1, {Rgba{10, 20, 30, 255}, Rgba{0, 0, 0, 0}, Rgba{21, 40, 61, 0}});
  // The first and the third particle both truncate to column 1 of row 0. The middle one is dead
  // and must not count in the average.
  const std::vector<Particle> p = {At(1.2f, 0.9f), At(0.5f, 0.5f, 0), At(1.9f, 0)};
  std::vector<scatter::Target> targets(3);
  auto out = fxtest::MakeImage(3, 1);
  ASSERT_TRUE(scatter::GatherParticles({scatter::kPixel, 256, 25}, p.data(), *input, targets.data(), kNever));
  scatter::ResolveRow(scatter::kPixel, targets.data(), nullptr, *out, 0);
  // Bytes in the order blue, green, red, alpha: (30 + 61) / 2 = 45, (20 + 40) / 2 = 30, (10 + 21)
  // / 2 = 15 and (255 + 0) / 2 = 127, each cut to a whole number.
  EXPECT_THAT(fxtest::Bytes(*out), ElementsAre(0, 0, 0, 0, 45, 30, 15, 127, 0, 0, 0, 0));
  ASSERT_TRUE(scatter::GatherParticles({scatter::kSingle, 256, 25}, p.data(), *input, targets.data(), kNever));
  scatter::ResolveRow(scatter::kSingle, targets.data(), nullptr, *out, 0);
  // The third particle is the later one in birth order, so it replaces the first in every channel,
  // alpha included.
  EXPECT_EQ(fxtest::PixelAt(*out, 1, 0), (Rgba{21, 40, 61, 0}));
  // The gathering tests the abort before each row.
  EXPECT_FALSE(scatter::GatherParticles({scatter::kPixel, 256, 25}, p.data(), *input, targets.data(),
                                        [] { return true; }));
}

// ---- The operator

struct Scatter : ::testing::Test {
  // Each render is a check as well: the run has to succeed, hand over a picture and hold no pixel
  // that PoisonPixels counts. The time given here replaces the one in the options.
  static fxtest::ImagePtr Render(fxtest::OperatorHarness& h, fxtest::RunOptions options = fxtest::Bands(1),
                                 double time = 0) {
    options.time = time;
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.image, nullptr);
    if (result.image) {
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
    }
    return std::move(result.image);
  }
  static std::vector<std::uint8_t> RenderBytes(fxtest::OperatorHarness& h,
                                               const fxtest::RunOptions& options = fxtest::Bands(1),
                                               double time = 0) {
    const fxtest::ImagePtr out = Render(h, options, time);
    // With no picture the result is empty, so a comparison fails with a message and nothing is
    // read through a null pointer.
    return out ? fxtest::Bytes(*out) : std::vector<std::uint8_t>{};
  }
};

// The input with column x moved down by shift[x] rows; what came from above
// it is transparent black.
fxtest::ImagePtr Fallen(const Image& in, const std::vector<int>& shift) {
  return fxtest::MakeImage(in.Width, in.Height, [&](int x, int y) {
    const int from = y - shift[x];
    // A shift of the full height or more leaves the column entirely transparent.
    return from < 0 ? Rgba{} : fxtest::PixelAt(in, x, from);
  });
}
fxtest::ImagePtr Fallen(const Image& in, int shift) { return Fallen(in, std::vector<int>(in.Width, shift)); }

// How far the fixture below has fallen in the request after `passes` move
// passes since the release: the first pass of a particle takes its velocity
// jitter of 0, then the velocity grows by a row a pass.
int FallAfter(int passes) { return passes <= 1 ? 0 : (passes - 1) * passes / 2; }

// 8 x 8 with Gravity 7200 straight down: exactly a row a pass more, and
// nothing else moving. Independent of the generator.
struct Falling : Scatter {
  Falling() { Set(scatter); }
  void Set(fxtest::OperatorHarness& h) {
    h.Connect("Input", *input);
    h.Set("Gravity", 7200);
    h.Set("Velocity jitter", 0);
    h.Set("Swirl density", 0);
  }
  // Declared before the harness, so it is built first and destroyed last and outlives the operator
  // it is connected to.
  fxtest::ImagePtr input = fxtest::TestPicture(8, 8);
  fxtest::OperatorHarness scatter{"ScatterOp", "ScatterPlugIn"};
};

TEST_F(Falling, ThePictureFallsByTheTriangularNumbersForAnyBandCount) {
  // Every set of options gets an operator of its own, since the particles of one run must not
  // carry over into the next.
  for (const fxtest::RunOptions& options : {fxtest::Bands(1), fxtest::Bands(3), fxtest::Bands(8),
                                            fxtest::Sequential(3)}) {
    fxtest::OperatorHarness h("ScatterOp", "ScatterPlugIn");
    Set(h);
    for (int request = 1; request <= 6; ++request) {
      // A request shows the particles first and moves them after, so request n shows n - 1 passes.
      // The falls are 0, 0, 1, 3, 6 and 10; at the last one the 8 rows are empty.
      EXPECT_EQ(RenderBytes(h, options, request - 1), fxtest::Bytes(*Fallen(*input, FallAfter(request - 1))))
          << *options.num_proc_zq << " bands, request " << request;
    }
  }
}

TEST_F(Falling, TheTimeMatteSetsWhenEachHalfIsReleased) {
  // Left half black, right half white; grey 100 and 150 stretch to the same.
  const auto halves = [](std::uint8_t left, std::uint8_t right) {
    // The halves also differ in alpha, which the luminance does not use.
    return fxtest::MakeImage(8, 8, [=](int x, int) {
      return x < 4 ? Rgba{left, left, left, 255} : Rgba{right, right, right, 0};
    });
  };
  auto black_white = halves(0, 255), greys = halves(100, 150);
  // Hides the abort function of the same name. As a release frame it lies far past the last frame
  // rendered, so the count of passes stays negative and the half does not fall.
  constexpr int kNever = 1000;
  struct Case {
    const char* what;
    const Image* matte;
    bool use, invert, stretch, fixed;
    double level;
    int left, right;  // the frame of the release pass
  };
  const Case cases[] = {
      {"black at 0, white at 25", black_white.get(), true, false, false, false, 100, 0, 25},
      {"inverted", black_white.get(), true, true, false, false, 100, 25, 0},
      {"fixed at 100 (255)", black_white.get(), true, false, false, true, 100, 0, 25},
      {"fixed at 1 (3)", black_white.get(), true, false, false, true, 1, 0, kNever},
      {"greys", greys.get(), true, false, false, false, 100, 10, 15},  // T(10) = 102, T(15) = 153
      {"greys stretched", greys.get(), true, false, true, false, 100, 0, 25},
      {"matte not used", black_white.get(), false, false, false, false, 100, 0, 0},
      {"no matte", nullptr, true, false, false, false, 100, 0, 0},
  };
  for (const Case& c : cases) {
    fxtest::OperatorHarness h("ScatterOp", "ScatterPlugIn");
    Set(h);
    if (c.matte) h.Connect("TimeMatte(optional)", *const_cast<Image*>(c.matte));
    h.Set("Use time matte(TM)", c.use);
    h.Set("Invert TM", c.invert);
    h.Set("TM range stretch", c.stretch);
    h.Set("TM fixed", c.fixed);
    h.Set("TM luminance fixed", c.level);
    // Without jitter the release value is the matte's luminance itself, so the release frame can
    // be read off the threshold. Grey 100 waits for frame 10, since frame 9 only reaches 91.
    h.Set("TM jitter", 0);
    // The frames have to be rendered in order from 0, since each request adds one pass to the
    // last. A half released at frame 10 first shows a fall at frame 12, after two passes.
    for (int frame = 0; frame <= 28; ++frame) {
      std::vector<int> shift(8);
      for (int x = 0; x < 8; ++x) shift[x] = FallAfter(frame - (x < 4 ? c.left : c.right));
      ASSERT_EQ(RenderBytes(h, fxtest::Bands(3), frame), fxtest::Bytes(*Fallen(*input, shift)))
          << c.what << ", frame " << frame;
    }
  }
}

TEST_F(Falling, RightAfterAResetPixelShowsTheInputAndMoreThan512Columns) {
  // The fixture, 2048 wide, with every reset fraction the largest: each
  // offset is held below the next column, so no pixel moves to the next.
  auto wide = fxtest::TestPicture(2048, 2);
  scatter.Connect("Input", *wide);
  // The first request uses 512 draws and one per table entry before the reset. Only the reset's
  // two draws for each of the 2048 x 2 pixels get the largest value.
  std::vector<int> draws(512 + fx::RandomTable::kSize, 5000);
  draws.insert(draws.end(), 2 * 2048 * 2, 32767);
  crt::testing::ScriptRand(draws);
  EXPECT_EQ(RenderBytes(scatter, fxtest::Bands(3)), fxtest::Bytes(*wide));
  // Any picture comes back from its first request, and from a restart.
  auto photo = fxtest::TestPicture(37, 23);
  scatter.Connect("Input", *photo);
  // Jitter and swirl are switched on again, so that the next request really scatters the picture
  // and the restart has something to undo.
  scatter.Set("Velocity jitter", 1);
  scatter.Set("Swirl density", 60);
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*photo));
  EXPECT_NE(RenderBytes(scatter, fxtest::Bands(1), 1), fxtest::Bytes(*photo));
  scatter.Change("Restart flow", 0);  // any value presses it
  EXPECT_EQ(RenderBytes(scatter, fxtest::Bands(1), 2), fxtest::Bytes(*photo));
}

TEST_F(Falling, RestartAndPrerollTakeEffectAtTheNextRequest) {
  // Four passes bring the fall to 6 rows, so an unwanted restart would be plain to see in the next
  // picture.
  for (int request = 1; request <= 4; ++request) RenderBytes(scatter);
  // Ignored while the document is busy.
  scatter.Doc().DocumentBusy = 1;
  scatter.Change("Restart flow", 1);
  scatter.Doc().DocumentBusy = 0;
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(4))));
  scatter.Change("Restart flow", 1);
  scatter.Change("Restart flow", 1);  // two presses, one restart
  for (int request = 1; request <= 3; ++request) {
    EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(request - 1)))) << request;
  }
  // A preroll of trunc(frames + 0.5) passes before the picture.
  for (auto [frames, passes] : {std::pair{2.5, 3}, std::pair{2.4, 2}, std::pair{1.0, 1}}) {
    // Restarted each time, so the passes are counted from an unmoved picture.
    scatter.Set("Preroll frames", frames);
    scatter.Change("Restart flow", 1);
    scatter.Change("Preroll flow", 1);
    EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(passes)))) << frames;
    // Only one pass more than the picture before: the preroll is used up by the request that ran
    // it.
    EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(passes + 1)))) << frames;
  }
}

TEST_F(Falling, TheSmearIsWholeRightAfterAResetAndFadedAfter) {
  auto grey = fxtest::MakeImage(8, 8, Rgba{200, 100, 40, 255});
  scatter.Connect("Input", *grey);
  scatter.Set("Pixel type", 1);
  struct Case {
    double fade;
    Rgba second;
  };
  // The second request: h = trunc(fade / 100 x 256) of each channel, the
  // fixture not yet moved. The demos' fade of 0.5 gives h = 1: black.
  for (const Case& c : {Case{50, Rgba{100, 50, 20, 127}}, Case{0.5, Rgba{0, 0, 0, 0}},
                        Case{150, Rgba{255, 150, 60, 255}}, Case{-20, Rgba{0, 0, 0, 0}}}) {
    scatter.Set("Smear fade", c.fade);
    // Makes the next request the first after a reset, where the smear is whole whatever the fade
    // is.
    scatter.Change("Restart flow", 1);
    EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*grey)) << c.fade;
    EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*fxtest::MakeImage(8, 8, c.second))) << c.fade;
  }
}

TEST_F(Falling, TheBackgroundShowsWhereNoParticleIs) {
  auto background = fxtest::MakeImage(8, 8, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(30 * x), static_cast<std::uint8_t>(30 * y), 200, 180};
  });
  scatter.Connect("Background(optional)", *background);
  // Black background: not shown.
  for (int request = 1; request <= 3; ++request) RenderBytes(scatter);
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(3))));
  scatter.Set("Background", 1);
  const auto shown = [&](int fall) {
    return fxtest::MakeImage(8, 8, [&](int x, int y) {
      return y < fall ? fxtest::PixelAt(*background, x, y) : fxtest::PixelAt(*input, x, y - fall);
    });
  };
  // The fifth request, so four passes and a fall of 6 rows. The switch of the combo takes effect
  // without a restart.
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*shown(FallAfter(4))));
  // Evaporating over it: after 25 passes nothing of the particles is left;
  // before, each pixel is laid over the background by its alpha.
  scatter.Set("Pixel type", 3);
  // Without gravity each particle stays on its own pixel, so only its age changes the picture.
  scatter.Set("Gravity", 0);
  scatter.Change("Restart flow", 1);
  for (int request = 1; request <= 27; ++request) {
    auto out = Render(scatter);
    ASSERT_TRUE(out);
    const int opacity = scatter::EvaporateOpacity(request - 1, 25);  // the age: passes since the release
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const Rgba s = fxtest::PixelAt(*input, x, y), b = fxtest::PixelAt(*background, x, y);
        // One particle on a clear target leaves opacity x channel / 256, its alpha included. l is
        // the weight that is left for the background.
        const int a = (opacity * s.a) >> 8, l = 256 - a - (a > 128);
        const auto over = [&](int c, int under) {
          return std::min(255, ((((opacity * c) >> 8) * 256) + under * l) >> 8);
        };
        ASSERT_EQ(fxtest::PixelAt(*out, x, y),
                  (Rgba{static_cast<std::uint8_t>(over(s.r, b.r)), static_cast<std::uint8_t>(over(s.g, b.g)),
                        static_cast<std::uint8_t>(over(s.b, b.b)),
                        static_cast<std::uint8_t>(std::min(255, (b.a * l + a * 256) >> 8))}))
            << request << ": " << x << "," << y;
      }
    }
    // Request 26 shows age 25, where the opacity is 0. Alpha 0 gives the background its full
    // weight of 256, so it comes back byte for byte.
    if (request >= 26) {
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*background));
    }
  }
}

TEST_F(Falling, AnotherSizeOfMatteOrBackgroundShowsTheMismatchAndMovesNothing) {
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*input));
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*input));
  auto mismatch = fxtest::MakeImage(8, 8);
  fx::SizeMismatchPicture(*mismatch);
  // One row short is enough to count as another size.
  auto small = fxtest::MakeImage(8, 7);
  for (const char* label : {"TimeMatte(optional)", "Background(optional)"}) {
    scatter.Connect(label, *small);
    EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*mismatch)) << label;
    scatter.Disconnect(label);
  }
  // Two good requests made two passes. Had the two mismatched ones moved the particles too, the
  // fall would be 6 rows and not 1.
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(2))));
}

TEST_F(Falling, ANewSizeStartsOverAsAFreshOperatorDoes) {
  auto other = fxtest::TestPicture(11, 8);
  // Three requests in a row, so that the values drawn in the move passes count as well and not
  // only the reset.
  const auto frames = [&](fxtest::OperatorHarness& h, Image& picture) {
    h.Connect("Input", picture);
    std::vector<std::vector<std::uint8_t>> out;
    for (int request = 0; request < 3; ++request) out.push_back(RenderBytes(h, fxtest::Bands(2), request));
    return out;
  };
  // The jitter and the swirl depend on the random table and the noise, so equal pictures mean that
  // a new size starts both from the same state.
  scatter.Set("Velocity jitter", 1);
  scatter.Set("Swirl density", 60);
  fxtest::OperatorHarness fresh("ScatterOp", "ScatterPlugIn");
  Set(fresh);
  fresh.Set("Velocity jitter", 1);
  fresh.Set("Swirl density", 60);
  const auto first = frames(scatter, *input);
  crt::srand(99);  // the generator's state does not matter: a start seeds it
  const auto wider = frames(scatter, *other);
  // Back at the first size, the operator repeats its very first frames; nothing of the wider
  // picture is carried over.
  EXPECT_EQ(frames(scatter, *input), first);
  EXPECT_EQ(frames(fresh, *other), wider);
}

// ---- Aborts, memory and extreme values

TEST_F(Falling, AnAbortAnywhereHandsNothingOverAndNeverLeavesAResetHalfDone) {
  // A first request or a restart aborted at each of its row tests in turn:
  // the reset before them is whole, so the next request shows every pixel
  // in place (the first move of this fixture moves nothing).
  for (bool restart : {false, true}) {
    long stop = 0;
    for (;; ++stop) {
      fxtest::OperatorHarness h("ScatterOp", "ScatterPlugIn");
      Set(h);
      // Four requests make the picture fall first, so that the input appearing in place shows that
      // the restart took effect.
      if (restart) {
        for (int request = 1; request <= 4; ++request) RenderBytes(h);
        h.Change("Restart flow", 1);
      }
      // Counted before the run: an aborted request must not leave an image behind.
      const long images = fxtest::LiveImages();
      fxtest::RunOptions options = fxtest::Bands(2);
      options.abort_after_rows = stop;
      fxtest::RunResult aborted = h.Run(options);
      ASSERT_TRUE(aborted.ok) << aborted.error;
      if (aborted.image) break;  // past the last row test
      EXPECT_EQ(fxtest::LiveImages(), images);
      EXPECT_EQ(RenderBytes(h), fxtest::Bytes(*input)) << (restart ? "restart, " : "") << "stop " << stop;
      // Keeps the loop from running on if no number of rows lets the request finish.
      ASSERT_LT(stop, 1000);
    }
    // The gathering, the output, the cull and three move loops of 8 rows.
    EXPECT_EQ(stop, 6 * 8);
  }
}

TEST_F(Falling, AnAbortedPrerollKeepsItsFlag) {
  scatter.Set("Preroll frames", 3);
  scatter.Change("Preroll flow", 1);
  fxtest::RunOptions options = fxtest::Bands(1);
  options.abort_after_rows = 0;  // the first row of the first preroll pass
  fxtest::RunResult aborted = scatter.Run(options);
  ASSERT_TRUE(aborted.ok) << aborted.error;
  EXPECT_EQ(aborted.image, nullptr);
  // All three preroll passes are made now, a fall of 3 rows. The request after it falls by the
  // usual single pass to 6, so the flag was cleared this time.
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(3))));
  EXPECT_EQ(RenderBytes(scatter), fxtest::Bytes(*Fallen(*input, FallAfter(4))));
}

TEST_F(Falling, WithoutMemoryNothingIsHandedOverAndTheNextRequestStartsAfresh) {
  // Each allocation of a first request, and of a request at a new size,
  // fails in turn.
  auto other = fxtest::TestPicture(11, 8);
  std::vector<int> failures(2, 0);
  for (int n = 1; n < 100; ++n) {
    bool any = false;
    for (bool resized : {false, true}) {
      fxtest::OperatorHarness h("ScatterOp", "ScatterPlugIn");
      Set(h);
      Image* picture = input.get();
      if (resized) {
        // The particles have moved at the old size, so anything kept from it would show at the new
        // one.
        for (int request = 0; request < 3; ++request) RenderBytes(h);
        h.Connect("Input", *other);
        picture = other.get();
      }
      fxtest::FailNothrowAllocation(n);
      fxtest::RunResult result = h.Run(fxtest::Bands(2));
      // Read before the failure is switched off in the next line. 0 means that the n-th allocation
      // was reached and refused.
      const bool hit = fxtest::NothrowAllocationsBeforeFailure() == 0;
      fxtest::FailNothrowAllocation(0);
      ASSERT_TRUE(result.ok) << result.error;
      // The request made fewer than n allocations, so it has to succeed.
      if (!hit) {
        EXPECT_TRUE(result.image);
        continue;
      }
      any = true;
      ++failures[resized];
      SCOPED_TRACE(std::string(resized ? "resized, " : "") + "allocation " + std::to_string(n));
      EXPECT_EQ(result.image, nullptr);
      EXPECT_EQ(RenderBytes(h), fxtest::Bytes(*picture));
      EXPECT_EQ(RenderBytes(h), fxtest::Bytes(*picture));
      // Input, input and a fall of 1 are the first three pictures of a fresh start, for 0, 1 and 2
      // passes.
      EXPECT_EQ(RenderBytes(h), fxtest::Bytes(*Fallen(*picture, 1)));
    }
    // Ends at the first n that neither kind of request reaches, so each of their allocations has
    // been refused once.
    if (!any) break;
  }
  EXPECT_THAT(failures, ElementsAre(3, 3));  // the release values, the particles, the targets
}

// No picture is predicted here. For each setting it is enough that Render finds a run without
// error and a complete output.
TEST_F(Scatter, ExtremeSettingsAndSizesRenderAWholePicture) {
  struct Setting {
    const char* label;
    double value;
  };
  const Setting settings[] = {
      {"Gravity", 1e30},           {"Gravity", kNaN},           {"Gravity angle", kInf},
      {"Velocity jitter", 1e30},   {"Velocity jitter", kNaN},   {"Friction", -1e30},
      {"Friction", kNaN},          {"Wind speed", 1e30},        {"Wind speed", kNaN},
      {"Wind spread", kNaN},       {"Swirl density", 1e30},     {"Swirl amplitude", 1e38},
      {"Swirl amplitude", kNaN},   {"Swirl time to max", kNaN}, {"Suck strength", 1e30},
      {"Suck strength", -kInf},    {"Suck swirl", kNaN},        {"Suck radius", 1e30},
      {"Suck radius", kNaN},       {"Sink hole radius", -5},    {"TM jitter", 1e30},
      {"TM jitter", kNaN},         {"TM full range from:", 0},  {"TM full range from:", kNaN},
      {"TM luminance fixed", kNaN}, {"Smear fade", 1e30},       {"Smear fade", kNaN},
      {"Evaporate after:", 0},     {"Evaporate after:", kNaN},  {"Pixel type", 9},
      {"Pixel type", -3},          {"Pixel type", kNaN},        {"Background", 1e20},
      {"Preroll frames", -1e30},   {"Preroll frames", kNaN},    {"Multidirectional wind", kNaN}};
  auto input = fxtest::TestPicture(9, 6);
  auto matte = fxtest::TestPicture(9, 6);
  for (const Setting& s : settings) {
    SCOPED_TRACE(std::string(s.label) + " " + Shown(s.value));
    fxtest::OperatorHarness scatter("ScatterOp", "ScatterPlugIn");
    scatter.Connect("Input", *input);
    scatter.Connect("TimeMatte(optional)", *matte);
    scatter.Connect("Background(optional)", *matte);
    scatter.Set("Use time matte(TM)", 1);
    scatter.Set("TM range stretch", 1);
    scatter.Set("TM fixed", 1);
    // Wind, suck, matte, evaporation and background are all on, so that an extreme value reaches
    // the code that uses it and is not skipped with a loop that is off.
    scatter.Set("Wind speed", 30);
    scatter.Set("Suck strength", 50);
    scatter.Set("Pixel type", 3);
    scatter.Set("Background", 1);
    // Set last, so that it replaces a value from the lines above when the label is the same.
    scatter.Set(s.label, s.value);
    scatter.Change("Preroll flow", 1);
    // The frames 0, 1e9 and 2e9 reach close to the top of a 32-bit int. The two renders after them
    // use times that are no frame number at all.
    for (int frame = 0; frame < 3; ++frame) Render(scatter, fxtest::Sequential(3), frame * 1e9);
    Render(scatter, fxtest::Bands(2), -kInf);
    Render(scatter, fxtest::Bands(2), kNaN);
  }
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 6}, std::pair{6, 1}, std::pair{2, 2}}) {
    auto small = fxtest::TestPicture(w, h);
    fxtest::OperatorHarness scatter("ScatterOp", "ScatterPlugIn");
    scatter.Connect("Input", *small);
    scatter.Set("Wind speed", 500);
    scatter.Set("Suck strength", 300);
    // Four bands are more than most of these pictures have rows. The first request shows the input
    // whatever the forces, since the move comes after the picture.
    EXPECT_EQ(RenderBytes(scatter, fxtest::Bands(4)), fxtest::Bytes(*small));
    for (int frame = 1; frame < 3; ++frame) Render(scatter, fxtest::Bands(4), frame);
  }
}

// The "Basic demo" on a picture with a time matte, with the default
// velocity jitter: the same frames for every band count.
TEST_F(Scatter, TheDemosDisintegrateThePictureAlikeForEveryBandCount) {
  auto input = fxtest::TestPicture(40, 30);
  auto matte = fxtest::MakeImage(40, 30, [](int x, int y) {
    // The values grow from left to right and are held at 255 in the far corner, so the particles
    // are released in a front that crosses the picture.
    const auto g = static_cast<std::uint8_t>(std::min(255, 6 * x + y));
    return Rgba{g, g, g, 255};
  });
  const auto frames = [&](int demo, const fxtest::RunOptions& options) {
    fxtest::OperatorHarness scatter("ScatterOp", "ScatterPlugIn");
    scatter.Connect("Input", *input);
    scatter.Connect("TimeMatte(optional)", *matte);
    scatter.Change("Demos", demo);
    // Set after the demo, which puts the suck strength to 0. Without it the suck loop would not be
    // compared over the bands.
    if (demo == 4) scatter.Set("Suck strength", 40);
    std::vector<std::vector<std::uint8_t>> out;
    for (int frame = 0; frame <= 30; ++frame) out.push_back(RenderBytes(scatter, options, frame));
    return out;
  };
  for (int demo : {1, 2, 3, 4}) {
    const auto one = frames(demo, fxtest::Bands(1));
    EXPECT_EQ(one.front(), fxtest::Bytes(*input));
    int changed = 0;
    const auto in = fxtest::Bytes(*input);
    // Steps over whole pixels, so a pixel that differs in several channels counts once.
    for (std::size_t n = 0; n < in.size(); n += 4) {
      changed += !std::equal(in.begin() + n, in.begin() + n + 4, one.back().begin() + n);
    }
    // More than half of the 1200 pixels must have changed. Otherwise the runs below could agree
    // simply because little had happened.
    EXPECT_GT(changed, 40 * 30 / 2) << demo;  // well under way
    // Uneven bands, one row per band, and more bands than the picture has rows.
    for (const fxtest::RunOptions& options : {fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(30),
                                              fxtest::Bands(64), fxtest::Sequential(7)}) {
      EXPECT_EQ(frames(demo, options), one) << "demo " << demo << ", " << *options.num_proc_zq << " bands";
    }
  }
}

}  // namespace

// The picture at the defaults and with a stretched time matte, wind, suck
// and evaporation over a background, pinned so that speed work cannot change
// it unnoticed; the same for 1 and 7 bands.
TEST(ScatterPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  auto matte = fxtest::MakeImage(96, 64, [](int x, int y) {
    // At most 2 x 95 + 63 = 253, so the cast does not wrap.
    const auto g = static_cast<std::uint8_t>(2 * x + y);
    return Rgba{g, g, g, 255};
  });
  auto background = fxtest::MakeImage(96, 64, Rgba{20, 40, 90, 255});
  struct Case {
    bool styled;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 10019613097334138772u}, Case{true, 12933670269511853154u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness scatter{"ScatterOp", "ScatterPlugIn"};
      scatter.Connect("Input", *input);
      if (c.styled) {
        scatter.Connect("TimeMatte(optional)", *matte);
        scatter.Connect("Background(optional)", *background);
        scatter.Set("Use time matte(TM)", 1);
        scatter.Set("TM range stretch", 1);
        // A full range of 6 brings the threshold to 212 by frame 5, so much of the matte is
        // released within the six frames rendered.
        scatter.Set("TM full range from:", 6);
        scatter.Set("Wind speed", 8);
        scatter.Set("Wind spread", 40);
        scatter.Set("Suck strength", 60);
        scatter.Set("Suck radius", 0.5);
        scatter.Set("Pixel type", 3);
        scatter.Set("Evaporate after:", 8);
        scatter.Set("Background", 1);
      }
      fxtest::ImagePtr out;
      // Only the last picture is hashed, but it depends on all the passes before it, so a change
      // in an early frame can show as well.
      for (int frame = 0; frame < 6; ++frame) {
        fxtest::RunOptions options = fxtest::Bands(bands);
        options.time = frame;
        out = std::move(scatter.Run(options).image);
      }
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << (c.styled ? "styled" : "defaults") << ", " << bands << " bands";
    }
  }
}
