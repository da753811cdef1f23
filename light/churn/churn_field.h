// The churn's drifting noise field and the displacement it becomes: the
// frame's noise parameters from the controls, one row of the noise map, and
// the scaling of a map cell to pixels. The operator and its tests share them,
// so the tests can look at the map a render works from.
#pragma once

#include "shared/flame/flame_render.h"
#include "shared/gradient_noise/gradient_noise.h"

namespace fx {

// The noise of one frame: its octaves, how far it has drifted and how far it
// has changed.
struct ChurnField {
  FlameFrequencies frequencies;
  float drift_shift_x;  // pixels to the right
  float drift_shift_y;  // pixels down, in rows scaled by the pixel aspect
  float change_phase;   // the noise's third coordinate
  float aspect;         // Image::Aspect of the input
};

// The field at whole frame `frame_time` from "Speed X direction", "Speed Y
// direction", "Change speed", "Frequency 1" and "Frequency 2": drifts of 0.4
// pixel and changes of 0.2 per frame for each unit of speed.
ChurnField ChurnFieldOf(float speed_x, float speed_y, float change_speed, float frequency1, float frequency2,
                        int frame_time, float aspect);

// Row `row` of the noise map, `width` cells: the fractal noise at
// (i - drift x, aspect row - drift y, change phase), its magnitude for the
// "Turbulence" type (0), as it is for "Noise" (1). Returns the row's largest
// value, -1 when every value is below it.
float ChurnNoiseRow(const GradientNoise& noise, const ChurnField& field, int noise_type, int row, int width,
                    float* cells);

// A map cell v as a displacement in pixels, with `peak` the largest cell of
// the map (at least -1) and `turbulence` the slider's value: the
// "Turbulence" type centres the magnitudes, (2 v / peak - 1) turbulence peak
// / 60, so a cell at the peak moves by +turbulence peak / 60 and one at 0 by
// as much the other way; "Noise" gives (v / peak) turbulence peak / 60, each
// quotient rounded to float. A map without a positive value is scaled too:
// v turbulence / 60 for "Noise", 0 for "Turbulence" (whose map is then all
// 0), so "Turbulence" 0 always leaves every pixel in place. Values beyond
// float are held to its largest.
float ChurnDisplacement(float v, float peak, int noise_type, float turbulence);

}  // namespace fx
