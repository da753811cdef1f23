/*
 * Drives the whole operator through a test harness and compares its pictures pixel by pixel, and
 * checks the puff kernels on their own. Most simulation tests use a trajectory free of chance,
 * whose lit rows tell how many steps were taken and how old each particle is. Since every
 * completed render advances the particles, the number and order of Render calls is part of what a
 * test states. Tests of band counts, failed allocations and inert wind compare pictures with those
 * of a second operator that took the same steps. The last test pins hashes of complete pictures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "nature/smoke/puff_kernel.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What is checked of one kernel: its side, the sum of all weights and the weights of its middle
// row. The table kPuffReference comes from the file included below, so this type has to be
// declared before it.
struct PuffReference {
  int size;
  int sum;
  std::vector<int> middle;
};
#include "nature/smoke/puff_kernel_reference.inc"

// A pixel that differs from the input's.
struct Lit {
  int x, y;
  Rgba colour;
  friend bool operator==(const Lit&, const Lit&) = default;
};
std::ostream& operator<<(std::ostream& out, const Lit& l) { return out << l.x << "," << l.y << " " << l.colour; }

// Goes row by row from the top and left to right within a row, so expected lists need that order.
// A particle that leaves the input's colour unchanged does not appear.
std::vector<Lit> LitPixels(const Image& out, const Image& in) {
  std::vector<Lit> lit;
  for (int y = 0; y < out.Height; ++y) {
    for (int x = 0; x < out.Width; ++x) {
      if (fxtest::PixelAt(out, x, y) != fxtest::PixelAt(in, x, y)) lit.push_back({x, y, fxtest::PixelAt(out, x, y)});
    }
  }
  return lit;
}

Lit Grey(int x, int y, int v) {
  const auto b = static_cast<std::uint8_t>(v);
  return {x, y, Rgba{b, b, b, 255}};
}

// Each test gets a new operator, and so no particles left over from another. The image is declared
// before the harness and therefore outlives it.
struct Smoke : ::testing::Test {
  Smoke() { smoke.Connect("Input", *input); }

  // One still particle a step from (32, 16), falling one pixel per step
  // faster each step; nothing in it depends on the random numbers.
  void Trajectory(fxtest::OperatorHarness& h) {
    h.Set("Smoke quantity", 1);
    h.Set("Particle lifetime", 5);
    h.Set("Extinction", 5);
    // With no radius and both source points in the same place, every birth falls on exactly (32,
    // 16).
    h.Set("Position radius", 0);
    h.SetPoint("Left source", 0.5f, 0.25f);
    h.SetPoint("Right source", 0.5f, 0.25f);
    h.Set("Velocity variance", 0);
    // Becomes one pixel per step per step, so a particle passes rows 16, 17, 19, 22 and 26: moves
    // of 1, 2, 3 and 4.
    h.Set("Gravity", 100);
    // Swirl and velocity variance would bring chance into the path, so both are off.
    h.Set("Swirl density", 0);
    h.Set("Colour intensity", 400);
    h.Set("Colour condensation", 100);
    // Entry 1 is "Color": the particles darken with age.
    h.Set("Fade mode", 1);
  }
  // Every successful call advances the simulation by one step, whatever the time. The image may be
  // null, which a caller has to expect when something makes the render fail.
  fxtest::ImagePtr Render(fxtest::OperatorHarness& h, int bands = 1, double time = 0) {
    fxtest::RunOptions options = fxtest::Bands(bands);
    options.time = time;
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
  // Renders once, and so takes a step, then returns the lit rows from top to bottom. On the
  // trajectory that is also from the youngest particle to the oldest.
  std::vector<int> LitRows(fxtest::OperatorHarness& h) {
    const fxtest::ImagePtr out = Render(h);
    std::vector<int> rows;
    if (!out) return rows;
    for (const Lit& l : LitPixels(*out, *input)) {
      // Nothing on the trajectory pushes sideways, so any other column is an error.
      EXPECT_EQ(l.x, 32);
      rows.push_back(l.y);
    }
    return rows;
  }

  fxtest::ImagePtr input = fxtest::MakeImage(64, 64, Rgba{0, 0, 0, 255});
  fxtest::OperatorHarness smoke{"SmokeOp", "SmokePlugIn"};
};

// ---- Construction and presets

TEST_F(Smoke, DeclaresItsPanelInOrder) {
  // The ids are compared as a sequence, so an input that is moved, added or dropped fails here.
  // The image inputs come last.
  std::vector<std::uint32_t> ids;
  for (const auto& in : smoke.Op().Inputs()) ids.push_back(in->Id());
  const std::vector<std::uint32_t> expected = {
      FourCC("Kill"), FourCC("Prol"), FourCC("Fram"), FourCC("Qtyy"), FourCC("Life"), FourCC("Exti"),
      FourCC("Radi"), FourCC("Left"), FourCC("Righ"), FourCC("Dobi"), FourCC("Shap"), FourCC("Size"),
      FourCC("SVar"), FourCC("Velo"), FourCC("VelV"), FourCC("Grav"), FourCC("GrAn"), FourCC("WSpe"),
      FourCC("WSou"), FourCC("WDes"), FourCC("Spre"), FourCC("SwiD"), FourCC("SwiA"), FourCC("SwTM"),
      FourCC("Fric"), FourCC("Redd"), FourCC("Gree"), FourCC("Blue"), FourCC("ColV"), FourCC("Mono"),
      FourCC("Inte"), FourCC("Cond"), FourCC("Fade"), FourCC("Demo"), ImageInputId[0], ImageInputId[1]};
  EXPECT_THAT(ids, ElementsAreArray(expected));
  ASSERT_EQ(smoke.Op().Outputs().size(), 1u);
  EXPECT_EQ(smoke.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(smoke.Op().Outputs()[0]->Label(), "Output");

  const std::pair<const char*, double> defaults[] = {
      {"Preroll frames", 50},    {"Smoke quantity", 1800},  {"Particle lifetime", 80}, {"Extinction", 80},
      {"Position radius", 0.004}, {"Puff size", 2},         {"Size variance", 100},    {"Velocity", -8},
      {"Velocity variance", 100}, {"Gravity", 0.1},         {"Gravity angle", 90},     {"Wind speed", 0},
      {"Wind spread", 33},       {"Swirl density", 28.8},   {"Swirl amplitude", 3.2},  {"Swirl time to max", 25},
      {"Friction", 1},           {"Smoke red", 1},          {"Smoke green", 1},        {"Smoke blue", 1},
      {"Colour variance", 0},    {"Monochrome variance", 0}, {"Colour intensity", 62.5}, {"Colour condensation", 0}};
  for (auto [label, value] : defaults) EXPECT_EQ(smoke.In(label).NumberAt(0), value) << label;
  EXPECT_EQ(smoke.In("Left source").PointAt(0), (std::pair{0.495f, 0.5f}));
  EXPECT_EQ(smoke.In("Wind target").PointAt(0), (std::pair{0.4f, 0.25f}));

  EXPECT_EQ(smoke.In("Restart smoke").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_EQ(smoke.In("Velocity").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(-80), InpRangeHigh(80), InpDefault(-8)}));
  // The constructor attaches only the right source to the left, yet the left one carries the tag
  // too.
  EXPECT_EQ(smoke.In("Left source").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.495),
                     InpDefaultY(0.5), InpAttachedTo(&smoke.In("Right source"))}));
  EXPECT_EQ(smoke.In("Wind target").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.4),
                     InpDefaultY(0.25), InpAttachedTo(&smoke.In("Wind source"))}));
  EXPECT_EQ(smoke.In("Gravity angle").Tags(),
            (TagList{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(90)}));
  EXPECT_EQ(smoke.In("Smoke red").Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroupTitle("Smoke color"), InpGroup(1), InpGroupIndex(0),
                     InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(smoke.In("Use birth matte").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_EQ(smoke.In("Particle type").Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Point"),
                                                       InpComboEntry("Streak"), InpComboEntry("Puff")}));
  EXPECT_EQ(smoke.In("Fade mode").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Color + density"), InpComboEntry("Color"),
                     InpComboEntry("Density")}));
  EXPECT_EQ(smoke.In("Demos").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("NO CHANGE"), InpComboEntry("Wisp"),
                     InpComboEntry("Steam"), InpComboEntry("Puff"), InpComboEntry("Dry Ice"), InpNotify(1),
                     Tag10030001(0)}));
  EXPECT_TRUE(smoke.In("Input").Tags().Empty());
  EXPECT_EQ(smoke.In("Birth(optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(smoke.Op().BaseWordA, 2u);
}

TEST_F(Smoke, DemosSetTheirColumnInTableOrderWithoutUndo) {
  // The rows of the preset table in the order they are written, which is not the order of the
  // panel: blue comes before green, for instance.
  const char* labels[] = {"Smoke quantity",    "Position radius",     "Extinction",       "Particle lifetime",
                          "Gravity angle",     "Swirl density",       "Swirl amplitude",  "Swirl time to max",
                          "Friction",          "Velocity variance",   "Smoke red",        "Smoke blue",
                          "Smoke green",       "Monochrome variance", "Colour variance",  "Colour intensity",
                          "Colour condensation", "Velocity",          "Gravity",          "Puff size",
                          "Size variance",     "Preroll frames",      "Wind speed",       "Particle type"};
  // The preset table turned on its side: each line here is one demo, with its 24 values in the
  // order of the labels.
  const std::vector<std::vector<double>> columns = {
      {1800, 0.01, 80, 80, 90, 28, 3.2, 25, 1, 100, 1, 1, 1, 0, 0, 50, 0, -8, 1, 2, 100, 50, 4, 0},
      {2000, 0.01, 80, 80, 90, 40.9, 1.2, 12, 0.5, 100, 1, 1, 1, 0, 0, 50, 0, -2, 1, 2, 100, 50, 1.5, 0},
      {9, 0.05, 32, 48, 90, 28.8, 1.8, 0, 0, 100, 1, 1, 1, 100, 0, 90, 0, -4, 0.1, 20, 50, 50, 20, 2},
      {2200, 0.05, 150, 150, 90, 28, 0.8, 0, 1, 100, 0.5, 0.8, 1, 0, 0, 25, 20, -4.5, 16, 2, 100, 50, 0, 0}};
  const auto shown = [](double v) {
    char text[32];
    // The log writes numbers in this short form, 0.01 or -4.5, so the expected text has to be made
    // the same way.
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  for (int entry = 1; entry <= 4; ++entry) {
    SCOPED_TRACE(entry);
    smoke.Doc().ClearLog();
    smoke.Change("Demos", entry, 7.5);
    std::vector<std::string> expected{"SetValueAt Demos " + std::to_string(entry) + " @7.5 flag 1"};
    for (int row = 0; row < 24; ++row) {
      expected.push_back("SetValueAt " + std::string(labels[row]) + " " + shown(columns[entry - 1][row]) +
                         " @7.5 flag 1");
    }
    // The notification is logged after the presets it causes, because its line is written once the
    // reaction is done.
    expected.push_back("NotifyChanged Demos @7.5");
    EXPECT_THAT(smoke.Doc().Log(), ElementsAreArray(expected));
  }
  // The presets have been written for all four demos by now, and none of them left an undo step.
  EXPECT_TRUE(smoke.Doc().UndoSteps().empty());

  smoke.Doc().ClearLog();
  smoke.Change("Demos", 0, 2);
  // Entry 0 is a change like any other and does notify, but no preset follows.
  EXPECT_THAT(smoke.Doc().Log(), ElementsAre("SetValueAt Demos 0 @2 flag 1", "NotifyChanged Demos @2"));

  // While the document is busy the values themselves are set, but no notification follows, so
  // neither the presets nor the preroll are triggered.
  smoke.Doc().DocumentBusy = 1;
  smoke.Doc().ClearLog();
  smoke.Change("Demos", 3, 2);
  smoke.Change("Preroll smoke", 1, 2);
  EXPECT_THAT(smoke.Doc().Log(), ElementsAre("SetValueAt Demos 3 @2 flag 1", "SetValueAt Preroll smoke 1 @2 flag 1"));
}

// ---- The simulation, on the deterministic trajectory

TEST_F(Smoke, TrajectoryLightsOnePixelPerLivingParticle) {
  Trajectory(smoke);
  // The greys are a quarter, rounded down, of 255, 204, 153, 102 and 51: a fifth of the full value
  // is lost with each step of age. The rows show the falling motion, youngest first.
  const std::vector<Lit> all = {Grey(32, 16, 63), Grey(32, 17, 51), Grey(32, 19, 38), Grey(32, 22, 25),
                                Grey(32, 26, 12)};
  // Goes on past the lifetime of 5: from the fifth render on one particle dies for each one born,
  // and the picture stays at five pixels.
  for (int k = 1; k <= 7; ++k) {
    SCOPED_TRACE(k);
    const fxtest::ImagePtr out = Render(smoke, 3, k);
    ASSERT_NE(out, nullptr);
    EXPECT_THAT(LitPixels(*out, *input), ElementsAreArray(all.begin(), all.begin() + std::min(k, 5)));
  }
}

TEST_F(Smoke, TrajectoryOverWhiteSplatsWithTheDensityPlusOne) {
  const fxtest::ImagePtr white = fxtest::MakeImage(64, 64, Rgba{255, 255, 255, 255});
  smoke.Connect("Input", *white);
  Trajectory(smoke);
  const fxtest::ImagePtr out = Render(smoke);
  // A white particle on white leaves 254, not 255, so the rounding of the blend shows even where
  // the colours agree.
  EXPECT_EQ(fxtest::PixelAt(*out, 32, 16), (Rgba{254, 254, 254, 255}));
}

TEST_F(Smoke, TrajectoryStreaksRampToTheirHeads) {
  Trajectory(smoke);
  smoke.Set("Particle type", 1);
  fxtest::ImagePtr out;
  // Five steps leave particles of ages 0 to 4, of which the newborn has not moved yet.
  for (int k = 0; k < 5; ++k) out = Render(smoke);
  // The streak from row 16 to row 17 has its full colour, 204, at its head and nothing at its
  // tail, which is why row 16 stays black below.
  EXPECT_EQ(fxtest::PixelAt(*out, 32, 17), (Rgba{204, 204, 204, 255}));
  // Halfway along the streak from row 17 to row 19: half of 153, rounded down.
  EXPECT_EQ(fxtest::PixelAt(*out, 32, 18), (Rgba{76, 76, 76, 255}));
  EXPECT_EQ(fxtest::PixelAt(*out, 32, 19), (Rgba{153, 153, 153, 255}));
  EXPECT_EQ(fxtest::PixelAt(*out, 32, 16), (Rgba{0, 0, 0, 255}));
}

TEST_F(Smoke, TrajectoryIsTheSameForAnyBandCount) {
  for (int type : {0, 1}) {
    std::vector<std::vector<std::uint8_t>> reference;
    // One band has to come first, since it fills the reference the others are compared with; 64
    // bands is one for each row.
    for (int bands : {1, 3, 64}) {
      // A new operator for each band count, as the particles of the last one would carry on.
      fxtest::OperatorHarness h("SmokeOp", "SmokePlugIn");
      h.Connect("Input", *input);
      Trajectory(h);
      h.Set("Particle type", type);
      // Six frames are one more than the lifetime, so a death is covered too.
      for (int k = 0; k < 6; ++k) {
        const auto bytes = fxtest::Bytes(*Render(h, bands));
        if (bands == 1) {
          reference.push_back(bytes);
        } else {
          EXPECT_EQ(bytes, reference[k]) << "type " << type << ", " << bands << " bands, frame " << k;
        }
      }
    }
  }
}

TEST_F(Smoke, PrerollRunsOneStepMoreThanItsFrames) {
  Trajectory(smoke);
  smoke.Set("Preroll frames", 1);
  // The button is changed rather than set, as its flag is raised by the notification.
  smoke.Change("Preroll smoke", 1);
  EXPECT_THAT(LitRows(smoke), ElementsAre(16, 17, 19));  // two preroll steps, then the step
  // The preroll is not repeated: one ordinary step adds one row.
  EXPECT_THAT(LitRows(smoke), ElementsAre(16, 17, 19, 22));
}

TEST_F(Smoke, RestartRecyclesBeforeThePreroll) {
  Trajectory(smoke);
  for (int k = 0; k < 3; ++k) Render(smoke);
  smoke.Set("Preroll frames", 1);
  smoke.Change("Restart smoke", 1);
  smoke.Change("Preroll smoke", 1);
  // Without the recycling the three renders and the three new steps would make six births, and the
  // five particles still alive would fill rows 16, 17, 19, 22 and 26.
  EXPECT_THAT(LitRows(smoke), ElementsAre(16, 17, 19));
}

TEST_F(Smoke, AnAbortedPrerollPrerollsAgainFromTheParticlesReached) {
  Trajectory(smoke);
  smoke.Set("Preroll frames", 1);
  smoke.Change("Preroll smoke", 1);
  fxtest::RunOptions abort = fxtest::Bands(1);
  abort.abort_after_rows = 64 + 4;  // after the layer's rows and the first preroll step's birth and move
  const fxtest::RunResult aborted = smoke.Run(abort);
  // An abort is not an error: the run succeeds and simply hands over no image.
  EXPECT_TRUE(aborted.ok);
  EXPECT_EQ(aborted.image, nullptr);
  // The particle of that step has moved once, and moves twice more in the
  // preroll that runs again.
  EXPECT_THAT(LitRows(smoke), ElementsAre(16, 17, 19, 22));
}

TEST_F(Smoke, NoQuantityBirthsNothingWhileOthersMoveOn) {
  Trajectory(smoke);
  Render(smoke);
  Render(smoke);
  smoke.Set("Smoke quantity", 0);
  // The two particles born earlier are now one and two steps old; row 16 is empty because nothing
  // was born in this step.
  EXPECT_THAT(LitRows(smoke), ElementsAre(17, 19));
}

TEST_F(Smoke, AMismatchedBirthMatteShowsThePictureAndHoldsTheSimulation) {
  Trajectory(smoke);
  Render(smoke);
  const fxtest::ImagePtr small = fxtest::MakeImage(8, 8, Rgba{255, 0, 0, 255});
  // The check box for the matte is still off: the size is checked for any connected birth image.
  smoke.Connect("Birth(optional)", *small);
  const fxtest::ImagePtr out = Render(smoke);
  Image expected(64, 64);
  fx::SizeMismatchPicture(expected);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(expected));
  smoke.Disconnect("Birth(optional)");
  // Two rows mean two steps, the first render and this one. Had the mismatched render taken a
  // step, row 19 would be lit as well.
  EXPECT_THAT(LitRows(smoke), ElementsAre(16, 17));
}

TEST_F(Smoke, TheBirthMatteKeepsBirthsToItsRedPixels) {
  Trajectory(smoke);
  smoke.Set("Smoke quantity", 30);
  smoke.SetPoint("Left source", 0.25f, 0.25f);
  smoke.SetPoint("Right source", 0.75f, 0.25f);
  smoke.Set("Use birth matte", 1);
  const fxtest::ImagePtr matte =
      fxtest::MakeImage(64, 64, [](int x, int) { return Rgba{std::uint8_t(x >= 40 ? 1 : 0), 255, 255, 255}; });
  smoke.Connect("Birth(optional)", *matte);
  const fxtest::ImagePtr out = Render(smoke);
  const std::vector<Lit> lit = LitPixels(*out, *input);
  EXPECT_FALSE(lit.empty());
  for (const Lit& l : lit) EXPECT_TRUE(l.x >= 40 && l.y == 16) << l;
}

TEST_F(Smoke, UnknownTypesAndEmptySkiesLeaveTheInput) {
  Trajectory(smoke);
  // No entry of the combo has this number, so the simulation runs on but nothing is drawn.
  smoke.Set("Particle type", 5);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(LitPixels(*Render(smoke), *input).empty());
  smoke.Set("Particle type", 0);
  smoke.Set("Smoke quantity", 0);
  // The particles born while the type was unknown are alive and would show as points; the restart
  // removes them, and a quantity of 0 adds no new ones.
  smoke.Change("Restart smoke", 1);
  EXPECT_TRUE(LitPixels(*Render(smoke), *input).empty());
}

TEST_F(Smoke, WindWithoutDirectionBlowsNothing) {
  fxtest::OperatorHarness calm("SmokeOp", "SmokePlugIn");
  calm.Connect("Input", *input);
  for (fxtest::OperatorHarness* h : {&smoke, &calm}) {
    Trajectory(*h);
    // Source and target coincide, so the arrow has no length to take a direction from.
    h->SetPoint("Wind source", 0.5f, 0.3f);
    h->SetPoint("Wind target", 0.5f, 0.3f);
  }
  // With a direction this would push by 64 x 50 / 720, about 4.4 pixels a step, which the
  // comparison with the calm operator would show at once.
  smoke.Set("Wind speed", 50);
  smoke.Set("Wind spread", 180);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(fxtest::Bytes(*Render(smoke)), fxtest::Bytes(*Render(calm)));
}

TEST_F(Smoke, WithoutRoomForItsEmitterPointsARenderHandsNothingOverAndDoesNotStep) {
  // Streaks draw without a layer: once the pool has its first block, the
  // emitter points are a render's one allocation.
  fxtest::OperatorHarness reference("SmokeOp", "SmokePlugIn");
  for (fxtest::OperatorHarness* h : {&smoke, &reference}) {
    h->Connect("Input", *input);
    Trajectory(*h);
    h->Set("Particle type", 1);
    // Gets the pool's first block out of the way and leaves both operators one step in.
    Render(*h);
  }
  fxtest::FailNothrowAllocation(1);
  const fxtest::RunResult failed = smoke.Run(fxtest::Bands(2));
  // Shows that the failure was reached; otherwise the test would pass without having tried
  // anything.
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  // Turned off before anything else is rendered, so that the reference and the later renders can
  // allocate.
  fxtest::FailNothrowAllocation(0);
  EXPECT_TRUE(failed.ok) << failed.error;
  EXPECT_EQ(failed.image, nullptr);
  // The reference made no attempt in between, so equal pictures prove that the failed render took
  // no step.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(fxtest::Bytes(*Render(smoke)), fxtest::Bytes(*Render(reference))) << k;
}

TEST_F(Smoke, EachFailedAllocationHandsNothingOverSkipsTheStepAndTheNextRenderRetries) {
  // Points: a render of a picture of a new size allocates its layer, then
  // its emitter points (the pool has its first block after one render); the
  // picture changes size before each try. The reference never fails.
  fxtest::OperatorHarness reference("SmokeOp", "SmokePlugIn");
  const fxtest::ImagePtr wider = fxtest::MakeImage(80, 64, Rgba{0, 0, 0, 255});
  for (fxtest::OperatorHarness* h : {&smoke, &reference}) {
    h->Connect("Input", *input);
    Trajectory(*h);
    Render(*h);
  }
  int failures = 0;
  // Moves the failure one allocation further each time: n = 1 hits the layer, n = 2 the emitter
  // points, and n = 3 is not reached, which ends the loop. The limit of 10 only keeps it finite.
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    // Odd tries use the wide picture and even ones the narrow, so the layer never has the right
    // size beforehand.
    for (fxtest::OperatorHarness* h : {&smoke, &reference}) h->Connect("Input", n % 2 ? *wider : *input);
    fxtest::FailNothrowAllocation(n);
    const fxtest::RunResult r = smoke.Run(fxtest::Bands(3));
    const bool met = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    EXPECT_TRUE(r.ok) << r.error;
    if (!met) {
      // With no failure met, this run was an ordinary step, and the reference makes its matching
      // one here.
      ASSERT_NE(r.image, nullptr);
      EXPECT_EQ(fxtest::Bytes(*r.image), fxtest::Bytes(*Render(reference)));
      break;
    }
    ++failures;
    EXPECT_EQ(r.image, nullptr);
    // The next render makes the step the failed one did not.
    EXPECT_EQ(fxtest::Bytes(*Render(smoke)), fxtest::Bytes(*Render(reference)));
  }
  EXPECT_EQ(failures, 2);
}

// The layer of the point type is kept while the picture keeps its size: a
// render then allocates only its emitter points, and the kept layer draws
// the same pictures as a new one.
TEST_F(Smoke, PointsKeepTheirLayerWhileThePictureKeepsItsSize) {
  fxtest::OperatorHarness reference("SmokeOp", "SmokePlugIn");
  for (fxtest::OperatorHarness* h : {&smoke, &reference}) {
    h->Connect("Input", *input);
    Trajectory(*h);
    Render(*h);
  }
  // Set on the second allocation, so the run succeeds only if it makes no more than one.
  fxtest::FailNothrowAllocation(2);
  const fxtest::RunResult r = smoke.Run(fxtest::Bands(3));
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 1);  // one allocation made, the second never asked for
  fxtest::FailNothrowAllocation(0);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(fxtest::Bytes(*r.image), fxtest::Bytes(*Render(reference)));
  // Streaks in between release it; points again make a new one.
  smoke.Set("Particle type", 1);
  reference.Set("Particle type", 1);
  EXPECT_EQ(fxtest::Bytes(*Render(smoke)), fxtest::Bytes(*Render(reference)));
  smoke.Set("Particle type", 0);
  reference.Set("Particle type", 0);
  // Two renders: the first draws into the new layer, the second into the kept one.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(fxtest::Bytes(*Render(smoke)), fxtest::Bytes(*Render(reference))) << k;
}

TEST_F(Smoke, WindBlowsAlongTheArrowInPixelsOnAWideFrame) {
  // A still particle born each step at the centre of a 64 x 32 frame, on the
  // arrow from the wind source (16, 8) to the target (48, 24) in pixels,
  // whose fractions (0.25, 0.25) to (0.75, 0.75) point elsewhere. With a
  // spread of 180 degrees the threshold is cos 90 = 0 and on the arrow c = 1,
  // so every step moves a particle by the full strength W x Wind speed / 720
  // = 4 pixels along the arrow.
  const fxtest::ImagePtr wide = fxtest::MakeImage(64, 32, Rgba{0, 0, 0, 255});
  smoke.Connect("Input", *wide);
  Trajectory(smoke);
  // With no gravity the wind is the only thing that moves a particle.
  smoke.Set("Gravity", 0);
  smoke.SetPoint("Left source", 0.5f, 0.5f);
  smoke.SetPoint("Right source", 0.5f, 0.5f);
  smoke.SetPoint("Wind source", 0.25f, 0.25f);
  smoke.SetPoint("Wind target", 0.75f, 0.75f);
  smoke.Set("Wind spread", 180);
  smoke.Set("Wind speed", 45);
  fxtest::ImagePtr out;
  for (int k = 0; k < 5; ++k) out = Render(smoke);
  const double length = std::sqrt(32.0 * 32 + 16 * 16);
  std::vector<std::pair<int, int>> expected, lit;
  for (int age = 0; age < 5; ++age) {
    // Adding 0.5 before the cut rounds to the nearest pixel: at age 1, 32 + 4 x 32 / 35.78 = 35.58
    // becomes 36.
    expected.emplace_back(static_cast<int>(32 + 4 * age * 32 / length + 0.5),
                          static_cast<int>(16 + 4 * age * 16 / length + 0.5));
  }
  for (const Lit& l : LitPixels(*out, *wide)) lit.emplace_back(l.x, l.y);
  // The rows grow with age, so the order of LitPixels is also the order of the ages.
  EXPECT_THAT(lit, ElementsAreArray(expected));  // (32, 16), (36, 18), (39, 20), (43, 21), (46, 23)
}

// ---- Puffs

TEST(PuffKernel, MatchesTheGaussianReference) {
  const std::vector<fx::SquareKernel> kernels = fx::PuffKernels();
  ASSERT_EQ(kernels.size(), 41u);
  for (int i = 0; i < 41; ++i) {
    SCOPED_TRACE(i);
    const fx::SquareKernel& k = kernels[i];
    ASSERT_EQ(k.size, kPuffReference[i].size);
    int sum = 0;
    for (int w : k.weights) sum += w;
    // The sum covers the weights outside the middle row, which are not compared one by one.
    EXPECT_EQ(sum, kPuffReference[i].sum);
    // Index of the first weight of the centre row: 10 for a kernel of size 5.
    const auto middle = k.weights.begin() + (k.size / 2) * k.size;
    EXPECT_THAT(std::vector<int>(middle, middle + k.size), ElementsAreArray(kPuffReference[i].middle));
  }
}

TEST_F(Smoke, PuffSizesBeyondTheTableUseTheLargestKernel) {
  Trajectory(smoke);
  smoke.Set("Particle type", 2);
  smoke.Set("Size variance", 0);
  // Would give an index of about 2050, far past the 41 kernels, and is held to 40.
  smoke.Set("Puff size", 1000);
  const fxtest::ImagePtr out = Render(smoke);
  int lit_in_row = 0;
  for (int x = 0; x < 64; ++x) lit_in_row += fxtest::PixelAt(*out, x, 16).r > 0;
  EXPECT_EQ(lit_in_row, 41);  // radius 20, its edge weight 2 still shows
  EXPECT_EQ(fxtest::PixelAt(*out, 32, 16), (Rgba{255, 255, 255, 255}));
}

// ---- At the default settings

TEST_F(Smoke, DefaultsDrawTheSamePicturesForAnyBandCountAndAdvanceEveryRender) {
  // Every pixel has its own colour here, so drawing in the wrong place or blending with the wrong
  // pixel changes the bytes.
  const fxtest::ImagePtr card = fxtest::MakeImage(48, 40, [](int x, int y) {
    return Rgba{std::uint8_t(x * 5), std::uint8_t(y * 6), 120, 255};
  });
  for (int type : {0, 1, 2}) {
    std::vector<std::vector<std::uint8_t>> reference;
    // 50 bands are more than the picture's 40 rows.
    for (int bands : {1, 3, 50}) {
      fxtest::OperatorHarness h("SmokeOp", "SmokePlugIn");
      h.Connect("Input", *card);
      h.Set("Particle type", type);
      h.SetPoint("Left source", 0.3f, 0.9f);
      h.SetPoint("Right source", 0.7f, 0.9f);
      h.Set("Smoke quantity", 60);
      h.Set("Wind speed", 30);
      h.Set("Colour condensation", 50);  // points this young are too faint to show otherwise
      for (int k = 0; k < 5; ++k) {
        const auto bytes = fxtest::Bytes(*Render(h, bands, 3));  // the same frame every time
        if (bands == 1) {
          if (k > 0) {
            // The time is the same in every render, so a difference can come only from the
            // particles having moved on.
            EXPECT_NE(bytes, reference.back()) << "type " << type << " did not advance";
          }
          reference.push_back(bytes);
        } else {
          EXPECT_EQ(bytes, reference[k]) << "type " << type << ", " << bands << " bands, render " << k;
        }
      }
    }
    EXPECT_NE(reference.back(), fxtest::Bytes(*card));
  }
}

TEST_F(Smoke, AReloadedOperatorStartsAfreshAndReseeds) {
  smoke.Set("Smoke quantity", 40);
  const auto first = fxtest::Bytes(*Render(smoke));
  // Takes the operator a step further, so a reload that kept its particles or its random sequence
  // would not give the first picture again.
  Render(smoke);
  smoke.Reload(smoke.Save());
  // The input is connected again after the reload, while the quantity of 40 has to come back from
  // the saved data.
  smoke.Connect("Input", *input);
  EXPECT_EQ(fxtest::Bytes(*Render(smoke)), first);
}

}  // namespace

namespace {

// ---- Pinned pictures: any change to the drawing shows here

TEST(SmokePinned, HashesOfTheTestPictureAfterSomeSteps) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    int type;
    double wind;
    std::uint64_t hash;
  };
  // The cases cover points with and without wind, then streaks and puffs with wind. A hash says
  // only that something changed, not where.
  const Case cases[] = {{0, 0, 3321638119408305212u},
                        {0, 30, 18302791409975981610u},
                        {1, 30, 11852607990210996529u},
                        {2, 30, 14637407404977704836u}};
  for (const Case& c : cases) {
    // Both band counts are held to the same hash, so a dependence on the division into bands fails
    // here as well.
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness smoke{"SmokeOp", "SmokePlugIn"};
      smoke.Connect("Input", *input);
      smoke.Set("Particle type", c.type);
      smoke.Set("Wind speed", c.wind);
      // Raised only in the windy cases; the first case keeps the default of 0.
      smoke.Set("Colour condensation", c.wind > 0 ? 50 : 0);
      fxtest::ImagePtr last;
      // The hash is taken after the fourth step, so it depends on the births and the motion of all
      // the steps before it.
      for (int k = 0; k < 4; ++k) {
        fxtest::RunOptions options = fxtest::Bands(bands);
        options.time = k;
        last = smoke.Run(options).image;
        ASSERT_TRUE(last);
      }
      EXPECT_EQ(fxtest::ImageHash(*last), c.hash) << "type " << c.type << " wind " << c.wind << ", " << bands
                                                  << " bands";
    }
  }
}

}  // namespace
