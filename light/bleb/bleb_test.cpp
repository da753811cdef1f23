// The bleb operator: registration, panel and reset through the plug-in; its
// map pass against a numpy map and the facts of its formulas; the picture
// through the map, out-of-range values and pinned pictures. What every
// map-warp operator shares (band counts, aborts, memory, small images,
// the saved record) is the MapWarpSuite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/testing/harness.h"
#include "light/bleb/lobe_map.h"
#include "shared/map_warp/map_warp_suite.h"

namespace {

using fxtest::ImagePtr;
using fxtest::MapWarpSuite;
using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

#include "light/bleb/lobe_map_reference.inc"

std::string Shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Three lobes, scaled and turned, with black edges.
void Blisters(fxtest::OperatorHarness& h) {
  h.SetPoint("Center", 0.45f, 0.55f);
  h.Set("Scale radius", 1.3);
  h.Set("Rotate", 20);
  h.Set("Edge", 1);
  h.Set("Amplitude 1", 1.5);
  h.Set("Amplitude 3", 0.8);
  h.Set("Amplitude 5", -0.6);
  h.Set("Sharp 3", 2);
}

void Shrunk(fxtest::OperatorHarness& h) { h.Set("Scale radius", 0.4); }

const fxtest::WarpOperator kBleb{"BlebOp", "BlebPlugIn", &Blisters, "Edge", &Shrunk};

INSTANTIATE_TEST_SUITE_P(Bleb, MapWarpSuite,
                         ::testing::Values(kBleb),
                         fxtest::WarpOperatorName);

// The map of the controls over a w x h image of that aspect.
fxtest::MapPlanes MapOf(const fx::BlebControls& c, int w, int h, float aspect = 1) {
  ImagePtr image = fxtest::MakeImage(w, h);
  image->Aspect = aspect;
  return fxtest::PlanesOf(fx::MakeLobeMap(c, *image), h);
}

// ---- Registration, panel and reset

TEST(BlebRegistration, RegistersItsRowWhileLoaded) {
  fxtest::ExpectRegisteredWhileLoaded(
      "BlebOp", fx::OperatorInfoFor("BlebPlugIn"),
      {"BlebPlugIn", 0x8001008C, "Bleb", "Blb", "For \"blebbing\" images", "Tray9", 0x01010901});
}

TEST(BlebPanel, DeclaresItsInputsInOrder) {
  fxtest::OperatorHarness bleb("BlebOp", "BlebPlugIn");
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  for (const auto& in : bleb.Op().Inputs()) inputs.emplace_back(in->Label(), in->Id());
  std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"Center", FourCC("Cent")}, {"Scale radius", FourCC("Scal")}, {"Rotate", FourCC("Rota")}, {"", FourCC("Edge")}};
  for (const char* stem : {"Amplitude ", "Angle ", "Sharp "}) {
    for (int k = 1; k <= 7; ++k) {
      const char code[5] = {stem[0], stem[1], stem[0] == 'S' ? 'a' : (stem[1] == 'm' ? 'p' : 'g'),
                            static_cast<char>('0' + k), 0};
      expected.emplace_back(stem + std::to_string(k), FourCC(code));
    }
  }
  expected.emplace_back("Reset Bleb", FourCC("Rese"));
  expected.emplace_back("Input", ImageInputId[0]);
  EXPECT_THAT(inputs, ElementsAreArray(expected));
  EXPECT_EQ(inputs.size(), 27u);
  EXPECT_EQ(bleb.In("Sharp 1").Id(), FourCC("Sha1"));
  EXPECT_EQ(bleb.In("Amplitude 7").Id(), FourCC("Amp7"));
  EXPECT_EQ(bleb.In("Angle 4").Id(), FourCC("Ang4"));
  ASSERT_EQ(bleb.Op().Outputs().size(), 1u);
  EXPECT_EQ(bleb.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(bleb.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(bleb.Op().BaseWordA, 2u);
  EXPECT_EQ(bleb.Op().BaseWordB, 0u);

  TagList centre{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.5), InpDefaultY(0.5)};
  centre.Add(InpAttachedTo(&bleb.In("Scale radius")));
  for (int k = 1; k <= 7; ++k) centre.Add(InpAttachedTo(&bleb.In("Angle " + std::to_string(k))));
  EXPECT_EQ(bleb.In("Center").Tags(), centre);
  TagList scale{InpPanelControl(SliderControl), InpLowLimit(0.001), InpRangeHigh(10), InpDefault(1),
                InpViewControl(CircleControl)};
  scale.Add(InpAttachedTo(&bleb.In("Center")));
  EXPECT_EQ(bleb.In("Scale radius").Tags(), scale);
  EXPECT_EQ(bleb.In("Rotate").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(-360), InpRangeHigh(360), InpDefault(0)}));
  EXPECT_EQ(bleb.In("Edge").Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"),
                                             InpComboEntry("Black edges"), InpComboEntry("Wrap edges")}));
  EXPECT_EQ(bleb.In("Amplitude 2").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(-0.99), InpRangeHigh(10), InpDefault(0)}));
  TagList angle{InpPanelControl(DialControl), InpViewControl(AngleControl), Tag10000005(3600), Tag10000064(450)};
  angle.Add(InpAttachedTo(&bleb.In("Center")));
  angle.Add(InpRangeLow(-360));
  angle.Add(InpRangeHigh(360));
  angle.Add(InpDefault(-102.9));
  EXPECT_EQ(bleb.In("Angle 6").Tags(), angle);
  EXPECT_EQ(bleb.In("Sharp 5").Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(1), InpRangeHigh(500), InpDefault(4)}));
  EXPECT_EQ(bleb.In("Reset Bleb").Tags(),
            (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}));
  EXPECT_TRUE(bleb.In("Input").Tags().Empty());

  const double angles[] = {0, 51.4, 102.8, 154.3, -154.3, -102.9, -51.4};
  for (int k = 1; k <= 7; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_EQ(bleb.In("Amplitude " + n).NumberAt(0), 0);
    EXPECT_EQ(bleb.In("Angle " + n).NumberAt(0), angles[k - 1]);
    EXPECT_EQ(bleb.In("Sharp " + n).NumberAt(0), 4);
  }
  EXPECT_EQ(bleb.In("Scale radius").NumberAt(0), 1);
  EXPECT_EQ(bleb.In("Rotate").NumberAt(0), 0);
  EXPECT_EQ(bleb.In("Edge").NumberAt(0), 0);
  EXPECT_EQ(bleb.In("Center").PointAt(0), (std::pair{0.5f, 0.5f}));
}

TEST(BlebReset, SetsTheTwentyFiveOtherInputsInPanelOrderAsOneStep) {
  fxtest::OperatorHarness bleb("BlebOp", "BlebPlugIn");
  bleb.Doc().ClearLog();
  bleb.Change("Reset Bleb", 1, 3);
  std::vector<std::string> expected = {"SetValueAt Reset Bleb 1 @3 flag 1", "StartUndo Reset Bleb",
                                       "SetValueAt Center 0.5,0.5 @3 flag 1", "SetValueAt Scale radius 1 @3 flag 1",
                                       "SetValueAt Rotate 0 @3 flag 1",       "SetValueAt  0 @3 flag 1"};
  const double angles[] = {0, 51.4, 102.8, 154.3, -154.3, -102.9, -51.4};
  for (int k = 1; k <= 7; ++k) expected.push_back("SetValueAt Amplitude " + std::to_string(k) + " 0 @3 flag 1");
  for (int k = 1; k <= 7; ++k)
    expected.push_back("SetValueAt Angle " + std::to_string(k) + " " + Shown(angles[k - 1]) + " @3 flag 1");
  for (int k = 1; k <= 7; ++k) expected.push_back("SetValueAt Sharp " + std::to_string(k) + " 4 @3 flag 1");
  expected.push_back("EndUndo 1");
  expected.push_back("NotifyChanged Reset Bleb @3");
  EXPECT_THAT(bleb.Doc().Log(), ElementsAreArray(expected));
  fxtest::ExpectOneUndoStepAndNothingWhileBusy(bleb, "Reset Bleb", 25);
}

// ---- The map pass

using ReferenceCase = fxtest::ReferenceCase<fx::BlebControls>;

std::vector<ReferenceCase> ReferenceCases() {
  std::vector<ReferenceCase> cases;
  fx::BlebControls scale_two;
  scale_two.scale = 2;
  cases.push_back({"scale radius 2", 20, 16, 1, scale_two, kScaleTwoX, kScaleTwoY});
  fx::BlebControls lobe_up;
  lobe_up.amplitude[0] = 1;
  lobe_up.angle[0] = 90;
  cases.push_back({"a lobe at +90", 20, 16, 1, lobe_up, kLobeUpX, kLobeUpY});
  fx::BlebControls quarter;
  quarter.rotate = 90;
  cases.push_back({"rotate 90", 20, 16, 1, quarter, kRotateQuarterX, kRotateQuarterY});
  fx::BlebControls mixed;
  mixed.centre_x = 0.3f, mixed.centre_y = 0.6f, mixed.scale = 1.5, mixed.rotate = 30;
  const double lobes[5][3] = {{0.8, 200, 3}, {-0.99, 0, 1}, {-0.99, 10, 1}, {-0.99, 20, 1}, {0.0005, 120, 2}};
  for (int k = 0; k < 5; ++k) {
    mixed.amplitude[k] = lobes[k][0], mixed.angle[k] = lobes[k][1], mixed.sharp[k] = lobes[k][2];
  }
  cases.push_back({"off centre, tall pixels, e held", 24, 14, 1.2f, mixed, kMixedX, kMixedY});
  return cases;
}

// Against a numpy map of the formulas, in float32 (libm's cos, sin and atan2
// may differ from numpy's in the last bits), and the picture through it.
TEST(BlebMap, MatchesTheNumpyMapAndResamplesThroughIt) {
  for (const ReferenceCase& c : ReferenceCases()) {
    SCOPED_TRACE(c.name);
    fxtest::ExpectPlanesNear(MapOf(c.controls, c.w, c.h, c.aspect), c.x, c.y, 1e-4, 2e-6);

    ImagePtr input = fxtest::TestPicture(c.w, c.h);
    input->Aspect = c.aspect;
    fxtest::OperatorHarness bleb("BlebOp", "BlebPlugIn");
    bleb.Connect("Input", *input);
    bleb.SetPoint("Center", c.controls.centre_x, c.controls.centre_y);
    bleb.Set("Scale radius", c.controls.scale);
    bleb.Set("Rotate", c.controls.rotate);
    for (int k = 0; k < fx::kLobes; ++k) {
      const std::string n = std::to_string(k + 1);
      bleb.Set("Amplitude " + n, c.controls.amplitude[k]);
      bleb.Set("Angle " + n, c.controls.angle[k]);
      bleb.Set("Sharp " + n, c.controls.sharp[k]);
    }
    fxtest::ExpectPictureThrough(bleb, *input, c.x, c.y);
  }
}

// The facts of the formulas on a 64 x 48 frame, centre (0.5, 0.5): column 32,
// row 24.
TEST(BlebMap, FactsOfTheFormulas) {
  const int w = 64, h = 48;
  const fx::BlebControls identity;
  const fxtest::MapPlanes same = MapOf(identity, w, h);
  fxtest::ExpectIdentity(same, 1e-5 * w);

  // Scale radius 2 halves every offset from the centre.
  fx::BlebControls half = identity;
  half.scale = 2;
  const fxtest::MapPlanes halved = MapOf(half, w, h);
  for (int i = 0; i < h; i += 5)
    for (int j = 0; j < w; j += 3) {
      ASSERT_NEAR(halved.X(j, i) - 32, (j - 32) / 2.0, 1e-4) << j << "," << i;
      ASSERT_NEAR(halved.Y(j, i) - 24, (i - 24) / 2.0, 1e-4) << j << "," << i;
    }

  // A lobe of amplitude up to 0.001 either way changes nothing at all.
  for (double a : {0.001, -0.001, 0.0002}) {
    fx::BlebControls faint = identity;
    faint.amplitude[2] = a;
    faint.sharp[2] = 1;
    const fxtest::MapPlanes p = MapOf(faint, w, h);
    EXPECT_EQ(p.x, same.x) << a;
    EXPECT_EQ(p.y, same.y) << a;
  }

  // Amplitude 1, sharpness 4 at angle 0: e = 2 on the ray to the right of the
  // centre, which samples half as far out (enlarged twice); the ray to the
  // left faces away from the lobe and stays.
  fx::BlebControls right = identity;
  right.amplitude[0] = 1;
  const fxtest::MapPlanes r = MapOf(right, w, h);
  for (int j = 33; j < w; ++j) {
    EXPECT_NEAR(r.X(j, 24), 32 + (j - 32) / 2.0, 1e-4) << j;
    EXPECT_NEAR(r.Y(j, 24), 24, 1e-4) << j;
  }
  for (int j = 0; j < 32; ++j) EXPECT_NEAR(r.X(j, 24), j, 1e-4) << j;

  // A lobe at +90 degrees lies above the centre (rows grow downward): above
  // it the picture is sampled nearer the centre, below it stays.
  fx::BlebControls up = identity;
  up.amplitude[0] = 1;
  up.angle[0] = 90;
  const fxtest::MapPlanes u = MapOf(up, w, h);
  for (int i = 0; i < 24; ++i) EXPECT_NEAR(u.Y(32, i), 24 - (24 - i) / 2.0, 1e-4) << i;
  for (int i = 25; i < h; ++i) EXPECT_NEAR(u.Y(32, i), i, 1e-4) << i;

  // "Rotate" 90: the pixel right of the centre shows what lies above it.
  fx::BlebControls turned = identity;
  turned.rotate = 90;
  const fxtest::MapPlanes t = MapOf(turned, w, h);
  EXPECT_NEAR(t.X(42, 24), 32, 1e-4);
  EXPECT_NEAR(t.Y(42, 24), 14, 1e-4);

  // Overlapping negative lobes take e to 0 and below: held to 0.001, the
  // map stays finite, 1000 times as far out.
  fx::BlebControls hollow = identity;
  for (int k = 0; k < 3; ++k) hollow.amplitude[k] = -0.99, hollow.angle[k] = 10.0 * k, hollow.sharp[k] = 1;
  const fxtest::MapPlanes o = MapOf(hollow, w, h);
  for (float v : o.x) ASSERT_TRUE(std::isfinite(v));
  for (float v : o.y) ASSERT_TRUE(std::isfinite(v));
  EXPECT_NEAR(o.X(40, 24), 32 + 1000 * 8, 0.5);
  EXPECT_NEAR(o.Y(40, 24), 24, 1e-3);
}

// The centre is a fraction of the width and the height: wherever it is and
// whatever the frame's shape or pixels, the pixel under it maps onto itself
// and so do the whole rows and columns through it when scaled.
TEST(BlebMap, TheCentreIsUnderTheCrossHair) {
  struct Frame {
    int w, h;
    float aspect;
    float cx, cy;
  };
  for (const Frame& f : {Frame{720, 576, 1, 0.5f, 0.5f}, Frame{1920, 1080, 1, 0.5f, 0.5f},
                         Frame{720, 576, 1.0925f, 0.25f, 0.75f}, Frame{100, 300, 0.5f, 0.6f, 0.2f}}) {
    SCOPED_TRACE(::testing::Message() << f.w << "x" << f.h << " aspect " << f.aspect);
    fx::BlebControls c;
    c.centre_x = f.cx, c.centre_y = f.cy, c.scale = 3, c.amplitude[1] = 2;
    ImagePtr image = fxtest::MakeImage(f.w, f.h);
    image->Aspect = f.aspect;
    const fx::LobeMap map = fx::MakeLobeMap(c, *image);
    const int j0 = static_cast<int>(std::lround(f.cx * f.w)), i0 = static_cast<int>(std::lround(f.cy * f.h));
    std::vector<float> x(f.w), y(f.w);
    map.Row(i0, x.data(), y.data());
    EXPECT_NEAR(x[j0], f.cx * f.w, 0.01);
    EXPECT_NEAR(y[j0], f.cy * f.h, 0.01);
  }
}

// ---- The picture

// Values a flow can hold beyond the sliders, and points far outside, give a
// whole picture.
TEST(BlebPicture, OutOfRangeValuesGiveAWholePicture) {
  ImagePtr input = fxtest::TestPicture(24, 18);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    double value;
  };
  const Case cases[] = {{"Scale radius", 0},   {"Scale radius", -5},    {"Scale radius", nan},  {"Scale radius", inf},
                        {"Rotate", 1e300},     {"Rotate", -inf},        {"Rotate", nan},        {"Edge", 7},
                        {"Edge", -1},          {"Edge", nan},           {"Amplitude 1", 1e300}, {"Amplitude 1", -50},
                        {"Amplitude 2", inf},  {"Amplitude 2", nan},    {"Angle 3", inf},       {"Angle 3", nan},
                        {"Sharp 1", 0},        {"Sharp 1", -1e9},       {"Sharp 1", 1e300},     {"Sharp 1", nan}};
  for (const Case& c : cases) {
    fxtest::OperatorHarness h("BlebOp", "BlebPlugIn");
    h.Connect("Input", *input);
    Blisters(h);
    h.Set(c.label, c.value);
    fxtest::ExpectWholePicture(h, 3, c.label + (" " + std::to_string(c.value)));
  }
  const std::pair<float, float> far[] = {{1e30f, 0.5f}, {-1e30f, -1e30f}, {std::nanf(""), 0.5f}, {0.5f, INFINITY}};
  for (auto [x, y] : far) {
    fxtest::OperatorHarness h("BlebOp", "BlebPlugIn");
    h.Connect("Input", *input);
    Blisters(h);
    h.SetPoint("Center", x, y);
    fxtest::ExpectWholePicture(h, 2, std::to_string(x) + "," + std::to_string(y));
  }
  // Below the allowed minimum counts as the minimum.
  fxtest::OperatorHarness low("BlebOp", "BlebPlugIn"), least("BlebOp", "BlebPlugIn");
  for (auto* h : {&low, &least}) {
    h->Connect("Input", *input);
    Blisters(*h);
  }
  low.Set("Amplitude 5", -3);
  least.Set("Amplitude 5", -0.99);
  EXPECT_EQ(fxtest::Bytes(*low.Run().image), fxtest::Bytes(*least.Run().image));
}

// ---- Pinned pictures

TEST(BlebPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  fxtest::ExpectPinnedHash(kBleb, *input, nullptr, 17838987580106481273u);
  fxtest::ExpectPinnedHash(kBleb, *input, &Blisters, 6403255488068607381u);
}

}  // namespace
