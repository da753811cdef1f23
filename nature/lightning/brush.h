// The soft round brushes a bolt is drawn with, their sixteen copies shifted
// by quarter pixels, and the stamping of a segment: a copy at every quarter
// pixel of the line, added to the picture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "host/object.h"
#include "nature/lightning/bolt.h"

namespace lightning {

// Radii, in pixels across or down, are held to 0.01 .. kMaxBrushRadius.
inline constexpr double kMaxBrushRadius = 1024;

// A grid of byte values, row by row.
struct ByteGrid {
  int width = 0, height = 0;
  std::unique_ptr<std::uint8_t[]> values;
  // Zeroed values; false (and an empty grid) when memory runs out.
  bool Allocate(int w, int h);
  bool Empty() const { return !values; }
  std::uint8_t& At(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t At(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

// The brush of radius r across, for pixels `aspect` pixel widths high:
// (2 ceil(r) + 1) x (2 ceil(r / aspect) + 1) values trunc(v^2 * 0.5 * 255),
// v = 1 - distance / r (at least 0), the distance measured in pixel widths.
// The centre is 127. Empty when out of memory.
ByteGrid Brush(double radius, double aspect);

// The brush moved dx right and dy down (-1 < dx, dy < 1) inside a border of
// one pixel: w + 2 by h + 2 values, each row interpolated in 16.16 fixed
// point, then each column, every value truncated. Empty when out of memory.
ByteGrid ShiftBrush(const ByteGrid& brush, double dx, double dy);

// The sixteen copies of a brush shifted by -0.375, -0.125, 0.125 and 0.375
// across (column phase) and down (row phase), each as what a stamp adds to a
// byte: K * K / 255 of its value K.
struct BrushSet {
  int width = 0, height = 0;  // of every copy
  std::array<ByteGrid, 16> adds;  // by row phase * 4 + column phase
  bool Empty() const { return width == 0; }
};
// Empty when out of memory.
BrushSet MakeBrushSet(double radius, double aspect);

// Stamps the segment between two pixels (both included): a Bresenham walk
// in quarter pixels, at each position (X, Y) the copy of phase (Y mod 4,
// X mod 4) centred on pixel (X div 4, Y div 4) (its corner half its size up
// and left), clipped to the picture on every side, each byte raised by the
// copy's amount and capped at 255. Only the part of the walk whose stamps
// can reach the picture is walked.
void StampSegment(const BrushSet& set, Image& image, long long x0, long long y0, long long x1, long long y1);

// The segment a -> b of a path in bolt coordinates: the pixels (trunc(x),
// trunc(trunc(y) / aspect)) of its ends, stamped. A segment with an end that
// is not a finite number is not drawn; ends beyond 2^40 pixels are brought
// in along the segment.
void DrawSegment(const BrushSet& set, Image& image, PointF a, PointF b, double aspect);

}  // namespace lightning
