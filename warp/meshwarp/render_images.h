// The images of one render of the warp operator, which the operator sets in
// its shape state before it calls Render and clears after it. None is owned
// here: the inputs belong to the request, the others are the operator's work
// images of this render. All have the size of the source.
#pragma once

class Image;

namespace meshwarp {

struct RenderImages {
  Image* source = nullptr;        // "S(ource)"
  Image* dest = nullptr;          // "D(est)"
  Image* output = nullptr;        // the picture Render makes
  Image* warpedSource = nullptr;  // the morph's source warped to the shape in between
  Image* warpedDest = nullptr;    // the morph's destination warped likewise
  Image* mask = nullptr;          // the image to warp masked by the mask group
};

}  // namespace meshwarp
