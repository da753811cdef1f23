/*
 * Checks the operations on a single curve, without any ShapeState: editing points, cloning,
 * flattening, measuring, sampling, splitting and equalising. A whole curve has 3n + 1 points, with
 * anchors at multiples of three and two handles between neighbours, and the expected indices
 * follow from that layout. Edits are compared with an untouched copy of the same numbered curve;
 * shapes are compared with Bernstein values computed apart from the code under test. Failing
 * allocations and indices that name no anchor are expected to leave the curve as it was.
 */
#include "warp/meshwarp/curve.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "warp/meshwarp/failing_alloc.h"
#include "warp/meshwarp/test_curves.h"

namespace meshwarp {
namespace {

using testing::Bernstein;
using testing::CurveOf;
using testing::DistanceTo;
using testing::StraightCurve;

// Seven or ten points P_k = (0.1 k, 0.05 k + 0.01 k^2), all different.
Curve Numbered(int n) {
  // Built by hand, so the capacity has to be set here as well. Point 3, for example, is (0.3,
  // 0.24).
  Curve c;
  c.capacity = kNewCurveCapacity;
  for (int k = 0; k < n; ++k) {
    const float f = static_cast<float>(k);
    c.points.push_back({0.1f * f, 0.05f * f + 0.01f * f * f, kFree});
  }
  return c;
}

void ExpectAt(const Curve& c, int i, float x, float y) {
  // Leaves the helper before an index past the end is read; the calling test still goes on.
  ASSERT_LT(i, c.count());
  EXPECT_FLOAT_EQ(c.points[i].x, x) << "point " << i;
  EXPECT_FLOAT_EQ(c.points[i].y, y) << "point " << i;
}

// Compares positions and not kinds, which is why kinds have tests of their own.
void ExpectSame(const CurvePoint& a, const CurvePoint& b) {
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);
}

// ---- AddPoint ----

TEST(AddPoint, FirstAppendIsALoneAnchorAndTheSecondAddsHandlesAtThirds) {
  Curve c = CurveOf({});
  EXPECT_EQ(AddPoint(c, {0.1f, 0.2f}, -1), 0);
  ASSERT_EQ(c.count(), 1);
  // The return value is the index of the new anchor, here 3 because two handles go in before it.
  // They lie at thirds of the way from (0.1, 0.2) to (0.7, 0.5): about (0.3, 0.3) and (0.5, 0.4).
  EXPECT_EQ(AddPoint(c, {0.7f, 0.5f}, -1), 3);
  ASSERT_EQ(c.count(), 4);
  ExpectAt(c, 1, 0.1f + 0.6f * 0.3333333f, 0.2f + 0.3f * 0.3333333f);
  ExpectAt(c, 2, 0.1f + 0.6f * 0.6666666f, 0.2f + 0.3f * 0.6666666f);
  ExpectAt(c, 3, 0.7f, 0.5f);
}

TEST(AddPoint, InsertGoesAfterTheAnchorAtOrBeforeTheIndex) {
  struct Row {
    int after;
    int anchor;  // the anchor the new point follows
  };
  // The index is rounded down to an anchor: 4 and 5 both give 3, although 5 is the handle next to
  // anchor 6. An index past the end falls back to the last anchor, so 100 appends.
  const Row rows[] = {{0, 0}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {100, 6}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.after);
    const Curve old = Numbered(7);
    Curve c = Numbered(7);
    const Vec2 p{0.9f, 0.8f};
    EXPECT_EQ(AddPoint(c, p, row.after), row.anchor + 3);
    ASSERT_EQ(c.count(), 10);
    // Three points go in behind anchor b: two handles on the straight line to the new anchor, then
    // the anchor itself. After = 4 gives b = 3 and the new anchor at 6.
    const int b = row.anchor;
    for (int k = 0; k <= b; ++k) ExpectSame(c.points[k], old.points[k]);
    const CurvePoint& a = old.points[b];
    ExpectAt(c, b + 1, a.x + (p.x - a.x) * 0.3333333f, a.y + (p.y - a.y) * 0.3333333f);
    ExpectAt(c, b + 2, a.x + (p.x - a.x) * 0.6666666f, a.y + (p.y - a.y) * 0.6666666f);
    ExpectAt(c, b + 3, p.x, p.y);
    // The old handles of anchor b now lead from the new anchor to the next.
    for (int k = b + 1; k < 7; ++k) ExpectSame(c.points[k + 3], old.points[k]);
  }
}

TEST(AddPoint, KindsMoveWithTheirPoints) {
  Curve c = Numbered(7);
  c.points[6].kind = kSmooth;
  // The insert follows anchor 3 and fills 4, 5 and 6, so the smooth anchor moves from 6 to 9 and
  // the new one at 6 starts free.
  AddPoint(c, {0.5f, 0.5f}, 4);
  EXPECT_EQ(c.points[9].kind, kSmooth);
  EXPECT_EQ(c.points[6].kind, kFree);
}

TEST(AddPoint, CapacityDoublesWhenTheCountPassesCapacityMinusFour) {
  Curve c = CurveOf({{0, 0}});
  // Twenty appends give 1 + 20 · 3 = 61 points. The last of them started from 58, which is not
  // above 64 - 4 = 60, so the capacity stayed; the next one starts from 61 and doubles it.
  for (int k = 1; k <= 20; ++k) AddPoint(c, {0.01f * static_cast<float>(k), 0.5f}, -1);
  ASSERT_EQ(c.count(), 61);
  EXPECT_EQ(c.capacity, 64);
  AddPoint(c, {0.5f, 0.5f}, -1);
  EXPECT_EQ(c.count(), 64);
  EXPECT_EQ(c.capacity, 128);
  for (int k = 61; k < 64; ++k) EXPECT_EQ(c.points[k].kind, kFree);
}

TEST(AddPoint, FailedGrowthLeavesTheCurveAsItWas) {
  // With a capacity of 64, 61 is the first whole-curve count at which an append has to grow, so
  // the failing allocation is met at once.
  Curve c = Numbered(61);
  testing::FailAllocation(0);
  EXPECT_EQ(AddPoint(c, {0.5f, 0.5f}, -1), -1);
  testing::FailAllocation(-1);
  EXPECT_EQ(c.count(), 61);
  EXPECT_EQ(c.capacity, 64);
}

// ---- DeletePoint ----

TEST(DeletePoint, RemovesAnAnchorWithTheHandlesThatLeadToIt) {
  struct Row {
    int i;
    DeleteResult result;
    std::vector<int> kept;  // indices of the old points that remain
  };
  // Anchor 3 goes together with 4 and 5, the handles of the segment it starts, so the old handles
  // 1 and 2 then lead to anchor 6. The last anchor starts no segment and takes the two handles
  // before it instead. Handles, indices past the end and negative ones are refused, even -3, a
  // multiple of three.
  const Row rows[] = {
      {3, DeleteResult::kDeleted, {0, 1, 2, 6}},
      {6, DeleteResult::kDeleted, {0, 1, 2, 3}},
      {0, DeleteResult::kDeleted, {3, 4, 5, 6}},
      {4, DeleteResult::kFailed, {0, 1, 2, 3, 4, 5, 6}},
      {7, DeleteResult::kFailed, {0, 1, 2, 3, 4, 5, 6}},
      {-3, DeleteResult::kFailed, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.i);
    const Curve old = Numbered(7);
    Curve c = Numbered(7);
    EXPECT_EQ(DeletePoint(c, row.i), row.result);
    ASSERT_EQ(c.count(), static_cast<int>(row.kept.size()));
    for (std::size_t k = 0; k < row.kept.size(); ++k) ExpectSame(c.points[k], old.points[row.kept[k]]);
  }
}

TEST(DeletePoint, ALoneAnchorEmptiesTheCurve) {
  Curve c = CurveOf({{0.5f, 0.5f}});
  // Has a result of its own because a curve without points cannot stay in use: the caller has to
  // delete the pair.
  EXPECT_EQ(DeletePoint(c, 0), DeleteResult::kCurveEmptied);
  EXPECT_EQ(c.count(), 0);
}

TEST(DeletePoint, KindsMoveWithTheirPoints) {
  Curve c = Numbered(7);
  c.points[6].kind = kStraight;
  DeletePoint(c, 3);
  // Points 3, 4 and 5 are gone, so the old anchor 6 with its kind now stands at 3.
  EXPECT_EQ(c.points[3].kind, kStraight);
}

// ---- MovePoint ----

TEST(MovePoint, OnlyPointsAroundTheCurrentControlPointMove) {
  Curve c = Numbered(10);
  c.currentControlPoint = 3;
  const Curve old = c;
  // The reach around the current point is uneven. With 3 current, 8 and 1 are refused, while 5,
  // two places ahead, and 2, one place back, do move.
  MovePoint(c, {0.5f, 0.5f}, 8, true);
  MovePoint(c, {0.5f, 0.5f}, 1, true);
  for (int k = 0; k < 10; ++k) ExpectSame(c.points[k], old.points[k]);
  MovePoint(c, {0.5f, 0.5f}, 5, true);
  ExpectAt(c, 5, 0.5f, 0.5f);
  MovePoint(c, {0.25f, 0.5f}, 2, true);
  ExpectAt(c, 2, 0.25f, 0.5f);
}

TEST(MovePoint, HandleOfASmoothAnchorTurnsTheOppositeHandleKeepingItsLength) {
  for (int moved : {5, 7}) {
    SCOPED_TRACE(moved);
    Curve c = Numbered(10);
    c.points[6].kind = kSmooth;
    // Anchor 6 lies between handles 5 and 7, so whichever is moved, the other one has to turn.
    const int opposite = moved == 5 ? 7 : 5;
    const CurvePoint a = c.points[6];
    // Measured before the move, since the opposite handle must keep this length while its
    // direction changes.
    const double length = std::hypot(c.points[opposite].x - a.x, c.points[opposite].y - a.y);
    const Vec2 p{0.2f, 0.9f};
    MovePoint(c, p, moved, true);
    ExpectAt(c, moved, p.x, p.y);
    // On the ray from p through the anchor, at the old length.
    const double dx = a.x - p.x;
    const double dy = a.y - p.y;
    const double d = std::hypot(dx, dy);
    EXPECT_NEAR(c.points[opposite].x, a.x + length * dx / d, 1e-6);
    EXPECT_NEAR(c.points[opposite].y, a.y + length * dy / d, 1e-6);
  }
}

TEST(MovePoint, HandleFreesTheStraightAnchorThatStartsItsSegment) {
  struct Row {
    int handle;
    int freed;     // anchor whose straight kind is cleared
    int untouched; // straight anchor that keeps its kind
  };
  // The straight kind belongs to the anchor that starts the segment. So handle 5 frees anchor 3,
  // not its neighbour 6, and handles 1 and 2 free anchor 0.
  for (const Row row : {Row{1, 0, 3}, Row{2, 0, 3}, Row{5, 3, 0}}) {
    SCOPED_TRACE(row.handle);
    Curve c = Numbered(7);
    c.points[0].kind = kStraight;
    c.points[3].kind = kStraight;
    MovePoint(c, {0.5f, 0.5f}, row.handle, true);
    EXPECT_EQ(c.points[row.freed].kind, kFree);
    EXPECT_EQ(c.points[row.untouched].kind, kStraight);
  }
}

TEST(MovePoint, AnAnchorCarriesItsHandlesOnlyWhenAnchorsMayMove) {
  Curve c = Numbered(7);
  const Curve old = c;
  // With the last argument false a move of an anchor is ignored, and its handles stay as well.
  MovePoint(c, {0.9f, 0.9f}, 3, false);
  for (int k = 0; k < 7; ++k) ExpectSame(c.points[k], old.points[k]);
  MovePoint(c, {0.9f, 0.9f}, 3, true);
  ExpectAt(c, 3, 0.9f, 0.9f);
  const float dx = 0.9f - old.points[3].x;
  const float dy = 0.9f - old.points[3].y;
  // Handles 2 and 4 take the same offset as the anchor, which goes from (0.3, 0.24) to (0.9, 0.9),
  // that is by (0.6, 0.66). Handles 1 and 5 belong to the neighbouring anchors and must stay.
  for (int h : {2, 4}) {
    EXPECT_NEAR(c.points[h].x, old.points[h].x + dx, 1e-6);
    EXPECT_NEAR(c.points[h].y, old.points[h].y + dy, 1e-6);
  }
  ExpectSame(c.points[1], old.points[1]);
  ExpectSame(c.points[5], old.points[5]);
}

// ---- SetPointKind ----

Curve AroundOrigin(Vec2 in, Vec2 out) {
  // The anchor at index 3 lies at the origin, with its handles at 2 and 4, so a handle's
  // coordinates are also its direction and length.
  return CurveOf({{-3, 0}, {-2.5f, 0}, in, {0, 0}, out, {1, 1}, {2, 0}});
}

TEST(SetPointKind, SmoothTurnsTheShorterHandleOppositeTheLonger) {
  Curve longIn = AroundOrigin({-2, 0}, {0, 1});
  SetPointKind(longIn, kSmooth, 3);
  EXPECT_EQ(longIn.points[3].kind, kSmooth);
  // The incoming handle has length 2 and the outgoing one 1, so the longer sets the direction:
  // opposite (-2, 0) at length 1 is (1, 0).
  ExpectAt(longIn, 4, 1, 0);
  ExpectAt(longIn, 2, -2, 0);

  Curve shortIn = AroundOrigin({-0.5f, 0}, {0, 1});
  SetPointKind(shortIn, kSmooth, 3);
  // Now the outgoing handle is longer, and the incoming one turns to (0, -0.5), keeping its length
  // of 0.5.
  ExpectAt(shortIn, 2, 0, -0.5f);
  ExpectAt(shortIn, 4, 0, 1);
}

TEST(SetPointKind, SmoothEndAnchorOnlyTakesTheKind) {
  // An end anchor has one handle, so there is no opposite handle to line up; a lone anchor, tested
  // below, has none at all. The kind is stored all the same.
  for (int i : {0, 6}) {
    SCOPED_TRACE(i);
    Curve c = Numbered(7);
    const Curve old = c;
    SetPointKind(c, kSmooth, i);
    EXPECT_EQ(c.points[i].kind, kSmooth);
    for (int k = 0; k < 7; ++k) ExpectSame(c.points[k], old.points[k]);
  }
  Curve lone = CurveOf({{0.5f, 0.5f}});
  SetPointKind(lone, kSmooth, 0);
  EXPECT_EQ(lone.points[0].kind, kSmooth);
}

TEST(SetPointKind, StraightPutsTheHandlesOnTheAnchorsAndFreesASmoothNextAnchor) {
  Curve c = Numbered(7);
  // Straight puts handle 5 onto anchor 6. With a handle of no length there is no direction left to
  // be smooth in, so the next anchor must become free.
  c.points[6].kind = kSmooth;
  SetPointKind(c, kStraight, 3);
  ExpectSame(c.points[4], c.points[3]);
  ExpectSame(c.points[5], c.points[6]);
  EXPECT_EQ(c.points[6].kind, kFree);

  Curve last = Numbered(7);
  const Curve old = last;
  // The last anchor starts no segment, so it takes the kind and no handle moves.
  SetPointKind(last, kStraight, 6);
  EXPECT_EQ(last.points[6].kind, kStraight);
  for (int k = 0; k < 7; ++k) ExpectSame(last.points[k], old.points[k]);
}

TEST(SetPointKind, HandleIndexChangesNothing) {
  Curve c = Numbered(7);
  // Index 4 is a handle, and kinds are set on anchors, so the call is ignored.
  SetPointKind(c, kSmooth, 4);
  for (const CurvePoint& p : c.points) EXPECT_EQ(p.kind, kFree);
}

// ---- DragInsertedPoint and DragCurve ----

TEST(DragInsertedPoint, HandlesFollowTheStraightLinesToTheNeighbours) {
  Curve c = Numbered(7);
  const Curve old = c;
  const Vec2 p{0.4f, 0.9f};
  // The four handles between anchor 3 and its neighbours 0 and 6 are laid out anew at thirds of
  // both lines. Handle 1, for example, goes to about (0.133, 0.3).
  DragInsertedPoint(c, p, 3);
  const CurvePoint& a = old.points[0];
  const CurvePoint& b = old.points[6];
  ExpectAt(c, 3, p.x, p.y);
  ExpectAt(c, 1, a.x + (p.x - a.x) * 0.3333333f, a.y + (p.y - a.y) * 0.3333333f);
  ExpectAt(c, 2, a.x + (p.x - a.x) * 0.6666666f, a.y + (p.y - a.y) * 0.6666666f);
  ExpectAt(c, 4, p.x + (b.x - p.x) * 0.3333333f, p.y + (b.y - p.y) * 0.3333333f);
  ExpectAt(c, 5, p.x + (b.x - p.x) * 0.6666666f, p.y + (b.y - p.y) * 0.6666666f);

  Curve first = Numbered(7);
  // The first anchor has a neighbour on one side alone, so the call must do nothing.
  DragInsertedPoint(first, p, 0);
  for (int k = 0; k < 7; ++k) ExpectSame(first.points[k], old.points[k]);
}

TEST(DragCurve, PointsFollowThePointerFromWhereThePressTookThem) {
  Curve c = Numbered(4);
  const Curve old = c;
  CurveDrag drag;
  DragCurve(c, {0.5f, 0.5f}, PointerEvent::kDrag, drag);  // no press yet
  for (int k = 0; k < 4; ++k) ExpectSame(c.points[k], old.points[k]);
  DragCurve(c, {0.5f, 0.5f}, PointerEvent::kPress, drag);
  DragCurve(c, {0.6f, 0.4f}, PointerEvent::kDrag, drag);
  // Offsets count from the press, not from the last event: (0.7, 0.5) - (0.5, 0.5) = (0.2, 0).
  // Adding each event to points already moved would end at 0.3 in x.
  DragCurve(c, {0.7f, 0.5f}, PointerEvent::kDrag, drag);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(c.points[k].x, old.points[k].x + 0.2f, 1e-6);
    EXPECT_NEAR(c.points[k].y, old.points[k].y, 1e-6);
  }
  DragCurve(c, {0.7f, 0.5f}, PointerEvent::kRelease, drag);
  EXPECT_FALSE(drag.active);
  EXPECT_TRUE(drag.points.empty());

  // A copy moves only the curve it was taken of, even one of the same size.
  DragCurve(c, {0.5f, 0.5f}, PointerEvent::kPress, drag);
  Curve other = Numbered(4);
  // The points agree in number, so the id is what tells the two curves apart.
  other.id = c.id + 1;
  DragCurve(other, {0.9f, 0.9f}, PointerEvent::kDrag, drag);
  for (int k = 0; k < 4; ++k) ExpectSame(other.points[k], Numbered(4).points[k]);
}

// ---- Records ----

TEST(NewCurveRecord, TakesTheGroupAndTheNextId) {
  // The counter belongs to the caller and is advanced by the call, which keeps ids from repeating.
  int next = 7;
  CurvePtr c = NewCurveRecord(3, next);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->group, 3);
  EXPECT_EQ(c->id, 7);
  EXPECT_EQ(next, 8);
  EXPECT_EQ(c->partnerId, -1);
  EXPECT_EQ(c->capacity, 64);
  EXPECT_EQ(c->count(), 0);
  EXPECT_EQ(c->pickedPoint, -1);
  EXPECT_EQ(c->currentControlPoint, -1);
}

TEST(CloneCurve, IdAndPartnerRules) {
  struct Row {
    bool link;
    bool takeNewId;
    int id;
    int cloneId;
    int clonePartner;
    int originalPartner;
    int nextAfter;
  };
  // Linking makes clone and original each other's partners; without it the clone's partner is 0
  // and the original keeps 9. An id of -1 means the next free one, here 5. The counter moves when
  // a new id is asked for, even if a given id is used, as in the fourth row.
  const Row rows[] = {
      {true, true, -1, 5, 2, 5, 6},
      {false, false, 42, 42, 0, 9, 5},
      {false, false, -1, 5, 0, 9, 5},  // the next id is given out again
      {false, true, 42, 42, 0, 9, 6},
      {true, false, 42, 42, 2, 42, 5},
  };
  for (const Row& row : rows) {
    Curve original = Numbered(4);
    original.id = 2;
    original.partnerId = 9;
    original.group = 4;
    original.capacity = 128;
    original.pickedPoint = 3;
    int next = 5;
    CurvePtr c = CloneCurve(original, row.link, row.takeNewId, row.id, next);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, row.cloneId);
    EXPECT_EQ(c->partnerId, row.clonePartner);
    EXPECT_EQ(original.partnerId, row.originalPartner);
    EXPECT_EQ(next, row.nextAfter);
    EXPECT_EQ(c->group, 4);
    EXPECT_EQ(c->capacity, 128);
    // The picked point is not carried over, unlike group, capacity and points.
    EXPECT_EQ(c->pickedPoint, -1);
    ASSERT_EQ(c->count(), 4);
    for (int k = 0; k < 4; ++k) ExpectSame(c->points[k], original.points[k]);
  }
}

// ---- Flattening and lengths ----

double ReferenceFlatness(const CurvePoint* s) {
  // Adds the two cross products of the chord with the handles' offsets, that is chord length times
  // distance from the chord. For (0,0), (0,1), (1,1), (1,0) each is 1, so the sum is 2.
  const double cx = s[3].x - s[0].x;
  const double cy = s[3].y - s[0].y;
  return std::fabs((s[1].x - s[0].x) * cy - (s[1].y - s[0].y) * cx) +
         std::fabs(cx * (s[2].y - s[3].y) - cy * (s[2].x - s[3].x));
}

TEST(FlattenCurve, StraightSegmentStaysWhole) {
  const Curve c = StraightCurve(1);
  CurvePtr flat = FlattenCurve(c, kFlatnessTolerance, kMaskFlattenLimit);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->count(), 4);
  EXPECT_EQ(flat->capacity, 2 * kMaskFlattenLimit);
}

TEST(FlattenCurve, BentSegmentIsSubdividedWithEveryAnchorOnTheCurve) {
  const Curve c = CurveOf({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  EXPECT_DOUBLE_EQ(ReferenceFlatness(c.points.data()), 2.0);
  CurvePtr flat = FlattenCurve(c, kFlatnessTolerance, kLinePairFlattenLimit);
  ASSERT_TRUE(flat);
  ASSERT_GT(flat->count(), 4);
  // The count must stay of the form 3n + 1, or the steps of three below would read handles as
  // anchors.
  ASSERT_EQ(flat->count() % 3, 1);
  // Anchors sit at dyadic parameters, in order along the curve.
  constexpr int kSteps = 1 << 14;
  // Starts below zero so that the first anchor, at step 0, already counts as an advance.
  int lastStep = -1;
  for (int a = 0; a < flat->count(); a += 3) {
    int best = 0;
    double bestDistance = 1e9;
    for (int j = 0; j <= kSteps; ++j) {
      const double d = DistanceTo(flat->points[a], Bernstein(c.points.data(), static_cast<double>(j) / kSteps));
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    EXPECT_LT(bestDistance, 1e-6) << "anchor " << a;
    // Must rise strictly: an equal or smaller step would mean a repeated anchor or pieces out of
    // order.
    EXPECT_GT(best, lastStep);
    lastStep = best;
  }
  EXPECT_EQ(lastStep, kSteps);
  for (int s = 0; s + 3 < flat->count(); s += 3) {
    // The factor leaves room for rounding, since the pieces are stored as floats and measured
    // again in double.
    EXPECT_LE(ReferenceFlatness(&flat->points[s]), kFlatnessTolerance * 1.001) << "segment at " << s;
  }
}

TEST(FlattenCurve, CurveLongerThanTwiceTheLimitIsCopiedWhole) {
  Curve c;
  // Makes 1000 segments, 3 · 1000 + 1 points. Too long to subdivide, the curve must come back
  // complete, neither cut short nor refused.
  for (int k = 0; k < 3001; ++k) {
    c.points.push_back({static_cast<float>(k) / 3000.0f, (k / 3) % 2 ? 0.9f : 0.1f, kFree});
  }
  c.capacity = 4096;
  CurvePtr flat = FlattenCurve(c, kFlatnessTolerance, kMaskFlattenLimit);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->count(), 3001);
  EXPECT_GE(flat->capacity, flat->count());
}

TEST(SegmentLength, StraightSegmentIsItsChord) {
  const Curve c = StraightCurve(2, 0.0f, 0.8f);
  EXPECT_FLOAT_EQ(SegmentLength(c, 0), 0.4f);
  EXPECT_FLOAT_EQ(CurveLength(c), 0.8f);
  // Anything that does not start a segment has length 0, so a sum over anchors needs no special
  // case at the end.
  EXPECT_EQ(SegmentLength(c, 6), 0.0f);  // the last anchor starts no segment
  EXPECT_EQ(SegmentLength(c, 1), 0.0f);
}

// Arc length of the segment by Simpson's rule on |B'(t)|.
double ReferenceArcLength(const CurvePoint* s) {
  const auto speed = [s](double t) {
    const double u = 1.0 - t;
    const double dx = 3 * u * u * (s[1].x - s[0].x) + 6 * u * t * (s[2].x - s[1].x) + 3 * t * t * (s[3].x - s[2].x);
    const double dy = 3 * u * u * (s[1].y - s[0].y) + 6 * u * t * (s[2].y - s[1].y) + 3 * t * t * (s[3].y - s[2].y);
    return std::hypot(dx, dy);
  };
  // Simpson's rule needs an even number of intervals; the weights alternate 4, 2, 4 between the
  // two ends.
  constexpr int n = 20000;
  double sum = speed(0) + speed(1);
  for (int k = 1; k < n; ++k) sum += (k % 2 ? 4 : 2) * speed(static_cast<double>(k) / n);
  return sum / (3.0 * n);
}

TEST(SegmentLength, CurvedSegmentLiesBetweenTheChordsAndTheControlPolygonsOfItsPieces) {
  const Curve curves[] = {
      CurveOf({{0, 0}, {0, 1}, {1, 1}, {1, 0}}),
      CurveOf({{0.1f, 0.2f}, {0.9f, 0.1f}, {0.05f, 0.95f}, {0.8f, 0.7f}}),
      CurveOf({{0.5f, 0.5f}, {0.52f, 0.6f}, {0.6f, 0.52f}, {0.55f, 0.45f}}),
  };
  for (const Curve& c : curves) {
    const double reference = ReferenceArcLength(c.points.data());
    const double length = SegmentLength(c, 0);
    // Flattened with the limit for segment lengths, to give the pieces whose control polygons are
    // summed below.
    CurvePtr pieces = FlattenCurve(c, kFlatnessTolerance, kSegmentLengthLimit);
    ASSERT_TRUE(pieces);
    double polygon = 0;
    for (int k = 1; k < pieces->count(); ++k) {
      // Runs over handles as well as anchors, so this is the control polygon, which is never
      // shorter than the curve. Chords are never longer, so the arc length lies between the two,
      // apart from rounding.
      polygon += std::hypot(pieces->points[k].x - pieces->points[k - 1].x, pieces->points[k].y - pieces->points[k - 1].y);
    }
    EXPECT_LE(length, reference + 1e-5);
    EXPECT_GE(polygon, reference - 1e-5);
    // The tolerance is absolute, so a small curve is flattened more coarsely.
    EXPECT_NEAR(length, reference, 2e-3);
  }
}

// ---- Sampling ----

TEST(SampleCurve, CountsPerSegmentAndLimit) {
  struct Row {
    int segments;  // 0: a lone anchor; -1: two points
    int steps;
    int expected;
  };
  // A lone anchor and two loose points hold no whole segment and give nothing. One step gives
  // nothing either, as the samples run from a segment's start to its end. A hundred segments would
  // want 1600 samples and stop at the 1023 that fit.
  const Row rows[] = {{1, 16, 16}, {2, 16, 32}, {0, 16, 0}, {-1, 16, 0}, {1, 1, 0}, {100, 16, 1023}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.segments);
    Curve c = row.segments > 0 ? StraightCurve(row.segments) : row.segments == 0 ? CurveOf({{0.5f, 0.5f}})
                                                                                 : CurveOf({{0, 0}, {1, 1}});
    std::array<Vec2, kDrawSampleLimit - 1> out;
    EXPECT_EQ(SampleCurve(c, out, row.steps), row.expected);
  }
}

TEST(SampleCurve, SamplesRunFromEachSegmentsStartToItsEnd) {
  const Curve c = CurveOf({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  std::array<Vec2, 16> out;
  ASSERT_EQ(SampleCurve(c, out, 16), 16);
  for (int j = 0; j < 16; ++j) {
    // Sixteen samples make fifteen intervals, so t = j / 15 reaches both ends. Between two
    // segments the shared anchor is therefore sampled twice.
    const testing::Point2d p = Bernstein(c.points.data(), j / 15.0);
    EXPECT_NEAR(out[j].x, p.x, 1e-6);
    EXPECT_NEAR(out[j].y, p.y, 1e-6);
  }
}

// ---- Splitting and equalising ----

// Whether the segment reproduces the reference segment between t0 and t1.
void ExpectPieceOf(const CurvePoint* piece, const CurvePoint* whole, double t0, double t1) {
  // Two cubics that agree at four parameters are the same, so five are enough to compare whole
  // pieces.
  for (double s : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const testing::Point2d a = Bernstein(piece, s);
    const testing::Point2d b = Bernstein(whole, t0 + s * (t1 - t0));
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
  }
}

TEST(SplitCurveAt, AtAnAnchorOrItsHandle) {
  for (int i : {2, 3, 4}) {
    SCOPED_TRACE(i);
    Curve c = Numbered(7);
    c.group = 5;
    // The count matches the expected 7, so the index decides and the fraction 0.9 is ignored.
    // Handles 2 and 4 give the same cut as anchor 3.
    CurvePieces p = SplitCurveAt(c, 0.9f, true, 7, i);
    ASSERT_TRUE(p.first && p.second);
    ASSERT_EQ(p.first->count(), 4);
    ASSERT_EQ(p.second->count(), 4);
    for (int k = 0; k < 4; ++k) {
      ExpectSame(p.first->points[k], c.points[k]);
      ExpectSame(p.second->points[k], c.points[k + 3]);
    }
    EXPECT_EQ(p.first->group, 5);
    // The pieces inherit the group but get neither id nor partner; those are left for the caller
    // to set.
    EXPECT_EQ(p.first->id, -1);
    EXPECT_EQ(p.second->partnerId, -1);
  }
}

TEST(SplitCurveAt, AtAFractionHalvesTheSegmentThatPassesIt) {
  struct Row {
    float x;
    bool atIndex;
    int expectedCount;
    int firstCount;
    float cut;  // x of the new anchor
  };
  // The cut falls at the middle of the segment reached, not at the fraction itself: 0.1 lies in
  // the first third, whose middle is 1/6. Halving makes 13 points of 10, and the shared anchor
  // makes 14 over both pieces. A cut in the first, second or third segment leaves 4, 7 or 10
  // points in the first piece.
  const Row rows[] = {
      {0.5f, false, 0, 7, 0.5f},         // second of three equal segments
      {0.5f, true, 7, 7, 0.5f},          // the count differs: by fraction
      {0.1f, false, 0, 4, 1.0f / 6.0f},  // first segment
      {1.0f, false, 0, 10, 5.0f / 6.0f}, // capped at 0.995: the last segment
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x);
    const Curve c = StraightCurve(3);
    CurvePieces p = SplitCurveAt(c, row.x, row.atIndex, row.expectedCount, 3);
    ASSERT_TRUE(p.first && p.second);
    ASSERT_EQ(p.first->count(), row.firstCount);
    ASSERT_EQ(p.second->count(), 14 - row.firstCount);
    EXPECT_NEAR(p.first->points.back().x, row.cut, 1e-6);
    ExpectSame(p.second->points.front(), p.first->points.back());
    ExpectSame(p.second->points.back(), c.points.back());
  }
}

TEST(SplitCurveAt, HalvesReproduceTheCurve) {
  const Curve c = CurveOf({{0.1f, 0.2f}, {0.9f, 0.1f}, {0.05f, 0.95f}, {0.8f, 0.7f}});
  // With a single segment the cut is at t = 0.5 whatever the fraction, here 0.3.
  CurvePieces p = SplitCurveAt(c, 0.3f, false, 0, 0);
  ASSERT_TRUE(p.first && p.second);
  ASSERT_EQ(p.first->count(), 4);
  ExpectPieceOf(p.first->points.data(), c.points.data(), 0.0, 0.5);
  ExpectPieceOf(p.second->points.data(), c.points.data(), 0.5, 1.0);
}

TEST(SplitCurveAt, NoSegmentPassingTheFractionGivesTwoWholeCopies) {
  // All points coincide, so the total length is 0 and no segment gets past the fraction. Both
  // results are then full copies of 4 points, not halves.
  const Curve c = CurveOf({{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}});
  CurvePieces p = SplitCurveAt(c, 0.0f, false, 0, 0);
  ASSERT_TRUE(p.first && p.second);
  EXPECT_EQ(p.first->count(), 4);
  EXPECT_EQ(p.second->count(), 4);
}

TEST(EqualisePoints, SplitsTheLongestChordOfTheShorterCurveFirst) {
  // B(1/2) = (0.275, 0.2): the right half has the longer chord.
  const Curve four = CurveOf({{0, 0}, {0.1f, 0.3f}, {0.3f, 0.2f}, {1, 0.1f}});
  const Curve ten = Numbered(10);
  for (bool shorterFirst : {true, false}) {
    SCOPED_TRACE(shorterFirst);
    // The result is the refined shorter curve in either order of arguments; the longer one lends
    // nothing but its count.
    auto r = shorterFirst ? EqualisePoints(four, ten) : EqualisePoints(ten, four);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 10u);
    // Each halving adds three points, so 4 become 10 in two steps: first at 0.5, then the right
    // half at 0.75. The left half stays whole, hence the uneven intervals.
    const double t[] = {0.0, 0.5, 0.75, 1.0};
    for (int s = 0; s < 3; ++s) ExpectPieceOf(&(*r)[3 * s], four.points.data(), t[s], t[s + 1]);
  }
}

TEST(EqualisePoints, LoneAnchorIsRepeated) {
  const Curve lone = CurveOf({{0.3f, 0.6f}});
  // Without a segment there is nothing to halve, so the anchor itself fills the ten places.
  auto r = EqualisePoints(lone, Numbered(10));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 10u);
  for (const CurvePoint& p : *r) ExpectSame(p, lone.points[0]);
}

TEST(EqualisePoints, NothingForEqualCountsOrABrokenLayout) {
  // Equal counts need no work, 5 is not of the form 3n + 1, and an empty curve has no point to
  // repeat. The empty result stands for all three cases, so a caller must compare the counts
  // itself to tell them apart.
  EXPECT_FALSE(EqualisePoints(Numbered(4), Numbered(4)));
  EXPECT_FALSE(EqualisePoints(Numbered(5), Numbered(10)));
  EXPECT_FALSE(EqualisePoints(Numbered(0), Numbered(4)));
}

}  // namespace
}  // namespace meshwarp
