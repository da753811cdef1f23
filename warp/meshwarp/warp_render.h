// The warp and morph render of the warp operator. The operator derives from
// WarpRenderOperator, sets the images of the render in its shape state and
// calls Render from Process:
//
//   state.images = {source, dest, output, warpedSource, warpedDest, mask};
//   const bool done = Render(request, state);
//   state.images = {};
//   ... recycle the work images ...
//   HandOver(request, OutputImage, output, done);
//
// Render reads from the state: the images (all of the source's size; the
// work images are needed for a morph and for a mask group), direction,
// fillMode, underSampleStep (held to 1..16), groupMove, groupMix and
// groupWidth (G, M and W of each group, W in image fractions), mixMapOnly,
// draft (nearest-pixel sampling for this render), wires, maskGroup (0..6, or
// none), maskSoftness, onBlack and the working curve pairs. It sets width,
// height and minSegmentLength (1/7200) and changes nothing else.
//
// A warp, "S to D" or "D to S": the line pairs give source positions on a
// grid of the under-sample step (pass 1), which are interpolated in between
// (pass 5, for every band before any band samples), and the image is area
// sampled through them (pass 2). The morph warps both images to the shape in
// between into the work images, then mixes them by the mix map, built the
// same way (passes 3, 6 and 4). "Wires" draws the output segments, white and
// anti-aliased on black, on the calling thread. Everything the passes use is
// made and freed within the render.
//
// Whatever fails on the way (no memory for the line pairs, the table or the
// planes), the output is complete: the image being warped, unwarped, so a
// failure shows the input and never a black frame. An image narrower or
// lower than 3 pixels is passed through unwarped.
#pragma once

#include <memory>

#include "frame/frame_operator.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/map_resample/map_resample.h"
#include "warp/meshwarp/line_pairs.h"
#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

constexpr int kMaxUnderSampleStep = 16;

// The passes' numbers in Phase.
enum WarpPass : int {
  kGridPass = 1,
  kResamplePass = 2,
  kMixGridPass = 3,
  kMixPass = 4,
  kFillInPass = 5,
  kMixFillInPass = 6,
};

// Fills the points of row `row` of a plane that are not grid points (grid
// points: the multiples of step along both axes), bilinearly from the grid
// points around them; past the last grid line the last interval is
// extrapolated, and a single grid line is extended as it is. Reads only grid
// points, so every band can fill its rows at once.
void FillInRow(float* plane, int width, int height, int step, int row);

// Copies the pixels of `from` into `to`, row by row; both have to's size.
void CopyImage(const Image& from, Image& to);

class WarpRenderOperator : public fx::FrameOperator {
 public:
  // Band k of the pass in Phase; other values of Phase do nothing.
  void ProcessChunk(Request* request, long k) override;

 protected:
  using FrameOperator::FrameOperator;

  // Renders state.images.output from the state (see above), in bands on the
  // host's worker threads. False when the render was aborted: the output is
  // then not to be handed over.
  bool Render(Request* request, ShapeState& state);

 private:
  // Read by the bands of one pass; made by Render on the calling thread.
  struct PassBlock {
    const LinePairList* pairs = nullptr;
    fx::SourceMap* planes = nullptr;  // source positions; the mix map in Y
    int width = 0;
    int height = 0;
    int step = 1;
    fx::MapResampleParams resample;
    const Image* warpedSource = nullptr;
    const Image* warpedDest = nullptr;
    Image* output = nullptr;
    bool mixMapOnly = false;
  };

  void RunPass(Request* request, int pass, const PassBlock& block);
  void WarpImage(Request* request, const ShapeState& state, int direction, Image& into, PassBlock block);
  void MixImages(Request* request, const ShapeState& state, PassBlock block);
  void DrawWires(const ShapeState& state, Image& output);

  void GridBand(const PassBlock& b, long k);
  void ResampleBand(const PassBlock& b, long k);
  void MixGridBand(const PassBlock& b, long k);
  void MixBand(const PassBlock& b, long k);
  void FillInBand(const PassBlock& b, long k);
  void MixFillInBand(const PassBlock& b, long k);

  const PassBlock* pass_ = nullptr;
};

}  // namespace meshwarp
