/*
 * Turns a blur radius into integer weights in two passes: floating-point weights with their
 * two-sided total, then truncated taps whose rounding loss goes back to the centre.
 */
#include "filters/focal/focal_kernel.h"

#include <algorithm>
#include <cmath>

namespace fx {

FocalKernel MakeFocalKernel(float r) {
  r = r >= 0 ? std::min(r, kMaxFocalRadius) : 0.0f;
  FocalKernel kernel;
  kernel.count = static_cast<int>(std::ceil(r)) + 1;
  kernel.taps[0] = kFocalTapOne;
  if (kernel.count == 1) return kernel;

  const float h = 2 * (r / 3) * (r / 3);
  double weights[kMaxFocalTaps];
  double total = 0;
  for (int i = 0; i < kernel.count; ++i) {
    // exp(-0 / h) is 1, also when h is so small that it is 0.
    weights[i] = i == 0 ? 1.0 : std::exp(static_cast<double>(-static_cast<float>(i * i) / h));
    total += i == 0 ? weights[i] : 2 * weights[i];
  }
  int sum = 0;
  for (int i = 0; i < kernel.count; ++i) {
    // For r = 1 the taps truncate to 16027 and 178, which sum to 16383, so the centre ends as
    // 16028.
    const int tap = static_cast<int>(weights[i] / total * kFocalTapOne);
    if (tap == 0) {
      kernel.count = i;
      break;
    }
    kernel.taps[i] = tap;
    sum += i == 0 ? tap : 2 * tap;
  }
  kernel.taps[0] += kFocalTapOne - sum;
  return kernel;
}

}  // namespace fx
