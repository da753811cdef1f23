#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "film/tv/tv_params.h"
#include "frame/operator_table.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/film_video/centre_zoom.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Random bytes from a generator of its own, below the poison byte.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::Generator gen(seed);
  return fxtest::MakeImage(width, height, [&](int, int) {
    auto byte = [&] { return static_cast<std::uint8_t>(gen.next() % kPoisonByte); };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }

// What a first render draws from a generator seeded with 1: the random
// table, then the snow's and the fast-forward's fractions.
struct FirstDraws {
  std::vector<float> table = std::vector<float>(262144);
  float snow_fraction = 0;
  float ff_fraction = 0;
  FirstDraws() {
    crt::Generator gen(1);
    for (float& v : table) v = static_cast<float>(gen.next() * (1.0 / 16384) - 1);
    const auto fraction = [&] { return static_cast<float>(std::min(gen.next() / 32768.0, 0.999999)); };
    snow_fraction = fraction();
    ff_fraction = fraction();
  }
  float operator[](std::int64_t i) const { return table[static_cast<std::size_t>(((i % 262144) + 262144) % 262144)]; }
  // The snow styling term at "Snow styling" s, the fast-forward term.
  float Z(float s = 10) const { return static_cast<float>(snow_fraction * 0.1 + s * 0.1); }
  float Q() const { return static_cast<float>(ff_fraction * 0.4); }
};
const FirstDraws& Draws() {
  static const FirstDraws draws;
  return draws;
}

// One operator with its input; a render on a fresh operator is a first
// render, seeded with 1.
struct TV {
  fxtest::OperatorHarness op{"TVOp", "TVPlugIn"};

  using Settings = std::vector<std::pair<const char*, double>>;
  explicit TV(Image& input, const Settings& settings = {}) {
    op.Connect("Input", input);
    for (const auto& [name, value] : settings) op.Set(name, value);
  }
  // A frame rendered in `bands` bands; null when nothing was handed over.
  fxtest::ImagePtr Frame(int frame = 0, int bands = 3) {
    fxtest::RunResult result =
        op.Run(fxtest::RunOptions{.time = static_cast<double>(frame), .num_proc_zq = std::to_string(bands)});
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
  // The first render of a fresh operator, the thread's generator seeded 1.
  static fxtest::ImagePtr First(Image& input, const Settings& settings, int frame = 0, int bands = 3) {
    crt::srand(1);
    TV tv(input, settings);
    return tv.Frame(frame, bands);
  }
};

std::vector<Rgba> Row(const Image& image, int y) {
  std::vector<Rgba> row;
  for (int x = 0; x < image.Width; ++x) row.push_back(fxtest::PixelAt(image, x, y));
  return row;
}

// ---- Registration and inputs

TEST(TVRegistration, TableRowAndInputsAsThePanelShowsThem) {
  constexpr fx::OperatorInfo info = fx::OperatorInfoFor("TVPlugIn");
  EXPECT_EQ(info.class_id, 0x80010083u);
  EXPECT_STREQ(info.name, "TV");
  EXPECT_STREQ(info.short_name, "TV");
  EXPECT_STREQ(info.description, "For faulty television simulation");
  EXPECT_STREQ(info.package, "Tray10");
  EXPECT_EQ(info.order_code, 0x01011002u);

  fxtest::OperatorHarness tv("TVOp", "TVPlugIn");
  EXPECT_EQ(tv.Class().ClassId(), 0x80010083u);
  const auto slider = [](double low, double shown, double value) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(shown), InpDefault(value)};
  };
  const auto combo = [](std::initializer_list<const char*> entries, bool notify) {
    TagList tags{InpPanelControl(ComboControl)};
    for (const char* e : entries) tags.Add(InpComboEntry(e));
    if (notify) {
      tags.Add(InpNotify(1));
      tags.Add(Tag10030001(0));
    }
    return tags;
  };
  struct Row {
    const char* label;
    const char* id;
    TagList tags;
  };
  const Row rows[] = {
      {"", "Ghos", combo({"Ghosts OFF", "Ghosts ON", "Reset ghosts"}, true)},
      {"Number of ghosts", "NGho", slider(0, 10, 0)},
      {"Ghost offset", "GOff", slider(-400, 400, 12)},
      {"Ghost brightness", "GBri", slider(0, 5, 1)},
      {"", "Edge", combo({"Edges OFF", "Edges ON", "Reset edges"}, true)},
      {"Edge width", "EWid", slider(0.01, 30, 3)},
      {"Edge depth", "EDep", slider(1, 100, 3)},
      {"", "HzHo", combo({"Horiz. hold OFF", "Horiz. hold ON", "Reset horiz. hold"}, true)},
      {"Hz Scale 1", "HzS1", slider(0, 600, 0)},
      {"Hz Scale 2", "HzS2", slider(0, 600, 0)},
      {"Hz Phase 1", "HzP1", slider(0, 600, 3)},
      {"Hz Phase 2", "HzP2", slider(0, 600, 6)},
      {"Hz Shift", "HzSh", slider(-1500, 1500, 0)},
      {"Hz wave deform", "HzDe", slider(0, 1, 1)},
      {"Hz roll", "HzRo", slider(0, 1024, 0)},
      {"", "HzWr", combo({"Horiz. wrap OFF", "Horiz. wrap ON", "Reset horiz. wrap"}, true)},
      {"Hz wrap coarse", "HzCo", slider(0, 1, 1)},
      {"Hz wrap fine", "HzFi", slider(0, 1024, 0)},
      {"", "VtRo", combo({"Vt roll OFF", "Vt roll ON", "Reset Vt roll"}, true)},
      {"Vt roll speed", "VtSp", slider(-1024, 1024, 0)},
      {"Vt roll offset", "VtOf", slider(0, 1000, 0)},
      {"Demo", "Demo",
       combo({"NO CHANGE", "Hit left side", "Hit right side", "Double tap", "Thump top", "Throw brick", "All OFF"},
             true)},
      {"", "Snow", combo({"Snow OFF", "Snow ON", "Reset snow"}, true)},
      {"Snow brightness", "SBri", slider(0, 5, 0)},
      {"Snow density", "SDen", slider(0, 1, 0)},
      {"Snow styling", "SSty", slider(0, 10, 10)},
      {"Fuzzy snow", "SFuz", slider(0, 10, 0)},
      {"", "Ress", combo({"Full resolution", "Half resolution", "Quarter resolution"}, false)},
      {"", "BWBW", combo({"Colour TV", "BW TV", "Reset BW TV", "Reset colour TV"}, true)},
      {"Contrast", "Cont", slider(-1, 1, 0)},
      {"Brightness", "Brig", slider(0, 5, 1)},
      {"Colour", "Colo", slider(0, 2, 1)},
      {"Red", "Redd", slider(0, 2, 1)},
      {"Green", "Gree", slider(0, 2, 1)},
      {"Blue", "Blue", slider(0, 2, 1)},
      {"", "Alig", combo({"Alignment OFF", "Alignment ON", "Reset alignment"}, true)},
      {"Red gun", "RGun", slider(0.5, 2, 1)},
      {"Green gun", "GGun", slider(0.5, 2, 1)},
      {"Blue gun", "BGun", slider(0.5, 2, 1)},
      {"", "Scan", combo({"Scan OFF", "Scan ON", "Reset scan"}, true)},
      {"Scan width", "ScWi", slider(1, 800, 2)},
      {"Scan brightness", "ScBr", slider(-1, 1, 0)},
      {"", "Reco", combo({"Record roll OFF", "Record roll ON", "Reset record roll"}, true)},
      {"Roll speed", "RSpe", slider(0, 250, 1)},
      {"Roll width", "RWid", slider(2, 2000, 90)},
      {"Roll offset", "ROff", slider(-2000, 2000, 0)},
      {"Roll dim", "RDim", slider(0, 2, 1)},
      {"White dot", "WDot", slider(0, 1, 1)},
      {"Aerial position", "Aeri", TagList{}},
      {"Aerial angle", "AerA", TagList{}},
      {"", "FFFF", combo({"FF OFF", "FF ON", "Reset FF"}, true)},
      {"FF speed", "FFSp", slider(1, 100, 1)},
      {"FF smear", "FFSm", slider(0, 10, 1)},
  };
  const Operator& op = tv.Op();
  ASSERT_EQ(op.Inputs().size(), std::size(rows) + 1);
  Input* position = op.Inputs()[48].get();
  Input* angle = op.Inputs()[49].get();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Input& in = *op.Inputs()[i];
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(in.Label(), rows[i].label);
    EXPECT_EQ(FourCCText(in.Id()), rows[i].id);
    EXPECT_EQ(in.Type(), &in == position ? PointType : NumberType);
    if (&in == position) {
      EXPECT_EQ(in.Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.5),
                                    InpDefaultY(0.5), InpNotify(1), Tag10030001(0), InpAttachedTo(angle)}));
    } else if (&in == angle) {
      EXPECT_EQ(in.Tags(), (TagList{InpPanelControl(DialControl), InpViewControl(AngleControl), Tag10000005(3600),
                                    Tag10000064(450), InpAttachedTo(position), InpRangeLow(-360), InpRangeHigh(360),
                                    InpDefault(0), InpNotify(1), Tag10030001(0)}));
    } else {
      EXPECT_EQ(in.Tags(), rows[i].tags);
    }
  }
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectImageInputAndOutput(op, "Input", "Output"));
}

// ---- The chain

// Every defect off, full resolution, "White dot" 1: the picture passes
// unchanged, alpha included, whatever the size and the band count.
TEST(TVChain, DefaultsReturnTheInputForEverySizeAndBandCount) {
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{37, 23}, std::pair{5, 64}}) {
    auto input = RandomImage(w, h, 7 * w + h);
    TV tv(*input);
    for (int bands : {1, 3, 7, h, h + 4}) {
      auto out = tv.Frame(bands, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input)) << w << "x" << h << ", " << bands << " bands";
    }
  }
}

// A defect that is switched on but does nothing, or whose combo is not
// exactly its "ON" entry, copies the picture.
TEST(TVChain, DefectsThatAreOffOrDoNothingCopy) {
  auto input = RandomImage(30, 20, 5);
  const TV::Settings cases[] = {
      {{"HzWr", 1}, {"Hz wrap coarse", 1}, {"Hz wrap fine", 0}},  // wrap position W
      {{"HzWr", 1}, {"Hz wrap coarse", 0.5}, {"Hz wrap fine", 15}},
      {{"Ghos", 1}, {"Number of ghosts", 0.5}},
      {{"FFFF", 1}, {"FF speed", 1.9}},
      {{"VtRo", 1}, {"Vt roll speed", 0}, {"Vt roll offset", 0}},
      {{"HzHo", 1}},  // no waves, no shift
      {{"Ghos", 1.5}, {"Number of ghosts", 3}},
      {{"Edge", 1.5}},
      {{"HzHo", 1.5}, {"Hz Shift", 7}},
      {{"HzWr", 0.5}, {"Hz wrap fine", 5}},
      {{"VtRo", 2}, {"Vt roll offset", 9}},
      {{"FFFF", 1.5}, {"FF speed", 5}},
      {{"BWBW", 1.5}},
      {{"BWBW", 2}, {"Red", 0.5}},  // not the black-and-white pass, and no gains
      {{"Red", 1}, {"Brightness", 1}, {"Contrast", 0}},
      {{"Scan", 1}, {"Scan width", 1.9}},
      {{"Scan", 1.5}, {"Scan width", 4}},
      {{"Reco", 1}, {"Roll dim", 0}},
      {{"Reco", 0.5}, {"Roll offset", 30}},
      {{"Ress", 3}},
      {{"Ress", 0.9}},
      {{"Alig", 1}},  // every gun at 1
      {{"Alig", 1.5}, {"Red gun", 2}},
      {{"Snow", 1}, {"Snow density", 0}, {"Snow brightness", 2}},
      {{"Snow", 1}, {"Snow density", 1}, {"Snow brightness", 0}, {"Fuzzy snow", 3}},
      {{"Snow", 1.5}, {"Snow density", 1}, {"Snow brightness", 1}},
      {{"White dot", 1}},
  };
  for (const TV::Settings& settings : cases) {
    SCOPED_TRACE(::testing::Message() << settings[0].first << " " << settings[0].second);
    auto out = TV::First(*input, settings, 4);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
  }
}

// Everything this chain can do, at once.
const TV::Settings kEveryDefect = {
    {"Ghos", 1},           {"Number of ghosts", 3}, {"Ghost offset", 9}, {"Ghost brightness", 1.4},
    {"Edge", 1},           {"Edge width", 2.5},     {"Edge depth", 4},   {"HzHo", 1},
    {"Hz Scale 1", 20},    {"Hz Scale 2", 12},      {"Hz Shift", -5},    {"Hz wave deform", 0.3},
    {"Hz roll", 40},       {"HzWr", 1},             {"Hz wrap fine", 1}, {"VtRo", 1},
    {"Vt roll speed", 2},  {"Vt roll offset", 3},  {"Contrast", -0.1}, {"Brightness", 1.2},
    {"Colour", 1.4},       {"Green", 0.9},          {"FFFF", 1},         {"FF speed", 5},
    {"FF smear", 2},
};

// And the faults that follow: scan lines, the record roll, half
// resolution, the guns, fuzzy snow and the white dot.
TV::Settings WholeChain() {
  TV::Settings settings = kEveryDefect;
  settings.insert(settings.end(), {{"Scan", 1},           {"Scan width", 3},      {"Scan brightness", 0.2},
                                   {"Reco", 1},           {"Roll width", 30},     {"Roll speed", 2},
                                   {"Roll dim", 0.8},     {"Ress", 1},            {"Alig", 1},
                                   {"Red gun", 1.1},      {"Blue gun", 0.9},      {"Snow", 1},
                                   {"Snow density", 0.3}, {"Snow brightness", 0.6}, {"Fuzzy snow", 1.5},
                                   {"White dot", 0.8}});
  return settings;
}

// One frame with every defect on, fast-forward included, is the same for
// every band count, more bands than rows included; on a black-and-white set
// too, and with the faults that follow.
TEST(TVChain, EveryDefectOnIsTheSameForEveryBandCount) {
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{64, 90}}) {
    auto input = fxtest::TestPicture(w, h);
    for (const auto& [chain, bw] : {std::pair{kEveryDefect, 0.0}, std::pair{kEveryDefect, 1.0},
                                    std::pair{WholeChain(), 0.0}}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h << " BW " << bw << ", " << chain.size() << " settings");
      TV::Settings settings = chain;
      settings.push_back({"BWBW", bw});
      std::vector<std::uint8_t> one;
      for (int bands : {1, 3, 7, h, h + 5}) {
        auto out = TV::First(*input, settings, 5, bands);
        ASSERT_TRUE(out);
        if (bands == 1) {
          one = fxtest::Bytes(*out);
          if (w > 3) {
            EXPECT_NE(one, fxtest::Bytes(*input));
          }
        } else {
          EXPECT_EQ(fxtest::Bytes(*out), one) << bands << " bands";
        }
      }
    }
  }
}

// Values far outside the panel's ranges, and not numbers at all: a
// picture, the same for every band count.
TEST(TVChain, ExtremeValuesGiveAWrittenPicture) {
  auto input = fxtest::TestPicture(24, 16);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {1e12, -1e12, 1e300, nan}) {
    SCOPED_TRACE(v);
    TV::Settings settings = WholeChain();
    for (const char* name :
         {"Number of ghosts", "Ghost offset", "Ghost brightness", "Edge width", "Edge depth", "Hz Scale 1",
          "Hz Scale 2", "Hz Phase 1", "Hz Phase 2", "Hz Shift", "Hz wave deform", "Hz roll", "Hz wrap coarse",
          "Hz wrap fine", "Vt roll speed", "Vt roll offset", "Snow brightness", "Snow density", "Snow styling",
          "Fuzzy snow", "Contrast", "Brightness", "Colour", "Red gun", "Green gun", "Blue gun", "Scan width",
          "Scan brightness", "Roll speed", "Roll width", "Roll offset", "Roll dim", "White dot", "FF speed",
          "FF smear"})
      settings.push_back({name, v});
    for (int frame : {-7, 3}) {
      auto one = TV::First(*input, settings, frame, 1);
      auto seven = TV::First(*input, settings, frame, 7);
      ASSERT_TRUE(one && seven);
      EXPECT_EQ(fxtest::Bytes(*one), fxtest::Bytes(*seven));
    }
  }
}

// ---- Picture passes

// Five colours with alpha 200: white, red, green, blue and (200, 100, 50).
fxtest::ImagePtr FiveColours() {
  return fxtest::MakeImage(5, 1,
                           {Rgba{255, 255, 255, 200}, Rgba{255, 0, 0, 200}, Rgba{0, 255, 0, 200}, Rgba{0, 0, 255, 200},
                            Rgba{200, 100, 50, 200}});
}

// Brightness and contrast act on alpha too; a colour set adds the gains
// and the saturation, a black-and-white set neither ("BWBW" truncated for
// that, but compared exactly for the grey pass).
TEST(TVPicture, BlackAndWhiteAndColour) {
  auto input = FiveColours();
  const auto grey = [](int v, int a = 200) { return Rgba{Byte(v), Byte(v), Byte(v), Byte(a)}; };
  const std::vector<Rgba> greys = {grey(239), grey(79), grey(127), grey(31), grey(118)};
  struct Case {
    const char* what;
    TV::Settings settings;
    std::vector<Rgba> pixels;
  };
  const Case cases[] = {
      {"BW TV: grey, alpha kept", {{"BWBW", 1}}, greys},
      {"BW TV with colour 2: no saturation", {{"BWBW", 1}, {"Colour", 2}}, greys},
      {"BW TV with gains: none", {{"BWBW", 1}, {"Red", 0.5}, {"Blue", 2}}, greys},
      {"BWBW 1.5: no grey, no gains", {{"BWBW", 1.5}, {"Red", 0.5}},
       {Rgba{255, 255, 255, 200}, Rgba{255, 0, 0, 200}, Rgba{0, 255, 0, 200}, Rgba{0, 0, 255, 200},
        Rgba{200, 100, 50, 200}}},
      {"BWBW 0.5: a colour set", {{"BWBW", 0.5}, {"Red", 0.5}},
       {Rgba{127, 255, 255, 200}, Rgba{127, 0, 0, 200}, Rgba{0, 255, 0, 200}, Rgba{0, 0, 255, 200},
        Rgba{100, 100, 50, 200}}},
      {"contrast -1: all 255", {{"Contrast", -1}}, std::vector<Rgba>(5, Rgba{255, 255, 255, 255})},
      {"contrast 0.5 lowers alpha too", {{"Contrast", 0.5}},
       {Rgba{127, 127, 127, 72}, Rgba{127, 0, 0, 72}, Rgba{0, 127, 0, 72}, Rgba{0, 0, 127, 72},
        Rgba{72, 0, 0, 72}}},
      {"brightness 2 doubles alpha", {{"Brightness", 2}},
       {Rgba{255, 255, 255, 255}, Rgba{255, 0, 0, 255}, Rgba{0, 255, 0, 255}, Rgba{0, 0, 255, 255},
        Rgba{255, 200, 100, 255}}},
      {"colour 0: the value's grey", {{"Colour", 0}},
       {Rgba{255, 255, 255, 200}, Rgba{255, 255, 255, 200}, Rgba{255, 255, 255, 200}, Rgba{255, 255, 255, 200},
        Rgba{200, 200, 200, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = TV::First(*input, c.settings, 0, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(Row(*out, 0), c.pixels);
  }
}

// The blank colour that the hold shows in its blanking gap follows the
// contrast term, not the brightness, once per render.
TEST(TVPicture, BlankColourFollowsTheContrast) {
  auto input = fxtest::MakeImage(200, 3, Rgba{10, 20, 30, 40});
  struct Case {
    double contrast, brightness;
    Rgba picture, blank;
  };
  for (const Case& c : {Case{0, 1.5, Rgba{15, 30, 45, 60}, Rgba{}},
                        Case{-1, 1, Rgba{255, 255, 255, 255}, Rgba{255, 255, 255, 255}},
                        Case{-0.5, 2, Rgba{147, 167, 187, 207}, Rgba{127, 127, 127, 127}},
                        Case{0.5, 1, Rgba{0, 0, 0, 0}, Rgba{}}}) {
    SCOPED_TRACE(c.contrast);
    for (int bands : {1, 3}) {
      auto out = TV::First(*input, {{"Contrast", c.contrast}, {"Brightness", c.brightness}, {"HzHo", 1},
                                    {"Hz Shift", 100}},
                           0, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::PixelAt(*out, 150, 1), c.picture);
      for (int x = 21; x < 100; ++x) ASSERT_EQ(fxtest::PixelAt(*out, x, 2), c.blank) << x;
    }
  }
}

// A picture of `background` with one column of 200 at `spike`, alpha 255.
fxtest::ImagePtr Spike(int w, int background, int spike) {
  return fxtest::MakeImage(w, 2, [=](int x, int) {
    const std::uint8_t v = Byte(x == spike ? 200 : background);
    return Rgba{v, v, v, 255};
  });
}
std::vector<int> Reds(const Image& image, int y = 0) {
  std::vector<int> reds;
  for (int x = 0; x < image.Width; ++x) reds.push_back(fxtest::PixelAt(image, x, y).r);
  return reds;
}

// Side taps trunc(-depth / 2k x 1024), the middle trunc((depth + 1) x 1024),
// the sum clamped and shifted down by 10.
TEST(TVEdges, SharpenAlongTheRows) {
  // Width 3, depth 3: -512 six times and 4096; flat stays flat, alpha 255
  // stays 255.
  auto spike = Spike(20, 100, 10);
  auto out = TV::First(*spike, {{"Edge", 1}});
  ASSERT_TRUE(out);
  EXPECT_THAT(Reds(*out), ElementsAre(100, 100, 100, 100, 100, 100, 100, 50, 50, 50, 255, 50, 50, 50, 100, 100, 100,
                                      100, 100, 100));
  for (int x = 0; x < 20; ++x) EXPECT_EQ(fxtest::PixelAt(*out, x, 1).a, 255);
  // Width 30, depth 3: 60 taps of -51 and 4096 sum to 1036, so flat areas
  // brighten; the 30 columns at either side are not written.
  for (auto [flat, sharpened] : {std::pair{100, 101}, std::pair{200, 202}}) {
    auto picture = Spike(80, flat, -1);
    auto edged = TV::First(*picture, {{"Edge", 1}, {"Edge width", 30}});
    ASSERT_TRUE(edged);
    for (int x = 0; x < 80; ++x) EXPECT_EQ(fxtest::PixelAt(*edged, x, 0).r, x >= 30 && x < 50 ? sharpened : flat) << x;
  }
  // Width 1, depth 1: -512, 2048, -512.
  auto one = TV::First(*spike, {{"Edge", 1}, {"Edge width", 0.2}, {"Edge depth", 1}});
  ASSERT_TRUE(one);
  EXPECT_THAT(Reds(*one), ElementsAre(100, 100, 100, 100, 100, 100, 100, 100, 100, 50, 255, 50, 100, 100, 100, 100,
                                      100, 100, 100, 100));
  // Any picture: the direct sum over the 2k + 1 taps, on all four bytes.
  auto input = RandomImage(41, 6, 4);
  const float width = 4.3f, depth = 7.5f;
  const int k = 5;
  std::vector<int> taps(2 * k + 1, static_cast<int>(-depth / (2 * k) * 1024));
  taps[k] = static_cast<int>((depth + 1) * 1024);
  auto edged = TV::First(*input, {{"Edge", 1}, {"Edge width", width}, {"Edge depth", depth}}, 0, 4);
  ASSERT_TRUE(edged);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 41; ++x)
      for (int c = 0; c < 4; ++c) {
        int expected = input->Pixel(x, y)[c];
        if (x >= k && x < 41 - k) {
          long sum = 0;
          for (int t = 0; t <= 2 * k; ++t) sum += static_cast<long>(taps[t]) * input->Pixel(x - k + t, y)[c];
          expected = sum < 0 ? 0 : sum >= 262144 ? 255 : static_cast<int>(sum >> 10);
        }
        ASSERT_EQ(edged->Pixel(x, y)[c], expected) << x << "," << y << " byte " << c;
      }
}

// The columns the edge pass does not write keep what A held: the picture
// before the colour step. A kernel as wide as the picture writes nothing.
TEST(TVEdges, UnwrittenColumnsShowThePictureBeforeTheColourStep) {
  auto input = RandomImage(16, 5, 3);
  auto bright = TV::First(*input, {{"Brightness", 2}});
  auto edged = TV::First(*input, {{"Brightness", 2}, {"Edge", 1}});
  ASSERT_TRUE(bright && edged);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 16; ++x) {
      if (x < 3 || x >= 13) {
        ASSERT_EQ(fxtest::PixelAt(*edged, x, y), fxtest::PixelAt(*input, x, y)) << x << "," << y;
        ASSERT_NE(fxtest::PixelAt(*bright, x, y), fxtest::PixelAt(*input, x, y)) << x << "," << y;
      }
    }
  for (double width : {8.0, 1e9}) {
    auto wide = TV::First(*input, {{"Brightness", 2}, {"Edge", 1}, {"Edge width", width}, {"Edge depth", 1e9}});
    ASSERT_TRUE(wide);
    EXPECT_EQ(fxtest::Bytes(*wide), fxtest::Bytes(*input)) << width;
  }
}

// ---- Vertical roll, horizontal hold and wrap

// A bar row at y: noise from the table at l = trunc((y W + x) z) and the
// offsets 0, 10, 30, 50 for red, green, blue, alpha, or the blank colour.
std::vector<Rgba> BarRow(int y, int w, bool noise) {
  const FirstDraws& rt = Draws();
  std::vector<Rgba> row;
  const auto byte = [](float v) { return Byte(std::clamp(static_cast<int>(v * 512), 0, 255)); };
  for (int x = 0; x < w; ++x) {
    if (!noise) {
      row.push_back(Rgba{});
      continue;
    }
    const auto l = static_cast<std::int64_t>(static_cast<float>(y * w + x) * rt.Z());
    row.push_back(Rgba{byte(rt[l]), byte(rt[l + 10]), byte(rt[l + 30]), byte(rt[l + 50])});
  }
  return row;
}

// The picture rolls through a cycle of H + 49 rows; the bar's rows 6..14
// and 37..44 after its first are noise. Offset H: 50 bar rows, then source
// row 1. A roll of 2H + 49 has wrapped once: a bar of 49 rows, then source
// row 0. A roll of -1 is taken as H - 2.
TEST(TVRoll, VerticalRollThroughTheBlankingBar) {
  constexpr int w = 16, h = 60;
  auto input = RandomImage(w, h, 12);
  struct Case {
    const char* what;
    double speed, offset;
    int frame;
    int first_source_row;  // the row shown at row 0, or -1 for the bar
    int bar_rows;
    int source_after_bar;
  };
  const Case cases[] = {
      {"offset H", 0, h, 0, -1, 50, 1},
      {"wrapped once", 0, 2 * h + 49, 0, -1, 49, 0},
      {"offset H, reached by speed x frame", 12, 0, 5, -1, 50, 1},
      {"roll -1", -1, 0, 1, h - 2, 50, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = TV::First(*input, {{"VtRo", 1}, {"Vt roll speed", c.speed}, {"Vt roll offset", c.offset}}, c.frame);
    ASSERT_TRUE(out);
    int y = 0;
    for (int source = c.first_source_row; source >= 0 && source < h; ++source, ++y)
      ASSERT_EQ(Row(*out, y), Row(*input, source)) << y;
    const int bar_top = y;
    for (; y < bar_top + c.bar_rows; ++y) {
      const int bar_row = y - bar_top - 1;
      const bool noise = (bar_row >= 6 && bar_row <= 14) || (bar_row >= 37 && bar_row <= 44);
      ASSERT_EQ(Row(*out, y), BarRow(y, w, noise)) << y;
    }
    for (int source = c.source_after_bar; y < h; ++y, ++source) ASSERT_EQ(Row(*out, y), Row(*input, source)) << y;
  }
}

std::int64_t Cycle(std::int64_t v, int w) {
  const std::int64_t n = w + 80;
  return v >= n ? v % n : v < 0 ? w + 79 - (-v) % n : v;
}

// "Hz Shift" 100 without waves: columns 100.. show 0.., 21..99 the blanking
// (79 columns), 0..20 the last 21 columns. With waves, each row's shift is
// trunc((S[y P2] x scale 2 + S[roll F + y P1] x scale 1) x fade + shift),
// the sine indices wrapped, negative frames included.
TEST(TVHold, RowsShiftedRoundTheLineAndItsBlanking) {
  auto input = RandomImage(200, 4, 8);
  auto out = TV::First(*input, {{"HzHo", 1}, {"Hz Shift", 100}});
  ASSERT_TRUE(out);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 200; ++x) {
      const Rgba expected = x >= 100 ? fxtest::PixelAt(*input, x - 100, y)
                            : x >= 21 ? Rgba{}
                                      : fxtest::PixelAt(*input, 179 + x, y);
      ASSERT_EQ(fxtest::PixelAt(*out, x, y), expected) << x << "," << y;
    }

  constexpr int w = 50, h = 40;
  auto picture = RandomImage(w, h, 9);
  const auto sine = [](std::int64_t i) {
    return static_cast<float>(0.5 * std::sin(static_cast<double>(static_cast<float>(i & 1023) * 0.0061359233f)));
  };
  for (int frame : {3, -5}) {
    SCOPED_TRACE(frame);
    const float scale1 = 30, scale2 = 17, deform = 0.25f;
    const int phase1 = 7, phase2 = 11, roll = 9, shift = -6;
    auto waved = TV::First(*picture, {{"HzHo", 1}, {"Hz Scale 1", scale1}, {"Hz Scale 2", scale2},
                                      {"Hz Phase 1", phase1}, {"Hz Phase 2", phase2}, {"Hz Shift", 6},
                                      {"Hz wave deform", deform}, {"Hz roll", roll}},
                           frame, 7);
    ASSERT_TRUE(waved);
    for (int y = 0; y < h; ++y) {
      const float fade = std::min(1.0f, deform - static_cast<float>(y) / h + 1);
      const auto t = static_cast<std::int64_t>(
          (sine(std::int64_t{y} * phase2) * scale2 + sine(std::int64_t{roll} * frame + y * phase1) * scale1) * fade +
          static_cast<float>(shift));
      for (int x = 0; x < w; ++x) {
        const std::int64_t v = Cycle(x + t, w);
        ASSERT_EQ(fxtest::PixelAt(*waved, x, y), v < w ? fxtest::PixelAt(*picture, static_cast<int>(v), y) : Rgba{})
            << x << "," << y;
      }
    }
  }
}

// Row y, column x reads the pixel of linear index y P + x, P = trunc(coarse W
// + fine), modulo W H; large products do not overflow.
TEST(TVWrap, LinesReadWithTheWrongLength) {
  constexpr int w = 21, h = 13;
  auto input = RandomImage(w, h, 10);
  for (auto [coarse, fine] : {std::pair{0.5, 0.0}, std::pair{3.0, 23.0}, std::pair{1e7, 0.0}, std::pair{0.0, 4.5}}) {
    SCOPED_TRACE(coarse);
    auto out = TV::First(*input, {{"HzWr", 1}, {"Hz wrap coarse", coarse}, {"Hz wrap fine", fine}});
    ASSERT_TRUE(out);
    const auto line = static_cast<std::int64_t>(static_cast<float>(coarse) * w + static_cast<float>(fine));
    if (coarse == 0.5) {
      EXPECT_EQ(line, 10);
    }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::int64_t i = (y * line + x) % (w * h);
        ASSERT_EQ(fxtest::PixelAt(*out, x, y), fxtest::PixelAt(*input, static_cast<int>(i % w), static_cast<int>(i / w)))
            << x << "," << y;
      }
  }
}

// ---- Ghosts and fast-forward

TEST(TVGhosts, OffsetTable) {
  EXPECT_THAT(tv::MakeGhostOffsets(12), ElementsAre(0, -12, -21, -28, -33, -37, -40, -42, -43, -43, -43));
  EXPECT_THAT(tv::MakeGhostOffsets(45), ElementsAre(0, -45, -81, -109, -131, -148, -161, -171, -179, -185, -189));
  EXPECT_THAT(tv::MakeGhostOffsets(-12), ElementsAre(0, 12, 21, 28, 33, 37, 40, 42, 43, 43, 43));
  EXPECT_THAT(tv::MakeGhostOffsets(1e12f), ::testing::Each(::testing::Le(0)));
}

// One ghost on 200 with alpha 255: (200 x 0.5 -> 66, then 266 x 0.66) 175
// and alpha 223 where the echo lies on the picture, 132 and 168 where it
// reads the blanking.
TEST(TVGhosts, OneGhostOnAFlatPicture) {
  auto flat = fxtest::MakeImage(40, 3, Rgba{200, 200, 200, 255});
  const Rgba echo{175, 175, 175, 223}, alone{132, 132, 132, 168};
  struct Case {
    double offset;
    std::function<bool(int)> on_picture;
  };
  for (const Case& c : {Case{12, [](int x) { return x >= 12; }}, Case{0, [](int) { return true; }},
                        Case{-12, [](int x) { return x < 28; }}}) {
    SCOPED_TRACE(c.offset);
    auto out = TV::First(*flat, {{"Ghos", 1}, {"Number of ghosts", 1}, {"Ghost offset", c.offset}});
    ASSERT_TRUE(out);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(fxtest::PixelAt(*out, x, y), c.on_picture(x) ? echo : alone) << x;
  }
}

// The ghost sum on every channel: weight gb/2 x ((1 - i)/n + 1) (floating
// division) for echo i, 1 for the picture, twice truncated; more than ten
// ghosts are ten.
std::vector<std::uint8_t> GhostReference(const Image& in, const std::vector<std::uint8_t>& start, int n, float offset,
                                         float gb) {
  const int w = in.Width;
  const tv::GhostOffsets t = tv::MakeGhostOffsets(offset);
  std::vector<std::uint8_t> out = start;
  for (int y = 0; y < in.Height; ++y)
    for (int i = n; i >= 0; --i) {
      const float weight = i == 0 ? 1.0f : gb * 0.5f * (static_cast<float>(1 - i) / static_cast<float>(n) + 1);
      for (int x = 0; x < w; ++x) {
        const std::int64_t g = Cycle(t[i] + x, w);
        for (int c = 0; c < 4; ++c) {
          const int source = g < w ? in.Pixel(static_cast<int>(g), y)[c] : 0;
          std::uint8_t& d = out[4 * (static_cast<std::size_t>(y) * w + x) + c];
          d = Byte(std::clamp(static_cast<int>(static_cast<int>(weight * source + d) * 0.66), 0, 255));
        }
      }
    }
  return out;
}

TEST(TVGhosts, EchoesSummedOntoTheTarget) {
  auto input = RandomImage(60, 9, 2);
  const std::vector<std::uint8_t> zero(input->ByteCount(), 0);
  struct Case {
    double count, offset, brightness;
    int n;
  };
  for (const Case& c : {Case{3, 7, 1.7, 3}, Case{2, -30, 1, 2}, Case{10, 12, 5, 10}, Case{50, 12, 5, 10}}) {
    SCOPED_TRACE(c.count);
    auto out = TV::First(*input, {{"Ghos", 1}, {"Number of ghosts", c.count}, {"Ghost offset", c.offset},
                                  {"Ghost brightness", c.brightness}});
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), GhostReference(*input, zero, c.n, static_cast<float>(c.offset),
                                                  static_cast<float>(c.brightness)));
  }
  // With fast-forward on, the ghosts add onto the fast-forward picture: it
  // is counted twice.
  const TV::Settings ff = {{"FFFF", 1}, {"FF speed", 5}, {"FF smear", 1}};
  auto fast = TV::First(*input, ff);
  TV::Settings both = ff;
  both.insert(both.end(), {{"Ghos", 1}, {"Number of ghosts", 1}, {"Ghost offset", 5}});
  auto ghosted = TV::First(*input, both);
  ASSERT_TRUE(fast && ghosted);
  EXPECT_EQ(fxtest::Bytes(*ghosted), GhostReference(*fast, fxtest::Bytes(*fast), 1, 5, 1));
}

// The fast-forward pass transcribed: the row counter runs down the whole
// frame from trunc(35/a); a row is noise when lo <= c <= e + d l, else the
// source row shifted by trunc(RT[k] s m). The bars are at least a row tall.
std::vector<std::uint8_t> FastForwardReference(const Image& in, float aspect, int s, float m) {
  const FirstDraws& rt = Draws();
  const float q = rt.Q();
  const int w = in.Width, h = in.Height;
  const std::int64_t d = std::max(1, static_cast<int>(20 / aspect));
  const std::int64_t e = (h - 4 * d) / 4;
  std::int64_t c = static_cast<int>(35 / aspect);
  std::vector<std::uint8_t> out(in.ByteCount());
  for (int y = 0; y < h; ++y) {
    const std::int64_t k = static_cast<int>(static_cast<float>(y * w) * q * 10);
    c = c + 1 > d + e ? 0 : c + 1;
    const std::int64_t lo = std::abs(static_cast<int>(rt[k + 10] * 5)) + e;
    const std::int64_t l = std::abs(static_cast<int>(rt[k + 33] * 5));
    const std::int64_t shift = static_cast<int>(rt[k] * static_cast<float>(s) * m);
    for (int x = 0; x < w; ++x) {
      std::uint8_t* o = &out[4 * (static_cast<std::size_t>(y) * w + x)];
      if (lo <= c && c <= e + d * l) {
        const float v = std::abs(rt[static_cast<int>(q * static_cast<float>(x + y * w))]);
        std::fill(o, o + 4, Byte(static_cast<float>(c - e) / static_cast<float>(d) >= v ? 0 : static_cast<int>(v * 255)));
      } else if (x + shift >= 0 && x + shift < w) {
        const Rgba p = fxtest::PixelAt(in, static_cast<int>(x + shift), y);
        o[kBlue] = p.b, o[kGreen] = p.g, o[kRed] = p.r, o[kAlpha] = p.a;
      } else {
        std::fill(o, o + 4, 0);
      }
    }
  }
  return out;
}

TEST(TVFastForward, BarsAndJitterRunOverTheWholeFrame) {
  auto input = fxtest::TestPicture(40, 150);
  struct Case {
    float aspect;
    double speed, smear;
  };
  for (const Case& c : {Case{1, 5, 2}, Case{1, 30, 0}, Case{0.5f, 3, 1}, Case{25, 5, 1}, Case{0.01f, 5, 1}}) {
    SCOPED_TRACE(::testing::Message() << "aspect " << c.aspect << " speed " << c.speed << " smear " << c.smear);
    input->Aspect = c.aspect;
    const std::vector<std::uint8_t> expected =
        FastForwardReference(*input, c.aspect, static_cast<int>(c.speed), static_cast<float>(c.smear));
    for (int bands : {1, 3, 7, 150}) {
      auto out = TV::First(*input, {{"FFFF", 1}, {"FF speed", c.speed}, {"FF smear", c.smear}}, 0, bands);
      ASSERT_TRUE(out);
      ASSERT_EQ(fxtest::Bytes(*out), expected) << bands << " bands";
    }
    if (c.smear == 0) {
      // No jitter: every row is the source row or a row of grey noise.
      auto out = TV::First(*input, {{"FFFF", 1}, {"FF speed", c.speed}, {"FF smear", 0}});
      int noise_rows = 0;
      for (int y = 0; y < 150; ++y) {
        if (Row(*out, y) == Row(*input, y)) continue;
        ++noise_rows;
        for (const Rgba& p : Row(*out, y)) ASSERT_TRUE(p.r == p.g && p.g == p.b && p.b == p.a) << y;
      }
      EXPECT_GT(noise_rows, 0);
    }
  }
}

// ---- Scan lines and record roll

// Every byte of row y times factor(y), truncated and held to 0..255.
std::vector<std::uint8_t> RowsScaled(const Image& in, const std::function<float(int)>& factor) {
  std::vector<std::uint8_t> out = fxtest::Bytes(in);
  const std::size_t row = 4 * static_cast<std::size_t>(in.Width);
  for (int y = 0; y < in.Height; ++y) {
    const float f = factor(y);
    for (std::size_t i = y * row; i < (y + 1) * row; ++i)
      out[i] = Byte(std::clamp(static_cast<int>(static_cast<float>(out[i]) * f), 0, 255));
  }
  return out;
}

// Row y's factor is frac(y / w) + 1 / w + brightness, w the truncated scan
// width, on alpha too.
TEST(TVScan, EachGroupOfRowsRampsUp) {
  auto input = RandomImage(13, 31, 21);
  struct Case {
    double width, brightness;
  };
  for (const Case& c : {Case{2, 0}, Case{5, 0.1}, Case{3.7, -0.2}, Case{40, 0.5}, Case{2, -1}}) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " brightness " << c.brightness);
    const float w = static_cast<float>(static_cast<int>(c.width)), sb = static_cast<float>(c.brightness);
    const std::vector<std::uint8_t> expected = RowsScaled(*input, [&](int y) {
      const float r = static_cast<float>(y) / w;
      return (r - std::trunc(r)) + 1 / w + sb;
    });
    for (int bands : {1, 4}) {
      auto out = TV::First(*input, {{"Scan", 1}, {"Scan width", c.width}, {"Scan brightness", c.brightness}}, 0, bands);
      ASSERT_TRUE(out);
      ASSERT_EQ(fxtest::Bytes(*out), expected);
      if (c.width == 2 && c.brightness == 0) {
        // Even rows halved, odd rows kept.
        EXPECT_EQ(fxtest::PixelAt(*out, 3, 4).a, input->Pixel(3, 4)[kAlpha] / 2);
        EXPECT_EQ(Row(*out, 5), Row(*input, 5));
      }
      if (c.brightness == -1) {
        EXPECT_EQ(fxtest::Bytes(*out), std::vector<std::uint8_t>(input->ByteCount(), 0));
      }
    }
  }
}

// The band as the loop of its definition: h = trunc(width / a) rows, the
// position g = trunc((speed F) w a + offset) brought back by h + H while the
// band's top, g - h/2, lies below the last row; centre H - g.
tv::RollBand RollBandByLoop(int width, int speed, int offset, int scan, int frame, float aspect, int height) {
  tv::RollBand band;
  band.h = static_cast<int>(static_cast<float>(width) / aspect);
  if (band.h <= 0) return band;
  std::int64_t g = static_cast<std::int64_t>(static_cast<float>(speed * frame * scan) * aspect + static_cast<float>(offset));
  const float half = -0.5f * static_cast<float>(band.h);
  while (static_cast<float>(height - 1) < half + static_cast<float>(g)) g -= band.h + height;
  band.centre = height - g;
  return band;
}

TEST(TVRecordRoll, TheBandComesRoundFromAboveInOneStep) {
  crt::Generator gen(5);
  for (int i = 0; i < 2000; ++i) {
    const int width = static_cast<int>(gen.next() % 300) + 2, speed = static_cast<int>(gen.next() % 20);
    const int offset = static_cast<int>(gen.next() % 4000) - 2000, scan = static_cast<int>(gen.next() % 9) + 1;
    const int frame = static_cast<int>(gen.next() % 200) - 50, height = static_cast<int>(gen.next() % 100) + 1;
    const float aspect = 0.5f + static_cast<float>(gen.next() % 4) * 0.5f;
    const tv::RollBand loop = RollBandByLoop(width, speed, offset, scan, frame, aspect, height);
    const tv::RollBand band = tv::RecordRollBandOf(width, speed, offset, scan, frame, aspect, height);
    ASSERT_EQ(band.h, loop.h) << i;
    if (band.h > 0) {
      ASSERT_EQ(band.centre, loop.centre) << i;
    }
  }
  // Frame 2,000,000 at speed 250 and scan width 800: speed x frame x width
  // is beyond 32 bits, and the loop would run billions of times. The band
  // lands where g is congruent modulo h + H and at most (2H - 2 + h) / 2.
  const int h = 90, height = 60, frame = 2000000;
  const auto g = static_cast<std::int64_t>(static_cast<float>(250.0 * frame * 800));
  const std::int64_t limit = (2 * height - 2 + h) / 2, period = h + height;
  const std::int64_t reduced = limit - (((limit - g) % period) + period) % period;
  const tv::RollBand band = tv::RecordRollBandOf(h, 250, 0, 800, frame, 1, height);
  EXPECT_EQ(band.h, h);
  EXPECT_EQ(band.centre, height - reduced);
}

// A picture of random bytes through the roll: rows strictly inside the band
// scaled by 1 - (1 - ramp) dim, ramp -4t above the darkest row and 1.33333 t
// below it, t = (y - top) / h - 0.25; every other row as it was.
TEST(TVRecordRoll, DarkBandDownThePicture) {
  constexpr int w = 9, h = 60;
  auto input = RandomImage(w, h, 22);
  struct Case {
    const char* what;
    double speed, width, offset, dim;
    int frame;
    double scan_width;
    float aspect;
  };
  const Case cases[] = {
      {"defaults, frame 30", 1, 90, 0, 1, 30, 2, 1},
      {"fixed at H - offset", 0, 20, 25, 1, 9, 2, 1},
      {"past the bottom, round from above", 3, 16, 0, 1, 25, 2, 1},
      {"faster with the scan width", 1, 16, 0, 0.7, 5, 9, 1},
      {"dim 2: the darkest rows black", 0, 40, 30, 2, 0, 2, 1},
      {"dim 0: unchanged", 2, 40, 30, 0, 4, 2, 1},
      {"pixel aspect 2", 2, 40, 10, 0.8, 3, 2, 2},
      {"above the top: not moved", 5, 20, 0, 1, -3, 2, 1},
      {"no rows: aspect above the width", 1, 2, 20, 1, 0, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input->Aspect = c.aspect;
    const tv::RollBand band = RollBandByLoop(static_cast<int>(c.width), static_cast<int>(c.speed),
                                             static_cast<int>(c.offset), static_cast<int>(c.scan_width), c.frame,
                                             c.aspect, h);
    const float dim = static_cast<float>(c.dim);
    int darkened = 0;
    const std::vector<std::uint8_t> expected = RowsScaled(*input, [&](int y) {
      const float top = static_cast<float>(band.centre) - 0.5f * static_cast<float>(band.h);
      const float bottom = static_cast<float>(band.centre) + 0.5f * static_cast<float>(band.h);
      if (!(top < static_cast<float>(y) && static_cast<float>(y) < bottom)) return 1.0f;
      ++darkened;
      const float p = (static_cast<float>(y) - top) / static_cast<float>(band.h);
      const float t = p - std::trunc(p) - 0.25f;
      return 1 - (1 - (t >= 0 ? t * 1.33333f : -4 * t)) * dim;
    });
    for (int bands : {1, 3, 7, h}) {
      auto out = TV::First(*input,
                           {{"Reco", 1}, {"Roll speed", c.speed}, {"Roll width", c.width}, {"Roll offset", c.offset},
                            {"Roll dim", c.dim}, {"Scan width", c.scan_width}},
                           c.frame, bands);
      ASSERT_TRUE(out);
      ASSERT_EQ(fxtest::Bytes(*out), expected) << bands << " bands";
    }
    if (c.speed == 0) {
      EXPECT_EQ(band.centre, h - static_cast<int>(c.offset));
    }
    if (c.dim == 2) {
      // The darkest row, a quarter of the way in: black, alpha too.
      const int darkest = static_cast<int>(band.centre - band.h / 2 + band.h / 4);
      auto out = TV::First(*input, {{"Reco", 1}, {"Roll speed", 0}, {"Roll width", c.width},
                                    {"Roll offset", c.offset}, {"Roll dim", 2}});
      EXPECT_EQ(Row(*out, darkest), std::vector<Rgba>(w, Rgba{}));
    }
    if (std::string(c.what).starts_with("dim 0") || std::string(c.what).starts_with("above") ||
        std::string(c.what).starts_with("no rows")) {
      EXPECT_EQ(expected, fxtest::Bytes(*input));
    } else {
      EXPECT_GT(darkened, 0);
    }
  }
  input->Aspect = 1;
  // Frame 2,000,000 at speed 250, scan width 800: the band is where the same
  // band lies with the position brought back by whole turns.
  const int frame = 2000000;
  const auto g = static_cast<std::int64_t>(static_cast<float>(250.0 * frame * 800));
  const std::int64_t limit = (2 * h - 2 + 90) / 2, period = 90 + h;
  const std::int64_t reduced = limit - (((limit - g) % period) + period) % period;
  auto fast = TV::First(*input, {{"Reco", 1}, {"Roll speed", 250}, {"Scan width", 800}}, frame);
  auto still = TV::First(*input, {{"Reco", 1}, {"Roll speed", 0}, {"Roll offset", static_cast<double>(reduced)}});
  ASSERT_TRUE(fast && still);
  EXPECT_EQ(fxtest::Bytes(*fast), fxtest::Bytes(*still));
  EXPECT_NE(fxtest::Bytes(*fast), fxtest::Bytes(*input));
}

// ---- Resolution and gun alignment

fxtest::ImagePtr Zoomed(const Image& in, float k, unsigned bytes, const Image* onto = nullptr) {
  auto out = onto ? fxtest::MakeImage(in.Width, in.Height, [&](int x, int y) { return fxtest::PixelAt(*onto, x, y); })
                  : fxtest::MakeImage(in.Width, in.Height);
  fx::ZoomAboutCentre(fx::PlaneOf(in), fx::PlaneOf(*out), k, bytes, [] { return false; });
  return out;
}

// "Ress" truncated: half resolution shrinks by 0.5 about the centre and
// enlarges by 2, quarter by 0.25 and 4, all four bytes; the same for every
// band count.
TEST(TVResolution, ShrunkAndEnlargedAboutTheCentre) {
  auto input = RandomImage(37, 23, 30);
  for (double ress : {1.0, 1.5, 2.0, 2.9}) {
    SCOPED_TRACE(ress);
    const float k = ress < 2 ? 0.5f : 0.25f;
    auto shrunk = Zoomed(*input, k, fx::kAllFourBytes);
    auto expected = Zoomed(*shrunk, 1 / k, fx::kAllFourBytes);
    for (int bands : {1, 3, 7, 23}) {
      auto out = TV::First(*input, {{"Ress", ress}}, 0, bands);
      ASSERT_TRUE(out);
      ASSERT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected)) << bands << " bands";
    }
  }
  // A centred marker stays centred: the shrink keeps every second (fourth)
  // pixel, so its middle moves by at most half of that step.
  auto marker = fxtest::MakeImage(64, 48, [](int x, int y) {
    const std::uint8_t v = Byte(x >= 28 && x < 36 && y >= 20 && y < 28 ? 255 : 0);
    return Rgba{v, v, v, 255};
  });
  for (auto [ress, step] : {std::pair{1, 2}, std::pair{2, 4}}) {
    auto out = TV::First(*marker, {{"Ress", ress}});
    ASSERT_TRUE(out);
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const double v = fxtest::PixelAt(*out, x, y).r;
        sum += v, sx += v * x, sy += v * y;
      }
    ASSERT_GT(sum, 0);
    EXPECT_NEAR(sx / sum, 31.5, (step - 1) / 2.0 + 1e-9) << ress;
    EXPECT_NEAR(sy / sum, 23.5, (step - 1) / 2.0 + 1e-9) << ress;
  }
  // The shrink truncates toward zero, so a sample just left of or above the
  // picture reads its first column or row: the blocks reach the left and top
  // edges, while the right and bottom ones blend with black.
  auto flat = fxtest::MakeImage(6, 6, Rgba{200, 200, 200, 200});
  auto quarter = TV::First(*flat, {{"Ress", 2}});
  ASSERT_TRUE(quarter);
  EXPECT_EQ(fxtest::PixelAt(*quarter, 0, 0), (Rgba{200, 200, 200, 200}));
  EXPECT_EQ(fxtest::PixelAt(*quarter, 5, 0), (Rgba{100, 100, 100, 100}));
  EXPECT_EQ(fxtest::PixelAt(*quarter, 0, 5), (Rgba{100, 100, 100, 100}));
  EXPECT_EQ(fxtest::PixelAt(*quarter, 5, 5), (Rgba{50, 50, 50, 50}));
}

// Each colour zoomed by its gun about the centre, alpha kept.
TEST(TVGuns, EachColourZoomedByItsOwnFactor) {
  auto input = RandomImage(41, 27, 31);
  struct Case {
    double red, green, blue;
  };
  for (const Case& c : {Case{1.3, 0.7, 1.9}, Case{0.5, 1, 2}, Case{1, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.red << " " << c.green << " " << c.blue);
    auto red = Zoomed(*input, static_cast<float>(c.red), fx::ByteBit(kRed), input.get());
    auto green = Zoomed(*input, static_cast<float>(c.green), fx::ByteBit(kGreen), red.get());
    auto expected = Zoomed(*input, static_cast<float>(c.blue), fx::ByteBit(kBlue), green.get());
    for (int bands : {1, 3, 7, 27}) {
      auto out = TV::First(*input, {{"Alig", 1}, {"Red gun", c.red}, {"Green gun", c.green}, {"Blue gun", c.blue}}, 0,
                           bands);
      ASSERT_TRUE(out);
      ASSERT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected)) << bands << " bands";
    }
  }
  // "Red gun" 0.5: red in the middle half of the frame only.
  auto flat = fxtest::MakeImage(40, 20, Rgba{200, 150, 100, 250});
  auto out = TV::First(*flat, {{"Alig", 1}, {"Red gun", 0.5}});
  ASSERT_TRUE(out);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool middle = x >= 10 && x < 30 && y >= 5 && y < 15;
      ASSERT_EQ(fxtest::PixelAt(*out, x, y), (Rgba{Byte(middle ? 200 : 0), 150, 100, 250})) << x << "," << y;
    }
}

// ---- Snow and white dot

// The noise layer (R, G, B, A per pixel): where |RT[n]| < density, the
// table at trunc(z n) + 0, 10, 30, 50 times brightness x 255.
std::vector<Rgba> NoiseLayer(int w, int h, float density, float brightness, float styling) {
  const FirstDraws& rt = Draws();
  const float z = rt.Z(styling), sb = brightness * 255;
  std::vector<Rgba> noise(static_cast<std::size_t>(w) * h);
  for (int n = 0; n < w * h; ++n) {
    if (!(std::abs(rt[n]) < density)) continue;
    const auto l = static_cast<std::int64_t>(z * static_cast<float>(n));
    const auto byte = [&](int offset) { return Byte(std::clamp(static_cast<int>(sb * rt[l + offset]), 0, 255)); };
    noise[n] = Rgba{byte(0), byte(10), byte(30), byte(50)};
  }
  return noise;
}

// A channel of the layer blurred along the rows, then down the columns,
// edges duplicated, each sum shifted down.
std::vector<Rgba> Blurred(const std::vector<Rgba>& layer, int w, int h, float radius) {
  const fx::DefocusKernel k = *fx::MakeDefocusKernel(radius);
  const int half = static_cast<int>(k.taps.size()) / 2;
  const auto pass = [&](const std::vector<Rgba>& in, bool rows) {
    std::vector<Rgba> out(in.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum[4] = {0, 0, 0, 0};
        for (int t = 0; t < static_cast<int>(k.taps.size()); ++t) {
          const int sx = rows ? std::clamp(x - half + t, 0, w - 1) : x;
          const int sy = rows ? y : std::clamp(y - half + t, 0, h - 1);
          const Rgba p = in[static_cast<std::size_t>(sy) * w + sx];
          sum[0] += k.taps[t] * p.r, sum[1] += k.taps[t] * p.g, sum[2] += k.taps[t] * p.b, sum[3] += k.taps[t] * p.a;
        }
        out[static_cast<std::size_t>(y) * w + x] =
            Rgba{Byte(sum[0] >> k.shift), Byte(sum[1] >> k.shift), Byte(sum[2] >> k.shift), Byte(sum[3] >> k.shift)};
      }
    return out;
  };
  return pass(pass(layer, true), false);
}

std::vector<std::uint8_t> NoiseAdded(const Image& in, const std::vector<Rgba>& noise) {
  auto out = fxtest::MakeImage(in.Width, in.Height, [&](int x, int y) {
    const Rgba p = fxtest::PixelAt(in, x, y), q = noise[static_cast<std::size_t>(y) * in.Width + x];
    const auto add = [](int a, int b) { return Byte(std::min(255, a + b)); };
    return Rgba{add(p.r, q.r), add(p.g, q.g), add(p.b, q.b), add(p.a, q.a)};
  });
  return fxtest::Bytes(*out);
}

// The snow adds the noise layer onto the picture channel by channel, alpha
// included; "Fuzzy snow" blurs the layer first. Alike for every band count.
TEST(TVSnow, NoiseFromTheTableAddedOntoThePicture) {
  constexpr int w = 30, h = 20;
  auto input = RandomImage(w, h, 40);
  struct Case {
    double density, brightness, styling, fuzzy;
  };
  // Density 1 is every pixel but those whose entry is exactly -1; a fuzzy
  // radius of 40 spans more than the picture.
  for (const Case& c : {Case{0.5, 1.3, 3, 0}, Case{1, 0.4, 10, 0}, Case{0.3, 2, 0.5, 1.5}, Case{0.8, 0.9, 7, 40}}) {
    SCOPED_TRACE(::testing::Message() << "density " << c.density << " fuzzy " << c.fuzzy);
    std::vector<Rgba> noise = NoiseLayer(w, h, static_cast<float>(c.density), static_cast<float>(c.brightness),
                                         static_cast<float>(c.styling));
    if (c.fuzzy > 0) noise = Blurred(noise, w, h, static_cast<float>(c.fuzzy));
    const std::vector<std::uint8_t> expected = NoiseAdded(*input, noise);
    EXPECT_NE(expected, fxtest::Bytes(*input));
    for (int bands : {1, 3, 7, h}) {
      auto out = TV::First(*input,
                           {{"Snow", 1}, {"Snow density", c.density}, {"Snow brightness", c.brightness},
                            {"Snow styling", c.styling}, {"Fuzzy snow", c.fuzzy}},
                           0, bands);
      ASSERT_TRUE(out);
      ASSERT_EQ(fxtest::Bytes(*out), expected) << bands << " bands";
    }
  }
  // Brightness 0: a layer of zeros; density 0: no snow step.
  for (const TV::Settings& none : {TV::Settings{{"Snow", 1}, {"Snow density", 0.7}, {"Snow brightness", 0}},
                                   TV::Settings{{"Snow", 1}, {"Snow density", 0}, {"Snow brightness", 3}}}) {
    auto out = TV::First(*input, none);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
  }
}

// The white dot transcribed: envelope min(1, (1 - D) 5), D the distance from
// (W/2, H/2) over r W/2 held to 1 (1 when r is 0); the row's pixels with an
// envelope read columns 0, k, 2k, .. (k = W / (W - 2 x0)); each byte
// (source + (1 - r) 255) x envelope.
std::vector<std::uint8_t> WhiteDotReference(const Image& in, float r) {
  const int w = in.Width, h = in.Height;
  auto out = fxtest::MakeImage(w, h);
  for (int y = 0; y < h; ++y) {
    bool inside = false;
    float position = 0, k = 0;
    for (int x = 0; x < w; ++x) {
      const float dx = static_cast<float>(x - w / 2), dy = static_cast<float>(y - h / 2);
      float d = r == 0 ? 1 : std::sqrt(dx * dx + in.Aspect * in.Aspect * (dy * dy)) / (r * static_cast<float>(w) * 0.5f);
      d = std::min(d, 1.0f);
      const float e = std::min(1.0f, (1 - d) * 5);
      int column = x;
      if (e > 0) {
        if (!inside) {
          inside = true;
          k = 2 * x == w ? static_cast<float>(w) / 2 : static_cast<float>(w) / static_cast<float>(w - 2 * x);
        }
        column = std::min(static_cast<int>(position), w - 1);
        position += k;
      }
      for (int c = 0; c < 4; ++c)
        out->Pixel(x, y)[c] =
            Byte(std::clamp(static_cast<int>((static_cast<float>(in.Pixel(column, y)[c]) + (1 - r) * 255) * e), 0, 255));
    }
  }
  return fxtest::Bytes(*out);
}

TEST(TVWhiteDot, ThePictureSqueezedIntoABrightDisc) {
  auto input = RandomImage(47, 32, 50);
  for (float aspect : {1.0f, 1.5f}) {
    input->Aspect = aspect;
    for (double r : {0.5, 0.83, 0.2, 0.0}) {
      SCOPED_TRACE(::testing::Message() << "aspect " << aspect << " white dot " << r);
      const std::vector<std::uint8_t> expected = WhiteDotReference(*input, static_cast<float>(r));
      for (int bands : {1, 3, 7}) {
        auto out = TV::First(*input, {{"White dot", r}}, 0, bands);
        ASSERT_TRUE(out);
        ASSERT_EQ(fxtest::Bytes(*out), expected) << bands << " bands";
      }
      if (r == 0) {
        EXPECT_EQ(expected, std::vector<std::uint8_t>(input->ByteCount(), 0));
      }
    }
  }
  // 0.5 on a flat 40 x 40: a disc of radius 10 brightened by 127.5, black
  // around it; the centre row reads the whole row squeezed into the disc.
  auto flat = fxtest::MakeImage(40, 40, [](int x, int) { return Rgba{Byte(x), 100, 100, 100}; });
  auto out = TV::First(*flat, {{"White dot", 0.5}});
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::PixelAt(*out, 20, 20).g, 227);
  EXPECT_EQ(fxtest::PixelAt(*out, 20, 20).a, 227);
  EXPECT_EQ(fxtest::PixelAt(*out, 11, 20).r, 63);  // the rim's first pixel reads column 0, at half strength
  EXPECT_EQ(fxtest::PixelAt(*out, 29, 20).r, 83);  // the last reads column 39
  for (auto [x, y] : {std::pair{10, 20}, std::pair{30, 20}, std::pair{20, 9}, std::pair{28, 28}, std::pair{0, 0}})
    EXPECT_EQ(fxtest::PixelAt(*out, x, y), Rgba{}) << x << "," << y;
}

// ---- Resets, Demos and the aerial

std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

using Values = std::vector<std::pair<std::string, double>>;

// The values a notification set, by input id, after the user's own change.
Values SetAfterTheChange(const CPipelineDoc& doc, double time) {
  Values values;
  const auto& changes = doc.ValueChanges();
  for (std::size_t i = 1; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].time, time);
    EXPECT_EQ(changes[i].flag, 1);
    values.push_back({FourCCText(changes[i].id), changes[i].x});
  }
  return values;
}

// The host's log of a change to `combo` that set `values`: the change, the
// undo step around the values where there is a label, the base notification.
std::vector<std::string> LogOf(fxtest::OperatorHarness& op, const char* combo, int entry, const char* label,
                               const Values& values, double time) {
  const std::string at = " @" + Shown(time);
  std::vector<std::string> log = {"SetValueAt " + op.In(combo).Label() + " " + std::to_string(entry) + at + " flag 1"};
  if (label) log.push_back(std::string("StartUndo ") + label);
  for (const auto& [id, value] : values) log.push_back("SetValueAt " + op.In(id).Label() + " " + Shown(value) + at + " flag 1");
  if (label) log.push_back("EndUndo 1");
  log.push_back("NotifyChanged " + op.In(combo).Label() + at);
  return log;
}

TEST(TVNotify, ResetsPutTheDefaultsBackAsOneUndoStep) {
  struct Reset {
    const char* combo;
    int entry;
    const char* label;
    Values values;
  };
  const Reset resets[] = {
      {"Ghos", 2, "Ghosts reset", {{"Ghos", 0}, {"NGho", 0}, {"GOff", 12}, {"GBri", 1}}},
      {"Edge", 2, "Edges reset", {{"Edge", 0}, {"EWid", 3}, {"EDep", 3}}},
      {"HzHo", 2, "HzHold reset",
       {{"HzHo", 0}, {"HzS1", 0}, {"HzS2", 0}, {"HzP1", 3}, {"HzP2", 6}, {"HzSh", 0}, {"HzDe", 1}, {"HzRo", 0}}},
      {"HzWr", 2, "HzWrap reset", {{"HzWr", 0}, {"HzCo", 1}, {"HzFi", 0}}},
      {"VtRo", 2, "VtRoll reset", {{"VtRo", 0}, {"VtSp", 0}, {"VtOf", 0}}},
      {"Snow", 2, "Snow reset", {{"Snow", 0}, {"SBri", 0}, {"SDen", 0}, {"SSty", 10}}},
      {"Scan", 2, "Scan reset", {{"Scan", 0}, {"ScWi", 2}, {"ScBr", 0}}},
      {"Reco", 2, "Record roll reset", {{"Reco", 0}, {"RSpe", 1}, {"RWid", 90}, {"ROff", 0}, {"RDim", 1}}},
      {"BWBW", 2, "Colour TV reset",
       {{"BWBW", 1}, {"Cont", 0}, {"Brig", 1}, {"Colo", 1}, {"Redd", 1}, {"Gree", 1}, {"Blue", 1}}},
      {"BWBW", 3, "Colour TV reset",
       {{"BWBW", 0}, {"Cont", 0}, {"Brig", 1}, {"Colo", 1}, {"Redd", 1}, {"Gree", 1}, {"Blue", 1}}},
      {"Alig", 2, "Alignment reset", {{"Alig", 0}, {"RGun", 1}, {"GGun", 1}, {"BGun", 1}}},
      {"FFFF", 2, "FF reset", {{"FFFF", 0}, {"FFSp", 1}, {"FFSm", 1}}},
  };
  fxtest::OperatorHarness op("TVOp", "TVPlugIn");
  for (const Reset& r : resets) {
    SCOPED_TRACE(::testing::Message() << r.combo << " " << r.entry);
    op.Doc().ClearLog();
    op.Change(r.combo, r.entry + 0.7, 4.5);  // the entry truncated
    EXPECT_EQ(SetAfterTheChange(op.Doc(), 4.5), r.values);
    ASSERT_EQ(op.Doc().UndoSteps().size(), 1u);
    EXPECT_EQ(op.Doc().UndoSteps()[0].label, r.label);
    EXPECT_FALSE(op.Doc().UndoSteps()[0].open);
    EXPECT_EQ(op.Doc().UndoSteps()[0].changes.size(), r.values.size());
    std::vector<std::string> log = LogOf(op, r.combo, r.entry, r.label, r.values, 4.5);
    log[0] = "SetValueAt " + op.In(r.combo).Label() + " " + Shown(r.entry + 0.7) + " @4.5 flag 1";
    EXPECT_THAT(op.Doc().Log(), ElementsAreArray(log));
    // The entries without an action set nothing; the base is still told.
    for (int other : {0, 1}) {
      op.Doc().ClearLog();
      op.Change(r.combo, other, 2);
      EXPECT_THAT(op.Doc().Log(), ElementsAreArray(LogOf(op, r.combo, other, nullptr, {}, 2)));
    }
  }
  // "Fuzzy snow" has no reset; a busy document drops the notification, base
  // call included.
  op.Doc().ClearLog();
  op.Doc().DocumentBusy = 1;
  op.Change("Ghos", 2, 1);
  EXPECT_THAT(op.Doc().Log(), ElementsAre("SetValueAt  2 @1 flag 1"));
  op.Doc().DocumentBusy = 0;
}

TEST(TVNotify, DemosSetTheirColumnsOneByOne) {
  const Values demos[] = {
      // "Hit left side"
      {{"NGho", 4}, {"GOff", 45}, {"GBri", 1}, {"Ghos", 1}, {"EWid", 6}, {"EDep", 6}, {"Edge", 1}, {"SBri", 0.24},
       {"SDen", 0.5}, {"SSty", 3}, {"Snow", 1}},
      // "Hit right side"
      {{"HzS1", 50}, {"HzS2", 40}, {"HzP1", 3}, {"HzP2", 6}, {"HzDe", 1}, {"HzHo", 1}},
      // "Double tap": the roll values, not the roll
      {{"HzCo", 3}, {"HzFi", 23}, {"HzWr", 1}, {"VtSp", 15}, {"VtOf", 120}},
      // "Thump top"
      {{"VtSp", 22}, {"VtOf", 120}, {"VtRo", 1}, {"SBri", 0.44}, {"SDen", 0.8}, {"SSty", 0}, {"Snow", 1}},
      // "Throw brick"
      {{"NGho", 0}, {"EWid", 0.01}, {"EDep", 1}, {"HzS1", 0}, {"HzS2", 0}, {"HzSh", 0}, {"HzCo", 1}, {"HzFi", 0},
       {"VtSp", 0}, {"VtOf", 0}, {"SDen", 0}, {"AerA", 0}, {"RGun", 1}, {"GGun", 1}, {"BGun", 1}},
      // "All OFF"
      {{"Ghos", 0}, {"Edge", 0}, {"HzHo", 0}, {"HzWr", 0}, {"VtRo", 0}, {"Snow", 0}, {"Alig", 0}, {"Scan", 0},
       {"Reco", 0}, {"FFFF", 0}},
  };
  fxtest::OperatorHarness op("TVOp", "TVPlugIn");
  // Snow on and the aerial off the middle: the angle that "Throw brick" sets
  // is not delivered back, so the snow's density is not retuned after it.
  op.Set("Snow", 1);
  op.SetPoint("Aerial position", 0.9f, 0.2f);
  for (int entry = 1; entry <= 6; ++entry) {
    SCOPED_TRACE(entry);
    for (int twice = 0; twice < 2; ++twice) {
      op.Doc().ClearLog();
      op.Change("Demo", entry, 7.5);
      EXPECT_EQ(SetAfterTheChange(op.Doc(), 7.5), demos[entry - 1]);
      EXPECT_TRUE(op.Doc().UndoSteps().empty());
      EXPECT_THAT(op.Doc().Log(), ElementsAreArray(LogOf(op, "Demo", entry, nullptr, demos[entry - 1], 7.5)));
    }
  }
  for (int entry : {0, 7}) {
    op.Doc().ClearLog();
    op.Change("Demo", entry, 1);
    EXPECT_THAT(op.Doc().Log(), ElementsAreArray(LogOf(op, "Demo", entry, nullptr, {}, 1)));
  }
}

// Moving the aerial: offsets from the middle held to -2..2 and squared with
// their sign retune the defects that are on; turning it retunes the snow's
// density from offsets capped at 2 from above and squared plainly. The
// inputs as they stand when the aerial moves, not as the last render read
// them: no render comes first here.
TEST(TVNotify, AerialMovesRetuneTheDefectsThatAreOn) {
  struct Case {
    const char* what;
    bool turn;  // the angle notifies, else the position
    float x, y;
    double angle;
    std::vector<const char*> on;
    Values set;
  };
  const Case cases[] = {
      {"worked example", false, 0.75f, 0.5f, 0, {"HzHo", "Ghos", "Snow"},
       {{"HzS1", 37.5}, {"HzS2", 18.75}, {"HzSh", 37}, {"NGho", 0}, {"SBri", 0.15625}, {"SSty", 0.3125},
        {"SDen", 0.03125}}},
      {"the middle, level", false, 0.5f, 0.5f, 0, {"Snow"}, {{"SBri", 0}, {"SSty", 0}, {"SDen", 0}}},
      {"every defect off", false, 0.9f, 0.1f, 40, {}, {}},
      {"fully right", false, 1, 0.5f, 0, {"Ghos"}, {{"NGho", 1}}},
      {"left and down", false, 0, 1, 0, {"HzHo", "Ghos", "HzWr", "VtRo", "Edge"},
       {{"HzS1", 150}, {"HzS2", 75}, {"HzSh", -150}, {"HzCo", 1}, {"HzFi", 2}, {"VtOf", 200}, {"EWid", 2.51},
        {"EDep", 10.8}}},
      {"beyond the left edge, turned half round", false, -1, 0.5f, 180, {"HzWr", "Snow"},
       {{"HzCo", 4}, {"HzFi", 32}, {"SBri", 2.5}, {"SSty", 5}, {"SDen", 1}}},
      {"up: no edges", false, 0.5f, 0.25f, 0, {"VtRo", "Edge", "Ghos", "HzWr"},
       {{"NGho", 0}, {"HzCo", 1}, {"HzFi", 0}, {"VtOf", 50}}},
      {"turned, in the middle", true, 0.5f, 0.5f, 90, {"Snow"}, {{"SDen", 0.25}}},
      {"turned, left of the middle", true, 0.25f, 0.5f, 90, {"Snow", "Ghos"}, {{"SDen", 0.28125}}},
      {"turned, beyond the left edge", true, -1, 0.5f, 0, {"Snow"}, {{"SDen", 1}}},
      {"turned without snow", true, 0.9f, 0.9f, 30, {"HzHo", "Ghos", "HzWr", "VtRo", "Edge"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fxtest::OperatorHarness op("TVOp", "TVPlugIn");
    for (const char* combo : c.on) op.Set(combo, 1);
    if (c.turn) {
      op.SetPoint("Aerial position", c.x, c.y);
      op.Doc().ClearLog();
      op.Change("Aerial angle", c.angle, 3);
    } else {
      op.Set("Aerial angle", c.angle);
      op.Doc().ClearLog();
      auto* point = new Point(c.x, c.y);
      EXPECT_TRUE(ChangeInput(op.Op(), op.In("Aerial position"), point, 3));
      point->Recycle();
    }
    EXPECT_EQ(SetAfterTheChange(op.Doc(), 3), c.set);
    EXPECT_TRUE(op.Doc().UndoSteps().empty());
    EXPECT_EQ(op.Doc().Log().back(), std::string("NotifyChanged ") + (c.turn ? "Aerial angle" : "Aerial position") +
                                         " @3");
  }
  // Animated inputs are read at the notification's time: the angle halfway
  // between 0 and 360, the snow on from its key at 4.
  fxtest::OperatorHarness op("TVOp", "TVPlugIn");
  op.Set("Aerial angle", 0, 0);
  op.Set("Aerial angle", 360, 10);
  op.Set("Snow", 0, 0);
  op.Set("Snow", 1, 4);
  for (auto [time, density] : {std::pair{5.0, 0.5}, std::pair{2.0, -1.0}}) {
    op.Doc().ClearLog();
    auto* point = new Point(0.5f, 0.5f);
    EXPECT_TRUE(ChangeInput(op.Op(), op.In("Aerial position"), point, time));
    point->Recycle();
    EXPECT_EQ(SetAfterTheChange(op.Doc(), time),
              density < 0 ? Values{} : (Values{{"SBri", 0}, {"SSty", 0}, {"SDen", density}}))
        << time;
  }
}

// ---- Failures

// Out of memory for the sine table (the first render's first allocation),
// buffer A or buffer B: nothing is handed over and nothing is left
// allocated. After a failed sine table the next render is a first render
// again: it draws the random table anew.
TEST(TVFailures, FailedAllocationsHandNothingOverAndLeakNothing) {
  auto input = RandomImage(20, 16, 6);
  const TV::Settings roll = {{"VtRo", 1}, {"Vt roll offset", 10}};
  const long images = fxtest::LiveImages();
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    crt::srand(1);
    TV tv(*input, roll);
    crt::testing::ResetRandDraws();
    fxtest::FailNothrowAllocation(failing);
    EXPECT_EQ(tv.Frame(), nullptr);
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_EQ(fxtest::LiveImages(), images);
    EXPECT_EQ(crt::testing::RandDraws(), failing == 1 ? 262144u : 262146u);
    {
      crt::srand(1);
      crt::testing::ResetRandDraws();
      auto retried = tv.Frame();
      EXPECT_EQ(crt::testing::RandDraws(), failing == 1 ? 262146u : 2u);
      if (failing == 1) {
        auto first = TV::First(*input, roll);
        ASSERT_TRUE(retried && first);
        EXPECT_EQ(fxtest::Bytes(*retried), fxtest::Bytes(*first));
      }
    }
    // A later render: buffer A, then buffer B.
    for (int later : {1, 2}) {
      fxtest::FailNothrowAllocation(later);
      EXPECT_EQ(tv.Frame(), nullptr) << later;
      EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
      EXPECT_EQ(fxtest::LiveImages(), images);
    }
    fxtest::FailNothrowAllocation(0);
    EXPECT_TRUE(tv.Frame());
  }
  // The fuzzy snow's kernel, made after both buffers and before the noise:
  // nothing is handed over and the buffers are freed; the next render snows.
  TV snow(*input, {{"Snow", 1}, {"Snow density", 0.5}, {"Snow brightness", 1}, {"Fuzzy snow", 2}});
  auto snowed = snow.Frame();
  ASSERT_TRUE(snowed);
  fxtest::FailNothrowAllocation(3);
  EXPECT_EQ(snow.Frame(), nullptr);
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
  EXPECT_EQ(fxtest::LiveImages(), images + 1);
  auto again = snow.Frame();
  ASSERT_TRUE(again);
  EXPECT_NE(fxtest::Bytes(*again), fxtest::Bytes(*input));
}

TEST(TVFailures, AnAbortedRenderHandsNothingOverAndTheNextRenders) {
  auto input = RandomImage(30, 20, 8);
  const long images = fxtest::LiveImages();
  crt::srand(1);
  TV tv(*input, WholeChain());
  for (long rows : {0L, 5L, 40L, 150L, 250L, 400L, 500L, 565L}) {
    fxtest::RunOptions options = fxtest::Bands(4);
    options.abort_after_rows = rows;
    fxtest::RunResult aborted = tv.op.Run(options);
    EXPECT_TRUE(aborted.ok) << aborted.error;
    EXPECT_EQ(aborted.image, nullptr) << rows;
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // The random terms differ from render to render; a render after the
  // aborted ones equals the same render of an operator never aborted.
  crt::srand(99);
  auto out = tv.Frame(0);
  crt::srand(1);
  TV reference(*input, WholeChain());
  ASSERT_TRUE(reference.Frame(0));
  crt::srand(99);
  auto expected = reference.Frame(0);
  ASSERT_TRUE(out && expected);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected));
}

}  // namespace

// The picture at the defaults and with every defect of the chain on, pinned
// so that speed work cannot change it unnoticed; the same for 1 and 7 bands.
TEST(TVPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    const char* what;
    TV::Settings settings;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"defaults", {}, 16396395436883495370u},  // the input's own
      {"every defect", kEveryDefect, 4404405478548075151u},
      {"the whole chain", WholeChain(), 4042872664131213837u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      auto out = TV::First(*input, c.settings, 6, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << c.what << ", " << bands << " bands";
    }
  }
}
