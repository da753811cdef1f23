/*
 * Paints a picture under a set of controls and turns pointer positions, given as image fractions,
 * into calls to the operators behind those controls. The list a control was appended to, the view
 * it was added to and a press it has taken hold one reference apiece, so list and view can go in
 * either order. Press, Move and Release work as one sequence around captured_, which decides who
 * hears of moves and of the release.
 */
#include "host/preview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstring>
#include <new>

#include "host/registry.h"

PrefsGeneral PGeneral;

namespace {

std::atomic<bool> fail_creation{false};
std::atomic<long> creations{0};

constexpr std::uint8_t kViewGrey = 0x40;

// Converting NaN or an out-of-range double to int is undefined, so NaN becomes 0 and the rest is
// clamped first: 1e12 gives INT_MAX. The fraction is cut towards zero, so 25.9 gives 25.
int HeldInt(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

}  // namespace

namespace host::testing {
void FailObjectCreation(bool fail) { fail_creation.store(fail, std::memory_order_relaxed); }
long ObjectCreations() { return creations.load(std::memory_order_relaxed); }
}  // namespace host::testing

// ---- Controls

void OperatorControl::SetAttrs(const TagList& tags) {
  for (const Tag& tag : tags) {
    if (tag.code != InpAttachedToOperator.code) continue;
    // InpAttachedTo has the same code but holds an Input*; get_if passes over such an entry and
    // leaves the operator as it was. Of several matching entries the last wins.
    if (Operator* const* op = std::get_if<Operator*>(&tag.value)) AttachedOperator = *op;
  }
}

ControlList::~ControlList() {
  ObtainLock();
  for (OperatorControl* control : controls_) {
    // The view gives up its references while the list's own still keeps the control alive; that
    // one is recycled last.
    if (control->View) control->View->RemoveControl(control);
    control->AttachedOperator = nullptr;
    control->Recycle();
  }
  controls_.clear();
  ReleaseLock();
}

OperatorControl* ControlList::Next(const OperatorControl* after) const {
  if (!after) return controls_.empty() ? nullptr : controls_.front();
  const auto at = std::find(controls_.begin(), controls_.end(), after);
  if (at == controls_.end() || at + 1 == controls_.end()) return nullptr;
  return *(at + 1);
}

// Takes over the caller's reference instead of adding one; the destructor gives it back.
void ControlList::Append(OperatorControl* control) {
  if (control) controls_.push_back(control);
}

Object* RegistryList::New(const char* kind, std::uint32_t, CArchive*, TagList*) {
  // Counted before the checks, so calls that return null count too.
  creations.fetch_add(1, std::memory_order_relaxed);
  if (fail_creation.load(std::memory_order_relaxed) || !kind) return nullptr;
  if (std::strcmp(kind, "OpCo") == 0) return new (std::nothrow) OperatorControl;
  return nullptr;
}

// ---- The view

PreviewView::PreviewView(int width, int height) : bitmap_(new Image(width, height)), dc_(bitmap_.get()) {
  Place(width, height, 0, 0, width, height);
}

PreviewView::~PreviewView() {
  Release();
  for (OperatorControl* control : controls_) {
    // A list may still hold this control. With View null, its destructor does not call back into a
    // view that is gone.
    control->View = nullptr;
    control->Active = 0;
    control->Recycle();
  }
}

void PreviewView::AddControl(OperatorControl* control, int order) {
  if (!control || std::find(controls_.begin(), controls_.end(), control) != controls_.end()) return;
  control->Use();
  control->View = this;
  // orders_ and controls_ run in parallel. upper_bound puts an equal order after those already
  // there: adding 0 to {-100, 0} gives index 2.
  const auto at = std::upper_bound(orders_.begin(), orders_.end(), order);
  const auto index = at - orders_.begin();
  orders_.insert(at, order);
  controls_.insert(controls_.begin() + index, control);
}

void PreviewView::RemoveControl(OperatorControl* control) {
  const auto at = std::find(controls_.begin(), controls_.end(), control);
  if (at == controls_.end()) return;
  if (captured_ == control) Release();
  control->View = nullptr;
  control->Active = 0;
  // The index must be taken before controls_.erase makes the iterator invalid.
  orders_.erase(orders_.begin() + (at - controls_.begin()));
  controls_.erase(at);
  control->Recycle();
}

void PreviewView::Show(Operator& op) { op.AddControls(this); }

void PreviewView::Place(int image_width, int image_height, int left, int top, int shown_width, int shown_height) {
  info_.ImageWidth = image_width;
  info_.ImageHeight = image_height;
  info_.ShownLeft = left;
  info_.ShownTop = top;
  info_.ShownWidth = shown_width;
  info_.ShownHeight = shown_height;
}

void PreviewView::SetPicture(const Image* picture) {
  picture_.reset();
  if (!picture) return;
  picture_.reset(new Image(picture->Width, picture->Height, picture->XScale, picture->Aspect));
  std::memcpy(picture_->Bytes(), picture->Bytes(), picture->ByteCount());
}

void PreviewView::Redraw() {
  Image& view = *bitmap_;
  const int w = view.Width;
  // For each view column, the picture column shown there, or -1 outside the
  // image.
  std::vector<int> columns(static_cast<std::size_t>(w), -1);
  for (int x = 0; x < w; ++x) {
    const std::int64_t ix = std::int64_t{x} - info_.ShownLeft;
    if (info_.ShownWidth > 0 && ix >= 0 && ix < info_.ShownWidth) {
      // Since ix is below ShownWidth, the result stays below the picture's width: 2 columns shown
      // over 4 give 0, 0, 1, 1. The product is 64-bit so that it cannot overflow int. Without a
      // picture, 0 merely marks the column as inside.
      columns[static_cast<std::size_t>(x)] = picture_ ? static_cast<int>(ix * picture_->Width / info_.ShownWidth) : 0;
    }
  }
  for (int y = 0; y < view.Height; ++y) {
    const std::int64_t iy = std::int64_t{y} - info_.ShownTop;
    const bool row = info_.ShownHeight > 0 && iy >= 0 && iy < info_.ShownHeight;
    const std::uint8_t* source =
        row && picture_ ? picture_->Rows[iy * picture_->Height / info_.ShownHeight] : nullptr;
    std::uint8_t* p = view.Rows[y];
    for (int x = 0; x < w; ++x, p += 4) {
      const int column = row ? columns[static_cast<std::size_t>(x)] : -1;
      if (column < 0) {
        p[kBlue] = p[kGreen] = p[kRed] = kViewGrey;
      } else if (!source) {
        p[kBlue] = p[kGreen] = p[kRed] = 0;  // no picture: a black image area
      } else {
        // The nearest picture pixel, the picture opaque.
        std::memcpy(p, source + 4 * static_cast<std::size_t>(column), 3);
      }
      p[kAlpha] = 255;
    }
  }
  // A hook may add a control, which could move the vector's storage, so the loop walks a copy.
  const std::vector<OperatorControl*> controls = controls_;
  for (OperatorControl* control : controls) {
    if (control->AttachedOperator) control->AttachedOperator->DrawControls(control, &dc_, &info_, 0);
  }
}

void PreviewView::Point(float x, float y) {
  info_.PointerX = x;
  info_.PointerY = y;
}

CPoint PreviewView::ViewPoint() const {
  return {HeldInt(info_.TransformXOut(info_.PointerX)), HeldInt(info_.TransformYOut(info_.PointerY))};
}

std::uint32_t PreviewView::Press(float x, float y) {
  Point(x, y);
  // Ends a hold left over from an earlier press, without a ControlUp.
  Release();
  const std::vector<OperatorControl*> controls = controls_;
  for (OperatorControl* control : controls) {
    Operator* op = control->AttachedOperator;
    if (!op) continue;
    control->Active = 1;
    const std::uint32_t used = op->ControlDown(control, &dc_, &info_, ViewPoint());
    if (used != 0) {
      // This reference belongs to captured_ and is given back by Release().
      control->Use();
      captured_ = control;
      Redraw();
      return used;
    }
    control->Active = 0;
  }
  Redraw();
  return 0;
}

void PreviewView::Move(float x, float y) {
  Point(x, y);
  if (captured_) {
    if (Operator* op = captured_->AttachedOperator) op->ControlMove(captured_, &dc_, &info_, ViewPoint());
    return;
  }
  const std::vector<OperatorControl*> controls = controls_;
  for (OperatorControl* control : controls) {
    if (Operator* op = control->AttachedOperator) op->ControlMove(control, &dc_, &info_, ViewPoint());
  }
}

void PreviewView::Release(float x, float y) {
  Point(x, y);
  // After an unused press there is nothing to tell and Press has already redrawn, so only the
  // pointer is stored.
  if (!captured_) return;
  // The control stays active while it is told of the release.
  if (Operator* op = captured_->AttachedOperator) op->ControlUp(captured_, &dc_, &info_, ViewPoint());
  Release();
  Redraw();
}

void PreviewView::Release() {
  OperatorControl* control = captured_;
  if (!control) return;
  // Cleared before Recycle, which may destroy the control.
  captured_ = nullptr;
  control->Active = 0;
  control->Recycle();
}
