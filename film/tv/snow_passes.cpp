// The last faults of the television: the snow of a weak signal (a noise
// layer from the random table, softened when fuzzy, added onto the picture)
// and the picture collapsing into a bright dot as the set is switched off.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "film/tv/tv_params.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/film_video/separable_blur.h"

namespace tv {

using fx::kAbgrAlpha;
using fx::kAbgrBlue;
using fx::kAbgrGreen;
using fx::kAbgrRed;

namespace {

std::uint8_t Byte(float v) { return static_cast<std::uint8_t>(fx::ClampByte(v)); }

}  // namespace

// A pixel is snow where its own table entry lies within the density; its
// channels are table entries at the styling term's position times the snow
// brightness (negative ones 0).
void SnowNoiseRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const fx::RandomTable& rt = *p.random;
  const int w = p.width;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < w; ++x, out += 4) {
      const std::int64_t n = static_cast<std::int64_t>(y) * w + x;
      if (!(std::abs(rt[n]) < p.snow_density)) {
        std::memset(out, 0, 4);
        continue;
      }
      const std::int64_t l = fx::TruncToInt(p.snow_styling * static_cast<float>(n));
      out[kRed] = Byte(p.snow_brightness * rt[l]);
      out[kGreen] = Byte(p.snow_brightness * rt[l + 10]);
      out[kBlue] = Byte(p.snow_brightness * rt[l + 30]);
      out[kAlpha] = Byte(p.snow_brightness * rt[l + 50]);
    }
  }
}

void SnowBlurRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  fx::BlurAlongRows(*p.fuzzy_kernel, fx::PlaneOf(*p.output), p.b->Plane(), rows.begin, rows.end,
                    fx::kImageToAbgrBytes, aborted);
}

void SnowBlurColumns(const TVFrameParameters& p, fx::Band cols, const fx::AbortTest& aborted) {
  fx::BlurAlongColumns(*p.fuzzy_kernel, p.b->Plane(), fx::PlaneOf(*p.output), cols.begin, cols.end,
                       fx::kAbgrToImageBytes, aborted);
}

// Red onto red, alpha onto alpha: the noise is in image byte order.
void SnowAddRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const auto add = [](int picture, int noise) { return static_cast<std::uint8_t>(std::min(255, picture + noise)); };
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* picture = p.a->Row(y);
    const std::uint8_t* noise = p.output->Rows[y];
    std::uint8_t* out = p.b->Row(y);
    for (int x = 0; x < p.width; ++x, picture += 4, noise += 4, out += 4) {
      out[kAbgrAlpha] = add(picture[kAbgrAlpha], noise[kAlpha]);
      out[kAbgrBlue] = add(picture[kAbgrBlue], noise[kBlue]);
      out[kAbgrGreen] = add(picture[kAbgrGreen], noise[kGreen]);
      out[kAbgrRed] = add(picture[kAbgrRed], noise[kRed]);
    }
  }
}

// The envelope is 1 inside the disc of radius r W/2 about the centre (W/2,
// H/2, whole pixels, rows scaled by the pixel aspect) and falls to 0 over
// its outer fifth. Each row's pixels inside it read the row squeezed into
// them: from column 0 on, k = W / (W - 2 x0) columns per pixel, x0 the first
// such pixel. Outside it the picture is black.
void WhiteDotRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const int w = p.width;
  const float r = p.white_dot;
  const float radius = r * static_cast<float>(w) * 0.5f;
  const float glow = (1 - r) * 255;
  const int cx = w / 2, cy = p.height / 2;
  const float aspect2 = p.aspect * p.aspect;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* src = p.b->Row(y);
    std::uint8_t* out = p.output->Rows[y];
    const float dy = static_cast<float>(y - cy);
    const float dy2 = aspect2 * (dy * dy);
    bool inside = false;
    float position = 0, step = 0;
    for (int x = 0; x < w; ++x, out += 4) {
      const float dx = static_cast<float>(x - cx);
      float distance = 1;
      if (r != 0) {
        distance = std::sqrt(dx * dx + dy2) / radius;
        if (!(distance < 1)) distance = 1;  // NaN too
      }
      const float envelope = std::min(1.0f, (1 - distance) * 5);
      int column = x;
      if (envelope > 0) {
        if (!inside) {
          inside = true;
          const int span = w - 2 * x;
          step = span > 0 ? static_cast<float>(w) / static_cast<float>(span) : static_cast<float>(w) / 2;
        }
        column = std::min(fx::TruncToInt(position), w - 1);
        position += step;
      }
      const std::uint8_t* s = src + 4 * column;
      out[kRed] = Byte((static_cast<float>(s[kAbgrRed]) + glow) * envelope);
      out[kGreen] = Byte((static_cast<float>(s[kAbgrGreen]) + glow) * envelope);
      out[kBlue] = Byte((static_cast<float>(s[kAbgrBlue]) + glow) * envelope);
      out[kAlpha] = Byte((static_cast<float>(s[kAbgrAlpha]) + glow) * envelope);
    }
  }
}

}  // namespace tv
