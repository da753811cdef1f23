#include "shared/area_sampler/area_sampler.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "shared/bytes/huge_pages.h"
#include "shared/cpu/cpu_features.h"

namespace fx {

namespace {

constexpr std::size_t kAlignment = 64;

// Running sums of the four bytes along a row of n pixels into `out`; with
// `above`, each entry also adds the entry above it.
template <class Sum>
void RowSums(const std::uint8_t* p, std::size_t n, Sum* out, const Sum* above) {
#if defined(__SSE2__)
  if constexpr (sizeof(Sum) == 4) {
    const __m128i zero = _mm_setzero_si128();
    __m128i run = zero;
    for (std::size_t x = 0; x < n; ++x, p += 4) {
      std::int32_t word;
      std::memcpy(&word, p, 4);
      run = _mm_add_epi32(run, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
      __m128i entry = run;
      if (above) entry = _mm_add_epi32(entry, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * x)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), entry);
    }
    return;
  }
#endif
  Sum run[4] = {0, 0, 0, 0};
  for (std::size_t x = 0; x < n; ++x, p += 4) {
    for (int c = 0; c < 4; ++c) {
      run[c] = static_cast<Sum>(run[c] + p[c]);
      out[4 * x + c] = above ? static_cast<Sum>(run[c] + above[4 * x + c]) : run[c];
    }
  }
}

// Adds the entries of row y-1 to those of row y over values [v0, v1) of a
// row, for y from 1 down the table.
template <class Sum>
void ColumnSums(Sum* sums, std::size_t row_values, int height, std::size_t v0, std::size_t v1) {
  for (int y = 1; y < height; ++y) {
    const Sum* above = sums + (static_cast<std::size_t>(y) - 1) * row_values;
    Sum* row = sums + static_cast<std::size_t>(y) * row_values;
    std::size_t v = v0;
#if defined(__SSE2__)
    // Whole entries, one a register for 32-bit sums, half an entry for 64-bit.
    for (; v + 16 / sizeof(Sum) <= v1; v += 16 / sizeof(Sum)) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + v));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + v), sizeof(Sum) == 4 ? _mm_add_epi32(a, b) : _mm_add_epi64(a, b));
    }
#endif
    for (; v < v1; ++v) row[v] = static_cast<Sum>(row[v] + above[v]);
  }
}

}  // namespace

std::size_t SummedAreaTable::SumBytes() const {
  return 4 * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
         (narrow_ ? sizeof(std::uint32_t) : sizeof(std::uint64_t));
}

std::unique_ptr<SummedAreaTable> NewSummedAreaTable(const std::uint8_t* const* rows, int width, int height,
                                                    bool wide) {
  if (rows == nullptr || width < 1 || height < 1 || width > SummedAreaTable::kMaxSide ||
      height > SummedAreaTable::kMaxSide)
    return nullptr;
  std::unique_ptr<SummedAreaTable> table(new (std::nothrow) SummedAreaTable);
  if (!table) return nullptr;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const bool narrow = !wide && pixels <= static_cast<std::size_t>(SummedAreaTable::kMaxNarrowPixels);
  const std::size_t bytes = 4 * pixels * (narrow ? sizeof(std::uint32_t) : sizeof(std::uint64_t));
  table->block_.reset(new (std::nothrow) std::byte[bytes + kAlignment]);
  if (!table->block_) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(table->block_.get());
  void* sums = table->block_.get() + ((kAlignment - start % kAlignment) % kAlignment);
  AdviseHugePages(sums, bytes);
  if (narrow) {
    table->narrow_ = static_cast<std::uint32_t*>(sums);
  } else {
    table->wide_ = static_cast<std::uint64_t*>(sums);
  }
  table->small_sums_ = narrow && 255 * pixels < (std::size_t{1} << 31);
  table->width_ = width;
  table->height_ = height;
  table->step_x_ = width > 1 ? 1 : 0;
  table->step_y_ = height > 1 ? 1 : 0;
  table->rows_ = rows;
  return table;
}

void SumTableRows(SummedAreaTable& t, int row_begin, int row_end) {
  const std::size_t w = static_cast<std::size_t>(t.width_);
  for (int y = std::max(row_begin, 0); y < std::min(row_end, t.height_); ++y) {
    const std::size_t at = 4 * w * static_cast<std::size_t>(y);
    if (t.narrow_) {
      RowSums<std::uint32_t>(t.rows_[y], w, t.narrow_ + at, nullptr);
    } else {
      RowSums<std::uint64_t>(t.rows_[y], w, t.wide_ + at, nullptr);
    }
  }
}

void SumTableColumns(SummedAreaTable& t, int column_begin, int column_end) {
  const std::size_t w = static_cast<std::size_t>(t.width_);
  const std::size_t v0 = 4 * static_cast<std::size_t>(std::clamp(column_begin, 0, t.width_));
  const std::size_t v1 = 4 * static_cast<std::size_t>(std::clamp(column_end, 0, t.width_));
  if (v0 >= v1) return;
  if (t.narrow_) {
    ColumnSums(t.narrow_, 4 * w, t.height_, v0, v1);
  } else {
    ColumnSums(t.wide_, 4 * w, t.height_, v0, v1);
  }
}

std::unique_ptr<SummedAreaTable> BuildSummedAreaTable(const std::uint8_t* const* rows, int width, int height,
                                                      bool wide) {
  std::unique_ptr<SummedAreaTable> t = NewSummedAreaTable(rows, width, height, wide);
  if (!t) return nullptr;
  // On one thread both sums go in one sweep: each row's running sums plus
  // the row above, while it is still in the cache.
  const std::size_t w = static_cast<std::size_t>(width);
  for (int y = 0; y < height; ++y) {
    const std::size_t at = 4 * w * static_cast<std::size_t>(y);
    if (t->narrow_) {
      RowSums<std::uint32_t>(rows[y], w, t->narrow_ + at, y > 0 ? t->narrow_ + at - 4 * w : nullptr);
    } else {
      RowSums<std::uint64_t>(rows[y], w, t->wide_ + at, y > 0 ? t->wide_ + at - 4 * w : nullptr);
    }
  }
  return t;
}

namespace area_sampler_detail {

namespace {

// Wrap-mode centre: c reduced into [0, period), 0 when not finite.
float WrapCentre(float c, float period) {
  c = std::fmod(c, period);
  if (!Finite(c, 0, 0, 0)) return 0;
  return c < 0 ? c + period : c;
}

// The pixel whose square holds the point (x, y), clamped into the image.
Bgra PixelAt(const SummedAreaTable& t, float x, float y) {
  const auto index = [](float v, int size) {
    const float f = std::floor(v) + 1;
    return f > 0 ? (f < static_cast<float>(size) ? static_cast<int>(f) : size - 1) : 0;
  };
  return PixelBytes(t.Pixel(index(x, t.Width()), index(y, t.Height())));
}

}  // namespace

namespace {

// The sixteen entries as nine sub-rectangle sums relative to entry (i0, j0),
// d[3r + q] for row r and column q of the corners: each sum is below 2^32,
// and the 32-bit differences are exact modulo 2^32. Written out, so that the
// compiler keeps them in registers.
struct Differences {
  __m128i d[9];
};

[[gnu::always_inline]] inline __m128i EntryAt(const std::uint32_t* row, int column) {
  return LoadEntry(row + 4 * static_cast<std::size_t>(column));
}

[[gnu::always_inline]] inline void RowDifferences(const std::uint32_t* row, const Corners& k, const __m128i* top,
                                                  __m128i* d) {
  const __m128i left = EntryAt(row, k.i0);
  d[0] = _mm_sub_epi32(_mm_sub_epi32(EntryAt(row, k.cols[0]), left), top[0]);
  d[1] = _mm_sub_epi32(_mm_sub_epi32(EntryAt(row, k.cols[1]), left), top[1]);
  d[2] = _mm_sub_epi32(_mm_sub_epi32(EntryAt(row, k.cols[2]), left), top[2]);
}

[[gnu::always_inline]] inline Differences DifferencesOf(const SummedAreaTable& t, const Corners& k) {
  const std::uint32_t* r0 = t.NarrowEntry(0, k.j0);
  const __m128i base = EntryAt(r0, k.i0);
  const __m128i top[3] = {_mm_sub_epi32(EntryAt(r0, k.cols[0]), base), _mm_sub_epi32(EntryAt(r0, k.cols[1]), base),
                          _mm_sub_epi32(EntryAt(r0, k.cols[2]), base)};
  Differences diff;
  RowDifferences(t.NarrowEntry(0, k.rows[0]), k, top, diff.d);
  RowDifferences(t.NarrowEntry(0, k.rows[1]), k, top, diff.d + 3);
  RowDifferences(t.NarrowEntry(0, k.rows[2]), k, top, diff.d + 6);
  return diff;
}

// The nine weights wx[q] wy[r], in the order of the sums.
[[gnu::always_inline]] inline void Weights(const Corners& k, double* w) {
  for (int r = 0; r < 3; ++r) {
    w[3 * r] = k.wx[0] * k.wy[r];
    w[3 * r + 1] = k.wx[1] * k.wy[r];
    w[3 * r + 2] = k.wx[2] * k.wy[r];
  }
}

Bgra InterpolatedSse2(const SummedAreaTable& t, const Corners& k, float area) {
  const Differences diff = DifferencesOf(t, k);
  double w[9];
  Weights(k, w);
  __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
  for (int n = 0; n < 9; ++n) {
    __m128d dlo, dhi;
    ToDoubles(diff.d[n], dlo, dhi);
    const __m128d vw = _mm_set1_pd(w[n]);
    lo = _mm_add_pd(lo, _mm_mul_pd(vw, dlo));
    hi = _mm_add_pd(hi, _mm_mul_pd(vw, dhi));
  }
  const __m128d a = _mm_set1_pd(area);
  return PackDoubles(_mm_div_pd(lo, a), _mm_div_pd(hi, a));
}

// Four 32-bit sums as doubles: biased into the signed range and back (sign
// and bias 0 when every sum is below 2^31).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d AsDoubles(__m128i v, __m128i sign, __m256d bias) {
  return _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(v, sign)), bias);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d Term(__m256d sum, double w, __m128i d, __m128i sign,
                                                                 __m256d bias) {
  return _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(w), AsDoubles(d, sign, bias)));
}

// Four doubles a register: one lane a byte.
[[gnu::target("avx2")]] Bgra InterpolatedAvx2(const SummedAreaTable& t, const Corners& k, float area) {
  const Differences diff = DifferencesOf(t, k);
  double w[9];
  Weights(k, w);
  const __m128i sign = _mm_set1_epi32(t.SmallSums() ? 0 : INT32_MIN);
  const __m256d bias = _mm256_set1_pd(t.SmallSums() ? 0.0 : 2147483648.0);
  __m256d sum = _mm256_setzero_pd();
  sum = Term(sum, w[0], diff.d[0], sign, bias);
  sum = Term(sum, w[1], diff.d[1], sign, bias);
  sum = Term(sum, w[2], diff.d[2], sign, bias);
  sum = Term(sum, w[3], diff.d[3], sign, bias);
  sum = Term(sum, w[4], diff.d[4], sign, bias);
  sum = Term(sum, w[5], diff.d[5], sign, bias);
  sum = Term(sum, w[6], diff.d[6], sign, bias);
  sum = Term(sum, w[7], diff.d[7], sign, bias);
  sum = Term(sum, w[8], diff.d[8], sign, bias);
  sum = _mm256_div_pd(sum, _mm256_set1_pd(area));
  sum = _mm256_min_pd(_mm256_max_pd(sum, _mm256_setzero_pd()), _mm256_set1_pd(255));
  return StoreBytes(_mm256_cvttpd_epi32(sum));
}

// Term n of four footprints: their sums turned byte by byte into lanes,
// weighted and added to the byte sums.
[[gnu::target("avx2"), gnu::always_inline]] inline void AddFour(const Differences* lane, int n, __m256d w, __m128i sign,
                                                                __m256d bias, __m256d& s0, __m256d& s1, __m256d& s2,
                                                                __m256d& s3) {
  const __m128i a = _mm_unpacklo_epi32(lane[0].d[n], lane[1].d[n]);  // b0 b1 g0 g1
  const __m128i b = _mm_unpacklo_epi32(lane[2].d[n], lane[3].d[n]);  // b2 b3 g2 g3
  const __m128i c = _mm_unpackhi_epi32(lane[0].d[n], lane[1].d[n]);  // r0 r1 a0 a1
  const __m128i d = _mm_unpackhi_epi32(lane[2].d[n], lane[3].d[n]);  // r2 r3 a2 a3
  s0 = _mm256_add_pd(s0, _mm256_mul_pd(w, AsDoubles(_mm_unpacklo_epi64(a, b), sign, bias)));
  s1 = _mm256_add_pd(s1, _mm256_mul_pd(w, AsDoubles(_mm_unpackhi_epi64(a, b), sign, bias)));
  s2 = _mm256_add_pd(s2, _mm256_mul_pd(w, AsDoubles(_mm_unpacklo_epi64(c, d), sign, bias)));
  s3 = _mm256_add_pd(s3, _mm256_mul_pd(w, AsDoubles(_mm_unpackhi_epi64(c, d), sign, bias)));
}

// Four corners truncated to whole pixels, and the fractions left, as
// doubles, as CornersOf takes them.
[[gnu::target("avx2"), gnu::always_inline]] inline void Fractions(const float* v, __m128i& whole, __m256d& fraction) {
  const __m128 f = _mm_loadu_ps(v);
  whole = _mm_cvttps_epi32(f);
  fraction = _mm256_cvtps_pd(_mm_sub_ps(f, _mm_cvtepi32_ps(whole)));
}

// Four footprints, one AVX2 lane each: the same operations on each lane as
// InterpolatedAvx2 does on one byte.
[[gnu::target("avx2")]] void InterpolatedFourAvx2(const SummedAreaTable& t, const float* x0, const float* y0,
                                                  const float* x1, const float* y1, const float* area, Bgra* out) {
  __m128i vi0, vi1, vj0, vj1;
  __m256d fx0, fx1, fy0, fy1;
  Fractions(x0, vi0, fx0);
  Fractions(x1, vi1, fx1);
  Fractions(y0, vj0, fy0);
  Fractions(y1, vj1, fy1);
  const __m256d minus = _mm256_set1_pd(-0.0), one = _mm256_set1_pd(1);
  const __m256d wx[3] = {_mm256_xor_pd(fx0, minus), _mm256_sub_pd(one, fx1), fx1};
  const __m256d wy[3] = {_mm256_xor_pd(fy0, minus), _mm256_sub_pd(one, fy1), fy1};
  alignas(16) int i0[4], i1[4], j0[4], j1[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i0), vi0);
  _mm_store_si128(reinterpret_cast<__m128i*>(i1), vi1);
  _mm_store_si128(reinterpret_cast<__m128i*>(j0), vj0);
  _mm_store_si128(reinterpret_cast<__m128i*>(j1), vj1);
  Differences lane[4];
  for (int p = 0; p < 4; ++p) {
    const Corners k{{i0[p] + 1, i1[p], i1[p] + 1}, {j0[p] + 1, j1[p], j1[p] + 1}, {0, 0, 0}, {0, 0, 0}, i0[p], j0[p]};
    lane[p] = DifferencesOf(t, k);
  }
  const __m128i sign = _mm_set1_epi32(t.SmallSums() ? 0 : INT32_MIN);
  const __m256d bias = _mm256_set1_pd(t.SmallSums() ? 0.0 : 2147483648.0);
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  AddFour(lane, 0, _mm256_mul_pd(wx[0], wy[0]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 1, _mm256_mul_pd(wx[1], wy[0]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 2, _mm256_mul_pd(wx[2], wy[0]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 3, _mm256_mul_pd(wx[0], wy[1]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 4, _mm256_mul_pd(wx[1], wy[1]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 5, _mm256_mul_pd(wx[2], wy[1]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 6, _mm256_mul_pd(wx[0], wy[2]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 7, _mm256_mul_pd(wx[1], wy[2]), sign, bias, s0, s1, s2, s3);
  AddFour(lane, 8, _mm256_mul_pd(wx[2], wy[2]), sign, bias, s0, s1, s2, s3);
  const __m256d sum[4] = {s0, s1, s2, s3};
  const __m256d areas = _mm256_cvtps_pd(_mm_loadu_ps(area));
  __m128i v[4];
  for (int ch = 0; ch < 4; ++ch) {
    const __m256d m = _mm256_div_pd(sum[ch], areas);
    v[ch] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(m, _mm256_setzero_pd()), _mm256_set1_pd(255)));
  }
  // Back to pixels: lane p's four bytes.
  const __m128i a = _mm_unpacklo_epi32(v[0], v[1]), b = _mm_unpacklo_epi32(v[2], v[3]);
  const __m128i c = _mm_unpackhi_epi32(v[0], v[1]), d = _mm_unpackhi_epi32(v[2], v[3]);
  out[0] = StoreBytes(_mm_unpacklo_epi64(a, b));
  out[1] = StoreBytes(_mm_unpackhi_epi64(a, b));
  out[2] = StoreBytes(_mm_unpacklo_epi64(c, d));
  out[3] = StoreBytes(_mm_unpackhi_epi64(c, d));
}

}  // namespace

Bgra InterpolatedNarrow(const SummedAreaTable& t, float x0, float y0, float x1, float y1, float area) {
  const Corners k = CornersOf(x0, y0, x1, y1);
  return HasAvx2() ? InterpolatedAvx2(t, k, area) : InterpolatedSse2(t, k, area);
}

}  // namespace area_sampler_detail

namespace area_sampler_detail {
namespace {

// SampleFootprint or AreaSample of n footprints, the rows of footprint i at
// y0[i * ystep], y1[i * ystep]: the interpolated ones wait in groups of four
// for the four-lane kernel, the others are sampled at once.
template <bool kAreaSample>
void SampleMany(const SummedAreaTable& t, const float* x0, const float* y0, const float* x1, const float* y1,
                std::size_t ystep, int mode, Bgra* out, int n) {
  const float xlast = static_cast<float>(t.Width() - 1), ylast = static_cast<float>(t.Height() - 1);
  float qx0[4], qy0[4], qx1[4], qy1[4], qarea[4];
  int queued[4];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    float a = x0[i], b = x1[i], c = y0[i * ystep], d = y1[i * ystep];
    if constexpr (kAreaSample) {
      Order(a, b);
      Order(c, d);
      if ((mode == kFillBlack || mode == kFillWrap) && !(a >= 0 && c >= 0 && b <= xlast && d <= ylast)) {
        out[i] = AreaSampleBorder(t, a, c, b, d, mode);
        continue;
      }
    }
    if (!ClampCorners(t, a, c, b, d, mode)) {
      out[i] = Bgra{0, 0, 0, 0};
      continue;
    }
    const float area = (b - a) * (d - c);
    if (area <= 1) {
      out[i] = Bilinear(t, (a + b) / 2 + 0.5f, (c + d) / 2 + 0.5f);
    } else if (area > 100) {
      out[i] = WholePixels(t, a, c, b, d);
    } else {
      qx0[count] = a;
      qy0[count] = c;
      qx1[count] = b;
      qy1[count] = d;
      qarea[count] = area;
      queued[count++] = i;
      if (count == 4) {
        Bgra four[4];
        InterpolatedFourAvx2(t, qx0, qy0, qx1, qy1, qarea, four);
        for (int k = 0; k < 4; ++k) out[queued[k]] = four[k];
        count = 0;
      }
    }
  }
  for (int k = 0; k < count; ++k) out[queued[k]] = InterpolatedNarrow(t, qx0[k], qy0[k], qx1[k], qy1[k], qarea[k]);
}

}  // namespace
}  // namespace area_sampler_detail

void SampleFootprintRow(const SummedAreaTable& t, const float* x0, const float* x1, float y0, float y1, int mode,
                        Bgra* out, int n) {
  using namespace area_sampler_detail;
  if (t.DraftSampling || !t.Narrow() || !HasAvx2()) {
    for (int i = 0; i < n; ++i) out[i] = SampleFootprint(t, x0[i], y0, x1[i], y1, mode);
    return;
  }
  SampleMany<false>(t, x0, &y0, x1, &y1, 0, mode, out, n);
}

void AreaSamples(const SummedAreaTable& t, const float* x0, const float* y0, const float* x1, const float* y1, int mode,
                 Bgra* out, int n) {
  using namespace area_sampler_detail;
  if (t.DraftSampling || !t.Narrow() || !HasAvx2()) {
    for (int i = 0; i < n; ++i) out[i] = AreaSample(t, x0[i], y0[i], x1[i], y1[i], mode);
    return;
  }
  SampleMany<true>(t, x0, y0, x1, y1, 1, mode, out, n);
}

namespace area_sampler_detail {

Bgra AreaSampleBorder(const SummedAreaTable& t, float x0, float y0, float x1, float y1, int mode) {
  const bool wrap = mode == kFillWrap;
  const float xlast = static_cast<float>(t.Width() - 1);
  const float ylast = static_cast<float>(t.Height() - 1);
  if (!Finite(x0, y0, x1, y1)) {
    if (!wrap) return Bgra{0, 0, 0, 0};
    if (!Finite(x0, x1, 0, 0)) x0 = x1 = 0;
    if (!Finite(y0, y1, 0, 0)) y0 = y1 = 0;
  }
  if (wrap) {
    // Re-centre the footprint on the image, at most one period wide.
    float hx = (x1 - x0) * 0.5f;
    float hy = (y1 - y0) * 0.5f;
    const float cx = WrapCentre(x0 * 0.5f + x1 * 0.5f, xlast);
    const float cy = WrapCentre(y0 * 0.5f + y1 * 0.5f, ylast);
    if (t.Width() < 2 || t.Height() < 2) return PixelAt(t, cx, cy);  // no wrap period
    const float capx = static_cast<float>((t.Width() - 1) / 2);
    const float capy = static_cast<float>((t.Height() - 1) / 2);
    if (!(hx < capx)) hx = capx;
    if (!(hy < capy)) hy = capy;
    x0 = cx - hx;
    x1 = cx + hx;
    y0 = cy - hy;
    y1 = cy + hy;
  }
  const float area = (x1 - x0) * (y1 - y0);
  if (area == 0) {
    const float cx = x0 * 0.5f + x1 * 0.5f;
    const float cy = y0 * 0.5f + y1 * 0.5f;
    return SampleFootprint(t, cx, cy, cx, cy, mode);
  }
  const float inv = 1 / (area + 0.00001f);

  // Cut points along one axis: lo, then 0 and last where the footprint
  // crosses them, then hi; consecutive points bound the pieces.
  struct Cuts {
    float at[4];
    int n = 0;
    Cuts(float lo, float hi, float last) {
      at[n++] = lo;
      if (lo < 0) at[n++] = 0;
      if (hi > last) at[n++] = last;
      at[n++] = hi;
    }
  };
  // In Wrap mode a piece beyond the image is moved back by one period.
  const auto place = [wrap](float& lo, float& hi, float last) {
    if (!wrap) return;
    if (lo < 0) {
      lo += last;
      hi += last;
    } else if (hi > last) {
      lo -= last;
      hi -= last;
    }
  };
  const Cuts xs(x0, x1, xlast), ys(y0, y1, ylast);
  float sum[4] = {0, 0, 0, 0};
  for (int r = 0; r + 1 < ys.n; ++r) {
    float py0 = ys.at[r], py1 = ys.at[r + 1];
    place(py0, py1, ylast);
    for (int q = 0; q + 1 < xs.n; ++q) {
      float px0 = xs.at[q], px1 = xs.at[q + 1];
      place(px0, px1, xlast);
      const float w = (px1 - px0) * inv * (py1 - py0);
      const Bgra c = SampleFootprint(t, px0, py0, px1, py1, mode);
      for (int k = 0; k < 4; ++k) sum[k] += static_cast<float>(c[k]) * w;
    }
  }
  return PackBytes(sum);
}

}  // namespace area_sampler_detail

}  // namespace fx
