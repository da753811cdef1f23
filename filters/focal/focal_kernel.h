// The blur taps of one depth level of the Focal operator.
#pragma once

namespace fx {

inline constexpr float kMaxFocalRadius = 200;
inline constexpr int kMaxFocalTaps = 201;  // ceil(kMaxFocalRadius) + 1
inline constexpr int kFocalTapOne = 1 << 14;

// One half of a symmetric Gaussian with 14 fraction bits:
// taps[0] + 2 * (taps[1] + ... + taps[count - 1]) == 1 << 14.
struct FocalKernel {
  int count;
  int taps[kMaxFocalTaps];
};

// The kernel of radius r (sigma r / 3; NaN or below 0 counts as 0, above
// kMaxFocalRadius as that): ceil(r) + 1 taps, ending before the first tap
// that truncates to 0; the centre tap takes what truncation lost.
FocalKernel MakeFocalKernel(float r);

}  // namespace fx
