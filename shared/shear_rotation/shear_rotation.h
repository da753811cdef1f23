// Rotation of a byte mask (one byte per pixel, row-major) by any angle: whole
// quarter turns, then three one-dimensional shears with linear interpolation
// along lines. Masks are small (star and hair shapes); each call returns a
// new mask and leaves its input alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fx {

struct ByteMask {
  int rows = 0;
  int cols = 0;
  std::vector<uint8_t> pixels;  // rows * cols, row after row

  uint8_t At(int row, int col) const { return pixels[static_cast<size_t>(row) * cols + col]; }
};

// The largest mask, and the largest working buffer of a rotation, in pixels;
// beyond it a rotation or turn gives none.
inline constexpr size_t kMaxMaskPixels = size_t{1} << 26;

// Turns by quarter turns: 1 counter-clockwise as seen with rows running
// down, -1 clockwise, 2 or -2 a half turn. Any other count, an empty or
// oversized mask or a failed allocation gives none.
std::optional<ByteMask> QuarterTurn(const uint8_t* mask, int rows, int cols, int turns);

// Turns by degrees, positive counter-clockwise as seen (like QuarterTurn(1)).
// The angle is limited to -180..180 and reduced by quarter turns to within
// 45 degrees, which the three shears then turn. The result has
// trunc(cols sin + rows cos + 1) rows and trunc(rows sin + cols cos + 1)
// columns of the reduced mask and angle, so it grows by a row and a column
// even at a whole number of quarter turns. A NaN angle, an empty or
// oversized mask or a failed allocation gives none.
std::optional<ByteMask> RotateByShears(const uint8_t* mask, int rows, int cols, float degrees);

// Writes n samples, stride bytes apart, of the line of sourceLength samples
// (same stride) moved by shift positions: a positive shift moves it towards
// higher positions, a fractional one spreads each sample over two
// neighbours by linear interpolation, truncated. Positions with no source
// sample read 0. A shift whose whole part is n or more, or below -n, (or a
// NaN one) writes zeros.
void ShearLine(const uint8_t* source, int sourceLength, int n, float shift, int stride, uint8_t* destination);

}  // namespace fx
