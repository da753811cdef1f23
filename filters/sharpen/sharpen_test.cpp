/*
 * Checks the sharpening at two levels: the weights, window sums and byte arithmetic are called
 * directly, and the whole operator is run through a harness that connects an image, sets Radius
 * and Power and returns a picture. The window sums are reached three ways (32-bit lanes, 64-bit
 * loops, transform), and the tests hold these to exact integer equality, so the 64-bit direct sums
 * serve as the yardstick for the other two. Rendered pictures are then compared with
 * hand-checkable values, stored reference bytes and pinned hashes. Further tests abort runs or
 * make allocations fail, and expect no image, no leak and an unharmed next render.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filters/sharpen/sharpen_kernel.h"
#include "filters/sharpen/sharpen_transform.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The images of make_reference.py, byte c of each pixel in image order.
std::uint8_t HashByte(unsigned v) { return static_cast<std::uint8_t>((v * 2654435761u) >> 24); }
// Any kind other than "noise" falls through to the ramp. The ramp wraps modulo 256 on its way to a
// byte: x = 15, y = 11, c = 3 gives 135 + 44 + 120 = 299, stored as 43, so even the ramp has sharp
// edges to filter.
fxtest::ImagePtr Pattern(const std::string& kind, int width, int height) {
  fxtest::ImagePtr image(new Image(width, height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        image->Pixel(x, y)[c] = kind == "noise" ? HashByte(x * 7 + y * 131 + c * 57 + 1)
                                                : static_cast<std::uint8_t>(x * 9 + y * 4 + c * 40);
      }
    }
  }
  return image;
}

// Two digits make one byte, and an odd digit at the end is dropped: "ff0" gives the single byte
// 255. A pair that does not begin as a hex number makes std::stoi throw, which fails the test.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// GoogleTest builds a new fixture for each test, so settings never pass from one test to another.
// Within a test they do stay on the harness, and the abort and allocation tests depend on that:
// they call Run again without setting anything.
struct SharpenTest : ::testing::Test {
  fxtest::OperatorHarness sharpen{"SharpenOp", "SharpenPlugIn"};

  // Returns whatever the run handed over, which may be null: a failed run is only recorded here,
  // so callers assert the pointer before they dereference it.
  fxtest::ImagePtr Render(Image& input, double radius, double power,
                          const fxtest::RunOptions& options = fxtest::Bands(3)) {
    sharpen.Connect("Input", input);
    sharpen.Set("Radius", radius);
    sharpen.Set("Power", power);
    fxtest::RunResult result = sharpen.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    // The image is a member of a local, not a local itself, so the language would not move it out
    // without the explicit std::move.
    return std::move(result.image);
  }
  // Aborted at a band's row test after `rows` tests, or after `chunks`
  // chunks: nothing handed over or left alive, and the next render gives
  // `full` again.
  void ExpectAbortsHandNothingOver(Image& input, double radius, long rows, long chunks, const Image& full) {
    // Counted after the caller has made its input and `full`, so these belong to the baseline.
    // Each pass's `next` dies at the end of the loop body, which brings the count back before the
    // second abort is checked.
    const long images = fxtest::LiveImages();
    fxtest::RunOptions in_rows = fxtest::Bands(3);
    in_rows.abort_after_rows = rows;
    fxtest::RunOptions after_chunks = fxtest::Sequential(3);
    after_chunks.abort_after_chunks = chunks;
    for (const auto& options : {in_rows, after_chunks}) {
      // Runs with the input, Radius and Power of the last Render, so the caller must have rendered
      // with these same settings first. An abort is not an error: ok stays true and only the image
      // is null.
      fxtest::RunResult aborted = sharpen.Run(options);
      EXPECT_TRUE(aborted.ok) << aborted.error;
      EXPECT_EQ(aborted.image, nullptr);
      EXPECT_EQ(fxtest::LiveImages(), images);
      // Power is fixed at 1 here, so `full` must have been rendered with Power 1 as well.
      auto next = Render(input, radius, 1);
      ASSERT_TRUE(next);
      EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(full));
    }
  }
};

TEST_F(SharpenTest, InputsAndOutputAsThePanelShowsThem) {
  Operator& op = sharpen.Op();
  // A fatal check, because the lines below index the list and would read past a shorter one.
  ASSERT_EQ(op.Inputs().size(), 3u);
  const Input& radius = *op.Inputs()[0];
  EXPECT_EQ(radius.Label(), "Radius");
  EXPECT_EQ(radius.Id(), FourCC("Radi"));
  EXPECT_EQ(radius.Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0.001), InpRangeHigh(0.03), InpDefault(0.004)}));
  const Input& power = *op.Inputs()[1];
  EXPECT_EQ(power.Label(), "Power");
  EXPECT_EQ(power.Id(), FourCC("Powe"));
  EXPECT_EQ(power.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(10), InpDefault(0.5)}));
  const Input& image = *op.Inputs()[2];
  EXPECT_EQ(image.Label(), "Input");
  EXPECT_EQ(image.Id(), 0x01706EC9u);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
}

// ---- The window

TEST(SharpenKernel, SmallRadii) {
  const fx::SharpenKernel one = fx::MakeSharpenKernel(1);
  EXPECT_EQ(one.n, 1);
  EXPECT_THAT(one.weights, ElementsAre(256));
  EXPECT_EQ(one.sum, 256);

  const fx::SharpenKernel two = fx::MakeSharpenKernel(2);
  EXPECT_EQ(two.n, 3);
  // At r = 2 a side neighbour has d = 1/2 x 2.5 = 1.25, and 256 exp(-0.347 x 1.5625) = 148.9,
  // floored to 148. A corner has d^2 = 3.125, giving 86.6 and so 86. The sum is 256 + 4 x 148 + 4
  // x 86 = 1192.
  EXPECT_THAT(two.weights, ElementsAre(86, 148, 86, 148, 256, 148, 86, 148, 86));
  EXPECT_EQ(two.sum, 1192);

  const fx::SharpenKernel three = fx::MakeSharpenKernel(3);
  EXPECT_EQ(three.n, 5);
  EXPECT_THAT(three.weights, ElementsAre(37, 76, 97, 76, 37,     //
                                         76, 158, 201, 158, 76,  //
                                         97, 201, 256, 201, 97,  //
                                         76, 158, 201, 158, 76,  //
                                         37, 76, 97, 76, 37));
  EXPECT_EQ(three.sum, 2836);
}

// WindowSums reads only the weights up to the centre row and centre column and applies each to the
// mirrored taps as well; SharpenWeightSum goes further and counts one eighth of the window. Both
// give wrong sums if any of these three symmetries is lost.
TEST(SharpenKernel, SymmetricAboutItsCentreAndFallingAway) {
  const fx::SharpenKernel k = fx::MakeSharpenKernel(12);
  const int n = k.n, c = n / 2;
  ASSERT_EQ(n, 23);
  auto at = [&](int i, int j) { return k.weights[i * n + j]; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(at(i, j), at(j, i));
      ASSERT_EQ(at(i, j), at(n - 1 - i, j));
      ASSERT_EQ(at(i, j), at(i, n - 1 - j));
    }
  }
  // Only the right half of the centre row is walked.
  for (int j = c; j + 1 < n; ++j) EXPECT_GE(at(c, j), at(c, j + 1));
  EXPECT_EQ(at(c, c), 256);
  // Here 256 w is about 6.7, so the corner weighs 6. Since d^2 stays below 12.5 at every radius,
  // no weight falls under 3 and the square window has no empty corners.
  EXPECT_GT(at(0, 0), 0);  // the corners, at 2.5 (r-1) sqrt 2 / r, still weigh
}

TEST(SharpenKernel, SumsGoWideOnceTheyCanPassThirtyTwoBits) {
  auto image = fxtest::MakeImage(2, 2);
  struct Case {
    int r;
    std::int64_t sum;
    bool wide;
  };
  // The two neighbouring radii enclose the switch: 255 x 8412356 = 2145150780 still fits in an
  // int32, whose maximum is 2147483647, and 255 x 8519876 = 2172568380 does not. The answer rests
  // on the kernel alone, so a 2 x 2 image is enough.
  for (const Case& c : {Case{157, 8412356, false}, Case{158, 8519876, true}}) {
    const fx::SharpenKernel k = fx::MakeSharpenKernel(c.r);
    EXPECT_EQ(k.sum, c.sum);
    EXPECT_EQ(fx::WindowSums(k, *image).Wide(), c.wide) << c.r;
  }
}

// A bright 300x300 image at r = 200: the sums pass 2^31 and do not wrap.
TEST(SharpenKernel, BrightSumsAtLargeRadiiDoNotWrap) {
  constexpr int kSize = 300, kRow = 150;
  auto image = fxtest::MakeImage(kSize, kSize, Rgba{255, 255, 255, 255});
  const fx::SharpenKernel k = fx::MakeSharpenKernel(200);
  fx::WindowSums window(k, *image);
  ASSERT_TRUE(window.Wide());
  std::vector<std::int64_t> sums(4 * kSize);
  const std::atomic<int> go{0};
  // With h = 199 around row 150, weight rows 0 to 48 meet no image row and are skipped, row 49
  // meets image row 0 alone, and from row 50 on two rows are added. The pass thus covers all
  // outcomes of AddedRows.
  ASSERT_TRUE(window.Row(kRow, sums.data(), go));
  const int h = k.n / 2;
  for (int x : {0, 1, 150, 299}) {
    // Found by testing every tap against the image bounds, without the folding of mirrored rows
    // and columns that Row uses, so an error in the folding cannot cancel out.
    std::int64_t inside = 0;  // the weights of the taps inside the image
    for (int m = 0; m < k.n; ++m) {
      for (int f = 0; f < k.n; ++f) {
        const int sy = kRow - h + m, sx = x - h + f;
        if (sy >= 0 && sy < kSize && sx >= 0 && sx < kSize) inside += k.weights[m * k.n + f];
      }
    }
    EXPECT_THAT(std::vector<std::int64_t>(sums.begin() + 4 * x, sums.begin() + 4 * x + 4),
                ::testing::Each(255 * inside))
        << x;
    // Makes sure the image is bright and large enough for the test to mean anything: a sum that
    // fitted in 32 bits could not show a wrap.
    if (x == 150) {
      EXPECT_GT(255 * inside, std::numeric_limits<std::int32_t>::max());
    }
  }
  // Row looks at the flag before each weight row, so a flag that is already up stops it before the
  // first one is added.
  const std::atomic<int> stop{1};
  EXPECT_FALSE(window.Row(kRow, sums.data(), stop));
}

TEST(SharpenKernel, TheWeightSumIsTheWindowsSum) {
  // For r = 2 the folded count is 256 for the centre, 4 x 86 for the diagonal and 2 x 2 x 148 for
  // the sides, again 1192.
  for (int r : {1, 2, 3, 7, 12, 57, 158, 301}) EXPECT_EQ(fx::SharpenWeightSum(r), fx::MakeSharpenKernel(r).sum) << r;
}

// The window sums of the whole image through the transform, its passes run
// in order on this thread: S of (x, y, c) at 4 (y width + x) + c.
std::vector<std::int64_t> TransformSums(const Image& image, int r) {
  fx::SharpenTransform t;
  // The plan has to come first, as the scratch size and all the loop counts below are asked of it.
  // The kernel's passes then run rows before columns, and only after them do the channels start.
  EXPECT_TRUE(t.Plan(r, image.Width, image.Height));
  std::vector<std::uint64_t> scratch(t.ScratchSize());
  for (int i = 0; i < t.KernelRowCount(); ++i) t.KernelRow(i, scratch.data());
  for (int u = 0; u < t.KernelColumnCount(); ++u) t.KernelColumn(u, scratch.data());
  EXPECT_TRUE(t.StartChannels());
  std::vector<std::int64_t> sums(4 * static_cast<std::size_t>(image.Width) * image.Height);
  // SumsOfRow takes no channel, so the sums of one channel are copied out before the rows of the
  // next go in.
  for (int c = 0; c < 4; ++c) {
    for (int y = 0; y < image.Height; ++y) t.ImageRow(image, c, y);
    for (int u = 0; u < t.ColumnCount(); u += fx::SharpenTransform::kColumnBlock) {
      // The last block takes only the columns that are left over.
      t.Columns(u, std::min(fx::SharpenTransform::kColumnBlock, t.ColumnCount() - u), scratch.data());
    }
    for (int y = 0; y < image.Height; ++y) {
      const std::uint64_t* row = t.SumsOfRow(y);
      for (int x = 0; x < image.Width; ++x) sums[4 * (static_cast<std::size_t>(y) * image.Width + x) + c] = row[x];
    }
  }
  return sums;
}

// The int64 pointer selects the 64-bit Row even where the kernel is not Wide, which makes these
// sums usable as the yardstick at every radius.
std::vector<std::int64_t> DirectSums(const Image& image, int r) {
  const fx::SharpenKernel k = fx::MakeSharpenKernel(r);
  fx::WindowSums window(k, image);
  const std::atomic<int> go{0};
  std::vector<std::int64_t> sums(4 * static_cast<std::size_t>(image.Width) * image.Height);
  for (int y = 0; y < image.Height; ++y) EXPECT_TRUE(window.Row(y, sums.data() + 4 * static_cast<std::size_t>(y) * image.Width, go));
  return sums;
}

TEST(SharpenTransform, GivesTheDirectSumsForEveryShapeAndReach) {
  // Windows narrower and wider than the image either way, on noise and on a
  // bright field (the largest sums).
  const int shapes[][2] = {{1, 1}, {1, 6}, {7, 1}, {2, 2}, {5, 4}, {23, 17}, {17, 23}, {64, 3}, {33, 40}};
  for (const auto& shape : shapes) {
    for (const char* kind : {"noise", "bright"}) {
      fxtest::ImagePtr image = std::string(kind) == "noise" ? Pattern("noise", shape[0], shape[1])
                                                            : fxtest::MakeImage(shape[0], shape[1], Rgba{255, 255, 255, 255});
      // Radius 1 is a single tap, while 70 reaches 69 pixels, farther than the widest shape here,
      // so the column reach gets cut to the width less one.
      for (int r : {1, 2, 3, 6, 13, 30, 70}) {
        SCOPED_TRACE(::testing::Message() << kind << " " << shape[0] << "x" << shape[1] << " r " << r);
        ASSERT_EQ(TransformSums(*image, r), DirectSums(*image, r));
      }
    }
  }
}

// The 32-bit sums, two taps a vector lane at a time, are the 64-bit ones
// for every width (whole lane blocks and tails), reach and field.
TEST(SharpenKernel, ThirtyTwoBitLanesGiveTheWideSums) {
  const int shapes[][2] = {{1, 3}, {3, 1}, {4, 4}, {5, 9}, {17, 6}, {33, 5}, {70, 4}};
  for (const auto& shape : shapes) {
    for (const char* kind : {"noise", "bright"}) {
      fxtest::ImagePtr image = std::string(kind) == "noise" ? Pattern("noise", shape[0], shape[1])
                                                            : fxtest::MakeImage(shape[0], shape[1], Rgba{255, 255, 255, 255});
      // Both parities of the reach matter, since weights are packed in pairs of distances. At r =
      // 2 the distances 0 and 1 fill one pair; at r = 3, on a wide enough image, distance 2 is
      // left alone and its partner gets weight 0.
      for (int r : {1, 2, 3, 4, 7, 12, 40}) {
        SCOPED_TRACE(::testing::Message() << kind << " " << shape[0] << "x" << shape[1] << " r " << r);
        const fx::SharpenKernel k = fx::MakeSharpenKernel(r);
        fx::WindowSums narrow(k, *image), wide(k, *image);
        // A precondition of the 32-bit Row: the constructor builds the packed weights and the
        // accumulator only for kernels that are not Wide.
        ASSERT_FALSE(narrow.Wide());
        const std::size_t bytes = 4 * static_cast<std::size_t>(shape[0]);
        std::vector<std::int32_t> sums32(bytes);
        std::vector<std::int64_t> sums64(bytes);
        const std::atomic<int> go{0};
        // One object serves all the rows, as in a band, so this also shows that no sum of an
        // earlier row leaks into the next.
        for (int y = 0; y < shape[1]; ++y) {
          ASSERT_TRUE(narrow.Row(y, sums32.data(), go));
          ASSERT_TRUE(wide.Row(y, sums64.data(), go));
          ASSERT_EQ(std::vector<std::int64_t>(sums32.begin(), sums32.end()), sums64) << y;
        }
      }
    }
  }
}

// The sharpened bytes in lanes are SharpenByte of the exact quotient, over
// sums from 0 to 255 D (whole multiples of D and their neighbours among
// them), every byte and powers from 0 to the largest float; the quotient of
// the reciprocal is the exact one for sums up to 2^44.
TEST(SharpenKernel, LanesGiveTheScalarBytesAndTheQuotientIsExact) {
  std::mt19937_64 random(57);
  for (const int r : {2, 7, 57}) {
    const std::int64_t d = fx::SharpenWeightSum(r);
    const fx::SharpenDivisor divisor(d);
    // 4099 = 512 x 8 + 3: the eight-byte lanes take 4096 and the scalar loop the last three.
    constexpr std::size_t kCount = 4099;  // whole lane blocks and a tail
    std::vector<std::uint8_t> in(kCount), out(kCount);
    std::vector<std::int32_t> sums(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      in[i] = static_cast<std::uint8_t>(random());
      const std::int64_t k = static_cast<std::int64_t>(random() % 256);
      // A third of the sums are spread over 0 .. 255 D. The others are k D - 1, k D or k D + 1,
      // where the quotient steps: i = 4 gives 1 - 2 + 0 = -1 and i = 5 gives 2 - 2 + 1 = 1. The
      // clamp catches k = 0 with -1 and k = 255 with +1.
      const std::int64_t s = i % 3 == 0 ? static_cast<std::int64_t>(random() % (255 * d + 1))
                                        : std::clamp<std::int64_t>(k * d + static_cast<std::int64_t>(i % 3) - 2 + (i % 2),
                                                                   0, 255 * d);
      sums[i] = static_cast<std::int32_t>(s);
    }
    // With the largest float, a difference of 2 or more overflows to infinity, which must still
    // end as 255 or 0. The lanes therefore have to clamp before they convert to integers.
    for (const float power : {0.0f, 0.5f, 1.0f, 3.7f, 10.0f, 1e30f, std::numeric_limits<float>::max()}) {
      SCOPED_TRACE(::testing::Message() << "r " << r << " power " << power);
      fx::SharpenBytes(in.data(), sums.data(), divisor, power, out.data(), kCount);
      int mismatches = 0;
      for (std::size_t i = 0; i < kCount; ++i) {
        mismatches += out[i] != fx::SharpenByte(in[i], static_cast<int>(sums[i] / d), power);
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
  for (int i = 0; i < 200000; ++i) {
    // d runs up to 2^36 and s stays below 256 d, so s keeps under the 2^44 limit and the quotient
    // within a byte.
    const std::uint64_t d = 1 + random() % (std::uint64_t{1} << (1 + i % 36));
    const std::uint64_t k = random() % 256;
    // The first and last sums with quotient k, then a random one. For d = 3 and k = 2 these are 6
    // and 8: 8.5 / 3 = 2.83 still truncates to 2.
    for (const std::uint64_t s : {k * d, k * d + d - 1, random() % (256 * d)}) {
      ASSERT_EQ(static_cast<std::uint64_t>(fx::SharpenDivisor(static_cast<std::int64_t>(d)).Of(s)), s / d)
          << s << " / " << d;
    }
  }
}

TEST(SharpenTransform, TakesOverFromTheDirectSumsAsTheRadiusGrows) {
  // Only clear cases are pinned, so the crossover between them can be tuned without touching this
  // test.
  EXPECT_FALSE(fx::PreferSharpenTransform(1, 1920, 1080));
  EXPECT_FALSE(fx::PreferSharpenTransform(7, 1920, 1080));  // the default
  EXPECT_TRUE(fx::PreferSharpenTransform(1920, 1920, 1080));
  EXPECT_TRUE(fx::PreferSharpenTransform(7680, 7680, 4320));
}

// ---- The picture

TEST_F(SharpenTest, FiveByFiveFixture) {
  // All 100, the centre 200; r = 2, Power 0.5. The corners show the border
  // brightening: their blur misses the taps outside the image.
  auto input = fxtest::MakeImage(5, 5, [](int x, int y) {
    const std::uint8_t v = x == 2 && y == 2 ? 200 : 100;
    return Rgba{v, v, v, v};
  });
  // Radius is a share of the width: 0.4 x 5 = 2 pixels.
  auto out = Render(*input, 0.4, 0.5);
  ASSERT_TRUE(out);
  // The divisor is the full D = 1192 even at the border. A corner has weights of 638 inside, so
  // its blur is 63800 / 1192 = 53 and the result 100 + 0.5 x 47 + 0.5 = 124. The centre's blur is
  // 144800 / 1192 = 121, which gives 200 + 39.5 + 0.5 = 240.
  const int expected[5][5] = {{124, 114, 114, 114, 124},
                              {114, 97, 94, 97, 114},
                              {114, 94, 240, 94, 114},
                              {114, 97, 94, 97, 114},
                              {124, 114, 114, 114, 124}};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const auto v = static_cast<std::uint8_t>(expected[y][x]);
      EXPECT_EQ(fxtest::PixelAt(*out, x, y), (Rgba{v, v, v, v})) << "(" << x << ", " << y << ")";
    }
  }
}

TEST_F(SharpenTest, RadiusOfOnePixelOrPowerZeroIsTheIdentity) {
  auto input = Pattern("noise", 20, 13);
  struct Case {
    double radius, power;
  };
  // A NaN Power reaching SharpenByte would fail both of its comparisons and turn every byte to 0;
  // the input is expected back instead.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Radius x W at most 1 gives r = 1, a single weight.
  for (const Case& c : {Case{0.05, 10}, Case{0.001, 0.5}, Case{0, 3}, Case{-2, 3}, Case{nan, 3}, Case{0.2, 0},
                        Case{0.2, nan}}) {
    SCOPED_TRACE(::testing::Message() << "radius " << c.radius << " power " << c.power);
    auto out = Render(*input, c.radius, c.power);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
  }
}

TEST_F(SharpenTest, FlatStaysFlatAwayFromTheBordersWhichBrighten) {
  // r = 3: the window reaches 2 pixels; the values are the reference's.
  auto input = fxtest::MakeImage(30, 20, Rgba{100, 100, 100, 100});
  auto out = Render(*input, 0.1, 0.5);
  ASSERT_TRUE(out);
  for (int y = 2; y < 18; ++y)
    for (int x = 2; x < 28; ++x) ASSERT_EQ(fxtest::PixelAt(*out, x, y), (Rgba{100, 100, 100, 100}));
  // One channel is enough here, as the input has the same value in all four. At (0, 0) the weights
  // inside are 1199 of 2836, so the blur is 42 and the result 100 + 29 = 129.
  auto value = [&](int x, int y) { return fxtest::PixelAt(*out, x, y).a; };
  EXPECT_THAT((std::vector<int>{value(0, 0), value(1, 0), value(2, 0), value(1, 1), value(2, 1), value(29, 19)}),
              ElementsAre(129, 122, 118, 111, 106, 129));
}

// One stored picture: the pattern and settings to render, and the expected bytes in hex. The field
// r is not fed to the operator; it serves the failure message and the check on the capped entry.
struct Reference {
  const char* kind;
  int width, height;
  double radius;
  float power;
  int r;
  const char* bytes;
};
// The order of the entries matters, because the capping test picks one by its index.
const Reference kReferences[] = {
#include "filters/sharpen/sharpen_reference.inc"
};

TEST_F(SharpenTest, MatchesTheCorrelationReference) {
  for (const Reference& ref : kReferences) {
    SCOPED_TRACE(::testing::Message() << ref.kind << " " << ref.width << "x" << ref.height << " radius " << ref.radius
                                      << " (r " << ref.r << ") power " << ref.power);
    auto input = Pattern(ref.kind, ref.width, ref.height);
    auto out = Render(*input, ref.radius, ref.power);
    ASSERT_TRUE(out);
    EXPECT_THAT(fxtest::Bytes(*out), ElementsAreArray(FromHex(ref.bytes)));
  }
}

TEST_F(SharpenTest, RadiiBeyondTheImageAreCappedAtItsLongerSide) {
  // The reference's "noise" 23x17 at radius 3.0 has r = 69, capped to 23.
  const Reference& capped = kReferences[4];
  // Guards that index: if the table is reordered, the test stops here instead of comparing with
  // the wrong picture.
  ASSERT_EQ(capped.r, 23);
  auto input = Pattern("noise", 23, 17);
  // Radius 1.0 gives exactly 23 pixels. The other two do not fit in an int at all, where a plain
  // conversion would be undefined.
  for (double radius : {1.0, 1e30, std::numeric_limits<double>::infinity()}) {
    auto out = Render(*input, radius, 1.0);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), FromHex(capped.bytes)) << radius;
  }
}

TEST_F(SharpenTest, SamePictureForAnyBandCount) {
  auto input = Pattern("noise", 31, 19);
  auto one = Render(*input, 0.15, 2, fxtest::Sequential(1));
  ASSERT_TRUE(one);
  // The picture has 19 rows, so these are a few bands, one per row, more bands than rows, and the
  // count left unset.
  for (const fxtest::RunOptions& options :
       {fxtest::Bands(2), fxtest::Bands(7), fxtest::Bands(19), fxtest::Bands(40), fxtest::RunOptions{}}) {
    SCOPED_TRACE(options.num_proc_zq.value_or("(unset)"));
    auto out = Render(*input, 0.15, 2, options);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one));
  }
}

TEST_F(SharpenTest, HugePowersSaturate) {
  auto input = fxtest::MakeImage(9, 9, [](int x, int y) {
    const std::uint8_t v = x == 4 && y == 4 ? 200 : 100;
    return Rgba{v, v, v, v};
  });
  for (double power : {1e30, std::numeric_limits<double>::infinity()}) {
    auto out = Render(*input, 0.3, power);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PixelAt(*out, 4, 4), (Rgba{255, 255, 255, 255}));  // above its blur
    EXPECT_EQ(fxtest::PixelAt(*out, 3, 4), (Rgba{0, 0, 0, 0}));          // below it
    EXPECT_EQ(fxtest::PoisonBytes(*out), 0);
  }
}

// A dark pixel in a bright 240x240 field at r = 240: its window sum passes
// 2^31 (255 x 10505910), and a wrapped sum would lighten it. The sums come
// through the transform (about 10^10 taps directly).
TEST_F(SharpenTest, ABrightFieldAtALargeRadiusDoesNotWrap) {
  constexpr int kSize = 240;
  ASSERT_TRUE(fx::PreferSharpenTransform(kSize, kSize, kSize));
  auto input = fxtest::MakeImage(kSize, kSize, [](int x, int y) {
    return x == kSize / 2 && y == kSize / 2 ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255};
  });
  auto out = Render(*input, 1.0, 1.0, fxtest::RunOptions{});
  ASSERT_TRUE(out);
  // Every window covers the whole field, and no blur can exceed 255. The bright pixels are
  // therefore pushed up or left alone and stay at 255, while the dark one is pushed below 0 and
  // stays at 0.
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
}

TEST_F(SharpenTest, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto input = Pattern("ramp", 16, 12);
  auto full = Render(*input, 0.2, 1);
  ASSERT_TRUE(full);
  ExpectAbortsHandNothingOver(*input, 0.2, 4, 1, *full);
}

TEST_F(SharpenTest, TheTransformHandsNothingOverWithoutMemoryOrWhenAborted) {
  // r = 128 on 128 x 96: the sums come through the transform.
  auto input = Pattern("noise", 128, 96);
  ASSERT_TRUE(fx::PreferSharpenTransform(128, 128, 96));
  auto full = Render(*input, 1.0, 1, fxtest::Sequential(3));
  ASSERT_TRUE(full);
  const long images = fxtest::LiveImages();
  // Each of its allocations failing in turn (the chunks run on this thread).
  int failures = 0;
  // Run n makes the nth allocation fail. Once n is greater than the number the render makes, the
  // failure is never met, the picture must be complete again and the loop ends.
  for (int n = 1; n < 100; ++n) {
    fxtest::FailNothrowAllocation(n);
    fxtest::RunResult r = sharpen.Run(fxtest::Sequential(3));
    const bool met = fxtest::NothrowAllocationsBeforeFailure() == 0;
    // Disarmed before anything else is checked, so a leftover failure cannot strike a later
    // render.
    fxtest::FailNothrowAllocation(0);
    EXPECT_TRUE(r.ok) << r.error;
    if (!met) {
      ASSERT_TRUE(r.image);
      EXPECT_EQ(fxtest::Bytes(*r.image), fxtest::Bytes(*full));
      break;
    }
    ++failures;
    EXPECT_EQ(r.image, nullptr) << n;
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  EXPECT_GE(failures, 8);  // its plans, tables, planes and every chunk's scratch
  ExpectAbortsHandNothingOver(*input, 1.0, 40, 7, *full);
}

// The picture at the defaults (a 96-pixel width makes r = 1: the input) and
// at radii from a few pixels to beyond the image, whose window is then
// larger than the picture both ways.
TEST(SharpenPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    double radius, power;
    std::uint64_t hash;
  };
  const Case cases[] = {{0.004, 0.5, 16396395436883495370u},
                        {0.05, 0.5, 7360490343233116068u},
                        {0.2, 2, 341430239104200484u},
                        {0.6, 1, 3175335608072444500u},
                        {1.0, 0.5, 12332086762547295938u},
                        {10, 3, 2681303505403495952u}};
  // The hashes only show that the output has not changed, for one band and for seven alike. A
  // fresh harness for each render keeps settings from carrying over.
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness sharpen{"SharpenOp", "SharpenPlugIn"};
      sharpen.Connect("Input", *input);
      sharpen.Set("Radius", c.radius);
      sharpen.Set("Power", c.power);
      auto result = sharpen.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "radius " << c.radius << ", " << bands << " bands";
    }
  }
  // A larger picture at a 150-pixel radius.
  auto large = fxtest::TestPicture(300, 200);
  for (int bands : {1, 7}) {
    fxtest::OperatorHarness sharpen{"SharpenOp", "SharpenPlugIn"};
    sharpen.Connect("Input", *large);
    sharpen.Set("Radius", 0.5);
    sharpen.Set("Power", 1.5);
    auto result = sharpen.Run(fxtest::Bands(bands));
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(fxtest::ImageHash(*result.image), 16399464668581705529u) << bands << " bands";
  }
}

}  // namespace
