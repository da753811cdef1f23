#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame/operator_table.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "shared/line_kernel/line_kernel.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Random bytes from a generator of its own, below the poison byte.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::Generator gen(seed);
  return fxtest::MakeImage(width, height, [&](int, int) {
    auto byte = [&] { return static_cast<std::uint8_t>(gen.next() % kPoisonByte); };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

// The camera of one frame, as the panel shows it.
struct Camera {
  float x = 0.5f, y = 0.5f;  // "Center"
  float spin = 0;            // "Spin"
};

using Settings = std::vector<std::pair<const char*, double>>;

// One operator with its input.
struct Shaky {
  fxtest::OperatorHarness op{"ShakyOp", "ShakyPlugIn"};

  explicit Shaky(Image& input, const Settings& settings = {}) {
    op.Connect("Input image", input);
    for (const auto& [name, value] : settings) op.Set(name, value);
  }
  fxtest::RunOptions Options(int frame, int bands) const {
    return fxtest::RunOptions{.time = static_cast<double>(frame), .num_proc_zq = std::to_string(bands)};
  }
  // Frame `frame` with the camera held there; null when nothing was handed over.
  fxtest::ImagePtr Frame(int frame, Camera camera = {}, int bands = 3) { return Run(Options(frame, bands), camera); }
  fxtest::ImagePtr Run(const fxtest::RunOptions& options, Camera camera) {
    op.SetPoint("Center", camera.x, camera.y);
    op.Set("Spin", camera.spin);
    fxtest::RunResult result = op.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
};

// The sharp frame of a camera: the first render of a fresh operator.
fxtest::ImagePtr Sharp(Image& input, Camera camera, const Settings& settings = {}) {
  Shaky shaky(input, settings);
  return shaky.Frame(5, camera);
}

// What the blur of the move from `before` to `after` makes of the sharp
// frame: the line kernel of the movement's length (fractions of the width and
// height, times "Blur scale" and the zoom across the longer side) at the
// angle of the movement turned by the mean spin, run from the pixel along
// the stroke.
fxtest::ImagePtr Blurred(const Image& sharp, Camera before, Camera after, float blur_scale = 1, float zoom = 1) {
  const float dx = (1 - after.x) - (1 - before.x);
  const float dy = (1 - after.y) - (1 - before.y);
  const float length = std::hypot(dx, dy) * blur_scale * zoom;
  const double heading = std::atan2(dy / length, dx / length) * 57.29577950560105;
  const double phi = (-before.spin + -after.spin) / 2.0 + 180 + heading;
  const fx::LineKernel kernel = fx::BuildLineKernel(
      {length, static_cast<float>(180 - phi), std::max(sharp.Width, sharp.Height), false, sharp.Aspect});
  auto out = fxtest::MakeImage(sharp.Width, sharp.Height);
  fx::SweepRows(kernel.taps, sharp, *out, 0, sharp.Height, [] { return false; });
  return out;
}

std::vector<Rgba> Column(const Image& image, int x) {
  std::vector<Rgba> column;
  for (int y = 0; y < image.Height; ++y) column.push_back(fxtest::PixelAt(image, x, y));
  return column;
}

int MaxDifference(Rgba a, Rgba b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

// ---- Registration and inputs

TEST(ShakyRegistration, TableRowAndInputsAsThePanelShowsThem) {
  constexpr fx::OperatorInfo info = fx::OperatorInfoFor("ShakyPlugIn");
  EXPECT_EQ(info.class_id, 0x8001008Du);
  EXPECT_STREQ(info.name, "Shaky");
  EXPECT_STREQ(info.short_name, "Shk");
  EXPECT_STREQ(info.description, "For simulating camera shake");
  EXPECT_STREQ(info.package, "Tray10");
  EXPECT_EQ(info.order_code, 0x01011004u);

  fxtest::OperatorHarness shaky("ShakyOp", "ShakyPlugIn");
  EXPECT_EQ(shaky.Class().ClassId(), 0x8001008Du);
  const Operator& op = shaky.Op();
  ASSERT_EQ(op.Inputs().size(), 10u);
  Input* center = op.Inputs()[0].get();
  Input* spin = op.Inputs()[1].get();
  const auto zoom = TagList{InpPanelControl(SliderControl), InpLowLimit(0.01), InpHighLimit(1000), InpRangeLow(0.1),
                            InpRangeHigh(10),          InpDefault(1)};
  const auto button = TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)};
  struct Row {
    const char* label;
    const char* id;
    std::uint32_t type;
    TagList tags;
  };
  const Row rows[] = {
      {"Center", "Cent", PointType,
       TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.5), InpDefaultY(0.5),
               InpAttachedTo(spin)}},
      {"Spin", "Spin", NumberType,
       TagList{InpPanelControl(DialControl), InpViewControl(AngleControl), Tag10000005(3600), Tag10000064(450),
               InpAttachedTo(center), InpRangeLow(-360), InpRangeHigh(360), InpDefault(0)}},
      {"Zoom X", "ZooX", NumberType, zoom},
      {"Zoom Y", "ZooY", NumberType, zoom},
      {"Match Zooms", "Matc", NumberType, button},
      {"", "Edge", NumberType,
       TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"), InpComboEntry("Black edges"),
               InpComboEntry("Wrap edges")}},
      {"Blur scale", "Blur", NumberType,
       TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(10), InpDefault(1)}},
      {"Blend", "Blen", NumberType,
       TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1), InpDefault(0)}},
      {"Reset Shaky", "Rese", NumberType, button},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Input& in = *op.Inputs()[i];
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(in.Label(), rows[i].label);
    EXPECT_EQ(FourCCText(in.Id()), rows[i].id);
    EXPECT_EQ(in.Type(), rows[i].type);
    EXPECT_EQ(in.Tags(), rows[i].tags);
  }
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectImageInputAndOutput(op, "Input image", "Output image"));
}


// ---- The camera

// At rest every inner pixel resamples itself, whatever the edge mode. Row
// 0's footprint lies above the picture: with duplicated edges it is held to
// the first row, so it is the mean of input rows 0 and 1, truncated; black
// edges leave it transparent black; wrapped ones show the mean of the last
// two rows (within two levels: the wrapped pieces are mixed by area). Column
// W-2 and row H-2 come within a level (the sampler keeps its footprints off
// the last column and row); the edge columns and the bottom row are copies of
// their neighbours.
TEST(ShakyCamera, AtRestEveryInnerPixelResamplesItself) {
  auto input = RandomImage(7, 6, 3);
  const int w = 7, h = 6;
  for (int edge : {0, 1, 2}) {
    SCOPED_TRACE(edge);
    auto out = Sharp(*input, {}, {{"Edge", edge}});
    ASSERT_TRUE(out);
    for (int y = 1; y <= h - 3; ++y)
      for (int x = 1; x <= w - 3; ++x) EXPECT_EQ(fxtest::PixelAt(*out, x, y), fxtest::PixelAt(*input, x, y)) << x << "," << y;
    for (int x = 1; x <= w - 3; ++x) {
      const auto mean_of_rows = [&](int r) {
        const Rgba a = fxtest::PixelAt(*input, x, r), b = fxtest::PixelAt(*input, x, r + 1);
        const auto mean = [](int p, int q) { return static_cast<std::uint8_t>((p + q) / 2); };
        return Rgba{mean(a.r, b.r), mean(a.g, b.g), mean(a.b, b.b), mean(a.a, b.a)};
      };
      const Rgba expected = edge == 0 ? mean_of_rows(0) : edge == 1 ? Rgba{0, 0, 0, 0} : mean_of_rows(h - 2);
      EXPECT_LE(MaxDifference(fxtest::PixelAt(*out, x, 0), expected), edge == 2 ? 2 : 0) << x;
    }
    for (int y = 1; y <= h - 2; ++y)
      EXPECT_LE(MaxDifference(fxtest::PixelAt(*out, w - 2, y), fxtest::PixelAt(*input, w - 2, y)), 1) << y;
    for (int x = 1; x <= w - 2; ++x)
      EXPECT_LE(MaxDifference(fxtest::PixelAt(*out, x, h - 2), fxtest::PixelAt(*input, x, h - 2)), 1) << x;
    EXPECT_EQ(Column(*out, 0), Column(*out, 1));
    EXPECT_EQ(Column(*out, w - 1), Column(*out, w - 2));
    for (int x = 0; x < w; ++x) EXPECT_EQ(fxtest::PixelAt(*out, x, h - 1), fxtest::PixelAt(*out, x, h - 2));
  }
}

// A centre 3 pixels right of the middle shows the picture moved 3 pixels
// right; what comes in at the left is the mean of the first two columns (the
// footprints are held to the first column), transparent black, or the right
// side of the picture (which repeats every W-1 columns; the wrapped pieces
// are mixed by area, within two levels).
TEST(ShakyCamera, AnIntegerShiftMovesThePicture) {
  const int w = 64, h = 16;
  auto input = RandomImage(w, h, 5);
  const Camera shifted{0.5f + 3.0f / w, 0.5f};
  for (int edge : {0, 1, 2}) {
    SCOPED_TRACE(edge);
    auto out = Sharp(*input, shifted, {{"Edge", edge}});
    ASSERT_TRUE(out);
    for (int y = 1; y <= h - 3; ++y) {
      for (int x = 4; x <= w - 3; ++x)
        EXPECT_EQ(fxtest::PixelAt(*out, x, y), fxtest::PixelAt(*input, x - 3, y)) << x << "," << y;
      for (int x = 1; x <= 2; ++x) {
        const Rgba got = fxtest::PixelAt(*out, x, y);
        const Rgba a = fxtest::PixelAt(*input, 0, y), b = fxtest::PixelAt(*input, 1, y);
        const auto mean = [](int p, int q) { return static_cast<std::uint8_t>((p + q) / 2); };
        const Rgba expected = edge == 0   ? Rgba{mean(a.r, b.r), mean(a.g, b.g), mean(a.b, b.b), mean(a.a, b.a)}
                              : edge == 1 ? Rgba{0, 0, 0, 0}
                                          : fxtest::PixelAt(*input, x - 3 + w - 1, y);
        EXPECT_LE(MaxDifference(got, expected), edge == 2 ? 2 : 1) << x << "," << y;
      }
    }
  }
}

// A constant picture stays constant (within the level lost to truncation)
// under any turn, zoom, movement and blend with duplicated edges.
TEST(ShakyCamera, AConstantPictureStaysConstant) {
  const Rgba grey{120, 80, 200, 255};
  auto input = fxtest::MakeImage(40, 30, grey);
  struct Case {
    Camera before, after;
    Settings settings;
  };
  const Case cases[] = {
      {{}, {0.4f, 0.6f, 30}, {}},
      {{0.5f, 0.5f, 10}, {0.7f, 0.45f, -50}, {{"Zoom X", 0.3}, {"Zoom Y", 2.5}}},
      {{}, {0.55f, 0.5f, 5}, {{"Blend", 0.5}, {"Blur scale", 4}}},
      {{}, {0.2f, 0.9f, 200}, {{"Zoom X", 7}, {"Zoom Y", 0.05}, {"Blend", 0.25}}},
  };
  for (const Case& c : cases) {
    Shaky shaky(*input, c.settings);
    ASSERT_TRUE(shaky.Frame(1, c.before));
    auto out = shaky.Frame(2, c.after);
    ASSERT_TRUE(out);
    for (int y = 0; y < out->Height; ++y)
      for (int x = 0; x < out->Width; ++x) ASSERT_LE(MaxDifference(fxtest::PixelAt(*out, x, y), grey), 1) << x << "," << y;
  }
}

// On pixels twice as high as wide, a quarter turn turns the picture as it is
// seen: one row down the output is two columns across the input.
TEST(ShakyCamera, TheTurnFollowsThePixelAspect) {
  const int w = 64, h = 32;
  fxtest::ImagePtr input(new Image(w, h, 1.0f, 2.0f));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fxtest::SetPixel(*input, x, y, Rgba{static_cast<std::uint8_t>(3 * x), 0, 0, 255});
  auto out = Sharp(*input, {0.5f, 0.5f, 90});
  ASSERT_TRUE(out);
  for (int y = 6; y < h - 6; ++y)
    for (int x = 8; x < w - 8; ++x) {
      const double column = w / 2.0 - 2 * (y - h / 2.0);  // the source column shown at (x, y)
      EXPECT_NEAR(fxtest::PixelAt(*out, x, y).r, 3 * (column - 1), 2.0) << x << "," << y;
    }
}

// ---- The motion blur

// A frame after a move is its sharp frame swept along the movement: the
// line kernel of the move's length at the movement's angle turned by the
// mean of the two spins, from the pixel toward (cos, sin).
TEST(ShakyBlur, TheSharpFrameSweptAlongTheMovement) {
  struct Case {
    const char* what;
    int width, height;
    Camera before, after;
    Settings settings;
    float blur_scale = 1, zoom = 1;
  };
  const Case cases[] = {
      {"across", 48, 32, {}, {0.56f, 0.5f}, {}},
      {"diagonally under a held spin", 48, 32, {0.5f, 0.5f, 30}, {0.45f, 0.58f, 30}, {}},
      {"while turning, tall, by Zoom Y", 24, 40, {0.5f, 0.5f, -10}, {0.53f, 0.47f, 25},
       {{"Zoom X", 3}, {"Zoom Y", 1.5}, {"Blur scale", 2}}, 2, 1.5},
      {"wide, by Zoom X, black edges", 40, 24, {0.5f, 0.5f}, {0.5f, 0.42f, 5},
       {{"Zoom X", 0.7}, {"Zoom Y", 1.5}, {"Edge", 1}}, 1, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto input = RandomImage(c.width, c.height, 9);
    Shaky shaky(*input, c.settings);
    ASSERT_TRUE(shaky.Frame(1, c.before));
    auto out = shaky.Frame(2, c.after);
    auto sharp = Sharp(*input, c.after, c.settings);
    ASSERT_TRUE(out && sharp);
    EXPECT_NE(fxtest::Bytes(*out), fxtest::Bytes(*sharp));
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*Blurred(*sharp, c.before, c.after, c.blur_scale, c.zoom)));
  }
}

// A bright dot on black, the camera moved: the blurred dot's centre of
// brightness lies halfway between where the dot was and where it is, so the
// streak trails behind the motion as the picture shows it, also when the
// camera is turned.
TEST(ShakyBlur, TheStreakTrailsBehindTheDot) {
  const int n = 48;
  auto input = fxtest::MakeImage(n, n, [](int x, int y) {
    return std::abs(x - 24) <= 1 && std::abs(y - 24) <= 1 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  });
  const auto centre = [](const Image& image) {
    double sx = 0, sy = 0, total = 0;
    for (int y = 0; y < image.Height; ++y)
      for (int x = 0; x < image.Width; ++x) {
        const double v = fxtest::PixelAt(image, x, y).r;
        sx += v * x, sy += v * y, total += v;
      }
    return std::pair{sx / total, sy / total};
  };
  struct Case {
    Camera before, after;
  };
  const Case cases[] = {
      {{0.5f, 0.5f}, {0.5f + 8.0f / n, 0.5f}},
      {{0.5f, 0.5f, 90}, {0.5f + 8.0f / n, 0.5f, 90}},
      {{0.5f, 0.5f, -40}, {0.5f - 6.0f / n, 0.5f + 6.0f / n, -40}},
      {{0.5f, 0.5f, 10}, {0.5f, 0.5f - 8.0f / n, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before.spin << " to " << c.after.spin);
    Shaky shaky(*input);
    ASSERT_TRUE(shaky.Frame(1, c.before));
    auto out = shaky.Frame(2, c.after);
    ASSERT_TRUE(out);
    const auto [x0, y0] = centre(*Sharp(*input, c.before));
    const auto [x1, y1] = centre(*Sharp(*input, c.after));
    const auto [x, y] = centre(*out);
    EXPECT_GT(std::hypot(x1 - x0, y1 - y0), 7);
    EXPECT_NEAR(x, (x0 + x1) / 2, 1.0);
    EXPECT_NEAR(y, (y0 + y1) / 2, 1.0);
  }
}

// When the picture blurs: only after a move since the frame rendered before,
// never on frame 0, on a frame rendered first, on a frame rendered again at
// the same camera, for a camera that stays, or with Blend 1 or more.
TEST(ShakyBlur, OnlyAMoveSinceThePreviousRenderBlurs) {
  auto input = RandomImage(32, 24, 4);
  const Camera a{}, b{0.56f, 0.47f, 4};
  struct Step {
    int frame;
    Camera camera;
    bool blurred;
  };
  struct Case {
    const char* what;
    Settings settings;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a sequence", {}, {{0, a, false}, {1, b, true}, {2, b, false}, {3, a, true}}},
      {"frame 0 starts from rest", {}, {{4, a, false}, {0, b, false}, {1, b, false}, {2, a, true}}},
      {"a frame rendered again", {}, {{5, a, false}, {6, b, true}, {6, b, false}}},
      {"the first render", {}, {{7, b, false}}},
      {"Blend 1", {{"Blend", 1}}, {{1, a, false}, {2, b, false}}},
      {"Blend 3", {{"Blend", 3}}, {{1, a, false}, {2, b, false}}},
      {"no blur scale", {{"Blur scale", 0}}, {{1, a, false}, {2, b, false}}},
  };
  for (const Case& c : cases) {
    Shaky shaky(*input, c.settings);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(::testing::Message() << c.what << ", step " << i);
      auto out = shaky.Frame(step.frame, step.camera);
      auto sharp = Sharp(*input, step.camera, c.settings);
      ASSERT_TRUE(out && sharp);
      EXPECT_EQ(fxtest::Bytes(*out) != fxtest::Bytes(*sharp), step.blurred);
    }
  }
}

// Blend 0 is the blur alone; between 0 and 1 each byte mixes the sharp and
// the blurred frame in 12-bit steps, the sharp one weighted trunc(Blend x 4096).
TEST(ShakyBlur, BlendMixesTheSharpFrameBackIn) {
  auto input = RandomImage(30, 20, 12);
  const Camera a{}, b{0.45f, 0.55f, -3};
  auto sharp = Sharp(*input, b);
  auto blurred = Blurred(*sharp, a, b);
  for (double blend : {0.0, 0.5, 0.3, 0.9999}) {
    SCOPED_TRACE(blend);
    Shaky shaky(*input, {{"Blend", blend}});
    ASSERT_TRUE(shaky.Frame(1, a));
    auto out = shaky.Frame(2, b);
    ASSERT_TRUE(out);
    const int c = static_cast<int>(static_cast<float>(blend) * 4096);
    const std::vector<std::uint8_t> s = fxtest::Bytes(*sharp), m = fxtest::Bytes(*blurred), o = fxtest::Bytes(*out);
    ASSERT_EQ(o.size(), s.size());
    for (std::size_t i = 0; i < o.size(); ++i) ASSERT_EQ(o[i], (c * s[i] + (4096 - c) * m[i]) >> 12) << i;
  }
}

// ---- Failures

// An aborted render, or one that runs out of memory for its tables or maps,
// hands nothing over, leaks nothing and leaves the previous camera as it
// was: the next frame blurs from the last completed render's camera. An
// aborted or failed first render leaves the next one a first render.
TEST(ShakyFailures, NothingHandedOverAndThePreviousCameraKept) {
  auto input = RandomImage(32, 24, 21);
  const Camera a{}, b{0.53f, 0.45f, 6}, c{0.45f, 0.5f, -6};
  auto blurred = Blurred(*Sharp(*input, c), a, c);
  auto sharp = Sharp(*input, c);
  const long images = fxtest::LiveImages();
  const long values = fxtest::LiveParameters();
  struct Failure {
    long abort_after_rows;
    int failing_allocation;
  };
  std::vector<Failure> failures;
  for (long rows : {0L, 3L, 10L, 40L, 52L, 60L, 76L}) failures.push_back({rows, 0});
  for (int n : {1, 2, 3, 4, 5}) failures.push_back({-1, n});
  for (const Failure& f : failures) {
    SCOPED_TRACE(::testing::Message() << "abort after " << f.abort_after_rows << " rows, allocation "
                                      << f.failing_allocation);
    for (bool first : {false, true}) {
      // A first render does not blur: its passes test 53 rows (the table's
      // 3 + 3 bands, 24 map rows, 23 resampled rows), the blur 24 more.
      if (first && f.abort_after_rows >= 53) continue;
      Shaky shaky(*input);
      if (!first) {
        ASSERT_TRUE(shaky.Frame(1, a));
      }
      fxtest::RunOptions options = shaky.Options(2, 3);
      options.abort_after_rows = f.abort_after_rows;
      fxtest::FailNothrowAllocation(f.failing_allocation);
      EXPECT_EQ(shaky.Run(options, b), nullptr);
      EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
      fxtest::FailNothrowAllocation(0);
      EXPECT_EQ(fxtest::LiveImages(), images);
      EXPECT_EQ(fxtest::LiveParameters(), values);
      auto next = shaky.Frame(3, c);
      ASSERT_TRUE(next);
      EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(first ? *sharp : *blurred)) << first;
    }
  }
}

// ---- Bands

// The same frames for any band count, one band per row included (the bottom
// row is copied from the row above it after all bands are done).
TEST(ShakyBands, TheSameFramesForAnyBandCount) {
  auto input = fxtest::TestPicture(37, 23);
  const Camera cameras[] = {{0.5f, 0.5f, 0}, {0.47f, 0.56f, 12}, {0.58f, 0.49f, -7}, {0.58f, 0.49f, -7}};
  const Settings settings[] = {
      {},
      {{"Edge", 2}, {"Zoom X", 0.8}, {"Zoom Y", 1.3}, {"Blend", 0.3}},
      {{"Edge", 1}, {"Blur scale", 3}},
  };
  for (const Settings& s : settings) {
    std::vector<std::vector<std::uint8_t>> reference;
    for (int bands : {1, 3, 7, 23}) {
      SCOPED_TRACE(bands);
      Shaky shaky(*input, s);
      for (std::size_t i = 0; i < std::size(cameras); ++i) {
        auto out = shaky.Frame(static_cast<int>(i) + 1, cameras[i], bands);
        ASSERT_TRUE(out);
        EXPECT_EQ(fxtest::PoisonPixels(*out), 0);
        if (bands == 1) {
          reference.push_back(fxtest::Bytes(*out));
        } else {
          EXPECT_EQ(fxtest::Bytes(*out), reference[i]) << "frame " << i + 1;
        }
      }
    }
  }
}

// The record is the standard one (class id, the host's state, 0, "EndC"):
// the previous camera is not saved, so a reloaded operator's first frame is
// sharp wherever the camera was before.
TEST(ShakyRecord, ThePreviousCameraIsNotSaved) {
  auto input = RandomImage(20, 16, 30);
  Shaky shaky(*input);
  ASSERT_TRUE(shaky.Frame(1, {}));
  ASSERT_TRUE(shaky.Frame(2, {0.45f, 0.55f}));
  std::uint32_t result = 0;
  const std::vector<std::uint8_t> record = shaky.op.Save(&result);
  EXPECT_EQ(result, 1u);
  ASSERT_NO_FATAL_FAILURE(fxtest::ExpectRecordLayout(record, 0x8001008Du));
  const fxtest::LoadResult loaded = shaky.op.Load(record);
  ASSERT_TRUE(loaded.op) << loaded.error;
  EXPECT_EQ(loaded.bytes_left, 0u);
  shaky.op.Reload(record);
  shaky.op.Connect("Input image", *input);
  const Camera moved{0.56f, 0.42f, 8};
  auto out = shaky.Frame(3, moved);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*Sharp(*input, moved)));
}

// ---- Buttons

// "Match Zooms" sets "Zoom Y" to the "Zoom X" the last render read (1 before
// any render), not a value changed since; "Reset Shaky" puts the defaults
// back in panel order, "Center" as a point. Each is one undo step; a busy
// document drops the notification.
TEST(ShakyNotify, MatchZoomsAndResetAreOneUndoStepEach) {
  auto input = RandomImage(12, 10, 2);
  Shaky shaky(*input);
  fxtest::OperatorHarness& op = shaky.op;
  op.Change("Match Zooms", 1, 2.5);
  EXPECT_THAT(op.Doc().Log(), ElementsAre("SetValueAt Match Zooms 1 @2.5 flag 1", "StartUndo Match Zooms",
                                          "SetValueAt Zoom Y 1 @2.5 flag 1", "EndUndo 1",
                                          "NotifyChanged Match Zooms @2.5"));

  op.Set("Zoom X", 2.75);
  ASSERT_TRUE(shaky.Frame(1));
  op.Set("Zoom X", 4);
  op.Doc().ClearLog();
  op.Change("Match Zooms", 1, 3);
  EXPECT_THAT(op.Doc().Log(), ElementsAre("SetValueAt Match Zooms 1 @3 flag 1", "StartUndo Match Zooms",
                                          "SetValueAt Zoom Y 2.75 @3 flag 1", "EndUndo 1",
                                          "NotifyChanged Match Zooms @3"));
  EXPECT_EQ(op.In("Zoom Y").NumberAt(3), 2.75);

  op.Doc().ClearLog();
  const std::size_t steps = op.Doc().UndoSteps().size();
  op.Change("Reset Shaky", 1, 4);
  const std::vector<std::string> values = {"Center 0.5,0.5", "Spin 0", "Zoom X 1", "Zoom Y 1", " 0", "Blur scale 1",
                                           "Blend 0"};
  std::vector<std::string> log = {"SetValueAt Reset Shaky 1 @4 flag 1", "StartUndo Reset Shaky"};
  for (const std::string& v : values) log.push_back("SetValueAt " + v + " @4 flag 1");
  log.push_back("EndUndo 1");
  log.push_back("NotifyChanged Reset Shaky @4");
  EXPECT_THAT(op.Doc().Log(), ElementsAreArray(log));
  ASSERT_EQ(op.Doc().UndoSteps().size(), steps + 1);
  const CPipelineDoc::UndoStep& step = op.Doc().UndoSteps().back();
  EXPECT_EQ(step.label, "Reset Shaky");
  EXPECT_FALSE(step.open);
  ASSERT_EQ(step.changes.size(), values.size());
  EXPECT_EQ(step.changes[0].type, PointType);
  EXPECT_EQ(FourCCText(step.changes[4].id), "Edge");

  op.Doc().ClearLog();
  op.Doc().DocumentBusy = 1;
  op.Change("Reset Shaky", 1, 5);
  op.Change("Match Zooms", 1, 5);
  EXPECT_THAT(op.Doc().Log(),
              ElementsAre("SetValueAt Reset Shaky 1 @5 flag 1", "SetValueAt Match Zooms 1 @5 flag 1"));
  op.Doc().DocumentBusy = 0;
}

// ---- Odd pictures and values

// Pictures too small for inner pixels resample as copies of their input,
// wherever the camera stands; a move still blurs them. Everything else gets
// a written picture of any size and edge mode.
TEST(ShakyOdd, TinyPicturesAndOddValuesGiveWrittenPictures) {
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 7}, {7, 1}, {3, 2}, {2, 3}, {3, 3}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    auto input = RandomImage(w, h, 7);
    for (int edge : {0, 1, 2}) {
      SCOPED_TRACE(edge);
      Shaky shaky(*input, {{"Edge", edge}, {"Blend", 0.5}});
      auto first = shaky.Frame(3, Camera{0.7f, 0.2f, 30});
      auto moved = shaky.Frame(4, Camera{0.3f, 0.8f, 45});
      ASSERT_TRUE(first && moved);
      EXPECT_EQ(fxtest::PoisonPixels(*first), 0);
      EXPECT_EQ(fxtest::PoisonPixels(*moved), 0);
      if (w < 3 || h < 2) {
        EXPECT_EQ(fxtest::Bytes(*first), fxtest::Bytes(*input));
      }
    }
  }
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Settings odd[] = {
      {{"Zoom X", 0}, {"Zoom Y", 0}},
      {{"Zoom X", -3}, {"Zoom Y", 1e300}},
      {{"Zoom X", nan}, {"Blur scale", nan}},
      {{"Blur scale", 1e30}, {"Blend", -2}},
      {{"Blur scale", inf}, {"Blend", nan}},
      {{"Edge", 9}, {"Spin", 1e20}},
      {{"Edge", -4}, {"Spin", nan}},
  };
  auto input = RandomImage(24, 18, 8);
  for (const Settings& s : odd) {
    Shaky shaky(*input, s);
    for (const Camera& camera : {Camera{}, Camera{0.1f, 0.9f}, Camera{1e30f, -1e30f}, Camera{NAN, 0.5f}}) {
      fxtest::RunResult r = shaky.op.Run(shaky.Options(2, 3));
      ASSERT_TRUE(r.image) << r.error;
      EXPECT_EQ(fxtest::PoisonPixels(*r.image), 0);
      shaky.op.SetPoint("Center", camera.x, camera.y);
    }
  }
}

}  // namespace

// The picture at the defaults (at rest) and of a turned,
// zoomed camera that moved since the frame before, blended a little, with
// wrapped edges, pinned so that speed work cannot change it unnoticed; the
// same for 1 and 7 bands.
TEST(ShakyPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    const char* what;
    Settings settings;
    Camera before, after;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"defaults", {}, {}, {}, 1712618707218821814u},
      {"a shake",
       {{"Zoom X", 1.25}, {"Zoom Y", 1.4}, {"Edge", 2}, {"Blur scale", 1.5}, {"Blend", 0.2}},
       {0.5f, 0.5f, 5},
       {0.46f, 0.55f, 15},
       3916161129683083631u},
  };
  for (const Case& c : cases) {
    for (int bands : {1, 7}) {
      Shaky shaky(*input, c.settings);
      ASSERT_TRUE(shaky.Frame(1, c.before, bands));
      auto out = shaky.Frame(2, c.after, bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << c.what << ", " << bands << " bands";
    }
  }
}
