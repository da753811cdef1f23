/*
 * Renders a warp in either direction, or a morph between two images, in passes that each run over
 * bands of rows. A warp computes sampling positions on a coarse grid, fills in the pixels between
 * by interpolation, and then resamples the image through the finished map. A morph does this once
 * for each image and blends the two results by a mix map built in the same grid and fill-in
 * manner. The coordinate planes are shared by all these steps, so each step must be done with them
 * before the next overwrites them. Render puts an unwarped picture in the output first, which is
 * what remains when a later step gives up early.
 */
#include "warp/meshwarp/warp_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "warp/meshwarp/antialiased_line.h"
#include "warp/meshwarp/group_mask.h"

namespace meshwarp {

namespace {

bool SameSize(const Image& a, const Image& b) { return a.Width == b.Width && a.Height == b.Height; }

// Goes through the row pointers, so rows need not adjoin in memory. All four bytes of a pixel
// become 0.
void ClearImage(Image& image) {
  for (int y = 0; y < image.Height; ++y) std::memset(image.Rows[y], 0, 4 * static_cast<std::size_t>(image.Width));
}

// The grid line at or after `from`, and the one at or before a.
int FirstGridLine(int from, int step) { return (from + step - 1) / step * step; }

// The grid lines to interpolate between for position a, and where a lies
// from the first to the second in steps (beyond 1 past the last line).
struct Bracket {
  int lo;
  int hi;
  double t;
};
// With size 100 and step 16, position 20 gives {16, 32, 0.25}. Position 98 lies past the last
// line, 96, so it gives {80, 96, 1.125} and the caller extrapolates from the last two lines. A
// position on a line needs no neighbour and gets t = 0.
Bracket BracketOf(int a, int size, int step) {
  const int g = a / step * step;
  if (g == a) return {a, a, 0.0};
  if (g + step < size) return {g, g + step, static_cast<double>(a - g) / step};
  if (g >= step) return {g - step, g, static_cast<double>(a - g + step) / step};
  return {g, g, 0.0};  // the only grid line
}

}  // namespace

// The extent comes from `to`, so `from` must be at least as large, and the two must not overlap
// because of memcpy.
void CopyImage(const Image& from, Image& to) {
  for (int y = 0; y < to.Height; ++y) std::memcpy(to.Rows[y], from.Rows[y], 4 * static_cast<std::size_t>(to.Width));
}

// Reads only grid points and writes only the others, so bands can fill their rows at the same
// time, even from grid rows belonging to another band. Every grid point must be in place
// beforehand.
void FillInRow(float* plane, int width, int height, int step, int row) {
  if (step <= 1) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const Bracket rows = BracketOf(row, height, step);
  const float* top = plane + static_cast<std::size_t>(rows.lo) * w;
  const float* bottom = plane + static_cast<std::size_t>(rows.hi) * w;
  float* out = plane + static_cast<std::size_t>(row) * w;
  const bool gridRow = row % step == 0;
  for (int i = 0; i < width; ++i) {
    if (gridRow && i % step == 0) continue;  // a grid point keeps its value
    const Bracket c = BracketOf(i, width, step);
    // Interpolates along the upper and the lower grid row first, then between the two results. On
    // a grid row both are the same row and rows.t is 0.
    const double a = top[c.lo] + c.t * (top[c.hi] - top[c.lo]);
    const double b = bottom[c.lo] + c.t * (bottom[c.hi] - bottom[c.lo]);
    out[i] = fx::ToFloat(a + rows.t * (b - a));
  }
}

void WarpRenderOperator::ProcessChunk(Request*, long k) {
  DispatchPhase(pass_, k, &WarpRenderOperator::GridBand, &WarpRenderOperator::ResampleBand,
                &WarpRenderOperator::MixGridBand, &WarpRenderOperator::MixBand, &WarpRenderOperator::FillInBand,
                &WarpRenderOperator::MixFillInBand);
}

// Bands reach their settings through pass_, which points at the caller's block for the length of
// this call only; the block must outlive it.
void WarpRenderOperator::RunPass(Request* request, int pass, const PassBlock& block) {
  pass_ = &block;
  Phase = pass;
  DoMultiProcess(request, ThreadCount);
  Phase = 0;
  pass_ = nullptr;
}

// False means unusable source or output images, or an abort. Other failures, such as a missing
// destination image or a failed allocation of the planes, still return true and leave the copied
// picture in the output.
bool WarpRenderOperator::Render(Request* request, ShapeState& state) {
  const RenderImages& im = state.images;
  if (!im.source || !im.output || !SameSize(*im.source, *im.output)) return false;
  const auto fits = [&im](const Image* image) { return image && SameSize(*image, *im.source); };
  const int width = im.source->Width;
  const int height = im.source->Height;
  state.width = width;
  state.height = height;
  state.minSegmentLength = kMinSegmentLength;
  const int direction = std::clamp(state.direction, 0, 2);
  // A morph needs both warped images to fit even when only the mix map is shown.
  const bool ready = direction == kSourceToDest || (fits(im.dest) && (direction == kDestToSource ||
                                                                      (fits(im.warpedSource) && fits(im.warpedDest))));
  // Every way out before the picture is done shows the image being warped.
  CopyImage(ready && direction == kDestToSource ? *im.dest : *im.source, *im.output);
  if (!ready) return AbortFlag.load(std::memory_order_relaxed) == 0;

  if (state.wires) {
    if (std::unique_ptr<LinePairList> list = BuildLinePairs(state, direction)) {
      // Cleared only once the line pairs exist; without them the picture copied above stays.
      ClearImage(*im.output);
      for (const LinePair& p : list->pairs) {
        if (Aborted()) break;
        DrawAntialiasedLine(*im.output, TruncatedPixel(width * p.outputP.x + 0.5),
                            TruncatedPixel(height * p.outputP.y + 0.5), TruncatedPixel(width * p.outputQ.x + 0.5),
                            TruncatedPixel(height * p.outputQ.y + 0.5), LineBytes::kAll);
      }
    }
    return AbortFlag.load(std::memory_order_relaxed) == 0;
  }

  SetUpBands(width, height);
  const std::unique_ptr<fx::SourceMap> planes = fx::MakeSourceMap(width, height);
  if (planes) {
    PassBlock block;
    block.planes = planes.get();
    block.width = width;
    block.height = height;
    // The lower limit matters: the grid loops divide by the step and advance by it, so 0 would
    // fail.
    block.step = std::clamp(state.underSampleStep, 1, kMaxUnderSampleStep);
    block.resample.map = planes.get();
    block.resample.fill_mode = state.fillMode;
    block.resample.x_column_shift = 1;  // the X footprint from columns j and j + 1, like the rows
    if (direction != kMorph) {
      WarpImage(request, state, direction, *im.output, block);
    } else {
      // MixBand does not read the warped images when only the map is shown, so both warps can be
      // skipped.
      if (!state.mixMapOnly) {
        // Both warps write the same planes, so the first must have been resampled before the
        // second begins.
        WarpImage(request, state, kSourceToDest, *im.warpedSource, block);
        WarpImage(request, state, kDestToSource, *im.warpedDest, block);
      }
      MixImages(request, state, block);
    }
  }
  return AbortFlag.load(std::memory_order_relaxed) == 0;
}

// Takes the block by value, so the pairs, table and output set here do not leak into the next
// warp. `into` holds the unwarped image from the start, and every early return leaves it that way.
void WarpRenderOperator::WarpImage(Request* request, const ShapeState& state, int direction, Image& into,
                                   PassBlock block) {
  const RenderImages& im = state.images;
  const Image* image = direction == kDestToSource ? im.dest : im.source;
  // The output already received this same image in Render.
  if (&into != im.output) CopyImage(*image, into);
  if (block.width < 3 || block.height < 3) return;
  const std::unique_ptr<LinePairList> list = BuildLinePairs(state, direction);
  if (!list) return;
  if (state.maskGroup >= 0 && state.maskGroup < kGroupCount && im.mask && SameSize(*im.mask, *image)) {
    const CurveSets& working = state.working();
    const CurveList& curves = direction == kDestToSource ? working.dest : working.source;
    // The curves come from the side being warped. The masked image replaces the original only if
    // MaskImage succeeds; otherwise the unmasked one is warped. A maskGroup of -1 skips this.
    if (MaskImage(*image, *im.mask, curves, state.maskGroup, state.maskSoftness, state.onBlack != 0)) image = im.mask;
  }
  const std::unique_ptr<fx::SummedAreaTable> table = fx::BuildSummedAreaTable(image->Rows, block.width, block.height);
  if (!table) return;
  table->DraftSampling = state.draft != 0;
  if (!PrepareLinePairs(*list, [this] { return Aborted(); })) return;

  block.pairs = list.get();
  block.resample.table = table.get();
  block.resample.output = &into;
  // The order is fixed: filling in reads grid rows that may lie in another band, and resampling
  // needs the finished map.
  RunPass(request, kGridPass, block);
  RunPass(request, kFillInPass, block);
  RunPass(request, kResamplePass, block);
  if (AbortFlag.load(std::memory_order_relaxed) == 0) fx::FinishMapResample(block.resample);
}

// If the pairs cannot be built or prepared, the output keeps the source image copied in Render.
void WarpRenderOperator::MixImages(Request* request, const ShapeState& state, PassBlock block) {
  const std::unique_ptr<LinePairList> list = BuildLinePairs(state, kMorph);
  if (!list || !PrepareLinePairs(*list, [this] { return Aborted(); })) return;
  block.pairs = list.get();
  block.warpedSource = state.images.warpedSource;
  block.warpedDest = state.images.warpedDest;
  block.output = state.images.output;
  block.mixMapOnly = state.mixMapOnly != 0;
  RunPass(request, kMixGridPass, block);
  RunPass(request, kMixFillInPass, block);
  RunPass(request, kMixPass, block);
}

void WarpRenderOperator::GridBand(const PassBlock& b, long k) {
  const fx::Band rows = BandRows(k);
  // Each band takes the grid rows within its own range: with step 16, a band beginning at row 20
  // starts at (20 + 15) / 16 * 16 = 32.
  for (int g = FirstGridLine(rows.begin, b.step); g < rows.end; g += b.step) {
    if (Aborted()) return;
    float* xs = b.planes->XRow(g);
    float* ys = b.planes->YRow(g);
    const double y = static_cast<double>(g) / b.height;
    for (int c = 0; c < b.width; c += b.step) {
      // Fractions to the sampler's pixel coordinates, in which pixel i
      // spans i - 1 .. i.
      const Point2d p = WarpedPosition(*b.pairs, static_cast<double>(c) / b.width, y);
      // At width 200, a position of 0.25 becomes 49, the left edge of pixel 50.
      xs[c] = fx::ToFloat(b.width * p.x - 1);
      ys[c] = fx::ToFloat(b.height * p.y - 1);
    }
  }
}

void WarpRenderOperator::FillInBand(const PassBlock& b, long k) {
  const fx::Band rows = BandRows(k);
  // With step 1 the grid pass has already set every pixel, so the loop ends at once.
  for (int a = rows.begin; a < rows.end && b.step > 1; ++a) {
    if (Aborted()) return;
    // Row 0 serves as the start of the whole plane, since FillInRow finds its rows by multiples of
    // the width.
    FillInRow(b.planes->XRow(0), b.width, b.height, b.step, a);
    FillInRow(b.planes->YRow(0), b.width, b.height, b.step, a);
  }
}

void WarpRenderOperator::ResampleBand(const PassBlock& b, long k) {
  const fx::Band rows = BandRows(k);
  fx::MapResample(b.resample, rows.begin, rows.end, [this] { return Aborted(); });
}

void WarpRenderOperator::MixGridBand(const PassBlock& b, long k) {
  const fx::Band rows = BandRows(k);
  for (int g = FirstGridLine(rows.begin, b.step); g < rows.end; g += b.step) {
    if (Aborted()) return;
    // The mix map borrows the Y plane, which is free once the warps have been resampled.
    float* mix = b.planes->YRow(g);
    const double y = static_cast<double>(g) / b.height;
    for (int c = 0; c < b.width; c += b.step) {
      mix[c] = static_cast<float>(MixValue(*b.pairs, static_cast<double>(c) / b.width, y));
    }
  }
}

void WarpRenderOperator::MixFillInBand(const PassBlock& b, long k) {
  const fx::Band rows = BandRows(k);
  for (int a = rows.begin; a < rows.end && b.step > 1; ++a) {
    if (Aborted()) return;
    FillInRow(b.planes->YRow(0), b.width, b.height, b.step, a);
  }
}

void WarpRenderOperator::MixBand(const PassBlock& b, long k) {
  const fx::Band rows = BandRows(k);
  for (int a = rows.begin; a < rows.end; ++a) {
    if (Aborted()) return;
    const float* mix = b.planes->YRow(a);
    std::uint8_t* out = b.output->Rows[a];
    for (int j = 0; j < b.width; ++j, out += 4) {
      // Extrapolation past the last grid line can leave 0..1: values 0.5 and 1.0 at t = 1.125 give
      // 1.0625, cut to 1 here. The comparison with 0 also turns a NaN into 0.
      const float m = mix[j] > 0 ? std::min(mix[j], 1.0f) : 0.0f;
      if (b.mixMapOnly) {
        // Writes one grey level to all four bytes; 0.5 gives 127.
        std::memset(out, static_cast<int>(m * 255), 4);
        continue;
      }
      const std::uint8_t* s = b.warpedSource->Pixel(j, a);
      const std::uint8_t* d = b.warpedDest->Pixel(j, a);
      // A mix of 0 shows the warped source and 1 the warped destination; 0.25 between bytes 200
      // and 100 gives 150 + 25 = 175.
      for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(fx::ClampByte((1 - m) * s[c] + m * d[c]));
    }
  }
}

}  // namespace meshwarp
