#include "filters/glint/glint_ghosts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "frame/frame_operator.h"
#include "shared/colour_space/colour_space.h"
#include "shared/polygon_fill/polygon_fill.h"

namespace glint {
namespace {

// (radius of curvature, position, scale coefficient) of each surface.
struct SurfaceEntry {
  float radius, z, scale;
};

constexpr SurfaceEntry kAngulon21[] = {
    {50, 15, 0.4f},   {8, 12, 1.2f},   {15, 7.5f, 0.8f}, {9, 6, 1.5f},     {-5, 2, 1.2f},   {0, 1, 0.7f},
    {0, -1, 1.3f},    {11, -2, 0.4f},  {-11, -4.5f, 1},  {-16, -7.5f, 1},  {-9, -12, 1},    {-70, -15, 0.5f},
};
constexpr SurfaceEntry kSummicron35[] = {
    {20, 10, 0.3f}, {32, 8, 0.6f},  {16, 7.5f, 0.4f}, {0, 5, 1},        {10, 4, 0.7f},
    {-10, -3, 1},   {-32, -5, 0.8f}, {-14, -7, 1},    {-60, -7, 1.2f}, {-25, -9, 1},
};
constexpr SurfaceEntry kSummilux50[] = {
    {32, 17, 1},   {66, 13.5f, 1}, {17, 11.5f, 0.7f}, {27, 7, 1},      {100, 6, 0.4f},  {13, 4, 1},
    {-13, -4, 0.6f}, {-65, -5, 1},  {-20, -7, 1},     {52, -8, 0.5f},  {-12, -12, 1},  {-38, -13, 1},
};
constexpr SurfaceEntry kTeleElmar135[] = {
    {22, 19, 1}, {0, 15.5f, 1}, {30, 14, 0.3f}, {16, 13, 1}, {-37, 9, 1}, {14, 2, 1}, {14, -6, 1}, {14, -7.5f, 0.4f},
};

LensPrescription Prescription(std::span<const SurfaceEntry> entries) {
  LensPrescription lens;
  lens.count = static_cast<int>(entries.size());
  for (int i = 0; i < lens.count; ++i) lens.surfaces[i] = {entries[i].radius, entries[i].z, 1.0f, entries[i].scale};
  return lens;
}

// A root counts as negative when its sign bit is set, unless it is -0.
bool Negative(double t) { return std::signbit(t) && t != 0.0; }

// The scale of surface i of n: from the max scale up by (max - min).
float GhostScale(const LensPrescription& lens, int i, const GhostParams& p) {
  const int n = lens.count;
  const float grow = n > 1 ? (p.max_scale - p.min_scale) * static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
  return (p.max_scale + grow) * lens.surfaces[i].scale;
}

// A fan triangle: the centroid, then two neighbouring vertices of the ghost;
// the edge from vertex 1 to vertex 2 is the ghost's own, unless the clip to
// the image made it.
struct Triangle {
  std::array<fx::PolyVertex, 3> v;
  bool boosted;
};

// Adds one supersampled row y of a triangle, columns whose centres lie in
// [left, right], to the planes, `times` fold.
void DrawSpan(const GhostPlanes& planes, const Ghost& g, const Triangle& t, int x_high, int times, int y, float left,
              float right) {
  const int x0 = std::max(fx::TruncToInt(std::ceil(left - 0.5f)), 0);
  const int x1 = std::min(fx::TruncToInt(std::floor(right - 0.5f)), x_high);
  if (x0 > x1) return;
  const std::size_t row = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>(planes.width);
  int* red = planes.red + row;
  int* green = planes.green + row;
  int* blue = planes.blue + row;

  const float fy = static_cast<float>(y);
  const float dy = fy - g.centre_y;
  const float span = g.extent - g.radius;
  const bool flat = std::fabs(span) < 1e-6f;  // extent = radius: inside or outside, nothing between
  const fx::PolyVertex e1 = t.v[1];
  const fx::PolyVertex e2 = t.v[2];
  const float ex = e2.x - e1.x;
  const float ey = e2.y - e1.y;
  const float length2 = ex * ex + ey * ey;
  const bool boost = g.edge_boost && t.boosted;

  float a = 0.0f;  // the direction term; kept from the column before at the centre itself
  for (int x = x0; x <= x1; ++x) {
    const float fx_ = static_cast<float>(x);
    const float dx = fx_ - g.centre_x;
    const float d = std::sqrt(dx * dx + dy * dy);
    const float reach = d * g.defocus;
    float u = flat ? (reach <= g.radius ? 0.0f : 1.0f) : (reach - g.radius) / span;
    float w = 1.0f;
    if (d > 0.0f) {
      a = std::max(0.0f, (dx / d) * g.nx + (dy / d) * g.ny);
      w = std::min(1.0f, 2.0f * a * a);
    }
    if (boost) {
      float delta;
      if (length2 < 0.00001f) {
        delta = std::hypot(fx_ - e2.x, fy - e2.y);
      } else {
        const float s = std::clamp(((fx_ - e1.x) * ex + (fy - e1.y) * ey) / length2, 0.0f, 1.0f);
        delta = std::hypot(fx_ - (e1.x + s * ex), fy - (e1.y + s * ey));
      }
      u -= a * std::max(0.0f, (10.0f - std::fabs(delta - 10.0f)) * 0.03333333333333333f);
    }
    u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;  // NaN (an endless defocus at the centre) counts as 0
    const float k = 1.0f - u * u * (3.0f - 2.0f * u);
    const float mw = static_cast<float>(g.max) * w;
    const float rest = 1.0f - w;
    const int px = x / 2;
    red[px] += times * static_cast<int>(k * (static_cast<float>(g.red) * rest + mw));
    green[px] += times * static_cast<int>(k * (static_cast<float>(g.green) * rest + mw));
    blue[px] += times * static_cast<int>(k * (static_cast<float>(g.blue) * rest + mw));
  }
}

// A plane entry collects four supersamples of each of at most 12 ghosts; a
// supersample lies in at most every triangle of a clipped ghost (at its
// centroid).
constexpr long long kWorstPlane = 12LL * 4 * fx::kPolygonCapacity * 3 * kMaxLevel;
static_assert(kWorstPlane < 2147483647LL, "the planes must hold the brightest pile of ghosts");

}  // namespace

std::array<LensPrescription, kLensCount> BuiltInLenses() {
  return {Prescription(kAngulon21), Prescription(kSummicron35), Prescription(kSummilux50),
          Prescription(kTeleElmar135)};
}

void NormaliseLens(LensPrescription& lens) {
  if (lens.count < 2) return;
  const float first = lens.surfaces[0].z;
  const float last = lens.surfaces[lens.count - 1].z;
  const float centre = (first + last) / 2.0f;
  const float s = 2.0f / (first - last);
  for (int i = 0; i < lens.count; ++i) {
    LensSurface& surface = lens.surfaces[i];
    surface.z = s * (surface.z - centre);
    surface.radius = s * surface.radius;
  }
}

int SelectLens(double combo) {
  const int entry = fx::TruncToInt(combo + 0.5);
  return entry == 0 || entry == 2 || entry == 3 ? entry : 1;
}

bool IntersectSurface(const LensPrescription& lens, int i, const Vec3& o, const Vec3& d, Vec3& hit) {
  if (i < 0 || i >= lens.count) return false;
  const double radius = lens.surfaces[i].radius;
  const double z = lens.surfaces[i].z;
  double t;
  double zc = 0.0;
  if (radius == 0.0) {
    if (std::fabs(d.z) < 0.00001) return false;
    t = -(o.z - z) / d.z;
    if (t < 0.0) return false;
  } else {
    zc = z - radius;
    const double oz = o.z - zc;
    const double b = 2.0 * (o.x * d.x + o.y * d.y + oz * d.z);
    const double c = o.x * o.x + o.y * o.y + oz * oz - radius * radius;
    const double disc = b * b - 4.0 * c;
    if (disc < 0.0) return false;
    const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
    const double r = c / q;
    if (std::isnan(q) || std::isnan(r)) return false;  // tangent at the ray's start
    if (Negative(q) && Negative(r)) return false;
    if (Negative(r)) {
      t = q;
    } else if (Negative(q)) {
      t = r;
    } else {
      t = std::min(q, r);
    }
  }
  hit = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
  if (radius != 0.0 && (hit.z - zc) / std::fabs(radius) * radius < 0.0) return false;
  return true;
}

bool TraceGhost(const LensPrescription& lens, int i, const GhostParams& p, Ghost& ghost) {
  if (i < 0 || i >= lens.count) return false;
  const double dx = static_cast<double>(p.dest_x) - p.source_x;
  const double dy = static_cast<double>(p.dest_y) - p.source_y;
  const double l = std::sqrt(dx * dx + dy * dy + 4.0);
  const Vec3 dir{dx / l, dy / l, -2.0 / l};
  const double size = static_cast<double>(p.source_radius) * GhostScale(lens, i, p);
  const int sides = std::clamp(p.sides, 3, 80);

  Vec3 centre;
  if (!IntersectSurface(lens, i, {p.source_x, p.source_y, 1.0}, dir, centre)) return false;
  fx::PolygonBuffer polygon;
  polygon.count = sides;
  double extent = 0.0;
  const double step = 6.283185 / sides;
  for (int j = 0; j < sides; ++j) {
    const double angle = j * step;
    const Vec3 start{size * std::cos(angle) + p.source_x, size * std::sin(angle) + p.source_y, 1.0};
    Vec3 hit;
    if (!IntersectSurface(lens, i, start, dir, hit)) return false;
    polygon.v[j] = {static_cast<float>(hit.x), static_cast<float>(hit.y)};
    extent = std::max(extent, std::hypot(hit.x - centre.x, hit.y - centre.y));
  }
  // A point far outside (or not a number) sends the rays nowhere useful.
  constexpr double kFar = 1e6;
  if (!(std::fabs(centre.x) < kFar && std::fabs(centre.y) < kFar && extent < kFar)) return false;
  for (int j = 0; j < sides; ++j) {
    if (!(std::fabs(polygon.v[j].x) < kFar && std::fabs(polygon.v[j].y) < kFar)) return false;
  }
  ghost.polygon = polygon;
  ghost.centre_x = static_cast<float>(centre.x);
  ghost.centre_y = static_cast<float>(centre.y);
  ghost.nx = static_cast<float>(-dir.x);
  ghost.ny = static_cast<float>(-dir.y);
  ghost.radius = p.source_radius;
  ghost.extent = static_cast<float>(extent);
  return true;
}

int GhostHue(int i, int n, const GhostParams& p) {
  if (p.colour_override) return n > 1 ? p.start_hue + (p.end_hue - p.start_hue) * i / (n - 1) : p.start_hue;
  return fx::TruncToInt((i % 10) * 33.15 + i * 25) & 255;
}

void DrawGhost(const GhostPlanes& planes, const Ghost& traced, int i, int n, const GhostParams& p, int first, int end,
               const std::function<bool()>& aborted) {
  if (aborted()) return;
  const int w = planes.width;
  const int h = planes.height;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float mean = static_cast<float>((static_cast<double>(w) + h) / 2.0);

  Ghost g = traced;
  for (int j = 0; j < g.polygon.count; ++j) {
    g.polygon.v[j] = {(g.polygon.v[j].x + 1.0f) * fw, (g.polygon.v[j].y + 1.0f) * fh};
  }
  g.centre_x = (g.centre_x + 1.0f) * fw;
  g.centre_y = (g.centre_y + 1.0f) * fh;
  g.radius *= mean;
  g.extent *= mean;

  int r, gr, b;
  const int saturation = std::clamp(fx::TruncToInt(p.saturation * 255.0), 0, 255);
  fx::HsvToRgb(GhostHue(i, n, p), saturation, 255, r, gr, b);
  // Brightness falls as the ghost grows beyond the source.
  const double share = g.extent > g.radius ? static_cast<double>(g.radius) / g.extent : 1.0;
  const double o = static_cast<double>(p.brightness) * share * 2.0;
  const auto level = [o](int c) { return std::clamp(fx::TruncToInt(o * c), 0, kMaxLevel); };
  g.red = level(r);
  g.green = level(gr);
  g.blue = level(b);
  g.max = std::max({g.red, g.green, g.blue});
  g.defocus = p.defocus;
  g.edge_boost = p.edge_boost;

  // Clipped to the whole image, whatever the band, so that every band fans
  // the same polygon from the same centroid.
  const float x_high = 2.0f * fw - 1.0f;
  const float y_high = 2.0f * fh;
  if (!fx::ClipToRect(g.polygon, {0.0f, x_high, 0.0f, y_high})) return;
  const int count = g.polygon.count;
  fx::PolyVertex centroid{0.0f, 0.0f};
  for (int j = 0; j < count; ++j) {
    centroid.x += g.polygon.v[j].x;
    centroid.y += g.polygon.v[j].y;
  }
  centroid.x /= static_cast<float>(count);
  centroid.y /= static_cast<float>(count);

  // An edge along the image's border is the clip's, not the ghost's: it
  // gets no boost.
  const auto along = [](float a, float b, float at) {
    return std::fabs(b - a) < 0.0001f && (std::fabs(a - at) < 0.0001f);
  };
  const int row_low = 2 * first;
  const int row_high = 2 * end - 1;
  // Each triangle counts three times over.
  constexpr int kTimes = 3;
  bool stopped = aborted();
  const auto stop = [&] { return stopped = stopped || aborted(); };
  for (int j = 0; j < count && !stopped; ++j) {
    const fx::PolyVertex v1 = g.polygon.v[j];
    const fx::PolyVertex v2 = g.polygon.v[(j + 1) % count];
    const bool cut = along(v1.y, v2.y, 0.0f) || along(v1.y, v2.y, y_high) || along(v1.x, v2.x, 0.0f) ||
                     along(v1.x, v2.x, x_high);
    const Triangle t{{centroid, v1, v2}, !cut};
    // A triangle wholly above the band draws none of its rows.
    if (std::max({centroid.y, v1.y, v2.y}) < static_cast<float>(row_low)) continue;
    fx::FillPolygon(
        t.v, row_low, row_high, fx::kFillMaxVertices,
        [&](int y, float left, float right) {
          DrawSpan(planes, g, t, static_cast<int>(x_high), kTimes, y, left, right);
        },
        stop);
  }
}

}  // namespace glint
