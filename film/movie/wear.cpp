// Frame weave: sprocket wear shifts the frame by an offset that comes round
// every 12 frames, film wear by one that changes irregularly; the picture
// is shifted into the work buffer, black where nothing is shifted in.
#include <algorithm>
#include <cstring>

#include "film/movie/movie_params.h"
#include "shared/film_video/abgr_buffer.h"

namespace movie {

// Random-table indices are taken modulo the table's size as non-negative
// numbers; the remainder of the frame by 12 keeps the frame's sign. Film
// wear on its own reads other entries than film wear with sprocket wear.
WearShift WearShiftOf(float sprocket, float film, int frame, float aspect, const fx::RandomTable& rt) {
  const std::int64_t f = frame;
  const std::int64_t r = f % 12;
  const float down = 20 / aspect;
  const auto trunc = [](float v) { return std::int64_t{fx::TruncToInt(v)}; };
  WearShift shift;
  if (sprocket > 0 && film > 0) {
    shift.right = trunc(film * rt[2 * (f & 0x1FFFF)] * 20) + trunc(sprocket * rt[r] * 20);
    shift.down = trunc(sprocket * down * rt[5 * r]) + trunc(film * down * rt[10 * f]);
  } else if (sprocket > 0) {
    shift.right = trunc(sprocket * rt[r] * 20);
    shift.down = trunc(sprocket * down * rt[5 * r]);
  } else if (film > 0) {
    shift.right = trunc(film * rt[f] * 20);
    shift.down = trunc(film * down * rt[5 * f]);
  }
  return shift;
}

// Only the colour bytes are written: the buffer's alpha keeps the 0 it was
// cleared to.
void WearRows(const MovieParams& p, fx::Band rows, const fx::AbortTest& aborted) {
  const std::int64_t w = p.width, h = p.height;
  const std::int64_t right = p.wear.right, down = p.wear.down;
  // The columns that have a source inside the picture.
  const std::int64_t first = std::clamp<std::int64_t>(right, 0, w);
  const std::int64_t last = std::clamp<std::int64_t>(w + right, first, w);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    std::uint8_t* out = p.work_buffer->Row(y);
    const std::int64_t sy = y - down;
    const bool inside = sy >= 0 && sy < h;
    const std::uint8_t* in = inside ? p.a->Rows[sy] : nullptr;
    for (std::int64_t x = 0; x < w; ++x, out += 4) {
      if (inside && x >= first && x < last) {
        const std::uint8_t* src = in + 4 * (x - right);
        out[fx::kAbgrBlue] = src[kBlue];
        out[fx::kAbgrGreen] = src[kGreen];
        out[fx::kAbgrRed] = src[kRed];
      } else {
        out[fx::kAbgrBlue] = out[fx::kAbgrGreen] = out[fx::kAbgrRed] = 0;
      }
    }
  }
}

}  // namespace movie
