/*
 * Checks the Unstep operator against a slow reference that works pixel by pixel from the same
 * random tables. The fixture's Render sets the five panel values, seeds the calling thread's
 * generator and runs the operator; Reference repeats the draws from a generator of its own, so
 * both need the same seed and the same order of draws. Other tests run the operator directly for
 * the panel, reset, scripted draws, aborts and missing input, and one compares the window helpers
 * with a plain scan. Two pinned hashes at the end hold whole pictures fixed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "film/unstep/window_extremes.h"
#include "frame/registration.h"
#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"

namespace {

using fxtest::Rgba;
using ::testing::ElementsAre;

// The mode values follow the order of the two combo entries on the panel.
constexpr int kNoise = 0;
constexpr int kShuffle = 1;

// ---- An independent transcription of the operator, pixel by pixel

struct Tables {
  // In noise mode the noise values, within amplitude / 219 of zero; in shuffle mode one starting
  // index into t2 per row, from 0 to just under 256.
  std::vector<float> t1;
  // In noise mode the entry of t1 at which a row starts, 0 to 522; in shuffle mode signed pixel
  // offsets, read in pairs as dx and dy.
  std::vector<int> t2;
};

// The tables a render draws from a generator in the state `generator` is in.
Tables DrawTables(crt::Generator& generator, int mode, double amplitude, int area) {
  // The sizes fix the number of draws at 523 + 256 = 779 in both modes, which the tests that count
  // or script draws rely on.
  Tables t{std::vector<float>(523), std::vector<int>(256)};
  const float a = static_cast<float>(-amplitude);
  // t1 has to be filled before t2: both take from one sequence, so swapping the loops would give
  // other tables for the same seed.
  for (float& v : t.t1) {
    const double u = generator.next() / 32768.0;
    v = mode == kNoise ? static_cast<float>((u - 0.5) * a * 2 * 0.0045662100456621) : static_cast<float>(u * 256);
  }
  for (int& v : t.t2) {
    const double u = generator.next() / 32768.0;
    // The cast cuts towards zero, so area 5 gives offsets from -2 (u = 0, -2.5) to 2 (u just under
    // 1), which matches the window reach of 5 / 2 = 2.
    v = mode == kNoise ? static_cast<int>(u * 523) : static_cast<int>((u - 0.5) * area);
  }
  return t;
}

// The value is cut to int before it is clamped, so it must fit in an int; huge or NaN values may
// not come through here.
int Clamp(double v, int low, int high) { return std::clamp(static_cast<int>(std::trunc(v)), low, high); }

// One pixel through studio-range YUV and back, with the three noise values
// (the chroma ones unused for luminance only).
Rgba Convert(Rgba p, float n_luma, float n_cb, float n_cr, bool luminance_only) {
  // Grey 46 gives 46 * 0.8588 + 0.5 = 40.006, so level 40 + 16 = 56; the way back, 40 / 219 * 255
  // + 0.5 = 47.07, makes it 47.
  const int y_level = Clamp((0.299 * p.r + 0.114 * p.b + 0.587 * p.g) * 0.8588235294117647 + 0.5, 0, 1000) + 16;
  // Adding 0.5 and cutting towards zero is not symmetric: 1.4 becomes 1, but -1.4 becomes -0.9 and
  // then 0. Using a true rounding function here would change negative chroma.
  const int cb_level =
      std::clamp(Clamp((0.4997 * p.b - 0.3311 * p.g - 0.1686 * p.r) * 0.8784313725490196 + 0.5, -1000, 1000) + 128,
                 16, 240);
  const int cr_level =
      std::clamp(Clamp((0.4998 * p.r - 0.4185 * p.g - 0.0813 * p.b) * 0.8784313725490196 + 0.5, -1000, 1000) + 128,
                 16, 240);
  // The widths are part of the result: luma is held and summed in float, chroma in double.
  // Widening y could tip a value over a rounding edge and break the exact comparisons.
  float y = static_cast<float>((std::clamp(y_level, 16, 235) - 16) * 0.0045662100456621);
  double cb = (cb_level - 128) * 0.004464285714285714;
  double cr = (cr_level - 128) * 0.004464285714285714;
  y += n_luma;
  if (!luminance_only) {
    cb += n_cb;
    cr += n_cr;
  }
  return Rgba{static_cast<std::uint8_t>(Clamp((y + 1.402581 * cr + 0.00006 * cb) * 255 + 0.5, 0, 255)),
              static_cast<std::uint8_t>(Clamp((y - 0.714407 * cr - 0.34437 * cb) * 255 + 0.5, 0, 255)),
              static_cast<std::uint8_t>(Clamp((y - 0.00013 * cr + 1.77304 * cb) * 255 + 0.5, 0, 255)), p.a};
}

// Each row walks t1 from its own start, so a row's noise depends on y and the tables but not on
// the rows above it.
std::vector<Rgba> NoiseReference(const Image& in, const Tables& t, bool luminance_only) {
  std::vector<Rgba> out;
  for (int y = 0; y < in.Height; ++y) {
    int e = t.t2[y % 256];
    // Hands out one entry and steps on, going from 522 back to 0.
    auto next = [&] {
      const float n = t.t1[e];
      e = (e + 1) % 523;
      return n;
    };
    for (int x = 0; x < in.Width; ++x) {
      // The order luma, cb, cr is the order of the walk. With luminance only a pixel uses one
      // entry instead of three, so the same tables give a different luma pattern.
      const float luma = next();
      const float cb = luminance_only ? 0 : next();
      const float cr = luminance_only ? 0 : next();
      out.push_back(Convert(fxtest::PixelAt(in, x, y), luma, cb, cr, luminance_only));
    }
  }
  return out;
}

// The spread of each pixel's clipped window by a plain scan of it.
int Spread(const Image& in, int x, int y, int h) {
  // The start values lie at the opposite ends, so the first pixel replaces both. With h at least 0
  // the window holds the pixel itself and is not empty.
  int high = 0, low = 255;
  for (int v = std::max(0, y - h); v <= std::min(in.Height - 1, y + h); ++v) {
    for (int u = std::max(0, x - h); u <= std::min(in.Width - 1, x + h); ++u) {
      const Rgba p = fxtest::PixelAt(in, u, v);
      // The extremes run over the three colour channels together, without alpha, so even a single
      // pixel has a spread: {10, 20, 30} gives 20.
      high = std::max({high, int{p.r}, int{p.g}, int{p.b}});
      low = std::min({low, int{p.r}, int{p.g}, int{p.b}});
    }
  }
  return high - low;
}

std::vector<Rgba> ShuffleReference(const Image& in, const Tables& t, int area, int tolerance) {
  // Only the window is kept from going negative; the offsets in t2 are not. Area -7 tests the
  // pixel alone but may still fetch from up to 3 pixels away.
  const int h = std::max(area / 2, 0);
  std::vector<Rgba> out;
  for (int y = 0; y < in.Height; ++y) {
    // The index starts again from t1 in each row, so rows do not depend on one another.
    int j = static_cast<int>(t.t1[y % 523]);
    for (int x = 0; x < in.Width; ++x) {
      if (Spread(in, x, y, h) < tolerance) {
        const long long dx = t.t2[j & 255];
        const long long dy = t.t2[(j + 1) & 255];
        // Only a shuffled pixel uses up a pair. Advancing for the pixels that stay as well would
        // shift the offsets of the rest of the row.
        j += 2;
        // Offsets that lead outside the picture land on its edge: at x = 1, dx = -2 reads column
        // 0.
        out.push_back(fxtest::PixelAt(in, static_cast<int>(std::clamp<long long>(x + dx, 0, in.Width - 1)),
                                      static_cast<int>(std::clamp<long long>(y + dy, 0, in.Height - 1))));
      } else {
        out.push_back(fxtest::PixelAt(in, x, y));
      }
    }
  }
  return out;
}

using fxtest::Pixels;

// `levels` must be at least 2. With 8 levels the step is 255 / 7 = 36 and the channels take 0, 36,
// up to 252, so that small windows have a chance of passing a tolerance of 40.
fxtest::ImagePtr RandomImage(int width, int height, unsigned seed, int levels = 256) {
  crt::Generator generator(seed);
  return fxtest::MakeImage(width, height, [&](int, int) {
    auto byte = [&] { return static_cast<std::uint8_t>(generator.next() % levels * (255 / (levels - 1))); };
    // Braces evaluate their entries from left to right, so the draws go to red, green, blue and
    // alpha in that order on every compiler.
    return Rgba{byte(), byte(), byte(), static_cast<std::uint8_t>(generator.next() & 0xFF)};
  });
}

// A smooth picture with flat stretches and a few hard edges, so that shuffle
// windows are both flat and not.
fxtest::ImagePtr SteppedImage(int width, int height) {
  return fxtest::MakeImage(width, height, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>(x / 3 * 2 + y / 4);
    // Every eleventh column holds both 255 and 0, so a window that touches one has a spread of
    // 255. The pixels between have a spread of 1 on their own and differ little from their
    // neighbours.
    return x % 11 == 10 ? Rgba{255, 0, 40, 200} : Rgba{v, static_cast<std::uint8_t>(v + 1), v, 90};
  });
}

// The defaults repeat those of the panel. The tests name members in braces, which C++ accepts only
// in declaration order, so reordering the members breaks them.
struct Settings {
  double mode = kNoise;
  double amplitude = 1;
  bool luminance_only = false;
  double area = 5;
  double tolerance = 5;
};

// GoogleTest builds a new fixture for each test, so panel values do not carry over between tests.
// Within one test they stay set, and some tests call unstep.Run again after Render for that
// reason.
struct UnstepTest : ::testing::Test {
  fxtest::OperatorHarness unstep{"UnstepOp", "UnstepPlugIn"};

  // Renders with the generator of the calling thread seeded with `seed`.
  fxtest::ImagePtr Render(Image& input, const Settings& s, unsigned seed = 1,
                          const fxtest::RunOptions& options = fxtest::Bands(3)) {
    unstep.Connect("Input image", input);
    unstep.Set("Noise amplitude", s.amplitude);
    unstep.Set("Noise luminance only", s.luminance_only);
    unstep.Set("Mode", s.mode);
    unstep.Set("Shuffle area size", s.area);
    unstep.Set("Shuffle tolerance", s.tolerance);
    // Seeding comes right before the run, so that the operator's first draw is the first value
    // after the seed, as in Reference.
    crt::srand(seed);
    fxtest::RunResult result = unstep.Run(options);
    // A run may be ok and still have no image, as when memory runs out, so callers check the
    // returned pointer before they read pixels.
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }

  // What the transcription makes of the same render.
  static std::vector<Rgba> Reference(const Image& input, const Settings& s, unsigned seed = 1) {
    // A generator of its own leaves the calling thread's sequence alone, so Reference can be
    // called before or after Render.
    crt::Generator generator(seed);
    const Tables t = DrawTables(generator, static_cast<int>(s.mode), s.amplitude, static_cast<int>(s.area));
    return s.mode == kNoise ? NoiseReference(input, t, s.luminance_only)
                            : ShuffleReference(input, t, static_cast<int>(s.area), static_cast<int>(s.tolerance));
  }
};

// ---- Registration and panel

TEST(UnstepRegistration, LoadingRegistersTheTableRow) {
  fxtest::ExpectRegisteredAs("UnstepOp", fx::OperatorInfoFor("UnstepPlugIn"), 0x8001008Eu,
                             {.name = "Unstep",
                              .short_name = "Ust",
                              .description = "For reducing contouring on 8-bit YUV images",
                              .package = "Tray10",
                              .order_code = 0x01011003u});
}

TEST_F(UnstepTest, InputsAndOutputAsThePanelShowsThem) {
  Operator& op = unstep.Op();
  struct Row {
    const char* label;
    std::uint32_t id;
    std::uint32_t type;
    TagList tags;
  };
  // The combo has an empty label, so the reset log below shows two spaces in its place.
  const Row rows[] = {
      {"Noise amplitude", FourCC("NAmp"), NumberType,
       TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(5), InpDefault(1)}},
      {"Noise luminance only", FourCC("NLum"), NumberType, TagList{InpPanelControl(CheckBoxControl), Tag10000002(0)}},
      {"", FourCC("Mode"), NumberType,
       TagList{InpPanelControl(ComboControl), InpComboEntry("Noise mode"), InpComboEntry("Shuffle mode")}},
      {"Shuffle area size", FourCC("SAre"), NumberType,
       TagList{InpPanelControl(SliderControl), InpLowLimit(3), InpRangeHigh(17), InpDefault(5)}},
      {"Shuffle tolerance", FourCC("STol"), NumberType,
       TagList{InpPanelControl(SliderControl), InpLowLimit(0), InpRangeHigh(255), InpDefault(5)}},
      {"Reset Unstep", FourCC("Rese"), NumberType,
       TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}},
      {"Input image", 0x01706EC9u, ImageType, TagList{}},
  };
  // The loop indexes the inputs by the rows of the table, so a differing count has to end the test
  // here.
  ASSERT_EQ(op.Inputs().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].label);
    const Input& input = *op.Inputs()[i];
    EXPECT_EQ(input.Label(), rows[i].label);
    EXPECT_EQ(input.Id(), rows[i].id);
    EXPECT_EQ(input.Type(), rows[i].type);
    EXPECT_EQ(input.Tags(), rows[i].tags);
  }
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), "Output image");
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
  EXPECT_EQ(op.BaseWordA, 2u);
  EXPECT_EQ(op.BaseWordB, 0u);
}

// ---- Reset

TEST_F(UnstepTest, ResetPutsTheFiveDefaultsBackAsOneUndoStep) {
  // Two inputs are moved off their defaults first; otherwise the reset would leave no difference
  // in the values read back below.
  unstep.Set("Noise amplitude", 3);
  unstep.Set("Mode", 1);
  unstep.Doc().ClearLog();
  unstep.Change("Reset Unstep", 1, 2.5);
  EXPECT_THAT(unstep.Doc().Log(),
              ElementsAre("SetValueAt Reset Unstep 1 @2.5 flag 1", "StartUndo Reset Unstep",
                          "SetValueAt Noise amplitude 1 @2.5 flag 1", "SetValueAt Noise luminance only 0 @2.5 flag 1",
                          "SetValueAt  0 @2.5 flag 1", "SetValueAt Shuffle area size 5 @2.5 flag 1",
                          "SetValueAt Shuffle tolerance 5 @2.5 flag 1", "EndUndo 1", "NotifyChanged Reset Unstep @2.5"));
  ASSERT_EQ(unstep.Doc().UndoSteps().size(), 1u);
  EXPECT_EQ(unstep.Doc().UndoSteps()[0].label, "Reset Unstep");
  EXPECT_FALSE(unstep.Doc().UndoSteps()[0].open);
  EXPECT_EQ(unstep.In("Noise amplitude").NumberAt(2.5), 1);
  EXPECT_EQ(unstep.In("Mode").NumberAt(2.5), 0);
  // Whatever the button's value; a busy document drops the notification.
  unstep.Doc().ClearLog();
  unstep.Change("Reset Unstep", 0, 1);
  // One step and not two: ClearLog is counted on to drop the earlier undo step along with the log.
  EXPECT_EQ(unstep.Doc().UndoSteps().size(), 1u);
  EXPECT_EQ(unstep.Doc().Log().size(), 9u);
  unstep.Doc().ClearLog();
  unstep.Doc().DocumentBusy = 1;
  unstep.Change("Reset Unstep", 1, 1);
  // With the document busy only the button's own value is written: no undo step, no defaults, no
  // notification.
  EXPECT_THAT(unstep.Doc().Log(), ElementsAre("SetValueAt Reset Unstep 1 @1 flag 1"));
  unstep.Doc().DocumentBusy = 0;
}

// ---- Noise mode

TEST_F(UnstepTest, AtAmplitudeZeroPixelsRoundTripThroughStudioRangeYuv) {
  auto ramp = fxtest::MakeImage(256, 1, [](int x, int) {
    const auto v = static_cast<std::uint8_t>(x);
    return Rgba{v, v, v, static_cast<std::uint8_t>(255 - x)};
  });
  auto out = Render(*ramp, Settings{.amplitude = 0});
  ASSERT_TRUE(out);
  std::set<int> distinct;
  int moved = 0;
  for (int x = 0; x < 256; ++x) {
    const Rgba p = fxtest::PixelAt(*out, x, 0);
    EXPECT_TRUE(p.r == p.g && p.g == p.b) << x;
    EXPECT_EQ(p.a, 255 - x);
    EXPECT_LE(std::abs(p.r - x), 1) << x;
    distinct.insert(p.r);
    moved += p.r != x;
  }
  // Luma has the 220 levels 0 to 219 for 256 greys, so 36 greys must share a level with a
  // neighbour. Each level has one grey that comes back unchanged, and the other 36 move by one.
  EXPECT_EQ(distinct.size(), 220u);
  EXPECT_EQ(moved, 36);
  struct Case {
    Rgba in, out;
  };
  // Pure green shows the chroma path: levels 129, -73 and -93 give red 1.7, green 254.5 and blue
  // 2.9 before the 0.5 is added, so 2, 254 and 3.
  const Case cases[] = {
      {{4, 4, 4, 1}, {3, 3, 3, 1}},          {{11, 11, 11, 2}, {10, 10, 10, 2}},
      {{39, 39, 39, 3}, {38, 38, 38, 3}},    {{46, 46, 46, 4}, {47, 47, 47, 4}},
      {{53, 53, 53, 5}, {54, 54, 54, 5}},    {{0, 0, 0, 6}, {0, 0, 0, 6}},
      {{255, 255, 255, 7}, {255, 255, 255, 7}}, {{255, 0, 0, 8}, {255, 0, 1, 8}},
      {{0, 255, 0, 9}, {2, 254, 3, 9}},      {{0, 0, 255, 10}, {2, 0, 255, 10}},
  };
  for (const Case& c : cases) {
    auto pixel = fxtest::MakeImage(1, 1, c.in);
    auto converted = Render(*pixel, Settings{.amplitude = 0});
    ASSERT_TRUE(converted);
    EXPECT_EQ(fxtest::PixelAt(*converted, 0, 0), c.out) << c.in;
  }
}

TEST_F(UnstepTest, TheNoiseIsMinusTheAmplitudeTimesTheDrawCentredOnAHalf) {
  // Draws of 0 give T1 = +amplitude / 219 (A is minus the amplitude) and
  // start every row at entry 0: grey 128 (luma 126) gains 10 luma steps.
  // Draws of 32767 give almost the opposite.
  auto grey = fxtest::MakeImage(3, 2, Rgba{128, 128, 128, 33});
  // Amplitude 10 shifts luma by 10 / 219: (110 + 10) / 219 * 255 + 0.5 = 140.2 and (110 - 10) /
  // 219 * 255 + 0.5 = 116.9, cut to 140 and 116.
  for (const auto& [draw, level] : {std::pair{0, 140}, std::pair{32767, 116}}) {
    unstep.Connect("Input image", *grey);
    unstep.Set("Noise amplitude", 10);
    unstep.Set("Noise luminance only", 1);
    // 779 values cover both tables. The test calls Run itself, because Render would seed the
    // generator after the script is set.
    crt::testing::ScriptRand(std::vector<int>(779, draw));
    fxtest::RunResult result = unstep.Run();
    ASSERT_TRUE(result.image);
    EXPECT_THAT(Pixels(*result.image), ::testing::Each(Rgba{static_cast<std::uint8_t>(level),
                                                            static_cast<std::uint8_t>(level),
                                                            static_cast<std::uint8_t>(level), 33}))
        << draw;
  }
}

TEST_F(UnstepTest, NoiseMatchesTheTranscriptionAlongWrappingWalks) {
  // 203 columns walk past entry 522 in every row (3 entries a pixel without
  // luminance only) and end with pixels that do not fill a group of four;
  // 300 rows reuse the row starts after 256. Beside it, every red and green
  // with blues that run through all values.
  auto input = RandomImage(203, 300, 7);
  auto colours = fxtest::MakeImage(256, 256, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x * 7 + y * 13),
                static_cast<std::uint8_t>(x ^ y)};
  });
  for (Image* image : {input.get(), colours.get()}) {
    // With luminance only a row uses 203 entries, so it wraps only if it starts at entry 321 or
    // later; the other settings use 609 and wrap in every row.
    for (const Settings& s : {Settings{.amplitude = 1}, Settings{.amplitude = 4.5, .luminance_only = true},
                              Settings{.amplitude = 30}, Settings{.amplitude = 0}}) {
      SCOPED_TRACE(::testing::Message() << image->Width << " " << s.amplitude << " " << s.luminance_only);
      auto out = Render(*image, s, 11);
      ASSERT_TRUE(out);
      EXPECT_EQ(Pixels(*out), Reference(*image, s, 11));
    }
  }
}

TEST_F(UnstepTest, LuminanceOnlyKeepsGreysGreyAndFullNoiseDoesNot) {
  auto ramp = fxtest::MakeImage(64, 8, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>(4 * x + y);
    return Rgba{v, v, v, 255};
  });
  // A grey has no chroma, and luma noise adds the same amount to all three channels, so they stay
  // equal. Chroma noise enters each channel with another weight and pulls them apart.
  auto lum = Render(*ramp, Settings{.amplitude = 5, .luminance_only = true});
  ASSERT_TRUE(lum);
  int changed = 0;
  for (const Rgba& p : Pixels(*lum)) {
    EXPECT_TRUE(p.r == p.g && p.g == p.b);
    changed += p != fxtest::PixelAt(*ramp, 0, 0);
  }
  EXPECT_GT(changed, 0);
  auto full = Render(*ramp, Settings{.amplitude = 5});
  ASSERT_TRUE(full);
  const auto pixels = Pixels(*full);
  EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](Rgba p) { return p.r != p.g || p.g != p.b; }));
}

TEST_F(UnstepTest, EachRenderDrawsItsTablesAfresh) {
  auto input = SteppedImage(40, 30);
  struct Case {
    Settings s;
    std::uint64_t draws;
  };
  // Both modes fill the full tables, whatever they use of them; the copying modes must leave the
  // thread's generator untouched.
  for (const Case& c : {Case{{.mode = kNoise}, 779}, Case{{.mode = kShuffle}, 779}, Case{{.mode = 2}, 0},
                        Case{{.mode = -1}, 0}}) {
    SCOPED_TRACE(c.s.mode);
    crt::testing::ResetRandDraws();
    auto first = Render(*input, c.s, 5);
    EXPECT_EQ(crt::testing::RandDraws(), c.draws);
    ASSERT_TRUE(first);
    // The generator runs on: the next render draws other tables.
    fxtest::RunResult second = unstep.Run(fxtest::Bands(3));
    ASSERT_TRUE(second.image);
    // The counter is not reset between the two runs, hence twice the draws.
    EXPECT_EQ(crt::testing::RandDraws(), 2 * c.draws);
    if (c.draws) {
      EXPECT_NE(fxtest::Bytes(*second.image), fxtest::Bytes(*first));
    } else {
      EXPECT_EQ(fxtest::Bytes(*second.image), fxtest::Bytes(*input));
    }
  }
}

// ---- Shuffle mode

TEST(UnstepWindow, RunningExtremesEqualAScanOfEveryClippedWindow) {
  crt::Generator generator(3);
  for (int n : {1, 2, 5, 13, 40}) {
    for (int lanes : {1, 3, 64}) {
      // A negative reach counts as 0, 39 covers the whole of the longest line, and 2^40 lies far
      // beyond it and does not fit in 32 bits.
      for (std::int64_t h : {-2LL, 0LL, 1LL, 2LL, 6LL, 39LL, 1LL << 40}) {
        SCOPED_TRACE(::testing::Message() << n << " " << lanes << " " << h);
        std::vector<std::uint8_t> line(static_cast<std::size_t>(n) * lanes);
        for (auto& v : line) v = static_cast<std::uint8_t>(generator.next());
        // The helpers replace the line by its extremes, so each gets a copy and `line` stays as
        // the source for the scan. `right` and `left` are working space, reused by the second
        // call.
        std::vector<std::uint8_t> high = line, low = line, right(line.size()), left(line.size());
        unstep::WindowExtremes<unstep::Largest>(high.data(), lanes, n, lanes, h, right.data(), left.data());
        unstep::WindowExtremes<unstep::Smallest>(low.data(), lanes, n, lanes, h, right.data(), left.data());
        if (lanes == 1) {
          // The row form, both extremes at once, gives the same.
          std::vector<std::uint8_t> row_high = line, row_low = line, room(unstep::RowRoom(n, h));
          unstep::RowWindowExtremes(row_high.data(), row_low.data(), n, h, room.data());
          EXPECT_EQ(row_high, high);
          EXPECT_EQ(row_low, low);
        }
        const std::int64_t reach = std::max<std::int64_t>(h, 0);
        for (int i = 0; i < n; ++i) {
          for (int l = 0; l < lanes; ++l) {
            // The scan starts from 0 and 255, the values that any byte can replace or equal.
            int most = 0, least = 255;
            for (std::int64_t j = std::max<std::int64_t>(0, i - reach); j <= std::min<std::int64_t>(n - 1, i + reach);
                 ++j) {
              most = std::max<int>(most, line[j * lanes + l]);
              least = std::min<int>(least, line[j * lanes + l]);
            }
            ASSERT_EQ(high[i * lanes + l], most) << i << " " << l;
            ASSERT_EQ(low[i * lanes + l], least) << i << " " << l;
          }
        }
      }
    }
  }
}

TEST_F(UnstepTest, ShuffleMatchesTheTranscription) {
  struct Case {
    int width, height;
    double area, tolerance;
  };
  // In the case with area 101 each clipped window is the whole picture and holds a hard edge, so
  // its spread of 255 is not below 250 and no pixel moves. Tolerance 256 is above any spread and
  // lets every pixel move.
  const Case cases[] = {
      {37, 23, 5, 5},   {37, 23, 3, 30},    {37, 23, 17, 60},  {37, 23, 6, 255},  // even sizes halve down
      {37, 23, 101, 250},                                                         // a window beyond the image
      {37, 23, 1, 3},   {37, 23, 0, 3},     {37, 23, -7, 3},                      // below the slider's range
      {1, 1, 5, 5},     {1, 9, 5, 40},      {9, 1, 5, 40},     {70, 3, 9, 80},
      {37, 23, 2e9, 256},                                                         // every pixel, far offsets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " area " << c.area << " tol " << c.tolerance);
    auto input = c.width == 37 ? SteppedImage(c.width, c.height) : RandomImage(c.width, c.height, 4, 8);
    const Settings s{.mode = kShuffle, .area = c.area, .tolerance = c.tolerance};
    auto out = Render(*input, s, 9);
    ASSERT_TRUE(out);
    EXPECT_EQ(Pixels(*out), Reference(*input, s, 9));
  }
}

TEST_F(UnstepTest, ShuffleFacts) {
  auto input = SteppedImage(40, 30);
  // Tolerance 0 never shuffles.
  auto none = Render(*input, Settings{.mode = kShuffle, .tolerance = 0});
  ASSERT_TRUE(none);
  EXPECT_EQ(fxtest::Bytes(*none), fxtest::Bytes(*input));
  // A flat picture stays flat.
  auto flat = fxtest::MakeImage(20, 10, Rgba{10, 20, 30, 40});
  // The spread of this colour is 20, below 255, so the pixels are shuffled, but each source has
  // the same four bytes.
  auto still = Render(*flat, Settings{.mode = kShuffle, .area = 17, .tolerance = 255});
  ASSERT_TRUE(still);
  EXPECT_EQ(fxtest::Bytes(*still), fxtest::Bytes(*flat));
  // Tolerance 255: only the pixels whose windows hold both 0 and 255 stay;
  // every pixel comes from within the reach, clamped to the picture.
  auto out = Render(*input, Settings{.mode = kShuffle, .area = 7, .tolerance = 255});
  ASSERT_TRUE(out);
  int moved = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const Rgba p = fxtest::PixelAt(*out, x, y);
      // Area 7 gives a reach of 3 and offsets from -3 to 3, so the same 3 serves for the spread
      // and for the search below.
      if (Spread(*input, x, y, 3) == 255) {
        EXPECT_EQ(p, fxtest::PixelAt(*input, x, y));
        continue;
      }
      bool found = false;
      for (int v = std::max(0, y - 3); v <= std::min(29, y + 3) && !found; ++v) {
        for (int u = std::max(0, x - 3); u <= std::min(39, x + 3) && !found; ++u) found = fxtest::PixelAt(*input, u, v) == p;
      }
      EXPECT_TRUE(found) << x << ", " << y;
      // A pixel replaced by an equal neighbour is not counted, so this is a lower bound on the
      // pixels shuffled.
      moved += p != fxtest::PixelAt(*input, x, y);
    }
  }
  EXPECT_GT(moved, 100);
}

// ---- Other modes, bad values, bands, aborts, memory

TEST_F(UnstepTest, OtherModesCopyTheInput) {
  auto input = RandomImage(13, 7, 8);
  // 2 and -1 lie just outside the two modes, 7.5 is not whole, and 1e300 does not fit in an int.
  for (double mode : {2.0, -1.0, 7.5, 1e300}) {
    auto out = Render(*input, Settings{.mode = mode}, 1, fxtest::Bands(4));
    ASSERT_TRUE(out) << mode;
    EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*input)) << mode;
  }
}

TEST_F(UnstepTest, OutOfRangeValuesGiveADefinedPicture) {
  auto input = RandomImage(17, 9, 12);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN amplitude adds no noise; a huge one drives every channel to an end.
  auto no_noise = Render(*input, Settings{.amplitude = nan});
  ASSERT_TRUE(no_noise);
  EXPECT_EQ(Pixels(*no_noise), Reference(*input, Settings{.amplitude = 0}));
  // Reference would cast 1e300 to float, which cannot hold it, so the test looks only for channels
  // at either end.
  auto huge = Render(*input, Settings{.amplitude = 1e300});
  ASSERT_TRUE(huge);
  for (const Rgba& p : Pixels(*huge)) {
    for (int c : {p.r, p.g, p.b}) EXPECT_TRUE(c == 0 || c == 255) << p;
  }
  for (const Settings& s : {Settings{.mode = kShuffle, .area = nan, .tolerance = nan},
                            Settings{.mode = kShuffle, .area = 1e300, .tolerance = 1e300},
                            Settings{.mode = kShuffle, .area = -1e300, .tolerance = 100}}) {
    auto out = Render(*input, s);
    ASSERT_TRUE(out);
    EXPECT_EQ(fxtest::PoisonPixels(*out), 0);
  }
}

TEST_F(UnstepTest, SamePictureForAnyBandCount) {
  auto input = SteppedImage(75, 41);
  // Tolerance 300 is above any spread, so there every pixel is shuffled; mode 3 covers the plain
  // copy.
  for (const Settings& s : {Settings{.amplitude = 2}, Settings{.mode = kShuffle, .area = 9, .tolerance = 40},
                            Settings{.mode = kShuffle, .tolerance = 300}, Settings{.mode = 3}}) {
    SCOPED_TRACE(s.mode);
    auto one = Render(*input, s, 3, fxtest::Sequential(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(fxtest::PoisonPixels(*one), 0);
    // 41 bands: one row each; 80: more bands than rows or columns.
    for (const auto& options : {fxtest::Bands(3), fxtest::Bands(7), fxtest::Bands(41), fxtest::Bands(80),
                                fxtest::Sequential(5), fxtest::RunOptions{}}) {
      // Render seeds again for each option, so all runs share their tables. Rows start their walks
      // from the tables alone, so a band can begin at any row.
      auto out = Render(*input, s, 3, options);
      ASSERT_TRUE(out);
      EXPECT_EQ(fxtest::Bytes(*out), fxtest::Bytes(*one)) << options.num_proc_zq.value_or("(unset)");
    }
  }
}

TEST_F(UnstepTest, AnAbortedRenderHandsNothingOverAndLeaksNothing) {
  auto input = SteppedImage(30, 24);
  for (const Settings& s : {Settings{}, Settings{.mode = kShuffle, .tolerance = 50}, Settings{.mode = 2}}) {
    auto full = Render(*input, s, 2, fxtest::Bands(4));
    ASSERT_TRUE(full);
    // Counted after a full render, so that the input, the finished picture and whatever the
    // harness keeps are part of the baseline.
    const long images = fxtest::LiveImages();
    const long values = fxtest::LiveParameters();
    fxtest::RunOptions rows = fxtest::Bands(4);
    rows.abort_after_rows = 5;
    fxtest::RunOptions chunks = fxtest::Sequential(4);
    chunks.abort_after_chunks = 1;
    for (const auto& options : {rows, chunks}) {
      crt::srand(2);
      fxtest::RunResult aborted = unstep.Run(options);
      // An abort is not an error: the run stays ok and simply has no image.
      EXPECT_TRUE(aborted.ok) << aborted.error;
      EXPECT_EQ(aborted.image, nullptr);
      EXPECT_EQ(fxtest::LiveImages(), images);
      EXPECT_EQ(fxtest::LiveParameters(), values);
      auto next = Render(*input, s, 2, fxtest::Bands(4));
      ASSERT_TRUE(next);
      // The next render has to equal the one before the abort, so nothing of the broken-off run
      // may linger in the operator.
      EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(*full));
    }
  }
}

TEST_F(UnstepTest, MemoryRunningOutHandsNothingOver) {
  auto input = SteppedImage(30, 24);
  struct Case {
    Settings s;
    int allocation;  // the noise walk; the shuffle's band offsets, its planes
  };
  // The numbers follow the order in which the operator makes its nothrow allocations, so adding or
  // moving one there means changing them here.
  for (const Case& c : {Case{{.mode = kNoise}, 1}, Case{{.mode = kShuffle, .tolerance = 50}, 1},
                        Case{{.mode = kShuffle, .tolerance = 50}, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.s.mode << " " << c.allocation);
    auto full = Render(*input, c.s, 2);
    ASSERT_TRUE(full);
    const long images = fxtest::LiveImages();
    fxtest::FailNothrowAllocation(c.allocation);
    auto failed = Render(*input, c.s, 2);
    // Zero shows that the countdown ran out, so the missing picture comes from the chosen
    // allocation.
    EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(fxtest::LiveImages(), images);
    // Switches the failure off before the next render, which must succeed.
    fxtest::FailNothrowAllocation(0);
    auto next = Render(*input, c.s, 2);
    ASSERT_TRUE(next);
    EXPECT_EQ(fxtest::Bytes(*next), fxtest::Bytes(*full));
  }
}

TEST_F(UnstepTest, WithoutAnInputNothingIsRendered) {
  fxtest::RunResult result = unstep.Run();
  // Unlike an abort or a failed allocation, a missing input makes the run itself not ok.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.image, nullptr);
}

}  // namespace

// The picture at the defaults and in shuffle mode with a tolerance that
// finds flat windows in it, pinned so that speed work
// cannot change it unnoticed; the same for 1 and 7 bands.
TEST(UnstepPinned, HashesOfTheTestPicture) {
  auto input = fxtest::TestPicture(96, 64);
  struct Case {
    double mode;
    double tolerance;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 5, 17111069980907745802u}, Case{1, 40, 246757046239759634u}}) {
    for (int bands : {1, 7}) {
      // A new harness for each run leaves amplitude, luminance only and area at the panel's own
      // defaults, so changing a default can change the hashes too.
      fxtest::OperatorHarness unstep{"UnstepOp", "UnstepPlugIn"};
      unstep.Connect("Input image", *input);
      unstep.Set("Mode", c.mode);
      unstep.Set("Shuffle tolerance", c.tolerance);
      crt::srand(1);
      auto result = unstep.Run(fxtest::Bands(bands));
      ASSERT_TRUE(result.image) << result.error;
      EXPECT_EQ(fxtest::ImageHash(*result.image), c.hash) << "mode " << c.mode << ", " << bands << " bands";
      // Rules out that the pinned hash is merely that of an unchanged copy.
      EXPECT_NE(fxtest::Bytes(*result.image), fxtest::Bytes(*input));
    }
  }
}
