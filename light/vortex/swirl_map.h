// Vortex's map pass: the picture swirled about a centre, the turn growing
// outward ("Swirl out") or strongest at the centre ("Swirl in"), then scaled
// and turned about it.
#pragma once

#include "host/object.h"
#include "shared/map_warp/map_warp.h"

namespace fx {

// Entries of the combos.
enum SwirlType : int { kSwirlOut = 0, kSwirlIn = 1 };
enum SwirlOrder : int { kScaleThenSwirl = 0, kSwirlThenScale = 1 };
enum VortexPosition : int { kCentredVortex = 0, kTravellingVortex = 1, kExplicitCentre = 2 };

// The panel's values for one render, as read. The position and order combos
// are rounded, the type and edge combos truncated.
struct VortexControls {
  double scale = 1;  // "Scale factor"
  double swirl = 0;  // radians per width unit ("Swirl out") or the turn's numerator ("Swirl in")
  float centre_x = 0.5f, centre_y = 0.4f;      // "Centre", fractions of the width and height
  double rotate = 0;                           // degrees
  float explicit_x = 0.5f, explicit_y = 0.6f;  // "Explicit centre"
  int type = kSwirlOut;
  int edge = 0;  // FillMode
  int order = kScaleThenSwirl;
  int position = kCentredVortex;
  double maximum = 10;  // "In swirl maximum"
};

struct SwirlMap {
  int width = 0;
  int fill_mode = kFillDuplicateEdges;
  WidthUnits units;
  float cx = 0, cy = 0;  // the centre in width units
  float scale = 1;
  float swirl = 0;
  float inv_maximum = 0.1f;  // 1 / "In swirl maximum"
  float rho = 0;             // minus "Rotate", in radians
  int type = kSwirlOut;
  int order = kScaleThenSwirl;

  // Source column and row of every pixel of row i, width values each. In
  // width units about the centre, pixel (dx, dy) at distance r and angle t
  // takes its colour at distance s and angle t + turn(d) + "Rotate", with
  // s = r / scale and d = r ("Scale + swirl") or d = s ("Swirl + scale");
  // turn(d) = swirl d ("Swirl out") or swirl / (1/maximum + d) ("Swirl in").
  void Row(int i, float* x, float* y) const;
};

// The map of the controls over an image of that size and aspect. The values
// are held to their allowed minimums (scale factor 0.001, swirl -100,
// maximum 0.01; NaN counts as the minimum); a position other than the
// three counts as "Centred vortex", an order outside 0..1 is held to it and
// a type other than the two counts as "Swirl out".
SwirlMap MakeSwirlMap(const VortexControls& c, const Image& input);

}  // namespace fx
