// The lens of the Rover operator: its rim radius in each direction, the
// radial magnification and footprint tables, and the homography that casts
// its shadow onto a plane below it.
#pragma once

#include <array>
#include <memory>

#include "shared/homography/homography.h"

namespace fx {

enum LensShapeKind : int { kLensCircle = 0, kLensEllipse = 1, kLensNShape = 2 };

struct LensGeometry {
  float full_radius;   // R' = clear radius + edge width, pixels
  float minor_radius;  // g = (1 - eccentricity) x R'
  float rotation;      // radians
  int shape;           // LensShapeKind
  int lobes;           // N of the N-shape
  float aspect;        // pixel height in pixel widths
};

// Distance of the offset (dx, dy) from the centre with rows scaled by the
// aspect: sqrt((a dy)^2 + dx^2).
float LensDistance(const LensGeometry& lens, float dx, float dy);

// The rim radius in the direction of (dx, dy), d = LensDistance of it;
// R' at d <= 1e-10.
float RimRadius(const LensGeometry& lens, float dx, float dy, float d);

inline constexpr int kLensTableSize = 16384;

// T1: the radial map, the fraction of the rim radius that a pixel at a
// fraction k / 16384 of it samples. T2: the footprint size there, from T1's
// slope over about one pixel of the image diagonal.
struct LensTables {
  std::array<float, kLensTableSize> map;
  std::array<float, kLensTableSize> footprint;
};

// The tables of a lens with clear radius `clear` and edge width `edge`
// (pixels), magnification m and distortion exponent, on a w x h image.
void BuildLensTables(LensTables& tables, float clear, float edge, float m, float distortion, int w, int h);

// The table entry of a pixel at distance d inside a rim of radius rho:
// trunc(d / rho x 16384), at most 16383; 0 when the ratio is not a number.
inline int LensTableIndex(float d, float rho) {
  const float r = d / rho * static_cast<float>(kLensTableSize);
  if (!(r >= 0)) return 0;
  return r >= kLensTableSize - 1 ? kLensTableSize - 1 : static_cast<int>(r);
}

// The map from the plane `height` below the lens onto the lens plane, for a
// square of half-side `radius` about the lens centre (cx, cy) and a point
// light at (lx, ly) raised lz above the lens plane: null when the light lies
// in (or too close to) the lens plane or the fit fails (a radius of 0).
std::unique_ptr<Homography> ShadowHomography(double cx, double cy, double radius, double lx, double ly, double lz,
                                             double height);

}  // namespace fx
