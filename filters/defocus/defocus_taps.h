// The weighted sums of Defocus "Correct": each output byte is the sum of
// tap k times the byte at source k, shifted right, over a run of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/gaussian_kernel/gaussian_kernel.h"

namespace fx {

// out[i] = (sum over k of kernel.taps[k] * src[k][i]) >> kernel.shift for i
// in [0, n): src holds one pointer per tap (the row of each tap for the
// column pass, the row shifted by the tap's offset for the row pass). Exact
// integer sums; with AVX2 where the processor has it.
void SumTaps(const std::uint8_t* const* src, const DefocusKernel& kernel, std::uint8_t* out, std::size_t n);

}  // namespace fx
