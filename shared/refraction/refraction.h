// The refraction renderer of the water and glass operators: an image seen
// through a transparent surface of varying height, lit by a point light.
//
// The operator supplies the surface row by row; the renderer turns heights
// into normals, refracts the view ray (0, 0, -1) through the surface by
// Snell's law, follows it down to the image plane, averages the source over
// the footprint that each pixel's refracted rays cover and adds a specular
// highlight. With chromatic aberration red, green and blue are refracted at
// depths h + chroma, h + 2 chroma and h + 3 chroma, alpha coming from blue.
//
// Three band passes, dispatched by WavePass in ProcessChunk:
//   1 HeightPass    the operator's HeightRow for each row of the band, then
//                   ApplyMatte when params.use_matte is set; then on the
//                   calling thread the operator's FinishSurface;
//   2 RefractRows   normals, refraction, the source-x / source-y maps and,
//                   when the highlight is on, the highlight map;
//   3 ResampleRows  rows 1..H-2 resampled (MapResample) with highlight and
//                   contrast; then on the calling thread FinishResample
//                   copies row 1 into row 0 and row H-2 into row H-1.
// Without aberration Render runs passes 1, 2, 3 (ChromaChannel 0); with it,
// passes 2 and 3 for ChromaChannel 1 and 2, then for 3: seven DoMultiProcess
// calls.
//
// An operator, in outline:
//
//   struct PoolParams : fx::RefractionParams { float cx, cy, ...; };
//
//   class PoolPlugIn : public fx::RefractionOperator<PoolParams> {
//     ...
//     void Process(Request* request) override {
//       ...inputs, NewImage, size check...
//       PoolParams params;              // the shared fields and the pool's own
//       params.source = input; params.matte = matte; params.output = output;
//       params.index = 1.45f; ...
//       const fx::RefractionOutcome done = Render(request, params);  // allocates, runs the passes, frees
//       HandOver(request, OutputImage, output, done != fx::RefractionOutcome::kStopped);
//     }
//     void HeightRow(const PoolParams& p, const fx::RefractionBuffers&, int i, float* heights) const override {
//       for (int x = 0; x < p.width; ++x) heights[x] = ...;  // 0.5 is the flat water
//     }
//   };
//
// Render owns every table and map of a render (RefractionBuffers); the
// operator's parameter block only describes the render. Render fills width,
// height, inv_width and inv_height from the source before PrepareSurface and
// the passes, so that they can use them.
//
// Geometry: for a flat surface (all heights equal) every inner pixel's
// footprint is the pixel itself, so the output is the input with the outer
// rows and columns copied from their neighbours (the sampler's clamp at
// W-2.0001 and H-2.0001 can take a level off column W-2 and row H-2). The
// light vector (j - light x, i - light y, 1 + light z) and the refraction
// offset (+Tx/Tz times the depth, Tz < 0) both point the opposite way to
// the textbook convention; this is the look all five operators share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "frame/frame_operator.h"
#include "host/object.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/map_resample/map_resample.h"
#include "shared/refraction/vector3.h"

namespace fx {

// What the renderer reads, filled by the operator before Render (its own
// block derives from this one and adds what its HeightRow needs). Read-only
// for the bands.
struct RefractionParams {
  const Image* source = nullptr;  // the input; pass 3 samples its summed-area table
  const Image* matte = nullptr;   // optional, as large as the source (another size is not used)
  Image* output = nullptr;        // as large as the source; pass 3 writes it

  // Set by Render from the source: W, H, 1/(W-1) and 1/(H-1).
  int width = 0;
  int height = 0;
  float inv_width = 0;
  float inv_height = 0;

  int fill_mode = kFillDuplicateEdges;  // FillMode of AreaSample; other values duplicate edges
  int use_matte = 0;                    // non-zero: ApplyMatte after every height row
  int invert_matte = 0;                 // non-zero: the matte weight is 1 - weight
  float index = 1;                      // relative refractive index; |n| < 0.01 counts as 0.01
  int smoothing = 0;                    // normals from heights smoothing + 1 pixels apart (glass)
  float light_x = 0;                    // light position in pixels
  float light_y = 0;
  float light_z = 0;                    // light height in pixels
  float highlight = 0;                  // highlight multiplier m
  float highlight_threshold = 0;        // the highlight is on when m exceeds it (glass: 1e-10)
  float light_red = 1;                  // light colour, 0..1
  float light_green = 1;
  float light_blue = 1;
  float gloss = 1;                      // exponent of the highlight
  float contrast = 1;                   // scale of the sampled colour while the highlight is on
  float chroma = 0;                     // depth step between colour channels; on above 0.0001
  bool raw_heights = false;             // Render also makes the raw height plane (puddle)

  // While the highlight is on, pass 2 writes the highlight map and pass 3
  // adds it and applies the contrast; otherwise neither happens.
  bool HighlightOn() const { return highlight > highlight_threshold; }
  // smoothing + 1, held to 1..Image::kMaxSide.
  int NormalStep() const;
};

// The work buffers of one render, made and freed by Render: the source's
// summed-area table and W x H float planes, row-major.
class RefractionBuffers {
 public:
  // Null when memory runs out. The planes are not initialised.
  static std::unique_ptr<RefractionBuffers> Make(const Image& source, bool raw_heights);

  int Width() const { return width_; }
  int Height() const { return height_; }
  const SummedAreaTable& Table() const { return *table_; }
  // The surface of pass 1, read by pass 2.
  float* Heights(int i) { return heights_.get() + Offset(i); }
  const float* Heights(int i) const { return heights_.get() + Offset(i); }
  // For the operator's own use before pass 1 (puddle's smoothed ring field);
  // null rows unless params.raw_heights was set.
  float* RawHeights(int i) { return raw_ ? raw_.get() + Offset(i) : nullptr; }
  const float* RawHeights(int i) const { return raw_ ? raw_.get() + Offset(i) : nullptr; }
  // Source column (X) and row (Y) of every pixel, written by pass 2. Y holds
  // the row less 1: a flat surface gives X = j, Y = i - 1, the footprint
  // [j - 1, j] x [i - 1, i] that is pixel (j, i) in the sampler's coordinates.
  SourceMap& Sources() { return *sources_; }
  const SourceMap& Sources() const { return *sources_; }
  // c^gloss m 255 of pass 2, written only while the highlight is on.
  float* Highlights(int i) { return highlights_.get() + Offset(i); }
  const float* Highlights(int i) const { return highlights_.get() + Offset(i); }

 private:
  RefractionBuffers() = default;
  std::size_t Offset(int i) const { return static_cast<std::size_t>(i) * static_cast<std::size_t>(width_); }

  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<SummedAreaTable> table_;
  std::unique_ptr<SourceMap> sources_;
  std::unique_ptr<float[]> heights_;
  std::unique_ptr<float[]> highlights_;
  std::unique_ptr<float[]> raw_;
};

// Pulls row i of the heights toward the flat 0.5 by the matte's weight
// (B + G + R) x 0.001307189 (1 - weight with invert_matte): a black matte
// flattens, a white one leaves the surface. Nothing without a matte of the
// source's size.
void ApplyMatte(int i, float* heights, const RefractionParams& p);

// Pass 2 over the rows of a band, for colour channel 0 (all) or 1..3 (red,
// green, blue at depth h + channel x chroma). `aborted` is asked before each
// row.
void RefractRows(const RefractionParams& p, RefractionBuffers& b, int channel, Band rows,
                 const std::function<bool()>& aborted);

// Pass 3 over the rows of a band that lie in 1..H-2 (row 0 too when H is
// 2): channel 0 writes whole pixels, 1..3 red, green or blue and alpha; the
// edge columns copy their neighbours in the channel 0 and 3 passes.
void ResampleRows(const RefractionParams& p, const RefractionBuffers& b, int channel, Band rows,
                  const std::function<bool()>& aborted);

// After every band of a pass 3, on the calling thread, unless aborted: row
// H-1 becomes a copy of row H-2 and (when H > 2) row 0 of row 1.
void FinishResample(const RefractionParams& p);

// The source copied into the output: the result for images without inner
// pixels and when the buffers cannot be made.
void PassThrough(const RefractionParams& p);

// What Render did.
enum class RefractionOutcome {
  kRendered,      // the passes ran (the abort flag still decides the hand-over)
  kStopped,       // aborted before the passes, or PrepareSurface stopped it: hand nothing over
  kOutputDone,    // PrepareSurface filled the output itself; no pass ran
  kPassedThrough  // narrower than 3 or lower than 2, or out of memory: the input copied
};

// What PrepareSurface tells Render.
enum class SurfacePrep { kRunPasses, kStop, kOutputDone };

// The base of a refraction operator; Params derives from RefractionParams.
template <class Params>
class RefractionOperator : public FrameOperator {
  static_assert(std::is_base_of_v<RefractionParams, Params>);

 public:
  // The WavePass dispatch: 1 HeightPass, 2 RefractRows, 3 ResampleRows, for
  // band k; nothing for any other pass or outside Render.
  void ProcessChunk(Request*, long k) override {
    if (!params_) return;
    const std::function<bool()> aborted = [this] { return Aborted(); };
    switch (WavePass) {
      case 1:
        return HeightPass(*params_, k);
      case 2:
        return RefractRows(*params_, *buffers_, ChromaChannel, BandRows(k), aborted);
      case 3:
        return ResampleRows(*params_, *buffers_, ChromaChannel, BandRows(k), aborted);
      default:
        return;
    }
  }

 protected:
  using FrameOperator::FrameOperator;

  // Renders params.source through the surface into params.output: makes the
  // buffers (width, height, inv_width, inv_height set first), sets up the
  // bands, PrepareSurface, then the passes; frees everything before it
  // returns. Stops before the passes when the abort flag is raised on entry
  // or after pass 1. Calling thread only.
  RefractionOutcome Render(Request* request, Params& params);

  // Row i (0..H-1) of the surface: W heights into `heights`. Called from all
  // bands at once; reads only the parameters, the buffers and the images.
  virtual void HeightRow(const Params& p, const RefractionBuffers& b, int i, float* heights) const = 0;

  // On the calling thread after the buffers are made and the bands set up,
  // before pass 1: tables, drops, the raw height plane.
  virtual SurfacePrep PrepareSurface(Params& /*p*/, RefractionBuffers& /*b*/) { return SurfacePrep::kRunPasses; }

  // On the calling thread after every band of pass 1, unless aborted: rows
  // one band's HeightRow leaves to be copied from another's (the glass's
  // last row).
  virtual void FinishSurface(const Params& /*p*/, RefractionBuffers& /*b*/) {}

  int WavePass = 0;      // the pass ProcessChunk runs; keeps its last value
  int ChromaChannel = 0; // 0, or the colour channel 1..3 of passes 2 and 3; keeps its last value

 private:
  void HeightPass(const Params& p, long k) {
    const Band rows = BandRows(k);
    for (int i = rows.begin; i < rows.end; ++i) {
      if (Aborted()) return;
      float* heights = buffers_->Heights(i);
      HeightRow(p, *buffers_, i, heights);
      if (p.use_matte) ApplyMatte(i, heights, p);
    }
  }

  bool AbortRaised() const { return AbortFlag.load(std::memory_order_relaxed) != 0; }

  void RunPass(Request* request, int pass) {
    WavePass = pass;
    DoMultiProcess(request, ThreadCount);
    if (AbortRaised()) return;
    if (pass == 1) FinishSurface(*params_, *buffers_);
    if (pass == 3) FinishResample(*params_);
  }

  Params* params_ = nullptr;
  RefractionBuffers* buffers_ = nullptr;
};

template <class Params>
RefractionOutcome RefractionOperator<Params>::Render(Request* request, Params& params) {
  if (AbortRaised()) return RefractionOutcome::kStopped;
  const int width = params.source->Width;
  const int height = params.source->Height;
  params.width = width;
  params.height = height;
  if (width < 3 || height < 2) {
    PassThrough(params);
    return RefractionOutcome::kPassedThrough;
  }
  params.inv_width = 1.0f / static_cast<float>(width - 1);
  params.inv_height = 1.0f / static_cast<float>(height - 1);
  std::unique_ptr<RefractionBuffers> buffers = RefractionBuffers::Make(*params.source, params.raw_heights);
  if (!buffers) {
    PassThrough(params);
    return RefractionOutcome::kPassedThrough;
  }
  SetUpBands(width, height);
  params_ = &params;
  buffers_ = buffers.get();
  struct Detach {
    RefractionOperator* op;
    ~Detach() { op->params_ = nullptr, op->buffers_ = nullptr; }
  } detach{this};

  switch (PrepareSurface(params, *buffers)) {
    case SurfacePrep::kStop:
      return RefractionOutcome::kStopped;
    case SurfacePrep::kOutputDone:
      return RefractionOutcome::kOutputDone;
    case SurfacePrep::kRunPasses:
      break;
  }
  RunPass(request, 1);
  if (AbortRaised()) return RefractionOutcome::kStopped;
  if (params.chroma > 0.0001) {
    for (int channel = 1; channel <= 2; ++channel) {
      ChromaChannel = channel;
      RunPass(request, 2);
      RunPass(request, 3);
    }
    ChromaChannel = 3;
  } else {
    ChromaChannel = 0;
  }
  RunPass(request, 2);
  RunPass(request, 3);
  return RefractionOutcome::kRendered;
}

}  // namespace fx
