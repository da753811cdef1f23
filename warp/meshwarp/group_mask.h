// The mask of a curve group: the group's curves joined into one outline,
// filled with an anti-aliased rim, softened inward, and multiplied into the
// image that is then warped. Runs on the calling thread before the warp.
//
// While it is built, the mask image's bytes are scratch planes: red the
// filled region and then the mask, green the rim and a softening sum, blue
// the other softening sum.
#pragma once

#include <memory>
#include <span>

#include "host/object.h"
#include "warp/meshwarp/curve.h"

namespace meshwarp {

constexpr int kMaxMaskCurves = 1024;

// The mask image (as large as the image) receives the image masked by the
// group's outline: in alpha only, or in all four bytes with onBlack. Without
// an outline it receives the image unmasked and the result is false.
bool MaskImage(const Image& image, Image& mask, const CurveList& curves, int group, int softness, bool onBlack);

// The curves of the group that have points, at most 1024, joined end to end
// by straight segments, nearest ends first; none when there is no such curve.
CurvePtr JoinGroupOutline(const CurveList& curves, int group);

// Fills the outline into red and draws its rim into green; an outline with a
// vertex beyond 2^24 pixels covers nothing. False when it cannot be flattened.
bool RasteriseOutline(const Curve& outline, Image& mask);

// Even-odd fill of the closed polygon (pixels, y down) into red, pixel
// centres at half-integers.
void ScanFillOutline(std::span<const Vec2> vertices, Image& mask);

// Erodes red by one-sided box averages of n pixels along the rows and then
// the columns (n at most half the width); pixels beyond the edge count as 0.
void SoftenMask(Image& mask, int n);

// Multiplies the image by the mask's red (m + 1 when above 128, over 256)
// into the mask image.
void ApplyMask(const Image& image, Image& mask, bool onBlack);

}  // namespace meshwarp
