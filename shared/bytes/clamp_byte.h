// A channel value held to the byte range.
#pragma once

#include <algorithm>

namespace fx {

// v truncated toward zero and held to 0..255; NaN gives 0.
template <class T>
constexpr int ClampByte(T v) {
  return static_cast<int>(std::min(T(255), std::max(T(0), v)));
}

}  // namespace fx
