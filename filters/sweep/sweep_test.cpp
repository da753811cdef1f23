#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/testing/harness.h"
#include "shared/line_kernel/line_kernel.h"

namespace {

using fxtest::Rgba;

Rgba Noise(int x, int y) {
  const auto h = [](unsigned v) { return static_cast<std::uint8_t>((v * 2654435761u) >> 24); };
  return Rgba{h(x * 7 + y * 131), h(x * 31 + y * 17 + 5), h(x * 3 + y * 29 + 11), h(x * 13 + y * 7 + 3)};
}

fxtest::ImagePtr WithAspect(int width, int height, float aspect, Rgba fill) {
  fxtest::ImagePtr image(new Image(width, height, 1.0f, aspect));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) fxtest::SetPixel(*image, x, y, fill);
  return image;
}

struct Sweep {
  fxtest::OperatorHarness op{"SweepOp", "SweepPlugIn"};

  fxtest::RunResult Run(Image& input, double length, double angle, bool centred,
                        const fxtest::RunOptions& options = fxtest::Bands(3)) {
    op.Connect("Input", input);
    op.Set("Length", length);
    op.Set("Angle", angle);
    op.Set("Center", centred ? 1 : 0);
    return op.Run(options);
  }
};

// Green channel of row y, columns [x0, x1).
std::vector<int> RowGreen(const Image& image, int y, int x0, int x1) {
  std::vector<int> v;
  for (int x = x0; x < x1; ++x) v.push_back(fxtest::PixelAt(image, x, y).g);
  return v;
}

std::vector<int> ColumnGreen(const Image& image, int x, int y0, int y1) {
  std::vector<int> v;
  for (int y = y0; y < y1; ++y) v.push_back(fxtest::PixelAt(image, x, y).g);
  return v;
}

// Byte b of pixel (x, y) as the plain sum over the taps with clamped
// sampling gives it.
int PlainSum(const Image& input, const fx::LineKernel& kernel, int x, int y, int b) {
  const int w = input.Width, h = input.Height;
  double v = 0;
  for (const fx::LineTap& t : kernel.taps) {
    v += double{t.weight} * input.Pixel(std::clamp(x + t.dx, 0, w - 1), std::clamp(y + t.dy, 0, h - 1))[b];
  }
  return static_cast<int>(v + 0.5);
}

void ExpectNear(const std::vector<int>& got, const std::vector<int>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << "at " << i;
}

TEST(Sweep, PanelInOrder) {
  Sweep s;
  std::vector<std::string> labels;
  for (const auto& input : s.op.Op().Inputs()) labels.push_back(input->Label());
  EXPECT_EQ(labels, (std::vector<std::string>{"Length", "Angle", "Center", "Input"}));
  EXPECT_EQ(s.op.In("Length").Id(), FourCC("Leng"));
  EXPECT_EQ(s.op.In("Angle").Id(), FourCC("Angl"));
  EXPECT_EQ(s.op.In("Center").Id(), FourCC("Cent"));
  EXPECT_EQ(s.op.In("Input").Id(), 0x01706EC9u);
}

// A length of 0 (or one that is not a number) hands the input back unchanged
// on every image size.
TEST(Sweep, LengthZeroIsTheIdentity) {
  Sweep s;
  for (const auto& [w, h] : {std::pair{1, 1}, {10, 10}, {200, 100}, {3, 40}}) {
    auto input = fxtest::MakeImage(w, h, Noise);
    for (const double length : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
      for (const bool centred : {false, true}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " length " << length << " centred " << centred);
        const fxtest::RunResult r = s.Run(*input, length, 37, centred);
        ASSERT_TRUE(r.image) << r.error;
        EXPECT_EQ(fxtest::Bytes(*r.image), fxtest::Bytes(*input));
      }
    }
  }
}

// A bright pixel at (10, 15) of a 30x30 image, strokes of 3 pixels.
TEST(Sweep, BrightPixelStreaksAlongTheStroke) {
  Sweep s;
  auto input = fxtest::MakeImage(30, 30);
  fxtest::SetPixel(*input, 10, 15, Rgba{0, 255, 0, 0});
  // Angle 0 takes from the pixels to the left: the light streaks right.
  fxtest::RunResult r = s.Run(*input, 0.1, 0, false);
  ASSERT_TRUE(r.image) << r.error;
  ExpectNear(RowGreen(*r.image, 15, 8, 16), {0, 0, 43, 85, 85, 43, 0, 0});
  EXPECT_EQ(RowGreen(*r.image, 14, 0, 30), std::vector<int>(30, 0));
  EXPECT_EQ(RowGreen(*r.image, 16, 0, 30), std::vector<int>(30, 0));
  r = s.Run(*input, 0.1, 0, true);
  ExpectNear(RowGreen(*r.image, 15, 8, 13), {0, 85, 85, 85, 0});
  // Angle 90 takes from the rows below: the light shows in the rows above.
  r = s.Run(*input, 0.1, 90, false);
  ExpectNear(ColumnGreen(*r.image, 10, 11, 17), {0, 43, 85, 85, 43, 0});
  EXPECT_EQ(ColumnGreen(*r.image, 9, 0, 30), std::vector<int>(30, 0));
  // With a pixel aspect of 2 the stroke covers half as many rows.
  auto tall = WithAspect(30, 30, 2.0f, Rgba{});
  fxtest::SetPixel(*tall, 10, 15, Rgba{0, 255, 0, 0});
  r = s.Run(*tall, 0.1, 90, false);
  ASSERT_TRUE(r.image) << r.error;
  ExpectNear(ColumnGreen(*r.image, 10, 12, 17), {0, 0, 170, 85, 0});
}

TEST(Sweep, ConstantImageStaysConstant) {
  Sweep s;
  const Rgba fill{17, 200, 99, 255};
  auto input = fxtest::MakeImage(64, 48, fill);
  for (const double angle : {0.0, 33.0, 90.0, 210.0, 300.5}) {
    for (const double length : {0.05, 0.3, 1.5}) {
      const fxtest::RunResult r = s.Run(*input, length, angle, angle > 100);
      ASSERT_TRUE(r.image) << r.error;
      EXPECT_EQ(fxtest::Bytes(*r.image), fxtest::Bytes(*input)) << "angle " << angle << " length " << length;
    }
  }
}

// Every output byte against a plain per-pixel sum over the same taps with
// clamped sampling, for strokes inside and far outside the image.
TEST(Sweep, MatchesPlainClampedSum) {
  Sweep s;
  auto input = fxtest::MakeImage(41, 23, Noise);
  struct Case {
    double length;
    double angle;
    bool centred;
  };
  for (const Case c : {Case{0.1, 20, false}, Case{0.6, 145, true}, Case{1.0, 0, false}, Case{1.0, 250, true}}) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length << " angle " << c.angle);
    const fxtest::RunResult r = s.Run(*input, c.length, c.angle, c.centred);
    ASSERT_TRUE(r.image) << r.error;
    const int w = input->Width, h = input->Height;
    const fx::LineKernel kernel = fx::BuildLineKernel(
        {static_cast<float>(w * c.length) / w, static_cast<float>(c.angle), w, c.centred, 1.0f});
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int b = 0; b < 4; ++b) mismatches += r.image->Pixel(x, y)[b] != PlainSum(*input, kernel, x, y, b);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// A stroke across a large image at 45 degrees has too many rows and
// columns to keep their pixels between rows: every byte of a sample of rows
// (the edges, the middle, a stride) against the plain sum all the same.
TEST(Sweep, AStrokeAcrossALargeImageMatchesThePlainSum) {
  Sweep s;
  auto input = fxtest::MakeImage(260, 260, Noise);
  const fxtest::RunResult r = s.Run(*input, 1.0, 45, true, fxtest::Bands(4));
  ASSERT_TRUE(r.image) << r.error;
  const int w = input->Width, h = input->Height;
  const fx::LineKernel kernel = fx::BuildLineKernel({1.0f, 45.0f, w, true, 1.0f});
  int mismatches = 0;
  for (int y = 0; y < h; y += (y < 3 || y > h - 4 || y == h / 2) ? 1 : 37) {
    for (int x = 0; x < w; ++x) {
      for (int b = 0; b < 4; ++b) mismatches += r.image->Pixel(x, y)[b] != PlainSum(*input, kernel, x, y, b);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Sweep, StrokesBeyondTheImageRepeatTheEdgeAndAreCapped) {
  Sweep s;
  auto input = fxtest::MakeImage(20, 40, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x == 0 ? 200 : 0), static_cast<std::uint8_t>(y * 6), 0, 255};
  });
  // Every tap of column 0 falls left of the image and samples column 0.
  fxtest::RunResult r = s.Run(*input, 1.0, 0, false);
  ASSERT_TRUE(r.image) << r.error;
  for (int y = 0; y < 40; ++y) EXPECT_EQ(fxtest::PixelAt(*r.image, 0, y).r, 200);
  // Length x width is held to the longest side: 2 and 50 widths are both 40 px.
  const std::vector<std::uint8_t> capped = fxtest::Bytes(*s.Run(*input, 2.0, 60, true).image);
  EXPECT_EQ(fxtest::Bytes(*s.Run(*input, 50.0, 60, true).image), capped);
  EXPECT_EQ(fxtest::Bytes(*s.Run(*input, 1e300, 60, true).image), capped);
}

TEST(Sweep, SamePictureForAnyBandCount) {
  Sweep s;
  auto input = fxtest::MakeImage(97, 61, Noise);
  const std::vector<std::uint8_t> one = fxtest::Bytes(*s.Run(*input, 0.2, 33, true, fxtest::Bands(1)).image);
  for (const int bands : {3, 7, 100}) {
    const fxtest::RunResult r = s.Run(*input, 0.2, 33, true, fxtest::Bands(bands));
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_EQ(fxtest::PoisonBytes(*r.image), 0) << bands;
    EXPECT_EQ(fxtest::Bytes(*r.image), one) << bands;
  }
}

TEST(Sweep, AbortedRenderHandsNothingOver) {
  Sweep s;
  auto input = fxtest::MakeImage(30, 30, Noise);
  fxtest::RunOptions options = fxtest::Bands(3);
  options.abort_after_rows = 5;
  EXPECT_FALSE(s.Run(*input, 0.1, 45, false, options).image);
  EXPECT_TRUE(s.Run(*input, 0.1, 45, false).image);
  EXPECT_EQ(fxtest::LiveImages(), 1);  // the input only
}

}  // namespace

// The picture at the defaults and at strokes that do something (long,
// slanted, centred, on a tall pixel aspect), pinned so that speed work cannot
// change it unnoticed; the same for 1 and 7 bands, and on a width that no
// vector divides.
TEST(SweepPinned, HashesOfTheTestPicture) {
  struct Case {
    int width;
    double length, angle, centred;
    float aspect;
    std::uint64_t hash;
  };
  const Case cases[] = {{96, 0.05, 0, 0, 1, 3320918271229364720u}, {96, 0.3, 30, 0, 1, 13546797756156094971u},
                        {96, 0.6, 145, 1, 1, 7830254270852169660u}, {96, 1.5, 250, 1, 1, 17281212411168069313u},
                        {96, 0.2, 70, 0, 2, 3162826378919274042u}, {101, 0.05, 0, 0, 1, 16135706588709972560u},
                        {101, 0.25, 33, 1, 1, 9206666675849163718u}, {101, 0.1, 90, 0, 1, 11706289799396630391u}};
  for (const Case& c : cases) {
    auto input = fxtest::TestPicture(c.width, 64);
    input->Aspect = c.aspect;
    for (int bands : {1, 7}) {
      Sweep s;
      const fxtest::RunResult r = s.Run(*input, c.length, c.angle, c.centred != 0, fxtest::Bands(bands));
      ASSERT_TRUE(r.image) << r.error;
      EXPECT_EQ(fxtest::ImageHash(*r.image), c.hash) << c.width << " wide, length " << c.length << ", angle "
                                                      << c.angle << ", " << bands << " bands";
    }
  }
}
