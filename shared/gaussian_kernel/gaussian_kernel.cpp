#include "shared/gaussian_kernel/gaussian_kernel.h"

#include <cmath>
#include <new>
#include <vector>

namespace fx {

std::optional<DefocusKernel> MakeDefocusKernel(float r) {
  if (!(r >= 0.01f)) r = 0.01f;
  if (r > kMaxDefocusRadius) r = kMaxDefocusRadius;
  const int b = static_cast<int>(std::ceil(r));
  const float s = r / 3;
  const float d = 2 * s * s;

  DefocusKernel k;
  try {
    k.taps.reserve(static_cast<std::size_t>(2 * b + 1));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // Zero taps fall away at both ends alike, so the kept taps stay symmetric.
  long long sum = 0;
  for (int j = 0; j <= 2 * b; ++j) {
    const float dist2 = static_cast<float>(static_cast<long long>(j - b) * (j - b));
    const int w = static_cast<int>(std::floor(256 * std::exp(static_cast<double>(-dist2 / d))));
    if (w != 0) {
      k.taps.push_back(w);
      sum += w;
    }
  }
  // The least power of two above the sum; below 2^23 for every radius built.
  k.shift = 1;
  while ((1LL << k.shift) <= sum) ++k.shift;
  k.total = 1 << k.shift;

  const float f = static_cast<float>(k.total) / static_cast<float>(sum);
  long long scaled = 0;
  for (int& w : k.taps) {
    w = static_cast<int>(static_cast<float>(w) * f);
    scaled += w;
  }
  k.taps[k.taps.size() / 2] += static_cast<int>(k.total - scaled);
  return k;
}

std::optional<std::vector<float>> MakeSmoothingKernel(float r) {
  if (!(r >= 0.01f)) r = 0.01f;
  if (r > kMaxSmoothingRadius) r = kMaxSmoothingRadius;
  const int d = static_cast<int>(std::ceil(r));
  const float sigma = r / 3;
  const double spread = 2.0 * sigma * sigma;

  std::vector<double> kept;
  std::vector<float> taps;
  try {
    kept.reserve(static_cast<std::size_t>(2 * d + 1));
    taps.reserve(static_cast<std::size_t>(2 * d + 1));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // The dropped taps fall away at both ends alike, so the kept ones stay
  // symmetric about the centre.
  double sum = 0;
  for (int j = 0; j <= 2 * d; ++j) {
    const double offset = d - j;
    const double g = std::exp(-offset * offset / spread);
    if (g > 0.00001) {
      kept.push_back(g);
      sum += g;
    }
  }
  for (double g : kept) taps.push_back(static_cast<float>(g / sum));
  return taps;
}

}  // namespace fx
