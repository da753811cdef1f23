// The film burning through in the gate: heat spots accumulate in a mask, the
// previous picture melts away from them through a displacement map, and the
// heat darkens it to black or bleaches it to white.
#include <algorithm>
#include <cmath>

#include "film/movie/mask_rows.h"
#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"

namespace movie {

namespace {

// The columns and rows [begin, end) outside which a cone of radius r about
// (cx, cy) adds nothing: every pixel there lies more than a pixel beyond r.
// A radius that is not positive and finite, or a centre that is not finite,
// may reach every pixel.
struct ConeBox {
  fx::Band columns, rows;
};
ConeBox ConeBoxOf(float cx, float cy, float r, float aspect, int width, int height) {
  const ConeBox all{{0, width}, {0, height}};
  if (!(r > 0 && std::isfinite(r) && std::isfinite(cx) && std::isfinite(cy))) return all;
  const auto span = [](double centre, double reach, int extent) {
    const double begin = std::clamp(std::floor(centre - reach), 0.0, static_cast<double>(extent));
    const double end = std::clamp(std::ceil(centre + reach) + 1, 0.0, static_cast<double>(extent));
    return fx::Band{static_cast<int>(begin), static_cast<int>(std::max(begin, end))};
  };
  const double reach = static_cast<double>(r) + 1;
  return {span(cx, reach, width), aspect > 0 ? span(cy, reach / aspect, height) : all.rows};
}

}  // namespace

void AddCone(Image& mask, fx::Band rows, float cx, float cy, float r, float aspect, const fx::AbortTest& aborted) {
  if (aborted()) return;
  const ConeBox box = ConeBoxOf(cx, cy, r, aspect, mask.Width, mask.Height);
  const int first = std::max(rows.begin, box.rows.begin), last = std::min(rows.end, box.rows.end);
  for (int y = first; y < last; ++y) {
    if (aborted()) return;
    std::uint8_t* px = mask.Rows[y] + 4 * static_cast<std::ptrdiff_t>(box.columns.begin);
    const float dy = static_cast<float>(y) - cy;
    const float ady2 = aspect * aspect * (dy * dy);
    for (int x = box.columns.begin; x < box.columns.end; ++x, px += 4) {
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

void BurnToBlackRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  MaskRows(p, *p.a, *p.a, rows, aborted, [](int v, int m) { return m >= 255 ? 0 : fx::ClampByte(v - m); });
}

void BurnToWhiteRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  const float level = p.burn.white_level;
  MaskRows(p, *p.a, *p.a, rows, aborted, [level](int v, int m) {
    const int d = fx::TruncToInt(static_cast<float>(m) * level);
    return d >= 255 ? 255 : fx::ClampByte(v + d);
  });
}

}  // namespace movie
