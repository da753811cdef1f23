/*
 * Turns a control image into one displacement vector per pixel, held in two float planes.
 * BuildFlowField runs the steps in a fixed order: luminance, gradient, smoothing, normalisation,
 * optional swirl with a second normalisation, and an optional sign flip. The steps share only the
 * planes passed to them, and one scratch plane holds the luminance before smoothing reuses it.
 * Smoothing swaps plane ownership, so a raw pointer taken before it may belong to the spare
 * afterwards. A step returns false once the abort test answers true, leaving its work part done.
 */
#include "disintegration/waft/flow_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "host/host.h"

namespace fx {

namespace {

// Both factors are widened before the multiplication, so a large picture does not overflow int.
std::size_t Index(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

std::size_t Pixels(int width, int height) { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

}  // namespace

FloatPlane NewPlane(std::size_t pixels) { return FloatPlane(new (std::nothrow) float[pixels]); }

bool ControlLuminance(const Image& control, float* luminance, const AbortTest& aborted) {
  for (int i = 0; i < control.Height; ++i) {
    if (aborted()) return false;
    const std::uint8_t* px = control.Rows[i];
    float* l = luminance + Index(0, i, control.Width);
    // The bytes lie blue, green, red. The weights add up to 10, so white gives 2550, a whole
    // number that a float holds exactly.
    for (int j = 0; j < control.Width; ++j, px += 4) l[j] = static_cast<float>(3 * px[2] + 5 * px[1] + 2 * px[0]);
  }
  return true;
}

bool GradientFlow(const float* luminance, int width, int height, const FlowFieldParams& p, float* x, float* y,
                  const AbortTest& aborted) {
  const int c = p.radius;
  const double e = static_cast<double>(p.gradient_weight) * 0.0001953125;
  const auto L = [luminance, width](int j, int i) { return static_cast<double>(luminance[Index(j, i, width)]); };
  for (int i = 0; i < height; ++i) {
    if (aborted()) return false;
    // Near an edge the clamped span is shorter but the difference is not rescaled, so gradients
    // weaken there. A radius of 0 makes every difference 0.
    const int up = std::max(0, i - c), down = std::min(height - 1, i + c);
    float* fx = x + Index(0, i, width);
    float* fy = y + Index(0, i, width);
    for (int j = 0; j < width; ++j) {
      const int left = std::max(0, j - c), right = std::min(width - 1, j + c);
      const double diagonal = L(right, down) - L(left, up);
      const double anti = L(left, down) - L(right, up);
      // The weights sum to 1: with black on the left and white on the right, the terms are 1275 +
      // 637.5 + 637.5 = 2550, which a gradient weight of 1 scales to about 0.498. In gy the two
      // diagonal terms then cancel to 0.
      const double gx = ((L(right, i) - L(left, i)) * 0.5 + diagonal * 0.25 - anti * 0.25) * e;
      const double gy = ((L(j, down) - L(j, up)) * 0.5 + diagonal * 0.25 + anti * 0.25) * e;
      if (p.tangents) {
        // The result is added to what the planes hold, so the caller has to clear them first.
        fx[j] = static_cast<float>(fx[j] + -gy);
        fy[j] = static_cast<float>(fy[j] + gx);
      } else {
        fx[j] = static_cast<float>(fx[j] + gx);
        fy[j] = static_cast<float>(fy[j] + gy);
      }
    }
  }
  return true;
}

bool SmoothFlow(FloatPlane& plane, FloatPlane& spare, int width, int height, int passes, const AbortTest& aborted) {
  if (width < 3 || height < 3) return true;
  for (int pass = 0; pass < passes; ++pass) {
    // Fetched anew in each pass, because the swap below exchanges the two buffers.
    const float* in = plane.get();
    float* out = spare.get();
    for (int i = 1; i < height - 1; ++i) {
      if (aborted()) return false;
      const float* above = in + Index(0, i - 1, width);
      const float* row = in + Index(0, i, width);
      const float* below = in + Index(0, i + 1, width);
      float* o = out + Index(0, i, width);
      for (int j = 1; j < width - 1; ++j) {
        float sum = above[j - 1];
        sum += above[j];
        sum += above[j + 1];
        sum += row[j - 1];
        sum += row[j];
        sum += row[j + 1];
        sum += below[j - 1];
        sum += below[j];
        sum += below[j + 1];
        // The sum is not divided by 9, so an even area grows ninefold per pass; NormaliseFlow
        // takes the scale out later.
        o[j] = sum;
      }
    }
    // The edge rows over the inner columns, then the edge columns of every
    // row (the corners so take their diagonal neighbours).
    std::copy_n(out + Index(1, 1, width), width - 2, out + Index(1, 0, width));
    std::copy_n(out + Index(1, height - 2, width), width - 2, out + Index(1, height - 1, width));
    for (int i = 0; i < height; ++i) {
      float* o = out + Index(0, i, width);
      o[0] = o[1];
      o[width - 1] = o[width - 2];
    }
    // Swapping only after a full pass means that an abort leaves the last complete pass in plane.
    std::swap(plane, spare);
  }
  return true;
}

bool NormaliseFlow(float* x, float* y, int width, int height, bool unit_vectors, const AbortTest& aborted) {
  const auto length = [x, y](std::size_t n) {
    // Squares are taken in double because sums after many passes can reach about 1e30, whose
    // square overflows a float.
    const double vx = x[n], vy = y[n];
    return std::sqrt(vx * vx + vy * vy);
  };
  if (unit_vectors) {
    for (int i = 0; i < height; ++i) {
      if (aborted()) return false;
      for (std::size_t n = Index(0, i, width), end = n + static_cast<std::size_t>(width); n < end; ++n) {
        const double l = length(n);
        // Flat areas have zero vectors; they stay as they are instead of being divided by 0.
        if (l > 1e-10) {
          x[n] = static_cast<float>(x[n] / l);
          y[n] = static_cast<float>(y[n] / l);
        }
      }
    }
    return true;
  }
  // The longest vector must be known before any is scaled, hence two sweeps. With a longest of 4,
  // a vector of length 1 ends at 0.25.
  double longest = 0;
  for (int i = 0; i < height; ++i) {
    if (aborted()) return false;
    for (std::size_t n = Index(0, i, width), end = n + static_cast<std::size_t>(width); n < end; ++n) {
      longest = std::max(longest, length(n));
    }
  }
  if (!(longest > 0.00001)) return true;
  const auto scale = static_cast<float>(1 / longest);
  for (int i = 0; i < height; ++i) {
    if (aborted()) return false;
    for (std::size_t n = Index(0, i, width), end = n + static_cast<std::size_t>(width); n < end; ++n) {
      x[n] *= scale;
      y[n] *= scale;
    }
  }
  return true;
}

bool SwirlFlow(float* x, float* y, int width, int height, float density, float magnitude, const GradientNoise& noise,
               const AbortTest& aborted) {
  for (int i = 0; i < height; ++i) {
    if (aborted()) return false;
    const auto Y = static_cast<float>(static_cast<float>(i) * density * 0.001388888888888889);
    float* fx = x + Index(0, i, width);
    float* fy = y + Index(0, i, width);
    for (int j = 0; j < width; ++j) {
      const auto X = static_cast<float>(static_cast<float>(j) * density * 0.001736111111111111);
      fx[j] += magnitude * noise.GradientNoise3(X, Y, 0.37f);
      // The offset lookup keeps the y part from repeating the x part. The constant third
      // coordinate gives the same pattern on every call.
      fy[j] += magnitude * noise.GradientNoise3(static_cast<float>(X + 3.14), static_cast<float>(Y + 2.71), 4.72f);
    }
  }
  return true;
}

bool BuildFlowField(const Image& control, const FlowFieldParams& p, const GradientNoise& noise, FloatPlane& x,
                    FloatPlane& y, FloatPlane& spare_x, FloatPlane& spare_y, const AbortTest& aborted) {
  const int width = control.Width, height = control.Height;
  const std::size_t pixels = Pixels(width, height);
  std::fill_n(x.get(), pixels, 0.0f);
  std::fill_n(y.get(), pixels, 0.0f);
  // The luminance borrows spare_x, which is free again once the gradient is done.
  if (!ControlLuminance(control, spare_x.get(), aborted) ||
      !GradientFlow(spare_x.get(), width, height, p, x.get(), y.get(), aborted)) {
    return false;
  }
  if (p.passes > 0 && (!SmoothFlow(x, spare_x, width, height, p.passes, aborted) ||
                       !SmoothFlow(y, spare_y, width, height, p.passes, aborted))) {
    return false;
  }
  if (!NormaliseFlow(x.get(), y.get(), width, height, p.unit_vectors, aborted)) return false;
  // Swirl is added to vectors already normalised, so its magnitude does not depend on image
  // contrast or pass count. The sum has new lengths and is normalised again.
  if (p.swirl_density > 0.1f) {
    if (!SwirlFlow(x.get(), y.get(), width, height, p.swirl_density, p.swirl_magnitude, noise, aborted) ||
        !NormaliseFlow(x.get(), y.get(), width, height, p.unit_vectors, aborted)) {
      return false;
    }
  }
  // Flipping signs last turns the swirl round too and leaves lengths unchanged.
  if (p.reverse) {
    for (int i = 0; i < height; ++i) {
      if (aborted()) return false;
      for (std::size_t n = Index(0, i, width), end = n + static_cast<std::size_t>(width); n < end; ++n) {
        x[n] = -x[n];
        y[n] = -y[n];
      }
    }
  }
  return true;
}

}  // namespace fx
