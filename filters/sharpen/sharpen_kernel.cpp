#include "filters/sharpen/sharpen_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {

int SharpenWeight(int r, int di, int dj) {
  const double y = di;
  const double x = dj;
  const double d = std::sqrt(x * x + y * y) / r * 2.5;
  const float w = std::clamp(static_cast<float>(std::exp(-0.347 * d * d)), 0.0f, 1.0f);
  return static_cast<int>(std::floor(w * 256));
}

SharpenKernel MakeSharpenKernel(int r) {
  SharpenKernel kernel;
  kernel.n = 2 * r - 1;
  const std::size_t n = static_cast<std::size_t>(kernel.n);
  kernel.weights.resize(n * n);
  const int c = r - 1;
  for (int i = 0; i < kernel.n; ++i) {
    for (int j = 0; j < kernel.n; ++j) {
      const int weight = SharpenWeight(r, i - c, j - c);
      kernel.weights[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)] = weight;
      kernel.sum += weight;
    }
  }
  return kernel;
}

std::int64_t SharpenWeightSum(int r) {
  // The window's eight symmetric parts: each (di, dj) with 0 <= dj <= di
  // stands for its mirror images.
  const int h = r - 1;
  std::int64_t sum = 0;
  for (int di = 0; di <= h; ++di) {
    const int across = di == 0 ? 1 : 2;
    sum += std::int64_t{across} * across * SharpenWeight(r, di, di);
    for (int dj = 0; dj < di; ++dj) sum += std::int64_t{2} * across * (dj == 0 ? 1 : 2) * SharpenWeight(r, di, dj);
  }
  return sum;
}

WindowSums::WindowSums(const SharpenKernel& kernel, const Image& image)
    : kernel_(kernel), image_(image), reach_(std::min(kernel.n / 2, image.Width - 1)) {
  added_.assign(4 * (static_cast<std::size_t>(image.Width) + 2 * static_cast<std::size_t>(reach_)), 0);
}

namespace {

// The taps of one weight row over an added row: the weights left of the
// centre meet the column pairs at distances 1 .. reach, then the centre.
template <class Sum>
[[gnu::always_inline]] inline void AddTaps(const std::uint16_t* pair, const int* weights, int h, int reach,
                                           std::size_t bytes, Sum* sums) {
  for (int f = h - reach; f < h; ++f) {
    const auto w = static_cast<std::uint16_t>(weights[f]);
    const std::uint16_t* left = pair - 4 * (h - f);
    const std::uint16_t* right = pair + 4 * (h - f);
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto both = static_cast<std::uint16_t>(left[i] + right[i]);
      sums[i] += static_cast<std::int32_t>(both) * w;
    }
  }
  const auto w = static_cast<std::uint16_t>(weights[h]);
  for (std::size_t i = 0; i < bytes; ++i) sums[i] += static_cast<std::int32_t>(pair[i]) * w;
}

// The hot loops, also built for AVX2 and taken where the processor has it;
// the sums are exact integers either way.
template <class Sum>
[[gnu::target("avx2")]] void AddTapsAvx2(const std::uint16_t* pair, const int* weights, int h, int reach,
                                         std::size_t bytes, Sum* sums) {
  AddTaps(pair, weights, h, reach, bytes, sums);
}

bool HasAvx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}

template <class Sum>
void AddWeightRow(const std::uint16_t* pair, const int* weights, int h, int reach, std::size_t bytes, Sum* sums) {
  if (HasAvx2()) {
    AddTapsAvx2(pair, weights, h, reach, bytes, sums);
  } else {
    AddTaps(pair, weights, h, reach, bytes, sums);
  }
}

}  // namespace

bool WindowSums::Row(int y, std::int32_t* sums, const std::atomic<int>& abort) { return RowOf(y, sums, abort); }
bool WindowSums::Row(int y, std::int64_t* sums, const std::atomic<int>& abort) { return RowOf(y, sums, abort); }

template <class Sum>
bool WindowSums::RowOf(int y, Sum* sums, const std::atomic<int>& abort) {
  const int n = kernel_.n;
  const int h = n / 2;
  const std::size_t bytes = 4 * static_cast<std::size_t>(image_.Width);
  // The margins are never written: they stand for the taps outside the image.
  std::uint16_t* const pair = added_.data() + 4 * static_cast<std::size_t>(reach_);
  std::fill(sums, sums + bytes, Sum{0});
  for (int m = 0; m <= h; ++m) {
    // Huge windows take long per row: stop within the row too.
    if (abort.load(std::memory_order_relaxed) != 0) return false;
    const int above = y - h + m;  // the rows of weight row m; the same row at the centre
    const int below = y + h - m;
    const std::uint8_t* a = above >= 0 ? image_.Rows[above] : nullptr;
    const std::uint8_t* b = below < image_.Height && below != above ? image_.Rows[below] : nullptr;
    if (a && b) {
      for (std::size_t i = 0; i < bytes; ++i) pair[i] = static_cast<std::uint16_t>(a[i] + b[i]);
    } else if (a || b) {
      const std::uint8_t* one = a ? a : b;
      for (std::size_t i = 0; i < bytes; ++i) pair[i] = one[i];
    } else {
      continue;
    }
    AddWeightRow(pair, kernel_.weights.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(n), h,
                 reach_, bytes, sums);
  }
  return true;
}

}  // namespace fx
