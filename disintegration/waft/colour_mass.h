// The colour of the waft as mass: red, green and blue planes and a mass
// plane, carried along the flow field by forward bilinear splatting in
// sub-steps of at most one pixel, then normalised back; and the layer pixel
// that a pixel's colour mass shows as.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disintegration/waft/flow_field.h"
#include "frame/frame_operator.h"

class Image;

namespace fx {

// "Flow style" entries.
enum FlowStyle { kThinLines = 0, kStretchLines = 1 };

// The four planes of colour mass, owned.
struct MassPlanes {
  FloatPlane red, green, blue, mass;
  // Four planes of that many floats; false (and no planes) when memory runs
  // out.
  bool Allocate(std::size_t pixels);
};

// A view of four planes of W x H floats.
struct ColourMass {
  float* red;
  float* green;
  float* blue;
  float* mass;
  static ColourMass Of(const MassPlanes& p) { return {p.red.get(), p.green.get(), p.blue.get(), p.mass.get()}; }
};

// A frame's step, split into sub-steps: `whole` of size 1, then one of size
// `last` unless it is 0. A step below 0.01 (or not a number) moves nothing;
// a remainder of at most 0.01 is dropped; a step above kMaxFrameStep counts
// as kMaxFrameStep.
inline constexpr float kMaxFrameStep = 4096;
struct SubSteps {
  int whole = 0;
  float last = 0;
  friend bool operator==(const SubSteps&, const SubSteps&) = default;
};
SubSteps SplitStep(float step);

// Every pixel of the input: red, green and blue its bytes, mass 255. Polls
// the abort test once per row; false when it stopped.
bool ResetColourMass(const Image& input, const ColourMass& planes, const AbortTest& aborted);

// One sub-step of size s: every pixel's carried values (its colour mass; in
// "Stretch the lines" 255 in place of its mass; each below 1e-10 as 0) added
// into `into` at its four bilinear neighbours in the direction of its
// displacement (flow times s, held to -1..1, one that is not finite as 0).
// With wrap, neighbours off one edge are those of the other; else their
// shares are dropped. `into` must be cleared first. Runs over the whole
// picture, in row order, without stopping.
void AdvectMass(const ColourMass& from, const float* flow_x, const float* flow_y, int width, int height, float s,
                bool wrap, FlowStyle style, const ColourMass& into);

// The values a pixel of accumulated colour mass normalises to.
struct MassPixel {
  float red = 0, green = 0, blue = 0, mass = 0;
};
// "Stretch the lines": the pixel an empty pixel takes in a pass that starts
// at pixel `index` (row order): the normalised colour of the last pixel
// before it with an accumulated mass above 0.0001, or 0 when there is none,
// searched back from `index` down to `from`. `before` is what lies before
// `from`.
MassPixel StretchCarry(const ColourMass& accumulated, std::size_t from, std::size_t index, MassPixel before);

// Rows [begin, end) of the accumulated planes back into the planes of
// colour mass. "Thin lines": the accumulated values, or 0 where the mass is
// not positive. "Stretch the lines": colour / mass x 255 and mass 255 where
// the mass is above 0.0001; an empty pixel takes the last pixel before it
// that had mass, `carry` before the first row.
void NormaliseMassRows(const ColourMass& accumulated, const ColourMass& planes, int width, Band rows, FlowStyle style,
                       MassPixel carry);

// "Flow treatment" entries.
enum FlowTreatment { kOpaque = 0, kLuminous = 1 };

// The layer pixel (alpha, blue, green, red, premultiplied) of a pixel of
// colour mass, with k = 1 - front-thin factor: 0 for a mass d of at most
// 0.01; else k' = k min(d, 255), alpha k' and colour k' plane / 255, except
// that "Opaque" with d above 255 gives alpha 255 k and colour plane k / d x
// 255. Each value held to 0..255 before it is truncated.
void LayerPixel(float red, float green, float blue, float d, float k, FlowTreatment treatment, std::uint8_t* layer);

}  // namespace fx
