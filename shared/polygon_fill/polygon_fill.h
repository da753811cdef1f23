// Scan conversion of a convex polygon into one horizontal span per pixel row,
// sampled at row centres (row y meets the edges at height y + 0.5). The
// caller's span routine does the drawing; it is inlined into the fill.
#pragma once

#include <cmath>
#include <span>

#include "shared/polygon_clip/polygon_clip.h"

namespace fx {

// The lens ghosts fill polygons of up to 90 vertices; the kaleidoscope and
// the light beams only clipped triangles and quadrilaterals, up to 10.
inline constexpr int kFillMaxVertices = 90;
inline constexpr int kFillMaxClippedVertices = 10;

// Polygons with a coordinate beyond this (or not finite) are not drawn: rows
// that far out lose their fraction in a float, and it bounds the rows walked.
inline constexpr float kFillCoordinateLimit = 16777216.0f;

// Calls span(y, left, right) for every row y in [yLow, yHigh] whose centre
// lies between the top and the bottom vertex, from top to bottom, with
// left <= right (not clipped in x, but finite and within twice the coordinate
// limit). Rows outside [yLow, yHigh] still step the edges, so a band sees
// exactly the spans of the whole fill; the fill ends after yHigh. Draws
// nothing for fewer than 3 or more than maxVertices vertices. aborted() is
// asked before each row up to yHigh and ends the fill when it returns true. The vertices may run either way round.
template <typename SpanFn, typename AbortFn>
void FillPolygon(std::span<const PolyVertex> v, int yLow, int yHigh, int maxVertices, SpanFn&& span,
                 AbortFn&& aborted) {
  const int n = static_cast<int>(v.size());
  if (n < 3 || n > maxVertices) return;
  int top = 0;
  for (int i = 0; i < n; ++i) {
    if (!(std::fabs(v[i].x) <= kFillCoordinateLimit && std::fabs(v[i].y) <= kFillCoordinateLimit)) return;
    if (v[i].y < v[top].y) top = i;
  }

  // One edge walk: the current vertex, its end row, x at the current row
  // and the step per row.
  struct Edge {
    int vertex;
    int endRow;
    float x = 0.0f;
    float slope = 0.0f;
  };
  int y = static_cast<int>(std::ceil(v[top].y - 0.5));
  Edge left{top, y - 1};
  Edge right{top, y - 1};
  int remaining = n;
  // Moves an edge on to the next vertex in direction step. The left edge
  // treats a height under 1e-5 as 1, the right edge only a height of 0.
  const auto advance = [&](Edge& e, int step, bool nearFlatIsFlat) {
    --remaining;
    const PolyVertex& c = v[e.vertex];
    e.vertex = (e.vertex + step + n) % n;
    const PolyVertex& m = v[e.vertex];
    float dy = m.y - c.y;
    if (nearFlatIsFlat ? std::fabs(dy) < 0.00001f : dy == 0.0f) dy = 1.0f;
    e.slope = (m.x - c.x) * (1.0f / dy);
    e.x = static_cast<float>((y - static_cast<double>(c.y) + 0.5) * e.slope + c.x);
    e.endRow = static_cast<int>(std::floor(m.y + 0.5));
  };
  constexpr float kSpanLimit = 2.0f * kFillCoordinateLimit;
  const auto bounded = [](float x) { return x < -kSpanLimit ? -kSpanLimit : (x > kSpanLimit ? kSpanLimit : x); };

  while (remaining >= 1) {
    while (y >= left.endRow && remaining >= 1) advance(left, -1, true);
    while (y >= right.endRow && remaining >= 1) advance(right, 1, false);
    if (y >= left.endRow) continue;
    while (y < right.endRow) {
      if (y > yHigh) return;  // no row below the range draws
      if (aborted()) return;
      if (y >= yLow && y <= yHigh) {
        if (left.x < right.x) {
          span(y, bounded(left.x), bounded(right.x));
        } else {
          span(y, bounded(right.x), bounded(left.x));
        }
      }
      left.x += left.slope;
      ++y;
      right.x += right.slope;
      if (y >= left.endRow) break;
    }
  }
}

template <typename SpanFn>
void FillPolygon(std::span<const PolyVertex> v, int yLow, int yHigh, int maxVertices, SpanFn&& span) {
  FillPolygon(v, yLow, yHigh, maxVertices, span, [] { return false; });
}

// The vertices of a clipped polygon buffer.
inline std::span<const PolyVertex> Vertices(const PolygonBuffer& p) { return {p.v.data(), static_cast<size_t>(p.count)}; }

}  // namespace fx
