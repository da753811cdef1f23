/*
 * Tests the flare operator through fxtest's operator harness: a test connects images and sets
 * inputs by panel label, seeds the random generator, runs the operator and compares the bytes
 * handed back. The groups cover the declared panel, the selected lightmap with its reflections,
 * the random draws, the composite over a base picture, band splitting, extreme settings, failed
 * allocations, aborts and the saved record. Exact comparisons depend on the seed, since the halo
 * fringes, the glow and the streak table come from the generator. The streak table is drawn on an
 * operator's first render and then kept, so reusing a harness and making a fresh one are different
 * situations. The last test stands apart from the fixture and pins whole pictures by hash.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "filters/flare/flare_patterns.h"
#include "frame/operator_table.h"
#include "host/crt.h"
#include "host/debug.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What an unselected lightmap pixel becomes: all four bytes are cleared, alpha included, whatever
// alpha the source had.
constexpr Rgba kClear{0, 0, 0, 0};

// GoogleTest builds a new fixture object for each test, so the inputs, connections and streak
// table held by the harness member never carry over from one test to another. Within a test they
// do carry over from render to render.
struct FlareTest : ::testing::Test {
  // Renders with the calling thread's generator seeded first; null when
  // nothing was handed over.
  fxtest::ImagePtr Render(fxtest::OperatorHarness& h, const fxtest::RunOptions& options = {}, unsigned seed = 1) {
    // Reseeding before each run is what lets two renders in one test be compared byte for byte. A
    // test that wants the generator to run on must call Run itself.
    crt::srand(seed);
    fxtest::RunResult result = h.Run(options);
    // A run that hands nothing over still has to report ok. The abort and failed allocation tests
    // therefore expect a null image here, not an error.
    EXPECT_TRUE(result.ok) << result.error;
    if (result.image) {
      EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0) << "unwritten pixels handed over";
    }
    // The image is a member of the result, and returning a member does not move it implicitly, so
    // the move is spelled out.
    return std::move(result.image);
  }
  fxtest::ImagePtr Render(const fxtest::RunOptions& options = {}, unsigned seed = 1) {
    return Render(flare, options, seed);
  }
  // The prepared lightmap, as "Lightmap only" shows it.
  fxtest::ImagePtr Prepared(Image& lightmap) {
    // Inputs set before this call stay in force, and the lightmap-only switch stays at 1
    // afterwards, so later renders on the same harness show the prepared lightmap too.
    flare.Connect("Lightmap", lightmap);
    flare.Set("Lightmap only", 1);
    return Render();
  }

  fxtest::OperatorHarness flare{"FlareOp", "FlarePlugIn"};
};

// ---- Registration and panel

TEST_F(FlareTest, RegistersItsRowAndDeclaresItsPanelInOrder) {
  const fx::OperatorInfo& info = fx::OperatorInfoFor("FlarePlugIn");
  EXPECT_EQ(info.class_id, 0x80010070u);
  EXPECT_STREQ(info.name, "Flare");
  EXPECT_STREQ(info.short_name, "Flr");
  EXPECT_STREQ(info.description, "For light source flare simulation");
  EXPECT_STREQ(info.package, "Tray1");
  EXPECT_EQ(info.order_code, 0x01010107u);

  // The ids are collected in the order the inputs were added and matched as a sequence, so moving,
  // inserting or dropping an input fails here even if its own attributes are unchanged.
  std::vector<std::uint32_t> ids;
  for (const auto& in : flare.Op().Inputs()) ids.push_back(in->Id());
  EXPECT_THAT(ids, ElementsAreArray<std::uint32_t>(
                       {FourCC("Aper"), FourCC("Frin"), FourCC("Stre"), FourCC("FrnS"), FourCC("Numb"),
                        FourCC("Leng"), 0x6C676EC1, FourCC("StrS"), FourCC("Mono"), FourCC("Radi"), FourCC("GlSt"),
                        FourCC("RefN"), FourCC("Refl"), FourCC("Scal"), FourCC("Cont"), 0x774C68D4, 0x694868D4,
                        FourCC("Ligh"), FourCC("Cent"), FourCC("Widt"), FourCC("Heig"), FourCC("Boxx"),
                        ImageInputId[0], ImageInputId[1]}));
  // A hard assertion, because the next lines index element 0.
  ASSERT_EQ(flare.Op().Outputs().size(), 1u);
  EXPECT_EQ(flare.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(flare.Op().Outputs()[0]->Label(), "Output");

  // Sliders: allowed low, displayed high, default.
  const struct {
    const char* label;
    double low, high, value;
  } sliders[] = {{"Pupil aperture (mm)", 0.5, 20, 4},
                 {"Diffraction halo dark fringes", 0, 1000, 100},
                 {"Halo effect strength", 10, 1000, 100},
                 {"Halo fringe strength", 0, 100, 50},
                 {"Number of streaks", 0, 1000, 10},
                 {"Streak length", 0, 1, 0.1},
                 {"Streak effect strength", 10, 1000, 100},
                 {"Monochromatic streak contribution", 0, 100, 5},
                 {"Diffuse glow radius", 0, 50, 1},
                 {"Glow effect strength", 10, 1000, 100},
                 {"No. of reflections", 0, 10, 0},
                 {"Reflectivity", 0, 100, 5},
                 {"Reflection shift scale", 1, 100, 10},
                 {"Overlay contrast", 0.5, 3, 1.35}};
  // Whole tag lists are compared, so an extra, missing or reordered tag fails as well as a wrong
  // value. The high end is a displayed range and not a limit, which is why later tests go beyond
  // it, for instance with 5000 streaks.
  for (const auto& s : sliders) {
    EXPECT_EQ(flare.In(s.label).Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low),
                                                 InpRangeHigh(s.high), InpDefault(s.value)}))
        << s.label;
  }
  // The dial has a displayed range at both ends and no hard limit.
  EXPECT_EQ(flare.In("Streak rotation").Tags(),
            (TagList{InpPanelControl(DialControl), InpRangeLow(-360), InpRangeHigh(360), InpDefault(0)}));
  // The two thresholds share group 1 and take index 0 and 1 in it, which ties them to one range
  // control.
  EXPECT_EQ(flare.In("Lightmap low threshold").Tags(),
            (TagList{InpPanelControl(RangeControl), InpGroup(1), InpGroupIndex(0), InpLowLimit(0), InpHighLimit(100),
                     InpDefault(90)}));
  EXPECT_EQ(flare.In("Lightmap high threshold").Tags(),
            (TagList{InpPanelControl(RangeControl), InpGroup(1), InpGroupIndex(1), InpLowLimit(0), InpHighLimit(100),
                     InpDefault(100)}));
  EXPECT_EQ(flare.In("Lightmap only").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  // The address is kept because the region, width and height inputs must be attached to this very
  // input object, not merely to one with the same label.
  Input* centre = &flare.In("Center");
  EXPECT_EQ(centre->Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                     InpDefaultX(0.5), InpDefaultY(0.5)}));
  EXPECT_EQ(flare.In("Bounding region").Tags(), (TagList{InpViewControl(RectangleControl), InpAttachedTo(centre)}));
  for (auto [label, axis] : {std::pair{"Width", 0}, std::pair{"Height", 1}}) {
    EXPECT_EQ(flare.In(label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1), InpDefault(0.95),
                       InpViewControl(RectangleControl), Tag1003000B(1), InpRectAxis(axis), InpAttachedTo(centre)}));
  }
  const std::vector<std::string>& log = flare.Op().ConstructionLog();
  // Height and width are added before the region, yet they get their attributes again after it,
  // height first. Only the construction log shows that order, as the final tag lists look the same
  // whichever way it went.
  const auto region = std::find(log.begin(), log.end(), "AddInput Bounding region");
  ASSERT_NE(region, log.end());
  EXPECT_THAT(std::vector<std::string>(region, region + 3),
              ElementsAre("AddInput Bounding region", "SetAttrs Height", "SetAttrs Width"));
  EXPECT_TRUE(flare.In("Lightmap").Tags().Empty());
  EXPECT_EQ(flare.In("Background(optional)").Tags(), (TagList{InpOptional(0)}));
  EXPECT_EQ(flare.Op().BaseWordA, 2u);
}

// ---- The prepared lightmap

TEST_F(FlareTest, TheDefaultBoxAndThresholdsSelectLevelsFrom229StrictlyInsideTheBox) {
  // 100 x 100 with the default box: x0 = y0 = 2, x1 = y1 = 97.
  auto lightmap = fxtest::MakeImage(100, 100, [](int x, int y) {
    // The two probe pixels lie on the cross's row, so they must be tested before the cross. They
    // differ only in blue: the second has a mean between 228 and 229, and its level is rounded
    // down to 228.
    if (y == 50 && x == 10) return Rgba{229, 229, 230, 77};  // level 229
    if (y == 50 && x == 11) return Rgba{229, 229, 228, 77};  // level 228
    if (y == 50 || x == 50) return Rgba{255, 255, 255, 99};  // a cross through the box's edges
    return Rgba{200, 200, 200, 255};
  });
  auto out = Prepared(*lightmap);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::PixelAt(*out, 10, 50), (Rgba{229, 229, 230, 77}));
  EXPECT_EQ(fxtest::PixelAt(*out, 11, 50), kClear);
  EXPECT_EQ(fxtest::PixelAt(*out, 30, 30), kClear);
  // Columns and rows 2 and 97 are the edges themselves, and the comparison is strict, so white
  // pixels on them are dropped while their neighbours at 3 and 96 are kept with their own alpha.
  for (int edge : {2, 97}) {
    EXPECT_EQ(fxtest::PixelAt(*out, edge, 50), kClear) << edge;
    EXPECT_EQ(fxtest::PixelAt(*out, 50, edge), kClear) << edge;
  }
  for (int inside : {3, 96}) {
    EXPECT_EQ(fxtest::PixelAt(*out, inside, 50), (Rgba{255, 255, 255, 99})) << inside;
    EXPECT_EQ(fxtest::PixelAt(*out, 50, inside), (Rgba{255, 255, 255, 99})) << inside;
  }
}

TEST_F(FlareTest, TheFullThresholdRangeTakesTheWholeLightmapAndIgnoresTheBox) {
  auto lightmap = fxtest::TestPicture(40, 30);
  // With the high threshold at its default of 100 this makes the range 0 to 100, which bypasses
  // the selection. The tenth-size box would otherwise clear most of the picture.
  flare.Set("Lightmap low threshold", 0);
  flare.Set("Width", 0.1);
  flare.Set("Height", 0.1);
  auto out = Prepared(*lightmap);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*lightmap));
}

TEST_F(FlareTest, AHighThresholdBelowTheLowOneSelectsTheLowLevelAlone) {
  // Three neighbouring grey levels, one on each side of 127, show that exactly one level survives
  // when the thresholds are crossed.
  auto lightmap = fxtest::MakeImage(3, 1, {Rgba{126, 126, 126, 255}, Rgba{127, 127, 127, 255}, Rgba{128, 128, 128, 255}});
  flare.Set("Lightmap low threshold", 50);  // level 127: 50 x 2.55 + 0.5 is just under 128 in double
  flare.Set("Lightmap high threshold", 20);
  // The strict box test needs the enlargement. At the default 0.95 a height of 1 gives edges 0.025
  // and 0.975, both truncated to 0, and no row lies strictly between them. At 3 the edges are -1
  // and 2, so row 0 is inside.
  flare.Set("Width", 3);  // a box about the centre three times the picture's size
  flare.Set("Height", 3);
  auto out = Prepared(*lightmap);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::PixelAt(*out, 1, 0), (Rgba{127, 127, 127, 255}));
  EXPECT_EQ(fxtest::PixelAt(*out, 0, 0), kClear);
  EXPECT_EQ(fxtest::PixelAt(*out, 2, 0), kClear);
}

// A selected white pixel at (80, 50) of a 101 x 101 lightmap, mirrored
// through the centre: reflection k lands at scale -(k / count) x shift, with
// weight min(1, reflectivity) / (k + 1) on every byte.
TEST_F(FlareTest, ReflectionsMirrorTheSelectionThroughTheCentre) {
  // The lit pixel is 30 columns right of the centre column 50, which is 0.3 of the 100 steps
  // across. At scale -1 it lands at trunc(101 x -0.3 + 50) = trunc(19.7) = 19. The black pixels
  // fall below the default threshold and are cleared, so a reflection shows up as its bare added
  // byte.
  auto lightmap = fxtest::MakeImage(101, 101, [](int x, int y) {
    return x == 80 && y == 50 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  });
  struct Case {
    double reflections, reflectivity;
    std::vector<std::pair<int, int>> columns;  // column, byte added on row 50
  };
  // With two reflections, the first has k / count = 0.5 and weight 0.05 / 2, giving trunc(6.375) =
  // 6, and the second has k / count = 1 and weight 0.05 / 3, giving trunc(4.25) = 4. The last one
  // therefore always lands where a single reflection would, but fainter.
  const Case cases[] = {{0, 5, {}},
                        {1, 5, {{19, 6}}},              // 0.025 x 255
                        {2, 5, {{34, 6}, {19, 4}}},     // v = -0.5: trunc(101 x -0.15 + 50); 0.05 / 3 x 255
                        {1, 0.0001, {}},                // below 0.00001 of reflectivity: none
                        {1, 500, {{19, 127}}}};         // capped at 1, halved
  for (const Case& c : cases) {
    flare.Set("No. of reflections", c.reflections);
    flare.Set("Reflectivity", c.reflectivity);
    auto out = Prepared(*lightmap);
    ASSERT_TRUE(out);
    // The whole picture is compared, so a reflection in a wrong place fails just as a missing one
    // does.
    for (int y = 0; y < 101; ++y) {
      for (int x = 0; x < 101; ++x) {
        Rgba expected = x == 80 && y == 50 ? Rgba{255, 255, 255, 255} : kClear;
        for (auto [column, add] : c.columns) {
          if (x == column && y == 50) expected = Rgba{std::uint8_t(add), std::uint8_t(add), std::uint8_t(add), std::uint8_t(add)};
        }
        ASSERT_EQ(fxtest::PixelAt(*out, x, y), expected) << c.reflections << " reflections at " << x << "," << y;
      }
    }
  }
}

// A picture one pixel high (or wide) has no extent to mirror across: its
// reflections stay on that row (column).
TEST_F(FlareTest, ReflectionsOfAOnePixelHighOrWidePicture) {
  for (const bool high : {true, false}) {
    const int w = high ? 7 : 1, h = high ? 1 : 7;
    auto lightmap = fxtest::MakeImage(w, h, [](int x, int y) {
      // The sum picks the last pixel along the long axis in both shapes, since the other
      // coordinate is 0.
      return x + y == 6 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    });
    // The full threshold range is needed here because the default box has no pixel strictly inside
    // it along an axis of length 1. It also leaves the target pixel opaque black, so the added 6
    // shows in the colours while alpha stays saturated at 255.
    flare.Set("Lightmap low threshold", 0);
    flare.Set("No. of reflections", 1);
    auto out = Prepared(*lightmap);
    ASSERT_TRUE(out);
    // trunc(7 x -1 x 3 / 6 + 3) = trunc(-0.5) = 0.
    EXPECT_EQ(fxtest::PixelAt(*out, 0, 0), (Rgba{6, 6, 6, 255}));
  }
}

// ---- Random numbers

TEST_F(FlareTest, DrawsFringesAndGlowEveryRenderAndTheStreakTableOnce) {
  auto lightmap = fxtest::TestPicture(100, 50);
  for (const double only : {0.0, 1.0}) {
    // A new operator for each pass, so that its first render draws the streak table again.
    fxtest::OperatorHarness h{"FlareOp", "FlarePlugIn"};
    h.Connect("Lightmap", *lightmap);
    h.Set("Lightmap only", only);  // the draws come before the lightmap-only copy
    h.Set("Diffraction halo dark fringes", 7);
    h.Set("Diffuse glow radius", 3);  // R' = 3 pixels, r = 3
    // Each render draws three numbers for each of the 7 fringes and one for each cell of the glow
    // grid, (2 x 3 + 1) squared = 49. The 2000 extra draws are the streak table and belong to the
    // first render alone, so the expected counts are 2070 and then 70.
    for (const std::uint64_t draws : {3 * 7 + 49 + 2000, 3 * 7 + 49}) {
      crt::testing::ResetRandDraws();
      ASSERT_TRUE(Render(h));
      EXPECT_EQ(crt::testing::RandDraws(), draws) << "lightmap only " << only;
    }
  }
}

TEST_F(FlareTest, TheSameSeedGivesTheSamePictureAndARerenderDrawsAnew) {
  auto lightmap = fxtest::TestPicture(64, 48);
  flare.Connect("Lightmap", *lightmap);
  flare.Set("Lightmap low threshold", 80);
  flare.Set("Pupil aperture (mm)", 0.5);
  const auto first = fxtest::Bytes(*Render({}, 5));
  // This holds only if the fringes are drawn ahead of the streak table. The second render starts
  // from the same seed but skips the table's draws, so a table drawn first would have left the
  // fringes with different numbers.
  EXPECT_EQ(fxtest::Bytes(*Render({}, 5)), first);  // the table is kept; the fringes are drawn the same
  fxtest::OperatorHarness fresh{"FlareOp", "FlarePlugIn"};
  fresh.Connect("Lightmap", *lightmap);
  fresh.Set("Lightmap low threshold", 80);
  fresh.Set("Pupil aperture (mm)", 0.5);
  EXPECT_EQ(fxtest::Bytes(*Render(fresh, {}, 5)), first);
  // Without reseeding, the next render's fringes and glow differ.
  crt::srand(5);
  // Run is called directly because Render would seed again. This run uses up the numbers that
  // belong to seed 5, and the next one continues from there.
  ASSERT_TRUE(flare.Run().image);
  fxtest::RunResult again = flare.Run();
  ASSERT_TRUE(again.image);
  EXPECT_NE(fxtest::Bytes(*again.image), first);
}

// ---- The composite

// A picture 40 wide has a halo of one sample (all zero); with no streaks and
// no glow radius only the glow's centre, strength x 0.01, reaches the
// planes: the lit pixel's planes are 0.1 x its bytes, every other plane is 0.
TEST_F(FlareTest, TheToneCurveOfThePlanesIsAddedToTheBaseWithItsAlpha) {
  // Three different colour bytes give three different tone table entries, so a swapped channel
  // cannot pass unnoticed.
  const Rgba lit{255, 128, 40, 9};
  auto lightmap = fxtest::MakeImage(40, 20, [&](int x, int y) { return x == 20 && y == 10 ? lit : Rgba{0, 0, 0, 200}; });
  auto background = fxtest::MakeImage(40, 20, [](int x, int y) {
    return x == 20 && y == 10 ? Rgba{250, 100, 7, 240} : Rgba{std::uint8_t(x), std::uint8_t(y), 60, 50};
  });
  flare.Set("Number of streaks", 0);
  flare.Set("Diffuse glow radius", 0);
  // A strength of 1000 per cent is a factor of 10, and 10 x 0.01 gives the 0.1 that scales the lit
  // pixel's bytes into the planes.
  flare.Set("Glow effect strength", 1000);
  // The lit pixel's level is about 148, well below the default 229, so without this it would not
  // be selected and the planes would be empty.
  flare.Set("Lightmap low threshold", 0);
  flare::ToneLut lut;
  flare::BuildToneLut(1.35f, lut);
  // The plane values are 0.1 x 255, 0.1 x 128 and 0.1 x 40. Going through the operator's own index
  // and table functions keeps the expected picture in step with the tone curve.
  const int tr = lut[flare::ToneIndex(25.5f)], tg = lut[flare::ToneIndex(12.8f)], tb = lut[flare::ToneIndex(4.0f)];
  // If the dimmest channel mapped to 0, the blue comparison would pass even with nothing added.
  ASSERT_GT(tb, 0);
  // The expected composite of one pixel: each colour gains its tone value, alpha gains their
  // weighted mean with weights 77, 128 and 51 out of 256, and each sum is held at 255.
  auto lift = [&](Rgba base) {
    return Rgba{std::uint8_t(std::min(255, base.r + tr)), std::uint8_t(std::min(255, base.g + tg)),
                std::uint8_t(std::min(255, base.b + tb)),
                std::uint8_t(std::min(255, base.a + ((77 * tr + 128 * tg + 51 * tb) >> 8)))};
  };
  // The second pass has no background, and the lightmap itself then serves as the base.
  for (Image* base : {background.get(), lightmap.get()}) {
    flare.Connect("Lightmap", *lightmap);
    if (base == background.get()) {
      flare.Connect("Background(optional)", *background);
    } else {
      // The previous pass left the background connected, and it would still be used as the base.
      flare.Disconnect("Background(optional)");
    }
    auto out = Render(fxtest::Bands(3));
    ASSERT_TRUE(out);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 40; ++x) {
        const Rgba under = fxtest::PixelAt(*base, x, y);
        ASSERT_EQ(fxtest::PixelAt(*out, x, y), x == 20 && y == 10 ? lift(under) : under) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(lift(Rgba{250, 100, 7, 240}).r, 255);  // the background's lit pixel saturates
}

TEST_F(FlareTest, ABackgroundOfAnotherSizeGivesTheMismatchPicture) {
  auto lightmap = fxtest::TestPicture(40, 20);
  auto background = fxtest::TestPicture(30, 20);
  flare.Connect("Lightmap", *lightmap);
  flare.Connect("Background(optional)", *background);
  auto out = Render();
  ASSERT_TRUE(out);
  // The mismatch picture takes the background's 30 x 20, not the lightmap's size.
  auto expected = fxtest::MakeImage(30, 20);
  fx::SizeMismatchPicture(*expected);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected));
}

// ---- Bands

TEST_F(FlareTest, SamePictureForAnyBandCount) {
  auto lightmap = fxtest::TestPicture(48, 40);
  auto background = fxtest::MakeImage(48, 40, Rgba{10, 20, 30, 128});
  flare.Connect("Lightmap", *lightmap);
  flare.Connect("Background(optional)", *background);
  flare.Set("Lightmap low threshold", 85);  // the bright disc and a little more
  flare.Set("Streak length", 0.5);         // streaks across several bands
  flare.Set("Pupil aperture (mm)", 1);
  flare.Set("No. of reflections", 2);
  flare.Set("Diffuse glow radius", 5);
  // The single-band picture is the reference. Each later render reseeds and reuses the kept streak
  // table, so the band split is the one thing that varies.
  const auto one = fxtest::Bytes(*Render(fxtest::Bands(1)));
  // Guards the comparisons below: if no flare were drawn at all, the band counts would agree
  // trivially.
  EXPECT_NE(one, fxtest::Bytes(*background));
  // The picture has 40 rows, so 40 bands leave one row each and 64 leave more bands than rows.
  for (const auto& options : {fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(40), fxtest::Bands(64),
                              fxtest::Sequential(5), fxtest::RunOptions{}}) {
    SCOPED_TRACE(options.num_proc_zq.value_or("(unset)"));
    auto out = Render(options);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), one);
  }
}

// ---- Out-of-range and degenerate settings

struct Setting {
  const char* label;
  double value;
};

TEST_F(FlareTest, ExtremeSettingsGiveAWrittenPicture) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several values lie outside the declared limits, such as a pupil aperture of 0 against a low
  // limit of 0.5, so the operator's own arithmetic has to cope with them and cannot count on the
  // panel.
  const std::vector<std::vector<Setting>> cases = {
      {{"Streak effect strength", 1000}, {"Monochromatic streak contribution", 100}},  // negative planes
      {{"Halo effect strength", 1e30}, {"Glow effect strength", 1e30}},              // infinite planes
      {{"Halo effect strength", nan}},                                               // NaN planes
      {{"Streak length", 0}},
      {{"Streak length", 1e9}, {"Number of streaks", 1}},
      {{"Streak rotation", nan}, {"Streak length", 0.3}},
      {{"Streak rotation", 1e30}},
      {{"No. of reflections", 1e9}, {"Reflection shift scale", 1e30}},
      {{"No. of reflections", 3}, {"Reflection shift scale", nan}},
      {{"Pupil aperture (mm)", 0}},
      {{"Pupil aperture (mm)", nan}, {"Diffraction halo dark fringes", 1e12}},
      {{"Overlay contrast", 0}},
      {{"Overlay contrast", nan}},
      {{"Width", 1e30}, {"Height", -1e30}},
      {{"Lightmap low threshold", -1e9}, {"Lightmap high threshold", 1e9}},
  };
  for (int w : {1, 5, 9, 16, 33}) {
    // Red and alpha are 255 everywhere, so a negative, infinite or NaN plane that lowered or
    // wrapped a sum would show at any pixel. The other bytes stay in range: at most 200 + 32 for
    // green and 40 x 6 for blue.
    auto lightmap = fxtest::MakeImage(w, 7, [](int x, int y) { return Rgba{255, std::uint8_t(200 + x), std::uint8_t(40 * y), 255}; });
    for (const auto& settings : cases) {
      // A fresh operator for each case keeps one case's extreme settings out of the next.
      fxtest::OperatorHarness h{"FlareOp", "FlarePlugIn"};
      h.Connect("Lightmap", *lightmap);
      h.Set("Lightmap low threshold", 0);
      std::string what = std::to_string(w) + " wide:";
      for (const Setting& s : settings) {
        h.Set(s.label, s.value);
        what += std::string(" ") + s.label + "=" + std::to_string(s.value);
      }
      SCOPED_TRACE(what);
      for (int bands : {1, 3}) {
        auto out = Render(h, fxtest::Bands(bands));
        ASSERT_TRUE(out);
        // The flare only adds: red and alpha stay 255 wherever they were.
        for (int y = 0; y < 7; ++y) {
          for (int x = 0; x < w; ++x) {
            const Rgba p = fxtest::PixelAt(*out, x, y);
            ASSERT_EQ(std::pair(p.r, p.a), (std::pair<std::uint8_t, std::uint8_t>(255, 255))) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST_F(FlareTest, StreakCountsBeyondTheTableDrawTheWholeTable) {
  auto lightmap = fxtest::TestPicture(40, 30);
  flare.Connect("Lightmap", *lightmap);
  flare.Set("Lightmap low threshold", 85);
  // The slider shows counts up to 1000, but larger ones can be set. The picture at 5000 must equal
  // this one, which means the count is held to the table and not read past its end.
  flare.Set("Number of streaks", 1000);
  const auto all = fxtest::Bytes(*Render());
  flare.Set("Number of streaks", 5000);
  EXPECT_EQ(fxtest::Bytes(*Render()), all);
}

// Streaks of no length (or of under a pixel, whose profile has a sample or
// none) draw nothing; the halo and the glow still do.
TEST_F(FlareTest, ShortStreaksDrawNothingWhileTheHaloAndGlowRender) {
  auto lightmap = fxtest::MakeImage(9, 9, [](int x, int y) { return x == 4 && y == 4 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255}; });
  auto black = fxtest::MakeImage(9, 9, Rgba{0, 0, 0, 255});
  flare.Connect("Lightmap", *lightmap);
  flare.Connect("Background(optional)", *black);
  flare.Set("Pupil aperture (mm)", 0.5);
  flare.Set("Halo fringe strength", 0);
  // Filled by the first pass, at length 0, and then the reference for the lengths that round down
  // to no streak.
  std::vector<std::uint8_t> without;
  for (double length : {0.0, 0.05, 0.1}) {  // 0, 0.45 and 0.9 pixels
    flare.Set("Streak length", length);
    auto out = Render();
    ASSERT_TRUE(out);
    // Shows that the halo and glow still reach the lit pixel, so equal pictures are not simply
    // black ones.
    EXPECT_NE(fxtest::PixelAt(*out, 4, 4), (Rgba{0, 0, 0, 255})) << length;
    if (without.empty()) without = fxtest::Bytes(*out);
    EXPECT_EQ(fxtest::Bytes(*out), without) << length;
  }
  // 0.5 x 9 is 4.5 pixels, enough for streaks to appear, which shows that the equality above comes
  // from their length and not from streaks being absent altogether.
  flare.Set("Streak length", 0.5);
  EXPECT_NE(fxtest::Bytes(*Render()), without);
}

// ---- Failures and abort

TEST_F(FlareTest, APatternOrPlaneThatCannotBeMadeHandsNothingOverAndLeaksNothing) {
  auto lightmap = fxtest::TestPicture(32, 24);
  flare.Connect("Lightmap", *lightmap);
  // A complete render first, so that whatever the operator keeps between renders already exists
  // when the live counts are taken as the baseline.
  ASSERT_TRUE(Render());
  const long images = fxtest::LiveImages(), values = fxtest::LiveParameters();
  flare.Set("Diffuse glow radius", 1e6);  // a glow grid beyond the cap
  EXPECT_EQ(Render(), nullptr);
  EXPECT_EQ(fxtest::LiveImages(), images);
  // Back to the default, or the oversized glow grid would make each render below fail regardless
  // of the allocation under test.
  flare.Set("Diffuse glow radius", 1);
  int failing = 1;
  // Each pass makes a later allocation fail, walking through the render one allocation at a time.
  // When the countdown is still above zero after a render, the failure was never reached, so that
  // render must have succeeded and the walk is done.
  for (; failing < 40; ++failing) {
    SCOPED_TRACE(failing);
    fxtest::FailNothrowAllocation(failing);
    fxtest::ImagePtr out = Render();
    if (fxtest::NothrowAllocationsBeforeFailure() > 0) {  // every allocation of the render passed
      EXPECT_TRUE(out);
      break;
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
    EXPECT_EQ(fxtest::LiveParameters(), values);
  }
  // Disarms the countdown left over from the last pass, so that the final render shows the
  // operator works again after the failures.
  fxtest::FailNothrowAllocation(0);
  EXPECT_GT(failing, 5);  // profiles, converters, the glow and three planes
  EXPECT_TRUE(Render());
}

TEST_F(FlareTest, AnAbortedRenderHandsNothingOver) {
  auto lightmap = fxtest::TestPicture(40, 30);
  flare.Connect("Lightmap", *lightmap);
  // The reference picture, which also gets the streak table drawn before the image count is taken.
  const auto full = fxtest::Bytes(*Render(fxtest::Bands(4)));
  const long images = fxtest::LiveImages();
  fxtest::RunOptions rows = fxtest::Bands(4);
  rows.abort_after_rows = 50;  // during the splat
  fxtest::RunOptions late = fxtest::Sequential(4);
  late.abort_after_chunks = 5;  // during the composite
  fxtest::RunOptions chunks = fxtest::Sequential(4);
  chunks.abort_after_chunks = 1;
  fxtest::RunOptions copy = fxtest::Bands(4);
  copy.abort_after_rows = 5;
  // After each abort a normal render must give the full picture again, so an interrupted run may
  // leave neither images behind nor half-made state in the operator.
  for (const auto& options : {rows, late, chunks}) {
    EXPECT_EQ(Render(options), nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
    EXPECT_EQ(fxtest::Bytes(*Render(fxtest::Bands(4))), full);
  }
  // The remaining options stop inside the lightmap-only copy, so they can be tried only once that
  // mode is on.
  flare.Set("Lightmap only", 1);
  EXPECT_EQ(Render(copy), nullptr);
  EXPECT_EQ(fxtest::LiveImages(), images);
}

// ---- Saved record and debug diagnostics

TEST_F(FlareTest, AForeignTrailerLoadsAndIsReportedInDebugBuilds) {
  std::vector<std::string> lines;
  host::testing::CaptureDebugTrace(&lines);
  std::vector<std::uint8_t> record = flare.Save();
  fxtest::LoadResult good = flare.Load(record);
  EXPECT_TRUE(good.op) << good.error;
  EXPECT_TRUE(lines.empty());
  // The last eight bytes are the trailer: a zero word and an end word, as the expected assertion
  // text shows. Overwriting both makes the check fail while the input values ahead of it stay
  // intact.
  std::fill(record.end() - 8, record.end(), 0x5A);
  fxtest::LoadResult foreign = flare.Load(record);
  // Capture ends before the checks, because the assertion on the line count can leave the function
  // early and the trace would still point at a local vector.
  host::testing::CaptureDebugTrace(nullptr);
  EXPECT_TRUE(foreign.op) << foreign.error;
  // The foreign trailer is still read to its end, so whatever follows the record would be loaded
  // from the right place.
  EXPECT_EQ(foreign.bytes_left, 0u);
#ifdef NDEBUG
  EXPECT_TRUE(lines.empty());
#else
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("assertion failed: zero == 0 && end == fx::kTrailerWord"));
#endif
}

TEST_F(FlareTest, EverySplatBandWithRowsTracesItsRowsInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the trace is compiled into debug builds only";
#else
  auto lightmap = fxtest::TestPicture(12, 10);
  flare.Connect("Lightmap", *lightmap);
  for (const auto& [bands, expected] :
       {std::pair{3, std::vector<std::string>{"mp_band:0 ylo:0 yhi:3\n", "mp_band:1 ylo:3 yhi:6\n",
                                              "mp_band:2 ylo:6 yhi:10\n"}},
        std::pair{20, std::vector<std::string>{"mp_band:19 ylo:0 yhi:10\n"}}}) {
    std::vector<std::string> lines;
    host::testing::CaptureDebugTrace(&lines);
    ASSERT_TRUE(Render(fxtest::Bands(bands)));
    host::testing::CaptureDebugTrace(nullptr);
    // Bands may finish in any order when they run in parallel, so the lines are sorted before the
    // comparison.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
  }
#endif
}

}  // namespace

// The picture at the defaults and with a lower threshold, a wider pupil,
// longer streaks and reflections, pinned so that speed work cannot change it
// unnoticed; the same for 1 and 7 bands.
TEST(FlarePinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool changed;
    std::uint64_t hash;
  };
  // Both hashes cover the whole output, so even a change of one byte in one pixel fails.
  for (const Case& c : {Case{false, 13350314605704111453u}, Case{true, 1543168481597102059u}}) {
    for (int bands : {1, 7}) {
      // Each run gets a new operator, so each one draws its own streak table from seed 1 and no
      // run depends on an earlier one.
      fxtest::OperatorHarness flare{"FlareOp", "FlarePlugIn"};
      flare.Connect("Lightmap", *input);
      if (c.changed) {
        flare.Set("Lightmap low threshold", 80);
        flare.Set("Pupil aperture (mm)", 1);
        flare.Set("Streak length", 0.3);
        flare.Set("No. of reflections", 2);
      }
      crt::srand(1);
      auto result = flare.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "changed " << c.changed << ", " << bands << " bands";
    }
  }
}
