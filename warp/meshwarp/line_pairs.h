// Feature lines of the warp: every curve pair flattened into two matching
// polylines, and each pair of matching segments a LinePair, whose sampling
// segment P'Q' lies on the image that is warped and whose output segment PQ
// on the shape the output takes. A point X of the output takes its source
// position as the mean of what every LinePair says, weighted by closeness to
// the output segments:
//   u = (X - P).(Q - P) / |Q - P|^2,  v = (X - P) x (Q - P) / |Q - P|,
//   X' = P' + u (Q' - P') + v n',  n' the unit perpendicular of Q' - P',
//   w = (1 / (d + 0.00001))^3, d the distance of X from the segment PQ less
//   the group's line width (not below 0).
// Coordinates are image fractions with y down (row order); the curves' y up
// is turned over when the pairs are made.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

// Direction of a warp: the source moved toward the destination shape, the
// destination toward the source shape, or both to the shape in between.
enum WarpDirection : int { kSourceToDest = 0, kDestToSource = 1, kMorph = 2 };

// Flattening of a curve for its polyline, and how close its vertices may be
// (L1, to the vertex kept before) and how many it keeps.
constexpr int kPolylineVertexLimit = 10240;
constexpr double kDuplicateVertexDistance = 1.0 / 14400.0;
// Segments are thinned to at least this length (image fractions).
constexpr float kMinSegmentLength = 1.0f / 7200.0f;
// A curve pair with a vertex farther out than this (image sizes) makes no
// line pairs, so that no weight or position overflows.
constexpr double kCoordinateLimit = 1e6;

struct Point2d {
  double x = 0;
  double y = 0;
};

struct LinePair {
  int number = 0;       // the list's count when it was added
  Point2d sampleP, sampleQ;  // P', Q': on the image that is warped
  Point2d outputP, outputQ;  // P, Q: on the output shape
  float mix = 0;        // M of the pair's group
  float width = 0;      // W of the pair's group, image fractions

  // Set by PrepareLinePairs.
  double dx = 0, dy = 0;            // Q - P
  double lengthSquared = 1e-9;      // |Q - P|^2, at least 1e-9
  double length = 0;                // |Q - P|
  double sdx = 0, sdy = 0;          // Q' - P'
  double sampleLength = 1e-9;       // |Q' - P'|, at least 1e-9
  double nx = 0, ny = 0;            // n' = (Q' - P').y, -(Q' - P').x over |Q' - P'|
};

// The pairs in list order: the pair added last comes first.
struct LinePairList {
  std::vector<LinePair> pairs;
};

// The line pairs of every working source curve that has a partner in the
// working destination list, made for `direction` with the group settings of
// the state (G, M, W and the minimum segment length). Null when memory ran
// out on the way.
std::unique_ptr<LinePairList> BuildLinePairs(const ShapeState& state, int direction);

// Adds the line pairs of the source curve s and its partner d at the front
// of the list: nothing when either curve has fewer than 2 points, a polyline
// has no length or reaches beyond kCoordinateLimit. False when memory ran out.
bool PairCurves(LinePairList& list, const Curve& s, const Curve& d, const ShapeState& state, int direction);

// The matching polylines of two polylines (vertices with their arc-length
// fractions merged, each vertex of one matched with the point at its
// fraction on the other); empty when either has no length. Throws
// std::bad_alloc.
struct MatchedPolylines {
  std::vector<Point2d> s;
  std::vector<Point2d> d;
};
MatchedPolylines MatchPolylines(const std::vector<Point2d>& s, const std::vector<Point2d>& d);

// The vertex indices of a polyline thinned by the lengths of `by` (with the
// same count of vertices) among the indices `kept`: a vertex is kept when the
// length walked since the last kept one exceeds minLength; a remainder moves
// the last kept vertex to the end. The first vertex is always kept. Throws
// std::bad_alloc.
std::vector<int> ThinPolyline(const std::vector<int>& kept, const std::vector<Point2d>& by, double minLength);

// Precomputes every pair's constants until `aborted` answers true; false
// when it did.
bool PrepareLinePairs(LinePairList& list, const std::function<bool()>& aborted);

// What one line pair says at the output point (x, y): its weight and the
// source position X'.
struct PairVote {
  double weight;
  double x;
  double y;
};
PairVote VoteOf(const LinePair& pair, double x, double y);

// The source position of the output point (x, y): the weighted mean of the
// votes when their weights add up to at least 1e-9, else the point itself.
Point2d WarpedPosition(const LinePairList& list, double x, double y);

// The mix at the output point: the weighted mean of the pairs' M when the
// weights add up to at least 0.00001, else 0.
double MixValue(const LinePairList& list, double x, double y);

}  // namespace meshwarp
