// The cubic ease u*u*(3 - 2u) between two edges, used for soft cone and
// vignette edges.
#pragma once

#include <cmath>
#include <initializer_list>

namespace fx {

// u = (x - a) / (b - a) rounded to a float: 0 below 0, the cubic up to 1, 1
// beyond; b < a makes a falling step. A NaN among the inputs decides by its
// sign bit (set: 0, clear: 1), the first of x, a, b that is NaN; so does a
// NaN made by the division (inf - inf, inf / inf), which counts as sign-set.
// Equal edges give 0 up to a and 1 above, without dividing.
inline float SmoothStep(double x, double a, double b) {
  for (double p : {x, a, b}) {
    if (std::isnan(p)) return std::signbit(p) ? 0.0f : 1.0f;
  }
  if (a == b) return x <= a ? 0.0f : 1.0f;
  const float u = static_cast<float>((x - a) / (b - a));
  if (std::isnan(u) || u < 0.0f) return 0.0f;
  if (u <= 1.0f) return u * (u * (3.0f - 2.0f * u));
  return 1.0f;
}

}  // namespace fx
