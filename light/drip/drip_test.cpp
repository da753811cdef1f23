// The drip operator through its plug-in: registration, panel and record,
// the flat default, rings where their distances put them, the matte, the
// light, aberration, small and bad inputs, aborts, memory failures, the
// same picture for any band count, the reset, and pinned pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::ImagePtr;
using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Six significant digits, which is enough to hide the widening from float: 0.968f held as a double
// is not exactly 0.968, yet prints as "0.968". The reset test builds its expected log lines with
// this, for plain values and for points alike.
std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Exact equality with no tolerance. Tests that allow a difference of one level compare pixels
// themselves instead.
bool Same(const Image& a, const Image& b) { return fxtest::Bytes(a) == fxtest::Bytes(b); }

// GoogleTest builds a new fixture for each TEST_F, so the harness starts at the panel defaults
// every time and settings cannot carry over from one test to the next. The static helpers take a
// harness as argument so that tests with several operators, and the pinned test outside this
// fixture, can use them too.
struct Drip : ::testing::Test {
  fxtest::OperatorHarness drip{"DripOp", "DripPlugIn"};

  // Every picture obtained here must also have a PoisonPixels count of 0; tests that call Run
  // directly go without that check. The result can be null after a failed expectation, so a caller
  // that needs the picture for more than a null check asserts it first.
  ImagePtr Render(fxtest::OperatorHarness& h, const fxtest::RunOptions& options) {
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    // EXPECT rather than ASSERT: the fatal macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(result.image) << "nothing handed over";
    if (result.image) {
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
    }
    // The explicit move is needed because a member of a local object, unlike the local itself, is
    // not moved implicitly on return.
    return std::move(result.image);
  }
  ImagePtr Render(fxtest::OperatorHarness& h, int bands = 1) { return Render(h, fxtest::Bands(bands)); }
  ImagePtr Render(int bands = 1) { return Render(drip, bands); }

  // One pool, and the others left off.
  static void PoolOn(fxtest::OperatorHarness& h, int k, float cx, float cy, double radius, double zone,
                     double height, double ripples) {
    // The check box is labelled "Pool 3", the other controls "Centre (3)" and so on, hence the two
    // spellings. The values are slider values, not those of the surface: FillDripParams halves the
    // radius and multiplies the height by -0.01, so a radius of 0.6 and a height of 30 give a ring
    // of radius 0.3 and a depth of 0.3.
    const std::string n = " (" + std::to_string(k) + ")";
    h.Set("Pool " + std::to_string(k), 1);
    h.SetPoint("Centre" + n, cx, cy);
    h.Set("Ripple radius" + n, radius);
    h.Set("Ripple zone" + n, zone);
    h.Set("Height" + n, height);
    h.Set("Ripples" + n, ripples);
  }
  // Three rings, lit, with aberration: a setting that does something.
  static void Showers(fxtest::OperatorHarness& h) {
    // Radius 0.6 and zone 0.4 put this ring between 0.24 and 0.36 image widths from its centre.
    // Pools 2 and 4 keep their default shapes. The second pinned hash is taken with these
    // settings, so changing a value here changes that hash.
    PoolOn(h, 1, 0.45f, 0.55f, 0.6, 0.4, 20, 3);
    h.Set("Pool 2", 1);
    h.Set("Pool 4", 1);
    h.Set("Light brightness", 1);
    h.Set("Chromatic aberration", 0.01);
    h.Set("Contrast", 0.8);
  }
};

// ---- Registration, panel and record

TEST(DripRegistration, RegistersItsRowWhileLoaded) {
  // The same type number has to appear in the saved record, which SavesItsRecordAndReloadsAsSaved
  // checks.
  fxtest::ExpectRegisteredAs("DripOp", fx::OperatorInfoFor("DripPlugIn"), 0x80010086u,
                             {.name = "Drip",
                              .package = "Tray9",
                              .order_code = 0x01010904u});
}

// Labels and ids are compared as one ordered list, so an input that is added, dropped, renamed or
// moved fails the test. Pool 1 stands ahead of the shared controls, pools 2 to 5 after them, and
// the two image inputs come last.
TEST_F(Drip, DeclaresItsPanelInOrder) {
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  for (const auto& in : drip.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  const auto pool = [&](int k) {
    const std::string n = std::to_string(k), in = " (" + n + ")";
    // The fourth character of an id is the pool's digit: "RRa" for pool 3 becomes "RRa3". Taking
    // n[0] relies on pool numbers of one digit; a pool 10 would yield the ids of pool 1. The array
    // has a fifth element for the terminating zero.
    const auto id = [&](const char* stem) {
      const char code[5] = {stem[0], stem[1], stem[2], n[0], 0};
      return FourCC(code);
    };
    expected.insert(expected.end(), {{"Pool " + n, id("Poo")},
                                     {"Centre" + in, id("Cen")},
                                     {"Ripple radius" + in, id("RRa")},
                                     {"Ripple zone" + in, id("RZo")},
                                     {"Height" + in, id("Hei")},
                                     {"Ripples" + in, id("Rip")}});
  };
  pool(1);
  expected.insert(expected.end(), {{"Use matte", FourCC("Matt")},
                                   {"Invert matte", FourCC("RevM")},
                                   {"", FourCC("Edge")},
                                   {"Refractive index", FourCC("RInd")},
                                   {"Light brightness", FourCC("Brig")},
                                   {"Light position", FourCC("Ligh")},
                                   {"Light Z position", FourCC("LigZ")},
                                   {"Glossiness", FourCC("Glos")},
                                   {"Contrast", FourCC("Cont")},
                                   {"Light red", FourCC("Redd")},
                                   {"Light green", FourCC("Gree")},
                                   {"Light blue", FourCC("Blue")},
                                   {"Chromatic aberration", FourCC("ChAb")}});
  for (int k = 2; k <= 5; ++k) pool(k);
  expected.insert(expected.end(), {{"Reset Drip", FourCC("Rese")},
                                   {"Input", ImageInputId[0]},
                                   {"Matte(optional)", ImageInputId[1]}});
  EXPECT_THAT(inputs, ElementsAreArray(expected));
  // Fatal, since the next lines index the first output.
  ASSERT_EQ(drip.Op().Outputs().size(), 1u);
  EXPECT_EQ(drip.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(drip.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(drip.Op().BaseWordA, 2u);
  EXPECT_EQ(drip.Op().BaseWordB, 0u);

  // Tags as declared, one input of each kind.
  TagList centre{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.032),
                 InpDefaultY(0.968)};
  // Centre and radius point at each other, so neither tag list can be written as constants alone:
  // the link holds the address of the other input in this very operator.
  centre.Add(InpAttachedTo(&drip.In("Ripple radius (2)")));
  EXPECT_EQ(drip.In("Centre (2)").Tags(), centre);
  TagList radius{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(20), InpDefault(1),
                 InpViewControl(CircleControl)};
  radius.Add(InpAttachedTo(&drip.In("Centre (2)")));
  EXPECT_EQ(drip.In("Ripple radius (2)").Tags(), radius);
  EXPECT_EQ(drip.In("Pool 3").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_EQ(drip.In("Ripples (4)").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0.5), InpRangeHigh(20), InpDefault(1)}));
  EXPECT_EQ(drip.In("Ripple zone (1)").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1), InpDefault(0.3)}));
  EXPECT_EQ(drip.In("").Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"),
                                         InpComboEntry("Black edges"), InpComboEntry("Wrap edges")}));
  EXPECT_EQ(drip.In("Light position").Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                                       InpDefaultX(0.7), InpDefaultY(0.3)}));
  EXPECT_EQ(drip.In("Light Z position").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0.05), InpRangeHigh(5), InpDefault(0.5)}));
  // The three colour inputs are tied together by group 1. Red carries the title and index 0; blue,
  // checked next, has index 2 and no title.
  EXPECT_EQ(drip.In("Light red").Tags(),
            (TagList{InpPanelControl(ColourControl), InpGroupTitle("Light colour"), InpGroup(1), InpGroupIndex(0),
                     InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(drip.In("Light blue").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(2),
                                                   InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(drip.In("Reset Drip").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_TRUE(drip.In("Input").Tags().Empty());
  EXPECT_EQ(drip.In("Matte(optional)").Tags(), (TagList{InpOptional(0)}));
  // The radius can name its centre as soon as it is created, but the centre comes first in the
  // panel and can be linked back only once the radius exists. The log must therefore show SetAttrs
  // on the centre directly after each radius is added.
  const std::vector<std::string>& log = drip.Op().ConstructionLog();
  for (int k = 1; k <= 5; ++k) {
    const std::string n = " (" + std::to_string(k) + ")";
    const auto at = std::find(log.begin(), log.end(), "AddInput Ripple radius" + n);
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at + 1), "SetAttrs Centre" + n);
  }

  // Values as they stand at time 0 on an untouched operator. These 37 numbers and the six points
  // below make up the 43 values that the reset button writes, so a changed default has to be
  // changed in the reset test as well.
  const std::pair<const char*, double> defaults[] = {
      {"Pool 1", 0},          {"Ripple radius (1)", 0.6}, {"Ripple zone (1)", 0.3},   {"Height (1)", 5},
      {"Ripples (1)", 1},     {"Use matte", 0},           {"Invert matte", 0},        {"", 0},
      {"Refractive index", 1.45}, {"Light brightness", 0}, {"Light Z position", 0.5}, {"Glossiness", 45},
      {"Contrast", 1},        {"Light red", 1},           {"Light green", 1},         {"Light blue", 1},
      {"Chromatic aberration", 0}, {"Pool 2", 0},         {"Ripple radius (2)", 1},   {"Ripple zone (2)", 0.5},
      {"Height (2)", 5},      {"Ripples (2)", 1},         {"Pool 3", 0},              {"Ripple radius (3)", 0.6},
      {"Ripple zone (3)", 0.5}, {"Height (3)", 5},        {"Ripples (3)", 1},         {"Pool 4", 0},
      {"Ripple radius (4)", 0.8}, {"Ripple zone (4)", 0.5}, {"Height (4)", 5},        {"Ripples (4)", 1},
      {"Pool 5", 0},          {"Ripple radius (5)", 1},   {"Ripple zone (5)", 0.5},   {"Height (5)", 1.5},
      {"Ripples (5)", 1}};
  for (auto [label, value] : defaults) EXPECT_EQ(drip.In(label).NumberAt(0), value) << label;
  const std::pair<const char*, std::pair<float, float>> points[] = {
      {"Centre (1)", {0.5f, 0.5f}},     {"Light position", {0.7f, 0.3f}}, {"Centre (2)", {0.032f, 0.968f}},
      {"Centre (3)", {0.968f, 0.968f}}, {"Centre (4)", {0.968f, 0.032f}}, {"Centre (5)", {0.032f, 0.032f}}};
  for (auto [label, value] : points) EXPECT_EQ(drip.In(label).PointAt(0), value) << label;
}

TEST_F(Drip, SavesItsRecordAndReloadsAsSaved) {
  auto picture = fxtest::TestPicture(40, 30);
  drip.Connect("Input", *picture);
  Showers(drip);
  const ImagePtr before = Render(3);
  const std::vector<std::uint8_t> record = drip.Save();
  // The wrapper ends the test if the layout check fails fatally, so that a malformed record is not
  // reloaded.
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectRecordLayout(record, 0x80010086u));
  drip.Reload(record);
  drip.Connect("Input", *picture);
  // Showers sets 3 where the default is 1, so this value can only have come from the record. The
  // picture comparison that follows covers the remaining settings.
  EXPECT_EQ(drip.In("Ripples (1)").NumberAt(0), 3);
  EXPECT_TRUE(Same(*Render(3), *before));
}

// ---- The flat surface

// 257 x 129: steps of 1/256 and 1/128. Inside the border every pixel is the
// input's; the outer rows and columns copy their neighbours, and column
// W-2 and row H-2 lose at most a level to the sampler's clamp. Settings that
// leave the water flat (or leave the highlight off) change nothing.
TEST_F(Drip, TheFlatDefaultShowsTheInput) {
  // One less than each side is a power of two, so the steps 1/256 and 1/128 and the positions made
  // from them are exact in float. That is what allows the interior to be compared without a
  // tolerance.
  const int w = 257, h = 129;
  auto input = fxtest::TestPicture(w, h);
  drip.Connect("Input", *input);
  const ImagePtr flat = Render(3);
  ASSERT_TRUE(flat);
  // Rows 1 to 126 and columns 1 to 254. Row 127 and column 255 are compared with a tolerance of
  // one level below, and the outermost rows and columns against their neighbours.
  for (int i = 1; i <= h - 3; ++i)
    for (int j = 1; j <= w - 3; ++j)
      ASSERT_EQ(fxtest::PixelAt(*flat, j, i), fxtest::PixelAt(*input, j, i)) << j << "," << i;
  const auto near = [](Rgba a, Rgba b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 &&
           std::abs(a.a - b.a) <= 1;
  };
  for (int i = 1; i <= h - 2; ++i)
    EXPECT_TRUE(near(fxtest::PixelAt(*flat, w - 2, i), fxtest::PixelAt(*input, w - 2, i))) << i;
  for (int j = 1; j <= w - 2; ++j)
    EXPECT_TRUE(near(fxtest::PixelAt(*flat, j, h - 2), fxtest::PixelAt(*input, j, h - 2))) << j;
  // Both loops run over the full length and so take in the corners: pixel (0, 0) must equal (1, 0)
  // here, and (1, 0) must equal (1, 1) in the loop over columns, which ties each corner to the
  // nearest interior pixel.
  for (int i = 0; i < h; ++i) {
    ASSERT_EQ(fxtest::PixelAt(*flat, 0, i), fxtest::PixelAt(*flat, 1, i)) << i;
    ASSERT_EQ(fxtest::PixelAt(*flat, w - 1, i), fxtest::PixelAt(*flat, w - 2, i)) << i;
  }
  for (int j = 0; j < w; ++j) {
    ASSERT_EQ(fxtest::PixelAt(*flat, j, 0), fxtest::PixelAt(*flat, j, 1)) << j;
    ASSERT_EQ(fxtest::PixelAt(*flat, j, h - 1), fxtest::PixelAt(*flat, j, h - 2)) << j;
  }

  struct Setting {
    const char* label;
    double value;
  };
  struct Still {
    const char* name;
    std::vector<Setting> settings;
    // The panel's own default, so setting it for every case changes nothing except in the one that
    // moves the ring away.
    std::pair<float, float> centre1 = {0.5f, 0.5f};
  };
  // Each pool case goes flat by a different route. A radius of 0 leaves the pool disabled; a zone
  // of 0 makes inner equal outer, which PoolHeightRow skips; a height of 0 multiplies the profile
  // away. The last ring reaches 0.105 widths from a centre at (3, -2), while the nearest row lies
  // 2 x 129 / 257, about 1.0, from it, so each row is skipped.
  const Still still[] = {
      {"the highlight off: no contrast", {{"Contrast", 0.2}, {"Glossiness", 3}}},
      {"another index, black edges", {{"Refractive index", 3}, {"", 1}}},
      {"wrap, aberration", {{"", 2}, {"Chromatic aberration", 0.5}}},
      {"checked, of no radius", {{"Pool 1", 1}, {"Ripple radius (1)", 0}}},
      {"a ring of no width", {{"Pool 3", 1}, {"Ripple zone (3)", 0}}},
      {"a ring of no height", {{"Pool 2", 1}, {"Height (2)", 0}}},
      {"a ring beyond the picture", {{"Pool 1", 1}, {"Ripple radius (1)", 0.2}, {"Ripple zone (1)", 0.1}}, {3, -2}}};
  for (const Still& s : still) {
    // A new operator per case, so that the settings of one do not pile up on the next.
    fxtest::OperatorHarness h2("DripOp", "DripPlugIn");
    h2.Connect("Input", *input);
    for (const Setting& setting : s.settings) h2.Set(setting.label, setting.value);
    h2.SetPoint("Centre (1)", s.centre1.first, s.centre1.second);
    const ImagePtr out = Render(h2, 2);
    ASSERT_TRUE(out) << s.name;
    EXPECT_TRUE(Same(*out, *flat)) << s.name;
  }
}

// ---- Rings

// Output pixel (j, i) reads the source positions of rows i, i + 1 and
// columns j - 1 .. j + 1, each made from the heights one pixel about it: a
// pixel with no ring within two pixels shows the input exactly. Inside the
// ring the picture moves.
TEST_F(Drip, APoolChangesOnlyThePixelsNearItsRing) {
  const int w = 120, h = 80;
  auto input = fxtest::TestPicture(w, h);
  drip.Connect("Input", *input);
  const float cx = 0.45f, cy = 0.55f;
  const double radius = 0.6 * 0.5, zone = 0.3;
  PoolOn(drip, 1, cx, cy, 0.6, zone, 30, 2);
  const ImagePtr out = Render(4);
  ASSERT_TRUE(out);
  // The same radii as BuildRippleProfiles gives: half the slider's 0.6 is 0.3, and a zone of 0.3
  // spreads it by 0.045 each way, to 0.255 and 0.345. With 119 steps across the picture the ring
  // runs from about 30 to 41 pixels from its centre.
  const double inner = radius * (1 - zone / 2), outer = radius * (1 + zone / 2);
  // Distance in image widths, as PoolHeightRow measures it, but in double precision. The vertical
  // is scaled by h / w; the pixel aspect is left out, that is, taken as 1.
  const auto dist = [&](int j, int i) {
    const double dx = static_cast<double>(j) / (w - 1) - cx;
    const double dy = (static_cast<double>(i) / (h - 1) - cy) * h / w;
    return std::sqrt(dx * dx + dy * dy);
  };
  int unchanged = 0, ring = 0, moved = 0;
  for (int i = 1; i <= h - 3; ++i)
    for (int j = 1; j <= w - 3; ++j) {
      // The window of two pixels each way follows from the reach described above: one pixel to the
      // source positions, one more to the heights behind them. The margin of 1e-4 keeps a pixel on
      // the very edge, where float and double may disagree, from being called clear of the ring.
      bool near_ring = false;
      for (int di = -2; di <= 2; ++di)
        for (int dj = -2; dj <= 2; ++dj) {
          const double d = dist(j + dj, i + di);
          near_ring |= d >= inner - 1e-4 && d <= outer + 1e-4;
        }
      const bool same = fxtest::PixelAt(*out, j, i) == fxtest::PixelAt(*input, j, i);
      if (!near_ring) {
        ASSERT_TRUE(same) << j << "," << i << " at " << dist(j, i);
        // Pixels fall into three groups: those clear of the ring must match exactly, those at
        // least 0.02 widths (about 2.4 pixels) inside its edges are counted, and those between are
        // not judged.
        ++unchanged;
      } else if (dist(j, i) > inner + 0.02 && dist(j, i) < outer - 0.02) {
        ++ring;
        moved += !same;
      }
    }
  // The first two counts guard against a loop that tested next to nothing. Three quarters of the
  // ring is asked for, not all of it, because a displaced sample can still land on an equal
  // colour.
  EXPECT_GT(unchanged, 2000);
  EXPECT_GT(ring, 300);
  EXPECT_GT(moved, ring * 3 / 4);
}

// ---- Matte

TEST_F(Drip, TheMattePullsTheSurfaceTowardHalfHeight) {
  const int w = 64, h = 48;
  auto input = fxtest::TestPicture(w, h);
  auto black = fxtest::MakeImage(w, h, Rgba{0, 0, 0, 255});
  // Black on the left, white on the right.
  auto halves = fxtest::MakeImage(w, h, [](int x, int) {
    return x < 32 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
  });
  drip.Connect("Input", *input);
  const ImagePtr flat = Render(2);

  // Black flattens any ring, to the flat water of 0.5.
  PoolOn(drip, 1, 0.5f, 0.5f, 0.6, 0.5, 40, 2);
  const ImagePtr rings = Render(2);
  // Without visible rings the comparisons with the flat picture below would hold for any matte.
  ASSERT_FALSE(Same(*rings, *flat));
  drip.Connect("Matte(optional)", *black);
  EXPECT_TRUE(Same(*Render(2), *rings));  // "Use matte" is off
  drip.Set("Use matte", 1);
  // A black matte puts the whole surface at 0.5 where flat water lies at 0. The pictures are equal
  // all the same, because a level surface shows the input whatever its height.
  EXPECT_TRUE(Same(*Render(2), *flat));
  drip.Set("Invert matte", 1);  // black inverted is white: the rings stay
  const ImagePtr inverted = Render(2);
  EXPECT_FALSE(Same(*inverted, *flat));

  // Flat water at 0 under a matte that is black on one side: a step from 0
  // to 0.5 down the middle, whose edge refracts; the rest shows the input.
  fxtest::OperatorHarness plain("DripOp", "DripPlugIn");
  plain.Connect("Input", *input);
  plain.Connect("Matte(optional)", *halves);
  EXPECT_TRUE(Same(*Render(plain, 2), *flat));
  // No pool is on here, so the matte alone shapes the surface.
  plain.Set("Use matte", 1);
  const ImagePtr stepped = Render(plain, 2);
  for (int i = 1; i <= h - 3; ++i)
    for (int j = 1; j <= w - 3; ++j) {
      // The step lies between columns 31 and 32. A pixel depends on heights up to two columns
      // away, so columns 30 to 33 can change; 29 is left out as a margin.
      if (j >= 29 && j <= 33) continue;
      ASSERT_EQ(fxtest::PixelAt(*stepped, j, i), fxtest::PixelAt(*input, j, i)) << j << "," << i;
    }
  int moved = 0;
  // Column 31 is the last black one, right beside the step. More than 24 of its 45 interior rows
  // have to differ.
  for (int i = 1; i <= h - 3; ++i) moved += fxtest::PixelAt(*stepped, 31, i) != fxtest::PixelAt(*input, 31, i);
  EXPECT_GT(moved, h / 2);
}

TEST_F(Drip, AMatteOfAnotherSizeShowsTheMismatchPicture) {
  auto input = fxtest::TestPicture(40, 30);
  // One row short is enough to count as another size. The expected picture is drawn at the input's
  // 40 x 30, and Showers shows that it replaces the effect altogether.
  auto small = fxtest::MakeImage(40, 29, Rgba{255, 255, 255, 255});
  drip.Connect("Input", *input);
  drip.Connect("Matte(optional)", *small);
  Showers(drip);
  auto mismatch = fxtest::MakeImage(40, 30);
  fx::SizeMismatchPicture(*mismatch);
  EXPECT_TRUE(Same(*Render(3), *mismatch));  // whether the matte is used or not
  drip.Set("Use matte", 1);
  EXPECT_TRUE(Same(*Render(3), *mismatch));
}

// ---- Light and aberration

// On flat water the highlight is ((1 + z) / |L|)^gloss x brightness x 255
// with L = (j - light x, i - light y, 1 + z) and z = W x "Light Z position"
// / 720, added to the black input in the light's colour.
TEST_F(Drip, TheLightStandsAtItsHeightInImageWidths) {
  for (int w : {720, 1440}) {
    SCOPED_TRACE(w);
    const int h = 8;
    auto black = fxtest::MakeImage(w, h, Rgba{0, 0, 0, 255});
    fxtest::OperatorHarness lit("DripOp", "DripPlugIn");
    lit.Connect("Input", *black);
    // Brightness 0.9 peaks at 229.5, short of 255, so clipping cannot hide a wrong height. The low
    // glossiness makes the light fall off slowly enough to be measured some pixels out.
    lit.Set("Light brightness", 0.9);
    lit.Set("Glossiness", 2);
    lit.Set("Light green", 0.5);
    lit.Set("Light blue", 0);
    lit.SetPoint("Light position", 0.5f, 0.5f);
    const ImagePtr out = Render(lit, 3);
    ASSERT_TRUE(out);
    // Two widths tell a height that scales with the image from a fixed one: z is 0.5 at 720 and 1
    // at 1440. One pixel right of and below the light, the squared cosine is 2.25 / 4.25 at 720
    // and 4 / 6 at 1440, for a red of 121 against 153.
    const double z = w * 0.5 / 720, lx = w * 0.5, ly = h * 0.5;
    for (int j : {w / 2 - 3, w / 2, w / 2 + 1, w / 2 + 40}) {
      for (int i : {2, 4, 5}) {
        const double dx = j - lx, dy = i - ly;
        const double c = (1 + z) / std::sqrt(dx * dx + dy * dy + (1 + z) * (1 + z));
        const double g = std::pow(c, 2) * 0.9 * 255;
        const Rgba p = fxtest::PixelAt(*out, j, i);
        // One level of slack, since the expected value is floored from double precision and may
        // fall on the other side of a whole number.
        EXPECT_NEAR(p.r, std::floor(g), 1) << j << "," << i;
        EXPECT_NEAR(p.g, std::floor(g * 0.5), 1) << j << "," << i;
        EXPECT_EQ(p.b, 0);
        EXPECT_EQ(p.a, 255);
      }
    }
  }
}

// Aberration is used as it is: on above 0.0001, where the channels are
// refracted at different depths.
TEST_F(Drip, AberrationAboveATenThousandth) {
  auto input = fxtest::TestPicture(64, 48);
  drip.Connect("Input", *input);
  PoolOn(drip, 1, 0.5f, 0.5f, 0.8, 0.5, 30, 2);
  const ImagePtr plain = Render(2);
  // Exactly the threshold, where aberration must still be off; the next setting, just above it,
  // must already show.
  drip.Set("Chromatic aberration", 0.0001);
  EXPECT_TRUE(Same(*Render(2), *plain));
  drip.Set("Chromatic aberration", 0.0002);
  const ImagePtr split = Render(2);
  EXPECT_FALSE(Same(*split, *plain));
  // A far larger setting, so that the channels part widely enough for the counts of changed pixels
  // to be ranked.
  drip.Set("Chromatic aberration", 0.05);
  const ImagePtr wide = Render(2);
  int red_moved = 0, blue_moved = 0;
  for (int i = 0; i < 48; ++i)
    for (int j = 0; j < 64; ++j) {
      red_moved += fxtest::PixelAt(*wide, j, i).r != fxtest::PixelAt(*plain, j, i).r;
      blue_moved += fxtest::PixelAt(*wide, j, i).b != fxtest::PixelAt(*plain, j, i).b;
    }
  EXPECT_GT(red_moved, 100);
  EXPECT_GT(blue_moved, red_moved);  // blue lies three steps deep, red one
}

// ---- Bands, aborts, sizes and failures

TEST_F(Drip, TheSamePictureForAnyBandCount) {
  const int h = 30;
  auto input = fxtest::TestPicture(41, h);
  drip.Connect("Input", *input);
  Showers(drip);
  drip.Set("Use matte", 1);
  auto matte = fxtest::MakeImage(41, h, [](int x, int y) {
    // The grey varies along both rows and columns, so a band that read the matte from the wrong
    // row would show. The sum reaches 40 x 7 + 29 x 3 = 367, hence the remainder.
    const auto v = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
    return Rgba{v, v, v, 255};
  });
  drip.Connect("Matte(optional)", *matte);
  const ImagePtr reference = Render(1);
  ASSERT_TRUE(reference);
  // With 30 rows, 7 bands do not divide evenly, 29 leaves one row over, 30 gives a row to each
  // band and 60 asks for more bands than there are rows.
  for (int bands : {3, 7, h - 1, h, 2 * h}) EXPECT_TRUE(Same(*Render(bands), *reference)) << bands;
  EXPECT_TRUE(Same(*drip.Run(fxtest::Sequential(5)).image, *reference));
}

TEST_F(Drip, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto input = fxtest::TestPicture(40, 30);
  drip.Connect("Input", *input);
  Showers(drip);
  const ImagePtr reference = Render(3);
  // Taken after the reference render, so the input and the reference are part of the baseline. Any
  // image that a stopped render left behind would raise the count.
  const long images = fxtest::LiveImages();
  // In the height pass, the first refraction pass and the last resampling.
  for (long rows : {5L, 30L + 12L, 5 * 30L + 20L}) {
    fxtest::RunOptions options = fxtest::Bands(3);
    // Rows are counted across passes of 30: 5 stops in the first pass, 42 in the second and 170 in
    // the sixth. An abort is not an error, so the run still reports ok and simply has no image.
    options.abort_after_rows = rows;
    fxtest::RunResult result = drip.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.image) << rows;
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  for (long chunks : {0L, 1L, 4L}) {
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_chunks = chunks;
    EXPECT_FALSE(drip.Run(options).image) << chunks;
  }
  // The same operator must render as before: a stopped run leaves nothing in its parameter block
  // that the next one picks up.
  EXPECT_TRUE(Same(*Render(3), *reference));
}

// Below three columns or two rows there is nothing to refract: the input is
// passed through; from 3 x 2 the renderer fills every pixel.
TEST_F(Drip, SmallImages) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 5}, std::pair{5, 1}, std::pair{2, 2}, std::pair{1, 9},
                      std::pair{3, 2}, std::pair{3, 3}, std::pair{4, 2}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto input = fxtest::TestPicture(w, h);
    fxtest::OperatorHarness tiny("DripOp", "DripPlugIn");
    tiny.Connect("Input", *input);
    // With lit rings switched on, an output equal to the input can only come from the
    // pass-through.
    Showers(tiny);
    for (int bands : {1, 4}) {
      const ImagePtr out = Render(tiny, bands);
      ASSERT_TRUE(out);
      // The first five sizes take this branch. For 3 x 2 and up the test relies on the checks
      // inside Render, without saying what the picture should look like.
      if (w < 3 || h < 2) {
        EXPECT_TRUE(Same(*out, *input));
      }
    }
  }
}

// Work memory that cannot be had passes the input through; the operator's
// own block is never allocated per render.
TEST_F(Drip, OutOfMemoryPassesTheInputThrough) {
  auto input = fxtest::TestPicture(24, 18);
  drip.Connect("Input", *input);
  Showers(drip);
  const ImagePtr full = Render(1);
  // If the effect did not show, a pass-through could not be told from a finished render.
  ASSERT_FALSE(Same(*full, *input));
  // Each turn makes the n-th non-throwing allocation fail, until a render completes without
  // reaching its n-th. Eight allocations mean eight pass-throughs and a full picture at n = 9; 64
  // is just a bound on the loop. A renderer that takes more or fewer work buffers needs a new
  // count below.
  int passed_through = 0;
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    fxtest::FailNothrowAllocation(n);
    fxtest::RunResult result = drip.Run(fxtest::Sequential(3));
    // Zero left means that the armed failure was reached. It has to be read before the next line
    // disarms the counter.
    const bool failed = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    ASSERT_TRUE(result.image) << result.error;
    if (!failed) {
      EXPECT_TRUE(Same(*result.image, *full));
      break;
    }
    EXPECT_TRUE(Same(*result.image, *input));
    ++passed_through;
  }
  EXPECT_EQ(passed_through, 8);  // the table, its record, the two source maps and four planes
}

// Values a flow can hold beyond the sliders render a whole picture.
TEST_F(Drip, OutOfRangeValuesGiveADefinedPicture) {
  auto input = fxtest::TestPicture(24, 18);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double value;
  };
  // One bad value at a time on an otherwise working, lit pool. Several are stopped by comparisons
  // that are false for NaN or for reversed radii: a NaN radius is not above 0 and leaves the pool
  // disabled, and a zone of -2 puts outer below inner, so PoolHeightRow skips the ring.
  const Case cases[] = {{"Ripple radius (1)", 1e300}, {"Ripple radius (1)", nan}, {"Ripple radius (1)", -3},
                        {"Ripple zone (1)", 1e30},    {"Ripple zone (1)", -2},    {"Ripple zone (1)", nan},
                        {"Height (1)", 1e300},        {"Height (1)", -inf},       {"Height (1)", nan},
                        {"Ripples (1)", 1e12},        {"Ripples (1)", nan},       {"Ripples (1)", -4},
                        {"Refractive index", 0},      {"Refractive index", -1e9}, {"Refractive index", nan},
                        {"Light brightness", 1e30},   {"Light brightness", nan},  {"Glossiness", -1e6},
                        {"Glossiness", nan},          {"Light Z position", -1},   {"Light Z position", 1e300},
                        {"Contrast", -5},             {"Contrast", inf},          {"Chromatic aberration", 1e30},
                        {"Chromatic aberration", nan}, {"", 7},                   {"", -1},
                        {"", nan},                    {"Light red", 1e9},         {"Pool 1", nan}};
  for (const Case& c : cases) {
    fxtest::OperatorHarness h("DripOp", "DripPlugIn");
    h.Connect("Input", *input);
    PoolOn(h, 1, 0.5f, 0.5f, 0.8, 0.5, 30, 2);
    h.Set("Light brightness", 0.5);
    // Set last, so that it overrides what PoolOn and the brightness line have just written.
    h.Set(c.label, c.value);
    // What is asked for is a complete picture, not a particular one: Render checks that the run
    // succeeded and looks for poison pixels.
    EXPECT_TRUE(Render(h, 3)) << c.label << " " << c.value;
  }
  // Points are tried apart from the numbers because they are set through another call. For the
  // ring, an infinite y gives an infinite row distance, which is never within the outer radius,
  // and a NaN x fails the distance test at each pixel.
  const std::pair<float, float> far[] = {{1e30f, 0.5f}, {-1e30f, -1e30f}, {std::nanf(""), 0.5f}, {0.5f, INFINITY}};
  for (const char* label : {"Centre (1)", "Light position"}) {
    for (auto [x, y] : far) {
      fxtest::OperatorHarness h("DripOp", "DripPlugIn");
      h.Connect("Input", *input);
      PoolOn(h, 1, 0.5f, 0.5f, 0.8, 0.5, 30, 2);
      h.Set("Light brightness", 0.5);
      h.SetPoint(label, x, y);
      EXPECT_TRUE(Render(h, 2)) << label << " " << x << "," << y;
    }
  }
}

TEST_F(Drip, WithoutAnInputNothingIsRendered) {
  fxtest::RunResult result = drip.Run(fxtest::Bands(2));
  EXPECT_FALSE(result.image);
}

// ---- Reset

TEST_F(Drip, ResetSetsEveryDefaultInPanelOrderAsOneStep) {
  drip.Doc().ClearLog();
  drip.Change("Reset Drip", 1, 4);
  // The button's own change is logged first, before the undo step opens, and so is not part of
  // what the step records.
  std::vector<std::string> expected = {"SetValueAt Reset Drip 1 @4 flag 1", "StartUndo Reset Drip"};
  // Every write carries the time of the click, 4, instead of going to time 0.
  const auto value = [&](const std::string& label, double v) {
    expected.push_back("SetValueAt " + label + " " + Shown(v) + " @4 flag 1");
  };
  const auto point = [&](const std::string& label, float x, float y) {
    expected.push_back("SetValueAt " + label + " " + Shown(x) + "," + Shown(y) + " @4 flag 1");
  };
  const struct {
    float cx, cy;
    double radius, zone, height;
  } pools[] = {{0.5f, 0.5f, 0.6, 0.3, 5}, {0.032f, 0.968f, 1, 0.5, 5}, {0.968f, 0.968f, 0.6, 0.5, 5},
               {0.968f, 0.032f, 0.8, 0.5, 5}, {0.032f, 0.032f, 1, 0.5, 1.5}};
  for (int k = 1; k <= 5; ++k) {
    const std::string n = " (" + std::to_string(k) + ")";
    value("Pool " + std::to_string(k), 0);
    point("Centre" + n, pools[k - 1].cx, pools[k - 1].cy);
    value("Ripple radius" + n, pools[k - 1].radius);
    value("Ripple zone" + n, pools[k - 1].zone);
    value("Height" + n, pools[k - 1].height);
    value("Ripples" + n, 1);
    // The shared controls follow pool 1, as in the panel, so the pools cannot be written in one
    // run.
    if (k == 1) {
      value("Use matte", 0);
      value("Invert matte", 0);
      value("", 0);
      value("Refractive index", 1.45);
      value("Light brightness", 0);
      point("Light position", 0.7f, 0.3f);
      value("Light Z position", 0.5);
      value("Glossiness", 45);
      value("Contrast", 1);
      value("Light red", 1);
      value("Light green", 1);
      value("Light blue", 1);
      value("Chromatic aberration", 0);
    }
  }
  expected.push_back("EndUndo 1");
  expected.push_back("NotifyChanged Reset Drip @4");
  EXPECT_THAT(drip.Doc().Log(), ElementsAreArray(expected));
  ASSERT_EQ(drip.Doc().UndoSteps().size(), 1u);
  EXPECT_EQ(drip.Doc().UndoSteps()[0].label, "Reset Drip");
  // Five pools of six values and 13 shared ones. All of them sit in a single step, so one undo
  // brings everything back.
  EXPECT_EQ(drip.Doc().UndoSteps()[0].changes.size(), 43u);

  // Any notification resets.
  drip.Doc().ClearLog();
  auto* number = new Number(2);
  // Called straight on the operator, so the log has no leading entry for the control itself. That
  // leaves the 43 values, the start and end of the undo step and the closing notification: 46
  // lines.
  drip.Op().NotifyChanged(&drip.In("Height (3)"), number, 7);
  number->Recycle();
  ASSERT_EQ(drip.Doc().Log().size(), 46u);
  EXPECT_EQ(drip.Doc().Log()[0], "StartUndo Reset Drip");
  EXPECT_EQ(drip.Doc().Log()[1], "SetValueAt Pool 1 0 @7 flag 1");
  EXPECT_EQ(drip.Doc().Log().back(), "NotifyChanged Height (3) @7");

  // While the document is busy nothing happens.
  drip.Doc().ClearLog();
  // The one entry left is the button's own change; no undo step may be opened and no value
  // written.
  drip.Doc().DocumentBusy = 1;
  drip.Change("Reset Drip", 1, 4);
  EXPECT_THAT(drip.Doc().Log(), ElementsAre("SetValueAt Reset Drip 1 @4 flag 1"));
}

// ---- Pinned pictures

TEST(DripPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool showers;
    std::uint64_t hash;
  };
  // The flat default and the lit rings, each as one band and as seven, which do not divide the 64
  // rows evenly. Both band counts share a hash, so these values pin the exact output and its
  // independence of the split together. A deliberate change to the rendering arithmetic calls for
  // new values.
  for (const Case& c : {Case{false, 10384091744424944165u}, Case{true, 6785684510507957232u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness drip{"DripOp", "DripPlugIn"};
      drip.Connect("Input", *input);
      if (c.showers) {
        Drip::Showers(drip);
      }
      fxtest::RunResult result = drip.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "showers " << c.showers << ", " << bands << " bands";
    }
  }
}

}  // namespace
