// The operator through the plug-in: its panel, the relations between
// renders that the bolt's settings promise, band counts, failures, aborts
// and pinned pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;

// Small enough to render many times a test. The default airglow radius of 0.1 comes to 0.1 * 300 *
// 96 / 720 = 4 pixels at this width.
constexpr int kWidth = 96;
constexpr int kHeight = 64;

// GoogleTest builds a new fixture for each test, so settings made on op in one test don't reach
// the next. Tests that want a real background connect picture in place of black.
struct Lightning : ::testing::Test {
  Lightning() { op.Connect("Input", *black); }

  fxtest::ImagePtr Render(const fxtest::RunOptions& options = {}) {
    fxtest::RunResult r = op.Run(options);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.image);
    // The move is spelled out because r.image is a member of a local, which a return statement
    // would not move by itself.
    return std::move(r.image);
  }
  // A failed render gives an empty vector. Two of them would compare equal, but Render has by then
  // recorded the failure.
  std::vector<std::uint8_t> Bytes(const fxtest::RunOptions& options = {}) {
    auto image = Render(options);
    return image ? fxtest::Bytes(*image) : std::vector<std::uint8_t>{};
  }

  fxtest::ImagePtr black = fxtest::MakeImage(kWidth, kHeight);  // every byte 0: a render is the bolt alone
  fxtest::ImagePtr picture = fxtest::TestPicture(kWidth, kHeight);
  // Declared after the pictures, so it is destroyed before the ones connected to it.
  fxtest::OperatorHarness op{"LightningOp", "LightningPlugIn"};
};

TEST_F(Lightning, DeclaresItsPanelInOrder) {
  std::vector<std::string> labels;
  std::vector<std::uint32_t> ids;
  for (const auto& in : op.Op().Inputs()) {
    labels.push_back(in->Label());
    ids.push_back(in->Id());
  }
  // ElementsAre checks number and order as well as the names, so an input added, dropped or moved
  // fails here.
  EXPECT_THAT(labels, ::testing::ElementsAre("Source", "Destination", "Branch density", "Min. branch angle",
                                             "Max. branch angle", "Generate", "Thickness", "Intensity wobble",
                                             "Overall brightness", "Airglow radius", "Airglow brightness", "Red",
                                             "Green", "Blue", "Seed", "Comp. mode", "Min. environment light",
                                             "Env. illum. scale", "Input"));
  EXPECT_THAT(ids, ::testing::ElementsAre(FourCC("Sour"), FourCC("Dest"), FourCC("Dens"), FourCC("MinA"),
                                          FourCC("MaxA"), FourCC("Gene"), FourCC("Thic"), FourCC("Wobb"),
                                          FourCC("Brig"), FourCC("Radi"), FourCC("Glow"), FourCC("Redd"),
                                          FourCC("Gree"), FourCC("Blue"), FourCC("Seed"), FourCC("Styl"),
                                          FourCC("Ligh"), FourCC("Illu"), ImageInputId[0]));
  // The upper end is a range tag, not the InpHighLimit that the colours carry. Later tests go past
  // it, such as a branch density of 1000 on a slider that ends at 5.
  const auto slider = [](double low, double high, double def) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(high), InpDefault(def)};
  };
  const std::pair<const char*, TagList> sliders[] = {
      {"Branch density", slider(0, 5, 1)},          {"Min. branch angle", slider(0, 180, 20)},
      {"Max. branch angle", slider(0, 180, 50)},    {"Thickness", slider(0.2, 5, 1)},
      {"Intensity wobble", slider(0, 100, 0)},      {"Overall brightness", slider(0, 100, 100)},
      {"Airglow radius", slider(0.02, 1, 0.1)},     {"Airglow brightness", slider(2, 500, 10)},
      {"Seed", slider(0, 9999, 100)},               {"Min. environment light", slider(0, 100, 100)},
      {"Env. illum. scale", slider(0, 200, 0)}};
  for (const auto& [label, tags] : sliders) EXPECT_EQ(op.In(label).Tags(), tags) << label;
  // The two points name each other by address, so the tags must hold this operator's own inputs.
  EXPECT_EQ(op.In("Source").Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl),
                                             InpDefaultX(0.05), InpDefaultY(0.05), InpAttachedTo(&op.In("Destination"))}));
  EXPECT_EQ(op.In("Destination").Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(PointControl),
                                                  InpDefaultX(0.95), InpDefaultY(0.95), InpAttachedTo(&op.In("Source"))}));
  // There is no InpDefault among these tags, so the starting value is checked separately.
  EXPECT_EQ(op.In("Generate").Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(1)}));
  EXPECT_EQ(op.In("Generate").NumberAt(0), 1.0);  // on from the start
  EXPECT_EQ(op.In("Red").Tags(), (TagList{InpPanelControl(ColourControl), InpGroupTitle("Lightning color"), InpGroup(1),
                                          InpGroupIndex(0), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(op.In("Green").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(1),
                                            InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(op.In("Blue").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(2),
                                           InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(op.In("Comp. mode").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Add"), InpComboEntry("Illuminate")}));
  EXPECT_TRUE(op.In("Input").Tags().Empty());
  ASSERT_EQ(op.Op().Outputs().size(), 1u);
  EXPECT_EQ(op.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Op().Outputs()[0]->Id(), OutputImageId);
  // Source's tags hold the address of Destination, an input that comes after it in the panel. The
  // log must show exactly one SetAttrs for Source.
  EXPECT_THAT(op.Op().ConstructionLog(),
              ::testing::Contains("SetAttrs Source").Times(1));
  EXPECT_EQ(op.Op().BaseWordA, 2u);
  EXPECT_EQ(op.Op().BaseWordB, 0u);
}

TEST_F(Lightning, WithoutGenerateTheInputPassesThrough) {
  op.Connect("Input", *picture);
  // Shows first that the bolt changes this picture; otherwise the equalities below would prove
  // nothing.
  const std::vector<std::uint8_t> drawn = Bytes();
  EXPECT_NE(drawn, fxtest::Bytes(*picture));
  op.Set("Generate", 0);
  EXPECT_EQ(Bytes(fxtest::Bands(3)), fxtest::Bytes(*picture));
  // The checkbox value counts as off below one half, not just at 0.
  op.Set("Generate", 0.49);
  EXPECT_EQ(Bytes(), fxtest::Bytes(*picture));
}

// The generator is seeded at every render: what else drew from it in
// between, or which band count or pool ran the passes, changes nothing.
TEST_F(Lightning, TheSameSeedGivesTheSameBoltWhateverRanBeforeAndForAnyBandCount) {
  for (float aspect : {1.0f, 0.6f, 2.0f}) {
    SCOPED_TRACE(aspect);
    picture->Aspect = aspect;
    op.Connect("Input", *picture);
    // The reference for this aspect: the runs below must match it byte for byte.
    const std::vector<std::uint8_t> once = Bytes(fxtest::Sequential(1));
    EXPECT_EQ(fxtest::PoisonPixels(*Render()), 0);
    // Moves the shared generator on and then reseeds it. A render that carried on from wherever
    // the generator stood would now draw another bolt.
    for (int i = 0; i < 5; ++i) crt::rand();
    crt::srand(4711);
    // With 64 rows, kHeight asks for one row a band and 200 for more bands than there are rows.
    // The last entry leaves the options at their defaults.
    for (const fxtest::RunOptions& options : {fxtest::Bands(1), fxtest::Bands(3), fxtest::Bands(7),
                                              fxtest::Bands(kHeight), fxtest::Bands(200), fxtest::Sequential(5),
                                              fxtest::RunOptions{}}) {
      SCOPED_TRACE(options.num_proc_zq.value_or("(unset)"));
      EXPECT_EQ(Bytes(options), once);
    }
    op.Set("Seed", 101);
    EXPECT_NE(Bytes(), once);
    op.Set("Seed", 100.4);  // rounded
    EXPECT_EQ(Bytes(), once);
    // Puts the exact default back before the next aspect takes its own reference.
    op.Set("Seed", 100);
  }
}

// On a black input in "Add" mode a render is the bolt itself, so the
// brightness and the wobble can be checked against it byte by byte.
TEST_F(Lightning, BrightnessScalesEveryByteAndWobbleKeepsTheShape) {
  const std::vector<std::uint8_t> full = Bytes();
  // Guards the comparisons below against a blank render, which would scale correctly at any
  // brightness.
  ASSERT_GT(std::count_if(full.begin(), full.end(), [](std::uint8_t b) { return b == 255; }), 0);
  op.Set("Overall brightness", 50);
  const std::vector<std::uint8_t> half = Bytes();
  ASSERT_EQ(half.size(), full.size());
  // Half brightness is the factor 0.5 * 255 = 127.5 cut to 127, and the product is cut again: 255
  // becomes 127, and 100 becomes 12700 / 255 = 49.
  for (std::size_t i = 0; i < full.size(); ++i) ASSERT_EQ(half[i], 127 * full[i] / 255) << i;
  // Must count as full. Cutting 0.9999 * 255 = 254.97 down to 254 would turn a byte of 255 into
  // 254.
  op.Set("Overall brightness", 99.99);
  EXPECT_EQ(Bytes(), full);
  op.Set("Overall brightness", 100);

  op.Set("Intensity wobble", 50);
  const std::vector<std::uint8_t> wobbled = Bytes();
  EXPECT_NE(wobbled, full);
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full[i] == 0) {
      ASSERT_EQ(wobbled[i], 0) << i;
    }
    // One profile runs along each axis, so a byte can shrink by 127 / 255 twice. 5 * 127 * 127 /
    // 65025 is 1.24 and stays lit, while 4 gives 0.99 and may drop to 0.
    if (full[i] >= 5) {
      ASSERT_GT(wobbled[i], 0) << i;  // the profiles are at least 127 at 50
    }
    // Wobble can darken the bolt but not brighten it, since a profile value is at most 255.
    ASSERT_LE(wobbled[i], full[i]) << i;
  }
  // Beyond 100 the profiles go below 0: the bytes are held to 0..255.
  op.Set("Intensity wobble", 400);
  const std::vector<std::uint8_t> over = Bytes();
  EXPECT_NE(over, full);
}

// The composite recomputed from the bolt alone (a black input in "Add").
TEST_F(Lightning, AddAndIlluminateFollowTheirFormulasOverTheBoltAlone) {
  // Wobble and reduced brightness bring more middle values into the bolt, so that the rounding in
  // the formulas is tested too.
  op.Set("Intensity wobble", 30);
  op.Set("Overall brightness", 80);
  const std::vector<std::uint8_t> bolt = Bytes();
  const std::vector<std::uint8_t> in = fxtest::Bytes(*picture);
  op.Connect("Input", *picture);
  std::vector<std::uint8_t> added(in.size());
  // The sum is made in int and capped before it is narrowed: 200 + 100 gives 255, where a byte
  // would wrap to 44.
  for (std::size_t i = 0; i < in.size(); ++i) added[i] = static_cast<std::uint8_t>(std::min(255, bolt[i] + in[i]));
  EXPECT_EQ(Bytes(), added);

  op.Set("Comp. mode", 1);
  op.Set("Min. environment light", 100);
  op.Set("Env. illum. scale", 0);
  EXPECT_EQ(Bytes(), added);  // D = 255: the whole input

  struct Case {
    double light, scale;
  };
  // The pairs cover a dim base, no base light, full light with the strongest scale, and a negative
  // base that must clamp.
  for (const Case& c : {Case{30, 40}, Case{0, 200}, Case{100, 200}, Case{-50, 10}}) {
    SCOPED_TRACE(testing::Message() << c.light << ", " << c.scale);
    op.Set("Min. environment light", c.light);
    op.Set("Env. illum. scale", c.scale);
    // Both conversions cut toward zero. Light 30 gives 76 from 76.5 and scale 40 gives 1020; light
    // -50 gives -127.
    const long long base = static_cast<long long>(c.light * 0.01 * 255);
    const long long scale = static_cast<long long>(c.scale * 0.1 * 255);
    std::vector<std::uint8_t> lit(in.size());
    for (std::size_t p = 0; p < in.size(); p += 4) {
      // The factor for the input grows with the bolt's own light at that pixel; 765 is 3 * 255, a
      // white bolt. At light 30 and scale 40, d runs from 76 where there is no bolt to 76 + 1020 =
      // 1096 under full white. Alpha is left out of the sum.
      const long long d = base + (bolt[p + kRed] + bolt[p + kGreen] + bolt[p + kBlue]) * scale / 765;
      for (int c2 = 0; c2 < 4; ++c2) {
        // Alpha goes through the same formula as the colours. The clamp is needed at both ends:
        // with d = -127 an input of 100 contributes -49, and with d = 1096 it contributes 429.
        lit[p + c2] = static_cast<std::uint8_t>(std::clamp<long long>(bolt[p + c2] + in[p + c2] * d / 255, 0, 255));
      }
    }
    EXPECT_EQ(Bytes(), lit);
  }
  op.Set("Comp. mode", 2);  // no such mode: the bolt alone
  EXPECT_EQ(Bytes(), bolt);
  // Light and scale still stand at -50 and 10 from the last case, so this also shows that "Add"
  // ignores them.
  op.Set("Comp. mode", 0.4);  // rounded to "Add"
  EXPECT_EQ(Bytes(), added);
}

// The path has no length and so no direction, yet a lit, opaque dot is expected at 0.5 * 96 = 48
// and 0.5 * 64 = 32.
TEST_F(Lightning, ASourceOnItsDestinationIsASpot) {
  op.SetPoint("Source", 0.5f, 0.5f);
  op.SetPoint("Destination", 0.5f, 0.5f);
  auto spot = Render();
  ASSERT_TRUE(spot);
  int lit = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgba p = fxtest::PixelAt(*spot, x, y);
      // The bolt's default colour is white, so the red byte alone tells whether a pixel is lit.
      if (p.r == 0) continue;
      ++lit;
      // Within the glow's reach (40 * 96 / 720 = 4 pixels) of the brush.
      EXPECT_LE(std::abs(x - 48) + std::abs(y - 32), 16) << x << "," << y;
    }
  }
  // The loop would accept a picture with nothing in it; this does not.
  EXPECT_GT(lit, 0);
  EXPECT_EQ(fxtest::PixelAt(*spot, 48, 32).a, 255);
}

// Points outside the picture, endless branch density (every fork at the
// start: the walk ends when the store is full), huge brushes and glows,
// values that are not numbers, one-pixel pictures: each renders a defined
// picture (under AddressSanitizer without a stray write).
TEST_F(Lightning, ExtremeSettingsRenderWithinThePicture) {
  struct Setting {
    const char* label;
    double value;
  };
  // In C++, converting NaN or 1e300 straight to an integer is undefined, so these values have to
  // be bounded before they become sizes, counts or factors.
  const std::vector<std::vector<Setting>> cases = {
      {{"Branch density", 1000}},
      {{"Branch density", -3}},
      {{"Branch density", 1e300}},
      {{"Thickness", 40}, {"Airglow radius", 30}},
      {{"Airglow radius", std::nan("")}, {"Thickness", std::nan("")}, {"Seed", std::nan("")}},
      {{"Min. branch angle", std::nan("")}},
      {{"Intensity wobble", 1e300}, {"Overall brightness", -50}},
      {{"Env. illum. scale", 1e300}, {"Comp. mode", 1}, {"Min. environment light", -1e300}},
      {{"Red", 50}, {"Green", -2}, {"Airglow brightness", 1e30}},
  };
  op.Connect("Input", *picture);
  for (const auto& settings : cases) {
    // A new operator for each case keeps one case's extremes out of the next.
    fxtest::OperatorHarness h{"LightningOp", "LightningPlugIn"};
    h.Connect("Input", *picture);
    for (const Setting& s : settings) h.Set(s.label, s.value);
    SCOPED_TRACE(settings[0].label);
    fxtest::RunResult r = h.Run(fxtest::Bands(4));
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_EQ(fxtest::PoisonPixels(*r.image), 0);
  }
  // In turn: a bolt that crosses the whole picture from outside, one wholly outside, and two with
  // coordinates far beyond what an int can hold once scaled to pixels.
  for (auto [sx, sy, dx, dy] : {std::tuple{-0.5f, 0.5f, 1.5f, 0.5f}, std::tuple{-3.0f, -3.0f, -2.0f, -1.0f},
                                std::tuple{1e30f, 0.5f, 0.5f, 0.5f}, std::tuple{0.5f, -1e30f, 0.2f, 1e30f}}) {
    op.SetPoint("Source", sx, sy);
    op.SetPoint("Destination", dx, dy);
    EXPECT_TRUE(Render(fxtest::Bands(3)));
  }
  // The operator keeps the last pair of extreme points, so these tiny pictures are drawn with
  // them.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 40}, std::pair{40, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto small = fxtest::MakeImage(w, h, Rgba{10, 20, 30, 40});
    op.Connect("Input", *small);
    op.Set("Intensity wobble", 0);
    const std::vector<std::uint8_t> plain = Bytes();
    op.Set("Intensity wobble", 50);
    const std::vector<std::uint8_t> wobbled = Bytes();
    if (w == 1 && h == 1) {
      EXPECT_EQ(wobbled, plain);  // both profiles are flat at 255
    }
    EXPECT_EQ(wobbled.size(), plain.size());
  }
}

// Every allocation of a render in turn fails: the picture is then handed
// over whole or not at all, nothing leaks, and the next render is whole.
// (The column pass's working room is optional: without it the same picture
// comes a slower way.)
TEST_F(Lightning, AFailedAllocationHandsNothingOverOrTheSamePicture) {
  op.Connect("Input", *picture);
  // The loop below uses the same options throughout, because n counts allocations in the order in
  // which they come.
  const std::vector<std::uint8_t> whole = Bytes(fxtest::Sequential(2));
  // Taken with no result alive; each round must come back to this number.
  const long images = fxtest::LiveImages();
  int withheld = 0;
  // Has no end condition of its own: it stops at the first n that is past the render's last
  // nothrow allocation.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    fxtest::FailNothrowAllocation(n);
    fxtest::RunResult r = op.Run(fxtest::Sequential(2));
    // Read before the next line disarms the failure, which would lose the answer.
    const bool met = fxtest::NothrowAllocationsBeforeFailure() == 0;
    // Disarmed before the checks, so that a failure still pending cannot hit anything outside the
    // render.
    fxtest::FailNothrowAllocation(0);
    // Running out of memory is not reported as an error; the missing image is the sign of it.
    EXPECT_TRUE(r.ok) << r.error;
    // An image here means that no allocation failed or that the failed one was optional. Either
    // way the bytes must be the same.
    if (r.image) {
      EXPECT_EQ(fxtest::Bytes(*r.image), whole);
    } else {
      // A missing image is excused only if the planned failure really took place.
      EXPECT_TRUE(met);
      ++withheld;
    }
    // The result has to go first, or it would count as a leak.
    r.image.reset();
    EXPECT_EQ(fxtest::LiveImages(), images);
    if (!met) break;
    // Stops the test if the failure point is met without end.
    ASSERT_LT(n, 1000);
  }
  // The two planes, three brushes and 2 x 16 shifted copies for each, and
  // the two profiles.
  EXPECT_EQ(withheld, 2 + 3 * 33 + 2);
  EXPECT_EQ(Bytes(fxtest::Sequential(2)), whole);
}

TEST_F(Lightning, AnAbortedRenderHandsNothingOverAndTheNextIsWhole) {
  op.Connect("Input", *picture);
  const std::vector<std::uint8_t> whole = Bytes(fxtest::Bands(3));
  // The picture has 64 rows, so 70, 140 and 400 are reached only because rows add up over the
  // render's passes. The aborts therefore fall in early and late passes alike.
  for (long rows : {0L, 5L, 70L, 140L, 400L}) {
    SCOPED_TRACE(rows);
    fxtest::RunOptions options = fxtest::Bands(3);
    options.abort_after_rows = rows;
    fxtest::RunResult r = op.Run(options);
    // An abort is a normal end: no error, and no image either.
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.image, nullptr);
    // The same operator renders again at once, so anything half done that it kept from the abort
    // would show here.
    EXPECT_EQ(Bytes(fxtest::Bands(3)), whole);
  }
  // The plain copy made without a bolt must heed an abort too.
  op.Set("Generate", 0);
  fxtest::RunOptions copy = fxtest::Bands(2);
  copy.abort_after_rows = 10;
  EXPECT_EQ(op.Run(copy).image, nullptr);
}

}  // namespace

// The picture at the defaults and with a coloured, wobbling, illuminating
// bolt in a taller picture of non-square pixels, pinned so that speed work
// cannot change it unnoticed; the same for 1 and 7 bands.
TEST(LightningPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    bool styled;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{false, 611054089050410334u}, Case{true, 5274065916332189260u}}) {
    for (int bands : {1, 7}) {
      // A new operator for each run, so that neither the styled settings nor an earlier band count
      // can influence a hash.
      fxtest::OperatorHarness lightning{"LightningOp", "LightningPlugIn"};
      // Set on both paths because the picture is shared by all the runs, and before Connect as in
      // the tests above.
      input->Aspect = c.styled ? 1.25f : 1.0f;
      lightning.Connect("Input", *input);
      if (c.styled) {
        lightning.SetPoint("Source", 0.8f, 0.1f);
        lightning.SetPoint("Destination", 0.2f, 0.9f);
        lightning.Set("Branch density", 3);
        lightning.Set("Thickness", 2);
        lightning.Set("Intensity wobble", 40);
        lightning.Set("Airglow radius", 0.3);
        lightning.Set("Airglow brightness", 60);
        lightning.Set("Red", 0.6);
        // Blue stays at its default of 1, so the three channels differ and a mix-up between them
        // would change the hash.
        lightning.Set("Green", 0.7);
        lightning.Set("Seed", 7);
        lightning.Set("Comp. mode", 1);
        lightning.Set("Min. environment light", 40);
        lightning.Set("Env. illum. scale", 120);
      }
      auto result = lightning.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      // If both band counts miss the hash alike, the picture itself has changed; if just one does,
      // the split into bands shows in the result.
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "styled " << c.styled << ", " << bands << " bands";
    }
  }
}
