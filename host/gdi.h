// The host's drawing layer for on-screen controls: a device context that
// draws into a BGRA bitmap with pens and brushes, lines and polygons, in copy
// or XOR mode, and records every call it takes so that tests can see what was
// drawn.
//
// Coordinates are view pixels, x right and y down. Lines leave out their last
// pixel, so a polyline's joints are drawn once; a polygon fills the pixels
// whose centres lie inside it (even-odd). XOR mode changes the red, green and
// blue bytes by the pen's or brush's colour, so drawing the same thing twice
// in XOR mode restores the bitmap exactly. The fourth byte is never touched.
// Everything outside the bitmap is clipped; any int coordinate is safe.
#pragma once

#include <cstdint>
#include <vector>

#include "host/operator.h"

class Image;

// 0x00BBGGRR.
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>(r & 0xFF) | static_cast<COLORREF>(g & 0xFF) << 8 |
         static_cast<COLORREF>(b & 0xFF) << 16;
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// A pen or a brush. Stock objects belong to the host and are never freed.
struct GdiObject {
  enum class Kind { kPen, kBrush };
  Kind kind = Kind::kPen;
  int style = 0;  // a pen's PS_ style
  COLORREF colour = 0;
  bool null = false;  // draws nothing
  int stock = -1;     // the stock object's number, or -1 for a created one
  int selections = 0;  // contexts it is selected into; it cannot be deleted then
};
using HGDIOBJ = GdiObject*;
using HPEN = GdiObject*;
using HBRUSH = GdiObject*;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
// Pen styles.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DOT = 2;
// Raster operations.
inline constexpr int R2_XORPEN = 7;
inline constexpr int R2_COPYPEN = 13;

HGDIOBJ GetStockObject(int which);
HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
// Selects a pen or a brush into the context; returns the one it replaces.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Frees a created object (a stock object stays). False for none, and for an
// object still selected into a context (which is then not freed).
bool DeleteObject(HGDIOBJ object);
// Returns the previous raster operation, or 0 for an unknown one (which is
// not taken).
int SetROP2(HDC dc, int rop);
bool MoveToEx(HDC dc, int x, int y, CPoint* previous);
bool LineTo(HDC dc, int x, int y);
// Fills the polygon with the brush and outlines it with the pen.
bool Polygon(HDC dc, const CPoint* points, int count);

// A device context. The bitmap is an image of the host (not owned); without
// one the context only records.
struct DrawContext {
  explicit DrawContext(Image* bitmap = nullptr);
  ~DrawContext();
  DrawContext(const DrawContext&) = delete;
  DrawContext& operator=(const DrawContext&) = delete;

  // One call as it was taken, with the pen, brush and raster operation in
  // force when it drew.
  struct Call {
    enum class Kind { kSetROP2, kSelectObject, kMoveTo, kLineTo, kPolygon };
    Kind kind;
    std::vector<CPoint> points;  // MoveTo and LineTo: one; Polygon: all
    int rop = 0;
    GdiObject pen;
    GdiObject brush;
    GdiObject selected;  // SelectObject's object
  };
  const std::vector<Call>& Calls() const { return calls; }
  void ClearCalls() { calls.clear(); }

  Image* bitmap;
  HPEN pen;
  HBRUSH brush;
  int rop = R2_COPYPEN;
  CPoint position;
  int dot_phase = 0;  // of a dotted pen along the lines since MoveToEx
  std::vector<Call> calls;
};

namespace host::testing {
// Pens and brushes created and not yet deleted, over every context.
long LiveGdiObjects();
}  // namespace host::testing
