// Average colour of an axis-aligned footprint rectangle of an image in
// constant time, from a summed-area table, with three ways of treating the
// parts of a footprint that lie beyond the image.
//
// Coordinates: x runs along a row, y down the rows, in pixel units; pixel
// (i, j) covers the square from i-1 to i and j-1 to j, its centre at
// (i-0.5, j-0.5). The footprint of half-size (a, b) about pixel (i, j) has the
// corners (i-a-0.5, j-b-0.5) and (i+a-0.5, j+b-0.5). Corners may be given in
// either order.
//
// A table is built once per render on the calling thread and is read-only
// afterwards: every function here may be called from all bands at once.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "shared/bytes/clamp_byte.h"

namespace fx {

// One pixel in image byte order: blue, green, red, alpha.
using Bgra = std::array<std::uint8_t, 4>;

// Edge treatment of a footprint, the 0-based entry of the operators' fill combos.
enum FillMode : int {
  kFillDuplicateEdges = 0,  // "Duplicate edges": corners clamped into the image
  kFillBlack = 1,           // "Black": transparent black beyond the border
  kFillWrap = 2,            // "Wrap": the image repeats with period W-1, H-1
};

// Which colour channels the channel variants compute; alpha always is.
struct ChannelFlags {
  bool red, green, blue;
};

// Inclusive prefix sums of the four bytes of every pixel. Entry (x, y) holds,
// per byte, the sum over all pixels (i, j) with i <= x and j <= y.
//
// Memory: the sums are 32-bit, 16 bytes a pixel (33 MB for 1920x1080, 133 MB
// for 3840x2160), for images of at most kMaxNarrowPixels pixels, where no sum
// of bytes reaches 2^32 so every footprint is exact; larger images get 64-bit
// sums, 32 bytes a pixel. The sums are one block, allocated with the table.
class SummedAreaTable {
 public:
  // One table entry, bytes in image order (blue, green, red, alpha).
  using Entry = std::array<std::uint64_t, 4>;

  // Largest width or height accepted: coordinates stay exact in a float.
  static constexpr int kMaxSide = 1 << 23;
  // Largest image whose sums are 32-bit: 255 times its pixel count is below 2^32.
  static constexpr std::int64_t kMaxNarrowPixels = 0xFFFFFFFFll / 255;

  int Width() const { return width_; }
  int Height() const { return height_; }
  Entry At(int x, int y) const {
    const std::size_t i = 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x);
    if (narrow_) return Entry{narrow_[i], narrow_[i + 1], narrow_[i + 2], narrow_[i + 3]};
    return Entry{wide_[i], wide_[i + 1], wide_[i + 2], wide_[i + 3]};
  }
  const std::uint8_t* Pixel(int x, int y) const { return rows_[y] + 4 * static_cast<std::size_t>(x); }
  // Step to the next column or row: 1, or 0 for an image one pixel wide or
  // high, whose pixel is its own neighbour.
  int StepX() const { return step_x_; }
  int StepY() const { return step_y_; }
  // Whether the sums are 32-bit; the bytes they take.
  bool Narrow() const { return narrow_ != nullptr; }
  // Whether every sum of bytes over the image is below 2^31 (at most
  // 8,421,504 pixels), so that 32-bit sums convert as signed integers.
  bool SmallSums() const { return small_sums_; }
  std::size_t SumBytes() const;
  // The four 32-bit sums of entry (x, y) of a narrow table, or the four
  // 64-bit sums of a wide one.
  const std::uint32_t* NarrowEntry(int x, int y) const {
    return narrow_ + 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x);
  }
  const std::uint64_t* WideEntry(int x, int y) const {
    return wide_ + 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + x);
  }

  // Nearest-pixel lookup in place of every footprint average, for quick
  // previews. Belongs to this table, so to the render that built it; set it on
  // the calling thread before the passes.
  bool DraftSampling = false;

 private:
  friend std::unique_ptr<SummedAreaTable> NewSummedAreaTable(const std::uint8_t* const* rows, int width, int height,
                                                             bool wide);
  friend void SumTableRows(SummedAreaTable& table, int row_begin, int row_end);
  friend void SumTableColumns(SummedAreaTable& table, int column_begin, int column_end);
  friend std::unique_ptr<SummedAreaTable> BuildSummedAreaTable(const std::uint8_t* const* rows, int width,
                                                               int height, bool wide);
  SummedAreaTable() = default;

  int width_ = 0;
  int height_ = 0;
  int step_x_ = 0;
  int step_y_ = 0;
  const std::uint8_t* const* rows_ = nullptr;  // the source image, kept for the small and draft cases
  std::unique_ptr<std::byte[]> block_;          // the sums, with room to align them
  std::uint32_t* narrow_ = nullptr;             // one of the two points into the block
  std::uint64_t* wide_ = nullptr;
  bool small_sums_ = false;
};

// The table of an image given by its row pointers (row y starts at rows[y],
// 4 bytes a pixel: blue, green, red, alpha). The rows must outlive the table.
// Null when memory runs out or the size is not 1..kMaxSide on both axes.
// `wide` asks for 64-bit sums whatever the size (they are the same sums).
std::unique_ptr<SummedAreaTable> BuildSummedAreaTable(const std::uint8_t* const* rows, int width, int height,
                                                      bool wide = false);

// The same table built in bands: NewSummedAreaTable on the calling thread,
// then SumTableRows over bands of rows, then, once every row band is done,
// SumTableColumns over bands of columns; the bands of each pass may run at
// once. Until the column pass is done the table must not be sampled.
std::unique_ptr<SummedAreaTable> NewSummedAreaTable(const std::uint8_t* const* rows, int width, int height,
                                                    bool wide = false);
// Running sums along each row of [row_begin, row_end).
void SumTableRows(SummedAreaTable& table, int row_begin, int row_end);
// Running sums down each column of [column_begin, column_end).
void SumTableColumns(SummedAreaTable& table, int column_begin, int column_end);

// Average of the footprint with the corners clamped into 0..W-2.0001 and
// 0..H-2.0001. Mode kFillBlack makes a footprint wholly beyond the image
// (x1 < 0.0001, x0 > W-2.0001, y1 < 0.0001 or y0 > H-2.0001, or a corner not
// finite) transparent black; any other mode clamps it. Footprints of area up
// to 1 are a bilinear sample at their centre, up to 100 interpolate the table
// at their corners, larger ones use whole-pixel corners (at least one
// column and one row). The clamps keep the first and last columns and rows
// out of every table footprint; they enter only half-weighted through the
// bilinear case. Each byte is truncated, so a constant area can come out one
// level low.
Bgra SampleFootprint(const SummedAreaTable& table, float x0, float y0, float x1, float y1, int mode);

// SampleFootprint with the unflagged colour bytes 0 (all four bytes under
// DraftSampling).
Bgra SampleFootprintChannels(const SummedAreaTable& table, float x0, float y0, float x1, float y1, int mode,
                             ChannelFlags flags);

// Average of the footprint under the fill mode, also where it reaches beyond
// the image: a footprint inside the image (0..W-1, 0..H-1), or in any mode but
// kFillBlack and kFillWrap, is SampleFootprint itself; otherwise it is cut at
// the border into up to nine pieces, black beyond it or wrapped around, whose
// averages are mixed by area (weights area / (total area + 0.00001), so an
// opaque wrapped footprint can come out with alpha 254). A zero-area footprint
// that is not inside is sampled at its (wrapped) centre. In Wrap mode an image
// narrower or lower than 2 gives the pixel under the centre, and a corner that
// is not finite puts that axis on the point 0; in Black mode such a corner
// gives transparent black.
Bgra AreaSample(const SummedAreaTable& table, float x0, float y0, float x1, float y1, int mode);

// AreaSample with the unflagged colour bytes 0 (all four bytes under
// DraftSampling).
Bgra AreaSampleChannels(const SummedAreaTable& table, float x0, float y0, float x1, float y1, int mode,
                        ChannelFlags flags);

// SampleFootprint of n footprints that share their rows: out[i] is
// SampleFootprint(table, x0[i], y0, x1[i], y1, mode), the same bytes, with
// the interpolated case four footprints at a time (one AVX2 lane each) where
// the processor has it. For passes that sample a row of footprints.
void SampleFootprintRow(const SummedAreaTable& table, const float* x0, const float* x1, float y0, float y1, int mode,
                        Bgra* out, int n);

// AreaSample of n footprints: out[i] is AreaSample(table, x0[i], y0[i],
// x1[i], y1[i], mode), the same bytes, the interpolated ones four at a time
// as in SampleFootprintRow.
void AreaSamples(const SummedAreaTable& table, const float* x0, const float* y0, const float* x1, const float* y1,
                 int mode, Bgra* out, int n);

// ---------------------------------------------------------------------------
// Inline definitions: the inside case is the hot path of every resampling pass.

namespace area_sampler_detail {

inline void Order(float& a, float& b) {
  if (b < a) {
    const float t = a;
    a = b;
    b = t;
  }
}

template <class T>
inline Bgra PackBytes(const T (&v)[4]) {
  static_assert(std::endian::native == std::endian::little);
  const auto byte = [](T c) { return static_cast<std::uint32_t>(ClampByte(c)); };
  return std::bit_cast<Bgra>(byte(v[0]) | byte(v[1]) << 8 | byte(v[2]) << 16 | byte(v[3]) << 24);
}

inline bool Finite(float x0, float y0, float x1, float y1) {
  return (x0 - x0) + (y0 - y0) + (x1 - x1) + (y1 - y1) == 0;  // NaN for any infinite or NaN corner
}

inline Bgra PixelBytes(const std::uint8_t* p) { return Bgra{p[0], p[1], p[2], p[3]}; }

// The vector forms below compute the four bytes of a pixel in four lanes,
// each lane doing exactly the scalar operations in the scalar order (the
// project builds without contraction), so that they give the same bytes.
#if defined(__SSE2__)

inline __m128i LoadPixel(const std::uint8_t* p) {
  std::int32_t word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
}

// Four int lanes of 0..255 as the bytes of a pixel.
inline Bgra StoreBytes(__m128i v) {
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
  return std::bit_cast<Bgra>(_mm_cvtsi128_si32(packed));
}

// ClampByte of four floats: max(0, v) (NaN gives 0), then min(255, .), truncated.
inline Bgra PackFloats(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255));
  return StoreBytes(_mm_cvttps_epi32(v));
}

// ClampByte of four doubles, two a register.
inline Bgra PackDoubles(__m128d lo, __m128d hi) {
  const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(255);
  lo = _mm_min_pd(_mm_max_pd(lo, zero), top);
  hi = _mm_min_pd(_mm_max_pd(hi, zero), top);
  return StoreBytes(_mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi)));
}

// Four unsigned 32-bit lanes as doubles, exactly: biased into the signed
// range, converted, and the bias added back.
inline void ToDoubles(__m128i v, __m128d& lo, __m128d& hi) {
  const __m128i biased = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
  const __m128d bias = _mm_set1_pd(2147483648.0);
  lo = _mm_add_pd(_mm_cvtepi32_pd(biased), bias);
  hi = _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(biased, 0x0E)), bias);
}

inline __m128i LoadEntry(const std::uint32_t* e) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(e)); }

#endif

// Bilinear sample of the source pixels at the centre (cx, cy), in table
// coordinates shifted by half a pixel.
inline Bgra Bilinear(const SummedAreaTable& t, float cx, float cy) {
  const int i = static_cast<int>(cx);
  const int j = static_cast<int>(cy);
  const float fx = cx - static_cast<float>(i);
  const float fy = cy - static_cast<float>(j);
  const std::uint8_t* p00 = t.Pixel(i, j);
  const std::uint8_t* p10 = t.Pixel(i + t.StepX(), j);
  const std::uint8_t* p01 = t.Pixel(i, j + t.StepY());
  const std::uint8_t* p11 = t.Pixel(i + t.StepX(), j + t.StepY());
#if defined(__SSE2__)
  const __m128i a = LoadPixel(p00), b = LoadPixel(p10), c = LoadPixel(p01), d = LoadPixel(p11);
  const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy);
  const __m128 top = _mm_add_ps(_mm_cvtepi32_ps(a), _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(b, a)), vx));
  const __m128 bottom = _mm_add_ps(_mm_cvtepi32_ps(c), _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(d, c)), vx));
  return PackFloats(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), vy)));
#else
  float v[4];
  for (int c = 0; c < 4; ++c) {
    const float top = p00[c] + (p10[c] - p00[c]) * fx;
    const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
    v[c] = top + (bottom - top) * fy;
  }
  return PackBytes(v);
#endif
}

// The table interpolated bilinearly at the four corners: the exact
// coverage-weighted sum over the footprint, divided by its area. The sixteen
// entries are taken relative to entry (i0, j0), which leaves small exact
// integers (sums over sub-rectangles next to the footprint) and cancels in the
// four-corner difference; they are the same in 32-bit and 64-bit sums.
struct Corners {
  int cols[3], rows[3];
  double wx[3], wy[3];
  int i0, j0;
};

inline Corners CornersOf(float x0, float y0, float x1, float y1) {
  const int i0 = static_cast<int>(x0), i1 = static_cast<int>(x1);
  const int j0 = static_cast<int>(y0), j1 = static_cast<int>(y1);
  const double fx0 = x0 - static_cast<float>(i0), fx1 = x1 - static_cast<float>(i1);
  const double fy0 = y0 - static_cast<float>(j0), fy1 = y1 - static_cast<float>(j1);
  // Column i0 has weight -(1 - fx0) and relative value 0.
  return Corners{{i0 + 1, i1, i1 + 1}, {j0 + 1, j1, j1 + 1}, {-fx0, 1 - fx1, fx1}, {-fy0, 1 - fy1, fy1}, i0, j0};
}

inline Bgra InterpolatedWide(const SummedAreaTable& t, const Corners& k, float area) {
  const std::uint64_t* base = t.WideEntry(k.i0, k.j0);
  double sum[4] = {0, 0, 0, 0};
  for (int r = 0; r < 3; ++r) {
    const std::uint64_t* left = t.WideEntry(k.i0, k.rows[r]);
    for (int q = 0; q < 3; ++q) {
      const std::uint64_t* e = t.WideEntry(k.cols[q], k.rows[r]);
      const std::uint64_t* top = t.WideEntry(k.cols[q], k.j0);
      const double w = k.wx[q] * k.wy[r];
      for (int c = 0; c < 4; ++c) sum[c] += w * static_cast<double>(e[c] - left[c] - top[c] + base[c]);
    }
  }
  for (double& v : sum) v /= area;
  return PackBytes(sum);
}

// The same for 32-bit sums, in vector lanes (AVX2 where the processor has it);
// out of line.
Bgra InterpolatedNarrow(const SummedAreaTable& t, float x0, float y0, float x1, float y1, float area);

inline Bgra Interpolated(const SummedAreaTable& t, float x0, float y0, float x1, float y1, float area) {
  return t.Narrow() ? InterpolatedNarrow(t, x0, y0, x1, y1, area) : InterpolatedWide(t, CornersOf(x0, y0, x1, y1), area);
}

// Mean of the whole pixels in columns o+1..n and rows tp+1..u, with x0 and y0
// truncated and x1 and y1 rounded, at least one column and one row.
inline Bgra WholePixels(const SummedAreaTable& t, float x0, float y0, float x1, float y1) {
  const int o = static_cast<int>(x0), tp = static_cast<int>(y0);
  const int n = std::max(o + 1, std::min(static_cast<int>(x1 + 0.5f), t.Width() - 1));
  const int u = std::max(tp + 1, std::min(static_cast<int>(y1 + 0.5f), t.Height() - 1));
  const double inv = 1.0 / (static_cast<double>(u - tp) * (n - o));
  if (t.Narrow()) {
#if defined(__SSE2__)
    const __m128i sum = _mm_add_epi32(_mm_sub_epi32(LoadEntry(t.NarrowEntry(n, u)), LoadEntry(t.NarrowEntry(n, tp))),
                                      _mm_sub_epi32(LoadEntry(t.NarrowEntry(o, tp)), LoadEntry(t.NarrowEntry(o, u))));
    __m128d lo, hi;
    ToDoubles(sum, lo, hi);
    const __m128d scale = _mm_set1_pd(inv);
    return PackDoubles(_mm_mul_pd(lo, scale), _mm_mul_pd(hi, scale));
#else
    const std::uint32_t *a = t.NarrowEntry(n, u), *b = t.NarrowEntry(n, tp);
    const std::uint32_t *c = t.NarrowEntry(o, u), *d = t.NarrowEntry(o, tp);
    double v[4];
    for (int k = 0; k < 4; ++k) v[k] = static_cast<double>(static_cast<std::uint32_t>(a[k] - b[k] - c[k] + d[k])) * inv;
    return PackBytes(v);
#endif
  }
  const std::uint64_t *a = t.WideEntry(n, u), *b = t.WideEntry(n, tp);
  const std::uint64_t *c = t.WideEntry(o, u), *d = t.WideEntry(o, tp);
  double v[4];
  for (int k = 0; k < 4; ++k) v[k] = static_cast<double>(a[k] - b[k] - c[k] + d[k]) * inv;
  return PackBytes(v);
}

// The footprint cut into pieces at the border; out of line, it is the rare case.
Bgra AreaSampleBorder(const SummedAreaTable& table, float x0, float y0, float x1, float y1, int mode);

inline Bgra Mask(Bgra p, ChannelFlags flags) {
  if (!flags.blue) p[0] = 0;
  if (!flags.green) p[1] = 0;
  if (!flags.red) p[2] = 0;
  return p;
}

}  // namespace area_sampler_detail

namespace area_sampler_detail {

// The corners sorted and clamped into 0..W-2.0001 and 0..H-2.0001; false
// when mode kFillBlack makes the footprint transparent black.
inline bool ClampCorners(const SummedAreaTable& t, float& x0, float& y0, float& x1, float& y1, int mode) {
  Order(x0, x1);
  Order(y0, y1);
  const float xmax = static_cast<float>(t.Width()) - 2.0001f;
  const float ymax = static_cast<float>(t.Height()) - 2.0001f;
  if (mode == kFillBlack && (!(x1 >= 0.0001f) || x0 > xmax || !(y1 >= 0.0001f) || y0 > ymax || !Finite(x0, y0, x1, y1)))
    return false;
  // Clamps written so that a NaN corner lands on 0.
  if (!(x0 >= 0)) x0 = 0;
  if (x0 > xmax) x0 = xmax;
  if (!(y0 >= 0)) y0 = 0;
  if (y0 > ymax) y0 = ymax;
  if (!(x1 >= x0)) x1 = x0;
  if (x1 > xmax) x1 = xmax;
  if (!(y1 >= y0)) y1 = y0;
  if (y1 > ymax) y1 = ymax;
  return true;
}

}  // namespace area_sampler_detail

inline Bgra SampleFootprint(const SummedAreaTable& t, float x0, float y0, float x1, float y1, int mode) {
  using namespace area_sampler_detail;
  if (!ClampCorners(t, x0, y0, x1, y1, mode)) return Bgra{0, 0, 0, 0};
  if (t.DraftSampling)
    return PixelBytes(t.Pixel(static_cast<int>((x0 + x1) / 2 + 0.5f), static_cast<int>((y0 + y1) / 2 + 0.5f)));
  const float area = (x1 - x0) * (y1 - y0);
  if (area <= 1) return Bilinear(t, (x0 + x1) / 2 + 0.5f, (y0 + y1) / 2 + 0.5f);
  if (area <= 100) return Interpolated(t, x0, y0, x1, y1, area);
  return WholePixels(t, x0, y0, x1, y1);
}

inline Bgra SampleFootprintChannels(const SummedAreaTable& t, float x0, float y0, float x1, float y1, int mode,
                                    ChannelFlags flags) {
  const Bgra p = SampleFootprint(t, x0, y0, x1, y1, mode);
  return t.DraftSampling ? p : area_sampler_detail::Mask(p, flags);
}

inline Bgra AreaSample(const SummedAreaTable& t, float x0, float y0, float x1, float y1, int mode) {
  using namespace area_sampler_detail;
  Order(x0, x1);
  Order(y0, y1);
  // Modes other than Black and Wrap duplicate the edges.
  if ((mode != kFillBlack && mode != kFillWrap) ||
      (x0 >= 0 && y0 >= 0 && x1 <= static_cast<float>(t.Width() - 1) && y1 <= static_cast<float>(t.Height() - 1)))
    return SampleFootprint(t, x0, y0, x1, y1, mode);
  return AreaSampleBorder(t, x0, y0, x1, y1, mode);
}

inline Bgra AreaSampleChannels(const SummedAreaTable& t, float x0, float y0, float x1, float y1, int mode,
                               ChannelFlags flags) {
  const Bgra p = AreaSample(t, x0, y0, x1, y1, mode);
  return t.DraftSampling ? p : area_sampler_detail::Mask(p, flags);
}

}  // namespace fx
