// The flow field of the waft: gradients (or their tangents) of a control
// image's luminance on a stencil widened by the smoothing radius, summed over
// 3 x 3 neighbourhoods once per pass, normalised, optionally stirred by
// static swirl noise and reversed. Every step runs on the calling thread and
// polls the abort test once per row.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "shared/gradient_noise/gradient_noise.h"

class Image;

namespace fx {

// A W x H plane of floats, row by row.
using FloatPlane = std::unique_ptr<float[]>;
// A plane of that many floats, unset; null when memory runs out.
FloatPlane NewPlane(std::size_t pixels);

// True when the work is to stop.
using AbortTest = std::function<bool()>;

// The smoothing passes run at most this many times: beyond about 41 the
// undivided sums overflow a float.
inline constexpr int kMaxSmoothingPasses = 32;

struct FlowFieldParams {
  int radius = 5;             // c: the stencil's half-width, 0 .. max(W, H)
  int passes = 1;             // 3 x 3 sums, 0 .. kMaxSmoothingPasses
  bool tangents = false;      // "Use image tangents": (-gy, gx)
  bool unit_vectors = true;   // "Magnitude + direction"; else "Direction only"
  float swirl_density = 0;    // stirred when above 0.1
  float swirl_magnitude = 1;
  bool reverse = false;       // "Reverse motion"
  float gradient_weight = 1;
};

// The field of `control` into x and y (W x H each, overwritten). spare_x and
// spare_y are scratch planes of the same size; the smoothing passes swap
// them with x and y, so that the field always ends in x and y. False when
// the abort test stopped it (the planes then hold no field).
bool BuildFlowField(const Image& control, const FlowFieldParams& p, const GradientNoise& noise, FloatPlane& x,
                    FloatPlane& y, FloatPlane& spare_x, FloatPlane& spare_y, const AbortTest& aborted);

// The steps, for the tests.

// luminance[j + i W] = 3 red + 5 green + 2 blue of the control's pixel.
bool ControlLuminance(const Image& control, float* luminance, const AbortTest& aborted);
// x, y += the gradient (or tangent) of the luminance at radius c, with the
// stencil's reads held to the picture, times gradient weight / 5120.
bool GradientFlow(const float* luminance, int width, int height, const FlowFieldParams& p, float* x, float* y,
                  const AbortTest& aborted);
// `passes` 3 x 3 sums of the plane, alternating with the spare (swapped so
// that the result is in plane); the first and last rows, then the first and
// last columns, copy their inner neighbours. Nothing on a picture narrower
// or lower than 3 pixels.
bool SmoothFlow(FloatPlane& plane, FloatPlane& spare, int width, int height, int passes, const AbortTest& aborted);
// "Magnitude + direction": every vector longer than 1e-10 to length 1.
// "Direction only": every vector times 1 / the longest, when that is above
// 0.00001. Lengths in double.
bool NormaliseFlow(float* x, float* y, int width, int height, bool unit_vectors, const AbortTest& aborted);
// Static swirl: x += m noise(j d / 576, i d / 720, 0.37), y += m noise(that
// + (3.14, 2.71), 4.72).
bool SwirlFlow(float* x, float* y, int width, int height, float density, float magnitude, const GradientNoise& noise,
               const AbortTest& aborted);

}  // namespace fx
