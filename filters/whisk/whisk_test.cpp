// Whisk through the host: its panel, the two frames it asks for, what it
// hands over for missing, mismatched and failing frames, aborts, and its
// pinned pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/operator_table.h"
#include "frame/registration.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The test picture moved by (dx, dy), its edges repeated.
fxtest::ImagePtr Moved(const Image& picture, int dx, int dy) {
  // The lookup runs backwards: with dx = 3, column 10 shows the source's column 7, so positive
  // offsets move the picture right and down. Columns 0 to 3 clamp to source column 0, which
  // repeats the edge.
  return fxtest::MakeImage(picture.Width, picture.Height, [&](int x, int y) {
    return fxtest::PixelAt(picture, std::clamp(x - dx, 0, picture.Width - 1), std::clamp(y - dy, 0, picture.Height - 1));
  });
}

fxtest::RunOptions At(double time) {
  fxtest::RunOptions options;
  options.time = time;
  return options;
}
fxtest::RunOptions AbortAfterRows(long rows) {
  fxtest::RunOptions options;
  options.abort_after_rows = rows;
  return options;
}

// googletest builds a fresh fixture for each test, so inputs connected and values set in one test
// don't reach the next. Members initialise in declaration order: clip's initialiser reads
// *picture, so picture must stay declared above it.
struct WhiskTest : ::testing::Test {
  fxtest::OperatorHarness whisk{"WhiskOp", "WhiskPlugIn"};
  fxtest::ImagePtr picture = fxtest::TestPicture(96, 64);
  // A clip of four frames, each moved on by (3, 2) from the one before.
  std::vector<fxtest::ImagePtr> clip = [this] {
    std::vector<fxtest::ImagePtr> frames;
    for (int k = 0; k < 4; ++k) frames.push_back(Moved(*picture, 3 * k, 2 * k));
    return frames;
  }();

  // first is the time of clip[0], so by default clip[k] is the frame at time k. The harness gets
  // raw pointers; clip keeps the ownership.
  void ConnectClip(int first = 0) {
    std::vector<Image*> frames;
    for (auto& f : clip) frames.push_back(f.get());
    whisk.ConnectFrames("First input", frames, first);
  }
  // Callers must test the returned pointer before using it: EXPECT_TRUE only records a failure and
  // goes on, and an aborted run is ok yet has no image. ASSERT_TRUE can't be used here, as it
  // needs a function returning void.
  fxtest::ImagePtr Render(const fxtest::RunOptions& options = {}) {
    fxtest::RunResult result = whisk.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    // A member of a local isn't moved implicitly on return, hence the std::move.
    return std::move(result.image);
  }
};

// ---- Registration and panel

TEST_F(WhiskTest, RegistersItsRowAndDeclaresItsPanelInOrder) {
  const fx::OperatorInfo& info = fx::OperatorInfoFor("WhiskPlugIn");
  EXPECT_EQ(info.class_id, 0x80010090u);
  EXPECT_STREQ(info.name, "Whisk");
  EXPECT_STREQ(info.short_name, "Wsk");
  EXPECT_STREQ(info.description, "For velocity blur effect");
  EXPECT_STREQ(info.package, "Tray1");
  EXPECT_EQ(info.order_code, 0x01010112u);

  // The matcher compares position by position, so inputs added in another order fail as well as
  // missing ones.
  std::vector<std::uint32_t> ids;
  for (const auto& in : whisk.Op().Inputs()) ids.push_back(in->Id());
  EXPECT_THAT(ids, ElementsAreArray<std::uint32_t>({FourCC("Step"), FourCC("SWei"), FourCC("EWei"), FourCC("LSca"),
                                                    FourCC("Thre"), FourCC("Cent"), FourCC("Widt"), FourCC("Heig"),
                                                    FourCC("Boxx"), ImageInputId[0]}));
  ASSERT_EQ(whisk.Op().Outputs().size(), 1u);
  EXPECT_EQ(whisk.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(whisk.Op().Outputs()[0]->Label(), "Output image");

  const struct {
    const char* label;
    double low, high, value;
  } sliders[] = {{"No. of steps", 2, 50, 10}, {"Start weight", 1, 50, 1}, {"End weight", 1, 50, 1},
                 {"Length scale", 0.1, 10, 1}, {"Threshold", 0.5, 40, 2}};
  for (const auto& s : sliders) {
    EXPECT_EQ(whisk.In(s.label).Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low),
                                                 InpRangeHigh(s.high), InpDefault(s.value)}))
        << s.label;
  }
  // Kept as a pointer because the expected InpAttachedTo tags below are built from it: the region,
  // Width and Height must be attached to this very input.
  Input* centre = &whisk.In("Center");
  EXPECT_EQ(centre->Type(), PointType);
  EXPECT_EQ(centre->Tags(), (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl),
                                     InpDefaultX(0.5), InpDefaultY(0.5)}));
  EXPECT_EQ(whisk.In("Bounding region").Tags(), (TagList{InpViewControl(RectangleControl), InpAttachedTo(centre)}));
  for (auto [label, axis] : {std::pair{"Width", 0}, std::pair{"Height", 1}}) {
    EXPECT_EQ(whisk.In(label).Tags(),
              (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1), InpDefault(0.95),
                       InpViewControl(RectangleControl), Tag1003000B(1), InpRectAxis(axis), InpAttachedTo(centre)}))
        << label;
  }
  EXPECT_EQ(whisk.In("First input").Tags(), (TagList{Tag10030005(-1), Tag10030011(2)}));
  // The final tag lists can't show when they were set, so the construction log is checked: the
  // region is added first, then Height and Width get their attributes, with nothing in between.
  const std::vector<std::string>& log = whisk.Op().ConstructionLog();
  const auto region = std::find(log.begin(), log.end(), "AddInput Bounding region");
  ASSERT_NE(region, log.end());
  EXPECT_THAT(std::vector<std::string>(region, region + 3),
              ElementsAre("AddInput Bounding region", "SetAttrs Height", "SetAttrs Width"));
  EXPECT_EQ(whisk.Op().BaseWordA, 2u);
}

// ---- The two frames

TEST_F(WhiskTest, AsksForTheFrameAtOrBelowTheRequestTimeAndTheNextOne) {
  Input* image = &whisk.In("First input");
  // Times are floored, not truncated: -0.5 gives frames -1 and 0, where truncation would give 0
  // and 1. A whole time such as 7 or -3 is its own first frame.
  const struct {
    double time, first, second;
  } cases[] = {{7.6, 7, 8}, {7, 7, 8}, {0.999, 0, 1}, {-0.5, -1, 0}, {-3, -3, -2}};
  for (const auto& c : cases) {
    Request request(c.time);
    whisk.Op().CheckRequest(&request);
    EXPECT_EQ(request.GetInputTime(image, 0), c.first) << c.time;
    EXPECT_EQ(request.GetInputTime(image, 1), c.second) << c.time;
  }
  // With SampleState 0 both requests keep the time 7.6 as it is, neither floored nor moved on by
  // one frame.
  Request settled(7.6);
  settled.SampleState = 0;
  whisk.Op().CheckRequest(&settled);
  EXPECT_EQ(settled.GetInputTime(image, 0), 7.6);
  EXPECT_EQ(settled.GetInputTime(image, 1), 7.6);
}

TEST_F(WhiskTest, RendersFrameTAgainstFrameTPlusOneOfItsInput) {
  ConnectClip();
  auto at_one = Render(At(1));
  ASSERT_TRUE(at_one);
  EXPECT_NE(fxtest::Bytes(*at_one), fxtest::Bytes(*clip[2]));  // smeared
  // 1.7 floors to 1, so this is again clip[1] against clip[2]; a time between frames must not
  // blend or shift anything.
  auto between = Render(At(1.7));
  ASSERT_TRUE(between);
  EXPECT_EQ(fxtest::Bytes(*between), fxtest::Bytes(*at_one));
  auto at_two = Render(At(2));
  ASSERT_TRUE(at_two);
  EXPECT_NE(fxtest::Bytes(*at_two), fxtest::Bytes(*at_one));
  // The same two frames as frames 11 and 12 of another clip.
  whisk.ConnectFrames("First input", {clip[1].get(), clip[2].get()}, 11);
  // 11.2 floors to 11, where clip[1] now sits, with clip[2] at 12. The equal bytes show that the
  // result depends on the two frames and not on their numbers.
  auto shifted = Render(At(11.2));
  ASSERT_TRUE(shifted);
  EXPECT_EQ(fxtest::Bytes(*shifted), fxtest::Bytes(*at_one));
}

TEST_F(WhiskTest, StillFramesAndTheLastFrameComeOutUnchanged) {
  // One picture at every time: nothing moves, whatever the settings.
  whisk.Connect("First input", *picture);
  // These settings would show at once if a pixel moved. A vector under 0.0001 on both axes skips
  // the ramp in SplatAlongFlow and adds its pixel once with weight 1, so neither length nor end
  // weight enters.
  whisk.Set("Length scale", 5);
  whisk.Set("End weight", 20);
  for (int bands : {1, 3, 7}) {
    auto out = Render(fxtest::Bands(bands));
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*picture)) << bands;
  }
  // No frame after the last one: it stands still.
  ConnectClip();
  // 3.5 asks for frames 3 and 4, and the clip ends at 3.
  auto last = Render(At(3.5));
  ASSERT_TRUE(last);
  EXPECT_EQ(fxtest::Bytes(*last), fxtest::Bytes(*clip[3]));
  // No frame at the request time: nothing to render.
  fxtest::RunResult before = whisk.Run(At(-1));
  // A missing frame t is an error, unlike an abort, which stays ok without an image. That is why
  // Run is called directly: Render would record a failure here.
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.image, nullptr);
}

TEST_F(WhiskTest, ANextFrameOfAnotherSizeGivesTheMismatchPicture) {
  // One column short, one row over, smaller on both sides and larger on both sides. The output
  // keeps frame t's 96 x 64 in each case.
  for (auto [w, h] : {std::pair{95, 64}, std::pair{96, 65}, std::pair{40, 30}, std::pair{200, 100}}) {
    auto other = fxtest::TestPicture(w, h);
    whisk.ConnectFrames("First input", {picture.get(), other.get()});
    auto out = Render();
    ASSERT_TRUE(out);
    auto expected = fxtest::MakeImage(96, 64);
    fx::SizeMismatchPicture(*expected);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*expected)) << w << "x" << h;
  }
}

TEST_F(WhiskTest, TheSamePictureForEveryBandCount) {
  ConnectClip();
  // The frames move by (3, 2), so scale 2 carries splats about 4 rows from their pixel, enough to
  // cross from one band into another. The count of 64 below equals the number of rows.
  whisk.Set("Length scale", 2);
  auto one = Render(fxtest::Bands(1));
  ASSERT_TRUE(one);
  EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
  for (int bands : {3, 7, 64}) {
    auto other = Render(fxtest::Bands(bands));
    ASSERT_TRUE(other);
    EXPECT_EQ(fxtest::Bytes(*other), fxtest::Bytes(*one)) << bands;
  }
}

// ---- Values, sizes, aborts and memory

TEST_F(WhiskTest, ExtremeValuesGiveAWrittenPicture) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Steps of 1 would divide by n - 1 = 0 in SplatAlongFlow if its clamp didn't raise them to 2.
  // HeldWeight turns a NaN or -inf weight into 1 and 1e30 into 1e6, which keeps the sums finite.
  const struct {
    const char* label;
    double value;
  } cases[] = {{"No. of steps", nan}, {"No. of steps", 1},     {"No. of steps", -5},   {"No. of steps", 1e12},
               {"Start weight", nan}, {"Start weight", 1e30},  {"End weight", -inf},   {"End weight", 1e30},
               {"Length scale", nan}, {"Length scale", -3},    {"Length scale", 1e30}, {"Length scale", 0},
               {"Threshold", nan},    {"Threshold", -1},       {"Width", nan},         {"Width", 1e30},
               {"Height", -inf},      {"Height", 0},           {"Center", nan},        {"Center", 1e30},
               {"Center", -2}};
  for (const auto& c : cases) {
    // A new harness per case leaves the other inputs at their defaults, so a failure belongs to
    // the one value named in the message.
    fxtest::OperatorHarness op{"WhiskOp", "WhiskPlugIn"};
    op.ConnectFrames("First input", {clip[0].get(), clip[1].get()});
    if (std::string(c.label) == "Center") {
      op.SetPoint(c.label, static_cast<float>(c.value), 0.5f);
    } else {
      op.Set(c.label, c.value);
    }
    fxtest::RunResult result = op.Run();
    ASSERT_TRUE(result.image) << c.label << " " << c.value << ": " << result.error;
    EXPECT_EQ(fxtest::PoisonPixels(*result.image), 0) << c.label << " " << c.value;
  }
}

TEST_F(WhiskTest, SmallAndOddFramesGiveAWrittenPicture) {
  // Sizes with a side under 3 take the branch without room to move. The odd ones test the halving:
  // 17 columns halve to 8, so column 16 maps to cell 8 and is clamped to 7.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{2, 9}, std::pair{9, 9}, std::pair{17, 12},
                      std::pair{33, 70}, std::pair{101, 67}}) {
    auto a = fxtest::TestPicture(w, h);
    auto b = Moved(*a, 2, -1);
    whisk.ConnectFrames("First input", {a.get(), b.get()});
    auto out = Render();
    ASSERT_TRUE(out) << w << "x" << h;
    EXPECT_EQ(fxtest::PoisonPixels(*out), 0) << w << "x" << h;
  }
}

TEST_F(WhiskTest, AnAbortAtAnyRowHandsNothingOver) {
  ConnectClip();
  auto full = Render();
  ASSERT_TRUE(full);
  // The number of abort tests of a render: the least count that completes.
  long low = 0, high = 1;
  while (whisk.Run(AbortAfterRows(high)).image == nullptr) high *= 2;
  // Holds throughout: high completes, and counts below low don't. If a render made 300 tests,
  // doubling would stop at 512, then 256 would abort and low become 257. This relies on repeated
  // runs making the same number of tests.
  while (low < high) {
    const long mid = (low + high) / 2;
    if (whisk.Run(AbortAfterRows(mid)).image) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  const long tests = low;
  EXPECT_GT(tests, 64 * 4);  // at least per row of each stage
  for (long at : {0L, 1L, tests / 10, tests / 3, tests / 2, 9 * tests / 10, tests - 64, tests - 1}) {
    fxtest::RunResult result = whisk.Run(AbortAfterRows(at));
    EXPECT_TRUE(result.ok) << at;
    EXPECT_EQ(result.image, nullptr) << at;
  }
  // Exactly this many tests completes, and the bytes match the first render, so the aborted runs
  // before it left nothing behind in the operator.
  auto completed = whisk.Run(AbortAfterRows(tests));
  ASSERT_TRUE(completed.image);
  EXPECT_EQ(fxtest::Bytes(*completed.image), fxtest::Bytes(*full));
}

TEST_F(WhiskTest, WhenMemoryRunsOutTheFrameComesOutAsIfNothingMoved) {
  ConnectClip();
  auto full = Render();
  ASSERT_TRUE(full);
  // Taken while full is alive, so it counts that image too; the loop must drop its own result
  // before comparing.
  const long images = fxtest::LiveImages();
  int failing = 1;
  for (;; ++failing) {
    fxtest::FailNothrowAllocation(failing);
    fxtest::RunResult result = whisk.Run();
    // Zero means the chosen allocation was reached and failed. It has to be read before the next
    // call switches the failure off.
    const bool failed = fxtest::NothrowAllocationsBeforeFailure() == 0;
    fxtest::FailNothrowAllocation(0);
    ASSERT_TRUE(result.image) << failing;
    // The first run that never reaches its failing allocation ends the loop, and must still equal
    // the full render after all the failed ones.
    if (!failed) {
      EXPECT_EQ(fxtest::Bytes(*result.image), fxtest::Bytes(*full));
      break;
    }
    // Standing still yields frame t+1, here clip[1], because the splats start from that frame's
    // pixels.
    EXPECT_EQ(fxtest::Bytes(*result.image), fxtest::Bytes(*clip[1])) << "allocation " << failing;
    result.image.reset();
    EXPECT_EQ(fxtest::LiveImages(), images);
  }
  // failing is now one more than the allocations of a full render. The push-pull levels alone give
  // seven for 96 x 64, halving down to 1 x 1.
  EXPECT_GT(failing, 10);  // the field, the pyramids, work planes and push-pull levels
}

// ---- Pinned pictures

TEST(WhiskPinned, HashesOfTheTestPictureMoving) {
  auto picture = fxtest::TestPicture(96, 64);
  auto next = Moved(*picture, 3, 2);
  struct Case {
    double length, steps, end;
    std::uint64_t hash;
  };
  // The first case uses the panel's defaults. The second ramps the weight from 1 to 4 over 20
  // splats, along three vector lengths. Both band counts must give the same hash, so even a change
  // in rounding that alters one byte shows up here.
  for (const Case& c : {Case{1, 10, 1, 10820627093287259565u}, Case{3, 20, 4, 7995047168895439436u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness whisk{"WhiskOp", "WhiskPlugIn"};
      whisk.ConnectFrames("First input", {picture.get(), next.get()});
      whisk.Set("Length scale", c.length);
      whisk.Set("No. of steps", c.steps);
      whisk.Set("End weight", c.end);
      auto result = whisk.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "length " << c.length << ", " << bands << " bands";
    }
  }
}

}  // namespace
