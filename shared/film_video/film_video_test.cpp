/*
 * Tests the shared film and television helpers: rotated buffers, sine tables, grey and tone, the
 * separable blur and the centre zoom. Blur and zoom results are compared with plain per-pixel
 * versions written here, ReferenceBlur and EnlargedByte, on small synthetic or seeded random
 * pictures. Destinations are often filled with a marker value first, so that bytes which must stay
 * unwritten can be checked too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/centre_zoom.h"
#include "shared/film_video/separable_blur.h"
#include "shared/film_video/tables.h"
#include "shared/film_video/tone.h"

namespace fx {
namespace {

using fxtest::Rgba;

const AbortTest kNever = [] { return false; };

// Random bytes from a seeded generator of its own.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::Generator gen(seed);
  // The four draws sit in a braced list, which is evaluated left to right, so a seed always fills
  // the channels in the same order.
  return fxtest::MakeImage(width, height, [&](int, int) {
    auto byte = [&] { return static_cast<std::uint8_t>(gen.next() & 0xFF); };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

// ---- Rotated buffers

TEST(AbgrBuffer, ConversionsRotateThePixelBytesAndRoundTrip) {
  auto image = fxtest::MakeImage(3, 2,
                                 {Rgba{1, 2, 3, 4}, Rgba{10, 20, 30, 40}, Rgba{255, 0, 128, 7}, Rgba{5, 6, 7, 8},
                                  Rgba{0, 0, 0, 255}, Rgba{9, 8, 7, 6}});
  AbgrBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(3, 2));
  ConvertImageToAbgr(*image, buffer, kNever);
  const std::uint8_t* p = buffer.Row(0) + 4 * 2;  // red 255, green 0, blue 128, alpha 7
  EXPECT_EQ(p[kAbgrAlpha], 7);
  EXPECT_EQ(p[kAbgrBlue], 128);
  EXPECT_EQ(p[kAbgrGreen], 0);
  EXPECT_EQ(p[kAbgrRed], 255);
  auto back = fxtest::MakeImage(3, 2);
  ConvertAbgrToImage(buffer, *back, kNever);
  EXPECT_EQ(fxtest::Bytes(*back), fxtest::Bytes(*image));
}

TEST(AbgrBuffer, AllocationFailsCleanlyAndRowLoopsStopWhenAborted) {
  AbgrBuffer buffer;
  EXPECT_FALSE(buffer.Allocate(0, 5));
  // Armed only after the zero-width call, which returns before it allocates, so the failure meets
  // the 4 x 4 request.
  fxtest::FailNothrowAllocation(1);
  EXPECT_FALSE(buffer.Allocate(4, 4));
  EXPECT_FALSE(buffer);
  ASSERT_TRUE(buffer.Allocate(4, 3));
  std::fill(buffer.Row(0), buffer.Row(0) + 48, 9);
  int rows = 0;
  // The counter answers false for rows 0 and 1 and true on the third question. Byte 15 is the last
  // of row 1 and must be cleared; row 2 must still hold its 9s.
  ClearPlane(buffer.Plane(), [&] { return ++rows > 2; });  // two rows, then aborted
  EXPECT_EQ(buffer.Row(1)[15], 0);
  EXPECT_EQ(buffer.Row(2)[0], 9);
}

// ---- Tables

TEST(SineTable, BothFormsOverOnePeriod) {
  auto raised = SineTable::Make(SineTable::Form::kRaised);
  auto half = SineTable::Make(SineTable::Form::kHalf);
  ASSERT_TRUE(raised && half);
  EXPECT_EQ((*raised)[0], 0.5f);
  EXPECT_NEAR((*raised)[256], 1.0f, 1e-7);
  EXPECT_NEAR((*raised)[512], 0.5f, 1e-6);
  EXPECT_NEAR((*raised)[768], 0.0f, 1e-7);
  EXPECT_EQ((*half)[0], 0.0f);
  EXPECT_NEAR((*half)[256], 0.5f, 1e-7);
  EXPECT_NEAR((*half)[768], -0.5f, 1e-7);
  // The step of 37 shares no factor with 256, so the samples fall between the quarter points
  // checked above.
  for (int i = 0; i < SineTable::kSize; i += 37) EXPECT_NEAR((*raised)[i], (*half)[i] + 0.5f, 1e-6) << i;
  fxtest::FailNothrowAllocation(1);
  EXPECT_EQ(SineTable::Make(SineTable::Form::kRaised), nullptr);
}

// ---- Grey and tone

TEST(Tone, GreyWeights) {
  struct Case {
    int r, g, b, grey;
  };
  // The expected greys fit weights of 5, 8 and 2 sixteenths, truncated. They add up to 15/16,
  // which is why white gives 239 and not 255.
  for (const Case& c : {Case{255, 255, 255, 239}, Case{255, 0, 0, 79}, Case{0, 255, 0, 127}, Case{0, 0, 255, 31},
                        Case{128, 128, 128, 120}, Case{0, 0, 0, 0}}) {
    EXPECT_EQ(GreyOf(c.r, c.g, c.b), c.grey) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(Tone, BrightnessContrastGainsAndSaturation) {
  ToneTerms t;
  EXPECT_TRUE(t.IsIdentity());
  t.contrast = -255;  // "Contrast" 1: every channel 0
  EXPECT_EQ(t.Tone(255), 0);
  t.contrast = 255;  // "Contrast" -1: every channel 255
  EXPECT_EQ(t.Tone(0), 255);
  // Members not named in the initialiser keep their defaults, so each of these cases changes just
  // the terms it lists.
  t = ToneTerms{.brightness = 2};
  EXPECT_FALSE(t.IsIdentity());
  EXPECT_EQ(t.Tone(100), 200);
  EXPECT_EQ(t.Tone(200), 255);
  t = ToneTerms{.brightness = 0.5f, .contrast = 10.7f};
  EXPECT_EQ(t.Tone(101), 61);  // 50.5 + 10.7, truncated
  t = ToneTerms{.brightness = std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(t.Tone(100), 0);

  int r = 200, g = 100, b = 50;
  // Green would be 100 * 3 = 300 and is held at 255; the default saturation then leaves the gained
  // colour as it is.
  ToneTerms{.red = 0.5f, .green = 3, .blue = 1}.GainAndSaturate(r, g, b);
  EXPECT_EQ(r, 100);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 50);
  r = 200, g = 100, b = 50;
  // Saturation 0 keeps the HSV value, the largest channel, so all three become 200. The weighted
  // grey of this colour would be far lower.
  ToneTerms{.saturation = 0}.GainAndSaturate(r, g, b);  // no saturation: the grey of the value
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 200);
  EXPECT_EQ(b, 200);
  r = 200, g = 100, b = 50;
  int h, s, v;
  RgbToHsv(200, 100, 50, h, s, v);
  int er, eg, eb;
  // The colour is hue 14, saturation 191, value 200. 191 * 1.5 = 286.5 is held at 255, which gives
  // 200, 65, 0.
  HsvToRgb(h, ClampByte(s * 1.5f), v, er, eg, eb);
  ToneTerms{.saturation = 1.5f}.GainAndSaturate(r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{er, eg, eb}));
}

// ---- Separable blur

// The blur summed directly, every tap on its clamped position.
std::vector<std::uint8_t> ReferenceBlur(const Image& src, const DefocusKernel& k, bool along_rows) {
  std::vector<std::uint8_t> out(src.ByteCount());
  const int n = static_cast<int>(k.taps.size());
  for (int y = 0; y < src.Height; ++y)
    for (int x = 0; x < src.Width; ++x)
      for (int c = 0; c < 4; ++c) {
        long sum = 0;
        for (int t = 0; t < n; ++t) {
          // With five taps, column 0 reads columns 0, 0, 0, 1, 2: the edge pixel takes the weight
          // of every tap that falls outside. This stays valid for kernels longer than the picture.
          const int sx = along_rows ? std::clamp(x - n / 2 + t, 0, src.Width - 1) : x;
          const int sy = along_rows ? y : std::clamp(y - n / 2 + t, 0, src.Height - 1);
          sum += static_cast<long>(k.taps[t]) * src.Pixel(sx, sy)[c];
        }
        // The shift truncates, as the blur under test must. The output is indexed as tightly
        // packed rows of four bytes per pixel.
        out[4 * (static_cast<std::size_t>(y) * src.Width + x) + c] = static_cast<std::uint8_t>(sum >> k.shift);
      }
  return out;
}

TEST(SeparableBlur, MatchesTheDirectSumWithDuplicatedEdges) {
  struct Case {
    int width, height;
    float radius;
  };
  // Short and long kernels; kernels longer than the picture; one-pixel sides.
  for (const Case& c : {Case{37, 23, 2}, Case{150, 9, 10}, Case{3, 5, 10}, Case{1, 7, 4}, Case{6, 1, 3}, Case{2, 2, 40},
                        Case{70, 70, 0.01f}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " r " << c.radius);
    // The seed follows from the size, so a failing case comes back with the same pixels.
    auto src = RandomImage(c.width, c.height, c.width * 31 + c.height);
    const DefocusKernel k = *MakeDefocusKernel(c.radius);
    for (bool along_rows : {true, false}) {
      auto dst = fxtest::MakeImage(c.width, c.height);
      if (along_rows) {
        BlurAlongRows(k, PlaneOf(*src), PlaneOf(*dst), 0, c.height, kAllBytesInPlace, kNever);
      } else {
        // The band limits count columns here and rows in the other direction, hence width in place
        // of height.
        BlurAlongColumns(k, PlaneOf(*src), PlaneOf(*dst), 0, c.width, kAllBytesInPlace, kNever);
      }
      EXPECT_EQ(fxtest::Bytes(*dst), ReferenceBlur(*src, k, along_rows)) << (along_rows ? "rows" : "columns");
    }
  }
}

TEST(SeparableBlur, FlatStaysFlatAndAnImpulseSpreadsIntoTheTaps) {
  const DefocusKernel k = *MakeDefocusKernel(2);
  // The taps add up to 512, which is 1 << 9. A flat area therefore keeps its exact level: 17 * 512
  // >> 9 is 17 again.
  ASSERT_THAT(k.taps, ::testing::ElementsAre(2, 99, 310, 99, 2));
  ASSERT_EQ(k.shift, 9);
  auto flat = fxtest::MakeImage(9, 4, Rgba{17, 200, 255, 90});
  auto out = fxtest::MakeImage(9, 4);
  BlurAlongRows(k, PlaneOf(*flat), PlaneOf(*out), 0, 4, kAllBytesInPlace, kNever);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*flat));
  // 255 at column 4 of a black row: (tap x 255) >> 9 on either side.
  auto impulse = fxtest::MakeImage(9, 1, [](int x, int) { return x == 4 ? Rgba{255, 255, 255, 255} : Rgba{}; });
  // The destination is still the four-row picture from above; the band 0 to 1 restricts the blur
  // to its first row.
  BlurAlongRows(k, PlaneOf(*impulse), PlaneOf(*out), 0, 1, kAllBytesInPlace, kNever);
  std::vector<int> reds;
  for (int x = 0; x < 9; ++x) reds.push_back(fxtest::PixelAt(*out, x, 0).r);
  // 310 * 255 >> 9 = 154 and 99 * 255 >> 9 = 49, while the outer taps give 510 >> 9 = 0.
  // Truncation loses a little, so the levels add up to 252 and not 255.
  EXPECT_THAT(reds, ::testing::ElementsAre(0, 0, 0, 49, 154, 49, 0, 0, 0));
}

TEST(SeparableBlur, BytesGoWhereTheMapSaysAndBandsAddUpToTheWhole) {
  const DefocusKernel k = *MakeDefocusKernel(3);
  auto src = RandomImage(20, 11, 5);
  // Colour only: the destination's alpha is left alone.
  auto colour = fxtest::MakeImage(20, 11, Rgba{0, 0, 0, 77});
  BlurAlongRows(k, PlaneOf(*src), PlaneOf(*colour), 0, 11, kImageColourInPlace, kNever);
  const std::vector<std::uint8_t> all = ReferenceBlur(*src, k, true);
  const std::vector<std::uint8_t> got = fxtest::Bytes(*colour);
  // Every fourth byte is alpha and must still hold the 77 it was filled with.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 4 == 3 ? 77 : all[i]) << i;
  // Image order into a rotated buffer and back: the same blur.
  AbgrBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(20, 11));
  BlurAlongRows(k, PlaneOf(*src), buffer.Plane(), 0, 11, kImageToAbgrBytes, kNever);
  auto back = fxtest::MakeImage(20, 11);
  ConvertAbgrToImage(buffer, *back, kNever);
  EXPECT_EQ(fxtest::Bytes(*back), all);
  auto columns = fxtest::MakeImage(20, 11);
  // Reads the rotated row blur and writes image order in one pass. Blurring the converted copy in
  // place of the buffer must give the same bytes, which ties the byte map to ConvertAbgrToImage.
  BlurAlongColumns(k, buffer.Plane(), PlaneOf(*columns), 0, 20, kAbgrToImageBytes, kNever);
  auto direct = fxtest::MakeImage(20, 11);
  BlurAlongColumns(k, PlaneOf(*back), PlaneOf(*direct), 0, 20, kAllBytesInPlace, kNever);
  EXPECT_EQ(fxtest::Bytes(*columns), fxtest::Bytes(*direct));
  // Row and column bands rendered one after another.
  auto banded = fxtest::MakeImage(20, 11);
  // The uneven bands are rows 0 to 4, 4 to 9 and 9 to 11, end excluded; a gap or a dependence on
  // the band start would show in the joined picture.
  for (int b : {0, 4, 9})
    BlurAlongRows(k, PlaneOf(*src), PlaneOf(*banded), b, b == 9 ? 11 : b + (b ? 5 : 4), kAllBytesInPlace, kNever);
  EXPECT_EQ(fxtest::Bytes(*banded), all);
  // Columns 0 to 7, 7 to 13 and 13 to 20 cover the whole picture, so nothing of the row blur left
  // in it survives.
  for (int b : {0, 7, 13})
    BlurAlongColumns(k, PlaneOf(*src), PlaneOf(*banded), b, b == 13 ? 20 : b + (b ? 6 : 7), kAllBytesInPlace, kNever);
  EXPECT_EQ(fxtest::Bytes(*banded), ReferenceBlur(*src, k, false));
}

// ---- Zoom about the centre

// The enlargement by k at (j, i) in closed form.
int EnlargedByte(const Image& src, float k, int j, int i, int c) {
  // Keeps the order of float operations used by ZoomAboutCentre, so both round alike and bytes can
  // be compared exactly. Valid for k >= 1 only: positions are then never negative, and only the
  // far neighbour needs holding at the edge.
  const float w = static_cast<float>(src.Width), h = static_cast<float>(src.Height);
  const float xs = (w - w / k) * 0.5f + static_cast<float>(j) / k;
  const float ys = (h - h / k) * 0.5f + static_cast<float>(i) / k;
  const int x0 = static_cast<int>(xs), y0 = static_cast<int>(ys);
  const int x1 = std::min(x0 + 1, src.Width - 1), y1 = std::min(y0 + 1, src.Height - 1);
  const float fx = xs - x0, fy = ys - y0;
  const auto at = [&](int x, int y) { return static_cast<float>(src.Pixel(x, y)[c]); };
  const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
  const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
  return static_cast<int>(top + (bottom - top) * fy + 0.5f);
}

TEST(CentreZoom, DoubledFourByFourFixture) {
  // Destination (j, i) is the blend at (1 + j/2, 1 + i/2).
  auto src = fxtest::MakeImage(4, 4, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(16 * x + 3 * y), static_cast<std::uint8_t>(200 - 40 * y),
                static_cast<std::uint8_t>(x * y * 15), 99};
  });
  auto dst = fxtest::MakeImage(4, 4, Rgba{0, 0, 0, 5});
  ZoomAboutCentre(PlaneOf(*src), PlaneOf(*dst), 2, kFirstThreeBytes, kNever);
  // Red is 16x + 3y, which a bilinear blend reproduces exactly. Destination (1, 0) reads (1.5, 1)
  // and gives 24 + 3 = 27; destination (0, 1) reads (1, 1.5), and 20.5 rounds to 21.
  const std::vector<int> expected_red = {19, 27, 35, 43, 21, 29, 37, 45, 22, 30, 38, 46, 24, 32, 40, 48};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const Rgba p = fxtest::PixelAt(*dst, j, i);
      EXPECT_EQ(p.r, expected_red[4 * i + j]) << j << "," << i;
      EXPECT_EQ(p.g, EnlargedByte(*src, 2, j, i, kGreen)) << j << "," << i;
      EXPECT_EQ(p.b, EnlargedByte(*src, 2, j, i, kBlue)) << j << "," << i;
      EXPECT_EQ(p.a, 5);  // not written
    }
}

TEST(CentreZoom, NarrowPicturesStayInsideAndFactorsBelowOneShrink) {
  // One and two columns: the right neighbour is held at the last column.
  for (int w : {1, 2}) {
    auto src = fxtest::MakeImage(w, 3, [](int x, int y) {
      return Rgba{static_cast<std::uint8_t>(100 * x + y), 0, 0, 0};
    });
    auto dst = fxtest::MakeImage(w, 3);
    // With two columns, destination column 1 reads source position 1.0, whose right neighbour
    // would be column 2. With one column, both neighbours are column 0 and the blend returns that
    // pixel.
    ZoomAboutCentre(PlaneOf(*src), PlaneOf(*dst), 2, kAllFourBytes, kNever);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < w; ++j) EXPECT_EQ(fxtest::PixelAt(*dst, j, i).r, EnlargedByte(*src, 2, j, i, kRed));
  }
  auto src = RandomImage(8, 6, 3);
  auto same = fxtest::MakeImage(8, 6);
  // At k = 1 the offsets and fractions are all 0, so each byte comes back unchanged; a NaN factor
  // must give the same copy.
  ZoomAboutCentre(PlaneOf(*src), PlaneOf(*same), 1, kAllFourBytes, kNever);
  EXPECT_EQ(fxtest::Bytes(*same), fxtest::Bytes(*src));
  ZoomAboutCentre(PlaneOf(*src), PlaneOf(*same), std::numeric_limits<float>::quiet_NaN(), kAllFourBytes, kNever);
  EXPECT_EQ(fxtest::Bytes(*same), fxtest::Bytes(*src));
  // Halved: every second pixel in the middle, black around it.
  auto half = fxtest::MakeImage(8, 6, Rgba{1, 1, 1, 1});
  ZoomAboutCentre(PlaneOf(*src), PlaneOf(*half), 0.5f, kAllFourBytes, kNever);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 8; ++j) {
      // Columns 2 to 5 read 0, 2, 4 and 6, and rows 1 to 4 read 0, 1, 3 and 5. Row 1 lands on
      // -0.5, which truncates to 0 and so counts as inside.
      const int u = static_cast<int>(-4.0f + 2.0f * j + 0.5f), o = static_cast<int>(-3.0f + 2.0f * i + 0.5f);
      const bool inside = u >= 0 && u < 8 && o >= 0 && o < 6;
      EXPECT_EQ(fxtest::PixelAt(*half, j, i), inside ? fxtest::PixelAt(*src, u, o) : Rgba{}) << j << "," << i;
    }
  auto tiny = fxtest::MakeImage(8, 6);
  ZoomAboutCentre(PlaneOf(*src), PlaneOf(*tiny), 0, kAllFourBytes, kNever);  // as 0.0001: the middle pixel alone
  EXPECT_EQ(fxtest::PixelAt(*tiny, 4, 3), fxtest::PixelAt(*src, 4, 3));
  // At 0.0001 neighbouring destination pixels lie 10000 source pixels apart, so the one next to
  // the middle is already far outside.
  EXPECT_EQ(fxtest::PixelAt(*tiny, 3, 3), Rgba{});
}

// A zoom run row range by row range writes those rows alone, and the ranges
// together give the whole zoom.
TEST(CentreZoom, RowRangesMakeUpTheWholeZoom) {
  auto src = RandomImage(9, 7, 4);
  // The factors take in both the nearest-pixel and the bilinear branch, with 1 at the border
  // between them.
  for (float k : {0.25f, 0.5f, 1.0f, 1.7f, 4.0f}) {
    SCOPED_TRACE(k);
    auto whole = fxtest::MakeImage(9, 7, Rgba{1, 2, 3, 4});
    // Both pictures start from the same marker pixel, so a write outside rows 2 to 4 shows up in
    // the banded one.
    auto banded = fxtest::MakeImage(9, 7, Rgba{1, 2, 3, 4});
    ZoomAboutCentre(PlaneOf(*src), PlaneOf(*whole), k, kAllFourBytes, kNever);
    ZoomAboutCentre(PlaneOf(*src), PlaneOf(*banded), k, kAllFourBytes, 2, 5, kNever);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        ASSERT_EQ(fxtest::PixelAt(*banded, x, y), y >= 2 && y < 5 ? fxtest::PixelAt(*whole, x, y) : (Rgba{1, 2, 3, 4}))
            << x << "," << y;
    // Ranges reaching past the picture are cut to it: -3 to 2 becomes rows 0 and 1, and 5 to 40
    // becomes rows 5 and 6. With the middle band they complete the picture.
    ZoomAboutCentre(PlaneOf(*src), PlaneOf(*banded), k, kAllFourBytes, -3, 2, kNever);
    ZoomAboutCentre(PlaneOf(*src), PlaneOf(*banded), k, kAllFourBytes, 5, 40, kNever);
    EXPECT_EQ(fxtest::Bytes(*banded), fxtest::Bytes(*whole));
  }
}

}  // namespace
}  // namespace fx
