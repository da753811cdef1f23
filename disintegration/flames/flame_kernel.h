// The soft, taller-than-wide kernels that the flames are stamped with: a 3
// x 4 table of weights sampled bilinearly onto ceil(3 s) x ceil(4 s) pixels
// (at most 40 x 40), and their stamp into the flames' layer.
#pragma once

#include <array>

#include "frame/frame_operator.h"
#include "shared/particles/particle_drawing.h"

namespace fx {

inline constexpr int kMaxFlameKernel = 40;

struct FlameKernel {
  int width = 0, height = 0;
  std::array<float, kMaxFlameKernel * kMaxFlameKernel> weights{};  // row by row, width to a row
  KernelGrid<float> Grid() const { return {width, height, weights.data()}; }
};

// The kernel of scale s (below 1, or not a number, counts as 1):
// min(40, ceil(3 s)) across, min(40, ceil(4 s)) down, each element the table
// sampled at its centre.
FlameKernel BuildFlameKernel(float scale);

// Stamps the kernel centred on `centre` into the layer's rows of the band,
// every row_step-th kernel row on the next image row: with k = element *
// 255 and c = trunc(255 - k), each colour byte becomes trunc((colour k + c
// old) * 0.003921569) and the alpha byte trunc((255 k + c old) *
// 0.003921569).
void StampFlameKernel(AccumulationBuffer& layer, const FlameKernel& kernel, PixelPos centre, int row_step, Rgb colour,
                      Band rows);

}  // namespace fx
