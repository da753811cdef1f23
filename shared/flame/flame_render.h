// What the flame operators share around their per-pixel work: the noise
// frequencies of their two frequency sliders, the colour bytes of their
// three colour groups, the gradient table and when it is seeded, and the
// composite of a rendered flame layer over the background.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "shared/flame/flame_helpers.h"
#include "shared/gradient_noise/gradient_noise.h"

class Input;
class Request;

namespace fx {

// A position or length in pixels held within 2^20 of the origin, NaN counting
// as 0: far enough beyond any picture to draw the same, near enough that
// columns, rows, their differences and squares stay exact in int and float
// and no scan over them runs long.
inline constexpr double kFlameFarPixels = 1 << 20;
double HoldFlamePixels(double v);

// The scale range of the fractal noise for "Frequency 1" and "Frequency 2":
// 1 / 1.930782^(10 - 0.1 F) for each, the smaller as low; equal ones give one
// octave, high being low + 0.001.
struct FlameFrequencies {
  float low;
  float high;
};
FlameFrequencies FlameFrequenciesOf(double frequency1, double frequency2);

// The three colour groups (red, green, blue of each, 0..1) as the ramp's
// bytes: each value times 255, truncated, held to 0..255.
using FlameColours = std::array<std::array<float, 3>, 3>;
RampColourBytes FlameColourBytes(const FlameColours& colours);

// The colour controls of a flame operator: the three colour groups and the
// proportion slider of each.
struct FlameRampControls {
  FlameColours colours;
  std::array<float, 3> proportions;
};
// Reads them from the request: red, green, blue and proportion of colour 1,
// then the same of colours 2 and 3.
FlameRampControls FlameRampOf(Request* request, const std::array<Input*, 12>& inputs);

// A flame operator's gradient table. It is seeded (on the calling thread,
// from the "Seed" control truncated toward zero) at the first render and
// again whenever the truncated seed changes, so a frame renders the same
// whatever was rendered before it.
class FlameNoise {
 public:
  FlameNoise() : noise_(kTwoPiExact) {}

  // Seeds when the table holds no seed yet or another one; true when it did.
  bool SeedFor(float seed);
  const GradientNoise& Noise() const { return noise_; }

 private:
  GradientNoise noise_;
  std::optional<int> seed_;
};

// The red byte of a matte pixel as the flame's coverage there, or 255 minus
// it when inverted.
struct FlameMatte {
  const std::uint8_t* row = nullptr;  // null: the flame's own alpha alone
  bool invert = false;
};

// One row of the composite. `flame` holds the layer's pixels in image byte
// order (blue, green, red, alpha); with coverage a (the layer's alpha, or
// matte x alpha / 255), each colour byte becomes (s a + b (255 - a)) / 255
// and alpha (b.alpha (255 - a) + s.alpha a) / 255, truncated into 0..255,
// with 1/255 in single precision (just above it, so an empty layer gives
// the background exactly).
void CompositeFlameRow(const std::uint8_t* flame, const std::uint8_t* background, FlameMatte matte,
                       std::uint8_t* out, int width);

}  // namespace fx
