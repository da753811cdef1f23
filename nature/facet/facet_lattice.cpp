#include "nature/facet/facet_lattice.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "frame/frame_operator.h"
#include "shared/polygon_fill/polygon_fill.h"
#include "shared/shear_rotation/smooth_step.h"

namespace facet {
namespace {

constexpr double kDegree = 0.017453292522222223;  // pi / 180 with pi as 3.141592654
constexpr double k60 = 1.0471975511965976;
constexpr double k30 = 0.5235987755982988;

// Points may lie this many picture sizes away, and the lattice reach as
// far: beyond that nothing of it shows, and the indices stay exact.
constexpr double kPointLimit = 1e4;
constexpr int kMaxCells = 1 << 28;
// Source corners beyond this lie far outside any picture (and lose their
// fraction in a float).
constexpr double kSourceLimit = 16777216.0;
// Pixels shaded together through the batch sampler.
constexpr int kChunk = 64;

// v within [low, high]; NaN gives low.
double Held(double v, double low, double high) { return std::isnan(v) ? low : std::clamp(v, low, high); }
double Angle(double degrees) { return std::isfinite(degrees) ? degrees * kDegree : 0.0; }
float SourceCorner(double v) { return static_cast<float>(Held(v, -kSourceLimit, kSourceLimit)); }

// A canvas rectangle, sides included.
struct Window {
  double x0, x1, y0, y1;
};

// Calls visit(centre, turned centre) for every cell with |i|, |j| <= N
// whose camera-turned centre lies in w, until it returns false.
template <class Visit>
void ForEachCellIn(const FacetParams& p, const Window& w, Visit&& visit) {
  // Rows of the lattice (i) in order, each row's cells in order (j), as the
  // whole lattice is walked. The turned centre is a + i bi + j bj, up to
  // rounding; the index ranges from it are widened by one and each cell is
  // tested exactly.
  const CanvasPoint a = CameraTurn(p, CellCentre(p, 0, 0));
  const CanvasPoint pi = CameraTurn(p, CellCentre(p, 0, 1));
  const CanvasPoint pj = CameraTurn(p, CellCentre(p, 1, 0));
  const double bix = pi.x - a.x, biy = pi.y - a.y, bjx = pj.x - a.x, bjy = pj.y - a.y;
  const double det = bix * bjy - bjx * biy;
  if (!(std::fabs(det) > 0)) return;
  const double n = p.cells;
  const auto index = [n](double v) { return static_cast<int>(std::clamp(v, -n - 1, n + 1)); };
  double i_low = HUGE_VAL, i_high = -HUGE_VAL;
  for (double x : {w.x0, w.x1}) {
    for (double y : {w.y0, w.y1}) {
      const double i = (bjy * (x - a.x) - bjx * (y - a.y)) / det;
      i_low = std::min(i_low, i);
      i_high = std::max(i_high, i);
    }
  }
  const int i_first = std::max(-p.cells, index(std::floor(i_low) - 1));
  const int i_last = std::min(p.cells, index(std::ceil(i_high) + 1));
  for (int i = i_first; i <= i_last; ++i) {
    // lo <= base + j * step <= hi, on both axes.
    double j_low = -n, j_high = n;
    const auto limit = [&](double base, double step, double lo, double hi) {
      if (step == 0) {
        if (base < lo || base > hi) j_high = j_low - 1;
        return;
      }
      double from = (lo - base) / step, to = (hi - base) / step;
      if (from > to) std::swap(from, to);
      j_low = std::max(j_low, from);
      j_high = std::min(j_high, to);
    };
    limit(a.x + i * bix, bjx, w.x0, w.x1);
    limit(a.y + i * biy, bjy, w.y0, w.y1);
    if (!(j_low <= j_high)) continue;
    const int j_first = std::max(-p.cells, index(std::floor(j_low) - 1));
    const int j_last = std::min(p.cells, index(std::ceil(j_high) + 1));
    for (int j = j_first; j <= j_last; ++j) {
      const CanvasPoint c = CellCentre(p, j, i);
      const CanvasPoint t = CameraTurn(p, c);
      if (t.x < w.x0 || t.x > w.x1 || t.y < w.y0 || t.y > w.y1) continue;
      if (!visit(c, t)) return;
    }
  }
}

// The output rows [begin, end) of a band.
struct BandRows {
  int begin, end;
};

// The rounding of float vertices about v: boxes are widened by it.
double Slack(double v) { return 1e-3 + 1e-6 * std::fabs(v); }

// The canvas window of the cells that can draw in the band: a cell's
// triangles lie within R of its centre, and a triangle draws only where it
// covers the centre of a pixel (canvas point (x + 0.5, r x aspect + 0.5)).
Window BandWindow(const FacetParams& p, const BandRows& b) {
  const double r = p.radius;
  Window w{0.5 - r, p.width - 0.5 + r, b.begin * p.aspect + 0.5 - r, (b.end - 1) * p.aspect + 0.5 + r};
  const double sx = 2 * Slack(std::max(std::fabs(w.x0), std::fabs(w.x1)));
  const double sy = 2 * Slack(std::max(std::fabs(w.y0), std::fabs(w.y1)));
  return Window{w.x0 - sx, w.x1 + sx, w.y0 - sy, w.y1 + sy};
}

// Whether the canvas box [x0, x1] x [y0, y1], widened by its slack, holds a
// pixel centre of the band: a polygon inside a box that holds none draws
// nothing there (hexagons and triangles smaller than a pixel often do not).
bool HoldsPixelCentre(const FacetParams& p, const BandRows& b, double x0, double x1, double y0, double y1) {
  const double sx = Slack(std::fabs(x0) + std::fabs(x1)), sy = Slack(std::fabs(y0) + std::fabs(y1));
  const double first_column = std::max(0.0, std::ceil(x0 - sx - 0.5));
  const double last_column = std::min(p.width - 1.0, std::floor(x1 + sx - 0.5));
  const double first_row = std::max<double>(b.begin, std::ceil((y0 - sy - 0.5) / p.aspect));
  const double last_row = std::min<double>(b.end - 1, std::floor((y1 + sy - 0.5) / p.aspect));
  return first_column <= last_column && first_row <= last_row;
}

// One triangle being filled: its mapping, its polygon clipped to the canvas
// for the desaturation distance, and where it draws.
struct Shading {
  const FacetParams& p;
  const fx::SummedAreaTable& table;
  Image& output;
  const MirrorTriangle& triangle;
  const fx::PolygonBuffer& canvas;  // empty when the triangle has no desaturation edges
};

double EdgeDistance(const fx::PolygonBuffer& polygon, CanvasPoint q) {
  if (polygon.count == 0) return 0;
  double d = HUGE_VAL;
  for (int e = 0, prev = polygon.count - 1; e < polygon.count; prev = e++) {
    const CanvasPoint a{polygon.v[prev].x, polygon.v[prev].y};
    const CanvasPoint b{polygon.v[e].x, polygon.v[e].y};
    d = std::min(d, SegmentDistance(q, a, b));
  }
  return d;
}

// Output row `row` from left to right: the pixels whose centres lie inside,
// each shaded at its corner point (x, row x aspect) of the canvas.
void ShadeSpan(const Shading& s, int row, float left, float right) {
  const FacetParams& p = s.p;
  const int first = std::max(0, static_cast<int>(std::ceil(static_cast<double>(left) - 0.5)));
  const int last = std::min(p.width - 1, static_cast<int>(std::floor(static_cast<double>(right) - 0.5)));
  const double a = row * p.aspect;
  std::uint8_t* out = s.output.Rows[row];
  float x0[kChunk], y0[kChunk], x1[kChunk], y1[kChunk];
  fx::Bgra colour[kChunk];
  const double h = p.half_size;
  for (int start = first; start <= last; start += kChunk) {
    const int n = std::min(kChunk, last - start + 1);
    for (int i = 0; i < n; ++i) {
      const CanvasPoint src = SourcePoint(p, s.triangle, {static_cast<double>(start + i), a});
      x0[i] = SourceCorner(src.x - h);
      y0[i] = SourceCorner(src.y - h);
      x1[i] = SourceCorner(src.x + h);
      y1[i] = SourceCorner(src.y + h);
    }
    fx::AreaSamples(s.table, x0, y0, x1, y1, p.fill_mode, colour, n);
    for (int i = 0; i < n; ++i) {
      const int x = start + i;
      fx::Bgra& c = colour[i];
      if (p.Desaturates()) {
        const double d = EdgeDistance(s.canvas, {static_cast<double>(x), a});
        const double t = std::max(0.0, 1.0 - d * p.inverse_width);
        const int l = std::clamp(fx::TruncToInt(p.desaturation * t * 255), 0, 255);
        const int grey = (c[kRed] + c[kGreen] + c[kBlue]) / 3;
        // Colour only: alpha keeps the picture's coverage.
        for (int b : {kBlue, kGreen, kRed}) c[b] = static_cast<std::uint8_t>((grey * l + c[b] * (255 - l)) / 255);
      }
      if (p.Vignettes()) {
        const double dx = x - p.width / 2, dy = a - p.canvas_height / 2;
        const float fade = fx::SmoothStep(std::sqrt(dx * dx + dy * dy), p.vignette_start, p.vignette_end);
        const int q = 255 - static_cast<int>(fade * 255.0f);
        for (std::uint8_t& b : c) b = static_cast<std::uint8_t>(b * q / 255);
      }
      std::memcpy(out + 4 * static_cast<std::size_t>(x), c.data(), 4);
    }
  }
}

// Fills triangle k of the cell about `centre` in output rows [row_begin,
// row_end). The triangle is clipped to the whole picture, whatever the band,
// so that every band fills exactly its rows of the same polygon.
void DrawMirrorTriangle(const FacetParams& p, const fx::SummedAreaTable& table, Image& output, CanvasPoint centre,
                        int k, const BandRows& band, const std::function<bool()>& aborted) {
  const TriangleShape& shape = p.triangles[k];
  const std::array<CanvasPoint, 3> corners{
      CameraTurn(p, centre), CameraTurn(p, {centre.x + shape.corner1_x, centre.y + shape.corner1_y}),
      CameraTurn(p, {centre.x + shape.corner2_x, centre.y + shape.corner2_y})};
  const auto [left, right] = std::minmax({corners[0].x, corners[1].x, corners[2].x});
  const auto [top, bottom] = std::minmax({corners[0].y, corners[1].y, corners[2].y});
  if (!HoldsPixelCentre(p, band, left, right, top, bottom)) return;
  const MirrorTriangle t = MakeMirrorTriangle(p, centre, k);
  // Output row r samples canvas height r x aspect; its centre row + 0.5 meets
  // the edges half a canvas pixel below that.
  fx::PolygonBuffer polygon;
  polygon.count = 3;
  for (int v = 0; v < 3; ++v) {
    polygon.v[v] = {static_cast<float>(t.corners[v].x), static_cast<float>((t.corners[v].y - 0.5) / p.aspect + 0.5)};
  }
  const fx::ClipRect picture{0.0f, static_cast<float>(p.width), 0.0f, static_cast<float>(p.height)};
  if (!fx::ClipToRect(polygon, picture)) return;

  // The desaturation edges: the triangle cut by the canvas's outer pixel
  // rows and columns, so that the picture's border counts as an edge.
  fx::PolygonBuffer canvas;
  if (p.Desaturates()) {
    canvas.count = 3;
    for (int v = 0; v < 3; ++v) canvas.v[v] = {static_cast<float>(t.corners[v].x), static_cast<float>(t.corners[v].y)};
    const float last_row = static_cast<float>((p.height - 1) * p.aspect);
    fx::ClipToRect(canvas, {0.0f, static_cast<float>(p.width - 1), 0.0f, last_row});
  }
  const Shading shading{p, table, output, t, canvas};
  fx::FillPolygon(
      fx::Vertices(polygon), band.begin, band.end - 1, fx::kFillMaxClippedVertices,
      [&](int row, float left, float right) { ShadeSpan(shading, row, left, right); }, aborted);
}

}  // namespace

FacetParams MakeFacetParams(const FacetControls& c, int width, int height, double aspect) {
  FacetParams p;
  p.width = width;
  p.height = height;
  p.aspect = aspect > 0 && std::isfinite(aspect) ? std::clamp(aspect, kMinAspect, kMaxAspect) : 1.0;
  p.canvas_height = static_cast<int>(height * p.aspect);
  const double w = width, hc = p.canvas_height;

  const double radius = Held(c.radius, 0.05, 1e4);
  p.radius = radius * w * 0.5;
  const double array_angle = Angle(c.array_angle);
  p.cos_array = std::cos(array_angle);
  p.sin_array = std::sin(array_angle);
  p.offset_x = w * Held(c.offset_x, -kPointLimit, kPointLimit);
  p.offset_y = hc * Held(c.offset_y, -kPointLimit, kPointLimit);
  const double image_angle = Angle(c.image_angle);
  p.f = 1 / (radius * Held(c.scale, 0.01, 1e6) * 0.5);
  // A canvas pixel spans f source pixels across; an output row, aspect canvas
  // pixels high, spans f source rows.
  p.half_size = p.f * 0.5;
  p.distortion = Held(c.distortion, -1000, 1e5) * 0.01;
  p.image_offset_x = w * Held(c.centre_x, -kPointLimit, kPointLimit) - width / 2;
  p.image_offset_y = hc * Held(c.centre_y, -kPointLimit, kPointLimit) - p.canvas_height / 2;
  p.desaturation = Held(c.desaturation, 0, DBL_MAX) * 0.01;
  p.inverse_width = 1 / Held(c.desaturation_width, 1, DBL_MAX);
  p.vignette_start = w * Held(c.vignette_start, 0, 1e300) * 0.01;
  p.vignette_end = w * Held(c.vignette_end, 0, 1e300) * 0.01;
  p.camera_x = w * Held(c.camera_x, -kPointLimit, kPointLimit);
  p.camera_y = hc * Held(c.camera_y, -kPointLimit, kPointLimit);
  const double camera_angle = -Angle(c.camera_angle);
  p.cos_camera = std::cos(camera_angle);
  p.sin_camera = std::sin(camera_angle);
  const double extent = Held(c.extent, 0.1, kPointLimit);
  const double e = extent * w * 0.5, g = extent * hc * 0.5;
  p.cells = static_cast<int>(std::min(2 * std::sqrt(e * e + g * g) / (std::cos(k30) * p.radius) + 0.5,
                                      static_cast<double>(kMaxCells)));
  p.fill_mode = fx::TruncToInt(Held(c.fill, -1e9, 1e9) + 0.5);

  for (int k = 0; k < 6; ++k) {
    TriangleShape& s = p.triangles[k];
    const double alpha = k * k60 + array_angle - k30;
    s.corner1_x = p.radius * std::cos(alpha);
    s.corner1_y = p.radius * std::sin(alpha);
    s.corner2_x = p.radius * std::cos(alpha + k60);
    s.corner2_y = p.radius * std::sin(alpha + k60);
    // Triangles 0..5 take the image turned by K x 120 degrees (K = 0, 1, 1,
    // 2, 2, 0), the odd ones mirrored, so that each matches its neighbours
    // along their shared edges.
    const int big_k = k < 5 ? (k + 1) / 2 : 0;
    const double l = -(big_k * 2 * k60 + k60);
    s.mirror = k % 2 == 0 ? 1 : -1;
    const int m = k % 2 == 0 ? 1 : -2;
    const double theta = -s.mirror * 2 * image_angle + m * 2 * array_angle + l;
    s.cos_t = std::cos(theta);
    s.sin_t = std::sin(theta);
  }
  return p;
}

CanvasPoint CellCentre(const FacetParams& p, int j, int i) {
  const double h = std::cos(k30) * p.radius * (i + 2.0 * j);
  const double v = 1.5 * p.radius * i;
  return {p.offset_x + (p.cos_array * h - p.sin_array * v), p.offset_y + (p.sin_array * h + p.cos_array * v)};
}

CanvasPoint CameraTurn(const FacetParams& p, CanvasPoint q) {
  const double dx = q.x - p.camera_x, dy = q.y - p.camera_y;
  return {p.camera_x + (p.cos_camera * dx - p.sin_camera * dy), p.camera_y + (p.sin_camera * dx + p.cos_camera * dy)};
}

MirrorTriangle MakeMirrorTriangle(const FacetParams& p, CanvasPoint centre, int k) {
  const TriangleShape& s = p.triangles[k];
  const CanvasPoint c1{centre.x + s.corner1_x, centre.y + s.corner1_y};
  const CanvasPoint c2{centre.x + s.corner2_x, centre.y + s.corner2_y};
  MirrorTriangle t;
  t.corners = {CameraTurn(p, centre), CameraTurn(p, c1), CameraTurn(p, c2)};
  t.centroid = {(centre.x + c1.x + c2.x) / 3, (centre.y + c1.y + c2.y) / 3};
  // u, v: the unturned point's offset from the centroid, times f.
  const double f = p.f, cc = p.cos_camera, cs = p.sin_camera;
  const double ux = f * cc, uy = f * cs;
  const double u0 = f * (p.camera_x - t.centroid.x - cc * p.camera_x - cs * p.camera_y);
  const double vx = -f * cs, vy = f * cc;
  const double v0 = f * (p.camera_y - t.centroid.y + cs * p.camera_x - cc * p.camera_y);
  t.xx = s.mirror * (ux * s.cos_t - vx * s.sin_t);
  t.xy = s.mirror * (uy * s.cos_t - vy * s.sin_t);
  t.x0 = s.mirror * (u0 * s.cos_t - v0 * s.sin_t);
  t.yx = ux * s.sin_t + vx * s.cos_t;
  t.yy = uy * s.sin_t + vy * s.cos_t;
  t.y0 = u0 * s.sin_t + v0 * s.cos_t;
  return t;
}

CanvasPoint SourcePoint(const FacetParams& p, const MirrorTriangle& t, CanvasPoint q) {
  double x = t.xx * q.x + t.xy * q.y + t.x0;
  double y = t.yx * q.x + t.yy * q.y + t.y0;
  if (p.distortion != 0) {
    const double r = std::sqrt(x * x + y * y) / p.radius;
    if (r > 0) {
      const double bulge = std::pow(r, p.distortion);
      const double bx = x * bulge, by = y * bulge;
      if (std::isfinite(bx) && std::isfinite(by)) {
        x = bx;
        y = by;
      }
    }
  }
  return {p.image_offset_x + p.width / 2 + x, (p.image_offset_y + p.canvas_height / 2 + y) / p.aspect};
}

double SegmentDistance(CanvasPoint q, CanvasPoint a, CanvasPoint b) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  const double length2 = ex * ex + ey * ey;
  double px = a.x, py = a.y;
  if (!(length2 < 1e-6)) {
    const double t = std::clamp(-(ex * (a.x - q.x) + ey * (a.y - q.y)) / length2, 0.0, 1.0);
    px += t * ex;
    py += t * ey;
  }
  return std::sqrt((q.x - px) * (q.x - px) + (q.y - py) * (q.y - py));
}

void DrawLatticeRows(const FacetParams& p, const fx::SummedAreaTable& table, Image& output, int row_begin,
                     int row_end, const std::function<bool()>& aborted) {
  if (row_begin >= row_end) return;
  for (int r = row_begin; r < row_end; ++r) std::memset(output.Rows[r], 0, 4 * static_cast<std::size_t>(p.width));
  const BandRows band{row_begin, row_end};
  const double r = p.radius;
  ForEachCellIn(p, BandWindow(p, band), [&](CanvasPoint centre, CanvasPoint turned) {
    if (!HoldsPixelCentre(p, band, turned.x - r, turned.x + r, turned.y - r, turned.y + r)) return true;
    if (aborted()) return false;
    for (int k = 0; k < 6; ++k) {
      if (aborted()) return false;
      DrawMirrorTriangle(p, table, output, centre, k, band, aborted);
    }
    return true;
  });
}

long VisitedCells(const FacetParams& p, int row_begin, int row_end) {
  if (row_begin >= row_end) return 0;
  const BandRows band{row_begin, row_end};
  const double r = p.radius;
  long cells = 0;
  ForEachCellIn(p, BandWindow(p, band), [&](CanvasPoint, CanvasPoint turned) {
    cells += HoldsPixelCentre(p, band, turned.x - r, turned.x + r, turned.y - r, turned.y + r);
    return true;
  });
  return cells;
}

}  // namespace facet
