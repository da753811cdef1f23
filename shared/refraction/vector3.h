// Three-component float vectors for surface normals and light directions:
// the cross product, the dot product and normalisation with the length found
// by three Newton steps.
#pragma once

#include <algorithm>
#include <cmath>

namespace fx {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// a x b: (a.y b.z - b.y a.z, b.x a.z - a.x b.z, a.x b.y - b.x a.y).
inline Vec3 Cross3(const Vec3& a, const Vec3& b) {
  return Vec3{a.y * b.z - b.y * a.z, b.x * a.z - a.x * b.z, a.x * b.y - b.x * a.y};
}

inline float Dot3(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Scales v to unit length and returns its length. The length is three Newton
// steps for the square root of the squared length, started from the largest
// component: not sqrt, and up to about 5.3e-5 too long when the components
// are equal (the vector then comes out that much short of unit length). A
// vector whose largest component is below 1e-10 becomes (0, 0, 0), length 0.
inline float Normalise3(Vec3& v) {
  const float a = std::fabs(v.x), b = std::fabs(v.y), c = std::fabs(v.z);
  const float s = a * a + b * b + c * c;
  float g = std::max(a, std::max(b, c));
  if (g < 1e-10f) {
    v = Vec3{};
    return 0;
  }
  for (int step = 0; step < 3; ++step) g = (g + s / g) / 2;
  const float inverse = 1 / g;
  v.x *= inverse;
  v.y *= inverse;
  v.z *= inverse;
  return g;
}

}  // namespace fx
