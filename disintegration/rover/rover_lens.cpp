/*
 * Holds the geometry behind a per-pixel lens lookup. LensDistance measures an offset, RimRadius
 * takes that offset and distance to find the rim along the same ray, and the ratio of the two
 * picks an entry in the tables that BuildLensTables fills beforehand. ShadowHomography stands
 * apart from this path and returns a map owned by the caller. No state is kept between calls.
 */
#include "disintegration/rover/rover_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fx {

float LensDistance(const LensGeometry& lens, float dx, float dy) {
  const float ay = lens.aspect * dy;
  return std::sqrt(ay * ay + dx * dx);
}

float RimRadius(const LensGeometry& lens, float dx, float dy, float d) {
  const float big = lens.full_radius;
  if (d <= 1e-10f || lens.shape == kLensCircle) return big;
  const float ux = dx / d, uy = dy / d;
  const float g = lens.minor_radius;
  if (lens.shape == kLensEllipse) {
    // Cosine of the angle to the rotated long axis; its square can round above 1, hence the cap.
    const float w = lens.aspect * uy * std::sin(lens.rotation) + ux * std::cos(lens.rotation);
    const float p = std::min(1.0f, w * w);
    const float den = big * big * (1 - p) + g * g * p;
    // A flat ellipse (g = 0) seen along its axis: the limit R'.
    if (!(den > 0)) return big;
    return std::sqrt(g * g * big * big / den);
  }
  float phi = std::atan2(lens.aspect * uy, ux);
  if (phi < 0) phi += 6.283185308f;
  // The cosine peaks on the rotation axis, giving g. With R' = 72, g = 21.6 and one lobe, 90
  // degrees away gives 72 - 50.4 / 2 = 46.8.
  return big - (std::cos((phi - lens.rotation) * static_cast<float>(lens.lobes)) + 1) * (big - g) * 0.5f;
}

void BuildLensTables(LensTables& tables, float clear, float edge, float m, float distortion, int w, int h) {
  const float full = clear + edge;
  const float f = full > 0 ? clear / full : 0.0f;
  float knee_t = f, knee_v = f / m;
  if (m < 1) {
    knee_t = f * m;
    knee_v = f;
  }
  for (int k = 0; k < kLensTableSize; ++k) {
    const float t = static_cast<float>(k) * 0.00006103888f;
    const float v = t < knee_t ? t / m : knee_v + (t - knee_t) / (1 - knee_t) * (1 - knee_v);
    tables.map[k] = static_cast<float>(std::pow(static_cast<double>(v), static_cast<double>(distortion)));
  }
  const double diagonal = std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h);
  // Half a pixel in table steps, the whole table spanning one diagonal.
  const double reach = kLensTableSize / (2 * diagonal);
  for (int k = 0; k < kLensTableSize; ++k) {
    // Truncated toward zero; an index beyond the table is clamped and doubles
    // the one-sided difference.
    const int lo = static_cast<int>(k - reach), hi = static_cast<int>(k + reach);
    const bool clamped = lo < 0 || hi > kLensTableSize - 1;
    const int lo_c = std::max(lo, 0), hi_c = std::min(hi, kLensTableSize - 1);
    double size = diagonal * std::fabs(static_cast<double>(tables.map[hi_c]) - tables.map[lo_c]);
    if (clamped) size *= 2;
    // Shrinks sub-pixel footprints further: at 720x576, m = 2, k = 9 spans entries 0 to 17, so
    // 0.478 becomes 0.229.
    if (size < 1) size *= size;
    tables.footprint[k] = static_cast<float>(size);
  }
}

std::unique_ptr<Homography> ShadowHomography(double cx, double cy, double radius, double lx, double ly, double lz,
                                             double height) {
  // The negated test also rejects NaN; a negative lz passes.
  if (!(std::fabs(lz) >= 1e-10)) return nullptr;
  const PlanePoint corners[4] = {
      {cx - radius, cy - radius}, {cx + radius, cy - radius}, {cx + radius, cy + radius}, {cx - radius, cy + radius}};
  const double spread = (lz + height) / lz;
  PlanePoint cast[4];
  for (int i = 0; i < 4; ++i) cast[i] = {lx + (corners[i].x - lx) * spread, ly + (corners[i].y - ly) * spread};
  // Shadow corners go first, so the fit runs from the plane back to the lens; swapping them would
  // invert it.
  return FitHomography(cast, corners, 4);
}

}  // namespace fx
