// Film grain: three tables of Gaussian values rebuilt on every frame from a
// Gaussian source that the operator keeps for its whole life, laid over the
// picture by walking the tables from positions taken from the random table.
#pragma once

#include <array>
#include <cstdint>

#include "film/movie/movie_params.h"

namespace movie {

// Uniform values from three congruential generators with a shuffle table,
// and standard normal values from them by the polar method, each second
// value kept for the next call. Seeded on first use; the state then runs on
// for as long as the operator lives.
class GaussianSource {
 public:
  // A uniform value in (0, 1). A negative seed word, or the first call,
  // seeds the generators from it; the word is then 1.
  float Uniform(int& seed);
  float Normal(int& seed);

 private:
  int ix1_ = 0, ix2_ = 0, ix3_ = 0;
  float shuffle_[98] = {};  // entries 1..97
  bool initialised_ = false;
  bool spare_ready_ = false;
  float spare_ = 0;
};

inline constexpr int kGrainTableSize = 32768;

struct GrainTables {
  std::array<int, kGrainTableSize> red, green, blue;
};

// Entry i of each table is trunc(g x amplitude), g a new normal value, the
// three tables filled index by index, red, green, blue in turn: 98,304
// normal values.
void BuildGrainTables(GaussianSource& source, const GrainAmplitudes& amplitudes, GrainTables& tables);

// Where the walk over the tables stands at one pixel: the index into each
// table and the random-table position of the next reseed.
struct GrainWalk {
  std::array<int, 3> index;  // red, green, blue
  std::int64_t next_seed;
};

// The walk at the frame's first pixel.
GrainWalk GrainWalkStart(const fx::RandomTable& table);
// The tables walked: 3 for colour film, 1 (red) for black-and-white and tint,
// 0 for any other stock.
int GrainChannels(int film_mode);
// The walk moved on over `pixels` pixels, as the layer would move it, but
// from reseed to reseed.
void AdvanceGrainWalk(GrainWalk& walk, std::int64_t pixels, int channels, const fx::RandomTable& table);

// The grain layer of rows [rows.begin, rows.end) into p.output, the walk
// standing at the first pixel of rows.begin.
void GrainLayerRows(const MovieParams& p, const GrainTables& tables, const fx::RandomTable& random, GrainWalk walk,
                    fx::Band rows, const fx::AbortTest& aborted);
// The layer in p.output merged into the picture in WorkImageB, into
// WorkImageA.
void GrainMergeRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);

}  // namespace movie
