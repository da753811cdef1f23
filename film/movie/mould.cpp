// Mould on the film: soft blobs accumulated into a grey mask (the cone of
// the burn's heat spots) darken the print or brighten the negative.
#include "film/movie/mask_rows.h"
#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"

namespace movie {

void MouldRows(const MovieParams& p, fx::Band rows, float sign, const fx::AbortTest& aborted) {
  const float density = sign * p.mould.density;
  MaskRows(p, *p.a, *p.a, rows, aborted, [density](int v, int m) {
    return fx::ClampByte(static_cast<float>(v) + static_cast<float>(m) * density);
  });
}

}  // namespace movie
