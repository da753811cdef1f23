// Snow that settles: where a flake stops, its kernel is stamped into two
// layers that last from frame to frame, the coverage of settled snow and its
// colour, and the colour layer is laid over every later picture. Whether a
// flake settles on a pixel is read from a fixed table of random fractions,
// so that every flake reaching the same pixel meets the same value, and no
// random number is drawn while the flakes are drawn.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/particles/particle_drawing.h"
#include "shared/random/random_table.h"

namespace fx {

inline constexpr int kSettleTableSize = RandomTable::kSize;  // 2^18 entries
inline constexpr std::uint32_t kSettleTableSeed = 665;
inline constexpr int kSettleTableSkip = 512;  // the gradient seeding's draws

// The fractions of the generator seeded with 665 after its first 512 draws:
// those that the operator's own generator gives right after its gradients
// are seeded with 665.
class SettleRandomTable {
 public:
  // Fills the table once; false (and no table) without memory.
  bool Fill();
  bool Ready() const { return values_ != nullptr; }
  // The entry of pixel (x, y) of an image `width` wide: (x + width y) modulo
  // 2^18.
  float At(int x, int y, int width) const { return (*values_)[x + static_cast<std::int64_t>(width) * y]; }

 private:
  std::unique_ptr<RandomTable> values_;
};

// Whether a flake whose head lies on a pixel settles there, with t the
// pixel's table value and p the settle probability: on the settle matte
// (red 129 or more) when t < p; elsewhere only on settled snow whose
// coverage is above 128, when t < p / 2.
bool Settles(int matte_red, int coverage, float t, float probability);

// The settled snow of an image: a coverage byte and a colour pixel (the
// bytes of an AccumulationBuffer: alpha, blue, green, red) per pixel.
class SettleLayers {
 public:
  // Layers of width x height, cleared when they are made. Layers of another
  // size are made anew (and so cleared). False, and no layers, when memory
  // runs out.
  bool Fit(int width, int height);
  void Clear();
  bool Ready() const { return coverage_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Coverage(int x, int y) const { return coverage_[Offset(x, y)]; }
  AccumulationBuffer& Colour() { return colour_; }

  // A settling flake of colour and alpha A with the kernel at the head,
  // rows stepped as in the drawing, clipped to the layers: coverage =
  // min(255, coverage + (A k) >> 8); each colour byte, and alpha toward A,
  // (value w + old (256 - w)) >> 8 with w = (A k) >> 8, or 256 once A k
  // reaches 65792.
  void Stamp(const SquareKernel& kernel, PixelPos head, int row_step, Rgb colour, int alpha);

 private:
  std::size_t Offset(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }
  void Release();

  std::unique_ptr<std::uint8_t[]> coverage_;
  AccumulationBuffer colour_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace fx
