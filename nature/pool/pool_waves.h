// The pool's water surface: circular waves about a centre point, row by row.
#pragma once

#include "shared/refraction/lit_surface.h"

namespace fx {

enum PoolStyle { kPond = 0, kSwirl = 1, kCentral = 2, kTwirl = 3 };

struct PoolParams : RefractionParams {
  int style = kPond;           // PoolStyle
  float cx = 0.5f, cy = 0.5f;  // the centre, fractions of the image
  float r0 = 1e-5f;            // the radius of full waves, in image widths, at least 1e-5
  float frequency = 0, phase = 0, wave_height = 0, tightness = 0;
  float aspect = 1;            // pixel height in pixel widths
  const HalfSineTable* table = nullptr;
};

// Row i (held to 0..H-1) of the surface, W heights: 0.5 plus the wave
// height times 0.5 sin(2 pi t) from the table, t by style from the
// distance r to the centre (in image widths, corrected for the pixel
// aspect) and the turn about it (in 0..1, from the uncorrected offset):
//   "Pond"              r frequency + phase
//   "Swirl"             n turn + phase, n the whole frequency, at least 1
//   "Central"           frequency r / (2 r + 1) + phase + turn
//   "Twirl + Tightness" n turn + r tightness + phase
// faded by 3k^2 - 2k^3, k = 1 - (r - R0) / (1.1 R0) held to 0..1: full
// waves within R0, flat water beyond 2.1 R0. Needs width, height,
// inv_width and inv_height.
void PoolHeightRow(const PoolParams& p, int i, float* heights);

}  // namespace fx
