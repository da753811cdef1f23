// The airglow of the main channel: its red bytes scattered along each row
// and then down each column through Gaussian taps, into two float planes,
// and the glow laid under the bolt in the lightning's colour. The scatter
// adds, for each target, the sources in increasing order, whichever rows or
// columns are worked on together, so the planes are the same for any split.
#pragma once

#include <cstdint>
#include <vector>

#include "host/object.h"

namespace lightning {

// Radii are held to 0.01 .. kMaxGlowRadius pixels.
inline constexpr double kMaxGlowRadius = 65536;

// 2 ceil(r) + 1 taps exp(-(i - ceil(r))^2 / (2 sigma^2)), sigma = r / 3,
// summing to 1 (the sum and the division in double).
std::vector<float> GlowTaps(double radius);

// Row y of the first plane: for every pixel of the picture's row whose red
// byte a is not 0, tap * a added at each column of the taps' reach inside
// the row.
void GlowRow(const Image& bolt, int y, const std::vector<float>& taps, float* row);

// Columns [x0, x1) of the second plane from the first (both width x height):
// for every value v of a column, tap * v added at each row of the taps'
// reach inside the column. The columns are worked kGlowStrip at a time,
// each copied out into `room` (2 * kGlowStrip * height floats) so that its
// scatter runs in cache, and copied back; without room (null), in place:
// the same values, more slowly.
inline constexpr int kGlowStrip = 16;
void GlowColumns(const float* rows, float* columns, int width, int height, int x0, int x1,
                 const std::vector<float>& taps, float* room);

// Lays the glow g of one row under the bolt's row: where g > 0, x =
// brightness * g, C' = trunc(x * colour * 0.003921569) and T = trunc(x),
// each held to 0..255; with u = 255 - alpha, each colour byte becomes C + u
// C' / 255 (capped at 255) and alpha A + u T / 255.
struct GlowColour {
  float brightness;
  int red, green, blue;
};
void BlendGlowRow(Image& bolt, int y, const float* glow, const GlowColour& colour);

}  // namespace lightning
