/*
 * Tabulates one sine per column and one per row, so that a row of heights costs one multiplication
 * and one addition per pixel. BuildRippleTables has to succeed first, since RippleHeightRow reads
 * both tables without a check.
 */
#include "nature/ripple/ripple_waves.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace fx {

namespace {

// 0.5 amplitude sin(2 pi (k step frequency + phase)) for k in 0..count-1;
// null when it cannot be allocated.
std::unique_ptr<float[]> SineTable(int count, float step, float frequency, float phase, float amplitude) {
  constexpr double kTwoPi = 6.283185307179586;
  std::unique_ptr<float[]> table(new (std::nothrow) float[static_cast<std::size_t>(count)]);
  if (!table) return nullptr;
  for (int k = 0; k < count; ++k) {
    const float turns = static_cast<float>(k) * step * frequency + phase;
    // Each table peaks at half its amplitude, so with both amplitudes at 1 the product stays
    // within -0.25..0.25 and the heights within 0.25..0.75.
    table[k] = static_cast<float>(std::sin(static_cast<double>(turns) * kTwoPi)) * amplitude * 0.5f;
  }
  return table;
}

}  // namespace

bool BuildRippleTables(RippleParams& p) {
  p.x_table = SineTable(p.width, p.inv_width, p.fx, p.px, p.ax);
  // Skipped when the first table failed, so a null y_table stands for either failure.
  p.y_table = p.x_table ? SineTable(p.height, p.inv_height, p.fy, p.py, p.ay) : nullptr;
  if (p.y_table) return true;
  p.x_table.reset();
  return false;
}

void RippleHeightRow(const RippleParams& p, int i, float* heights) {
  // Row -1 reads row 0 and row H reads row H - 1.
  const float y = p.y_table[std::clamp(i, 0, p.height - 1)];
  const float* x_table = p.x_table.get();
  for (int x = 0; x < p.width; ++x) heights[x] = x_table[x] * y + 0.5f;
}

}  // namespace fx
