// The puddle: its rain on its own (batch sizes and draws, the frame moves,
// preroll, fading, the ring field against its closed form, the output map)
// and the operator through the host: panel, first frames, highlight steps,
// buttons, seed, mismatch, aborts, extreme settings, bands and pinned
// pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/crt.h"
#include "host/testing/failing_new.h"
#include "host/testing/harness.h"
#include "host/testing/operator_checks.h"
#include "nature/puddle/raindrops.h"
#include "shared/mismatch/size_mismatch.h"

namespace {

using fxtest::ImagePtr;
using fxtest::Rgba;
using ::testing::ElementsAreArray;

constexpr double kPi = 3.14159265358979323846;

const std::function<bool()> kNever = [] { return false; };

// ---- Batches

TEST(PuddleBatch, SizeFollowsTheFrequencyAndOneDraw) {
  struct Case {
    float frequency;      // "Rain frequency" x 0.1, as the operator makes it
    std::vector<int> draw;  // the count draw, if one is made
    long size;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, {}, 0},
      {static_cast<float>(0.99 * 0.1), {}, 0},  // below 0.1: no draw at all
      {static_cast<float>(1 * 0.1), {16384}, 1},  // a hair above 0.1 counts; g = 10 / 16384
      {static_cast<float>(1 * 0.1), {0}, 0},      // g = -9.9994: nothing
      {static_cast<float>(1 * 0.1), {32767}, 11},  // g = 10
      // q = 1.39999998 in float: 13.9999998 + g 0 truncates to 13
      {static_cast<float>(14 * 0.1), {16383}, 13},
      {static_cast<float>(14 * 0.1), {16384}, 14},
      {1e30f, {16384}, static_cast<long>(fx::kMaxDrops)},
      {nan, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "q " << c.frequency);
    crt::testing::ScriptRand(c.draw);
    crt::testing::ResetRandDraws();
    EXPECT_EQ(fx::BatchSize(c.frequency), c.size);
    EXPECT_EQ(crt::testing::RandDraws(), c.draw.size());
  }
}

// The rain's default settings; landing places over a 40 x 30 picture.
fx::RainSettings DefaultRain(int w = 40, int h = 30) {
  return {.frequency = static_cast<float>(14 * 0.1),
          .radius = static_cast<float>(15 * 0.01),
          .endurance = static_cast<float>(25 * 0.04),
          .depth = static_cast<float>(h - 1) * fx::RowStep(w, h, 1)};
}

TEST(PuddleBatch, EachDropDrawsItsPlaceThenItsSpeed) {
  fx::RainSettings rain = DefaultRain();
  rain.frequency = 0.3f;  // 10 q = 3.0000001
  rain.radius = 0.2f;
  rain.endurance = 2;
  fx::DropList drops;
  crt::testing::ScriptRand({16383, 8192, 16384, 32767 / 2, 0, 32767, 0, 0, 0, 0});
  crt::testing::ResetRandDraws();
  ASSERT_TRUE(fx::AdvanceDrops(drops, rain, 7, kNever));
  EXPECT_EQ(crt::testing::RandDraws(), 10u);
  ASSERT_EQ(drops.Size(), 3u);
  // Newest first: the last drop drawn is the head.
  const fx::Raindrop& last = *drops.Head();
  const fx::Raindrop& first = *last.next->next;
  EXPECT_EQ(first.x, 0.25f);
  EXPECT_EQ(first.y, 0.5f * rain.depth);  // landing places span the picture's height
  EXPECT_EQ(first.speed, (0.2f + (16383 / 32768.0f) * 0.2f * 0.5f) / 2);
  EXPECT_EQ(first.birth, 7);
  EXPECT_EQ(first.age, 0);
  EXPECT_EQ(first.amplitude, 1);
  EXPECT_FLOAT_EQ(first.decay, static_cast<float>(-std::log(0.004) / 2));
  const fx::Raindrop& second = *last.next;
  EXPECT_EQ(second.x, 0);
  EXPECT_EQ(second.y, 32767 / 32768.0f * rain.depth);
  EXPECT_EQ(last.speed, 0.1f);
}

// A portrait picture: the drops land all the way down, not only in the top
// square.
TEST(PuddleBatch, LandingPlacesCoverTallPictures) {
  constexpr int w = 20, h = 60;
  const fx::RainSettings rain = DefaultRain(w, h);
  const float sy = fx::RowStep(w, h, 1);
  EXPECT_FLOAT_EQ(sy, (60.0f / 20) / 59);
  fx::DropList drops;
  crt::srand(5);
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(fx::AdvanceDrops(drops, rain, f, kNever));
  float lowest = 0;
  for (const fx::Raindrop* d = drops.Head(); d; d = d->next) lowest = std::max(lowest, d->y / sy);
  EXPECT_GT(lowest, 0.9f * (h - 1));
  EXPECT_LT(lowest, h - 1.0f);
}

TEST(PuddleBatch, ADropThatCannotBeAllocatedIsSkippedAndEndsAPreroll) {
  fx::RainSettings rain = DefaultRain();
  rain.frequency = 0.3f;  // three drops a frame with g = 0
  fx::DropList drops;
  crt::testing::ScriptRand({16383});
  fxtest::FailNothrowAllocation(2);
  ASSERT_TRUE(fx::AdvanceDrops(drops, rain, 0, kNever));
  EXPECT_EQ(drops.Size(), 2u);

  crt::testing::ScriptRand({16383, 0, 0, 0, 16383});
  fxtest::FailNothrowAllocation(2);
  ASSERT_TRUE(fx::PrerollDrops(drops, rain, 0, 5, kNever));
  EXPECT_EQ(drops.Size(), 1u);  // frame 0's first drop, then nothing more
  EXPECT_EQ(fxtest::NothrowAllocationsBeforeFailure(), 0);
}

TEST(PuddleBatch, TheRainHoldsAtMostItsLimit) {
  fx::DropList drops;
  for (std::size_t k = 0; k < fx::kMaxDrops; ++k) ASSERT_NE(drops.Add(), nullptr);
  EXPECT_EQ(drops.Add(), nullptr);
  EXPECT_EQ(drops.Size(), fx::kMaxDrops);
  drops.FreeIf([](const fx::Raindrop&) { return true; });
  EXPECT_EQ(drops.Size(), 0u);
  EXPECT_EQ(drops.Head(), nullptr);
}

// ---- Frames

// The drop work of one full render at `frame`: the move, the field on a
// small picture, the purge.
void Step(fx::DropList& drops, int frame, const fx::RainSettings& rain = DefaultRain()) {
  ASSERT_TRUE(fx::AdvanceDrops(drops, rain, frame, kNever));
  std::vector<float> z(40 * 30), s(40 * 30);
  ASSERT_TRUE(fx::BuildHeightField(drops, {.width = 40, .height = 30, .aspect = 1, .impact = 1}, z.data(), s.data(),
                                   kNever));
  fx::PurgeDrops(drops);
}

std::map<int, int> Births(const fx::DropList& drops) {
  std::map<int, int> births;
  for (const fx::Raindrop* d = drops.Head(); d; d = d->next) ++births[d->birth];
  return births;
}

TEST(PuddleFrames, RenderingAFrameAgainLandsAnotherBatch) {
  fx::DropList drops;
  crt::srand(3);
  Step(drops, 10);
  const int first = Births(drops)[10];
  EXPECT_GT(first, 0);
  Step(drops, 10);
  EXPECT_GT(Births(drops)[10], first);
  EXPECT_EQ(Births(drops).size(), 1u);
}

TEST(PuddleFrames, GoingBackDropsTheLaterBirthsAndNeverRevivesFadedOnes) {
  fx::DropList drops;
  crt::srand(3);
  for (int f = 0; f <= 25; ++f) Step(drops, f);
  // At 25 the drops born at 0..4 are more than 20 frames old, and the one
  // born at 5 has just faded (0.0039999997): gone.
  EXPECT_EQ(Births(drops).begin()->first, 6);
  const int born_at_12 = Births(drops)[12];
  Step(drops, 12);
  const std::map<int, int> births = Births(drops);
  EXPECT_EQ(births.begin()->first, 6);
  EXPECT_EQ(births.rbegin()->first, 12);
  for (int b = 7; b <= 11; ++b) EXPECT_GT(births.count(b), 0u) << b;
  EXPECT_GT(births.at(12), born_at_12);
  for (const fx::Raindrop* d = drops.Head(); d; d = d->next) {
    EXPECT_EQ(d->age, static_cast<float>(12 - d->birth) * 0.05f);
    EXPECT_EQ(d->amplitude, std::exp(-d->age * d->decay));
  }
}

// amplitude = 0.004^((f - birth) / (0.8 endurance)): kept after 19 frames
// at endurance 25 (0.00527), freed after 21 (0.00304).
TEST(PuddleFrames, DropsFadeByTheirEnduranceAndAreFreedOnceFaded) {
  for (double endurance : {25.0, 10.0, 400.0}) {
    SCOPED_TRACE(endurance);
    fx::RainSettings rain = DefaultRain();
    rain.endurance = static_cast<float>(endurance * 0.04);
    fx::DropList drops;
    crt::testing::ScriptRand({16383});
    rain.frequency = 0.1f + 1e-7f;  // one drop with g = 0
    Step(drops, 0, rain);
    ASSERT_EQ(drops.Size(), 1u);
    rain.frequency = 0;
    const int life = static_cast<int>(0.8 * endurance);
    for (int age : {1, life / 2, life - 1}) {
      Step(drops, age, rain);
      ASSERT_EQ(drops.Size(), 1u) << age;
      EXPECT_NEAR(drops.Head()->amplitude, std::pow(0.004, age / (0.8 * endurance)), 2e-6) << age;
    }
    if (endurance == 25) {
      EXPECT_NEAR(drops.Head()->amplitude, 0.00527, 5e-6);
    }
    Step(drops, life + 1, rain);
    EXPECT_EQ(drops.Size(), 0u);
  }
}

TEST(PuddleFrames, PrerollIsTheFramesBeforeRenderedInTurn) {
  const fx::RainSettings rain = DefaultRain();
  fx::DropList rolled, stepped;
  crt::srand(11);
  ASSERT_TRUE(fx::PrerollDrops(rolled, rain, -30, 0, kNever));
  Step(rolled, 0);
  crt::srand(11);
  for (int f = -30; f <= 0; ++f) Step(stepped, f);
  std::vector<float> a, b;
  for (const fx::Raindrop* d = rolled.Head(); d; d = d->next)
    a.insert(a.end(), {d->x, d->y, d->speed, d->age, static_cast<float>(d->birth)});
  for (const fx::Raindrop* d = stepped.Head(); d; d = d->next)
    b.insert(b.end(), {d->x, d->y, d->speed, d->age, static_cast<float>(d->birth)});
  EXPECT_GT(a.size(), 100u);
  EXPECT_EQ(a, b);
  EXPECT_GE(Births(rolled).begin()->first, -20);  // older drops faded on the way
  EXPECT_LE(Births(rolled).begin()->first, -18);

  // From at or after the frame: the rain is only emptied.
  crt::testing::ResetRandDraws();
  ASSERT_TRUE(fx::PrerollDrops(rolled, rain, 0, 0, kNever));
  EXPECT_EQ(rolled.Size(), 0u);
  EXPECT_EQ(crt::testing::RandDraws(), 0u);

  // The farthest start there is runs a bounded number of frames.
  fx::RainSettings dry = rain;
  dry.frequency = 0;
  long long frames = 0;
  ASSERT_TRUE(fx::PrerollDrops(rolled, dry, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), [&] {
    ++frames;
    return false;
  }));
  EXPECT_EQ(frames, fx::kMaxPrerollFrames);
}

TEST(PuddleFrames, AbortStopsTheMoveAndThePreroll) {
  const fx::RainSettings rain = DefaultRain();
  fx::DropList drops;
  crt::srand(2);
  Step(drops, 0);
  const std::size_t before = drops.Size();
  const std::function<bool()> always = [] { return true; };
  EXPECT_FALSE(fx::AdvanceDrops(drops, rain, 1, always));
  EXPECT_EQ(drops.Size(), before);
  EXPECT_FALSE(fx::PrerollDrops(drops, rain, -10, 1, always));
  EXPECT_EQ(drops.Size(), 0u);
}

// ---- The ring field

TEST(PuddleField, HalfSineTableAndIndex) {
  const std::array<float, 1024>& table = fx::HalfSineTable();
  EXPECT_EQ(table[0], 0);
  EXPECT_FLOAT_EQ(table[256], 0.5f);
  EXPECT_FLOAT_EQ(table[768], -0.5f);
  for (int i = 0; i < 1024; i += 37) EXPECT_NEAR(table[i], 0.5 * std::sin(i * 2 * kPi / 1024), 1e-6) << i;
  struct Case {
    float t;
    int k;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {Case{0, 0}, Case{-0.0f, 0}, Case{-0.25f, 768}, Case{-1.5f, 512}, Case{-3.001f, 1023},
                        Case{0.25f, 256}, Case{-1e9f, 0}, Case{inf, 0}, Case{-inf, 0},
                        Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    EXPECT_EQ(fx::HalfSineIndex(c.t), c.k) << c.t;
  }
}

struct Field {
  int w, h;
  float aspect;
  std::vector<float> z, s;
  Field(int width, int height, float a = 1) : w(width), h(height), aspect(a), z(w * h, 7), s(w * h, 7) {}
  bool Build(fx::DropList& drops, float impact = 1, const std::function<bool()>& aborted = kNever) {
    return fx::BuildHeightField(drops, {.width = w, .height = h, .aspect = aspect, .impact = impact}, z.data(),
                                s.data(), aborted);
  }
  float Z(int c, int r) const { return z[r * w + c]; }
  float S(int c, int r) const { return s[r * w + c]; }
  float Sx() const { return 1.0f / (w - 1); }
  float Sy() const { return fx::RowStep(w, h, aspect); }
};

fx::Raindrop& AddDrop(fx::DropList& drops, float x, float y, float rho, float amplitude) {
  fx::Raindrop& d = *drops.Add();
  d.x = x;
  d.y = y;
  d.age = 0.5f;
  d.speed = rho / d.age;
  d.amplitude = amplitude;
  return d;
}

// One drop against -amplitude sin(2 pi frac(10 impact (d - rho))) at the
// pixels of even rows and columns, within the table's quantisation: the
// whole ring, also where the pixels are twice as tall as wide, so that the
// ring spans more rows than columns; nothing outside it.
TEST(PuddleField, OneRingFollowsItsClosedFormAtTheEvenPixels) {
  for (float aspect : {1.0f, 0.5f, 2.0f}) {
    for (auto [w, h] : {std::pair{65, 49}, std::pair{64, 48}}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " aspect " << aspect);
      Field f(w, h, aspect);
      fx::DropList drops;
      const double rho = 0.15, amplitude = 0.8, impact = 1.3;
      AddDrop(drops, 0.5f, 0.5f * (h - 1) * f.Sy(), static_cast<float>(rho), static_cast<float>(amplitude));
      ASSERT_TRUE(f.Build(drops, static_cast<float>(impact)));
      const double tolerance = amplitude * 2 * kPi / 1024 + 1e-5;
      // The box may miss the last pixel before the ring's front.
      const double front = 1.01 * std::max(f.Sx(), f.Sy());
      int inside = 0;
      for (int r = 0; r < h - 1; r += 2) {
        for (int c = 0; c < w - 1; c += 2) {
          const double dx = c * static_cast<double>(f.Sx()) - drops.Head()->x;
          const double dy = r * static_cast<double>(f.Sy()) - drops.Head()->y;
          const double e = std::sqrt(dx * dx + dy * dy) - rho;
          const double t = 10 * impact * e;
          const double expected = -amplitude * std::sin(2 * kPi * (t - std::trunc(t)));
          if (e < -front) {
            ++inside;
            ASSERT_NEAR(f.Z(c, r), expected, tolerance) << c << "," << r;
          } else if (e > 1e-5) {
            ASSERT_EQ(f.Z(c, r), 0) << c << "," << r;
          }
        }
      }
      EXPECT_GT(inside, 20);
      EXPECT_FALSE(drops.Head()->purge);
    }
  }
}

// Odd columns of even rows, then odd rows, are the means of their
// neighbours; s is the 2x2 mean; the last row and column stay 0 in both.
TEST(PuddleField, GapsAreInterpolatedAndTheFieldSmoothed) {
  for (auto [w, h] : {std::pair{33, 25}, std::pair{32, 24}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Field f(w, h);
    fx::DropList drops;
    AddDrop(drops, 0.3f, 0.2f, 0.6f, 1);
    AddDrop(drops, 0.9f, 0.6f, 0.3f, 0.5f);
    ASSERT_TRUE(f.Build(drops));
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        SCOPED_TRACE(testing::Message() << c << "," << r);
        if (r == h - 1 || c == w - 1) {
          ASSERT_EQ(f.Z(c, r), 0);
          ASSERT_EQ(f.S(c, r), 0);
          continue;
        }
        if (r % 2 == 0 && c % 2 == 1) {
          ASSERT_EQ(f.Z(c, r), (f.Z(c - 1, r) + f.Z(c + 1, r)) * 0.5f);
        }
        if (r % 2 == 1) {
          ASSERT_EQ(f.Z(c, r), (f.Z(c, r - 1) + f.Z(c, r + 1)) * 0.5f);
        }
        ASSERT_EQ(f.S(c, r), (f.Z(c, r) + f.Z(c + 1, r) + f.Z(c, r + 1) + f.Z(c + 1, r + 1)) * 0.25f);
      }
    }
    EXPECT_NE(f.S(w / 2, h / 2), 0);
  }
}

TEST(PuddleField, FlatWithoutWavesFadedDropsMarkedDropsBelowThePictureIgnored) {
  struct Case {
    const char* name;
    float y, rho, amplitude, impact;
    bool purge;
  };
  const Case cases[] = {
      {"newborn", 0.3f, 0, 1, 1, false},
      {"no impact", 0.3f, 0.3f, 1, 0, false},
      {"faded", 0.3f, 0.3f, 0.0039f, 1, true},
      // 1.5 widths down a picture 0.73 widths high, its ring 0.5 wide
      {"below the picture", 1.5f, 0.5f, 1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field f(45, 33);
    fx::DropList drops;
    fx::Raindrop& d = AddDrop(drops, 0.5f, c.y, c.rho, c.amplitude);
    d.purge = !c.purge;  // each field decides afresh
    ASSERT_TRUE(f.Build(drops, c.impact));
    EXPECT_EQ(d.purge, c.purge);
    EXPECT_TRUE(std::all_of(f.z.begin(), f.z.end(), [](float v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(f.s.begin(), f.s.end(), [](float v) { return v == 0; }));
    fx::PurgeDrops(drops);
    EXPECT_EQ(drops.Size(), c.purge ? 0u : 1u);
  }
}

TEST(PuddleField, AbortIsTestedBeforeEveryRow) {
  Field f(41, 31);
  fx::DropList drops;
  AddDrop(drops, 0.5f, 0.3f, 0.2f, 1);
  int tests = 0;
  ASSERT_TRUE(f.Build(drops, 1, [&] { return ++tests, false; }));
  // On entry, the drop's rows, the even and odd rows of the fill, every
  // row of the smoothing.
  EXPECT_GE(tests, 1 + 1 + 16 + 15 + 31);
  for (int stop : {1, 2, 10, tests}) {
    int n = 0;
    EXPECT_FALSE(f.Build(drops, 1, [&] { return ++n >= stop; })) << stop;
  }
}

TEST(PuddleField, OutputMapIsTheFieldInGrey) {
  const ImagePtr out = fxtest::MakeImage(6, 2);
  const std::vector<float> s = {0, 0.5f, -0.5f, 0.1f, 10, -10, 0.00196f, -0.002f, 0.499f, -0.499f, 1e30f, -1e30f};
  ASSERT_TRUE(fx::ShowHeightMap(s.data(), *out, kNever));
  const int expected[] = {127, 255, 0, 153, 255, 0, 127, 126, 254, 0, 255, 0};
  for (int k = 0; k < 12; ++k) {
    const std::uint8_t v = static_cast<std::uint8_t>(expected[k]);
    EXPECT_EQ(fxtest::PixelAt(*out, k % 6, k / 6), (Rgba{v, v, v, v})) << s[k];
  }
  EXPECT_FALSE(fx::ShowHeightMap(s.data(), *out, [] { return true; }));
}

// ---- The operator

constexpr int kW = 48, kH = 36;

struct Puddle : ::testing::Test {
  Puddle() { puddle.Connect("Input", *input); }

  static fxtest::RunOptions At(double time, int bands = 1) {
    fxtest::RunOptions options = fxtest::Bands(bands);
    options.time = time;
    return options;
  }
  static std::vector<std::uint8_t> Frame(fxtest::OperatorHarness& h, double time, int bands = 1) {
    fxtest::RunResult result = h.Run(At(time, bands));
    EXPECT_TRUE(result.image) << result.error;
    return result.image ? fxtest::Bytes(*result.image) : std::vector<std::uint8_t>{};
  }
  // Frames first..last in turn; the last one's picture.
  static std::vector<std::uint8_t> Frames(fxtest::OperatorHarness& h, int first, int last, int bands = 1) {
    std::vector<std::uint8_t> bytes;
    for (int f = first; f <= last; ++f) bytes = Frame(h, f, bands);
    return bytes;
  }
  // Every byte of a grey output map at level v.
  static bool AllBytes(const std::vector<std::uint8_t>& bytes, std::uint8_t v) {
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [v](std::uint8_t b) { return b == v; });
  }

  ImagePtr input = fxtest::TestPicture(kW, kH);
  fxtest::OperatorHarness puddle{"PuddleOp", "PuddlePlugIn"};
};

TEST(PuddleRegistration, TheClassIsRegisteredWithItsRow) {
  fxtest::ExpectRegisteredWithPairs("PuddleOp", "PuddlePlugIn", 0x80010078u,
                                    {RegClassId(0x80010078), RegTag03(3), RegTag11(168), RegCategory("Tray4"),
                                     RegShortName("Pdl"), RegDescription("For rain drops in water simulation"),
                                     RegName("Puddle"), RegHelpFile("Tray4.hlp"), RegOrderCode(0x01010406)});
}

TEST_F(Puddle, DeclaresItsPanelInOrder) {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> labels;
  for (const auto& in : puddle.Op().Inputs()) ids.push_back(in->Id()), labels.push_back(in->Label());
  EXPECT_THAT(ids, ElementsAreArray<std::uint32_t>(
                       {FourCC("Star"), FourCC("Rest"), FourCC("From"), FourCC("Freq"), FourCC("Impa"),
                        FourCC("Radi"), FourCC("Endu"), FourCC("Wave"), FourCC("Refr"), FourCC("Chro"),
                        FourCC("Redd"), FourCC("Gree"), FourCC("Blue"), FourCC("Brig"), 0x746E65C3, FourCC("LigZ"),
                        FourCC("Glos"), FourCC("Cont"), FourCC("OutM"), FourCC("UseM"), FourCC("InvM"),
                        FourCC("Fill"), FourCC("Seed"), ImageInputId[0], ImageInputId[1]}));
  EXPECT_THAT(labels, ElementsAreArray<std::string>(
                          {"Restart rain", "Preroll raindrops", "Preroll from:", "Rain frequency", "Rain impact",
                           "Puddle radius", "Puddle endurance", "Wave height", "Refractive index",
                           "Chromatic aberration", "Red", "Green", "Blue", "Light brightness", "Light position",
                           "3D light Z position", "Light glossiness", "Light contrast", "Output map", "Use matte",
                           "Invert matte", "Image fill option", "Seed", "Input", "Matte(optional)"}));
  ASSERT_EQ(puddle.Op().Outputs().size(), 1u);
  EXPECT_EQ(puddle.Op().Outputs()[0]->Id(), OutputImageId);
  EXPECT_EQ(puddle.Op().Outputs()[0]->Label(), "Output");
  EXPECT_EQ(puddle.Op().BaseWordA, 2u);

  struct Slider {
    const char* label;
    double low, shown_to, value;
  };
  const Slider sliders[] = {
      {"Preroll from:", -1000, 1000, -15}, {"Rain frequency", 0, 100, 14},    {"Rain impact", 0, 10, 1},
      {"Puddle radius", 0, 1000, 15},      {"Puddle endurance", 1, 1000, 25}, {"Wave height", 0, 100, 1},
      {"Refractive index", -10, 10, 1.2},  {"Chromatic aberration", 0, 100, 0}, {"Light brightness", 0, 200, 0},
      {"3D light Z position", 0, 1, 0.05}, {"Light glossiness", 1, 1000, 45}, {"Light contrast", 0, 100, 100},
      {"Seed", 0, 9999, 119}};
  for (const Slider& s : sliders) {
    EXPECT_EQ(puddle.In(s.label).Tags(), (TagList{InpPanelControl(SliderControl), InpLowLimit(s.low),
                                                  InpRangeHigh(s.shown_to), InpDefault(s.value)}))
        << s.label;
  }
  for (const char* button : {"Restart rain", "Preroll raindrops"}) {
    EXPECT_EQ(puddle.In(button).Tags(),
              (TagList{InpPanelControl(ButtonControl), InpNotify(1), Tag10030001(0), Tag10000002(0)}))
        << button;
  }
  for (const char* box : {"Output map", "Use matte", "Invert matte"}) {
    EXPECT_EQ(puddle.In(box).Tags(), (TagList{InpPanelControl(CheckBoxControl), Tag10000002(0), Tag10000006(3)}))
        << box;
  }
  EXPECT_EQ(puddle.In("Red").Tags(), (TagList{InpPanelControl(ColourControl), InpGroupTitle("Light color"), InpGroup(1),
                                              InpGroupIndex(0), InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(puddle.In("Blue").Tags(), (TagList{InpPanelControl(ColourControl), InpGroup(1), InpGroupIndex(2),
                                               InpLowLimit(0), InpHighLimit(1), InpDefault(1)}));
  EXPECT_EQ(puddle.In("Light position").Tags(),
            (TagList{InpPanelControl(OffsetControl), InpViewControl(CrossHairControl), InpDefaultX(0.5),
                     InpDefaultY(0.5)}));
  EXPECT_EQ(puddle.In("Image fill option").Tags(),
            (TagList{InpPanelControl(ComboControl), InpComboEntry("Duplicate edges"), InpComboEntry("Black"),
                     InpComboEntry("Wrap")}));
  EXPECT_TRUE(puddle.In("Input").Tags().Empty());
  EXPECT_EQ(puddle.In("Matte(optional)").Tags(), (TagList{InpOptional(0)}));
}

// The interior of a render through flat water is the input itself.
void ExpectInputInside(const Image& in, const std::vector<std::uint8_t>& out) {
  ASSERT_EQ(out.size(), in.ByteCount());
  for (int i = 1; i <= in.Height - 3; ++i) {
    const std::size_t row = static_cast<std::size_t>(i) * in.Width * 4;
    ASSERT_TRUE(std::equal(in.Rows[i] + 4, in.Rows[i] + 4 * (in.Width - 2), out.begin() + row + 4)) << "row " << i;
  }
}

// Every drop of a first render is newborn, its ring of radius 0: flat
// water, whatever the seed. Without impact or waves it stays flat.
TEST_F(Puddle, TheFirstFrameAndWaterWithoutWavesAreFlat) {
  for (double seed : {119.0, 4.0}) {
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    h.Connect("Input", *input);
    h.Set("Seed", seed);
    h.Set("Output map", 1);
    EXPECT_TRUE(AllBytes(Frame(h, 3), 127)) << seed;
    EXPECT_FALSE(AllBytes(Frames(h, 4, 8), 127)) << seed;
  }
  const std::vector<std::uint8_t> flat = Frame(puddle, 0);
  ExpectInputInside(*input, flat);
  for (const char* label : {"Rain impact", "Wave height"}) {
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    h.Connect("Input", *input);
    h.Set(label, 0);
    EXPECT_EQ(Frames(h, 0, 6), flat) << label;
  }
  // A black matte flattens the water too; inverted, it leaves the waves.
  const ImagePtr black = fxtest::MakeImage(kW, kH, Rgba{0, 0, 0, 255});
  fxtest::OperatorHarness plain("PuddleOp", "PuddlePlugIn");
  plain.Connect("Input", *input);
  const std::vector<std::uint8_t> waves = Frames(plain, 0, 6);
  EXPECT_NE(waves, flat);
  for (int invert : {0, 1}) {
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    h.Connect("Input", *input);
    h.Connect("Matte(optional)", *black);
    h.Set("Use matte", 1);
    h.Set("Invert matte", invert);
    EXPECT_EQ(Frames(h, 0, 6), invert ? waves : flat) << invert;
  }
}

// Each render lands a batch, also a render of the frame already shown: its
// draws are made again, and the frames after show it.
TEST_F(Puddle, EveryRenderLandsABatchAlsoOnTheSameFrame) {
  Frames(puddle, 0, 4);
  std::vector<std::uint64_t> draws;
  for (int k = 0; k < 3; ++k) {
    crt::testing::ResetRandDraws();
    Frame(puddle, 5);
    draws.push_back(crt::testing::RandDraws());
    EXPECT_EQ(draws.back() % 3, 1u);  // the count, then x, y and speed per drop
    EXPECT_GT(draws.back(), 1u);
  }
  const std::vector<std::uint8_t> twice = Frames(puddle, 6, 9);
  fxtest::OperatorHarness once("PuddleOp", "PuddlePlugIn");
  once.Connect("Input", *input);
  EXPECT_NE(Frames(once, 0, 9), twice);
}

TEST_F(Puddle, TheHighlightComesInWholeSteps) {
  // Contrast 60 is applied only while the highlight is on.
  const auto render = [&](double brightness) {
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    h.Connect("Input", *input);
    h.SetPoint("Light position", 0.3f, 0.3f);
    h.Set("Light contrast", 60);
    h.Set("Light brightness", brightness);
    return Frames(h, 0, 5);
  };
  fxtest::OperatorHarness unlit("PuddleOp", "PuddlePlugIn");
  unlit.Connect("Input", *input);
  const std::vector<std::uint8_t> off = Frames(unlit, 0, 5);
  EXPECT_EQ(render(49.99), off);
  const std::vector<std::uint8_t> one = render(50);
  EXPECT_NE(one, off);
  EXPECT_EQ(render(149), one);
  EXPECT_NE(render(150), one);
}

TEST_F(Puddle, RestartEmptiesTheRainWithoutReseeding) {
  puddle.Set("Output map", 1);
  Frames(puddle, 0, 6);
  puddle.Change("Restart rain", 1);
  puddle.Change("Restart rain", 1);  // presses before a render count as one
  EXPECT_TRUE(AllBytes(Frame(puddle, 7), 127));
  const std::vector<std::uint8_t> after = Frames(puddle, 8, 10);
  EXPECT_FALSE(AllBytes(after, 127));
  fxtest::OperatorHarness fresh("PuddleOp", "PuddlePlugIn");
  fresh.Connect("Input", *input);
  fresh.Set("Output map", 1);
  EXPECT_NE(Frames(fresh, 7, 10), after);  // a reseeded generator would have drawn the same drops

  // While the document is busy, a press raises nothing.
  puddle.Doc().DocumentBusy = 1;
  puddle.Doc().ClearLog();
  puddle.Change("Restart rain", 1);
  EXPECT_THAT(puddle.Doc().Log(), ElementsAreArray<std::string>({"SetValueAt Restart rain 1 @0 flag 1"}));
  EXPECT_FALSE(AllBytes(Frame(puddle, 11), 127));
  puddle.Doc().DocumentBusy = 0;
  puddle.Doc().ClearLog();
  puddle.Change("Preroll raindrops", 1);
  EXPECT_THAT(puddle.Doc().Log(), ElementsAreArray<std::string>({"SetValueAt Preroll raindrops 1 @0 flag 1",
                                                                 "NotifyChanged Preroll raindrops @0"}));
}

// "Preroll from:" is rounded as trunc(v + 0.5): -6 starts at -5.
TEST_F(Puddle, PrerollRendersTheFramesBeforeOnce) {
  puddle.Set("Output map", 1);
  puddle.Set("Preroll from:", -6);
  puddle.Change("Preroll raindrops", 1);
  const std::vector<std::uint8_t> rolled = Frame(puddle, 0);
  EXPECT_FALSE(AllBytes(rolled, 127));
  const std::vector<std::uint8_t> next = Frame(puddle, 1);  // the flag was consumed

  fxtest::OperatorHarness stepped("PuddleOp", "PuddlePlugIn");
  stepped.Connect("Input", *input);
  stepped.Set("Output map", 1);
  EXPECT_EQ(Frames(stepped, -5, 0), rolled);
  EXPECT_EQ(Frame(stepped, 1), next);

  // From at or after the frame: only emptied, so the frame is flat.
  puddle.Set("Preroll from:", 5);
  puddle.Change("Preroll raindrops", 1);
  EXPECT_TRUE(AllBytes(Frame(puddle, 2), 127));
}

TEST_F(Puddle, TheSeedCountsAtTheFirstRenderAfterCreationOrLoading) {
  const auto run = [&](double first_seed, double later_seed) {
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    h.Connect("Input", *input);
    h.Set("Seed", first_seed);
    Frame(h, 0);
    h.Set("Seed", later_seed);
    return Frames(h, 1, 4);
  };
  const std::vector<std::uint8_t> seeded = run(119, 119);
  EXPECT_EQ(run(119, 5), seeded);
  EXPECT_NE(run(5, 5), seeded);

  Frames(puddle, 0, 2);
  puddle.Reload(puddle.Save());
  puddle.Connect("Input", *input);
  Frame(puddle, 0);
  EXPECT_EQ(Frames(puddle, 1, 4), seeded);
}

// A matte of another size shows the mismatch picture and leaves the rain
// (and the generator) as they were.
TEST_F(Puddle, AMismatchedMatteShowsThePictureAndHoldsTheRain) {
  Image expected(kW, kH);
  fx::SizeMismatchPicture(expected);
  const ImagePtr small = fxtest::MakeImage(kW, kH - 1, Rgba{255, 255, 255, 255});
  Frames(puddle, 0, 5);
  puddle.Connect("Matte(optional)", *small);
  crt::testing::ResetRandDraws();
  EXPECT_EQ(Frame(puddle, 6), fxtest::Bytes(expected));
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  puddle.Disconnect("Matte(optional)");
  fxtest::OperatorHarness plain("PuddleOp", "PuddlePlugIn");
  plain.Connect("Input", *input);
  Frames(plain, 0, 5);
  EXPECT_EQ(Frames(puddle, 6, 7), Frames(plain, 6, 7));
}

// Drops that faded at frame 23 are freed after a full render there, in
// either mode, so that going back to frames 5 and 6 does not bring them
// back; an abort before the passes keeps them, and the marks it left do not
// free them at frame 5, where they have not faded.
TEST_F(Puddle, FadedDropsAreFreedAfterAFullRenderOnly) {
  struct Case {
    const char* name;
    bool output_map;
    int abort;  // 0 none, 1 in the field, 2 after pass 1
    bool freed;
  };
  const Case cases[] = {{"rendered", false, 0, true},
                        {"output map", true, 0, true},
                        {"aborted in the field", false, 1, false},
                        {"aborted after pass 1", false, 2, false}};
  const auto history = [&](fxtest::OperatorHarness& h) {
    h.Connect("Input", *input);
    crt::testing::ResetRandDraws();
    Frames(h, 0, 17);
    const std::uint64_t drops = (crt::testing::RandDraws() - 18) / 3;
    h.Set("Rain frequency", 0);  // no more drops: what follows shows only these
    return drops;
  };
  fxtest::OperatorHarness kept("PuddleOp", "PuddlePlugIn");
  history(kept);
  const std::vector<std::uint8_t> expected = Frames(kept, 5, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    const std::uint64_t drops = history(h);
    h.Set("Output map", c.output_map);
    fxtest::RunOptions at23 = At(23);
    // The tests before the field: the move's entry, each drop's ageing, the
    // field's entry; then 10 rows into the field.
    if (c.abort == 1) at23.abort_after_rows = static_cast<long>(drops) + 2 + 10;
    if (c.abort == 2) at23.abort_after_chunks = 1;
    const fxtest::RunResult result = h.Run(at23);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.image == nullptr, c.abort != 0);
    h.Set("Output map", 0);
    const std::vector<std::uint8_t> back = Frames(h, 5, 6);
    EXPECT_EQ(back == expected, !c.freed);
  }
}

TEST_F(Puddle, AnAbortHandsNothingOver) {
  Frames(puddle, 0, 3);
  // Rows: on entry, in the move, in the field; chunks of three bands: after
  // pass 1, in pass 2, in pass 3.
  for (auto [rows, chunks] : {std::pair{0L, -1L}, {5L, -1L}, {150L, -1L}, {-1L, 1L}, {-1L, 4L}, {-1L, 8L}}) {
    fxtest::RunOptions options = At(4, 3);
    options.abort_after_rows = rows;
    options.abort_after_chunks = chunks;
    const fxtest::RunResult result = puddle.Run(options);
    EXPECT_TRUE(result.ok) << rows << " " << chunks;
    EXPECT_EQ(result.image, nullptr) << rows << " " << chunks;
  }
  EXPECT_FALSE(Frame(puddle, 5).empty());
}

// Settings far outside the panel's ranges (a saved flow can hold any) give
// a written picture, in bounded time.
TEST_F(Puddle, ExtremeSettingsGiveAWrittenPicture) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    double value;
  };
  const Case cases[] = {{"Puddle endurance", 0},      {"Puddle endurance", -5},     {"Puddle endurance", nan},
                        {"Puddle endurance", 1e300},  {"Puddle radius", 1e30},      {"Puddle radius", -3},
                        {"Puddle radius", nan},       {"Rain impact", 1e30},        {"Rain impact", -2},
                        {"Wave height", 1e30},        {"Wave height", nan},         {"Rain frequency", 1e5},
                        {"Refractive index", 0},      {"Refractive index", nan},    {"Chromatic aberration", 1e30},
                        {"Light brightness", 1e300},  {"Light glossiness", -1e30},  {"Image fill option", 1e9},
                        {"Seed", -1e12}};
  const ImagePtr small = fxtest::TestPicture(16, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << " " << c.value);
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    h.Connect("Input", *small);
    h.Set(c.label, c.value);
    for (double t : {0.0, 1.0, 3.0}) {
      const fxtest::RunResult r = h.Run(At(t, 3));
      ASSERT_TRUE(r.image) << r.error;
      EXPECT_EQ(fxtest::PoisonPixels(*r.image), 0);
    }
  }
  // Frames at the ends of the int range, and pixels 1e6 times taller or
  // flatter than wide.
  for (float aspect : {1e-6f, 1e6f}) {
    const ImagePtr odd = fxtest::TestPicture(16, 12);
    odd->Aspect = aspect;
    fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
    h.Connect("Input", *odd);
    for (double t : {-1e12, 1e12, 1e12 + 1}) {
      const fxtest::RunResult r = h.Run(At(t));
      ASSERT_TRUE(r.image) << r.error;
      EXPECT_EQ(fxtest::PoisonPixels(*r.image), 0);
    }
  }
}

TEST_F(Puddle, PicturesDoNotDependOnTheBands) {
  const ImagePtr matte = fxtest::MakeImage(kW, kH, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 7), 90, 255};
  });
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> settings;
  };
  const Case cases[] = {
      {"defaults", {}},
      {"lit, aberration, matte, wrap",
       {{"Light brightness", 120}, {"Chromatic aberration", 2}, {"Use matte", 1}, {"Image fill option", 2}}},
      {"output map", {{"Output map", 1}}}};
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint8_t>> reference;
    for (int bands : {1, 3, 7, kH}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << bands << " bands");
      fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
      h.Connect("Input", *input);
      h.Connect("Matte(optional)", *matte);
      for (auto [label, value] : c.settings) h.Set(label, value);
      for (int f = 0; f < 6; ++f) {
        const std::vector<std::uint8_t> bytes = Frame(h, f, bands);
        if (bands == 1) {
          reference.push_back(bytes);
        } else {
          ASSERT_EQ(bytes, reference[f]) << "frame " << f;
        }
      }
    }
  }
}

TEST(PuddlePinned, HashesOfTheTestPicture) {
  const ImagePtr input = fxtest::TestPicture(96, 64);
  struct Case {
    double brightness, aberration;
    std::uint64_t hash;
  };
  for (const Case& c : {Case{0, 0, 4409615446539447322u}, Case{100, 1.5, 6807703281766595965u}}) {
    for (int bands : {1, 7}) {
      fxtest::OperatorHarness h("PuddleOp", "PuddlePlugIn");
      h.Connect("Input", *input);
      h.Set("Light brightness", c.brightness);
      h.Set("Chromatic aberration", c.aberration);
      h.SetPoint("Light position", 0.25f, 0.3f);
      ImagePtr out;
      for (int frame = 0; frame < 8; ++frame) {
        out = h.Run(Puddle::At(frame, bands)).image;
        ASSERT_TRUE(out);
      }
      EXPECT_EQ(fxtest::ImageHash(*out), c.hash) << "brightness " << c.brightness << ", " << bands << " bands";
    }
  }
}

}  // namespace
