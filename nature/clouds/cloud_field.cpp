/*
 * Turns the panel controls into the numbers of one render and supplies the cloud's per-pixel
 * arithmetic. A render calls FillCloudParams first, because both tables are built from fields it
 * sets. For a grid point the bands then go through GridRow and NoisePosition to a place in the
 * noise, through DensityIndex to a table entry and, when lit, through SurfaceNormal and LitColour
 * to a shaded pixel. These per-pixel functions take CloudParams as const, so the bands can share
 * one.
 */
#include "nature/clouds/cloud_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame/frame_operator.h"
#include "shared/bytes/clamp_byte.h"

namespace fx {
namespace {

// Below 0 (and NaN) gives 0, above 1 gives 1.
float Clamp01(float v) {
  if (!(v > 0)) return 0;
  return v > 1 ? 1 : v;
}

float F(double v) { return ToFloat(v); }

std::array<int, 3> ColourBytes(const std::array<float, 3>& c) {
  std::array<int, 3> bytes{};
  for (int k = 0; k < 3; ++k) bytes[k] = ClampByte(static_cast<double>(c[k]) * 255 + 0.5);
  return bytes;
}

}  // namespace

void FillCloudParams(CloudParams& p, const CloudControls& c, int width, int height, float time) {
  p.tx = F((c.x_translation * 0.55 - 0.12) * -1.8);
  p.ty = F((c.y_translation * 0.707 - 0.047) * -1.44);
  p.cloudiness = F(c.cloudiness * 0.01);
  p.seethe = F(c.seethe * 0.001);
  p.detail = F(c.detail * 0.01);
  p.width = width;
  p.height = height;
  p.octave_start = 1;
  // Reads the detail just scaled above, so it must come after it: width 720 and detail 50 give 720
  // * 0.5 * 0.5 = 180.
  p.octave_limit = F(static_cast<double>(width) * p.detail * 0.5);
  p.max_density = F(c.max_density * 0.01);
  p.end_density = F(c.end_density * 0.01);
  p.start_density = F(c.start_density * 0.01);
  p.core = ColourBytes(c.core);
  p.edge = ColourBytes(c.edge);
  p.inverse_x_scale = F(1.0 / c.x_scale);
  p.inverse_y_scale = F(1.0 / c.y_scale);
  p.angle = F(c.rotation * 0.017453292222222222);
  p.cosine = F(std::cos(p.angle));
  p.sine = F(std::sin(p.angle));
  // Truncation decides whether there is a light: a brightness below 1/9000 gives 0 and selects the
  // unlit pass.
  p.brightness = TruncToInt(c.brightness * 9000.0);
  p.lit = p.brightness > 0;
  p.depth = c.depth;
  p.light_x = F(static_cast<double>(c.light_position_x) * width);
  p.light_y = F(static_cast<double>(c.light_position_y) * height);
  p.light_z = F(static_cast<double>(c.light_z) * width);
  p.light = ColourBytes(c.light);
  p.time = time;
}

void BuildDensityTable(float cloudiness, float max_density, DensityTable& table) {
  const double clear = 1.0 - cloudiness;
  const float lo = F(clear - 0.05);
  const float width = F((clear + 0.05) - lo);
  for (int i = 0; i < kCloudTableSize; ++i) {
    // Noise -1..1 spans the table, so h stays 0 up to noise -0.5 and reaches 1 at 0.5.
    const float h = Clamp01(F((i * static_cast<double>(kCloudTableStep) - 0.25) * 2));
    const float o = Clamp01(F((static_cast<double>(h) - lo) / width));
    // The maximum density may exceed 1; the clamp keeps entries within 4095, since they index the
    // colour table.
    const float v = Clamp01(F((3 - 2.0 * o) * o * o * max_density * h));
    table[i] = static_cast<int>(v * 4095.0);
  }
}

void BuildColourTable(float start_density, float end_density, const std::array<int, 3>& core,
                      const std::array<int, 3>& edge, ColourTable& table) {
  const float d = F(static_cast<double>(start_density) - end_density);
  for (int i = 0; i < kCloudTableSize; ++i) {
    const double above_end = i * static_cast<double>(kCloudTableStep) - end_density;
    // Equal densities make a hard step at them rather than 0/0.
    float x = d == 0 ? (above_end >= 0 ? 1.0f : 0.0f) : F(above_end / d);
    x = Clamp01(x);
    // With start 0.69 and end 0.22, density 0.455 gives x = 0.5 and w of about 0.2, so only a
    // fifth of the core colour.
    const double w = std::pow(static_cast<double>(x), 2.3);
    table.red[i] = static_cast<int>(edge[0] * (1 - w) + core[0] * w);
    table.green[i] = static_cast<int>(edge[1] * (1 - w) + core[1] * w);
    table.blue[i] = static_cast<int>(edge[2] * (1 - w) + core[2] * w);
  }
}

float GridColumnStep(const CloudParams& p) { return F(1.0 / (p.width / 2 + 1)); }
float GridRowStep(const CloudParams& p) { return F(1.0 / (p.height / 2 + 1)); }

float GridRow(const CloudParams& p, int i) {
  // Row -1 is valid too: the lit pass asks for the row above its first.
  return F(p.ty + static_cast<double>(i) * GridRowStep(p));
}

float NoiseDepth(const CloudParams& p) { return F(static_cast<double>(p.time) * p.seethe + 0.5); }

NoisePoint NoisePosition(const CloudParams& p, float xv, float yv) {
  float xr = xv, yr = yv;
  if (p.angle != 0) {
    const float cx = F(p.tx + 0.5), cy = F(p.ty + 0.5);
    const double u = static_cast<double>(xv) - cx, v = static_cast<double>(yv) - cy;
    xr = F(cx + u * p.cosine - v * p.sine);
    yr = F(cy + u * p.sine + v * p.cosine);
  }
  // Scaling is about the noise's origin, not the grid's centre, so changing it also shifts the
  // pattern.
  return {F(static_cast<double>(xr) * p.inverse_x_scale), F(static_cast<double>(yr) * p.inverse_y_scale)};
}

int DensityIndex(float noise) {
  return std::clamp(TruncToInt((static_cast<double>(noise) + 1) * 2047.5), 0, kCloudTableSize - 1);
}

Vec3 SurfaceNormal(const CloudParams& p, int a_left, int a_right, int p_left, int p_right) {
  const float dx = GridColumnStep(p), dy = GridRowStep(p);
  // The two diagonals of the cell, both pointing down a row; equal alphas leave their z at 0 and
  // the normal at (0, 0, 1).
  const Vec3 b{dx, dy, F(static_cast<double>(p.depth) * (a_right - p_left) * 0.003906)};
  const Vec3 a{-dx, dy, F(static_cast<double>(p.depth) * (a_left - p_right) * 0.003906)};
  Vec3 n = Cross3(b, a);
  Normalise3(n);
  return n;
}

void LitColour(const CloudParams& p, int j, int i, const Vec3& n, int d2, std::uint8_t* bgr) {
  // The light's x and y are in full-size pixels, hence the halving to match j and i.
  Vec3 light{p.light_x * 0.5f - static_cast<float>(j), p.light_y * 0.5f - static_cast<float>(i), 1 + p.light_z};
  Normalise3(light);
  float s = Dot3(n, light);
  if (!(s > 0)) s = 0;
  // Denser cloud takes less light: d2 = 2048 with s = 1 gives e = 128.
  const int e = std::clamp(TruncToInt((1 - d2 * 0.000244140625) * s * 256), 0, 256);
  // 64 bits: the multiplier has no upper limit.
  const std::int64_t b = (static_cast<std::int64_t>(p.brightness) * e) >> 10;
  const auto channel = [&](int k) {
    // Core 100, light 200, e = 128 and b = 225 give (12800 + 45000) >> 8 = 225.
    return static_cast<std::uint8_t>(std::min<std::int64_t>(255, (p.core[k] * (256 - e) + p.light[k] * b) >> 8));
  };
  // Alpha is left alone; the caller has already stored it.
  bgr[0] = channel(2);
  bgr[1] = channel(1);
  bgr[2] = channel(0);
}

}  // namespace fx
