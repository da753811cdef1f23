// The film operator's render parameter block and the passes that read it.
// The block lives in the operator: it is cleared on the first render, and
// besides the values of one frame it carries the scratch sets and the hair
// from frame to frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "frame/frame_operator.h"
#include "host/object.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/tables.h"
#include "shared/film_video/tone.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"
#include "shared/map_resample/map_resample.h"
#include "shared/shear_rotation/shear_rotation.h"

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
  int made_with = 0;  // the scratch combo, truncated, when the set was made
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
  std::unique_ptr<std::uint8_t[]> bitmap;  // size columns by length rows; null: no hair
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

// The five square speck shapes, 1x1 to 5x5, row after row.
struct SpeckShapes {
  std::array<int, 55> values{};
  // Row k, column l of the shape of side `side` (1..5).
  int At(int side, int k, int l) const {
    constexpr int kFirst[] = {0, 0, 1, 5, 14, 30};
    return values[kFirst[side] + k * side + l];
  }
};

struct DirtParams {
  int mode = 0;  // 1 print (dark dirt), 2 negative (white dirt), 3 both
  int count = 0;
  int spread = 0;
  SpeckShapes specks;
};

// The frame's weave: whole pixels to the right and rows down.
struct WearShift {
  std::int64_t right = 0;
  std::int64_t down = 0;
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
  const fx::RandomTable* random = nullptr;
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
  WearShift wear;
};

// The cone that a heat spot (and a mould blob) adds to a grey mask: 255 at
// (cx, cy) falling linearly to 0 at radius r, distances down the rows scaled
// by the pixel aspect; added into the red byte with a clamp and written to
// blue, green and red. Only the pixels of the rows that the cone can reach
// are visited, the rest of the mask gaining nothing.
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
// True when the set is drawn under its combo: switched on, made, not empty,
// its scratches print or negative ones.
bool ScratchSetDraws(const ScratchSet& set, float scratch_combo);
// One image pixel (blue, green, red, alpha) under a scratch of strength t:
// w = t on a print, -t on a negative, added to (or, for the faintest colour
// print scratches, taken from) its channels with a clamp; `edge_switch`
// says whether a colour film's pixel is touched at all.
void ScratchedPixel(std::uint8_t* px, int film_mode, bool negative, std::int64_t t, bool edge_switch);
// Scratch `index` of a set drawn into the picture in place, three columns
// about its centre down the whole frame.
void DrawScratch(const MovieParams& p, const Scratch& s, int index, Image& picture, const fx::AbortTest& aborted);

// Mould: the mask in WorkImageB times the density taken from (sign -1, the
// print) or added to (sign 1, the negative) the picture in WorkImageA.
void MouldRows(const MovieParams& p, fx::Band rows, float sign, const fx::AbortTest& aborted);

// Dirt: the speck shapes for an intensity; the specks scattered into the
// cleared layer; the layer taken from (mode 1) or added to (mode 2) the
// picture into `to`.
SpeckShapes MakeSpeckShapes(float intensity);
void ScatterDirt(Image& layer, const DirtParams& dirt, float aspect);
void DirtRows(const MovieParams& p, const Image& picture, Image& to, fx::Band rows, const fx::AbortTest& aborted);

// Wear: the shift of a frame under sprocket and film wear (both above 0,
// only one, or neither: no shift), and WorkImageA shifted by p.wear into the
// work buffer, black where nothing is shifted in.
WearShift WearShiftOf(float sprocket, float film, int frame, float aspect, const fx::RandomTable& table);
void WearRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);

// The hair. MakeHair gives the state a new shape and place (false, with no
// draw made, when no hair can be made); WalkHair moves its angle and returns
// its new height; DrawHair darkens the turned mask into the work buffer with
// its top left at column x, row y.
bool MakeHair(HairState& hair, int width, int height, float hair_size, bool right_side);
float WalkHair(HairState& hair, int height);
void DrawHair(const MovieParams& p, const fx::ByteMask& mask, int x, int y, const fx::AbortTest& aborted);

// Projection: the dim level of a frame (auto flicker draws once on odd
// frames), and the work buffer dimmed about the centre into the output.
float ProjectionLevel(float dim, bool auto_flicker, int frame);
void ProjectionRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted);

}  // namespace movie
