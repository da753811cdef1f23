// The pieces of the Rainbow operator: the spectrum table that colours a bow
// from its inner to its outer edge, the circle through the three path
// points, and one row of bows over the input.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class Image;

namespace rainbow {

// One colour of the spectrum: red, green, blue and the largest of them.
struct SpectrumEntry {
  float red, green, blue, max;
};
inline constexpr int kSpectrumEntries = 16384;
using SpectrumTable = std::array<SpectrumEntry, kSpectrumEntries>;

// The rainbow's own primaries and white.
inline constexpr int kFirstWavelength = 380;
inline constexpr int kLastWavelength = 720;
inline constexpr int kSpectra = kLastWavelength - kFirstWavelength + 1;  // 341

// True when `aborted` asks the work to stop.
using AbortTest = std::function<bool()>;

// The (R, G, B) of 341 triangular spectra 162 nm wide at the base, one
// centred on each nm of 380..720, the violet end faded in over its first
// 100 nm; normalised by their largest value, negatives set to 0. Empty when
// the converter cannot be made or the work was aborted.
using SpectrumTriples = std::array<std::array<double, 3>, kSpectra>;
std::optional<SpectrumTriples> SpectrumColours(const AbortTest& aborted);

// The table resampled from the colours, extrapolating past the 720 nm end;
// false (the table then partly written) when aborted.
bool ResampleSpectrum(const SpectrumTriples& colours, SpectrumTable& table, const AbortTest& aborted);

// Both steps; false when the table could not be completed.
bool BuildSpectrumTable(SpectrumTable& table, const AbortTest& aborted);

struct PointD {
  double x, y;
};
struct Circle {
  double cx, cy, radius;
};
// The circle through three points; empty when the first two coincide, the
// three are collinear, or a coordinate or the result is not finite.
std::optional<Circle> CircleThrough(PointD p1, PointD p2, PointD p3);

inline constexpr int kMaxBows = 10;

// What every row reads.
struct BowParams {
  const Image* input;
  const Image* atmosphere;  // the input itself when none is connected
  Image* output;
  int width, height;
  float aspect;
  // No bows (no circle through the points): the rows copy the input.
  bool bows;
  int count;  // 1..kMaxBows
  double cx, cy;
  std::array<double, kMaxBows> inner, outer;
  double brightness, density, bow_bright_scale, widen;
  double start, end, fade;  // radians
  bool window, linear, use_atmosphere;
  double vignette;
  const SpectrumTable* table;
};

// The bow radii around radius R: bow 0 from R - PW to R + PW; bow i >= 1 of
// half-width PW * width scale about R + i * gap scale * PW.
void SetBowRadii(BowParams& p, double radius, double half_width, double width_scale, double gap_scale);

// Row `row` of the output.
void BowRow(const BowParams& p, int row);

}  // namespace rainbow
