// The two sets of vertical scratches: made once and kept from frame to
// frame, each scratch jittering sideways by the random table and varying in
// depth down the frame along the sine table.
#include <algorithm>
#include <cstdlib>

#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/random/random_helpers.h"

namespace movie {

void MakeScratchSet(ScratchSet& set, float count, const ScratchBand& band, float life, float scratch_combo, int frame) {
  set.count = std::clamp(fx::TruncToInt(count), 0, kMaxScratches);
  set.made_with = fx::TruncToInt(scratch_combo);
  for (int i = 0; i < set.count; ++i) {
    Scratch& s = set.records[i];
    s.offset = fx::TruncToInt(fx::RandomFraction() * (band.hi - band.lo));
    s.death = fx::TruncToInt(fx::RandomFraction() * life + static_cast<float>(frame));
    s.depth = fx::TruncToInt(fx::RandomFraction() * static_cast<float>(band.depth_limit));
    s.type = set.made_with;
    s.band_start = fx::TruncToInt(band.lo);
  }
}

bool ScratchSetDraws(const ScratchSet& set, float scratch_combo) {
  return scratch_combo > 0 && set.count > 0 && (set.records[0].type == 1 || set.records[0].type == 2);
}

// Colour film with the edge switch off is untouched; with it on, a print
// scratch goes blue, then cyan, then white as it deepens, a negative one
// darkens the same way with lower thresholds.
void ScratchedPixel(std::uint8_t* px, int film_mode, bool negative, std::int64_t t, bool u) {
  const std::int64_t w = negative ? -t : t;
  const auto add = [px](int c, std::int64_t by) {
    px[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(px[c] + by, 0, 255));
  };
  if (film_mode == kBwFilm) {
    const std::int64_t red = px[kRed];
    for (int c : {kBlue, kGreen, kRed}) px[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(red + w, 0, 255));
  } else if (film_mode == kTintFilm) {
    for (int c : {kBlue, kGreen, kRed}) add(c, w);
  } else if (film_mode == kColourFilm && u) {
    const int faint = negative ? 45 : 85, strong = negative ? 100 : 180;
    if (t <= faint) {
      add(kRed, -w);
      add(kBlue, w);
    } else if (t < strong) {
      add(kGreen, w);
      add(kBlue, w);
    } else {
      for (int c : {kBlue, kGreen, kRed}) add(c, w);
    }
  }
}

// Random-table indices wrap in 32 bits and are taken modulo the table's
// size as non-negative numbers, so no frame number reads outside it. The
// sine position is kept within the table whatever the picture's width. A
// scratch whose left column lies outside the picture draws nothing.
void DrawScratch(const MovieParams& p, const Scratch& s, int index, Image& picture, const fx::AbortTest& aborted) {
  const fx::RandomTable& rt = *p.random;
  const fx::SineTable& sine = *p.sine;
  const auto f = static_cast<std::uint32_t>(p.frame);
  const int e = fx::TruncToInt(rt[(static_cast<std::uint32_t>(index) + 12u) * f] * 2);
  const std::int64_t c = std::int64_t{e} + s.band_start + s.offset;
  if (c - 1 < 0 || c - 1 > p.width - 1) return;
  const bool negative = s.type == 2;
  std::int64_t l = fx::TruncToInt(rt[index + 100] * static_cast<float>(c + 1));
  if (l >= 0) l %= fx::SineTable::kSize;
  const int advance = std::abs(e) + 1;
  for (int y = 0; y < p.height; ++y) {
    if (aborted()) return;
    l += advance;
    if (l >= fx::SineTable::kSize) l -= fx::SineTable::kSize;
    if (l < 0) l = 0;
    const int a = fx::TruncToInt(sine[static_cast<int>(l)] * static_cast<float>(s.depth));
    std::uint8_t* row = picture.Rows[y];
    for (std::int64_t x = c - 1; x <= c + 1 && x < p.width; ++x) {
      std::int64_t t = a;
      bool u = true;
      if (x != c) {
        const std::uint32_t q = (f + 1u) * static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(x) + 500u;
        t = fx::TruncToInt((rt[q] + 0.5f) * static_cast<float>(a) * 0.5f);
        u = p.film_mode == kColourFilm && fx::TruncToInt(1 + rt[q + 33u]) != 0;
      }
      ScratchedPixel(row + 4 * x, p.film_mode, negative, t, u);
    }
  }
}

}  // namespace movie
