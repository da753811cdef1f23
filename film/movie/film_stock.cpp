// The film stock: colour, black-and-white or tinted, with brightness,
// contrast, saturation and gains.
#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"

namespace movie {

// Blue, green and red become the grey of the input; alpha is not written.
void GreyRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.a->Rows[y];
    for (int x = 0; x < p.width; ++x, in += 4, out += 4) {
      out[kBlue] = out[kGreen] = out[kRed] = static_cast<std::uint8_t>(fx::GreyOf(in[kRed], in[kGreen], in[kBlue]));
    }
  }
}

// Colour film is toned, scaled by the gains and saturated; black-and-white
// film is toned from its red byte; tint film is toned and the gains add a
// colour cast. Any other stock writes nothing, and alpha is never written.
void ColourRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  const fx::ToneTerms& t = p.tone;
  const int mode = p.film_mode;
  if (mode != kColourFilm && mode != kBwFilm && mode != kTintFilm) return;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* in = p.a->Rows[y];
    std::uint8_t* out = p.b->Rows[y];
    for (int x = 0; x < p.width; ++x, in += 4, out += 4) {
      if (mode == kBwFilm) {
        out[kBlue] = out[kGreen] = out[kRed] = static_cast<std::uint8_t>(t.Tone(in[kRed]));
        continue;
      }
      int r = t.Tone(in[kRed]), g = t.Tone(in[kGreen]), b = t.Tone(in[kBlue]);
      if (mode == kColourFilm) {
        t.GainAndSaturate(r, g, b);
      } else {
        r = fx::ClampByte(t.red * 255 + static_cast<float>(r));
        g = fx::ClampByte(t.green * 255 + static_cast<float>(g));
        b = fx::ClampByte(t.blue * 255 + static_cast<float>(b));
      }
      out[kRed] = static_cast<std::uint8_t>(r);
      out[kGreen] = static_cast<std::uint8_t>(g);
      out[kBlue] = static_cast<std::uint8_t>(b);
    }
  }
}

}  // namespace movie
