// A hair caught in the gate: a zigzag strand made once, sticking out from
// the left or right edge, its angle and height wandering from frame to
// frame, turned and darkened into the work buffer.
#include <algorithm>
#include <cmath>
#include <new>

#include "film/movie/movie_params.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/random/random_helpers.h"

namespace movie {
namespace {

constexpr int kBrush[5][5] = {{4, 7, 12, 8, 2},
                              {7, 16, 28, 18, 5},
                              {7, 32, 39, 31, 13},
                              {5, 17, 28, 20, 7},
                              {3, 6, 10, 4, 2}};

// The strand zigzags down the bitmap from its middle column: the brush is
// stamped at each step, the row advancing by 0..4 three times in four, the
// column by 0..3, turning back at random and at the sides.
void DrawStrand(std::uint8_t* bitmap, int size, int length) {
  int column = fx::TruncToInt(size * 0.5);
  int direction = 1;
  int row = 0;
  while (row < length - 1) {
    if (fx::RandomSigned() > -0.5) row = fx::TruncToInt(fx::RandomFraction() * 5 + static_cast<float>(row));
    const int step = fx::TruncToInt(fx::RandomFraction() * 4);
    if (fx::RandomFraction() > 0.8f) direction = -direction;
    column += direction == 1 ? step : -step;
    if (column < 0) {
      column = 0;
      direction = 1;
    }
    if (column > size - 1) {
      column = size - 1;
      direction = -1;
    }
    for (int k = 0; k < 5 && row + k < length; ++k) {
      std::uint8_t* line = bitmap + static_cast<std::size_t>(row + k) * size;
      for (int l = 0; l < 5 && column + l < size; ++l)
        line[column + l] = static_cast<std::uint8_t>(std::min(255, line[column + l] + kBrush[k][l]));
    }
  }
}

}  // namespace

// No hair is made shorter than a row, or with a bitmap beyond the largest
// mask, or when its bitmap cannot be allocated.
bool MakeHair(HairState& hair, int width, int height, float hair_size, bool right_side) {
  const int length = fx::TruncToInt(hair_size * static_cast<float>(width));
  const int size = std::max(1, fx::TruncToInt(static_cast<float>(width) * hair_size * 0.15f));
  if (length < 1 || static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(length) > fx::kMaxMaskPixels)
    return false;
  const std::size_t bytes = static_cast<std::size_t>(size) * static_cast<std::size_t>(length);
  std::unique_ptr<std::uint8_t[]> bitmap(new (std::nothrow) std::uint8_t[bytes]);
  if (!bitmap) return false;
  std::fill_n(bitmap.get(), bytes, std::uint8_t{0});
  DrawStrand(bitmap.get(), size, length);
  hair.bitmap = std::move(bitmap);
  hair.size = size;
  hair.length = length;
  hair.side = right_side ? -1 : 1;
  hair.x = right_side ? width : 0;
  hair.angle = (fx::RandomFraction() * 90 + 45) * static_cast<float>(hair.side);
  hair.y = fx::TruncToInt(fx::RandomFraction() * 50 + static_cast<float>(height) * 0.5f);
  return true;
}

// One draw decides both the size of the angle's step and whether the height
// jumps; a height off the picture starts again near the middle, an angle
// beyond its side's half turn is drawn anew.
float WalkHair(HairState& hair, int height) {
  const float r = fx::RandomFraction();
  const float step = r * r > 0.7f ? 40.0f : 5.0f;
  float angle = fx::ToFloat(fx::RandomSigned() * step + hair.angle);
  float y = static_cast<float>(hair.y);
  if (r * r > 0.8f) y = fx::ToFloat(fx::RandomSigned() * 100 + hair.y);
  if (y > static_cast<float>(height - 1) || y < 0) y = static_cast<float>(height) * 0.5f + fx::RandomFraction() * 50;
  if (hair.side == 1) {
    if (angle > 180 || angle < 0) angle = fx::RandomFraction() * 90 + 45;
  } else if (angle < -180 || angle > 0) {
    angle = fx::RandomFraction() * -90 - 45;
  }
  hair.angle = angle;
  return y;
}

// The mask is placed about its middle, shifted back by half the strand's
// reach along its angle (rows scaled by the aspect), and read every
// trunc(aspect + 0.5) rows. The hair only darkens; alpha is not touched.
void DrawHair(const MovieParams& p, const fx::ByteMask& mask, int x, int y, const fx::AbortTest& aborted) {
  const HairState& hair = p.hair;
  const double theta = hair.angle * 0.017453292522222223;
  const int rows = mask.rows, cols = mask.cols;
  const int o = fx::TruncToInt(rows * 0.5 - hair.length * std::cos(theta) * (0.5 / p.aspect));
  const int q = fx::TruncToInt(cols * 0.5 - hair.length * std::sin(theta) * 0.5);
  const int u = fx::TruncToInt(p.aspect + 0.5);
  const bool bw = p.film_mode == kBwFilm;
  for (int i = 0; i < rows; ++i) {
    if (aborted()) return;
    const std::int64_t r = std::int64_t{i} * u;
    const std::int64_t v = std::int64_t{y} + i - o;
    if (v < 0) continue;
    if (v >= p.height || r >= rows) return;
    std::uint8_t* line = p.work_buffer->Row(static_cast<int>(v));
    for (int j = 0; j < cols; ++j) {
      const std::int64_t w = std::int64_t{x} + j - q;
      if (w < 0) continue;
      if (w > p.width - 1) break;
      const int k = mask.At(static_cast<int>(r), j);
      std::uint8_t* px = line + 4 * w;
      if (bw) {
        px[fx::kAbgrBlue] = px[fx::kAbgrGreen] = px[fx::kAbgrRed] =
            static_cast<std::uint8_t>(std::max(0, px[fx::kAbgrRed] - k));
      } else {
        for (int c : {fx::kAbgrBlue, fx::kAbgrGreen, fx::kAbgrRed})
          px[c] = static_cast<std::uint8_t>(std::max(0, px[c] - k));
      }
    }
  }
}

}  // namespace movie
