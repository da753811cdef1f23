#include "light/bleb/lobe_map.h"

#include <cmath>
#include <utility>

namespace fx {

namespace {

// p^sharp in doubles: by squaring for a whole sharpness, else pow.
double Power(float p, const LobeMap::Lobe& lobe) {
  if (lobe.whole_sharp == 0) return std::pow(static_cast<double>(p), lobe.sharp);
  double result = 1, square = p;
  for (int n = lobe.whole_sharp;; square *= square) {
    if (n & 1) result *= square;
    if ((n >>= 1) == 0) return result;
  }
}

}  // namespace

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
    const double sharp = AtLeast(c.sharp[k], 1);
    const int whole = sharp <= 64 && sharp == std::floor(sharp) ? static_cast<int>(sharp) : 0;
    m.lobe[m.lobes++] = LobeMap::Lobe{amplitude, std::cos(theta), std::sin(theta), sharp, whole};
  }
  m.cos_rho = std::cos(m.rho);
  m.sin_rho = std::sin(m.rho);
  return m;
}

void LobeMap::Row(int i, float* x, float* y) const {
  CentredRow(units, width, cx, cy, i, x, y, [this](float dx, float dy) {
    const float r = std::sqrt(dx * dx + dy * dy);
    if (!(r > 0.00001f)) return std::pair{0.0f, 0.0f};  // the centre itself
    const float ux = dx / r, uy = dy / r;
    double e = 1;
    for (int k = 0; k < lobes; ++k) {
      const float p = ux * lobe[k].cos_theta + uy * lobe[k].sin_theta;
      if (p > 0) e += lobe[k].amplitude * Power(p, lobe[k]);
    }
    if (!(e >= 0.001)) e = 0.001;
    const float s = r / static_cast<float>(e) / scale;
    // The source lies at the angle phi = atan2(uy, ux) - rho: the picture
    // turns the opposite way to Vortex's for the same "Rotate".
    const float cos_phi = ux * cos_rho + uy * sin_rho, sin_phi = uy * cos_rho - ux * sin_rho;
    return std::pair{s * cos_phi, s * sin_phi};
  });
}

}  // namespace fx
