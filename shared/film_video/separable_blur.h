// The integer separable blur of the film and television operators: each
// pixel a weighted sum of its neighbours along a row or down a column, with
// the taps of MakeDefocusKernel, positions beyond the picture taken from the
// nearest edge pixel, the sum shifted right by the kernel's shift.
//
// Taps that fall beyond an edge are added into that edge pixel's weight
// (exact under duplicated edges), so a kernel longer than the picture costs
// at most one tap per pixel of the row or column.
#pragma once

#include <array>
#include <cstdint>

#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/pixel_plane.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"

namespace fx {

// Where each byte of a source pixel goes in the destination pixel; -1: the
// byte is not blurred and the destination's byte is left as it was.
struct ByteMap {
  std::array<int, 4> to;
};
inline constexpr ByteMap kAllBytesInPlace{{0, 1, 2, 3}};
inline constexpr ByteMap kImageColourInPlace{{0, 1, 2, -1}};  // blue, green, red; alpha left
inline constexpr ByteMap kImageToAbgrBytes{{kAbgrBlue, kAbgrGreen, kAbgrRed, kAbgrAlpha}};
inline constexpr ByteMap kAbgrToImageBytes{{kAlpha, kBlue, kGreen, kRed}};

// Rows [row_begin, row_end) of dst: src blurred along the rows. Source and
// destination are the same size and distinct; `aborted` is asked before
// each row.
void BlurAlongRows(const DefocusKernel& kernel, ConstPixelPlane src, PixelPlane dst, int row_begin, int row_end,
                   ByteMap bytes, const AbortTest& aborted);

// Columns [column_begin, column_end) of dst: src blurred down the columns,
// walked row by row; `aborted` is asked before each row.
void BlurAlongColumns(const DefocusKernel& kernel, ConstPixelPlane src, PixelPlane dst, int column_begin,
                      int column_end, ByteMap bytes, const AbortTest& aborted);

}  // namespace fx
