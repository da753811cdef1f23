/*
 * Returns a shape state to a known starting point, and carries the view settings over a reset
 * where the caller wants them kept. ResetShapeState works in stages: it zeroes the fields and
 * empties the lists, runs the tool switch hook, and sets the values editing starts from; the wider
 * scope then adds the view defaults. KillAllShapes wraps the narrower reset between
 * KillAllSettings::Take and Restore, so the zeros left in the view settings are overwritten from
 * the copy.
 */
#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

namespace {

constexpr Vec2 kToolBarHome{0.07f, 0.047f};
constexpr CurveColour kSourceColour{255, 51, 51, 255};
constexpr CurveColour kDestColour{51, 51, 255, 255};

void ClearSets(CurveSets& sets) {
  sets.source.Clear();
  sets.dest.Clear();
}

}  // namespace

// Tests every key, because `highest` says nothing about gaps: with only keys 1 and 3 filled,
// `highest` may be 3 while the count is 2. Index 0, the working set, is left out.
int KeyTable::Count() const {
  int n = 0;
  for (int i = 1; i <= kMaxKey; ++i) n += Exists(i) ? 1 : 0;
  return n;
}

void FreeAllShapes(ShapeState& state) {
  for (CurveSets& sets : state.keys.lists) ClearSets(sets);
  ClearSets(state.undo.lists);
  // Both pointers refer to curves in lists emptied just above, so they would dangle if kept.
  state.undo.copy = nullptr;
  state.current = nullptr;
  state.keys.highest = 0;
}

void SelectPickTool(ShapeState& state) {
  state.tool = 2;
  // Calling an empty std::function throws, hence the test; without a hook only the tool number
  // changes.
  if (state.hooks.switchTool) state.hooks.switchTool(state);
}

void ResetShapeState(ShapeState& state, ResetScope scope) {
  // Everything of the shapes, the view and the editing is cleared ...
  state.tool = 0;
  state.pointer = {};
  FreeAllShapes(state);
  state.toolBar = {};
  state.toolBarDragging = false;
  state.nextCurveId = 0;
  state.view = 0;
  state.newCurve = false;
  state.addingPoints = false;
  state.drawArrows = 0;
  state.clearScreen = 0;
  state.currentGroup = 0;
  state.highlightCurrentGroup = 0;
  state.toolBarHome = {};
  state.hideOther = 0;
  state.keys.current = 0;
  state.undo.copyId = 0;
  state.undo.needed = false;
  state.handlesOnly = 0;
  state.cpsOnly = 0;
  state.sourceColour = {};
  state.destColour = {};
  state.name.clear();
  state.maskGroup = 0;
  state.preview = 0;
  state.seeLastPreview = 0;
  state.keptPreviewPresent = 0;

  // ... then the editor starts over with the pick tool and a fresh undo.
  SelectPickTool(state);
  // The hook has had the state by mutable reference, so these starting values are written after it
  // returns.
  state.nextCurveId = 1;
  state.toolBarDragging = false;
  state.handlesOnly = 0;
  state.cpsOnly = 0;
  state.undo.needed = true;
  state.undo.copy = nullptr;
  state.undo.copyId = -1;
  // Here keys.current is 0 and maskGroup is 0, a real group, where the defaults are 1 and -1.
  if (scope == ResetScope::kShapesOnly) return;

  if (state.hooks.resetOverlay) state.hooks.resetOverlay();
  state.preview = 0;
  state.view = 0;
  state.clearScreen = 0;
  state.seeLastPreview = 0;
  state.keptPreviewPresent = 0;
  state.currentGroup = 0;
  state.highlightCurrentGroup = 1;
  state.drawArrows = 0;
  state.toolBarHome = kToolBarHome;
  state.toolBar = kToolBarHome;
  state.sourceColour = kSourceColour;
  state.destColour = kDestColour;
  state.keys.current = 1;
  state.maskGroup = -1;
  state.name = "untitled.wrq";
}

// Copies by value, so clearing the state leaves the copy intact. A setting added here needs its
// line in Restore as well.
KillAllSettings KillAllSettings::Take(const ShapeState& state) {
  KillAllSettings k;
  k.view = state.view;
  k.drawArrows = state.drawArrows;
  k.clearScreen = state.clearScreen;
  k.currentGroup = state.currentGroup;
  k.maskGroup = state.maskGroup;
  k.highlightCurrentGroup = state.highlightCurrentGroup;
  k.hideOther = state.hideOther;
  k.sourceColour = state.sourceColour;
  k.destColour = state.destColour;
  k.toolBar = state.toolBar;
  k.toolBarHome = state.toolBarHome;
  k.currentKey = state.keys.current;
  k.seeLastPreview = state.seeLastPreview;
  k.name = state.name;
  return k;
}

void KillAllSettings::Restore(ShapeState& state) const {
  state.view = view;
  state.drawArrows = drawArrows;
  state.clearScreen = clearScreen;
  state.currentGroup = currentGroup;
  state.maskGroup = maskGroup;
  state.highlightCurrentGroup = highlightCurrentGroup;
  state.hideOther = hideOther;
  state.sourceColour = sourceColour;
  state.destColour = destColour;
  state.toolBar = toolBar;
  state.toolBarHome = toolBarHome;
  state.keys.current = currentKey;
  state.seeLastPreview = seeLastPreview;
  state.name = name;
}

void KillAllShapes(ShapeState& state) {
  const KillAllSettings kept = KillAllSettings::Take(state);
  ResetShapeState(state, ResetScope::kShapesOnly);
  kept.Restore(state);
}

}  // namespace meshwarp
