/*
 * Precomputes where each output sample comes from, so one set of taps serves every row or column
 * shifted by the same amount.
 */
#include "disintegration/smear/shift_line.h"

#include <cmath>

namespace fx {

void MakeShiftTaps(int n, double shift, bool duplicate, ShiftTap* taps) {
  if (n < 1) return;
  if (std::isnan(shift)) shift = 0;
  const bool forward = shift >= 0;
  const int fill = duplicate ? (forward ? 0 : n - 1) : kShiftFill;
  const ShiftTap filled{fill, fill, 1, 0};
  // Compared before any conversion: a shift of the line's length or more,
  // infinite ones included, leaves nothing of the content.
  if (!(std::fabs(shift) < n)) {
    for (int x = 0; x < n; ++x) taps[x] = filled;
    return;
  }
  // Truncates towards zero: -1.25 gives k = -1 and f = 0.25. The range check above keeps the cast
  // defined.
  const int k = static_cast<int>(shift);
  const float f = static_cast<float>(std::fabs(shift - k));
  if (forward) {
    int x = 0;
    for (; x < k; ++x) taps[x] = filled;
    if (f != 0) {
      taps[x] = ShiftTap{0, fill, 1 - f, f};
      for (++x; x < n; ++x) taps[x] = ShiftTap{x - k - 1, x - k, f, 1 - f};
    } else {
      for (; x < n; ++x) taps[x] = ShiftTap{x - k, x - k, 1, 0};
    }
    return;
  }
  const int m = -k;
  int x = 0;
  for (; x + m + 1 < n; ++x) taps[x] = ShiftTap{x + m, x + m + 1, 1 - f, f};
  // Since m < n, x is n - 1 - m here, at least 0. For n = 4, shift -1.25, this is taps[2].
  taps[x++] = ShiftTap{n - 1, fill, 1 - f, f};
  for (; x < n; ++x) taps[x] = filled;
}

bool IsIdentityShift(const ShiftTap* taps, int n) {
  for (int x = 0; x < n; ++x) {
    // b is not compared, as its weight is 0.
    if (taps[x].a != x || taps[x].wa != 1 || taps[x].wb != 0) return false;
  }
  return true;
}

}  // namespace fx
