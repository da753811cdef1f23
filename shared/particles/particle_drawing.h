// What the particle operators draw with: the fade and density of a particle,
// a one-pixel splat into an accumulation layer, the anti-aliased streak, the
// kernel stamp, and the composite of a layer over an image. Every primitive
// writes only the rows of the band it is given, so the bands of a drawing
// pass never write the same row and the picture is the same for any band
// count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "frame/frame_operator.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/particles/particle_pool.h"

namespace fx {

// Fade mode entries: "Color + density", "Color", "Density".
enum FadeMode { kFadeColourAndDensity = 0, kFadeColour = 1, kFadeDensity = 2 };

struct FadedColour {
  int red, green, blue, alpha;
};
// The particle's colour faded by q = (extinction - age) / extinction: red,
// green, blue and alpha (mode 0), red, green and blue (mode 1) or alpha
// (mode 2) times q; any other mode leaves the colour. Each channel is
// truncated toward zero, not clamped.
FadedColour Fade(const ParticleRecord& p, int mode);

// The smoke and rain density: trunc(intensity * sin(progress * 1.57078) *
// alpha), progress = min(1, condensation + age / max(1, min(lifetime,
// extinction))). Not clamped.
int Density(const ParticleRecord& p, int alpha, float intensity, float condensation);

struct Rgb {
  int red, green, blue;  // 0..255
};

struct PixelPos {
  int x, y;
};
// The pixel (round(x), round(y)) of a position WithinReach.
inline PixelPos PixelOf(float x, float y) {
  return {TruncToInt(static_cast<double>(x) + 0.5), TruncToInt(static_cast<double>(y) + 0.5)};
}

// Byte order of an accumulation layer's pixel.
enum LayerByte { kLayerAlpha = 0, kLayerBlue = 1, kLayerGreen = 2, kLayerRed = 3 };

// A layer of W x H pixels of four bytes (alpha, blue, green, red): the
// premultiplied colour and coverage that CompositeLayer lays over an image.
class AccumulationBuffer {
 public:
  // The layer's bytes, unset until cleared row by row; false (and an empty
  // layer) when memory runs out.
  bool Allocate(int width, int height);
  void Release();
  void ClearRow(int y);
  bool Empty() const { return !bytes_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::uint8_t* Pixel(int x, int y) { return bytes_.get() + Offset(x, y); }
  const std::uint8_t* Pixel(int x, int y) const { return bytes_.get() + Offset(x, y); }

 private:
  std::size_t Offset(int x, int y) const {
    return 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x));
  }
  std::unique_ptr<std::uint8_t[]> bytes_;
  int width_ = 0;
  int height_ = 0;
};

// The weight of a splat of density d: trunc((d + 1) / 4) above 128, else
// trunc(d / 4); 255 gives 64.
inline int SplatWeight(int density) { return (density > 128 ? density + 1 : density) / 4; }

// Blends one pixel of the layer toward the colour with weight l =
// SplatWeight(d) and m = 255 - l: colour bytes (old m + colour l) >> 8,
// alpha (old m + d' l) >> 8 with d' = d + 1 above 128, else d. Only a pixel
// inside the layer's columns and the band's rows is written.
void SplatPoint(AccumulationBuffer& layer, PixelPos at, Rgb colour, int density, Band rows);

// Rain's glisten: near the head, strength * profile[...] / 255 is added to
// the colour and density of the streak's last profile.size() steps (the
// last entry on the head pixel).
struct Glisten {
  int strength = 0;
  std::span<const std::uint8_t> profile;
};

// Whether a streak from tail_row to head_row can touch the band: its rows,
// widened by the one row of the anti-aliasing neighbour, overlap the band.
inline bool StreakTouches(int tail_row, int head_row, Band rows) {
  const int low = tail_row < head_row ? tail_row : head_row;
  const int high = tail_row < head_row ? head_row : tail_row;
  return high >= rows.begin - 1 && low < rows.end + 1;
}

// Draws the line from tail to head with a ramp from 0 at the tail to the
// density at the head, each step's pixel shared with its neighbour across
// the minor axis by the line's distance from the pixel centre. A step is
// drawn when its pixel lies inside the image; of its two pixels, this band
// writes those in its own rows, so that together the bands draw exactly the
// one-band picture. Colours and density are 0..255.
void AntialiasedStreak(Image& image, PixelPos tail, PixelPos head, Rgb colour, int density, Band rows,
                       Glisten glisten = {});

// A square table of kernel weights (any size, odd or even), row by row.
struct SquareKernel {
  int size = 0;
  std::vector<int> weights;
};

// The image rows per kernel row: round(aspect), at least 1; an aspect that
// is not finite counts as 1.
int KernelRowStep(float aspect);

// A kernel of any width and height and any weight type, its weights row
// by row.
template <class Weight>
struct KernelGrid {
  int width = 0, height = 0;
  const Weight* weights = nullptr;
};

// The kernel's geometry at centre: kernel rows 0, step, 2 step, ... go to
// image rows top = y - height / 2, top + 1, ..., clipped to the band's rows;
// columns from x - width / 2, clipped to 0..image_width - 1. Calls
// blend(x, y, weight) for each pixel, row by row.
template <class Weight, class Blend>
void StampKernel(KernelGrid<Weight> kernel, PixelPos centre, int row_step, int image_width, Band rows,
                 Blend&& blend) {
  const long long left = centre.x - static_cast<long long>(kernel.width / 2);
  const long long top = centre.y - static_cast<long long>(kernel.height / 2);
  const long long kernel_rows = (kernel.height + static_cast<long long>(row_step) - 1) / row_step;
  const long long m_begin = std::max(0LL, rows.begin - top), m_end = std::min(kernel_rows, rows.end - top);
  const long long j_begin = std::max(0LL, -left), j_end = std::min<long long>(kernel.width, image_width - left);
  for (long long m = m_begin; m < m_end; ++m) {
    const Weight* weights = kernel.weights + m * row_step * kernel.width;
    for (long long j = j_begin; j < j_end; ++j) {
      blend(static_cast<int>(left + j), static_cast<int>(top + m), weights[j]);
    }
  }
}

// The same for a square kernel: half = size / 2 across and down.
template <class Blend>
void StampKernel(const SquareKernel& kernel, PixelPos centre, int row_step, int width, Band rows, Blend&& blend) {
  StampKernel(KernelGrid<int>{kernel.size, kernel.size, kernel.weights.data()}, centre, row_step, width, rows,
              std::forward<Blend>(blend));
}

// Smoke's stamp: o = (weight * d) >> 8 and r = 255 - o; colour bytes (old r +
// colour o) / 255, alpha (old r + 255 o) / 255. Weights are 0..257.
void StampPuff(Image& image, const SquareKernel& kernel, PixelPos centre, int row_step, Rgb colour, int density,
               Band rows);

// out = layer + in * (255 - layer alpha) / 255, per byte, each product
// divided with truncation before the sum, capped at 255. The layer and both
// images have the same size.
void CompositeLayerRow(Image& out, const AccumulationBuffer& layer, const Image& in, int row);
void CompositeLayer(Image& out, const AccumulationBuffer& layer, const Image& in);

}  // namespace fx
