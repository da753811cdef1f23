// The film burning through in the gate: heat spots accumulate in a mask, the
// previous picture melts away from them through a displacement map, and the
// heat darkens it to black or bleaches it to white.
#include <algorithm>
#include <cmath>

#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"

namespace movie {

void AddCone(Image& mask, fx::Band rows, float cx, float cy, float r, float aspect, const fx::AbortTest& aborted) {
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    std::uint8_t* px = mask.Rows[y];
    const float dy = static_cast<float>(y) - cy;
    const float ady2 = aspect * aspect * (dy * dy);
    for (int x = 0; x < mask.Width; ++x, px += 4) {
      const float dx = static_cast<float>(x) - cx;
      float l = r == 0 ? 1.0f : std::sqrt(dx * dx + ady2) / r;
      if (l > 1) l = 1;
      px[kBlue] = px[kGreen] = px[kRed] =
          static_cast<std::uint8_t>(fx::ClampByte((1 - l) * 255 + static_cast<float>(px[kRed])));
    }
  }
}

// The source of each pixel moves away from the heat: by the zoomed mask in
// the output's red byte over 20, plus the mask itself, in the burn's
// direction. A map value of (x, y - 1) samples the pixel itself.
void BurnMapRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  fx::SourceMap& map = *p.burn.maps;
  const int direction = p.burn.direction;
  const float sx = direction == 1 || direction == 4 ? 1.0f : -1.0f;  // "Bottom left", "Top left": +f
  const float sy = direction == 1 || direction == 2 ? 1.0f : -1.0f;  // "Bottom left", "Bottom right": +f
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* zoomed = p.output->Rows[y];
    const std::uint8_t* mask = p.b->Rows[y];
    float* mx = map.XRow(y);
    float* my = map.YRow(y);
    for (int x = 0; x < p.width; ++x) {
      const auto f = static_cast<float>(0.05 * zoomed[4 * x + kRed] + mask[4 * x + kRed]);
      mx[x] = static_cast<float>(x) + sx * f;
      my[x] = static_cast<float>(y) + sy * f - 1;
    }
  }
}

namespace {

// Each colour byte of WorkImageA burnt by the heat in the mask's red byte;
// black-and-white film burns its red byte into all three.
template <class Burnt>
void BurnRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted, Burnt burnt) {
  const bool bw = p.film_mode == kBwFilm;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* mask = p.b->Rows[y];
    std::uint8_t* px = p.a->Rows[y];
    for (int x = 0; x < p.width; ++x, px += 4, mask += 4) {
      const int m = mask[kRed];
      if (bw) {
        px[kBlue] = px[kGreen] = px[kRed] = static_cast<std::uint8_t>(burnt(px[kRed], m));
      } else {
        for (int c : {kBlue, kGreen, kRed}) px[c] = static_cast<std::uint8_t>(burnt(px[c], m));
      }
    }
  }
}

}  // namespace

void BurnToBlackRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  BurnRows(p, rows, aborted, [](int v, int m) { return m >= 255 ? 0 : fx::ClampByte(v - m); });
}

void BurnToWhiteRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  const float level = p.burn.white_level;
  BurnRows(p, rows, aborted, [level](int v, int m) {
    const int d = fx::TruncToInt(static_cast<float>(m) * level);
    return d >= 255 ? 255 : fx::ClampByte(v + d);
  });
}

}  // namespace movie
