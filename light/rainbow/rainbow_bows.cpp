/*
 * Builds the colour table of the bows and draws output rows from it. A spectral converter turns
 * 341 spectra into RGB triples, which are then resampled to 16384 entries; this has to be finished
 * before a row is drawn. CircleThrough and SetBowRadii supply the geometry that BowParams carries.
 * BowRow works from those parameters alone and keeps nothing between calls, so different rows can
 * be drawn in any order or at the same time.
 */
#include "light/rainbow/rainbow_bows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/object.h"
#include "shared/shear_rotation/smooth_step.h"
#include "shared/wavelength/wavelength_converter.h"

namespace rainbow {
namespace {

// Red, green, blue and white of the rainbow's colour space.
constexpr ChromaticitySet kRainbowChromaticities = {{{0.85, 0.15, 0}, {0.05, 0.9, 0}, {0.2, 0.0, 0}, {0.3, 0.31, 0}}};

// Lets unique_ptr free the converter on every way out of SpectrumColours, aborts included.
struct FreeConverter {
  void operator()(SpectralConverter* c) const { FreeSpectralConverter(c); }
};

// The spectra are triangles 81 nm either side of their centre.
constexpr int kHalfBase = 81;
// Rounded down, so the weight at 81 nm is 1e-9 and not below 0.
constexpr double kSlope = 0.012345679;  // 1 / 81
// The table's step through the 341 colours: 341 / 16384 as a float.
constexpr float kTableStep = 0.020812988f;

// v within 0..1; NaN counts as 0.
double Unit(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

}  // namespace

std::optional<SpectrumTriples> SpectrumColours(const AbortTest& aborted) {
  const std::unique_ptr<SpectralConverter, FreeConverter> converter(
      CreateSpectralConverter(kFirstWavelength, kLastWavelength, &kRainbowChromaticities));
  if (!converter) return std::nullopt;
  SpectrumTriples rgb;
  std::array<double, kSpectra> spectrum;
  for (int i = 0; i < kSpectra; ++i) {
    if (aborted()) return std::nullopt;
    // The fade-in: i = 0 gives 0 and so black, i = 50 gives 0.5, and from i = 100 on the weight is
    // 1.
    const double e = std::min(1.0, 0.01 * i);
    const double a = e * e * (3 - 2 * e);
    spectrum.fill(0);
    for (int j = std::max(0, i - kHalfBase); j <= std::min(kSpectra - 1, i + kHalfBase); ++j) {
      spectrum[j] = a * (1 - std::abs(j - i) * kSlope);
    }
    rgb[i] = SpectrumToRgb(converter.get(), spectrum.data());
  }
  double largest = 0;
  for (const auto& t : rgb) largest = std::max({largest, t[0], t[1], t[2]});
  // NaN never wins the max above, so this rejects results with nothing positive or with an
  // infinity.
  if (!(largest > 0) || !std::isfinite(largest)) return std::nullopt;
  const double scale = 1 / largest;
  for (auto& t : rgb) {
    // With 0.0 as the first argument, max also turns NaN into 0.
    for (double& v : t) v = std::max(0.0, v * scale);
  }
  return rgb;
}

bool ResampleSpectrum(const SpectrumTriples& rgb, SpectrumTable& table, const AbortTest& aborted) {
  for (int k = 0; k < kSpectrumEntries; ++k) {
    if (aborted()) return false;
    const float pos = static_cast<float>(k) * kTableStep;
    // Keeps c + 1 inside the array. The last k gives pos 340.98, so c is 339 and f about 1.98,
    // which extrapolates.
    const int c = std::min(static_cast<int>(pos), kSpectra - 2);
    const double f = pos - static_cast<float>(c);
    float channel[3];
    for (int d = 0; d < 3; ++d) channel[d] = static_cast<float>(rgb[c][d] + (rgb[c + 1][d] - rgb[c][d]) * f);
    table[k] = SpectrumEntry{channel[0], channel[1], channel[2], std::max({channel[0], channel[1], channel[2]})};
  }
  return true;
}

bool BuildSpectrumTable(SpectrumTable& table, const AbortTest& aborted) {
  const std::optional<SpectrumTriples> rgb = SpectrumColours(aborted);
  return rgb && ResampleSpectrum(*rgb, table, aborted);
}

// Works in a frame with p1 at the origin and u pointing to p2, where the centre is at (d / 2, y).
// For (0, 0), (10, 0), (0, 10), x3 is 0 and y3 is 10, so y is 5: centre (5, 5), radius 7.07.
std::optional<Circle> CircleThrough(PointD p1, PointD p2, PointD p3) {
  for (double v : {p1.x, p1.y, p2.x, p2.y, p3.x, p3.y}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  const double d = std::hypot(p2.x - p1.x, p2.y - p1.y);
  if (!(d >= 1e-10)) return std::nullopt;
  const PointD u{(p2.x - p1.x) / d, (p2.y - p1.y) / d};
  const PointD n{-u.y, u.x};
  const double x3 = (p3.x - p1.x) * u.x + (p3.y - p1.y) * u.y;
  const double y3 = u.x * (p3.y - p1.y) - u.y * (p3.x - p1.x);
  if (!(std::abs(y3) >= 1e-10)) return std::nullopt;
  const double y = x3 / (2 * y3) * (x3 - d) + y3 / 2;
  const Circle c{p1.x + d / 2 * u.x + y * n.x, p1.y + d / 2 * u.y + y * n.y, std::sqrt(y * y + d * d / 4)};
  if (!std::isfinite(c.cx) || !std::isfinite(c.cy) || !std::isfinite(c.radius)) return std::nullopt;
  return c;
}

// Fills all kMaxBows radii whatever the count. An inner radius can be negative when the half-width
// exceeds the radius; that bow then covers the centre.
void SetBowRadii(BowParams& p, double radius, double half_width, double width_scale, double gap_scale) {
  p.inner[0] = radius - half_width;
  p.outer[0] = radius + half_width;
  for (int i = 1; i < kMaxBows; ++i) {
    const double mid = radius + i * gap_scale * half_width;
    const double half = half_width * width_scale;
    p.inner[i] = mid - half;
    p.outer[i] = mid + half;
  }
}

void BowRow(const BowParams& p, int row) {
  std::uint8_t* out = p.output->Rows[row];
  const std::uint8_t* in = p.input->Rows[row];
  if (!p.bows) {
    std::memcpy(out, in, 4 * static_cast<std::size_t>(p.width));
    return;
  }
  const std::uint8_t* atmosphere = p.atmosphere->Rows[row];
  std::array<double, kMaxBows> mid, width;
  for (int j = 0; j < p.count; ++j) {
    mid[j] = (p.inner[j] + p.outer[j]) / 2;
    width[j] = p.outer[j] - p.inner[j];
  }
  // Positive above the centre, so angles run counterclockwise from the right.
  const double dy = p.cy - static_cast<double>(p.aspect) * row;
  for (int x = 0; x < p.width; ++x) {
    const double dx = x - p.cx;
    const double dist = std::sqrt(dx * dx + dy * dy);
    // cos(theta / 2) for the polar angle theta: widest on the right.
    double widening = 1;
    if (p.widen != 0) {
      // The vector (dx + dist, dy) points along half the polar angle, which gives the cosine
      // without trigonometry.
      const double wx = dx + dist;
      const double length = std::sqrt(dy * dy + wx * wx);
      // Straight left of the centre both terms are 0; the test avoids 0 / 0.
      const double o = length > 1e-10 ? wx / length : wx;
      widening += std::max(0.0, o * p.widen);
    }

    double red = 0, green = 0, blue = 0, a = 0, s = 0;
    double g = p.brightness, q = p.density;
    // Worked out at the first bow that covers the pixel and shared by the others; real values are
    // never negative.
    double angular = -1;  // not yet needed
    for (int j = 0; j < p.count; ++j) {
      // 0 at the inner edge, 1 at the outer; widening spreads the bow about its middle.
      const double f = (dist - mid[j]) / (width[j] * widening) + 0.5;
      s += fx::SmoothStep(f, 0, 1);
      if (f > 0 && f < 1) {
        const double position = j % 2 ? 1 - f : f;
        const int index = std::clamp(static_cast<int>(position * (kSpectrumEntries - 1)), 0, kSpectrumEntries - 1);
        const SpectrumEntry& entry = (*p.table)[index];
        if (angular < 0) {
          double c = 1;
          if (p.window) {
            double phi = dx == 0 && dy == 0 ? 0 : std::atan2(dy, dx);
            if (phi < 0) phi += 6.2831853;
            if (phi < p.start || phi > p.end) {
              c = 0;
            } else {
              // The distance to the nearer window edge: with a fade of 10 degrees, 2.5 degrees
              // inside gives r = 0.75, and linear c = 0.25.
              const double m = std::min(phi - p.start, p.end - phi);
              const double r = (p.fade - m) / p.fade;
              if (r > 0) c = p.linear ? 1 - r : 1 - fx::SmoothStep(r, 0, 1);
            }
          }
          if (p.use_atmosphere) c *= atmosphere[4 * x + kRed] * 0.003921569;
          angular = c;
        }
        red += entry.red * g * angular;
        green += entry.green * g * angular;
        blue += entry.blue * g * angular;
        a += entry.max * q * angular;
      }
      // Outside the test above, so bows that miss the pixel still count: at 0.3, bow 2 has 0.09 of
      // the brightness.
      g *= p.bow_bright_scale;
      q *= p.bow_bright_scale;
    }
    const double v = p.vignette == 0 ? 1 : std::max(0.0, 1 - p.vignette * s / p.count);
    a = Unit(a);
    // The vignette darkens only the input's share, not the bows.
    const double e = (1 - a) * v;
    const double added[4] = {Unit(blue), Unit(green), Unit(red), a};
    const std::uint8_t* src = in + 4 * static_cast<std::size_t>(x);
    std::uint8_t* dst = out + 4 * static_cast<std::size_t>(x);
    for (int b = 0; b < 4; ++b) {
      // The sum can pass 255 because colour and coverage are scaled separately, so it is capped
      // before the cast.
      dst[b] = static_cast<std::uint8_t>(std::min(255, static_cast<int>(e * src[b] + added[b] * 255)));
    }
  }
}

}  // namespace rainbow
