/*
 * Builds the tables a flare is drawn from and adds single streaks to a float picture. For the
 * halo, a diffraction profile sampled along a radius is spread into a square kernel and then loses
 * light along random fringes. For the streaks, random table entries become paths, the paths get
 * step colours from a radial profile, and the drawing looks those colours up or works them out.
 * The random builders share one generator, so the order in which they are called changes the
 * picture. A profile must be finished before step colours are prepared from it, because they are
 * copies.
 */
#include "filters/flare/flare_patterns.h"

#include <cmath>
#include <new>

#include "host/debug.h"
#include "shared/random/random_helpers.h"
#include "shared/shear_rotation/smooth_step.h"
#include "shared/wavelength/wavelength_converter.h"

namespace flare {
namespace {

constexpr double kPi = 3.1415926;
constexpr double kTwoPi = 6.2831852;
constexpr int kFirstWavelength = 400;
constexpr int kLastWavelength = 700;
// Both ends count: 700 - 400 + 1 = 301 spectrum entries, one per nanometre.
constexpr int kWavelengths = kLastWavelength - kFirstWavelength + 1;
// Walk ends are held this far from the origin, so that the walk's products
// stay within 64 bits whatever the picture's aspect.
constexpr double kMaxCoordinate = double(1 << 28);

// v held to 0..1; NaN gives 0.
float Unit(float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; }

// v held to the walk's range; NaN gives 0.
double Held(double v) { return v == v ? std::clamp(v, -kMaxCoordinate, kMaxCoordinate) : 0.0; }

// Truncates toward zero, so 5.9 gives 5 but -1.5 gives -1. Held comes first because casting a NaN
// or an out-of-range double to an integer is undefined.
long long WalkCoordinate(double v) { return static_cast<long long>(std::trunc(Held(v))); }

[[maybe_unused]] bool AllFinite(const std::vector<ProfileSample>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](const ProfileSample& s) {
    return std::isfinite(s.red) && std::isfinite(s.green) && std::isfinite(s.blue);
  });
}

struct ConverterFree {
  void operator()(SpectralConverter* c) const { FreeSpectralConverter(c); }
};

}  // namespace

// beta is half the phase across one slit and gamma half the phase between neighbouring slits. The
// floor on beta keeps its ratio at 1 for tiny angles; a negative angle would land on that floor
// too, so theta_deg is expected to be non-negative.
double SlitDiffraction(double wavelength_nm, double theta_deg, double a, double d, int n) {
  const double theta = theta_deg / 180 * kPi;
  const double k = kTwoPi / (wavelength_nm * 1e-9);
  double beta = std::sin(theta) * k * (a * 0.001) * 0.5;
  if (beta < 1e-35) beta = 1e-35;
  const double gamma = std::sin(theta) * k * (d * 0.001) * 0.5;
  const double sin_beta = std::sin(beta), sin_n_gamma = std::sin(n * gamma), sin_gamma = std::sin(gamma);
  return sin_beta * sin_beta / (beta * beta) * (sin_n_gamma * sin_n_gamma) / std::max(sin_gamma * sin_gamma, 1e-35);
}

std::unique_ptr<SpectralProfile> MakeSpectralProfile(float a, float d, int n, double theta_max, int count,
                                                     float strength) {
  if (count < 0) count = 0;
  // A sample is four floats, so the cap is 2^27 / 4 = 33554432 samples. The test comes before any
  // allocation.
  if (static_cast<std::size_t>(count) > kMaxKernelFloats / 4) return nullptr;
  std::unique_ptr<SpectralProfile> profile(new (std::nothrow) SpectralProfile);
  if (!profile) return nullptr;
  try {
    profile->samples.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  profile->count = count;
  profile->slit_width = a;
  profile->slit_spacing = d;
  profile->slits = n;
  profile->state = ProfileState::kRadial;
  std::unique_ptr<SpectralConverter, ConverterFree> converter(
      CreateSpectralConverter(kFirstWavelength, kLastWavelength, nullptr));
  if (!converter) return nullptr;

  // The last sample falls exactly on theta_max: 23 samples give 22 intervals. With one sample the
  // divisor is 0, the step is infinite and 0 times it is NaN, which the negated comparison below
  // catches.
  const double step = theta_max / (count - 1);
  double spectrum[kWavelengths];
  double norm = 0;
  for (int r = 0; r < count; ++r) {
    double theta = r * step;
    // At an angle of exactly 0 the slit factor is 0 over its floor, so the centre would come out
    // black, norm would be 0 and the whole profile with it. The tiny angle gives the n^2 peak
    // instead.
    if (!(theta >= 0.00001)) theta = 0.00001;  // the centre, and the single sample's 0 / 0
    for (int i = 0; i < kWavelengths; ++i) spectrum[i] = SlitDiffraction(kFirstWavelength + i, theta, a, d, n);
    const Triple rgb = SpectrumToRgb(converter.get(), spectrum);
    // The centre fixes the scale for the samples after it, so r = 0 must be worked out first. A
    // centre that is black or not finite gives a norm of 0 and a black profile rather than NaN.
    if (r == 0) {
      const double brightest = std::max({rgb[0], rgb[1], rgb[2]});
      norm = brightest > 0 && std::isfinite(brightest) ? 1 / brightest : 0;
    }
    ProfileSample& s = profile->samples[static_cast<std::size_t>(r)];
    // Held to 0..1 before the strength is applied, so negative channels from the colour conversion
    // become 0 and the ceiling is the strength itself.
    s.red = Unit(static_cast<float>(rgb[0] * norm)) * strength;
    s.green = Unit(static_cast<float>(rgb[1] * norm)) * strength;
    s.blue = Unit(static_cast<float>(rgb[2] * norm)) * strength;
    s.mask = 0;
  }
  return profile;
}

bool MakeHaloKernel(SpectralProfile& profile, float aspect) {
  // The samples are read as a radius below; a second expansion would take kernel rows for radial
  // samples.
  if (profile.state != ProfileState::kRadial) return false;
  const int n = profile.count;
  const std::size_t side = 2 * static_cast<std::size_t>(n) + 1;
  // Divides instead of squaring, so the test itself cannot overflow. The largest n that passes is
  // 2895, with a side of 5791.
  if (side > kMaxKernelFloats / 4 / side) return false;
  // A separate vector, because the radial samples are read until the last entry is written, and
  // because a failed allocation must leave the profile as it was.
  std::vector<ProfileSample> entries;
  try {
    entries.resize(side * side);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::vector<ProfileSample>& p = profile.samples;
  for (int i = 0; i <= 2 * n; ++i) {
    const float row = static_cast<float>((i - n) * (i - n)) * aspect * aspect;
    for (int j = 0; j <= 2 * n; ++j) {
      const float dist = std::sqrt(row + static_cast<float>((j - n) * (j - n)));
      ProfileSample& e = entries[static_cast<std::size_t>(i) * side + static_cast<std::size_t>(j)];
      e = ProfileSample{0, 0, 0, 0};
      // Keeps l + 1 inside the profile: with n = 23 a distance must be below 22, so the higher
      // index is at most 22. Written as a negation so that a NaN distance gives a black entry too.
      if (!(dist < static_cast<float>(n - 1))) continue;  // trunc(dist) + 1 < n
      const int l = static_cast<int>(dist);
      const float f = dist - static_cast<float>(l);
      e.red = p[l].red + (p[l + 1].red - p[l].red) * f;
      e.green = p[l].green + (p[l + 1].green - p[l].green) * f;
      e.blue = p[l].blue + (p[l + 1].blue - p[l].blue) * f;
    }
  }
  profile.samples = std::move(entries);
  // count keeps its value but changes meaning here, from the number of samples to the kernel's
  // half-size, so samples and state have to change together.
  profile.state = ProfileState::kExpanded;
  HOST_ASSERT(AllFinite(profile.samples));
  return true;
}

// Sums the fringes in the masks first and darkens once at the end, so crossing fringes add their
// weights before the clamp. The kernel must be expanded already, since cells are indexed on a (2n
// + 1)-wide grid. The colours are changed in place, so a second call darkens them further.
void AddDarkFringes(SpectralProfile& kernel, int count, float strength, float aspect) {
  strength = Unit(strength);
  for (ProfileSample& e : kernel.samples) e.mask = 0;
  const int n = kernel.count;
  const long long g = 2LL * n + 1;
  const PixelBox grid{0, g, 0, g};
  auto mask = [&](long long x, long long y) -> float& {
    return kernel.samples[static_cast<std::size_t>(y * g + x)].mask;
  };
  for (int f = 0; f < count; ++f) {
    const double phi = fx::RandomFraction() * kTwoPi;
    const float w = fx::RandomFraction() * strength;
    // A draw of 0 starts the fringe at 0.5n, and a draw near 1 close to 0.1n. With n = 10 and a
    // draw of 0.5 it starts at 10 - 0.7 * 10 = 3.
    const double rho = n - (fx::RandomFraction() * 0.4 + 0.5) * n;
    const double c = std::cos(phi), s = std::sin(phi) * aspect;
    const long long xs = WalkCoordinate(c * rho + n), ys = WalkCoordinate(s * rho + n);
    const long long xe = WalkCoordinate(c * n + n), ye = WalkCoordinate(s * n + n);
    const long long steps = std::max(std::llabs(xe - xs), std::llabs(ye - ys));
    // Makes the weight reach its full value halfway: over 5 steps q is 0.4, and the factors run 0,
    // 0.4, 0.8, 1, 1, 1.
    const float q = steps < 1 ? 2.0f : 2.0f / static_cast<float>(steps);
    WalkAntialiased(xs, ys, xe - xs, ye - ys, grid,
                    [&](long long j, long long x, long long y, long long nx, long long ny, float off) {
                      const float amount = w * std::min(1.0f, static_cast<float>(j) * q);
                      mask(x, y) += amount * (1 - off);
                      // The walk guarantees that (x, y) is on the grid but not its neighbour, and
                      // an index outside would hit another cell or leave the vector.
                      if (grid.Contains(nx, ny)) mask(nx, ny) += amount * off;
                    });
  }
  for (ProfileSample& e : kernel.samples) {
    const float keep = Unit(1 - e.mask);
    e.red *= keep;
    e.green *= keep;
    e.blue *= keep;
  }
}

void MixMonochrome(SpectralProfile& profile, float share, float strength) {
  // The negated test also returns for a NaN share, leaving the profile untouched.
  if (!(share >= 0.00001f)) return;
  const float f0 = share * strength;
  const float step = f0 / static_cast<float>(std::max(profile.count - 1, 1));
  for (int r = 0; r < profile.count; ++r) {
    const float f = f0 - static_cast<float>(r) * step;
    if (f < 0) break;
    ProfileSample& s = profile.samples[static_cast<std::size_t>(r)];
    // Nothing is clamped: with f = 10 a channel of 0.2 becomes 10 + 0.2 * -9 = 8.2.
    s.red = f + s.red * (1 - f);
    s.green = f + s.green * (1 - f);
    s.blue = f + s.blue * (1 - f);
  }
}

std::unique_ptr<GlowKernel> MakeGlowKernel(float radius, float strength, float aspect) {
  const float reach = radius >= 0.01f ? radius : 0.01f;
  const double half = std::ceil(static_cast<double>(reach));
  // Tested in double before the cast to int, so infinity and huge radii are refused without an
  // undefined conversion. The largest half-size that passes is 5792.
  if (!(half <= (std::sqrt(static_cast<double>(kMaxKernelFloats)) - 1) / 2)) return nullptr;
  const int r = static_cast<int>(half);
  const std::size_t side = 2 * static_cast<std::size_t>(r) + 1;
  std::unique_ptr<GlowKernel> kernel(new (std::nothrow) GlowKernel);
  if (!kernel) return nullptr;
  try {
    kernel->weights.resize(side * side);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  kernel->half = r;
  double sum = 0;
  float* w = kernel->weights.data();
  for (int i = 0; i <= 2 * r; ++i) {
    const float row = aspect * (aspect * static_cast<float>((i - r) * (i - r)));
    for (int j = 0; j <= 2 * r; ++j) {
      const float dist = std::sqrt(row + static_cast<float>((j - r) * (j - r)));
      // The draw is taken even where the cone is 0, so the number of draws depends on the grid
      // size alone and not on the aspect.
      const float v = fx::RandomFraction() * std::max(0.0f, (reach - dist) / reach);
      *w++ = v;
      sum += v;
    }
  }
  const double total = static_cast<double>(strength) * reach;
  // Dividing by the sum makes the total independent of the draws. A sum of 0 has nothing to scale,
  // hence the separate centre entry, at index 7 * 3 + 3 = 24 for r = 3.
  if (sum > 0) {
    const double scale = total / sum;
    for (float& v : kernel->weights) v = static_cast<float>(v * scale);
  } else {
    kernel->weights[side * static_cast<std::size_t>(r) + static_cast<std::size_t>(r)] = static_cast<float>(total);
  }
  return kernel;
}

// Fills the whole table whatever number of streaks is used later, so with the same table a higher
// count adds streaks and leaves the earlier ones as they were.
void FillStreakTable(StreakTable& table) {
  for (StreakEntry& e : table) {
    e.angle = static_cast<float>(fx::RandomFraction() * kPi);
    e.length = fx::RandomFraction();
  }
}

std::vector<StreakPath> MakeStreakPaths(const StreakTable& table, int count, float rotation_deg, int length,
                                        float aspect) {
  count = std::clamp(count, 0, kStreakTableSize);
  if (!std::isfinite(rotation_deg)) rotation_deg = 0;
  std::vector<StreakPath> paths;
  paths.reserve(2 * static_cast<std::size_t>(count));
  for (int s = 0; s < count; ++s) {
    // The length lies between L and 2L: with L = 10 and a factor of 0.5, t is 15.
    const float t = static_cast<float>(length) + table[s].length * static_cast<float>(length);
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
      const double phi = rotation_deg / 180.0 * kPi + table[s].angle + (mirrored ? kPi : 0.0);
      paths.push_back(StreakPath{t * std::cos(phi), t * std::sin(phi) / aspect, t, 0, 0, {}});
    }
  }
  return paths;
}

void BuildToneLut(float contrast, ToneLut& lut) {
  const double exponent = 1.0 / contrast;
  for (int i = 0; i < kToneEntries; ++i) {
    const double v = std::pow(i * (1.0 / 4095), exponent) * 255 + 0.5;
    // The comparisons come before the cast, so an infinite power becomes 255 and NaN, which fails
    // both, becomes 0.
    lut[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >= 255 ? 255 : (v >= 0 ? static_cast<int>(v) : 0));
  }
}

namespace {

// A streak's walk from a source: its extent, steps and fade.
struct StreakWalk {
  long long dx, dy, n;
  long long fade_from;  // steps after this one fade out
  float h;              // the divisor of the profile index
};

// Truncates the absolute end, not the reach, so the displacement can depend on the source. A reach
// of -3.5 from column 10 ends at trunc(6.5) = 6, a dx of -4; from column 2 it ends at trunc(-1.5)
// = -1, a dx of -3.
StreakWalk WalkOf(const StreakPath& path, long long x0, long long y0) {
  StreakWalk w;
  w.dx = WalkCoordinate(path.reach_x + x0) - x0;
  w.dy = WalkCoordinate(path.reach_y + y0) - y0;
  w.n = std::max(std::llabs(w.dx), std::llabs(w.dy));
  w.fade_from = static_cast<long long>(w.n - w.n * 0.15);
  // With at least one step the fade starts before n, so this catches n = 0 and puts the start out
  // of reach.
  if (w.fade_from >= w.n) w.fade_from = w.n + 2;
  w.h = path.length >= 0.00001f ? path.length : 1.0f;
  return w;
}

// The profile's colour at step i, (ddx, ddy) from the source, faded.
StepColour ColourAt(const SpectralProfile& profile, int length, const StreakWalk& w, long long i, long long ddx,
                    long long ddy) {
  const float ox = static_cast<float>(ddx), oy = static_cast<float>(ddy);
  // Stretches the L samples over the streak's own length: with L = 10 and t = 15, the pixel 3 away
  // takes sample 2.
  const float at = static_cast<float>(length) * std::sqrt(ox * ox + oy * oy) / w.h;
  const int index = at < static_cast<float>(length - 1) ? static_cast<int>(at) : length - 1;
  const ProfileSample& c = profile.samples[static_cast<std::size_t>(index)];
  float fade = 1;
  if (i > w.fade_from) fade = 1 - fx::SmoothStep(static_cast<double>(i), static_cast<double>(w.fade_from), static_cast<double>(w.n));
  return {c.red * fade, c.green * fade, c.blue * fade};
}

}  // namespace

void PrepareStreakColours(std::vector<StreakPath>& paths, const SpectralProfile& profile, int length) {
  std::size_t budget = kStreakColourBudget;
  for (StreakPath& path : paths) {
    path.colours.clear();
    // The walk of a source far from the edges, where truncation is flooring.
    path.dx = static_cast<long long>(std::floor(Held(path.reach_x)));
    path.dy = static_cast<long long>(std::floor(Held(path.reach_y)));
    // Whole-number reaches, so that WalkOf from the origin truncates nothing. The original -3.5
    // would give -3 there, not the -4 stored in dx.
    const StreakPath walk_path{static_cast<double>(path.dx), static_cast<double>(path.dy), path.length, 0, 0, {}};
    const StreakWalk w = WalkOf(walk_path, 0, 0);
    // Skips this path but goes on, since a shorter one later may still fit the budget. A path left
    // empty has its colours worked out while drawing.
    if (w.n == 0 || static_cast<std::size_t>(w.n) + 1 > budget) continue;
    budget -= static_cast<std::size_t>(w.n) + 1;
    path.colours.reserve(static_cast<std::size_t>(w.n) + 1);
    // Must visit the same pixels as WalkAntialiased does for this displacement, because DrawStreak
    // uses the step number as the index into colours.
    fx::LineWalk steps(0, 0, w.dx, w.dy);
    for (long long i = 0; i <= w.n; ++i) {
      path.colours.push_back(ColourAt(profile, length, w, i, steps.x, steps.y));
      steps.Step();
    }
  }
}

// Writes only to rows ylo up to yhi and just reads the path and the profile, so calls for disjoint
// bands touch different memory. The band must lie within the picture, since the neighbour's row is
// checked against the band alone.
int DrawStreak(const Planes& planes, const SpectralProfile& profile, const StreakPath& path, const Source& source,
               int length, int ylo, int yhi) {
  const long long x0 = source.x, y0 = source.y;
  const StreakWalk w = WalkOf(path, x0, y0);
  if (w.n == 0) return 0;
  // Its rows, and the neighbours' on either side, miss the band.
  if (std::min(y0, y0 + w.dy) - 1 >= yhi || std::max(y0, y0 + w.dy) + 1 < ylo) return static_cast<int>(w.n);
  // Prepared colours fit one displacement. A source whose truncated end gives another dx or dy
  // computes its colours instead.
  const bool prepared = !path.colours.empty() && path.dx == w.dx && path.dy == w.dy;
  const float scale_r = source.red / 8.0f, scale_g = source.green / 8.0f, scale_b = source.blue / 8.0f;
  // Pixels of the rows next to the band deposit into it through their
  // neighbours.
  const PixelBox reach{0, planes.width, std::max(0, ylo - 1), std::min(planes.height, yhi + 1)};
  WalkAntialiased(x0, y0, w.dx, w.dy, reach,
                  [&](long long i, long long x, long long y, long long nx, long long ny, float off) {
                    // i counts from the source even when the walk has skipped steps outside the
                    // box, so the lookup stays aligned in each band.
                    const StepColour c = prepared ? path.colours[static_cast<std::size_t>(i)]
                                                  : ColourAt(profile, length, w, i, x - x0, y - y0);
                    const float r = c.red * scale_r, g = c.green * scale_g, b = c.blue * scale_b;
                    auto deposit = [&](long long px, long long py, float weight) {
                      float* at = planes.At(px, py);
                      at[0] += r * weight;
                      at[1] += g * weight;
                      at[2] += b * weight;
                    };
                    if (y >= ylo && y < yhi) deposit(x, y, 1 - off);
                    // Without the column test a neighbour just past the right edge would land on
                    // the first pixel of the next row.
                    if (nx >= 0 && nx < planes.width && ny >= ylo && ny < yhi) deposit(nx, ny, off);
                  });
  // The step count is the same whether or not the streak touched this band.
  return static_cast<int>(w.n);
}

}  // namespace flare
