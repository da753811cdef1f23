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

// How a line moved by a negative fractional shift ends. With the shift's
// whole part k (toward zero), a line of L source samples ends at
// destination sample k + L - 1, the last source sample blended with the
// zero past it. kLastDropped leaves destination sample min(k + L - 1, n - 1)
// at 0 instead, whether the run ends inside the line or at its end (the film
// operator's hair turns so).
enum class ShearEnd { kBlended, kLastDropped };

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
// oversized mask or a failed allocation gives none. Every shear line ends as
// `end` says.
std::optional<ByteMask> RotateByShears(const uint8_t* mask, int rows, int cols, float degrees,
                                       ShearEnd end = ShearEnd::kBlended);

// Writes n samples, stride bytes apart, of the line of sourceLength samples
// (same stride) moved by shift positions: a positive shift moves it towards
// higher positions, a fractional one spreads each sample over two
// neighbours by linear interpolation, truncated. Positions with no source
// sample read 0. A shift whose whole part is n or more, or below -n, (or a
// NaN one) writes zeros. A negative fractional shift ends the line as `end`
// says.
void ShearLine(const uint8_t* source, int sourceLength, int n, float shift, int stride, uint8_t* destination,
               ShearEnd end = ShearEnd::kBlended);

}  // namespace fx
