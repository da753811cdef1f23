/*
 * Checks a dither operator that replaces a pixel by one found at a random offset nearby, by
 * running it through a test harness on synthetic pictures. The input pictures encode a pixel's own
 * column and row in its colour, so an output pixel can be decoded into the position it came from
 * and held against the range the radius allows. The fixture freezes the clock that seeds the
 * operator's random numbers, which makes renders repeatable and lets them be compared byte for
 * byte with Expected, a separate model of the algorithm. Further tests cover thread counts,
 * extreme radii, tiny pictures and aborted renders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "host/crt.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;

// Cannot be confused with an encoded position: column 0, row 0 is black too, but has alpha 255.
constexpr Rgba kClear{0, 0, 0, 0};
constexpr std::int64_t kClock = 1234567;

// Each pixel names its own position: red and blue the column (low and high
// byte), green the row, alpha 255.
fxtest::ImagePtr Positions(int width, int height, float x_scale = 1.0f, float aspect = 1.0f) {
  fxtest::ImagePtr image(new Image(width, height, x_scale, aspect));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The row gets a single byte, so rows would repeat in a picture higher than 256; the
      // column's two bytes cover the widest picture used here, 4000.
      fxtest::SetPixel(*image, x, y,
                       Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                            static_cast<std::uint8_t>(x >> 8), 255});
    }
  }
  return image;
}

struct Source {
  int x, y;
};
// The position an output pixel was taken from; none for transparent black.
std::optional<Source> SourceOf(const Image& out, int x, int y) {
  const Rgba p = fxtest::PixelAt(out, x, y);
  if (p == kClear) return std::nullopt;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not compile
  // in a function that returns one.
  EXPECT_EQ(p.a, 255) << "not a source pixel at (" << x << ", " << y << ")";
  // Rejoins the two bytes of the column: 3999 is stored as red 159 and blue 15, and 159 | 15 << 8
  // is 3999 again.
  return Source{p.r | p.b << 8, p.g};
}

// The offsets of a radius in pixels: lo..hi.
struct Range {
  int lo, hi;
};
// The offsets are 0..radius-1 shifted down by radius / 2, so an even radius reaches one pixel
// further to the negative side: 16 gives -8..7, 5 gives -2..2 and 2 gives -1..0. Without the first
// branch a radius of 0 would give the empty range 0..-1.
Range OffsetRange(int radius) { return radius <= 1 ? Range{0, 0} : Range{-(radius / 2), radius - 1 - radius / 2}; }

struct DitherTest : ::testing::Test {
  fxtest::OperatorHarness dither{"DitherOp", "DitherPlugIn"};

  // Has to happen before a render, since the operator takes its seed from the clock.
  void SetUp() override { crt::testing::FixTime(kClock); }
  void TearDown() override { crt::testing::UnfixTime(); }

  // Sets the three values on each call, so none carries over from an earlier render. The radius is
  // a fraction of the picture's width. The result is null when the run delivers no image, so
  // callers assert on it before reading pixels.
  fxtest::ImagePtr Render(Image& input, double radius, double edges = 0, double direction = 0,
                          const fxtest::RunOptions& options = fxtest::Bands(3)) {
    dither.Connect("Input", input);
    dither.Set("Radius", radius);
    dither.Set("DupEdges", edges);
    dither.Set("Direction", direction);
    fxtest::RunResult result = dither.Run(options);
    EXPECT_TRUE(result.ok) << result.error;
    if (result.image) {
      // The inputs are opaque: an alpha of 0xCD marks a pixel left unwritten.
      long unwritten = 0;
      for (int y = 0; y < input.Height; ++y)
        for (int x = 0; x < input.Width; ++x) unwritten += fxtest::PixelAt(*result.image, x, y).a == kPoisonByte;
      EXPECT_EQ(unwritten, 0);
    }
    // The move is spelled out because returning a member of a local object does not move it
    // implicitly.
    return std::move(result.image);
  }
};

TEST_F(DitherTest, InputsAndOutputAsThePanelShowsThem) {
  Operator& op = dither.Op();
  // ASSERT, so that a wrong count ends the test before the indexing below goes out of range.
  ASSERT_EQ(op.Inputs().size(), 4u);
  const Input& radius = *op.Inputs()[0];
  EXPECT_EQ(radius.Label(), "Radius");
  EXPECT_EQ(radius.Id(), 0x657A69D3u);
  EXPECT_EQ(radius.Type(), NumberType);
  // No default: a new Dither moves nothing.
  EXPECT_EQ(radius.Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(1)}));
  const Input& edges = *op.Inputs()[1];
  EXPECT_EQ(edges.Label(), "DupEdges");
  EXPECT_EQ(edges.Id(), FourCC("DpEd"));
  EXPECT_EQ(edges.Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}));
  const Input& direction = *op.Inputs()[2];
  EXPECT_EQ(direction.Label(), "Direction");
  EXPECT_EQ(direction.Id(), FourCC("DiRe"));
  // The order of the entries gives the direction its numbers: 0 both, 1 horizontal, 2 vertical.
  EXPECT_EQ(direction.Tags(), (TagList{InpPanelControl(ComboControl), InpComboEntry("Both"),
                                       InpComboEntry("Horizontal"), InpComboEntry("Vertical")}));
  const Input& image = *op.Inputs()[3];
  EXPECT_EQ(image.Label(), "Input");
  EXPECT_EQ(image.Id(), 0x01706EC9u);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
}

TEST_F(DitherTest, RadiusBelowTwoPixelsIsTheIdentity) {
  auto input = Positions(40, 9);
  dither.Connect("Input", *input);
  // Has to come before the first Render, which sets the values and would hide what an untouched
  // operator does.
  fxtest::RunResult fresh = dither.Run();  // every input at the host's 0
  ASSERT_TRUE(fresh.image) << fresh.error;
  EXPECT_EQ(fxtest::Bytes(*fresh.image), fxtest::Bytes(*input));
  // 1.99 / 40 gives R = 1, whose offsets are all 0.
  for (double radius : {0.0, 1.99 / 40, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    for (double edges : {0.0, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "radius " << radius << " edges " << edges);
      auto out = Render(*input, radius, edges);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input));
    }
  }
}

// Every output pixel comes from within the offset range of its own position,
// along the axes the direction allows; a source outside the image gives
// transparent black, or with "DupEdges" the clamped source.
TEST_F(DitherTest, SourcesLieWithinTheOffsetRange) {
  struct Case {
    int radius;  // R in pixels
    int direction;
    bool moves_x, moves_y;
  };
  // Directions 3 and -1 match no entry of the combo box and are expected to act like "Both".
  const Case cases[] = {{2, 0, true, true}, {5, 0, true, true},  {16, 0, true, true}, {16, 1, true, false},
                        {16, 2, false, true}, {7, 3, true, true}, {7, -1, true, true}};
  // With a power of two, c.radius / 64 is exact, so scaling it by the width gives back the whole R
  // with nothing lost to truncation.
  constexpr int kSize = 64;
  auto input = Positions(kSize, kSize);
  for (const Case& c : cases) {
    for (bool edges : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "R " << c.radius << " direction " << c.direction << " edges " << edges);
      auto out = Render(*input, c.radius / double(kSize), edges, c.direction);
      ASSERT_TRUE(out);
      const Range dx = OffsetRange(c.moves_x ? c.radius : 0);
      const Range dy = OffsetRange(c.moves_y ? c.radius : 0);
      // Starting at 0 is harmless, as OffsetRange always contains 0.
      Range seen_x{0, 0}, seen_y{0, 0};
      long outside = 0;
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          const std::optional<Source> s = SourceOf(*out, x, y);
          const auto clamp = [](int v) { return std::clamp(v, 0, kSize - 1); };
          if (!s) {
            ++outside;
            ASSERT_FALSE(edges) << "transparent at (" << x << ", " << y << ")";
            // A clear pixel is legitimate only where some offset could leave the picture. With R
            // 16 the offsets are -8..7, so column 56 (at most 63) cannot lose its source to the
            // right, while column 57 can.
            ASSERT_TRUE(x + dx.lo < 0 || x + dx.hi >= kSize || y + dy.lo < 0 || y + dy.hi >= kSize)
                << "transparent at (" << x << ", " << y << ") though every source is inside";
            continue;
          }
          // The clamped bounds serve both modes: without "DupEdges" a decoded source is inside the
          // picture anyway. With R 16, column 3 may show columns 0 to 10.
          ASSERT_GE(s->x, clamp(x + dx.lo)) << "at (" << x << ", " << y << ")";
          ASSERT_LE(s->x, clamp(x + dx.hi)) << "at (" << x << ", " << y << ")";
          ASSERT_GE(s->y, clamp(y + dy.lo)) << "at (" << x << ", " << y << ")";
          ASSERT_LE(s->y, clamp(y + dy.hi)) << "at (" << x << ", " << y << ")";
          // Only pixels whose whole range fits in the picture count here; nearer the border,
          // clamping would shorten the offsets seen.
          if (x + dx.lo >= 0 && x + dx.hi < kSize && y + dy.lo >= 0 && y + dy.hi < kSize) {
            seen_x = {std::min(seen_x.lo, s->x - x), std::max(seen_x.hi, s->x - x)};
            seen_y = {std::min(seen_y.lo, s->y - y), std::max(seen_y.hi, s->y - y)};
          }
        }
      }
      // The whole range is used, and the borders lose pixels without "DupEdges".
      EXPECT_EQ(seen_x.lo, dx.lo);
      EXPECT_EQ(seen_x.hi, dx.hi);
      EXPECT_EQ(seen_y.lo, dy.lo);
      EXPECT_EQ(seen_y.hi, dy.hi);
      if (!edges) {
        EXPECT_GT(outside, 0);
      }
    }
  }
}

TEST_F(DitherTest, PixelSizeAndAspectScaleTheirAxis) {
  // The expected radii are rx = 32 / x_scale and ry = 32 / aspect: a scale of 0.5 with aspect 4
  // gives 64 and 8.
  struct Case {
    float x_scale, aspect;
    int rx, ry;
  };
  // R = 32 pixels of width.
  const Case cases[] = {{1, 1, 32, 32}, {2, 1, 16, 32}, {1, 2, 32, 16}, {0.5f, 4, 64, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x scale " << c.x_scale << " aspect " << c.aspect);
    auto input = Positions(200, 200, c.x_scale, c.aspect);
    auto out = Render(*input, 32 / 200.0, 1);
    ASSERT_TRUE(out);
    Range seen_x{0, 0}, seen_y{0, 0};
    // Keeps clear of the borders for the largest radius, 64, with offsets -32..31: the sources
    // span 8 to 190 of 0..199, so none is clamped.
    for (int y = 40; y < 160; ++y) {
      for (int x = 40; x < 160; ++x) {
        const Source s = SourceOf(*out, x, y).value();
        seen_x = {std::min(seen_x.lo, s.x - x), std::max(seen_x.hi, s.x - x)};
        seen_y = {std::min(seen_y.lo, s.y - y), std::max(seen_y.hi, s.y - y)};
      }
    }
    EXPECT_EQ(seen_x.lo, OffsetRange(c.rx).lo);
    EXPECT_EQ(seen_x.hi, OffsetRange(c.rx).hi);
    EXPECT_EQ(seen_y.lo, OffsetRange(c.ry).lo);
    EXPECT_EQ(seen_y.hi, OffsetRange(c.ry).hi);
  }
}

TEST_F(DitherTest, OffsetsAreRoughlyUniform) {
  constexpr int kSize = 256, kRadius = 16;
  auto input = Positions(kSize, kSize);
  auto out = Render(*input, kRadius / double(kSize), 1);
  ASSERT_TRUE(out);
  std::vector<long> count_x(kRadius), count_y(kRadius);
  long n = 0;
  // The margin keeps clamped sources out of the statistics, which would otherwise pile up on some
  // offsets.
  for (int y = kRadius; y < kSize - kRadius; ++y) {
    for (int x = kRadius; x < kSize - kRadius; ++x) {
      const Source s = SourceOf(*out, x, y).value();
      // Shifts the offsets -8..7 to the indices 0..15.
      const int i = s.x - x + kRadius / 2, j = s.y - y + kRadius / 2;
      ++count_x[i];
      ++count_y[j];
      ++n;
    }
  }
  // Copies n when it is created, so it has to stay below the counting loop. There are 224 * 224 =
  // 50176 samples, or 3136 expected for each of the 16 offsets.
  const auto chi_square = [n](const std::vector<long>& counts) {
    const double expected = double(n) / counts.size();
    double sum = 0;
    for (long c : counts) sum += (c - expected) * (c - expected) / expected;
    return sum;
  };
  // Above the 99.99th percentile of 15 degrees of freedom (44): the pixels
  // reuse the table's entries, which spreads the counts a little more.
  EXPECT_LT(chi_square(count_x), 60) << ::testing::PrintToString(count_x);
  EXPECT_LT(chi_square(count_y), 60) << ::testing::PrintToString(count_y);
}

// The table and the row starts come from the operator's own generator,
// seeded from the clock: the table's 32768 values first, then one start per
// row; each pixel takes its x offset, then its y offset, from consecutive
// entries.
std::vector<std::uint8_t> Expected(const Image& in, std::uint32_t seed, int rx, int ry, bool edges) {
  crt::Generator generator(seed);
  std::vector<int> table(32768);
  for (int& t : table) t = generator.next();
  fxtest::ImagePtr out(new Image(in.Width, in.Height));
  for (int y = 0; y < in.Height; ++y) {
    // Drawn once per row in row order, so rows cannot be reordered or skipped here without
    // changing the starts of later ones.
    int g = generator.next();
    for (int x = 0; x < in.Width; ++x) {
      // Scales a table value to 0..rx-1 and centres it: with rx 9, an entry of 32767 gives 294903
      // >> 15 = 8, less 4 is 4, and an entry of 0 gives -4. The mask wraps the index round to the
      // start of the table.
      int sx = x + int((std::int64_t{table[g++ & 32767]} * rx) >> 15) - rx / 2;
      // An entry is used up even when ry is 0, so the x offsets take the same entries whatever the
      // direction.
      int sy = y + int((std::int64_t{table[g++ & 32767]} * ry) >> 15) - ry / 2;
      if (edges) {
        sx = std::clamp(sx, 0, in.Width - 1);
        sy = std::clamp(sy, 0, in.Height - 1);
      }
      const bool inside = sx >= 0 && sx < in.Width && sy >= 0 && sy < in.Height;
      fxtest::SetPixel(*out, x, y, inside ? fxtest::PixelAt(in, sx, sy) : kClear);
    }
  }
  return fxtest::Bytes(*out);
}

TEST_F(DitherTest, TheClockFixesThePictureWhateverTheThreads) {
  auto input = Positions(37, 23);
  auto first = Render(*input, 9 / 37.0, 0, 0, fxtest::Sequential(1));
  ASSERT_TRUE(first);
  // Both radii are 9 although the picture is only 23 high: the radius is measured against the
  // width on both axes.
  EXPECT_EQ(fxtest::Bytes(*first), Expected(*input, kClock, 9, 9, false));
  for (const fxtest::RunOptions& options : {fxtest::Bands(1), fxtest::Bands(4), fxtest::Bands(64), fxtest::RunOptions{}}) {
    SCOPED_TRACE(options.num_proc_zq.value_or("(unset)"));
    auto again = Render(*input, 9 / 37.0, 0, 0, options);
    ASSERT_TRUE(again);
    EXPECT_EQ(fxtest::Bytes(*again), fxtest::Bytes(*first));
  }
  auto clamped = Render(*input, 9 / 37.0, 1, 1);
  ASSERT_TRUE(clamped);
  // Direction 1 moves along x only, hence the vertical radius of 0.
  EXPECT_EQ(fxtest::Bytes(*clamped), Expected(*input, kClock, 9, 0, true));

  crt::testing::FixTime(kClock + 1);
  auto later = Render(*input, 9 / 37.0);
  ASSERT_TRUE(later);
  EXPECT_NE(fxtest::Bytes(*later), fxtest::Bytes(*first));
  EXPECT_EQ(fxtest::Bytes(*later), Expected(*input, kClock + 1, 9, 9, false));
}

TEST_F(DitherTest, LeavesTheCallingThreadsGeneratorAlone) {
  auto input = Positions(20, 20);
  crt::srand(5);
  crt::testing::ResetRandDraws();
  // In sequence the rows run on this thread too.
  auto out = Render(*input, 0.5, 0, 0, fxtest::Sequential(1));
  ASSERT_TRUE(out);
  // Read before the rand() call below. The two checks complement each other: this one catches
  // draws, the next also catches a generator that was reseeded without drawing.
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  EXPECT_EQ(crt::rand(), crt::Generator(5).next());
}

TEST_F(DitherTest, AnyNonZeroEdgeValueDuplicatesTheEdges) {
  auto input = Positions(30, 20);
  auto set = Render(*input, 0.4, 1);
  auto unset = Render(*input, 0.4, 0);
  ASSERT_TRUE(set && unset);
  // The value is truncated to an integer first, so 7.9 counts as 7. The fixed clock gives these
  // renders equal offsets, which leaves the edge handling as the only difference.
  for (double edges : {2.0, -1.0, 7.9}) {
    auto out = Render(*input, 0.4, edges);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*set)) << edges;
  }
  auto half = Render(*input, 0.4, 0.5);  // truncates to 0
  ASSERT_TRUE(half);
  EXPECT_EQ(fxtest::Bytes(*half), fxtest::Bytes(*unset));
}

TEST_F(DitherTest, HugeRadiiStaySymmetric) {
  // R = 80000: the product of a table value and the radius passes 32 bits.
  // Clamped, about as many sources land on the left edge as on the right.
  constexpr int kWidth = 4000, kRows = 4;
  auto input = Positions(kWidth, kRows);
  auto out = Render(*input, 20, 1, 1);
  ASSERT_TRUE(out);
  long left = 0, right = 0;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Source s = SourceOf(*out, x, y).value();
      EXPECT_EQ(s.y, y);
      left += s.x == 0;
      right += s.x == kWidth - 1;
    }
  }
  // Offsets run from -40000 to 39999 over 4000 columns, so each edge should collect about 47.5
  // percent of the 16000 pixels; the limit is 45 percent, 7200.
  EXPECT_GT(left, kWidth * kRows * 45 / 100);
  EXPECT_GT(right, kWidth * kRows * 45 / 100);

  // Radii beyond int give a defined picture: offsets of about +-2^30, so
  // nearly every source is an edge pixel, or outside.
  auto beyond = Render(*input, 1e300, 1);
  auto gone = Render(*input, 1e300, 0);
  ASSERT_TRUE(beyond && gone);
  long inner = 0, kept = 0;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Source s = SourceOf(*beyond, x, y).value();
      inner += s.x != 0 && s.x != kWidth - 1;
      kept += SourceOf(*gone, x, y).has_value();
    }
  }
  // Spread over 2^31, neighbouring table values lie about 65536 pixels apart, far more than the
  // 4000 columns, so hardly any entry can hit an inner column.
  EXPECT_LT(inner, kWidth * kRows / 100);
  EXPECT_LT(kept, kWidth * kRows / 100);
}

TEST_F(DitherTest, TinyImages) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {5, 1}}) {
    auto input = Positions(w, h);
    for (double edges : {0.0, 1.0}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h << " edges " << edges);
      // A radius of 3 is three times the width: R is 3 for the pictures one pixel wide and 15 for
      // the 5x1 one, more than their width in each case.
      auto out = Render(*input, 3, edges);
      ASSERT_TRUE(out);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::optional<Source> s = SourceOf(*out, x, y);
          EXPECT_TRUE(s || !edges);
          EXPECT_TRUE(!s || (s->x < w && s->y < h));
        }
      }
    }
  }
}

TEST_F(DitherTest, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto input = Positions(16, 12);
  auto full = Render(*input, 0.3);
  ASSERT_TRUE(full);
  // Taken while input and full are alive, so both belong to the baseline.
  const long images = fxtest::LiveImages();
  fxtest::RunOptions rows = fxtest::Bands(1);
  rows.abort_after_rows = 5;
  fxtest::RunOptions chunks = fxtest::Sequential(1);
  chunks.abort_after_chunks = 3;
  for (const auto& options : {rows, chunks}) {
    // Calls Run directly, with the inputs the last Render set, because Render returns only the
    // image and this test needs the ok flag as well: an abort is no error, yet gives no image.
    fxtest::RunResult aborted = dither.Run(options);
    EXPECT_TRUE(aborted.ok) << aborted.error;
    EXPECT_EQ(aborted.image, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
    // A complete render after the abort shows that no state of the broken-off one remains.
    auto next = Render(*input, 0.3);
    ASSERT_TRUE(next);
    EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(*full));
  }
}

}  // namespace
