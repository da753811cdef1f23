// Gaussian blur taps shared by the blurring operators: integer taps for
// blurs that end in a shift, float taps for blurs in floating point.
#pragma once

#include <optional>
#include <vector>

namespace fx {

// Integer taps of a Gaussian of radius r (sigma r/3, half-width ceil(r)),
// scaled so that they sum to exactly 1 << shift: a blurred value is the
// weighted sum shifted right by shift.
struct DefocusKernel {
  std::vector<int> taps;  // odd count, symmetric; the centre is taps[taps.size() / 2]
  int total = 0;          // 1 << shift
  int shift = 0;
};

// Largest radius MakeDefocusKernel builds: its taps then sum to less than
// 2^23, so a sum of taps times bytes stays within a 32-bit int.
constexpr float kMaxDefocusRadius = 32768;

// A radius below 0.01 (or not a number) counts as 0.01, one above
// kMaxDefocusRadius as that. Empty when memory runs out.
std::optional<DefocusKernel> MakeDefocusKernel(float r);

// Largest radius MakeSmoothingKernel builds (2 * 32768 + 1 taps at most).
constexpr float kMaxSmoothingRadius = 32768;

// Float taps of a Gaussian of radius r (sigma r/3, half-width ceil(r)) for
// blurs in floating point: the taps above 0.00001 (of a peak of 1), in order,
// divided by their sum. The count is odd and the centre is taps[size / 2].
// A radius below 0.01 (or not a number) counts as 0.01, one above
// kMaxSmoothingRadius as that. Empty when memory runs out.
std::optional<std::vector<float>> MakeSmoothingKernel(float r);

}  // namespace fx
