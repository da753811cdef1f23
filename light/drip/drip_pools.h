// The drip's water surface: up to five rings of raindrop ripples, the pools,
// each a raised-cosine hump across the ring carrying a number of ripple
// half-waves. Flat water is at height 0 and the ripples lower it.
//
// Radii and distances are in image widths, with the pixel aspect on the
// vertical. A pool's ring shape is worked out once per render as a table of
// kProfileSamples heights across the ring (BuildRippleProfiles); a height
// row then costs one square root and one table look-up per pool and pixel.
#pragma once

#include <array>

#include "host/object.h"
#include "shared/refraction/refraction.h"

namespace fx {

inline constexpr int kDripPools = 5;
inline constexpr int kProfileSamples = 10240;

// One ring of ripples.
struct RipplePool {
  float cx = 0, cy = 0;   // centre, fractions of the width and height
  float height = 0;       // the "Height" slider x -0.01: ripples lower the surface
  float radius = 0;       // the "Ripple radius" slider / 2 (the slider is a diameter)
  float zone = 0;         // ring width as a fraction of the radius
  float inner = 0, outer = 0;  // the ring's radii, from BuildRippleProfiles
  float ripples = 0;      // half-waves across the ring
  int enabled = 0;        // checked and of a radius above 0
  std::array<float, kProfileSamples> profile{};  // heights across the ring, inner to outer

  void Clear();
};

// The panel's values as one render reads them.
struct PoolControls {
  float on = 0;  // the check box: on when non-zero
  float cx = 0, cy = 0;
  float radius = 0, zone = 0, height = 0, ripples = 0;
};
struct DripControls {
  std::array<PoolControls, kDripPools> pools{};
  int use_matte = 0, invert_matte = 0, fill_mode = 0;
  float index = 0, brightness = 0;
  float light_x = 0, light_y = 0;  // fractions of the width and height
  float light_z = 0, gloss = 0, contrast = 0;
  float red = 0, green = 0, blue = 0;
  float chroma = 0;
};

// The renderer's block for the drip. About 200 KB with its profiles: it
// lives in the operator object, never on a render thread's stack.
struct DripParams : RefractionParams {
  float aspect = 1;  // the source's pixel aspect
  std::array<RipplePool, kDripPools> pools{};
};

// Clears the whole block, then fills it from the controls for a render of
// `source` into `output` (matte: connected or null). The profiles stay
// clear until BuildRippleProfiles.
void FillDripParams(const DripControls& c, const Image& source, const Image* matte, Image& output, DripParams& p);

// The inner and outer radius and the profile of every enabled pool.
void BuildRippleProfiles(DripParams& p);

// Row i (held to 0..H-1) of the surface: 0, plus profile x height of every
// enabled pool whose ring holds the pixel, pools added in order. Needs the
// width, height and inverse steps that the renderer sets.
void PoolHeightRow(const DripParams& p, int i, float* heights);

}  // namespace fx
