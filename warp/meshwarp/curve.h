// Cubic Bezier curves of the warp operator, in image fractions with y up.
//
// Points run anchor, out-handle, in-handle, anchor, ..., anchor: a curve of k
// segments has 3k + 1 points and its anchors sit at the indices divisible by 3.
// A curve of one point is a lone anchor.
//
// Nothing here throws: an allocation that fails gives no curve, -1 or a
// failure flag, as each operation says.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace meshwarp {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
};

// Kind of an anchor; the kind of a handle is never used.
enum PointKind : int { kFree = 0, kSmooth = 6, kStraight = 7 };

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;
  int kind = kFree;
};

constexpr int kNewCurveCapacity = 64;
constexpr float kFlatnessTolerance = 0.00024112655f;
constexpr int kLinePairFlattenLimit = 5120;
constexpr int kMaskFlattenLimit = 1024;
constexpr int kSegmentLengthLimit = 512;
// The overlay draws 16 samples per segment into room for 1023 samples.
constexpr int kDrawStepsPerSegment = 16;
constexpr int kDrawSampleLimit = 1024;

struct Curve {
  int group = 0;
  int id = 0;
  int partnerId = -1;
  int capacity = 0;  // grows by doubling; never below the point count
  int pickedPoint = -1;
  int currentControlPoint = -1;
  std::vector<CurvePoint> points;

  int count() const { return static_cast<int>(points.size()); }

 private:
  friend class CurveList;
  Curve* next_ = nullptr;
};

using CurvePtr = std::unique_ptr<Curve>;

// A singly linked list that owns its curves. Linking and unlinking never
// allocate, so a command can make all its new curves first and then commit
// without any step that can fail.
class CurveList {
 public:
  template <typename C>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Curve;
    using difference_type = std::ptrdiff_t;
    using pointer = C*;
    using reference = C&;
    Iter() = default;
    explicit Iter(C* c) : c_(c) {}
    reference operator*() const { return *c_; }
    pointer operator->() const { return c_; }
    Iter& operator++() {
      c_ = c_->next_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      c_ = c_->next_;
      return old;
    }
    bool operator==(const Iter&) const = default;

   private:
    C* c_ = nullptr;
  };
  using iterator = Iter<Curve>;
  using const_iterator = Iter<const Curve>;

  CurveList() = default;
  CurveList(const CurveList&) = delete;
  CurveList& operator=(const CurveList&) = delete;
  CurveList(CurveList&& other) noexcept;
  CurveList& operator=(CurveList&& other) noexcept;
  ~CurveList() { Clear(); }

  iterator begin() { return iterator(head_); }
  iterator end() { return iterator(); }
  const_iterator begin() const { return const_iterator(head_); }
  const_iterator end() const { return const_iterator(); }

  bool empty() const { return head_ == nullptr; }
  int size() const { return size_; }
  Curve* front() const { return head_; }
  bool Contains(const Curve* c) const;

  void PushFront(CurvePtr c);
  void PushBack(CurvePtr c);
  // Unlinks c and hands it back; none when c is not in the list.
  CurvePtr Take(const Curve* c);
  // Puts replacement where old stood and hands old back; none (and the
  // replacement dropped) when old is not in the list.
  CurvePtr Replace(const Curve* old, CurvePtr replacement);
  void Clear();

  friend void swap(CurveList& a, CurveList& b) noexcept;

 private:
  Curve* head_ = nullptr;
  Curve* tail_ = nullptr;
  int size_ = 0;
};

// The first curve of the list with that id.
Curve* FindCurveById(CurveList& list, int id);
const Curve* FindCurveById(const CurveList& list, int id);

// A new empty curve of the given group with the next id (the counter rises).
CurvePtr NewCurveRecord(int group, int& nextId);

// A copy of the curve's group, capacity and points. Its id is the given id, or
// the next id when that is -1; takeNewId raises the counter. With link, clone
// and curve become partners; otherwise the clone's partner id is 0 and the
// caller sets it.
CurvePtr CloneCurve(Curve& curve, bool link, bool takeNewId, int id, int& nextId);

// A copy keeping the id and the partner id, as the keys and the undo hold them.
CurvePtr CopyCurve(const Curve& curve);

// Appends p (after < 0) or inserts it after the anchor at or before `after`.
// Returns the new anchor's index, or -1 when the points could not grow.
int AddPoint(Curve& curve, Vec2 p, int after);

enum class DeleteResult { kFailed, kDeleted, kCurveEmptied };
// Deletes the anchor at index i. kCurveEmptied: it was a lone anchor, the
// curve now has no points, and the caller deletes its pair.
DeleteResult DeletePoint(Curve& curve, int i);

void MovePoint(Curve& curve, Vec2 p, int i, bool moveAnchors);
void DragInsertedPoint(Curve& curve, Vec2 p, int i);
void SetPointKind(Curve& curve, int kind, int i);

enum class PointerEvent { kMove = 0, kPress = 1, kDrag = 2, kRelease = 3 };
// The editor's copy of a dragged curve, taken at the press; a drag moves
// only the curve it was taken of (same id, same point count).
struct CurveDrag {
  std::vector<CurvePoint> points;
  Vec2 start;
  int curveId = -1;
  bool active = false;
};
void DragCurve(Curve& curve, Vec2 p, PointerEvent event, CurveDrag& drag);

// Point of a cubic Bezier segment at t (Bernstein form).
Vec2 BezierPoint(const CurvePoint* segment, float t);

// Samples each segment at `steps` points t = j / (steps - 1) into out, as many
// as fit; none when steps <= 1 or the curve has 2 points or fewer.
int SampleCurve(const Curve& curve, std::span<Vec2> out, int steps);

// Subdivides the curve until every segment is flat within tolerance or the
// point count reaches the limit; consumers use the anchors as a polyline.
CurvePtr FlattenCurve(const Curve& curve, float tolerance, int limit);

// Length of the segment that starts at anchor i (0 unless i is an anchor
// before the last point), and of the whole curve.
float SegmentLength(const Curve& curve, int i);
float CurveLength(const Curve& curve);

// Two new curves with the curve's group, id -1 and partner -1 (set by the
// caller): cut at anchor i when atIndex is set, the curve has expectedCount
// points and i lies inside (a handle index counts as its anchor); otherwise at
// the midpoint of the first segment whose end passes the fraction x (at most
// 0.995) of the length. Both are null when an allocation failed.
struct CurvePieces {
  CurvePtr first;
  CurvePtr second;
};
CurvePieces SplitCurveAt(const Curve& curve, float x, bool atIndex, int expectedCount, int i);

// The points of the curve with fewer points, refined by halving the segment of
// the longest chord (a lone anchor repeated) until it has as many points as
// the other. None for equal counts, counts that are not 3k + 1, or a failed
// allocation.
std::optional<std::vector<CurvePoint>> EqualisePoints(const Curve& a, const Curve& b);

}  // namespace meshwarp
