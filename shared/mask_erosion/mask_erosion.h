// Erosion of a byte mask held in one byte of each pixel, using two further
// bytes of the pixel as scratch: along every line, each value becomes the
// smallest of itself, the mean of the n values ending at it and the mean of
// the n values starting at it. Values beyond the ends count as 0 while the
// divisor stays n, so the mask's edges erode too.
#pragma once

#include <algorithm>
#include <cstdint>

namespace fx {

// The bytes of a pixel that the erosion uses: the mask value, then the
// trailing and the leading mean (which hold the last line pass's means
// afterwards).
inline constexpr int kErodeValue = 2;
inline constexpr int kErodeTrailing = 1;
inline constexpr int kErodeLeading = 0;

// One line of `length` pixels; at(j) gives the j-th pixel's bytes. Both
// means come from the values as they stand; then each value becomes the
// smallest of the three.
template <typename At>
void ErodeLine(int length, int n, At at) {
  std::int64_t sum = 0;
  for (int j = 0; j < length; ++j) {
    sum += at(j)[kErodeValue];
    if (j >= n) sum -= at(j - n)[kErodeValue];
    at(j)[kErodeTrailing] = static_cast<std::uint8_t>(sum / n);
  }
  sum = 0;
  for (int j = length - 1; j >= 0; --j) {
    sum += at(j)[kErodeValue];
    if (j + n < length) sum -= at(j + n)[kErodeValue];
    at(j)[kErodeLeading] = static_cast<std::uint8_t>(sum / n);
  }
  for (int j = 0; j < length; ++j) {
    std::uint8_t* p = at(j);
    p[kErodeValue] = std::min({p[kErodeValue], p[kErodeTrailing], p[kErodeLeading]});
  }
}

// Erodes the rows, then the columns, of a width x height mask; pixel(x, y)
// gives a pixel's bytes. n is first held to width / 2, and nothing happens
// when it is then below 2. aborted() is asked before each row and each
// column; the result is false when it ended the erosion.
template <typename PixelAt, typename AbortFn>
bool ErodeMask(int width, int height, int n, PixelAt pixel, AbortFn aborted) {
  n = std::min(n, width / 2);
  if (n < 2) return true;
  for (int y = 0; y < height; ++y) {
    if (aborted()) return false;
    ErodeLine(width, n, [&pixel, y](int x) { return pixel(x, y); });
  }
  for (int x = 0; x < width; ++x) {
    if (aborted()) return false;
    ErodeLine(height, n, [&pixel, x](int y) { return pixel(x, y); });
  }
  return true;
}

template <typename PixelAt>
void ErodeMask(int width, int height, int n, PixelAt pixel) {
  ErodeMask(width, height, n, pixel, [] { return false; });
}

}  // namespace fx
