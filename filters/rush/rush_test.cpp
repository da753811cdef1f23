/*
 * Renders small images through the Rush operator in the test harness and checks the pixels against
 * hand-worked means, the input itself or a second render. The picture tests go through the
 * fixture's Render, which writes a Settings to the operator's inputs, runs it and returns the
 * image. Where a line's path is known, Sample gives each position recognisable bytes and MeanOf
 * averages the positions the line visits. Elsewhere RandomImage supplies repeatable noise for
 * whole-picture comparisons. Input values stay on the harness between runs of one test, and the
 * abort test depends on that.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;

// The defaults equal the panel's, so a test names just the values it changes. Designated
// initialisers must follow the declaration order, so moving a field breaks the tests that name
// several.
struct Settings {
  // Fractions of the image's width and height: 0.5 across 20 pixels puts the centre at x = 10.
  float centre_x = 0.5f, centre_y = 0.5f;
  // In units of half the image's width: 10 / 23.0 on a 23-pixel image clears 5 pixels around the
  // centre.
  double radius = 0.1;
  // Share of the way to the centre that a line covers: 1 reaches it, 0 leaves a copy, and a
  // negative value walks away from it.
  double speed = 0.1;
  // Index of the combo entry, not a sample count: 3 is the entry "64 samples" and samples the line
  // on a grid 8 times finer.
  int oversampling = 0;
};

// GoogleTest builds a new fixture for each test, so no input value carries over from one test to
// the next.
struct RushTest : ::testing::Test {
  fxtest::OperatorHarness rush{"RushOp", "RushPlugIn"};

  // Sets all five inputs on each call, so an earlier render cannot leak a value into this one.
  // Three bands by default means ordinary tests also cross band borders.
  fxtest::ImagePtr Render(Image& input, const Settings& s, const fxtest::RunOptions& options = fxtest::Bands(3)) {
    rush.Connect("Input", input);
    rush.SetPoint("Center", s.centre_x, s.centre_y);
    rush.Set("Clear area radius", s.radius);
    rush.Set("Speed", s.speed);
    rush.Set("Oversampling", s.oversampling);
    fxtest::RunResult result = rush.Run(options);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the image may be null, so callers assert the result before reading pixels.
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.image);
    // A member of a local is not moved implicitly on return, so the move has to be written out.
    return std::move(result.image);
  }
};

// The same seed gives the same picture, which keeps the "must differ" checks repeatable. The
// braces in Rgba{...} fix the order of the four draws from left to right.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::srand(seed);
  return fxtest::MakeImage(width, height, [](int, int) {
    auto byte = [] { return static_cast<std::uint8_t>(crt::rand() & 0xFF); };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

// Pixel i of a row or column fixture: every channel distinct.
Rgba Sample(int i) {
  // The casts wrap modulo 256, so larger indices still give defined bytes: i = 3 gives v = 104 and
  // the pixel (104, 151, 56, 167), the third being 312 - 256.
  const int v = 17 + 29 * i;
  return Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(3 * v),
              static_cast<std::uint8_t>(200 - 11 * i)};
}

// The integer mean of the fixture's samples at these indices.
Rgba MeanOf(const std::vector<int>& indices) {
  // Sums the bytes after wrapping, as a filter reading the image would see them. An index listed
  // twice counts twice, which is how fixtures express repeated samples.
  int sum[4] = {0, 0, 0, 0};
  for (int i : indices) {
    const Rgba p = Sample(i);
    sum[0] += p.r;
    sum[1] += p.g;
    sum[2] += p.b;
    sum[3] += p.a;
  }
  // The division truncates: for {14, 13, 7} the alphas 46 + 57 + 123 = 226 give 75. The list must
  // not be empty, or this divides by zero.
  const int n = static_cast<int>(indices.size());
  return Rgba{static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
              static_cast<std::uint8_t>(sum[2] / n), static_cast<std::uint8_t>(sum[3] / n)};
}

std::vector<int> Span(int from, int to) {  // from..to inclusive, either way
  std::vector<int> r;
  // The end test comes after the push, so both ends are included and from == to gives one index.
  // Span(19, 15) yields 19, 18, 17, 16, 15.
  for (int i = from;; i += from <= to ? 1 : -1) {
    r.push_back(i);
    if (i == to) break;
  }
  return r;
}

// Swaps the sizes along with the coordinates; the pixel aspect is not carried over.
fxtest::ImagePtr Transposed(const Image& in) {
  return fxtest::MakeImage(in.Height, in.Width, [&](int x, int y) { return fxtest::PixelAt(in, y, x); });
}

// ---- Registration and panel

TEST_F(RushTest, RegistrationAndPanel) {
  // The id also opens the saved record, checked at the end of this test, so changing it would
  // break loading what was saved before.
  EXPECT_EQ(rush.Class().ClassId(), 0x80010072u);
  Operator& op = rush.Op();
  // Must stop the test on failure, since the lines below index the list up to 4.
  ASSERT_EQ(op.Inputs().size(), 5u);
  Input& centre = *op.Inputs()[0];
  Input& radius = *op.Inputs()[1];
  EXPECT_EQ(centre.Label(), "Center");
  EXPECT_EQ(centre.Id(), 0x746E65C3u);
  EXPECT_EQ(centre.Type(), PointType);
  // Centre and radius refer to each other by address, so the tags are compared with the very
  // objects in the input list.
  EXPECT_EQ(centre.Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                    InpDefaultX(0.5), InpDefaultY(0.5), InpAttachedTo(&radius)}));
  EXPECT_EQ(radius.Label(), "Clear area radius");
  EXPECT_EQ(radius.Id(), FourCC("ClrR"));
  EXPECT_EQ(radius.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(2), InpDefault(0.1),
                                    InpViewControl(CircleControl), InpAttachedTo(&centre)}));
  const Input& speed = *op.Inputs()[2];
  EXPECT_EQ(speed.Label(), "Speed");
  EXPECT_EQ(speed.Id(), FourCC("Spee"));
  EXPECT_EQ(speed.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(-2), InpRangeHigh(2), InpDefault(0.1)}));
  const Input& oversampling = *op.Inputs()[3];
  EXPECT_EQ(oversampling.Label(), "Oversampling");
  EXPECT_EQ(oversampling.Id(), FourCC("OvrS"));
  EXPECT_EQ(oversampling.Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("1 sample"), InpComboEntry("4 samples"),
                     InpComboEntry("16 samples"), InpComboEntry("64 samples")}));
  EXPECT_EQ(op.Inputs()[4]->Label(), "Input");
  EXPECT_EQ(op.Inputs()[4]->Id(), 0x01706EC9u);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  // The centre's tags need the radius input's address, which exists after that input is added;
  // hence "SetAttrs Center" follows "AddInput Clear area radius".
  EXPECT_THAT(op.ConstructionLog(),
              ::testing::ElementsAre("AddInput Center", "AddInput Clear area radius", "SetAttrs Center",
                                     "AddInput Speed", "AddInput Oversampling", "AddInput Input", "AddOutput Output"));

  const auto record = rush.Save();
  ASSERT_GE(record.size(), 4u);
  // The class id 0x80010072 with its lowest byte first.
  EXPECT_THAT(std::vector<std::uint8_t>(record.begin(), record.begin() + 4), ::testing::ElementsAre(0x72, 0, 1, 0x80));
  fxtest::LoadResult loaded = rush.Load(record);
  EXPECT_NE(loaded.op, nullptr) << loaded.error;
  // Loading has to consume exactly what Save wrote; a leftover byte would mean the two disagree
  // about the format.
  EXPECT_EQ(loaded.bytes_left, 0u);
}

// ---- Copies

TEST_F(RushTest, ZeroSpeedAndTheClearAreaCopy) {
  auto input = RandomImage(23, 17, 1);
  // Entry 4 lies past the combo's last entry, 3, and has to keep copies exact as well.
  for (int oversampling : {0, 3, 4}) {
    for (float aspect : {1.0f, 2.0f, 0.5f}) {
      SCOPED_TRACE(::testing::Message() << "oversampling " << oversampling << " aspect " << aspect);
      input->Aspect = aspect;
      auto still = Render(*input, {.speed = 0, .oversampling = oversampling});
      ASSERT_TRUE(still);
      EXPECT_EQ(fxtest::Bytes(*still), fxtest::Bytes(*input));
      // Rc = 1.5 W covers every pixel.
      auto clear = Render(*input, {.radius = 3, .speed = 1.5, .oversampling = oversampling});
      ASSERT_TRUE(clear);
      EXPECT_EQ(fxtest::Bytes(*clear), fxtest::Bytes(*input));
    }
  }
  // Within the clear radius (distance <= Rc = 5) pixels are copies; the
  // centre pixel is a copy even with no clear area.
  input->Aspect = 1;
  // The centre lands on pixel (10, 8), and the radius is 10 / 23 x 23 / 2 = 5 pixels. With the
  // aspect back at 1, plain hypot below measures the same distance.
  auto blurred = Render(*input, {.centre_x = 10 / 23.0f, .centre_y = 8 / 17.0f, .radius = 10 / 23.0, .speed = 1});
  auto centred = Render(*input, {.centre_x = 10 / 23.0f, .centre_y = 8 / 17.0f, .radius = 0, .speed = 1});
  ASSERT_TRUE(blurred && centred);
  for (int y = 0; y < 17; ++y) {
    for (int x = 0; x < 23; ++x) {
      const double d = std::hypot(x - 10.0, y - 8.0);
      SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
      // Distances between 4.9 and 7 are not checked, so rounding at the edge cannot decide the
      // test: (13, 12) lies at exactly 5.
      if (d <= 4.9) {
        EXPECT_EQ(fxtest::PixelAt(*blurred, x, y), fxtest::PixelAt(*input, x, y));
      } else if (d >= 7) {
        EXPECT_NE(fxtest::PixelAt(*blurred, x, y), fxtest::PixelAt(*input, x, y));
      }
    }
  }
  EXPECT_EQ(fxtest::PixelAt(*centred, 10, 8), fxtest::PixelAt(*input, 10, 8));
}

// ---- Fixtures

TEST_F(RushTest, LineFixtures) {
  struct Case {
    const char* what;
    int width, height;
    float aspect;
    Settings settings;
    // Returning none skips the pixel, so a case can pin just the positions whose path was worked
    // out.
    std::function<std::optional<Rgba>(int i)> expected;  // pixel i along the row or column; none: not pinned
  };
  const Case cases[] = {
      // Centre (0, 0), speed 1: every pixel walks to the centre, so it is
      // the mean of the pixels from the start up to itself.
      {"prefix means", 9, 1, 1, {.centre_x = 0, .centre_y = 0, .radius = 0, .speed = 1},
       [](int i) { return MeanOf(Span(0, i)); }},
      // A grid 8 times finer: the pixel's own sample, then 8 of each
      // pixel down to the first.
      {"64 samples", 9, 1, 1, {.centre_x = 0, .centre_y = 0, .radius = 0, .speed = 1, .oversampling = 3},
       [](int i) {
         // Braces make a list holding the one index i, not i elements. Pixel 2 gives 2, eight
         // times 1 and eight times 0: 17 samples, or 8 x 2 steps plus the start.
         std::vector<int> along{i};
         for (int j = i - 1; j >= 0; --j) along.insert(along.end(), 8, j);
         return MeanOf(along);
       }},
      // Away from the centre: pixel i walks to 2i, past the end, where the
      // last pixel repeats.
      {"negative speed", 5, 1, 1, {.centre_x = 0, .centre_y = 0, .radius = 0, .speed = -1},
       [](int i) {
         std::vector<int> along;
         // The clamp to 4 stands for the repeated last pixel: i = 3 gives 3, 4, 4, 4.
         for (int j = i; j <= 2 * i; ++j) along.push_back(std::min(j, 4));
         return MeanOf(along);
       }},
      // Centre at x = 10, speed 0.5: ceil makes the two sides differ; pixel
      // 1 walks 5 steps to 6, pixel 19 only 4 to 15.
      {"sides differ", 20, 1, 1, {.centre_x = 0.5f, .centre_y = 0, .radius = 0, .speed = 0.5},
       [](int i) {
         // ceil rounds towards positive: (10 - 1) x 0.5 = 4.5 becomes 5, while (10 - 19) x 0.5 =
         // -4.5 becomes -4. The returns spell out optional because a lambda's return types must
         // agree.
         if (i == 1) return std::optional{MeanOf(Span(1, 6))};
         if (i == 19) return std::optional{MeanOf(Span(19, 15))};
         return std::optional<Rgba>{};
       }},
      // Aspect 2, centre row 6: pixel 3 measures dy = -6 and walks
      // ceil(4.5) / 2 = 2.5, so 2 rows; pixel 7 walks ceil(-1.5) / 2 = -0.5,
      // no row.
      {"aspect", 1, 8, 2, {.centre_x = 0, .centre_y = 0.75f, .radius = 0, .speed = 0.75},
       [](int i) { return i == 3 ? MeanOf(Span(3, 5)) : i == 7 ? std::optional{Sample(7)} : std::nullopt; }},
      // Beyond any length the image can show, a line keeps its direction and
      // is cut to W + H steps: pixel i walks from i to i - 10.
      {"capped", 9, 1, 1, {.centre_x = 0, .centre_y = 0, .radius = 0, .speed = 1e30},
       [](int i) {
         std::vector<int> along = Span(i, 0);
         // Pads the line to 11 samples, the start plus W + H = 10 steps: pixel 3 has 3, 2, 1, 0
         // and then seven more zeros for the part beyond the edge.
         along.insert(along.end(), 10 - i, 0);
         return MeanOf(along);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fixtures are one pixel thick, so a height of 1 means i runs along x; otherwise it runs along
    // y.
    const bool row = c.height == 1;
    auto input = fxtest::MakeImage(c.width, c.height, [&](int x, int y) { return Sample(row ? x : y); });
    input->Aspect = c.aspect;
    auto out = Render(*input, c.settings);
    ASSERT_TRUE(out);
    for (int i = 0; i < (row ? c.width : c.height); ++i) {
      if (const std::optional<Rgba> expected = c.expected(i)) {
        EXPECT_EQ(fxtest::PixelAt(*out, row ? i : 0, row ? 0 : i), *expected) << "pixel " << i;
      }
    }
  }
}

TEST_F(RushTest, TheMinorAxisStepsOnlyPastTheMidpoint) {
  // From (4, 2) toward the centre (0, 0) at speed 0.6 the line runs to
  // (2, 1): ceil(-2.4), ceil(-1.2). The error reaches 0 exactly after the
  // first step, which does not yet step the row.
  auto input = fxtest::MakeImage(5, 3, [](int x, int y) { return Sample(5 * y + x); });
  auto out = Render(*input, {.centre_x = 0, .centre_y = 0, .radius = 0, .speed = 0.6});
  ASSERT_TRUE(out);
  // Index 5y + x: 14 is (4, 2), 13 is (3, 2) and 7 is (2, 1). Stepping the row on the tie would
  // visit (3, 1), index 8, in place of 13.
  EXPECT_EQ(fxtest::PixelAt(*out, 4, 2), MeanOf({14, 13, 7}));
}

// Holds because the image is square and each case has centre_x == centre_y, so swapping the axes
// leaves the settings unchanged. It catches x and y being treated differently, for instance in
// rounding or in choosing the major axis.
TEST_F(RushTest, TransposingASquareImageCommutes) {
  auto input = RandomImage(31, 31, 2);
  auto transposed = Transposed(*input);
  const Settings settings[] = {
      {.centre_x = 0.3f, .centre_y = 0.3f, .radius = 0.05, .speed = 0.3},
      {.centre_x = 0.7f, .centre_y = 0.7f, .radius = 0, .speed = 1.5, .oversampling = 2},
      {.centre_x = 0.5f, .centre_y = 0.5f, .radius = 0.2, .speed = -0.7, .oversampling = 1},
      {.centre_x = -0.4f, .centre_y = -0.4f, .radius = 0, .speed = 0.9, .oversampling = 3},
  };
  for (const Settings& s : settings) {
    SCOPED_TRACE(::testing::Message() << "speed " << s.speed);
    auto out = Render(*input, s);
    auto out_of_transposed = Render(*transposed, s);
    ASSERT_TRUE(out && out_of_transposed);
    EXPECT_EQ(fxtest::Bytes(*Transposed(*out)), fxtest::Bytes(*out_of_transposed));
    // Without this, an operator that merely copied its input would pass the comparison above.
    EXPECT_NE(fxtest::Bytes(*out), fxtest::Bytes(*input));
  }
}

// ---- Out-of-range values and sizes

TEST_F(RushTest, HugeAndNonFiniteValuesGiveADefinedPicture) {
  auto input = RandomImage(40, 30, 3);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Every line longer than the cap is cut to the same length.
  auto capped = Render(*input, {.speed = 1e7, .oversampling = 4});
  ASSERT_TRUE(capped);
  // Infinity is included: the cap has to apply before the length is converted to an integer.
  for (double speed : {1e12, 1e300, inf}) {
    auto out = Render(*input, {.speed = speed, .oversampling = 4});
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*capped)) << speed;
  }
  auto away = Render(*input, {.speed = -1e300});
  ASSERT_TRUE(away);
  auto nan_speed = Render(*input, {.speed = nan});
  ASSERT_TRUE(nan_speed);
  // A NaN speed acts as speed 0, giving a copy.
  EXPECT_EQ(fxtest::Bytes(*nan_speed), fxtest::Bytes(*input));
  const float inf_f = std::numeric_limits<float>::infinity();
  // A centre this far off, or infinite, has no hand-worked picture; the render just has to
  // succeed.
  auto far_centre = Render(*input, {.centre_x = 1e30f, .centre_y = -inf_f, .speed = 2});
  ASSERT_TRUE(far_centre);
  auto nan_radius = Render(*input, {.radius = nan, .speed = 0.5});
  auto no_radius = Render(*input, {.radius = 0, .speed = 0.5});
  ASSERT_TRUE(nan_radius && no_radius);
  // A NaN radius acts as no clear area.
  EXPECT_EQ(fxtest::Bytes(*nan_radius), fxtest::Bytes(*no_radius));
  auto beyond_combo = Render(*input, {.speed = 0.5, .oversampling = 9});
  auto sixteen = Render(*input, {.speed = 0.5, .oversampling = 4});
  ASSERT_TRUE(beyond_combo && sixteen);
  // Oversampling values above 4 are held at 4, so 9 renders the same picture.
  EXPECT_EQ(fxtest::Bytes(*beyond_combo), fxtest::Bytes(*sixteen));
  // An extreme pixel aspect makes the distance overflow to infinity.
  input->Aspect = 1e30f;
  ASSERT_TRUE(Render(*input, {.speed = 0.5}));

  auto pixel = fxtest::MakeImage(1, 1, Rgba{1, 2, 3, 4});
  auto one = Render(*pixel, {.speed = 2, .oversampling = 4});
  ASSERT_TRUE(one);
  // Whatever the line's length, each sample is the single pixel, and the mean of equal bytes is
  // that byte exactly.
  EXPECT_EQ(fxtest::PixelAt(*one, 0, 0), (Rgba{1, 2, 3, 4}));
}

// ---- Bands and abort

TEST_F(RushTest, SamePictureForAnyBandCount) {
  auto input = RandomImage(37, 21, 4);
  const Settings s{.centre_x = 0.4f, .centre_y = 0.6f, .radius = 0.1, .speed = 0.8, .oversampling = 2};
  auto one = Render(*input, s, fxtest::Sequential(1));
  ASSERT_TRUE(one);
  // Forty bands over 21 rows leave some bands empty, which must neither fail nor change the
  // picture.
  for (const auto& options : {fxtest::Bands(2), fxtest::Bands(7), fxtest::Bands(40), fxtest::RunOptions{}}) {
    auto out = Render(*input, s, options);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one));
  }
}

TEST_F(RushTest, AnAbortedRenderHandsNothingOver) {
  auto input = RandomImage(16, 12, 5);
  const Settings s{.speed = 0.5};
  auto full = Render(*input, s);
  ASSERT_TRUE(full);
  // Counted while input and full are alive; both outlive the check below, so any difference comes
  // from the aborted run.
  const long images = fxtest::LiveImages();
  fxtest::RunOptions options = fxtest::Bands(4);
  options.abort_after_rows = 5;
  // Calls Run directly because Render expects an image. The input and settings are those left by
  // the Render above.
  fxtest::RunResult aborted = rush.Run(options);
  // An abort is not an error: the run reports ok and signals the abort by the null image alone.
  EXPECT_TRUE(aborted.ok) << aborted.error;
  EXPECT_EQ(aborted.image, nullptr);
  // The partly rendered output has to be freed, not just withheld.
  EXPECT_EQ(fxtest::LiveImages(), images);
  // The abort must not stick to the operator: the next render is complete and identical to the
  // first.
  auto next = Render(*input, s);
  ASSERT_TRUE(next);
  EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(*full));
}

}  // namespace
