#include "light/drip/drip_pools.h"

#include <algorithm>
#include <cmath>

#include "frame/frame_operator.h"

namespace fx {

namespace {

// The single-precision value of 1 / (kProfileSamples - 1).
constexpr float kSampleStep = 0.00009766579f;
constexpr float kLastSample = kProfileSamples - 1;
// pi and 2 pi as the ring shape has always used them.
constexpr double kRingPi = 3.141592658;
constexpr double kRingTwoPi = 6.283185316;

// v held to 0..1, NaN to 0.
float Unit(double v) { return v > 0 ? (v < 1 ? static_cast<float>(v) : 1.0f) : 0.0f; }

// The profile sample at distance `from_inner` past the inner radius, for
// scale = (samples - 1) / ring width. Within the ring it lies in
// 0..samples - 1; the clamp only guards values that are not numbers.
int Sample(float from_inner, float scale) {
  return std::clamp(TruncToInt(from_inner * scale), 0, kProfileSamples - 1);
}

}  // namespace

void RipplePool::Clear() {
  cx = cy = height = radius = zone = inner = outer = ripples = 0;
  enabled = 0;
  profile.fill(0);
}

void FillDripParams(const DripControls& c, const Image& source, const Image* matte, Image& output, DripParams& p) {
  static_cast<RefractionParams&>(p) = RefractionParams{};
  for (RipplePool& pool : p.pools) pool.Clear();

  const int w = source.Width, h = source.Height;
  p.source = &source;
  p.matte = matte;
  p.output = &output;
  p.width = w;
  p.height = h;
  p.aspect = source.Aspect;
  p.fill_mode = c.fill_mode;
  p.use_matte = c.use_matte;
  p.invert_matte = c.invert_matte;
  p.index = c.index;
  p.light_x = ToFloat(w * static_cast<double>(c.light_x));
  p.light_y = ToFloat(h * static_cast<double>(c.light_y));
  p.light_z = ToFloat(w * static_cast<double>(c.light_z) * 0.001388888888888889);  // 1/720
  p.highlight = c.brightness;
  p.light_red = c.red;
  p.light_green = c.green;
  p.light_blue = c.blue;
  p.gloss = c.gloss;
  p.contrast = c.contrast;
  p.chroma = c.chroma;
  for (int k = 0; k < kDripPools; ++k) {
    const PoolControls& in = c.pools[k];
    RipplePool& pool = p.pools[k];
    pool.cx = in.cx;
    pool.cy = in.cy;
    pool.height = ToFloat(in.height * -0.01);
    pool.radius = in.radius * 0.5f;
    pool.zone = in.zone;
    pool.ripples = in.ripples;
    pool.enabled = in.on != 0 && pool.radius > 0 ? 1 : 0;
  }
}

void BuildRippleProfiles(DripParams& p) {
  for (RipplePool& pool : p.pools) {
    if (!pool.enabled) continue;
    const float d = pool.zone * pool.radius * 0.5f;
    pool.inner = pool.radius - d;
    pool.outer = pool.radius + d;
    const float step = (pool.outer - pool.inner) * kSampleStep;
    for (int j = 0; j < kProfileSamples; ++j) {
      const float r = pool.inner + static_cast<float>(j) * step;
      float value = 0;
      if (pool.inner < r && r < pool.outer) {
        const float t = (r - pool.inner) / (2 * d);
        // A hump that is 0 at both edges and 1 in the middle, times a sine of
        // one half-wave per ripple.
        const auto s = static_cast<float>(0.5 * std::sin(static_cast<double>(pool.ripples * t) * kRingPi) + 0.5);
        value = Unit(0.5 * (std::cos(t * kRingTwoPi - kRingPi) + 1) * s);
      }
      pool.profile[j] = value;
    }
  }
}

void PoolHeightRow(const DripParams& p, int i, float* heights) {
  const int w = p.width, h = p.height;
  i = std::clamp(i, 0, h - 1);
  const float yf = static_cast<float>(i) * p.inv_height;
  std::fill(heights, heights + w, 0.0f);
  for (const RipplePool& pool : p.pools) {
    if (!pool.enabled || !(pool.outer > pool.inner)) continue;
    const float dy = (yf - pool.cy) * static_cast<float>(h) / static_cast<float>(w);
    const float dy2 = p.aspect * p.aspect * dy * dy;
    // dist >= sqrt(dy2) whatever the column: a row beyond the ring has nothing.
    if (!(std::sqrt(dy2) <= pool.outer)) continue;
    const float scale = kLastSample / (pool.outer - pool.inner);
    for (int j = 0; j < w; ++j) {
      const float dx = static_cast<float>(j) * p.inv_width - pool.cx;
      const float dist = std::sqrt(dx * dx + dy2);
      if (pool.inner <= dist && dist <= pool.outer) heights[j] += pool.profile[Sample(dist - pool.inner, scale)] * pool.height;
    }
  }
}

}  // namespace fx
