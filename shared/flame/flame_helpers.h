// Small float routines of the flame operators: smooth step, 2-D normalising,
// the three-colour flame ramp and its Catmull-Rom evaluation, and clamping.
// Everything is inline: these run per pixel and per colour channel.
#pragma once

#include <array>
#include <cmath>

// The constants in which the candle's and the fireball's ramp mapping and
// spline evaluation differ.
struct FlameConstants {
  double firstScale;   // first share: firstScale * x / a
  double secondBase;   // second share: secondBase + secondScale * (x - a) / (b - a)
  double secondScale;
  double thirdBase;    // third share: thirdBase + thirdScale * (x - b) / (c - b)
  double thirdScale;
  float splineHigh;    // a spline parameter >= 1 is evaluated here
  float splineLow;     // a spline parameter <= 0 (or NaN) is evaluated here
};

inline constexpr FlameConstants kCandleFlame{0.1, 0.1, 0.55, 0.65, 0.35, 0.9999999f, 1e-7f};
inline constexpr FlameConstants kFireballFlame{0.2, 0.2, 0.4, 0.6, 0.4, 0.999999f, 1e-6f};

// One colour channel of the flame ramp: entries 1, 2 and 3 hold colours 1, 2
// and 3 (0..1), entry 4 repeats colour 3, entries 0 and 5 are the mirrored
// end points that MirrorEnds writes.
using RampChannel = std::array<float, 6>;

struct FlameColourRamp {
  RampChannel red, green, blue;
};

// The colour controls as bytes 0..255: red of colours 1, 2, 3, then green,
// then blue.
using RampColourBytes = std::array<int, 9>;

// v clamped to lo..hi and rounded to single precision; NaN gives lo, so the
// result is always safe to truncate to an integer.
inline float ClampRange(double v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return static_cast<float>(v);
}

// 0 below a, 1 from b on, the cubic t*t*(3 - 2t) between. The lower edge is
// tested first, so a == b never divides; a NaN x counts as below a.
inline float SmoothStepBetween(float a, float b, float x) {
  if (!(x >= a)) return 0.0f;
  if (x >= b) return 1.0f;
  const double t = (static_cast<double>(x) - a) / (static_cast<double>(b) - a);
  return static_cast<float>(t * t * (3.0 - 2.0 * t));
}

// Makes (x, y) a unit vector and returns the length it had. The length is
// three Newton steps for the square root started at the larger component.
// Vectors shorter than 1e-10, and non-finite ones, become (0, 0) with length 0.
inline float Normalise2(float& x, float& y) {
  const float ax = x < 0 ? -x : x;
  const float ay = y < 0 ? -y : y;
  const float m = ay > ax ? ay : ax;
  if (!(m >= 1e-10) || !std::isfinite(x) || !std::isfinite(y)) {
    x = 0.0f;
    y = 0.0f;
    return 0.0f;
  }
  // Beyond 2^62 the squared length would overflow a float; scaling by an
  // exact power of two leaves every rounding step as it is.
  const double scale = m > 0x1p62f ? 0x1p-64 : 1.0;
  const double vx = x * scale;
  const double vy = y * scale;
  const double start = m * scale;
  const double s = static_cast<float>(vx * vx + vy * vy);
  const double a = s / start + start;
  const double b = s / a + 0.25 * a;
  const double length = 0.5 * (s / b + b);
  x = static_cast<float>(vx * (1.0 / length));
  y = static_cast<float>(vy * (1.0 / length));
  return static_cast<float>(length / scale);
}

// Writes the mirrored end points P[0] and P[n-1] of a spline table, so that
// the curve through P[1] .. P[n-2] continues straight at both ends. Run it on
// the calling thread before bands evaluate the table. Tables under 4 entries
// are left as they are.
inline void MirrorEnds(float* p, int n) {
  if (n < 4) return;
  p[0] = static_cast<float>(static_cast<double>(p[1]) - (static_cast<double>(p[2]) - p[1]));
  p[n - 1] = static_cast<float>(static_cast<double>(p[n - 2]) - (static_cast<double>(p[n - 3]) - p[n - 2]));
}

// Catmull-Rom value at t of the curve through P[1] .. P[n-2], passing P[1] at
// t = 0 and P[n-2] at t = 1; the ends must have been mirrored (MirrorEnds).
// It writes nothing. Under 4 entries the result is 0.
inline float SplineAt(float t, int n, const float* p, const FlameConstants& k = kCandleFlame) {
  if (n < 4) return 0.0f;
  if (t >= 1.0f) {
    t = k.splineHigh;
  } else if (!(t > 0.0f)) {
    t = k.splineLow;
  }
  t = ClampRange(t, 0.0f, 1.0f);
  const double u = static_cast<double>(t) * (n - 3);
  const int i = static_cast<int>(u);
  const double f = u - i;
  const double p0 = p[i], p1 = p[i + 1], p2 = p[i + 2], p3 = p[i + 3];
  return static_cast<float>(
      p1 + f * ((0.5 * p2 - 0.5 * p0) +
                f * ((p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) + f * (-0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3))));
}

// Fills the three channels of the ramp from the colour bytes, end points
// mirrored, ready for SplineAt.
inline void LoadRampColours(FlameColourRamp& ramp, const RampColourBytes& bytes) {
  RampChannel* channels[3] = {&ramp.red, &ramp.green, &ramp.blue};
  for (int c = 0; c < 3; ++c) {
    RampChannel& ch = *channels[c];
    ch[0] = 0.0f;
    for (int colour = 0; colour < 3; ++colour) {
      ch[colour + 1] = static_cast<float>(bytes[c * 3 + colour] * 0.00392156862745098);
    }
    ch[4] = ch[3];
    ch[5] = 0.0f;
    MirrorEnds(ch.data(), 6);
  }
}

// The place 0..1 on the colour ramp of flame value x: the first colour
// proportion's share of 0..1 maps to 0..firstScale, the second to
// secondBase..thirdBase and the third to thirdBase..1. Proportions that sum to
// 0 (or less) give 0.
inline float RampPosition(float x, float p1, float p2, float p3, const FlameConstants& k = kCandleFlame) {
  const double sum = static_cast<double>(p1) + p2 + p3;
  if (!(sum > 0)) return 0.0f;
  const float a = static_cast<float>(p1 / sum);
  const float b = static_cast<float>(a + p2 / sum);
  const float c = static_cast<float>(b + p3 / sum);
  double f;
  if (x <= a) {
    f = k.firstScale * x / a;
  } else if (x <= b) {
    f = k.secondBase + k.secondScale * (static_cast<double>(x) - a) / (static_cast<double>(b) - a);
  } else {
    f = k.thirdBase + k.thirdScale * (static_cast<double>(x) - b) / (static_cast<double>(c) - b);
  }
  return ClampRange(f, 0.0f, 1.0f);
}
