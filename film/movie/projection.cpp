// The projector's uneven light: a hot spot in the middle, dimmed towards the
// edges, flickering on odd frames when asked.
#include <cmath>

#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/random/random_helpers.h"

namespace movie {

float ProjectionLevel(float dim, bool auto_flicker, int frame) {
  if (auto_flicker && frame % 2 != 0) return dim + (1 - dim) * fx::RandomFraction() * 0.25f;
  return dim;
}

// The factor is 1 + b about the centre, falls off linearly towards the rim
// of the radius R W / 2 and is L + b at and beyond it (0 when L is 0), with
// b = (1 - L) / 10; distances down the rows are scaled by the aspect. The
// output's alpha is not written.
void ProjectionRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  const float level = p.projection_level, radius = p.projection_radius;
  const float boost = (1 - level) * 0.1f;
  const float cx = static_cast<float>(p.width) * 0.5f, cy = static_cast<float>(p.height) * 0.5f;
  const float reach = radius * static_cast<float>(p.width) * 0.5f;
  const bool bw = p.film_mode == kBwFilm;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* in = p.work_buffer->Row(y);
    std::uint8_t* out = p.output->Rows[y];
    const float dy = static_cast<float>(y) - cy;
    const float ady2 = p.aspect * p.aspect * (dy * dy);
    for (int x = 0; x < p.width; ++x, in += 4, out += 4) {
      const float dx = static_cast<float>(x) - cx;
      float e = radius == 0 ? 1.0f : std::sqrt(dx * dx + ady2) / reach;
      if (e > 1) e = 1;
      float f = (1 - e) * 5 + level;
      if (f > 1) f = 1;
      if (f > 0) f += boost;
      if (bw) {
        out[kBlue] = out[kGreen] = out[kRed] =
            static_cast<std::uint8_t>(fx::ClampByte(static_cast<float>(in[fx::kAbgrRed]) * f));
      } else {
        out[kBlue] = static_cast<std::uint8_t>(fx::ClampByte(static_cast<float>(in[fx::kAbgrBlue]) * f));
        out[kGreen] = static_cast<std::uint8_t>(fx::ClampByte(static_cast<float>(in[fx::kAbgrGreen]) * f));
        out[kRed] = static_cast<std::uint8_t>(fx::ClampByte(static_cast<float>(in[fx::kAbgrRed]) * f));
      }
    }
  }
}

}  // namespace movie
