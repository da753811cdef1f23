/*
 * Checks the flare's pattern builders and its streak drawing against reference formulas, scripted
 * random draws and a step-by-step walk. Small helpers make profiles, kernels and planes whose
 * values reveal which sample or weight reached a pixel. Tests of random builders set the generator
 * by script or seed before the call, and several reset the draw counter to check how many draws
 * were taken. The drawing tests compare float pictures, in places for exact equality, so the order
 * in which deposits are added matters.
 */
#include "filters/flare/flare_patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "host/crt.h"

namespace {

using flare::ProfileSample;

// ---- Diffraction and profiles

// The textbook N-slit intensity (sin b / b)^2 (sin N g / sin g)^2.
double Fraunhofer(double lambda_nm, double theta_deg, double a_mm, double d_mm, int n) {
  const double s = std::sin(theta_deg * M_PI / 180), lambda = lambda_nm * 1e-9;
  // pi a s / lambda is the same half phase that the tested code writes as sin(theta) k a / 2.
  // There are no floors here, so an angle of 0 would give 0 / 0 and the angles used must be
  // positive.
  const double b = M_PI * a_mm * 1e-3 * s / lambda, g = M_PI * d_mm * 1e-3 * s / lambda;
  return std::pow(std::sin(b) / b, 2) * std::pow(std::sin(n * g) / std::sin(g), 2);
}

TEST(SlitDiffraction, IsTheFraunhoferIntensityOfNSlits) {
  for (int n : {1, 2}) {
    // Nearly straight ahead the intensity is the peak, 1 for one slit and 4 for two. The tolerance
    // grows with n * n so that it stays relative to that peak.
    EXPECT_NEAR(flare::SlitDiffraction(550, 0.00001, 1.0, 1.2, n), n * n, 1e-5 * n * n);
    for (double lambda : {400.0, 523.0, 700.0}) {
      for (double theta : {0.001, 0.013, 0.05, 0.07}) {
        EXPECT_NEAR(flare::SlitDiffraction(lambda, theta, 1.0, 1.2, n), Fraunhofer(lambda, theta, 1.0, 1.2, n),
                    1e-5 * n * n)
            << n << " slits, " << lambda << " nm, " << theta << " degrees";
      }
    }
  }
  // One slit is dark first where sin(theta) = lambda / a.
  const double first_zero = std::asin(7e-7 / 1.8e-3) * 180 / M_PI;
  // For 1.8 mm and 700 nm the first zero is at about 0.0223 degrees, where beta is pi and its sine
  // vanishes up to rounding.
  EXPECT_LT(flare::SlitDiffraction(700, first_zero, 1.8, 1.8, 1), 1e-9);
}

// The halo profile of a 200-pixel-wide picture at aperture 0.5 (1.8 mm as if
// 720 wide): out to 700 nm's first dark ring.
std::unique_ptr<flare::SpectralProfile> HaloProfile(int count = 23, float strength = 2.5f) {
  // At this angle 700 nm reaches its first zero, while shorter wavelengths have already passed
  // theirs. With one slit the slit factor cancels to 1, so the spacing passed below has no
  // influence.
  const double theta_max = std::asin(7e-7 / (1.8 * 0.001)) * 57.295827908797776;
  return flare::MakeSpectralProfile(1.8f, 1.8f, 1, theta_max, count, strength);
}

TEST(SpectralProfile, CentreBrightestChannelIsTheStrengthAndNoChannelIsNegative) {
  auto profile = HaloProfile();
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->count, 23);
  ASSERT_EQ(profile->samples.size(), 23u);
  EXPECT_EQ(profile->state, flare::ProfileState::kRadial);
  const ProfileSample& centre = profile->samples[0];
  // The centre's brightest channel is scaled to 1 and then multiplied by the strength, so it must
  // come out as 2.5 whatever colour the conversion gives.
  EXPECT_FLOAT_EQ(std::max({centre.red, centre.green, centre.blue}), 2.5f);
  for (const ProfileSample& s : profile->samples) {
    for (float c : {s.red, s.green, s.blue}) {
      EXPECT_GE(c, 0);
      EXPECT_LE(c, 2.5f);
    }
  }
  // Red has nearly reached the first dark ring at the last sample.
  EXPECT_LT(profile->samples.back().red, 0.05f * centre.red);
}

// Separates an empty profile, which is a valid object without samples, from a refused one, which
// is null.
TEST(SpectralProfile, NoSamplesOrOneSampleAreValid) {
  auto none = HaloProfile(0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0);
  EXPECT_TRUE(none->samples.empty());
  auto one = HaloProfile(1);  // the step is 0 / 0; the sample is the centre's
  ASSERT_TRUE(one);
  ASSERT_EQ(one->samples.size(), 1u);
  EXPECT_FLOAT_EQ(std::max({one->samples[0].red, one->samples[0].green, one->samples[0].blue}), 2.5f);
  EXPECT_EQ(flare::MakeSpectralProfile(1, 1, 1, 0.01, 1 << 30, 1), nullptr);  // beyond the cap
}

// A radial profile of given samples.
flare::SpectralProfile Radial(std::vector<ProfileSample> samples) {
  flare::SpectralProfile p;
  // The count is taken before the vector is moved from, since its size can't be relied on
  // afterwards. The state stays at its default, radial.
  p.count = static_cast<int>(samples.size());
  p.samples = std::move(samples);
  return p;
}

TEST(HaloKernel, InterpolatesTheProfileAtTheAspectScaledDistance) {
  auto profile = HaloProfile();
  // A copy, because the expansion replaces the samples that the expected values are interpolated
  // from.
  const std::vector<ProfileSample> radial = profile->samples;
  const float aspect = 1.7f;
  ASSERT_TRUE(flare::MakeHaloKernel(*profile, aspect));
  EXPECT_EQ(profile->state, flare::ProfileState::kExpanded);
  EXPECT_FALSE(flare::MakeHaloKernel(*profile, aspect));  // expanded already
  const int n = 23, side = 2 * n + 1;
  ASSERT_EQ(profile->samples.size(), static_cast<std::size_t>(side * side));
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      // Worked out in double with the aspect on the row distance only, so it checks the float
      // arithmetic of the kernel independently.
      const double dist = std::hypot((i - n) * double{aspect}, j - n);
      const int l = static_cast<int>(dist);
      // Taking a pointer to the channel lets one interpolation serve red, green and blue. Its
      // condition l + 1 < 23 matches the kernel's cut at a distance of 22.
      auto at = [&](float ProfileSample::*c) {
        return l + 1 < n ? radial[l].*c + (radial[l + 1].*c - radial[l].*c) * (dist - l) : 0.0;
      };
      const ProfileSample& e = profile->samples[static_cast<std::size_t>(i * side + j)];
      EXPECT_NEAR(e.red, at(&ProfileSample::red), 1e-5) << i << "," << j;
      EXPECT_NEAR(e.green, at(&ProfileSample::green), 1e-5) << i << "," << j;
      EXPECT_NEAR(e.blue, at(&ProfileSample::blue), 1e-5) << i << "," << j;
      EXPECT_EQ(e.mask, 0);
    }
  }
}

// With n = 1 a distance would have to be below 0 to be filled, so even the centre is 0 although
// the radial sample isn't.
TEST(HaloKernel, OneSampleExpandsToThreeByThreeZeros) {
  auto profile = HaloProfile(1);
  ASSERT_TRUE(flare::MakeHaloKernel(*profile, 1));
  ASSERT_EQ(profile->samples.size(), 9u);
  for (const ProfileSample& e : profile->samples) EXPECT_EQ(std::tie(e.red, e.green, e.blue), std::tuple(0, 0, 0));
}

// ---- Dark fringes

flare::SpectralProfile WhiteKernel(int n) {
  // Filled by hand instead of expanded from a profile, because an expanded kernel is 0 from n - 1
  // out and darkening at the rim would not show. With white entries the result is simply 1 - mask.
  flare::SpectralProfile k = Radial({});
  k.count = n;
  k.samples.assign(static_cast<std::size_t>((2 * n + 1) * (2 * n + 1)), ProfileSample{1, 1, 1, 0});
  k.state = flare::ProfileState::kExpanded;
  return k;
}

TEST(DarkFringes, NoFringesLeaveTheKernelAndDrawNothing) {
  auto kernel = HaloProfile();
  ASSERT_TRUE(flare::MakeHaloKernel(*kernel, 1));
  const std::vector<ProfileSample> before = kernel->samples;
  crt::testing::ResetRandDraws();
  flare::AddDarkFringes(*kernel, 0, 0.5f, 1);
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Exact equality is right here: with masks of 0 each colour is multiplied by exactly 1.
    EXPECT_EQ(std::tie(kernel->samples[i].red, kernel->samples[i].green, kernel->samples[i].blue, kernel->samples[i].mask),
              std::tie(before[i].red, before[i].green, before[i].blue, before[i].mask));
  }
}

// A fringe from half the radius out to the rim fades in over its first two
// fifths and darkens the rim by its weight; rows are the kernel's vertical.
TEST(DarkFringes, AFringeRunsFromItsStartRadiusToTheRimAndFadesIn) {
  const int n = 10, g = 21;
  struct Case {
    int angle_draw;        // angle = draw / 32768 turns
    int x, y, step_x, step_y;  // the first cell and the step along the fringe
  };
  // The first fringe runs from 10 + 5 = 15 to 20 along row 10. The third uses 8191, just short of
  // a quarter turn, so the sine is slightly below 1: the start 14.99... truncates to row 14 and
  // the end 19.99... to row 19, again 5 steps.
  const Case cases[] = {{0, 15, 10, 1, 0}, {16384, 5, 10, -1, 0}, {8191, 10, 14, 0, 1}};
  for (const Case& c : cases) {
    flare::SpectralProfile kernel = WhiteKernel(n);
    crt::testing::ScriptRand({c.angle_draw, 16384, 0});  // weight 0.5 x 0.8, start radius n / 2
    crt::testing::ResetRandDraws();
    flare::AddDarkFringes(kernel, 1, 0.8f, 1);
    EXPECT_EQ(crt::testing::RandDraws(), 3u);
    const float w = 0.5f * 0.8f;
    // Over 5 steps the ramp is min(1, 0.4 j), which gives 0, 0.4, 0.8 and then 1 up to the rim.
    const float along[] = {0, 0.4f * w, 0.8f * w, w, w, w};
    std::vector<float> expected(g * g, 0);
    // A fringe along an axis has no offset, so its neighbours get no share and the other cells are
    // expected to stay 0.
    for (int k = 0; k < 6; ++k) expected[static_cast<std::size_t>((c.y + k * c.step_y) * g + c.x + k * c.step_x)] = along[k];
    for (int i = 0; i < g * g; ++i) {
      const ProfileSample& e = kernel.samples[static_cast<std::size_t>(i)];
      EXPECT_FLOAT_EQ(e.mask, expected[i]) << "angle draw " << c.angle_draw << " at " << i % g << "," << i / g;
      EXPECT_FLOAT_EQ(e.red, 1 - expected[i]);
    }
  }
}

TEST(DarkFringes, StayOnTheGridAndFiniteForAnyHalfSizeAndAspect) {
  // Half-size 1: most segments start and end in the same cell (no length).
  // Aspect 3: segments leave the grid through its top and bottom.
  for (auto [n, aspect] : {std::pair{1, 1.0f}, std::pair{1, 0.4f}, std::pair{10, 3.0f}, std::pair{10, 0.2f}}) {
    flare::SpectralProfile kernel = WhiteKernel(n);
    crt::srand(7);
    // With 300 fringes of strength 1 the masks can add up to more than 1, so this also checks that
    // the darkening stops at 0 instead of turning negative.
    flare::AddDarkFringes(kernel, 300, 1, aspect);
    for (const ProfileSample& e : kernel.samples) {
      ASSERT_TRUE(std::isfinite(e.mask) && std::isfinite(e.red)) << n << " at aspect " << aspect;
      EXPECT_GE(e.red, 0);
      EXPECT_LE(e.red, 1);
    }
    if (n == 10) {
      // The fringes start at least a tenth of the way out: the centre keeps its value.
      EXPECT_EQ(kernel.samples[static_cast<std::size_t>(n * (2 * n + 1) + n)].red, 1);
    }
  }
}

// ---- Monochrome mix

TEST(MixMonochrome, PullsTheInnerSamplesTowardWhiteWithinTheProfile) {
  const ProfileSample c{0.2f, 0.4f, 0.6f, 0};
  struct Case {
    int count;
    float share, strength;
    std::vector<float> red;  // after the mix
  };
  const Case cases[] = {
      {3, 0.5f, 2, {1, 0.5f + 0.2f * 0.5f, 0.2f}},  // f = 1, 0.5, 0
      {1, 0.5f, 2, {1}},                           // f(1) = 0 would be one past the end
      {0, 0.5f, 2, {}},
      {2, 0, 2, {0.2f, 0.2f}},        // no share: purely spectral
      {2, 1, 10, {10 + 0.2f * -9, 0.2f}},  // share x strength above 1 extrapolates
  };
  for (const Case& k : cases) {
    // The samples start from the same colour, so differences between them after the mix come from
    // f alone.
    flare::SpectralProfile p = Radial(std::vector<ProfileSample>(static_cast<std::size_t>(k.count), c));
    flare::MixMonochrome(p, k.share, k.strength);
    ASSERT_EQ(p.samples.size(), k.red.size());
    for (std::size_t r = 0; r < k.red.size(); ++r) {
      EXPECT_FLOAT_EQ(p.samples[r].red, k.red[r]) << "count " << k.count << " share " << k.share << " sample " << r;
    }
  }
}

// ---- Glow

TEST(GlowKernel, EntriesSumToStrengthTimesRadius) {
  // The corner entry is checked to be 0 below, so each case needs a corner outside its cone. The
  // stretched case comes closest: radius 6 at aspect 0.5 puts the corner at sqrt(9 + 36), about
  // 6.7.
  for (auto [radius, aspect] : {std::pair{1.0f, 1.0f}, std::pair{3.5f, 1.0f}, std::pair{3.5f, 2.0f},
                                std::pair{6.0f, 0.5f}}) {
    crt::srand(3);
    crt::testing::ResetRandDraws();
    auto kernel = flare::MakeGlowKernel(radius, 1.5f, aspect);
    ASSERT_TRUE(kernel);
    const int r = static_cast<int>(std::ceil(radius));
    EXPECT_EQ(kernel->half, r);
    // One draw per entry, inside the cone or not: radius 3.5 has a half-size of 4 and takes 81
    // draws.
    EXPECT_EQ(crt::testing::RandDraws(), static_cast<std::uint64_t>((2 * r + 1) * (2 * r + 1)));
    double sum = 0;
    for (float v : kernel->weights) {
      EXPECT_GE(v, 0);
      sum += v;
    }
    EXPECT_NEAR(sum, 1.5 * radius, 1e-5 * radius) << radius << " at aspect " << aspect;
    // Entries beyond the radius, rows scaled by the aspect, are 0.
    EXPECT_EQ(kernel->weights[0], 0);
  }
}

// A radius of 0 is raised to 0.01, which still needs a 3 x 3 grid. Its outer entries are at least
// 1 away and weigh 0, so the centre holds 2 * 0.01 = 0.02 whether it comes from scaling or from
// the fallback for zero draws.
TEST(GlowKernel, NoRadiusIsOneCentreEntryAndZeroDrawsPutItAllInTheCentre) {
  for (const bool zero_draws : {false, true}) {
    if (zero_draws) crt::testing::ScriptRand(std::vector<int>(9, 0));
    auto kernel = flare::MakeGlowKernel(0, 2, 1);
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->half, 1);
    EXPECT_THAT(kernel->weights, ::testing::ElementsAre(0, 0, 0, 0, ::testing::FloatEq(0.02f), 0, 0, 0, 0));
  }
  // Radius 3 makes a 7 x 7 grid, hence 49 scripted zeros. Index 24 is its centre and holds 2 * 3 =
  // 6.
  crt::testing::ScriptRand(std::vector<int>(49, 0));
  auto cone = flare::MakeGlowKernel(3, 2, 1);
  ASSERT_TRUE(cone);
  EXPECT_FLOAT_EQ(cone->weights[24], 6);
}

// The refusal must leave the generator where it was, or the patterns drawn after it would change.
TEST(GlowKernel, AGridBeyondTheCapIsRefusedBeforeAnyDraw) {
  crt::testing::ResetRandDraws();
  EXPECT_EQ(flare::MakeGlowKernel(1e6f, 1, 1), nullptr);
  EXPECT_EQ(flare::MakeGlowKernel(std::numeric_limits<float>::infinity(), 1, 1), nullptr);
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
}

// ---- Tone curve

TEST(ToneLut, GammaCurveOfTheContrast) {
  const int at[] = {0, 1, 16, 160, 1024, 2048, 4095};
  // Sixteen entries make one plane unit, so contrast 1 gives the rounded plane value back: entry
  // 160 is 10 and entry 1024 is 64. A contrast above 1 lifts the middle and leaves the ends in
  // place.
  const std::pair<float, std::vector<int>> cases[] = {{1.0f, {0, 0, 1, 10, 64, 128, 255}},
                                                      {1.35f, {0, 1, 4, 23, 91, 153, 255}}};
  for (const auto& [contrast, expected] : cases) {
    flare::ToneLut lut;
    flare::BuildToneLut(contrast, lut);
    std::vector<int> got;
    for (int i : at) got.push_back(lut[static_cast<std::size_t>(i)]);
    EXPECT_EQ(got, expected) << "contrast " << contrast;
  }
}

TEST(ToneLut, AnyPlaneValueIndexesInsideTheTable) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The index is trunc(16 v + 0.5): 0.03 gives 0.98 and so 0, 0.04 gives 1.14 and so 1, and 255.9
  // gives 4094.9 and so 4094. A value of -0.01 still passes the sign test at 0.34 and truncates to
  // 0.
  const std::pair<float, int> cases[] = {{0, 0},       {0.03f, 0},  {0.04f, 1},     {1, 16},       {255.9f, 4094}, {256, 4095},
                                         {3e9f, 4095}, {inf, 4095}, {-0.01f, 0},    {-3e9f, 0},    {nan, 0}};
  for (auto [plane, index] : cases) EXPECT_EQ(flare::ToneIndex(plane), index) << plane;
}

// ---- Streaks

TEST(StreakTable, AngleThenLengthPerEntry) {
  std::vector<int> script;
  // Each draw has its own value, so a swapped or skipped draw shows up. The largest is 1999 * 16 =
  // 31984, still below the 32768 that the fractions are divided by.
  for (int i = 0; i < 2 * flare::kStreakTableSize; ++i) script.push_back(i * 16);
  crt::testing::ScriptRand(script);
  crt::testing::ResetRandDraws();
  flare::StreakTable table;
  flare::FillStreakTable(table);
  EXPECT_EQ(crt::testing::RandDraws(), 2000u);
  EXPECT_FLOAT_EQ(table[0].angle, 0);
  EXPECT_FLOAT_EQ(table[0].length, 16 / 32768.0f);
  // Entry 999 takes draws 1998 and 1999, which also shows that no draw was lost on the way.
  EXPECT_FLOAT_EQ(table[999].angle, static_cast<float>(1998 * 16 / 32768.0 * 3.1415926));
  EXPECT_FLOAT_EQ(table[999].length, 1999 * 16 / 32768.0f);
}

TEST(StreakPaths, MirroredPairsTurnedByTheRotationWithRowsDividedByTheAspect) {
  flare::StreakTable table{};
  table[0] = {0, 0.5f};
  table[1] = {1.0f, 0};
  // The first entry has t = 10 + 0.5 * 10 = 15 and the second, with factor 0, has t = 10. The 90
  // degree rotation turns the first straight down the rows.
  const auto paths = flare::MakeStreakPaths(table, 2, 90, 10, 2);
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_FLOAT_EQ(paths[0].length, 15);
  EXPECT_NEAR(paths[0].reach_x, 0, 1e-5);
  EXPECT_NEAR(paths[0].reach_y, 7.5, 1e-5);  // 15 down, halved by the aspect
  EXPECT_NEAR(paths[1].reach_x, 0, 1e-5);
  EXPECT_NEAR(paths[1].reach_y, -7.5, 1e-5);
  EXPECT_NEAR(paths[2].reach_x, 10 * std::cos(M_PI / 2 + 1), 1e-5);
  // The mirrored path is half a turn away, so its reach is the negative of its partner's.
  EXPECT_NEAR(paths[3].reach_x, -paths[2].reach_x, 1e-5);
  EXPECT_EQ(flare::MakeStreakPaths(table, 5000, 0, 10, 1).size(), 2000u);  // the table holds 1000
}

// No step colours are attached, so DrawStreak works them out as it goes.
flare::StreakPath Path(double reach_x, double reach_y, float t) { return {reach_x, reach_y, t, 0, 0, {}}; }

// Owns planes that start at zero. Planes() only lends a view of the storage, so the PlaneSet must
// outlive its use.
struct PlaneSet {
  PlaneSet(int w, int h) : width(w), height(h), rgb(3 * w * h) {}
  flare::Planes Planes() { return {rgb.data(), width, height}; }
  float Red(int x, int y) const { return rgb[static_cast<std::size_t>(3 * (y * width + x))]; }
  double Sum(int channel) const {
    double sum = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < rgb.size(); i += 3) sum += rgb[i];
    return sum;
  }
  int width, height;
  std::vector<float> rgb;
};

// Sample r of the streak profile has red r, green 1, blue 2.
flare::SpectralProfile IndexProfile(int count) {
  std::vector<ProfileSample> samples;
  // Red equals the sample's index, so a drawn pixel shows which sample was picked.
  for (int r = 0; r < count; ++r) samples.push_back({static_cast<float>(r), 1, 2, 0});
  return Radial(samples);
}

TEST(DrawStreak, AHorizontalStreakLaysItsWholeWeightOnItsRowAndFadesToZero) {
  const int length = 10;
  const flare::SpectralProfile profile = IndexProfile(2 * length);
  PlaneSet planes(40, 5);
  const flare::StreakPath path = Path(15, 0, 15);  // t = 15 to the right
  // The source is at column 5 with a red byte of 80, so the deposits are scaled by 80 / 8 = 10.
  const int steps = flare::DrawStreak(planes.Planes(), profile, path, {5, 2, 80, 0, 0}, length, 0, 5);
  ASSERT_EQ(steps, 15);
  const int fade_from = 12;  // trunc(15 - 15 * 0.15)
  for (int x = 0; x < 40; ++x) {
    const int i = x - 5;
    float expected = 0;
    if (i >= 0 && i <= 15) {
      // The 10 samples are spread over 15 pixels: step 3 takes sample 2, and step 15 would take
      // sample 10 but is held at 9, though the profile has more samples.
      const int index = std::min(length * i / 15, length - 1);
      float fade = 1;
      if (i > fade_from) {
        // At step 13 u is 1/3 and the fade 1 - 1/9 * 7/3 = 0.741; with sample 8 the pixel gets
        // about 59.3.
        const float u = static_cast<float>(i - fade_from) / (15 - fade_from);
        fade = 1 - u * u * (3 - 2 * u);
      }
      expected = index * fade * 10;  // byte / 8 = 10
    }
    EXPECT_FLOAT_EQ(planes.Red(x, 2), expected) << x;
    for (int y : {1, 3}) EXPECT_EQ(planes.Red(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(planes.Red(20, 2), 0);  // the last step has weight 0
}

TEST(DrawStreak, MirroredStreaksLeaveTheSourceInOppositeDirections) {
  flare::StreakTable table{};
  table[0] = {0.3f, 0.4f};
  const auto paths = flare::MakeStreakPaths(table, 1, 0, 8, 1);
  // A constant profile and bytes of 8 make each step deposit its fade alone, so the lit pixels
  // show just the geometry.
  const flare::SpectralProfile profile = Radial(std::vector<ProfileSample>(16, ProfileSample{1, 1, 1, 0}));
  PlaneSet one(41, 41), other(41, 41);
  flare::DrawStreak(one.Planes(), profile, paths[0], {20, 20, 8, 8, 8}, 8, 0, 41);
  flare::DrawStreak(other.Planes(), profile, paths[1], {20, 20, 8, 8, 8}, 8, 0, 41);
  EXPECT_GT(one.Red(20, 20), 0);
  // Both walks begin on the source with no offset, so they give it the same full weight.
  EXPECT_EQ(one.Red(20, 20), other.Red(20, 20));
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 41; ++x) {
      if (one.Red(x, y) > 0 && (x != 20 || y != 20)) {
        // Row 19 is allowed because an anti-aliased step can put part of its weight on the
        // neighbour one row above the source.
        EXPECT_TRUE(x > 20 && y >= 19) << x << "," << y;  // angle 0.3: right and down
      }
      if (other.Red(x, y) > 0 && (x != 20 || y != 20)) {
        EXPECT_TRUE(x < 20 && y <= 21) << x << "," << y;
      }
    }
  }
}

// One unclipped streak lays down its colour times byte / 8 at every step,
// split between the pixel and its neighbour, faded over the last steps.
TEST(DrawStreak, EnergyIsTheFadedColourOfEveryStep) {
  const flare::SpectralProfile profile = Radial(std::vector<ProfileSample>(40, ProfileSample{1, 0.5f, 0.25f, 0}));
  for (double angle : {0.2, 0.7, 1.3, 2.0, 2.9, 4.0, 5.5}) {
    PlaneSet planes(80, 80);
    // A reach of 28 from the middle of an 80 x 80 picture stays well inside it, so no deposit is
    // clipped and the sums can be compared with the full energy.
    const flare::StreakPath path = Path(28 * std::cos(angle), 28 * std::sin(angle), 28);
    const int n = flare::DrawStreak(planes.Planes(), profile, path, {40, 40, 200, 200, 0}, 20, 0, 80);
    const int fade_from = static_cast<int>(n - n * 0.15);
    double expected = 0;
    for (int i = 0; i <= n; ++i) {
      const double u = i > fade_from ? static_cast<double>(i - fade_from) / (n - fade_from) : 0;
      // 200 / 8 = 25 is the unfaded red of a step. The split between a pixel and its neighbour
      // does not appear, because the two weights add up to 1.
      expected += 25 * (1 - u * u * (3 - 2 * u));
    }
    EXPECT_NEAR(planes.Sum(0), expected, 1e-5 * expected) << angle;
    EXPECT_NEAR(planes.Sum(1), expected / 2, 1e-5 * expected) << angle;
  }
}

// A band draws exactly its own rows of what the whole picture draws: a step
// in the row above the band still lays its neighbour's share into the band.
TEST(DrawStreak, BandsTogetherDrawWhatOneBandDraws) {
  const flare::SpectralProfile profile = IndexProfile(60);
  for (double angle : {0.1, 0.35, 0.8, 1.5, 2.6, 3.3, 4.4, 5.9}) {
    const flare::StreakPath path = Path(45 * std::cos(angle), 45 * std::sin(angle), 45);
    // The bands use prepared colours and the whole picture does not, so one comparison covers both
    // the banding and the lookup.
    std::vector<flare::StreakPath> prepared{path};
    flare::PrepareStreakColours(prepared, profile, 30);
    PlaneSet whole(64, 48), split(64, 48);
    flare::DrawStreak(whole.Planes(), profile, path, {30, 24, 255, 128, 7}, 30, 0, 48);
    // The middle band is only two rows high and holds the source's row, so neighbour shares cross
    // into it and out of it.
    for (auto [lo, hi] : {std::pair{0, 23}, std::pair{23, 25}, std::pair{25, 48}}) {
      flare::DrawStreak(split.Planes(), profile, prepared[0], {30, 24, 255, 128, 7}, 30, lo, hi);
    }
    // Exact equality can be asked for because a pixel gets the same deposits in the same step
    // order either way.
    EXPECT_EQ(split.rgb, whole.rgb) << angle;
  }
}

// Colours looked up from the prepared walk are those worked out at each
// step, also for sources near the left and top edges, whose walks differ.
TEST(DrawStreak, PreparedColoursDrawTheSamePicture) {
  const flare::SpectralProfile profile = IndexProfile(40);
  flare::StreakTable table{};
  for (int s = 0; s < 6; ++s) table[static_cast<std::size_t>(s)] = {0.55f * static_cast<float>(s), 0.17f * static_cast<float>(s)};
  std::vector<flare::StreakPath> paths = flare::MakeStreakPaths(table, 6, 12, 20, 1.3f);
  // Copied before the preparation, so the originals keep empty colours and take the computing
  // branch.
  std::vector<flare::StreakPath> prepared = paths;
  flare::PrepareStreakColours(prepared, profile, 20);
  PlaneSet computed(30, 24), looked_up(30, 24);
  for (int y = 0; y < 24; y += 3) {
    for (int x = 0; x < 30; x += 2) {
      for (std::size_t k = 0; k < paths.size(); ++k) {
        // Without this, a path left unprepared would be computed on both sides and the comparison
        // would prove nothing.
        ASSERT_FALSE(prepared[k].colours.empty());
        flare::DrawStreak(computed.Planes(), profile, paths[k], {x, y, 200, 90, 10}, 20, 0, 24);
        flare::DrawStreak(looked_up.Planes(), profile, prepared[k], {x, y, 200, 90, 10}, 20, 0, 24);
      }
    }
  }
  EXPECT_EQ(looked_up.rgb, computed.rgb);
}

TEST(DrawStreak, AStreakThatEndsOnItsStartDrawsNothing) {
  const flare::SpectralProfile profile = IndexProfile(4);
  PlaneSet planes(16, 16);
  // The end (8.9, 8.7) truncates back to (8, 8), so dx and dy are 0 and the walk has no steps.
  const flare::StreakPath path = Path(0.9, 0.7, 1.14f);  // ends in its own pixel: no length to divide by
  EXPECT_EQ(flare::DrawStreak(planes.Planes(), profile, path, {8, 8, 255, 255, 255}, 1, 0, 16), 0);
  EXPECT_THAT(planes.rgb, ::testing::Each(0));
}

// ---- The walk's closed-form skip

struct Visit {
  long long i, x, y, nx, ny;
  float off;
  // Compares off bit for bit as a value, with no tolerance, so the skipping walk must reach the
  // same line error as the one that takes each step.
  friend bool operator==(const Visit&, const Visit&) = default;
};

// Every step, then the box test.
std::vector<Visit> NaiveWalk(long long x0, long long y0, long long dx, long long dy, const flare::PixelBox& box) {
  std::vector<Visit> visits;
  if (dx == 0 && dy == 0) return visits;
  fx::LineWalk walk(x0, y0, x0 + dx, y0 + dy);
  const float c = std::sqrt(static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  const float inverse = 1 / (2 * c);
  // The end is included: a line of n major steps visits n + 1 pixels.
  for (long long i = 0; i <= walk.major; ++i) {
    const float off = static_cast<float>(walk.major + walk.err) * inverse;
    const long long side = off >= 0 ? 1 : -1;
    const long long nx = walk.y_major ? walk.x + side * walk.sx : walk.x;
    const long long ny = walk.y_major ? walk.y : walk.y + side * walk.sy;
    if (box.Contains(walk.x, walk.y)) visits.push_back({i, walk.x, walk.y, nx, ny, std::fabs(off)});
    walk.Step();
  }
  return visits;
}

TEST(WalkAntialiased, SkipsExactlyTheStepsOutsideTheBox) {
  // The fixed seed makes the trials repeatable, and a failure prints its line and box.
  crt::Generator random(11);
  auto pick = [&](int lo, int hi) { return lo + random.next() % (hi - lo + 1); };
  for (int trial = 0; trial < 3000; ++trial) {
    const long long x0 = pick(-20, 60), y0 = pick(-20, 60), dx = pick(-70, 70), dy = pick(-70, 70);
    const long long bx = pick(-5, 40), by = pick(-5, 40);
    // A side of 0 is possible, which makes the box empty; starts and ends may lie outside it too,
    // so the early returns of the walk are exercised as well.
    const flare::PixelBox box{bx, bx + pick(0, 30), by, by + pick(0, 30)};
    std::vector<Visit> visits;
    flare::WalkAntialiased(x0, y0, dx, dy, box,
                           [&](long long i, long long x, long long y, long long nx, long long ny, float off) {
                             visits.push_back({i, x, y, nx, ny, off});
                           });
    ASSERT_EQ(visits, NaiveWalk(x0, y0, dx, dy, box))
        << "from " << x0 << "," << y0 << " by " << dx << "," << dy << " in " << box.x0 << ".." << box.x1 << " x "
        << box.y0 << ".." << box.y1;
    // More than half a pixel would mean that the walk had stepped to the wrong pixel, and the
    // neighbour would get the larger share.
    for (const Visit& v : visits) EXPECT_LE(v.off, 0.5f);
  }
}

}  // namespace
