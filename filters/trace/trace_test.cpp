/*
 * Checks the Trace operator from outside, through a harness that loads it by class name, sets its
 * inputs by label and runs it in a chosen number of bands. The pictures are held against
 * hand-worked pixels, a second implementation that works cell by cell, and pinned hashes; other
 * tests cover the input list, the saved record, aborted runs and a missing input. The harness
 * keeps its connection and values between calls, so a plain Run after a Render repeats the same
 * settings. Helpers report failures without stopping, so the tests assert on the image before
 * reading it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;

// Alpha is 0 here because, without "Over image", the operator clears alpha whatever the input
// holds.
constexpr Rgba kBlack{0, 0, 0, 0};
constexpr Rgba kRedLine{255, 0, 0, 0};

// GoogleTest builds a new fixture for each test, so values set in one test do not reach the next;
// within a test they stay until set again.
struct TraceTest : ::testing::Test {
  fxtest::OperatorHarness trace{"TraceOp", "TracePlugIn"};

  // Renders `input` with the given level, over flag and colour mode.
  fxtest::ImagePtr Render(Image& input, double level, int over = 0, int colour = 0,
                          const fxtest::RunOptions& options = {}) {
    trace.Connect("Input", input);
    trace.Set("Level", level);
    trace.Set("Over image", over);
    trace.Set("Colour", colour);
    fxtest::RunResult result = trace.Run(options);
    // Does not end the test, and an aborted run counts as ok with a null image, so callers must
    // still assert on the returned pointer.
    EXPECT_TRUE(result.ok) << result.error;
    // The explicit move is needed because a member of a local is not moved by a plain return.
    return std::move(result.image);
  }
};

// The contour of each channel by another route: threshold, pad the right
// column and the bottom row by reflection (index n maps to n-2, as numpy's
// pad mode "reflect" does; a single row or column pads with itself), and mark
// each 2x2 cell whose samples are mixed.
std::vector<Rgba> Reference(const Image& in, int level, bool over, bool mono) {
  // Called with i at most n, since the cell reaches one step ahead. For n = 4, index 4 gives 2 * 3
  // - 4 = 2; for n = 2, index 2 gives 0.
  auto reflect = [](int i, int n) { return i < n ? i : (n > 1 ? 2 * (n - 1) - i : 0); };
  std::vector<Rgba> out;
  for (int y = 0; y < in.Height; ++y) {
    for (int x = 0; x < in.Width; ++x) {
      std::uint8_t v[3];
      for (int c = 0; c < 3; ++c) {
        int above = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            // Strictly above: a sample equal to the level counts as below it, as in the operator.
            above += in.Pixel(reflect(x + dx, in.Width), reflect(y + dy, in.Height))[c] > level;
          }
        }
        // Counts 1 to 3 mean a mixed cell; 0 and 4 mean that all four samples lie on one side.
        // This replaces the operator's 16-entry table and byte masks, so the two share no logic.
        v[c] = above > 0 && above < 4 ? 255 : 0;
      }
      // Must come before the overlay step: one traced channel turns the whole pixel white, and
      // only pixels with no traced channel then show the input.
      if (mono && (v[0] || v[1] || v[2])) v[0] = v[1] = v[2] = 255;
      const std::uint8_t* p = in.Pixel(x, y);
      if (over) {
        for (int c = 0; c < 3; ++c) v[c] = v[c] ? v[c] : p[c];
      }
      // The loops run in the byte order of the stored pixel; indexing by kRed, kGreen and kBlue
      // puts the channels into the order Rgba expects.
      out.push_back(Rgba{v[kRed], v[kGreen], v[kBlue], over ? p[kAlpha] : std::uint8_t{0}});
    }
  }
  return out;
}

using fxtest::Pixels;

fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  // Seeding on each call makes the picture depend on size and seed only, not on which tests ran
  // before.
  crt::srand(seed);
  return fxtest::MakeImage(width, height, [](int, int) {
    // Few distinct values, so that contours are common.
    auto byte = [] { return static_cast<std::uint8_t>((crt::rand() % 5) * 60); };
    // Braces fix the evaluation order from left to right, so the four draws land in the same
    // channels with any compiler; a call with parentheses would not promise that. Colours are 0,
    // 60, 120, 180 or 240, while alpha takes any byte value.
    return Rgba{byte(), byte(), byte(), static_cast<std::uint8_t>(crt::rand() & 0xFF)};
  });
}

// ---- Registration, construction and the record

TEST(TraceRegistration, LoadingRegistersTheClassAndUnloadingRemovesIt) {
  // The same class id opens the saved record, low byte first: 6F 00 01 80.
  fxtest::ExpectRegisteredAs("TraceOp", fx::OperatorInfoFor("TracePlugIn"), 0x8001006Fu);
  EXPECT_THROW(fxtest::PlugIn("NoSuchOp"), std::runtime_error);
}

// Order and ids matter beyond the panel: the record lists the inputs in this order under these
// ids, so a change here also changes the bytes expected in the next test.
TEST_F(TraceTest, InputsAndOutputAsThePanelShowsThem) {
  Operator& op = trace.Op();
  ASSERT_EQ(op.Inputs().size(), 4u);
  const Input& level = *op.Inputs()[0];
  EXPECT_EQ(level.Label(), "Level");
  EXPECT_EQ(level.Id(), FourCC("Leve"));
  EXPECT_EQ(level.Type(), NumberType);
  EXPECT_EQ(level.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1), InpDefault(0.5)}));
  const Input& over = *op.Inputs()[1];
  EXPECT_EQ(over.Label(), "Over image");
  EXPECT_EQ(over.Id(), FourCC("Over"));
  EXPECT_EQ(over.Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  const Input& colour = *op.Inputs()[2];
  EXPECT_EQ(colour.Label(), "Colour");
  EXPECT_EQ(colour.Id(), FourCC("Colo"));
  EXPECT_EQ(colour.Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("RGB"), InpComboEntry("MONO")}));
  const Input& image = *op.Inputs()[3];
  EXPECT_EQ(image.Label(), "Input");
  // In the record this id appears low byte first, as C9 6E 70 01.
  EXPECT_EQ(image.Id(), 0x01706EC9u);
  EXPECT_EQ(image.Type(), ImageType);
  EXPECT_TRUE(image.Tags().Empty());
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
  EXPECT_THAT(op.ConstructionLog(),
              ElementsAre("AddInput Level", "AddInput Over image", "AddInput Colour", "AddInput Input", "AddOutput Output"));
  EXPECT_EQ(op.BaseWordA, 2u);
  EXPECT_EQ(op.BaseWordB, 0u);
}

TEST_F(TraceTest, RecordBytesAndResult) {
  std::uint32_t result = 0;
  const auto record = trace.Save(&result);
  EXPECT_EQ(result, 1u);
  const std::vector<std::uint8_t> expected = {
      0x6F, 0x00, 0x01, 0x80,                                          // class id
      0x04, 0x00, 0x00, 0x00,                                          // host state: four inputs
      'L',  'e',  'v',  'e',  'N', 'u', 'm', 'b', 0, 0, 0, 0,          //   id, type, no keys
      'O',  'v',  'e',  'r',  'N', 'u', 'm', 'b', 0, 0, 0, 0,          //
      'C',  'o',  'l',  'o',  'N', 'u', 'm', 'b', 0, 0, 0, 0,          //
      0xC9, 0x6E, 0x70, 0x01, 'I', 'm', 'a', 'g', 0, 0, 0, 0,          //
      0x00, 0x00, 0x00, 0x00, 0x45, 0x6E, 0x64, 0x43};                 // trailer
  EXPECT_EQ(record, expected);
  // Only the lowest bit of the host's answer may come through: 3 gives 1 and 2 gives 0.
  for (std::uint32_t host : {3u, 2u}) {
    host::testing::ForceSaveResult(host);
    trace.Save(&result);
    EXPECT_EQ(result, host & 1);
  }
  // The override is set by a free function, not by the fixture, so it is lifted by hand. The loop
  // uses EXPECT, not ASSERT, so that a mismatch still reaches this line.
  host::testing::ForceSaveResult(std::nullopt);
}

TEST_F(TraceTest, ReloadsAsSavedWhateverTheArchiveBuffer) {
  trace.Set("Level", 0.25, 0);
  trace.Set("Level", 0.75, 10);
  trace.Set("Colour", 1);
  const auto record = trace.Save();
  // Every buffer size, so that the trailer is also read when the buffer holds
  // fewer than 4 bytes and must be refilled.
  for (std::size_t buffer = 4; buffer <= record.size() + 4; ++buffer) {
    SCOPED_TRACE(buffer);
    fxtest::LoadResult loaded = trace.Load(record, buffer);
    ASSERT_NE(loaded.op, nullptr) << loaded.error;
    EXPECT_EQ(loaded.bytes_left, 0u);
    // Frame 5 lies halfway between the keys 0.25 at 0 and 0.75 at 10, hence 0.5.
    EXPECT_EQ(loaded.op->FindInput("Level")->NumberAt(5), 0.5);
    EXPECT_EQ(loaded.op->FindInput("Colour")->NumberAt(0), 1.0);
  }
  // Without its last four bytes the record ends inside the trailer, and the load must fail with no
  // operator rather than return a partial one.
  const std::vector<std::uint8_t> cut(record.begin(), record.end() - 4);
  fxtest::LoadResult loaded = trace.Load(cut);
  EXPECT_EQ(loaded.op, nullptr);
  EXPECT_EQ(loaded.error, "TracePlugIn: cannot load the operator: read past the end of the archive");
  // The two trailer words are consumed unread: other words in their place
  // load alike (the flow's record length is what catches a bad record).
  std::vector<std::uint8_t> other = record;
  std::fill(other.end() - 8, other.end(), std::uint8_t{0xAB});
  fxtest::LoadResult unread = trace.Load(other);
  ASSERT_NE(unread.op, nullptr) << unread.error;
  EXPECT_EQ(unread.bytes_left, 0u);
  EXPECT_EQ(unread.op->FindInput("Level")->NumberAt(5), 0.5);

  auto input = RandomImage(9, 6, 5);
  auto before = Render(*input, 0.5, 0, 1, fxtest::Bands(5));
  // From here the values come from the record, saved before the Render above; only the image is
  // connected again.
  trace.Reload(record);
  trace.Connect("Input", *input);
  fxtest::RunResult after = trace.Run(fxtest::Bands(5));
  ASSERT_TRUE(before && after.image);
  EXPECT_EQ(fxtest::Bytes(*after.image), fxtest::Bytes(*before));
}

// ---- The picture

TEST_F(TraceTest, FourByFourFixture) {
  // Red 200 at (3, 3) only; level 0.4 gives L = 102. The cells that hold
  // (3, 3) are those of (2, 2), (3, 2) and (2, 3), and (3, 3) itself, whose
  // right and lower neighbours are mirrored.
  auto input = fxtest::MakeImage(4, 4, [](int x, int y) { return x == 3 && y == 3 ? Rgba{200, 0, 0, 0} : kBlack; });
  auto hit = [](int x, int y) { return x >= 2 && y >= 2; };

  auto rgb = Render(*input, 0.4);
  ASSERT_TRUE(rgb);
  auto mono = Render(*input, 0.4, 0, 1);
  ASSERT_TRUE(mono);
  // Set after the first two renders, so those still saw black here. All the new bytes are at or
  // below 102 and add no contour; they show that untraced channels and alpha pass through. Pixel
  // (2, 2) should become {255, 60, 70, 80}.
  SetPixel(*input, 0, 0, Rgba{10, 20, 30, 40});
  SetPixel(*input, 2, 2, Rgba{50, 60, 70, 80});
  auto over = Render(*input, 0.4, 1, 0);
  ASSERT_TRUE(over);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
      const Rgba in = fxtest::PixelAt(*input, x, y);
      EXPECT_EQ(fxtest::PixelAt(*rgb, x, y), hit(x, y) ? kRedLine : kBlack);
      EXPECT_EQ(fxtest::PixelAt(*mono, x, y), hit(x, y) ? (Rgba{255, 255, 255, 0}) : kBlack);
      EXPECT_EQ(fxtest::PixelAt(*over, x, y), (hit(x, y) ? Rgba{255, in.g, in.b, in.a} : in));
    }
  }
}

TEST_F(TraceTest, LevelsAndFlatImages) {
  // Level 0: a channel is traced where some samples are above 0 and some are
  // 0. Level 1 (L = 255): nothing is above it.
  auto step = fxtest::MakeImage(3, 1, {Rgba{0, 5, 9, 1}, Rgba{0, 5, 0, 2}, Rgba{7, 5, 0, 3}});
  auto level0 = Render(*step, 0);
  ASSERT_TRUE(level0);
  // Pixel 0 pairs with 1, 1 with 2, and 2 back with 1; the single row pairs with itself. Blue 9
  // against 0 marks pixel 0, red 0 against 7 marks the other two, and green is 5 throughout, so it
  // is never traced.
  EXPECT_THAT(Pixels(*level0), ElementsAre(Rgba{0, 0, 255, 0}, Rgba{255, 0, 0, 0}, Rgba{255, 0, 0, 0}));
  auto level1 = Render(*step, 1);
  ASSERT_TRUE(level1);
  EXPECT_THAT(Pixels(*level1), ElementsAre(kBlack, kBlack, kBlack));
  auto level1_over = Render(*step, 1, 1);
  ASSERT_TRUE(level1_over);
  EXPECT_EQ(fxtest::Bytes(*level1_over), fxtest::Bytes(*step));

  // At level 0.5 (L = 127) red and blue are above and green is below. That makes no contour,
  // because samples are compared within a channel, never across channels.
  auto flat = fxtest::MakeImage(5, 4, Rgba{130, 20, 200, 77});
  for (double level : {0.0, 0.5, 1.0}) {
    auto out = Render(*flat, level);
    ASSERT_TRUE(out);
    EXPECT_THAT(Pixels(*out), ::testing::Each(kBlack));
    auto shown = Render(*flat, level, 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(fxtest::Bytes(*shown), fxtest::Bytes(*flat));
  }
}

TEST_F(TraceTest, LastRowAndColumnPairWithTheirInnerNeighbour) {
  struct Case {
    int width, height;
    std::vector<std::uint8_t> red;  // row by row
    std::vector<std::uint8_t> traced;
  };
  // Level 0.4 gives L = 102, so 200 is above and 0 below. A step is marked on the pixel before it,
  // as the cell looks right and down: in the rows of seven, index 2 sees the 200 at index 3. In
  // the 2x2 case mirroring makes every cell hold the same four samples, so all are traced.
  const Case cases[] = {
      {3, 1, {0, 0, 200}, {0, 255, 255}},  // the last column compares with the one to its left
      {1, 3, {0, 0, 200}, {0, 255, 255}},  // the last row with the one above
      {1, 1, {200}, {0}},                  // a single pixel pairs with itself
      {7, 1, {0, 0, 0, 200, 200, 200, 200}, {0, 0, 255, 0, 0, 0, 0}},
      {1, 7, {0, 0, 0, 200, 200, 200, 200}, {0, 0, 255, 0, 0, 0, 0}},
      {2, 2, {200, 0, 0, 0}, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    auto input = fxtest::MakeImage(c.width, c.height, [&](int x, int y) {
      return Rgba{c.red[y * c.width + x], 0, 0, 0};
    });
    auto out = Render(*input, 0.4);
    ASSERT_TRUE(out);
    std::vector<std::uint8_t> red;
    for (const Rgba& p : Pixels(*out)) red.push_back(p.r);
    EXPECT_EQ(red, c.traced);
  }
}

TEST_F(TraceTest, MatchesTheReferenceOnRandomImages) {
  // The widths exercise the split between the vector loop, 4 or 8 pixels at a time over the first
  // width - 1 pixels, and the scalar loop for the rest. Width 1 has no vector part, 17 leaves only
  // the last column, and 64 leaves 4 or 8 pixels.
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {10, 10}, {17, 11}, {64, 3}};
  unsigned seed = 1;
  for (const auto& size : sizes) {
    auto input = RandomImage(size[0], size[1], seed++);
    for (double level : {0.0, 0.3, 0.5, 1.0}) {
      for (int over : {0, 1}) {
        for (int colour : {0, 1}) {
          SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " level " << level << " over " << over
                                            << " colour " << colour);
          auto out = Render(*input, level, over, colour, fxtest::Bands(3));
          ASSERT_TRUE(out);
          // Truncates as the operator does: level 0.3 is 76.5 and becomes 76, and 0.5 becomes 127.
          EXPECT_EQ(Pixels(*out), Reference(*input, static_cast<int>(level * 255), over, colour));
        }
      }
    }
  }
}

TEST_F(TraceTest, OutOfRangeLevelsGiveADefinedPicture) {
  auto input = RandomImage(6, 5, 11);
  // No byte can lie above a level of 255 or more, so the picture is black however large the level.
  auto huge = Render(*input, 1e300);
  ASSERT_TRUE(huge);
  EXPECT_THAT(Pixels(*huge), ::testing::Each(kBlack));
  auto nan = Render(*input, std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(nan);
  // A level that is not a number is pinned to act as level 0, not to give an empty picture.
  EXPECT_EQ(Pixels(*nan), Reference(*input, 0, false, false));
  auto negative = Render(*input, -3);  // every sample is above the level
  ASSERT_TRUE(negative);
  EXPECT_THAT(Pixels(*negative), ::testing::Each(kBlack));
}

// ---- Bands, abort and failures

TEST_F(TraceTest, SamePictureForAnyBandCountAndThePool) {
  // Ten rows, so the run with 16 bands below has more bands than rows.
  auto input = RandomImage(23, 10, 3);
  auto traced = Render(*input, 0.5, 0, 0, fxtest::Bands(7));
  ASSERT_TRUE(traced);
  EXPECT_EQ(fxtest::PoisonBytes(*traced), 0);  // every byte written
  auto one = Render(*input, 0.5, 1, 0, fxtest::Sequential(1));
  ASSERT_TRUE(one);
  const std::vector<fxtest::RunOptions> runs = {
      fxtest::Bands(1), fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(10), fxtest::Bands(16),
      fxtest::Sequential(3), fxtest::RunOptions{}};  // unset: one band per hardware thread
  for (const auto& options : runs) {
    SCOPED_TRACE(options.num_proc_zq.value_or("(unset)"));
    auto out = Render(*input, 0.5, 1, 0, options);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one));
  }
}

TEST_F(TraceTest, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto input = RandomImage(16, 12, 4);
  auto full = Render(*input, 0.5);
  ASSERT_TRUE(full);
  // Counted while the input and the full picture are alive, so both belong to the baseline. The
  // image of the follow-up run is freed at the end of each pass, which keeps the counts valid for
  // the second pass.
  const long images = fxtest::LiveImages();
  const long values = fxtest::LiveParameters();
  fxtest::RunOptions rows = fxtest::Bands(4);
  // Stops inside the picture, after 5 of 12 rows; the operator tests for an abort before each row.
  // The other run stops between chunks, after the first of four.
  rows.abort_after_rows = 5;
  fxtest::RunOptions chunks = fxtest::Sequential(4);
  chunks.abort_after_chunks = 1;
  for (const auto& options : {rows, chunks}) {
    fxtest::RunResult aborted = trace.Run(options);
    EXPECT_TRUE(aborted.ok) << aborted.error;
    EXPECT_EQ(aborted.image, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
    EXPECT_EQ(fxtest::LiveParameters(), values);
    // Runs the same operator again with the settings of the first Render: an abort must leave no
    // state behind that changes the next picture.
    fxtest::RunResult next = trace.Run(fxtest::Bands(4));
    ASSERT_TRUE(next.image);
    EXPECT_EQ(fxtest::Bytes(*next.image), fxtest::Bytes(*full));
  }
}

TEST_F(TraceTest, WithoutAnInputNothingIsRendered) {
  fxtest::RunResult result = trace.Run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the image input \"Input\" is not connected");
  EXPECT_EQ(result.image, nullptr);
}

}  // namespace

// The picture at the defaults, with the contours over the image, in MONO and
// at other levels, pinned so that speed work cannot change it unnoticed; the
// same for 1 and 7 bands, and on a width that no vector divides.
TEST(TracePinned, HashesOfTheTestPicture) {
  struct Case {
    int width;
    double level, over, colour;
    std::uint64_t hash;
  };
  // With 8-pixel vectors, width 96 leaves 8 pixels to the scalar loop and 101 leaves 5; with
  // 4-pixel vectors they leave 4 and 1. The hashes must be the same either way, so they hold with
  // and without AVX2.
  const Case cases[] = {{96, 0.5, 0, 0, 7072751809810586380u}, {96, 0.5, 1, 0, 6191830555202709521u},
                        {96, 0.3, 1, 1, 5294698459489054622u}, {96, 0.8, 0, 1, 378279139521769221u},
                        {96, 0, 0, 0, 12008457027371082671u}, {96, 0.05, 1, 1, 3572139597287744499u},
                        {101, 0.5, 0, 0, 4519756939799667796u}, {101, 0.6, 1, 1, 10572190724828891026u}};
  for (const Case& c : cases) {
    auto input = fxtest::TestPicture(c.width, 64);
    for (int bands : {1, 7}) {
      // A new operator for each run, so that no value or state carries over from the previous case
      // or band count.
      fxtest::OperatorHarness trace{"TraceOp", "TracePlugIn"};
      trace.Connect("Input", *input);
      trace.Set("Level", c.level);
      trace.Set("Over image", c.over);
      trace.Set("Colour", c.colour);
      auto result = trace.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash)
          << c.width << " wide, level " << c.level << ", over " << c.over << ", colour " << c.colour << ", "
          << bands << " bands";
    }
  }
}
