// The patterns the flare splats for every lit pixel of its lightmap: the
// spectral diffraction profile of a slit aperture, expanded into the 2-D
// halo kernel and darkened by random radial fringes; the streak profile,
// pulled toward white, and the anti-aliased streak; the noisy glow cone.
//
// Everything but DrawStreak is built on the rendering thread, and the
// fringes, the glow and the streak table draw from the calling thread's
// generator (crt::rand). Aspect is the pixel height in pixel widths of the
// picture; it scales every vertical distance.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/particles/line_walk.h"

namespace flare {

// Kernels and profiles of more floats than this are refused (1 GB of
// floats); the displayed ranges stay far below it.
inline constexpr std::size_t kMaxKernelFloats = std::size_t{1} << 27;

// The Fraunhofer intensity of n slits of width a spaced d apart (mm), at
// wavelength_nm and angle theta_deg: 1 for one slit and n^2 for n slits
// straight ahead.
double SlitDiffraction(double wavelength_nm, double theta_deg, double a, double d, int n);

// Red, green, blue and a fourth float: spare in a radial profile, the
// fringe mask in an expanded kernel.
struct ProfileSample {
  float red, green, blue, mask;
};

enum class ProfileState { kRadial = 1, kExpanded = 2 };

struct SpectralProfile {
  int count = 0;  // radial samples; once expanded, the kernel's half-size n
  std::vector<ProfileSample> samples;  // radial: count; expanded: (2n + 1)^2, row-major
  float slit_width = 0;    // mm
  float slit_spacing = 0;  // mm
  int slits = 0;
  ProfileState state = ProfileState::kRadial;
};

// count radial samples from 0 to theta_max degrees, each a 400..700 nm
// spectrum of SlitDiffraction converted to RGB, scaled so that the centre's
// brightest channel is `strength`, channels held to 0..strength. A profile
// of no samples is valid (it draws nothing). Null when memory runs out or
// the count is beyond kMaxKernelFloats.
std::unique_ptr<SpectralProfile> MakeSpectralProfile(float a, float d, int n, double theta_max, int count,
                                                     float strength);

// Expands a radial profile of n samples into the (2n + 1)^2 halo kernel: the
// entry at row i and column j takes the profile linearly interpolated at
// sqrt(((i - n) aspect)^2 + (j - n)^2), 0 from n - 1 out. False (the profile
// unchanged) when it is expanded already or too large.
bool MakeHaloKernel(SpectralProfile& profile, float aspect);

// Draws `count` random radial segments into the kernel's fringe masks, each
// from between 0.1n and 0.5n out to the rim and fading in over its inner
// half, then darkens every entry by clamp(1 - mask, 0, 1). Three draws per
// fringe: angle, weight, start radius.
void AddDarkFringes(SpectralProfile& kernel, int count, float strength, float aspect);

// Pulls the profile's inner samples toward white: sample r becomes
// f + c (1 - f) with f falling from share * strength at r = 0 by
// share * strength / max(count - 1, 1) per sample, down to where f < 0.
void MixMonochrome(SpectralProfile& profile, float share, float strength);

struct GlowKernel {
  int half = 0;                // r
  std::vector<float> weights;  // (2r + 1)^2, row-major
};

// A random cone of radius R' = max(radius, 0.01) pixels on a (2r + 1)^2 grid,
// r = ceil(R'), one draw per entry row by row, its entries summing to
// strength * R'. When every draw came out 0 the centre holds it all. Null
// when memory runs out or the grid is beyond kMaxKernelFloats.
std::unique_ptr<GlowKernel> MakeGlowKernel(float radius, float strength, float aspect);

// ---- Streaks

struct StreakEntry {
  float angle;   // radians, 0..pi
  float length;  // factor, 0..1
};
inline constexpr int kStreakTableSize = 1000;
using StreakTable = std::array<StreakEntry, kStreakTableSize>;

// The table's entries in order, two draws each (angle, then length).
void FillStreakTable(StreakTable& table);

// The faded profile colour of one step of a streak.
struct StepColour {
  float red, green, blue;
};

// One streak's direction and reach, the same for every source pixel.
struct StreakPath {
  double reach_x;  // t cos(phi)
  double reach_y;  // t sin(phi) / aspect
  float length;    // t = L + length factor * L
  // The colours of the steps of the walk by (dx, dy), which nearly every
  // source takes (the ends are truncated toward zero, so sources near the
  // left and top edges can differ); empty when not prepared.
  long long dx = 0, dy = 0;
  std::vector<StepColour> colours;
};

// The paths of the render: streak s unmirrored at 2s, mirrored at 2s + 1,
// with phi = rotation in radians + the table's angle (+ pi mirrored).
std::vector<StreakPath> MakeStreakPaths(const StreakTable& table, int count, float rotation_deg, int length,
                                        float aspect);

// Works out each path's step colours once for the render, up to a budget of
// steps over all paths; DrawStreak then only looks them up. The picture is
// the same either way.
inline constexpr std::size_t kStreakColourBudget = std::size_t{1} << 22;
void PrepareStreakColours(std::vector<StreakPath>& paths, const SpectralProfile& profile, int length);

// The red, green and blue planes of width x height, row-major, held
// interleaved (red, green, blue of a pixel side by side) so that a deposit
// touches one place in memory.
struct Planes {
  float* rgb;  // 3 * width * height
  int width;
  int height;
  float* At(long long x, long long y) const {
    return rgb + 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
  }
};

// A lit source pixel and its bytes.
struct Source {
  int x, y;
  std::uint8_t red, green, blue;
};

// Draws one streak from the source into the planes' rows [ylo, yhi): each
// step deposits the profile's colour times byte / 8 on its pixel and on the
// neighbour across the line, split by the line's offset, and fades out over
// the last 15% of the steps. A deposit lands when its own pixel is in the
// band and the step's pixel is in the picture, so that bands together draw
// what one band draws. `length` is L in whole pixels (at least 1); the
// profile needs L samples. A streak whose end falls on its start draws
// nothing. Returns the step count.
int DrawStreak(const Planes& planes, const SpectralProfile& profile, const StreakPath& path, const Source& source,
               int length, int ylo, int yhi);

// ---- The tone curve of the composite

inline constexpr int kToneEntries = 4096;
using ToneLut = std::array<std::uint8_t, kToneEntries>;

// Entry i = trunc(min(255, (i / 4095)^(1 / contrast) * 255 + 0.5)); NaN
// entries are 0.
void BuildToneLut(float contrast, ToneLut& lut);

// The entry for a plane value: trunc(v * 16 + 0.5), held to the table;
// NaN and negative values give 0, so planes of any value index inside it.
inline int ToneIndex(float plane) {
  const double v = plane * 16.0 + 0.5;
  if (!(v >= 0)) return 0;
  return v < kToneEntries - 1 ? static_cast<int>(v) : kToneEntries - 1;
}

// ---- The anti-aliased walk of the streaks and the fringes

// Columns [x0, x1) and rows [y0, y1).
struct PixelBox {
  long long x0, x1, y0, y1;
  bool Contains(long long x, long long y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Walks the line from (x0, y0) by (dx, dy) as LineWalk does, n + 1 steps
// for n = max(|dx|, |dy|), and calls visit(step, x, y, nx, ny, off) for each
// step whose pixel lies in `box`, in step order: off in [0, 0.5] is the
// line's distance from the pixel centre across the line, (nx, ny) the
// neighbour on that side (it may lie outside the box). Steps outside the box
// are skipped in closed form. A line of no length visits nothing.
template <class Visit>
void WalkAntialiased(long long x0, long long y0, long long dx, long long dy, const PixelBox& box, Visit&& visit) {
  if (dx == 0 && dy == 0) return;
  fx::LineWalk walk(x0, y0, x0 + dx, y0 + dy);
  const long long n = walk.major, m = walk.minor;
  const float c = std::sqrt(static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  const float inverse = 1 / (2 * c);
  // The steps at which the pixel is inside the box: an interval along the
  // major axis and one along the minor axis, where the walk has taken
  // floor((2 m i + n - 1) / (2 n)) minor steps after i steps.
  const long long kNever = n + 1;
  auto first_reaching = [&](long long minor_steps) {  // first step with that many minor steps
    if (minor_steps <= 0) return 0LL;
    if (m == 0) return kNever;
    const long long need = 2 * n * minor_steps - n + 1;
    return std::min(kNever, (need + 2 * m - 1) / (2 * m));
  };
  const bool y_major = walk.y_major;
  const long long major0 = y_major ? y0 : x0, minor0 = y_major ? x0 : y0;
  const int major_sign = y_major ? walk.sy : walk.sx, minor_sign = y_major ? walk.sx : walk.sy;
  const long long major_lo = y_major ? box.y0 : box.x0, major_hi = y_major ? box.y1 : box.x1;
  const long long minor_lo = y_major ? box.x0 : box.y0, minor_hi = y_major ? box.x1 : box.y1;
  // Offsets along each axis (in steps of its sign) that stay inside.
  auto offsets = [](long long start, int sign, long long lo, long long hi) {
    return sign > 0 ? std::pair{lo - start, hi - 1 - start} : std::pair{start - (hi - 1), start - lo};
  };
  const auto [major_first, major_last] = offsets(major0, major_sign, major_lo, major_hi);
  const auto [minor_first, minor_last] = offsets(minor0, minor_sign, minor_lo, minor_hi);
  const long long first = std::max({0LL, major_first, first_reaching(minor_first)});
  const long long last = std::min({n, major_last, first_reaching(minor_last + 1) - 1});
  if (first > last || minor_last < 0 || minor_first > m) return;
  walk.Skip(first);
  for (long long i = first; i <= last; ++i) {
    const float off = static_cast<float>(n + walk.err) * inverse;
    const long long side = off >= 0 ? 1 : -1;
    const long long nx = y_major ? walk.x + side * walk.sx : walk.x;
    const long long ny = y_major ? walk.y : walk.y + side * walk.sy;
    if (box.Contains(walk.x, walk.y)) visit(i, walk.x, walk.y, nx, ny, std::fabs(off));
    walk.Step();
  }
}

}  // namespace flare
