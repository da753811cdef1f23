#include "shared/mismatch/size_mismatch.h"

#include <gtest/gtest.h>

#include <utility>

#include "host/testing/harness.h"

namespace {

constexpr fxtest::Rgba kGrey{60, 60, 60, 60};
constexpr fxtest::Rgba kBand{255, 60, 60, 255};

// Draws the picture over poisoned pixels; every pixel must be grey or band.
fxtest::ImagePtr Draw(int width, int height) {
  auto image = fxtest::MakeImage(width, height, fxtest::Rgba{kPoisonByte, kPoisonByte, kPoisonByte, kPoisonByte});
  fx::SizeMismatchPicture(*image);
  EXPECT_EQ(fxtest::PoisonBytes(*image), 0);
  return image;
}

// The first and last band column of a row (the band is one run).
std::pair<int, int> BandOfRow(const Image& image, int y) {
  int first = -1, last = -1;
  for (int x = 0; x < image.Width; ++x) {
    const fxtest::Rgba p = fxtest::PixelAt(image, x, y);
    if (p == kBand) {
      if (first < 0) first = x;
      EXPECT_TRUE(last < 0 || last == x - 1) << "band broken in row " << y;
      last = x;
    } else {
      EXPECT_EQ(p, kGrey) << "at " << x << "," << y;
    }
  }
  return {first, last};
}

TEST(SizeMismatchPicture, BandColumnsPerRow) {
  struct Case {
    int width, height, row;
    std::pair<int, int> band;
  };
  const Case cases[] = {
      {40, 20, 0, {0, 9}},   {40, 20, 1, {0, 11}}, {40, 20, 19, {28, 39}},
      // The float sum of 21/9 reaches 13.99.. at row 6, not the exact 14.
      {21, 9, 6, {3, 20}},   {42, 9, 6, {17, 36}},
      // One row: the band's left half clipped at the left, then the width.
      {40, 1, 0, {0, 9}},    {5, 1, 0, {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " row " << c.row);
    auto image = Draw(c.width, c.height);
    EXPECT_EQ(BandOfRow(*image, c.row), c.band);
  }
}

TEST(SizeMismatchPicture, ExtremeShapesStayInsideTheImage) {
  // A column: the band is the whole row. A wide strip: only the clipped start.
  auto tall = Draw(1, 500);
  for (int y = 0; y < 500; ++y) EXPECT_EQ(BandOfRow(*tall, y), (std::pair{0, 0}));
  auto wide = Draw(5000, 2);
  EXPECT_EQ(BandOfRow(*wide, 0), (std::pair{0, 9}));
  EXPECT_EQ(BandOfRow(*wide, 1), (std::pair{2490, 2509}));
}

}  // namespace
