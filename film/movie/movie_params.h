// The film operator's render parameter block and the passes that read it.
// The block lives in the operator: it is cleared on the first render, and
// besides the values of one frame it carries the scratch sets and the hair
// from frame to frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "frame/frame_operator.h"
#include "host/object.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/tables.h"
#include "shared/film_video/tone.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"
#include "shared/map_resample/map_resample.h"

namespace movie {

// "Film": the stock.
enum FilmMode { kColourFilm = 0, kBwFilm = 1, kTintFilm = 2 };

// One scratch of a set: where it runs within the set's band of columns,
// until which frame, how deep, print or negative.
struct Scratch {
  int offset = 0;      // column offset within the band
  int death = 0;       // drawn while the frame number is below it
  int depth = 0;       // 0..255 x the depth limit
  int type = 0;        // the scratch combo when the set was made: 1 print, 2 negative
  int band_start = 0;  // the band's first column
};

inline constexpr int kMaxScratches = 100;

struct ScratchSet {
  int count = 0;
  std::array<Scratch, kMaxScratches> records{};
};

// A set's band of columns, lo to hi (hi >= lo), and its depth limit.
struct ScratchBand {
  float lo = 0;
  float hi = 0;
  int depth_limit = 0;
};

// The hair caught in the gate: its shape, made once, and where it stands.
struct HairState {
  std::vector<std::uint8_t> bitmap;  // size columns by length rows
  int size = 0;
  int length = 0;
  int side = 0;  // 1 left edge, -1 right edge
  int x = 0;
  int y = 0;
  float angle = 0;  // degrees
};

struct GrainAmplitudes {
  float red = 0;  // "Grain red" x 255
  float green = 0;
  float blue = 0;
};

struct BurnParams {
  float radius = 0;  // the current heat spot
  float cx = 0;
  float cy = 0;
  float progress = 0;
  float white_level = 0;
  int direction = 1;  // 1 "Bottom left" .. 4 "Top left"
  fx::SourceMap* maps = nullptr;
  fx::MapResampleParams resample;  // the previous picture's table into WorkImageA
};

struct MouldParams {
  int count = 0;
  float spread = 0;
  float density = 0;
  float radius = 0;  // the current blob
  float cx = 0;
  float cy = 0;
  int previous_radius = 0;
};

struct DirtParams {
  int mode = 0;
  int count = 0;
  int spread = 0;
};

struct MovieParams {
  const Image* input = nullptr;
  Image* output = nullptr;
  Image* a = nullptr;  // WorkImageA: the picture, carried to the next frame
  Image* b = nullptr;  // WorkImageB: the toned picture; on burn frames the heat mask
  Image* c = nullptr;  // WorkImageC: on burn frames the previous picture
  fx::AbgrBuffer* work_buffer = nullptr;
  int width = 0;
  int height = 0;
  float aspect = 1;
  const fx::SineTable* sine = nullptr;
  int film_mode = kColourFilm;
  int frame = 0;
  fx::ToneTerms tone;
  std::array<ScratchBand, 2> scratch_bands{};
  std::array<ScratchSet, 2> scratches{};
  GrainAmplitudes grain;
  int luminance_bias = 0;
  const fx::DefocusKernel* kernel = nullptr;  // of the current pair of blur passes
  DirtParams dirt;
  float projection_level = 0;
  float projection_radius = 0;
  MouldParams mould;
  BurnParams burn;
  HairState hair;
  float sprocket_wear = 0;
  float film_wear = 0;
};

// The cone that a heat spot (and a mould blob) adds to a mask: 255 at
// (cx, cy) falling linearly to 0 at radius r, distances down the rows scaled
// by the pixel aspect; added into the red byte with a clamp and written to
// blue, green and red.
void AddCone(Image& mask, fx::Band rows, float cx, float cy, float r, float aspect, const fx::AbortTest& aborted);

// The burn's band passes.
void BurnMapRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);
void BurnToBlackRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);
void BurnToWhiteRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);

// The film stock: grey from the input into WorkImageA, then tone and colour
// from WorkImageA into WorkImageB.
void GreyRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);
void ColourRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);

// The set's scratches drawn anew: count (at most kMaxScratches), offsets
// across the band, death frames up to `life` after `frame`, depths up to the
// band's limit: three RandomFraction draws each.
void MakeScratchSet(ScratchSet& set, float count, const ScratchBand& band, float life, float scratch_combo, int frame);

}  // namespace movie
