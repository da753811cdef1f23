#include "filters/defocus/defocus_taps.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "shared/cpu/cpu_features.h"

namespace fx {
namespace {

// The vector forms add the two bytes of a symmetric pair of taps (at most
// 510) and multiply pairs of such terms by pairs of taps in one step
// (pmaddwd: 16-bit by 16-bit into 32-bit sums). Integer sums are exact in
// any order, so they give the scalar bytes whenever every tap fits 16 bits
// signed and the kernel is symmetric, as MakeDefocusKernel's are.
bool VectorTaps(const DefocusKernel& kernel) {
  const std::size_t n = kernel.taps.size();
  if (n % 2 == 0) return false;
  for (std::size_t k = 0; k < n; ++k) {
    if (kernel.taps[k] < 0 || kernel.taps[k] > 32767 || kernel.taps[k] != kernel.taps[n - 1 - k]) return false;
  }
  return true;
}

void SumTapsScalar(const std::uint8_t* const* src, const DefocusKernel& kernel, std::uint8_t* out, std::size_t begin,
                   std::size_t n) {
  const int count = static_cast<int>(kernel.taps.size());
  for (std::size_t i = begin; i < n; ++i) {
    int sum = 0;
    for (int k = 0; k < count; ++k) sum += kernel.taps[k] * src[k][i];
    out[i] = static_cast<std::uint8_t>(sum >> kernel.shift);
  }
}

// The term of pair t: the centre byte for t = 0, else the bytes c - t and c + t.
#define FX_TERM(load, add, t) ((t) == 0 ? load(src[c] + i) : add(load(src[c - (t)] + i), load(src[c + (t)] + i)))

inline __m128i Load8(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Eight bytes a step in SSE2.
std::size_t SumTapsSse2(const std::uint8_t* const* src, const DefocusKernel& kernel, std::uint8_t* out,
                        std::size_t i, std::size_t n) {
  const int c = static_cast<int>(kernel.taps.size()) / 2;
  const int* taps = kernel.taps.data() + c;  // taps[t]: the tap of pair t
  const __m128i shift = _mm_cvtsi32_si128(kernel.shift);
  for (; i + 8 <= n; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int t = 0; t <= c; t += 2) {
      const __m128i a = FX_TERM(Load8, _mm_add_epi16, t);
      const __m128i b = t + 1 <= c ? FX_TERM(Load8, _mm_add_epi16, t + 1) : _mm_setzero_si128();
      const __m128i w = _mm_set1_epi32((t + 1 <= c ? taps[t + 1] << 16 : 0) | taps[t]);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    const __m128i v = _mm_packs_epi32(_mm_srl_epi32(lo, shift), _mm_srl_epi32(hi, shift));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
  }
  return i;
}

[[gnu::target("avx2")]] inline __m256i Load16(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen bytes a step in AVX2: the same sums in wider registers.
[[gnu::target("avx2")]] std::size_t SumTapsAvx2(const std::uint8_t* const* src, const DefocusKernel& kernel,
                                                std::uint8_t* out, std::size_t i, std::size_t n) {
  const int c = static_cast<int>(kernel.taps.size()) / 2;
  const int* taps = kernel.taps.data() + c;
  const __m128i shift = _mm_cvtsi32_si128(kernel.shift);
  for (; i + 16 <= n; i += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int t = 0; t <= c; t += 2) {
      const __m256i a = FX_TERM(Load16, _mm256_add_epi16, t);
      const __m256i b = t + 1 <= c ? FX_TERM(Load16, _mm256_add_epi16, t + 1) : _mm256_setzero_si256();
      const __m256i w = _mm256_set1_epi32((t + 1 <= c ? taps[t + 1] << 16 : 0) | taps[t]);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    // The unpacks and packs work within 128-bit halves: bytes 0-7 land in
    // the low half, 8-15 in the high one.
    const __m256i v = _mm256_packs_epi32(_mm256_srl_epi32(lo, shift), _mm256_srl_epi32(hi, shift));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
  }
  return i;
}

#undef FX_TERM

}  // namespace

void SumTaps(const std::uint8_t* const* src, const DefocusKernel& kernel, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  if (VectorTaps(kernel)) {
    if (HasAvx2()) done = SumTapsAvx2(src, kernel, out, done, n);
    done = SumTapsSse2(src, kernel, out, done, n);
  }
  SumTapsScalar(src, kernel, out, done, n);
}

}  // namespace fx
