// The two sets of vertical scratches: made once and kept from frame to frame.
#include <algorithm>

#include "film/movie/movie_params.h"
#include "shared/random/random_helpers.h"

namespace movie {

void MakeScratchSet(ScratchSet& set, float count, const ScratchBand& band, float life, float scratch_combo, int frame) {
  set.count = std::clamp(fx::TruncToInt(count), 0, kMaxScratches);
  for (int i = 0; i < set.count; ++i) {
    Scratch& s = set.records[i];
    s.offset = fx::TruncToInt(fx::RandomFraction() * (band.hi - band.lo));
    s.death = fx::TruncToInt(fx::RandomFraction() * life + static_cast<float>(frame));
    s.depth = fx::TruncToInt(fx::RandomFraction() * static_cast<float>(band.depth_limit));
    s.type = fx::TruncToInt(scratch_combo);
    s.band_start = fx::TruncToInt(band.lo);
  }
}

}  // namespace movie
