/*
 * Turns panel values into the units the refraction renderer computes in, and fills one period of a
 * sine of height 0.5.
 */
#include "shared/refraction/lit_surface.h"

#include <algorithm>
#include <cmath>

namespace fx {

int RoundedOf(Request* request, Input* input) { return TruncToInt(NumberOf(request, input) + 0.5); }

// Clamped after rounding: 2.6 becomes 3 and is then held to 2.
int FillModeOf(Request* request, Input* input) { return std::clamp(RoundedOf(request, input), 0, 2); }

void ReadLight(Request* request, const LightInputs& in, int width, int height, RefractionParams& p) {
  const auto number = [request](Input* input) { return NumberOf(request, input); };
  const auto [x, y] = PointOf(request, in.position);
  p.light_x = ToFloat(static_cast<double>(x) * width);
  p.light_y = ToFloat(static_cast<double>(y) * height);
  p.light_z = ToFloat(number(in.z) * width);
  p.highlight = ToFloat(number(in.brightness) * 0.01);
  p.light_red = ToFloat(number(in.red));
  p.light_green = ToFloat(number(in.green));
  p.light_blue = ToFloat(number(in.blue));
  p.gloss = ToFloat(number(in.gloss));
  p.contrast = ToFloat(number(in.contrast) * 0.01);
  // A control of 1 adds 0.04, 0.08 and 0.12 to the depth for red, green and blue; 0 keeps the
  // renderer on its single run for all channels.
  p.chroma = ToFloat(number(in.chroma) * 0.04);
}

void FillHalfSineTable(HalfSineTable& table) {
  const float step = static_cast<float>(2 * 3.14159265358979323846 / 1024);
  // Entry 256 is the peak, about 0.5, and entry 768 the trough; i = 1024 would repeat the phase of
  // entry 0, so the table stops before it.
  for (int i = 0; i < 1024; ++i)
    table[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(static_cast<float>(i) * step)));
}

}  // namespace fx
