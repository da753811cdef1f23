/*
 * Checks the two integer conversions in three ways: small tables of exact results, loops over the
 * whole input cube for what must hold for every colour, and reference rows compared within a
 * tolerance. ToHsv and ToRgb turn the out-parameter calls into functions on a Triple, so results
 * compare with == and the conversions can be nested for round trips.
 */
#include "shared/colour_space/colour_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace fx {
namespace {

using Triple = std::array<int, 3>;

Triple ToHsv(Triple c) {
  // No conversion result is ever -1, so a channel left unwritten cannot pass for a valid one.
  Triple out{-1, -1, -1};
  RgbToHsv(c[0], c[1], c[2], out[0], out[1], out[2]);
  return out;
}

Triple ToRgb(Triple c) {
  Triple out{-1, -1, -1};
  HsvToRgb(c[0], c[1], c[2], out[0], out[1], out[2]);
  return out;
}

// Has to be declared ahead of the include below, whose rows the tests read through this type. The
// results are doubles, so a hue or channel can be compared by its distance.
struct ColorsysCase {
  int in[3];
  double out[3];
};

#include "shared/colour_space/colour_space_reference.inc"

TEST(RgbToHsv, PrimariesGreysAndTies) {
  struct Case {
    Triple rgb;
    Triple hsv;
  };
  // For 200, 100, 50 the spread is 150: s = 150 * 255 / 200 = 191, and red being largest, the hue
  // is (255 - 170) / 6 = 14.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},         {{128, 128, 128}, {0, 0, 128}}, {{255, 255, 255}, {0, 0, 255}},
      {{255, 0, 0}, {0, 255, 255}},   {{0, 255, 0}, {85, 255, 255}},  {{0, 0, 255}, {170, 255, 255}},
      {{255, 255, 0}, {42, 255, 255}}, {{0, 255, 255}, {127, 255, 255}}, {{255, 0, 255}, {213, 255, 255}},
      {{254, 0, 255}, {213, 255, 255}}, {{200, 100, 50}, {14, 191, 200}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHsv(c.rgb), c.hsv) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
}

TEST(RgbToHsv, ExhaustiveValueAndSaturation) {
  int failures = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const Triple hsv = ToHsv({r, g, b});
        const int max = std::max({r, g, b});
        const int min = std::min({r, g, b});
        const int s = max == 0 ? 0 : 255 * (max - min) / max;
        const bool ok = hsv[2] == max && hsv[1] == s && hsv[0] >= 0 && hsv[0] <= 255 && (s != 0 || hsv[0] == 0);
        // Every failure is counted but only the first five are printed; a broken formula could
        // otherwise report millions of colours.
        if (!ok && ++failures <= 5) ADD_FAILURE() << r << "," << g << "," << b;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(RgbToHsv, MatchesColorsys) {
  for (const ColorsysCase& c : kRgbToHsvReference) {
    const Triple hsv = ToHsv({c.in[0], c.in[1], c.in[2]});
    const double d = std::fabs(hsv[0] - c.out[0]);
    // Hue is a circle, so the shorter way round counts: 255 against 1 is 2 apart, not 254.
    EXPECT_LE(std::min(d, 256 - d), 2.0) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(hsv[1], static_cast<int>(c.out[1]));
    EXPECT_EQ(hsv[2], static_cast<int>(c.out[2]));
  }
}

TEST(HsvToRgb, PrimariesGreysAndMagentaCap) {
  struct Case {
    Triple hsv;
    Triple rgb;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},           {{77, 0, 200}, {200, 200, 200}}, {{0, 255, 255}, {255, 0, 0}},
      {{85, 255, 255}, {0, 255, 0}},    {{170, 255, 255}, {0, 0, 255}},  {{255, 255, 255}, {255, 0, 0}},
      {{0, 127, 255}, {255, 128, 128}},
      // Hue 213 would give red 258 and 256 here; red is capped at the value.
      {{213, 255, 255}, {255, 0, 255}}, {{213, 127, 255}, {255, 128, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToRgb(c.hsv), c.rgb) << c.hsv[0] << "," << c.hsv[1] << "," << c.hsv[2];
}

TEST(HsvToRgb, PureMagentaSurvivesRoundTrip) {
  EXPECT_EQ(ToRgb(ToHsv({255, 0, 255})), (Triple{255, 0, 255}));
}

TEST(HsvToRgb, OutOfRangeInputsWrapHueAndClamp) {
  EXPECT_EQ(ToRgb({256, 255, 255}), ToRgb({0, 255, 255}));
  // Masking with 255 wraps negative hues too: -1 becomes 255, and 300 becomes 44.
  EXPECT_EQ(ToRgb({-1, 255, 255}), ToRgb({255, 255, 255}));
  EXPECT_EQ(ToRgb({300, 200, 100}), ToRgb({44, 200, 100}));
  EXPECT_EQ(ToRgb({100, 999, -5}), ToRgb({100, 255, 0}));
  EXPECT_EQ(ToRgb({100, -7, 1000}), ToRgb({100, 0, 255}));
  EXPECT_EQ(ToHsv({300, -4, 128}), ToHsv({255, 0, 128}));
}

// Over every hue, saturation and value: each channel in 0..255, the largest
// equal to v and the smallest v (255 - s) / 255.
TEST(HsvToRgb, ExhaustiveRangeMaxAndMin) {
  int failures = 0;
  for (int h = 0; h < 256; ++h) {
    for (int s = 0; s < 256; ++s) {
      for (int v = 0; v < 256; ++v) {
        const Triple rgb = ToRgb({h, s, v});
        const bool inRange = std::all_of(rgb.begin(), rgb.end(), [](int c) { return c >= 0 && c <= 255; });
        const bool ok = inRange && std::max({rgb[0], rgb[1], rgb[2]}) == v &&
                        std::min({rgb[0], rgb[1], rgb[2]}) == v * (255 - s) / 255;
        if (!ok && ++failures <= 5) ADD_FAILURE() << h << "," << s << "," << v;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(HsvToRgb, MatchesColorsys) {
  for (const ColorsysCase& c : kHsvToRgbReference) {
    const Triple rgb = ToRgb({c.in[0], c.in[1], c.in[2]});
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(rgb[k] - c.out[k]), 7.0) << c.in[0] << "," << c.in[1] << "," << c.in[2];
  }
}

// Converting to HSV and back loses at most 6 levels per channel to the hue's
// 256 steps and the truncations (214, 0, 146 comes back 6 off), so the film
// and television saturation passes never shift a colour far.
TEST(HsvToRgb, RoundTripStaysClose) {
  int worst = 0;
  // Even levels only, an eighth of all colours, to keep the double conversion quick.
  for (int r = 0; r < 256; r += 2) {
    for (int g = 0; g < 256; g += 2) {
      for (int b = 0; b < 256; b += 2) {
        const Triple back = ToRgb(ToHsv({r, g, b}));
        worst = std::max({worst, std::abs(back[0] - r), std::abs(back[1] - g), std::abs(back[2] - b)});
      }
    }
  }
  // An exact figure, not a bound: a change that makes the round trip more accurate fails here as
  // well.
  EXPECT_EQ(worst, 6);
}

}  // namespace
}  // namespace fx
