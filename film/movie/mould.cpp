// Mould on the film: soft blobs accumulated into a grey mask (the cone of
// the burn's heat spots) darken the print or brighten the negative.
#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"

namespace movie {

void MouldRows(const MovieParams& p, fx::Band rows, float sign, const fx::AbortTest& aborted) {
  const float density = sign * p.mould.density;
  const bool bw = p.film_mode == kBwFilm;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* mask = p.b->Rows[y];
    std::uint8_t* px = p.a->Rows[y];
    for (int x = 0; x < p.width; ++x, px += 4, mask += 4) {
      if (bw) {
        px[kBlue] = px[kGreen] = px[kRed] = static_cast<std::uint8_t>(
            fx::ClampByte(static_cast<float>(px[kRed]) + static_cast<float>(mask[kRed]) * density));
      } else {
        for (int c : {kBlue, kGreen, kRed})
          px[c] = static_cast<std::uint8_t>(
              fx::ClampByte(static_cast<float>(px[c]) + static_cast<float>(mask[c]) * density));
      }
    }
  }
}

}  // namespace movie
