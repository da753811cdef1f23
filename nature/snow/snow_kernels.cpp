/*
 * Builds the weight tables from which flakes and stars are stamped, as square row-major arrays.
 * One generator runs through the whole set: each radius first spends a draw on every flake entry,
 * then one on the star's angle, so a change in the number or order of draws alters everything made
 * after it. Stars go through a byte mask, which is turned and then widened to integer weights.
 * Allocation failures caught here give an empty table instead of an exception.
 */
#include "nature/snow/snow_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>

#include "shared/random/random_helpers.h"

namespace fx {
namespace {

// r' of a kernel radius: at least 0.01.
float KernelRadius(float radius) { return std::max(radius, 0.01f); }

// Removes the outer ring of an n x n table in place, leaving (n - 2)^2
// entries.
void TrimRing(std::vector<int>& weights, int n) {
  // The forward copy within one vector is sound because each row's source lies beyond its
  // destination: for n = 5, row 0 moves from index 6 to 0, row 1 from 11 to 3.
  const int m = n - 2;
  for (int i = 0; i < m; ++i) {
    const auto from = weights.begin() + static_cast<std::ptrdiff_t>(i + 1) * n + 1;
    std::copy(from, from + m, weights.begin() + static_cast<std::ptrdiff_t>(i) * m);
  }
  weights.resize(static_cast<std::size_t>(m) * m);
}

bool RingIsZero(const std::vector<int>& weights, int n) {
  for (int k = 0; k < n; ++k) {
    const std::size_t last = static_cast<std::size_t>(n - 1);
    if (weights[k] != 0 || weights[last * n + k] != 0 || weights[static_cast<std::size_t>(k) * n] != 0 ||
        weights[static_cast<std::size_t>(k) * n + last] != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

SquareKernel FlakeKernel(float radius, crt::Generator& generator) {
  const float r = KernelRadius(radius);
  const int c = static_cast<int>(std::ceil(r));
  const int n = 2 * c + 1;
  const double sigma = r / 3.0f;
  SquareKernel kernel;
  try {
    kernel.weights.reserve(static_cast<std::size_t>(n) * n);
  } catch (const std::bad_alloc&) {
    // Spends the draws the table would have used, so later flakes and star angles don't depend on
    // memory.
    for (int k = 0; k < n * n; ++k) generator.next();
    return {};
  }
  kernel.size = n;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double d2 = (j - c) * (j - c) + (i - c) * (i - c);
      const float envelope = static_cast<float>(std::exp(-d2 / (2 * sigma * sigma)));
      // With 257 and the floor, a fraction just under 1 at the centre gives 256, full weight for a
      // product shifted right by 8.
      const double speckle = static_cast<double>(RandomFraction(generator)) * envelope * 257;
      kernel.weights.push_back(static_cast<int>(std::floor(speckle)));
    }
  }
  // Radius 1.25 gives n = 5 and sigma 0.417; at distance 2 the envelope is about 0.00001, so the
  // ring floors to 0 and the size becomes 3. The size stays odd, keeping size / 2 the centre.
  if (n > 1 && RingIsZero(kernel.weights, n)) {
    TrimRing(kernel.weights, n);
    kernel.size = n - 2;
  }
  return kernel;
}

ByteMask StarMask(int size, float radius, float degrees) {
  if (size <= 0) return {};
  radius = KernelRadius(radius);
  ByteMask mask;
  try {
    mask.pixels.resize(static_cast<std::size_t>(size) * size);
  } catch (const std::bad_alloc&) {
    return {};
  }
  mask.rows = mask.cols = size;
  const int m = size / 2;
  const float p = std::clamp(static_cast<float>(3 + (radius - 3) * 0.08571428571428572), 2.0f, 7.5f);
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      const int e = std::abs(row - m), g = std::abs(col - m);
      std::uint8_t& byte = mask.pixels[static_cast<std::size_t>(row) * size + col];
      if (e == 0 && g == 0) {
        byte = 255;
        continue;
      }
      const float fy = std::max(0.0f, 1 - e / radius), fx = std::max(0.0f, 1 - g / radius);
      // For radius 2.5, one column from the centre on the centre row: fx = 0.6, p = 2.96, so 0.221
      // * 1.5 + 0.6 = 0.931, stored as 237.
      double v = std::pow(static_cast<double>(fy * fx), static_cast<double>(p)) * 1.5;
      if (g == 0) v += fy;
      if (e == 0) v += fx;
      byte = static_cast<std::uint8_t>(std::min(v, 1.0) * 255);
    }
  }
  if (std::fabs(degrees) > 1e-10) {
    std::optional<ByteMask> turned = RotateByShears(mask.pixels.data(), size, size, degrees);
    // A kernel holds a single side length, so a turned mask that isn't square is dropped.
    if (turned && turned->rows == turned->cols) mask = std::move(*turned);
  }
  return mask;
}

SquareKernel StarKernel(float radius, float degrees) {
  const float r = KernelRadius(radius);
  const ByteMask mask = StarMask(2 * static_cast<int>(std::ceil(r)) + 1, r, degrees);
  SquareKernel kernel;
  try {
    kernel.weights.assign(mask.pixels.begin(), mask.pixels.end());
  } catch (const std::bad_alloc&) {
    return {};
  }
  // Read from the mask, since a turn enlarges it and a failed allocation leaves it 0.
  kernel.size = mask.rows;
  return kernel;
}

SnowKernels MakeSnowKernels() {
  SnowKernels kernels;
  crt::Generator generator(kSnowKernelSeed);
  for (int i = 0; i < kSnowKernels; ++i) {
    const float radius = static_cast<float>(i) * kSnowKernelStep;
    kernels.flakes[i] = FlakeKernel(radius, generator);
    kernels.stars[i] = StarKernel(radius, static_cast<float>(RandomSigned(generator) * 180));
  }
  return kernels;
}

}  // namespace fx
