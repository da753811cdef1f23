/*
 * Checks which fields each kind of reset clears, defaults or keeps. Scribbled fills a state with
 * recognisable values, a reset runs on it, and the Expect helpers then compare one group of fields
 * each: shapes, editing, view and render settings. The tests combine these helpers according to
 * the scope, and check the view settings by hand where neither the defaults nor a helper apply.
 */
#include "warp/meshwarp/shape_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "warp/meshwarp/test_curves.h"

namespace meshwarp {
namespace {

using testing::NewCurveOf;

// A state in which every field differs from what any reset gives.
std::unique_ptr<ShapeState> Scribbled() {
  // On the heap because the key table is an array inside the state, with 10,000 pairs of curve
  // lists, which is a lot for a stack frame.
  auto s = std::make_unique<ShapeState>();
  s->tool = 9;
  s->pointer = {0.3f, 0.4f};
  s->working().source.PushFront(NewCurveOf({{0.1f, 0.1f}}, 1, 2));
  s->working().dest.PushFront(NewCurveOf({{0.2f, 0.2f}}, 2, 1));
  // Points into the working list, as undo.copy below points into the undo list, so a reset has
  // real pointers to drop along with their curves.
  s->current = s->working().source.front();
  s->toolBar = {0.5f, 0.6f};
  s->toolBarDragging = true;
  s->nextCurveId = 40;
  s->view = 1;
  s->newCurve = true;
  s->addingPoints = true;
  s->drawArrows = 1;
  s->clearScreen = 1;
  s->currentGroup = 4;
  s->highlightCurrentGroup = 0;
  s->toolBarHome = {0.2f, 0.3f};
  s->hideOther = 1;
  // Keys 1 and 2 stay empty, so `highest` is 3 while only one key exists.
  s->keys[3].source.PushFront(NewCurveOf({{0.1f, 0.1f}}, 1, 2));
  s->keys[3].dest.PushFront(NewCurveOf({{0.2f, 0.2f}}, 2, 1));
  s->keys.highest = 3;
  s->keys.current = 3;
  s->undo.lists.source.PushFront(NewCurveOf({{0.1f, 0.1f}}, 1, 2));
  s->undo.copy = s->undo.lists.source.front();
  s->undo.copyId = 1;
  s->undo.needed = false;
  s->handlesOnly = 1;
  s->cpsOnly = 1;
  s->sourceColour = {1, 2, 3, 4};
  s->destColour = {5, 6, 7, 8};
  s->name = "shapes.wrq";
  s->maskGroup = 2;
  s->preview = 1;
  s->seeLastPreview = 1;
  s->keptPreviewPresent = 1;

  s->width = 100;
  s->height = 50;
  s->fillMode = 2;
  s->underSampleStep = 4;
  s->direction = 2;
  s->groupMove[6] = 0.5f;
  s->groupMix[0] = 0.25f;
  s->groupWidth[3] = 2.0f;
  s->minSegmentLength = 0.01f;
  s->mixMapOnly = 1;
  s->timeFair = 1;
  s->draft = 1;
  s->wires = 1;
  s->maskSoftness = 3;
  s->onBlack = 1;
  s->renderMode = 2;
  return s;
}

void ExpectNoShapes(const ShapeState& s) {
  // Starts at 0 to take in the working set. The destination lists are looked at directly because
  // Exists, and so Count, goes by the source list alone.
  for (int i = 0; i <= kMaxKey; ++i) {
    EXPECT_TRUE(s.keys[i].source.empty());
    EXPECT_TRUE(s.keys[i].dest.empty());
  }
  EXPECT_TRUE(s.undo.lists.source.empty());
  EXPECT_TRUE(s.undo.lists.dest.empty());
  EXPECT_EQ(s.current, nullptr);
  EXPECT_EQ(s.keys.highest, 0);
  EXPECT_EQ(s.keys.Count(), 0);
}

// What every reset leaves, with or without the view settings.
void ExpectFreshEditing(const ShapeState& s) {
  ExpectNoShapes(s);
  EXPECT_EQ(s.tool, 2);
  EXPECT_EQ(s.pointer.x, 0.0f);
  EXPECT_FALSE(s.toolBarDragging);
  EXPECT_EQ(s.nextCurveId, 1);
  EXPECT_FALSE(s.newCurve);
  EXPECT_FALSE(s.addingPoints);
  EXPECT_EQ(s.undo.copy, nullptr);
  EXPECT_EQ(s.undo.copyId, -1);
  EXPECT_TRUE(s.undo.needed);
  EXPECT_EQ(s.handlesOnly, 0);
  EXPECT_EQ(s.cpsOnly, 0);
  EXPECT_EQ(s.preview, 0);
  EXPECT_EQ(s.keptPreviewPresent, 0);
}

// Holds for a new state and after a reset with kWithViewSettings; the narrower reset leaves zeros
// in several of these fields instead.
void ExpectDefaultView(const ShapeState& s) {
  EXPECT_EQ(s.view, 0);
  EXPECT_EQ(s.hideOther, 0);
  EXPECT_EQ(s.seeLastPreview, 0);
  EXPECT_EQ(s.clearScreen, 0);
  EXPECT_EQ(s.currentGroup, 0);
  EXPECT_EQ(s.highlightCurrentGroup, 1);
  EXPECT_EQ(s.drawArrows, 0);
  EXPECT_FLOAT_EQ(s.toolBarHome.x, 0.07f);
  EXPECT_FLOAT_EQ(s.toolBarHome.y, 0.047f);
  EXPECT_FLOAT_EQ(s.toolBar.x, 0.07f);
  EXPECT_FLOAT_EQ(s.toolBar.y, 0.047f);
  EXPECT_EQ(s.sourceColour, (CurveColour{255, 51, 51, 255}));
  EXPECT_EQ(s.destColour, (CurveColour{51, 51, 255, 255}));
  EXPECT_EQ(s.keys.current, 1);
  EXPECT_EQ(s.maskGroup, -1);
  EXPECT_EQ(s.name, "untitled.wrq");
}

// The numbers repeat those set in Scribbled, so the two must change together. Exact comparison
// works for the floats because they are stored and read back without arithmetic.
void ExpectRenderSettingsKept(const ShapeState& s) {
  EXPECT_EQ(s.width, 100);
  EXPECT_EQ(s.height, 50);
  EXPECT_EQ(s.fillMode, 2);
  EXPECT_EQ(s.underSampleStep, 4);
  EXPECT_EQ(s.direction, 2);
  EXPECT_EQ(s.groupMove[6], 0.5f);
  EXPECT_EQ(s.groupMix[0], 0.25f);
  EXPECT_EQ(s.groupWidth[3], 2.0f);
  EXPECT_EQ(s.minSegmentLength, 0.01f);
  EXPECT_EQ(s.mixMapOnly, 1);
  EXPECT_EQ(s.timeFair, 1);
  EXPECT_EQ(s.draft, 1);
  EXPECT_EQ(s.wires, 1);
  EXPECT_EQ(s.maskSoftness, 3);
  EXPECT_EQ(s.onBlack, 1);
  EXPECT_EQ(s.renderMode, 2);
}

// The member initialisers in the header and the constants used by the reset are written
// separately; running the same helpers on an untouched state keeps the two in step.
TEST(ShapeState, NewStateReadsAsAfterAResetWithViewSettings) {
  auto s = std::make_unique<ShapeState>();
  ExpectFreshEditing(*s);
  ExpectDefaultView(*s);
  EXPECT_EQ(s->fillMode, 1);
  EXPECT_FLOAT_EQ(s->minSegmentLength, 1.0f / 7200.0f);
}

TEST(ShapeState, ResetOfTheShapesClearsTheViewSettingsAndKeepsTheRenderSettings) {
  auto s = Scribbled();
  int switches = 0;
  int overlayResets = 0;
  s->hooks.switchTool = [&](ShapeState& state) {
    // Checked inside the hook, since the order matters: the tool was 9 before the reset and must
    // already read 2 when the switch is called.
    EXPECT_EQ(state.tool, 2);
    ++switches;
  };
  s->hooks.resetOverlay = [&] { ++overlayResets; };
  ResetShapeState(*s, ResetScope::kShapesOnly);
  ExpectFreshEditing(*s);
  ExpectRenderSettingsKept(*s);
  EXPECT_EQ(switches, 1);
  // The narrower scope returns before the overlay hook is reached.
  EXPECT_EQ(overlayResets, 0);
  // The view settings are cleared, for the caller to restore.
  EXPECT_EQ(s->view, 0);
  EXPECT_EQ(s->hideOther, 0);
  EXPECT_EQ(s->seeLastPreview, 0);
  EXPECT_EQ(s->currentGroup, 0);
  EXPECT_EQ(s->highlightCurrentGroup, 0);
  EXPECT_EQ(s->toolBarHome.x, 0.0f);
  EXPECT_EQ(s->sourceColour, CurveColour{});
  EXPECT_EQ(s->keys.current, 0);
  EXPECT_EQ(s->maskGroup, 0);
  EXPECT_EQ(s->name, "");
}

TEST(ShapeState, ResetWithViewSettingsRestoresTheirDefaults) {
  auto s = Scribbled();
  int overlayResets = 0;
  s->hooks.resetOverlay = [&] { ++overlayResets; };
  // No switchTool hook is set here, so this also runs the path where the tool number changes
  // without a call.
  ResetShapeState(*s, ResetScope::kWithViewSettings);
  ExpectFreshEditing(*s);
  ExpectDefaultView(*s);
  ExpectRenderSettingsKept(*s);
  EXPECT_EQ(overlayResets, 1);
}

TEST(ShapeState, KillAllShapesKeepsTheViewSettings) {
  auto s = Scribbled();
  KillAllShapes(*s);
  ExpectFreshEditing(*s);
  ExpectRenderSettingsKept(*s);
  EXPECT_EQ(s->view, 1);
  EXPECT_EQ(s->drawArrows, 1);
  EXPECT_EQ(s->clearScreen, 1);
  EXPECT_EQ(s->currentGroup, 4);
  EXPECT_EQ(s->maskGroup, 2);
  // The default is 1, so a reset that fell back to defaults instead of restoring the copy would
  // fail here.
  EXPECT_EQ(s->highlightCurrentGroup, 0);
  EXPECT_EQ(s->hideOther, 1);
  EXPECT_EQ(s->sourceColour, (CurveColour{1, 2, 3, 4}));
  EXPECT_EQ(s->destColour, (CurveColour{5, 6, 7, 8}));
  EXPECT_FLOAT_EQ(s->toolBar.x, 0.5f);
  EXPECT_FLOAT_EQ(s->toolBarHome.y, 0.3f);
  // The index survives although key 3 itself has been emptied.
  EXPECT_EQ(s->keys.current, 3);
  EXPECT_EQ(s->seeLastPreview, 1);
  EXPECT_EQ(s->name, "shapes.wrq");
}

}  // namespace
}  // namespace meshwarp
