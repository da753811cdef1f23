/*
 * Turns the panel values into a checked map once, then works out source positions row by row from
 * that map alone. Row relies on the limits set in MakeSwirlMap to keep its divisors above zero.
 */
#include "light/vortex/swirl_map.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fx {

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
  // Near the centre a "Swirl in" turn approaches swirl times maximum: 2 and 10 give 2 / 0.1 = 20
  // radians, before rho is subtracted.
  m.inv_maximum = 1.0f / AtLeast(c.maximum, 0.01);
  // The picture turns the opposite way to Bleb's for the same "Rotate".
  m.rho = ToFloat(-c.rotate * kRadiansPerDegree);
  // A NaN here would spread through turn into both source offsets.
  if (std::isnan(m.rho)) m.rho = 0;
  m.type = c.type == kSwirlIn ? kSwirlIn : kSwirlOut;
  m.order = std::clamp(c.order, static_cast<int>(kScaleThenSwirl), static_cast<int>(kSwirlThenScale));
  return m;
}

void SwirlMap::Row(int i, float* x, float* y) const {
  CentredRow(units, width, cx, cy, i, x, y, [this](float dx, float dy) {
    const float r = std::hypot(dx, dy);
    // The negated test also catches a NaN distance, and returning early avoids dividing by zero
    // below.
    if (!(r > 0.00001f)) return std::pair{0.0f, 0.0f};  // the centre itself
    const float ux = dx / r, uy = dy / r;
    // Scale 2 takes r = 0.4 to s = 0.2, so the picture appears twice as large.
    const float s = r / scale;
    const float d = order == kSwirlThenScale ? s : r;
    // The source lies at the angle psi = atan2(uy, ux) + turn - rho.
    const float turn = (type == kSwirlIn ? swirl / (inv_maximum + d) : swirl * d) - rho;
    const float cos_turn = std::cos(turn), sin_turn = std::sin(turn);
    // Rotates the unit vector by the angle-sum formulas, so no atan2 is needed.
    return std::pair{s * (ux * cos_turn - uy * sin_turn), s * (uy * cos_turn + ux * sin_turn)};
  });
}

}  // namespace fx
