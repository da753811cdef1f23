#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/facet/facet_lattice.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kRed{255, 0, 0, 255};

// An input and its value; the three points take x, y.
struct Setting {
  const char* label;
  double value;
  double y = 0;
};
using Settings = std::vector<Setting>;

bool IsPoint(const std::string& label) {
  return label == "Array offset" || label == "Image center" || label == "Camera rotation position";
}

struct Facet {
  fxtest::OperatorHarness facet{"FacetOp", "FacetPlugIn"};

  explicit Facet(Image& input, const Settings& settings = {}) {
    facet.Connect("Input", input);
    for (const Setting& s : settings) {
      if (IsPoint(s.label)) {
        facet.SetPoint(s.label, static_cast<float>(s.value), static_cast<float>(s.y));
      } else {
        facet.Set(s.label, s.value);
      }
    }
  }
  fxtest::ImagePtr Frame(const fxtest::RunOptions& options = fxtest::Bands(3)) {
    fxtest::RunResult result = facet.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
};

fxtest::ImagePtr Render(Image& input, const Settings& settings = {}, const fxtest::RunOptions& options = fxtest::Bands(3)) {
  return Facet(input, settings).Frame(options);
}

fxtest::ImagePtr WithAspect(fxtest::ImagePtr image, float aspect) {
  image->Aspect = aspect;
  return image;
}

std::string Describe(const Settings& settings) {
  std::string text;
  for (const Setting& s : settings) text += std::string(s.label) + "=" + std::to_string(s.value) + " ";
  return text;
}

// ---- Registration and the panel

TEST(FacetRegistration, LoadingRegistersTheClassAndUnloadingRemovesIt) {
  fxtest::ExpectRegisteredAs("FacetOp", fx::OperatorInfoFor("FacetPlugIn"), 0x80010074u,
                             {.name = "Facet",
                              .short_name = "Facet",
                              .description = "For kaleidoscope simulation",
                              .package = "Tray4",
                              .order_code = 0x01010403u});
}

TEST(FacetPanel, InputsAndOutputAsDeclared) {
  fxtest::OperatorHarness facet{"FacetOp", "FacetPlugIn"};
  const Operator& op = facet.Op();
  ASSERT_EQ(op.Inputs().size(), 16u);
  const auto in = [&](int i) { return op.Inputs()[i].get(); };
  const auto point = [](double x, double y, Input* linked) {
    return TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(x),
                   InpDefaultY(y), InpAttachedTo(linked)};
  };
  const auto slider = [](double low, double high, double def) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(high), InpDefault(def)};
  };
  const auto dial = [](Input* centre) {
    TagList t{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(0)};
    if (centre) {
      t.Add(InpViewControl(AngleControl));
      t.Add(Tag10000005(3600));
      t.Add(Tag10000064(450));
      t.Add(InpAttachedTo(centre));
    }
    return t;
  };
  TagList radius = slider(0.05, 10, 0.7);
  radius.Add(InpViewControl(CircleControl));
  radius.Add(InpAttachedTo(in(0)));
  struct Row {
    const char* label;
    const char* id;
    std::uint32_t type;
    TagList tags;
  };
  const Row rows[] = {
      {"Array offset", "Offf", PointType, point(0.3, 0.5, in(1))},
      {"Hexagon radius", "HexR", NumberType, radius},
      {"Array rotation angle", "ArrR", NumberType, dial(nullptr)},
      {"Lattice extent scale", "LatE", NumberType, slider(0.1, 10, 1)},
      {"Image center", "Cent", PointType, point(0.5, 0.5, in(5))},
      {"Image rotation angle", "ImRo", NumberType, dial(in(4))},
      {"Image scale", "Scal", NumberType, slider(0.01, 10, 1)},
      {"Distortion", "Bulg", NumberType, slider(-1000, 1000, 0)},
      {"Camera rotation position", "RotO", PointType, point(0.7, 0.5, in(9))},
      {"Camera rotation angle", "CamR", NumberType, dial(in(8))},
      {"Vignette start", "VigG", NumberType, slider(0, 500, 0)},
      {"Vignette end", "VigE", NumberType, slider(0, 500, 65)},
      {"Max. desaturation", "Desa", NumberType, slider(0, 100, 0)},
      {"Desaturation width", "DesW", NumberType, slider(1, 100, 10)},
      {"Image fill option", "Fill", NumberType,
       TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"), InpComboEntry("Black"),
               InpComboEntry("Wrap")}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Input& input = *op.Inputs()[i];
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(input.Label(), rows[i].label);
    EXPECT_EQ(FourCCText(input.Id()), rows[i].id);
    EXPECT_EQ(input.Type(), rows[i].type);
    EXPECT_EQ(input.Tags(), rows[i].tags);
  }
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectImageInputAndOutput(op, "Input", "Output"));
  const std::vector<std::string>& log = op.ConstructionLog();
  EXPECT_THAT(log, ElementsAre("AddInput Array offset", "AddInput Hexagon radius", "SetAttrs Array offset",
                               "AddInput Array rotation angle", "AddInput Lattice extent scale",
                               "AddInput Image center", "AddInput Image rotation angle", "SetAttrs Image center",
                               "AddInput Image scale", "AddInput Distortion", "AddInput Camera rotation position",
                               "AddInput Camera rotation angle", "SetAttrs Camera rotation position",
                               "AddInput Vignette start", "AddInput Vignette end", "AddInput Max. desaturation",
                               "AddInput Desaturation width", "AddInput Image fill option", "AddInput Input",
                               "AddOutput Output"));
  EXPECT_EQ(op.BaseWordA, 2u);
  EXPECT_EQ(op.BaseWordB, 0u);
}

// ---- The lattice covers the picture

// A constant opaque input shows its colour on every pixel, the last column
// and the last row included, whatever the pixel aspect, the turns, the
// bulge, the scale or the hexagon size: the lattice leaves no pixel out.
// (A footprint of a constant picture averages to the constant, or one level
// below where the average's truncation loses it.)
TEST(FacetPicture, AConstantInputShowsItsColourOnEveryPixel) {
  const Rgba colour{30, 140, 200, 255};
  const Settings cases[] = {
      {},
      {{"Array rotation angle", 13}, {"Image rotation angle", 29}},
      {{"Camera rotation angle", 35}, {"Camera rotation position", 0.1, 0.9}},
      {{"Distortion", 300}},
      {{"Distortion", -300}},
      {{"Image scale", 2}},
      {{"Hexagon radius", 0.05}, {"Array rotation angle", -70}},
      {{"Hexagon radius", 10}},
  };
  const auto off_pixels = [&](const Image& out) {
    const auto near = [](int v, int want) { return v == want || v == want - 1; };
    long off = 0;
    for (int y = 0; y < out.Height; ++y) {
      for (int x = 0; x < out.Width; ++x) {
        const Rgba p = fxtest::PixelAt(out, x, y);
        off += !(near(p.r, colour.r) && near(p.g, colour.g) && near(p.b, colour.b) && near(p.a, colour.a));
      }
    }
    return off;
  };
  // Seven columns hold hexagons smaller than a pixel at the smallest radius.
  for (auto [width, height] : {std::pair{61, 47}, std::pair{7, 40}}) {
    for (float aspect : {1.0f, 2.0f, 1.5f, 0.5f, 0.9f, 1.07f}) {
      auto input = WithAspect(fxtest::MakeImage(width, height, colour), aspect);
      for (const Settings& settings : cases) {
        SCOPED_TRACE(std::to_string(width) + " columns, aspect " + std::to_string(aspect) + " " + Describe(settings));
        auto out = Render(*input, settings);
        ASSERT_TRUE(out);
        EXPECT_EQ(off_pixels(*out), 0);
      }
    }
  }
}

// A pixel's footprint is centred on its source point on both axes, also
// on a frame four times as wide as high: on ramps across and down the input
// the colour is the ramps' value there. Pixel (25, 8) lies 0.7 pixels from
// the centroid of triangle 0 of the central cell.
TEST(FacetPicture, FootprintsAreCentredOnTheSourcePoint) {
  auto input = fxtest::MakeImage(64, 16, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(3 * x + 20), static_cast<std::uint8_t>(10 * y + 20), 0, 255};
  });
  const Settings settings{{"Hexagon radius", 0.35}, {"Image scale", 1.43}};
  auto out = Render(*input, settings);
  ASSERT_TRUE(out);
  const facet::FacetParams p = facet::MakeFacetParams({.radius = 0.35, .scale = 1.43}, 64, 16, 1);
  ASSERT_NEAR(p.half_size, 2, 0.01);
  const facet::MirrorTriangle t = facet::MakeMirrorTriangle(p, facet::CellCentre(p, 0, 0), 0);
  ASSERT_LT(std::hypot(t.centroid.x - 25, t.centroid.y - 8), 1);
  const facet::CanvasPoint s = facet::SourcePoint(p, t, {25, 8});
  const Rgba shown = fxtest::PixelAt(*out, 25, 8);
  EXPECT_NEAR(shown.r, 3 * (s.x + 0.5) + 20, 1);
  EXPECT_NEAR(shown.g, 10 * (s.y + 0.5) + 20, 1);
}

// A lattice reaching a tenth of the picture leaves the rest transparent black.
TEST(FacetPicture, ASmallLatticeLeavesTheRestTransparent) {
  auto input = fxtest::MakeImage(80, 60, kRed);
  auto out = Render(*input, {{"Lattice extent scale", 0.1}, {"Hexagon radius", 0.05}, {"Array offset", 0.5, 0.5}});
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::PixelAt(*out, 0, 0), kClear);
  EXPECT_EQ(fxtest::PixelAt(*out, 79, 59), kClear);
  EXPECT_EQ(fxtest::PixelAt(*out, 40, 30), kRed);
}

// Black shows transparent black where a piece reaches beyond the input;
// duplicated edges and wrap show the input there.
TEST(FacetPicture, FillModesTreatThePartsBeyondTheInput) {
  auto input = fxtest::MakeImage(60, 40, kRed);
  const auto clear_pixels = [&](double mode) {
    auto out = Render(*input, {{"Image scale", 0.2}, {"Image fill option", mode}});
    long clear = 0;
    for (int y = 0; y < out->Height; ++y) {
      for (int x = 0; x < out->Width; ++x) clear += fxtest::PixelAt(*out, x, y).a == 0;
    }
    return clear;
  };
  EXPECT_EQ(clear_pixels(0), 0);
  EXPECT_GT(clear_pixels(1), 600);
  EXPECT_EQ(clear_pixels(2), 0);
}

// ---- Desaturation and vignette

// Pixel (0, 48) of a 128 x 96 picture lies on the left border of the
// triangle about it, which counts as an edge; the centroid of triangle 0 of
// the central cell lies 12.9 pixels from its edges. "Image scale" 3 keeps
// every footprint under a pixel, whose samples of a constant are exact.
struct RedCard : ::testing::Test {
  fxtest::ImagePtr input = fxtest::MakeImage(128, 96, kRed);
  fxtest::ImagePtr Picture(Settings s) {
    s.push_back({"Image scale", 3});
    return Render(*input, s);
  }
  Rgba EdgePixel(const Settings& s) { return fxtest::PixelAt(*Picture(s), 0, 48); }
  Rgba InnerPixel(const Settings& s) {
    const facet::FacetParams p = facet::MakeFacetParams({}, 128, 96, 1);
    const facet::MirrorTriangle t = facet::MakeMirrorTriangle(p, facet::CellCentre(p, 0, 0), 0);
    return fxtest::PixelAt(*Picture(s), static_cast<int>(t.centroid.x), static_cast<int>(t.centroid.y));
  }
};

// Colour turns towards grey by the strength at the edges and less further
// in; alpha stays (an opaque edge stays opaque). 1 % or less is off; more
// than 100 % greys no further than grey.
TEST_F(RedCard, DesaturationGreysTheColourTowardsTheEdges) {
  struct Case {
    double strength;
    Rgba edge;
  };
  for (const Case& c : {Case{100, {85, 85, 85, 255}}, Case{50, {170, 42, 42, 255}}, Case{1.5, {253, 1, 1, 255}},
                        Case{1, kRed}, Case{0, kRed}, Case{300, {85, 85, 85, 255}}}) {
    EXPECT_EQ(EdgePixel({{"Max. desaturation", c.strength}}), c.edge) << c.strength;
  }
  EXPECT_EQ(InnerPixel({{"Max. desaturation", 100}}), kRed);
  const Rgba wide = InnerPixel({{"Max. desaturation", 100}, {"Desaturation width", 100}});
  EXPECT_GT(wide.g, 0);
  EXPECT_LT(wide.r, 255);
  EXPECT_EQ(wide.a, 255);

  // No pixel of an opaque picture loses alpha, whatever the strength.
  auto out = Picture({{"Max. desaturation", 100}, {"Desaturation width", 40}});
  long see_through = 0, grey = 0;
  for (int y = 0; y < out->Height; ++y) {
    for (int x = 0; x < out->Width; ++x) {
      const Rgba p = fxtest::PixelAt(*out, x, y);
      see_through += p.a != 255;
      grey += p.r == 85 && p.g == 85;
    }
  }
  EXPECT_EQ(see_through, 0);
  EXPECT_GT(grey, 300);
}

// The vignette fades all four bytes out from "Vignette start" to "Vignette
// end" (percent of the width) about the picture's centre; it is off while
// the start is at most 0.01 pixels.
TEST_F(RedCard, VignetteFadesToTransparentBlackAroundTheCentre) {
  auto plain = Picture({});
  struct Case {
    double start, end;
    double clear_beyond;  // pixels: every pixel farther is transparent black; 0: no vignette
  };
  for (const Case& c : {Case{1, 10, 12.8}, Case{5, 5, 6.4}, Case{0, 10, 0}, Case{0.005, 10, 0}}) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    auto out = Picture({{"Vignette start", c.start}, {"Vignette end", c.end}});
    long wrong = 0;
    for (int y = 0; y < out->Height; ++y) {
      for (int x = 0; x < out->Width; ++x) {
        const Rgba p = fxtest::PixelAt(*out, x, y), q = fxtest::PixelAt(*plain, x, y);
        const double r = std::hypot(x - 64, y - 48);
        if (c.clear_beyond == 0) {
          wrong += p != q;
        } else if (r > c.clear_beyond) {
          wrong += p != kClear;
        } else if (r <= c.start * 1.28) {
          wrong += p != q;
        } else {
          wrong += p.r > q.r || p.a > q.a || p.a == 0;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// ---- Bands, abort, failures and odd values

TEST(FacetBands, SamePictureForAnyBandCount) {
  auto input = fxtest::TestPicture(70, 50);
  const Settings cases[] = {
      {},
      {{"Max. desaturation", 60}, {"Camera rotation angle", 25}, {"Array rotation angle", 13}},
      {{"Hexagon radius", 0.05}, {"Lattice extent scale", 10}, {"Vignette start", 10}, {"Max. desaturation", 80}},
      {{"Distortion", -300}, {"Image fill option", 2}, {"Desaturation width", 3}, {"Max. desaturation", 100}},
  };
  for (float aspect : {1.0f, 1.5f, 0.5f}) {
    input->Aspect = aspect;
    for (const Settings& settings : cases) {
      SCOPED_TRACE("aspect " + std::to_string(aspect) + " " + Describe(settings));
      Facet facet(*input, settings);
      auto one = facet.Frame(fxtest::Bands(1));
      ASSERT_TRUE(one);
      EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
      for (const fxtest::RunOptions& options : {fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(55),
                                                fxtest::Sequential(4)}) {
        auto other = facet.Frame(options);
        ASSERT_TRUE(other);
        EXPECT_EQ(fxtest::Bytes(*other), fxtest::Bytes(*one)) << *options.num_proc_zq << " bands";
      }
    }
  }
}

TEST(FacetFailures, AnAbortedRenderHandsNothingOver) {
  auto input = fxtest::TestPicture(40, 30);
  Facet facet(*input, {{"Max. desaturation", 50}});
  auto full = facet.Frame();
  ASSERT_TRUE(full);
  const long images = fxtest::LiveImages();
  for (fxtest::RunOptions options : {fxtest::RunOptions{.num_proc_zq = "3", .abort_after_rows = 5},
                                     fxtest::RunOptions{.num_proc_zq = "4", .abort_after_chunks = 1}}) {
    fxtest::RunResult result = facet.facet.Run(options);
    EXPECT_EQ(result.image, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  auto again = facet.Frame();
  ASSERT_TRUE(again);
  EXPECT_EQ(fxtest::Bytes(*again), fxtest::Bytes(*full));
}

// Without the summed-area table the picture is transparent black.
TEST(FacetFailures, WithoutTheTableThePictureIsTransparentBlack) {
  auto input = fxtest::TestPicture(20, 16);
  Facet facet(*input);
  for (int failing : {1, 2}) {
    fxtest::FailNothrowAllocation(failing);
    auto out = facet.Frame(fxtest::Sequential(3));
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0) << failing;
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), std::vector<std::uint8_t>(out->ByteCount(), 0)) << failing;
  }
  fxtest::FailNothrowAllocation(0);
}

TEST(FacetFailures, WithoutAnInputNothingIsRendered) {
  fxtest::OperatorHarness facet{"FacetOp", "FacetPlugIn"};
  fxtest::RunResult result = facet.Run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.image, nullptr);
}

// Values beyond the panel's ranges, NaN and infinities, a bulge that sends
// points to infinity, and tiny or lopsided pictures all give a fully written
// picture.
TEST(FacetPicture, ExtremeValuesGiveAWrittenPicture) {
  auto input = fxtest::TestPicture(24, 18);
  std::vector<Settings> cases;
  for (double mode : {0.0, 1.0, 2.0, 7.0, -3.0}) {
    cases.push_back({{"Distortion", -1000}, {"Image fill option", mode}});
    cases.push_back({{"Distortion", -1000}, {"Image fill option", mode}, {"Camera rotation angle", 33},
                     {"Array rotation angle", 7}});
  }
  const char* numbers[] = {"Hexagon radius", "Array rotation angle", "Lattice extent scale", "Image rotation angle",
                           "Image scale", "Distortion", "Camera rotation angle", "Vignette start", "Vignette end",
                           "Max. desaturation", "Desaturation width", "Image fill option"};
  for (const char* label : numbers) {
    for (double v : {kNaN, kInf, -kInf, 1e300, -1e300, 0.0}) cases.push_back({{label, v}});
  }
  for (const char* label : {"Array offset", "Image center", "Camera rotation position"}) {
    for (double v : {kNaN, 1e30, -1e30}) cases.push_back({{label, v, -v}});
  }
  for (const Settings& settings : cases) {
    SCOPED_TRACE(Describe(settings));
    auto out = Render(*input, settings);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PoisonPixels(*out), 0);
  }
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2}}) {
    for (float aspect : {1.0f, 4.0f, 1e-6f, 1e30f}) {
      for (double radius : {0.05, 0.7}) {
        auto tiny = WithAspect(fxtest::TestPicture(w, h), aspect);
        auto out = Render(*tiny, {{"Hexagon radius", radius}, {"Max. desaturation", 50}, {"Vignette start", 5}},
                          fxtest::Bands(4));
        ASSERT_TRUE(out) << w << "x" << h;
        EXPECT_EQ(fxtest::PoisonPixels(*out), 0) << w << "x" << h << " aspect " << aspect;
      }
    }
  }
}

TEST(FacetPanel, ASavedFlowRendersTheSame) {
  auto input = fxtest::TestPicture(30, 20);
  Facet first(*input, {{"Array offset", 0.2, 0.6}, {"Image fill option", 2}, {"Max. desaturation", 40}});
  auto before = first.Frame();
  first.facet.Reload(first.facet.Save());
  first.facet.Connect("Input", *input);
  auto after = first.Frame();
  ASSERT_TRUE(before && after);
  EXPECT_EQ(fxtest::Bytes(*after), fxtest::Bytes(*before));
}

// The picture at the defaults and with every effect on, pinned; the same for
// 1 and 7 bands.
TEST(FacetPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    Settings settings;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {{}, 14977815686639212002u},
      {{{"Array rotation angle", 13}, {"Image rotation angle", 29}, {"Hexagon radius", 0.4}, {"Distortion", 30},
        {"Camera rotation angle", 20}, {"Max. desaturation", 60}, {"Vignette start", 10}, {"Vignette end", 60},
        {"Image fill option", 2}},
       10816556963002525976u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      auto out = Render(*input, c.settings, fxtest::Bands(bands));
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << Describe(c.settings) << bands << " bands";
    }
  }
}

}  // namespace
