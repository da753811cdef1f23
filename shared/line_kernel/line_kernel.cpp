#include "shared/line_kernel/line_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "shared/polygon_clip/polygon_clip.h"

namespace fx {
namespace {

// Degrees to radians with pi taken as 3.141592654.
constexpr double kRadiansPerDegree = 0.017453292522222223;
constexpr float kShortestFraction = 0.0001f;
constexpr float kSmallestTapArea = 0.001f;
constexpr double kSmallestTotal = 0.00001;

struct Point {
  double x;
  double y;
};
using Quad = std::array<Point, 4>;

LineKernel SingleTap() { return LineKernel{{LineTap{0, 0, 1.0f}}, 0.0f}; }

float SaneAspect(float a) {
  if (!(a > 0.0f) || !std::isfinite(a)) return 1.0f;
  return std::clamp(a, kMinAspect, kMaxAspect);
}

// Columns whose squares can overlap the quad within the rows [ylo, yhi]: the
// x extent of the quad's edges inside that slab, widened by a margin.
bool SlabColumns(const Quad& q, double ylo, double yhi, int& first, int& last) {
  double lo = HUGE_VAL;
  double hi = -HUGE_VAL;
  for (int i = 0; i < 4; ++i) {
    const Point& p = q[i];
    const Point& r = q[(i + 1) % 4];
    const double ey = r.y - p.y;
    double t0 = 0.0;
    double t1 = 1.0;
    if (ey == 0.0) {
      if (p.y < ylo || p.y > yhi) continue;
    } else {
      double ta = (ylo - p.y) / ey;
      double tb = (yhi - p.y) / ey;
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      if (t0 > t1) continue;
    }
    for (const double t : {t0, t1}) {
      const double x = p.x + t * (r.x - p.x);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
  }
  if (lo > hi) return false;
  first = std::max(first, static_cast<int>(std::floor(lo - 1.0)));
  last = std::min(last, static_cast<int>(std::ceil(hi + 1.0)));
  return first <= last;
}

}  // namespace

LineKernel BuildLineKernel(const LineStroke& stroke) {
  float r = stroke.fraction;
  if (std::isnan(r) || std::fabs(r) <= kShortestFraction || stroke.maxdim < 1) return SingleTap();
  const float angle = std::isfinite(stroke.angle) ? stroke.angle : 0.0f;
  const double theta = angle * (r < 0.0f ? -kRadiansPerDegree : kRadiansPerDegree);
  r = std::min(std::fabs(r), 1.0f);
  const float len = std::min(static_cast<float>(stroke.maxdim) * r, kMaxStrokeLength);
  const double a = SaneAspect(stroke.aspect);

  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const Point d{-c, s / a};
  const Point h{0.5 * s, 0.5 * c / a};
  const Point start = stroke.centred ? Point{0.5 * len * c, -0.5 * len * s / a} : Point{0.0, 0.0};
  const Point end{start.x + len * d.x, start.y + len * d.y};
  const Quad quad{{{start.x + h.x, start.y + h.y},
                   {end.x + h.x, end.y + h.y},
                   {end.x - h.x, end.y - h.y},
                   {start.x - h.x, start.y - h.y}}};

  double xmin = HUGE_VAL, xmax = -HUGE_VAL, ymin = HUGE_VAL, ymax = -HUGE_VAL;
  for (const Point& p : quad) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  const int dx0 = static_cast<int>(std::floor(xmin));
  const int dx1 = static_cast<int>(std::ceil(xmax));
  const int dy0 = static_cast<int>(std::floor(ymin));
  const int dy1 = static_cast<int>(std::ceil(ymax));

  // Each square is clipped in its own frame, centred on 0, so that the areas
  // keep their precision however far the square lies from the pixel.
  constexpr ClipRect kSquare{-0.5f, 0.5f, -0.5f, 0.5f};
  LineKernel kernel;
  double total = 0.0;
  for (int dy = dy0; dy <= dy1; ++dy) {
    int first = dx0;
    int last = dx1;
    if (!SlabColumns(quad, dy - 0.5, dy + 0.5, first, last)) continue;
    for (int dx = first; dx <= last; ++dx) {
      PolygonBuffer p;
      p.count = 4;
      for (int i = 0; i < 4; ++i) {
        p.v[i] = {static_cast<float>(quad[i].x - dx), static_cast<float>(quad[i].y - dy)};
      }
      if (!ClipToRect(p, kSquare)) continue;
      const float w = PolygonArea(p);
      if (w > kSmallestTapArea) {
        kernel.taps.push_back({dx, dy, w});
        total += w;
      }
    }
  }
  if (kernel.taps.empty()) return SingleTap();
  kernel.coverage = static_cast<float>(total);
  if (total > kSmallestTotal) {
    for (LineTap& t : kernel.taps) t.weight = static_cast<float>(t.weight / total);
  }
  return kernel;
}

void SweepRows(std::span<const LineTap> taps, const Image& src, Image& dst, int y_begin, int y_end,
               const std::function<bool()>& aborted) {
  const int width = src.Width;
  const int height = src.Height;
  // One row of sums, tap by tap: each pixel adds its taps in kernel order.
  std::vector<double> sums(4 * static_cast<std::size_t>(width));
  for (int y = y_begin; y < y_end; ++y) {
    if (aborted()) return;
    std::fill(sums.begin(), sums.end(), 0.0);
    for (const LineTap& t : taps) {
      const std::uint8_t* row = src.Rows[std::clamp<std::int64_t>(std::int64_t{y} + t.dy, 0, height - 1)];
      const double w = t.weight;
      // Columns [0, left) sample column 0, [right, width) the last column,
      // the rest x + dx.
      const int left = static_cast<int>(std::clamp<std::int64_t>(-std::int64_t{t.dx}, 0, width));
      const int right = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{width} - t.dx, 0, width));
      const std::uint8_t* last = row + 4 * static_cast<std::size_t>(width - 1);
      for (int x = 0; x < left; ++x) {
        for (int c = 0; c < 4; ++c) sums[4 * x + c] += w * row[c];
      }
      if (left < right) {
        const std::uint8_t* from = row + 4 * static_cast<std::ptrdiff_t>(left + t.dx);
        double* to = sums.data() + 4 * static_cast<std::ptrdiff_t>(left);
        for (int i = 0; i < 4 * (right - left); ++i) to[i] += w * from[i];
      }
      for (int x = right; x < width; ++x) {
        for (int c = 0; c < 4; ++c) sums[4 * x + c] += w * last[c];
      }
    }
    std::uint8_t* out = dst.Rows[y];
    for (int i = 0; i < 4 * width; ++i) {
      out[i] = static_cast<std::uint8_t>(std::clamp(std::trunc(sums[i] + 0.5), 0.0, 255.0));
    }
  }
}

}  // namespace fx
