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
#include <memory>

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
// per byte, the sum over all pixels (i, j) with i <= x and j <= y. Sums are
// 64-bit so that every footprint of every image is exact.
class SummedAreaTable {
 public:
  // One table entry, bytes in image order (blue, green, red, alpha).
  using Entry = std::array<std::uint64_t, 4>;

  // Largest width or height accepted: coordinates stay exact in a float.
  static constexpr int kMaxSide = 1 << 23;

  int Width() const { return width_; }
  int Height() const { return height_; }
  const Entry& At(int x, int y) const { return sums_[static_cast<std::size_t>(y) * width_ + x]; }
  const std::uint8_t* Pixel(int x, int y) const { return rows_[y] + 4 * static_cast<std::size_t>(x); }
  // Step to the next column or row: 1, or 0 for an image one pixel wide or
  // high, whose pixel is its own neighbour.
  int StepX() const { return step_x_; }
  int StepY() const { return step_y_; }

  // Nearest-pixel lookup in place of every footprint average, for quick
  // previews. Belongs to this table, so to the render that built it; set it on
  // the calling thread before the passes.
  bool DraftSampling = false;

 private:
  friend std::unique_ptr<SummedAreaTable> BuildSummedAreaTable(const std::uint8_t* const* rows, int width, int height);
  SummedAreaTable() = default;

  int width_ = 0;
  int height_ = 0;
  int step_x_ = 0;
  int step_y_ = 0;
  const std::uint8_t* const* rows_ = nullptr;  // the source image, kept for the small and draft cases
  std::unique_ptr<Entry[]> sums_;
};

// The table of an image given by its row pointers (row y starts at rows[y],
// 4 bytes a pixel: blue, green, red, alpha). The rows must outlive the table.
// Null when memory runs out or the size is not 1..kMaxSide on both axes.
std::unique_ptr<SummedAreaTable> BuildSummedAreaTable(const std::uint8_t* const* rows, int width, int height);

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
  float v[4];
  for (int c = 0; c < 4; ++c) {
    const float top = p00[c] + (p10[c] - p00[c]) * fx;
    const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
    v[c] = top + (bottom - top) * fy;
  }
  return PackBytes(v);
}

// The table interpolated bilinearly at the four corners: the exact
// coverage-weighted sum over the footprint, divided by its area. The sixteen
// entries are taken relative to entry (i0, j0), which leaves small exact
// integers (sums over sub-rectangles next to the footprint) and cancels in the
// four-corner difference.
inline Bgra Interpolated(const SummedAreaTable& t, float x0, float y0, float x1, float y1, float area) {
  const int i0 = static_cast<int>(x0), i1 = static_cast<int>(x1);
  const int j0 = static_cast<int>(y0), j1 = static_cast<int>(y1);
  const double fx0 = x0 - static_cast<float>(i0), fx1 = x1 - static_cast<float>(i1);
  const double fy0 = y0 - static_cast<float>(j0), fy1 = y1 - static_cast<float>(j1);
  const int cols[3] = {i0 + 1, i1, i1 + 1};
  const int rows[3] = {j0 + 1, j1, j1 + 1};
  const double wx[3] = {-fx0, 1 - fx1, fx1};  // column i0 has weight -(1 - fx0) and relative value 0
  const double wy[3] = {-fy0, 1 - fy1, fy1};
  const SummedAreaTable::Entry& base = t.At(i0, j0);
  double sum[4] = {0, 0, 0, 0};
  for (int r = 0; r < 3; ++r) {
    const SummedAreaTable::Entry& left = t.At(i0, rows[r]);
    for (int q = 0; q < 3; ++q) {
      const SummedAreaTable::Entry& e = t.At(cols[q], rows[r]);
      const SummedAreaTable::Entry& top = t.At(cols[q], j0);
      const double w = wx[q] * wy[r];
      for (int c = 0; c < 4; ++c) sum[c] += w * static_cast<double>(e[c] - left[c] - top[c] + base[c]);
    }
  }
  for (double& v : sum) v /= area;
  return PackBytes(sum);
}

// Mean of the whole pixels in columns o+1..n and rows tp+1..u, with x0 and y0
// truncated and x1 and y1 rounded, at least one column and one row.
inline Bgra WholePixels(const SummedAreaTable& t, float x0, float y0, float x1, float y1) {
  const int o = static_cast<int>(x0), tp = static_cast<int>(y0);
  const int n = std::max(o + 1, std::min(static_cast<int>(x1 + 0.5f), t.Width() - 1));
  const int u = std::max(tp + 1, std::min(static_cast<int>(y1 + 0.5f), t.Height() - 1));
  const double inv = 1.0 / (static_cast<double>(u - tp) * (n - o));
  const SummedAreaTable::Entry& a = t.At(n, u);
  const SummedAreaTable::Entry& b = t.At(n, tp);
  const SummedAreaTable::Entry& c = t.At(o, u);
  const SummedAreaTable::Entry& d = t.At(o, tp);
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

inline Bgra SampleFootprint(const SummedAreaTable& t, float x0, float y0, float x1, float y1, int mode) {
  using namespace area_sampler_detail;
  Order(x0, x1);
  Order(y0, y1);
  const float xmax = static_cast<float>(t.Width()) - 2.0001f;
  const float ymax = static_cast<float>(t.Height()) - 2.0001f;
  if (mode == kFillBlack && (!(x1 >= 0.0001f) || x0 > xmax || !(y1 >= 0.0001f) || y0 > ymax || !Finite(x0, y0, x1, y1)))
    return Bgra{0, 0, 0, 0};
  // Clamps written so that a NaN corner lands on 0.
  if (!(x0 >= 0)) x0 = 0;
  if (x0 > xmax) x0 = xmax;
  if (!(y0 >= 0)) y0 = 0;
  if (y0 > ymax) y0 = ymax;
  if (!(x1 >= x0)) x1 = x0;
  if (x1 > xmax) x1 = xmax;
  if (!(y1 >= y0)) y1 = y0;
  if (y1 > ymax) y1 = ymax;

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
