#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "film/tv/tv_params.h"
#include "frame/operator_table.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"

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
  const Input& image = *op.Inputs().back();
  EXPECT_EQ(image.Label(), "Input");
  EXPECT_EQ(image.Id(), 0x01706EC9u);
  EXPECT_EQ(image.Type(), ImageType);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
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

// One frame with every defect on, fast-forward included, is the same for
// every band count, more bands than rows included.
TEST(TVChain, EveryDefectOnIsTheSameForEveryBandCount) {
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{64, 90}}) {
    auto input = fxtest::TestPicture(w, h);
    for (double bw : {0.0, 1.0}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h << " BW " << bw);
      TV::Settings settings = kEveryDefect;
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
    TV::Settings settings = kEveryDefect;
    for (const char* name :
         {"Number of ghosts", "Ghost offset", "Ghost brightness", "Edge width", "Edge depth", "Hz Scale 1",
          "Hz Scale 2", "Hz Phase 1", "Hz Phase 2", "Hz Shift", "Hz wave deform", "Hz roll", "Hz wrap coarse",
          "Hz wrap fine", "Vt roll speed", "Vt roll offset", "Snow styling", "Contrast", "Brightness", "Colour",
          "FF speed", "FF smear"})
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
}

TEST(TVFailures, AnAbortedRenderHandsNothingOverAndTheNextRenders) {
  auto input = RandomImage(30, 20, 8);
  const long images = fxtest::LiveImages();
  crt::srand(1);
  TV tv(*input, kEveryDefect);
  for (long rows : {0L, 5L, 40L, 150L, 250L}) {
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
  TV reference(*input, kEveryDefect);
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
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      auto out = TV::First(*input, c.settings, 6, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << c.what << ", " << bands << " bands";
    }
  }
}
