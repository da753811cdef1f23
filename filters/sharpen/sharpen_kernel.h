// The Sharpen operator's blur: a square window of integer Gaussian-like
// weights, and the window sums of the four bytes of each pixel of a row.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/object.h"

namespace fx {

struct SharpenKernel {
  int n = 0;                 // side, 2r - 1; the centre tap is (r - 1, r - 1)
  std::vector<int> weights;  // n x n, row by row
  std::int64_t sum = 0;      // D, the sum of all weights
};

// The weight at (di, dj) from the centre for radius r >= 1: floor(256 w)
// with w = exp(-0.347 d^2) as a float and d the tap's distance from the
// centre over r, times 2.5. It depends on di^2 + dj^2 alone and never grows
// with it.
int SharpenWeight(int r, int di, int dj);

// The weights of radius r >= 1 (SharpenWeight over the window). The window
// is not separable (the floor breaks it). Throws std::bad_alloc when the
// weights cannot be allocated.
SharpenKernel MakeSharpenKernel(int r);

// D of radius r without the window: the sum of SharpenWeight over it.
std::int64_t SharpenWeightSum(int r);

// The sharpened byte: Power x (p - blur) + p in float, the half added in
// double, truncated and clamped to 0..255.
inline std::uint8_t SharpenByte(int v, int blur, float power) {
  const double sharpened = static_cast<double>(power * static_cast<float>(v - blur) + static_cast<float>(v)) + 0.5;
  return sharpened >= 255 ? 255 : sharpened > 0 ? static_cast<std::uint8_t>(sharpened) : 0;
}

// S / D for 0 <= S < 2^44, 1 <= D and a quotient within int, exactly,
// without a division:
// (S + 1/2) / D lies at least 1/(2D) from every integer, far more than the
// rounding of a double product with 1 / D can move it.
struct SharpenDivisor {
  explicit SharpenDivisor(std::int64_t d) : reciprocal(1.0 / static_cast<double>(d)) {}
  int Of(std::uint64_t s) const { return static_cast<int>((static_cast<double>(s) + 0.5) * reciprocal); }
  double reciprocal;
};

// The sharpened bytes of a run: out[i] = SharpenByte(in[i], sums[i] / D,
// power) for i < count, 0 <= sums[i] < 2^31, several at once in vector lanes
// (AVX2 where the processor has it) with the same arithmetic.
void SharpenBytes(const std::uint8_t* in, const std::int32_t* sums, const SharpenDivisor& d, float power,
                  std::uint8_t* out, std::size_t count);

// S = the sum of weight x byte over the window centred on each pixel, the
// taps outside the image left out, for all four bytes of a row at once
// (entry 4x + c). One per band: it holds the band's scratch row. The window
// is symmetric about its centre, so the two image rows of a weight row are
// added first, then the two columns of each weight.
class WindowSums {
 public:
  // Throws std::bad_alloc when the scratch row cannot be allocated. The
  // kernel and the image must outlive it.
  WindowSums(const SharpenKernel& kernel, const Image& image);

  // True when S can pass 32 bits (255 D does): the 64-bit Row is needed.
  bool Wide() const { return 255 * kernel_.sum > INT32_MAX; }

  // The sums of row y into sums[0 .. 4 width). False, with the sums
  // unfinished, when abort was raised meanwhile. The 32-bit sums add two
  // taps at a time in vector lanes (AVX2 where the processor has it).
  bool Row(int y, std::int32_t* sums, const std::atomic<int>& abort);
  bool Row(int y, std::int64_t* sums, const std::atomic<int>& abort);

 private:
  // The image rows of weight row m for output row y, added into pair; false
  // when neither lies in the image.
  bool AddedRows(int y, int m, std::uint16_t* pair) const;

  const SharpenKernel& kernel_;
  const Image& image_;
  int reach_;                         // farthest column offset that can meet the image
  std::vector<std::uint16_t> added_;  // two image rows added, with zero margins of reach_ + 1 pixels
  int pairs_ = 0;                     // column distances 0 .. reach_ in pairs
  std::vector<std::int32_t> packed_;  // per weight row, the pairs' weights as two int16
  std::vector<std::int32_t> acc_;     // the 32-bit sums in blocks of lanes
};

}  // namespace fx
