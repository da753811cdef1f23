/*
 * Checks an operator that warps a picture through a coordinate map, from its registration to its
 * saved record, with one set of parameterised tests that runs for each operator given as a
 * parameter. The free helpers come first: they resample through a given map with the same library
 * calls as the operator, or compare maps, pictures and registrations. The tests build an operator
 * with Make, connect an input, apply the parameter's busy or shrink settings, and render through
 * MapWarpSuite::Render. Most then compare the result with a reference rendered by the same
 * operator. Tests that expect no picture call Run directly, because Render reports a missing image
 * as a failure.
 */
#include "shared/map_warp/map_warp_suite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "frame/registration.h"
#include "host/testing/failing_new.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/map_resample/map_resample.h"

namespace fxtest {

// GoogleTest puts this string into the test's name, so module names must be unique within an
// instantiation and hold only letters, digits and underscores.
std::string WarpOperatorName(const ::testing::TestParamInfo<WarpOperator>& info) { return info.param.module; }

// Takes x and y as unpadded planes of width times height floats, row after row, and runs all rows
// as one band. Returns null when the table or the map cannot be had.
ImagePtr ResampleThrough(const Image& input, const float* x, const float* y, int fill_mode) {
  const int w = input.Width, h = input.Height;
  auto table = fx::BuildSummedAreaTable(input.Rows, w, h);
  auto map = fx::MakeSourceMap(w, h);
  ImagePtr out = MakeImage(w, h);
  if (!table || !map) return nullptr;
  for (int i = 0; i < h; ++i) {
    std::memcpy(map->XRow(i), x + static_cast<std::size_t>(i) * w, sizeof(float) * w);
    std::memcpy(map->YRow(i), y + static_cast<std::size_t>(i) * w, sizeof(float) * w);
  }
  // The row offset of -1 must match the one in MapWarpOperator::Render; with another value the
  // expected picture would be shifted by rows against the operator's.
  const fx::MapResampleParams p{.table = table.get(), .map = map.get(), .output = out.get(), .fill_mode = fill_mode,
                                .row_offset = -1};
  fx::MapResample(p, 0, h, [] { return false; });
  // Has to follow the resampling of all rows, since the bottom row is copied from a finished one.
  fx::FinishMapResample(p);
  return out;
}

int LargestDifference(const Image& a, const Image& b) {
  const std::vector<std::uint8_t> x = Bytes(a), y = Bytes(b);
  // Byte values differ by 255 at most, so 256 marks pictures of unequal size and exceeds every
  // upper bound a caller sets on the difference.
  int most = x.size() == y.size() ? 0 : 256;
  for (std::size_t n = 0; n < std::min(x.size(), y.size()); ++n) most = std::max(most, std::abs(x[n] - y[n]));
  return most;
}

void ExpectIdentity(const MapPlanes& planes, double tolerance) {
  for (std::size_t n = 0; n < planes.x.size(); ++n) {
    // Planes are stored row by row: with a width of 61, n = 130 is column 8 of row 2.
    const int j = static_cast<int>(n % planes.width), i = static_cast<int>(n / planes.width);
    ASSERT_NEAR(planes.x[n], j, tolerance) << j << "," << i;
    ASSERT_NEAR(planes.y[n], i, tolerance) << j << "," << i;
  }
}

// The tolerance grows with the expected value: abs = 0.01 and rel = 0.000001 allow 0.011 at
// position 1000.
void ExpectPlanesNear(const MapPlanes& planes, const float* x, const float* y, double abs, double rel) {
  for (std::size_t n = 0; n < planes.x.size(); ++n) {
    ASSERT_NEAR(planes.x[n], x[n], abs + rel * std::abs(x[n])) << "X " << n;
    ASSERT_NEAR(planes.y[n], y[n], abs + rel * std::abs(y[n])) << "Y " << n;
  }
}

// The operator must already be set to duplicate edges, since the expected picture is resampled
// with that mode. A failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectPictureThrough(OperatorHarness& op, const Image& input, const float* x, const float* y) {
  RunResult result = op.Run(Bands(3));
  ASSERT_TRUE(result.image) << result.error;
  const ImagePtr expected = ResampleThrough(input, x, y, fx::kFillDuplicateEdges);
  ASSERT_TRUE(expected);
  EXPECT_LE(LargestDifference(*result.image, *expected), 1);
  // Ensures that the settings really move the picture; with a map close to the identity the
  // comparison above would prove little.
  EXPECT_GT(LargestDifference(*result.image, input), 40);
}

void ExpectWholePicture(OperatorHarness& op, int bands, const std::string& what) {
  RunResult result = op.Run(Bands(bands));
  ASSERT_TRUE(result.image) << what << ": " << result.error;
  EXPECT_EQ(PoisonPixels(*result.image), 0) << what;
}

void ExpectRegisteredWhileLoaded(const char* module, const fx::OperatorInfo& info, const fx::OperatorInfo& expected) {
  {
    // The inner block bounds the plug-in's lifetime: entry and factory are used only inside it,
    // and the lookup after it must find nothing.
    PlugIn loaded(module);
    const Registry* entry = ClassRegistry.Find(expected.registry_id);
    ASSERT_NE(entry, nullptr);
    const OperatorFactory* factory = entry->Tags().Get<OperatorFactory>(RegFactory.code);
    ASSERT_TRUE(factory && *factory);
    EXPECT_EQ(entry->Tags(), fx::RegistrationTags(info, *factory));
    EXPECT_EQ(entry->ClassId(), expected.class_id);
    EXPECT_STREQ(info.registry_id, expected.registry_id);
    EXPECT_EQ(info.class_id, expected.class_id);
    EXPECT_STREQ(info.name, expected.name);
    EXPECT_STREQ(info.short_name, expected.short_name);
    EXPECT_STREQ(info.description, expected.description);
    EXPECT_STREQ(info.package, expected.package);
    EXPECT_EQ(info.order_code, expected.order_code);
  }
  EXPECT_EQ(ClassRegistry.Find(expected.registry_id), nullptr);
}

// Expects the button to have been pressed once beforehand, leaving one undo step with the given
// number of changes.
void ExpectOneUndoStepAndNothingWhileBusy(OperatorHarness& op, const std::string& button, std::size_t changes) {
  ASSERT_EQ(op.Doc().UndoSteps().size(), 1u);
  EXPECT_EQ(op.Doc().UndoSteps()[0].label, button);
  EXPECT_EQ(op.Doc().UndoSteps()[0].changes.size(), changes);
  // Clears what the first press logged, so that the exact comparison below sees only the press
  // made while the document is busy.
  op.Doc().ClearLog();
  op.Doc().DocumentBusy = 1;
  op.Change(button, 1, 4);
  // The one entry is the button's own value being set, 1 at 4; any further entry would mean that
  // the press had still changed other controls.
  EXPECT_EQ(op.Doc().Log(), std::vector<std::string>{"SetValueAt " + button + " 1 @4 flag 1"});
  op.Doc().DocumentBusy = 0;
}

// Null settings leave the operator at its defaults. Each band count gets a fresh harness, and both
// must give the same hash.
void ExpectPinnedHash(const WarpOperator& op, Image& input, void (*settings)(OperatorHarness&),
                      std::uint64_t hash) {
  for (int bands : {1, 7}) {
    OperatorHarness h(op.module, op.registry_id);
    h.Connect("Input", input);
    if (settings) settings(h);
    RunResult result = h.Run(Bands(bands));
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(ImageHash(*result.image), hash) << bands << " bands";
  }
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The result may
// therefore be null, which callers check before they read pixels.
ImagePtr MapWarpSuite::Render(OperatorHarness& op, const RunOptions& options) {
  RunResult result = op.Run(options);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.image) << "nothing handed over";
  if (result.image) {
    EXPECT_EQ(PoisonPixels(*result.image), 0);
  }
  return std::move(result.image);
}

namespace {

bool Same(const Image& a, const Image& b) { return Bytes(a) == Bytes(b); }

// The channels are promoted to int before the subtraction, so a negative difference is not
// wrapped.
bool Near(Rgba a, Rgba b, int levels) {
  return std::abs(a.r - b.r) <= levels && std::abs(a.g - b.g) <= levels && std::abs(a.b - b.b) <= levels &&
         std::abs(a.a - b.a) <= levels;
}

}  // namespace

// At the defaults the map is the identity: inside the border every pixel is
// the input's within a level (the map's float rounding, the sampler's clamp
// at W-2.0001 and H-2.0001); the edge columns and the last row copy their
// neighbours, and row 0, whose footprint the sampler clamps to the row's
// lower edge, is the mean of rows 0 and 1. Square pixels or not.
TEST_P(MapWarpSuite, TheDefaultsLeaveThePictureInPlace) {
  const int w = 61, h = 47;
  for (float aspect : {1.0f, 1.25f, 0.8f}) {
    SCOPED_TRACE(aspect);
    ImagePtr input = TestPicture(w, h);
    input->Aspect = aspect;
    OperatorHarness op = Make();
    op.Connect("Input", *input);
    const ImagePtr out = Render(op, Bands(3));
    ASSERT_TRUE(out);
    for (int i = 1; i <= h - 2; ++i)
      for (int j = 1; j <= w - 2; ++j)
        ASSERT_TRUE(Near(PixelAt(*out, j, i), PixelAt(*input, j, i), 1)) << j << "," << i;
    for (int i = 0; i < h; ++i) {
      ASSERT_EQ(PixelAt(*out, 0, i), PixelAt(*out, 1, i)) << i;
      ASSERT_EQ(PixelAt(*out, w - 1, i), PixelAt(*out, w - 2, i)) << i;
    }
    for (int j = 1; j <= w - 2; ++j) {
      ASSERT_EQ(PixelAt(*out, j, h - 1), PixelAt(*out, j, h - 2)) << j;
      const Rgba a = PixelAt(*input, j, 0), b = PixelAt(*input, j, 1);
      // Integer division drops the half: 10 and 13 give 11 for a true 11.5, which the tolerance of
      // one level absorbs whichever way the sampler rounds.
      const Rgba mean{static_cast<std::uint8_t>((a.r + b.r) / 2), static_cast<std::uint8_t>((a.g + b.g) / 2),
                      static_cast<std::uint8_t>((a.b + b.b) / 2), static_cast<std::uint8_t>((a.a + b.a) / 2)};
      ASSERT_TRUE(Near(PixelAt(*out, j, 0), mean, 1)) << j;
    }
  }
}

// Rows never depend on the band they fall in, also where every band holds
// one row and the last row is copied from another band's.
TEST_P(MapWarpSuite, TheSamePictureForAnyBandCount) {
  const int h = 30;
  ImagePtr input = TestPicture(41, h);
  OperatorHarness op = Make();
  op.Connect("Input", *input);
  GetParam().busy(op);
  const ImagePtr reference = Render(op, Bands(1));
  ASSERT_TRUE(reference);
  EXPECT_GT(LargestDifference(*reference, *input), 50);
  // With h = 30 this covers bands of several rows, one band fewer than rows, one per row, and a
  // request for more bands than rows.
  for (int bands : {3, 7, h - 1, h, 2 * h}) EXPECT_TRUE(Same(*Render(op, Bands(bands)), *reference)) << bands;
  EXPECT_TRUE(Same(*Render(op, Sequential(5)), *reference));
}

TEST_P(MapWarpSuite, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  const int h = 30;
  ImagePtr input = TestPicture(40, h);
  OperatorHarness op = Make();
  op.Connect("Input", *input);
  GetParam().busy(op);
  const ImagePtr reference = Render(op, Bands(3));
  // The baseline is taken while input and reference are alive, so both are included in it.
  const long images = LiveImages();
  // In the map pass, in the resampling, at its last row; after chunks of
  // each of the three passes.
  for (long rows : {5L, h + 12L, 2L * h - 2}) {
    // With h = 30 the limits are 5, 42 and 58. The map pass polls for an abort once per row and
    // takes the first 30; the table pass only reads the flag and adds none, so the other two fall
    // in the resampling.
    RunOptions options = Bands(3);
    options.abort_after_rows = rows;
    RunResult result = op.Run(options);
    // An abort is not an error: the run stays ok and just has no image.
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.image) << rows;
    EXPECT_EQ(LiveImages(), images);
  }
  // Three bands make three chunks per pass, so 0 stops before any work, 1 in the first pass, 4 in
  // the second and 7 in the third.
  for (long chunks : {0L, 1L, 4L, 7L}) {
    RunOptions options = Bands(3);
    options.abort_after_chunks = chunks;
    EXPECT_FALSE(op.Run(options).image) << chunks;
  }
  // The same operator must render in full again, so no abort state may outlast its run.
  EXPECT_TRUE(Same(*Render(op, Bands(3)), *reference));
}

// The summed-area table (its record and sums) and the map (its record and
// two planes): when any of them cannot be had, nothing is handed over.
TEST_P(MapWarpSuite, MemoryThatCannotBeHadHandsNothingOver) {
  ImagePtr input = TestPicture(24, 18);
  OperatorHarness op = Make();
  op.Connect("Input", *input);
  GetParam().busy(op);
  const ImagePtr full = Render(op, Sequential(3));
  const long images = LiveImages();
  int refused = 0;
  // Refuses the first allocation, then the second, and so on, until a run finishes without
  // reaching the refused one; 32 only bounds the loop.
  for (int n = 1; n <= 32; ++n) {
    SCOPED_TRACE(n);
    FailNothrowAllocation(n);
    RunResult result = op.Run(Sequential(3));
    // Must be read before the next line disarms the failure.
    const bool failed = NothrowAllocationsBeforeFailure() == 0;
    FailNothrowAllocation(0);
    EXPECT_TRUE(result.ok) << result.error;
    if (!failed) {
      ASSERT_TRUE(result.image);
      EXPECT_TRUE(Same(*result.image, *full));
      break;
    }
    EXPECT_FALSE(result.image);
    EXPECT_EQ(LiveImages(), images);
    ++refused;
  }
  // Two allocations for the table and three for the map, so the sixth round is the first to
  // succeed. A change in what either allocates changes this number.
  EXPECT_EQ(refused, 5);
}

// Below three columns or two rows there is nothing to resample: the input is
// copied; from 3 x 2 every pixel is resampled or copied from a neighbour.
TEST_P(MapWarpSuite, SmallImages) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 5}, std::pair{5, 1}, std::pair{2, 2}, std::pair{1, 9},
                      std::pair{3, 2}, std::pair{3, 3}, std::pair{4, 2}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    ImagePtr input = TestPicture(w, h);
    OperatorHarness op = Make();
    op.Connect("Input", *input);
    GetParam().busy(op);
    for (int bands : {1, 4}) {
      const ImagePtr out = Render(op, Bands(bands));
      ASSERT_TRUE(out);
      if (w < 3 || h < 2) {
        EXPECT_TRUE(Same(*out, *input));
      } else {
        EXPECT_EQ(PixelAt(*out, 0, 0), PixelAt(*out, 1, 0));
        // The last corner takes its value through both copies, from the column beside it and the
        // row above: at 3 x 2, pixel (2, 1) equals (1, 0).
        EXPECT_EQ(PixelAt(*out, w - 1, h - 1), PixelAt(*out, w - 2, h - 2));
      }
    }
  }
}

// Shrunk, the picture leaves the corners to the edge mode: transparent
// black, the corner pixels drawn out, or the picture again beside itself.
TEST_P(MapWarpSuite, TheEdgeModeFillsWhatLiesBeyondThePicture) {
  const int w = 48, h = 36;
  ImagePtr input = TestPicture(w, h);
  ImagePtr out[3];
  for (int mode = 0; mode < 3; ++mode) {
    OperatorHarness op = Make();
    op.Connect("Input", *input);
    GetParam().shrink(op);
    op.Set(GetParam().edge, mode);
    out[mode] = Render(op, Bands(2));
    ASSERT_TRUE(out[mode]);
  }
  int black = 0;
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j < 4; ++j) {
      // Mode 1 is the transparent one, mode 0 draws the corner out and mode 2 repeats the picture.
      black += PixelAt(*out[1], j, i) == Rgba{0, 0, 0, 0};
      const Rgba a = PixelAt(*input, 0, 0), b = PixelAt(*input, 1, 0), c = PixelAt(*input, 0, 1),
                 d = PixelAt(*input, 1, 1);
      // Sums as int, since four bytes can reach 1020. The division truncates: 10, 11, 12 and 14
      // give 11 for 11.75, within the level allowed below.
      const auto mean = [](int p, int q, int r, int s) { return static_cast<std::uint8_t>((p + q + r + s) / 4); };
      EXPECT_TRUE(Near(PixelAt(*out[0], j, i),
                       Rgba{mean(a.r, b.r, c.r, d.r), mean(a.g, b.g, c.g, d.g), mean(a.b, b.b, c.b, d.b),
                            mean(a.a, b.a, c.a, d.a)},
                       1))
          << j << "," << i;
    }
  // All of the 3 x 3 pixels examined near the corner must be black.
  EXPECT_EQ(black, 9);
  EXPECT_GT(LargestDifference(*out[2], *out[0]), 40);
  EXPECT_GT(LargestDifference(*out[2], *out[1]), 40);
  // The middle is the same picture whatever the mode.
  EXPECT_EQ(PixelAt(*out[0], w / 2, h / 2), PixelAt(*out[1], w / 2, h / 2));
  EXPECT_EQ(PixelAt(*out[0], w / 2, h / 2), PixelAt(*out[2], w / 2, h / 2));
}

// Process returns before it creates an output image when there is no input.
TEST_P(MapWarpSuite, WithoutAnInputNothingIsRendered) {
  OperatorHarness op = Make();
  EXPECT_FALSE(op.Run(Bands(2)).image);
}

TEST_P(MapWarpSuite, SavesItsRecordAndReloadsAsSaved) {
  ImagePtr input = TestPicture(40, 30);
  OperatorHarness op = Make();
  op.Connect("Input", *input);
  GetParam().busy(op);
  const ImagePtr before = Render(op, Bands(3));
  const std::vector<std::uint8_t> record = op.Save();
  // Four bytes of class id and eight closing bytes, the least for which the two slices below stay
  // within the record and do not overlap.
  ASSERT_GE(record.size(), 12u);
  const std::uint32_t id = op.Class().ClassId();
  // The id is stored lowest byte first: 0x01020304 would be saved as 4, 3, 2, 1.
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + 4),
            (std::vector<std::uint8_t>{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)}));
  EXPECT_EQ(std::vector<std::uint8_t>(record.end() - 8, record.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 'E', 'n', 'd', 'C'}));
  op.Reload(record);
  // The input is connected again after the reload, so that the second render differs from the
  // first only in settings taken from the record.
  op.Connect("Input", *input);
  EXPECT_TRUE(Same(*Render(op, Bands(3)), *before));
}

}  // namespace fxtest
