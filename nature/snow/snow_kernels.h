// Snow's shapes: for each radius 0, 1.25, ..., 50, a soft speckled flake and
// a four-pointed star turned to a random angle. They are made once per
// operator from a generator of their own with a fixed seed, so that every
// operator, and every reload of a saved flow, draws the same flakes.
#pragma once

#include <array>
#include <cstdint>

#include "host/crt.h"
#include "shared/particles/particle_drawing.h"
#include "shared/shear_rotation/shear_rotation.h"

namespace fx {

inline constexpr int kSnowKernels = 41;
inline constexpr float kSnowKernelStep = 1.25f;  // radius of kernel i: i * 1.25
inline constexpr std::uint32_t kSnowKernelSeed = 1;

// The Gaussian of radius r (r' = max(r, 0.01), sigma = r' / 3) over
// (2 ceil(r') + 1)^2 entries, each floor(RandomFraction * exp(-d^2 / (2
// sigma^2)) * 257), the exponential as a float, one draw per entry row by
// row. An outer ring that came out all 0 is trimmed once. Without memory
// the kernel is empty (it draws nothing) and the draws are made all the
// same.
SquareKernel FlakeKernel(float radius, crt::Generator& generator);

// The size x size star of radius r (at least 0.01): 255 at the centre m = size / 2;
// elsewhere, with fy = max(0, 1 - |row - m| / r) and fx likewise of the
// column, (fy fx)^p * 1.5 with p = 3 + (r - 3) * 0.0857 within 2..7.5, plus
// fy on the centre column and fx on the centre row, capped at 1, times 255.
// Turned by `degrees` (counter-clockwise as seen) when |degrees| > 1e-10;
// kept unturned when the turn fails. Empty without memory.
ByteMask StarMask(int size, float radius, float degrees);

// The star of radius r as a kernel: StarMask(2 ceil(r') + 1, r', degrees)
// with its size after the turn (often even).
SquareKernel StarKernel(float radius, float degrees);

struct SnowKernels {
  std::array<SquareKernel, kSnowKernels> flakes;
  std::array<SquareKernel, kSnowKernels> stars;
};

// The 41 flakes and stars from a generator seeded with kSnowKernelSeed:
// for each radius the flake's draws, then one RandomSigned * 180 for the
// star's angle. Never throws: a kernel without memory is empty.
SnowKernels MakeSnowKernels();

}  // namespace fx
