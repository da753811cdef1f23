// Exact-coverage blur taps along a straight stroke: every pixel square that a
// one-pixel-wide band along the stroke covers becomes a tap weighted by the
// band's area inside it, and the weights are normalised to sum to 1.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "host/object.h"

namespace fx {

struct LineTap {
  std::int32_t dx;  // column offset
  std::int32_t dy;  // row offset
  float weight;
};

// A stroke fraction x maxdim pixels long (the fraction is capped at 1, so the
// stroke is never longer than maxdim) at `angle` degrees. It starts at the
// pixel and runs toward (-cos, sin / aspect): at angle 0 over the pixels to
// the left, at 90 over the rows below. `centred` centres it on the pixel. A
// negative fraction mirrors the stroke top to bottom. Row offsets of the
// stroke and of its one-pixel width are divided by the pixel aspect. The
// stroke running the other way, toward (cos, sin / aspect), is the stroke of
// angle 180 - angle.
struct LineStroke {
  float fraction;
  float angle;
  int maxdim;
  bool centred;
  float aspect;
};

struct LineKernel {
  // Row by row, then column by column, each covered by more than 0.001.
  std::vector<LineTap> taps;
  // Band area inside the kept squares before normalising; 0 for the single
  // tap that stands in for a stroke too short to cover any square.
  float coverage = 0.0f;
};

// Limits that keep every derived size finite: strokes are cut to
// kMaxStrokeLength pixels; an aspect that is not a positive number counts as
// 1 and others are held to [kMinAspect, kMaxAspect].
inline constexpr float kMaxStrokeLength = 65536.0f;
inline constexpr float kMinAspect = 1.0f / 64.0f;
inline constexpr float kMaxAspect = 64.0f;

// A fraction of at most 0.0001 (or NaN), maxdim below 1 and a stroke that
// keeps no square give the single tap (0, 0) of weight 1, so that the kernel
// leaves the picture unchanged. A non-finite angle counts as 0.
LineKernel BuildLineKernel(const LineStroke& stroke);

// Writes rows [y_begin, y_end) of dst, which is as large as src: each byte is
// the tap-weighted sum of src's bytes at (x + dx, y + dy), clamped to the
// image, in double, the taps added in order, rounded half up and held to
// 0..255. Several pixels are summed at once in vector lanes (AVX2 where the
// processor has it), each lane as the plain sum. `aborted` is asked before
// each row, or for kernels of many rows before each block of columns; the
// work stops when it answers true.
void SweepRows(std::span<const LineTap> taps, const Image& src, Image& dst, int y_begin, int y_end,
               const std::function<bool()>& aborted);

}  // namespace fx
