// The warp operator's curve editor in the host's preview: one on-screen
// control per preview view, whose pointer events become edits of the viewed
// curve set with the tool chosen from the floating tool bar, and the overlay
// drawn over the preview (overlay.h).
//
// Tools: 1 add an anchor at the end of the current curve, 2 pick and move
// points, 3 delete an anchor, 4 insert an anchor, 0 / 6 / 7 make an anchor
// free / smooth / straight, 9 drag a whole curve, 10 new curve, 11 delete a
// pair, 12 split a pair. A curve drawn with tool 10 (its first anchor at the
// release, then one more at each release of tool 1) gets its partner in the
// other set, and in every key, when the drawing ends: at the next tool
// switch, or before anything replaces the working curves.
//
// The editor belongs to one operator and runs on the host's calling thread.
#pragma once

#include <cstdint>

#include "host/gdi.h"
#include "host/preview.h"
#include "warp/meshwarp/overlay.h"
#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

// Press when the pressure rises through 0.05, drag while it stays above,
// release when it falls through it; anything else is a move.
PointerEvent EventKind(float previousPressure, float pressure);

// The symbol scale of a view: ImageWidth / symbol size x the smaller of the
// shown-to-image ratios; 0 when the view, the image or the size is empty (or
// not a number).
float SymbolScale(const PreviewInfo& info, float symbolSize);

// Anchor or handle found by a pick, and its L-infinity distance; no winner
// is index -1 at a distance of kNoPick.
struct PointPick {
  int index = -1;
  float distance = 0;
};
inline constexpr float kNoPick = 1000000.0f;

class CurveEditor {
 public:
  // Plugs the editor's tool switch and the painter's reset into the state
  // (none: the hooks do what the host does).
  void Attach(ShapeState* state);

  // ---- The operator's control hooks

  // One control per view, created, attached to the operator and handed to
  // the view under the control list's lock.
  void AddControls(Operator& op, PreviewView* view);
  // Computes the symbol scale and the tool bar's home; an inactive control
  // gets the whole overlay in copy mode; an active one with the flag set
  // erases the XOR layer, handles the pointer and draws the XOR layer again;
  // with the flag clear the copy layer then the XOR layer.
  void DrawControls(OperatorControl* control, HDC dc, PreviewInfo* info, std::uint32_t flag);
  // 2 when the press was used; otherwise it is released at once and 0.
  std::uint32_t ControlDown(OperatorControl* control, HDC dc, PreviewInfo* info);
  void ControlMove(OperatorControl* control, HDC dc, PreviewInfo* info);
  void ControlUp(OperatorControl* control, HDC dc, PreviewInfo* info);

  // "Overlay Symbol Size".
  void SetSymbolSize(float size) { symbolSize_ = size; }
  float SymbolScaleNow() const { return scale_; }
  OverlayPainter& Painter() { return painter_; }

  // ---- Inner operations, on the pointer set by the hooks (or SetPointer)

  void SetPointer(Vec2 p, float pressure) {
    pointer_ = p;
    pressure_ = pressure;
  }
  PointerEvent LastEvent() const { return event_; }
  // The event's kind from the pressure, then the tool bar's turn, then the
  // tool's. True when the event was used.
  bool HandlePointerEvent();
  // False when the event was the tool bar's.
  bool ToolBarHit(Vec2 p, PointerEvent kind);
  // The state's tool is already the new one.
  void SwitchTool();
  // Makes current the first viewed curve with the nearest pick below
  // kNoPick, and sets its picked point; none when nothing is near.
  Curve* PickCurve(Vec2 p, bool tiesToAnchors);
  PointPick PickPoint(const Curve& curve, Vec2 p, bool tiesToAnchors) const;

 private:
  bool Usable(const PreviewInfo* info) const;
  void ReadPointer(const PreviewInfo& info);
  void ChooseTool(int tool);
  // Pairs the curve being drawn, or takes it out when it has no anchor yet.
  void EndDrawing();

  ShapeState* state_ = nullptr;
  float symbolSize_ = 1.0f;
  float scale_ = 720.0f;
  Vec2 pointer_;
  float pressure_ = 0.0f;
  float previousPressure_ = 0.0f;
  PointerEvent event_ = PointerEvent::kMove;
  CurveDrag drag_;
  // The curve the new-curve tool made, by id and set, until it is paired.
  struct Drawn {
    int id = -1;
    int set = kSourceSet;
  } drawn_;
  OverlayPainter painter_;
};

}  // namespace meshwarp
