/*
 * Drives GlintOp through the test harness and checks its registration and panel, the light it
 * adds, and its behaviour under bands, aborts and failed allocations. Most tests make an input
 * image, connect it to an operator wrapped with its settings, and compare the output bytes of two
 * runs. Render uses a new operator for each call, whereas tests about repeated runs keep one Glint
 * and call Frame on it. The failure tests read global counts of live objects before the runs they
 * judge, and an armed allocation failure has to be disarmed before a normal render.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;

// Used as an input value to check how settings that are not numbers are read; as a number of
// sides, for instance, it must render like 3.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An input and its value; the points "Source" and "Destination" take x, y.
struct Setting {
  const char* label;
  double value;
  // Read only for the two points, so number settings leave it out; {"Source", 0.3} alone would
  // mean the point (0.3, 0).
  double y = 0;
};
using Settings = std::vector<Setting>;

// One operator with one connected image, which can be run repeatedly. Inputs not named in the
// settings are left untouched, and the tests keep the image alive for as long as the Glint.
struct Glint {
  fxtest::OperatorHarness glint{"GlintOp", "GlintPlugIn"};

  explicit Glint(Image& input, const Settings& settings = {}) {
    glint.Connect("Input", input);
    for (const Setting& s : settings) {
      // Held as a string so that == compares the text; on the plain const char* it would compare
      // addresses.
      const std::string label = s.label;
      if (label == "Source" || label == "Destination") {
        // The largest coordinates tested, 1e30, still fit a float, and NaN stays NaN in the
        // conversion.
        glint.SetPoint(label, static_cast<float>(s.value), static_cast<float>(s.y));
      } else {
        // Takes labels such as "Edge boost" as well as ids such as "SRed" or "EBlu". The ids
        // matter for the colours, because "Red", "Green" and "Blue" each label two inputs.
        glint.Set(label, s.value);
      }
    }
  }
  // Expects rather than asserts, since gtest's fatal assertions need a function returning void. A
  // failed run is therefore reported but its image is still returned, possibly null, so callers
  // assert the pointer before they dereference it.
  fxtest::ImagePtr Frame(const fxtest::RunOptions& options = fxtest::Bands(3)) {
    fxtest::RunResult result = glint.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    // A member of a local variable is not moved implicitly on return, hence the explicit move.
    return std::move(result.image);
  }
};

// The operator is a temporary that dies with the return statement, so no state passes from one
// Render to the next and only the image survives.
fxtest::ImagePtr Render(Image& input, const Settings& settings = {}, const fxtest::RunOptions& options = fxtest::Bands(3)) {
  return Glint(input, settings).Frame(options);
}

// Seeding first makes the bytes depend on the arguments alone, whatever drew from the shared
// generator before. Alpha is random as well.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::srand(seed);
  return fxtest::MakeImage(width, height, [](int, int) {
    auto byte = [] { return static_cast<std::uint8_t>(crt::rand() & 0xFF); };
    // Braces evaluate their elements from left to right, so the four draws always fall in the same
    // order; function arguments would give no such guarantee.
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

// Every channel of every pixel at or above the input's: light only adds.
void ExpectOnlyLightAdded(const Image& input, const Image& output) {
  const std::vector<std::uint8_t> in = fxtest::Bytes(input), out = fxtest::Bytes(output);
  // Guards the indexing of out below. A mismatch ends this helper, not the test that called it.
  ASSERT_EQ(in.size(), out.size());
  // Counted instead of expected byte by byte, so a darkened picture gives one failure with a
  // total. Equal bytes pass, which covers channels already at 255.
  long below = 0;
  for (std::size_t i = 0; i < in.size(); ++i) below += out[i] < in[i];
  EXPECT_EQ(below, 0);
}

// ---- Registration and the panel

TEST(GlintRegistration, LoadingRegistersTheClassAndUnloadingRemovesIt) {
  fxtest::ExpectRegisteredAs("GlintOp", fx::OperatorInfoFor("GlintPlugIn"), 0x80010071u,
                             {.name = "Glint",
                              .short_name = "Gln",
                              .description = "For lens flare spot simulation",
                              .package = "Tray1",
                              .order_code = 0x01010108u});
}

TEST(GlintPanel, InputsAndOutputAsDeclared) {
  // Built without Glint, because the inputs are to be seen as declared, with nothing connected or
  // set.
  fxtest::OperatorHarness glint{"GlintOp", "GlintPlugIn"};
  const Operator& op = glint.Op();
  // 18 rows below plus the image input. Fatal, as the following lines index into the list.
  ASSERT_EQ(op.Inputs().size(), 19u);
  // Both pointers are needed before the table, because each point is expected to be attached to
  // the other.
  Input* source = op.Inputs()[0].get();
  Input* destination = op.Inputs()[1].get();
  // The upper end is a range tag, not the InpHighLimit the colours carry; later tests set values
  // such as Brightness 1e6, far above it.
  const auto slider = [](double low, double high, double def) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(high), InpDefault(def)};
  };
  const TagList check{InpPanelControl(CheckBoxControl), Tag10000002(0), Tag10000006(2)};
  // Built tag by tag because only the first colour of a group has a title: colour(1, 0, "Start
  // color") adds one, colour(1, 1) does not.
  const auto colour = [](int group, int index, const char* title = nullptr) {
    TagList t{InpPanelControl(ColourControl)};
    if (title) t.Add(InpGroupTitle(title));
    t.Add(InpGroup(group));
    t.Add(InpGroupIndex(index));
    t.Add(InpLowLimit(0));
    t.Add(InpHighLimit(1));
    t.Add(InpDefault(1));
    return t;
  };
  struct Row {
    const char* label;
    const char* id;
    std::uint32_t type;
    TagList tags;
  };
  // Row i is compared with input i, so the table must keep the order in which the operator adds
  // its inputs.
  const Row rows[] = {
      {"Source", "Sour", PointType,
       TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.1), InpDefaultY(0.1),
               InpAttachedTo(destination)}},
      {"Destination", "Dest", PointType,
       TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl), InpDefaultX(0.9), InpDefaultY(0.9),
               InpAttachedTo(source)}},
      {"Source radius", "Radi", NumberType, slider(0.01, 2, 0.2)},
      {"Source sides", "Side", NumberType, slider(3, 80, 5)},
      {"Min. scale", "MinS", NumberType, slider(5, 200, 20)},
      {"Max. scale", "MaxS", NumberType, slider(10, 3000, 600)},
      {"Brightness", "Brig", NumberType, slider(10, 1000, 100)},
      {"Max. saturation", "Satt", NumberType, slider(5, 100, 50)},
      {"Defocus", "Defo", NumberType, slider(10, 1000, 100)},
      {"Lens type:", "Lens", NumberType,
       TagList{InpPanelControl(ComboControl), InpComboEntry("Angulon 21mm"), InpComboEntry("Summicron 35mm"),
               InpComboEntry("Summilux 50mm"), InpComboEntry("Tele-Elmar 135mm")}},
      {"Edge boost", "Edge", NumberType, check},
      {"Colour override", "Bias", NumberType, check},
      {"Red", "SRed", NumberType, colour(1, 0, "Start color")},
      {"Green", "SGre", NumberType, colour(1, 1)},
      {"Blue", "SBlu", NumberType, colour(1, 2)},
      {"Red", "ERed", NumberType, colour(2, 0, "End color")},
      {"Green", "EGre", NumberType, colour(2, 1)},
      {"Blue", "EBlu", NumberType, colour(2, 2)},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Input& in = *op.Inputs()[i];
    // Traces the id, as the label would not tell the two "Red" inputs apart.
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(in.Label(), rows[i].label);
    EXPECT_EQ(FourCCText(in.Id()), rows[i].id);
    EXPECT_EQ(in.Type(), rows[i].type);
    EXPECT_EQ(in.Tags(), rows[i].tags);
  }
  // A fatal failure inside the helper would only leave the helper; the wrapper ends this test too.
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectImageInputAndOutput(op, "Input", "Output"));
  const std::vector<std::string>& log = op.ConstructionLog();
  // Guards begin() + 3 and back() below.
  ASSERT_GE(log.size(), 3u);
  // Source is attached to Destination, which is added after it, so its attributes are set in a
  // third step once both inputs exist.
  EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 3),
              ElementsAre("AddInput Source", "AddInput Destination", "SetAttrs Source"));
  EXPECT_EQ(log.back(), "AddOutput Output");
  EXPECT_EQ(op.BaseWordA, 2u);
  EXPECT_EQ(op.BaseWordB, 0u);
}

TEST(GlintPanel, ASavedFlowRendersTheSame) {
  auto input = RandomImage(30, 20, 2);
  // Covers a point, a combo, a check box and a slider. The point and the 7 sides differ from the
  // panel defaults of (0.1, 0.1) and 5, so losing them can show in the picture.
  Glint first(*input, {{"Source", 0.3, 0.2}, {"Lens type:", 2}, {"Edge boost", 1}, {"Source sides", 7}});
  auto before = first.Frame();
  const auto record = first.glint.Save();
  first.glint.Reload(record);
  // Only the image is connected again. The settings are not repeated, so the second frame depends
  // on what the record brought back.
  first.glint.Connect("Input", *input);
  auto after = first.Frame();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(fxtest::Bytes(*after), fxtest::Bytes(*before));
}

// ---- The picture

// Ghosts that all fall outside the picture leave it as it was, alpha too.
TEST(GlintPicture, GhostsOffThePictureLeaveItUnchanged) {
  auto input = RandomImage(33, 21, 3);
  // Points are fractions of the picture size: 3 lies two whole pictures past the far edge, and -2
  // lies two before the near one.
  for (const Settings& s : {Settings{{"Source", 3, 3}, {"Destination", 3, 3}},
                            Settings{{"Source", -2, 0.5}, {"Destination", -2, 0.5}, {"Lens type:", 3}}}) {
    for (int bands : {1, 4}) {
      auto out = Render(*input, s, fxtest::Bands(bands));
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
    }
  }
  // The control: at the defaults light does reach the picture, so the equality above cannot come
  // from an operator that never draws.
  auto lit = Render(*input);
  ASSERT_TRUE(lit);
  EXPECT_NE(fxtest::Bytes(*lit), fxtest::Bytes(*input));
}

// Values read as the panel rounds or limits them.
TEST(GlintPicture, RoundedAndLimitedValues) {
  auto input = RandomImage(40, 30, 4);
  // Pairs with same = false show that an input has an effect; without them the equal pairs would
  // also pass if the value were ignored.
  struct Case {
    Setting a, b;
    bool same;
  };
  // Sides 2.4 ends at the minimum of 3, and 4.5 rounds up to 5, yet a check box at 0.5 still
  // counts as off. A lens outside 0 to 3 falls back to 1, not to the nearest end: both 7 and -2
  // give 1. Saturation is held to 0 to 100, although its slider starts at 5.
  const Case cases[] = {
      {{"Source sides", 2.4}, {"Source sides", 3}, true},
      {{"Source sides", 4.5}, {"Source sides", 5}, true},
      {{"Source sides", 100}, {"Source sides", 80}, true},
      {{"Source sides", kNaN}, {"Source sides", 3}, true},
      {{"Source sides", 3}, {"Source sides", 4}, false},
      {{"Lens type:", 7}, {"Lens type:", 1}, true},
      {{"Lens type:", -2}, {"Lens type:", 1}, true},
      {{"Lens type:", 2.6}, {"Lens type:", 3}, true},
      {{"Lens type:", 3}, {"Lens type:", 1}, false},
      {{"Lens type:", 0}, {"Lens type:", 2}, false},
      {{"Max. saturation", 1000}, {"Max. saturation", 100}, true},
      {{"Max. saturation", -50}, {"Max. saturation", 0}, true},
      {{"Max. saturation", 100}, {"Max. saturation", 50}, false},
      {{"Edge boost", 0.5}, {"Edge boost", 0}, true},
      {{"Edge boost", 0.51}, {"Edge boost", 1}, true},
      {{"Edge boost", 1}, {"Edge boost", 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a.label << " " << c.a.value << " / " << c.b.value);
    // Both renders share the source point, so the two differ only in the setting under test.
    auto a = Render(*input, {c.a, {"Source", 0.3, 0.25}});
    auto b = Render(*input, {c.b, {"Source", 0.3, 0.25}});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(fxtest::Bytes(*a) == fxtest::Bytes(*b), c.same);
  }
}

// Without the override the ghost colours follow their fixed hues whatever
// the colours; with it, white start and end colours give hue 0, so every
// ghost is tinted red (green and blue alike); green ones tint green.
TEST(GlintPicture, ColoursOnlyCountWithTheOverride) {
  // On black, any colour in the output comes from the ghosts.
  auto black = fxtest::MakeImage(48, 36, Rgba{0, 0, 0, 255});
  // SGre and EGre keep their default of 1, which leaves pure green at both ends.
  const Settings green = {{"SRed", 0}, {"SBlu", 0}, {"ERed", 0}, {"EBlu", 0}};
  auto plain = Render(*black);
  auto tinted = Render(*black, green);
  ASSERT_TRUE(plain && tinted);
  EXPECT_EQ(fxtest::Bytes(*tinted), fxtest::Bytes(*plain));

  auto white = Render(*black, {{"Colour override", 1}});
  ASSERT_TRUE(white);
  // Counts clearly red pixels, since a picture left black would satisfy both comparisons in the
  // loop.
  long lit = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 48; ++x) {
      const Rgba p = fxtest::PixelAt(*white, x, y);
      EXPECT_EQ(p.g, p.b) << x << "," << y;
      EXPECT_GE(p.r, p.g) << x << "," << y;
      lit += p.r > p.g;
    }
  }
  EXPECT_GT(lit, 20);
  Settings green_override = green;
  green_override.push_back({"Colour override", 1});
  auto greens = Render(*black, green_override);
  ASSERT_TRUE(greens);
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 48; ++x) {
      const Rgba p = fxtest::PixelAt(*greens, x, y);
      // Not strictly greater, because pixels no ghost reaches stay black with equal channels.
      EXPECT_GE(p.g, p.r) << x << "," << y;
      EXPECT_GE(p.g, p.b) << x << "," << y;
    }
  }
}

// A channel whose plane holds four times 255 or more saturates; alpha rises
// by the light's luminance.
TEST(GlintPicture, BrightGhostsSaturate) {
  auto grey = fxtest::MakeImage(40, 30, Rgba{100, 100, 100, 10});
  auto out = Render(*grey, {{"Brightness", 1e6}, {"Source", 0.5, 0.5}, {"Destination", 0.5, 0.5}});
  ASSERT_TRUE(out);
  // The shared point (0.5, 0.5) of a 40 x 30 picture is pixel (20, 15), where the ghosts are
  // centred.
  EXPECT_EQ(fxtest::PixelAt(*out, 20, 15), (Rgba{255, 255, 255, 255}));
  // The slider's lowest brightness must add light without filling a channel, so red and alpha both
  // end strictly between their input value and 255.
  auto dim = Render(*grey, {{"Brightness", 10}, {"Source", 0.5, 0.5}, {"Destination", 0.5, 0.5}});
  ASSERT_TRUE(dim);
  const Rgba p = fxtest::PixelAt(*dim, 20, 15);
  EXPECT_GT(p.r, 100);
  EXPECT_LT(p.r, 255);
  EXPECT_GT(p.a, 10);
  EXPECT_LT(p.a, 255);
}

// Values far outside the panel's ranges, or not numbers, give a picture,
// fully written, that only adds light.
TEST(GlintPicture, ExtremeValuesGiveADefinedPicture) {
  auto input = RandomImage(24, 18, 5);
  // Besides NaN and wrong signs, these include coordinates of 1e30, which fit a float although
  // their squares do not. A negative brightness must not darken the picture either.
  const Settings cases[] = {
      {{"Brightness", 1e12}},
      {{"Brightness", -500}},
      {{"Brightness", kNaN}},
      {{"Defocus", 1e12}},
      {{"Defocus", kNaN}},
      {{"Defocus", -100}},
      {{"Source radius", kNaN}},
      {{"Source radius", 1e30}},
      {{"Source radius", 0}},
      {{"Source radius", -0.5}, {"Edge boost", 1}},
      {{"Max. scale", 1e30}},
      {{"Min. scale", -1e30}},
      {{"Max. scale", 0}, {"Min. scale", 0}},
      {{"Source", kNaN, 0.5}},
      {{"Source", 1e30, -1e30}, {"Destination", -1e30, 1e30}},
      {{"Source", 0.5, 0.5}, {"Destination", 1e9, 0.5}},
      {{"Red", kNaN}, {"EBlu", 1e9}, {"Colour override", 1}},
      {{"Max. saturation", 1e9}, {"Brightness", 1000}, {"Edge boost", 1}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto out = Render(*input, cases[i]);
    ASSERT_TRUE(out);
    // Needed beside the comparison below, which unwritten bytes could pass by happening to be
    // high.
    EXPECT_EQ(fxtest::PoisonPixels(*out), 0);
    ExpectOnlyLightAdded(*input, *out);
  }
}

// A source on its destination with equal scales and a plane surface of
// coefficient 1 makes a ghost no larger than its source: lit evenly, never
// a division by zero.
TEST(GlintPicture, AGhostTheSizeOfItsSource) {
  auto black = fxtest::MakeImage(32, 32, Rgba{0, 0, 0, 0});
  const Settings s = {{"Source", 0.5, 0.5}, {"Destination", 0.5, 0.5}, {"Min. scale", 100}, {"Max. scale", 100},
                      {"Lens type:", 1},    {"Source radius", 1}};
  auto out = Render(*black, s);
  ASSERT_TRUE(out);
  ExpectOnlyLightAdded(*black, *out);
  // An all-black output would pass the check above, so the centre pixel, 0.5 x 32 = 16 each way,
  // must be lit.
  EXPECT_GT(fxtest::PixelAt(*out, 16, 16).r, 0);
}

// ---- Bands

// The same picture for any band count, with and without the edge boost:
// every band fans the ghost clipped to the whole picture.
TEST(GlintBands, SamePictureForAnyBandCount) {
  auto input = RandomImage(41, 29, 6);
  const Settings cases[] = {
      {},
      {{"Edge boost", 1}},
      {{"Edge boost", 1}, {"Source sides", 6}, {"Lens type:", 0}, {"Source", 0.2, 0.35}},
      {{"Edge boost", 1}, {"Source sides", 4}, {"Source", 0.5, 0.5}, {"Destination", 0.5, 0.5}, {"Lens type:", 2}},
      {{"Colour override", 1}, {"SRed", 0}, {"EBlu", 0}, {"Source radius", 0.6}, {"Defocus", 30}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Glint glint(*input, cases[i]);
    // The one-band picture is the reference. Checking it for poison covers the other runs as well,
    // since they must equal it byte for byte.
    auto one = glint.Frame(fxtest::Bands(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
    // With 29 rows, 2, 3 and 7 bands divide unevenly, 29 matches the row count and 34 exceeds it.
    // The last entry leaves the run options at their defaults.
    for (const auto& options : {fxtest::Bands(2), fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(29),
                                fxtest::Bands(34), fxtest::Sequential(5), fxtest::RunOptions{}}) {
      auto out = glint.Frame(options);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one)) << options.num_proc_zq.value_or("(unset)");
    }
  }
}

// Far down a tall picture (supersampled rows beyond 10000) the ghosts are
// filled as anywhere else: every ghost of rays down the axis is centred on
// the source, so the lit rows of its column are one run about it.
TEST(GlintBands, TallPicturesFillFarDown) {
  // The centre is at row 0.95 x 5600 = 5320; with two supersampled rows to a pixel row that is
  // 10640, past the 10000 mark.
  const int w = 64, h = 5600;
  auto black = fxtest::MakeImage(w, h, Rgba{0, 0, 0, 0});
  const Settings s = {{"Source", 0.5, 0.95}, {"Destination", 0.5, 0.95}, {"Lens type:", 1}, {"Min. scale", 400},
                      {"Max. scale", 400}};
  Glint glint(*black, s);
  auto one = glint.Frame(fxtest::Bands(1));
  auto seven = glint.Frame(fxtest::Bands(7));
  ASSERT_TRUE(one && seven);
  EXPECT_EQ(fxtest::Bytes(*seven), fxtest::Bytes(*one));
  // top is the first lit row, bottom the last row of that first run, and holes counts lit rows
  // after it has ended. For dark, lit, lit, dark, lit the scan gives top 1, bottom 2, holes 1.
  int top = -1, bottom = -1, holes = 0;
  for (int y = 0; y < h; ++y) {
    if (fxtest::PixelAt(*one, w / 2, y).r == 0) {
      if (top >= 0 && bottom < 0) bottom = y - 1;
      if (bottom >= 0) continue;
    } else if (top < 0) {
      top = y;
    } else if (bottom >= 0) {
      ++holes;
    }
  }
  const int centre = static_cast<int>(0.95 * h);
  // Also catches a column with no light at all, where top is still -1.
  ASSERT_GT(top, 5000);
  EXPECT_EQ(holes, 0);
  EXPECT_LT(top, centre);
  // Fails too when the light runs to the last row, as bottom is then never set and stays -1.
  EXPECT_GT(bottom, centre);
  // Two rows of slack: a run from 5200 to 5441 about 5320 reaches 120 up and 121 down and passes.
  EXPECT_NEAR(centre - top, bottom - centre, 2);
}

// ---- Aborts and failures

TEST(GlintFailures, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto input = RandomImage(30, 24, 7);
  Glint glint(*input, {{"Edge boost", 1}});
  auto full = glint.Frame(fxtest::Bands(4));
  ASSERT_TRUE(full);
  // Taken while the input, the operator and the full frame are alive, so they are part of the
  // baseline and only leftovers of the aborted runs raise the counts.
  const long images = fxtest::LiveImages();
  const long values = fxtest::LiveParameters();
  std::vector<fxtest::RunOptions> runs;
  // Covers an abort at the very start, an early one, and one at 40, which exceeds the picture's 24
  // rows but must still end without an image.
  for (long rows : {0L, 3L, 40L}) {
    fxtest::RunOptions o = fxtest::Bands(4);
    o.abort_after_rows = rows;
    runs.push_back(o);
  }
  fxtest::RunOptions chunks = fxtest::Sequential(4);
  // Stops after the first of four sequential chunks, an abort between chunks instead of one
  // counted in rows.
  chunks.abort_after_chunks = 1;
  runs.push_back(chunks);
  for (const auto& options : runs) {
    fxtest::RunResult aborted = glint.glint.Run(options);
    // An abort is not an error: the run reports ok and is recognised by its null image.
    EXPECT_TRUE(aborted.ok) << aborted.error;
    EXPECT_EQ(aborted.image, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
    EXPECT_EQ(fxtest::LiveParameters(), values);
    // Rendered on the same operator, so state left behind by the abort would show as a difference
    // from the full frame.
    auto next = glint.Frame(fxtest::Bands(4));
    ASSERT_TRUE(next);
    EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(*full));
  }
}

// Out of memory for any of the three planes: nothing is handed over, nothing
// is left allocated, and the next render is whole.
TEST(GlintFailures, FailedPlanesHandNothingOver) {
  auto input = RandomImage(20, 16, 8);
  Glint glint(*input);
  auto full = glint.Frame();
  ASSERT_TRUE(full);
  const long images = fxtest::LiveImages();
  for (int failing : {1, 2, 3}) {
    fxtest::FailNothrowAllocation(failing);
    fxtest::RunResult result = glint.glint.Run(fxtest::Sequential(3));
    // Shows that the armed failure was really reached; a missing image alone would not prove that.
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0) << failing;
    EXPECT_EQ(result.image, nullptr) << failing;
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // Zero disarms the failure, so that the final frame can allocate its planes.
  fxtest::FailNothrowAllocation(0);
  auto next = glint.Frame();
  ASSERT_TRUE(next);
  EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(*full));
}

TEST(GlintFailures, WithoutAnInputNothingIsRendered) {
  // Uses the bare harness because Glint's constructor always connects an image.
  fxtest::OperatorHarness glint{"GlintOp", "GlintPlugIn"};
  fxtest::RunResult result = glint.Run();
  // Unlike an abort, a missing input makes the run itself fail, with a message that names the
  // input.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the image input \"Input\" is not connected");
  EXPECT_EQ(result.image, nullptr);
}

}  // namespace

// The picture at the defaults and with the edge boost and a colour override
// on another lens, pinned; the same for 1 and 7 bands.
TEST(GlintPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  // Empty settings mean the panel defaults. Both band counts are held to one hash, so a deliberate
  // change to the picture needs new values here.
  struct Case {
    Settings settings;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {{}, 11087624364008712562u},
      {{{"Edge boost", 1}, {"Colour override", 1}, {"SGre", 0.2}, {"EBlu", 0.1}, {"Lens type:", 1}}, 7397870838201602118u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      auto out = Render(*input, c.settings, fxtest::Bands(bands));
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << c.settings.size() << " settings, " << bands << " bands";
    }
  }
}
