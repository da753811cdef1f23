/*
 * Checks the warp render end to end on small synthetic pictures, mostly against results known in
 * closed form: identity, whole-pixel shifts, a quarter turn, flat mix maps, straight wires. A
 * typical test sets the fixture's shape state, lets its Render run one request with a chosen band
 * count, and compares the output with an input, another render or a stored hash. The state lives
 * on between renders of one test, so loops that add curves per case replace op.state first. The
 * band count travels in an environment variable shared by the whole process, so renders with
 * different counts must run one after another.
 */
#include "warp/meshwarp/warp_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/testing/harness.h"
#include "warp/meshwarp/failing_alloc.h"
#include "warp/meshwarp/warp_test_operator.h"

namespace meshwarp {
namespace {

using fxtest::ImagePtr;
using fxtest::PixelAt;
using fxtest::Rgba;
using testing::AddPair;
using testing::WarpTestOp;

// NUM_PROC_ZQ for the scope of a render.
class BandCount {
 public:
  // Overwrites a value that is already set, and the destructor removes the variable rather than
  // restoring it. Scopes therefore must not nest: the end of an inner one would leave the outer
  // without its count.
  explicit BandCount(int bands) { setenv("NUM_PROC_ZQ", std::to_string(bands).c_str(), 1); }
  ~BandCount() { unsetenv("NUM_PROC_ZQ"); }
};

// A destination picture unlike the test picture.
ImagePtr OtherPicture(int w, int h) {
  // Alpha varies too, over 200..255, so a mix-up of the two inputs or an error in the alpha
  // channel shows in the comparisons. The colours wrap at 256: x = 7, y = 0 gives red 259 & 255 =
  // 3.
  return fxtest::MakeImage(w, h, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>((x * 37 + y * 11) & 255), static_cast<std::uint8_t>((x * x + 3 * y) & 255),
                static_cast<std::uint8_t>((y * y * 5 + x) & 255), static_cast<std::uint8_t>(200 + (x + y) % 56)};
  });
}

// Anchors in 64ths of the image, y up.
std::vector<Vec2> In64ths(std::initializer_list<std::pair<int, int>> points) {
  // Division by 64 is exact in a float, and on a 64-pixel image the numbers are pixel positions:
  // (8, 44) becomes (0.125, 0.6875), which is column 8, row 64 - 44 = 20 counted from the top.
  std::vector<Vec2> out;
  for (auto [x, y] : points) out.push_back({static_cast<float>(x) / 64, static_cast<float>(y) / 64});
  return out;
}
// Takes the points by value, so the caller's list stays unmoved and can serve as the source curve.
std::vector<Vec2> Moved(std::vector<Vec2> points, float dx, float dy) {
  for (Vec2& p : points) p = {p.x + dx, p.y + dy};
  return points;
}

// Where output pixel (j, a) takes its colour from.
using SourcePixel = std::function<std::pair<int, int>(int j, int a)>;

// The first output pixel that differs from the image at its source pixel,
// or "". Only pixels the sampler reproduces exactly are compared: output
// columns 1..W-2 and rows 0..H-2 (the rest are copies), whose source pixel
// lies in columns 1..W-3 and rows 1..H-3 (the sampler's clamps at 0 and
// W-2.0001 blend the first row and the last inner column and row).
std::string FirstMismatch(const Image& out, const Image& in, const SourcePixel& from) {
  // Counts the comparisons, so that a mapping that sends every pixel out of range fails instead of
  // passing with nothing checked.
  int compared = 0;
  for (int a = 0; a <= out.Height - 2; ++a) {
    for (int j = 1; j <= out.Width - 2; ++j) {
      const auto [x, y] = from(j, a);
      // The limits apply to the source pixel, not the output pixel. With a shift of (3, 2), output
      // (3, 2) maps to (0, 0) and is skipped; (4, 3) maps to (1, 1) and is the first one compared.
      if (x < 1 || y < 1 || x > in.Width - 3 || y > in.Height - 3) continue;
      ++compared;
      if (PixelAt(out, j, a) != PixelAt(in, x, y)) {
        std::ostringstream s;
        s << "output (" << j << ", " << a << ") " << PixelAt(out, j, a) << " but input (" << x << ", " << y << ") "
          << PixelAt(in, x, y);
        return s.str();
      }
    }
  }
  return compared > 0 ? "" : "nothing compared";
}

std::pair<int, int> Same(int j, int a) { return {j, a}; }

// Columns 0 and W-1 copy their neighbours and the last row the row above.
std::string EdgeMismatch(const Image& out) {
  // Each pixel is compared with the one at its clamped position; inner pixels meet themselves and
  // pass. At 64 x 64 the corner (63, 63) is held against (62, 62). The width must be at least 3,
  // since std::clamp needs its lower bound not above its upper one.
  for (int a = 0; a < out.Height; ++a) {
    for (int j = 0; j < out.Width; ++j) {
      const int x = std::clamp(j, 1, out.Width - 2);
      const int y = std::min(a, out.Height - 2);
      if (PixelAt(out, j, a) != PixelAt(out, x, y)) return "pixel " + std::to_string(j) + ", " + std::to_string(a);
    }
  }
  return "";
}

// The fixture of the render tests. GoogleTest makes a new one for each test, so settings left in
// op or its state do not reach the next test.
struct WarpRender : ::testing::Test {
  // 64 x 64 makes the 64ths of the curve helpers fall on whole pixels, which the exact comparisons
  // rely on.
  WarpRender() { Use(64, 64); }
  void Use(int w, int h) {
    // The operator is given plain pointers while the fixture owns the pictures. Assigning new ones
    // frees the old, so both inputs have to be connected again before the next render.
    source = fxtest::TestPicture(w, h);
    dest = OtherPicture(w, h);
    op.SourceImage->Connect(source.get());
    op.DestImage->Connect(dest.get());
  }
  ShapeState& S() { return *op.state; }
  ImagePtr Render(int bands = 1) {
    // Must stay in scope until RunRequest has returned, because the band count is looked up from
    // the environment during the render.
    BandCount count(bands);
    Request request;
    std::string error;
    EXPECT_TRUE(RunRequest(op, request, &error)) << error;
    // Takes the output out of the request, which ends with this function, and gives it to the
    // caller. The pointer is empty when nothing was handed over, hence the ASSERT_TRUE on the
    // result in the tests.
    return ImagePtr(static_cast<Image*>(request.TakeOutput(op.OutputImage)));
  }
  // A ring and a diagonal in the source, the destination shifted by
  // (dx, dy) pixels (y down), every coordinate exact in a float.
  void Shifted(int dx, int dy, int group = 0) {
    // The shift is given in pixels with y down, the curves have y up, so dy changes its sign: (3,
    // 2) becomes (0.046875, -0.03125).
    const float fx = static_cast<float>(dx) / 64, fy = -static_cast<float>(dy) / 64;
    const auto ring = In64ths({{16, 16}, {48, 16}, {48, 48}, {16, 48}, {16, 16}});
    const auto diagonal = In64ths({{8, 56}, {30, 30}, {56, 8}});
    // All segments of both pairs move by the same vector, so however the render weighs them
    // against each other the result is that one translation. This is what gives the warp a closed
    // form.
    AddPair(S(), ring, Moved(ring, fx, fy), group);
    AddPair(S(), diagonal, Moved(diagonal, fx, fy), group);
  }
  // Curved pairs of two groups that move, bend and squeeze the picture.
  void Curvy() {
    AddPair(S(), {{0.1f, 0.2f}, {0.4f, 0.35f}, {0.6f, 0.3f}, {0.9f, 0.15f}},
            {{0.15f, 0.3f}, {0.45f, 0.5f}, {0.65f, 0.4f}, {0.85f, 0.3f}}, 0);
    AddPair(S(), {{0.3f, 0.9f}, {0.5f, 0.6f}, {0.7f, 0.85f}}, {{0.35f, 0.8f}, {0.5f, 0.75f}, {0.6f, 0.7f}}, 1);
    // Overwrites G, M and W of all seven groups, so a test that wants other values has to set them
    // after calling Curvy.
    S().groupMove = {1, 0.5f, 0, 0, 0, 0, 0};
    S().groupMix = {0.25f, 1, 0, 0, 0, 0, 0};
    S().groupWidth = {0, 0.02f, 0, 0, 0, 0, 0};
  }
  WarpTestOp op;
  ImagePtr source;
  ImagePtr dest;
};

// ---- The interpolation between grid points

TEST(FillIn, ReproducesABilinearFieldAndExtrapolatesPastTheLastGridLine) {
  // Linear in x and in y with a product term, so bilinear interpolation and extrapolation give it
  // back up to rounding. For example f(4, 4) = 6 - 3 + 2 + 2 = 7.
  const auto f = [](int x, int y) { return 1.5f * x - 0.75f * y + 0.125f * x * y + 2; };
  struct Case {
    int width, height, step;
  };
  // 40 rows of step 16: grid rows 0, 16, 32; row 20 lies a quarter of the
  // way from 16 to 32, row 36 at 1.25 steps from 16, extrapolated.
  for (const Case c : {Case{40, 40, 16}, Case{11, 23, 3}, Case{33, 17, 16}, Case{10, 7, 16}, Case{5, 40, 16}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " step " << c.step);
    // Points off the grid start as NaN. A fill that reads one before it is written spreads the
    // NaN, and EXPECT_NEAR then fails.
    std::vector<float> plane(static_cast<std::size_t>(c.width * c.height), std::numeric_limits<float>::quiet_NaN());
    const auto at = [&](int x, int y) -> float& { return plane[static_cast<std::size_t>(y * c.width + x)]; };
    for (int y = 0; y < c.height; y += c.step)
      for (int x = 0; x < c.width; x += c.step) at(x, y) = f(x, y);
    // Kept to show below that the fill leaves the grid points bit for bit as they were.
    const std::vector<float> grid = plane;
    for (int row = 0; row < c.height; ++row) FillInRow(plane.data(), c.width, c.height, c.step, row);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // A single grid line along an axis is extended as it is.
        const int gx = c.width <= c.step ? 0 : x;
        // With height 7 and step 16 only row 0 is a grid row, so each row is expected to repeat
        // it. A size equal to the step still has a single line; 17 with step 16 has two, at 0 and
        // 16.
        const int gy = c.height <= c.step ? 0 : y;
        if (x % c.step == 0 && y % c.step == 0) {
          EXPECT_EQ(at(x, y), grid[static_cast<std::size_t>(y * c.width + x)]);
        } else {
          EXPECT_NEAR(at(x, y), f(gx, gy), 1e-4) << x << "," << y;
        }
      }
  }
}

// ---- Warps with closed forms

TEST_F(WarpRender, IdentityWarpsReproduceTheImageBeingWarped) {
  enum Curves { kNone, kEqual, kShifted };
  struct Case {
    const char* name;
    int direction;
    float move;
    Curves curves;
  };
  // There are three ways to an identity: no pairs at all, pairs whose two curves coincide, and
  // shifted pairs whose G leaves the warped image at its own shape. That is G = 0 for the source
  // and G = 1 for the destination.
  const Case cases[] = {
      {"no curves", kSourceToDest, 1, kNone},          {"equal curves", kSourceToDest, 1, kEqual},
      {"S to D, G = 0", kSourceToDest, 0, kShifted},   {"D to S, G = 1", kDestToSource, 1, kShifted},
      {"no curves, D to S", kDestToSource, 0, kNone},
  };
  for (const Case& c : cases) {
    for (int step : {1, 5, 16}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", step " << step);
      // A fresh state drops the pairs of the previous case, which would otherwise add up. It comes
      // first because the settings below are written into it.
      op.state = std::make_unique<ShapeState>();
      S().fillMode = fx::kFillDuplicateEdges;
      S().direction = c.direction;
      S().underSampleStep = step;
      if (c.curves != kNone) Shifted(c.curves == kEqual ? 0 : 5, c.curves == kEqual ? 0 : -3);
      S().groupMove[0] = c.move;
      const ImagePtr out = Render(3);
      ASSERT_TRUE(out);
      // "D to S" warps the destination picture, so that is the image expected back.
      EXPECT_EQ(FirstMismatch(*out, c.direction == kDestToSource ? *dest : *source, Same), "");
      EXPECT_EQ(EdgeMismatch(*out), "");
    }
  }
}

// The sampler's image starts at the lower edge of row 0 (pixel i spans
// i - 1 .. i, the image 0 .. H - 1): with "Black" the top row of every warp
// is transparent black, the rest as with duplicated edges.
TEST_F(WarpRender, WithBlackFillTheTopRowFallsOutsideTheSampledImage) {
  S().fillMode = fx::kFillBlack;
  const ImagePtr black = Render();
  S().fillMode = fx::kFillDuplicateEdges;
  const ImagePtr duplicated = Render();
  ASSERT_TRUE(black && duplicated);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(PixelAt(*black, x, 0), (Rgba{0, 0, 0, 0})) << x;
  // Rendering the same state with both fills shows that the fill mode changes row 0 and no other
  // pixel.
  for (int y = 1; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(PixelAt(*black, x, y), PixelAt(*duplicated, x, y)) << x << "," << y;
}

TEST_F(WarpRender, ShiftedCurvesTranslateThePicture) {
  struct Case {
    int direction;
    float move;
    int sign;  // +1: the source moved by the shift; -1: the destination moved back
  };
  // G is chosen for the full movement in each direction: 1 carries the source to the destination
  // curves, 0 carries the destination back to the source curves.
  for (const Case c : {Case{kSourceToDest, 1, 1}, Case{kDestToSource, 0, -1}}) {
    for (int step : {1, 3, 16}) {
      for (int bands : {1, 7}) {
        SCOPED_TRACE(::testing::Message() << "direction " << c.direction << ", step " << step << ", " << bands
                                        << " bands");
        op.state = std::make_unique<ShapeState>();
        S().fillMode = fx::kFillDuplicateEdges;
        S().direction = c.direction;
        S().underSampleStep = step;
        S().groupMove[0] = c.move;
        Shifted(3, 2);
        const ImagePtr out = Render(bands);
        ASSERT_TRUE(out);
        const Image& from = c.direction == kDestToSource ? *dest : *source;
        // The mapping runs from output to source, so the shift is subtracted. Output (10, 10)
        // shows source pixel (7, 8) for "S to D" and destination pixel (13, 12) for "D to S".
        EXPECT_EQ(FirstMismatch(*out, from, [&](int j, int a) { return std::pair{j - 3 * c.sign, a - 2 * c.sign}; }),
                  "");
      }
    }
  }
}

TEST_F(WarpRender, AQuarterTurnOfOnePairTurnsThePicture) {
  S().fillMode = fx::kFillDuplicateEdges;
  S().groupMove[0] = 1;
  // Sampled along the vertical through the centre, shown along the horizontal.
  AddPair(S(), In64ths({{32, 48}, {32, 16}}), In64ths({{16, 32}, {48, 32}}));
  // Both segments are 32 pixels long, so the single pair turns the picture without stretching it.
  // Output column 16 takes source row 16, output row 32 takes source column 31, and each row
  // further down moves one column to the left.
  for (int step : {1, 16}) {
    SCOPED_TRACE(step);
    S().underSampleStep = step;
    const ImagePtr out = Render(4);
    ASSERT_TRUE(out);
    EXPECT_EQ(FirstMismatch(*out, *source, [](int j, int a) { return std::pair{63 - a, j}; }), "");
  }
}

// ---- The morph

TEST_F(WarpRender, AMorphOfOneMixIsTheWarpOfThatImage) {
  Curvy();
  // Set after Curvy, which writes its own values. With G strictly between 0 and 1 both images are
  // really warped, so neither comparison below reduces to an unwarped input.
  S().groupMove = {0.5f, 0.3f, 0, 0, 0, 0, 0};
  S().direction = kSourceToDest;
  const ImagePtr towardDest = Render();
  S().direction = kDestToSource;
  const ImagePtr towardSource = Render();
  S().direction = kMorph;
  S().groupMix = {0, 0, 0, 0, 0, 0, 0};
  const ImagePtr none = Render(3);
  S().groupMix = {1, 1, 1, 1, 1, 1, 1};
  const ImagePtr all = Render(3);
  ASSERT_TRUE(towardDest && towardSource && none && all);
  EXPECT_EQ(fxtest::Bytes(*none), fxtest::Bytes(*towardDest));
  EXPECT_EQ(fxtest::Bytes(*all), fxtest::Bytes(*towardSource));
  // Without this, a morph that ignored the mix could pass if both warps happened to look alike.
  EXPECT_NE(fxtest::Bytes(*all), fxtest::Bytes(*none));
}

TEST_F(WarpRender, MixMapOnlyGivesTheMixAsGrey) {
  S().direction = kMorph;
  S().mixMapOnly = 1;
  // Checks that all four bytes agree, alpha included, and returns that one value.
  const auto grey = [](const Image& image, int x, int y) {
    const Rgba p = PixelAt(image, x, y);
    EXPECT_TRUE(p.r == p.g && p.g == p.b && p.b == p.a) << x << "," << y << " " << p;
    return p.r;
  };
  // No pairs: mix 0 everywhere.
  ImagePtr out = Render();
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::Bytes(*out), std::vector<std::uint8_t>(out->ByteCount(), 0));

  // One mix for every pair: trunc(0.5 x 255) everywhere.
  Curvy();
  S().groupMix = {0.5f, 0.5f, 0, 0, 0, 0, 0};
  out = Render(2);
  ASSERT_TRUE(out);
  EXPECT_EQ(fxtest::Bytes(*out), std::vector<std::uint8_t>(out->ByteCount(), 127));

  // Group 0 mixes 0, group 1 all the way: the map follows the curves.
  S().groupMix = {0, 1, 0, 0, 0, 0, 0};
  // G = 0 keeps the in-between shape on the source curves, so the probes below can be placed from
  // the source anchors. Group 0 passes x = 0.5 at height 0.325: 64 x 0.675 = 43.2, row 43.
  S().groupMove = {0, 0, 0, 0, 0, 0, 0};
  // Step 1 computes the mix at each pixel. With a coarser grid, row 43 would be interpolated
  // between rows on either side of the curve.
  S().underSampleStep = 1;
  out = Render(2);
  ASSERT_TRUE(out);
  EXPECT_LT(grey(*out, 32, 43), 15);   // on the group 0 curve (0.5, 0.325 up)
  EXPECT_GT(grey(*out, 32, 25), 240);  // on the group 1 curve (0.5, 0.6 up)
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 64; x += 5) grey(*out, x, y);
}

// ---- Wires

TEST_F(WarpRender, WiresDrawTheOutputSegmentsWhiteOnBlack) {
  S().wires = 1;
  S().groupMove[0] = 1;
  // Shown along row 20 from column 8 to 56.
  AddPair(S(), In64ths({{8, 30}, {56, 30}}), In64ths({{8, 44}, {56, 44}}));
  ImagePtr out = Render();
  ASSERT_TRUE(out);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Both end columns, 8 and 56, belong to the segment. The four bytes are alike, so the
      // background is transparent black and not opaque.
      const std::uint8_t v = y == 20 && x >= 8 && x <= 56 ? 255 : 0;
      ASSERT_EQ(PixelAt(*out, x, y), (Rgba{v, v, v, v})) << x << "," << y;
    }

  // A slanted segment is anti-aliased, alike in all four bytes.
  op.state = std::make_unique<ShapeState>();
  S().wires = 1;
  AddPair(S(), In64ths({{4, 60}, {60, 10}}), In64ths({{4, 60}, {60, 10}}));
  out = Render();
  ASSERT_TRUE(out);
  int partial = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgba p = PixelAt(*out, x, y);
      ASSERT_TRUE(p.r == p.g && p.g == p.b && p.b == p.a) << x << "," << y;
      partial += p.r > 0 && p.r < 255;
    }
  // The segment crosses 56 columns, so more than 40 partly covered pixels means smoothing along
  // its length and not just at its ends.
  EXPECT_GT(partial, 40);

  // A segment reaching far beyond the image is drawn only where it is inside.
  op.state = std::make_unique<ShapeState>();
  S().wires = 1;
  AddPair(S(), {{0.5f, 0.5f}, {50000.0f, 0.5f}}, {{0.5f, 0.5f}, {50000.0f, 0.5f}});
  out = Render();
  ASSERT_TRUE(out);
  // The segment starts at column 32 and would end at column 3,200,000. Column 40 lies on its
  // visible part, column 20 before its start.
  EXPECT_EQ(PixelAt(*out, 40, 32), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(PixelAt(*out, 20, 32), (Rgba{0, 0, 0, 0}));
}

// ---- Settings of one render

TEST_F(WarpRender, DraftSamplingHoldsForTheRenderThatAsksForIt) {
  // The destination ring is half the source ring: squeezed footprints.
  AddPair(S(), In64ths({{8, 8}, {56, 8}, {56, 56}, {8, 56}, {8, 8}}),
          In64ths({{20, 20}, {44, 20}, {44, 44}, {20, 44}, {20, 20}}));
  S().groupMove[0] = 1;
  const ImagePtr smooth = Render();
  // At half size an output pixel covers about two source pixels each way. Area sampling averages
  // them and nearest-pixel sampling picks one, so the two renders must differ.
  S().draft = 1;
  const ImagePtr draft = Render();
  S().draft = 0;
  // The third render shows that the draft setting does not stick to the operator after the render
  // that used it.
  const ImagePtr again = Render();
  ASSERT_TRUE(smooth && draft && again);
  EXPECT_NE(fxtest::Bytes(*draft), fxtest::Bytes(*smooth));
  EXPECT_EQ(fxtest::Bytes(*again), fxtest::Bytes(*smooth));
}

TEST_F(WarpRender, TheUnderSampleStepIsHeldToOneToSixteen) {
  Curvy();
  const auto render = [this](int step) {
    S().underSampleStep = step;
    return fxtest::Bytes(*Render());
  };
  EXPECT_EQ(render(0), render(1));
  EXPECT_EQ(render(-7), render(1));
  EXPECT_EQ(render(99), render(16));
  // Shows that the step does alter the picture with these curves; otherwise the three equalities
  // above would prove nothing.
  EXPECT_NE(render(16), render(1));
}

TEST_F(WarpRender, AMaskOnBlackKeepsOnlyTheMaskedRegion) {
  S().maskGroup = 2;
  S().maskSoftness = 1;
  S().onBlack = 1;
  AddPair(S(), In64ths({{16, 16}, {48, 16}, {48, 48}, {16, 48}, {16, 16}}),
          In64ths({{16, 16}, {48, 16}, {48, 48}, {16, 48}, {16, 16}}), 2);
  const ImagePtr out = Render(3);
  ASSERT_TRUE(out);
  // The ring spans columns and rows 16 to 48 and its two curves are equal, so nothing moves. The
  // two outer probes are at least 8 pixels off the ring and the inner ones at least 4 inside it,
  // away from the soft edge, where exact values can be expected.
  EXPECT_EQ(PixelAt(*out, 6, 8), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*out, 58, 40), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*out, 32, 32), PixelAt(*source, 32, 32));
  EXPECT_EQ(PixelAt(*out, 20, 40), PixelAt(*source, 20, 40));
}

// ---- Bands, failures and small images

TEST_F(WarpRender, TheOutputIsTheSameForEveryBandCount) {
  // With 40 rows, the counts below cover uneven splits (3, 7, 25), one row per band (40) and more
  // bands than rows (64).
  Use(48, 40);
  struct Case {
    const char* name;
    std::function<void(ShapeState&)> set;
  };
  const Case cases[] = {
      {"S to D", [](ShapeState&) {}},
      {"D to S, step 3", [](ShapeState& s) { s.direction = kDestToSource, s.underSampleStep = 3; }},
      {"morph", [](ShapeState& s) { s.direction = kMorph; }},
      {"mix map, step 7", [](ShapeState& s) { s.direction = kMorph, s.mixMapOnly = 1, s.underSampleStep = 7; }},
      {"mask in alpha, wrap", [](ShapeState& s) { s.maskGroup = 1, s.fillMode = fx::kFillWrap; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    op.state = std::make_unique<ShapeState>();
    Curvy();
    // Runs after Curvy so that a case can override what it set.
    c.set(S());
    const ImagePtr one = Render(1);
    ASSERT_TRUE(one);
    for (int bands : {2, 3, 7, 25, 40, 64}) {
      const ImagePtr out = Render(bands);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one)) << bands << " bands";
    }
  }
}

TEST_F(WarpRender, AFailedAllocationShowsTheImageBeingWarped) {
  Curvy();
  op.TestMode.sequential = true;  // the host's worker pool allocates too
  for (int direction : {kSourceToDest, kDestToSource}) {
    SCOPED_TRACE(direction);
    S().direction = direction;
    const ImagePtr whole = Render();
    ASSERT_TRUE(whole);
    const Image& unwarped = direction == kDestToSource ? *dest : *source;
    // If the warp equalled its input, a render that fell back could not be told from one that
    // succeeded.
    ASSERT_NE(fxtest::Bytes(*whole), fxtest::Bytes(unwarped));
    bool failed = false;
    // Moves the failure one allocation further each time, until a render gets through without
    // meeting it. The limit of 1000 merely bounds the loop; reaching it leaves failed set and
    // trips the check after the loop.
    for (int n = 0; n < 1000; ++n) {
      // Armed from the hook, right before Render, so that the allocations of the request and the
      // work images are not hit.
      op.beforeRender = [n] { testing::FailAllocation(n); };
      // The outcome is read before the failure is switched off, and it is switched off before the
      // operator recycles its images and hands over.
      op.afterRender = [&failed] {
        failed = testing::AllocationFailed();
        testing::FailAllocation(-1);
      };
      const ImagePtr out = Render(3);
      ASSERT_TRUE(out) << "allocation " << n;
      // Each run must give one of two complete pictures, the full warp or the untouched input; a
      // partly warped output matches neither.
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(failed ? unwarped : *whole)) << "allocation " << n;
      if (!failed) break;
    }
    EXPECT_FALSE(failed);
    // The hook refers to the local variable failed, which ends with this pass of the loop, and the
    // next direction's reference render would call it.
    op.beforeRender = op.afterRender = nullptr;
  }
}

TEST_F(WarpRender, ImagesBelowThreePixelsPassThroughAndTinyOnesRender) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1, 1}, Case{2, 5}, Case{5, 2}, Case{1, 9}, Case{3, 3}, Case{4, 3}, Case{17, 3}}) {
    Use(c.width, c.height);
    const bool small = c.width < 3 || c.height < 3;
    for (int direction : {kSourceToDest, kDestToSource, kMorph}) {
      for (int wires : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " direction " << direction << " wires "
                                        << wires);
        op.state = std::make_unique<ShapeState>();
        Curvy();
        // With every mix at 0 a morph shows the source alone, so the expectation below covers all
        // three directions with one rule.
        S().groupMix = {0, 0, 0, 0, 0, 0, 0};
        S().underSampleStep = 2;
        S().direction = direction;
        S().wires = wires;
        const ImagePtr out = Render(2);
        ASSERT_TRUE(out);
        // Wires are left out because they draw segments instead of showing an input. For them, and
        // for images of 3 pixels and more, the test asks just that an output arrives.
        if (small && !wires) {
          EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(direction == kDestToSource ? *dest : *source));
        }
      }
    }
  }
}

TEST_F(WarpRender, AnAbortedRenderHandsNothingOver) {
  Curvy();
  for (int direction : {kSourceToDest, kMorph}) {
    // 70 is more than the image's 64 rows, so that abort has to come after a full image's worth of
    // rows has been counted, and not in the first band.
    for (long rows : {0L, 5L, 70L}) {
      SCOPED_TRACE(::testing::Message() << "direction " << direction << ", abort after " << rows << " rows");
      S().direction = direction;
      op.TestMode.abort_after_rows = rows;
      BandCount count(3);
      Request request;
      // An abort is not an error: the request still succeeds and simply has no output. The request
      // is run directly because the fixture's Render would take the output away.
      EXPECT_TRUE(RunRequest(op, request));
      EXPECT_EQ(request.OutputData(op.OutputImage), nullptr);
      op.TestMode.abort_after_rows = -1;
    }
  }
  S().wires = 1;
  // Wires are drawn on the calling thread and not in bands, so their response to an abort needs a
  // check of its own.
  op.TestMode.abort_after_rows = 1;
  Request request;
  EXPECT_TRUE(RunRequest(op, request));
  EXPECT_EQ(request.OutputData(op.OutputImage), nullptr);
}

// ---- Pinned pictures

TEST_F(WarpRender, PinnedHashesOfTheTestPicture) {
  Use(96, 64);
  struct Case {
    const char* name;
    std::function<void(WarpRender&)> set;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"defaults", [](WarpRender&) {}, 16959008851848613340u},
      {"curves, S to D", [](WarpRender& t) { t.Curvy(); }, 13298791099547303531u},
      {"curves, morph", [](WarpRender& t) { t.Curvy(), t.S().direction = kMorph; }, 560815561943735067u},
  };
  for (const Case& c : cases) {
    op.state = std::make_unique<ShapeState>();
    // The setter gets the fixture and not just the state, since Curvy is a member of it.
    c.set(*this);
    for (int bands : {1, 7}) {
      const ImagePtr out = Render(bands);
      ASSERT_TRUE(out);
      // The hashes pin the pixels exactly, so any change to the rendering's arithmetic, the test
      // picture or Curvy shows here. One value serves both band counts because the split must not
      // affect the result.
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << c.name << ", " << bands << " bands";
    }
  }
}

}  // namespace
}  // namespace meshwarp
