/*
 * Drives the curve editor with simulated pointer input and checks the shape state that results.
 * Two tests call pure helpers directly; the fixture tests place pairs of curves in the working
 * set, choose a tool, then press, move and release at positions given as fractions of the image. A
 * press or click reports 2 when the editor used it and 0 when it did not. Pixel distances appear
 * as fractions of a 720 pixel wide image. The last test shows one operator in several views and
 * walks its control list from a second thread.
 */
#include "warp/meshwarp/curve_editor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "warp/meshwarp/curve_pairs.h"
#include "warp/meshwarp/editor_rig.h"
#include "warp/meshwarp/key_invariant.h"
#include "warp/meshwarp/test_curves.h"

namespace meshwarp {
namespace {

using testing::EditorRig;
using testing::KeysHoldWorkingPairs;
using testing::NewCurveOf;

// Comparisons with NaN are false, so a size check written only as size <= 0 would let this value
// through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// GoogleTest builds a new fixture object for each test, so curves, keys and the chosen tool do not
// carry over. Loops inside one test do share the state.
struct Editor : ::testing::Test, EditorRig {
  // A working pair of one segment from a to b (handles on the chord), the
  // source curve with `kind` at its first anchor.
  Curve* AddPair(Vec2 a, Vec2 b) {
    // Both ids are taken from the shared counter, so curves that the editor makes later get
    // different ones.
    const int sid = S().nextCurveId++;
    const int did = S().nextCurveId++;
    // For a = (0.2, 0.5) and b = (0.8, 0.5) the handles land at x = 0.4 and x = 0.6; several tests
    // click on exactly those places.
    const Vec2 h1{a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3};
    const Vec2 h2{a.x + 2 * (b.x - a.x) / 3, a.y + 2 * (b.y - a.y) / 3};
    // The two curves carry each other's ids in swapped order, which is the link FindPartner
    // follows. The newest pair is at the front of both lists.
    S().working().source.PushFront(NewCurveOf({a, h1, h2, b}, sid, did));
    S().working().dest.PushFront(NewCurveOf({a, h1, h2, b}, did, sid));
    // The list keeps ownership; the pointer is good only while the curve stays in the working set.
    return S().working().source.front();
  }
  int Count(int set) { return S().working()[set].size(); }
};

TEST(EventKind, FollowsThePressureThroughItsThreshold) {
  // The first pressure is the previous one, the second the new one. Exactly 0.05 counts as neither
  // up nor down, so 0.05 to 1 and 1 to 0.05 are both plain moves, while 0.04 to 0.06 crosses the
  // threshold and is a press.
  const struct {
    float q, p;
    PointerEvent kind;
  } cases[] = {{0, 1, PointerEvent::kPress},       {1, 1, PointerEvent::kDrag},     {1, 0, PointerEvent::kRelease},
               {0, 0, PointerEvent::kMove},        {0.05f, 1, PointerEvent::kMove}, {1, 0.05f, PointerEvent::kMove},
               {0.04f, 0.06f, PointerEvent::kPress}};
  for (const auto& c : cases) EXPECT_EQ(EventKind(c.q, c.p), c.kind) << c.q << " -> " << c.p;
}

TEST(SymbolScale, IsTheImageWidthOverTheSizeAtTheShownRatio) {
  const auto scale = [](int iw, int ih, int sw, int sh, float size) {
    PreviewInfo info;
    info.ImageWidth = iw;
    info.ImageHeight = ih;
    info.ShownWidth = sw;
    info.ShownHeight = sh;
    return SymbolScale(info, size);
  };
  // The width is multiplied by the smaller of the two shown/image ratios and divided by the size:
  // 720 * 1 / 0.5 = 1440, and 720 * min(720/720, 288/576) = 360.
  EXPECT_FLOAT_EQ(scale(720, 576, 720, 576, 1), 720);
  EXPECT_FLOAT_EQ(scale(720, 576, 720, 576, 0.5f), 1440);
  EXPECT_FLOAT_EQ(scale(720, 576, 360, 288, 1), 360);
  EXPECT_FLOAT_EQ(scale(720, 576, 720, 288, 1), 360);  // the smaller ratio
  // Unusable input has to give exactly 0, not an infinity or NaN from the division.
  for (auto zero : {scale(0, 576, 720, 576, 1), scale(720, 0, 720, 576, 1), scale(720, 576, 0, 576, 1),
                    scale(720, 576, 720, 0, 1), scale(720, 576, 720, 576, 0), scale(720, 576, 720, 576, kNaN),
                    scale(720, 576, 720, 576, -1)}) {
    EXPECT_EQ(zero, 0.0f);
  }
}

// ---- The tool bar

TEST_F(Editor, AReleaseOnAButtonChoosesItsToolAndAPressChoosesNothing) {
  const int tools[] = {1, 2, 3, 4, 0, 6, 7, 9, 10, 11, 12};
  for (std::size_t k = 0; k < 11; ++k) {
    SCOPED_TRACE(k);
    // Reset in each pass, so that a tool chosen by the previous button cannot hide a press that
    // changes the tool too early.
    S().tool = 2;
    const Vec2 button = Button(tools[k]);
    EXPECT_EQ(Press(button), 2u);
    EXPECT_EQ(S().tool, 2);
    Release(button);
    EXPECT_EQ(S().tool, tools[k]);
  }
  // Between two buttons' strips, and just outside the bar: no tool.
  S().tool = 2;
  // The width of a button as a fraction of the image, at a scale of 720 and a symbol size of 1.
  const float e = kToolButtonSize / 720;
  Click({S().toolBar.x + e / 2, S().toolBar.y});
  EXPECT_EQ(S().tool, 2);
  // Half a button reaches the edge of the bar, and four pixels more are outside it, so the click
  // is not used.
  EXPECT_EQ(Click({S().toolBar.x, S().toolBar.y + e / 2 + 4.0f / 720}), 0u);
  EXPECT_EQ(S().tool, 2);
}

TEST_F(Editor, DraggingTheRimMovesTheBarWithThePointerAtItsLowerLeftCorner) {
  const float e = kToolButtonSize / 720;
  // The bar's position is the centre of its corner button, so x - e / 2 is the left edge. A
  // further 1.5 pixels still hits the rim, which belongs to the bar.
  const Vec2 rim{S().toolBar.x - e / 2 - 1.5f / 720, S().toolBar.y};
  EXPECT_EQ(Press(rim), 2u);
  EXPECT_TRUE(S().toolBarDragging);
  Move({0.4f, 0.5f});
  // The distance at which the rim was grabbed is not kept: the corner jumps to the pointer, and
  // the button centre lies half a button further in.
  EXPECT_NEAR(S().toolBar.x, 0.4f + e / 2, 1e-6);
  EXPECT_NEAR(S().toolBar.y, 0.5f + e / 2, 1e-6);
  // Far from the bar the pointer still drags it until the release.
  Move({0.8f, 0.9f});
  Release({0.8f, 0.9f});
  EXPECT_FALSE(S().toolBarDragging);
  EXPECT_NEAR(S().toolBar.x, 0.8f + e / 2, 1e-6);
  EXPECT_EQ(S().tool, 2);
}

TEST_F(Editor, TheHomeLiesThirtyPixelsFromTheViewsCorner) {
  view.Place(720, 576, 10, 20, 720, 576);
  view.Redraw();
  // With the offsets 10 and 20 given to Place, thirty view pixels are 30 - 10 = 20 image pixels
  // across, and 20/720 = 0.027778. Vertically 576 - (30 - 20) = 566, and 566/576 = 0.982639.
  EXPECT_NEAR(S().toolBarHome.x, 0.027778f, 1e-6);
  EXPECT_NEAR(S().toolBarHome.y, 0.982639f, 1e-6);
  EXPECT_FLOAT_EQ(op->editor.SymbolScaleNow(), 720);
}

// ---- Picking

TEST_F(Editor, APickTakesTheNearerOfAnchorAndHandleOrTheTieRule) {
  // Pick size 4 at scale 720: tolerance 12/720, ties within 4/720.
  const Vec2 p{0.5f, 0.5f};
  // In pixels at 720, the first row is 2.88 against 1.44, a gap inside the band of 4, so the tie
  // rule decides. The second is 7.2 against 1.44, a gap of 5.76, so the handle wins under both
  // rules. The last row starts at 14.4, beyond the tolerance of 12.
  const struct {
    float anchor, handle;
    int tiesToAnchors, tiesToHandles;
  } cases[] = {
      {0.004f, 0.002f, 0, 1},   // a tie
      {0.010f, 0.002f, 1, 1},   // the handle is nearer by more than the band
      {0.002f, 0.010f, 0, 0},   // the anchor
      {0.010f, 0.020f, 0, 0},   // the handle is not within the tolerance
      {0.020f, 0.030f, -1, -1}, // nothing within: no winner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor);
    // Anchor and handle lie in different directions from p, and the other two points are far away,
    // so that just these two compete.
    const Curve curve = testing::CurveOf({{p.x + c.anchor, p.y}, {p.x, p.y - c.handle}, {0.9f, 0.9f}, {0.95f, 0.95f}});
    for (bool ties : {true, false}) {
      const PointPick pick = op->editor.PickPoint(curve, p, ties);
      EXPECT_EQ(pick.index, ties ? c.tiesToAnchors : c.tiesToHandles);
      // The distance tells the same story as the index: it reaches kNoPick exactly when there is
      // no winner.
      EXPECT_EQ(pick.distance >= kNoPick, pick.index < 0);
    }
  }
}

TEST_F(Editor, APressAwayFromEveryCurveIsNotUsedAndIsReleasedAtOnce) {
  Curve* first = AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
  AddPair({0.2f, 0.7f}, {0.8f, 0.7f});
  EXPECT_EQ(Press({0.5f, 0.3f}), 0u);
  EXPECT_EQ(S().current, nullptr);
  // The editor saw a release: the next press is a press, and picks.
  EXPECT_EQ(op->editor.LastEvent(), PointerEvent::kRelease);
  // A pressure of 1 after a remembered pressure of 1 would be a drag, which does not pick. This
  // press works because the unused one was already released.
  EXPECT_EQ(Press({0.2f, 0.5f}), 2u);
  EXPECT_EQ(S().current, first);
  EXPECT_EQ(first->pickedPoint, 0);
  Release({0.2f, 0.5f});

  // Deleting or splitting on empty space does nothing, then picks tool 2.
  for (int tool : {11, 12}) {
    SCOPED_TRACE(tool);
    ChooseTool(tool);
    EXPECT_EQ(Click({0.5f, 0.3f}), 0u);
    EXPECT_EQ(Count(kSourceSet), 2);
    EXPECT_EQ(Count(kDestSet), 2);
    // The tool is given up even though the click hit nothing, so the next click cannot delete or
    // split by surprise.
    EXPECT_EQ(S().tool, 2);
  }
}

// ---- The tools

TEST_F(Editor, PickAndMoveDragsTheAnchorWithItsHandles) {
  Curve* c = AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
  Drag({0.8f, 0.5f}, {0.8f, 0.6f});
  // Anchors sit at the multiples of 3, so the second anchor of a one-segment curve is point 3 and
  // its handle is point 2.
  EXPECT_EQ(c->currentControlPoint, 3);
  EXPECT_NEAR(c->points[3].y, 0.6f, 1e-6);
  // The handle was not touched itself; it follows its anchor by the same 0.1.
  EXPECT_NEAR(c->points[2].y, 0.6f, 1e-6);
  EXPECT_NEAR(c->points[0].y, 0.5f, 1e-6);
}

TEST_F(Editor, WithHandlesOnlyAnchorsStayAndInsertDragAndNewCurveDoNothing) {
  Curve* c = AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
  S().handlesOnly = 1;
  Drag({0.2f, 0.5f}, {0.3f, 0.6f});  // the anchor
  EXPECT_NEAR(c->points[0].x, 0.2f, 1e-6);
  Drag({0.4f, 0.5f}, {0.4f, 0.6f});  // its out-handle
  EXPECT_NEAR(c->points[1].y, 0.6f, 1e-6);
  // A copy by value, since the curve itself is what the following drags might change.
  const std::vector<CurvePoint> before = c->points;
  for (int tool : {4, 9, 10}) {
    SCOPED_TRACE(tool);
    ChooseTool(tool);
    // The first drag starts on the curve but away from its points, the second on an anchor, so
    // both a miss and a hit are tried with each tool.
    Drag({0.5f, 0.5f}, {0.55f, 0.4f});
    Drag({0.8f, 0.5f}, {0.7f, 0.3f});
    // Fatal on failure, because the loop below indexes four points.
    ASSERT_EQ(c->count(), 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c->points[static_cast<std::size_t>(k)].x, before[static_cast<std::size_t>(k)].x);
    EXPECT_EQ(Count(kSourceSet), 1);
  }
}

TEST_F(Editor, DragCurveMovesTheWholeCurveFromWhereThePressTookIt) {
  Curve* c = AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
  ChooseTool(9);
  Drag({0.8f, 0.5f}, {0.85f, 0.45f});
  // The press took the curve at (0.8, 0.5), so the shift is (0.05, -0.05). It applies to the
  // handles as well as the anchors.
  for (const CurvePoint& p : c->points) EXPECT_NEAR(p.y, 0.45f, 1e-6);
  EXPECT_NEAR(c->points[0].x, 0.25f, 1e-6);
}

TEST_F(Editor, InsertDeleteAndKindsWorkOnThePickedAnchor) {
  Curve* c = AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
  ChooseTool(4);
  // One more anchor brings two handles with it, so 4 points become 7 and the new anchor is point
  // 3.
  Drag({0.2f, 0.5f}, {0.5f, 0.6f});  // inserted after anchor 0, then dragged
  ASSERT_EQ(c->count(), 7);
  EXPECT_NEAR(c->points[3].y, 0.6f, 1e-6);
  ChooseTool(6);
  Click({0.5f, 0.6f});
  EXPECT_EQ(c->points[3].kind, kSmooth);
  ChooseTool(7);
  Click({0.2f, 0.5f});
  EXPECT_EQ(c->points[0].kind, kStraight);
  ChooseTool(3);
  Click({0.5f, 0.6f});
  EXPECT_EQ(c->count(), 4);
  // The picked index would otherwise refer to a point that no longer exists.
  EXPECT_EQ(c->pickedPoint, -1);
  // Deleting the last anchors of a curve deletes its pair.
  Click({0.8f, 0.5f});
  Click({0.2f, 0.5f});
  EXPECT_EQ(Count(kSourceSet), 0);
  EXPECT_EQ(Count(kDestSet), 0);
  EXPECT_EQ(S().current, nullptr);
}

TEST_F(Editor, DeleteAndSplitPairTools) {
  AddPair({0.2f, 0.3f}, {0.8f, 0.3f});
  Curve* c = AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
  ChooseTool(4);
  Click({0.4f, 0.5f});  // on the first handle: an anchor inside to split at
  ASSERT_EQ(c->count(), 7);
  ChooseTool(12);
  Click({0.4f, 0.5f});
  // The split replaces one pair by two, so the two pairs become three; the deletion below then
  // brings them back to two.
  EXPECT_EQ(Count(kSourceSet), 3);
  EXPECT_EQ(Count(kDestSet), 3);
  EXPECT_EQ(S().tool, 2);
  ChooseTool(11);
  Click({0.2f, 0.3f});
  EXPECT_EQ(Count(kSourceSet), 2);
  EXPECT_EQ(Count(kDestSet), 2);
  EXPECT_TRUE(KeysHoldWorkingPairs(S()));
}

// ---- Drawing a curve

TEST_F(Editor, ACurveDrawnWithTheNewCurveToolGetsItsPartnerInEveryKey) {
  AddPair({0.1f, 0.9f}, {0.9f, 0.9f});
  // Keys must exist before the drawing, because a new pair is added to existing keys only. Keys 2
  // and 3 stay empty.
  ASSERT_TRUE(SaveKey(S(), 1));
  ASSERT_TRUE(SaveKey(S(), 4));
  ChooseTool(10);
  EXPECT_EQ(Click({0.2f, 0.4f}), 2u);
  // The first click starts the curve and hands over to tool 1, which adds the following anchors.
  EXPECT_EQ(S().tool, 1);
  Click({0.5f, 0.6f});
  Click({0.8f, 0.4f});
  Curve* drawn = S().viewed().front();
  ASSERT_EQ(drawn->count(), 7);
  EXPECT_EQ(Count(kDestSet), 1);  // no partner while it is drawn
  // Leaving the drawing tools is what creates the partner and puts the pair into the keys.
  ChooseTool(2);
  ASSERT_EQ(Count(kDestSet), 2);
  const Curve* partner = FindPartner(S().working().dest, *drawn);
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(drawn->partnerId, partner->id);
  // Anchors where the releases were, handles at the thirds.
  const Vec2 expected[] = {{0.2f, 0.4f}, {0.3f, 0.4666667f}, {0.4f, 0.5333333f}, {0.5f, 0.6f},
                           {0.6f, 0.5333333f}, {0.7f, 0.4666667f}, {0.8f, 0.4f}};
  for (std::size_t k = 0; k < 7; ++k) {
    EXPECT_NEAR(drawn->points[k].x, expected[k].x, 1e-5) << k;
    EXPECT_NEAR(partner->points[k].y, expected[k].y, 1e-5) << k;
  }
  EXPECT_TRUE(KeysHoldWorkingPairs(S()));
  EXPECT_EQ(S().keys[4].source.size(), 2);
  // Switching again pairs nothing more.
  ChooseTool(3);
  ChooseTool(2);
  EXPECT_EQ(Count(kDestSet), 2);
}

TEST_F(Editor, TheNewCurveToolThenToolOneMakesNoPair) {
  // On a fresh editor (nothing to clone) and beside a pair.
  for (bool withPair : {false, true}) {
    SCOPED_TRACE(withPair);
    // The second pass goes on with the same editor, so it also shows that the first left no curve
    // or flag behind.
    if (withPair) AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
    ChooseTool(10);
    ChooseTool(1);
    EXPECT_FALSE(S().newCurve);
    ChooseTool(2);
    EXPECT_EQ(Count(kSourceSet), withPair ? 1 : 0);
    EXPECT_EQ(Count(kDestSet), withPair ? 1 : 0);
    EXPECT_TRUE(KeysHoldWorkingPairs(S()));
  }
}

TEST_F(Editor, ToolOneFromTheBarFinishesACurveBeingDrawn) {
  ChooseTool(10);
  Click({0.2f, 0.4f});
  Click({0.5f, 0.6f});
  // Tool 1 is already active after the first click, so choosing it again has to count as the end
  // of the drawing.
  ChooseTool(1);
  EXPECT_EQ(Count(kDestSet), 1);
  // Tool 1 goes on adding to the current curve, which now has its partner.
  Click({0.8f, 0.4f});
  EXPECT_EQ(S().viewed().front()->count(), 7);
  ChooseTool(2);
  EXPECT_EQ(Count(kDestSet), 1);
}

TEST_F(Editor, AToolSwitchDuringANewCurvesPressDropsTheEmptyCurve) {
  ChooseTool(10);
  EXPECT_EQ(Press({0.3f, 0.3f}), 2u);
  // The press already puts a curve into the list, but its first anchor comes with the release, so
  // at this moment it is empty.
  EXPECT_EQ(Count(kSourceSet), 1);
  SelectPickTool(S());  // a notification before the release
  EXPECT_EQ(Count(kSourceSet), 0);
  EXPECT_EQ(S().current, nullptr);
  // The release arrives after its curve is gone and must not bring one back.
  Release({0.3f, 0.3f});
  EXPECT_EQ(Count(kSourceSet), 0);
  EXPECT_EQ(Count(kDestSet), 0);
}

TEST_F(Editor, OnlyTheDrawnCurveIsPairedInTheViewItWasDrawnIn) {
  Curve* pair = AddPair({0.2f, 0.8f}, {0.8f, 0.8f});
  ChooseTool(10);
  Click({0.2f, 0.4f});
  Click({0.8f, 0.4f});
  // Another curve at the front of the list when the drawing ends.
  CurvePtr moved = S().working().source.Take(pair);
  S().working().source.PushFront(std::move(moved));
  ChooseTool(2);
  EXPECT_EQ(Count(kSourceSet), 2);
  EXPECT_EQ(Count(kDestSet), 2);
  EXPECT_TRUE(KeysHoldWorkingPairs(S()));
}

// ---- Views without a size

TEST_F(Editor, AViewOrImageWithoutSizeOrASymbolSizeOfZeroDrawsAndHandlesNothing) {
  Curve* c = AddPair({0.2f, 0.5f}, {0.8f, 0.5f});
  const PreviewInfo good = view.Info();
  int PreviewInfo::*const fields[] = {&PreviewInfo::ShownWidth, &PreviewInfo::ShownHeight, &PreviewInfo::ImageWidth,
                                      &PreviewInfo::ImageHeight};
  const auto check = [&] {
    // Clears the recorded calls first, so that the later check covers this redraw and these
    // pointer events alone.
    view.Dc().ClearCalls();
    view.Redraw();
    EXPECT_EQ(Press({0.2f, 0.5f}), 0u);
    Move({0.3f, 0.6f});
    Release({0.3f, 0.6f});
    EXPECT_TRUE(view.Dc().Calls().empty());
    EXPECT_NEAR(c->points[0].x, 0.2f, 1e-6);
    EXPECT_EQ(S().current, nullptr);
  };
  for (auto field : fields) {
    // Restores the good values before zeroing the next field, so that each one is tested by
    // itself.
    view.Info() = good;
    view.Info().*field = 0;
    check();
  }
  view.Info() = good;
  for (float size : {0.0f, kNaN}) {
    op->editor.SetSymbolSize(size);
    check();
  }
  op->editor.SetSymbolSize(1);
  // Also shows that the ignored presses left no half-finished action behind.
  EXPECT_EQ(Press({0.2f, 0.5f}), 2u);  // usable again
}

// ---- Controls

TEST(EditorControls, OneControlPerViewMadeUnderTheListsLock) {
  auto owned = std::make_unique<testing::EditorOperator>();
  testing::EditorOperator& op = *owned;
  // The counter may already hold objects made elsewhere, so the difference is checked.
  const long made = host::testing::ObjectCreations();
  PreviewView first(64, 48);
  PreviewView second(64, 48);
  first.Show(op);
  first.Show(op);  // has one already
  second.Show(op);
  EXPECT_EQ(host::testing::ObjectCreations() - made, 2);
  ASSERT_EQ(first.Controls().size(), 1u);
  ASSERT_EQ(second.Controls().size(), 1u);
  OperatorControl* control = first.Controls()[0];
  EXPECT_EQ(control->AttachedOperator, &op);
  EXPECT_EQ(control->View, &first);
  EXPECT_EQ(op.Controls.Size(), 2);

  // A control that cannot be made: none, and the next view asks again.
  PreviewView third(64, 48);
  host::testing::FailObjectCreation(true);
  third.Show(op);
  // The switch is set back at once; otherwise the later Show calls could not make their controls
  // either.
  host::testing::FailObjectCreation(false);
  EXPECT_TRUE(third.Controls().empty());
  third.Show(op);
  EXPECT_EQ(third.Controls().size(), 1u);

  // The host walks the list under its lock while views are added.
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done.load()) {
      // The lock is held for the whole walk, since each step continues from the control found
      // before it.
      op.Controls.ObtainLock();
      int n = 0;
      for (OperatorControl* c = op.Controls.Next(nullptr); c; c = op.Controls.Next(c)) n += c->View ? 1 : 0;
      op.Controls.ReleaseLock();
      EXPECT_GE(n, 0);
    }
  });
  // The controls point at their views, so each view is held by its own pointer and keeps its
  // address when the vector grows.
  std::vector<std::unique_ptr<PreviewView>> views;
  for (int i = 0; i < 50; ++i) {
    views.push_back(std::make_unique<PreviewView>(8, 8));
    views.back()->Show(op);
  }
  // The walking thread ends only on this flag, so it has to be set before the join.
  done.store(true);
  host.join();
  // Two controls from the first part, one from the third view and fifty from the loop.
  EXPECT_EQ(op.Controls.Size(), 53);
}

}  // namespace
}  // namespace meshwarp
