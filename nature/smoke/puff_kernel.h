// Smoke's soft puffs: Gaussian kernels tabulated once per operator.
#pragma once

#include <vector>

#include "shared/particles/particle_drawing.h"

namespace fx {

inline constexpr int kPuffKernels = 41;

// The kernel of radius r: r' = max(r, 0.01), c = ceil(r'), (2c + 1)^2
// entries floor(257 exp(-d^2 / (2 sigma^2))) with sigma = r' / 3 and d the
// distance from the centre, which is 257 so that (257 * 255) >> 8 = 255.
SquareKernel PuffKernel(float radius);

// The 41 kernels of radius 0, 0.5, ..., 20. Throws std::bad_alloc when
// memory runs out.
std::vector<SquareKernel> PuffKernels();

}  // namespace fx
