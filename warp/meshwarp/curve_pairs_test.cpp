/*
 * Runs the pair, key and undo commands on a fresh ShapeState and checks the shapes, the keys and
 * the current curve afterwards. DrawPair, TwoKeys and SplitFixture build the starting states;
 * curves are then moved directly through Shift, which leaves the keys' copies behind, so that key
 * and working set can differ on purpose. Describe turns shapes and keys into text for
 * before-and-after comparisons, and KeysHoldWorkingPairs checks that keys and working pairs still
 * match. The later tests repeat commands with failing allocations and run long random command
 * sequences against the same invariant.
 */
#include "warp/meshwarp/curve_pairs.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "warp/meshwarp/failing_alloc.h"
#include "warp/meshwarp/key_invariant.h"
#include "warp/meshwarp/test_curves.h"

namespace meshwarp {
namespace {

using testing::Bernstein;
using testing::KeysHoldWorkingPairs;

// The state sits on the heap, so a fixture can hand it on by moving the pointer, as BuildTwoKeys
// does, while curve pointers into it stay valid.
std::unique_ptr<ShapeState> NewState() { return std::make_unique<ShapeState>(); }

// Draws a curve through the anchors in the viewed set and gives it its partner.
Curve* DrawPair(ShapeState& s, std::initializer_list<Vec2> anchors) {
  // NewCurve puts the curve at the front of the viewed list and PairNewCurve takes whatever is in
  // front there, so nothing may be added to that list in between. Each anchor after the first adds
  // three points: two anchors give 4 points, three give 7.
  Curve* c = NewCurve(s);
  for (Vec2 a : anchors) AddPoint(*c, a, -1);
  EXPECT_TRUE(PairNewCurve(s));
  return c;
}

// Works from either side because ids are shared out over both sets from one counter, so a partner
// id matches in one list at most. The result is null for a curve without a partner.
Curve* PartnerOf(ShapeState& s, const Curve& c) {
  Curve* p = FindPartner(s.working()[kSourceSet], c);
  return p ? p : FindPartner(s.working()[kDestSet], c);
}

// Moves anchors and handles alike and leaves the kinds alone. No command is involved, so keys and
// undo snapshot keep the old shape until something saves or copies it.
void Shift(Curve& c, float dx, float dy) {
  for (CurvePoint& p : c.points) {
    p.x += dx;
    p.y += dy;
  }
}

// The shapes and keys, for comparing states.
std::string Describe(const ShapeState& s) {
  // Index 0 is the working set, so one string covers it and the keys. List order, ids, groups and
  // kinds all count; the current curve, the picked points and the undo state do not appear.
  // Numbers are printed with the stream's default six significant digits, so a smaller difference
  // goes unseen.
  std::ostringstream out;
  for (int i = 0; i <= s.keys.highest; ++i) {
    for (int set : {kSourceSet, kDestSet}) {
      // Empty lists print nothing, so a state whose highest index grew without gaining a key still
      // compares equal.
      if (s.keys[i][set].empty()) continue;
      out << "key " << i << " set " << set << ":";
      for (const Curve& c : s.keys[i][set]) {
        out << " [" << c.id << "/" << c.partnerId << "/g" << c.group;
        for (const CurvePoint& p : c.points) out << " " << p.x << "," << p.y << "," << p.kind;
        out << "]";
      }
      out << "\n";
    }
  }
  return out.str();
}

// Expects a + x (b - a) for each point, without looking at kinds. Passing the same list twice with
// x = 0 turns it into a plain comparison, which many tests below use. A wrong count ends this
// helper before the loop could read past the end, but the calling test goes on.
void ExpectBlend(const Curve& c, const std::vector<CurvePoint>& a, const std::vector<CurvePoint>& b, double x) {
  ASSERT_EQ(c.points.size(), a.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_NEAR(c.points[k].x, a[k].x + x * (b[k].x - a[k].x), 1e-6) << "point " << k;
    EXPECT_NEAR(c.points[k].y, a[k].y + x * (b[k].y - a[k].y), 1e-6) << "point " << k;
  }
}

// One pair of 4-point curves, its shapes in key 1, shifted in key 5.
struct TwoKeys {
  std::unique_ptr<ShapeState> s = NewState();
  int sourceId = 0;
  int destId = 0;
  std::vector<CurvePoint> source1, dest1, source5, dest5;

  // Source and destination move by different amounts between the keys, so mixing them up would
  // show. Halfway, the source's first anchor goes from (0.1, 0.1) towards (0.5, 0.3) and stands at
  // (0.3, 0.2). The constructor ends with the working set equal to key 5.
  TwoKeys() {
    Curve* c = DrawPair(*s, {{0.1f, 0.1f}, {0.4f, 0.3f}});
    Curve* d = PartnerOf(*s, *c);
    sourceId = c->id;
    destId = d->id;
    Shift(*d, 0.05f, 0.0f);
    source1 = c->points;
    dest1 = d->points;
    SaveKey(*s, 1);
    Shift(*c, 0.4f, 0.2f);
    Shift(*d, -0.1f, 0.3f);
    source5 = c->points;
    dest5 = d->points;
    SaveKey(*s, 5);
  }
  // Looked up by id on each call, so that no pointer has to outlive a command that rebuilds the
  // working set.
  const Curve& Source() const { return *FindCurveById(s->working().source, sourceId); }
  const Curve& Dest() const { return *FindCurveById(s->working().dest, destId); }
};

// ---- Keys ----

TEST(Keys, InterpolationBetweenKeysOneAndFive) {
  struct Row {
    int index;
    double fair;    // x with Time Fair off
    double smooth;  // x with Time Fair on
  };
  // Between the keys x = (index - 1) / 4, so index 2 gives 0.25. With Time Fair on, x becomes 3x²
  // - 2x³: 0.1875 - 0.03125 = 0.15625. Index 7 lies past the last key and keeps the shapes of key
  // 5.
  const Row rows[] = {{1, 0, 0}, {2, 0.25, 0.15625}, {3, 0.5, 0.5}, {4, 0.75, 0.84375}, {5, 1, 1}, {7, 1, 1}};
  for (int timeFair : {0, 1}) {
    TwoKeys k;
    k.s->timeFair = timeFair;
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << "time fair " << timeFair << " index " << row.index);
      ASSERT_TRUE(GoToKey(*k.s, row.index));
      EXPECT_EQ(k.s->keys.current, row.index);
      const double x = timeFair ? row.smooth : row.fair;
      ExpectBlend(k.Source(), k.source1, k.source5, x);
      ExpectBlend(k.Dest(), k.dest1, k.dest5, x);
      ASSERT_TRUE(KeysHoldWorkingPairs(*k.s));
    }
  }
}

TEST(Keys, OneKeyGivesItsShapesAtEveryIndex) {
  auto s = NewState();
  Curve* c = DrawPair(*s, {{0.1f, 0.1f}, {0.4f, 0.3f}});
  const int id = c->id;
  SaveKey(*s, 5);
  const std::vector<CurvePoint> saved = c->points;
  for (int i : {1, 3, 5, 9}) {
    // The working curve is disturbed before each move, so the saved shape can only appear again if
    // GoToKey puts it back. The indices cover places before, on and after the single key.
    Shift(*FindCurveById(s->working().source, id), 0.1f, 0.1f);
    GoToKey(*s, i);
    ExpectBlend(*FindCurveById(s->working().source, id), saved, saved, 0);
  }
}

TEST(Keys, WithoutKeysMovingInTimeKeepsTheWorkingSet) {
  auto s = NewState();
  Curve* c = DrawPair(*s, {{0.1f, 0.1f}, {0.4f, 0.3f}});
  Shift(*c, 0.2f, 0.0f);
  const std::string before = Describe(*s);
  GoToKey(*s, 4);
  EXPECT_EQ(Describe(*s), before);
  // Describe could not tell a replaced record with equal contents from the old one; comparing the
  // address shows that the record itself stayed.
  EXPECT_EQ(s->working().source.front(), c);
}

TEST(Keys, CurveMissingInTheLaterKeyLeavesTheWorkingSet) {
  TwoKeys k;
  // Breaks the match between the keys on purpose: the source of key 1 now finds no curve with its
  // id in key 5. That is why the invariant is not checked in this test.
  FindCurveById(k.s->keys[5].source, k.sourceId)->id = 999;
  GoToKey(*k.s, 1);
  // Taken after the move to key 1, so the comparison covers just the two blends that must fail:
  // the direct one and the one GoToKey needs for index 3.
  const std::string before = Describe(*k.s);
  EXPECT_FALSE(BlendKeys(*k.s, 1, 5, 0.5f));
  GoToKey(*k.s, 3);
  EXPECT_EQ(Describe(*k.s), before);
}

TEST(Keys, BlendOfDifferentCountsRefinesTheShorterCurve) {
  auto s = NewState();
  Curve* c = DrawPair(*s, {{0.1f, 0.1f}, {0.9f, 0.2f}});
  const int id = c->id;
  c->points[1] = {0.2f, 0.8f, kFree};  // bend key 1's curve
  const Curve key1 = *c;
  SaveKey(*s, 1);
  // The source now has 7 points while key 1 keeps 4, so a blend has to halve key 1's only segment
  // before points can be matched one to one.
  AddPoint(*c, {0.5f, 0.9f}, -1);
  SaveKey(*s, 5);
  // At key 1 (blended with x = 0 against key 5): key 1's shape on 7 points.
  GoToKey(*s, 1);
  const Curve& w = *FindCurveById(s->working().source, id);
  ASSERT_EQ(w.count(), 7);
  // The first segment of the refined curve is the first half of the old one, so its parameter t
  // stands for t / 2 there: 0.5 is compared with 0.25.
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const testing::Point2d a = Bernstein(&w.points[0], t);
    const testing::Point2d b = Bernstein(key1.points.data(), t / 2);
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
  }
  EXPECT_TRUE(KeysHoldWorkingPairs(*s));
}

TEST(Keys, WorkingEditsGiveWayToTheKeysAtAnotherIndex) {
  TwoKeys k;
  GoToKey(*k.s, 1);
  // The edit is not saved to a key, so the move to index 2 must discard it and blend the keys at
  // (2 - 1) / 4 = 0.25.
  Shift(*FindCurveById(k.s->working().source, k.sourceId), 0.3f, 0.3f);
  GoToKey(*k.s, 2);
  ExpectBlend(k.Source(), k.source1, k.source5, 0.25);
}

TEST(Keys, FindKeyAndStepping) {
  auto s = NewState();
  DrawPair(*s, {{0.1f, 0.1f}, {0.4f, 0.3f}});
  SaveKey(*s, 4);
  SaveKey(*s, 9);
  struct Find {
    int from;
    bool forward;
    int found;
  };
  // Keys stand at 4 and 9. A start of 10 lies above the highest index and 0 below the first, so
  // both give 0, and so does 3 going backward, since no key lies at or below it.
  for (const Find f : {Find{2, true, 4}, Find{5, true, 9}, Find{10, true, 0}, Find{8, false, 4}, Find{3, false, 0},
                       Find{0, false, 0}, Find{10000, false, 0}}) {
    EXPECT_EQ(FindKey(*s, f.from, f.forward), f.found) << f.from << (f.forward ? " forward" : " backward");
  }
  struct Step {
    int current;
    bool forward;
    int to;  // 0: nowhere
  };
  // A step leaves out the key it stands on: from 4 forward the answer is 9, not 4. From 20
  // backward it still reaches 9, although FindKey itself gives 0 for a start above the highest
  // index.
  for (const Step st : {Step{1, true, 4}, Step{4, true, 9}, Step{9, true, 0}, Step{1, false, 0}, Step{5, false, 4},
                        Step{20, false, 9}}) {
    s->keys.current = st.current;
    EXPECT_EQ(StepKey(*s, st.forward), st.to) << st.current;
    // A step that finds nothing must leave the current index where it was.
    EXPECT_EQ(s->keys.current, st.to ? st.to : st.current);
  }
  EXPECT_EQ(KeyTime(4), 1.5);
}

TEST(Keys, SaveKeyOutsideTheRangeFailsWithoutChange) {
  auto s = NewState();
  DrawPair(*s, {{0.1f, 0.1f}});
  // Index 0 is the working set itself and cannot be saved over; the other two lie outside the
  // table. None of the failures may raise the highest index.
  for (int i : {0, 10000, -1}) EXPECT_FALSE(SaveKey(*s, i));
  EXPECT_EQ(s->keys.Count(), 0);
  EXPECT_EQ(s->keys.highest, 0);
  EXPECT_FALSE(DeleteKey(*s, 0));
}

TEST(Keys, SaveKeyReplacesTheKeyAndSavesNothingWithoutPairs) {
  auto s = NewState();
  // Saving without pairs succeeds and makes no key, yet it raises the highest index to 3. So the
  // highest index is a bound for searches, not proof that a key exists there.
  EXPECT_TRUE(SaveKey(*s, 3));
  EXPECT_EQ(s->keys.Count(), 0);
  EXPECT_EQ(s->keys.highest, 3);

  Curve* c = DrawPair(*s, {{0.1f, 0.1f}, {0.4f, 0.3f}});
  SaveKey(*s, 2);
  Shift(*c, 0.1f, 0.0f);
  SaveKey(*s, 2);
  EXPECT_EQ(s->keys.Count(), 1);
  // The second save must hold the shifted shape, and the count of 1 above shows that it replaced
  // the key instead of adding one.
  EXPECT_EQ(FindCurveById(s->keys[2].source, c->id)->points[0].x, c->points[0].x);
  // A curve still being drawn has no partner and stays out of the keys.
  NewCurve(*s);
  SaveKey(*s, 2);
  EXPECT_EQ(s->keys[2].source.size(), 1);
  EXPECT_TRUE(KeysHoldWorkingPairs(*s));
}

TEST(Keys, CopyKeyListsNeedsAnEmptyTarget) {
  TwoKeys k;
  EXPECT_FALSE(CopyKeyLists(*k.s, 1, 5));
  // Copying a key onto itself succeeds although the target is not empty; any other occupied target
  // is refused, as key 5 is here.
  EXPECT_TRUE(CopyKeyLists(*k.s, 1, 1));
  EXPECT_TRUE(CopyKeyLists(*k.s, 1, 7));
  EXPECT_EQ(k.s->keys[7].source.size(), 1);
  EXPECT_FALSE(CopyKeyLists(*k.s, 1, 10000));
}

// ---- Pair commands ----

TEST(PairCommands, NewCurveGoesToTheFrontOfTheViewedSetAndSurvivesAFailedAllocation) {
  auto s = NewState();
  s->view = kDestSet;
  s->currentGroup = 3;
  Curve* c = NewCurve(*s);
  ASSERT_TRUE(c);
  EXPECT_EQ(s->working().dest.front(), c);
  EXPECT_EQ(s->current, c);
  EXPECT_EQ(c->group, 3);
  EXPECT_EQ(c->partnerId, -1);

  // From here the next allocation fails, and -1 switches that off again before the remaining
  // checks. The curve made earlier must still be alone in the list and current.
  testing::FailAllocation(0);
  EXPECT_EQ(NewCurve(*s), nullptr);
  testing::FailAllocation(-1);
  EXPECT_EQ(s->working().dest.size(), 1);
  EXPECT_EQ(s->current, c);
}

TEST(PairCommands, ANewPairReachesEveryKey) {
  TwoKeys k;
  Curve* c = DrawPair(*k.s, {{0.5f, 0.5f}, {0.6f, 0.6f}});
  // DrawPair returned the source curve because the source set is viewed; its partner was put at
  // the front of the other list.
  Curve* d = k.s->working().dest.front();
  EXPECT_EQ(c->partnerId, d->id);
  EXPECT_EQ(d->partnerId, c->id);
  for (int i : {1, 5}) {
    // The pair goes to the front in the keys too, so lists keep the same order as the working set.
    EXPECT_EQ(k.s->keys[i].source.front()->id, c->id);
    EXPECT_EQ(k.s->keys[i].dest.front()->id, d->id);
  }
  EXPECT_TRUE(k.s->undo.needed);
  EXPECT_TRUE(KeysHoldWorkingPairs(*k.s));
  EXPECT_FALSE(PairNewCurve(*k.s));  // already paired
}

TEST(PairCommands, DeletingTheLastPairsEndsTheKeys) {
  for (int view : {kSourceSet, kDestSet}) {
    SCOPED_TRACE(view);
    TwoKeys k;
    Curve* second = DrawPair(*k.s, {{0.5f, 0.5f}});
    k.s->view = view;
    k.s->current = view == kSourceSet ? second : PartnerOf(*k.s, *second);
    DeleteCurvePair(*k.s);
    EXPECT_EQ(k.s->current, nullptr);
    EXPECT_EQ(k.s->keys.Count(), 2);
    ASSERT_TRUE(KeysHoldWorkingPairs(*k.s));
    // DeleteCurvePair clears the current curve, so the next deletion needs one chosen again.
    // Removing this last pair empties both lists of each key, and an empty key no longer counts as
    // existing.
    k.s->current = view == kSourceSet ? k.s->working().source.front() : k.s->working().dest.front();
    DeleteCurvePair(*k.s);
    EXPECT_TRUE(k.s->working().source.empty());
    EXPECT_TRUE(k.s->working().dest.empty());
    EXPECT_EQ(k.s->keys.Count(), 0);
    ASSERT_TRUE(KeysHoldWorkingPairs(*k.s));
  }
}

TEST(PairCommands, DeletingTheOnlyAnchorDeletesThePairEverywhere) {
  TwoKeys k;
  Curve* lone = DrawPair(*k.s, {{0.5f, 0.5f}});
  const int id = lone->id;
  k.s->current = lone;
  // DeletePoint sees just the curve, not the state: it empties the points but the record stays in
  // its list. The result kCurveEmptied tells the caller to delete the pair, which the next call
  // does.
  ASSERT_EQ(DeletePoint(*lone, 0), DeleteResult::kCurveEmptied);
  DeleteCurvePair(*k.s);
  for (int i : {0, 1, 5}) {
    EXPECT_EQ(FindCurveById(k.s->keys[i].source, id), nullptr);
    EXPECT_EQ(k.s->keys[i].dest.size(), 1);
  }
  EXPECT_TRUE(KeysHoldWorkingPairs(*k.s));
}

TEST(PairCommands, DeletePairInKeyTakesBothCurves) {
  TwoKeys k;
  k.s->current = FindCurveById(k.s->working().dest, k.destId);
  k.s->view = kDestSet;
  // Named by the destination here and by the source for key 5 below: either id must take both
  // curves. Just the given index changes, so keys and working set are out of step in this test and
  // the invariant is not checked.
  DeletePairInKey(*k.s, 0, k.destId, kDestSet);
  EXPECT_TRUE(k.s->working().source.empty());
  EXPECT_TRUE(k.s->working().dest.empty());
  EXPECT_EQ(k.s->current, nullptr);
  DeletePairInKey(*k.s, 5, k.sourceId, kSourceSet);
  EXPECT_FALSE(k.s->keys.Exists(5));
  EXPECT_TRUE(k.s->keys[5].dest.empty());
}

TEST(PairCommands, CopyThroughOverwritesOrReplacesTheKeysCopies) {
  TwoKeys k;
  DrawPair(*k.s, {{0.7f, 0.7f}});  // a second pair ahead of the first in every list
  Curve& c = *FindCurveById(k.s->working().source, k.sourceId);
  Shift(c, 0.01f, 0.02f);
  c.points[3].kind = kSmooth;
  CopyThrough(*k.s, c, kSourceSet);
  for (int i : {1, 5}) ExpectBlend(*FindCurveById(k.s->keys[i].source, k.sourceId), c.points, c.points, 0);
  EXPECT_EQ(FindCurveById(k.s->keys[5].source, k.sourceId)->points[3].kind, kSmooth);

  // The count goes from 4 to 7, so the keys' copies can no longer be overwritten point by point
  // and have to be replaced. The replacement must keep its place in the list, its id and its
  // partner.
  AddPoint(c, {0.9f, 0.9f}, -1);
  CopyThrough(*k.s, c, kSourceSet);
  for (int i : {1, 5}) {
    const CurveList& list = k.s->keys[i].source;
    ASSERT_EQ(list.size(), 2);
    const Curve& copy = *std::next(list.begin());  // still second in the list
    EXPECT_EQ(copy.id, k.sourceId);
    EXPECT_EQ(copy.partnerId, k.destId);
    EXPECT_EQ(copy.count(), 7);
  }
  Shift(*FindCurveById(k.s->working().dest, k.destId), 0.1f, 0.0f);
  CopyAllThrough(*k.s, kDestSet);
  ExpectBlend(*FindCurveById(k.s->keys[1].dest, k.destId), k.Dest().points, k.Dest().points, 0);
  EXPECT_TRUE(KeysHoldWorkingPairs(*k.s));
}

TEST(PairCommands, MakeOneSideLikeTheOther) {
  struct Row {
    int view;
    bool destLikeSource;
    bool cloneIsCurrent;
  };
  // The clone becomes current exactly when the overwritten side is the viewed one, because the
  // curve that was current is then the one replaced.
  for (const Row row : {Row{0, true, false}, Row{1, true, true}, Row{0, false, true}, Row{1, false, false}}) {
    SCOPED_TRACE(::testing::Message() << row.view << row.destLikeSource);
    TwoKeys k;
    DrawPair(*k.s, {{0.7f, 0.7f}});
    // Cutting the text at "key 1" drops the working set's lines and leaves the keys, which this
    // command must not touch.
    const std::string keys = Describe(*k.s).substr(Describe(*k.s).find("key 1"));
    k.s->view = row.view;
    k.s->current = FindCurveById(k.s->working()[row.view], row.view == kSourceSet ? k.sourceId : k.destId);
    const int into = row.destLikeSource ? kDestSet : kSourceSet;
    const Curve& model = *FindCurveById(k.s->working()[1 - into], into == kDestSet ? k.sourceId : k.destId);
    // Copied beforehand, so the comparison rests on the model as it was and not on what the
    // command leaves.
    const std::vector<CurvePoint> modelPoints = model.points;
    row.destLikeSource ? MakeDestLikeSource(*k.s) : MakeSourceLikeDest(*k.s);
    // The clone stands at the front although the curve it replaces was second. It takes over that
    // curve's id, which keeps the keys matching without being changed.
    const Curve* made = k.s->working()[into].front();
    EXPECT_EQ(made->id, into == kDestSet ? k.destId : k.sourceId);
    EXPECT_EQ(made->partnerId, model.id);
    ExpectBlend(*made, modelPoints, modelPoints, 0);
    EXPECT_EQ(k.s->current == made, row.cloneIsCurrent);
    EXPECT_EQ(Describe(*k.s).substr(Describe(*k.s).find("key 1")), keys);  // only the working set changes
    EXPECT_TRUE(KeysHoldWorkingPairs(*k.s));
  }
}

TEST(PairCommands, PickedToGroupRegroupsThePairEverywhere) {
  TwoKeys k;
  k.s->current = FindCurveById(k.s->working().source, k.sourceId);
  k.s->currentGroup = 5;
  PickedToGroup(*k.s);
  // The regrouping has to reach both curves of the pair at index 0 and in both keys, or the groups
  // in the keys would differ from the working ones.
  for (int i : {0, 1, 5}) {
    EXPECT_EQ(FindCurveById(k.s->keys[i].source, k.sourceId)->group, 5);
    EXPECT_EQ(FindCurveById(k.s->keys[i].dest, k.destId)->group, 5);
  }
}

// A pair of 7-point curves in keys 1 and 3 and the working set, the source current.
struct SplitFixture {
  std::unique_ptr<ShapeState> s = NewState();
  int sourceId;
  int destId;
  SplitFixture(int view = kSourceSet) {
    Curve* c = DrawPair(*s, {{0.1f, 0.1f}, {0.5f, 0.2f}, {0.9f, 0.5f}});
    sourceId = c->id;
    destId = PartnerOf(*s, *c)->id;
    SaveKey(*s, 1);
    Shift(*c, 0.0f, 0.1f);
    SaveKey(*s, 3);
    // Set after drawing, because DrawPair draws in the viewed set: the drawn curve is thus a
    // source in either case.
    s->view = view;
    s->current = FindCurveById(s->working()[view], view == kSourceSet ? sourceId : destId);
  }
};

TEST(PairCommands, SplitAtTheEndsDoesNothing) {
  // With 7 points, 0 and 6 are the end anchors, 1 and 5 the handles next to them, and -1 means
  // nothing picked. A cut there would leave one piece without a segment.
  for (int picked : {-1, 0, 1, 6, 5}) {
    SCOPED_TRACE(picked);
    SplitFixture f;
    const std::string before = Describe(*f.s);
    f.s->current->pickedPoint = picked;
    EXPECT_FALSE(SplitCurvePair(*f.s));
    EXPECT_EQ(Describe(*f.s), before);
  }
}

TEST(PairCommands, SplitCutsThePairInTheWorkingSetAndEveryKey) {
  for (int view : {kSourceSet, kDestSet}) {
    // Anchor 3 and its handles 2 and 4 all name the same cut.
    for (int picked : {3, 2, 4}) {
      SCOPED_TRACE(::testing::Message() << "view " << view << " picked " << picked);
      SplitFixture f(view);
      f.s->current->pickedPoint = picked;
      // The split takes four ids in a fixed order whichever set is viewed: two for the source
      // pieces, then two for the destination pieces. With next = 2 the sources are 2 and 3, the
      // destinations 4 and 5.
      const int next = f.s->nextCurveId;
      ASSERT_TRUE(SplitCurvePair(*f.s));
      ASSERT_TRUE(KeysHoldWorkingPairs(*f.s));
      for (int i : {0, 1, 3}) {
        const CurveSets& key = f.s->keys[i];
        ASSERT_EQ(key.source.size(), 2);
        const Curve& first = *key.source.begin();
        const Curve& second = *std::next(key.source.begin());
        EXPECT_EQ(first.id, next);
        EXPECT_EQ(second.id, next + 1);
        EXPECT_EQ(first.partnerId, next + 2);
        EXPECT_EQ(second.partnerId, next + 3);
        // Seven points become 4 + 4, since the anchor at the cut belongs to both pieces.
        EXPECT_EQ(first.count(), 4);
        EXPECT_EQ(second.count(), 4);
        EXPECT_EQ(FindCurveById(key.dest, next + 2)->count(), 4);
        EXPECT_EQ(FindCurveById(key.dest, next + 3)->count(), 4);
      }
      const int firstViewed = view == kSourceSet ? next : next + 2;
      ASSERT_TRUE(f.s->current);
      EXPECT_EQ(f.s->current->id, firstViewed);
      EXPECT_EQ(FindCurveById(f.s->working().source, f.sourceId), nullptr);
    }
  }
}

TEST(PairCommands, SplitCutsAPartnerOfAnotherCountAtTheLengthFraction) {
  SplitFixture f;
  Curve* d = FindCurveById(f.s->working().dest, f.destId);
  // Source and partner now have 7 and 10 points, so index 3 does not mark the same place on both.
  AddPoint(*d, {0.95f, 0.6f}, -1);  // 10 points: cut by fraction
  f.s->current->pickedPoint = 3;
  ASSERT_TRUE(SplitCurvePair(*f.s));
  const CurveList& dest = f.s->working().dest;
  // Halving a segment adds three points, and the new anchor ends one piece and starts the other.
  EXPECT_EQ(dest.front()->count() + std::next(dest.begin())->count(), 14);
}

// ---- Undo ----

TEST(Undo, RestoresTheCurveAsItWasBeforeTheEdit) {
  auto s = NewState();
  Curve* c = DrawPair(*s, {{0.1f, 0.1f}, {0.4f, 0.3f}});
  const int id = c->id;
  // TakeUndoSnapshot clones only when one is due, so the tests raise this flag before calling it.
  s->undo.needed = true;
  TakeUndoSnapshot(*s, c);
  const std::vector<CurvePoint> before = c->points;
  AddPoint(*c, {0.8f, 0.8f}, -1);
  // Changes a kind as well as points, so that the restored kind can be checked below.
  SetPointKind(*c, kStraight, 0);
  int switches = 0;
  s->hooks.switchTool = [&](ShapeState& state) {
    EXPECT_EQ(state.tool, 2);
    ++switches;
  };
  UndoShapes(*s);
  EXPECT_EQ(switches, 1);
  // The edited curve has left the working set, so a current pointer to it must not remain.
  EXPECT_EQ(s->current, nullptr);
  const Curve& restored = *FindCurveById(s->working().source, id);
  ASSERT_EQ(restored.count(), 4);
  EXPECT_EQ(restored.points[0].kind, kFree);
  ExpectBlend(restored, before, before, 0);

  const std::string once = Describe(*s);
  // A second Undo changes no shape: there is one level, and it does not work as a redo.
  UndoShapes(*s);
  EXPECT_EQ(Describe(*s), once);
}

TEST(Undo, RestoresBothPairsDeletedInARowInEveryKey) {
  TwoKeys k;
  DrawPair(*k.s, {{0.7f, 0.7f}});
  DrawPair(*k.s, {{0.8f, 0.2f}});
  k.s->undo.needed = true;
  TakeUndoSnapshot(*k.s, nullptr);
  for (int n = 0; n < 2; ++n) {
    // Each deletion clears the current curve, hence the new choice in each round. The snapshot was
    // taken before both, so one Undo has to bring back two pairs, also in keys that had dropped
    // them.
    k.s->current = k.s->working().source.front();
    DeleteCurvePair(*k.s);
  }
  UndoShapes(*k.s);
  ASSERT_TRUE(KeysHoldWorkingPairs(*k.s));
  EXPECT_EQ(k.s->working().source.size(), 3);
  EXPECT_EQ(k.s->keys[1].source.size(), 3);
  EXPECT_EQ(k.s->keys[5].dest.size(), 3);
}

TEST(Undo, AfterASplitRestoresThePairInEveryKey) {
  SplitFixture f;
  f.s->undo.needed = true;
  TakeUndoSnapshot(*f.s, nullptr);
  f.s->current->pickedPoint = 3;
  ASSERT_TRUE(SplitCurvePair(*f.s));
  // The flag asks for a fresh clone before the next edit; the snapshot already held must still
  // serve this Undo.
  f.s->undo.needed = true;
  UndoShapes(*f.s);
  ASSERT_TRUE(KeysHoldWorkingPairs(*f.s));
  for (int i : {0, 1, 3}) {
    ASSERT_EQ(f.s->keys[i].source.size(), 1);
    EXPECT_EQ(f.s->keys[i].source.front()->id, f.sourceId);
    EXPECT_EQ(f.s->keys[i].dest.front()->id, f.destId);
  }
}

TEST(Undo, FollowsTheGroupOfTheRestoredPair) {
  TwoKeys k;
  k.s->undo.needed = true;
  TakeUndoSnapshot(*k.s, nullptr);
  k.s->current = FindCurveById(k.s->working().source, k.sourceId);
  k.s->currentGroup = 6;
  PickedToGroup(*k.s);
  UndoShapes(*k.s);
  // The pair was drawn in group 0 and PickedToGroup moved the keys' copies to 6, so restoring the
  // working set alone would leave key 5 at 6.
  EXPECT_EQ(FindCurveById(k.s->keys[5].dest, k.destId)->group, 0);
  EXPECT_TRUE(KeysHoldWorkingPairs(*k.s));
}

TEST(Undo, NothingWithoutASnapshot) {
  auto s = NewState();
  DrawPair(*s, {{0.1f, 0.1f}});
  const std::string before = Describe(*s);
  UndoShapes(*s);
  EXPECT_EQ(Describe(*s), before);
}

// ---- Failed allocations ----

// Runs the command with each of its allocations failing in turn: the key
// invariant holds throughout, and the shapes are either as before or as after
// a run that did not fail.
template <typename Build, typename Command>
void ExpectAllOrNothing(Build build, Command command) {
  std::unique_ptr<ShapeState> s;
  build(s);
  const std::string before = Describe(*s);
  command(*s);
  const std::string after = Describe(*s);
  // A command that changes nothing would pass the comparisons below whatever it did, so such a
  // case is refused here.
  ASSERT_NE(before, after);
  testing::ForEachAllocationFailure([&] { build(s); }, [&] { command(*s); },
                                    [&](bool failed) {
                                      ASSERT_TRUE(KeysHoldWorkingPairs(*s));
                                      const std::string now = Describe(*s);
                                      // The state is built anew for each run, so one failed run
                                      // cannot affect the next. A text equal to neither string
                                      // means the command stopped halfway.
                                      EXPECT_TRUE(now == before || now == after) << before << "--\n" << after << "--\n" << now;
                                      if (!failed) {
                                        EXPECT_EQ(now, after);
                                      }
                                    });
}

void BuildTwoKeys(std::unique_ptr<ShapeState>& s) {
  TwoKeys k;
  DrawPair(*k.s, {{0.7f, 0.7f}, {0.2f, 0.9f}});
  k.s->current = FindCurveById(k.s->working().source, k.sourceId);
  // The working source grows to 7 points while its partner and the keys' copies keep 4. So a blend
  // changes it, and picking anchor 3 gives SplitCurvePair an inner anchor to cut at.
  k.s->current->pickedPoint = 0;
  AddPoint(*k.s->current, {0.9f, 0.1f}, -1);
  k.s->current->pickedPoint = 3;
  s = std::move(k.s);
}

TEST(FailedAllocations, CommandsChangeAllOrNothing) {
  ExpectAllOrNothing(BuildTwoKeys, [](ShapeState& s) { SaveKey(s, 3); });
  ExpectAllOrNothing(BuildTwoKeys, [](ShapeState& s) { GoToKey(s, 3); });
  ExpectAllOrNothing(BuildTwoKeys, [](ShapeState& s) { SplitCurvePair(s); });
  ExpectAllOrNothing(BuildTwoKeys, [](ShapeState& s) { NewCurve(s); });
  ExpectAllOrNothing(
      [](std::unique_ptr<ShapeState>& s) {
        BuildTwoKeys(s);
        // The curve is left unpaired here, so that the allocations under test are those of the
        // pairing.
        Curve* c = NewCurve(*s);
        AddPoint(*c, {0.3f, 0.3f}, -1);
      },
      [](ShapeState& s) { PairNewCurve(s); });
  ExpectAllOrNothing(
      [](std::unique_ptr<ShapeState>& s) {
        BuildTwoKeys(s);
        // The snapshot precedes the split, so Undo has to drop the pieces from the keys and add
        // the old pair again, which needs memory.
        s->undo.needed = true;
        TakeUndoSnapshot(*s, nullptr);
        SplitCurvePair(*s);
      },
      [](ShapeState& s) { UndoShapes(s); });
}

// ---- The key invariant under a random sequence of commands ----

TEST(KeyInvariant, HoldsAfterEveryStepOfARandomCommandSequence) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be above zero. The fixed seed lets a failing step be reached
    // again.
    const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto anywhere = [&] { return Vec2{static_cast<float>(pick(1000)) / 1000.0f, static_cast<float>(pick(1000)) / 1000.0f}; };
    auto s = NewState();
    for (int step = 0; step < 400; ++step) {
      const int command = pick(17);
      Curve* current = s->current;
      // Changing the view leaves the current curve alone, so it may lie in the other set; it may
      // also be null after a deletion or an Undo.
      const bool viewedCurrent = current && s->viewed().Contains(current);
      switch (command) {
        case 0: {
          Curve* c = NewCurve(*s);
          for (int n = pick(4) + 1; n > 0; --n) AddPoint(*c, anywhere(), -1);
          PairNewCurve(*s);
          break;
        }
        case 1: SaveKey(*s, pick(8) + 1); break;
        case 2: DeleteKey(*s, pick(8) + 1); break;
        case 3: GoToKey(*s, pick(10) + 1); break;
        case 4: StepKey(*s, pick(2) == 0); break;
        case 5: {
          CurveList& list = s->viewed();
          // Needed because pick(0) would divide by zero.
          if (list.empty()) break;
          auto it = list.begin();
          for (int n = pick(list.size()); n > 0; --n) ++it;
          s->current = &*it;
          // Runs from -1, nothing picked, to the last point: -1 to 3 for a curve of 4 points.
          s->current->pickedPoint = pick(s->current->count() + 1) - 1;
          TakeUndoSnapshot(*s, s->current);
          break;
        }
        case 6: s->view = 1 - s->view; break;
        case 7: DeleteCurvePair(*s); s->undo.needed = true; break;
        case 8: SplitCurvePair(*s); s->undo.needed = true; break;
        case 9: if (current) CopyThrough(*s, *current, s->view); break;
        case 10: CopyAllThrough(*s, pick(2)); break;
        case 11: pick(2) ? MakeDestLikeSource(*s) : MakeSourceLikeDest(*s); break;
        case 12: s->currentGroup = pick(kGroupCount); PickedToGroup(*s); break;
        case 13:
          if (viewedCurrent) {
            TakeUndoSnapshot(*s, current);
            // The index may be one past the last point, so the calls also meet values that name no
            // point. For AddPoint the range starts at -1, which appends.
            MovePoint(*current, anywhere(), pick(current->count() + 1), true);
            AddPoint(*current, anywhere(), pick(current->count() + 2) - 1);
          }
          break;
        case 14:
          // Picks an anchor: with 7 points 7 / 3 + 1 = 3, giving 0, 3 or 6. A lone anchor gives 0
          // and empties the curve, whose pair must then go as well.
          if (viewedCurrent && DeletePoint(*current, 3 * pick(current->count() / 3 + 1)) == DeleteResult::kCurveEmptied) {
            DeleteCurvePair(*s);
          }
          break;
        case 15: UndoShapes(*s); break;
        case 16: s->timeFair = pick(2); break;
      }
      // Checked after each step, so the message names the first command that broke the invariant,
      // not a later one that stumbled over it.
      ASSERT_TRUE(KeysHoldWorkingPairs(*s)) << "seed " << seed << " step " << step << " command " << command;
    }
  }
}

}  // namespace
}  // namespace meshwarp
