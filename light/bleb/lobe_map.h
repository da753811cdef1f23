// Bleb's map pass: the picture bulged out in up to seven lobe directions
// about a centre, then scaled and turned about it.
#pragma once

#include "host/object.h"
#include "shared/map_warp/map_warp.h"

namespace fx {

inline constexpr int kLobes = 7;

// The panel's values for one render, as read.
struct BlebControls {
  float centre_x = 0.5f;  // "Center", fractions of the width and height
  float centre_y = 0.5f;
  double scale = 1;   // "Scale radius"
  double rotate = 0;  // degrees
  int edge = 0;       // FillMode
  double amplitude[kLobes] = {};
  double angle[kLobes] = {};  // degrees
  double sharp[kLobes] = {4, 4, 4, 4, 4, 4, 4};
};

struct LobeMap {
  struct Lobe {
    float amplitude;
    float cos_theta, sin_theta;
    double sharp;
    int whole_sharp;  // the sharpness when it is a whole number up to 64 (powers by squaring), else 0
  };

  int width = 0;
  int fill_mode = kFillDuplicateEdges;
  WidthUnits units;
  float cx = 0, cy = 0;  // the centre in width units
  float scale = 1;
  float rho = 0;  // "Rotate" in radians
  float cos_rho = 1, sin_rho = 0;
  int lobes = 0;  // the lobes of more than 0.001 amplitude, in panel order
  Lobe lobe[kLobes] = {};

  // Source column and row of every pixel of row i, width values each. In
  // width units about the centre, pixel (dx, dy) at distance r takes its
  // colour at distance r/e on the ray turned back by "Rotate", shrunk by the
  // scale radius, where e = 1 + the sum of A (u . lobe direction)^sharp over
  // the lobes facing u = (dx, dy)/r; e is held to at least 0.001, where
  // negative lobes overlap.
  void Row(int i, float* x, float* y) const;
};

// The map of the controls over an image of that size and aspect. The values
// are held to their allowed minimums (scale radius 0.001, rotation -360,
// amplitude -0.99, sharpness 1; NaN counts as the minimum).
LobeMap MakeLobeMap(const BlebControls& c, const Image& input);

}  // namespace fx
