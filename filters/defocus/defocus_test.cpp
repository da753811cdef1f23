#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;

constexpr int kCorrect = 0;
constexpr int kFast = 1;

struct DefocusTest : ::testing::Test {
  fxtest::OperatorHarness defocus{"DefocusOp", "DefocusPlugIn"};

  fxtest::ImagePtr Render(Image& input, double radius, int edges, int quality, const fxtest::RunOptions& options = {}) {
    defocus.Connect("Input", input);
    defocus.Set("Radius", radius);
    defocus.Set("Duplicate edges", edges);
    defocus.Set("Filter quality", quality);
    fxtest::RunResult result = defocus.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    // Every output byte is a weighted mean of input bytes: below the poison
    // byte of NewImage when the input is, so poison shows an unwritten byte.
    const std::vector<std::uint8_t> in = fxtest::Bytes(input);
    if (result.image && *std::max_element(in.begin(), in.end()) < kPoisonByte) {
      EXPECT_EQ(fxtest::PoisonBytes(*result.image), 0);
    }
    return std::move(result.image);
  }
};

// Random bytes, all below the poison byte.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::srand(seed);
  return fxtest::MakeImage(width, height, [](int, int) {
    auto byte = [] { return static_cast<std::uint8_t>(crt::rand() % kPoisonByte); };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

using fxtest::Pixels;

// ---- Registration and construction

TEST_F(DefocusTest, InputsAndOutputAsThePanelShowsThem) {
  EXPECT_EQ(defocus.Class().ClassId(), 0x8001006Cu);
  Operator& op = defocus.Op();
  ASSERT_EQ(op.Inputs().size(), 4u);
  const Input& radius = *op.Inputs()[0];
  EXPECT_EQ(radius.Label(), "Radius");
  EXPECT_EQ(radius.Id(), FourCC("Radi"));
  EXPECT_EQ(radius.Type(), NumberType);
  EXPECT_EQ(radius.Tags(),
            (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(0.07), InpDefault(0.002)}));
  const Input& edges = *op.Inputs()[1];
  EXPECT_EQ(edges.Label(), "Duplicate edges");
  EXPECT_EQ(edges.Id(), FourCC("DpEd"));
  EXPECT_EQ(edges.Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  const Input& quality = *op.Inputs()[2];
  EXPECT_EQ(quality.Label(), "Filter quality");
  EXPECT_EQ(quality.Id(), FourCC("Qual"));
  EXPECT_EQ(quality.Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Correct"), InpComboEntry("Fast")}));
  const Input& image = *op.Inputs()[3];
  EXPECT_EQ(image.Label(), "Input");
  EXPECT_EQ(image.Id(), 0x01706EC9u);
  EXPECT_EQ(image.Type(), ImageType);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
  EXPECT_THAT(op.ConstructionLog(), ElementsAre("AddInput Radius", "AddInput Duplicate edges",
                                                "AddInput Filter quality", "AddInput Input", "AddOutput Output"));
}

// ---- "Correct"

// Row [0, 0, 255, 0, 0], opaque, r = 0.2 x 5 = 1: taps [3, 506, 3], shift 9.
// Without duplicated edges the outside taps are left out and the sum is not
// renormalised, so the borders darken, alpha included, and on a single row the
// column pass darkens every pixel: the system's look, kept.
TEST_F(DefocusTest, FiveByOneFixture) {
  auto input = fxtest::MakeImage(5, 1, [](int x, int) {
    const std::uint8_t v = x == 2 ? 255 : 0;
    return Rgba{v, v, v, 255};
  });
  auto dup = Render(*input, 0.2, 1, kCorrect);
  ASSERT_TRUE(dup);
  EXPECT_THAT(Pixels(*dup), ElementsAre(Rgba{0, 0, 0, 255}, Rgba{1, 1, 1, 255}, Rgba{252, 252, 252, 255},
                                        Rgba{1, 1, 1, 255}, Rgba{0, 0, 0, 255}));
  auto dark = Render(*input, 0.2, 0, kCorrect);
  ASSERT_TRUE(dark);
  EXPECT_THAT(Pixels(*dark), ElementsAre(Rgba{0, 0, 0, 250}, Rgba{0, 0, 0, 252}, Rgba{249, 249, 249, 252},
                                         Rgba{0, 0, 0, 252}, Rgba{0, 0, 0, 250}));
}

// The fixture's bytes blurred by scipy.ndimage.correlate1d with the integer
// taps (mode "nearest" with duplicated edges, "constant" 0 without), shifted,
// rows first, then columns.
struct ReferenceCase {
  const char* what;
  double radius;
  int edges;
  float aspect;
  std::vector<std::uint8_t> bytes;
};

TEST_F(DefocusTest, CorrectMatchesTheSeparableReference) {
  const ReferenceCase cases[] = {
      {"r 3, duplicate edges",
       0.375,
       1,
       1.0f,
       {45,  95,  135, 172, 71,  115, 149, 166, 101, 136, 161, 143, 124, 150, 175, 103, 139, 163, 164, 94,
        152, 152, 126, 109, 139, 116, 106, 119, 92,  101, 100, 128, 96,  134, 136, 163, 116, 137, 143, 147,
        132, 141, 140, 130, 139, 138, 143, 115, 136, 140, 143, 122, 138, 137, 139, 131, 132, 134, 134, 119,
        116, 144, 120, 103, 121, 149, 118, 146, 136, 140, 127, 143, 141, 138, 126, 130, 144, 133, 129, 119,
        142, 130, 131, 126, 140, 122, 140, 133, 129, 121, 146, 122, 116, 135, 144, 102, 106, 144, 128, 124,
        125, 147, 122, 139, 134, 139, 120, 131, 143, 123, 129, 119, 141, 115, 136, 125, 136, 110, 147, 125,
        133, 101, 147, 120, 124, 95,  138, 120, 108, 158, 154, 80,  120, 164, 125, 114, 118, 143, 126, 122,
        131, 114, 138, 109, 135, 93,  137, 119, 124, 100, 149, 123, 137, 98,  150, 111, 158, 68,  121, 117}},
      {"r 3, edges left out",
       0.375,
       0,
       1.0f,
       {32,  54,  71,  83,  58,  84,  100, 104, 79,  97,  108, 96,  91,  101, 115, 76,  95,  108, 111, 75,
        101, 104, 93,  83,  93,  83,  77,  78,  57,  57,  53,  58,  70,  91,  94,  104, 109, 125, 129, 127,
        128, 134, 130, 121, 133, 129, 132, 110, 127, 130, 133, 119, 128, 128, 132, 126, 119, 119, 123, 107,
        82,  95,  85,  68,  89,  101, 86,  102, 130, 131, 120, 134, 140, 137, 125, 129, 144, 132, 128, 118,
        141, 129, 130, 126, 139, 120, 139, 132, 122, 112, 137, 116, 83,  90,  101, 75,  75,  95,  83,  90,
        113, 129, 108, 128, 127, 131, 112, 125, 136, 117, 120, 113, 134, 110, 128, 119, 130, 105, 138, 118,
        119, 90,  131, 107, 82,  64,  93,  79,  54,  76,  69,  52,  80,  106, 81,  84,  86,  99,  85,  88,
        96,  81,  94,  80,  96,  69,  97,  86,  89,  72,  106, 85,  89,  66,  100, 74,  71,  39,  65,  57}},
      // Pixel aspect 2: the columns are blurred with the taps of r / 2 = 1.25.
      {"r 2.5, aspect 2, duplicate edges",
       0.3125,
       1,
       2.0f,
       {14,  67,  120, 170, 42,  94,  144, 186, 79,  129, 176, 163, 114, 161, 204, 83,  145, 189, 185, 63,
        173, 170, 105, 92,  153, 88,  81,  122, 63,  60,  97,  147, 104, 154, 192, 191, 138, 179, 175, 116,
        175, 172, 112, 105, 169, 109, 105, 137, 106, 102, 141, 175, 99,  138, 175, 171, 133, 177, 167, 104,
        161, 210, 92,  82,  181, 179, 60,  111, 173, 114, 102, 143, 123, 116, 145, 142, 126, 155, 149, 90,
        165, 159, 99,  95,  169, 106, 105, 137, 114, 107, 152, 136, 101, 146, 189, 68,  49,  99,  135, 179,
        100, 141, 131, 180, 156, 153, 90,  137, 173, 110, 106, 141, 133, 118, 158, 152, 141, 125, 175, 112,
        146, 81,  133, 123, 87,  76,  129, 165, 121, 174, 171, 43,  131, 183, 115, 99,  99,  142, 133, 123,
        121, 111, 156, 90,  141, 73,  125, 113, 108, 95,  148, 132, 134, 112, 165, 97,  187, 56,  109, 106}},
  };
  // Byte c of pixel (x, y) (blue, green, red, alpha) is (37x + 91y + 53c + 13xy) mod 256.
  const auto byte = [](int x, int y, int c) {
    return static_cast<std::uint8_t>((37 * x + 91 * y + 53 * c + 13 * x * y) % 256);
  };
  auto input = fxtest::MakeImage(8, 5, [&](int x, int y) {
    return Rgba{byte(x, y, kRed), byte(x, y, kGreen), byte(x, y, kBlue), byte(x, y, kAlpha)};
  });
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    input->Aspect = c.aspect;
    auto out = Render(*input, c.radius, c.edges, kCorrect, fxtest::Bands(3));
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), c.bytes);
  }
}

TEST_F(DefocusTest, ZeroRadiusIsTheIdentity) {
  auto input = RandomImage(9, 7, 1);
  // r below 0.01 (or not a number) is the single tap 512 with shift 9.
  for (double radius : {0.0, 0.001, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    for (int edges : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << radius << " edges " << edges);
      auto out = Render(*input, radius, edges, kCorrect);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
    }
  }
}

TEST_F(DefocusTest, AspectWithinOnePercentUsesTheRowTaps) {
  auto input = RandomImage(16, 12, 2);
  auto square = Render(*input, 0.2, 1, kCorrect);
  input->Aspect = 1.005f;
  auto near = Render(*input, 0.2, 1, kCorrect);
  input->Aspect = 1.1f;
  auto off = Render(*input, 0.2, 1, kCorrect);
  ASSERT_TRUE(square && near && off);
  EXPECT_EQ(fxtest::Bytes(*near), fxtest::Bytes(*square));
  EXPECT_NE(fxtest::Bytes(*off), fxtest::Bytes(*square));
}

TEST_F(DefocusTest, ConstantImages) {
  auto flat = fxtest::MakeImage(12, 9, Rgba{200, 100, 50, 255});
  // Duplicated edges keep a constant image exactly; without them a wide blur
  // darkens the border.
  auto kept = Render(*flat, 0.3, 1, kCorrect);
  ASSERT_TRUE(kept);
  EXPECT_EQ(fxtest::Bytes(*kept), fxtest::Bytes(*flat));
  auto dark = Render(*flat, 0.3, 0, kCorrect);
  ASSERT_TRUE(dark);
  EXPECT_LT(fxtest::PixelAt(*dark, 0, 0).a, fxtest::PixelAt(*dark, 6, 4).a);
  EXPECT_LT(fxtest::PixelAt(*dark, 0, 0).r, 150);
  // "Fast": every box mean is c or c - 1 (truncation), so is the blend.
  auto fast = Render(*flat, 0.3, 0, kFast);
  ASSERT_TRUE(fast);
  for (const Rgba& p : Pixels(*fast)) {
    EXPECT_TRUE(p.r == 200 || p.r == 199) << p;
    EXPECT_TRUE(p.g == 100 || p.g == 99) << p;
    EXPECT_TRUE(p.a == 255 || p.a == 254) << p;
  }
}

// ---- "Fast"

// Radius x W <= 1 gives four zero-size footprints: the pixel itself, except
// on the first and last rows and columns, which the footprint clamps mix about
// half and half with their inner neighbours (row [10, 20, 30] gives
// [15, 20, 24]): the system's look, kept.
TEST_F(DefocusTest, FastWithASmallRadius) {
  auto input = fxtest::MakeImage(3, 3, [](int x, int) {
    const auto v = static_cast<std::uint8_t>(10 * (x + 1));
    return Rgba{v, v, v, 255};
  });
  auto out = Render(*input, 0.3, 0, kFast);
  ASSERT_TRUE(out);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(fxtest::PixelAt(*out, 0, y), (Rgba{15, 15, 15, 255}));
    EXPECT_EQ(fxtest::PixelAt(*out, 1, y), (Rgba{20, 20, 20, 255}));
    EXPECT_EQ(fxtest::PixelAt(*out, 2, y), (Rgba{24, 24, 24, 255}));
  }
  auto big = RandomImage(10, 8, 3);
  auto same = Render(*big, 0.1, 0, kFast);
  ASSERT_TRUE(same);
  for (int y = 1; y < 7; ++y)
    for (int x = 1; x < 9; ++x) EXPECT_EQ(fxtest::PixelAt(*same, x, y), fxtest::PixelAt(*big, x, y));
}

// Exact mean of one byte over [x0, x1] x [y0, y1], pixel (i, j) covering
// [i-1, i] x [j-1, j], with the corners first clamped as the table clamps them.
double BoxMean(const Image& img, double x0, double y0, double x1, double y1, int c) {
  const double xmax = img.Width - 2.0001, ymax = img.Height - 2.0001;
  x0 = std::clamp(x0, 0.0, xmax), x1 = std::clamp(x1, x0, xmax);
  y0 = std::clamp(y0, 0.0, ymax), y1 = std::clamp(y1, y0, ymax);
  double sum = 0;
  for (int j = 0; j < img.Height; ++j)
    for (int i = 0; i < img.Width; ++i) {
      const double cx = std::max(0.0, std::min(x1, double(i)) - std::max(x0, i - 1.0));
      const double cy = std::max(0.0, std::min(y1, double(j)) - std::max(y0, j - 1.0));
      sum += cx * cy * img.Pixel(i, j)[c];
    }
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST_F(DefocusTest, FastBlendsFourBoxes) {
  // R = 0.4 x 20 - 1 = 7: boxes (7, 3.5), (3.5, 7), (3.5, 3.5) and (1.75, 1.75),
  // heights over the pixel aspect 1.5, weighed 3, 3, 7 and 10 of 23; all of
  // area at most 100, where the table gives the exact coverage mean.
  auto input = RandomImage(20, 30, 4);
  input->Aspect = 1.5f;
  auto out = Render(*input, 0.4, 0, kFast);
  ASSERT_TRUE(out);
  // Pixels whose boxes the table's clamps leave whole.
  for (int y = 6; y <= 23; ++y) {
    for (int x = 8; x <= 11; ++x) {
      const double half[4][2] = {{7, 3.5}, {3.5, 7}, {3.5, 3.5}, {1.75, 1.75}};
      const int weight[4] = {3, 3, 7, 10};
      for (int c = 0; c < 4; ++c) {
        double blend = 0;
        for (int b = 0; b < 4; ++b) {
          const double hx = half[b][0], hy = half[b][1] / 1.5;
          blend += weight[b] * BoxMean(*input, x - hx - 0.5, y - hy - 0.5, x + hx - 0.5, y + hy - 0.5, c);
        }
        // Each box is truncated, then the blend: within one level below the exact blend.
        const int got = fxtest::Bytes(*out)[4 * (y * 20 + x) + c];
        EXPECT_LE(got, blend / 23 + 1e-3) << x << "," << y << " byte " << c;
        EXPECT_GE(got, blend / 23 - 2) << x << "," << y << " byte " << c;
      }
    }
  }
}

// ---- Sizes and values at the limits

TEST_F(DefocusTest, TinyImagesAndHugeRadii) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}};
  for (const auto& size : sizes) {
    auto input = RandomImage(size[0], size[1], 5);
    for (int quality : {kCorrect, kFast}) {
      for (int edges : {0, 1}) {
        for (double radius : {0.002, 0.5, 1e9}) {
          SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " quality " << quality << " edges " << edges
                                            << " radius " << radius);
          auto out = Render(*input, radius, edges, quality);
          ASSERT_TRUE(out);
        }
      }
    }
  }
  // A single pixel with duplicated edges is its own blur, whatever the radius.
  auto dot = fxtest::MakeImage(1, 1, Rgba{10, 20, 30, 40});
  for (int quality : {kCorrect, kFast}) {
    auto out = Render(*dot, 1e9, 1, quality);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PixelAt(*out, 0, 0), (Rgba{10, 20, 30, 40}));
  }
  // The radius is capped at the image's longest side: a huge one renders
  // promptly, and a constant image stays constant with duplicated edges.
  auto flat = fxtest::MakeImage(40, 30, Rgba{90, 90, 90, 255});
  auto capped = Render(*flat, 1e30, 1, kCorrect);
  ASSERT_TRUE(capped);
  EXPECT_EQ(fxtest::Bytes(*capped), fxtest::Bytes(*flat));
}

// ---- Bands, abort

TEST_F(DefocusTest, SamePictureForAnyBandCount) {
  auto input = RandomImage(23, 17, 6);
  input->Aspect = 0.8f;
  for (int quality : {kCorrect, kFast}) {
    for (int edges : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "quality " << quality << " edges " << edges);
      auto one = Render(*input, 0.15, edges, quality, fxtest::Sequential(1));
      ASSERT_TRUE(one);
      for (const auto& options : {fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(40), fxtest::RunOptions{}}) {
        auto out = Render(*input, 0.15, edges, quality, options);
        ASSERT_TRUE(out);
        EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one));
      }
    }
  }
}

TEST_F(DefocusTest, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto input = RandomImage(16, 12, 7);
  for (int quality : {kCorrect, kFast}) {
    auto full = Render(*input, 0.1, 1, quality, fxtest::Bands(4));
    ASSERT_TRUE(full);
    const long images = fxtest::LiveImages();
    // After 5 rows the first pass stops; after 20, the column pass of "Correct".
    for (long rows : quality == kCorrect ? std::vector<long>{5, 20} : std::vector<long>{5}) {
      SCOPED_TRACE(::testing::Message() << "quality " << quality << " rows " << rows);
      fxtest::RunOptions options = fxtest::Bands(4);
      options.abort_after_rows = rows;
      fxtest::RunResult aborted = defocus.Run(options);
      EXPECT_TRUE(aborted.ok) << aborted.error;
      EXPECT_EQ(aborted.image, nullptr);
      EXPECT_EQ(fxtest::LiveImages(), images);
      fxtest::RunResult next = defocus.Run(fxtest::Bands(4));
      ASSERT_TRUE(next.image);
      EXPECT_EQ(fxtest::Bytes(*next.image), fxtest::Bytes(*full));
    }
  }
}

// "Fast" allocates the table's record, then its sums; either failing ends
// the render with nothing handed over and nothing left allocated.
TEST_F(DefocusTest, AFailedTableAllocationHandsNothingOver) {
  auto input = RandomImage(16, 12, 8);
  auto full = Render(*input, 0.1, 1, kFast);
  ASSERT_TRUE(full);
  const long images = fxtest::LiveImages();
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    fxtest::FailNothrowAllocation(failing);
    fxtest::RunResult failed = defocus.Run(fxtest::Bands(4));
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_TRUE(failed.ok) << failed.error;
    EXPECT_EQ(failed.image, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  fxtest::FailNothrowAllocation(3);
  fxtest::RunResult next = defocus.Run(fxtest::Bands(4));
  fxtest::FailNothrowAllocation(0);
  ASSERT_TRUE(next.image);
  EXPECT_EQ(fxtest::Bytes(*next.image), fxtest::Bytes(*full));
}

}  // namespace

// ---- Pinned pictures: any change to the arithmetic shows here

TEST(DefocusPinned, HashesOfTheTestPicture) {
  struct Case {
    int quality;
    double radius;
    int edges;
    float aspect;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {kCorrect, 0.002, 0, 1, 16396395436883495370u},
      {kCorrect, 0.05, 0, 1, 15586180451055186161u},
      {kCorrect, 0.05, 1, 0.8f, 6806477275038465678u},
      {kCorrect, 0.3, 1, 1, 13928131339387794592u},
      {kFast, 0.002, 0, 1, 8811122923944949749u},
      {kFast, 0.05, 0, 1, 4533907592262830800u},
      {kFast, 0.05, 0, 0.8f, 11175929978757954072u},
      {kFast, 0.3, 0, 1, 18132079801834408090u},
  };
  for (const Case& c : cases) {
    auto input = fxtest::TestPicture(96, 64);
    input->Aspect = c.aspect;
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness defocus{"DefocusOp", "DefocusPlugIn"};
      defocus.Connect("Input", *input);
      defocus.Set("Radius", c.radius);
      defocus.Set("Duplicate edges", c.edges);
      defocus.Set("Filter quality", c.quality);
      auto result = defocus.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash)
          << "quality " << c.quality << " radius " << c.radius << " edges " << c.edges << " aspect " << c.aspect
          << ", " << bands << " bands";
    }
  }
}
