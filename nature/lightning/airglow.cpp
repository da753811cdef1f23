/*
 * Blurs the bolt's red bytes with a Gaussian split into two one-dimensional passes, then
 * composites the result under the bolt. GlowTaps makes the kernel, GlowRow fills the first plane,
 * GlowColumns reads whole columns of it, and BlendGlowRow writes into the bolt. So the first plane
 * has to be complete before any column starts, and a row may be blended only after GlowRow has
 * read it, since blending changes the red bytes.
 */
#include "nature/lightning/airglow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

#include "shared/bytes/clamp_byte.h"
#include "shared/cpu/cpu_features.h"

namespace lightning {

namespace {

// out[k] += s * in[k], k < n, four (or with AVX2 eight) at a time: the same
// products and sums as one by one.
[[gnu::target("avx2")]] void AddScaledAvx2(float* out, const float* in, float s, int n) {
  const __m256 f = _mm256_set1_ps(s);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k), _mm256_mul_ps(f, _mm256_loadu_ps(in + k))));
  }
  for (; k < n; ++k) out[k] += s * in[k];
}

void AddScaled(float* out, const float* in, float s, int n) {
  // Asked once, on the first call. Both paths multiply and add in separate steps; a fused
  // multiply-add would round once instead of twice and make the planes differ between processors.
  static const bool avx2 = fx::HasAvx2();
  if (avx2) return AddScaledAvx2(out, in, s, n);
  const __m128 f = _mm_set1_ps(s);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), _mm_mul_ps(f, _mm_loadu_ps(in + k))));
  }
  for (; k < n; ++k) out[k] += s * in[k];
}

// For every value v of a run of n, tap * v added at each place of the taps'
// reach inside the run.
void ScatterRun(const float* in, float* out, int n, const std::vector<float>& taps) {
  const int reach = static_cast<int>(taps.size() / 2);
  const int count = static_cast<int>(taps.size());
  std::fill_n(out, n, 0.0f);
  for (int y = 0; y < n; ++y) {
    const float v = in[y];
    if (v == 0) continue;  // adds nothing
    // Cuts the taps at the ends of the run: with 5 taps, reach 2 and n = 10, y = 0 puts taps 2..4
    // on out[0..2] and y = 9 puts taps 0..2 on out[7..9].
    const int first = std::max(0, reach - y), last = std::min(count, n - y + reach);
    AddScaled(out + (y - reach + first), taps.data() + first, v, last - first);
  }
}

// The same down one column of the planes, in place.
void ScatterColumn(const float* in, float* out, std::size_t stride, int n, const std::vector<float>& taps) {
  const int reach = static_cast<int>(taps.size() / 2);
  const int count = static_cast<int>(taps.size());
  for (int y = 0; y < n; ++y) out[y * stride] = 0;
  for (int y = 0; y < n; ++y) {
    const float v = in[y * stride];
    if (v == 0) continue;
    const int first = std::max(0, reach - y), last = std::min(count, n - y + reach);
    for (int i = first; i < last; ++i) out[(y - reach + i) * stride] += v * taps[i];
  }
}

}  // namespace

std::vector<float> GlowTaps(double radius) {
  // Written so that NaN also ends at 0.01, where sigma is so small that the taps come to 0, 1, 0:
  // no blur.
  const double r = radius >= 0.01 ? std::min(radius, kMaxGlowRadius) : 0.01;
  const int centre = static_cast<int>(std::ceil(r));
  const double sigma = r / 3;
  std::vector<double> weights(2 * static_cast<std::size_t>(centre) + 1);
  double sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double d = static_cast<double>(i) - centre;
    weights[i] = std::exp(-(d * d) / (2 * sigma * sigma));
    sum += weights[i];
  }
  std::vector<float> taps(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) taps[i] = static_cast<float>(weights[i] / sum);
  return taps;
}

void GlowRow(const Image& bolt, int y, const std::vector<float>& taps, float* row) {
  const int width = bolt.Width;
  const int reach = static_cast<int>(taps.size() / 2);
  const int n = static_cast<int>(taps.size());
  std::fill_n(row, width, 0.0f);
  const std::uint8_t* pixels = bolt.Rows[y];
  for (int x = 0; x < width; ++x) {
    const int a = pixels[4 * static_cast<std::size_t>(x) + kRed];
    if (a == 0) continue;
    const int first = std::max(0, reach - x), last = std::min(n, width - x + reach);
    AddScaled(row + (x - reach + first), taps.data() + first, static_cast<float>(a), last - first);
  }
}

void GlowColumns(const float* rows, float* columns, int width, int height, int x0, int x1,
                 const std::vector<float>& taps, float* room) {
  const std::size_t stride = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  for (int x = x0; x < x1; x += kGlowStrip) {
    const int strip = std::min(kGlowStrip, x1 - x);
    // ScatterColumn clears its output before it reads its input, so here the two planes must not
    // overlap.
    if (!room) {
      for (int k = 0; k < strip; ++k) ScatterColumn(rows + x + k, columns + x + k, stride, height, taps);
      continue;
    }
    // The first half of room holds the strip's columns as contiguous runs, column k from k * h on,
    // the second half their scatter. Calls running at once on different columns each need a room
    // of their own.
    float* in = room;
    float* out = room + kGlowStrip * h;
    for (std::size_t y = 0; y < h; ++y) {
      const float* row = rows + y * stride + x;
      for (int k = 0; k < strip; ++k) in[k * h + y] = row[k];
    }
    for (int k = 0; k < strip; ++k) ScatterRun(in + k * h, out + k * h, height, taps);
    for (std::size_t y = 0; y < h; ++y) {
      float* row = columns + y * stride + x;
      for (int k = 0; k < strip; ++k) row[k] = out[k * h + y];
    }
  }
}

void BlendGlowRow(Image& bolt, int y, const float* glow, const GlowColour& colour) {
  std::uint8_t* pixels = bolt.Rows[y];
  for (int x = 0; x < bolt.Width; ++x) {
    const float g = glow[x];
    if (!(g > 0)) continue;
    const float v = colour.brightness * g;
    // With brightness 2, g = 50 and colour.red 128, v is 100, red 50 and t 100; over alpha 155, u
    // is 100, so the red byte gains 100 * 50 / 255 = 19 and alpha 39.
    const int red = fx::ClampByte(v * colour.red * 0.003921569);
    const int green = fx::ClampByte(v * colour.green * 0.003921569);
    const int blue = fx::ClampByte(v * colour.blue * 0.003921569);
    const int t = fx::ClampByte(v);
    std::uint8_t* p = pixels + 4 * static_cast<std::size_t>(x);
    const int u = 255 - p[kAlpha];
    p[kRed] = static_cast<std::uint8_t>(std::min(255, u * red / 255 + p[kRed]));
    p[kGreen] = static_cast<std::uint8_t>(std::min(255, u * green / 255 + p[kGreen]));
    p[kBlue] = static_cast<std::uint8_t>(std::min(255, u * blue / 255 + p[kBlue]));
    // Needs no cap: t is at most 255, so at most u is added to 255 - u. The colour bytes do need
    // one, as they can be larger than alpha.
    p[kAlpha] = static_cast<std::uint8_t>(p[kAlpha] + u * t / 255);
  }
}

}  // namespace lightning
