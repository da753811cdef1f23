/*
 * Turns pairs of curves into line pairs and uses them to find where an output point comes from.
 * BuildLinePairs runs PairCurves on each source curve with a partner: both curves are flattened,
 * matched vertex by vertex, thinned and cut into segments. PrepareLinePairs must then fill in the
 * derived values, since VoteOf divides by them. WarpedPosition and MixValue average the votes of
 * the whole list for one point. Failed allocations are thrown inside and come out as false or
 * null.
 */
#include "warp/meshwarp/line_pairs.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "warp/meshwarp/curve_pairs.h"

namespace meshwarp {

namespace {

double Distance(Point2d a, Point2d b) { return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)); }

Point2d Lerp(Point2d a, Point2d b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

bool Within(Point2d p) { return std::fabs(p.x) <= kCoordinateLimit && std::fabs(p.y) <= kCoordinateLimit; }

// A slider value a pair can use: anything that is not a number counts as 0.
float Usable(float v) { return std::isfinite(v) ? v : 0.0f; }

// The anchors of the flattened curve, each kept when it lies more than
// kDuplicateVertexDistance (L1) from the vertex kept before it; none when a
// kept vertex is not a number or lies beyond kCoordinateLimit. Throws
// std::bad_alloc.
std::vector<Point2d> PolylineOf(const Curve& curve) {
  CurvePtr flat = FlattenCurve(curve, kFlatnessTolerance, kLinePairFlattenLimit);
  if (!flat) throw std::bad_alloc();
  std::vector<Point2d> out;
  // Flattened curves keep the layout of anchor, handle, handle, so every third point is a vertex.
  out.reserve(static_cast<std::size_t>(flat->count() / 3 + 1));
  for (int a = 0; a < flat->count() && out.size() < kPolylineVertexLimit; a += 3) {
    const Point2d p{flat->points[a].x, flat->points[a].y};
    if (!out.empty() && !(std::fabs(p.x - out.back().x) + std::fabs(p.y - out.back().y) > kDuplicateVertexDistance))
      continue;  // a vertex that is not a number is dropped here, past the first
    // A first vertex that is not a number fails this comparison too, and the whole polyline is
    // given up.
    if (!Within(p)) return {};
    out.push_back(p);
  }
  return out;
}

// Running length at each vertex over the total, the last exactly 1; empty
// when the polyline has no length.
std::vector<double> Fractions(const std::vector<Point2d>& p) {
  std::vector<double> f(p.size(), 0.0);
  double run = 0;
  // Segments of length 1 and 3 give the fractions 0, 0.25 and 1.
  for (std::size_t k = 1; k < p.size(); ++k) f[k] = run += Distance(p[k - 1], p[k]);
  if (!(run > 0)) return {};
  for (double& v : f) v /= run;
  f.back() = 1.0;
  return f;
}

// The point at fraction t on segment k-1 .. k of a polyline.
Point2d At(const std::vector<Point2d>& p, const std::vector<double>& f, std::size_t k, double t) {
  // Vertices with equal fractions have no span; the earlier vertex is taken instead of dividing by
  // zero.
  const double span = f[k] - f[k - 1];
  return Lerp(p[k - 1], p[k], span > 0 ? (t - f[k - 1]) / span : 0.0);
}

}  // namespace

MatchedPolylines MatchPolylines(const std::vector<Point2d>& s, const std::vector<Point2d>& d) {
  MatchedPolylines m;
  if (s.size() < 2 || d.size() < 2) return m;
  const std::vector<double> fs = Fractions(s);
  const std::vector<double> fd = Fractions(d);
  if (fs.empty() || fd.empty()) return m;
  m.s.reserve(s.size() + d.size());
  m.d.reserve(s.size() + d.size());
  m.s.push_back(s.front());
  m.d.push_back(d.front());
  const std::size_t sLast = s.size() - 1;
  const std::size_t dLast = d.size() - 1;
  std::size_t i = 1;
  std::size_t k = 1;
  // The inner vertices of both in the order of their fractions; the last
  // vertices (fraction 1) close both.
  while (i < sLast || k < dLast) {
    // With inner fractions 0.5 in s and 0.25 in d, the first turn takes d's vertex and the point
    // halfway along s's first segment. The second takes s's vertex and the point (0.5 - 0.25) /
    // 0.75 = 1/3 along d's last segment. Both results end up with 4 vertices.
    if (k == dLast || (i < sLast && fs[i] < fd[k])) {
      m.s.push_back(s[i]);
      m.d.push_back(At(d, fd, k, fs[i]));
      ++i;
    } else if (i == sLast || fd[k] < fs[i]) {
      m.s.push_back(At(s, fs, i, fd[k]));
      m.d.push_back(d[k]);
      ++k;
    } else {
      // Equal fractions make one matched vertex, not two with a segment of no length between them.
      m.s.push_back(s[i++]);
      m.d.push_back(d[k++]);
    }
  }
  m.s.push_back(s.back());
  m.d.push_back(d.back());
  return m;
}

std::vector<int> ThinPolyline(const std::vector<int>& kept, const std::vector<Point2d>& by, double minLength) {
  std::vector<int> out;
  if (kept.empty()) return out;
  out.reserve(kept.size());
  out.push_back(kept.front());
  double sum = 0;
  for (std::size_t k = 1; k < kept.size(); ++k) {
    sum += Distance(by[static_cast<std::size_t>(kept[k - 1])], by[static_cast<std::size_t>(kept[k])]);
    // For a minimum of 2 and segments 1, 1.5 and 1, vertex 2 is kept at length 2.5. The remaining
    // 1 is too short, so that entry moves to vertex 3 and the result is 0, 3.
    if (sum > minLength) {
      out.push_back(kept[k]);
      sum = 0;
    }
  }
  // When nothing but the first vertex was kept, that entry is the one moved, and a single index
  // makes no segment.
  if (sum > 0) out.back() = kept.back();
  return out;
}

bool PairCurves(LinePairList& list, const Curve& s, const Curve& d, const ShapeState& state, int direction) {
  if (s.count() < 2 || d.count() < 2) return true;
  try {
    const MatchedPolylines m = MatchPolylines(PolylineOf(s), PolylineOf(d));
    if (m.s.size() < 2) return true;
    const std::size_t k = static_cast<std::size_t>(std::clamp(s.group, 0, kGroupCount - 1));
    const double move = Usable(state.groupMove[k]);
    std::vector<Point2d> between(m.s.size());
    for (std::size_t j = 0; j < m.s.size(); ++j) {
      // A move of 0 gives the source shape, 1 the destination shape, and 0.25 a quarter of the
      // way.
      between[j] = {m.s[j].x + move * (m.d[j].x - m.s[j].x), m.s[j].y + move * (m.d[j].y - m.s[j].y)};
    }
    const std::vector<Point2d>& sampling = direction == kDestToSource ? m.d : m.s;

    std::vector<int> all(m.s.size());
    for (std::size_t j = 0; j < all.size(); ++j) all[j] = static_cast<int>(j);
    const double minLength = state.minSegmentLength;
    // Both passes work on indices into the matched polylines, so an index that survives names the
    // same vertex in `sampling` and in `between`.
    const std::vector<int> kept = ThinPolyline(ThinPolyline(all, sampling, minLength), between, minLength);

    const auto flip = [](Point2d p) { return Point2d{p.x, 1.0 - p.y}; };
    // The room is taken before the first pair is added, so running out of memory leaves the list
    // as it was.
    list.pairs.reserve(list.pairs.size() + kept.size());
    for (std::size_t j = 1; j < kept.size(); ++j) {
      const auto a = static_cast<std::size_t>(kept[j - 1]);
      const auto b = static_cast<std::size_t>(kept[j]);
      LinePair pair;
      pair.sampleP = flip(sampling[a]);
      pair.sampleQ = flip(sampling[b]);
      pair.outputP = flip(between[a]);
      pair.outputQ = flip(between[b]);
      pair.mix = Usable(state.groupMix[k]);
      pair.width = Usable(state.groupWidth[k]);
      pair.number = static_cast<int>(list.pairs.size()) + 1;
      // Pairs are appended here, and BuildLinePairs turns the finished list over, so the highest
      // number comes first there.
      list.pairs.push_back(pair);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::unique_ptr<LinePairList> BuildLinePairs(const ShapeState& state, int direction) {
  std::unique_ptr<LinePairList> list(new (std::nothrow) LinePairList);
  if (!list) return nullptr;
  const CurveSets& working = state.working();
  for (const Curve& s : working.source) {
    const Curve* d = FindPartner(working.dest, s);
    if (d && !PairCurves(*list, s, *d, state, direction)) return nullptr;
  }
  // Each pair went to the front of the list: the last made comes first.
  std::reverse(list->pairs.begin(), list->pairs.end());
  return list;
}

bool PrepareLinePairs(LinePairList& list, const std::function<bool()>& aborted) {
  for (LinePair& p : list.pairs) {
    // Asked before each pair; after an abort the rest of the list still has its old derived
    // values.
    if (aborted()) return false;
    p.dx = p.outputQ.x - p.outputP.x;
    p.dy = p.outputQ.y - p.outputP.y;
    // The floor keeps the divisions in VoteOf finite for a segment of no length; `length` comes
    // from the floored value.
    p.lengthSquared = std::max(p.dx * p.dx + p.dy * p.dy, 1e-9);
    p.length = std::sqrt(p.lengthSquared);
    p.sdx = p.sampleQ.x - p.sampleP.x;
    p.sdy = p.sampleQ.y - p.sampleP.y;
    p.sampleLength = std::max(std::sqrt(p.sdx * p.sdx + p.sdy * p.sdy), 1e-9);
    p.nx = p.sdy / p.sampleLength;
    p.ny = -p.sdx / p.sampleLength;
  }
  return true;
}

// The signs of v and the unit perpendicular go together: for equal segments the point maps to
// itself. With P = (0, 0), Q = (2, 0) and the point (1, 0.5), u is 0.5, v is -0.5 and the
// perpendicular (0, -1), which gives (1, 0.5) again.
PairVote VoteOf(const LinePair& p, double x, double y) {
  const double ex = x - p.outputP.x;
  const double ey = y - p.outputP.y;
  const double u = (ex * p.dx + ey * p.dy) / p.lengthSquared;
  const double v = (ex * p.dy - ey * p.dx) / p.length;
  double distance;
  if (u < 0) {
    distance = std::sqrt(ex * ex + ey * ey);
  } else if (u > 1) {
    const double fx = x - p.outputQ.x;
    const double fy = y - p.outputQ.y;
    distance = std::sqrt(fx * fx + fy * fy);
  } else {
    distance = std::fabs(v);
  }
  // Points within the line width count as lying on the segment and get the largest weight, (1 /
  // 0.00001)^3 = 1e15.
  const double d = std::max(distance - p.width, 0.0);
  const double r = 1.0 / (d + 0.00001);
  return {r * r * r, p.sampleP.x + u * p.sdx + v * p.nx, p.sampleP.y + u * p.sdy + v * p.ny};
}

Point2d WarpedPosition(const LinePairList& list, double x, double y) {
  double sum = 0, sx = 0, sy = 0;
  for (const LinePair& p : list.pairs) {
    const PairVote vote = VoteOf(p, x, y);
    sum += vote.weight;
    sx += vote.weight * (vote.x - x);
    sy += vote.weight * (vote.y - y);
  }
  // An empty list has sum 0 and leaves the point in place. The negated test also catches a sum
  // that is not a number.
  if (!(sum >= 1e-9)) return {x, y};
  return {x + sx / sum, y + sy / sum};
}

double MixValue(const LinePairList& list, double x, double y) {
  double sum = 0, mix = 0;
  for (const LinePair& p : list.pairs) {
    const double w = VoteOf(p, x, y).weight;
    sum += w;
    mix += w * p.mix;
  }
  // A single pair falls below this limit at a distance of about 46 image sizes.
  return sum >= 0.00001 ? mix / sum : 0.0;
}

}  // namespace meshwarp
