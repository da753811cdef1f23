// The host's drawing layer and preview views.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/gdi.h"
#include "host/preview.h"
#include "host/registry.h"

namespace {

// Images are reference-counted, so the pointer gives its reference back through Recycle instead of
// deleting.
struct ImageDeleter {
  void operator()(Image* image) const { image->Recycle(); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// Fills all four bytes of a pixel with v. The default 0 leaves no red, so Lit then lists just what
// a test has drawn.
ImagePtr Blank(int w, int h, std::uint8_t v = 0) {
  ImagePtr image(new Image(w, h));
  std::memset(image->Bytes(), v, image->ByteCount());
  return image;
}

std::vector<std::uint8_t> BytesOf(const Image& image) { return {image.Bytes(), image.Bytes() + image.ByteCount()}; }

// The pixels whose red byte is set, as "x,y" in row order.
std::vector<std::string> Lit(const Image& image) {
  std::vector<std::string> lit;
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      if (image.Pixel(x, y)[kRed] != 0) lit.push_back(std::to_string(x) + "," + std::to_string(y));
    }
  }
  return lit;
}

// Selects a new pen for a scope. The destructor puts the old pen back first, because DeleteObject
// refuses a pen that is still selected. The default colour is red because Lit looks at the red
// byte.
struct Pen {
  explicit Pen(DrawContext& dc, int style = PS_SOLID, COLORREF colour = RGB(255, 0, 0))
      : dc_(dc), pen_(CreatePen(style, 1, colour)), old_(SelectObject(&dc, pen_)) {}
  ~Pen() {
    SelectObject(&dc_, old_);
    DeleteObject(pen_);
  }
  DrawContext& dc_;
  HPEN pen_;
  HGDIOBJ old_;
};

// The first line covers x 1 to 3 and the second starts at 4,1, so the joint is lit once, by the
// second line. The end point 4,3 stays dark.
TEST(Gdi, LinesLeaveOutTheirLastPixelSoThatJointsAreDrawnOnce) {
  ImagePtr image = Blank(8, 8);
  DrawContext dc(image.get());
  {
    Pen pen(dc);
    MoveToEx(&dc, 1, 1, nullptr);
    LineTo(&dc, 4, 1);
    LineTo(&dc, 4, 3);
    LineTo(&dc, 4, 3);  // no length: nothing
  }
  EXPECT_EQ(Lit(*image), (std::vector<std::string>{"1,1", "2,1", "3,1", "4,1", "4,2"}));
  // A diagonal steps one pixel along the major axis, rounding the other.
  ImagePtr steep = Blank(8, 8);
  DrawContext dc2(steep.get());
  {
    Pen pen(dc2);
    MoveToEx(&dc2, 0, 0, nullptr);
    LineTo(&dc2, 2, 4);
  }
  // y is the major axis with four steps, and x grows by a half per step: 0, 0.5, 1, 1.5. Halves
  // round up here, giving 0, 1, 1, 2.
  EXPECT_EQ(Lit(*steep), (std::vector<std::string>{"0,0", "1,1", "1,2", "2,3"}));
}

// The pattern runs on across the joint at x = 3. If it started again there, 3 and 4 would be lit
// instead of 4 and 5. Pixel 11 is the end point and is not drawn.
TEST(Gdi, DottedPensDrawTwoOnTwoOffAlongThePolyline) {
  ImagePtr image = Blank(12, 1);
  DrawContext dc(image.get());
  {
    Pen pen(dc, PS_DOT);
    MoveToEx(&dc, 0, 0, nullptr);
    LineTo(&dc, 3, 0);
    LineTo(&dc, 11, 0);
  }
  EXPECT_EQ(Lit(*image), (std::vector<std::string>{"0,0", "1,0", "4,0", "5,0", "8,0", "9,0"}));
}

// The corners span x 1 to 4 and y 1 to 3, so the centres inside are at x 1.5, 2.5, 3.5 and y 1.5,
// 2.5: six pixels. The null pen keeps an outline from adding more, and the red value 9 shows that
// the brush did the filling.
TEST(Gdi, PolygonsFillThePixelsWhoseCentresLieInside) {
  ImagePtr image = Blank(6, 6);
  DrawContext dc(image.get());
  HBRUSH brush = CreateSolidBrush(RGB(9, 0, 0));
  HGDIOBJ oldBrush = SelectObject(&dc, brush);
  HGDIOBJ oldPen = SelectObject(&dc, GetStockObject(NULL_PEN));
  const CPoint square[] = {{1, 1}, {4, 1}, {4, 3}, {1, 3}};
  Polygon(&dc, square, 4);
  SelectObject(&dc, oldPen);
  SelectObject(&dc, oldBrush);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(Lit(*image), (std::vector<std::string>{"1,1", "2,1", "3,1", "1,2", "2,2", "3,2"}));
  EXPECT_EQ(image->Pixel(2, 2)[kRed], 9);
}

TEST(Gdi, XorTwiceRestoresTheBitmapAndLeavesTheFourthByte) {
  ImagePtr image = Blank(16, 16);
  // 37 is odd, so the low byte of i * 37 runs through all 256 values and the XOR is tried on each
  // of them.
  for (std::size_t i = 0; i < image->ByteCount(); ++i) image->Bytes()[i] = static_cast<std::uint8_t>(i * 37);
  const std::vector<std::uint8_t> before = BytesOf(*image);
  DrawContext dc(image.get());
  SetROP2(&dc, R2_XORPEN);
  // The shape starts outside the bitmap, so clipping has to pick the same pixels on both passes;
  // otherwise the second would not cancel the first. The pen is selected anew because the previous
  // pass ended with the null pen.
  const auto draw = [&] {
    SelectObject(&dc, GetStockObject(WHITE_PEN));
    MoveToEx(&dc, -3, 2, nullptr);
    LineTo(&dc, 12, 9);
    LineTo(&dc, 2, 14);
    LineTo(&dc, -3, 2);
    SelectObject(&dc, GetStockObject(NULL_PEN));
    SelectObject(&dc, GetStockObject(WHITE_BRUSH));
    const CPoint tri[] = {{0, 0}, {15, 3}, {5, 12}};
    Polygon(&dc, tri, 3);
  };
  draw();
  const std::vector<std::uint8_t> once = BytesOf(*image);
  EXPECT_NE(once, before);
  for (std::size_t i = kAlpha; i < once.size(); i += 4) EXPECT_EQ(once[i], before[i]);
  draw();
  EXPECT_EQ(BytesOf(*image), before);
}

// The diagonal spans about four billion pixels, far too many to step through, and its extent does
// not fit an int. It must still hit 1,1 and 3,3 exactly after clipping.
TEST(Gdi, HugeCoordinatesAreClippedWithoutWalkingTheLine) {
  ImagePtr image = Blank(4, 4);
  DrawContext dc(image.get());
  Pen pen(dc);
  MoveToEx(&dc, INT_MIN, INT_MIN, nullptr);
  LineTo(&dc, INT_MAX, INT_MAX);  // through the whole bitmap, corner to corner
  LineTo(&dc, INT_MIN, INT_MAX);
  const CPoint huge[] = {{INT_MIN, 0}, {INT_MAX, 0}, {0, INT_MAX}};
  Polygon(&dc, huge, 3);
  EXPECT_EQ(image->Pixel(1, 1)[kRed], 255);
  EXPECT_EQ(image->Pixel(3, 3)[kRed], 255);
}

// The object count is shared by the whole process, so it is compared with its value at the start.
// Deleting a stock object reports success yet leaves the count alone, and an unknown drawing mode
// returns 0 and keeps the current one.
TEST(Gdi, ObjectsAreCountedAndASelectedObjectIsNotDeleted) {
  const long live = host::testing::LiveGdiObjects();
  DrawContext dc;
  HPEN pen = CreatePen(PS_DOT, 1, RGB(1, 2, 3));
  EXPECT_EQ(host::testing::LiveGdiObjects(), live + 1);
  HGDIOBJ old = SelectObject(&dc, pen);
  EXPECT_EQ(old, GetStockObject(BLACK_PEN));
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_EQ(SelectObject(&dc, old), pen);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_PEN)));  // stock objects stay
  EXPECT_EQ(host::testing::LiveGdiObjects(), live);
  EXPECT_EQ(SetROP2(&dc, 99), 0);
  EXPECT_EQ(dc.rop, R2_COPYPEN);
  // The record: two selections and nothing drawn.
  ASSERT_EQ(dc.Calls().size(), 2u);
  // The pen is already deleted here, so the record must hold its own copy of style and colour.
  EXPECT_EQ(dc.Calls()[0].selected.style, PS_DOT);
  EXPECT_EQ(dc.Calls()[0].selected.colour, RGB(1, 2, 3));
}

// ---- Views and controls

// An operator that records what its control hooks see; the press is used
// when `use` is set.
struct ProbeOperator : Operator {
  ProbeOperator() : Operator(nullptr, nullptr, nullptr) {}
  void AddControls(PreviewView* view) override {
    auto* control = dynamic_cast<OperatorControl*>(ClassRegistry.New("OpCo", 0x1000, nullptr, nullptr));
    // ASSERT_NE only returns from AddControls; the calling test goes on and has to check the
    // view's controls itself.
    ASSERT_NE(control, nullptr);
    control->SetAttrs(TagList{InpAttachedToOperator(this)});
    // The list takes over the reference that New returned, and AddControl then adds the view's
    // own, which makes two.
    Controls.Append(control);
    view->AddControl(control, order);
  }
  std::uint32_t ControlDown(OperatorControl* c, HDC, PreviewInfo* info, CPoint point) override {
    log.push_back("down " + std::to_string(c->Active) + " " + std::to_string(point.x) + "," + std::to_string(point.y) +
                  " " + std::to_string(info->PointerX));
    return use;
  }
  std::uint32_t ControlMove(OperatorControl* c, HDC, PreviewInfo*, CPoint) override {
    log.push_back("move " + std::to_string(c->Active));
    return 0;
  }
  std::uint32_t ControlUp(OperatorControl* c, HDC, PreviewInfo*, CPoint) override {
    log.push_back("up " + std::to_string(c->Active));
    return 0;
  }
  void DrawControls(OperatorControl* c, HDC, PreviewInfo*, std::uint32_t flag) override {
    log.push_back("draw " + std::to_string(c->Active) + " " + std::to_string(flag));
  }
  // Any non-zero value takes the press; 2 rather than 1 shows that Press hands back the hook's own
  // result.
  std::uint32_t use = 2;
  int order = 0;
  std::vector<std::string> log;
};

TEST(PreviewView, AControlThatTakesAPressStaysActiveThroughItsRelease) {
  ProbeOperator op;
  PreviewView view(100, 50);
  view.Show(op);
  ASSERT_EQ(view.Controls().size(), 1u);
  EXPECT_EQ(view.Press(0.25f, 0.5f), 2u);
  view.Move(0.3f, 0.5f);
  view.Release(0.3f, 0.5f);
  view.Move(0.4f, 0.5f);  // not held: a move the control may ignore
  // In a 100 x 50 view the fractions 0.25, 0.5 become pixel 25,25. Press draws while the control
  // is active, Move draws nothing, and Release draws after the control has become inactive.
  EXPECT_EQ(op.log, (std::vector<std::string>{"down 1 25,25 0.250000", "draw 1 0", "move 1", "up 1", "draw 0 0",
                                              "move 0"}));
  EXPECT_EQ(view.Controls()[0]->Active, 0);

  // A press that is not used: released at once, then drawn afresh.
  op.use = 0;
  op.log.clear();
  EXPECT_EQ(view.Press(0.5f, 0.5f), 0u);
  view.Release(0.5f, 0.5f);
  // There is no "up" and just one "draw": nothing was held, so the release called no hook and did
  // not redraw.
  EXPECT_EQ(op.log, (std::vector<std::string>{"down 1 50,25 0.500000", "draw 0 0"}));
}

// Tries both orders of destruction: first the view goes before the operator, then the operator
// goes before the view, in the middle of a press.
TEST(PreviewView, ControlsLeaveTheViewWithTheirOperatorAndTheOperatorsListWithTheView) {
  auto op = std::make_unique<ProbeOperator>();
  {
    PreviewView view(10, 10);
    view.Show(*op);
    OperatorControl* control = view.Controls()[0];
    EXPECT_EQ(control->View, &view);
    EXPECT_EQ(control->References(), 2);  // the list's and the view's
  }
  OperatorControl* left = op->Controls.Next(nullptr);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->View, nullptr);
  EXPECT_EQ(op->Controls.Next(left), nullptr);

  PreviewView view(10, 10);
  // Show adds a second control to the operator's list, beside the one whose view has gone. The
  // list's destructor then meets one control with a view and one without.
  view.Show(*op);
  EXPECT_EQ(view.Press(0.5f, 0.5f), 2u);
  // Removing the held control also ends the hold, so the later Release and Redraw find no operator
  // to call.
  op.reset();  // during a press
  EXPECT_TRUE(view.Controls().empty());
  view.Release(0.5f, 0.5f);
  view.Redraw();
}

TEST(PreviewView, ControlsComeInTheirOrder) {
  ProbeOperator late;
  ProbeOperator early;
  early.order = -100;
  // The early control declines the press, so it passes on to the late one.
  early.use = 0;
  PreviewView view(10, 10);
  view.Show(late);
  view.Show(early);
  ASSERT_EQ(view.Controls().size(), 2u);
  EXPECT_EQ(view.Controls()[0]->AttachedOperator, &early);
  // The press goes to each until one takes it.
  view.Press(0.1f, 0.1f);
  EXPECT_EQ(early.log.front().substr(0, 4), "down");
  EXPECT_EQ(late.log.front().substr(0, 4), "down");
}

TEST(PreviewView, ThePictureIsShownScaledAndOpaqueInGrey) {
  ImagePtr picture = Blank(2, 1);
  picture->Pixel(1, 0)[kRed] = 200;
  PreviewView view(6, 3);
  // The image covers view columns 1 to 4 of row 1. Columns 1 and 2 show picture pixel 0, columns 3
  // and 4 show pixel 1, and the rest is grey.
  view.Place(2, 1, 1, 1, 4, 1);
  view.SetPicture(picture.get());
  view.Redraw();
  const Image& b = view.Bitmap();
  EXPECT_EQ(b.Pixel(0, 0)[kRed], 0x40);
  EXPECT_EQ(b.Pixel(2, 1)[kRed], 0);
  EXPECT_EQ(b.Pixel(3, 1)[kRed], 200);
  EXPECT_EQ(b.Pixel(4, 1)[kRed], 200);
  EXPECT_EQ(b.Pixel(5, 1)[kRed], 0x40);
  // The picture's own fourth byte is 0; the view sets 255 instead of copying it.
  EXPECT_EQ(b.Pixel(2, 1)[kAlpha], 255);
  EXPECT_DOUBLE_EQ(view.Info().TransformXOut(0.5), 3.0);
  EXPECT_DOUBLE_EQ(view.Info().TransformYOut(1.0), 2.0);
}

TEST(RegistryList, NewMakesOperatorControlsOnly) {
  const long before = host::testing::ObjectCreations();
  Object* control = ClassRegistry.New("OpCo", 0x1000, nullptr, nullptr);
  EXPECT_NE(dynamic_cast<OperatorControl*>(control), nullptr);
  control->Recycle();
  EXPECT_EQ(ClassRegistry.New("Nope", 0, nullptr, nullptr), nullptr);
  host::testing::FailObjectCreation(true);
  EXPECT_EQ(ClassRegistry.New("OpCo", 0x1000, nullptr, nullptr), nullptr);
  // The switch is global and would make later tests fail if it stayed set.
  host::testing::FailObjectCreation(false);
  // The unknown kind and the refused creation are counted as well.
  EXPECT_EQ(host::testing::ObjectCreations(), before + 3);
}

}  // namespace
