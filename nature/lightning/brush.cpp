#include "nature/lightning/brush.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "shared/bytes/clamp_byte.h"
#include "shared/particles/line_walk.h"

namespace lightning {

namespace {

// NaN and radii below 0.01 give 0.01.
double HeldRadius(double r) { return r >= 0.01 ? std::min(r, kMaxBrushRadius) : 0.01; }

// A shift by `offset` in 16.16 fixed point: value k of a line goes to place
// + k, weighted a, and its left (upper) neighbour b = 65536 - a.
struct Shift {
  int place;
  std::int64_t a, b;
};
Shift ShiftOf(double offset) {
  const double frac = std::fmod(offset, 1.0);
  // A negative offset starts at the edge and moves 1 + frac on: both are
  // the same move relative to the one-pixel border.
  const double moved = frac < 0 ? 1 + frac : frac;
  const std::int64_t a = static_cast<std::int64_t>((1 - moved) * 65536);
  return {frac < 0 ? 0 : 1, a, 65536 - a};
}

// The far square a segment is brought into: 2^40 pixels about the origin,
// four times that still far within a 64-bit walk.
constexpr double kFar = 1099511627776.0;

// The part of a -> b inside the square |x|, |y| <= limit (Liang-Barsky);
// false when none is.
bool ClipToSquare(double& x0, double& y0, double& x1, double& y1, double limit) {
  const double dx = x1 - x0, dy = y1 - y0;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 + limit, limit - x0, y0 + limit, limit - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
  x1 = x0 + t1 * dx;
  y1 = y0 + t1 * dy;
  x0 = ax;
  y0 = ay;
  return true;
}

// Raises each byte of n pixels by its pixel's amount, capped at 255, four
// pixels at a time.
void AddSaturated(std::uint8_t* pixels, const std::uint8_t* amounts, long long n) {
  long long j = 0;
  for (; j + 4 <= n; j += 4) {
    std::uint32_t four;
    std::memcpy(&four, amounts + j, 4);
    __m128i each = _mm_cvtsi32_si128(static_cast<int>(four));
    each = _mm_unpacklo_epi8(each, each);
    each = _mm_unpacklo_epi16(each, each);  // every amount in its pixel's four bytes
    auto* at = reinterpret_cast<__m128i*>(pixels + 4 * j);
    _mm_storeu_si128(at, _mm_adds_epu8(_mm_loadu_si128(at), each));
  }
  for (; j < n; ++j) {
    for (int c = 0; c < 4; ++c) pixels[4 * j + c] = static_cast<std::uint8_t>(std::min(255, pixels[4 * j + c] + amounts[j]));
  }
}

// The copy laid with its corner at (left, top), clipped to the picture.
void AddCopy(const ByteGrid& copy, Image& image, long long left, long long top) {
  const long long j0 = std::max(0LL, -left), j1 = std::min<long long>(copy.width, image.Width - left);
  const long long i0 = std::max(0LL, -top), i1 = std::min<long long>(copy.height, image.Height - top);
  for (long long i = i0; i < i1; ++i) {
    AddSaturated(image.Rows[top + i] + 4 * (left + j0), copy.values.get() + i * copy.width + j0, j1 - j0);
  }
}

}  // namespace

bool ByteGrid::Allocate(int w, int h) {
  values.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(w) * static_cast<std::size_t>(h)]());
  width = values ? w : 0;
  height = values ? h : 0;
  return values != nullptr;
}

ByteGrid Brush(double radius, double aspect) {
  const double r = HeldRadius(radius);
  const int cx = static_cast<int>(std::ceil(r));
  const int cy = static_cast<int>(std::ceil(HeldRadius(radius / aspect)));
  ByteGrid brush;
  if (!brush.Allocate(2 * cx + 1, 2 * cy + 1)) return brush;
  for (int i = 0; i < brush.height; ++i) {
    const double di = aspect * (i - cy);
    for (int j = 0; j < brush.width; ++j) {
      const double dj = j - cx;
      const double v = std::max(0.0, 1 - std::sqrt(di * di + dj * dj) / r);
      brush.At(j, i) = static_cast<std::uint8_t>(fx::ClampByte(v * v * 0.5 * 255));
    }
  }
  return brush;
}

ByteGrid ShiftBrush(const ByteGrid& brush, double dx, double dy) {
  const int w = brush.width, h = brush.height;
  ByteGrid across, out;
  if (!across.Allocate(w + 2, h) || !out.Allocate(w + 2, h + 2)) return {};
  const Shift sx = ShiftOf(dx), sy = ShiftOf(dy);
  for (int i = 0; i < h; ++i) {
    for (int k = 0; k <= w; ++k) {
      const std::int64_t own = k < w ? brush.At(k, i) : 0, left = k > 0 ? brush.At(k - 1, i) : 0;
      across.At(sx.place + k, i) = static_cast<std::uint8_t>((sx.a * own + sx.b * left) >> 16);
    }
  }
  for (int x = 0; x < w + 2; ++x) {
    for (int k = 0; k <= h; ++k) {
      const std::int64_t own = k < h ? across.At(x, k) : 0, above = k > 0 ? across.At(x, k - 1) : 0;
      out.At(x, sy.place + k) = static_cast<std::uint8_t>((sy.a * own + sy.b * above) >> 16);
    }
  }
  return out;
}

BrushSet MakeBrushSet(double radius, double aspect) {
  const ByteGrid brush = Brush(radius, aspect);
  if (brush.Empty()) return {};
  BrushSet set;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      ByteGrid copy = ShiftBrush(brush, -0.375 + 0.25 * j, -0.375 + 0.25 * i);
      if (copy.Empty()) return {};
      const std::size_t n = static_cast<std::size_t>(copy.width) * copy.height;
      for (std::size_t v = 0; v < n; ++v) copy.values[v] = static_cast<std::uint8_t>(copy.values[v] * copy.values[v] / 255);
      set.adds[i * 4 + j] = std::move(copy);
    }
  }
  set.width = brush.width + 2;
  set.height = brush.height + 2;
  return set;
}

void StampSegment(const BrushSet& set, Image& image, long long x0, long long y0, long long x1, long long y1) {
  if (set.Empty()) return;
  const int width = image.Width, height = image.Height;
  const long long half_w = set.width / 2, half_h = set.height / 2;
  // The quarter-pixel positions whose stamp reaches the picture.
  const long long x_low = 4 * (half_w - set.width + 1), x_high = 4 * (width - 1 + half_w) + 3;
  const long long y_low = 4 * (half_h - set.height + 1), y_high = 4 * (height - 1 + half_h) + 3;
  const long long qx0 = 4 * x0, qy0 = 4 * y0;
  fx::LineWalk walk(qx0, qy0, 4 * x1, 4 * y1);
  // Along the major axis the walk moves one quarter pixel a step.
  const long long start = walk.y_major ? qy0 : qx0;
  const int sign = walk.y_major ? walk.sy : walk.sx;
  const long long low = walk.y_major ? y_low : x_low, high = walk.y_major ? y_high : x_high;
  const long long first = std::max(0LL, sign > 0 ? low - start : start - high);
  const long long last = std::min(walk.major, sign > 0 ? high - start : start - low);
  if (first > last) return;
  walk.Skip(first);
  for (long long s = first; s <= last; ++s, walk.Step()) {
    const long long X = walk.x, Y = walk.y;
    if (X < x_low || X > x_high || Y < y_low || Y > y_high) continue;
    AddCopy(set.adds[(Y & 3) * 4 + (X & 3)], image, (X >> 2) - half_w, (Y >> 2) - half_h);
  }
}

void DrawSegment(const BrushSet& set, Image& image, PointF a, PointF b, double aspect) {
  double x0 = std::trunc(a.x), y0 = std::trunc(std::trunc(a.y) / aspect);
  double x1 = std::trunc(b.x), y1 = std::trunc(std::trunc(b.y) / aspect);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  if (std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}) > kFar) {
    if (!ClipToSquare(x0, y0, x1, y1, kFar)) return;
    x0 = std::trunc(x0), y0 = std::trunc(y0), x1 = std::trunc(x1), y1 = std::trunc(y1);
  }
  StampSegment(set, image, static_cast<long long>(x0), static_cast<long long>(y0), static_cast<long long>(x1),
               static_cast<long long>(y1));
}

}  // namespace lightning
