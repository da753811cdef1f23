/*
 * Turns pointer input over a preview view into edits of the mesh-warp curves and redraws the
 * overlay around each edit. The control hooks store the pointer and a pressure of 0 or 1;
 * HandlePointerEvent compares that pressure with the previous one to get an event, offers it to
 * the tool bar first, and then runs the current tool. Picks set the state's current curve and that
 * curve's picked point, which later drags and releases of the same gesture reuse. Hit tests divide
 * pixel sizes by the symbol scale, so that scale must be positive. A curve begun with the
 * new-curve tool stays unpaired until EndDrawing runs.
 */
#include "warp/meshwarp/curve_editor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/registry.h"
#include "warp/meshwarp/curve_pairs.h"

namespace meshwarp {

namespace {

constexpr float kPressureThreshold = 0.05f;
// The tool bar's home lies this many view pixels right of and below the
// view's corner.
constexpr float kHomeInset = 30.0f;
constexpr std::uint32_t kControlCreationFlags = 0x1000;
constexpr int kControlOrder = -100;

bool IsAnchor(const Curve& c, int i) { return i >= 0 && i < c.count() && i % 3 == 0; }

// Holds a host lock for a scope.
class HeldLock {
 public:
  // Holding the lock through an object releases it on each way out of the scope, including the
  // early returns inside AddControls' search loop.
  explicit HeldLock(LockableObject& lock) : lock_(lock) { lock_.ObtainLock(); }
  ~HeldLock() { lock_.ReleaseLock(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  LockableObject& lock_;
};

}  // namespace

// q is the previous pressure and p the present one: 0 then 1 is a press, 1 then 1 a drag, 1 then 0
// a release. A value exactly at the threshold matches none of the tests and reads as a move.
PointerEvent EventKind(float q, float p) {
  if (q < kPressureThreshold && p > kPressureThreshold) return PointerEvent::kPress;
  if (q > kPressureThreshold && p > kPressureThreshold) return PointerEvent::kDrag;
  if (q > kPressureThreshold && p < kPressureThreshold) return PointerEvent::kRelease;
  return PointerEvent::kMove;
}

float SymbolScale(const PreviewInfo& info, float symbolSize) {
  // Writing the test as !(symbolSize > 0) also turns away NaN, which symbolSize <= 0 would let
  // through.
  if (info.ImageWidth <= 0 || info.ImageHeight <= 0 || info.ShownWidth <= 0 || info.ShownHeight <= 0 ||
      !(symbolSize > 0) || !std::isfinite(symbolSize)) {
    return 0.0f;
  }
  const double ratio = std::min(static_cast<double>(info.ShownWidth) / info.ImageWidth,
                                static_cast<double>(info.ShownHeight) / info.ImageHeight);
  // An image 1920 wide shown at half size with symbol size 2 gives 1920 / 2 * 0.5 = 480. One unit
  // of overlay size is then 1/480 of the image width, which is 2 of the 960 pixels shown.
  const double scale = info.ImageWidth / double{symbolSize} * ratio;
  return std::isfinite(scale) ? static_cast<float>(scale) : 0.0f;
}

void CurveEditor::Attach(ShapeState* state) {
  state_ = state;
  if (!state) return;
  // Both hooks capture this editor's address, so it must neither move nor be destroyed while the
  // state can still call them.
  state->hooks.switchTool = [this](ShapeState&) { SwitchTool(); };
  state->hooks.resetOverlay = [this] { painter_.Reset(); };
}

// ---- Hooks

void CurveEditor::AddControls(Operator& op, PreviewView* view) {
  if (!view) return;
  // The search and the append under one hold of the lock, so that the host
  // never sees a view without its control or with two.
  const HeldLock held(op.Controls);
  for (OperatorControl* c = op.Controls.Next(nullptr); c; c = op.Controls.Next(c)) {
    if (c->View == view) return;
  }
  Object* made = ClassRegistry.New("OpCo", kControlCreationFlags, nullptr, nullptr);
  // The registry hands back a general Object; one of another class is recycled, and a null one
  // fails the cast too, so either way the view gets no control.
  auto* control = dynamic_cast<OperatorControl*>(made);
  if (!control) {
    if (made) made->Recycle();
    return;
  }
  op.Controls.Append(control);
  control->Document = op.Document;
  control->SetAttrs(TagList{InpAttachedToOperator(&op)});
  view->AddControl(control, kControlOrder);
}

bool CurveEditor::Usable(const PreviewInfo* info) const {
  return state_ && info && SymbolScale(*info, symbolSize_) > 0 && scale_ > 0 && std::isfinite(scale_) &&
         std::isfinite(info->PointerX) && std::isfinite(info->PointerY);
}

// The preview's y runs down while curves have y up: a PointerY of 0.25 becomes 0.75.
void CurveEditor::ReadPointer(const PreviewInfo& info) { pointer_ = {info.PointerX, 1.0f - info.PointerY}; }

void CurveEditor::DrawControls(OperatorControl* control, HDC dc, PreviewInfo* info, std::uint32_t flag) {
  if (!Usable(info) || !dc) return;
  ShapeState& s = *state_;
  // The scale is recomputed only here. ControlDown does not draw, so its hit tests use the scale
  // of the last drawing, or the initial 720 before the first.
  scale_ = SymbolScale(*info, symbolSize_);
  // With ShownLeft at -90 and ShownWidth at 600, x is (30 + 90) / 600 = 0.2 of the image; y is
  // found likewise and then flipped.
  s.toolBarHome = {(kHomeInset - static_cast<float>(info->ShownLeft)) / static_cast<float>(info->ShownWidth),
                   1.0f - (kHomeInset - static_cast<float>(info->ShownTop)) / static_cast<float>(info->ShownHeight)};
  OverlayDrawing overlay(painter_, dc, *info, scale_, s);
  if (!control || !control->Active) {
    SetROP2(dc, R2_COPYPEN);
    painter_.SetXor(false);
    overlay.Draw(kAllLayers);
    return;
  }
  if (flag) {
    SetROP2(dc, R2_XORPEN);
    painter_.SetXor(true);
    overlay.Draw(kXorLayer);  // erases what the XOR layer drew last
    // An XOR drawing disappears when the same shapes are drawn again, so the state must not change
    // before the erasing pass. The event is therefore handled between the two passes, and
    // s.pointer still holds the old position during the first.
    HandlePointerEvent();
    overlay.Draw(kXorLayer);
    return;
  }
  SetROP2(dc, R2_COPYPEN);
  painter_.SetXor(false);
  overlay.Draw(kCopyLayer);
  SetROP2(dc, R2_XORPEN);
  painter_.SetXor(true);
  overlay.Draw(kXorLayer);
}

std::uint32_t CurveEditor::ControlDown(OperatorControl*, HDC, PreviewInfo* info) {
  if (!Usable(info)) return 0;
  pressure_ = 1.0f;
  ReadPointer(*info);
  if (HandlePointerEvent()) return 2;
  // Sending the release here brings the previous pressure back to 0, so the next ControlDown reads
  // as a press and not as a drag.
  pressure_ = 0.0f;
  HandlePointerEvent();
  return 0;
}

void CurveEditor::ControlMove(OperatorControl* control, HDC dc, PreviewInfo* info) {
  if (!Usable(info)) return;
  ReadPointer(*info);
  if (control && control->Active) DrawControls(control, dc, info, 1);
}

void CurveEditor::ControlUp(OperatorControl* control, HDC dc, PreviewInfo* info) {
  pressure_ = 0.0f;
  if (!Usable(info)) {
    // Nothing is handled; the next press is a press all the same.
    previousPressure_ = 0.0f;
    return;
  }
  ReadPointer(*info);
  DrawControls(control, dc, info, 1);  // the release
  DrawControls(control, dc, info, 1);  // then a move
}

// ---- Events

bool CurveEditor::HandlePointerEvent() {
  if (!state_) return false;
  ShapeState& s = *state_;
  // The current curve counts only while the viewed set contains it. Otherwise the tools have no
  // curve to work on until a press picks one.
  Curve* picked = s.current && s.viewed().Contains(s.current) ? s.current : nullptr;
  s.pointer = pointer_;
  const bool anchorsMayMove = s.handlesOnly == 0;
  event_ = EventKind(previousPressure_, pressure_);
  // Updated before the tool bar is asked, so events the bar consumes still advance the press, drag
  // and release sequence.
  previousPressure_ = pressure_;
  const bool press = event_ == PointerEvent::kPress;
  if (press) drag_ = CurveDrag{};  // a copy left by a lost release goes
  if (!ToolBarHit(pointer_, event_)) return true;

  const auto pick = [&](bool ties) {
    // PickCurve overwrites s.current, so the old curve is remembered first; it gets a snapshot
    // when the pick lands on another curve or on nothing.
    Curve* before = s.current;
    picked = PickCurve(pointer_, ties);
    if (before && before != picked) TakeUndoSnapshot(s, before);
  };
  // Called before the edit in each tool that uses it, and not on drags, so a whole drag shares the
  // snapshot made at its press.
  const auto snapshot = [&] { TakeUndoSnapshot(s, picked); };
  switch (s.tool) {
    case kFree:
    case kSmooth:
    case kStraight:
      if (press) {
        pick(true);
        if (picked) {
          snapshot();
          SetPointKind(*picked, s.tool, picked->pickedPoint);
        }
      }
      break;
    case 1:
      if (event_ == PointerEvent::kRelease && picked && anchorsMayMove) {
        if (!s.newCurve) snapshot();
        picked->pickedPoint = AddPoint(*picked, pointer_, -1);
      }
      break;
    case 2:
      if (press) {
        // Unless cpsOnly is set, a near tie goes to the handle, so a handle lying on top of its
        // anchor can still be pulled out.
        pick(s.cpsOnly != 0);
        if (picked) {
          snapshot();
          if (IsAnchor(*picked, picked->pickedPoint)) picked->currentControlPoint = picked->pickedPoint;
        }
      } else if (event_ == PointerEvent::kDrag && picked) {
        MovePoint(*picked, pointer_, picked->pickedPoint, anchorsMayMove);
      }
      break;
    case 3:
      if (press) {
        pick(true);
        if (picked) {
          snapshot();
          if (DeletePoint(*picked, picked->pickedPoint) == DeleteResult::kCurveEmptied) {
            DeleteCurvePair(s);  // picked is gone
          } else {
            // Deleting an anchor shifts the indices behind it, so the stored ones could name other
            // points; they are cleared even when the deletion failed.
            picked->pickedPoint = -1;
            picked->currentControlPoint = -1;
          }
        }
      }
      break;
    case 4:
      if (!anchorsMayMove) break;
      if (press) {
        pick(true);
        if (picked) {
          snapshot();
          picked->pickedPoint = AddPoint(*picked, pointer_, picked->pickedPoint);
          picked->currentControlPoint = -1;
        }
      } else if (event_ == PointerEvent::kDrag && picked) {
        DragInsertedPoint(*picked, pointer_, picked->pickedPoint);
      }
      break;
    case 9:
      if (press) {
        pick(true);
        if (picked) snapshot();
      }
      if (picked && anchorsMayMove) DragCurve(*picked, pointer_, event_, drag_);
      break;
    case 10:
      if (!anchorsMayMove) break;
      if (press) {
        // A press whose release never came leaves no empty curve behind.
        EndDrawing();
        if (Curve* made = NewCurve(s)) {
          picked = made;
          // The id and set are kept instead of a pointer, so the release can check that it still
          // concerns this curve in this view.
          drawn_ = {made->id, s.view};
        }
      } else if (event_ == PointerEvent::kRelease && picked && picked->id == drawn_.id && s.view == drawn_.set) {
        // The tool must be 1 before SwitchTool runs: that branch returns early and leaves newCurve
        // and drawn_ alone, so later releases extend the same curve. Any other tool would end the
        // drawing here.
        s.tool = 1;
        SwitchTool();
        picked->pickedPoint = AddPoint(*picked, pointer_, -1);
      }
      break;
    case 11:
    case 12:
      if (press) {
        pick(true);
        if (picked) {
          if (s.tool == 11) {
            DeleteCurvePair(s);
          } else {
            SplitCurvePair(s);
          }
          s.undo.needed = true;
        }
        // Tools 11 and 12 last for one press; even a press that hits no curve goes back to tool 2.
        s.tool = 2;
        SwitchTool();
      }
      break;
    default:
      break;
  }
  // Tools 1 and 10 add their anchors at the release, so their press counts as used even without a
  // current curve. Otherwise ControlDown would send the release at once.
  return s.current != nullptr || s.tool == 1 || s.tool == 10;
}

bool CurveEditor::ToolBarHit(Vec2 p, PointerEvent kind) {
  ShapeState& s = *state_;
  const float e = kToolButtonSize / scale_;
  const float h = e / 2;
  const float r = kToolBarRing / scale_;
  const Vec2 at = s.toolBar;
  // Positions in s.toolBar are the centre of the first button; the last centre lies ten button
  // widths to its right.
  const float last = at.x + 10 * e;
  bool onButtons = false;
  // Once a drag of the bar has begun, each event belongs to the ring wherever the pointer is, so a
  // fast movement cannot lose the bar.
  bool inRing = s.toolBarDragging;
  if (!inRing) {
    onButtons = at.x - h < p.x && p.x < last + h && at.y - h < p.y && p.y < at.y + h;
    inRing = !onButtons && at.x - h - r < p.x && p.x < last + h + r && at.y - h - r < p.y && p.y < at.y + h + r;
  }
  if (!onButtons && !inRing) return true;
  // Hovering over a button is the bar's event, while hovering over the ring is passed on to the
  // tool.
  if (kind == PointerEvent::kMove) return !onButtons;
  if (onButtons) {
    if (kind != PointerEvent::kRelease) return false;
    for (std::size_t k = 0; k < kToolBarTools.size(); ++k) {
      const float centre = at.x + static_cast<float>(k) * e;
      if (centre - h < p.x && p.x < centre + h) {
        ChooseTool(kToolBarTools[k]);
        break;
      }
    }
    return false;
  }
  if (kind == PointerEvent::kPress) s.toolBarDragging = true;
  if (kind == PointerEvent::kRelease) {
    s.toolBarDragging = false;
    return false;
  }
  // The pointer holds the bar's lower-left corner.
  if (s.toolBarDragging) s.toolBar = {p.x + h, p.y + h};
  return false;
}

void CurveEditor::ChooseTool(int tool) {
  ShapeState& s = *state_;
  if (tool == 1) {
    // Tool 1 from the bar fills no curve of the new-curve tool: a curve
    // being drawn is finished first.
    if (s.newCurve) EndDrawing();
    s.newCurve = false;
  }
  s.tool = tool;
  SwitchTool();
}

void CurveEditor::SwitchTool() {
  if (!state_) return;
  ShapeState& s = *state_;
  if (s.tool == 1) {
    s.addingPoints = true;
    return;
  }
  if (s.newCurve) EndDrawing();
  drawn_ = {};
  // Choosing tool 10 again during a drawing first finishes the old curve, then sets the flag for
  // the next one.
  s.newCurve = s.tool == 10;
  s.addingPoints = false;
}

void CurveEditor::EndDrawing() {
  ShapeState& s = *state_;
  // Emptying drawn_ before the work makes a repeated call do nothing.
  const Drawn drawn = std::exchange(drawn_, Drawn{});
  if (drawn.id < 0) return;
  CurveList& list = s.working()[drawn.set];
  Curve* c = FindCurveById(list, drawn.id);
  if (!c || FindPartner(s.working()[1 - drawn.set], *c)) return;
  if (c->count() == 0) {
    // The pointer returned by Take is dropped, which destroys the curve, so s.current must let go
    // of it first.
    if (s.current == c) s.current = nullptr;
    list.Take(c);
    return;
  }
  PairCurve(s, *c, drawn.set);
}

// ---- Picking

Curve* CurveEditor::PickCurve(Vec2 p, bool tiesToAnchors) {
  ShapeState& s = *state_;
  s.current = nullptr;
  Curve* best = nullptr;
  PointPick bestPick{-1, kNoPick};
  for (Curve& c : s.viewed()) {
    const PointPick pick = PickPoint(c, p, tiesToAnchors);
    // The strict comparison gives equal distances to the earlier curve, and a curve with no point
    // in reach, at kNoPick, never wins.
    if (pick.distance < bestPick.distance) {
      best = &c;
      bestPick = pick;
    }
  }
  if (best) {
    best->pickedPoint = bestPick.index;
    s.current = best;
  }
  return best;
}

PointPick CurveEditor::PickPoint(const Curve& curve, Vec2 p, bool tiesToAnchors) const {
  const float size = static_cast<float>(PGeneral.PickSize);
  const float c = 3 * size / scale_;
  // Starting at twice the reach keeps a kind that was not found from tying with one that was. With
  // size 4 and scale 480, c is 0.025 and the start 0.05; a lone anchor at 0.02 leads by 0.03, well
  // over the tie width of 4 / 480 = 0.0083.
  PointPick anchor{-1, 2 * c};
  PointPick handle{-1, 2 * c};
  for (int i = 0; i < curve.count(); ++i) {
    const CurvePoint& q = curve.points[static_cast<std::size_t>(i)];
    const float d = std::max(std::fabs(q.x - p.x), std::fabs(q.y - p.y));
    if (!(d < c)) continue;
    PointPick& best = i % 3 == 0 ? anchor : handle;
    if (d < best.distance) best = {i, d};
  }
  if (anchor.index < 0 && handle.index < 0) return {-1, kNoPick};
  // At that tie width, an anchor at 0.010 and a handle at 0.004 tie and the flag decides; a handle
  // at 0.001 wins outright.
  if (std::fabs(anchor.distance - handle.distance) >= size / scale_) {
    return handle.distance < anchor.distance ? handle : anchor;
  }
  return tiesToAnchors ? anchor : handle;
}

}  // namespace meshwarp
