// The glass's sheet: its thickness follows the luminance of a control image.
#pragma once

#include "shared/refraction/refraction.h"

namespace fx {

struct GlassParams : RefractionParams {
  const Image* control = nullptr;  // as large as the source
  float black = 0, white = 0;      // the heights of black and white: the controls x 10
  int invert_map = 0;              // non-zero: black and white swap
};

// Row i of the sheet, W heights: B + |T - B| lum, B and T the two heights
// (negative ones count as 0) and lum the mean 0.3 R + 0.5 G + 0.2 B of the
// control's 2x2 block (i, x) to (i + 1, x + 1), over 255 (1 - lum when
// inverted). Column W-1 takes the block of column W-2; rows beyond H-2
// are held to it. Needs width and height, at least 2 each.
void GlassHeightRow(const GlassParams& p, int i, float* heights);

}  // namespace fx
