#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "disintegration/smear/shift_line.h"
#include "frame/operator_table.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr Rgba kClear{0, 0, 0, 0};
constexpr int kClearEdge = 0, kBlurEdge = 1, kDuplicateEdge = 2;

Rgba Grey(int v, int a = 255) {
  const auto b = static_cast<std::uint8_t>(v);
  return Rgba{b, b, b, static_cast<std::uint8_t>(a)};
}

// Reproducible noise in every byte, alpha included.
fxtest::ImagePtr RandomImage(int w, int h, unsigned seed) {
  unsigned state = seed * 2654435761u + 12345u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  return fxtest::MakeImage(w, h, [&](int, int) {
    const std::uint8_t r = next(), g = next(), b = next(), a = next();
    return Rgba{r, g, b, a};
  });
}

using fxtest::Pixels;

// "Amount of blur" giving a box half-size of `half` + 0.5 for a map value
// of 1 on an image `width` wide: trunc gives `half` whatever the rounding.
double AmountFor(int half, int width) { return (half + 0.5) * 720.0 / width; }

struct SmearTest : ::testing::Test {
  fxtest::OperatorHarness smear{"SmearOp", "SmearPlugIn"};

  fxtest::ImagePtr Render(Image& input, Image& control, const fxtest::RunOptions& options = {}) {
    smear.Connect("Input", input);
    smear.Connect("Control", control);
    fxtest::RunResult result = smear.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
  // The whole image blurred with one half-size: a black control inverted.
  fxtest::ImagePtr FullBlur(Image& input, int half, const fxtest::RunOptions& options = {}) {
    auto black = fxtest::MakeImage(input.Width, input.Height, Grey(0));
    smear.Set("Amount of blur", AmountFor(half, input.Width));
    smear.Set("Invert", 1);
    return Render(input, *black, options);
  }
};

// ---- Registration and inputs

TEST_F(SmearTest, TableRowAndInputsAsThePanelShowsThem) {
  constexpr fx::OperatorInfo info = fx::OperatorInfoFor("SmearPlugIn");
  EXPECT_EQ(info.class_id, 0x80010082u);
  EXPECT_STREQ(info.name, "Smear");
  EXPECT_STREQ(info.short_name, "Smr");
  EXPECT_STREQ(info.description, "Blurring controlled by luminance");
  EXPECT_STREQ(info.package, "Tray6");
  EXPECT_EQ(info.order_code, 0x01010606u);
  EXPECT_EQ(smear.Class().ClassId(), 0x80010082u);

  const auto slider = [](double low, double shown, double value) {
    return TagList{InpPanelControl(SliderControl), InpLowLimit(low), InpRangeHigh(shown), InpDefault(value)};
  };
  const TagList check{InpPanelControl(CheckBoxControl), Tag10000002(0), Tag10000006(2)};
  struct Row {
    const char* label;
    std::uint32_t id;
    TagList tags;
  };
  const Row rows[] = {
      {"Amount of blur", FourCC("Blur"), slider(0, 100, 10)},
      {"Edge treatment",
       FourCC("Edge"),
       {InpPanelControl(ComboControl), InpComboEntry("Clear edge"), InpComboEntry("Blur edge"),
        InpComboEntry("Duplicate edge")}},
      {"X map shift", FourCC("XMap"), slider(-1, 1, 0)},
      {"Y map shift", FourCC("YMap"), slider(-1, 1, 0)},
      {"X image shift", FourCC("XIma"), slider(-1, 1, 0)},
      {"Y image shift", FourCC("YIma"), slider(-1, 1, 0)},
      {"View map", FourCC("Mapp"), check},
      {"Invert", FourCC("Inve"), check},
      {"Map scale", FourCC("Scal"), slider(0, 10, 1)},
      {"Map offset", FourCC("Offs"), slider(-1, 1, 0)},
      {"Input", 0x01706EC9, {}},
      {"Control", 0x02706EC9, {}},
  };
  const Operator& op = smear.Op();
  ASSERT_EQ(op.Inputs().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(op.Inputs()[i]->Label(), rows[i].label);
    EXPECT_EQ(op.Inputs()[i]->Id(), rows[i].id);
    EXPECT_EQ(op.Inputs()[i]->Type(), i < 10 ? NumberType : ImageType);
    EXPECT_EQ(op.Inputs()[i]->Tags(), rows[i].tags);
  }
  EXPECT_EQ(FourCC("Blur"), 0x72756C42u);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
}

// ---- Line shifts

TEST(SmearShiftLine, ShiftsOfAFourSampleLine) {
  struct Case {
    double shift;
    bool duplicate;
    float fill;
    std::vector<float> out;
  };
  const Case cases[] = {
      {0, false, 7, {10, 20, 30, 40}},      {2, false, 7, {7, 7, 10, 20}},
      {-2, false, 7, {30, 40, 7, 7}},       {1.5, false, 0, {0, 5, 15, 25}},
      {-1.5, false, 0, {25, 35, 20, 0}},    {1.5, true, 0, {10, 10, 15, 25}},
      {-1.5, true, 0, {25, 35, 40, 40}},    {0.25, false, 0, {7.5f, 17.5f, 27.5f, 37.5f}},
      {-3.5, false, 0, {20, 0, 0, 0}},      {3.5, false, 0, {0, 0, 0, 5}},
      {4, false, 7, {7, 7, 7, 7}},          {-4, false, 7, {7, 7, 7, 7}},
      {4, true, 0, {10, 10, 10, 10}},       {-4, true, 0, {40, 40, 40, 40}},
      {1e300, false, 7, {7, 7, 7, 7}},      {-std::numeric_limits<double>::infinity(), false, 7, {7, 7, 7, 7}},
      {std::nan(""), false, 7, {10, 20, 30, 40}},
  };
  const float in[4] = {10, 20, 30, 40};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.shift << (c.duplicate ? " duplicated" : ""));
    fx::ShiftTap taps[4];
    fx::MakeShiftTaps(4, c.shift, c.duplicate, taps);
    for (const fx::ShiftTap& t : taps) {
      EXPECT_GE(t.a, fx::kShiftFill);
      EXPECT_LT(t.a, 4);
      EXPECT_GE(t.b, fx::kShiftFill);
      EXPECT_LT(t.b, 4);
    }
    float out[4];
    fx::ShiftAlong(in, out, taps, 4, 1, &c.fill);
    EXPECT_THAT(out, ElementsAreArray(c.out));
  }
}

TEST(SmearShiftLine, PixelsAreShiftedPerByteAndTruncated) {
  const std::uint8_t in[8] = {11, 21, 31, 255, 40, 51, 61, 255};
  const std::uint8_t clear[4] = {0, 0, 0, 0};
  fx::ShiftTap taps[2];
  fx::MakeShiftTaps(2, 0.5, false, taps);
  std::uint8_t out[8];
  fx::ShiftAlong(in, out, taps, 2, 4, clear);
  EXPECT_THAT(out, ElementsAre(5, 10, 15, 127, 25, 36, 46, 255));
  // A single sample: a shift under one blends it with the fill.
  fx::MakeShiftTaps(1, -0.5, false, taps);
  fx::ShiftAlong(in, out, taps, 1, 4, clear);
  EXPECT_THAT(std::vector<std::uint8_t>(out, out + 4), ElementsAre(5, 10, 15, 127));
}

// ---- The blur

// One white pixel under a box of half-size 1 (amount 72 x 10 / 720 = 1): the
// footprint is 3 pixels wide with the outer ring half-weighted, total
// weight 2 x 2.
TEST_F(SmearTest, ImpulseUnderAUnitBox) {
  auto input = fxtest::MakeImage(10, 10, [](int x, int y) { return x == 4 && y == 4 ? Grey(255) : kClear; });
  auto white = fxtest::MakeImage(10, 10, Grey(255));
  smear.Set("Amount of blur", 72);
  auto out = Render(*input, *white);
  ASSERT_TRUE(out);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const int d = std::abs(x - 4) + std::abs(y - 4);
      const bool diagonal = std::abs(x - 4) == 1 && std::abs(y - 4) == 1;
      const int v = d == 0 ? 63 : d == 1 ? 31 : diagonal ? 15 : 0;
      EXPECT_EQ(fxtest::PixelAt(*out, x, y), Grey(v, v)) << x << "," << y;
    }
  }
}

// A black control gives map 0: every inner pixel is its own zero-size
// footprint. Row 0 is computed too, and the sampler keeps the outermost rows
// out of every footprint, so it comes back as the mean of rows 0 and 1 (the
// system's look); the bottom row and the border columns copy their
// neighbours.
TEST_F(SmearTest, BlackControlReturnsTheInteriorWithItsBordersCopied) {
  const int w = 9, h = 7;
  auto input = RandomImage(w, h, 3);
  auto black = fxtest::MakeImage(w, h, Grey(0));
  for (const auto& options : {fxtest::Sequential(1), fxtest::Bands(h)}) {
    auto out = Render(*input, *black, options);
    ASSERT_TRUE(out);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int sx = std::clamp(x, 1, w - 2), sy = std::min(y, h - 2);
        Rgba expected = fxtest::PixelAt(*input, sx, sy);
        if (sy == 0) {
          const Rgba a = fxtest::PixelAt(*input, sx, 0), b = fxtest::PixelAt(*input, sx, 1);
          const auto mean = [](int p, int q) { return static_cast<std::uint8_t>((p + q) / 2); };
          expected = Rgba{mean(a.r, b.r), mean(a.g, b.g), mean(a.b, b.b), mean(a.a, b.a)};
        }
        EXPECT_EQ(fxtest::PixelAt(*out, x, y), expected) << x << "," << y;
      }
    }
  }
}

// Inner pixels whose box keeps off the outermost rows and columns, against
// a box average computed directly: for half-sizes 1..5 the footprint is
// 2g + 1 pixels wide with its outer ring half-weighted (weight 2g a side),
// for 6 and more the mean of (2g + 1)^2 whole pixels. The sampler divides
// in floating point and truncates, so one level may be lost.
TEST_F(SmearTest, FullBlurMatchesADirectBoxAverage) {
  const int w = 40, h = 30;
  auto input = RandomImage(w, h, 5);
  for (int half : {1, 2, 5, 6, 9}) {
    SCOPED_TRACE(half);
    auto out = FullBlur(*input, half);
    ASSERT_TRUE(out);
    const auto weight = [half](int d) { return half <= 5 && std::abs(d) == half ? 0.5 : 1.0; };
    const double total = half <= 5 ? 4.0 * half * half : (2.0 * half + 1) * (2.0 * half + 1);
    for (int y = 1 + half; y <= h - 2 - half; ++y) {
      for (int x = 1 + half; x <= w - 2 - half; ++x) {
        const std::uint8_t* got = out->Pixel(x, y);
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (int dy = -half; dy <= half; ++dy)
            for (int dx = -half; dx <= half; ++dx) sum += weight(dx) * weight(dy) * input->Pixel(x + dx, y + dy)[c];
          const double expected = sum / total;
          EXPECT_LE(got[c], expected + 1e-9) << x << "," << y << " byte " << c;
          EXPECT_GT(got[c], expected - 2) << x << "," << y << " byte " << c;
        }
      }
    }
  }
}

// Boxes of 6 and more whole pixels a side multiply the sum by the
// reciprocal of the count and truncate: a constant can come back one level
// low (the sampler's look, kept), first at half-size 13 (27 x 27 pixels).
TEST_F(SmearTest, LargeBoxesCanLoseALevelOfAConstant) {
  struct Case {
    int half, level, expected;
  };
  for (const Case& c : {Case{12, 200, 200}, Case{13, 3, 3}, Case{13, 4, 3}, Case{13, 200, 199}, Case{13, 255, 254}}) {
    SCOPED_TRACE(testing::Message() << "half " << c.half << ", level " << c.level);
    auto input = fxtest::MakeImage(32, 32, Grey(c.level, c.level));
    auto out = FullBlur(*input, c.half);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PixelAt(*out, 16, 16), Grey(c.expected, c.expected));
  }
}

// "Map scale" 0 gives map 0 whatever the control: no blur, or the full
// amount everywhere with "Invert".
TEST_F(SmearTest, MapScaleZeroIgnoresTheControl) {
  const int w = 16, h = 12;
  auto input = RandomImage(w, h, 8);
  auto control = RandomImage(w, h, 9);
  auto black = fxtest::MakeImage(w, h, Grey(0));
  smear.Set("Amount of blur", AmountFor(3, w));
  for (int invert : {0, 1}) {
    SCOPED_TRACE(invert);
    smear.Set("Invert", invert);
    smear.Set("Map scale", 1);
    auto expected = Render(*input, *black);
    smear.Set("Map scale", 0);
    auto out = Render(*input, *control);
    ASSERT_TRUE(expected && out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected));
  }
}

// The box half-size is held to the image's longer side before it becomes a
// whole number, so any amount, however large, gives the widest box.
TEST_F(SmearTest, HugeAmountsGiveTheWidestBox) {
  const int w = 24, h = 10;
  auto input = RandomImage(w, h, 4);
  auto widest = FullBlur(*input, w);
  ASSERT_TRUE(widest);
  for (double amount : {1e4, 1e12, 1e300, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(amount);
    smear.Set("Amount of blur", amount);
    auto out = Render(*input, *fxtest::MakeImage(w, h, Grey(0)));
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*widest));
  }
}

// ---- The map

// "View map" shows trunc(map x 255) as an opaque grey: the luminance weights
// 0.3, 0.5, 0.2 (over 255, in float, so pure green is 0.49999992), then
// scale and offset, the clamp and "Invert".
TEST_F(SmearTest, ViewMapShowsTheMapOpaque) {
  auto input = RandomImage(6, 1, 1);
  auto control = fxtest::MakeImage(6, 1, {Rgba{255, 0, 0, 0}, Rgba{0, 255, 0, 9}, Rgba{0, 0, 255, 0}, Grey(128),
                                          Grey(255), Grey(0)});
  smear.Set("View map", 1);
  struct Case {
    double scale, offset;
    int invert;
    std::vector<int> grey;
  };
  const Case cases[] = {
      {1, 0, 0, {76, 127, 51, 128, 255, 0}},
      {1, 0, 1, {178, 127, 203, 126, 0, 255}},
      {2, 0.25, 0, {25, 127, 0, 128, 255, 0}},
      {1, -0.5, 0, {204, 254, 178, 255, 255, 127}},
      {0, 0, 1, {255, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " offset " << c.offset << " invert " << c.invert);
    smear.Set("Map scale", c.scale);
    smear.Set("Map offset", c.offset);
    smear.Set("Invert", c.invert);
    auto out = Render(*input, *control);
    ASSERT_TRUE(out);
    std::vector<Rgba> expected;
    for (int v : c.grey) expected.push_back(Grey(v));
    EXPECT_EQ(Pixels(*out), expected);
  }
}

// A map shift uncovers a strip: "Clear edge" leaves it unblurred, "Blur
// edge" blurs it fully, "Duplicate edge" repeats the map's edge (here white,
// so fully blurred). The strip's pixels match the unblurred or the fully
// blurred picture.
TEST_F(SmearTest, MapShiftStripFollowsTheEdgeTreatment) {
  const int w = 40, h = 24;
  auto input = RandomImage(w, h, 6);
  auto plain = Render(*input, *fxtest::MakeImage(w, h, Grey(0)));
  auto blurred = FullBlur(*input, 3);
  ASSERT_TRUE(plain && blurred);
  smear.Set("Invert", 0);
  // White on the edge the shift moves away from, black elsewhere.
  auto left_white = fxtest::MakeImage(w, h, [](int x, int) { return Grey(x == 0 ? 255 : 0); });
  auto bottom_white = fxtest::MakeImage(w, h, [h](int, int y) { return Grey(y == h - 1 ? 255 : 0); });
  struct Case {
    const char* what;
    Image* control;
    double x_shift, y_shift;
    int edge;
    bool strip_blurred;
  };
  const Case cases[] = {
      {"x clear", left_white.get(), 0.25, 0, kClearEdge, false},
      {"x blur", left_white.get(), 0.25, 0, kBlurEdge, true},
      {"x duplicate", left_white.get(), 0.25, 0, kDuplicateEdge, true},
      {"y clear", bottom_white.get(), 0, -0.25, kClearEdge, false},
      {"y blur", bottom_white.get(), 0, -0.25, kBlurEdge, true},
      {"y duplicate", bottom_white.get(), 0, -0.25, kDuplicateEdge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smear.Set("X map shift", c.x_shift);
    smear.Set("Y map shift", c.y_shift);
    smear.Set("Edge treatment", c.edge);
    auto out = Render(*input, *c.control);
    ASSERT_TRUE(out);
    const Image& strip = c.strip_blurred ? *blurred : *plain;
    // The strip: columns 0..9 (0.25 x 40), or rows 18..23 (0.25 x 24); away
    // from it the map is 0 but for the white line, moved to column 10 or
    // row 17.
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const bool in_strip = c.x_shift > 0 ? x < 10 : y >= 18;
        if (c.x_shift > 0 ? x == 10 : y == 17) continue;  // the white line, moved
        EXPECT_EQ(fxtest::PixelAt(*out, x, y), fxtest::PixelAt(in_strip ? strip : *plain, x, y)) << x << "," << y;
      }
    }
  }
}

// ---- The image shift

TEST_F(SmearTest, ImageShiftMovesThePictureOverTransparentBlack) {
  const int w = 20, h = 8;
  auto input = RandomImage(w, h, 2);
  auto black = fxtest::MakeImage(w, h, Grey(0));
  auto unshifted = Render(*input, *black);
  ASSERT_TRUE(unshifted);
  // Inner pixels under map 0 are the shifted source itself.
  struct Case {
    double x, y;
    int dx, dy;  // where the source pixel comes from, relative
  };
  for (const Case& c : {Case{0.5, 0, -10, 0}, Case{-0.5, 0, 10, 0}, Case{0, 0.25, 0, -2}, Case{0.25, -0.5, -5, 4}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    smear.Set("X image shift", c.x);
    smear.Set("Y image shift", c.y);
    auto out = Render(*input, *black);
    ASSERT_TRUE(out);
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const int sx = x + c.dx, sy = y + c.dy;
        const bool covered = sx >= 0 && sx < w && sy >= 0 && sy < h;
        EXPECT_EQ(fxtest::PixelAt(*out, x, y), covered ? fxtest::PixelAt(*input, sx, sy) : kClear) << x << "," << y;
      }
    }
  }
  // Half a pixel: neighbours blended, each byte truncated, the first column
  // blended with transparent black.
  auto row = fxtest::MakeImage(10, 3, [](int x, int) { return Rgba{static_cast<std::uint8_t>(11 + 20 * x), 7, 200, 255}; });
  smear.Set("X image shift", 0.05);
  smear.Set("Y image shift", 0);
  auto half = Render(*row, *fxtest::MakeImage(10, 3, Grey(0)));
  ASSERT_TRUE(half);
  EXPECT_EQ(fxtest::PixelAt(*half, 1, 1), (Rgba{21, 7, 200, 255}));
  EXPECT_EQ(fxtest::PixelAt(*half, 0, 1), (Rgba{21, 7, 200, 255}));  // column 0 copies column 1
  EXPECT_EQ(fxtest::PixelAt(*half, 5, 1), (Rgba{101, 7, 200, 255}));
  // Shifts of at most 0.001 leave the input as it is.
  smear.Set("X image shift", 0.001);
  smear.Set("Y image shift", -0.001);
  auto tiny = Render(*input, *black);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(fxtest::Bytes(*tiny), fxtest::Bytes(*unshifted));
}

// ---- Sizes, bands and failures

// Images narrower than 3 or lower than 2 pixels are sampled at every pixel
// by the footprint rule, nothing copied; the smallest sizes with rows and
// columns to copy give defined pixels too.
TEST_F(SmearTest, SmallImagesAreSampledEverywhere) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1, 1}, Size{2, 1}, Size{1, 2}, Size{2, 2}, Size{5, 1}, Size{1, 5}, Size{2, 6}, Size{3, 2},
                       Size{4, 3}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    auto input = RandomImage(s.w, s.h, 7);
    const auto table = fx::BuildSummedAreaTable(input->Rows, s.w, s.h);
    ASSERT_TRUE(table);
    for (int half : {0, 1}) {
      SCOPED_TRACE(half);
      auto one = FullBlur(*input, half, fxtest::Sequential(1));
      ASSERT_TRUE(one);
      EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
      for (const auto& options : {fxtest::Bands(s.h), fxtest::Bands(7)}) {
        auto out = FullBlur(*input, half, options);
        ASSERT_TRUE(out);
        EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one));
      }
      if (s.w >= 3 && s.h >= 2) continue;
      for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
          const float g = static_cast<float>(half);
          const fx::Bgra p = fx::AreaSample(*table, x - g - 0.5f, y - g - 0.5f, x + g - 0.5f, y + g - 0.5f,
                                            fx::kFillDuplicateEdges);
          EXPECT_EQ(fxtest::PixelAt(*one, x, y), (Rgba{p[2], p[1], p[0], p[3]})) << x << "," << y;
        }
      }
    }
  }
  // A single pixel is its own footprint.
  auto dot = fxtest::MakeImage(1, 1, Rgba{10, 20, 30, 40});
  auto out = FullBlur(*dot, 4);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::PixelAt(*out, 0, 0), (Rgba{10, 20, 30, 40}));
}

// Bands write their own rows; the bottom row is copied once every band is
// done, so one band per row gives the one-band picture.
TEST_F(SmearTest, SamePictureForAnyBandCount) {
  const int w = 23, h = 17;
  auto input = RandomImage(w, h, 10);
  auto control = RandomImage(w, h, 11);
  smear.Set("Amount of blur", 60);
  smear.Set("X map shift", 0.13);
  smear.Set("Y map shift", -0.21);
  smear.Set("X image shift", -0.07);
  smear.Set("Y image shift", 0.19);
  smear.Set("Edge treatment", kDuplicateEdge);
  for (int view : {0, 1}) {
    SCOPED_TRACE(view);
    smear.Set("View map", view);
    auto one = Render(*input, *control, fxtest::Sequential(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
    for (const auto& options : {fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(h), fxtest::Bands(40),
                                fxtest::RunOptions{}}) {
      auto out = Render(*input, *control, options);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one));
    }
  }
}

TEST_F(SmearTest, ControlOfAnotherSizeGivesTheMismatchPicture) {
  auto input = RandomImage(9, 6, 1);
  auto picture = fxtest::MakeImage(9, 6);
  fx::SizeMismatchPicture(*picture);
  for (const auto& [w, h] : {std::pair{8, 6}, std::pair{9, 7}}) {
    auto control = fxtest::MakeImage(w, h, Grey(100));
    auto out = Render(*input, *control);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*picture));
  }
}

TEST_F(SmearTest, UnconnectedControlHandsNothingOver) {
  auto input = RandomImage(4, 4, 1);
  smear.Connect("Input", *input);
  const long images = fxtest::LiveImages();
  Request request;
  smear.Op().Process(&request);
  EXPECT_EQ(request.OutputData(smear.Op().Outputs()[0].get()), nullptr);
  EXPECT_EQ(fxtest::LiveImages(), images);
}

// With an image shift, so that both work images are in use: an abort at
// any point hands nothing over and recycles them.
TEST_F(SmearTest, AbortHandsNothingOverAndTheNextRenderStartsAfresh) {
  auto input = RandomImage(20, 12, 6);
  auto control = RandomImage(20, 12, 7);
  smear.Set("X image shift", 0.3);
  auto whole = Render(*input, *control);
  ASSERT_TRUE(whole);
  const long images = fxtest::LiveImages();
  for (long rows : {0L, 5L, 15L, 25L, 35L}) {
    SCOPED_TRACE(rows);
    fxtest::RunOptions options;
    options.abort_after_rows = rows;
    EXPECT_EQ(Render(*input, *control, options), nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  auto again = Render(*input, *control);
  ASSERT_TRUE(again);
  EXPECT_EQ(fxtest::Bytes(*again), fxtest::Bytes(*whole));
}

// The render's allocations in order: the maps with their shift tables, the
// summed-area table and its sums. Any of them failing hands nothing over.
TEST_F(SmearTest, MemoryRunningOutHandsNothingOver) {
  auto input = RandomImage(10, 10, 6);
  auto control = RandomImage(10, 10, 7);
  smear.Set("Y image shift", 0.2);
  const long images = fxtest::LiveImages();
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    fxtest::FailNothrowAllocation(failing);
    EXPECT_EQ(Render(*input, *control), nullptr);
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  fxtest::FailNothrowAllocation(4);
  EXPECT_TRUE(Render(*input, *control));
  fxtest::FailNothrowAllocation(0);
}

}  // namespace

// ---- Pinned pictures: any change to the arithmetic shows here

TEST(SmearPinned, HashesOfTheTestPicture) {
  const int w = 96, h = 64;
  auto input = fxtest::TestPicture(w, h);
  // A soft disc of light on a ramp.
  auto control = fxtest::MakeImage(w, h, [](int x, int y) {
    const int dx = x - 60, dy = y - 28;
    const int v = dx * dx + dy * dy < 400 ? 255 : x * 2;
    return Grey(std::min(v, 255));
  });
  struct Case {
    double amount, x_map, y_map, x_image, y_image, scale, offset;
    int edge, invert;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {10, 0, 0, 0, 0, 1, 0, kClearEdge, 0, 15324822801194341163u},
      {40, 0.2, -0.1, 0.1, -0.15, 2, 0.1, kBlurEdge, 1, 7509989737126234686u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness smear{"SmearOp", "SmearPlugIn"};
      smear.Connect("Input", *input);
      smear.Connect("Control", *control);
      smear.Set("Amount of blur", c.amount);
      smear.Set("X map shift", c.x_map);
      smear.Set("Y map shift", c.y_map);
      smear.Set("X image shift", c.x_image);
      smear.Set("Y image shift", c.y_image);
      smear.Set("Map scale", c.scale);
      smear.Set("Map offset", c.offset);
      smear.Set("Edge treatment", c.edge);
      smear.Set("Invert", c.invert);
      auto result = smear.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "amount " << c.amount << ", " << bands << " bands";
    }
  }
}
