/*
 * Grain is drawn from three tables of normally distributed integers, which a walk of per-channel
 * indices reads pixel by pixel into a layer held in the output image. A merge then adds that layer
 * to the picture in image b and writes the sum to image a, so a row's layer must be finished
 * before it is merged. The walk can be moved on by a number of pixels without drawing them, which
 * lets a band of rows start in the middle of the picture and still get the grain of one pass from
 * the top.
 */
#include "film/movie/grain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "shared/bytes/clamp_byte.h"

namespace movie {

namespace {

constexpr int kM1 = 259200, kA1 = 7141, kC1 = 54773;
constexpr int kM2 = 134456, kA2 = 8121, kC2 = 28411;
constexpr int kM3 = 243000, kA3 = 4561, kC3 = 51349;
constexpr double kR1 = 3.858024691358025e-6;  // 1 / kM1
constexpr double kR2 = 7.437377283274826e-6;  // 1 / kM2

}  // namespace

// Every product below fits an int: 7141 x 259199 + 54773 < 2^31.
float GaussianSource::Uniform(int& seed) {
  // The first call, or a negative seed, restarts all three generators and refills the table.
  if (seed < 0 || !initialised_) {
    initialised_ = true;
    ix1_ = (kC1 - seed) % kM1;
    ix1_ = (kA1 * ix1_ + kC1) % kM1;
    ix2_ = ix1_ % kM2;
    ix1_ = (kA1 * ix1_ + kC1) % kM1;
    ix3_ = ix1_ % kM3;
    for (int j = 1; j <= 97; ++j) {
      ix1_ = (kA1 * ix1_ + kC1) % kM1;
      ix2_ = (kA2 * ix2_ + kC2) % kM2;
      shuffle_[j] = static_cast<float>((ix1_ + ix2_ * kR2) * kR1);
    }
    // A seed left negative would restart the generators at every call and return the same number
    // each time.
    seed = 1;
  }
  ix1_ = (kA1 * ix1_ + kC1) % kM1;
  ix2_ = (kA2 * ix2_ + kC2) % kM2;
  ix3_ = (kA3 * ix3_ + kC3) % kM3;
  // ix3_ runs from 0 to 242999, so j runs from 1 to 97 and slot 0 is not read.
  const int j = 1 + (97 * ix3_) / kM3;
  const float value = shuffle_[j];
  // The slot just used is refilled, so the third generator decides when a value made by the other
  // two comes out.
  shuffle_[j] = static_cast<float>((ix1_ + ix2_ * kR2) * kR1);
  return value;
}

// w = 0 is rejected with w >= 1: ln 0 / 0 would be no number.
float GaussianSource::Normal(int& seed) {
  // Each accepted pair yields two values. The second is handed out here without looking at seed,
  // so a negative seed takes effect only at the next call that draws.
  if (spare_ready_) {
    spare_ready_ = false;
    return spare_;
  }
  float x1, x2, w;
  do {
    x1 = static_cast<float>(2.0 * Uniform(seed) - 1.0);
    x2 = static_cast<float>(2.0 * Uniform(seed) - 1.0);
    w = x1 * x1 + x2 * x2;
  } while (w >= 1 || w == 0);
  const float f = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(w)) / w));
  spare_ = x1 * f;
  spare_ready_ = true;
  return x2 * f;
}

// Entries draw in the order red, green, blue from one sequence, so changing that order changes all
// three tables. Negative entries are kept here and become 0 when the layer is written.
void BuildGrainTables(GaussianSource& source, const GrainAmplitudes& amplitudes, GrainTables& tables) {
  int seed = 1;
  for (int i = 0; i < kGrainTableSize; ++i) {
    tables.red[i] = fx::TruncToInt(source.Normal(seed) * amplitudes.red);
    tables.green[i] = fx::TruncToInt(source.Normal(seed) * amplitudes.green);
    tables.blue[i] = fx::TruncToInt(source.Normal(seed) * amplitudes.blue);
  }
}

namespace {

constexpr int kLastIndex = kGrainTableSize - 1;

// A table index from a random-table entry: |trunc(v x 32768)|, at most 32767.
int SeedIndex(float v) { return std::min(std::abs(fx::TruncToInt(v * 32768.0f)), kLastIndex); }

// After a pixel: the index moves on, and past the table's end it is
// reseeded from the next random-table entry.
inline void Step(int& index, std::int64_t& next_seed, const fx::RandomTable& table) {
  // Channels share next_seed, so the order in which they are stepped decides which entry each one
  // gets.
  if (++index > kLastIndex) index = SeedIndex(table[next_seed++]);
}

}  // namespace

// Entries 0 to 2 place the channels and reseeding begins at entry 4; entry 3 is passed over.
GrainWalk GrainWalkStart(const fx::RandomTable& table) {
  return GrainWalk{{SeedIndex(table[0]), SeedIndex(table[1]), SeedIndex(table[2])}, 4};
}

int GrainChannels(int film_mode) {
  if (film_mode == kColourFilm) return 3;
  return film_mode == kBwFilm || film_mode == kTintFilm ? 1 : 0;
}

// An index at i reaches the table's end after the pixel 32767 - i pixels on;
// the indices that reach it at the same pixel are reseeded in channel order.
void AdvanceGrainWalk(GrainWalk& walk, std::int64_t pixels, int channels, const fx::RandomTable& table) {
  // Jumps from reseed to reseed and must match Step exactly. With one channel at 32760 and 10
  // pixels to go, last is 7: the index is reseeded after the eighth pixel, and the remaining 2 are
  // added to the new index.
  while (pixels > 0 && channels > 0) {
    std::int64_t last = pixels;  // the pixel (from 0) after which the first reseed comes
    for (int c = 0; c < channels; ++c) last = std::min<std::int64_t>(last, kLastIndex - walk.index[c]);
    if (last >= pixels) {
      for (int c = 0; c < channels; ++c) walk.index[c] += static_cast<int>(pixels);
      return;
    }
    for (int c = 0; c < channels; ++c) {
      if (kLastIndex - walk.index[c] == last) {
        walk.index[c] = SeedIndex(table[walk.next_seed++]);
      } else {
        walk.index[c] += static_cast<int>(last + 1);
      }
    }
    pixels -= last + 1;
  }
}

// The walk must already stand at the first pixel of rows.begin. It is taken by value, so the
// caller's copy does not move.
void GrainLayerRows(const MovieParams& p, const GrainTables& tables, const fx::RandomTable& random, GrainWalk walk,
                    fx::Band rows, const fx::AbortTest& aborted) {
  const int channels = GrainChannels(p.film_mode);
  if (channels == 0) return;  // the layer stays cleared
  int& jr = walk.index[0];
  int& jg = walk.index[1];
  int& jb = walk.index[2];
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < p.width; ++x, out += 4) {
      if (channels == 3) {
        out[kRed] = static_cast<std::uint8_t>(fx::ClampByte(tables.red[jr]));
        out[kGreen] = static_cast<std::uint8_t>(fx::ClampByte(tables.green[jg]));
        out[kBlue] = static_cast<std::uint8_t>(fx::ClampByte(tables.blue[jb]));
        Step(jr, walk.next_seed, random);
        Step(jg, walk.next_seed, random);
        Step(jb, walk.next_seed, random);
      } else {
        // Black-and-white and tint film read the red table alone and step one index, which is why
        // GrainChannels returns 1 for them; AdvanceGrainWalk has to be given the same count.
        const auto v = static_cast<std::uint8_t>(fx::ClampByte(tables.red[jr]));
        out[kRed] = out[kGreen] = out[kBlue] = v;
        Step(jr, walk.next_seed, random);
      }
    }
  }
}

// With bias, grain is weighted by the squared darkness of the pixel: a red of 55 gives 200 x 200
// >> 8 = 156, so grain of 100 adds 60, while at 255 it adds nothing.
void GrainMergeRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  const bool bias = p.luminance_bias != 0;
  const bool bw = p.film_mode == kBwFilm;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* grain = p.output->Rows[y];
    const std::uint8_t* picture = p.b->Rows[y];
    std::uint8_t* out = p.a->Rows[y];
    for (int x = 0; x < p.width; ++x, grain += 4, picture += 4, out += 4) {
      const int r = picture[kRed], g = picture[kGreen], b = picture[kBlue];
      const int gr = grain[kRed], gg = grain[kGreen], gb = grain[kBlue];
      int red, green, blue;
      if (bw) {
        // Dark areas take the grain, bright ones lose it.
        red = green = blue = bias ? r + ((((255 - r) * (255 - r) >> 8) * gr) >> 8) : r + gr;
      } else if (bias) {
        // One weight from the mean of the channels serves all three, so a strong single colour
        // does not shift the balance of the grain.
        int u = 255 - (r + g + b) / 3;
        u = (u * u) >> 8;
        red = r + ((u * gr) >> 8);
        green = g + ((u * gg) >> 8);
        blue = b + ((u * gb) >> 8);
      } else {
        red = r + gr;
        green = g + gg;
        blue = b + gb;
      }
      out[kRed] = static_cast<std::uint8_t>(fx::ClampByte(red));
      out[kGreen] = static_cast<std::uint8_t>(fx::ClampByte(green));
      out[kBlue] = static_cast<std::uint8_t>(fx::ClampByte(blue));
    }
  }
}

}  // namespace movie
