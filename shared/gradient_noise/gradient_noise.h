// Smooth three-dimensional lattice gradient noise: 256 random unit vectors
// hashed to the lattice points by a fixed permutation, blended over the eight
// corners around a point with the cubic weight 3f^2 - 2f^3, and a fractal sum
// of octaves whose scales grow by 2.17.
//
// Values are rounded to float where they are stored (fractions, corner
// values, blend results, the fractal sum); the arithmetic between those
// points is done in double.
#pragma once

#include <array>

namespace fx {

struct Gradient {
  float x;
  float y;
  float z;
};

using GradientTable = std::array<Gradient, 256>;

// The two angle factors that seeding multiplies its second draw by: the
// short one by default, the exact one in the candle, fireball and churn
// operators.
inline constexpr double kTwoPiShort = 6.2831854;
inline constexpr double kTwoPiExact = 6.283185307179586;

// The gradient table of one operator and the noise read from it. Seeding
// drives the calling thread's 15-bit generator and must not overlap any
// evaluation; evaluation only reads and may run in any number of bands.
// Before the first seeding every vector is 0, and so is the noise.
class GradientNoise {
 public:
  explicit GradientNoise(double angleFactor = kTwoPiShort) : angleFactor_(angleFactor) {}

  // crt::srand(seed), then two draws per entry: exactly 512 draws, leaving
  // the generator where they end.
  void SeedGradients(int seed);
  // Seeds from a float control truncated toward zero; NaN counts as 0 and
  // values beyond the int range as its ends.
  void SeedGradientsTruncated(float seed);

  // Contribution of lattice point (ix, iy, iz) at offset (fx, fy, fz) from
  // it; only the low 8 bits of each index matter.
  float LatticeGradient(int ix, int iy, int iz, float fx, float fy, float fz) const;

  // Noise at (x, y, z): 0 at every lattice point, period 256 along each
  // axis, within about +-1, not clamped. Coordinates too large for an int
  // are integers and wrap modulo 256; one that is not finite counts as 0.
  float GradientNoise3(float x, float y, float z) const;

  // Sum of GradientNoise3(g x, g y, g z) / g over the scales g = start,
  // 2.17 start, ... below limit. 0 when limit is not above start or start is
  // not a positive finite number.
  float FractalNoise(float x, float y, float z, float start, float limit) const;

  // FractalNoise(x, y, z, start, limit) for two limits in one run over the
  // octaves: those below both limits are evaluated once. Bit for bit the
  // two separate sums.
  struct FractalSums {
    float first;
    float second;
  };
  FractalSums FractalNoiseTo(float x, float y, float z, float start, float first_limit, float second_limit) const;

  // GradientNoise3 that first seeds with `seed` when seedPending is set and
  // clears it. Seeds, so it belongs on the calling thread, never in bands.
  float GradientNoise3SeedingFirst(bool& seedPending, int seed, float x, float y, float z);

  const GradientTable& Table() const { return table_; }

 private:
  double angleFactor_;
  GradientTable table_{};
};

}  // namespace fx
