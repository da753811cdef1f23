/*
 * Tabulates the Gaussian weights a soft puff is stamped with, one square kernel per half step of
 * radius.
 */
#include "nature/smoke/puff_kernel.h"

#include <algorithm>
#include <cmath>

namespace fx {

SquareKernel PuffKernel(float radius) {
  // A radius of 0 would make sigma 0 and the centre 0 / 0; held to 0.01 it gives a 3 x 3 kernel,
  // 257 in the middle and 0 around it.
  const float r = std::max(radius, 0.01f);
  const int c = static_cast<int>(std::ceil(r));
  const double sigma = r / 3.0f;
  SquareKernel kernel{2 * c + 1, {}};
  kernel.weights.reserve(static_cast<std::size_t>(kernel.size) * kernel.size);
  for (int i = 0; i < kernel.size; ++i) {
    for (int j = 0; j < kernel.size; ++j) {
      const double d2 = (j - c) * (j - c) + (i - c) * (i - c);
      kernel.weights.push_back(static_cast<int>(std::floor(257 * std::exp(-d2 / (2 * sigma * sigma)))));
    }
  }
  return kernel;
}

std::vector<SquareKernel> PuffKernels() {
  std::vector<SquareKernel> kernels;
  kernels.reserve(kPuffKernels);
  // The index is twice the radius: kernel 4 has radius 2 and size 5, kernel 40 radius 20 and size
  // 41.
  for (int i = 0; i < kPuffKernels; ++i) kernels.push_back(PuffKernel(i * 0.5f));
  return kernels;
}

}  // namespace fx
