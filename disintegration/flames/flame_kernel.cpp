/*
 * Builds a soft grid of weights for a given scale and blends it, tinted, into the particle layer.
 * BuildFlameKernel stretches a fixed table over the grid by bilinear sampling, so a larger scale
 * gives a bigger and smoother blob. StampFlameKernel mixes the colour over what the layer already
 * holds, so the order of stamps shows in the result. Neither keeps state between calls.
 */
#include "disintegration/flames/flame_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fx {
namespace {

// The weights, three across by four down: kTable[a][b].
constexpr float kTable[3][4] = {
    {0.05f, 0.25f, 0.25f, 0.05f}, {0.15f, 0.85f, 0.85f, 0.15f}, {0.05f, 0.25f, 0.25f, 0.05f}};

int KernelExtent(float scaled) {
  // The limit is applied while the value is still a double, so a huge scale never reaches the int
  // conversion.
  return static_cast<int>(std::min(static_cast<double>(kMaxFlameKernel), std::ceil(static_cast<double>(scaled))));
}

std::uint8_t ByteOf(float v) { return static_cast<std::uint8_t>(std::min(255, TruncToInt(v))); }

}  // namespace

FlameKernel BuildFlameKernel(float scale) {
  const float s = scale >= 1 ? scale : 1.0f;
  FlameKernel kernel;
  kernel.width = KernelExtent(3 * s);
  kernel.height = KernelExtent(4 * s);
  const float step_a = 2.0f / static_cast<float>(kernel.width);
  const float step_b = 3.0f / static_cast<float>(kernel.height);
  for (int v = 0; v < kernel.height; ++v) {
    const double pb = (v + 0.5) * step_b;
    // The clamps keep both rows inside the table; for height 4, pb takes the values 0.375, 1.125,
    // 1.875 and 2.625.
    const int b0 = std::min(TruncToInt(pb), 3), b1 = std::min(b0 + 1, 3);
    for (int u = 0; u < kernel.width; ++u) {
      const double pa = (u + 0.5) * step_a;
      const int a0 = std::min(TruncToInt(pa), 2), a1 = std::min(a0 + 1, 2);
      const double p = kTable[a0][b0] + (pa - a0) * (kTable[a1][b0] - kTable[a0][b0]);
      const double q = kTable[a0][b1] + (pa - a0) * (kTable[a1][b1] - kTable[a0][b1]);
      kernel.weights[static_cast<std::size_t>(v * kernel.width + u)] = static_cast<float>(p + (pb - b0) * (q - p));
    }
  }
  return kernel;
}

void StampFlameKernel(AccumulationBuffer& layer, const FlameKernel& kernel, PixelPos centre, int row_step, Rgb colour,
                      Band rows) {
  StampKernel(kernel.Grid(), centre, row_step, layer.Width(), rows, [&](int x, int y, float element) {
    const float k = element * 255;
    // An element of 0.85 gives k = 216.75 and c = 38, so 38 / 255 of the old byte stays.
    const int c = TruncToInt(255 - k);
    std::uint8_t* px = layer.Pixel(x, y);
    px[kLayerRed] = ByteOf((colour.red * k + static_cast<float>(c * px[kLayerRed])) * 0.003921569f);
    px[kLayerGreen] = ByteOf((colour.green * k + static_cast<float>(c * px[kLayerGreen])) * 0.003921569f);
    px[kLayerBlue] = ByteOf((colour.blue * k + static_cast<float>(c * px[kLayerBlue])) * 0.003921569f);
    px[kLayerAlpha] = ByteOf((255 * k + static_cast<float>(c * px[kLayerAlpha])) * 0.003921569f);
  });
}

}  // namespace fx
