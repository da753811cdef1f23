// Gaussian blur taps shared by the blurring operators.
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

}  // namespace fx
