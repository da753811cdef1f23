/*
 * Rasterizes lines and polygons in software, with every pixel going through Plot, which clips it
 * and applies the raster operation. The calls that take a context change its selected objects,
 * mode or position, draw through Line and Fill, and then append a Call, so the log shows the state
 * after the change. The dot phase runs on from line to line until MoveToEx restarts it. Selection
 * counts tie pens and brushes to contexts, and DeleteObject relies on them to refuse an object
 * still in use.
 */
#include "host/gdi.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "host/object.h"

namespace {

// Created objects less deleted ones; stock objects are not counted. Relaxed order is enough
// because no other data is published through the count.
std::atomic<long> live_objects{0};

GdiObject white_brush{GdiObject::Kind::kBrush, 0, RGB(255, 255, 255), false, WHITE_BRUSH, 0};
GdiObject null_brush{GdiObject::Kind::kBrush, 0, 0, true, NULL_BRUSH, 0};
GdiObject white_pen{GdiObject::Kind::kPen, PS_SOLID, RGB(255, 255, 255), false, WHITE_PEN, 0};
GdiObject black_pen{GdiObject::Kind::kPen, PS_SOLID, RGB(0, 0, 0), false, BLACK_PEN, 0};
GdiObject null_pen{GdiObject::Kind::kPen, PS_SOLID, 0, true, NULL_PEN, 0};

// Coordinates beyond this lie far outside any bitmap; holding them here keeps
// every product of the line stepping within 64 bits.
constexpr std::int64_t kCoordinateLimit = std::int64_t{1} << 29;

// With both ends held, dx, dy and n are at most 2^30, so 2 * i * d in Line stays within 2^61.
std::int64_t Held(int v) { return std::clamp<std::int64_t>(v, -kCoordinateLimit, kCoordinateLimit); }

// floor(a / b) for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void Plot(DrawContext& dc, std::int64_t x, std::int64_t y, COLORREF colour) {
  Image* image = dc.bitmap;
  if (!image || x < 0 || y < 0 || x >= image->Width || y >= image->Height) return;
  std::uint8_t* p = image->Pixel(static_cast<int>(x), static_cast<int>(y));
  const auto b = static_cast<std::uint8_t>(GetBValue(colour));
  const auto g = static_cast<std::uint8_t>(GetGValue(colour));
  const auto r = static_cast<std::uint8_t>(GetRValue(colour));
  if (dc.rop == R2_XORPEN) {
    p[kBlue] ^= b;
    p[kGreen] ^= g;
    p[kRed] ^= r;
  } else {
    p[kBlue] = b;
    p[kGreen] = g;
    p[kRed] = r;
  }
}

// The pen's pixels from a to b, b left out: step i of n = max(|dx|, |dy|)
// lies at a + round(i (b - a) / n). Only the steps that can fall inside the
// bitmap are walked, so a line of any length costs at most its visible part.
void Line(DrawContext& dc, CPoint a, CPoint b) {
  const GdiObject& pen = *dc.pen;
  const std::int64_t x0 = Held(a.x), y0 = Held(a.y);
  const std::int64_t dx = Held(b.x) - x0, dy = Held(b.y) - y0;
  const std::int64_t n = std::max(std::abs(dx), std::abs(dy));
  // A line of no length draws nothing and leaves the dot phase alone; returning here also keeps
  // step from dividing by zero.
  if (n == 0) return;
  const bool dotted = pen.style == PS_DOT;
  // Rounds start + i * d / n to the nearest pixel, halves upwards in both directions: with n = 6
  // and i = 1, d = 3 gives an offset of 1 and d = -3 gives 0.
  const auto step = [n](std::int64_t start, std::int64_t d, std::int64_t i) {
    return start + FloorDiv(2 * i * d + n, 2 * n);
  };
  std::int64_t first = 0;
  std::int64_t last = -1;  // without a bitmap nothing is walked
  if (dc.bitmap) {
    last = n - 1;
    // Along the major axis each step moves one pixel.
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const std::int64_t start = xMajor ? x0 : y0;
    const std::int64_t d = xMajor ? dx : dy;
    const std::int64_t size = xMajor ? dc.bitmap->Width : dc.bitmap->Height;
    // Solves 0 <= start + i < size for i, or 0 <= start - i < size when the line runs backwards.
    // With size 10, start -5 going forwards gives steps 5..14, and start 12 going backwards gives
    // 3..12. The minor axis is left to Plot.
    const std::int64_t lo = d > 0 ? -start : start - (size - 1);
    const std::int64_t hi = d > 0 ? size - 1 - start : start;
    first = std::max(first, lo);
    last = std::min(last, hi);
  }
  if (!pen.null && first <= last) {
    for (std::int64_t i = first; i <= last; ++i) {
      // The pattern has a period of four steps: phases 0 and 1 are drawn, 2 and 3 skipped.
      if (dotted && ((dc.dot_phase + i) & 2) != 0) continue;
      Plot(dc, step(x0, dx, i), step(y0, dy, i), pen.colour);
    }
  }
  // Advances by the full length even if the line was clipped or the pen draws nothing, so the dots
  // of the next line do not depend on what was visible. From phase 0, a line of 6 steps leaves 2,
  // and the next begins in a gap.
  dc.dot_phase = static_cast<int>((dc.dot_phase + n) & 3);
}

void Fill(DrawContext& dc, const CPoint* points, int count) {
  Image* image = dc.bitmap;
  if (!image || dc.brush->null || count < 3) return;
  std::int64_t top = Held(points[0].y), bottom = top;
  for (int k = 1; k < count; ++k) {
    top = std::min(top, Held(points[k].y));
    bottom = std::max(bottom, Held(points[k].y));
  }
  top = std::max<std::int64_t>(top, 0);
  bottom = std::min<std::int64_t>(bottom, image->Height);
  std::vector<double> crossings;
  for (std::int64_t py = top; py < bottom; ++py) {
    const double yc = static_cast<double>(py) + 0.5;
    crossings.clear();
    for (int k = 0; k < count; ++k) {
      const CPoint& p = points[k];
      const CPoint& q = points[(k + 1) % count];
      const double py0 = static_cast<double>(Held(p.y)), py1 = static_cast<double>(Held(q.y));
      // Row centres end in .5 and corners are whole numbers, so no row passes through a corner and
      // the closed outline gives an even number of crossings. A horizontal edge meets neither
      // test, which keeps the division below from a zero divisor.
      if ((py0 <= yc && yc < py1) || (py1 <= yc && yc < py0)) {
        const double px0 = static_cast<double>(Held(p.x)), px1 = static_cast<double>(Held(q.x));
        crossings.push_back(px0 + (yc - py0) * (px1 - px0) / (py1 - py0));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      // Pixels whose centres px + 0.5 lie in [left, right).
      const double from = std::max(std::ceil(crossings[k] - 0.5), 0.0);
      const double to = std::min(std::ceil(crossings[k + 1] - 0.5), static_cast<double>(image->Width));
      for (auto px = static_cast<std::int64_t>(from); static_cast<double>(px) < to; ++px) {
        Plot(dc, px, py, dc.brush->colour);
      }
    }
  }
}

// Copies the pen and brush by value, so a logged call stays readable after the objects are
// deleted.
DrawContext::Call Record(const DrawContext& dc, DrawContext::Call::Kind kind) {
  DrawContext::Call call{kind, {}, dc.rop, *dc.pen, *dc.brush, {}};
  return call;
}

void Deselect(GdiObject* object) {
  if (object) --object->selections;
}

}  // namespace

namespace host::testing {
long LiveGdiObjects() { return live_objects.load(std::memory_order_relaxed); }
}  // namespace host::testing

DrawContext::DrawContext(Image* image) : bitmap(image), pen(&black_pen), brush(&white_brush) {
  ++pen->selections;
  ++brush->selections;
}

// Gives up the selections without freeing anything: a created object stays with its creator, who
// can delete it once no context holds it.
DrawContext::~DrawContext() {
  Deselect(pen);
  Deselect(brush);
}

HGDIOBJ GetStockObject(int which) {
  switch (which) {
    case WHITE_BRUSH: return &white_brush;
    case NULL_BRUSH: return &null_brush;
    case WHITE_PEN: return &white_pen;
    case BLACK_PEN: return &black_pen;
    case NULL_PEN: return &null_pen;
    default: return nullptr;
  }
}

// The width is ignored, and a style other than PS_DOT becomes solid. Returns null if the
// allocation fails.
HPEN CreatePen(int style, int, COLORREF colour) {
  auto* pen = new (std::nothrow) GdiObject{GdiObject::Kind::kPen, style == PS_DOT ? PS_DOT : PS_SOLID, colour, false, -1, 0};
  if (pen) live_objects.fetch_add(1, std::memory_order_relaxed);
  return pen;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* brush = new (std::nothrow) GdiObject{GdiObject::Kind::kBrush, 0, colour, false, -1, 0};
  if (brush) live_objects.fetch_add(1, std::memory_order_relaxed);
  return brush;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!dc || !object) return nullptr;
  GdiObject*& slot = object->kind == GdiObject::Kind::kPen ? dc->pen : dc->brush;
  GdiObject* previous = slot;
  // Dropping the old count before raising the new one leaves the count unchanged when the same
  // object is selected again.
  Deselect(previous);
  slot = object;
  ++object->selections;
  DrawContext::Call call = Record(*dc, DrawContext::Call::Kind::kSelectObject);
  call.selected = *object;
  dc->calls.push_back(std::move(call));
  return previous;
}

bool DeleteObject(HGDIOBJ object) {
  if (!object) return false;
  if (object->stock >= 0) return true;
  if (object->selections > 0) return false;
  delete object;
  live_objects.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

int SetROP2(HDC dc, int rop) {
  if (!dc || (rop != R2_COPYPEN && rop != R2_XORPEN)) return 0;
  const int previous = dc->rop;
  dc->rop = rop;
  dc->calls.push_back(Record(*dc, DrawContext::Call::Kind::kSetROP2));
  return previous;
}

bool MoveToEx(HDC dc, int x, int y, CPoint* previous) {
  if (!dc) return false;
  if (previous) *previous = dc->position;
  dc->position = {x, y};
  dc->dot_phase = 0;
  DrawContext::Call call = Record(*dc, DrawContext::Call::Kind::kMoveTo);
  call.points = {dc->position};
  dc->calls.push_back(std::move(call));
  return true;
}

bool LineTo(HDC dc, int x, int y) {
  if (!dc) return false;
  Line(*dc, dc->position, {x, y});
  dc->position = {x, y};
  DrawContext::Call call = Record(*dc, DrawContext::Call::Kind::kLineTo);
  call.points = {dc->position};
  dc->calls.push_back(std::move(call));
  return true;
}

bool Polygon(HDC dc, const CPoint* points, int count) {
  if (!dc || !points || count < 2) return false;
  Fill(*dc, points, count);
  // The outline starts its dots afresh at the first point and carries them round the corners; the
  // caller's position and phase are put back, so a following LineTo goes on as if no polygon had
  // been drawn.
  const CPoint position = dc->position;
  const int phase = dc->dot_phase;
  dc->dot_phase = 0;
  for (int k = 0; k < count; ++k) Line(*dc, points[k], points[(k + 1) % count]);
  dc->position = position;
  dc->dot_phase = phase;
  DrawContext::Call call = Record(*dc, DrawContext::Call::Kind::kPolygon);
  call.points.assign(points, points + count);
  dc->calls.push_back(std::move(call));
  return true;
}
