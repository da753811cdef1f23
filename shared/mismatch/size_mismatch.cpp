/*
 * Fills each row with the byte 60, then sets red and alpha over a run of up to 20 pixels around a
 * column summed row by row, clamping the run to the row's ends.
 */
#include "shared/mismatch/size_mismatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/object.h"

namespace fx {

void SizeMismatchPicture(Image& image) {
  const int width = image.Width;
  const float step = static_cast<float>(width) / static_cast<float>(image.Height);
  float c = 0;
  for (int y = 0; y < image.Height; ++y) {
    std::uint8_t* row = image.Rows[y];
    std::memset(row, 60, 4 * static_cast<std::size_t>(width));
    const int t = static_cast<int>(c);
    for (int x = std::max(t - 10, 0); x <= std::min(t + 9, width - 1); ++x) {
      row[4 * x + kRed] = 255;
      row[4 * x + kAlpha] = 255;
    }
    c += step;
  }
}

}  // namespace fx
