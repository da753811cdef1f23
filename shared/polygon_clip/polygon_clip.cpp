/*
 * Rejects, clips and measures convex polygons held in fixed-size buffers. ClipToRect counts the
 * vertices beyond each side once, rejects on those counts, then runs ClipHalfPlane for the sides
 * that need it, alternating between the caller's buffer and a scratch one. Loops take their bound
 * from VertexCount, which keeps them within the array.
 */
#include "shared/polygon_clip/polygon_clip.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fx {
namespace {

int VertexCount(const PolygonBuffer& p) { return std::clamp(p.count, 0, kPolygonCapacity); }

// Vertices beyond the left, right, top and bottom sides, in that order.
std::array<int, 4> CountBeyond(const PolygonBuffer& p, const ClipRect& r) {
  std::array<int, 4> beyond{};
  for (int i = 0; i < VertexCount(p); ++i) {
    const PolyVertex& q = p.v[i];
    beyond[0] += q.x < r.x0;
    beyond[1] += q.x > r.x1;
    beyond[2] += q.y < r.y0;
    beyond[3] += q.y > r.y1;
  }
  return beyond;
}

// With n = 0 the zero counts equal n, so an empty polygon is outside.
bool AllBeyondOneSide(const std::array<int, 4>& beyond, int n) {
  return std::find(beyond.begin(), beyond.end(), n) != beyond.end();
}

}  // namespace

bool OutsideRect(const PolygonBuffer& p, const ClipRect& r) {
  return AllBeyondOneSide(CountBeyond(p, r), VertexCount(p));
}

bool ClipToRect(PolygonBuffer& p, const ClipRect& r) {
  const int n = p.count = VertexCount(p);
  const std::array<int, 4> beyond = CountBeyond(p, r);
  if (n == 0 || AllBeyondOneSide(beyond, n)) {
    p.count = 0;
    return false;
  }
  struct Side {
    int axis;
    float sign;
    float limit;
  };
  // Lower sides are negated to fit the form sign * coordinate <= limit: x >= x0 becomes -x <= -x0.
  const std::array<Side, 4> sides{{{0, -1.0f, -r.x0}, {0, 1.0f, r.x1}, {1, -1.0f, -r.y0}, {1, 1.0f, r.y1}}};
  PolygonBuffer scratch;
  PolygonBuffer* src = &p;
  PolygonBuffer* dst = &scratch;
  for (int s = 0; s < 4; ++s) {
    // The counts taken before clipping still serve: new vertices lie between existing ones, so
    // they cross no further side.
    if (beyond[s] == 0) continue;
    ClipHalfPlane(*src, *dst, sides[s].axis, sides[s].sign, sides[s].limit);
    if (dst->count == 0) {
      p.count = 0;
      return false;
    }
    std::swap(src, dst);
  }
  // After an odd number of clips the result is in scratch.
  if (src != &p) {
    p.count = src->count;
    std::copy_n(src->v.begin(), src->count, p.v.begin());
  }
  return true;
}

void ClipHalfPlane(const PolygonBuffer& in, PolygonBuffer& out, int axis, float sign, float limit) {
  out.count = 0;
  const int n = VertexCount(in);
  if (n == 0) return;
  auto coord = [axis](const PolyVertex& q) { return axis == 0 ? q.x : q.y; };
  auto append = [&out](PolyVertex q) {
    if (out.count < kPolygonCapacity) out.v[out.count++] = q;
  };
  PolyVertex prev = in.v[n - 1];
  float d = sign * coord(prev) - limit;
  for (int i = 0; i < n; ++i) {
    const PolyVertex cur = in.v[i];
    const float c = sign * coord(cur) - limit;
    if ((d > 0) != (c > 0)) {
      // d - c cannot be 0 here: exactly one of d and c is above 0.
      const float t = d / (d - c);
      // From x = 0 to x = 2 with limit 0.5, d = -0.5 and c = 1.5, so t = 0.25 and the new x is
      // 0.5.
      append({prev.x + t * (cur.x - prev.x), prev.y + t * (cur.y - prev.y)});
    }
    if (c <= 0) append(cur);
    prev = cur;
    d = c;
  }
}

float PolygonArea(const PolygonBuffer& p) {
  const int n = VertexCount(p);
  if (n == 0) return 0.0f;
  double s = 0.0;
  PolyVertex prev = p.v[n - 1];
  for (int i = 0; i < n; ++i) {
    const PolyVertex& q = p.v[i];
    // Adds up to twice the signed area; the sign follows the direction of the vertices, hence the
    // fabs below.
    s += (double(prev.y) + q.y) * (double(prev.x) - q.x);
    prev = q;
  }
  return static_cast<float>(std::fabs(s) / 2.0);
}

}  // namespace fx
