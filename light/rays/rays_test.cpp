// The Rays operator through its plug-in: registration, panel, record and
// reset; the composite without beams, the polarity, erosion and spill, the
// density, shading, blur, atmosphere and colour sources; the same picture
// for any band count, tall pictures, small and bad inputs, aborts, memory
// running out, and pinned pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Prints through %g, which keeps six significant digits, so a float widened to double still reads
// as it was typed: 0.3f is about 0.30000001 and comes out as "0.3". The reset test builds its
// expected log entries with this, so the text has to match the document log's own number format
// character for character.
std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

bool Same(const Image& a, const Image& b) { return fxtest::Bytes(a) == fxtest::Bytes(b); }

// The test picture's colours with an alpha of our own.
ImagePtr Foreground(int w, int h, const std::function<int(int, int)>& alpha) {
  // The alpha function must return 0..255: its result is cast to a byte below, so 256 would turn
  // into 0.
  ImagePtr colours = fxtest::TestPicture(w, h);
  return fxtest::MakeImage(w, h, [&](int x, int y) {
    Rgba p = fxtest::PixelAt(*colours, x, y);
    p.a = static_cast<std::uint8_t>(alpha(x, y));
    return p;
  });
}

// An opaque disc and bar on a transparent ground.
ImagePtr Shapes(int w, int h) {
  return Foreground(w, h, [w, h](int x, int y) {
    // Everything is scaled by ten to stay in whole numbers. The disc is centred at 0.6 w, 0.5 h
    // with a radius of 0.2 h; at 60 x 40 that is (36, 20) and 8 pixels. The bar covers columns 13
    // to 17 there and runs from row 13 down to the last row, so the silhouette touches the
    // picture's border.
    const int dx = 10 * x - 6 * w, dy = 10 * y - 5 * h;
    const bool disc = dx * dx + dy * dy < 4 * h * h;
    const bool bar = 10 * x > 2 * w && 10 * x < 3 * w && 10 * y > 3 * h;
    return disc || bar ? 255 : 0;
  });
}

// The foreground premultiplied by its alpha, alpha kept: the picture
// without any light.
Rgba Premultiplied(Rgba p) {
  // The factor out of 256: alpha 255 becomes 256 and leaves the colour as it is, while 128 is the
  // highest alpha used unchanged. With alpha 200, a red of 200 gives 200 x 201 >> 8 = 157; with
  // alpha 128 it gives 200 x 128 >> 8 = 100.
  const int k = p.a > 128 ? p.a + 1 : p.a;
  return Rgba{static_cast<std::uint8_t>((p.r * k) >> 8), static_cast<std::uint8_t>((p.g * k) >> 8),
              static_cast<std::uint8_t>((p.b * k) >> 8), p.a};
}
// Compares exactly, with no tolerance, over the size of the input; the output must be at least
// that large. One pixel touched by a beam or by spill is enough to make it false, which is how the
// tests below tell that light was drawn.
bool IsPremultiplied(const Image& out, const Image& in) {
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x)
      if (fxtest::PixelAt(out, x, y) != Premultiplied(fxtest::PixelAt(in, x, y))) return false;
  return true;
}

// One number for one panel input, found by its label. Inputs that hold a point do not fit in here
// and are set through SetPoint on the harness.
struct Setting {
  const char* label;
  double value;
};

// GoogleTest builds a new fixture for each test, so the harness starts every test at the defaults.
// Within a test it keeps its settings and connections from one render to the next; tests that
// compare several settings therefore use RenderWith or a harness of their own.
struct Rays : ::testing::Test {
  fxtest::OperatorHarness rays{"RaysOp", "RaysPlugIn"};

  // Checks each render the same way: the run succeeded, an image came back and no poison pixel is
  // left in it. These are EXPECTs because the ASSERT macros can't be used in a function that
  // returns a value. After a failure the returned pointer may be empty.
  static ImagePtr Render(fxtest::OperatorHarness& h, const fxtest::RunOptions& options) {
    fxtest::RunResult result = h.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.image) << "nothing handed over";
    if (result.image) {
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
    }
    // The image is a member of a local, which a plain return would not move from, hence the
    // explicit move.
    return std::move(result.image);
  }
  static ImagePtr Render(fxtest::OperatorHarness& h, int bands = 1) { return Render(h, fxtest::Bands(bands)); }
  ImagePtr Render(int bands = 1) { return Render(rays, bands); }

  // A fresh operator on the foreground with the settings.
  static ImagePtr RenderWith(const Image& foreground, std::initializer_list<Setting> settings, int bands = 1) {
    // A new operator for each call, so that no setting of an earlier render reaches this one and
    // two calls differ only in what they are given.
    fxtest::OperatorHarness h("RaysOp", "RaysPlugIn");
    h.Connect("Foreground", const_cast<Image&>(foreground));
    for (const Setting& s : settings) h.Set(s.label, s.value);
    return Render(h, bands);
  }
};

// ---- Registration, panel and record

TEST(RaysRegistration, RegistersItsRowWhileLoaded) {
  // The number here is the one that the record test passes to ExpectRecordLayout; the two have to
  // stay equal.
  fxtest::ExpectRegisteredAs("RaysOp", fx::OperatorInfoFor("RaysPlugIn"), 0x8001008Bu,
                             {.name = "Rays",
                              .short_name = "Ray",
                              .description = "For silhouette edge light beams",
                              .package = "Tray9",
                              .order_code = 0x01010906u});
}

// Labels and ids are compared as pairs and in sequence, so moving an input fails this as surely as
// renaming it. An id need not follow its label: "Invert atmosphere" has RevA and "Bounding region"
// has Boxx.
TEST_F(Rays, DeclaresItsPanelInOrder) {
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  for (const auto& in : rays.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"Threshold", FourCC("Thre")},
      {"Erode", FourCC("Erod")},
      {"Spill factor", FourCC("Spil")},
      {"Light position", FourCC("Ligh")},
      {"Light bright radius", FourCC("LigB")},
      {"Light dim radius", FourCC("LigD")},
      {"Brightness", FourCC("Brig")},
      {"Density", FourCC("Dens")},
      {"Use atmosphere", FourCC("Atmo")},
      {"Invert atmosphere", FourCC("RevA")},
      {"Ray red", FourCC("Redd")},
      {"Ray green", FourCC("Gree")},
      {"Ray blue", FourCC("Blue")},
      {"Colour source", FourCC("ColS")},
      {"How to shade", FourCC("Shad")},
      {"Blur", FourCC("Blur")},
      {"Length tolerance", FourCC("LenT")},
      {"Shard", FourCC("Shar")},
      {"Center", FourCC("Cent")},
      {"Width", FourCC("Widt")},
      {"Height", FourCC("Heig")},
      {"Bounding region", FourCC("Boxx")},
      {"Reset Rays", FourCC("Rese")},
      {"Foreground", ImageInputId[0]},
      {"Light colour source (optional)", ImageInputId[1]},
      {"Atmosphere density (optional)", ImageInputId[2]}};
  EXPECT_THAT(inputs, ElementsAreArray(expected));
  ASSERT_EQ(rays.Op().Outputs().size(), 1u);
  EXPECT_EQ(rays.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(rays.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(rays.Op().BaseWordA, 2u);
  EXPECT_EQ(rays.Op().BaseWordB, 0u);

  // The upper value is given as InpRangeHigh, the range that the slider shows, whereas the ray
  // colours below carry InpHighLimit. Larger numbers can still reach the operator: the density
  // test sets 5 on a slider that shows 0 to 1.
  const auto slider = [](double low, double shown, double value) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(shown), InpDefault(value)};
  };
  EXPECT_EQ(rays.In("Threshold").Tags(), slider(0, 1, 0.5));
  EXPECT_EQ(rays.In("Erode").Tags(), slider(0, 16, 0));
  EXPECT_EQ(rays.In("Spill factor").Tags(), slider(0, 10, 0));
  EXPECT_EQ(rays.In("Brightness").Tags(), slider(0, 1, 0.1));
  EXPECT_EQ(rays.In("Density").Tags(), slider(0, 1, 1));
  EXPECT_EQ(rays.In("Blur").Tags(), slider(0, 50, 10));
  EXPECT_EQ(rays.In("Length tolerance").Tags(), slider(0, 10, 0));
  EXPECT_EQ(rays.In("Shard").Tags(), slider(0, 1, 1));
  // The light position is attached to both of its radii, and each radius is attached back to the
  // position further down. The box is linked one way only: width, height and region name the
  // centre, whose own tags name none of them.
  TagList light{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.25), InpDefaultY(0.3)};
  light.Add(InpAttachedTo(&rays.In("Light bright radius")));
  light.Add(InpAttachedTo(&rays.In("Light dim radius")));
  EXPECT_EQ(rays.In("Light position").Tags(), light);
  for (auto [label, value] : {std::pair{"Light bright radius", 0.5}, std::pair{"Light dim radius", 1.0}}) {
    TagList radius = slider(0.01, 5, value);
    radius.Add(InpViewControl(CircleControl));
    radius.Add(InpAttachedTo(&rays.In("Light position")));
    EXPECT_EQ(rays.In(label).Tags(), radius) << label;
  }
  for (const char* label : {"Use atmosphere", "Invert atmosphere"}) {
    EXPECT_EQ(rays.In(label).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)})) << label;
  }
  // The group's title is expected on its first member, index 0; blue, at index 2, carries only the
  // group number and its index.
  EXPECT_EQ(rays.In("Ray red").Tags(), (TagList{InpPanelControl(ColourControl), InpGroupTitle("Ray colour"), InpGroup(1),
                                                InpGroupIndex(0), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(rays.In("Ray blue").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(2),
                                                 InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(rays.In("Colour source").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Single colour"), InpComboEntry("Image colours")}));
  EXPECT_EQ(rays.In("How to shade").Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Flat"),
                                                     InpComboEntry("Segment"), InpComboEntry("Light")}));
  EXPECT_EQ(rays.In("Center").Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                               InpDefaultX(0.5), InpDefaultY(0.5)}));
  // Both sliders share one rectangle control and differ only in the axis: 0 for the width, 1 for
  // the height.
  for (auto [label, axis] : {std::pair{"Width", 0}, std::pair{"Height", 1}}) {
    TagList box = slider(0, 1, 0.95);
    box.Add(InpViewControl(RectangleControl));
    box.Add(Tag1003000B(1));
    box.Add(InpRectAxis(axis));
    box.Add(InpAttachedTo(&rays.In("Center")));
    EXPECT_EQ(rays.In(label).Tags(), box) << label;
  }
  TagList region{InpViewControl(RectangleControl)};
  region.Add(InpAttachedTo(&rays.In("Center")));
  EXPECT_EQ(rays.In("Bounding region").Tags(), region);
  EXPECT_EQ(rays.In("Reset Rays").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_TRUE(rays.In("Foreground").Tags().Empty());
  EXPECT_EQ(rays.In("Light colour source (optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(rays.In("Atmosphere density (optional)").Tags(), (TagList{InpOptional(0)}));
}

// Both settings are moved off their defaults (0 for the shading, 1 for the shard), so a reload
// that fell back to the defaults would fail the comparison of the value or of the picture.
TEST_F(Rays, SavesItsRecordAndReloadsAsSaved) {
  auto picture = Shapes(40, 30);
  rays.Connect("Foreground", *picture);
  rays.Set("How to shade", 2);
  rays.Set("Shard", 0.4);
  const ImagePtr before = Render(3);
  const std::vector<std::uint8_t> record = rays.Save();
  // A fatal failure inside a helper only leaves that helper; this wrapper ends the test as well,
  // before a record of the wrong layout is loaded.
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectRecordLayout(record, 0x8001008Bu));
  rays.Reload(record);
  rays.Connect("Foreground", *picture);
  EXPECT_EQ(rays.In("Shard").NumberAt(0), 0.4);
  EXPECT_TRUE(Same(*Render(3), *before));
}

// ---- Reset

TEST_F(Rays, ResetSetsItsListInOrderAsOneStep) {
  rays.Doc().ClearLog();
  rays.Change("Reset Rays", 1, 3);
  // The press itself is logged before the undo step opens, so it is not one of the step's changes.
  std::vector<std::string> expected = {"SetValueAt Reset Rays 1 @3 flag 1", "StartUndo Reset Rays"};
  const auto value = [&](const std::string& label, double v) {
    expected.push_back("SetValueAt " + label + " " + Shown(v) + " @3 flag 1");
  };
  const auto point = [&](const std::string& label, float x, float y) {
    expected.push_back("SetValueAt " + label + " " + Shown(x) + "," + Shown(y) + " @3 flag 1");
  };
  value("Threshold", 0.5);
  value("Erode", 0);
  value("Spill factor", 0);
  point("Light position", 0.25f, 0.3f);
  value("Light bright radius", 0.5);
  value("Light dim radius", 1);
  value("Brightness", 0.1);
  value("Density", 0.02);  // not its default, 1
  value("Use atmosphere", 0);
  value("Invert atmosphere", 0);
  value("Ray red", 1);
  value("Ray green", 1);
  value("Ray blue", 1);
  value("Colour source", 0);
  value("How to shade", 0);
  value("Blur", 10);
  value("Length tolerance", 0);
  value("Shard", 1);
  point("Center", 0.5f, 0.5f);
  value("Width", 0.95);
  value("Height", 0.95);
  expected.push_back("EndUndo 1");
  expected.push_back("NotifyChanged Reset Rays @3");
  EXPECT_THAT(rays.Doc().Log(), ElementsAreArray(expected));
  ASSERT_EQ(rays.Doc().UndoSteps().size(), 1u);
  EXPECT_EQ(rays.Doc().UndoSteps()[0].label, "Reset Rays");
  // The inputs set between StartUndo and EndUndo: 19 numbers and two points, the light position
  // and the centre.
  EXPECT_EQ(rays.Doc().UndoSteps()[0].changes.size(), 21u);

  // While the document is busy nothing happens.
  rays.Doc().ClearLog();
  // With the busy flag set, only the press appears in the log: no undo step, no values and no
  // closing notification. Time 4 keeps this entry apart from those of the first press.
  rays.Doc().DocumentBusy = 1;
  rays.Change("Reset Rays", 1, 4);
  EXPECT_THAT(rays.Doc().Log(), ElementsAre("SetValueAt Reset Rays 1 @4 flag 1"));
}

// ---- The composite and the silhouette

// Without a silhouette there are no beams: the output is the foreground
// premultiplied by its alpha, which stays as it was (128 stays 128).
TEST_F(Rays, WithoutASilhouetteTheForegroundIsPremultiplied) {
  struct Case {
    const char* name;
    std::function<int(int, int)> alpha;
    std::initializer_list<Setting> settings;
  };
  // Four ways to have no silhouette. In the second the alphas run from 100 to 152 and the
  // threshold lies at 0.65 x 255 = 165.75, above them all. In the third alpha and threshold are
  // both 128, which shows that a pixel has to exceed the threshold. In the last the picture is
  // opaque, but the small box lies outside it.
  const Case cases[] = {
      {"fully transparent", [](int, int) { return 0; }, {}},
      {"alpha below the threshold", [](int x, int y) { return 100 + (x + 3 * y) % 53; }, {{"Threshold", 0.65}}},
      {"alpha at the threshold stays background", [](int, int) { return 128; }, {{"Threshold", 128 / 255.0}}},
      {"opaque, box off the picture", [](int, int) { return 255; }, {{"Width", 0.1}, {"Height", 0.1}}},
  };
  for (const Case& c : cases) {
    auto input = Foreground(30, 20, c.alpha);
    fxtest::OperatorHarness h("RaysOp", "RaysPlugIn");
    h.Connect("Foreground", *input);
    // The case's name decides whether the centre is moved, since a Setting can't hold a point.
    // Renaming the case without the word "box" would leave the box in the middle of an opaque
    // picture, which then has a silhouette.
    if (std::string(c.name).find("box") != std::string::npos) h.SetPoint("Center", -1, 0.5f);
    for (const Setting& s : c.settings) h.Set(s.label, s.value);
    const ImagePtr out = Render(h, 3);
    ASSERT_TRUE(out);
    EXPECT_TRUE(IsPremultiplied(*out, *input)) << c.name;
  }
  auto transparent = Foreground(30, 20, [](int, int) { return 0; });
  const ImagePtr zeros = RenderWith(*transparent, {});
  // The test picture has colours even where alpha is 0, and they must not survive: every byte of
  // the output has to be zero.
  EXPECT_EQ(fxtest::Bytes(*zeros), std::vector<std::uint8_t>(fxtest::Bytes(*zeros).size(), 0));
  // 128 becomes 129 / 256 of the colour, and alpha 128.
  auto half = Foreground(2, 1, [](int, int) { return 128; });
  fxtest::SetPixel(*half, 0, 0, Rgba{200, 100, 10, 128});
  EXPECT_EQ(fxtest::PixelAt(*RenderWith(*half, {}), 0, 0), (Rgba{100, 50, 5, 128}));
}

// "Invert atmosphere" takes the pixels below the threshold as the
// silhouette.
TEST_F(Rays, InvertAtmosphereTakesTheSilhouetteBelowTheThreshold) {
  auto transparent = Foreground(40, 30, [](int, int) { return 0; });
  EXPECT_TRUE(IsPremultiplied(*RenderWith(*transparent, {}), *transparent));
  const ImagePtr inverted = RenderWith(*transparent, {{"Invert atmosphere", 1}});
  EXPECT_FALSE(IsPremultiplied(*inverted, *transparent));
  auto opaque = Foreground(40, 30, [](int, int) { return 255; });
  EXPECT_TRUE(IsPremultiplied(*RenderWith(*opaque, {{"Invert atmosphere", 1}}), *opaque));
}

// "Erode" 1 erodes nothing but turns the spill on: the border keeps no
// stale means of the erosion (an opaque picture gets no glow along its
// edges). A real erosion glows along the silhouette's rim.
TEST_F(Rays, SpillGlowsAlongTheErodedRimOnly) {
  auto opaque = Foreground(30, 20, [](int, int) { return 255; });
  // Threshold 1: no silhouette, so no beams.
  const ImagePtr flat = RenderWith(*opaque, {{"Erode", 1}, {"Spill factor", 5}, {"Threshold", 1}});
  // The output can be compared with the input itself here, because at alpha 255 the premultiplying
  // factor is 256 / 256 and changes no colour.
  EXPECT_TRUE(Same(*flat, *opaque));

  auto shapes = Shapes(60, 40);
  // Brightness 0 takes the beams' light away in both renders, so whatever differs between them
  // comes from the spill factor alone.
  const ImagePtr plain = RenderWith(*shapes, {{"Erode", 4}, {"Brightness", 0}});
  const ImagePtr glow = RenderWith(*shapes, {{"Erode", 4}, {"Brightness", 0}, {"Spill factor", 3}});
  int brighter = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const Rgba a = fxtest::PixelAt(*plain, x, y), b = fxtest::PixelAt(*glow, x, y);
      ASSERT_GE(b.r, a.r);
      brighter += b.r > a.r;
      // SpillMix writes 0 as the spill amount on the border rows and columns, so both pictures
      // must agree there, even where the bar meets the bottom row.
      if (x == 0 || y == 0 || x == 59 || y == 39) {
        EXPECT_EQ(a, b) << x << "," << y;
      }
    }
  EXPECT_GT(brighter, 20);
}

// Narrow pictures hold the erosion to half their width: no division by 0.
TEST_F(Rays, ErosionOfNarrowPictures) {
  // Half of width 1 is 0 in whole numbers, the case that an unguarded division would hit, and an
  // erosion of 16 is far beyond all three widths. The alpha pattern makes diagonal stripes, two
  // pixels opaque and one clear, so there is a rim to erode nearly everywhere. Only a complete
  // picture is asked for, not its content.
  for (int w : {1, 2, 5}) {
    for (double erode : {0.0, 1.0, 2.0, 16.0}) {
      auto input = Foreground(w, 9, [](int x, int y) { return (x + y) % 3 ? 255 : 0; });
      EXPECT_TRUE(RenderWith(*input, {{"Erode", erode}, {"Spill factor", 1}}, 2)) << w << " " << erode;
    }
  }
}

// "Density" above 1 saturates the light's cover instead of wrapping the
// output: every pixel stays premultiplied (no colour above alpha), and where
// the beams saturate over the opaque shapes they are opaque white.
TEST_F(Rays, DensityAboveOneSaturates) {
  auto shapes = Shapes(60, 40);
  // Brightness is ten times its default, and no blur spreads the light thinner, so the beams reach
  // full strength over part of the shapes.
  const ImagePtr out = RenderWith(*shapes, {{"Density", 5}, {"Brightness", 1}, {"Blur", 0}});
  int white = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const Rgba p = fxtest::PixelAt(*out, x, y);
      // A cover that wrapped past 255 would leave a small alpha under a bright colour, which this
      // bound catches.
      ASSERT_LE(std::max({p.r, p.g, p.b}), p.a) << x << "," << y;
      white += fxtest::PixelAt(*shapes, x, y).a == 255 && p == Rgba{255, 255, 255, 255};
    }
  EXPECT_GT(white, 50);
}

// Shading with no room between the radii is flat; "Segment" and "Light"
// otherwise differ from it.
TEST_F(Rays, ShadingWithoutARangeIsFlat) {
  auto shapes = Shapes(60, 40);
  // FalloffOf asks for a dim radius at least 0.0001 above the bright one. Equal radii (0.7 and
  // 0.7) and swapped ones (0.8 and 0.3) both fail that, so either shading must match the flat
  // picture byte for byte. The last check uses the default radii, 0.5 and 1, which do leave a
  // range.
  const ImagePtr flat = RenderWith(*shapes, {{"Light bright radius", 0.7}, {"Light dim radius", 0.7}});
  for (double shading : {1.0, 2.0}) {
    EXPECT_TRUE(Same(*RenderWith(*shapes, {{"How to shade", shading}, {"Light bright radius", 0.7}, {"Light dim radius", 0.7}}), *flat));
    EXPECT_TRUE(Same(*RenderWith(*shapes, {{"How to shade", shading}, {"Light bright radius", 0.8}, {"Light dim radius", 0.3}}),
                     *RenderWith(*shapes, {{"Light bright radius", 0.8}, {"Light dim radius", 0.3}})));
    EXPECT_FALSE(Same(*RenderWith(*shapes, {{"How to shade", shading}}), *RenderWith(*shapes, {})));
  }
}

// "Blur" 0 runs no blur (a blur of one tap changes nothing); above 50 it
// counts as 50.
TEST_F(Rays, BlurRadii) {
  auto shapes = Shapes(60, 40);
  // The unblurred picture is the reference: a tiny radius and a negative one must both reproduce
  // it, while the default of 10 must not. For the upper end, 1e9 has to give the same picture as
  // 50.
  const ImagePtr sharp = RenderWith(*shapes, {{"Blur", 0}});
  EXPECT_TRUE(Same(*sharp, *RenderWith(*shapes, {{"Blur", 0.001}})));
  EXPECT_TRUE(Same(*sharp, *RenderWith(*shapes, {{"Blur", -3}})));
  EXPECT_FALSE(Same(*sharp, *RenderWith(*shapes, {})));
  EXPECT_TRUE(Same(*RenderWith(*shapes, {{"Blur", 50}}), *RenderWith(*shapes, {{"Blur", 1e9}})));
}

// The atmosphere's red scales the beams when "Use atmosphere" is on; without
// an atmosphere image it is the foreground's red.
TEST_F(Rays, TheAtmosphereDimsTheBeams) {
  auto shapes = Shapes(60, 40);
  // Only red is 0; green, blue and alpha are 200. If the beams were scaled by any channel but red,
  // they would still show.
  auto clear = fxtest::MakeImage(60, 40, Rgba{0, 200, 200, 200});
  const ImagePtr none = RenderWith(*shapes, {{"Brightness", 0}});
  const ImagePtr beams = RenderWith(*shapes, {});
  const auto with = [&](Image* atmosphere, double use) {
    fxtest::OperatorHarness h("RaysOp", "RaysPlugIn");
    h.Connect("Foreground", *shapes);
    if (atmosphere) h.Connect("Atmosphere density (optional)", *atmosphere);
    h.Set("Use atmosphere", use);
    return Render(h, 2);
  };
  // A red of 0 removes the beams altogether, so the result equals a render at brightness 0. With
  // the switch off, the same connected image must change nothing.
  EXPECT_TRUE(Same(*with(clear.get(), 1), *none));
  EXPECT_TRUE(Same(*with(clear.get(), 0), *beams));
  // Leaving the atmosphere out must equal connecting the foreground in its place, and the next
  // check makes sure that this really scales the beams.
  EXPECT_TRUE(Same(*with(nullptr, 1), *with(shapes.get(), 1)));
  EXPECT_FALSE(Same(*with(nullptr, 1), *beams));
}

// "Single colour" uses a connected light-colour source only for the size
// check; "Image colours" takes the beams' colours from it. A source or an
// atmosphere of another size gives the size-mismatch picture.
TEST_F(Rays, ColourSourcesAndSizes) {
  auto shapes = Shapes(60, 40);
  auto red = fxtest::MakeImage(60, 40, Rgba{255, 0, 0, 255});
  // The label can be replaced so that the size checks at the end can put the same image on the
  // atmosphere input instead.
  const auto with = [&](Image* source, double mode, const char* label = "Light colour source (optional)") {
    fxtest::OperatorHarness h("RaysOp", "RaysPlugIn");
    h.Connect("Foreground", *shapes);
    if (source) h.Connect(label, *source);
    h.Set("Colour source", mode);
    return Render(h, 2);
  };
  const ImagePtr white = with(nullptr, 0);
  EXPECT_TRUE(Same(*with(red.get(), 0), *white));
  const ImagePtr coloured = with(red.get(), 1);
  int lit = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      // Where the foreground is transparent its premultiplied colour is 0, so everything seen
      // there is beam light. With a pure red source, green and blue must then be exactly 0, even
      // after the blur.
      if (fxtest::PixelAt(*shapes, x, y).a != 0) continue;
      const Rgba p = fxtest::PixelAt(*coloured, x, y);
      ASSERT_EQ(p.g, 0);
      ASSERT_EQ(p.b, 0);
      lit += p.r > 0;
    }
  EXPECT_GT(lit, 100);
  // Without a source, "Image colours" reads the foreground's colours.
  EXPECT_FALSE(Same(*with(nullptr, 1), *white));

  // One row too many is enough for a mismatch. The expected picture is drawn at the foreground's
  // size. Both colour modes are tried, and the atmosphere is refused for its size although this
  // test never switches "Use atmosphere" on.
  auto other = fxtest::MakeImage(60, 41, Rgba{255, 0, 0, 255});
  auto mismatch = fxtest::MakeImage(60, 40);
  fx::SizeMismatchPicture(*mismatch);
  for (const char* label : {"Light colour source (optional)", "Atmosphere density (optional)"}) {
    for (double mode : {0.0, 1.0}) EXPECT_TRUE(Same(*with(other.get(), mode, label), *mismatch)) << label;
  }
}

// ---- Bands, tall pictures, small and bad inputs

TEST_F(Rays, SamePictureForAnyBandCount) {
  auto shapes = Shapes(61, 43);
  // The four sets take different paths: the defaults; segment shading with a small blur; light
  // shading with erosion, spill and thinning; and image colours with the atmosphere and no blur.
  const std::vector<std::vector<Setting>> settings = {
      {},
      {{"How to shade", 1}, {"Shard", 0.3}, {"Blur", 3}},
      {{"How to shade", 2}, {"Erode", 3}, {"Spill factor", 2}, {"Length tolerance", 2}},
      {{"Colour source", 1}, {"Blur", 0}, {"Brightness", 0.6}, {"Use atmosphere", 1}}};
  for (const auto& s : settings) {
    fxtest::OperatorHarness h("RaysOp", "RaysPlugIn");
    h.Connect("Foreground", *shapes);
    for (const Setting& one : s) h.Set(one.label, one.value);
    const ImagePtr one_band = Render(h, 1);
    // The picture has 43 rows, so 3 and 7 bands are of unequal height, 43 gives one row to each
    // band and 48 is more bands than rows. The harness is reused, so nothing kept from one render
    // may alter the next.
    for (int bands : {3, 7, 43, 48}) {
      EXPECT_TRUE(Same(*Render(h, bands), *one_band)) << bands << " bands";
    }
    EXPECT_TRUE(Same(*Render(h, fxtest::Sequential(5)), *one_band));
  }
}

// A silhouette deep down a tall picture gets the beams that it gets near
// the top, shifted.
TEST_F(Rays, TallPicturesGetTheirBeamsFarDown) {
  // The shift is exactly half the height, so adding 0.5 to the light's position moves it along
  // with the silhouette: the light goes from row 512 to 2560 and the 4 x 4 block from row 552 to
  // 2600. These fractions are exact in binary, so the move itself adds no rounding.
  const int w = 16, h = 4096, shift = 2048;
  const auto at = [&](int top, float light_y) {
    auto input = Foreground(w, h, [top](int x, int y) { return y >= top && y < top + 4 && x >= 6 && x < 10 ? 255 : 0; });
    // One colour, so that only the alpha moves.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Rgba p = fxtest::PixelAt(*input, x, y);
        fxtest::SetPixel(*input, x, y, Rgba{90, 120, 150, p.a});
      }
    fxtest::OperatorHarness r("RaysOp", "RaysPlugIn");
    r.Connect("Foreground", *input);
    r.SetPoint("Light position", -4, light_y);
    r.Set("Brightness", 0.5);
    r.Set("Width", 1);
    r.Set("Height", 1);
    return Render(r, 4);
  };
  const ImagePtr high = at(552, 0.125f), low = at(552 + shift, 0.125f + 0.5f);
  int lit = 0, differing = 0;
  // These rows take in the light's row, 512, and the block at 552 to 555, with room for the beams
  // below it.
  for (int y = 500; y < 620; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba a = fxtest::PixelAt(*high, x, y), b = fxtest::PixelAt(*low, x, y + shift);
      lit += a.a > 0;
      differing += !(a == b);
      // A small difference is allowed because floats get coarser with size: near 4x row 2208
      // neighbouring values are 1/4096 apart, near 10400 they are 1/1024 apart. The limits are 2
      // for red and alpha together and, below, four differing pixels.
      EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.a - b.a), 2) << x << "," << y;
    }
  EXPECT_GT(lit, 50);
  EXPECT_LE(differing, 4);
}

TEST_F(Rays, SmallPictures) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1}, std::pair{2, 2}, std::pair{3, 3}}) {
    // Both factors are odd, so this is a checkerboard with a clear pixel at (0, 0). The 1 x 1
    // picture is therefore empty in the first render and becomes all silhouette in the inverted
    // one.
    auto input = Foreground(w, h, [](int x, int y) { return (x * 7 + y * 3) % 2 ? 255 : 0; });
    for (int bands : {1, 4}) {
      EXPECT_TRUE(RenderWith(*input, {{"Erode", 2}, {"Spill factor", 2}, {"How to shade", 2}}, bands)) << w << "x" << h;
      EXPECT_TRUE(RenderWith(*input, {{"Invert atmosphere", 1}, {"Colour source", 1}}, bands)) << w << "x" << h;
    }
  }
}

// Values a flow can hold beyond the sliders render a whole picture.
TEST_F(Rays, OutOfRangeValuesGiveADefinedPicture) {
  auto shapes = Shapes(24, 18);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* labels[] = {"Threshold",  "Erode",        "Spill factor",  "Light bright radius", "Light dim radius",
                          "Brightness", "Density",      "Ray red",       "Colour source",       "How to shade",
                          "Blur",       "Length tolerance", "Shard",     "Width",               "Height"};
  for (const char* label : labels) {
    for (double v : {nan, inf, -inf, 1e30, -1e30, -2.0}) {
      fxtest::OperatorHarness h("RaysOp", "RaysPlugIn");
      h.Connect("Foreground", *shapes);
      // Erosion, spill and light shading are switched on first, so that the extreme value also
      // passes through those stages. The tested label is set last and so replaces the base value
      // when it is one of these three.
      h.Set("Erode", 2);
      h.Set("Spill factor", 1);
      h.Set("How to shade", 2);
      h.Set(label, v);
      EXPECT_TRUE(Render(h, 3)) << label << " " << v;
    }
  }
  // Points are held as floats, so they get their own list: huge, infinite and not-a-number
  // coordinates, alone or beside an ordinary one.
  const std::pair<float, float> far[] = {{1e30f, 0.5f}, {-1e30f, -1e30f}, {std::nanf(""), 0.5f}, {0.5f, INFINITY}};
  for (const char* label : {"Light position", "Center"}) {
    for (auto [x, y] : far) {
      fxtest::OperatorHarness h("RaysOp", "RaysPlugIn");
      h.Connect("Foreground", *shapes);
      h.Set("How to shade", 1);
      h.SetPoint(label, x, y);
      EXPECT_TRUE(Render(h, 2)) << label << " " << x << "," << y;
    }
  }
}

TEST_F(Rays, WithoutAForegroundNothingIsRendered) {
  // Run directly, since Render would report the missing image as a failure.
  fxtest::RunResult result = rays.Run(fxtest::Bands(2));
  EXPECT_FALSE(result.image);
}

// ---- Aborts and memory

TEST_F(Rays, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto shapes = Shapes(40, 30);
  rays.Connect("Foreground", *shapes);
  rays.Set("Erode", 3);
  rays.Set("Spill factor", 2);
  const ImagePtr reference = Render(3);
  // Taken after the reference is rendered, so that image is part of the count. Every aborted run
  // must return to exactly this number.
  const long images = fxtest::LiveImages();
  int aborted = 0;
  // Through the copy, the erosion, the spill, the tracing, the beams, the
  // blur and the composite.
  for (long rows = 0; rows < 2000; rows += 7) {
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_rows = rows;
    fxtest::RunResult result = rays.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    if (result.image) {
      EXPECT_TRUE(Same(*result.image, *reference)) << rows;
      break;
    }
    EXPECT_EQ(fxtest::LiveImages(), images);
    ++aborted;
  }
  // More than 50 aborts means that the render still had work left after 350 rows, many times the
  // picture's 30, so the aborts fell across several stages.
  EXPECT_GT(aborted, 50);
  for (long chunks : {0L, 1L, 4L, 8L, 20L}) {
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_chunks = chunks;
    EXPECT_FALSE(rays.Run(options).image) << chunks;
  }
  EXPECT_TRUE(Same(*Render(3), *reference));
}

// A buffer, mask or list that cannot be made hands nothing over; memory
// running out while an outline is traced ends that region's outlines. The
// next render is whole again.
TEST_F(Rays, OutOfMemory) {
  auto shapes = Shapes(40, 30);
  rays.Connect("Foreground", *shapes);
  rays.Set("Erode", 3);
  rays.Set("Spill factor", 2);
  const ImagePtr full = Render(1);
  int nothing = 0, fewer = 0;
  // Makes the n-th nothrow allocation fail, one later in each round, until a render ends without
  // reaching it. That way every such allocation of the render fails once.
  for (int n = 1; n < 400; ++n) {
    SCOPED_TRACE(n);
    fxtest::FailNothrowAllocation(n);
    fxtest::RunResult result = rays.Run(fxtest::Sequential(3));
    // Must be read before the next line, which clears the count and turns the failure off for the
    // full render at the end of the round.
    const bool failed = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    EXPECT_TRUE(result.ok) << result.error;
    if (!failed) {
      ASSERT_TRUE(result.image);
      EXPECT_TRUE(Same(*result.image, *full));
      break;
    }
    // An image in spite of a failed allocation may lack beams, so it isn't compared with the full
    // one, but all of its pixels must have been written.
    if (result.image) {
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0);
      ++fewer;
    } else {
      ++nothing;
    }
    // Rendered on the same operator straight after the failure, to show that no half-built state
    // stays behind.
    EXPECT_TRUE(Same(*Render(1), *full));
  }
  EXPECT_GE(nothing, 8);  // the buffers, the mask and the list's first blocks
  EXPECT_GE(fewer, 1);
}

}  // namespace

// ---- Pinned pictures

// The picture at the defaults and with light shading, spill, image colours
// and thinning, pinned so that speed work cannot change it unnoticed; the
// same for 1 and 7 bands.
TEST(RaysPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    std::vector<Setting> settings;
    std::uint64_t hash;
  };
  // The hashes cover exact pixels, so any change of rounding or order of summing that alters a
  // byte shows up here. They tell that a picture changed but not where; the tests above help to
  // narrow that down.
  const Case cases[] = {
      {{}, 18272068222819760909u},
      {{{"Threshold", 0.8}, {"How to shade", 2}, {"Erode", 3}, {"Spill factor", 2}, {"Colour source", 1},
        {"Length tolerance", 1.5}, {"Brightness", 0.4}},
       782664900999801452u}};
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      // A new operator for each band count, so the second hash can't come from anything that the
      // first render left behind.
      fxtest::OperatorHarness rays{"RaysOp", "RaysPlugIn"};
      rays.Connect("Foreground", *input);
      for (const Setting& s : c.settings) rays.Set(s.label, s.value);
      auto result = rays.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << c.settings.size() << " settings, " << bands << " bands";
    }
  }
}
