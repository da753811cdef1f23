/*
 * Spreads colour and mass over neighbouring pixels along a flow, then turns the sums into plane
 * values and layer bytes. SplitStep cuts a frame's step into moves of at most one unit, AdvectMass
 * adds each pixel's shares into an accumulator, and NormaliseMassRows writes that accumulator back
 * to the planes. StretchCarry finds the value a band of rows must start with, so that bands can be
 * normalised separately. LayerPixel works on one pixel at a time and keeps no state.
 */
#include "disintegration/waft/colour_mass.h"

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "shared/bytes/clamp_byte.h"
#include "shared/particles/particle_drawing.h"

namespace fx {

namespace {

// Widened before multiplying, so a large picture cannot overflow int.
std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// A displacement held to one pixel; one that is not finite does not move.
float HeldDisplacement(float d) { return std::isfinite(d) ? std::clamp(d, -1.0f, 1.0f) : 0.0f; }

// A carried value: those below 1e-10 count as 0.
float Carried(float v) { return v < 1e-10 ? 0.0f : v; }

// The neighbour of `at` one step in direction `step` (-1 or +1) along an
// axis of `size`: wrapped round, or -1 when off the picture without wrap.
int Neighbour(int at, int step, int size, bool wrap) {
  const int n = at + step;
  if (n >= 0 && n < size) return n;
  if (!wrap) return -1;
  return n < 0 ? size - 1 : 0;
}

// Keeps Stretched from dividing by zero or by a tiny mass; NaN counts as no mass.
bool HasMass(float mass) { return mass > 0.0001; }

// Scales the colour to a mass of 255: red 50 with mass 127.5 becomes 100. Call it only where
// HasMass holds.
MassPixel Stretched(const ColourMass& a, std::size_t n) {
  const float m = a.mass[n];
  return {a.red[n] / m * 255.0f, a.green[n] / m * 255.0f, a.blue[n] / m * 255.0f, 255.0f};
}

}  // namespace

bool MassPlanes::Allocate(std::size_t pixels) {
  red = NewPlane(pixels);
  green = NewPlane(pixels);
  blue = NewPlane(pixels);
  mass = NewPlane(pixels);
  // All four planes or none: one failure also drops those already obtained.
  if (red && green && blue && mass) return true;
  *this = {};
  return false;
}

SubSteps SplitStep(float step) {
  // Written negated so that NaN also gives no sub-steps.
  if (!(step >= 0.01)) return {};
  step = std::min(step, kMaxFrameStep);
  SubSteps s;
  float remainder = step;
  if (step > 1) {
    float h = step, r;
    // Stops at a remainder of 1 or less, so 2.5 gives two whole steps and a last of 0.5, while 2
    // gives one whole step and a last of 1.
    do {
      ++s.whole;
      r = h - 1;
      h = r;
    } while (r > 1);
    remainder = r;
  }
  if (remainder > 0.01) s.last = remainder;
  return s;
}

bool ResetColourMass(const Image& input, const ColourMass& planes, const AbortTest& aborted) {
  for (int i = 0; i < input.Height; ++i) {
    // An abort leaves this row and those below unwritten.
    if (aborted()) return false;
    const std::uint8_t* px = input.Rows[i];
    for (std::size_t n = Index(0, i, input.Width), end = n + static_cast<std::size_t>(input.Width); n < end;
         ++n, px += 4) {
      planes.red[n] = px[2];
      planes.green[n] = px[1];
      planes.blue[n] = px[0];
      planes.mass[n] = 255;
    }
  }
  return true;
}

// Each pixel is split bilinearly over itself and up to three neighbours. The sums are added, so
// `into` must be cleared beforehand and be separate from `from`. Writes reach the rows above and
// below, so bands of rows cannot share one accumulator unsynchronised.
void AdvectMass(const ColourMass& from, const float* flow_x, const float* flow_y, int width, int height, float s,
                bool wrap, FlowStyle style, const ColourMass& into) {
  const auto add = [&into](std::size_t t, float w, float red, float green, float blue, float mass) {
    into.red[t] += red * w;
    into.green[t] += green * w;
    into.blue[t] += blue * w;
    into.mass[t] += mass * w;
  };
  for (int i = 0; i < height; ++i) {
    // The rows above and below, -1 when off the picture.
    const int rows[2] = {Neighbour(i, -1, height, wrap), Neighbour(i, 1, height, wrap)};
    const std::size_t row = Index(0, i, width);
    for (int j = 0; j < width; ++j) {
      const std::size_t n = row + static_cast<std::size_t>(j);
      const float red = Carried(from.red[n]), green = Carried(from.green[n]), blue = Carried(from.blue[n]);
      // Stretched lines restart each sub-step with full mass, whatever the plane holds.
      const float mass = style == kStretchLines ? 255.0f : Carried(from.mass[n]);
      const float dx = HeldDisplacement(flow_x[n] * s), dy = HeldDisplacement(flow_y[n] * s);
      const float ax = std::fabs(dx), ay = std::fabs(dy);
      // A zero displacement (-0 too) gives its neighbour no share.
      const int tx = ax > 0 ? Neighbour(j, std::signbit(dx) ? -1 : 1, width, wrap) : -1;
      const int ty = ay > 0 ? rows[std::signbit(dy) ? 0 : 1] : -1;
      // The four weights add up to 1: dx 0.25 and dy -0.5 leave 0.375 here, 0.125 to the right,
      // 0.375 above and 0.125 diagonally. Shares that fall off the picture are lost.
      add(n, (1 - ax) * (1 - ay), red, green, blue, mass);
      if (tx >= 0) add(row + static_cast<std::size_t>(tx), ax * (1 - ay), red, green, blue, mass);
      if (ty >= 0) {
        const std::size_t other = Index(0, ty, width);
        add(other + static_cast<std::size_t>(j), (1 - ax) * ay, red, green, blue, mass);
        if (tx >= 0) add(other + static_cast<std::size_t>(tx), ax * ay, red, green, blue, mass);
      }
    }
  }
}

// Searches backwards from the pixel before `index` down to `from`, giving the carry a sequential
// pass would have on reaching `index`; `before` stands in when none has mass.
MassPixel StretchCarry(const ColourMass& accumulated, std::size_t from, std::size_t index, MassPixel before) {
  for (std::size_t n = index; n > from; --n) {
    if (HasMass(accumulated.mass[n - 1])) return Stretched(accumulated, n - 1);
  }
  return before;
}

void NormaliseMassRows(const ColourMass& a, const ColourMass& planes, int width, Band rows, FlowStyle style,
                       MassPixel carry) {
  if (rows.end <= rows.begin) return;
  const std::size_t begin = Index(0, rows.begin, width), end = Index(0, rows.end, width);
  if (style == kThinLines) {
    for (std::size_t n = begin; n < end; ++n) {
      // Negated so that a NaN mass also empties the pixel.
      const bool empty = !(a.mass[n] > 0);
      planes.red[n] = empty ? 0.0f : a.red[n];
      planes.green[n] = empty ? 0.0f : a.green[n];
      planes.blue[n] = empty ? 0.0f : a.blue[n];
      planes.mass[n] = empty ? 0.0f : a.mass[n];
    }
    return;
  }
  for (std::size_t n = begin; n < end; ++n) {
    // Pixels without mass repeat the last one that had it, running on across row ends.
    if (HasMass(a.mass[n])) carry = Stretched(a, n);
    planes.red[n] = carry.red;
    planes.green[n] = carry.green;
    planes.blue[n] = carry.blue;
    planes.mass[n] = carry.mass;
  }
}

void LayerPixel(float red, float green, float blue, float d, float k, FlowTreatment treatment, std::uint8_t* layer) {
  if (d <= 0.01) {
    std::fill_n(layer, 4, std::uint8_t{0});
    return;
  }
  if (treatment == kOpaque && d > 255) {
    // Above 255 the colour is divided by d, so the excess no longer brightens it: red 255, d 510
    // and k 1 give 127.5 before the byte conversion.
    const float o = k / d;
    layer[kLayerAlpha] = static_cast<std::uint8_t>(ClampByte(k * 255));
    layer[kLayerRed] = static_cast<std::uint8_t>(ClampByte(red * o * 255));
    layer[kLayerGreen] = static_cast<std::uint8_t>(ClampByte(green * o * 255));
    layer[kLayerBlue] = static_cast<std::uint8_t>(ClampByte(blue * o * 255));
    return;
  }
  // Colour is premultiplied by the alpha kd: k 0.5, d 200 and red 100 give alpha 100 and red 100 x
  // 100 / 255, about 39.
  const float kd = k * std::min(d, 255.0f);
  const auto colour = [kd](float plane) {
    return static_cast<std::uint8_t>(ClampByte(static_cast<double>(kd * plane) * 0.00392156862745098));
  };
  layer[kLayerAlpha] = static_cast<std::uint8_t>(ClampByte(kd));
  layer[kLayerRed] = colour(red);
  layer[kLayerGreen] = colour(green);
  layer[kLayerBlue] = colour(blue);
}

}  // namespace fx
