// Shifting a line of samples (a row of a map, a row of pixels, or a column
// taken row by row) by a fractional number of samples, by linear
// interpolation between neighbours, with a fill where the shifted content
// does not reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/bytes/clamp_byte.h"

namespace fx {

// Where output sample x of a shifted line comes from: wa * in[a] + wb * in[b],
// an index of kShiftFill standing for the fill value.
struct ShiftTap {
  int a, b;
  float wa, wb;
};
inline constexpr int kShiftFill = -1;

// The taps of a line of n samples whose content moves by `shift` samples
// (towards higher indices when positive). With k = trunc(shift) and
// f = |shift - k|:
//   shift >= 0: the first k outputs are the fill; then, when f != 0, one of
//     (1 - f) in[0] + f fill; then f in[x-k-1] + (1 - f) in[x-k];
//   shift < 0:  (1 - f) in[x+|k|] + f in[x+|k|+1] while both exist, then one
//     of (1 - f) in[n-1] + f fill, then the fill;
//   |k| >= n:   every output is the fill.
// With `duplicate` the fill is in[0] for a shift >= 0 and in[n-1] otherwise.
// A NaN shift counts as 0. No tap reads outside 0..n-1.
void MakeShiftTaps(int n, double shift, bool duplicate, ShiftTap* taps);

// Whether the taps of a line of n samples copy every sample as it is.
bool IsIdentityShift(const ShiftTap* taps, int n);

// One shifted sample: the float form for maps, the byte form (truncated)
// for pixels.
inline float Blend(float wa, float a, float wb, float b) { return wa * a + wb * b; }
inline std::uint8_t Blend(float wa, std::uint8_t a, float wb, std::uint8_t b) {
  return static_cast<std::uint8_t>(ClampByte(wa * static_cast<float>(a) + wb * static_cast<float>(b)));
}

// A line shifted along itself: out[x] from taps[x] over samples of
// `channels` values each (1 for a map, 4 for pixels); `fill` holds the
// channels of the fill. `in` and `out` must not overlap.
template <class T>
void ShiftAlong(const T* in, T* out, const ShiftTap* taps, int n, int channels, const T* fill) {
  const std::size_t c = static_cast<std::size_t>(channels);
  for (int x = 0; x < n; ++x) {
    const ShiftTap& t = taps[x];
    const T* a = t.a == kShiftFill ? fill : in + c * static_cast<std::size_t>(t.a);
    const T* b = t.b == kShiftFill ? fill : in + c * static_cast<std::size_t>(t.b);
    T* o = out + c * static_cast<std::size_t>(x);
    for (std::size_t i = 0; i < c; ++i) o[i] = Blend(t.wa, a[i], t.wb, b[i]);
  }
}

// One output row of a shift down the columns: every value of the row is
// wa * a + wb * b of the same places of the two source rows.
template <class T>
void BlendRows(const T* a, float wa, const T* b, float wb, T* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Blend(wa, a[i], wb, b[i]);
}

}  // namespace fx
