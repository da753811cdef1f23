// The largest or the smallest value of every window of 2h+1 positions along
// a line, each window clipped to the line (positions outside it are left
// out), in constant time per position whatever h: the line is cut into
// blocks of 2h+1 positions, each block gets its running extreme from the
// left and from the right, and every window spans at most two blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace unstep {

struct Largest {
  static constexpr std::uint8_t kNone = 0;  // an empty part of a window
  static std::uint8_t Of(std::uint8_t a, std::uint8_t b) { return std::max(a, b); }
};
struct Smallest {
  static constexpr std::uint8_t kNone = 255;
  static std::uint8_t Of(std::uint8_t a, std::uint8_t b) { return std::min(a, b); }
};

// The most lanes a line walks side by side.
inline constexpr int kMaxLanes = 64;

// One line with kLanes values a position (0: `lanes` of them).
template <class Extreme, int kLanes>
void WindowLine(std::uint8_t* line, std::ptrdiff_t stride, int n, int lanes, std::int64_t reach,
                std::uint8_t* from_right, std::uint8_t* from_left) {
  const int width = kLanes ? kLanes : lanes;
  // Positions p of the padded line: p - reach is the line's position, the
  // reach on either side holds nothing. The window of position i is the
  // padded block [i, i + block).
  const std::int64_t block = 2 * reach + 1;
  const std::int64_t padded = n + 2 * reach;
  std::uint8_t running[kMaxLanes] = {};
  // From the right: the extreme from p to the end of its block, kept for
  // p < n (the starts of the windows).
  for (std::int64_t start = 0; start < n; start += block) {
    for (int l = 0; l < width; ++l) running[l] = Extreme::kNone;
    for (std::int64_t p = std::min(start + block, reach + n) - 1; p >= start; --p) {
      if (p >= reach) {
        const std::uint8_t* v = line + (p - reach) * stride;
        for (int l = 0; l < width; ++l) running[l] = Extreme::Of(running[l], v[l]);
      }
      if (p < n) {
        std::uint8_t* kept = from_right + p * width;
        for (int l = 0; l < width; ++l) kept[l] = running[l];
      }
    }
  }
  // From the left: the extreme from the start of the block to p, kept for
  // p >= 2 * reach (the ends of the windows).
  std::int64_t in_block = 0;
  for (std::int64_t p = 0; p < padded; ++p, ++in_block) {
    if (in_block == block) in_block = 0;
    if (in_block == 0) {
      for (int l = 0; l < width; ++l) running[l] = Extreme::kNone;
    }
    if (p >= reach && p < reach + n) {
      const std::uint8_t* v = line + (p - reach) * stride;
      for (int l = 0; l < width; ++l) running[l] = Extreme::Of(running[l], v[l]);
    }
    if (p >= 2 * reach) {
      std::uint8_t* kept = from_left + (p - 2 * reach) * width;
      for (int l = 0; l < width; ++l) kept[l] = running[l];
    }
  }
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint8_t* out = line + i * stride;
    const std::uint8_t* right = from_right + i * width;
    const std::uint8_t* left = from_left + i * width;
    for (int l = 0; l < width; ++l) out[l] = Extreme::Of(right[l], left[l]);
  }
}

// One line of n positions, each holding `lanes` values side by side (1..
// kMaxLanes: several columns walked down together); position i's values
// are at line + i * stride. Each value is replaced by the extreme of its
// lane over positions i - h .. i + h within the line. h below 0 counts as
// 0; h beyond the line as the whole line. from_right and from_left hold
// n * lanes values each.
template <class Extreme>
void WindowExtremes(std::uint8_t* line, std::ptrdiff_t stride, int n, int lanes, std::int64_t h,
                    std::uint8_t* from_right, std::uint8_t* from_left) {
  if (n <= 0 || lanes <= 0) return;
  const std::int64_t reach = std::clamp<std::int64_t>(h, 0, n - 1);
  if (reach == 0) return;
  if (lanes == 1) return WindowLine<Extreme, 1>(line, stride, n, 1, reach, from_right, from_left);
  if (lanes == kMaxLanes) return WindowLine<Extreme, kMaxLanes>(line, stride, n, lanes, reach, from_right, from_left);
  WindowLine<Extreme, 0>(line, stride, n, std::min(lanes, kMaxLanes), reach, from_right, from_left);
}

}  // namespace unstep
