/*
 * Walks the destination and maps each pixel back to a source position, so every selected byte is
 * written once without gaps. The short form passes all rows to the banded one, whose positions
 * come from the absolute row number; bands therefore agree with a whole run.
 */
#include "shared/film_video/centre_zoom.h"

#include <algorithm>
#include <cmath>

#include "frame/frame_operator.h"

namespace fx {

void ZoomAboutCentre(ConstPixelPlane src, PixelPlane dst, float k, unsigned bytes, const AbortTest& aborted) {
  ZoomAboutCentre(src, dst, k, bytes, 0, src.height, aborted);
}

void ZoomAboutCentre(ConstPixelPlane src, PixelPlane dst, float k, unsigned bytes, int row_begin, int row_end,
                     const AbortTest& aborted) {
  // NaN fails both comparisons below and would otherwise spread into every source position.
  if (std::isnan(k)) k = 1;
  const int w = src.width;
  const int h = src.height;
  const bool enlarge = k >= 1;
  if (!enlarge && k < 0.0001f) k = 0.0001f;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // A width of 4 at k = 2 gives left = 1, so columns 0 to 3 read from 1, 1.5, 2 and 2.5.
  const float left = (fw - fw / k) * 0.5f;
  const float top = (fh - fh / k) * 0.5f;
  for (int i = std::max(row_begin, 0); i < std::min(row_end, h); ++i) {
    if (aborted()) return;
    std::uint8_t* out = dst.Row(i);
    const float ys = top + static_cast<float>(i) / k;
    if (enlarge) {
      const int y0 = std::clamp(TruncToInt(ys), 0, h - 1);
      const int y1 = std::min(y0 + 1, h - 1);
      const float fy = ys - static_cast<float>(y0);
      const std::uint8_t* r0 = src.Row(y0);
      const std::uint8_t* r1 = src.Row(y1);
      for (int j = 0; j < w; ++j) {
        const float xs = left + static_cast<float>(j) / k;
        const int x0 = std::clamp(TruncToInt(xs), 0, w - 1);
        const int x1 = std::min(x0 + 1, w - 1);
        const float fx = xs - static_cast<float>(x0);
        for (int c = 0; c < 4; ++c) {
          if (!(bytes & ByteBit(c))) continue;
          const float a = r0[4 * x0 + c], b = r0[4 * x1 + c];
          const float d = r1[4 * x0 + c], e = r1[4 * x1 + c];
          const float upper = a + (b - a) * fx;
          const float lower = d + (e - d) * fx;
          out[4 * j + c] = static_cast<std::uint8_t>(std::clamp(upper + (lower - upper) * fy + 0.5f, 0.0f, 255.0f));
        }
      }
    } else {
      const int o = TruncToInt(ys + 0.5f);
      for (int j = 0; j < w; ++j) {
        // A width of 8 at k = 0.5 gives left = -4: columns 2 to 5 read source columns 0, 2, 4 and
        // 6, and the rest fall outside.
        const int u = TruncToInt(left + static_cast<float>(j) / k + 0.5f);
        const bool inside = o >= 0 && o < h && u >= 0 && u < w;
        for (int c = 0; c < 4; ++c) {
          if (bytes & ByteBit(c)) out[4 * j + c] = inside ? src.Pixel(u, o)[c] : 0;
        }
      }
    }
  }
}

}  // namespace fx
