// Integer conversions between red, green, blue and hue, saturation, value,
// all on a 0..255 scale. Inline: the film and television colour passes run
// them per pixel. Every division truncates toward zero.
#pragma once

#include <algorithm>

namespace fx {

// Hue is worked on a circle of 1536 steps (510 between primaries, red at 0,
// green near 85, blue near 170) and scaled down to 0..255; s = 255 (max -
// min) / max and v = max. Inputs outside 0..255 are clamped.
inline void RgbToHsv(int r, int g, int b, int& h, int& s, int& v) {
  r = std::clamp(r, 0, 255);
  g = std::clamp(g, 0, 255);
  b = std::clamp(b, 0, 255);
  int max = r;
  int min = r;
  if (g > max) {
    max = g;
  } else if (g < r) {
    min = g;
  }
  if (b > max) {
    max = b;
  } else if (b < min) {
    min = b;
  }
  v = max;
  s = max == 0 ? 0 : (max - min) * 255 / max;
  if (s == 0) {
    h = 0;
    return;
  }
  const int d = max - min;
  const int rc = (max - r) * 255 / d;
  const int gc = (max - g) * 255 / d;
  const int bc = (max - b) * 255 / d;
  int steps;
  if (r == max) {
    steps = bc - gc;
  } else if (g == max) {
    steps = rc - bc + 512;
  } else {
    steps = gc - rc + 1024;
  }
  if (steps < 0) steps += 1536;
  h = steps / 6;
}

// The inverse of RgbToHsv up to truncation: the largest channel is v and the
// smallest v (255 - s) / 255. Hues are taken modulo 256; s and v are clamped
// to 0..255. The last hue of the magenta sector (213) would make red exceed v
// (up to 258), so red is capped at v there.
inline void HsvToRgb(int h, int s, int v, int& r, int& g, int& b) {
  h &= 255;
  s = std::clamp(s, 0, 255);
  v = std::clamp(v, 0, 255);
  const int a = 6 * h;
  const int sector = a / 256;
  const int f = a - 255 * sector;
  const int p = v * (255 - s) / 255;
  const int q = v * (65025 - s * f) / 65025;
  const int t = v * ((f - 255) * s + 65025) / 65025;
  switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = std::min(t, v); g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
}

}  // namespace fx
