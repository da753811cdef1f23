// The television's brightness faults along its lines: visible scan lines,
// and the dark band of a tape's drifting tracking. Both scale every byte of
// a row (alpha included) by one factor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "film/tv/tv_params.h"
#include "shared/bytes/clamp_byte.h"

namespace tv {

namespace {

// Each byte of a row of w pixels times f, truncated and held to 0..255.
void ScaleRow(const std::uint8_t* src, std::uint8_t* out, int w, float f) {
  for (int i = 0; i < 4 * w; ++i) out[i] = static_cast<std::uint8_t>(fx::ClampByte(static_cast<float>(src[i]) * f));
}

// v truncated toward zero, NaN as 0, held to +-2^61: far beyond any picture,
// and small enough that the band arithmetic below stays inside 64 bits.
std::int64_t TruncHeld(float v) {
  constexpr double kLimit = 2305843009213693952.0;  // 2^61
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(static_cast<double>(v), -kLimit, kLimit));
}

}  // namespace

void ScanLineRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const float w = static_cast<float>(p.scan_width);
  const float step = 1.0f / w;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const float r = static_cast<float>(y) / w;
    ScaleRow(p.b->Row(y), p.a->Row(y), p.width, (r - std::trunc(r)) + step + p.scan_brightness);
  }
}

RollBand RecordRollBandOf(int roll_width, int roll_speed, int roll_offset, int scan_width, int frame, float aspect,
                          int height) {
  RollBand band;
  band.h = fx::TruncToInt(static_cast<float>(roll_width) / aspect);
  if (band.h <= 0) return band;  // a band without rows
  // speed x frame in integers (64 bits), then as a float with the rest.
  const double travel = static_cast<double>(static_cast<std::int64_t>(roll_speed) * frame) * scan_width;
  std::int64_t g = TruncHeld(static_cast<float>(travel) * aspect + static_cast<float>(roll_offset));
  // While the band's top, g - h/2, lies below the last row, it comes round
  // from above by h + H rows: all those steps at once. Doubled, in integers.
  const std::int64_t period = band.h + height;
  const std::int64_t excess = 2 * g - band.h - 2 * (static_cast<std::int64_t>(height) - 1);
  if (excess > 0) g -= period * ((excess + 2 * period - 1) / (2 * period));
  band.centre = height - g;
  return band;
}

void RecordRollRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const RollBand& band = p.roll;
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.width);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* src = p.a->Row(y);
    std::uint8_t* out = p.b->Row(y);
    // 2 (y - c): inside the band strictly between -h and h.
    const std::int64_t twice = 2 * (y - band.centre);
    if (twice <= -band.h || twice >= band.h) {
      std::memcpy(out, src, row_bytes);
      continue;
    }
    // How far into the band, 0..1 from its top; darkest at a quarter.
    const float into = static_cast<float>(twice + band.h) / static_cast<float>(2 * band.h);
    const float t = into - std::trunc(into) - 0.25f;
    const float ramp = t >= 0 ? t * 1.33333f : -4 * t;
    ScaleRow(src, out, p.width, 1 - (1 - ramp) * p.roll_dim);
  }
}

}  // namespace tv
