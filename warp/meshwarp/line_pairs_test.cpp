/*
 * Checks the line-pair warp in three layers. The first tests make one prepared pair by hand and
 * compare its vote, its weight and the averaged position with values worked out on paper. The next
 * pass plain point lists to MatchPolylines and ThinPolyline, and the fixture tests put curve pairs
 * into a ShapeState and inspect the list that BuildLinePairs returns. That list is null after a
 * failed allocation but present and empty when no curve yields a segment, and the tests keep the
 * two results apart.
 */
#include "warp/meshwarp/line_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "warp/meshwarp/failing_alloc.h"
#include "warp/meshwarp/warp_test_operator.h"

namespace meshwarp {
namespace {

using testing::AddPair;

// One prepared pair with output segment PQ and sampling segment P'Q'.
LinePair Pair(Point2d p, Point2d q, Point2d sp, Point2d sq, float width = 0) {
  LinePair pair;
  pair.outputP = p;
  pair.outputQ = q;
  pair.sampleP = sp;
  pair.sampleQ = sq;
  pair.width = width;
  // VoteOf is tested on prepared pairs, so the single pair goes through PrepareLinePairs in a list
  // of one and is copied out again.
  LinePairList list{{pair}};
  PrepareLinePairs(list, [] { return false; });
  return list.pairs.front();
}

// The expected weight is the inverse cube of the distance. The added 0.00001 keeps it finite on
// the segment, where it gives 1e15; at distance 0.1 it gives about 1000.
double Weight(double distance) { return std::pow(1.0 / (distance + 0.00001), 3); }

TEST(LinePairWeight, FallsWithTheDistanceFromTheSegmentLessTheWidth) {
  struct Case {
    Point2d at;
    float width;
    double distance;  // from the segment, less the width, not below 0
  };
  // The segment from (0.2, 0.5) to (0.6, 0.5).
  const Case cases[] = {
      {{0.4, 0.5}, 0, 0},       // on it: (1 / 0.00001)^3
      {{0.4, 0.6}, 0, 0.1},     // beside it
      {{0.1, 0.5}, 0, 0.1},     // before P
      {{0.9, 0.9}, 0, 0.5},     // past Q: the distance from Q
      {{0.4, 0.55}, 0.05f, 0},  // within the width: as if on it
      {{0.4, 0.52}, 0.05f, 0},
      {{0.4, 0.7}, 0.05f, 0.15},
      {{0.2, 0.3}, 0.05f, 0.15},
  };
  const LinePair pair = Pair({0.2, 0.5}, {0.6, 0.5}, {0.2, 0.5}, {0.6, 0.5});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y << " width " << c.width);
    LinePair p = pair;
    // The width is changed after preparation, so this also requires VoteOf to read it from the
    // pair at the time of the vote.
    p.width = c.width;
    const double want = Weight(c.distance);
    // The weights run from about 8 (distance 0.5) to 1e15, so the ratio is compared: one absolute
    // tolerance could not serve both ends.
    EXPECT_NEAR(VoteOf(p, c.at.x, c.at.y).weight / want, 1.0, 1e-6);
  }
  EXPECT_NEAR(VoteOf(pair, 0.4, 0.5).weight, 1e15, 1e3);
}

TEST(LinePairWeight, TheVoteKeepsThePlaceAlongAndAcrossTheSegment) {
  // A translation by (-0.1, 0.05) and a quarter turn about (0.5, 0.5).
  const LinePair moved = Pair({0.2, 0.5}, {0.6, 0.5}, {0.1, 0.55}, {0.5, 0.55});
  // P goes to (0.5, 0.3) and the x direction becomes the y direction. The point (0.4, 0.5) lies
  // 0.1 along from P, so its vote is (0.5, 0.4).
  const LinePair turned = Pair({0.3, 0.5}, {0.7, 0.5}, {0.5, 0.3}, {0.5, 0.7});
  for (Point2d x : {Point2d{0.4, 0.5}, Point2d{0.05, 0.9}, Point2d{0.8, 0.1}}) {
    const PairVote a = VoteOf(moved, x.x, x.y);
    EXPECT_NEAR(a.x, x.x - 0.1, 1e-12);
    EXPECT_NEAR(a.y, x.y + 0.05, 1e-12);
    const PairVote b = VoteOf(turned, x.x, x.y);
    EXPECT_NEAR(b.x, 0.5 - (x.y - 0.5), 1e-12);
    EXPECT_NEAR(b.y, 0.5 + (x.x - 0.5), 1e-12);
  }
  // Equal weights average the votes; without pairs a point stays.
  LinePairList list{{moved, moved}};
  // Both votes are (0.2, 0.35). A weighted sum that was not divided by the total weight would miss
  // this by far.
  const Point2d p = WarpedPosition(list, 0.3, 0.3);
  EXPECT_NEAR(p.x, 0.2, 1e-12);
  EXPECT_NEAR(p.y, 0.35, 1e-12);
  const Point2d still = WarpedPosition(LinePairList{}, 0.3, 0.7);
  // Compared exactly: without pairs the total weight is 0, and dividing by it would give NaN here.
  EXPECT_EQ(still.x, 0.3);
  EXPECT_EQ(still.y, 0.7);
  EXPECT_EQ(MixValue(LinePairList{}, 0.3, 0.7), 0.0);
}

TEST(MatchPolylines, MergesTheVerticesByTheirArcLengthFractions) {
  using V = std::vector<Point2d>;
  // S: fractions 0, 0.25, 1; D: 0, 0.5, 1.
  const MatchedPolylines m = MatchPolylines(V{{0, 0}, {1, 0}, {4, 0}}, V{{0, 0}, {0, 2}, {0, 4}});
  // The merged fractions are 0, 0.25, 0.5 and 1. Both lines have length 4, so D's 0.5 adds (2, 0)
  // to S, and S's 0.25 adds (0, 1) to D.
  const V s{{0, 0}, {1, 0}, {2, 0}, {4, 0}};
  const V d{{0, 0}, {0, 1}, {0, 2}, {0, 4}};
  ASSERT_EQ(m.s.size(), s.size());
  ASSERT_EQ(m.d.size(), d.size());
  for (std::size_t k = 0; k < s.size(); ++k) {
    EXPECT_DOUBLE_EQ(m.s[k].x, s[k].x) << k;
    EXPECT_DOUBLE_EQ(m.s[k].y, s[k].y) << k;
    EXPECT_DOUBLE_EQ(m.d[k].x, d[k].x) << k;
    EXPECT_DOUBLE_EQ(m.d[k].y, d[k].y) << k;
  }
  // Equal fractions are taken once, together.
  EXPECT_EQ(MatchPolylines(V{{0, 0}, {1, 0}, {2, 0}}, V{{0, 0}, {0, 3}, {0, 6}}).s.size(), 3u);
  // A polyline without length matches nothing.
  EXPECT_TRUE(MatchPolylines(V{{1, 1}, {1, 1}}, V{{0, 0}, {1, 0}}).s.empty());
}

TEST(ThinPolyline, KeepsAVertexOnceTheWalkedLengthExceedsTheMinimum) {
  // Segment lengths 0.5, 0.5, 2, 0.3 against 0.9: vertex 2 and 3 are kept,
  // and the remainder moves vertex 3 to the end.
  const std::vector<Point2d> line{{0, 0}, {0.5, 0}, {1, 0}, {3, 0}, {3.3, 0}};
  EXPECT_EQ(ThinPolyline({0, 1, 2, 3, 4}, line, 0.9), (std::vector<int>{0, 2, 4}));
  // Vertex 3 is the end and is kept by its own length of 2, so there is no remainder to move.
  EXPECT_EQ(ThinPolyline({0, 1, 2, 3}, line, 0.9), (std::vector<int>{0, 2, 3}));
  // The minimum is never exceeded, so the last kept vertex is still the first one. Moving it to
  // the end leaves a single index, too few for a segment.
  EXPECT_EQ(ThinPolyline({0, 2, 4}, line, 10), (std::vector<int>{4}));
}

struct Pairs : ::testing::Test {
  ShapeState state;
};

TEST_F(Pairs, AreMadeFromTheShapeInBetweenWithYTurnedOver) {
  // Halves, quarters and eighths are exact in float, which permits the exact comparisons below;
  // three different values would also reveal a mix-up of the fields.
  state.groupMove[2] = 0.5f;
  state.groupMix[2] = 0.25f;
  state.groupWidth[2] = 0.125f;
  AddPair(state, {{0.25f, 0.25f}, {0.75f, 0.25f}}, {{0.25f, 0.75f}, {0.75f, 0.75f}}, 2);
  for (int direction : {kSourceToDest, kDestToSource, kMorph}) {
    SCOPED_TRACE(direction);
    const auto list = BuildLinePairs(state, direction);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->pairs.size(), 1u);
    const LinePair& p = list->pairs.front();
    EXPECT_EQ(p.outputP.x, 0.25);
    EXPECT_EQ(p.outputP.y, 0.5);  // halfway, y turned over
    EXPECT_EQ(p.outputQ.x, 0.75);
    // The sampling side is the source at curve height 0.25, turned over to 0.75, except for D to
    // S, which samples the destination at 0.75, turned over to 0.25.
    EXPECT_EQ(p.sampleP.y, direction == kDestToSource ? 0.25 : 0.75);
    EXPECT_EQ(p.mix, 0.25f);
    EXPECT_EQ(p.width, 0.125f);
  }
}

TEST_F(Pairs, TheLastMadeComeFirstAndGroupsOutsideTheRangeAreClamped) {
  state.groupMove[6] = 1;
  AddPair(state, {{0.1f, 0.1f}, {0.1f, 0.5f}, {0.5f, 0.5f}}, {{0.2f, 0.1f}, {0.2f, 0.5f}, {0.6f, 0.5f}}, 9);
  AddPair(state, {{0.9f, 0.9f}, {0.7f, 0.9f}}, {{0.9f, 0.8f}, {0.7f, 0.8f}}, -3);
  const auto list = BuildLinePairs(state, kSourceToDest);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->pairs.size(), 3u);
  EXPECT_EQ(list->pairs[0].number, 3);
  EXPECT_NEAR(list->pairs[0].outputP.x, 0.9, 1e-7);  // group 0: not moved
  EXPECT_NEAR(list->pairs[0].outputP.y, 0.1, 1e-7);
  // The order is reversed within a curve too: the second segment of the three-point curve stands
  // before its first.
  EXPECT_EQ(list->pairs[1].number, 2);
  EXPECT_NEAR(list->pairs[1].outputP.x, 0.2, 1e-7);  // group 6: moved all the way
  EXPECT_NEAR(list->pairs[1].outputQ.x, 0.6, 1e-7);
  EXPECT_NEAR(list->pairs[2].outputP.y, 0.9, 1e-7);
}

TEST_F(Pairs, CurvesThatCannotMakeSegmentsMakeNone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Vec2> line{{0.1f, 0.1f}, {0.9f, 0.1f}};
  AddPair(state, {{0.5f, 0.5f}}, line);                          // a lone anchor
  AddPair(state, {{0.5f, 0.5f}, {0.5f, 0.5f}}, line);            // no length
  AddPair(state, {{0.5f, 0.5f}, {0.50001f, 0.5f}}, line);        // shorter than a segment
  AddPair(state, {{nan, 0.5f}, {0.5f, 0.2f}}, line);             // not a number
  AddPair(state, {{0.5f, 0.5f}, {1e30f, 0.5f}}, line);           // far beyond the image
  // This curve goes straight into the source set, without the destination curve that AddPair would
  // add.
  auto unpaired = testing::PolylineCurve(line, state.nextCurveId++, 999);
  state.working().source.PushBack(std::move(unpaired));
  const auto list = BuildLinePairs(state, kSourceToDest);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->pairs.empty());
}

TEST_F(Pairs, CloseVerticesAreDroppedAgainstTheLastKeptOne) {
  // Steps of 0.00005, each closer than 1/14400 to the one before, together
  // a curve of 0.001: every other vertex is kept, so segments remain.
  std::vector<Vec2> steps;
  // One step is below 1/14400 (about 0.000069) but two, 0.0001, are above it. Measured against the
  // previous vertex instead of the last kept one, each vertex would be dropped.
  for (int k = 0; k <= 20; ++k) steps.push_back({0.5f + 0.00005f * static_cast<float>(k), 0.5f});
  AddPair(state, steps, steps);
  const auto list = BuildLinePairs(state, kSourceToDest);
  ASSERT_TRUE(list);
  ASSERT_FALSE(list->pairs.empty());
  EXPECT_NEAR(list->pairs.back().outputP.x, 0.5, 1e-7);
  EXPECT_NEAR(list->pairs.front().outputQ.x, 0.501, 1e-6);
  // 1/7200 is about 0.000139, so a segment must span at least three of the 0.00005 steps.
  for (const LinePair& p : list->pairs) EXPECT_GT(p.outputQ.x - p.outputP.x, 1.0 / 7200);
}

TEST_F(Pairs, AFailedAllocationGivesNoListAtAll) {
  state.groupMove[0] = 0.5f;
  AddPair(state, {{0.1f, 0.1f}, {0.3f, 0.5f}, {0.9f, 0.5f}}, {{0.2f, 0.1f}, {0.4f, 0.6f}, {0.8f, 0.4f}});
  AddPair(state, {{0.1f, 0.9f}, {0.9f, 0.9f}}, {{0.1f, 0.8f}, {0.9f, 0.8f}});
  const auto whole = BuildLinePairs(state, kSourceToDest);
  ASSERT_TRUE(whole);
  std::unique_ptr<LinePairList> list;
  // The first callback clears the previous result, so that a list left from an earlier round
  // cannot be taken for this one's.
  testing::ForEachAllocationFailure([&] { list.reset(); }, [&] { list = BuildLinePairs(state, kSourceToDest); },
                                    [&](bool failed) {
                                      if (failed) {
                                        // A shortened list would look like a valid warp with pairs
                                        // missing, so a failure has to give null.
                                        EXPECT_FALSE(list);
                                      } else {
                                        ASSERT_TRUE(list);
                                        EXPECT_EQ(list->pairs.size(), whole->pairs.size());
                                      }
                                    });
}

}  // namespace
}  // namespace meshwarp
