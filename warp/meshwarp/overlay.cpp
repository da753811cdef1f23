/*
 * Draws the warp editor's overlay on a device context through two cooperating classes.
 * OverlayDrawing walks the shape state, works out symbols in image fractions and passes them on as
 * a Begin, some AddVertex calls and a Flush; OverlayPainter turns the vertices into view pixels
 * and issues the GDI calls. The painter's colour and dotted flag outlive a primitive, so the order
 * of the colour calls decides how the next shape looks. The shape state is only read here.
 */
#include "warp/meshwarp/overlay.h"

#include <cmath>

#include "frame/frame_operator.h"
#include "shared/bytes/clamp_byte.h"
#include "warp/meshwarp/curve_pairs.h"
#include "warp/meshwarp/line_pairs.h"

namespace meshwarp {

namespace {

// A curve's colour bytes as the painter takes them.
constexpr float kByteToColour = 0.0039f;
constexpr float kIconGrey = 0.7f;
constexpr float kArrowHead = 4.0f;  // 1/s, the feature-line and icon arrows

// The tool icons, centred on the button, in units of 1/s (y up): polylines,
// squares of half-size points[0].x, and arrows from points[0] to points[1].
enum class IconPart { kLine, kSquare, kArrow };
struct IconShape {
  int tool;
  IconPart part;
  std::array<float, 3> colour;  // grey 0.7 unless given
  // Only kLine parts read the count; DrawIcon takes points[0], and for an arrow points[1],
  // directly.
  int count;
  std::array<Vec2, 6> points;
};
constexpr std::array<float, 3> kGrey{kIconGrey, kIconGrey, kIconGrey};
constexpr std::array<float, 3> kYellow{1, 1, 0};
constexpr std::array<float, 3> kCyan{0, 1, 1};
// Rows with the same tool are drawn in table order, so a later row lies on top. A button's edge is
// 24 units from its centre, and the farthest coordinate used here is 20, which keeps the icons
// inside their buttons.
constexpr IconShape kIcons[] = {
    {1, IconPart::kLine, kGrey, 2, {{{-10, 0}, {10, 0}}}},
    {1, IconPart::kLine, kGrey, 2, {{{0, -10}, {0, 10}}}},
    {2, IconPart::kArrow, kGrey, 2, {{{-10, -10}, {0, 0}}}},
    {3, IconPart::kArrow, kGrey, 2, {{{-10, -10}, {0, 0}}}},
    {3, IconPart::kLine, kGrey, 2, {{{4, -6}, {10, -6}}}},
    {4, IconPart::kArrow, kGrey, 2, {{{-10, -10}, {0, 0}}}},
    {4, IconPart::kLine, kGrey, 2, {{{4, -6}, {10, -6}}}},
    {4, IconPart::kLine, kGrey, 2, {{{7, -9}, {7, -3}}}},
    {0, IconPart::kSquare, kGrey, 1, {{{15, 0}}}},
    {6, IconPart::kSquare, kGrey, 1, {{{15, 0}}}},
    {6, IconPart::kLine, kYellow, 2, {{{-13, -5}, {-1, -1}}}},
    {6, IconPart::kLine, kCyan, 2, {{{1, 1}, {13, 5}}}},
    {7, IconPart::kSquare, kGrey, 1, {{{15, 0}}}},
    {7, IconPart::kLine, kGrey, 2, {{{-13, -5}, {13, 5}}}},
    {9, IconPart::kSquare, kGrey, 1, {{{5, 0}}}},
    {9, IconPart::kArrow, kGrey, 2, {{{0, 0}, {20, 0}}}},
    {9, IconPart::kArrow, kGrey, 2, {{{0, 0}, {-20, 0}}}},
    {9, IconPart::kArrow, kGrey, 2, {{{0, 0}, {0, 20}}}},
    {9, IconPart::kArrow, kGrey, 2, {{{0, 0}, {0, -20}}}},
    {10, IconPart::kSquare, kGrey, 1, {{{5, 0}}}},
    {10, IconPart::kLine, kGrey, 2, {{{15, -15}, {15, -5}}}},
    {10, IconPart::kLine, kGrey, 2, {{{10, -10}, {20, -10}}}},
    {10, IconPart::kArrow, kGrey, 2, {{{-15, -15}, {0, 0}}}},
    {11, IconPart::kSquare, kGrey, 1, {{{5, 0}}}},
    {11, IconPart::kLine, kGrey, 2, {{{10, -10}, {20, -10}}}},
    {11, IconPart::kArrow, kGrey, 2, {{{-15, -15}, {0, 0}}}},
    {12, IconPart::kLine, kGrey, 4, {{{-15, -15}, {-17, -13}, {8, 12}, {10, 10}}}},
    {12, IconPart::kLine, kGrey, 6, {{{-15, -15}, {10, 10}, {17, 3}, {12, 3}, {12, -2}, {5, 5}}}},
};

// Beside the tool bar while the current key index holds a key; units of 1/s.
constexpr Vec2 kKeyMarker[] = {{5, 0},    {15, 0},   {20, -5},   {50, -5},   {55, -10},
                               {50, -15}, {45, -10}, {40, -15},  {35, -15},  {30, -10},
                               {25, -15}, {20, -15}, {10, -15},  {5, -10},   {5, 0}};

// Deletes a created pen or brush when the scope ends; null marks a stock object, which is not ours
// to delete.
struct Deleter {
  HGDIOBJ object;
  ~Deleter() {
    if (object) DeleteObject(object);
  }
};

}  // namespace

// ---- Painter

void OverlayPainter::Reset() {
  xor_ = false;
  red_ = green_ = blue_ = 255;
  count_ = 0;
  dotted_ = false;
}

void OverlayPainter::SetColour(float r, float g, float b) {
  red_ = static_cast<std::uint8_t>(fx::ClampByte(r * 255.0f));
  green_ = static_cast<std::uint8_t>(fx::ClampByte(g * 255.0f));
  blue_ = static_cast<std::uint8_t>(fx::ClampByte(b * 255.0f));
}

void OverlayPainter::Begin(int mode) {
  mode_ = mode;
  count_ = 0;
}

void OverlayPainter::AddVertex(const PreviewInfo& info, float x, float y) {
  if (count_ >= kMaxVertices) return;
  // Adding 0.5 before truncating rounds to the nearest pixel for positive positions: 432.0 becomes
  // 432 and 9.6 becomes 10. The y flip is done in double, so 1 - y loses nothing to float
  // rounding.
  vertices_[static_cast<std::size_t>(count_++)] = {fx::TruncToInt(info.TransformXOut(x) + 0.5),
                                                   fx::TruncToInt(info.TransformYOut(1.0 - double{y}) + 0.5)};
}

void OverlayPainter::Flush(HDC dc) {
  const COLORREF colour = Colour();
  if (mode_ == kFilledPolygon) {
    if (count_ < 3) return;
    HBRUSH brush = xor_ ? GetStockObject(WHITE_BRUSH) : CreateSolidBrush(colour);
    if (!brush) return;
    // Declared before the selections, so its destructor runs after the old brush is back in the
    // context. GDI does not delete an object that is still selected.
    const Deleter created{xor_ ? nullptr : brush};
    // Polygon outlines with the selected pen; the null pen leaves just the fill.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    Polygon(dc, vertices_.data(), count_);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    return;
  }
  if (count_ < 2) return;
  HPEN pen = xor_ ? GetStockObject(WHITE_PEN) : CreatePen(dotted_ ? PS_DOT : PS_SOLID, 1, colour);
  if (!pen) return;
  const Deleter created{xor_ ? nullptr : pen};
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, vertices_[0].x, vertices_[0].y, nullptr);
  // LineTo leaves out its end pixel, so a vertex shared by two segments is not drawn by both.
  // Under XOR a second hit would erase it.
  for (int k = 1; k < count_; ++k) LineTo(dc, vertices_[static_cast<std::size_t>(k)].x, vertices_[static_cast<std::size_t>(k)].y);
  if (mode_ == kClosedPolyline) LineTo(dc, vertices_[0].x, vertices_[0].y);
  SelectObject(dc, oldPen);
}

// ---- Drawing

void OverlayDrawing::Shape(int mode, std::initializer_list<Vec2> points) {
  painter_.Begin(mode);
  for (Vec2 p : points) painter_.AddVertex(info_, p.x, p.y);
  painter_.Flush(dc_);
}

void OverlayDrawing::Square(Vec2 c, float half) {
  Shape(OverlayPainter::kClosedPolyline,
        {{c.x - half, c.y - half}, {c.x + half, c.y - half}, {c.x + half, c.y + half}, {c.x - half, c.y + half}});
}

void OverlayDrawing::Cross(Vec2 c, float half) {
  Stroke({c.x - half, c.y - half}, {c.x + half, c.y + half});
  Stroke({c.x - half, c.y + half}, {c.x + half, c.y - half});
}

void OverlayDrawing::Draw(int layer) {
  const ShapeState& s = state_;
  if (s.clearScreen) return;
  // The comparison pairs the layer with a "does it move" flag: while dragging, the bar matches the
  // XOR layer; otherwise the flag is false and matches the copy layer. The viewed curves below use
  // the same test.
  if (layer == kAllLayers || (layer == kXorLayer) == s.toolBarDragging) DrawToolBar(s.toolBar);

  const int viewed = s.view == kDestSet ? kDestSet : kSourceSet;
  const CurveList& viewedList = s.working()[viewed];
  // Relies on the two set constants adding up to 1, so that 1 - viewed is the index of the
  // opposite set.
  const CurveList& otherList = s.working()[1 - viewed];
  const CurveColour viewedColour = viewed == kDestSet ? s.destColour : s.sourceColour;
  const CurveColour otherColour = viewed == kDestSet ? s.sourceColour : s.destColour;
  // A current curve that is not in the viewed set counts as none here: the XOR layer then gets no
  // curve, and the copy layer gets the whole viewed set.
  const Curve* current = s.current && viewedList.Contains(s.current) ? s.current : nullptr;
  if (layer != kXorLayer && !s.hideOther) {
    const Curve* partner = current ? FindPartner(otherList, *current) : nullptr;
    // With no partner the pointer is null, which no element's address equals, so the whole set is
    // dimmed.
    for (const Curve& c : otherList) DrawCurve(c, &c == partner ? 1.0f : 0.5f, otherColour);
  }
  for (const Curve& c : viewedList) {
    if (layer == kAllLayers || (layer == kXorLayer) == (&c == current)) DrawCurve(c, 1.0f, viewedColour);
  }

  if (layer != kAllLayers || !s.drawArrows) return;
  const std::unique_ptr<LinePairList> pairs = BuildLinePairs(s, s.direction);
  if (!pairs) return;
  // Line pairs have y down, the drawing has y up.
  const auto up = [](Point2d p) { return Vec2{fx::ToFloat(p.x), fx::ToFloat(1.0 - p.y)}; };
  for (const LinePair& pair : pairs->pairs) {
    painter_.SetColour(1, 0, 0);
    DrawArrow(up(pair.sampleP), up(pair.sampleQ), kArrowHead / s_);
    painter_.SetColour(0, 1, 0);
    DrawArrow(up(pair.outputP), up(pair.outputQ), kArrowHead / s_);
  }
}

void OverlayDrawing::DrawCurve(const Curve& curve, float b, CurveColour colour) {
  const ShapeState& s = state_;
  const bool isCurrent = &curve == s.current;
  // Stays in force for the squares, crosses and arrow shafts below, until it is cleared at the
  // end. Without that reset, shapes drawn after this curve would come out dotted too.
  painter_.SetDotted(s.highlightCurrentGroup != 0 && curve.group != s.currentGroup);
  // A colour byte of 229 at b = 0.5 gives 229 x 0.5 x 0.0039 = 0.4466, which SetColour truncates
  // to 113.
  painter_.SetColour(colour.red * b * kByteToColour, colour.green * b * kByteToColour,
                     colour.blue * b * kByteToColour);
  std::array<Vec2, kDrawSampleLimit - 1> samples;
  const int n = SampleCurve(curve, samples, kDrawStepsPerSegment);
  painter_.Begin(OverlayPainter::kOpenPolyline);
  for (int k = 0; k < n; ++k) painter_.AddVertex(info_, samples[static_cast<std::size_t>(k)].x, samples[static_cast<std::size_t>(k)].y);
  painter_.Flush(dc_);

  // The squares take the colour of the moment: the curve's until the first
  // mark, grey b after it.
  const float m = (isCurrent ? 5.0f : 3.0f) / s_;
  const auto& points = curve.points;
  const auto point = [&points](int i) { return Vec2{points[static_cast<std::size_t>(i)].x, points[static_cast<std::size_t>(i)].y}; };
  // Anchors sit at indices 0, 3, 6 and so on; between two anchors lie the first one's out-handle
  // and the second one's in-handle. Three anchors make 7 points.
  for (int i = 0; i < curve.count(); i += 3) {
    const Vec2 p = point(i);
    const int kind = points[static_cast<std::size_t>(i)].kind;
    if (i == curve.pickedPoint) {
      painter_.SetColour(b, 0, b);
      Cross(p, m);
      painter_.SetColour(b, b, b);
    }
    if (kind == kSmooth || kind == kStraight) {
      painter_.SetColour(kind == kStraight ? b : 0, kind == kSmooth ? b : 0, 0);
      Cross(p, m);
      painter_.SetColour(b, b, b);
    }
    Square(p, m);
  }

  const int t = curve.currentControlPoint;
  // The control point has to be an anchor, hence the multiple of 3. The bounds below drop arrows
  // that would leave the array: in a curve of 7 points, t = 3 draws 3 to 4, 3 to 2 and 6 to 5,
  // while t = 6 draws only 6 to 5.
  if (isCurrent && t >= 0 && t < curve.count() && t % 3 == 0) {
    painter_.SetColour(0, 0, b);
    if (t + 1 < curve.count()) DrawArrow(point(t), point(t + 1), m);
    painter_.SetColour(0, b, b);
    if (t > 0) DrawArrow(point(t), point(t - 1), m);
    if (t + 3 < curve.count()) DrawArrow(point(t + 3), point(t + 2), m);
  }
  painter_.SetDotted(false);
}

void OverlayDrawing::DrawArrow(Vec2 from, Vec2 to, float size) {
  float ux = to.x - from.x;
  float uy = to.y - from.y;
  const float length = std::sqrt(ux * ux + uy * uy);
  // For a nearly zero length the direction is left undivided. That avoids dividing by zero and
  // shrinks the head to about a point at `to`.
  if (length > 0.000001f) {
    ux /= length;
    uy /= length;
  }
  Stroke(from, to);
  const float w = 0.6f * size;
  // The head's back corners lie `size` behind the tip and w to either side, along the
  // perpendicular (-uy, ux). The head keeps its size even when the shaft is shorter.
  Shape(OverlayPainter::kFilledPolygon, {{to.x - size * ux - w * uy, to.y - size * uy + w * ux},
                                         to,
                                         {to.x - size * ux + w * uy, to.y - size * uy - w * ux}});
}

void OverlayDrawing::DrawToolBar(Vec2 at) {
  const ShapeState& s = state_;
  const float e = kToolButtonSize / s_;
  for (std::size_t k = 0; k < kToolBarTools.size(); ++k) {
    const Vec2 centre{at.x + static_cast<float>(k) * e, at.y};
    Grey(kIconGrey);
    DrawToolButton(centre, e, e, kToolBarTools[k]);
    DrawIcon(kToolBarTools[k], centre);
  }
  if (s.toolBarDragging) {
    Grey(1.0f);
  } else {
    Grey(0.3f);
  }
  const float left = at.x - e / 2 - 3 / s_;
  // Button k is centred k x e from the first, so 10 is the index of the last of the 11 tools. It
  // has to follow the length of kToolBarTools, here and in the key marker's position. The rim is 3
  // units wide on the left and 2 on the right.
  const float right = at.x + 10 * e + e / 2 + 2 / s_;
  const float bottom = at.y - e / 2 - 3 / s_;
  const float top = at.y + e / 2 + 3 / s_;
  Shape(OverlayPainter::kClosedPolyline, {{left, bottom}, {right, bottom}, {right, top}, {left, top}});
  Grey(kIconGrey);
  if (s.keys.Exists(s.keys.current)) DrawKeyMarker(At({at.x + 10 * e + e / 2, at.y}, 6, 0));
}

void OverlayDrawing::DrawToolButton(Vec2 at, float w, float h, int tool) {
  const bool active = tool == state_.tool;
  const float x = at.x;
  const float y = at.y;
  const float px = 1 / s_;
  // The active tool's button looks pressed in: a darker face, and the light and dark edges
  // swapped.
  Grey(active ? 0.2f : 0.3f);
  Shape(OverlayPainter::kFilledPolygon, {{x - w / 2, y - h / 2}, {x + w / 2, y - h / 2}, {x + w / 2, y + h / 2}, {x - w / 2, y + h / 2}});
  Grey(active ? 0.1f : 0.8f);
  Shape(OverlayPainter::kOpenPolyline, {{x - w / 2, y - h / 2}, {x - w / 2, y + h / 2}, {x + w / 2 - px, y + h / 2}});
  Grey(active ? 0.8f : 0.1f);
  Shape(OverlayPainter::kOpenPolyline, {{x - w / 2 + px, y - h / 2}, {x + w / 2 - px, y - h / 2}, {x + w / 2 - px, y + h / 2}});
  Grey(kIconGrey);
}

void OverlayDrawing::DrawIcon(int tool, Vec2 c) {
  for (const IconShape& shape : kIcons) {
    // A tool without rows in the table gets a bare button.
    if (shape.tool != tool) continue;
    painter_.SetColour(shape.colour[0], shape.colour[1], shape.colour[2]);
    const auto& p = shape.points;
    switch (shape.part) {
      case IconPart::kSquare:
        Square(c, p[0].x / s_);
        break;
      case IconPart::kArrow:
        DrawArrow(At(c, p[0].x, p[0].y), At(c, p[1].x, p[1].y), kArrowHead / s_);
        break;
      case IconPart::kLine:
        painter_.Begin(OverlayPainter::kOpenPolyline);
        for (int k = 0; k < shape.count; ++k) {
          const Vec2 v = At(c, p[static_cast<std::size_t>(k)].x, p[static_cast<std::size_t>(k)].y);
          painter_.AddVertex(info_, v.x, v.y);
        }
        painter_.Flush(dc_);
        break;
    }
  }
}

void OverlayDrawing::DrawKeyMarker(Vec2 at) {
  // The marker's 15 points already end where they start, so the closing line has zero length and
  // the recorded polyline has 16 points.
  painter_.Begin(OverlayPainter::kClosedPolyline);
  for (Vec2 p : kKeyMarker) {
    const Vec2 v = At(at, p.x, p.y);
    painter_.AddVertex(info_, v.x, v.y);
  }
  painter_.Flush(dc_);
}

}  // namespace meshwarp
