// Dust and dirt: clusters of small specks walking short random trails over
// a grey layer, which then darkens the print or brightens the negative.
#include <algorithm>

#include "film/movie/mask_rows.h"
#include "film/movie/movie_params.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/random/random_helpers.h"

namespace movie {
namespace {

// The speck shapes at full intensity, 1x1 to 5x5, row after row.
constexpr std::array<int, 55> kSpeckBase = {
    255,
    80,  155, 155, 80,
    10,  60,  10,  120, 155, 110, 10,  65,  10,
    20,  125, 135, 20,  155, 210, 205, 165, 125, 190, 200, 110, 80,  110, 120, 60,
    20,  60,  125, 50,  10,  40,  90,  155, 115, 30,  45,  160, 180, 195, 80,  30,  90,  120, 100, 40,
    25,  35,  60,  24,  10};

// The offset walk of one speck: each mode moves dx, then dy, by a signed or
// a positive random step (mode 4 moves dy upwards).
void MoveSpeck(int mode, int step, int& dx, int& dy) {
  const auto signed_move = [step](int d) { return fx::TruncToInt(fx::RandomSigned() * step + d); };
  const auto positive_move = [step](int d) {
    return fx::TruncToInt(static_cast<double>(fx::RandomFraction()) * step + d);
  };
  switch (mode) {
    case 0:
      dx = signed_move(dx);
      dy = signed_move(dy);
      break;
    case 1:
      dx = positive_move(dx);
      dy = positive_move(dy);
      break;
    case 2:
      dx = signed_move(dx);
      dy = positive_move(dy);
      break;
    case 3:
      dx = positive_move(dx);
      dy = signed_move(dy);
      break;
    default:
      dx = signed_move(dx);
      dy = fx::TruncToInt(dy - static_cast<double>(fx::RandomFraction()) * step);
      break;
  }
}

}  // namespace

SpeckShapes MakeSpeckShapes(float intensity) {
  SpeckShapes shapes;
  for (std::size_t i = 0; i < kSpeckBase.size(); ++i)
    shapes.values[i] = fx::TruncToInt(intensity * static_cast<float>(kSpeckBase[i]) + 1);
  return shapes;
}

// The speck size and offset carry over from cluster to cluster. A speck row
// below or above the picture ends the speck; a column beyond either side
// ends its row. Each written pixel draws its own depth.
void ScatterDirt(Image& layer, const DirtParams& dirt, float aspect) {
  const int w = layer.Width, h = layer.Height;
  const float e = 1.0f / aspect;
  int size = 1, dx = 0, dy = 0;
  const int clusters = fx::TruncToInt(fx::RandomFraction() * static_cast<float>(dirt.count) + 5);
  for (int cluster = 0; cluster < clusters; ++cluster) {
    const int cx = fx::TruncToInt(fx::RandomFraction() * static_cast<float>(w));
    const int cy = fx::TruncToInt(fx::RandomFraction() * static_cast<float>(h));
    const float t = fx::RandomFraction();
    int mode = fx::TruncToInt(fx::RandomFraction() * t * 4.5f);
    const int trail = fx::TruncToInt(fx::RandomFraction() * static_cast<float>(dirt.spread) + 1);
    const int specks = trail < 0 ? 0 : trail + 1;
    for (int speck = 0; speck < specks; ++speck) {
      const float r = fx::RandomFraction();
      if (r * r > 0.85f && ++mode > 4) mode = 0;
      MoveSpeck(mode, size, dx, dy);
      const int column = fx::TruncToInt(static_cast<double>(dx) * e + cx);
      const int row = fx::TruncToInt(static_cast<double>(dy) * e + cy);
      size = fx::TruncToInt(fx::RandomFraction() * 4.5f);
      const int side = size + 1;
      for (int k = 0; k < side; ++k) {
        const std::int64_t y = static_cast<std::int64_t>(row) + fx::TruncToInt(static_cast<float>(k) * e);
        if (y < 0 || y >= h) break;
        std::uint8_t* line = layer.Rows[y];
        for (int l = 0; l < side; ++l) {
          const std::int64_t x = static_cast<std::int64_t>(column) + l;
          if (x < 0 || x >= w) break;
          std::uint8_t* px = line + 4 * x;
          const float depth = fx::RandomFraction() * static_cast<float>(dirt.specks.At(side, k, l)) * e;
          px[kBlue] = px[kGreen] = px[kRed] =
              static_cast<std::uint8_t>(fx::ClampByte(depth + static_cast<float>(px[kRed])));
        }
      }
    }
  }
}

// Mode 1 takes the layer from the picture, mode 2 adds it; black-and-white
// film works from its red byte. Alpha is not written.
void DirtRows(const MovieParams& p, const Image& picture, Image& to, fx::Band rows, const fx::AbortTest& aborted) {
  const int sign = p.dirt.mode == 1 ? -1 : 1;
  MaskRows(p, picture, to, rows, aborted, [sign](int v, int m) { return fx::ClampByte(v + sign * m); });
}

}  // namespace movie
