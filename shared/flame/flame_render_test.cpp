#include "shared/flame/flame_render.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "host/crt.h"
#include "host/object.h"

namespace {

TEST(FlameFrequencies, SliderToScaleOrderedAndOneOctaveWhenEqual) {
  struct Case {
    double slider;
    double scale;
  };
  for (const Case& c : {Case{0, 0.0013888891528}, Case{15, 0.0037262110395}, Case{30, 0.0099969451726},
                        Case{50, 0.0372678031656}, Case{70, 0.1389313564109}, Case{100, 1}}) {
    const fx::FlameFrequencies f = fx::FlameFrequenciesOf(c.slider, c.slider);
    EXPECT_EQ(f.low, static_cast<float>(c.scale)) << c.slider;
    EXPECT_EQ(f.high, static_cast<float>(f.low + 0.001)) << c.slider;
  }
  const fx::FlameFrequencies a = fx::FlameFrequenciesOf(70, 30);
  const fx::FlameFrequencies b = fx::FlameFrequenciesOf(30, 70);
  EXPECT_EQ(a.low, b.low);
  EXPECT_EQ(a.high, b.high);
  EXPECT_LT(a.low, a.high);
  // One octave: the fractal sum over the equal pair is the scaled noise.
  fx::GradientNoise noise(fx::kTwoPiExact);
  noise.SeedGradients(5);
  const fx::FlameFrequencies one = fx::FlameFrequenciesOf(50, 50);
  EXPECT_EQ(noise.FractalNoise(300, 200, 1, one.low, one.high),
            static_cast<float>(noise.GradientNoise3(300 * one.low, 200 * one.low, one.low) / static_cast<double>(one.low)));
}

TEST(FlameColourBytes, ChannelMajorTruncatedAndHeldToBytes) {
  const fx::FlameColours colours = {{{1.0f, 0.5f, 0.0f}, {0.2f, 1.5f, -0.3f}, {std::nanf(""), 0.999f, 0.004f}}};
  const RampColourBytes expected = {255, 51, 0, 127, 255, 254, 0, 0, 1};
  EXPECT_EQ(fx::FlameColourBytes(colours), expected);
}

TEST(FlameNoise, SeedsAtFirstUseAndWhenTheTruncatedSeedChanges) {
  crt::srand(77);
  crt::testing::ResetRandDraws();
  fx::FlameNoise flame;
  fx::GradientNoise reference(fx::kTwoPiExact);

  EXPECT_TRUE(flame.SeedFor(2000.9f));
  EXPECT_EQ(crt::testing::RandDraws(), 512u);
  EXPECT_FALSE(flame.SeedFor(2000.1f));
  EXPECT_EQ(crt::testing::RandDraws(), 512u);
  reference.SeedGradients(2000);
  EXPECT_EQ(std::memcmp(flame.Noise().Table().data(), reference.Table().data(), sizeof(fx::GradientTable)), 0);

  crt::testing::ResetRandDraws();
  EXPECT_TRUE(flame.SeedFor(3000));
  EXPECT_EQ(crt::testing::RandDraws(), 512u);
  reference.SeedGradients(3000);
  EXPECT_EQ(std::memcmp(flame.Noise().Table().data(), reference.Table().data(), sizeof(fx::GradientTable)), 0);

  // Seeds beyond int are held to its ends; NaN counts as 0.
  EXPECT_TRUE(flame.SeedFor(1e12f));
  EXPECT_FALSE(flame.SeedFor(std::numeric_limits<float>::infinity()));
  reference.SeedGradients(INT_MAX);
  EXPECT_EQ(std::memcmp(flame.Noise().Table().data(), reference.Table().data(), sizeof(fx::GradientTable)), 0);
  EXPECT_TRUE(flame.SeedFor(std::nanf("")));
  EXPECT_FALSE(flame.SeedFor(0.5f));
}

// One pixel of the composite: flame s, background b, optional matte red m.
struct CompositeCase {
  std::uint8_t s[4];  // blue, green, red, alpha
  std::uint8_t b[4];
  int matte;  // -1: none
  bool invert;
  std::uint8_t out[4];
};

TEST(CompositeFlameRow, CasesOfCoverageAndMatte) {
  const CompositeCase cases[] = {
      // A transparent layer leaves the background exactly, matte or not.
      {{200, 100, 50, 0}, {1, 128, 254, 77}, -1, false, {1, 128, 254, 77}},
      {{200, 100, 50, 0}, {1, 128, 254, 77}, 255, false, {1, 128, 254, 77}},
      // An opaque layer replaces it, alpha included.
      {{200, 100, 50, 255}, {1, 128, 254, 77}, -1, false, {200, 100, 50, 255}},
      // Through a full matte the cover is 255 x 255 / 255 in single precision,
      // a hair above 255, which can cost the last level.
      {{200, 100, 50, 255}, {1, 128, 254, 77}, 255, false, {200, 100, 49, 255}},
      // Half cover: (s a + b (255 - a)) / 255, truncated.
      {{255, 0, 100, 128}, {0, 255, 200, 0}, -1, false, {128, 127, 149, 64}},
      // Alpha mixes by the same cover, so a half-covering flame leaves an
      // opaque background less opaque: the look of these operators.
      {{255, 0, 100, 128}, {0, 255, 200, 255}, -1, false, {128, 127, 149, 191}},
      // The matte scales the cover; inverted, 255 minus it.
      {{255, 255, 255, 255}, {0, 0, 0, 0}, 128, false, {128, 128, 128, 128}},
      {{255, 255, 255, 255}, {0, 0, 0, 0}, 127, true, {128, 128, 128, 128}},
      {{255, 255, 255, 255}, {10, 20, 30, 40}, 0, false, {10, 20, 30, 40}},
      {{255, 255, 255, 255}, {10, 20, 30, 40}, 0, true, {255, 255, 255, 255}},
      {{90, 60, 30, 200}, {0, 0, 0, 255}, 255, true, {0, 0, 0, 255}},
  };
  for (const CompositeCase& c : cases) {
    std::uint8_t matte[8] = {0, 0, 0, 0, 7, 7, static_cast<std::uint8_t>(c.matte), 7};
    std::uint8_t out[4] = {};
    // The row's second pixel, so the matte is read at its own column.
    std::uint8_t flame[8] = {0, 0, 0, 0, c.s[0], c.s[1], c.s[2], c.s[3]};
    std::uint8_t background[8] = {0, 0, 0, 0, c.b[0], c.b[1], c.b[2], c.b[3]};
    std::uint8_t row_out[8] = {};
    fx::CompositeFlameRow(flame, background, {c.matte >= 0 ? matte : nullptr, c.invert}, row_out, 2);
    std::memcpy(out, row_out + 4, 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.out, c.out + 4))
        << "s alpha " << int(c.s[3]) << " matte " << c.matte << (c.invert ? " inverted" : "");
  }
}

TEST(CompositeFlameRow, AnEmptyLayerGivesEveryBackgroundValueBack) {
  std::vector<std::uint8_t> flame(4 * 256, 0), background(4 * 256), out(4 * 256);
  for (int i = 0; i < 4 * 256; ++i) background[i] = static_cast<std::uint8_t>(i / 4);
  std::vector<std::uint8_t> matte(4 * 256, 255);
  for (const std::uint8_t* m : {static_cast<const std::uint8_t*>(nullptr), static_cast<const std::uint8_t*>(matte.data())}) {
    fx::CompositeFlameRow(flame.data(), background.data(), {m, false}, out.data(), 256);
    EXPECT_EQ(out, background);
  }
}

}  // namespace
