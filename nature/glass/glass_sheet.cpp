/*
 * Averages each 2x2 block of the control image in integers, scales the sum once to a luminance of
 * 0..1 and maps that to a height, with no state kept between rows.
 */
#include "nature/glass/glass_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fx {

void GlassHeightRow(const GlassParams& p, int i, float* heights) {
  // Four pixels whose weights add to 10: a white block sums to 10200 and gives 1.
  constexpr float kLuminance = 1.0f / (4 * 255 * 10);
  const float black = p.black > 0 ? p.black : 0.0f;  // NaN too
  const float white = p.white > 0 ? p.white : 0.0f;
  const float range = std::fabs(white - black);
  // Keeps row + 1 inside the control image.
  const int row = std::clamp(i, 0, p.height - 2);
  const std::uint8_t* top = p.control->Rows[row];
  const std::uint8_t* bottom = p.control->Rows[row + 1];
  const auto weighted = [](const std::uint8_t* px) { return 3 * px[kRed] + 5 * px[kGreen] + 2 * px[kBlue]; };
  for (int x = 0; x + 1 < p.width; ++x) {
    const int sum = weighted(top + 4 * x) + weighted(top + 4 * x + 4) + weighted(bottom + 4 * x) +
                    weighted(bottom + 4 * x + 4);
    float lum = static_cast<float>(sum) * kLuminance;
    if (p.invert_map) lum = 1 - lum;
    heights[x] = black + range * lum;
  }
  heights[p.width - 1] = heights[p.width - 2];
}

}  // namespace fx
