// A picture zoomed about its centre into another of the same size: enlarged
// bilinearly by a factor k >= 1, shrunk by nearest pixels for k < 1 (black
// where the shrunk picture does not reach). The film operator's burn zooms
// its heat mask by 2; the television operator lowers its resolution and
// misaligns its colour guns with it.
#pragma once

#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/pixel_plane.h"

namespace fx {

// Sets of pixel bytes: bit c for byte c.
inline constexpr unsigned kFirstThreeBytes = 0b0111;  // an image's blue, green, red
inline constexpr unsigned kAllFourBytes = 0b1111;
constexpr unsigned ByteBit(int byte) { return 1u << byte; }

// For every destination row i and column j, the source position is
// ys = (H - H/k) / 2 + i/k and xs = (W - W/k) / 2 + j/k (floats).
// k >= 1: the bilinear blend of the source pixels (x0, y0) .. (x1, y1) around
// it, x1 and y1 one further but at most W-1 and H-1, first along the rows,
// then between them, stored as trunc(value + 0.5).
// k < 1 (below 0.0001 taken as 0.0001): the source pixel at
// (trunc(xs + 0.5), trunc(ys + 0.5)), 0 outside the source.
// A k that is not a number counts as 1. Only the bytes in `bytes` are
// written; `aborted` is asked before each row. src and dst are distinct
// and of one size.
void ZoomAboutCentre(ConstPixelPlane src, PixelPlane dst, float k, unsigned bytes, const AbortTest& aborted);
// The same for rows [row_begin, row_end) of dst only, for a zoom run in
// bands: every destination pixel depends on the source alone.
void ZoomAboutCentre(ConstPixelPlane src, PixelPlane dst, float k, unsigned bytes, int row_begin, int row_end,
                     const AbortTest& aborted);

}  // namespace fx
