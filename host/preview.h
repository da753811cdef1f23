// The host's preview: a view that shows an operator's picture, the
// on-screen controls that operators place in it, what the control hooks are
// told of the view and the pointer, and the general preferences.
//
// Host side, a view delivers the pointer as the user moves it: a press goes
// to each control's ControlDown with the control active until one uses it
// (returns non-zero); that control then gets the moves (ControlMove) and the
// release (ControlUp), still active during ControlUp, and is made inactive
// after it. The view is drawn afresh (the picture, then DrawControls with
// flag 0 for every control) after every press and release. Everything runs on
// the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/controls.h"
#include "host/gdi.h"
#include "host/object.h"
#include "host/operator.h"

// What a control hook is told of the view: the pointer in image fractions (y
// downward) and where the image lies in the view, in view pixels.
class PreviewInfo {
 public:
  float PointerX = 0;
  float PointerY = 0;
  int ShownWidth = 0;  // the image's size in the view
  int ShownHeight = 0;
  int ImageWidth = 0;  // the image's own size
  int ImageHeight = 0;
  int ShownLeft = 0;  // the image's top-left corner in the view
  int ShownTop = 0;

  // Image fractions (y downward) to view pixels.
  double TransformXOut(double x) const { return ShownLeft + x * ShownWidth; }
  double TransformYOut(double y) const { return ShownTop + y * ShownHeight; }
};

// An operator's own control in a view; made by RegistryList::New("OpCo").
class OperatorControl : public Object {
 public:
  // InpAttachedTo with an operator: the operator whose hooks the control
  // calls.
  void SetAttrs(const TagList& tags) override;

  int Active = 0;  // non-zero while the pointer is held on the control
  PreviewView* View = nullptr;
  CPipelineDoc* Document = nullptr;
  Operator* AttachedOperator = nullptr;
};

// The host's general preferences.
struct PrefsGeneral {
  int PickSize = 4;  // how near, in view pixels, a press picks something
};
extern PrefsGeneral PGeneral;

class PreviewView {
 public:
  // A view of width x height pixels (each 1 .. Image::kMaxSide), showing an
  // image of its own size at its corner until Place says otherwise.
  PreviewView(int width, int height);
  ~PreviewView();
  PreviewView(const PreviewView&) = delete;
  PreviewView& operator=(const PreviewView&) = delete;

  // Takes a new control (and a reference to it); lower orders come first.
  void AddControl(OperatorControl* control, int order);

  // ---- Host side

  // The operator shown: it places its controls (AddControls).
  void Show(Operator& op);
  // The image of image_width x image_height, shown at (left, top) as
  // shown_width x shown_height view pixels.
  void Place(int image_width, int image_height, int left, int top, int shown_width, int shown_height);
  // The picture shown under the controls, scaled to the shown size (copied;
  // none: the image area is black). The view outside the image is grey.
  void SetPicture(const Image* picture);
  // Draws the picture and every control afresh.
  void Redraw();

  // The pointer at image fractions, x right and y down. Press returns what
  // the control that took it returned (0: none took it).
  std::uint32_t Press(float x, float y);
  void Move(float x, float y);
  void Release(float x, float y);

  PreviewInfo& Info() { return info_; }
  DrawContext& Dc() { return dc_; }
  Image& Bitmap() { return *bitmap_; }
  const std::vector<OperatorControl*>& Controls() const { return controls_; }
  // A control that leaves the view (its list goes); the view drops it.
  void RemoveControl(OperatorControl* control);

 private:
  struct Recycler {
    void operator()(Object* o) const {
      if (o) o->Recycle();
    }
  };
  void Point(float x, float y);
  CPoint ViewPoint() const;
  void Release();

  std::unique_ptr<Image, Recycler> bitmap_;
  std::unique_ptr<Image, Recycler> picture_;
  DrawContext dc_;
  PreviewInfo info_;
  std::vector<OperatorControl*> controls_;
  std::vector<int> orders_;
  OperatorControl* captured_ = nullptr;  // the control the pointer is held on
};

namespace host::testing {
// While set, RegistryList::New makes nothing.
void FailObjectCreation(bool fail);
// The number of RegistryList::New calls so far.
long ObjectCreations();
}  // namespace host::testing
