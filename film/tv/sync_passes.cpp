// The television's sync faults: the picture rolling through a blanking bar,
// lines losing horizontal hold, and lines read with the wrong length.
// Positions are worked out in 64 bits and every table index wraps.
#include <algorithm>
#include <cstring>

#include "film/tv/tv_params.h"
#include "shared/bytes/clamp_byte.h"

namespace tv {

namespace {

constexpr int kBlanking = 80;  // pixels of line blanking after each line
constexpr int kBarRows = 49;   // rows of frame blanking beyond the picture's last

// A noise byte of the blanking bar: a table value x 512 on the blank byte.
std::uint8_t BarNoise(float value, std::uint8_t blank) {
  // Table entries are signed, so on a blank byte of 0 an entry of 0.25 gives 128, one of 0.5 or
  // more gives 255 and a negative one stays 0.
  return static_cast<std::uint8_t>(fx::ClampByte(value * 512 + static_cast<float>(blank)));
}

}  // namespace

// Folds a column of any size or sign into 0..width + 79. Results below width are picture columns
// and the rest are blanking, so callers must test against width before indexing a row. At width
// 720, 805 becomes 5.
std::int64_t CyclePosition(std::int64_t v, int width) {
  const std::int64_t n = static_cast<std::int64_t>(width) + kBlanking;
  if (v >= n) return v % n;
  if (v < 0) return width + kBlanking - 1 - (-v) % n;
  return v;
}

void VerticalRollRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const int w = p.width;
  const std::int64_t h = p.height;
  // The product is taken in 64 bits, since speed times a late frame number can exceed an int.
  const float speed_frames = static_cast<float>(static_cast<std::int64_t>(p.vroll_speed) * p.frame);
  std::int64_t d = fx::TruncToInt(speed_frames * p.aspect + static_cast<float>(p.vroll_offset));
  // Brings a negative travel into 0..h - 1, so g below can't be negative.
  if (d < 0) d = h - (-d) % h - 1;
  const fx::RandomTable& rt = *p.random;
  const float z = p.snow_styling;
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(w);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    std::uint8_t* out = p.b->Row(y);
    std::int64_t g = y + d;
    if (g > h + kBarRows) g %= h + kBarRows;
    if (g <= h - 1) {
      std::memcpy(out, p.a->Row(static_cast<int>(g)), row_bytes);
      continue;
    }
    // At a height of 576, g = 583 is bar row 6, the first noisy one.
    const std::int64_t bar_row = g - h - 1;
    const bool noise = (bar_row >= 6 && bar_row <= 14) || (bar_row >= 37 && bar_row <= 44);
    for (int x = 0; x < w; ++x, out += 4) {
      if (!noise) {
        std::memcpy(out, p.blank.data(), 4);
        continue;
      }
      // A small z gives neighbouring pixels the same entry: at 0.25 about four in a row share it,
      // which draws the noise out into streaks.
      const std::int64_t l = fx::TruncToInt(static_cast<float>(static_cast<std::int64_t>(y) * w + x) * z);
      out[fx::kAbgrRed] = BarNoise(rt[l], p.blank[fx::kAbgrRed]);
      out[fx::kAbgrGreen] = BarNoise(rt[l + 10], p.blank[fx::kAbgrGreen]);
      out[fx::kAbgrBlue] = BarNoise(rt[l + 30], p.blank[fx::kAbgrBlue]);
      out[fx::kAbgrAlpha] = BarNoise(rt[l + 50], p.blank[fx::kAbgrAlpha]);
    }
  }
}

void HorizontalHoldRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const int w = p.width;
  const fx::SineTable& sine = *p.sine;
  // The mask wraps negative indexes too, but only works while kSize is a power of two.
  const auto sine_at = [&sine](std::int64_t i) { return sine[static_cast<int>(i & (fx::SineTable::kSize - 1))]; };
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    // With hold_deform at 1 every row gets the full wave; at 0 the wave weakens from full at the
    // top to almost nothing at the bottom.
    const float fade =
        std::min(1.0f, p.hold_deform - static_cast<float>(y) / static_cast<float>(p.height) + 1.0f);
    // Only this index depends on the frame, so the first wave travels while the second stands
    // still.
    const std::int64_t i1 = static_cast<std::int64_t>(p.hold_roll) * p.frame + static_cast<std::int64_t>(y) * p.hold_phase1;
    const std::int64_t i2 = static_cast<std::int64_t>(y) * p.hold_phase2;
    // The constant shift is added after the fade and so moves all rows equally.
    const std::int64_t t = fx::TruncToInt(
        (sine_at(i2) * p.hold_scale2 + sine_at(i1) * p.hold_scale1) * fade + static_cast<float>(p.hold_shift));
    const std::uint8_t* src = p.b->Row(y);
    std::uint8_t* out = p.a->Row(y);
    for (int x = 0; x < w; ++x, out += 4) {
      const std::int64_t v = CyclePosition(x + t, w);
      std::memcpy(out, v < w ? src + 4 * v : p.blank.data(), 4);
    }
  }
}

// Reads the picture as one unbroken run of pixels, which relies on A's rows lying back to back. At
// width 720 a line of 730 starts row 1 ten columns in, row 2 twenty, and so on, slanting the
// picture.
void HorizontalWrapRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const int w = p.width;
  const std::int64_t line = fx::TruncToInt(p.wrap_position);
  const std::int64_t pixels = static_cast<std::int64_t>(w) * p.height;
  const std::uint8_t* src = p.a->Row(0);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    std::uint8_t* out = p.b->Row(y);
    for (int x = 0; x < w; ++x, out += 4) {
      std::int64_t i = y * line + x;
      if (i >= pixels) i %= pixels;
      // The outer remainder matters when -i is a multiple of pixels: the inner part then yields
      // pixels itself, one past the end.
      if (i < 0) i = (pixels - (-i) % pixels) % pixels;  // a negative length reads from the end
      std::memcpy(out, src + 4 * i, 4);
    }
  }
}

}  // namespace tv
