/*
 * Computes a row of the surface pixel by pixel: distance and turn give the wave position t, t
 * gives a height from the sine table, and the distance then fades it. It keeps no state between
 * calls.
 */
#include "nature/pool/pool_waves.h"

#include <algorithm>
#include <cmath>

namespace fx {

void PoolHeightRow(const PoolParams& p, int i, float* heights) {
  constexpr float kTwoPi = 6.28318530717958647692f;
  const HalfSineTable& table = *p.table;
  const int row = std::clamp(i, 0, p.height - 1);
  // In image widths: 1920 x 1080 with the centre at 0.5 gives 0.28125 on the last row.
  const float dy = (static_cast<float>(row) * p.inv_height - p.cy) * static_cast<float>(p.height) /
                   static_cast<float>(p.width);
  const float ady = p.aspect * dy;
  // A whole count makes the wave meet itself where turn jumps from 1 to 0: 8.9 gives 8.
  const int waves = std::max(1, TruncToInt(p.frequency));
  for (int x = 0; x < p.width; ++x) {
    const float dx = static_cast<float>(x) * p.inv_width - p.cx;
    const float r = std::sqrt(dx * dx + ady * ady);
    float turn = std::atan2(dy, dx);
    if (turn < 0) turn += kTwoPi;
    turn /= kTwoPi;
    float t;
    switch (p.style) {
      case kPond:
        t = r * p.frequency + p.phase;
        break;
      case kSwirl:
        t = static_cast<float>(waves) * turn + p.phase;
        break;
      case kCentral:
        t = p.frequency * r / (2 * r + 1) + p.phase + turn;
        break;
      default:
        t = static_cast<float>(waves) * turn + r * p.tightness + p.phase;
        break;
    }
    // The fraction comes from the unadjusted step, so that a negative t
    // extrapolates from its neighbouring step; then the step is moved into
    // the table (u can round to +-1024).
    const float u = std::isfinite(t) ? (t - std::trunc(t)) * 1024 : 0.0f;
    int j = static_cast<int>(u);
    const float f = u - static_cast<float>(j);
    // For t = -0.25, u is -256 and j becomes 768.
    j = (j + 1024) & 1023;
    const float wave = table[j] * (1 - f) + table[(j + 1) & 1023] * f;
    // At r = 1.55 r0, k is 0.5 and so is the fade.
    const float k = 1 - std::clamp((r - p.r0) / (1.1f * p.r0), 0.0f, 1.0f);
    heights[x] = (3 * k * k - 2 * k * k * k) * p.wave_height * wave + 0.5f;
  }
}

}  // namespace fx
