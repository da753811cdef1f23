#include "light/bleb/lobe_map.h"

#include <cmath>
#include <utility>

namespace fx {

LobeMap MakeLobeMap(const BlebControls& c, const Image& input) {
  LobeMap m;
  m.width = input.Width;
  m.fill_mode = c.edge;
  m.units = WidthUnitsOf(input);
  m.cx = c.centre_x;
  m.cy = c.centre_y * m.units.point_y;
  m.scale = AtLeast(c.scale, 0.001);
  const double rotate = AtLeast(c.rotate, -360);
  m.rho = ToFloat(rotate * kRadiansPerDegree);
  for (int k = 0; k < kLobes; ++k) {
    const float amplitude = AtLeast(c.amplitude[k], -0.99);
    if (!(std::fabs(amplitude) > 0.001f)) continue;
    // The lobe's direction on screen, rows down: a lobe at +90 degrees
    // points up.
    const float theta = ToFloat((rotate - c.angle[k]) * kRadiansPerDegree);
    m.lobe[m.lobes++] = LobeMap::Lobe{amplitude, std::cos(theta), std::sin(theta), AtLeast(c.sharp[k], 1)};
  }
  return m;
}

void LobeMap::Row(int i, float* x, float* y) const {
  CentredRow(units, width, cx, cy, i, x, y, [this](float dx, float dy) {
    const float r = std::sqrt(dx * dx + dy * dy);
    if (!(r > 0.00001f)) return std::pair{0.0f, 0.0f};  // the centre itself
    const float ux = dx / r, uy = dy / r;
    // The picture turns the opposite way to Vortex's for the same "Rotate".
    const float phi = std::atan2(uy, ux) - rho;
    double e = 1;
    for (int k = 0; k < lobes; ++k) {
      const float p = ux * lobe[k].cos_theta + uy * lobe[k].sin_theta;
      if (p > 0) e += lobe[k].amplitude * std::pow(static_cast<double>(p), lobe[k].sharp);
    }
    if (!(e >= 0.001)) e = 0.001;
    const float s = r / static_cast<float>(e) / scale;
    return std::pair{s * std::cos(phi), s * std::sin(phi)};
  });
}

}  // namespace fx
