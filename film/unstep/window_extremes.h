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

// Windows up to this many values are scanned directly along a row.
inline constexpr std::int64_t kDirectBlock = 17;

// Room that RowWindowExtremes needs for a row of n values.
inline std::size_t RowRoom(int n, std::int64_t h) {
  if (n <= 0) return 0;
  const std::int64_t reach = std::clamp<std::int64_t>(h, 0, n - 1);
  const std::int64_t block = 2 * reach + 1;
  const std::int64_t padded = (n + 2 * reach + block - 1) / block * block;
  return 4 * static_cast<std::size_t>(padded);
}

// Both extremes of a row of n values at once, in place: high[i] becomes the
// largest of high over positions i - h .. i + h within the row, low[i] the
// smallest of low. The row is padded with values that never win, so that
// the block walks run without tests. scratch holds RowRoom(n, h) bytes.
inline void RowWindowExtremes(std::uint8_t* high, std::uint8_t* low, int n, std::int64_t h, std::uint8_t* scratch) {
  if (n <= 0) return;
  const std::int64_t reach = std::clamp<std::int64_t>(h, 0, n - 1);
  if (reach == 0) return;
  const std::int64_t block = 2 * reach + 1;
  const std::size_t padded = RowRoom(n, h) / 4;
  // The padded rows, turned into their running extremes from the right
  // within each block; beside each, the running extremes from the left.
  std::uint8_t* right_high = scratch;
  std::uint8_t* left_high = right_high + padded;
  std::uint8_t* right_low = left_high + padded;
  std::uint8_t* left_low = right_low + padded;
  std::fill(right_high, right_high + padded, Largest::kNone);
  std::fill(right_low, right_low + padded, Smallest::kNone);
  std::copy(high, high + n, right_high + reach);
  std::copy(low, low + n, right_low + reach);
  if (block <= kDirectBlock) {
    // Short windows: each extreme taken over the window's values directly,
    // one offset at a time along the whole row.
    std::copy(right_high, right_high + n, left_high);
    std::copy(right_low, right_low + n, left_low);
    for (std::int64_t d = 1; d < block; ++d) {
      const std::uint8_t* next_high = right_high + d;
      const std::uint8_t* next_low = right_low + d;
      for (int i = 0; i < n; ++i) {
        left_high[i] = std::max(left_high[i], next_high[i]);
        left_low[i] = std::min(left_low[i], next_low[i]);
      }
    }
    std::copy(left_high, left_high + n, high);
    std::copy(left_low, left_low + n, low);
    return;
  }
  for (std::size_t start = 0; start < padded; start += static_cast<std::size_t>(block)) {
    const std::size_t end = start + static_cast<std::size_t>(block);
    std::uint8_t most = Largest::kNone, least = Smallest::kNone;
    for (std::size_t p = start; p < end; ++p) {
      most = std::max(most, right_high[p]);
      least = std::min(least, right_low[p]);
      left_high[p] = most;
      left_low[p] = least;
    }
    most = Largest::kNone;
    least = Smallest::kNone;
    for (std::size_t p = end; p-- > start;) {
      most = right_high[p] = std::max(most, right_high[p]);
      least = right_low[p] = std::min(least, right_low[p]);
    }
  }
  const std::size_t span = 2 * static_cast<std::size_t>(reach);
  for (int i = 0; i < n; ++i) {
    high[i] = std::max(right_high[i], left_high[i + span]);
    low[i] = std::min(right_low[i], left_low[i + span]);
  }
}

}  // namespace unstep
