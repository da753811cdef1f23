// Resampling of an image through a coordinate map: the second pass of the
// operators that distort a picture. Their first pass writes a SourceMap, the
// source position of every output pixel; MapResample turns the positions of
// each output pixel's neighbourhood into a footprint rectangle and averages
// the source over it with AreaSample, so that stretched regions are
// interpolated and squeezed ones averaged instead of aliased.
//
// A pass, in the operator:
//   band k (all bands at once):   MapResample(params, band.begin, band.end, aborted);
//   after DoMultiProcess, on the calling thread, when not aborted:
//                                 FinishMapResample(params);
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "host/object.h"
#include "shared/area_sampler/area_sampler.h"

namespace fx {

// Two float planes of width x height values, row-major: for output pixel
// (column j, row i), X holds the source column and Y the source row, in the
// footprint coordinates of the area sampler.
class SourceMap {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  float* XRow(int i) { return x_.get() + static_cast<std::size_t>(i) * width_; }
  float* YRow(int i) { return y_.get() + static_cast<std::size_t>(i) * width_; }
  const float* XRow(int i) const { return x_.get() + static_cast<std::size_t>(i) * width_; }
  const float* YRow(int i) const { return y_.get() + static_cast<std::size_t>(i) * width_; }

 private:
  friend std::unique_ptr<SourceMap> MakeSourceMap(int width, int height);
  SourceMap() = default;

  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<float[]> x_;
  std::unique_ptr<float[]> y_;
};

// Uninitialised planes; null when a side is below 1 or memory runs out.
std::unique_ptr<SourceMap> MakeSourceMap(int width, int height);

// Bytes of a pixel as a mask over its little-endian 32-bit word.
inline constexpr std::uint32_t kAllBytes = 0xFFFFFFFF;
inline constexpr std::uint32_t kColourBytes = 0x00FFFFFF;  // blue, green, red; alpha kept
inline constexpr std::uint32_t kNoBytes = 0;

// Where a map value that is NaN or infinite is taken from: beyond every
// image, left of and above it.
inline constexpr float kOutsidePosition = -1e6f;
static_assert(-kOutsidePosition > Image::kMaxSide);

struct MapResampleParams {
  const SummedAreaTable* table = nullptr;  // of the source image
  const SourceMap* map = nullptr;          // as large as the source
  Image* output = nullptr;                 // as large as the source
  int fill_mode = kFillDuplicateEdges;     // FillMode of AreaSample
  // Added to every Y value. With 0 an identity map shows source row i + 1 at
  // output row i (a unit footprint [a, a + 1] is pixel a + 1); with -1 every
  // pixel of an identity map resamples itself.
  float row_offset = 0;
  // Colour bytes sampled and written; alpha always is. Bytes not written keep
  // what the output held.
  ChannelFlags channels{true, true, true};
  // Bytes that the edge columns take from their neighbours after each row.
  std::uint32_t edge_bytes = kAllBytes;
  // The columns whose X values span the footprint of column j: j-1 and j
  // (0), or j and j+1 (1), the columns of the Y values.
  int x_column_shift = 0;
};

// Leaves the sampled pixel as it is.
struct Unshaded {
  Bgra operator()(Bgra sampled, int /*row*/, int /*column*/) const { return sampled; }
};

// Renders the rows [row_begin, row_end) of the output except its bottom row.
// Inner pixel (j, i), 1 <= j <= W-2, is the AreaSample of the footprint
//   x: least to greatest X at columns j-1 and j of rows i and i+1 (columns
//      j and j+1 with x_column_shift 1),
//   y: least to greatest Y at columns j and j+1 of rows i and i+1, plus
//      row_offset,
// (a map value that is NaN or infinite counting as kOutsidePosition),
// passed through shade(pixel, i, j) before it is stored; then columns 0 and
// W-1 take the edge bytes of columns 1 and W-2. An image narrower than 3 or
// lower than 2 pixels has no inner pixels: its rows are copied from the
// source. `aborted` is asked before each row; the rows stop when it answers
// true. Bands of one pass may run at once on disjoint row ranges.
template <class Shade = Unshaded>
void MapResample(const MapResampleParams& p, int row_begin, int row_end, const std::function<bool()>& aborted,
                 Shade shade = {});

// After every band of the pass, on the calling thread: the bottom row becomes
// a copy of the row above it (whole pixels). Leave it out when the pass was
// aborted.
void FinishMapResample(const MapResampleParams& p);

// ---------------------------------------------------------------------------

namespace map_resample_detail {

static_assert(std::endian::native == std::endian::little, "pixel masks are little-endian words");

// The bytes of the output that a pass writes: alpha and the flagged colours.
constexpr std::uint32_t WrittenBytes(ChannelFlags c) {
  return 0xFF000000u | (c.red ? 0x00FF0000u : 0) | (c.green ? 0x0000FF00u : 0) | (c.blue ? 0x000000FFu : 0);
}

// Stores the masked bytes of `word` into the pixel at `to`.
inline void StoreMasked(std::uint8_t* to, std::uint32_t word, std::uint32_t mask) {
  std::uint32_t old;
  std::memcpy(&old, to, 4);
  old = (old & ~mask) | (word & mask);
  std::memcpy(to, &old, 4);
}

inline void CopyMasked(std::uint8_t* to, const std::uint8_t* from, std::uint32_t mask) {
  std::uint32_t word;
  std::memcpy(&word, from, 4);
  StoreMasked(to, word, mask);
}

inline float Sanitised(float v) { return v - v == 0 ? v : kOutsidePosition; }

// The rows of a source too small for inner pixels, copied.
void CopySourceRows(const MapResampleParams& p, int row_begin, int row_end, const std::function<bool()>& aborted);

}  // namespace map_resample_detail

template <class Shade>
void MapResample(const MapResampleParams& p, int row_begin, int row_end, const std::function<bool()>& aborted,
                 Shade shade) {
  using namespace map_resample_detail;
  const int width = p.output->Width;
  const int height = p.output->Height;
  if (width < 3 || height < 2) return CopySourceRows(p, row_begin, row_end, aborted);
  const std::uint32_t written = WrittenBytes(p.channels);
  const int stop = std::min(row_end, height - 1);
  for (int i = std::max(row_begin, 0); i < stop; ++i) {
    if (aborted()) return;
    const float* x_top = p.map->XRow(i) + p.x_column_shift;
    const float* x_bottom = p.map->XRow(i + 1) + p.x_column_shift;
    const float* y_top = p.map->YRow(i);
    const float* y_bottom = p.map->YRow(i + 1);
    std::uint8_t* out = p.output->Rows[i];
    // The footprints of a run of the row, then their averages together.
    constexpr int kRun = 256;
    float fx0[kRun], fy0[kRun], fx1[kRun], fy1[kRun];
    Bgra sampled[kRun];
    for (int first = 1; first < width - 1; first += kRun) {
      const int n = std::min(kRun, width - 1 - first);
      for (int m = 0; m < n; ++m) {
        const int j = first + m;
        float xa = x_top[j - 1], xb = x_top[j], xc = x_bottom[j - 1], xd = x_bottom[j];
        float ya = y_top[j], yb = y_top[j + 1], yc = y_bottom[j], yd = y_bottom[j + 1];
        // Any NaN or infinity makes the sum NaN.
        if (!((xa - xa) + (xb - xb) + (xc - xc) + (xd - xd) + (ya - ya) + (yb - yb) + (yc - yc) + (yd - yd) == 0)) {
          xa = Sanitised(xa), xb = Sanitised(xb), xc = Sanitised(xc), xd = Sanitised(xd);
          ya = Sanitised(ya), yb = Sanitised(yb), yc = Sanitised(yc), yd = Sanitised(yd);
        }
        fx0[m] = std::min(std::min(xa, xb), std::min(xc, xd));
        fx1[m] = std::max(std::max(xa, xb), std::max(xc, xd));
        fy0[m] = std::min(std::min(ya, yb), std::min(yc, yd)) + p.row_offset;
        fy1[m] = std::max(std::max(ya, yb), std::max(yc, yd)) + p.row_offset;
      }
      AreaSamples(*p.table, fx0, fy0, fx1, fy1, p.fill_mode, sampled, n);
      for (int m = 0; m < n; ++m) {
        const int j = first + m;
        const Bgra pixel = shade(sampled[m], i, j);
        StoreMasked(out + 4 * static_cast<std::size_t>(j), std::bit_cast<std::uint32_t>(pixel), written);
      }
    }
    CopyMasked(out + 4 * static_cast<std::size_t>(width - 1), out + 4 * static_cast<std::size_t>(width - 2),
               p.edge_bytes);
    CopyMasked(out, out + 4, p.edge_bytes);
  }
}

}  // namespace fx
