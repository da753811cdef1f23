/*
 * Edits, copies, splits, measures and flattens chains of cubic Bezier segments kept in one point
 * array. Anchors sit at indices 0, 3, 6 and so on with two handles between neighbours, so a
 * complete curve has 3k + 1 points, and the index arithmetic throughout rests on that. Flattening,
 * lengths and splitting share one halving step. CurveList is a singly linked list that owns its
 * curves, with CurvePtr carrying ownership in and out. Failed allocations in the curve operations
 * are reported as null, false, -1 or an empty result.
 */
#include "warp/meshwarp/curve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <new>
#include <utility>

namespace meshwarp {

namespace {

// The factors with which new handles are placed along a straight line.
constexpr float kOneThird = 0.3333333f;
constexpr float kTwoThirds = 0.6666666f;
constexpr float kTinyLength = 0.00001f;

// Both bad_alloc and length_error derive from std::exception, so an impossible size is reported
// like a lack of memory, and the vector keeps its contents.
bool TryReserve(std::vector<CurvePoint>& points, std::size_t n) noexcept {
  try {
    points.reserve(n);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TryAssign(std::vector<CurvePoint>& to, std::span<const CurvePoint> from) noexcept {
  try {
    to.assign(from.begin(), from.end());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An empty record of the given group with room for `capacity` points.
CurvePtr MakeRecord(int group, int capacity) {
  CurvePtr c(new (std::nothrow) Curve);
  // A negative capacity turns into a huge size_t, which reserve refuses, so the result is null and
  // the new record is freed.
  if (!c || !TryReserve(c->points, static_cast<std::size_t>(capacity))) return nullptr;
  c->group = group;
  c->capacity = capacity;
  return c;
}

// A record holding the given points, with the curve's group, id -1 and partner -1.
CurvePtr MakePiece(const Curve& like, std::span<const CurvePoint> points) {
  CurvePtr c = MakeRecord(like.group, std::max(like.capacity, static_cast<int>(points.size())));
  if (!c || !TryAssign(c->points, points)) return nullptr;
  c->id = -1;
  return c;
}

// The result is marked kFree whatever the kinds of a and b; t = 0 gives a and t = 1 gives b.
CurvePoint Between(const CurvePoint& a, const CurvePoint& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, kFree};
}

CurvePoint Midpoint(const CurvePoint& a, const CurvePoint& b) {
  return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, kFree};
}

float Distance(const CurvePoint& a, const CurvePoint& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Accepts 1, 4, 7 and so on. An empty curve is refused, since 0 % 3 is 0.
bool IsAnchorLayout(int count) { return count % 3 == 1; }

// De Casteljau at t = 1/2: the seven points of the two halves of segment s[0..3].
void HalveSegment(const CurvePoint* s, CurvePoint* out) {
  const CurvePoint a = Midpoint(s[0], s[1]);
  const CurvePoint b = Midpoint(s[1], s[2]);
  const CurvePoint c = Midpoint(s[2], s[3]);
  const CurvePoint ab = Midpoint(a, b);
  const CurvePoint bc = Midpoint(b, c);
  out[0] = s[0];
  out[1] = a;
  out[2] = ab;
  out[3] = Midpoint(ab, bc);
  out[4] = bc;
  out[5] = c;
  out[6] = s[3];
}

// How far the handles of a segment stand off its chord.
float Flatness(const CurvePoint* s) {
  const float cx = s[3].x - s[0].x;
  const float cy = s[3].y - s[0].y;
  // Each term is a cross product with the chord, so it equals the handle's distance from the chord
  // times the chord's length. A handle 2 off a chord of length 10 adds 20, so tolerances are
  // areas, not distances.
  const float c1 = (s[1].x - s[0].x) * cy - (s[1].y - s[0].y) * cx;
  const float c2 = cx * (s[2].y - s[3].y) - cy * (s[2].x - s[3].x);
  return std::fabs(c1) + std::fabs(c2);
}

// One pass of subdivision: every segment of `in` that is not flat is halved.
// `out` has room for 2 * in.size() + 1 points; returns how many it got, and
// the largest flatness seen.
std::size_t FlattenPass(std::span<const CurvePoint> in, CurvePoint* out, float tolerance, float& worst) {
  std::size_t n = 0;
  worst = 0.0f;
  std::size_t s = 0;
  for (; s + 3 < in.size(); s += 3) {
    const float f = Flatness(&in[s]);
    if (f > worst) worst = f;
    if (f <= tolerance) {
      // Only three of the four points are written, because the closing anchor is also the first
      // point of the next segment, or is copied after the loop.
      out = std::copy(&in[s], &in[s] + 3, out);
      n += 3;
    } else {
      CurvePoint halves[7];
      HalveSegment(&in[s], halves);
      out = std::copy(halves, halves + 6, out);
      n += 6;
    }
  }
  // Copies the final anchor, together with any points that do not complete a segment.
  std::copy(in.begin() + static_cast<std::ptrdiff_t>(s), in.end(), out);
  return n + (in.size() - s);
}

// Passes until every segment is flat or the point count reaches the limit.
// On a failed allocation the points keep the last complete pass and the
// result is false.
bool FlattenPoints(std::vector<CurvePoint>& points, float tolerance, int limit) noexcept {
  std::vector<CurvePoint> next;
  float worst = 0.0f;
  do {
    // The limit is tested before a pass, not after it, so the result may exceed it: a pass can
    // take n points to 2n - 1, as 4 to 7.
    if (static_cast<int>(points.size()) >= limit) break;
    try {
      next.resize(2 * points.size() + 1);
    } catch (const std::exception&) {
      return false;
    }
    // The vector was sized for the worst case because the pass writes through a raw pointer; here
    // it shrinks to the count really written. After the swap the old points serve as the next
    // pass's buffer.
    next.resize(FlattenPass(points, next.data(), tolerance, worst));
    points.swap(next);
  } while (worst > tolerance);
  return true;
}

float PolylineLength(std::span<const CurvePoint> points) {
  float length = 0.0f;
  // Handles are skipped and only anchor-to-anchor chords are added, so the sum comes close to the
  // curve's length only once the segments are flat.
  for (std::size_t a = 3; a < points.size(); a += 3) length += Distance(points[a - 3], points[a]);
  return length;
}

}  // namespace

// ---- CurveList ----

CurveList::CurveList(CurveList&& other) noexcept { swap(*this, other); }

CurveList& CurveList::operator=(CurveList&& other) noexcept {
  // Clearing before the swap leaves the source empty instead of handing it this list's old curves.
  // Without the check a self-move would delete the list's own contents.
  if (this != &other) {
    Clear();
    swap(*this, other);
  }
  return *this;
}

void swap(CurveList& a, CurveList& b) noexcept {
  std::swap(a.head_, b.head_);
  std::swap(a.tail_, b.tail_);
  std::swap(a.size_, b.size_);
}

bool CurveList::Contains(const Curve* c) const {
  for (const Curve* k = head_; k; k = k->next_) {
    if (k == c) return true;
  }
  return false;
}

// The pointer must not be null, as the node is written to at once. In an empty list the new node
// becomes the tail as well.
void CurveList::PushFront(CurvePtr c) {
  Curve* raw = c.release();
  raw->next_ = head_;
  head_ = raw;
  if (!tail_) tail_ = raw;
  ++size_;
}

void CurveList::PushBack(CurvePtr c) {
  Curve* raw = c.release();
  raw->next_ = nullptr;
  if (tail_) {
    tail_->next_ = raw;
  } else {
    head_ = raw;
  }
  tail_ = raw;
  ++size_;
}

// The walk remembers the predecessor because nodes link forward only. The link of the removed
// curve is cleared so it no longer points into the list; a curve that is not in the list gives
// null.
CurvePtr CurveList::Take(const Curve* c) {
  Curve* before = nullptr;
  for (Curve* k = head_; k; before = k, k = k->next_) {
    if (k != c) continue;
    (before ? before->next_ : head_) = k->next_;
    if (tail_ == k) tail_ = before;
    k->next_ = nullptr;
    --size_;
    return CurvePtr(k);
  }
  return nullptr;
}

// The new curve takes the old one's place, so order and size stay the same. If old is not found,
// null comes back and the replacement is destroyed with the parameter.
CurvePtr CurveList::Replace(const Curve* old, CurvePtr replacement) {
  Curve* before = nullptr;
  for (Curve* k = head_; k; before = k, k = k->next_) {
    if (k != old) continue;
    Curve* raw = replacement.release();
    raw->next_ = k->next_;
    (before ? before->next_ : head_) = raw;
    if (tail_ == k) tail_ = raw;
    k->next_ = nullptr;
    return CurvePtr(k);
  }
  return nullptr;
}

void CurveList::Clear() {
  while (head_) {
    Curve* k = head_;
    // The next pointer has to be read before the node is deleted.
    head_ = k->next_;
    delete k;
  }
  tail_ = nullptr;
  size_ = 0;
}

// Returns the first match; CopyCurve keeps the id, so a list may hold more than one curve with it.
Curve* FindCurveById(CurveList& list, int id) {
  for (Curve& c : list) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Curve* FindCurveById(const CurveList& list, int id) {
  for (const Curve& c : list) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// ---- Records ----

CurvePtr NewCurveRecord(int group, int& nextId) {
  CurvePtr c(new (std::nothrow) Curve);
  if (!c) return nullptr;
  // The id is consumed before the points are reserved, so a failed reservation leaves a gap in the
  // numbering.
  c->id = nextId++;
  if (!TryReserve(c->points, kNewCurveCapacity)) return nullptr;
  c->group = group;
  c->capacity = kNewCurveCapacity;
  return c;
}

CurvePtr CopyCurve(const Curve& curve) {
  CurvePtr c = MakePiece(curve, curve.points);
  if (!c) return nullptr;
  c->id = curve.id;
  c->partnerId = curve.partnerId;
  return c;
}

CurvePtr CloneCurve(Curve& curve, bool link, bool takeNewId, int id, int& nextId) {
  CurvePtr c = CopyCurve(curve);
  if (!c) return nullptr;
  // An id of -1 means the next free one, and takeNewId alone decides whether the counter moves.
  // Cloning curve 3 with link and nextId 7 gives copy 7 with partner 3, and curve 3 gets partner
  // 7.
  c->id = id == -1 ? nextId : id;
  if (takeNewId) ++nextId;
  if (link) {
    c->partnerId = curve.id;
    curve.partnerId = c->id;
  } else {
    c->partnerId = 0;
  }
  return c;
}

// ---- Editing ----

int AddPoint(Curve& curve, Vec2 p, int after) {
  const int n = curve.count();
  // Room is reserved before anything is inserted, so the insertions below cannot throw halfway.
  // With capacity 10 and 7 points, 7 > 6 holds and the capacity becomes max(20, 11) = 20. The
  // other branch reserves too, as the capacity field may exceed what the vector really holds.
  if (n > curve.capacity - 4) {
    const int grown = std::max(2 * curve.capacity, n + 4);
    if (!TryReserve(curve.points, static_cast<std::size_t>(grown))) return -1;
    curve.capacity = grown;
  } else if (!TryReserve(curve.points, static_cast<std::size_t>(n) + 3)) {
    return -1;
  }
  const CurvePoint anchor{p.x, p.y, kFree};
  auto& pts = curve.points;
  if (n == 0) {
    pts.push_back(anchor);
    return 0;
  }
  if (after < 0) {
    // Handles at one and two thirds make the new segment a straight line. From 4 points, the
    // handles land at 4 and 5 and the anchor at 6, which is n + 2.
    const CurvePoint last = pts.back();
    pts.push_back(Between(last, anchor, kOneThird));
    pts.push_back(Between(last, anchor, kTwoThirds));
    pts.push_back(anchor);
    return n + 2;
  }
  // Rounds down to the anchor that starts the segment: after = 4 gives b = 3. The new points take
  // 4, 5 and 6, and the old handles move behind the new anchor to shape the segment that follows
  // it.
  const int b = std::min(after / 3 * 3, n - 1);
  const CurvePoint from = pts[b];
  const CurvePoint added[3] = {Between(from, anchor, kOneThird), Between(from, anchor, kTwoThirds), anchor};
  pts.insert(pts.begin() + b + 1, added, added + 3);
  return b + 3;
}

DeleteResult DeletePoint(Curve& curve, int i) {
  const int n = curve.count();
  if (i < 0 || i >= n || i % 3 != 0) return DeleteResult::kFailed;
  auto& pts = curve.points;
  if (n == 1) {
    pts.clear();
    return DeleteResult::kCurveEmptied;
  }
  // The last anchor goes with the two handles before it, any other with the two after it. Deleting
  // 3 of 7 points removes 3, 4 and 5, so handles 1 and 2 now lead to the former point 6.
  if (i == n - 1) {
    pts.erase(pts.end() - std::min(3, n), pts.end());
  } else {
    pts.erase(pts.begin() + i, pts.begin() + std::min(i + 3, n));
  }
  return DeleteResult::kDeleted;
}

void MovePoint(Curve& curve, Vec2 p, int i, bool moveAnchors) {
  const int n = curve.count();
  if (i < 0 || i >= n) return;
  const int t = curve.currentControlPoint;
  // While a control point is current, only indices from t - 1 to t + 2 may move.
  if (t >= 0 && (i < t - 1 || i > t + 2)) return;
  auto& pts = curve.points;
  if (i % 3 != 0) {
    // Finds the anchor a handle belongs to: both 2 and 4 give 3.
    const int a = (i + 1) / 3 * 3;
    if (a < n && pts[a].kind == kSmooth) {
      int opposite = -1;
      if (i == a - 1 && a < n - 1) opposite = a + 1;
      if (i == a + 1 && a > 0) opposite = a - 1;
      if (opposite >= 0) {
        float dx = pts[a].x - p.x;
        float dy = pts[a].y - p.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > kTinyLength) {
          dx /= d;
          dy /= d;
        }
        // At a smooth anchor the opposite handle turns to stay in line with the dragged one but
        // keeps its own length.
        const float keep = Distance(pts[a], pts[opposite]);
        pts[opposite].x = pts[a].x + keep * dx;
        pts[opposite].y = pts[a].y + keep * dy;
      }
    }
    CurvePoint& segmentStart = pts[i / 3 * 3];
    // A dragged handle bends its segment, so the anchor that starts it can no longer be marked
    // straight.
    if (segmentStart.kind == kStraight) segmentStart.kind = kFree;
    pts[i].x = p.x;
    pts[i].y = p.y;
    return;
  }
  if (!moveAnchors) return;
  // The handles are shifted before the anchor because their offsets are taken from its old
  // position.
  for (int h : {i - 1, i + 1}) {
    if (h < 0 || h >= n) continue;
    pts[h].x = p.x + (pts[h].x - pts[i].x);
    pts[h].y = p.y + (pts[h].y - pts[i].y);
  }
  pts[i].x = p.x;
  pts[i].y = p.y;
}

void DragInsertedPoint(Curve& curve, Vec2 p, int i) {
  const int n = curve.count();
  if (i <= 0 || i >= n || i % 3 != 0) return;
  auto& pts = curve.points;
  const CurvePoint anchor{p.x, p.y, pts[i].kind};
  pts[i] = anchor;
  // Only x and y are written, so the handles keep their kind. Both segments beside the anchor
  // become straight lines again on each call, which discards any bend they had.
  const auto placeHandle = [&](int h, const CurvePoint& from, const CurvePoint& to, float t) {
    const CurvePoint on = Between(from, to, t);
    pts[h].x = on.x;
    pts[h].y = on.y;
  };
  placeHandle(i - 2, pts[i - 3], anchor, kOneThird);
  placeHandle(i - 1, pts[i - 3], anchor, kTwoThirds);
  if (i + 3 < n) {
    placeHandle(i + 1, anchor, pts[i + 3], kOneThird);
    placeHandle(i + 2, anchor, pts[i + 3], kTwoThirds);
  }
}

void SetPointKind(Curve& curve, int kind, int i) {
  const int n = curve.count();
  if (i < 0 || i >= n || i % 3 != 0) return;
  auto& pts = curve.points;
  pts[i].kind = kind;
  CurvePoint& a = pts[i];
  if (kind == kSmooth) {
    // Only an anchor with both handles has one to turn.
    if (i == 0 || i == n - 1) return;
    CurvePoint& in = pts[i - 1];
    CurvePoint& out = pts[i + 1];
    const auto towardAnchor = [&a](const CurvePoint& h, float& length) {
      Vec2 u{a.x - h.x, a.y - h.y};
      length = std::sqrt(u.x * u.x + u.y * u.y);
      if (length > kTinyLength) {
        u.x /= length;
        u.y /= length;
      }
      return u;
    };
    float lin = 0.0f;
    float lout = 0.0f;
    const Vec2 u = towardAnchor(in, lin);
    const Vec2 v = towardAnchor(out, lout);
    if (!(lin > 0.0f || lout > 0.0f)) return;
    // The longer handle sets the direction and the shorter is turned opposite to it at its own
    // length. With the anchor at (0, 0), in at (-4, 0) and out at (0, 2), out moves to (2, 0).
    if (lin > lout) {
      out.x = a.x + lout * u.x;
      out.y = a.y + lout * u.y;
    } else {
      in.x = a.x + lin * v.x;
      in.y = a.y + lin * v.y;
    }
  } else if (kind == kStraight && i + 3 < n) {
    // Handles lying on their anchors make the segment its own chord. The next anchor loses its
    // smooth kind, since its incoming handle now has no length and so no direction.
    CurvePoint& next = pts[i + 3];
    pts[i + 1].x = a.x;
    pts[i + 1].y = a.y;
    pts[i + 2].x = next.x;
    pts[i + 2].y = next.y;
    if (next.kind == kSmooth) next.kind = kFree;
  }
}

void DragCurve(Curve& curve, Vec2 p, PointerEvent event, CurveDrag& drag) {
  switch (event) {
    case PointerEvent::kPress:
      drag.active = TryAssign(drag.points, curve.points);
      drag.start = p;
      drag.curveId = curve.id;
      break;
    case PointerEvent::kDrag:
      if (!drag.active || drag.curveId != curve.id || drag.points.size() != curve.points.size()) break;
      // Positions are computed from the copy taken at the press, so rounding does not build up
      // over many drag events. A curve whose id or point count has changed since then is left
      // alone.
      for (std::size_t k = 0; k < drag.points.size(); ++k) {
        curve.points[k].x = drag.points[k].x + (p.x - drag.start.x);
        curve.points[k].y = drag.points[k].y + (p.y - drag.start.y);
      }
      break;
    case PointerEvent::kRelease:
      drag = CurveDrag{};
      break;
    case PointerEvent::kMove:
      break;
  }
}

// ---- Geometry ----

Vec2 BezierPoint(const CurvePoint* s, float t) {
  const float u = 1.0f - t;
  const float b0 = u * u * u;
  const float b1 = 3.0f * t * u * u;
  const float b2 = 3.0f * t * t * u;
  const float b3 = t * t * t;
  return {b0 * s[0].x + b1 * s[1].x + b2 * s[2].x + b3 * s[3].x,
          b0 * s[0].y + b1 * s[1].y + b2 * s[2].y + b3 * s[3].y};
}

int SampleCurve(const Curve& curve, std::span<Vec2> out, int steps) {
  if (steps <= 1 || curve.count() <= 2) return 0;
  std::size_t written = 0;
  for (int s = 0; s + 3 < curve.count(); s += 3) {
    for (int j = 0; j < steps; ++j) {
      if (written == out.size()) return static_cast<int>(written);
      // Dividing by steps - 1 makes j reach both t = 0 and t = 1, so inner anchors are written
      // twice. Seven points at 5 steps give 10 samples, with samples 4 and 5 both at anchor 3.
      out[written++] = BezierPoint(&curve.points[s], static_cast<float>(j) / static_cast<float>(steps - 1));
    }
  }
  return static_cast<int>(written);
}

CurvePtr FlattenCurve(const Curve& curve, float tolerance, int limit) {
  std::vector<CurvePoint> points;
  if (!TryAssign(points, curve.points) || !FlattenPoints(points, tolerance, limit)) return nullptr;
  CurvePtr flat(new (std::nothrow) Curve);
  if (!flat) return nullptr;
  flat->group = curve.group;
  flat->id = curve.id;
  flat->partnerId = curve.partnerId;
  flat->capacity = std::max(2 * limit, static_cast<int>(points.size()));
  flat->points = std::move(points);
  return flat;
}

float SegmentLength(const Curve& curve, int i) {
  if (i < 0 || i % 3 != 0 || i + 3 >= curve.count()) return 0.0f;
  // The passes of FlattenCurve on this one segment, in room on the stack:
  // a pass starts below the limit, so it ends below twice the limit.
  std::array<CurvePoint, 2 * kSegmentLengthLimit + 1> a;
  std::array<CurvePoint, 2 * kSegmentLengthLimit + 1> b;
  CurvePoint* from = a.data();
  CurvePoint* to = b.data();
  std::size_t n = 4;
  std::copy_n(&curve.points[static_cast<std::size_t>(i)], 4, from);
  float worst = 0.0f;
  do {
    if (n >= kSegmentLengthLimit) break;
    n = FlattenPass({from, n}, to, kFlatnessTolerance, worst);
    // After the swap, from holds the latest pass, which is what the length is taken from on either
    // way out of the loop.
    std::swap(from, to);
  } while (worst > kFlatnessTolerance);
  return PolylineLength({from, n});
}

float CurveLength(const Curve& curve) {
  float length = 0.0f;
  for (int a = 0; a + 3 < curve.count(); a += 3) length += SegmentLength(curve, a);
  return length;
}

CurvePieces SplitCurveAt(const Curve& curve, float x, bool atIndex, int expectedCount, int i) {
  const int n = curve.count();
  const std::span<const CurvePoint> all(curve.points);
  const int anchor = (i + 1) / 3 * 3;
  CurvePieces pieces;
  // The index is used only if the point count is still the one the caller expected and the anchor
  // is an inner one. Both pieces contain that anchor: 7 points cut at 3 give 0 to 3 and 3 to 6.
  if (atIndex && n == expectedCount && anchor > 0 && anchor < n - 1) {
    pieces.first = MakePiece(curve, all.first(static_cast<std::size_t>(anchor) + 1));
    pieces.second = MakePiece(curve, all.subspan(static_cast<std::size_t>(anchor)));
  } else {
    // The negated test also catches NaN. The cap keeps the target below the full length, so that a
    // curve of positive length has a segment that passes it.
    if (!(x <= 0.995f)) x = 0.995f;
    const float target = x * CurveLength(curve);
    float run = 0.0f;
    int s = 0;
    // x selects only the segment; the cut itself falls at that segment's t = 1/2. With three
    // segments of length 10 and x = 0.5 the target is 15, the sum passes it at 20, and the second
    // segment is halved.
    for (; s + 3 < n; s += 3) {
      run += SegmentLength(curve, s);
      if (run > target) break;
    }
    if (s + 3 < n) {
      // Left piece: points up to the segment, its left half and the new
      // anchor; right piece: the new anchor, the right half and the rest.
      std::vector<CurvePoint> left;
      std::vector<CurvePoint> right;
      try {
        CurvePoint halves[7];
        HalveSegment(&curve.points[s], halves);
        left.assign(all.begin(), all.begin() + s);
        left.insert(left.end(), halves, halves + 4);
        right.assign(halves + 3, halves + 7);
        right.insert(right.end(), all.begin() + s + 4, all.end());
      } catch (const std::exception&) {
        return {};
      }
      pieces.first = MakePiece(curve, left);
      pieces.second = MakePiece(curve, right);
    } else {
      // No segment was passed, as with fewer than four points or zero length, so both pieces are
      // copies of the whole curve.
      pieces.first = MakePiece(curve, all);
      pieces.second = MakePiece(curve, all);
    }
  }
  // If either copy failed, the other is released too, so callers get both pieces or neither.
  if (!pieces.first || !pieces.second) return {};
  return pieces;
}

std::optional<std::vector<CurvePoint>> EqualisePoints(const Curve& a, const Curve& b) {
  // An empty result can mean equal counts, an irregular layout or a failed allocation.
  if (a.count() == b.count()) return std::nullopt;
  const Curve& fewer = a.count() < b.count() ? a : b;
  const Curve& more = a.count() < b.count() ? b : a;
  if (!IsAnchorLayout(fewer.count()) || !IsAnchorLayout(more.count())) return std::nullopt;
  const std::size_t target = more.points.size();
  std::vector<CurvePoint> r;
  if (!TryReserve(r, std::max(target, static_cast<std::size_t>(more.capacity)))) return std::nullopt;
  if (fewer.count() == 1) {
    r.assign(target, fewer.points[0]);
    return r;
  }
  r.assign(fewer.points.begin(), fewer.points.end());
  // Each halving adds exactly three points and both counts have the form 3k + 1, so the target is
  // met without overshoot: 4, 7, 10.
  while (r.size() < target) {
    std::size_t longest = 0;
    // Starting below zero lets a segment be chosen even when all chords have length 0.
    float chord = -1.0f;
    for (std::size_t s = 0; s + 3 < r.size(); s += 3) {
      const float c = Distance(r[s], r[s + 3]);
      if (c > chord) {
        chord = c;
        longest = s;
      }
    }
    CurvePoint halves[7];
    HalveSegment(&r[longest], halves);
    // Three blanks widen the segment's four slots to seven, which the halves then overwrite. The
    // earlier reservation covers the target, so this does not reallocate.
    r.insert(r.begin() + static_cast<std::ptrdiff_t>(longest) + 1, 3, CurvePoint{});
    std::copy(halves, halves + 7, r.begin() + static_cast<std::ptrdiff_t>(longest));
  }
  return r;
}

}  // namespace meshwarp
