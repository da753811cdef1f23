/*
 * Checks the drawing primitives against hand-computed values and against separate restatements of
 * their formulas. Small cases pin the rounding, truncation and clipping; composites and streaks
 * also run on random input from fixed seeds, so a failure repeats. Random streaks are compared
 * with a reference that draws all rows at once, which holds the band splits tried here to the same
 * picture. Layers go through a helper that allocates and clears them, and images that are blended
 * into are first filled with a known value, so stray writes show.
 */
#include "shared/particles/particle_drawing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "host/object.h"

namespace {

using fx::Band;
using fx::ParticleRecord;
using fx::PixelPos;
using fx::Rgb;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Holds a pixel in the image's byte order, as ints so that a failed expectation prints numbers
// where std::uint8_t would print characters.
struct Bgra {
  int b, g, r, a;
  friend bool operator==(Bgra, Bgra) = default;
};
// GoogleTest finds this operator by the argument's type and uses it to print pixels in failure
// messages.
std::ostream& operator<<(std::ostream& out, Bgra p) {
  return out << "(b " << p.b << ", g " << p.g << ", r " << p.r << ", a " << p.a << ")";
}
Bgra At(const Image& image, int x, int y) {
  const std::uint8_t* p = image.Pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}
void Fill(Image& image, std::uint8_t value) { std::fill_n(image.Bytes(), image.ByteCount(), value); }

// The first three arguments are easily swapped: age, then lifetime, then extinction. Fade ignores
// the lifetime, whereas Density uses the shorter of the two spans.
ParticleRecord Particle(float age, int lifetime, int extinction, float red, float green, float blue, float alpha) {
  ParticleRecord p;
  p.age = age;
  p.lifetime = lifetime;
  p.extinction = extinction;
  p.red = red;
  p.green = green;
  p.blue = blue;
  p.alpha = alpha;
  return p;
}

// ---- Fade and density

TEST(Fade, ScalesColourOrDensityOrBothByTheTimeLeft) {
  // Half the extinction has passed, so q = (10 - 5) / 10 = 0.5.
  const ParticleRecord p = Particle(5, 10, 10, 200, 100, 50, 255);
  struct Case {
    int mode;
    int red, green, blue, alpha;
  };
  // Alpha 255 * 0.5 = 127.5 is truncated to 127; mode 7 is none of the enum's values and must
  // leave the colour alone.
  const Case cases[] = {{fx::kFadeColourAndDensity, 100, 50, 25, 127},
                        {fx::kFadeColour, 100, 50, 25, 255},
                        {fx::kFadeDensity, 200, 100, 50, 127},
                        {7, 200, 100, 50, 255}};
  for (const Case& c : cases) {
    const fx::FadedColour f = fx::Fade(p, c.mode);
    EXPECT_EQ(std::tie(f.red, f.green, f.blue, f.alpha), std::tie(c.red, c.green, c.blue, c.alpha)) << c.mode;
  }
  // Unclamped colours are truncated toward zero; the last drawn step of an
  // extinction of 3 fades by 1/3, never to 0.
  const fx::FadedColour loud = fx::Fade(Particle(0, 5, 5, 280.5f, -25.5f, 0, 255), fx::kFadeColour);
  EXPECT_EQ(std::tie(loud.red, loud.green), std::make_tuple(280, -25));
  // Extinction 3, not lifetime 5, sets the fade: q = (3 - 2) / 3 and 255 / 3 = 85.
  EXPECT_EQ(fx::Fade(Particle(2, 5, 3, 255, 255, 255, 255), fx::kFadeDensity).alpha, 85);
}

TEST(Density, RisesWithAgeOrCondensationAlongAQuarterSine) {
  EXPECT_EQ(fx::Density(Particle(5, 10, 10, 0, 0, 0, 0), 127, 1, 0), 89);  // trunc(0.70710 * 127)
  EXPECT_EQ(fx::Density(Particle(2, 4, 10, 0, 0, 0, 0), 127, 1, 0), 89);   // the shorter of the two spans
  EXPECT_EQ(fx::Density(Particle(0, 10, 10, 0, 0, 0, 0), 255, 1, 0), 0);   // a newborn is invisible
  // sin(1.57078) is just below 1: a level is lost to the truncation.
  EXPECT_EQ(fx::Density(Particle(0, 10, 10, 0, 0, 0, 0), 127, 1, 1), 126);
  // Condensation 1 alone brings progress to its cap at age 0, and 4 * 255 = 1020 loses one level
  // to the truncation.
  EXPECT_EQ(fx::Density(Particle(0, 10, 10, 0, 0, 0, 0), 255, 4, 1), 1019);  // clamped by the caller
  // The span max(1, min(0, 0)) = 1 avoids a division by zero; progress is 0.5, and 0.7071 * 255 =
  // 180.3 gives 180.
  EXPECT_EQ(fx::Density(Particle(0, 0, 0, 0, 0, 0, 0), 255, 1, 0.5f), 180);  // spans below 1 count as 1
}

// ---- Splat and composite

// Makes the layer width x height zeros.
bool AllocateCleared(fx::AccumulationBuffer& layer, int width, int height) {
  // Allocate leaves the bytes unset, so reading or blending before the rows are cleared would give
  // arbitrary results.
  if (!layer.Allocate(width, height)) return false;
  for (int y = 0; y < height; ++y) layer.ClearRow(y);
  return true;
}

TEST(SplatPoint, WeightsByDensity) {
  // Covers both sides of the switch above 128: 129 counts as 130 and 130 / 4 = 32, the same weight
  // as 128 / 4. Densities below 4 weigh nothing.
  const std::pair<int, int> weights[] = {{255, 64}, {200, 50}, {129, 32}, {128, 32}, {127, 31}, {3, 0}, {0, 0}};
  for (auto [density, weight] : weights) EXPECT_EQ(fx::SplatWeight(density), weight) << density;
}

TEST(SplatPoint, BlendsIntoTheLayerInsideTheBandOnly) {
  fx::AccumulationBuffer layer;
  ASSERT_TRUE(AllocateCleared(layer, 3, 3));
  // Weight 64 on a cleared pixel: red 255 * 64 >> 8 = 63, green 128 * 64 >> 8 = 32, alpha 256 * 64
  // >> 8 = 64.
  fx::SplatPoint(layer, {1, 1}, {255, 128, 0}, 255, Band{0, 3});
  const std::uint8_t* px = layer.Pixel(1, 1);
  EXPECT_THAT(std::vector<int>(px, px + 4), ElementsAre(64, 0, 32, 63));  // alpha, blue, green, red
  // The second splat keeps 191 parts of the old value: alpha (64 * 191 + 256 * 64) >> 8 = 111, red
  // (63 * 191 + 255 * 64) >> 8 = 110.
  fx::SplatPoint(layer, {1, 1}, {255, 128, 0}, 255, Band{0, 3});
  EXPECT_THAT(std::vector<int>(px, px + 4), ElementsAre(111, 0, 55, 110));

  // Row 2 is inside the layer but just past the half-open band 0..2; the next two splats miss the
  // columns by one on either side.
  fx::SplatPoint(layer, {0, 2}, {255, 255, 255}, 255, Band{0, 2});
  fx::SplatPoint(layer, {-1, 0}, {255, 255, 255}, 255, Band{0, 3});
  fx::SplatPoint(layer, {3, 0}, {255, 255, 255}, 255, Band{0, 3});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      if (x != 1 || y != 1) {
        EXPECT_EQ(layer.Pixel(x, y)[fx::kLayerAlpha], 0) << x << "," << y;
      }
    }
  }
}

TEST(CompositeLayer, LaysThePremultipliedLayerOverTheInput) {
  Image in(4, 3), out(4, 3);
  // A varying pattern, so that a swapped channel or a shifted pixel would show in the comparison.
  for (std::size_t i = 0; i < in.ByteCount(); ++i) in.Bytes()[i] = static_cast<std::uint8_t>(i * 37 + 11);
  fx::AccumulationBuffer layer;
  ASSERT_TRUE(AllocateCleared(layer, 4, 3));
  fx::CompositeLayer(out, layer, in);
  EXPECT_TRUE(std::equal(in.Bytes(), in.Bytes() + in.ByteCount(), out.Bytes()));  // a zero layer changes nothing

  Fill(in, 100);
  std::uint8_t* l = layer.Pixel(2, 1);
  // Alpha 128 leaves k = 127: 100 * 127 / 255 = 49 in each channel, plus 50 for red = 99 and plus
  // 128 for alpha = 177.
  l[fx::kLayerAlpha] = 128;
  l[fx::kLayerRed] = 50;
  l = layer.Pixel(3, 2);
  l[fx::kLayerAlpha] = 0;
  // Red above its own alpha adds to an undimmed input, 250 + 100 = 350, which reaches the cap.
  l[fx::kLayerRed] = 250;
  fx::CompositeLayer(out, layer, in);
  EXPECT_EQ(At(out, 2, 1), (Bgra{49, 49, 99, 177}));
  EXPECT_EQ(At(out, 3, 2), (Bgra{100, 100, 255, 100}));  // capped at 255
  EXPECT_EQ(At(out, 0, 0), (Bgra{100, 100, 100, 100}));
}

// Every byte against the formula, on random layers over random pictures of
// widths that leave every remainder after whole groups of four pixels.
TEST(CompositeLayer, EveryByteIsTheTruncatedMixCappedAt255) {
  std::mt19937 gen(5);
  // The remainders modulo 4 are 1, 3, 0, 1 and 2; widths 1 and 3 never enter the loop of four, and
  // width 4 never leaves it.
  for (int w : {1, 3, 4, 9, 38}) {
    Image in(w, 5), out(w, 5);
    for (std::size_t i = 0; i < in.ByteCount(); ++i) in.Bytes()[i] = static_cast<std::uint8_t>(gen());
    fx::AccumulationBuffer layer;
    ASSERT_TRUE(AllocateCleared(layer, w, 5));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) layer.Pixel(x, y)[c] = static_cast<std::uint8_t>(gen());
    // Forces both ends of the alpha range, k = 0 and k = 255, which random bytes might miss.
    layer.Pixel(0, 0)[fx::kLayerAlpha] = 255;
    layer.Pixel(0, 1)[fx::kLayerAlpha] = 0;
    fx::CompositeLayer(out, layer, in);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* l = layer.Pixel(x, y);
        const int k = 255 - l[fx::kLayerAlpha];
        // Lists the layer's bytes in image order, so that index c means the same channel on both
        // sides.
        const int from_layer[4] = {l[fx::kLayerBlue], l[fx::kLayerGreen], l[fx::kLayerRed], l[fx::kLayerAlpha]};
        for (int c = 0; c < 4; ++c) {
          const int expected = std::min(255, in.Pixel(x, y)[c] * k / 255 + from_layer[c]);
          ASSERT_EQ(out.Pixel(x, y)[c], expected) << w << ": " << x << "," << y << " byte " << c;
        }
      }
  }
}

// ---- Streaks

// The streak as the walk draws it into a single band holding every row:
// a step inside the image writes its pixel and its neighbour when that lies
// inside the image too.
void ReferenceStreak(Image& image, PixelPos tail, PixelPos head, Rgb colour, int density) {
  // Written out without LineWalk, bands or step skipping, so an error in those cannot cancel
  // itself out in the comparison. It has no glisten.
  const long long dx = head.x - tail.x, dy = head.y - tail.y;
  const double length = std::sqrt(double(dx) * dx + double(dy) * dy);
  const float v = length > 0 ? static_cast<float>(1 / (2 * length)) : 100000.0f;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  // A diagonal counts as x-major, since the comparison is strict; the neighbour then lies above or
  // below the pixel.
  const bool y_major = std::llabs(dy) > std::llabs(dx);
  const long long major = y_major ? std::llabs(dy) : std::llabs(dx), minor = y_major ? std::llabs(dx) : std::llabs(dy);
  const auto inside = [&](long long x, long long y) { return x >= 0 && x < image.Width && y >= 0 && y < image.Height; };
  const auto blend = [&](long long x, long long y, int w) {
    std::uint8_t* p = image.Pixel(int(x), int(y));
    p[kRed] = std::uint8_t((p[kRed] * (255 - w) + colour.red * w) / 255);
    p[kGreen] = std::uint8_t((p[kGreen] * (255 - w) + colour.green * w) / 255);
    p[kBlue] = std::uint8_t((p[kBlue] * (255 - w) + colour.blue * w) / 255);
    p[kAlpha] = std::uint8_t((p[kAlpha] * (255 - w) + 255 * w) / 255);
  };
  // Starting at -major makes major + err zero at the tail, where the line passes exactly through
  // the pixel centre.
  long long x = tail.x, y = tail.y, err = -major;
  for (long long i = 0; i <= major; ++i) {
    if (inside(x, y)) {
      const int a = major > 0 ? int(i * density * 255 / major / 255) : 0;
      // The distance is at most half a pixel: major + err stays within -major..major and length is
      // at least major. So c is at most 127 and the step's own pixel keeps the larger share.
      const float f = float(major + err) * v;
      const int c = int(std::fabs(f) * 255);
      const int side = f >= 0 ? 1 : -1;
      const long long nx = y_major ? x + side * sx : x, ny = y_major ? y : y + side * sy;
      if (inside(nx, ny)) blend(nx, ny, a * c / 255);
      // Needs no test for a zero weight, because p * 255 / 255 gives p back.
      blend(x, y, (255 - c) * a / 255);
    }
    err += 2 * minor;
    // The minor axis moves only once the line is more than half a pixel away. From 0,0 to 4,2, err
    // is 0 after one step, so y stays; after the second it is 4, so y becomes 1 and err returns to
    // -4.
    if (err > 0) {
      (y_major ? x : y) += y_major ? sx : sy;
      err -= 2 * major;
    }
    (y_major ? y : x) += y_major ? sy : sx;
  }
}

TEST(AntialiasedStreak, RampsFromTheTailToTheDensityAtTheHead) {
  Image image(3, 1);
  Fill(image, 0);
  // A horizontal line has no minor offset, so cover is 0 and each pixel shows the bare ramp: 0,
  // then 255 / 2 = 127, then 255.
  fx::AntialiasedStreak(image, {0, 0}, {2, 0}, {255, 255, 255}, 255, Band{0, 1});
  EXPECT_EQ(At(image, 0, 0), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(At(image, 1, 0), (Bgra{127, 127, 127, 127}));
  EXPECT_EQ(At(image, 2, 0), (Bgra{255, 255, 255, 255}));

  Fill(image, 9);
  // The loop still runs once, for i = 0, but with major = 0 the ramp is 0 and the pixel keeps its
  // 9.
  fx::AntialiasedStreak(image, {1, 0}, {1, 0}, {255, 255, 255}, 255, Band{0, 1});  // no length: nothing
  for (int x = 0; x < 3; ++x) EXPECT_EQ(At(image, x, 0), (Bgra{9, 9, 9, 9}));
}

TEST(AntialiasedStreak, GlistenBrightensTheLastStepsByTheProfile) {
  Image image(5, 1);
  Fill(image, 0);
  const std::uint8_t profile[] = {80, 255, 80};
  // The three entries fall on steps 2, 3 and 4. Step 2 adds 80 to colour and density, giving 180:
  // its weight is 180 * 2 / 4 = 90 and its colour 180 * 90 / 255 = 63. Step 3 clamps 100 + 255 to
  // 255, for weight 191. Step 1 has no glisten: weight 25, colour 9.
  fx::AntialiasedStreak(image, {0, 0}, {4, 0}, {100, 100, 100}, 100, Band{0, 1}, {255, profile});
  EXPECT_THAT(std::vector<Bgra>({At(image, 0, 0), At(image, 1, 0), At(image, 2, 0), At(image, 3, 0), At(image, 4, 0)}),
              ElementsAre(Bgra{0, 0, 0, 0}, Bgra{9, 9, 9, 25}, Bgra{63, 63, 63, 90}, Bgra{191, 191, 191, 191},
                          Bgra{127, 127, 127, 180}));
}

TEST(AntialiasedStreak, BandsTogetherDrawTheOneBandPicture) {
  constexpr int kW = 23, kH = 17;
  std::mt19937 random(7);
  // Reaches beyond the 23 x 17 picture on all four sides, so ends outside it, lines that cross it
  // and lines that miss it can all occur.
  std::uniform_int_distribution<int> coordinate(-12, 35);
  for (int trial = 0; trial < 400; ++trial) {
    const PixelPos tail{coordinate(random), coordinate(random)}, head{coordinate(random), coordinate(random)};
    const Rgb colour{int(random() % 256), int(random() % 256), int(random() % 256)};
    const int density = int(random() % 256);
    Image expected(kW, kH);
    Fill(expected, 40);
    ReferenceStreak(expected, tail, head, colour, density);
    // With kH + 5 bands there are more bands than rows.
    for (int bands : {1, 3, 7, kH, kH + 5}) {
      Image image(kW, kH);
      Fill(image, 40);
      for (int k = 0; k < bands; ++k) {
        const Band rows = fx::BandOf(k, bands, kH);
        // Skipping by StreakTouches is part of what is checked: if it rejected a band that only
        // receives the anti-aliasing neighbour, the pictures would differ.
        if (fx::StreakTouches(tail.y, head.y, rows)) fx::AntialiasedStreak(image, tail, head, colour, density, rows);
      }
      ASSERT_TRUE(std::equal(expected.Bytes(), expected.Bytes() + expected.ByteCount(), image.Bytes()))
          << "tail " << tail.x << "," << tail.y << " head " << head.x << "," << head.y << " bands " << bands;
    }
  }
}

TEST(AntialiasedStreak, FarEndsCostOnlyTheStepsInsideTheImage) {
  Image image(8, 8), expected(8, 8);
  Fill(image, 0);
  Fill(expected, 0);
  // Almost a billion steps, nearly all outside: only those inside are walked.
  const PixelPos tail{-1000000000, 3}, head{1000000000, 5};
  fx::AntialiasedStreak(image, tail, head, {200, 200, 200}, 255, Band{0, 8});
  int lit = 0;
  for (int x = 0; x < 8; ++x) lit += At(image, x, 4).a > 0;
  EXPECT_EQ(lit, 8);  // the middle of the line runs along row 4
  // A vertical line is clipped by the band's rows, so only the step on row 2 is walked; row 1 lies
  // on the line too but must stay dark.
  fx::AntialiasedStreak(image, {3, -1000000000}, {3, 1000000000}, {200, 200, 200}, 255, Band{2, 3});
  EXPECT_GT(At(image, 3, 2).a, 0);
  EXPECT_EQ(At(image, 3, 1).a, 0);
}

// ---- Kernel stamps

TEST(KernelStamp, RowStepIsTheRoundedAspectAndAtLeastOne) {
  // 1.49 + 0.5 truncates to 1 and 1.5 + 0.5 to 2; 0.3 would give 0 and is raised to 1. The huge
  // 1e30 is finite, so it ends at INT_MAX instead of counting as 1.
  const std::pair<float, int> cases[] = {{1, 1},    {2, 2},  {1.49f, 1}, {1.5f, 2},
                                         {0.3f, 1}, {-5, 1}, {std::nanf(""), 1},
                                         {std::numeric_limits<float>::infinity(), 1}, {1e30f, INT_MAX}};
  for (auto [aspect, step] : cases) EXPECT_EQ(fx::KernelRowStep(aspect), step) << aspect;
}

using Visit = std::tuple<int, int, int>;  // x, y, weight
// Records the calls in order, so the ElementsAre checks also pin the row by row sequence.
std::vector<Visit> Stamp(const fx::SquareKernel& kernel, PixelPos centre, int row_step, int width, Band rows) {
  std::vector<Visit> visits;
  fx::StampKernel(kernel, centre, row_step, width, rows, [&](int x, int y, int w) { visits.emplace_back(x, y, w); });
  return visits;
}

TEST(KernelStamp, CentresTheKernelAndClipsToTheImageAndBand) {
  const fx::SquareKernel k3{3, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  // Half of 3 is 1, so centre 1,1 puts the kernel's corner at 0,0.
  EXPECT_THAT(Stamp(k3, {1, 1}, 1, 3, Band{0, 3}),
              ElementsAre(Visit{0, 0, 1}, Visit{1, 0, 2}, Visit{2, 0, 3}, Visit{0, 1, 4}, Visit{1, 1, 5},
                          Visit{2, 1, 6}, Visit{0, 2, 7}, Visit{1, 2, 8}, Visit{2, 2, 9}));
  // Every second kernel row goes to the next image row.
  EXPECT_THAT(Stamp(k3, {1, 1}, 2, 1, Band{0, 3}), ElementsAre(Visit{0, 0, 1}, Visit{0, 1, 7}));
  // The rounded-up row count (3 + INT_MAX - 1) / INT_MAX is 1, so only kernel row 0 is stamped;
  // the sum passes the int range and needs long long.
  EXPECT_THAT(Stamp(k3, {1, 1}, INT_MAX, 1, Band{0, 3}), ElementsAre(Visit{0, 0, 1}));
  // Clipped at the image's left and right and to the band's rows.
  EXPECT_THAT(Stamp(k3, {0, 0}, 1, 2, Band{0, 2}),
              ElementsAre(Visit{0, 0, 5}, Visit{1, 0, 6}, Visit{0, 1, 8}, Visit{1, 1, 9}));
  // Clipping to a band skips kernel rows without shifting them: image row 1 still gets kernel row
  // 1.
  EXPECT_THAT(Stamp(k3, {1, 1}, 1, 3, Band{1, 2}), ElementsAre(Visit{0, 1, 4}, Visit{1, 1, 5}, Visit{2, 1, 6}));
  // Each of these lies just outside: columns -3..-1, then columns from 3, then rows from 3.
  EXPECT_TRUE(Stamp(k3, {-2, 1}, 1, 3, Band{0, 3}).empty());
  EXPECT_TRUE(Stamp(k3, {4, 1}, 1, 3, Band{0, 3}).empty());
  EXPECT_TRUE(Stamp(k3, {1, 4}, 1, 3, Band{0, 3}).empty());
  // The top edge INT_MIN - 1 does not fit an int, so this pins the 64-bit edge arithmetic.
  EXPECT_TRUE(Stamp(k3, {INT_MAX, INT_MIN}, 1, 3, Band{0, 3}).empty());
  // An even size: half = 1, so the centre is the lower right of the middle four.
  const fx::SquareKernel k2{2, {1, 2, 3, 4}};
  EXPECT_THAT(Stamp(k2, {1, 1}, 1, 3, Band{0, 3}),
              ElementsAre(Visit{0, 0, 1}, Visit{1, 0, 2}, Visit{0, 1, 3}, Visit{1, 1, 4}));
}

// A kernel W x H is centred by W / 2 across and H / 2 down, its weights of
// any type handed over as they are.
TEST(KernelStamp, ARectangularKernelCentresEachAxisByItsOwnHalf) {
  // The weight at row r and column c is 3 * r + c + 0.5, so each value names its place, and a cast
  // to int would show.
  const float weights[12] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f};
  const fx::KernelGrid<float> k3x4{3, 4, weights};
  using FloatVisit = std::tuple<int, int, float>;
  const auto stamp = [&](PixelPos centre, int row_step, Band rows) {
    std::vector<FloatVisit> visits;
    fx::StampKernel(k3x4, centre, row_step, 5, rows, [&](int x, int y, float w) { visits.emplace_back(x, y, w); });
    return visits;
  };
  // Halves 3 / 2 = 1 and 4 / 2 = 2 put the corner at 0,0; one half shared by both axes would shift
  // the rows or the columns.
  EXPECT_THAT(stamp({1, 2}, 1, Band{0, 5}),
              ElementsAre(FloatVisit{0, 0, 0.5f}, FloatVisit{1, 0, 1.5f}, FloatVisit{2, 0, 2.5f},
                          FloatVisit{0, 1, 3.5f}, FloatVisit{1, 1, 4.5f}, FloatVisit{2, 1, 5.5f},
                          FloatVisit{0, 2, 6.5f}, FloatVisit{1, 2, 7.5f}, FloatVisit{2, 2, 8.5f},
                          FloatVisit{0, 3, 9.5f}, FloatVisit{1, 3, 10.5f}, FloatVisit{2, 3, 11.5f}));
  // Kernel rows 0 and 2 on image rows 0 and 1, clipped to the band and to
  // the image's five columns.
  EXPECT_THAT(stamp({4, 2}, 2, Band{1, 5}), ElementsAre(FloatVisit{3, 1, 6.5f}, FloatVisit{4, 1, 7.5f}));
}

TEST(KernelStamp, PuffBlendsByKernelTimesDensity) {
  Image image(1, 1);
  Fill(image, 255);
  const fx::SquareKernel centre{1, {257}};
  // The opacity 257 * 255 >> 8 = 255 replaces the pixel with the colour exactly.
  fx::StampPuff(image, centre, {0, 0}, 1, {10, 20, 30}, 255, Band{0, 1});
  EXPECT_EQ(At(image, 0, 0), (Bgra{30, 20, 10, 255}));
  Fill(image, 255);
  // With r = 127, blue becomes (255 * 127 + 30 * 128) / 255 = 142; alpha blends 255 toward 255 and
  // stays.
  fx::StampPuff(image, centre, {0, 0}, 1, {10, 20, 30}, 128, Band{0, 1});  // o = 128
  EXPECT_EQ(At(image, 0, 0), (Bgra{142, 137, 132, 255}));
}

}  // namespace
