// The television operator's render parameter block and the band workers of
// its passes. The block is filled afresh on every render; the passes read it
// and move the picture between two rotated buffers (bytes alpha, blue,
// green, red), A and B.
#pragma once

#include <array>
#include <cstdint>

#include "frame/frame_operator.h"
#include "host/object.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/pixel_plane.h"
#include "shared/film_video/tables.h"
#include "shared/film_video/tone.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"

namespace tv {

// "BWBW": the set.
enum ColourMode { kColourTv = 0, kBwTv = 1 };

// The farthest ghost; the offset table has one entry more, for the picture.
inline constexpr int kMaxGhosts = 10;
using GhostOffsets = std::array<std::int64_t, kMaxGhosts + 1>;

// Entry 0 is 0; each further entry steps on by h = trunc(-offset), and h
// shrinks to trunc(h x 0.8) after each step, so the echoes bunch up.
GhostOffsets MakeGhostOffsets(float offset);

// The edge pass's taps: 2 half + 1 of them, the middle one and every other
// one being `side`.
struct EdgeTaps {
  int half = 0;
  int middle = 0;
  int side = 0;
};
// From "Edge width" (raised to 0.01) and "Edge depth" for a picture of
// `width` columns. A half width at which no row is written is held to
// `width`.
EdgeTaps MakeEdgeTaps(float edge_width, float edge_depth, int width);

// The fast-forward bars: a bar height d, a spacing e and the row counter's
// starting value, from the pixel aspect and the height.
struct FastForwardBars {
  std::int64_t d = 1;
  std::int64_t e = 0;
  std::int64_t start = 0;
  // The counter after one more row.
  std::int64_t Next(std::int64_t c) const { return c + 1 > d + e ? 0 : c + 1; }
};
FastForwardBars FastForwardBarsOf(float aspect, int height);

// The record roll's dark band: h rows tall about the centre row c, its
// rows those strictly between c - h/2 and c + h/2. No rows when h <= 0.
struct RollBand {
  std::int64_t h = 0;
  std::int64_t centre = 0;
};
// From the truncated "Roll width", "Roll speed" and "Roll offset", the scan
// width, the frame number, the pixel aspect and the height: the position
// speed x frame x scan width x aspect + offset, a band past the bottom
// brought round again from above.
RollBand RecordRollBandOf(int roll_width, int roll_speed, int roll_offset, int scan_width, int frame, float aspect,
                          int height);

// The copies, conversions and clears between the passes, run in bands.
struct Transfer {
  enum Kind { kCopy, kImageToAbgr, kAbgrToImage, kClear };
  Kind kind = kCopy;
  fx::ConstPixelPlane from;
  fx::PixelPlane to;
};

struct TVFrameParameters {
  const Image* input = nullptr;
  Image* output = nullptr;
  fx::AbgrBuffer* a = nullptr;
  fx::AbgrBuffer* b = nullptr;
  int width = 0;
  int height = 0;
  const fx::SineTable* sine = nullptr;
  const fx::RandomTable* random = nullptr;
  float aspect = 1;

  float scan_brightness = 0;
  // "Brightness", "Colour", "Red", "Green", "Blue" and "Contrast" x (-255).
  fx::ToneTerms tone;
  float roll_dim = 1;
  float snow_brightness = 0;  // "Snow brightness" x 255
  float snow_density = 0;
  float snow_styling = 0;  // z: a random fraction / 10 + "Snow styling" / 10
  float ghost_brightness = 1;
  float hold_scale1 = 0;
  float hold_scale2 = 0;
  float hold_deform = 1;
  float wrap_position = 0;  // "Hz wrap coarse" x W + "Hz wrap fine"
  float white_dot = 1;
  int scan_width = 2;
  int roll_speed = 1;
  int roll_width = 90;
  int roll_offset = 0;
  int colour_mode = kColourTv;
  int frame = 0;
  int ghost_count = 0;  // 0..kMaxGhosts
  GhostOffsets ghost_offsets{};
  int hold_shift = 0;  // trunc(-"Hz Shift")
  int hold_phase1 = 3;
  int hold_phase2 = 6;
  int hold_roll = 0;
  int vroll_speed = 0;
  int vroll_offset = 0;
  // What uncovered places show; raised with the contrast once the colour
  // pass has run. Alpha, blue, green, red.
  std::array<std::uint8_t, 4> blank{};
  float red_gun = 1;
  float blue_gun = 1;
  float green_gun = 1;
  const fx::DefocusKernel* fuzzy_kernel = nullptr;
  float ff_random = 0;  // q: a random fraction x 0.4
  int ff_speed = 1;
  float ff_smear = 1;

  // Worked out on the calling thread for the passes.
  EdgeTaps edge;
  FastForwardBars bars;
  RollBand roll;
  float shrink = 1;  // "Half resolution" 0.5, "Quarter resolution" 0.25
  // The fast-forward row counter before each band's first row: the bars run
  // over the frame as in one band.
  std::array<std::int64_t, fx::kMaxBands> ff_counter{};
  Transfer transfer;
};

// A position x + shift on a line of W pixels followed by 80 of blanking,
// taken round that cycle of W + 80: 0..W-1 are pixels, W..W+79 blanking.
// Negative positions count back from W + 79.
std::int64_t CyclePosition(std::int64_t v, int width);

// The band workers, each on rows [rows.begin, rows.end) of its target,
// asking `aborted` before each row.
void TransferRows(const Transfer& t, fx::Band rows, const fx::AbortTest& aborted);
// Input -> B: grey, alpha kept.
void BwRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// A -> B: brightness and contrast on all four bytes, then, on a colour set,
// the gains and the saturation.
void ColourRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// The blank colour after the colour pass: each byte + the contrast term.
std::array<std::uint8_t, 4> RaisedBlank(const std::array<std::uint8_t, 4>& blank, float contrast);
// B -> A: sharpened along the rows; the first and last `half` columns are
// not written.
void EdgeRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// A -> B: rolled through the picture height and a 50-row blanking bar.
void VerticalRollRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// B -> A: each row shifted by two sine waves and the hold shift.
void HorizontalHoldRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// A -> B: the lines read with the wrap position as their length.
void HorizontalWrapRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// B -> A: noise bars and sideways jitter; `counter` is where the row counter
// stands before the first row.
void FastForwardRows(const TVFrameParameters& p, fx::Band rows, std::int64_t counter, const fx::AbortTest& aborted);
// B -> A: the picture and its echoes summed onto what A holds.
void GhostRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// B -> A: each group of scan-width rows ramping up in brightness.
void ScanLineRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// A -> B: the rows of the roll band darkened, most a quarter of the way in.
void RecordRollRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// The lower resolution: B shrunk about the centre into A, then A enlarged
// back into B.
void ShrinkRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
void EnlargeRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// B -> A: red, green and blue each zoomed about the centre by its gun's
// factor, alpha copied.
void GunRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// The snow's noise layer in the output image (image byte order): every
// pixel written, 0 where there is no snow.
void SnowNoiseRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// The fuzzy snow: the noise blurred along the rows from the output into B
// (into buffer byte order), then down columns [cols.begin, cols.end) from B
// back into the output.
void SnowBlurRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
void SnowBlurColumns(const TVFrameParameters& p, fx::Band cols, const fx::AbortTest& aborted);
// A + noise -> B, channel by channel, held at 255.
void SnowAddRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);
// B -> output: the picture squeezed into a disc of radius "White dot" x
// W/2, brightened and faded out at its rim.
void WhiteDotRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted);

}  // namespace tv
