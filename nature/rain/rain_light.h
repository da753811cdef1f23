// Rain's directional light: a cone from the light source toward its target
// with a soft edge, lighting the drops inside it and making their heads
// glisten, the more the closer they lie to the cone's axis.
#pragma once

#include "shared/particles/particle_drawing.h"

namespace fx {

struct RainLight {
  float source_x = 0, source_y = 0;  // pixels
  float axis_x = 0, axis_y = 0;      // toward the target: unit, unless too short to normalise
  float intensity = 0;               // Light intensity * 0.01
  float min_brightness = 0;          // Light min. brightness * 0.01
  double half_spread = 0;            // half the Light spread, in radians
  float tightness = 0;               // the glisten's exponent
  float red = 0, green = 0, blue = 0;  // the light's colour, 0..255
};

// The light from source toward target (pixels), the spread in degrees and
// the colour as fractions.
RainLight AimLight(float source_x, float source_y, float target_x, float target_y, float intensity,
                   float min_brightness, float spread_degrees, float tightness, float red, float green, float blue);

struct LitDrop {
  Rgb colour;
  int density;
  int glisten;       // the glisten's strength; far beyond 255 only saturates
  float brightness;  // u, by which colour and density were scaled
};

// A drop at (x, y) of the given colour and density in the light. With q the
// cosine between the axis and the direction from the source to the drop:
// behind the source (q <= 0) the brightness is the minimum and there is no
// glisten; otherwise m = SmoothStep(angle, 0.7 half spread, half spread),
// brightness u = (1 - m) intensity + minimum and glisten trunc(q^tightness u
// 255). The colour becomes trunc(trunc(light + colour) u) and the density
// trunc(density u), each held to 0..255.
LitDrop LightDrop(const RainLight& light, float x, float y, Rgb colour, int density);

}  // namespace fx
