// The Rainbow operator through its plug-in: registration, panel, record and
// reset; the bows on the circle through the path points, the angular
// window, the bow brightness and vignette, the colour order, the
// atmosphere, paths without a circle, out-of-range values, the same picture
// for any band count, small pictures, aborts, memory running out and pinned
// pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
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

constexpr double kPi = 3.14159265358979323846;

std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

bool Same(const Image& a, const Image& b) { return fxtest::Bytes(a) == fxtest::Bytes(b); }

// A number, or a point when y is given.
struct Setting {
  const char* label;
  double value;
  double y = std::numeric_limits<double>::quiet_NaN();
};

void Apply(fxtest::OperatorHarness& h, const std::vector<Setting>& settings) {
  for (const Setting& s : settings) {
    if (std::isnan(s.y)) {
      h.Set(s.label, s.value);
    } else {
      h.SetPoint(s.label, static_cast<float>(s.value), static_cast<float>(s.y));
    }
  }
}

ImagePtr Grey(int w, int h, std::uint8_t v = 120) { return fxtest::MakeImage(w, h, Rgba{v, v, v, 200}); }

struct Rainbow : ::testing::Test {
  fxtest::OperatorHarness rainbow{"RainbowOp", "RainbowPlugIn"};

  static ImagePtr Render(fxtest::OperatorHarness& h, const fxtest::RunOptions& options) {
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.image) << "nothing handed over";
    if (result.image) {
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
    }
    return std::move(result.image);
  }
  ImagePtr Render(int bands = 1) { return Render(rainbow, fxtest::Bands(bands)); }

  // A fresh operator on the input with the settings.
  static ImagePtr RenderWith(const Image& input, const std::vector<Setting>& settings, int bands = 1) {
    fxtest::OperatorHarness h("RainbowOp", "RainbowPlugIn");
    h.Connect("Input", const_cast<Image&>(input));
    Apply(h, settings);
    return Render(h, fxtest::Bands(bands));
  }
};

// ---- Registration, panel and record

TEST(RainbowRegistration, RegistersItsRowWhileLoaded) {
  fxtest::ExpectRegisteredAs("RainbowOp", fx::OperatorInfoFor("RainbowPlugIn"), 0x80010087u,
                             {.name = "Rainbow",
                              .short_name = "Rbo",
                              .description = "For simulating rainbows",
                              .package = "Tray9",
                              .order_code = 0x01010905u});
}

TEST_F(Rainbow, DeclaresItsPanelInOrder) {
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  for (const auto& in : rainbow.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"Number of bows", FourCC("BNum")},    {"Path 1", FourCC("Pat1")},
      {"Path 2", FourCC("Pat2")},            {"Path 3", FourCC("Pat3")},
      {"Primary bow width", FourCC("PBWi")}, {"Width scale", FourCC("WSca")},
      {"Gap scale", FourCC("GSca")},         {"Brightness", FourCC("Brig")},
      {"Density", FourCC("Dens")},           {"Bow bright scale", FourCC("BBSc")},
      {"Widen bow by", FourCC("Wide")},      {"Start angle", FourCC("SAng")},
      {"End angle", FourCC("EAng")},         {"Fade angle", FourCC("DAng")},
      {"", FourCC("Fade")},                  {"Use atmosphere", FourCC("Atmo")},
      {"Vignette", FourCC("Vign")},          {"Reset Rainbow", FourCC("Rese")},
      {"Input", ImageInputId[0]},            {"Atmosphere(optional)", ImageInputId[1]}};
  EXPECT_THAT(inputs, ElementsAreArray(expected));
  ASSERT_EQ(rainbow.Op().Outputs().size(), 1u);
  EXPECT_EQ(rainbow.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(rainbow.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(rainbow.Op().BaseWordA, 2u);
  EXPECT_EQ(rainbow.Op().BaseWordB, 0u);

  struct Slider {
    const char* label;
    double low, shown, value;
  };
  const Slider sliders[] = {
      {"Number of bows", 1, 10, 3},   {"Primary bow width", 1, 500, 50}, {"Width scale", 0.5, 5, 0.75},
      {"Gap scale", 1, 20, 2},        {"Brightness", 0, 2, 1},           {"Density", 0, 1, 1},
      {"Bow bright scale", 0, 1, 0.3}, {"Widen bow by", 0, 5, 0},        {"Start angle", 0, 360, 0},
      {"End angle", 0, 360, 180},     {"Fade angle", 0, 180, 10},        {"Vignette", 0, 10, 0}};
  for (const Slider& s : sliders) {
    EXPECT_EQ(rainbow.In(s.label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low), InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  const std::pair<const char*, std::pair<double, double>> points[] = {
      {"Path 1", {0.15, 0.9}}, {"Path 2", {0.5, 0.45}}, {"Path 3", {0.85, 0.9}}};
  for (const auto& [label, at] : points) {
    EXPECT_EQ(rainbow.In(label).Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                                 InpDefaultX(at.first), InpDefaultY(at.second)}))
        << label;
  }
  EXPECT_EQ(rainbow.In("Fade").Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("No fade"),
                                                InpComboEntry("Linear"), InpComboEntry("Hermite")}));
  EXPECT_EQ(rainbow.In("Use atmosphere").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_EQ(rainbow.In("Reset Rainbow").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_TRUE(rainbow.In("Input").Tags().Empty());
  EXPECT_EQ(rainbow.In("Atmosphere(optional)").Tags(), (TagList{InpOptional(0)}));
}

TEST_F(Rainbow, SavesItsRecordAndReloadsAsSaved) {
  auto picture = fxtest::TestPicture(60, 40);
  rainbow.Connect("Input", *picture);
  rainbow.Set("Number of bows", 5);
  rainbow.Set("Fade", 2);
  const ImagePtr before = Render(3);
  const std::vector<std::uint8_t> record = rainbow.Save();
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectRecordLayout(record, 0x80010087u));
  rainbow.Reload(record);
  rainbow.Connect("Input", *picture);
  EXPECT_EQ(rainbow.In("Number of bows").NumberAt(0), 5);
  EXPECT_TRUE(Same(*Render(3), *before));
}

TEST_F(Rainbow, ResetSetsItsListInOrderAsOneStep) {
  rainbow.Doc().ClearLog();
  rainbow.Change("Reset Rainbow", 1, 3);
  std::vector<std::string> expected = {"SetValueAt Reset Rainbow 1 @3 flag 1", "StartUndo Reset Rainbow"};
  const auto value = [&](const std::string& label, double v) {
    expected.push_back("SetValueAt " + label + " " + Shown(v) + " @3 flag 1");
  };
  const auto point = [&](const std::string& label, float x, float y) {
    expected.push_back("SetValueAt " + label + " " + Shown(x) + "," + Shown(y) + " @3 flag 1");
  };
  value("Number of bows", 3);
  point("Path 1", 0.15f, 0.9f);
  point("Path 2", 0.5f, 0.45f);
  point("Path 3", 0.85f, 0.9f);
  value("Primary bow width", 50);
  value("Width scale", 0.75);
  value("Gap scale", 2);
  value("Brightness", 1);
  value("Density", 1);
  value("Bow bright scale", 0.3);
  value("Widen bow by", 0);
  value("Start angle", 0);
  value("End angle", 180);
  value("Fade angle", 10);
  value("", 0);
  value("Use atmosphere", 0);
  value("Vignette", 0);
  expected.push_back("EndUndo 1");
  expected.push_back("NotifyChanged Reset Rainbow @3");
  EXPECT_THAT(rainbow.Doc().Log(), ElementsAreArray(expected));
  ASSERT_EQ(rainbow.Doc().UndoSteps().size(), 1u);
  EXPECT_EQ(rainbow.Doc().UndoSteps()[0].label, "Reset Rainbow");
  EXPECT_EQ(rainbow.Doc().UndoSteps()[0].changes.size(), 17u);

  rainbow.Doc().ClearLog();
  rainbow.Doc().DocumentBusy = 1;
  rainbow.Change("Reset Rainbow", 1, 4);
  EXPECT_THAT(rainbow.Doc().Log(), ElementsAre("SetValueAt Reset Rainbow 1 @4 flag 1"));
}

// ---- The bows

// The circumcentre of three points by Cramer's rule on the 2x2 system
// 2 (Pk - P1) . c = |Pk|^2 - |P1|^2.
struct Centre {
  double x, y, r;
};
Centre Circumcentre(double x1, double y1, double x2, double y2, double x3, double y3) {
  const double a11 = 2 * (x2 - x1), a12 = 2 * (y2 - y1), a21 = 2 * (x3 - x1), a22 = 2 * (y3 - y1);
  const double r1 = x2 * x2 + y2 * y2 - x1 * x1 - y1 * y1, r2 = x3 * x3 + y3 * y3 - x1 * x1 - y1 * y1;
  const double det = a11 * a22 - a12 * a21;
  const double x = (r1 * a22 - a12 * r2) / det, y = (a11 * r2 - r1 * a21) / det;
  return {x, y, std::hypot(x - x1, y - y1)};
}

// Every pixel outside the bows is the input's; the bows lie on the circle
// through the path points, bow 0 of half-width PW = W * width / 720 and bow
// i of half-width PW * width scale at R + i * gap scale * PW.
TEST_F(Rainbow, BowsLieOnTheCircleThroughThePathPoints) {
  struct Case {
    int w, h;
    float p[6];
    int bows;
    double width, scale, gap;
  };
  const Case cases[] = {
      {720, 576, {0.15f, 0.9f, 0.5f, 0.45f, 0.85f, 0.9f}, 3, 50, 0.75, 2},  // the defaults
      {300, 200, {0.2f, 0.3f, 0.6f, 0.1f, 0.9f, 0.7f}, 5, 30, 0.5, 3},
      {200, 300, {0.9f, 0.2f, 0.1f, 0.5f, 0.8f, 0.9f}, 2, 80, 1.5, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    auto input = Grey(c.w, c.h);
    const ImagePtr out = RenderWith(*input, {{"Path 1", c.p[0], c.p[1]},
                                             {"Path 2", c.p[2], c.p[3]},
                                             {"Path 3", c.p[4], c.p[5]},
                                             {"Number of bows", double(c.bows)},
                                             {"Primary bow width", c.width},
                                             {"Width scale", c.scale},
                                             {"Gap scale", c.gap}});
    ASSERT_TRUE(out);
    const Centre o = Circumcentre(c.w * double(c.p[0]), c.h * double(c.p[1]), c.w * double(c.p[2]),
                                  c.h * double(c.p[3]), c.w * double(c.p[4]), c.h * double(c.p[5]));
    if (c.w == 720) {
      EXPECT_NEAR(o.x, 360, 1e-3);
      EXPECT_NEAR(o.y, 511.3, 0.05);
      EXPECT_NEAR(o.r, 252.1, 0.05);
    }
    const double pw = c.w * c.width / 720;
    int inside = 0, changed = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const double d = std::hypot(x - o.x, y - o.y);
        int bow = -1;
        double f = 0;
        for (int j = 0; j < c.bows && bow < 0; ++j) {
          const double mid = j == 0 ? o.r : o.r + j * c.gap * pw, half = j == 0 ? pw : pw * c.scale;
          if (std::abs(d - mid) < half + 1e-6) {
            bow = j;
            f = (d - mid) / (2 * half) + 0.5;
          }
        }
        const bool same = fxtest::PixelAt(*out, x, y) == fxtest::PixelAt(*input, x, y);
        if (bow < 0) {
          ASSERT_TRUE(same) << x << "," << y;
        } else if (f > 0.1 && f < 0.9) {
          ++inside;
          changed += !same;
        }
      }
    }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(changed, inside);
  }
}

// Vertical distances are scaled by the pixel aspect: a picture of pixels
// twice as tall as wide shows every second row of a picture twice as high.
TEST_F(Rainbow, ThePixelAspectScalesVerticalDistances) {
  auto squat = Grey(120, 45);
  squat->Aspect = 2;
  auto tall = Grey(120, 90);
  const std::vector<Setting> settings = {{"Path 1", 0.2, 0.8}, {"Path 2", 0.45, 0.3}, {"Path 3", 0.9, 0.6}};
  const ImagePtr a = RenderWith(*squat, settings), b = RenderWith(*tall, settings);
  EXPECT_FALSE(Same(*a, *squat));
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(fxtest::PixelAt(*a, x, y), fxtest::PixelAt(*b, x, 2 * y)) << x << "," << y;
}

// The window: off for "No fade" and when the start is not below the end
// (the whole ring); otherwise only angles between start and end, up being
// positive. A fade angle of 0 is a hard edge of 0.001 radian.
TEST_F(Rainbow, TheAngularWindow) {
  auto input = Grey(160, 120);
  // The path's circle centred in the picture, radius 40.
  const std::vector<Setting> ring = {{"Path 1", 0.25, 0.5}, {"Path 2", 0.5, 1.0 / 6}, {"Path 3", 0.75, 0.5},
                                     {"Primary bow width", 60}, {"Number of bows", 1}};
  const auto with = [&](std::vector<Setting> more) {
    std::vector<Setting> all = ring;
    all.insert(all.end(), more.begin(), more.end());
    return RenderWith(*input, all);
  };
  const ImagePtr full = with({});
  EXPECT_TRUE(Same(*with({{"Fade", 1}, {"Start angle", 180}, {"End angle", 180}}), *full));
  EXPECT_TRUE(Same(*with({{"Fade", 2}, {"Start angle", 270}, {"End angle", 90}}), *full));
  EXPECT_TRUE(Same(*with({{"Start angle", 30}, {"End angle", 60}}), *full));
  EXPECT_FALSE(Same(*full, *input));

  const ImagePtr hard = with({{"Fade", 1}, {"Fade angle", 0}});
  const ImagePtr soft = with({{"Fade", 1}, {"Fade angle", 45}});
  const ImagePtr hermite = with({{"Fade", 2}, {"Fade angle", 45}});
  EXPECT_FALSE(Same(*soft, *hermite));
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      double phi = std::atan2(60.0 - y, x - 80.0);
      if (phi < 0) phi += 2 * kPi;
      const Rgba in = fxtest::PixelAt(*input, x, y), whole = fxtest::PixelAt(*full, x, y);
      const Rgba h = fxtest::PixelAt(*hard, x, y), s = fxtest::PixelAt(*soft, x, y);
      if (phi > kPi + 1e-6 || y > 60) {
        ASSERT_EQ(h, in) << x << "," << y;
        ASSERT_EQ(s, in) << x << "," << y;
      } else if (phi > 0.0011 && phi < kPi - 0.0011) {
        ASSERT_EQ(h, whole) << x << "," << y;
      }
      if (phi > kPi / 4 + 1e-6 && phi < 3 * kPi / 4 - 1e-6) {
        ASSERT_EQ(s, whole) << x << "," << y;
      }
    }
  }
  // Within the fade the bow fades out towards the ends.
  const auto mix = [&](const ImagePtr& image, int x, int y) {
    const Rgba p = fxtest::PixelAt(*image, x, y);
    return std::abs(p.r - 120) + std::abs(p.g - 120) + std::abs(p.b - 120);
  };
  EXPECT_GT(mix(soft, 80, 20), mix(soft, 119, 55));  // 90 degrees, then about 7
  EXPECT_GT(mix(soft, 119, 55), 0);
}

// "Bow bright scale" 0: only bow 0 adds colour and coverage, though the
// vignette still counts every bow: 1 - vignette * s / n.
TEST_F(Rainbow, BowBrightScaleAndVignette) {
  auto input = Grey(720, 576, 150);
  const ImagePtr out = RenderWith(*input, {{"Bow bright scale", 0}, {"Vignette", 1}});
  const Centre o = Circumcentre(108, 518.4, 360, 259.2, 612, 518.4);
  // Inside the circle s = 0; between bows 0 and 1, 1/3; between bows 1 and
  // 2, 2/3; beyond bow 2, 1.
  for (auto [x, y, level] : {std::tuple{360, 400, 150}, std::tuple{360, int(o.y - o.r - 60), 100},
                             std::tuple{360, int(o.y - o.r - 150), 50}, std::tuple{0, 0, 0}}) {
    const Rgba p = fxtest::PixelAt(*out, x, y);
    EXPECT_EQ(p, (Rgba{std::uint8_t(level), std::uint8_t(level), std::uint8_t(level),
                       std::uint8_t(level * 200 / 150)}))
        << x << "," << y;
  }
  // The middle of bow 1 (at R + 100): the vignette's smooth sum 1 + 1/2.
  const Rgba mid1 = fxtest::PixelAt(*out, 360, int(std::lround(o.y - o.r - 100)));
  EXPECT_NEAR(mid1.r, 150 * (1 - 1.5 / 3), 1);
  EXPECT_EQ(mid1.r, mid1.g);
  EXPECT_EQ(mid1.g, mid1.b);
}

// Colours run from blue inside to red outside on bow 0, and the other way
// on bow 1.
TEST_F(Rainbow, OddBowsAreReversed) {
  auto black = fxtest::MakeImage(720, 576, Rgba{0, 0, 0, 255});
  const ImagePtr out = RenderWith(*black, {{"Density", 0}, {"Bow bright scale", 1}});
  const Centre o = Circumcentre(108, 518.4, 360, 259.2, 612, 518.4);
  const auto at = [&](double radius) { return fxtest::PixelAt(*out, 360, int(std::lround(o.y - radius))); };
  const Rgba inner0 = at(o.r - 20), outer0 = at(o.r + 35);
  const Rgba inner1 = at(o.r + 100 - 30), outer1 = at(o.r + 100 + 20);
  EXPECT_GT(inner0.b, inner0.r);
  EXPECT_GT(outer0.r, outer0.b);
  EXPECT_GT(inner1.r, inner1.b);
  EXPECT_GT(outer1.b, outer1.r);
}

// "Use atmosphere" scales the bows by the atmosphere's red; without an
// atmosphere image, by the input's red. An atmosphere of another size
// gives the size-mismatch picture.
TEST_F(Rainbow, TheAtmosphere) {
  auto input = fxtest::MakeImage(80, 60, Rgba{0, 90, 180, 255});
  auto clear = fxtest::MakeImage(80, 60, Rgba{255, 0, 0, 0});
  auto thick = fxtest::MakeImage(80, 60, Rgba{0, 255, 255, 255});
  const ImagePtr plain = RenderWith(*input, {});
  EXPECT_FALSE(Same(*plain, *input));
  // The input's red is 0: no bows.
  EXPECT_TRUE(Same(*RenderWith(*input, {{"Use atmosphere", 1}}), *input));
  const auto with = [&](Image& atmosphere, double use) {
    fxtest::OperatorHarness h("RainbowOp", "RainbowPlugIn");
    h.Connect("Input", *input);
    h.Connect("Atmosphere(optional)", atmosphere);
    h.Set("Use atmosphere", use);
    return Render(h, fxtest::Bands(3));
  };
  // Red 255 scales by 255 x 0.003921569, a hair above 1.
  const ImagePtr cleared = with(*clear, 1);
  const std::vector<std::uint8_t> a = fxtest::Bytes(*cleared), b = fxtest::Bytes(*plain);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1) << i;
  EXPECT_TRUE(Same(*with(*thick, 1), *input));
  EXPECT_TRUE(Same(*with(*thick, 0), *plain));

  auto other = fxtest::MakeImage(80, 61);
  auto mismatch = fxtest::MakeImage(80, 60);
  fx::SizeMismatchPicture(*mismatch);
  EXPECT_TRUE(Same(*with(*other, 1), *mismatch));
  EXPECT_TRUE(Same(*with(*other, 0), *mismatch));
}

// ---- Paths without a circle, odd values

// Points on one line are rescued by moving the third down 0.001 px: a huge
// circle, whose bows cross the picture as straight bands along the line.
// The first two points on each other give the input unchanged, handed over.
TEST_F(Rainbow, PathsWithoutACircle) {
  auto input = Grey(160, 120);
  const ImagePtr line = RenderWith(
      *input, {{"Path 1", 0.1, 0.5}, {"Path 2", 0.5, 0.5}, {"Path 3", 0.9, 0.5}, {"Number of bows", 1}});
  for (int x = 0; x < 160; ++x) {
    ASSERT_EQ(fxtest::PixelAt(*line, x, 10), fxtest::PixelAt(*input, x, 10));
    ASSERT_NE(fxtest::PixelAt(*line, x, 55), fxtest::PixelAt(*input, x, 55)) << x;
    ASSERT_EQ(fxtest::PixelAt(*line, x, 55), fxtest::PixelAt(*line, 0, 55)) << x;
    ASSERT_EQ(fxtest::PixelAt(*line, x, 119), fxtest::PixelAt(*input, x, 119));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Setting> none[] = {
      {{"Path 1", 0.3, 0.4}, {"Path 2", 0.3, 0.4}},
      {{"Path 1", 0.3, 0.4}, {"Path 2", 0.3, 0.4}, {"Path 3", 0.3, 0.4}},
      {{"Path 2", nan, 0.4}},
      {{"Path 3", 0.5, std::numeric_limits<float>::infinity()}},
  };
  for (const auto& settings : none) {
    for (int bands : {1, 4}) {
      const ImagePtr out = RenderWith(*input, settings, bands);
      ASSERT_TRUE(out);
      EXPECT_TRUE(Same(*out, *input));
    }
  }
}

// Values beyond the inputs' limits: a bow count above 10 is 10, below 1 is
// 1; widths and scales below their limits count as those; NaN and huge
// values give a defined picture.
TEST_F(Rainbow, OutOfRangeValues) {
  auto input = fxtest::TestPicture(90, 70);
  const std::vector<Setting> few = {{"Primary bow width", 5}, {"Gap scale", 1}, {"Width scale", 0.5}};
  const auto with = [&](std::vector<Setting> more) {
    std::vector<Setting> all = few;
    all.insert(all.end(), more.begin(), more.end());
    return RenderWith(*input, all);
  };
  EXPECT_TRUE(Same(*with({{"Number of bows", 50}}), *with({{"Number of bows", 10}})));
  EXPECT_TRUE(Same(*with({{"Number of bows", 1e12}}), *with({{"Number of bows", 10.9}})));
  EXPECT_FALSE(Same(*with({{"Number of bows", 10}}), *with({{"Number of bows", 9}})));
  EXPECT_TRUE(Same(*with({{"Number of bows", 0}}), *with({{"Number of bows", 1}})));
  EXPECT_TRUE(Same(*with({{"Number of bows", -7}}), *with({{"Number of bows", 1}})));
  EXPECT_TRUE(Same(*with({{"Primary bow width", 0}}), *with({{"Primary bow width", 1}})));
  EXPECT_TRUE(Same(*with({{"Width scale", -1}}), *with({{"Width scale", 0.5}})));
  EXPECT_TRUE(Same(*with({{"Gap scale", 0}}), *with({{"Gap scale", 1}})));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const char* label : {"Number of bows", "Primary bow width", "Width scale", "Gap scale", "Brightness",
                            "Density", "Bow bright scale", "Widen bow by", "Start angle", "End angle",
                            "Fade angle", "Vignette"}) {
    for (double v : {nan, inf, -inf, 1e30}) {
      EXPECT_TRUE(with({{label, v}, {"Fade", 1}, {"Number of bows", 4}})) << label << " " << v;
    }
  }
  // A bright, dense bow saturates at the bow's colour x 255.
  const ImagePtr bright = with({{"Brightness", 1e6}, {"Density", 1e6}});
  EXPECT_TRUE(bright);
}

TEST_F(Rainbow, SamePictureForAnyBandCount) {
  auto input = fxtest::TestPicture(75, 53);
  const std::vector<Setting> settings = {{"Fade", 2},        {"Fade angle", 30}, {"Vignette", 0.7},
                                         {"Widen bow by", 2}, {"Number of bows", 4}, {"Primary bow width", 20}};
  const ImagePtr one = RenderWith(*input, settings, 1);
  for (int bands : {3, 7, 53, 200}) EXPECT_TRUE(Same(*RenderWith(*input, settings, bands), *one)) << bands;
}

TEST_F(Rainbow, SmallPictures) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1}, std::pair{2, 3}}) {
    auto input = fxtest::TestPicture(w, h);
    for (int bands : {1, 4}) EXPECT_TRUE(RenderWith(*input, {{"Vignette", 2}}, bands)) << w << "x" << h;
  }
}

TEST_F(Rainbow, WithoutAnInputNothingIsRendered) {
  EXPECT_FALSE(rainbow.Run(fxtest::Bands(2)).image);
}

// ---- The table, aborts and memory

// An abort while the table is built hands nothing over and leaves it
// pending; the next render builds it whole. Aborts in the rows hand
// nothing over either.
TEST_F(Rainbow, AnAbortedRenderHandsNothingOver) {
  auto input = fxtest::TestPicture(40, 30);
  rainbow.Connect("Input", *input);
  const ImagePtr reference = RenderWith(*input, {});
  const long images = fxtest::LiveImages();
  for (long rows : {0L, 1L, 100L, 341L, 342L, 5000L, 341L + 16383L}) {
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_rows = rows;
    fxtest::RunResult result = rainbow.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.image) << rows;
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  EXPECT_TRUE(Same(*Render(3), *reference));
  int aborted = 0;
  for (long rows = 0; rows < 40; ++rows) {
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_rows = rows;
    fxtest::RunResult result = rainbow.Run(options);
    if (result.image) {
      EXPECT_TRUE(Same(*result.image, *reference));
      break;
    }
    ++aborted;
  }
  EXPECT_GE(aborted, 30);
  for (long chunks : {0L, 1L, 2L}) {
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_chunks = chunks;
    EXPECT_FALSE(rainbow.Run(options).image) << chunks;
  }
  EXPECT_TRUE(Same(*Render(3), *reference));
}

// A converter that cannot be made leaves the table pending: nothing is
// handed over, and the next render builds it.
TEST_F(Rainbow, ATableThatCannotBeBuiltHandsNothingOver) {
  auto input = fxtest::TestPicture(40, 30);
  rainbow.Connect("Input", *input);
  const ImagePtr reference = RenderWith(*input, {});
  int failures = 0;
  for (int n = 1; n < 20; ++n) {
    fxtest::FailNothrowAllocation(n);
    fxtest::RunResult result = rainbow.Run(fxtest::Sequential(3));
    const bool failed = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    EXPECT_TRUE(result.ok) << result.error;
    if (!failed) break;
    EXPECT_FALSE(result.image) << n;
    ++failures;
  }
  EXPECT_GE(failures, 2);
  EXPECT_TRUE(Same(*Render(1), *reference));
}

}  // namespace

// ---- Pinned pictures

// The picture at the defaults and with more bows, a Hermite window, the
// widening and a vignette, pinned so that speed work cannot change it
// unnoticed; the same for 1 and 7 bands.
TEST(RainbowPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    std::vector<Setting> settings;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {{}, 11138801006700792693u},
      {{{"Number of bows", 5}, {"Fade", 2}, {"Start angle", 20}, {"End angle", 150}, {"Widen bow by", 1.5},
        {"Vignette", 0.6}, {"Primary bow width", 30}},
       16988470054953099289u}};
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness rainbow{"RainbowOp", "RainbowPlugIn"};
      rainbow.Connect("Input", *input);
      Apply(rainbow, c.settings);
      auto result = rainbow.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << c.settings.size() << " settings, " << bands << " bands";
    }
  }
}
