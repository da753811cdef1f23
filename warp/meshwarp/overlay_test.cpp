/*
 * Tests the overlay by recording the GDI calls of a draw context, regrouping them into primitives
 * and comparing their pixels, pens and brushes with values worked out by hand. Most tests share a
 * fixture with a 720 x 576 view and a symbol scale of 720, so one symbol unit is one pixel across
 * and 0.8 pixel down. They change the shape state, which the drawing object refers to, and then
 * draw again. The last test draws on a real canvas instead and compares its bytes.
 */
#include "warp/meshwarp/overlay.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "warp/meshwarp/curve_pairs.h"
#include "warp/meshwarp/editor_rig.h"
#include "warp/meshwarp/line_pairs.h"
#include "warp/meshwarp/test_curves.h"

namespace meshwarp {
namespace {

using Call = DrawContext::Call;
using testing::NewCurveOf;

// What was drawn: each polyline (a MoveTo and its LineTos) and polygon, with
// the pen or brush it was drawn with.
struct Primitive {
  bool polygon = false;
  std::vector<CPoint> points;
  GdiObject pen;
  GdiObject brush;
  int rop = 0;
  // The size check keeps a single stroke of zero length from counting as closed. A polygon is
  // excluded because GDI closes it itself, without repeating the first point.
  bool Closed() const {
    return !polygon && points.size() > 2 && points.front().x == points.back().x && points.front().y == points.back().y;
  }
};

// A primitive keeps the pen and brush recorded with its MoveTo or Polygon call, and later LineTo
// calls only add points. Selections are skipped, so the result has one entry per shape, in drawing
// order.
std::vector<Primitive> Primitives(const DrawContext& dc) {
  std::vector<Primitive> out;
  for (const Call& call : dc.Calls()) {
    if (call.kind == Call::Kind::kMoveTo || call.kind == Call::Kind::kPolygon) {
      out.push_back({call.kind == Call::Kind::kPolygon, call.points, call.pen, call.brush, call.rop});
    } else if (call.kind == Call::Kind::kLineTo && !out.empty()) {
      out.back().points.push_back(call.points[0]);
    }
  }
  return out;
}

COLORREF Grey(int v) { return RGB(v, v, v); }

// A curve through the anchors, handles on the chords.
CurvePtr Through(std::initializer_list<Vec2> anchors, int id, int partner, int group = 0) {
  std::vector<Vec2> a(anchors);
  // The curve starts from the first anchor alone, so the list must not be empty; the others are
  // then added one by one.
  CurvePtr c = NewCurveOf({a[0]}, id, partner, group);
  for (std::size_t k = 1; k < a.size(); ++k) AddPoint(*c, a[k], -1);
  return c;
}

struct Overlay : ::testing::Test {
  Overlay() {
    ResetShapeState(s, ResetScope::kWithViewSettings);
    info.ImageWidth = info.ShownWidth = 720;
    info.ImageHeight = info.ShownHeight = 576;
  }
  // The view pixel of a fraction point (y up).
  CPoint Pixel(Vec2 p) const {
    // Repeats the painter's rounding for a view that is neither shifted nor zoomed. It is valid
    // only while ShownLeft and the like keep their initial values.
    return {static_cast<int>(720.0 * p.x + 0.5), static_cast<int>(576.0 * (1.0 - p.y) + 0.5)};
  }
  // Adds the same shape to both sets, the two curves naming each other as partner. New curves go
  // to the front, so the latest pair is drawn first in its set. The returned pointer is the source
  // curve, which its list still owns.
  Curve* AddPair(std::initializer_list<Vec2> anchors) {
    const int sid = s.nextCurveId++;
    const int did = s.nextCurveId++;
    s.working().source.PushFront(Through(anchors, sid, did));
    s.working().dest.PushFront(Through(anchors, did, sid));
    return s.working().source.front();
  }
  std::vector<Primitive> Drawn(int layer) {
    // Drops the calls of earlier draws, so the primitives belong to this one alone.
    dc.ClearCalls();
    drawing.Draw(layer);
    return Primitives(dc);
  }
  std::vector<Primitive> CurveAlone(const Curve& c, float b, CurveColour colour) {
    dc.ClearCalls();
    drawing.DrawCurve(c, b, colour);
    return Primitives(dc);
  }

  ShapeState s;
  PreviewInfo info;
  DrawContext dc;
  OverlayPainter painter;
  // Declared last because it is built from the members above. It holds references to the state and
  // the view, so a test can change either between draws without building a new drawing.
  OverlayDrawing drawing{painter, &dc, info, 720.0f, s};
};

bool operator==(CPoint a, CPoint b) { return a.x == b.x && a.y == b.y; }
// Compares kind, points and pen colour, in order. Brush colours and pen styles are not compared,
// so tests that depend on them check them separately.
bool SamePrimitives(const std::vector<Primitive>& a, const std::vector<Primitive>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].polygon != b[k].polygon || a[k].points.size() != b[k].points.size() || a[k].pen.colour != b[k].pen.colour) {
      return false;
    }
    for (std::size_t j = 0; j < a[k].points.size(); ++j) {
      if (!(a[k].points[j] == b[k].points[j])) return false;
    }
  }
  return true;
}

// ---- The painter

TEST_F(Overlay, ThePainterTruncatesColoursAndRoundsVerticesToViewPixels) {
  // 0.9945 x 255 = 253.6 and 0.5 x 255 = 127.5 show truncation rather than rounding. Values
  // outside 0..1 are clamped, and NaN gives 0.
  const struct {
    float v;
    int byte;
  } colours[] = {{1.0f, 255}, {0.9945f, 253}, {0.5f, 127}, {2.0f, 255}, {-1.0f, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : colours) {
    painter.SetColour(c.v, 0, 0);
    EXPECT_EQ(GetRValue(painter.Colour()), c.byte) << c.v;
  }
  // Shifts the view so that the offset is tested too: x = 0.5 gives 10 + 360 + 0.5, truncated to
  // 370, and y = 0.25 gives 0.75 x 576 + 0.5, truncated to 432.
  info.ShownLeft = 10;
  painter.Begin(OverlayPainter::kOpenPolyline);
  painter.AddVertex(info, 0.5f, 0.25f);
  painter.AddVertex(info, -0.001f, 1.0f);
  // Far too large for an int: both coordinates have to saturate instead of overflowing, y as well
  // because 1 - (-1e30) is a huge positive number.
  painter.AddVertex(info, 1e30f, -1e30f);
  painter.Flush(&dc);
  const std::vector<Primitive> p = Primitives(dc);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].points.size(), 3u);
  EXPECT_TRUE(p[0].points[0] == (CPoint{370, 432}));
  EXPECT_TRUE(p[0].points[1] == (CPoint{9, 0}));
  EXPECT_TRUE(p[0].points[2] == (CPoint{INT_MAX, INT_MAX}));

  painter.Begin(OverlayPainter::kOpenPolyline);
  // More vertices than the list holds: the extra ones are dropped and the count stops at the
  // limit.
  for (int k = 0; k < 1500; ++k) painter.AddVertex(info, 0.001f * static_cast<float>(k), 0.5f);
  EXPECT_EQ(painter.VertexCount(), OverlayPainter::kMaxVertices);
}

TEST_F(Overlay, FlushDrawsNothingWithTooFewVerticesAndCleansUpAfterItself) {
  // A line costs one MoveTo plus a LineTo per further vertex, and closing it adds one more LineTo.
  // Two vertices therefore give 2 calls open and 3 closed, while a polygon is a single call.
  const struct {
    int mode, vertices;
    std::size_t calls;  // drawing calls
  } cases[] = {{OverlayPainter::kOpenPolyline, 0, 0},   {OverlayPainter::kOpenPolyline, 1, 0},
               {OverlayPainter::kClosedPolyline, 1, 0}, {OverlayPainter::kFilledPolygon, 2, 0},
               {OverlayPainter::kOpenPolyline, 2, 2},   {OverlayPainter::kClosedPolyline, 2, 3},
               {OverlayPainter::kFilledPolygon, 3, 1}};
  // Taken before the loop so that every case, including those that return early, is held to the
  // same pens, brushes and number of live objects.
  const long live = host::testing::LiveGdiObjects();
  const HGDIOBJ pen = dc.pen;
  const HGDIOBJ brush = dc.brush;
  for (bool xorMode : {false, true}) {
    painter.SetXor(xorMode);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.mode << " " << c.vertices << " xor " << xorMode);
      dc.ClearCalls();
      painter.Begin(c.mode);
      for (int k = 0; k < c.vertices; ++k) painter.AddVertex(info, 0.1f * static_cast<float>(k + 1), 0.3f * static_cast<float>(k % 2));
      painter.Flush(&dc);
      std::size_t drawing = 0;
      // Selections are not counted, since they put nothing on the canvas.
      for (const Call& call : dc.Calls()) drawing += call.kind == Call::Kind::kSelectObject ? 0 : 1;
      EXPECT_EQ(drawing, c.calls);
      EXPECT_EQ(dc.pen, pen);
      EXPECT_EQ(dc.brush, brush);
      EXPECT_EQ(host::testing::LiveGdiObjects(), live);
      for (const Call& call : dc.Calls()) {
        if (call.kind == Call::Kind::kSelectObject) continue;
        // XOR mode draws with the stock white objects only.
        if (xorMode) {
          EXPECT_TRUE(call.pen.stock == WHITE_PEN || call.pen.stock == NULL_PEN);
          if (call.kind == Call::Kind::kPolygon) {
            EXPECT_EQ(call.brush.stock, WHITE_BRUSH);
          }
        } else if (call.kind == Call::Kind::kPolygon) {
          EXPECT_EQ(call.pen.stock, NULL_PEN);
          // A stock value of -1 marks an object created for the call, here a brush in the
          // painter's colour.
          EXPECT_EQ(call.brush.stock, -1);
        } else {
          EXPECT_EQ(call.pen.stock, -1);
        }
      }
    }
  }
}

// ---- Curves

TEST_F(Overlay, ACurveOfOneAnchorDrawsOnlyItsSquare) {
  // One anchor has no segment, so the polyline has too few vertices for Flush and the square is
  // the first primitive recorded.
  const Curve lone = testing::CurveOf({{0.5f, 0.5f}});
  const std::vector<Primitive> p = CurveAlone(lone, 1, s.sourceColour);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].Closed());
  ASSERT_EQ(p[0].points.size(), 5u);  // four corners and back to the first
  // The half-size is 3 units because this curve is not the current one; the current curve gets 5.
  const float m = 3.0f / 720;
  EXPECT_TRUE(p[0].points[0] == Pixel({0.5f - m, 0.5f - m}));
  EXPECT_TRUE(p[0].points[2] == Pixel({0.5f + m, 0.5f + m}));
}

TEST_F(Overlay, BrightnessScalesTheCurvesColourBytes) {
  const Curve curve = *Through({{0.2f, 0.5f}, {0.8f, 0.5f}}, 1, -1);
  // Each expected value is byte x b x 0.0039 x 255, truncated: 76 gives 75.6 and so 75 at full
  // brightness, and 37.8 and so 37 at half.
  const struct {
    std::uint8_t byte;
    int full, half;
  } cases[] = {{255, 253, 126}, {229, 227, 113}, {76, 75, 37}, {51, 50, 25}};
  for (const auto& c : cases) {
    for (auto [b, expected] : {std::pair{1.0f, c.full}, {0.5f, c.half}}) {
      const std::vector<Primitive> p = CurveAlone(curve, b, CurveColour{c.byte, c.byte, 0, 255});
      ASSERT_FALSE(p.empty());
      EXPECT_EQ(p[0].pen.colour, RGB(expected, expected, 0)) << int{c.byte} << " at " << b;
      // The squares of a curve without marks keep that colour.
      EXPECT_EQ(p.back().pen.colour, RGB(expected, expected, 0));
    }
  }
}

TEST_F(Overlay, SquaresAfterTheFirstMarkAreGreyAndMarksShowPickedAndKinds) {
  Curve* c = AddPair({{0.2f, 0.5f}, {0.5f, 0.5f}, {0.8f, 0.5f}});
  // Index 3 is the middle anchor and 6 the last, so the first square comes before any mark and
  // still has the curve's colour.
  c->pickedPoint = 3;
  c->points[6].kind = kStraight;
  const std::vector<Primitive> p = CurveAlone(*c, 0.5f, s.sourceColour);
  // The polyline, square 0, the picked X (two strokes) and square 3, the
  // straight X and square 6.
  ASSERT_EQ(p.size(), 1u + 1 + 2 + 1 + 2 + 1);
  const COLORREF curveColour = RGB(126, 25, 25);
  // At half brightness a byte of 255 becomes 126 through the 0.0039 factor, while the marks use b
  // directly and reach 127. The two paths can be told apart by that one step.
  EXPECT_EQ(p[0].pen.colour, curveColour);
  EXPECT_EQ(p[1].pen.colour, curveColour);
  EXPECT_EQ(p[2].pen.colour, RGB(127, 0, 127));
  EXPECT_EQ(p[4].pen.colour, Grey(127));
  EXPECT_EQ(p[5].pen.colour, RGB(127, 0, 0));
  EXPECT_EQ(p[7].pen.colour, Grey(127));
  // The polyline: 16 samples per segment.
  EXPECT_EQ(p[0].points.size(), 32u);
}

TEST_F(Overlay, TheCurrentControlPointShowsArrowsToItsHandlesAndTheNextInHandle) {
  Curve* c = AddPair({{0.2f, 0.5f}, {0.5f, 0.5f}, {0.8f, 0.5f}});
  s.current = c;
  // The middle anchor has neighbours on both sides, so no arrow is dropped at an end of the curve.
  c->currentControlPoint = 3;
  std::vector<Primitive> polygons;
  for (const Primitive& p : CurveAlone(*c, 1, s.sourceColour)) {
    if (p.polygon) polygons.push_back(p);
  }
  ASSERT_EQ(polygons.size(), 3u);
  EXPECT_EQ(polygons[0].brush.colour, RGB(0, 0, 255));  // to the out-handle
  EXPECT_EQ(polygons[1].brush.colour, RGB(0, 255, 255));
  // In an arrow head the second vertex is the tip, so points[1] tells where the arrow leads.
  EXPECT_TRUE(polygons[0].points[1] == Pixel({c->points[4].x, c->points[4].y}));
  EXPECT_TRUE(polygons[1].points[1] == Pixel({c->points[2].x, c->points[2].y}));
  EXPECT_TRUE(polygons[2].points[1] == Pixel({c->points[5].x, c->points[5].y}));
  // At the last anchor only the arrow to its in-handle.
  c->currentControlPoint = 6;
  int arrows = 0;
  for (const Primitive& p : CurveAlone(*c, 1, s.sourceColour)) arrows += p.polygon ? 1 : 0;
  EXPECT_EQ(arrows, 1);
}

TEST_F(Overlay, HighlightingTheCurrentGroupDotsTheOtherGroups) {
  Curve* c = AddPair({{0.2f, 0.5f}, {0.8f, 0.5f}});
  c->group = 2;
  // Each row gives the highlight switch, the current group and the expected pen style. The curve
  // is in group 2; in the last row the groups differ, but with highlighting off the line stays
  // solid.
  for (auto [highlight, group, style] : {std::tuple{1, 2, PS_SOLID}, {1, 0, PS_DOT}, {0, 0, PS_SOLID}}) {
    s.highlightCurrentGroup = highlight;
    s.currentGroup = group;
    const std::vector<Primitive> p = CurveAlone(*c, 1, s.sourceColour);
    EXPECT_EQ(p[0].pen.style, style);
  }
  // The last pass was solid, but the two before it included a dotted one, and the flag must not
  // carry over to later shapes.
  EXPECT_FALSE(painter.Dotted());
}

TEST_F(Overlay, AnArrowHasAHeadOfItsSizeAndSixTenthsOfItsHalfWidth) {
  const float size = 0.05f;
  dc.ClearCalls();
  drawing.DrawArrow({0.2f, 0.5f}, {0.6f, 0.5f}, size);
  const std::vector<Primitive> p = Primitives(dc);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_TRUE(p[0].points[0] == Pixel({0.2f, 0.5f}));
  EXPECT_TRUE(p[0].points[1] == Pixel({0.6f, 0.5f}));
  ASSERT_TRUE(p[1].polygon);
  ASSERT_EQ(p[1].points.size(), 3u);
  // The arrow points along +x, so the back corners lie straight above and below the shaft: 0.05
  // behind the tip, and 0.6 x 0.05 = 0.03 to each side.
  EXPECT_TRUE(p[1].points[0] == Pixel({0.6f - size, 0.5f + 0.6f * size}));
  EXPECT_TRUE(p[1].points[1] == Pixel({0.6f, 0.5f}));
  EXPECT_TRUE(p[1].points[2] == Pixel({0.6f - size, 0.5f - 0.6f * size}));
}

// ---- The tool bar

TEST_F(Overlay, TheToolBarHasElevenButtonsItsFrameAndTheKeyMarkerOnlyAtAKey) {
  const Vec2 at{0.1f, 0.5f};
  const float e = 48.0f / 720;
  const float s3 = 3.0f / 720;
  s.tool = 3;
  const auto bar = [&] {
    dc.ClearCalls();
    drawing.DrawToolBar(at);
    return Primitives(dc);
  };
  std::vector<Primitive> p = bar();
  std::vector<Primitive> fills;
  for (const Primitive& q : p) {
    // Only button faces are polygons of four points; arrow heads have three.
    if (q.polygon && q.points.size() == 4) fills.push_back(q);
  }
  ASSERT_EQ(fills.size(), 11u);
  EXPECT_EQ(fills[2].brush.colour, Grey(51));  // tool 3, the current one
  EXPECT_EQ(fills[0].brush.colour, Grey(76));
  EXPECT_TRUE(fills[10].points[0] == Pixel({at.x + 10 * e - e / 2, at.y - e / 2}));

  const auto frameOf = [&](const std::vector<Primitive>& all) {
    for (const Primitive& q : all) {
      // The frame is found by its left edge, at 72 - 24 - 3 = 45 pixels. The first button's own
      // left edge is at 48, so neither its outline nor an icon square can match. Only x is used,
      // so the 0 for y has no effect.
      if (q.Closed() && q.points.size() == 5 && q.points[0].x == Pixel({at.x - e / 2 - s3, 0}).x) return q;
    }
    ADD_FAILURE() << "no frame";
    return Primitive{};
  };
  const Primitive frame = frameOf(p);
  EXPECT_TRUE(frame.points[0] == Pixel({at.x - e / 2 - s3, at.y - e / 2 - s3}));
  EXPECT_TRUE(frame.points[2] == Pixel({at.x + 10 * e + e / 2 + 2.0f / 720, at.y + e / 2 + s3}));
  EXPECT_EQ(frame.pen.colour, Grey(76));
  const auto markers = [](const std::vector<Primitive>& all) {
    int n = 0;
    // The marker's 15 points and its closing line make 16. A curve of one segment also has 16
    // points, which is why this counts the bar drawn alone.
    for (const Primitive& q : all) n += q.points.size() == 16 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(markers(p), 0);

  AddPair({{0.2f, 0.5f}, {0.8f, 0.5f}});
  ASSERT_TRUE(SaveKey(s, 3));
  // A key exists at 3, but the marker depends on the current index, not on whether the table holds
  // a key at all.
  EXPECT_EQ(markers(bar()), 0);  // the current key index is 1
  s.keys.current = 3;
  p = bar();
  EXPECT_EQ(markers(p), 1);
  for (const Primitive& q : p) {
    if (q.points.size() == 16) {
      // The marker starts 6 units beyond the last button's edge, and its own first point lies 5
      // units further: 72 + 480 + 24 + 6 + 5 = 587 pixels.
      EXPECT_TRUE(q.points[0] == Pixel({at.x + 10 * e + e / 2 + 6.0f / 720 + 5.0f / 720, at.y}));
    }
  }
  s.keys.current = 20000;  // outside the table: no key there
  EXPECT_EQ(markers(bar()), 0);
  s.toolBarDragging = true;
  EXPECT_EQ(frameOf(bar()).pen.colour, Grey(255));
}

// ---- Layers

TEST_F(Overlay, ClearTheScreenDrawsNothingAtAll) {
  AddPair({{0.2f, 0.5f}, {0.8f, 0.5f}});
  // Arrows are drawn at the end of a full redraw, so switching them on shows that the early return
  // covers that step too.
  s.drawArrows = 1;
  s.clearScreen = 1;
  for (int layer : {1, 2, 3}) {
    dc.ClearCalls();
    drawing.Draw(layer);
    EXPECT_TRUE(dc.Calls().empty()) << layer;
  }
}

TEST_F(Overlay, TheXorLayerHoldsTheCurrentCurveAndTheBarWhileItIsDragged) {
  AddPair({{0.2f, 0.3f}, {0.8f, 0.3f}});
  Curve* current = AddPair({{0.2f, 0.5f}, {0.8f, 0.5f}});
  s.current = current;
  EXPECT_TRUE(Drawn(kXorLayer).empty() == false);
  // The layer argument only selects what is drawn. The fixture's painter is not in XOR mode, so
  // the curve keeps its own colour here and can be compared with one drawn alone.
  EXPECT_TRUE(SamePrimitives(Drawn(kXorLayer), CurveAlone(*current, 1, s.sourceColour)));
  s.toolBarDragging = true;
  std::vector<Primitive> expected;
  dc.ClearCalls();
  // The bar comes before the curve because Draw paints in that order and SamePrimitives depends on
  // it.
  drawing.DrawToolBar(s.toolBar);
  drawing.DrawCurve(*current, 1, s.sourceColour);
  expected = Primitives(dc);
  EXPECT_TRUE(SamePrimitives(Drawn(kXorLayer), expected));
  s.current = nullptr;
  dc.ClearCalls();
  drawing.DrawToolBar(s.toolBar);
  EXPECT_TRUE(SamePrimitives(Drawn(kXorLayer), Primitives(dc)));
}

TEST_F(Overlay, TheOtherSetIsDrawnAtHalfBrightnessButThePartnerUnlessHidden) {
  AddPair({{0.2f, 0.3f}, {0.8f, 0.3f}});
  Curve* current = AddPair({{0.2f, 0.5f}, {0.8f, 0.5f}});
  s.current = current;
  s.view = kDestSet;  // the destination viewed: the sources are the others
  // The front of the destination list belongs to the pair added last, so its partner is the front
  // of the source list and is the first curve drawn.
  s.current = s.working().dest.front();
  const auto polylineColours = [&](int layer) {
    std::vector<COLORREF> colours;
    for (const Primitive& p : Drawn(layer)) {
      // One segment gives 16 samples, which picks out the polylines and leaves out the squares
      // with their 5 points.
      if (!p.polygon && p.points.size() == 16) colours.push_back(p.pen.colour);
    }
    return colours;
  };
  // Layer 2: the sources (the current curve's partner bright), then the
  // other destination curve; no bar polylines have 16 points.
  const COLORREF sourceFull = RGB(253, 50, 50);
  const COLORREF sourceHalf = RGB(126, 25, 25);
  const COLORREF dest = RGB(50, 50, 253);
  EXPECT_EQ(polylineColours(kCopyLayer), (std::vector<COLORREF>{sourceFull, sourceHalf, dest}));
  // The full redraw adds the current destination curve, which the copy layer leaves to the XOR
  // layer.
  EXPECT_EQ(polylineColours(kAllLayers), (std::vector<COLORREF>{sourceFull, sourceHalf, dest, dest}));
  s.hideOther = 1;
  EXPECT_EQ(polylineColours(kCopyLayer), (std::vector<COLORREF>{dest}));
  EXPECT_EQ(polylineColours(kAllLayers), (std::vector<COLORREF>{dest, dest}));
}

TEST_F(Overlay, DrawArrowsShowsEachLinePairOnTheFullRedrawOnly) {
  AddPair({{0.2f, 0.5f}, {0.8f, 0.5f}});
  s.drawArrows = 1;
  const auto arrows = [&](int layer) {
    int red = 0;
    int green = 0;
    for (const Primitive& p : Drawn(layer)) {
      if (!p.polygon) continue;
      // The bar's arrow heads are grey, so pure red and pure green heads can only come from the
      // line pairs.
      red += p.brush.colour == RGB(255, 0, 0) ? 1 : 0;
      green += p.brush.colour == RGB(0, 255, 0) ? 1 : 0;
    }
    return std::pair{red, green};
  };
  const std::unique_ptr<LinePairList> pairs = BuildLinePairs(s, s.direction);
  ASSERT_TRUE(pairs);
  const int n = static_cast<int>(pairs->pairs.size());
  // With no pairs the comparisons below would hold trivially.
  ASSERT_GT(n, 0);
  EXPECT_EQ(arrows(kAllLayers), (std::pair{n, n}));
  EXPECT_EQ(arrows(kCopyLayer), (std::pair{0, 0}));
  s.drawArrows = 0;
  EXPECT_EQ(arrows(kAllLayers), (std::pair{0, 0}));
}

TEST(OverlayCanvas, TheXorLayerDrawnTwiceLeavesTheCanvasAsItWas) {
  testing::EditorRig rig;
  rig.S().drawArrows = 1;
  rig.Draw({{0.2f, 0.4f}, {0.5f, 0.6f}, {0.8f, 0.4f}});
  rig.Drag({0.5f, 0.6f}, {0.5f, 0.7f});  // current, with its control point
  rig.S().toolBarDragging = true;
  rig.S().highlightCurrentGroup = 1;
  rig.S().currentGroup = 3;  // dotted curves
  // Brings the canvas up to date with the state set above, so the bytes copied next are a true
  // starting point.
  rig.view.Redraw();
  Image& canvas = rig.view.Bitmap();
  const std::vector<std::uint8_t> before(canvas.Bytes(), canvas.Bytes() + canvas.ByteCount());
  const long live = host::testing::LiveGdiObjects();
  OverlayPainter painter;
  // The two settings work together: the painter switches to the stock white pen and brush, and the
  // context's raster mode makes them invert what is below. White alone would simply paint over the
  // canvas.
  painter.SetXor(true);
  SetROP2(&rig.view.Dc(), R2_XORPEN);
  OverlayDrawing drawing(painter, &rig.view.Dc(), rig.view.Info(), 720, rig.S());
  for (int layer : {kXorLayer, kAllLayers}) {
    drawing.Draw(layer);
    const std::vector<std::uint8_t> once(canvas.Bytes(), canvas.Bytes() + canvas.ByteCount());
    // Proves that the first pass changed something; otherwise restoring the canvas would show
    // nothing.
    EXPECT_NE(once, before);
    drawing.Draw(layer);
    // The second pass must bring back every byte, also for the full set, where curves, squares and
    // arrows cross each other. XOR does not depend on order, so overlaps cancel as well.
    EXPECT_TRUE(std::memcmp(canvas.Bytes(), before.data(), before.size()) == 0) << layer;
  }
  EXPECT_EQ(host::testing::LiveGdiObjects(), live);
}

}  // namespace
}  // namespace meshwarp
