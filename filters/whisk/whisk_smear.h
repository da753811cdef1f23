// Whisk's smear: every pixel of frame t+1 splatted bilinearly along its
// motion vector, its colour ramped towards frame t's at the match and its
// weight from a start to an end weight; gaps filled by push-pull over
// half-size levels.
#pragma once

#include <array>

#include "filters/whisk/whisk_flow.h"

class Image;

namespace whisk {

// More splats per pixel than this add nothing a viewer could see.
inline constexpr int kMaxSteps = 1000;

struct SmearSettings {
  int steps = 10;            // splats along each vector, 2 to kMaxSteps
  float start_weight = 1;    // at the pixel
  float end_weight = 1;      // at the end of its vector
  float length_scale = 1;    // the smear's length in vector lengths
};

// The red, green, blue and alpha sums and the weight of a pixel.
struct Sums {
  float r = 0, g = 0, b = 0, a = 0, w = 0;
};
using SumPlane = Plane<Sums>;

inline constexpr int kPushPullLevels = 10;  // level 0 and up to 9 halvings
using PushPullLevels = std::array<SumPlane, kPushPullLevels>;

// Adds every pixel of frame t+1 along its vector into the sums (sized to the
// frames, cleared).
void SplatAlongFlow(const Image& next, const Image& current, const FlowField& flow, const SmearSettings& settings,
                    SumPlane& sums, const AbortTest& aborted);

// Each value the mean of the 2 x 2 values below it; the sides halve by
// integer division. 1, with half untouched, when a side would become 0;
// -1 when memory runs out.
int HalveFloatPlane(const SumPlane& plane, SumPlane& half);

// The output from the sums of level 0 (shaped like the frames): each pixel
// its sums over its weight, a weight short of 1 made up from the coarser
// levels (built here, up to the first that would have a side of 0); a pixel
// that nothing reached takes frame t+1's. False when the render was
// aborted or memory ran out.
bool PushPull(PushPullLevels& levels, const Image& next, Image& output, const AbortTest& aborted);

// The smeared picture into output (shaped like the frames). False when the
// render was aborted or memory ran out; the output is then not complete.
bool SmearAlongFlow(Image& output, const Image& next, const Image& current, const FlowField& flow,
                    SmearSettings settings, const AbortTest& aborted);

}  // namespace whisk
