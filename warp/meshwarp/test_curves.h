// Curves for the tests, and a Bezier evaluator in double as the reference.
#pragma once

#include <cmath>
#include <initializer_list>
#include <utility>

#include "warp/meshwarp/curve.h"

namespace meshwarp::testing {

inline Curve CurveOf(std::initializer_list<Vec2> points) {
  Curve c;
  c.capacity = kNewCurveCapacity;
  for (Vec2 p : points) c.points.push_back({p.x, p.y, kFree});
  return c;
}

inline CurvePtr NewCurveOf(std::initializer_list<Vec2> points, int id, int partnerId, int group = 0) {
  CurvePtr c = std::make_unique<Curve>(CurveOf(points));
  c->id = id;
  c->partnerId = partnerId;
  c->group = group;
  return c;
}

// A straight curve of `segments` segments from (x0, y) to (x1, y), handles on the chord.
inline Curve StraightCurve(int segments, float x0 = 0.0f, float x1 = 1.0f, float y = 0.5f) {
  Curve c;
  c.capacity = kNewCurveCapacity;
  for (int k = 0; k <= 3 * segments; ++k) {
    c.points.push_back({x0 + (x1 - x0) * static_cast<float>(k) / static_cast<float>(3 * segments), y, kFree});
  }
  return c;
}

struct Point2d {
  double x;
  double y;
};

inline Point2d Bernstein(const CurvePoint* s, double t) {
  const double u = 1.0 - t;
  const double b[4] = {u * u * u, 3 * t * u * u, 3 * t * t * u, t * t * t};
  Point2d p{0, 0};
  for (int k = 0; k < 4; ++k) {
    p.x += b[k] * s[k].x;
    p.y += b[k] * s[k].y;
  }
  return p;
}

inline double DistanceTo(const CurvePoint& a, Point2d b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace meshwarp::testing
