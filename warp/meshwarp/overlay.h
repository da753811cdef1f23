// The warp operator's drawing over the preview: its curves with their anchor
// squares and handle arrows, the feature-line arrows, and its floating tool
// bar, in two layers: a copy layer, and an XOR layer (what moves: the current
// curve, and the tool bar while it is dragged) that erases itself when drawn
// again.
//
// Geometry is in image fractions with y up. Symbol sizes are written k/s,
// s being the symbol scale: k/s image-width fractions are k x "Overlay
// Symbol Size" view pixels, across and down alike.
#pragma once

#include <array>
#include <cstdint>

#include "host/gdi.h"
#include "host/preview.h"
#include "warp/meshwarp/shape_state.h"

namespace meshwarp {

// The tool bar's buttons, left to right.
inline constexpr std::array<int, 11> kToolBarTools{1, 2, 3, 4, 0, 6, 7, 9, 10, 11, 12};
inline constexpr float kToolButtonSize = 48.0f;  // in units of 1/s
inline constexpr float kToolBarRing = 3.0f;      // the rim around the buttons, 1/s

// Turns fraction geometry into view pixels and GDI lines and polygons. Its
// colour, mode and flags persist between primitives.
class OverlayPainter {
 public:
  enum Mode : int { kOpenPolyline = 1, kClosedPolyline = 2, kFilledPolygon = 3 };
  static constexpr int kMaxVertices = 999;

  // XOR off, white, solid, no vertices.
  void Reset();
  // In XOR mode the pens and brushes are the stock white ones: no colour and
  // no dots, so that the same drawing twice cancels out.
  void SetXor(bool on) { xor_ = on; }
  void SetDotted(bool on) { dotted_ = on; }
  // Each byte is trunc(v x 255), held to 0..255.
  void SetColour(float r, float g, float b);
  // Empties the vertex list and sets the mode.
  void Begin(int mode);
  // (x, y up) in image fractions to the view pixel (TransformXOut(x) + 0.5,
  // TransformYOut(1 - y) + 0.5), truncated; ignored once kMaxVertices are
  // held.
  void AddVertex(const PreviewInfo& info, float x, float y);
  // Draws the list: nothing for fewer than 2 vertices (lines) or 3 (a
  // polygon). Whatever it selects is selected back and whatever it creates
  // deleted.
  void Flush(HDC dc);

  bool Xor() const { return xor_; }
  bool Dotted() const { return dotted_; }
  COLORREF Colour() const { return RGB(red_, green_, blue_); }
  int VertexCount() const { return count_; }

 private:
  int mode_ = kOpenPolyline;
  bool dotted_ = false;
  bool xor_ = false;
  std::uint8_t red_ = 255;
  std::uint8_t green_ = 255;
  std::uint8_t blue_ = 255;
  std::array<CPoint, kMaxVertices> vertices_{};
  int count_ = 0;
};

enum OverlayLayer : int { kXorLayer = 1, kCopyLayer = 2, kAllLayers = 3 };

// One redraw of the overlay of a shape state on a device context.
class OverlayDrawing {
 public:
  OverlayDrawing(OverlayPainter& painter, HDC dc, const PreviewInfo& info, float scale, const ShapeState& state)
      : painter_(painter), dc_(dc), info_(info), s_(scale), state_(state) {}

  // Nothing with "Clear the Screen" on. Otherwise the tool bar (in the XOR
  // layer while dragged, else in the copy layer), the other set at
  // brightness 0.5 (1.0 for the current curve's partner) in the copy layer
  // unless "Hide Other", the viewed set (its current curve in the XOR layer,
  // the others in the copy layer), and with "Draw Arrows", on a full redraw
  // only, each line pair's sampling segment (red) and output segment (green).
  void Draw(int layer);
  // The curve's polyline and its anchors, at brightness b (1.0 or 0.5).
  void DrawCurve(const Curve& curve, float b, CurveColour colour);
  // A line from `from` to `to` with a head of length `size` and half-width
  // 0.6 size at `to`.
  void DrawArrow(Vec2 from, Vec2 to, float size);
  // The bar whose first button is centred on `at`.
  void DrawToolBar(Vec2 at);
  void DrawToolButton(Vec2 at, float width, float height, int tool);

 private:
  void Grey(float g) { painter_.SetColour(g, g, g); }
  // A point `units` of 1/s from c.
  Vec2 At(Vec2 c, float ux, float uy) const { return {c.x + ux / s_, c.y + uy / s_}; }
  void Shape(int mode, std::initializer_list<Vec2> points);
  void Stroke(Vec2 a, Vec2 b) { Shape(OverlayPainter::kOpenPolyline, {a, b}); }
  void Square(Vec2 c, float half);
  void Cross(Vec2 c, float half);
  void DrawIcon(int tool, Vec2 c);
  void DrawKeyMarker(Vec2 at);

  OverlayPainter& painter_;
  HDC dc_;
  const PreviewInfo& info_;
  float s_;
  const ShapeState& state_;
};

}  // namespace meshwarp
