// Test support: the curve editor in an operator of its own, shown in a host
// preview of 720 x 576 (symbol scale 720), driven by the pointer as a user
// drives it. Positions are image fractions with y up, as the curves have them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/preview.h"
#include "warp/meshwarp/curve_editor.h"
#include "warp/meshwarp/overlay.h"
#include "warp/meshwarp/shape_state.h"

namespace meshwarp::testing {

struct EditorOperator : Operator {
  EditorOperator() : Operator(nullptr, nullptr, nullptr) {
    editor.Attach(&state);
    ResetShapeState(state, ResetScope::kWithViewSettings);
  }
  void AddControls(PreviewView* view) override { editor.AddControls(*this, view); }
  void DrawControls(OperatorControl* control, HDC dc, PreviewInfo* info, std::uint32_t flag) override {
    editor.DrawControls(control, dc, info, flag);
  }
  std::uint32_t ControlDown(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint) override {
    return editor.ControlDown(control, dc, info);
  }
  std::uint32_t ControlMove(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint) override {
    editor.ControlMove(control, dc, info);
    return 0;
  }
  std::uint32_t ControlUp(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint) override {
    editor.ControlUp(control, dc, info);
    return 0;
  }

  ShapeState state;
  CurveEditor editor;
};

struct EditorRig {
  EditorRig() {
    view.Show(*op);
    view.Redraw();
  }
  ShapeState& S() { return op->state; }

  std::uint32_t Press(Vec2 p) { return view.Press(p.x, 1 - p.y); }
  void Move(Vec2 p) { view.Move(p.x, 1 - p.y); }
  void Release(Vec2 p) { view.Release(p.x, 1 - p.y); }
  std::uint32_t Click(Vec2 p) {
    const std::uint32_t used = Press(p);
    Release(p);
    return used;
  }
  void Drag(Vec2 from, Vec2 to) {
    Press(from);
    Move({(from.x + to.x) / 2, (from.y + to.y) / 2});
    Move(to);
    Release(to);
  }
  // The centre of the tool's button on the bar where it is.
  Vec2 Button(int tool) const {
    const float e = kToolButtonSize / 720.0f;
    for (std::size_t k = 0; k < kToolBarTools.size(); ++k) {
      if (kToolBarTools[k] == tool) return {op->state.toolBar.x + static_cast<float>(k) * e, op->state.toolBar.y};
    }
    ADD_FAILURE() << "no button for tool " << tool;
    return {};
  }
  void ChooseTool(int tool) { Click(Button(tool)); }
  // A curve drawn with the new-curve tool through the anchors, then the
  // pick tool chosen: the drawn curve and its partner.
  Curve* Draw(std::initializer_list<Vec2> anchors) {
    ChooseTool(10);
    for (Vec2 a : anchors) Click(a);
    Curve* drawn = S().viewed().front();
    ChooseTool(2);
    return drawn;
  }

  std::unique_ptr<EditorOperator> op = std::make_unique<EditorOperator>();
  PreviewView view{720, 576};
};

}  // namespace meshwarp::testing
