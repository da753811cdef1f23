// An anti-aliased line by a Bresenham walk with coverage, drawn into the
// green byte of an image (the reference byte), or into all four bytes.
#pragma once

#include "host/object.h"

namespace meshwarp {

// Line ends and other pixel positions converted from floats are truncated
// toward zero and held within this distance of the image (NaN gives 0), so
// that no conversion overflows and no walk runs far outside the image.
constexpr int kPixelCoordinateLimit = 1 << 29;
int TruncatedPixel(double v);

enum class LineBytes { kGreen, kAll };

// Each pixel of the walk from (x0, y0) to (x1, y1) is pulled toward 255 by
// its closeness to the line and its neighbour across the line by the rest;
// pixels outside the image are left out, exactly as if the walk went there.
void DrawAntialiasedLine(Image& image, int x0, int y0, int x1, int y1, LineBytes bytes);

}  // namespace meshwarp
