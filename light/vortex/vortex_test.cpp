// The vortex operator: registration, panel and reset through the plug-in;
// its map pass against a numpy map and the facts of its formulas; the combos'
// rounding, out-of-range values and pinned pictures. What every map-warp
// operator shares (band counts, aborts, memory, small images, the saved
// record) is the MapWarpSuite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/testing/harness.h"
#include "light/vortex/swirl_map.h"
#include "shared/map_warp/map_warp_suite.h"

namespace {

using fxtest::ImagePtr;
using fxtest::MapWarpSuite;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

#include "light/vortex/swirl_map_reference.inc"

// A travelling swirl, scaled and turned, with wrapped edges.
void Whirl(fxtest::OperatorHarness& h) {
  h.Set("Scale factor", 1.2);
  h.Set("Swirl", 4);
  h.SetPoint("Centre", 0.4f, 0.6f);
  h.Set("Rotate", 30);
  h.Set("ETyp", 2);
  h.Set("PosT", 1);
}

void Shrunk(fxtest::OperatorHarness& h) { h.Set("Scale factor", 0.4); }

const fxtest::WarpOperator kVortex{"VortexOp", "VortexPlugIn", &Whirl, "ETyp", &Shrunk};

INSTANTIATE_TEST_SUITE_P(Vortex, MapWarpSuite,
                         ::testing::Values(kVortex),
                         fxtest::WarpOperatorName);

bool Same(const Image& a, const Image& b) { return fxtest::Bytes(a) == fxtest::Bytes(b); }

// The map of the controls over a w x h image of that aspect.
fxtest::MapPlanes MapOf(const fx::VortexControls& c, int w, int h, float aspect = 1) {
  ImagePtr image = fxtest::MakeImage(w, h);
  image->Aspect = aspect;
  return fxtest::PlanesOf(fx::MakeSwirlMap(c, *image), h);
}

// An angle brought into -pi..pi.
double Wrapped(double a) { return std::remainder(a, 2 * std::numbers::pi); }

// ---- Registration, panel and reset

TEST(VortexRegistration, RegistersItsRowWhileLoaded) {
  fxtest::ExpectRegisteredWhileLoaded(
      "VortexOp", fx::OperatorInfoFor("VortexPlugIn"),
      {"VortexPlugIn", 0x80010088, "Vortex", "Vor", "For image swirl effects", "Tray9", 0x01010908});
}

TEST(VortexPanel, DeclaresItsInputsInOrder) {
  fxtest::OperatorHarness vortex("VortexOp", "VortexPlugIn");
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  for (const auto& in : vortex.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  EXPECT_THAT(inputs, ElementsAre(std::pair<std::string, std::uint32_t>{"Scale factor", FourCC("Scal")},
                                  std::pair<std::string, std::uint32_t>{"Swirl", FourCC("Swir")},
                                  std::pair<std::string, std::uint32_t>{"Centre", FourCC("Cent")},
                                  std::pair<std::string, std::uint32_t>{"Rotate", FourCC("Rota")},
                                  std::pair<std::string, std::uint32_t>{"Explicit centre", FourCC("ECen")},
                                  std::pair<std::string, std::uint32_t>{"", FourCC("STyp")},
                                  std::pair<std::string, std::uint32_t>{"", FourCC("ETyp")},
                                  std::pair<std::string, std::uint32_t>{"", FourCC("SOrd")},
                                  std::pair<std::string, std::uint32_t>{"", FourCC("PosT")},
                                  std::pair<std::string, std::uint32_t>{"In swirl maximum", FourCC("SMax")},
                                  std::pair<std::string, std::uint32_t>{"Reset Vortex", FourCC("Rese")},
                                  std::pair<std::string, std::uint32_t>{"Input", ImageInputId[0]}));
  ASSERT_EQ(vortex.Op().Outputs().size(), 1u);
  EXPECT_EQ(vortex.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(vortex.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(vortex.Op().BaseWordA, 2u);
  EXPECT_EQ(vortex.Op().BaseWordB, 0u);

  EXPECT_EQ(vortex.In("Scale factor").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0.001), InpRangeHigh(10), InpDefault(1)}));
  EXPECT_EQ(vortex.In("Swirl").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(-100), InpRangeHigh(100), InpDefault(0)}));
  TagList centre{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.5), InpDefaultY(0.4)};
  centre.Add(InpAttachedTo(&vortex.In("Rotate")));
  EXPECT_EQ(vortex.In("Centre").Tags(), centre);
  TagList rotate{InpPanelControl(DialControl), InpViewControl(AngleControl), Tag10000005(3600), Tag10000064(450)};
  rotate.Add(InpAttachedTo(&vortex.In("Centre")));
  rotate.Add(InpRangeLow(-360));
  rotate.Add(InpRangeHigh(360));
  rotate.Add(InpDefault(0));
  EXPECT_EQ(vortex.In("Rotate").Tags(), rotate);
  EXPECT_EQ(vortex.In("Explicit centre").Tags(), (TagList{InpPanelControl(OffsetControl),
                                                          InpViewControl(CrossHairControl), InpDefaultX(0.5),
                                                          InpDefaultY(0.6)}));
  EXPECT_EQ(vortex.In("STyp").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Swirl out"), InpComboEntry("Swirl in")}));
  EXPECT_EQ(vortex.In("ETyp").Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"),
                                               InpComboEntry("Black edges"), InpComboEntry("Wrap edges")}));
  EXPECT_EQ(vortex.In("SOrd").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Scale + swirl"), InpComboEntry("Swirl + scale")}));
  EXPECT_EQ(vortex.In("PosT").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Centred vortex"),
                     InpComboEntry("Travelling vortex"), InpComboEntry("Explicit")}));
  EXPECT_EQ(vortex.In("In swirl maximum").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0.01), InpRangeHigh(1000), InpDefault(10)}));
  EXPECT_EQ(vortex.In("Reset Vortex").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_TRUE(vortex.In("Input").Tags().Empty());
  for (const char* combo : {"STyp", "ETyp", "SOrd", "PosT"}) EXPECT_EQ(vortex.In(combo).NumberAt(0), 0) << combo;
  EXPECT_EQ(vortex.In("In swirl maximum").NumberAt(0), 10);
  EXPECT_EQ(vortex.In("Centre").PointAt(0), (std::pair{0.5f, 0.4f}));
  EXPECT_EQ(vortex.In("Explicit centre").PointAt(0), (std::pair{0.5f, 0.6f}));
}

TEST(VortexReset, SetsTheTenOtherInputsInPanelOrderAsOneStep) {
  fxtest::OperatorHarness vortex("VortexOp", "VortexPlugIn");
  vortex.Doc().ClearLog();
  vortex.Change("Reset Vortex", 1, 2);
  EXPECT_THAT(vortex.Doc().Log(),
              ElementsAre("SetValueAt Reset Vortex 1 @2 flag 1", "StartUndo Reset Vortex",
                          "SetValueAt Scale factor 1 @2 flag 1", "SetValueAt Swirl 0 @2 flag 1",
                          "SetValueAt Centre 0.5,0.4 @2 flag 1", "SetValueAt Rotate 0 @2 flag 1",
                          "SetValueAt Explicit centre 0.5,0.6 @2 flag 1", "SetValueAt  0 @2 flag 1",
                          "SetValueAt  0 @2 flag 1", "SetValueAt  0 @2 flag 1", "SetValueAt  0 @2 flag 1",
                          "SetValueAt In swirl maximum 10 @2 flag 1", "EndUndo 1", "NotifyChanged Reset Vortex @2"));
  fxtest::ExpectOneUndoStepAndNothingWhileBusy(vortex, "Reset Vortex", 10);
}

// ---- The map pass

using ReferenceCase = fxtest::ReferenceCase<fx::VortexControls>;

std::vector<ReferenceCase> ReferenceCases() {
  std::vector<ReferenceCase> cases;
  fx::VortexControls out;
  out.swirl = 3;
  cases.push_back({"swirl out", 20, 16, 1, out, kSwirlOutX, kSwirlOutY});
  fx::VortexControls in;
  in.swirl = 1, in.type = fx::kSwirlIn, in.position = fx::kTravellingVortex, in.rotate = 45;
  in.centre_x = 0.3f, in.centre_y = 0.7f;
  cases.push_back({"swirl in, travelling, rotated", 20, 16, 1, in, kSwirlInX, kSwirlInY});
  fx::VortexControls then_scale;
  then_scale.scale = 2, then_scale.swirl = 4, then_scale.order = fx::kSwirlThenScale;
  then_scale.position = fx::kExplicitCentre, then_scale.explicit_x = 0.6f, then_scale.explicit_y = 0.35f;
  cases.push_back({"swirl + scale, explicit, tall pixels", 24, 14, 1.2f, then_scale, kSwirlThenScaleX,
                   kSwirlThenScaleY});
  fx::VortexControls quarter;
  quarter.rotate = 90;
  cases.push_back({"rotate 90", 20, 16, 1, quarter, kRotateQuarterX, kRotateQuarterY});
  return cases;
}

// Against a numpy map of the formulas, in float32 (libm's cos, sin, hypot
// and atan2 may differ from numpy's in the last bits), and the picture
// through it.
TEST(VortexMap, MatchesTheNumpyMapAndResamplesThroughIt) {
  for (const ReferenceCase& c : ReferenceCases()) {
    SCOPED_TRACE(c.name);
    fxtest::ExpectPlanesNear(MapOf(c.controls, c.w, c.h, c.aspect), c.x, c.y, 1e-4, 0);

    ImagePtr input = fxtest::TestPicture(c.w, c.h);
    input->Aspect = c.aspect;
    fxtest::OperatorHarness vortex("VortexOp", "VortexPlugIn");
    vortex.Connect("Input", *input);
    vortex.Set("Scale factor", c.controls.scale);
    vortex.Set("Swirl", c.controls.swirl);
    vortex.SetPoint("Centre", c.controls.centre_x, c.controls.centre_y);
    vortex.Set("Rotate", c.controls.rotate);
    vortex.SetPoint("Explicit centre", c.controls.explicit_x, c.controls.explicit_y);
    vortex.Set("STyp", c.controls.type);
    vortex.Set("SOrd", c.controls.order);
    vortex.Set("PosT", c.controls.position);
    vortex.Set("In swirl maximum", c.controls.maximum);
    fxtest::ExpectPictureThrough(vortex, *input, c.x, c.y);
  }
}

// The facts of the formulas on a 64 x 48 frame; the centred vortex sits at
// column 32, row 24.
TEST(VortexMap, FactsOfTheFormulas) {
  const int w = 64, h = 48;
  const fx::VortexControls identity;
  const fxtest::MapPlanes same = MapOf(identity, w, h);
  fxtest::ExpectIdentity(same, 1e-5 * w);

  // The turn of pixel (j, i): the angle of its source about the centre less
  // its own.
  const auto turn = [](const fxtest::MapPlanes& p, int j, int i, double cx, double cy) {
    return Wrapped(std::atan2(p.Y(j, i) - cy, p.X(j, i) - cx) - std::atan2(i - cy, j - cx));
  };

  // "Swirl in", swirl 1, maximum 10: the turn is 1 / (0.1 + d), almost 10
  // radians next to the centre and 1/1.1 at one width from it.
  fx::VortexControls in;
  in.type = fx::kSwirlIn, in.swirl = 1, in.position = fx::kTravellingVortex;
  in.centre_x = 0.5f - 0.001f, in.centre_y = 0.5f;
  const fxtest::MapPlanes near = MapOf(in, w, h);
  EXPECT_NEAR(Wrapped(std::atan2(near.Y(32, 24) - 24, near.X(32, 24) - (32 - 0.064))), Wrapped(1 / 0.101), 1e-3);
  in.centre_x = -0.5f;
  const fxtest::MapPlanes far = MapOf(in, w, h);
  EXPECT_NEAR(turn(far, 32, 24, -32, 24), 1 / 1.1, 1e-4);
  EXPECT_NEAR(std::hypot(far.X(32, 24) + 32, far.Y(32, 24) - 24), 64, 1e-3);

  // "Swirl out" with scale factor 2: the swirl term of "Swirl + scale" is
  // half that of "Scale + swirl" at the same pixel.
  fx::VortexControls scaled;
  scaled.swirl = 1, scaled.scale = 2;
  const fxtest::MapPlanes first = MapOf(scaled, w, h);
  scaled.order = fx::kSwirlThenScale;
  const fxtest::MapPlanes then = MapOf(scaled, w, h);
  for (int j : {40, 48, 60}) {
    const double r = (j - 32) / 64.0;
    EXPECT_NEAR(turn(first, j, 24, 32, 24), r, 1e-4) << j;
    EXPECT_NEAR(turn(then, j, 24, 32, 24), r / 2, 1e-4) << j;
    EXPECT_NEAR(first.X(j, 24) - 32, (j - 32) / 2.0 * std::cos(r), 1e-3) << j;
  }

  // "Rotate" 90: the pixel right of the centre shows what lies below it, the
  // opposite of Bleb's turn for the same value.
  fx::VortexControls turned;
  turned.rotate = 90;
  const fxtest::MapPlanes t = MapOf(turned, w, h);
  EXPECT_NEAR(t.X(42, 24), 32, 1e-4);
  EXPECT_NEAR(t.Y(42, 24), 34, 1e-4);
}

// The centre by the position combo, a fraction of the width and the height:
// the pixel under it maps onto itself. "Centred vortex" ignores both points
// and lies half-way down the frame (on 720 x 576, 0.4 widths down: row 288).
TEST(VortexMap, TheCentreIsUnderTheCrossHair) {
  struct Frame {
    int w, h;
    float aspect;
  };
  for (const Frame& f : {Frame{720, 576, 1}, Frame{1920, 1080, 1}, Frame{720, 576, 1.0925f}, Frame{100, 300, 0.5f}}) {
    SCOPED_TRACE(::testing::Message() << f.w << "x" << f.h << " aspect " << f.aspect);
    ImagePtr image = fxtest::MakeImage(f.w, f.h);
    image->Aspect = f.aspect;
    struct Place {
      int position;
      float x, y;  // where the centre should be, fractions
    };
    for (const Place& place : {Place{fx::kCentredVortex, 0.5f, 0.5f}, Place{fx::kTravellingVortex, 0.25f, 0.75f},
                               Place{fx::kExplicitCentre, 0.7f, 0.25f}}) {
      fx::VortexControls c;
      c.swirl = 7, c.scale = 2, c.position = place.position;
      c.centre_x = 0.25f, c.centre_y = 0.75f, c.explicit_x = 0.7f, c.explicit_y = 0.25f;
      const fx::SwirlMap map = fx::MakeSwirlMap(c, *image);
      const int j0 = static_cast<int>(std::lround(place.x * f.w)), i0 = static_cast<int>(std::lround(place.y * f.h));
      std::vector<float> x(f.w), y(f.w);
      map.Row(i0, x.data(), y.data());
      EXPECT_NEAR(x[j0], place.x * f.w, 0.01) << place.position;
      EXPECT_NEAR(y[j0], place.y * f.h, 0.01) << place.position;
    }
  }
  ImagePtr pal = fxtest::MakeImage(720, 576);
  const fx::SwirlMap centred = fx::MakeSwirlMap(fx::VortexControls{}, *pal);
  EXPECT_FLOAT_EQ(centred.cy, 0.4f);
  EXPECT_FLOAT_EQ(centred.cy * centred.units.rows, 288);
}

// ---- The picture

// The position and order combos round, the edge and type combos truncate;
// a position beyond the three entries counts as "Centred vortex", an order
// beyond the two is held to them, a type beyond them counts as "Swirl out".
TEST(VortexPicture, CombosRoundOrTruncate) {
  ImagePtr input = fxtest::TestPicture(40, 30);
  struct Case {
    const char* combo;
    double value;
    double same_as;
  };
  const Case cases[] = {{"PosT", 0.4, 0},  {"PosT", 0.6, 1},  {"PosT", 1.6, 2},  {"PosT", 2.6, 0}, {"PosT", -0.7, 0},
                        {"PosT", 9, 0},    {"SOrd", 0.4, 0},  {"SOrd", 0.6, 1},  {"SOrd", 1.6, 1}, {"SOrd", -3, 0},
                        {"ETyp", 1.6, 1},  {"ETyp", 2.9, 2},  {"STyp", 0.9, 0},  {"STyp", 1.6, 1}, {"STyp", 2, 0},
                        {"STyp", -1, 0},   {"PosT", std::nan(""), 0}, {"STyp", std::nan(""), 0}};
  const auto render = [&](const char* combo, double value) {
    fxtest::OperatorHarness vortex("VortexOp", "VortexPlugIn");
    vortex.Connect("Input", *input);
    vortex.Set("Swirl", 3);
    vortex.Set("Scale factor", 1.5);
    vortex.SetPoint("Centre", 0.2f, 0.3f);
    vortex.SetPoint("Explicit centre", 0.8f, 0.7f);
    vortex.Set(combo, value);
    return vortex.Run(fxtest::Bands(2)).image;
  };
  for (const Case& c : cases) {
    const ImagePtr got = render(c.combo, c.value), want = render(c.combo, c.same_as);
    ASSERT_TRUE(got && want);
    EXPECT_TRUE(Same(*got, *want)) << c.combo << " " << c.value;
  }
  // The entries do differ.
  EXPECT_FALSE(Same(*render("PosT", 1), *render("PosT", 2)));
  EXPECT_FALSE(Same(*render("SOrd", 0), *render("SOrd", 1)));
  EXPECT_FALSE(Same(*render("STyp", 0), *render("STyp", 1)));
  EXPECT_FALSE(Same(*render("PosT", 0), *render("PosT", 1)));
}

// Values a flow can hold beyond the sliders, and points far outside, give a
// whole picture.
TEST(VortexPicture, OutOfRangeValuesGiveAWholePicture) {
  ImagePtr input = fxtest::TestPicture(24, 18);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double value;
  };
  const Case cases[] = {{"Scale factor", 0},   {"Scale factor", -5},    {"Scale factor", nan}, {"Scale factor", inf},
                        {"Swirl", 1e300},      {"Swirl", -inf},         {"Swirl", nan},        {"Rotate", 1e300},
                        {"Rotate", inf},       {"Rotate", nan},         {"ETyp", 7},           {"ETyp", -1},
                        {"In swirl maximum", 0}, {"In swirl maximum", -10}, {"In swirl maximum", nan},
                        {"In swirl maximum", inf}};
  for (const Case& c : cases) {
    for (int type : {0, 1}) {
      fxtest::OperatorHarness h("VortexOp", "VortexPlugIn");
      h.Connect("Input", *input);
      Whirl(h);
      h.Set("STyp", type);
      h.Set(c.label, c.value);
      fxtest::ExpectWholePicture(h, 3, c.label + (" " + std::to_string(c.value)));
    }
  }
  const std::pair<float, float> far[] = {{1e30f, 0.5f}, {-1e30f, -1e30f}, {std::nanf(""), 0.5f}, {0.5f, INFINITY}};
  for (const char* label : {"Centre", "Explicit centre"}) {
    for (auto [x, y] : far) {
      fxtest::OperatorHarness h("VortexOp", "VortexPlugIn");
      h.Connect("Input", *input);
      Whirl(h);
      h.Set("PosT", 2);
      h.SetPoint(label, x, y);
      fxtest::ExpectWholePicture(h, 2, label + (" " + std::to_string(x)) + "," + std::to_string(y));
    }
  }
}

// ---- Pinned pictures

TEST(VortexPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  fxtest::ExpectPinnedHash(kVortex, *input, nullptr, 7048138118585524332u);
  fxtest::ExpectPinnedHash(kVortex, *input, &Whirl, 3145391030549700029u);
}

}  // namespace
