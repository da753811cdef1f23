#include "light/vortex/swirl_map.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

// Degrees to radians, the factor 3.141592654 / 180 of the panel's angles.
constexpr double kRadiansPerDegree = 0.017453292522222223;

}  // namespace

SwirlMap MakeSwirlMap(const VortexControls& c, const Image& input) {
  SwirlMap m;
  m.width = input.Width;
  m.fill_mode = c.edge;
  m.units = WidthUnitsOf(input);
  switch (c.position) {
    case kTravellingVortex:
      m.cx = c.centre_x, m.cy = c.centre_y * m.units.point_y;
      break;
    case kExplicitCentre:
      m.cx = c.explicit_x, m.cy = c.explicit_y * m.units.point_y;
      break;
    default:
      m.cx = 0.5f, m.cy = 0.5f * m.units.point_y;
      break;
  }
  m.scale = AtLeast(c.scale, 0.001);
  m.swirl = AtLeast(c.swirl, -100);
  m.inv_maximum = 1.0f / AtLeast(c.maximum, 0.01);
  // The picture turns the opposite way to Bleb's for the same "Rotate".
  m.rho = ToFloat(-c.rotate * kRadiansPerDegree);
  if (std::isnan(m.rho)) m.rho = 0;
  m.type = c.type == kSwirlIn ? kSwirlIn : kSwirlOut;
  m.order = std::clamp(c.order, static_cast<int>(kScaleThenSwirl), static_cast<int>(kSwirlThenScale));
  return m;
}

void SwirlMap::Row(int i, float* x, float* y) const {
  const float dy = static_cast<float>(i) * units.per_row - cy;
  const float centre_x = cx * units.columns, centre_y = cy * units.rows;
  for (int j = 0; j < width; ++j) {
    const float dx = static_cast<float>(j) * units.per_column - cx;
    const float r = std::hypot(dx, dy);
    if (!(r > 0.00001f)) {
      x[j] = centre_x;
      y[j] = centre_y;
      continue;
    }
    const float ux = dx / r, uy = dy / r;
    const float s = r / scale;
    const float d = order == kSwirlThenScale ? s : r;
    float psi = std::atan2(uy, ux) + (type == kSwirlIn ? swirl / (inv_maximum + d) : swirl * d);
    psi -= rho;
    x[j] = (s * std::cos(psi) + cx) * units.columns;
    y[j] = (s * std::sin(psi) + cy) * units.rows;
  }
}

}  // namespace fx
