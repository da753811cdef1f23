// Glass: its registration and panel, the sheet's heights from tiny control
// images, and whole renders: flat sheets, smoothing, the light controls
// with the glass's own highlight threshold, the control image's size,
// bands (one per row too: the last row is copied once every band is done),
// aborts and the pinned picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/registration.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/glass/glass_sheet.h"
#include "shared/mismatch/size_mismatch.h"
#include "shared/refraction/refraction_testing.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAreArray;

// ---- Registration and panel

TEST(GlassRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs("GlassOp", "GlassPlugIn", 0x80010077u,
                                    {RegClassId(0x80010077), RegTag03(3), RegTag11(168), RegCategory("Tray4"),
                                     RegShortName("Gls"), RegDescription("For glass refraction simulation"),
                                     RegName("Glass"), RegHelpFile("Tray4.hlp"), RegOrderCode(0x01010402)});
}

TEST(GlassPanel, DeclaresItsInputsInOrder) {
  fxtest::OperatorHarness glass("GlassOp", "GlassPlugIn");
  Operator& op = glass.Op();
  std::vector<std::uint32_t> ids;
  for (const auto& in : op.Inputs()) ids.push_back(in->Id());
  EXPECT_THAT(ids, ElementsAreArray<std::uint32_t>(
                       {FourCC("Blac"), FourCC("Whit"), FourCC("Inde"), FourCC("Smoo"), FourCC("Chro"),
                        FourCC("Redd"), FourCC("Gree"), FourCC("Blue"), FourCC("Brig"), 0x746E65C3, FourCC("LigZ"),
                        FourCC("Glos"), FourCC("Cont"), FourCC("Fill"), FourCC("InvM"), ImageInputId[0],
                        ImageInputId[1]}));
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), OutputImageId);

  struct Slider {
    const char* label;
    double low, shown, value;
  };
  for (const Slider& s : {Slider{"Black height", 0, 1, 0.01}, Slider{"White height", 0, 1, 0.02},
                          Slider{"Index", 1, 10, 1.4}, Slider{"Smoothing", 0, 30, 0},
                          Slider{"Chromatic aberration", 0, 100, 0}, Slider{"Light brightness", 0, 200, 0},
                          Slider{"3D light Z position", 0, 1, 0.05}, Slider{"Light glossiness", 1, 1000, 45},
                          Slider{"Light contrast", 0, 100, 100}}) {
    EXPECT_EQ(glass.In(s.label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low), InpRangeHigh(s.shown), InpDefault(s.value)}))
        << s.label;
  }
  EXPECT_EQ(glass.In("Light position").Tags(), (TagList{InpPanelControl(OffsetControl),
                                                        InpViewControl(CrossHairControl), InpDefaultX(0.5),
                                                        InpDefaultY(0.5)}));
  EXPECT_EQ(glass.In("Red").Tags(), (TagList{InpPanelControl(ColourControl), InpGroupTitle("Light color"), InpGroup(1),
                                             InpGroupIndex(0), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(glass.In("Image fill option").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"), InpComboEntry("Black"),
                     InpComboEntry("Wrap")}));
  EXPECT_EQ(glass.In("Invert map").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  EXPECT_TRUE(glass.In("Input").Tags().Empty());
  EXPECT_TRUE(glass.In("Control").Tags().Empty());  // required
}

// ---- The sheet

fx::GlassParams Sheet(const Image& control, float black, float white, int invert = 0) {
  fx::GlassParams p;
  p.control = &control;
  p.width = control.Width;
  p.height = control.Height;
  p.black = black * 10;
  p.white = white * 10;
  p.invert_map = invert;
  return p;
}

std::vector<float> Row(const fx::GlassParams& p, int i) {
  std::vector<float> heights(static_cast<std::size_t>(p.width));
  fx::GlassHeightRow(p, i, heights.data());
  return heights;
}

// Uniform 2x2 controls: black at the black height, white higher by the
// difference of the heights whichever is the greater, the luminance a
// fraction of 255 (grey 128 lies 0.50196 of the way), inverted on request.
TEST(GlassSheet, HeightsFollowTheControlsLuminance) {
  struct Case {
    Rgba colour;
    float black, white;
    int invert;
    float height;
  };
  for (const Case& c : {Case{{255, 255, 255, 0}, 0.01f, 0.02f, 0, 0.2f}, Case{{0, 0, 0, 255}, 0.01f, 0.02f, 0, 0.1f},
                        Case{{128, 128, 128, 9}, 0.01f, 0.02f, 0, 0.1f + 0.1f * 128 / 255},
                        Case{{255, 255, 255, 0}, 0.01f, 0.02f, 1, 0.1f}, Case{{0, 0, 0, 0}, 0.01f, 0.02f, 1, 0.2f},
                        Case{{255, 255, 255, 0}, 0.02f, 0.01f, 0, 0.3f}, Case{{0, 0, 0, 0}, 0.02f, 0.01f, 0, 0.2f},
                        Case{{255, 0, 0, 0}, 0.01f, 0.02f, 0, 0.13f}, Case{{0, 255, 0, 0}, 0.01f, 0.02f, 0, 0.15f},
                        Case{{0, 0, 255, 0}, 0.01f, 0.02f, 0, 0.12f}, Case{{90, 200, 17, 0}, 0.05f, 0.05f, 0, 0.5f},
                        Case{{255, 255, 255, 0}, -0.03f, 0.02f, 0, 0.2f}}) {
    SCOPED_TRACE(testing::Message() << c.colour << ", black " << c.black << ", white " << c.white << ", invert "
                                    << c.invert);
    auto control = fxtest::MakeImage(2, 2, c.colour);
    fx::GlassParams p = Sheet(*control, c.black, c.white, c.invert);
    for (int i = 0; i < 2; ++i) EXPECT_THAT(Row(p, i), ::testing::Each(::testing::FloatNear(c.height, 1e-6f)));
  }
}

// Each height is the mean over the control's 2x2 block at the pixel; the
// last column and row are those of the column and row before them.
TEST(GlassSheet, BlocksAnchoredAtThePixelAndTheLastRowAndColumnRepeat) {
  auto control = fxtest::MakeImage(4, 3, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>(20 * x + 70 * y);
    return Rgba{v, v, v, 0};
  });
  fx::GlassParams p = Sheet(*control, 0, 0.1f);  // height = luminance
  const auto lum = [](int x, int y) { return (20 * x + 70 * y + 10 + 35) / 255.0f; };  // the block's mean
  const std::vector<float> expected[3] = {{lum(0, 0), lum(1, 0), lum(2, 0), lum(2, 0)},
                                          {lum(0, 1), lum(1, 1), lum(2, 1), lum(2, 1)},
                                          {lum(0, 1), lum(1, 1), lum(2, 1), lum(2, 1)}};
  for (int i = 0; i < 3; ++i) {
    const std::vector<float> row = Row(p, i);
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(row[x], expected[i][x], 1e-6) << x << "," << i;
  }
}

// ---- Whole renders

struct GlassTest : ::testing::Test {
  fxtest::OperatorHarness glass{"GlassOp", "GlassPlugIn"};
  fxtest::ImagePtr input = fxtest::DimPicture(33, 24);
  fxtest::ImagePtr control = fxtest::TestPicture(33, 24);

  GlassTest() {
    glass.Connect("Input", *input);
    glass.Connect("Control", *control);
  }
  fxtest::ImagePtr Render(const fxtest::RunOptions& options = fxtest::Bands(3)) {
    fxtest::RunResult r = glass.Run(options);
    EXPECT_TRUE(r.ok) << r.error;
    return std::move(r.image);
  }
};

// A uniform control, equal heights or index 1: the input itself.
TEST_F(GlassTest, FlatSheetsShowTheInput) {
  auto grey = fxtest::MakeImage(33, 24, Rgba{77, 140, 200, 255});
  struct Case {
    bool uniform;
    double black, white, index;
  };
  for (const Case& c : {Case{true, 0.01, 0.5, 1.4}, Case{false, 0.3, 0.3, 1.4}, Case{false, 0.01, 0.5, 1}}) {
    SCOPED_TRACE(testing::Message() << "uniform " << c.uniform << ", heights " << c.black << " " << c.white
                                    << ", index " << c.index);
    glass.Connect("Control", c.uniform ? *grey : *control);
    glass.Set("Black height", c.black);
    glass.Set("White height", c.white);
    glass.Set("Index", c.index);
    auto out = Render();
    ASSERT_TRUE(out);
    fxtest::ExpectFlatMapping(*input, *out);
  }
}

// "Smoothing" is rounded, and the normals come from heights smoothing + 1
// pixels apart.
TEST_F(GlassTest, SmoothingIsRoundedToTheNormalStep) {
  glass.Set("White height", 0.1);
  std::vector<std::vector<std::uint8_t>> pictures;
  for (double smoothing : {2.0, 2.6, 3.0, 3.4}) {
    glass.Set("Smoothing", smoothing);
    auto out = Render();
    ASSERT_TRUE(out);
    pictures.push_back(fxtest::Bytes(*out));
  }
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_EQ(pictures[1], pictures[2]);
  EXPECT_EQ(pictures[2], pictures[3]);
}

// The highlight is on only above a multiplier of 1e-10, and the contrast
// only with it: brightness 0 (or 1e-8) leaves the contrast out.
TEST_F(GlassTest, LightControlsAndTheHighlightThreshold) {
  auto unlit = Render();
  ASSERT_TRUE(unlit);
  glass.Set("Light contrast", 50);
  for (double brightness : {0.0, 1e-8}) {
    glass.Set("Light brightness", brightness);
    auto out = Render();
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*unlit)) << brightness;
  }
  glass.Set("Light brightness", 1e-7);
  auto dimmed = Render();
  ASSERT_TRUE(dimmed);
  EXPECT_NE(fxtest::Bytes(*dimmed), fxtest::Bytes(*unlit));

  auto uniform = fxtest::MakeImage(33, 24, Rgba{10, 10, 10, 10});
  glass.Connect("Control", *uniform);
  fxtest::ExpectFlatHighlight(glass, *input, "Light glossiness", "Light contrast");
  glass.Connect("Control", *control);
  fxtest::ExpectAberrationThreshold(glass);
}

// A control image of another size gives the size-mismatch picture; without
// one the host does not render at all.
TEST_F(GlassTest, TheControlImageMustFitTheInput) {
  auto expected = fxtest::MakeImage(33, 24);
  fx::SizeMismatchPicture(*expected);
  for (auto [w, h] : {std::pair{32, 24}, std::pair{33, 25}}) {
    auto other = fxtest::MakeImage(w, h, Rgba{255, 255, 255, 255});
    glass.Connect("Control", *other);
    auto out = Render();
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected)) << w << "x" << h;
  }
  glass.Disconnect("Control");
  fxtest::RunResult r = glass.Run(fxtest::Bands(3));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.image, nullptr);
  glass.Connect("Control", *control);
}

TEST_F(GlassTest, PictureDoesNotDependOnTheBands) {
  glass.Set("White height", 0.1);
  glass.Set("Smoothing", 1);
  glass.Set("Light brightness", 120);
  glass.Set("Chromatic aberration", 10);
  glass.Set("Image fill option", 1);
  glass.Set("Invert map", 1);
  auto out = fxtest::ExpectSameForAnyBands(glass);
  ASSERT_TRUE(out);
  EXPECT_NE(fxtest::Bytes(*out), fxtest::Bytes(*input));
}

TEST_F(GlassTest, AbortHandsNothingOver) { fxtest::ExpectAbortHandsNothingOver(glass); }

}  // namespace

// The defaults, and a thicker, smoothed, lit and aberrated sheet over wrapped
// edges, on the test picture with the test picture upside down as control,
// for 1 and 7 bands.
TEST(GlassPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  auto control = fxtest::MakeImage(96, 64, [&](int x, int y) { return fxtest::PixelAt(*input, x, 63 - y); });
  struct Case {
    bool lit;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 13203170242894866887u}, Case{true, 7103343235383833359u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness glass("GlassOp", "GlassPlugIn");
      glass.Connect("Input", *input);
      glass.Connect("Control", *control);
      if (c.lit) {
        glass.Set("White height", 0.08);
        glass.Set("Smoothing", 2);
        glass.Set("Light brightness", 100);
        glass.SetPoint("Light position", 0.2f, 0.3f);
        glass.Set("Chromatic aberration", 5);
        glass.Set("Image fill option", 2);
      }
      auto result = glass.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "lit " << c.lit << ", " << bands << " bands";
    }
  }
}
