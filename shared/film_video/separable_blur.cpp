#include "shared/film_video/separable_blur.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace fx {
namespace {

// Output pixels are summed a tile at a time, weight by weight, so that each
// step adds one contiguous run of source bytes scaled by one weight.
constexpr int kTile = 64;

struct TileSum {
  int sum[4 * kTile];

  void Reset(int n) { std::fill(sum, sum + 4 * n, 0); }
  // Adds weight x the bytes of n pixels at src to the first n pixels. A whole
  // tile is a loop of fixed length, which the compiler vectorises.
  void Add(const std::uint8_t* src, int n, int weight) {
    if (n == kTile) {
      for (int i = 0; i < 4 * kTile; ++i) sum[i] += weight * src[i];
    } else {
      for (int i = 0; i < 4 * n; ++i) sum[i] += weight * src[i];
    }
  }
  void Store(std::uint8_t* out, int n, int shift, const ByteMap& bytes) const {
    if (bytes.to == kAllBytesInPlace.to) {
      if (n == kTile) {
        for (int i = 0; i < 4 * kTile; ++i) out[i] = static_cast<std::uint8_t>(sum[i] >> shift);
      } else {
        for (int i = 0; i < 4 * n; ++i) out[i] = static_cast<std::uint8_t>(sum[i] >> shift);
      }
      return;
    }
    for (int c = 0; c < 4; ++c) {
      const int to = bytes.to[c];
      if (to < 0) continue;
      for (int i = 0; i < n; ++i) out[4 * i + to] = static_cast<std::uint8_t>(sum[4 * i + c] >> shift);
    }
  }
};

// The kernel's taps for one output position along an extent of `length`
// pixels, with the taps beyond either edge added into that edge's weight.
class FoldedTaps {
 public:
  explicit FoldedTaps(const DefocusKernel& kernel)
      : taps_(kernel.taps), half_(static_cast<int>(kernel.taps.size()) / 2), prefix_(kernel.taps.size() + 1, 0) {
    for (std::size_t t = 0; t < taps_.size(); ++t) prefix_[t + 1] = prefix_[t] + taps_[t];
  }

  int Half() const { return half_; }
  int Count() const { return static_cast<int>(taps_.size()); }
  int Tap(int t) const { return taps_[t]; }

  // Calls add(source index, weight) for the source pixels of position p,
  // each index once.
  template <class Add>
  void ForEach(int p, int length, Add add) const {
    const int n = Count();
    const long lo = static_cast<long>(p) - half_;  // the source index of tap 0
    if (length == 1) {
      add(0, prefix_[n]);
      return;
    }
    // Taps on index 0 or before it: t < 1 - lo; on index length-1 or after
    // it: t >= length-1 - lo; in between, one tap per index.
    const int inner_begin = static_cast<int>(std::clamp<long>(1 - lo, 0, n));
    const int inner_end = static_cast<int>(std::clamp<long>(length - 1 - lo, 0, n));
    if (inner_begin > 0) add(0, prefix_[inner_begin]);
    for (int t = inner_begin; t < inner_end; ++t) add(static_cast<int>(lo + t), taps_[t]);
    if (inner_end < n) add(length - 1, prefix_[n] - prefix_[std::max(inner_begin, inner_end)]);
  }

 private:
  const std::vector<int>& taps_;
  int half_;
  std::vector<int> prefix_;
};

}  // namespace

void BlurAlongRows(const DefocusKernel& kernel, ConstPixelPlane src, PixelPlane dst, int row_begin, int row_end,
                   ByteMap bytes, const AbortTest& aborted) {
  const FoldedTaps taps(kernel);
  const int w = src.width;
  const int half = taps.Half();
  const int n = taps.Count();
  // Columns whose taps all fall inside the row.
  const int inner_begin = std::min(half, w);
  const int inner_end = std::max(inner_begin, w - half);
  TileSum tile;
  for (int y = std::max(row_begin, 0); y < std::min(row_end, src.height); ++y) {
    if (aborted()) return;
    const std::uint8_t* row = src.Row(y);
    std::uint8_t* out = dst.Row(y);
    const auto folded = [&](int x) {
      tile.Reset(1);
      taps.ForEach(x, w, [&](int i, int weight) { tile.Add(row + 4 * i, 1, weight); });
      tile.Store(out + 4 * x, 1, kernel.shift, bytes);
    };
    for (int x = 0; x < inner_begin; ++x) folded(x);
    for (int x0 = inner_begin; x0 < inner_end; x0 += kTile) {
      const int count = std::min(kTile, inner_end - x0);
      tile.Reset(count);
      for (int t = 0; t < n; ++t) tile.Add(row + 4 * (x0 - half + t), count, taps.Tap(t));
      tile.Store(out + 4 * x0, count, kernel.shift, bytes);
    }
    for (int x = inner_end; x < w; ++x) folded(x);
  }
}

void BlurAlongColumns(const DefocusKernel& kernel, ConstPixelPlane src, PixelPlane dst, int column_begin,
                      int column_end, ByteMap bytes, const AbortTest& aborted) {
  const FoldedTaps taps(kernel);
  const int begin = std::max(column_begin, 0);
  const int end = std::min(column_end, src.width);
  if (begin >= end) return;
  TileSum tile;
  for (int y = 0; y < src.height; ++y) {
    if (aborted()) return;
    for (int x0 = begin; x0 < end; x0 += kTile) {
      const int count = std::min(kTile, end - x0);
      tile.Reset(count);
      taps.ForEach(y, src.height, [&](int i, int weight) { tile.Add(src.Pixel(x0, i), count, weight); });
      tile.Store(dst.Pixel(x0, y), count, kernel.shift, bytes);
    }
  }
}

}  // namespace fx
