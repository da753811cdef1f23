#include "filters/sharpen/sharpen_kernel.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "shared/cpu/cpu_features.h"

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
[[gnu::target("avx2")]] void AddTapsAvx2(const std::uint16_t* pair, const int* weights, int h, int reach,
                                         std::size_t bytes, std::int64_t* sums) {
  AddTaps(pair, weights, h, reach, bytes, sums);
}

void AddWeightRow(const std::uint16_t* pair, const int* weights, int h, int reach, std::size_t bytes,
                  std::int64_t* sums) {
  if (HasAvx2()) {
    AddTapsAvx2(pair, weights, h, reach, bytes, sums);
  } else {
    AddTaps(pair, weights, h, reach, bytes, sums);
  }
}

// 32-bit sums in SSE2 lanes: pmaddwd multiplies two taps' column pairs by
// their weights and adds them in each 32-bit lane.
namespace baseline {
using V = __m128i;
constexpr std::size_t kLanes16 = 8;
inline V Load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
inline void Store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
inline V Zero() { return _mm_setzero_si128(); }
inline V Add16(V a, V b) { return _mm_add_epi16(a, b); }
inline V Add32(V a, V b) { return _mm_add_epi32(a, b); }
inline V UnpackLo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
inline V UnpackHi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
inline V MulAddPairs(V a, V b) { return _mm_madd_epi16(a, b); }
inline V Splat32(std::int32_t v) { return _mm_set1_epi32(v); }
inline void StoreSums(const std::int32_t* acc, std::int32_t* out) { std::copy(acc, acc + kLanes16, out); }
#include "filters/sharpen/sharpen_lanes.inc"
}  // namespace baseline

// In AVX2 lanes the unpacks work within each 128-bit half: a block's low
// vector holds sums 0-3 and 8-11, its high vector 4-7 and 12-15.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
using V = __m256i;
constexpr std::size_t kLanes16 = 16;
inline V Load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
inline void Store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
inline V Zero() { return _mm256_setzero_si256(); }
inline V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
inline V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
inline V UnpackLo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
inline V UnpackHi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
inline V MulAddPairs(V a, V b) { return _mm256_madd_epi16(a, b); }
inline V Splat32(std::int32_t v) { return _mm256_set1_epi32(v); }
inline void StoreSums(const std::int32_t* acc, std::int32_t* out) {
  const V lo = Load(acc), hi = Load(acc + 8);
  Store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(out + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
}
#include "filters/sharpen/sharpen_lanes.inc"

// Eight bytes of SharpenByte(v, S / D, power), lane by lane in its order:
// the quotient from the double product, the float push, the double half,
// the truncation within 0..255.
inline void SharpenEight(const std::uint8_t* in, const std::int32_t* sums, double reciprocal, float power,
                         std::uint8_t* out) {
  const __m256d half = _mm256_set1_pd(0.5), r = _mm256_set1_pd(reciprocal);
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
  const V s = Load(sums);
  const V v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)));
  const auto quotient = [&](__m128i part) {
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(part), half), r));
  };
  const V blur = _mm256_set_m128i(quotient(_mm256_extracti128_si256(s, 1)), quotient(_mm256_castsi256_si128(s)));
  const __m256 pushed = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(power), _mm256_cvtepi32_ps(_mm256_sub_epi32(v, blur))),
                                      _mm256_cvtepi32_ps(v));
  const auto bytes = [&](__m128 part) {
    const __m256d d = _mm256_add_pd(_mm256_cvtps_pd(part), half);
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(d, zero), top));
  };
  const __m128i words = _mm_packus_epi32(bytes(_mm256_castps256_ps128(pushed)), bytes(_mm256_extractf128_ps(pushed, 1)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
}  // namespace avx2
#pragma GCC pop_options

// Blocks of the widest lanes: the row's sums are kept in whole blocks.
constexpr std::size_t kBlock = 16;

}  // namespace

void SharpenBytes(const std::uint8_t* in, const std::int32_t* sums, const SharpenDivisor& d, float power,
                  std::uint8_t* out, std::size_t count) {
  std::size_t i = 0;
  if (HasAvx2()) {
    for (; i + 8 <= count; i += 8) avx2::SharpenEight(in + i, sums + i, d.reciprocal, power, out + i);
  }
  for (; i < count; ++i) {
    out[i] = SharpenByte(in[i], d.Of(static_cast<std::uint64_t>(sums[i])), power);
  }
}

WindowSums::WindowSums(const SharpenKernel& kernel, const Image& image)
    : kernel_(kernel), image_(image), reach_(std::min(kernel.n / 2, image.Width - 1)) {
  const std::size_t bytes = 4 * static_cast<std::size_t>(image.Width);
  const std::size_t blocks = (bytes + kBlock - 1) / kBlock * kBlock;
  // Margins of reach + 1 pixels: the lanes' last pair may reach one past.
  added_.assign(blocks + 8 * (static_cast<std::size_t>(reach_) + 1), 0);
  if (!Wide()) {
    acc_.resize(blocks);
    // Each weight row's weights at column distances 2k and 2k + 1, packed.
    const int h = kernel.n / 2;
    pairs_ = (reach_ + 2) / 2;
    packed_.assign(static_cast<std::size_t>(h + 1) * static_cast<std::size_t>(pairs_), 0);
    for (int m = 0; m <= h; ++m) {
      const int* row = kernel.weights.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(kernel.n);
      for (int k = 0; k < pairs_; ++k) {
        const int d0 = 2 * k, d1 = 2 * k + 1;
        const std::uint32_t w0 = static_cast<std::uint16_t>(row[h - d0]);
        const std::uint32_t w1 = d1 <= reach_ ? static_cast<std::uint16_t>(row[h - d1]) : 0;
        packed_[static_cast<std::size_t>(m) * static_cast<std::size_t>(pairs_) + static_cast<std::size_t>(k)] =
            static_cast<std::int32_t>(w0 | w1 << 16);
      }
    }
  }
}

bool WindowSums::Row(int y, std::int64_t* sums, const std::atomic<int>& abort) {
  const int n = kernel_.n;
  const int h = n / 2;
  const std::size_t bytes = 4 * static_cast<std::size_t>(image_.Width);
  std::fill(sums, sums + bytes, std::int64_t{0});
  std::uint16_t* const pair = added_.data() + 4 * static_cast<std::size_t>(reach_ + 1);
  for (int m = 0; m <= h; ++m) {
    // Huge windows take long per row: stop within the row too.
    if (abort.load(std::memory_order_relaxed) != 0) return false;
    if (!AddedRows(y, m, pair)) continue;
    AddWeightRow(pair, kernel_.weights.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(n), h,
                 reach_, bytes, sums);
  }
  return true;
}

bool WindowSums::Row(int y, std::int32_t* sums, const std::atomic<int>& abort) {
  const int h = kernel_.n / 2;
  const std::size_t bytes = 4 * static_cast<std::size_t>(image_.Width);
  const std::size_t blocks = acc_.size() / kBlock;
  std::uint16_t* const pair = added_.data() + 4 * static_cast<std::size_t>(reach_ + 1);
  const bool avx2 = HasAvx2();
  bool first = true;
  for (int m = 0; m <= h; ++m) {
    if (abort.load(std::memory_order_relaxed) != 0) return false;
    if (!AddedRows(y, m, pair)) continue;
    const std::int32_t* packed = packed_.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(pairs_);
    if (avx2) {
      avx2::AddWeightRowLanes(pair, packed, pairs_, blocks, acc_.data(), first);
    } else {
      baseline::AddWeightRowLanes(pair, packed, pairs_, 2 * blocks, acc_.data(), first);
    }
    first = false;
  }
  if (first) {
    std::fill(sums, sums + bytes, 0);
  } else if (avx2) {
    avx2::CopySums(acc_.data(), bytes, sums);
  } else {
    baseline::CopySums(acc_.data(), bytes, sums);
  }
  return true;
}

bool WindowSums::AddedRows(int y, int m, std::uint16_t* pair) const {
  const int h = kernel_.n / 2;
  const std::size_t bytes = 4 * static_cast<std::size_t>(image_.Width);
  const int above = y - h + m;  // the rows of weight row m; the same row at the centre
  const int below = y + h - m;
  const std::uint8_t* a = above >= 0 ? image_.Rows[above] : nullptr;
  const std::uint8_t* b = below < image_.Height && below != above ? image_.Rows[below] : nullptr;
  // The margins and the lanes past the row are never written: they stand
  // for the taps outside the image.
  if (a && b) {
    for (std::size_t i = 0; i < bytes; ++i) pair[i] = static_cast<std::uint16_t>(a[i] + b[i]);
  } else if (a || b) {
    const std::uint8_t* one = a ? a : b;
    for (std::size_t i = 0; i < bytes; ++i) pair[i] = one[i];
  } else {
    return false;
  }
  return true;
}

}  // namespace fx
