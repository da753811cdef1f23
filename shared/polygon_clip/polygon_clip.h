// Convex polygon helpers: rejection against a rectangle, clipping to a
// rectangle by half-planes (Sutherland-Hodgman) and the shoelace area.
#pragma once

#include <array>

namespace fx {

struct PolyVertex {
  float x;
  float y;
};

// Room for a convex polygon of up to kPolygonCapacity - 4 vertices clipped by
// the four sides of a rectangle: each side adds at most one vertex. Clipping
// never writes past the capacity; a polygon that would outgrow it (only a
// non-convex or oversized one can) is cut at the capacity.
inline constexpr int kPolygonCapacity = 96;

struct PolygonBuffer {
  int count = 0;
  std::array<PolyVertex, kPolygonCapacity> v{};
};

// Axis-aligned rectangle, sides included.
struct ClipRect {
  float x0;
  float x1;
  float y0;
  float y1;
};

// True when every vertex lies beyond one and the same side of r (x < x0,
// x > x1, y < y0 or y > y1), so that the polygon cannot overlap r. An empty
// polygon is outside.
bool OutsideRect(const PolygonBuffer& p, const ClipRect& r);

// Clips p in place to r, left, right, top, bottom, visiting only the sides
// that some vertex lies beyond. Returns false (and count 0) when nothing is
// left.
bool ClipToRect(PolygonBuffer& p, const ClipRect& r);

// Keeps the part of `in` where sign * coordinate(axis) <= limit (axis 0 = x,
// 1 = y) and writes it to `out`, which must not be `in`.
void ClipHalfPlane(const PolygonBuffer& in, PolygonBuffer& out, int axis, float sign, float limit);

// Area enclosed by the polygon, whichever way round it runs; 0 when empty.
float PolygonArea(const PolygonBuffer& p);

}  // namespace fx
