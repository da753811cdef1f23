// The row loop of the passes that lay a grey mask in WorkImageB (heat,
// mould, dirt) over a picture.
#pragma once

#include "film/movie/movie_params.h"

namespace movie {

// Band rows of `to`: each colour byte apply(the same byte of `from`, the
// mask's red byte); black-and-white film applies its red byte to all three.
// Alpha is not written; `from` may be `to`.
template <class Apply>
void MaskRows(const MovieParams& p, const Image& from, Image& to, fx::Band rows, const fx::AbortTest& aborted,
              Apply apply) {
  const bool bw = p.film_mode == kBwFilm;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* in = from.Rows[y];
    const std::uint8_t* mask = p.b->Rows[y];
    std::uint8_t* out = to.Rows[y];
    for (int x = 0; x < p.width; ++x, in += 4, mask += 4, out += 4) {
      const int m = mask[kRed];
      if (bw) {
        out[kBlue] = out[kGreen] = out[kRed] = static_cast<std::uint8_t>(apply(in[kRed], m));
      } else {
        for (int c : {kBlue, kGreen, kRed}) out[c] = static_cast<std::uint8_t>(apply(in[c], m));
      }
    }
  }
}

}  // namespace movie
