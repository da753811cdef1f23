/*
 * Turns the flame's controls into the values its rendering uses and lays a row of flame pixels
 * over a background. FlameColourBytes puts the colours in the byte order that LoadRampColours
 * reads.
 */
#include "shared/flame/flame_render.h"

#include <algorithm>
#include <cmath>

#include "frame/frame_operator.h"

namespace fx {
namespace {

float FrequencyOf(double slider) {
  // Slider 100 gives 1; each 10 below it divides by 1.930782, so 90 gives about 0.518.
  return ToFloat(1.0 / std::pow(1.930782, 10.0 - 0.1 * slider));
}

// The composite's 1/255, in single precision.
constexpr float kInverse255 = 1.0f / 255.0f;

std::uint8_t Blend(double source, double background, double a) {
  return static_cast<std::uint8_t>(ClampRange((source * a + background * (255.0 - a)) * kInverse255, 0, 255));
}

}  // namespace

double HoldFlamePixels(double v) {
  // std::clamp would let a NaN through.
  if (std::isnan(v)) return 0;
  return std::clamp(v, -kFlameFarPixels, kFlameFarPixels);
}

FlameFrequencies FlameFrequenciesOf(double frequency1, double frequency2) {
  const float f1 = FrequencyOf(frequency1);
  const float f2 = FrequencyOf(frequency2);
  // Equal sliders of 100 give 1 and 1.001; otherwise the lower frequency comes first.
  if (f1 == f2) return {f1, static_cast<float>(f1 + 0.001)};
  return {std::min(f1, f2), std::max(f1, f2)};
}

RampColourBytes FlameColourBytes(const FlameColours& colours) {
  RampColourBytes bytes{};
  for (int channel = 0; channel < 3; ++channel) {
    for (int colour = 0; colour < 3; ++colour) {
      // Regroups by channel: colours[2][1] lands in bytes[5].
      bytes[channel * 3 + colour] = std::clamp(TruncToInt(colours[colour][channel] * 255.0), 0, 255);
    }
  }
  return bytes;
}

FlameRampControls FlameRampOf(Request* request, const std::array<Input*, 12>& inputs) {
  FlameRampControls controls{};
  for (int colour = 0; colour < 3; ++colour) {
    for (int i = 0; i < 4; ++i) {
      // Four inputs per colour, its proportion last: input 7 is the second colour's.
      const float value = ToFloat(NumberOf(request, inputs[4 * colour + i]));
      if (i < 3) {
        controls.colours[colour][i] = value;
      } else {
        controls.proportions[colour] = value;
      }
    }
  }
  return controls;
}

bool FlameNoise::SeedFor(float seed) {
  const int truncated = TruncToInt(seed);
  // Seeds 3.2 and 3.9 both truncate to 3, so the second keeps the gradients.
  if (seed_ == truncated) return false;
  noise_.SeedGradients(truncated);
  seed_ = truncated;
  return true;
}

void CompositeFlameRow(const std::uint8_t* flame, const std::uint8_t* background, FlameMatte matte,
                       std::uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, flame += 4, background += 4, out += 4) {
    const int alpha = flame[kAlpha];
    double a = alpha;
    if (matte.row) {
      const int m = matte.row[4 * x + kRed];
      // The matte's red scales the flame's alpha: 128 of each, not inverted, gives about 64.25.
      a = (matte.invert ? 255 - m : m) * alpha * static_cast<double>(kInverse255);
    }
    out[kBlue] = Blend(flame[kBlue], background[kBlue], a);
    out[kGreen] = Blend(flame[kGreen], background[kGreen], a);
    out[kRed] = Blend(flame[kRed], background[kRed], a);
    out[kAlpha] = Blend(alpha, background[kAlpha], a);
  }
}

}  // namespace fx
