/*
 * Draws a line by stepping one pixel at a time along its longer axis, splitting the coverage at
 * each step between the pixel on the walk and its neighbour across the line. Ends are clamped
 * first, then the walk is cut to the steps inside the image along the major axis, so its cost is
 * bound by the image and not by the line. The minor axis is tested per pixel.
 */
#include "warp/meshwarp/antialiased_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace meshwarp {

namespace {

using i64 = std::int64_t;

// Needs b > 0. Integer division truncates toward zero, which already is the ceiling for negative
// a: -5 over 2 gives -2.
i64 CeilDiv(i64 a, i64 b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

}  // namespace

int TruncatedPixel(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -double{kPixelCoordinateLimit}, double{kPixelCoordinateLimit}));
}

void DrawAntialiasedLine(Image& image, int x0, int y0, int x1, int y1, LineBytes bytes) {
  const auto clampEnd = [](int v) { return std::clamp(v, -kPixelCoordinateLimit, kPixelCoordinateLimit); };
  // With ends within 2^29 a difference is at most 2^30, so the squares and the products 2fk below
  // stay within 2^62 and fit 64 bits.
  const i64 ax = clampEnd(x0), ay = clampEnd(y0), bx = clampEnd(x1), by = clampEnd(y1);
  const auto inside = [&image](i64 x, i64 y) { return x >= 0 && y >= 0 && x < image.Width && y < image.Height; };
  const auto put = [bytes](std::uint8_t* px, int value) {
    const auto b = static_cast<std::uint8_t>(value);
    if (bytes == LineBytes::kAll) {
      px[0] = px[1] = px[2] = px[3] = b;
    } else {
      px[kGreen] = b;
    }
  };
  if (ax == bx && ay == by) {
    if (inside(ax, ay)) put(image.Pixel(static_cast<int>(ax), static_cast<int>(ay)), 255);
    return;
  }

  i64 dx = bx - ax;
  i64 dy = by - ay;
  const float h = static_cast<float>(1.0 / (2.0 * std::sqrt(static_cast<double>(dx * dx + dy * dy))));
  const int sx = dx < 0 ? -1 : 1;
  const int sy = dy < 0 ? -1 : 1;
  dx = dx < 0 ? -dx : dx;
  dy = dy < 0 ? -dy : dy;
  const bool yMajor = dx < dy;
  const i64 e = yMajor ? dy : dx;
  const i64 f = yMajor ? dx : dy;
  const i64 major0 = yMajor ? ay : ax;
  const i64 minor0 = yMajor ? ax : ay;
  const int majorStep = yMajor ? sy : sx;
  const int minorStep = yMajor ? sx : sy;
  const i64 majorSize = yMajor ? image.Height : image.Width;

  // Only the steps whose pixel lies inside along the major axis can draw.
  // After k steps the walk has made ceil((2fk - e) / 2e) minor steps and
  // its error is -e + 2fk - 2e times that, so it starts there directly.
  const i64 kFirst = std::max<i64>(0, majorStep > 0 ? -major0 : major0 - (majorSize - 1));
  const i64 kLast = std::min<i64>(e, majorStep > 0 ? majorSize - 1 - major0 : major0);
  if (kFirst > kLast) return;
  const i64 minorSteps = CeilDiv(2 * f * kFirst - e, 2 * e);
  i64 m = -e + 2 * f * kFirst - 2 * e * minorSteps;
  i64 major = major0 + majorStep * kFirst;
  i64 minor = minor0 + minorStep * minorSteps;
  const auto at = [&](i64 maj, i64 min) {
    return yMajor ? image.Pixel(static_cast<int>(min), static_cast<int>(maj))
                  : image.Pixel(static_cast<int>(maj), static_cast<int>(min));
  };
  const auto isInside = [&](i64 maj, i64 min) { return yMajor ? inside(min, maj) : inside(maj, min); };

  for (i64 k = kFirst; k <= kLast; ++k) {
    if (isInside(major, minor)) {
      // m stays in (-2e, 0], so |r| is at most one half and its sign tells on which side the line
      // passes. From (0, 0) to (4, 2), step 1 has m = 0, r = 4 / 8.94 = 0.447 and v = 114: the
      // neighbour moves 114/255 of the way to 255, the pixel 141/255.
      const float r = static_cast<float>(e + m) * h;
      const int v = static_cast<int>(255.0f * (r >= 0 ? r : -r));
      const i64 across = minor + (r >= 0 ? minorStep : -minorStep);
      std::uint8_t* p = at(major, minor);
      if (isInside(major, across)) {
        std::uint8_t* n = at(major, across);
        put(n, (v * 255 + (255 - v) * n[kGreen]) / 255);
      }
      put(p, (v * p[kGreen] + (255 - v) * 255) / 255);
    }
    m += 2 * f;
    major += majorStep;
    if (m >= 1) {
      minor += minorStep;
      m -= 2 * e;
    }
  }
}

}  // namespace meshwarp
