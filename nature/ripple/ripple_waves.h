// The ripple's water surface: a sine across the width times a sine down the
// height.
#pragma once

#include <memory>

#include "shared/refraction/refraction.h"

namespace fx {

struct RippleParams : RefractionParams {
  float ax = 0, ay = 0;  // amplitudes: the controls x 0.01
  float fx = 0, fy = 0;  // periods across the image
  float px = 0, py = 0;  // phases, in periods: the controls x 0.01
  // 0.5 ax sin(2 pi (x fx / (W - 1) + px)) for every column x, and the same
  // down the rows; made by BuildRippleTables.
  std::unique_ptr<float[]> x_table;
  std::unique_ptr<float[]> y_table;
};

// The two tables, for the block's width, height, inv_width and inv_height;
// false when either cannot be allocated (neither is kept then).
bool BuildRippleTables(RippleParams& p);

// Row i (held to 0..H-1): 0.5 + x table[x] x y table[i].
void RippleHeightRow(const RippleParams& p, int i, float* heights);

}  // namespace fx
