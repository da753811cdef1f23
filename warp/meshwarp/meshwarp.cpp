// Meshwarp: warps or morphs "S(ource)" and "D(est)" along pairs of curves
// drawn over them, kept per key frame and stored in the saved flow.
//
// While the user edits (the document is not busy) the operator shows the
// viewed input as it is, or the last preview, and renders nothing; it
// renders when the document renders, and once after "Preview" (in draft
// quality unless the document asks for full-quality previews). The key index
// follows the request's time: a new index brings the working curves to that
// key, or to the blend of the keys around it.
#include <cstdint>
#include <memory>
#include <new>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "host/document.h"
#include "warp/meshwarp/curve_editor.h"
#include "warp/meshwarp/curve_pairs.h"
#include "warp/meshwarp/panel_settings.h"
#include "warp/meshwarp/shape_file.h"
#include "warp/meshwarp/warp_render.h"

namespace {

using meshwarp::ShapeState;

// DocumentFlags: previews made while the user edits are drawn at full
// quality instead of nearest-pixel.
constexpr std::uint32_t kFullQualityPreviews = 0x10;

// Lets unique_ptr give an image back through Recycle instead of delete, on each way out of a
// function.
struct Recycler {
  void operator()(Image* image) const {
    if (image) image->Recycle();
  }
};
using ImageHold = std::unique_ptr<Image, Recycler>;

// Compares width and height and nothing else. Process uses it on the two inputs; the preview code
// uses it to decide whether the kept image still fits.
bool SameSize(const Image& a, const Image& b) { return a.Width == b.Width && a.Height == b.Height; }

// The operator and the curve editor share one ShapeState, which changes from three sides. Process
// writes the panel values and the time's key into it before it renders, OnChange applies single
// control changes and button commands between requests, and the editor works on it from the
// pointer calls in the preview. A field that both Process and OnChange set must get the same
// meaning from both, or the next request changes what the notification has just set.
class MeshwarpPlugIn : public meshwarp::WarpRenderOperator {
 public:
  MeshwarpPlugIn(Registry* registry, CArchive* archive, TagList* tags) : WarpRenderOperator(registry, archive, tags) {
    UndoButton          = Button  ("Undo",                              "UnDx");
    GetToolBar          = Button  ("GET TOOL BAR",                      "GtTb");
    ViewAndMove         = Combo   ("View and Move",                     "VmSd", {"Source", "Dest"}).Notify();
    HideOther           = CheckBox("Hide Other",                        "HdOt").Notify();
    SaveKeyButton       = Button  ("Save Key",                          "SvKe");
    LastKey             = Button  ("][<< Last Key",                     "LaKe").With(Tag10000006(2));
    NextKey             = Button  ("Next Key >>][",                     "NxKe").With(Tag10000006(2));
    SourceLikeDest      = Button  ("Make Source look like Destination", "CpDs");
    DestLikeSource      = Button  ("Make Destination look like Source", "CpSd");
    CopyCurrentThrough  = Button  ("Copy Current Through",              "CpCt");
    CopyAllThroughS     = Button  ("Copy All Through S",                "CpAs");
    CopyAllThroughD     = Button  ("Copy All Through D",                "CpAd");
    DeleteKeyButton     = Button  ("DELETE Key",                        "DlKe");
    WhatToMove          = Combo   ("What to Move",                      "DnMv", {"Nearest", "CPs Only", "Handles Only"}).Notify();
    // These seven names, those of "Mask Group" and the seven sliders of each kind below go with
    // kGroupCount. The sliders are stored one by one, so with a larger count ReadPanel would read
    // Input pointers that were never set.
    CurrentGroup        = Combo   ("Current Group",                     "GrNm", {"Group 0", "Group 1", "Group 2", "Group 3", "Group 4", "Group 5", "Group 6"}).Notify();
    MaskGroup           = Combo   ("Mask Group",                        "GrMk", {"Group 0", "Group 1", "Group 2", "Group 3", "Group 4", "Group 5", "Group 6"}).Notify();
    HighlightGroup      = CheckBox("Highlight Current Group",           "HlCg").Notify();
    PickedToGroupButton = Button  ("Picked To Group",                   "PkGr");
    // The chosen position is stored directly as ShapeState::direction, so the order of the names
    // has to match the direction constants. "Image Fill Option" and "Render Mode" are stored by
    // position in the same way.
    WarpDirection       = Combo   ("Warp Direction",                    "WpDr", {"S to D", "D to S", "Morph"}).Notify();
    PreviewButton       = Button  ("Preview",                           "SkPr");
    ClearTheScreen      = CheckBox("Clear the Screen",                  "ClSc").Notify().With(Tag10000006(2));
    SeeLastPreview      = CheckBox("See Last Preview",                  "SlPv").Notify().With(Tag10000006(2));
    RenderMode          = Combo   ("Render Mode",                       "RnMd", {"Image (Normal)", "Mask in Alpha", "Mask Image on Black", "Wires"}).Notify();
    FillOption          = Combo   ("Image Fill Option",                 "Fill", {"Duplicate Edges", "Black", "Wrap"}).Notify();
    MixMapOnly          = CheckBox("Mix Map Only",                      "MxMo").Notify();
    TimeFair            = CheckBox("Time Fair",                         "TmFr").Notify().With(Tag10000006(2));
    DrawArrows          = CheckBox("Draw Arrows",                       "DrAr").Notify().With(Tag10000006(2));
    UnderSample         = Slider  ("Under Sample",                      "UnSm").Allowed(1, 16).Default(16).Notify();
    // This slider and the group sliders for move, mix and width have no Notify() and no branch in
    // OnChange. Their values reach the shape state through ReadPanel at a request.
    MaskSoftness        = Slider  ("Mask Softness",                     "MsSf").Allowed(1, 16).Default(16);
    GroupMove[0]        = Slider  ("G0 S to D Move",                    "G0Fr").Allowed(0, 1).Default(0);
    GroupMove[1]        = Slider  ("G1 S to D Move",                    "G1Fr").Allowed(0, 1).Default(0);
    GroupMove[2]        = Slider  ("G2 S to D Move",                    "G2Fr").Allowed(0, 1).Default(0);
    GroupMove[3]        = Slider  ("G3 S to D Move",                    "G3Fr").Allowed(0, 1).Default(0);
    GroupMove[4]        = Slider  ("G4 S to D Move",                    "G4Fr").Allowed(0, 1).Default(0);
    GroupMove[5]        = Slider  ("G5 S to D Move",                    "G5Fr").Allowed(0, 1).Default(0);
    GroupMove[6]        = Slider  ("G6 S to D Move",                    "G6Fr").Allowed(0, 1).Default(0);
    GroupMix[0]         = Slider  ("M0 S to D Mix",                     "M0Fr").Allowed(0, 1).Default(0);
    GroupMix[1]         = Slider  ("M1 S to D Mix",                     "M1Fr").Allowed(0, 1).Default(0);
    GroupMix[2]         = Slider  ("M2 S to D Mix",                     "M2Fr").Allowed(0, 1).Default(0);
    GroupMix[3]         = Slider  ("M3 S to D Mix",                     "M3Fr").Allowed(0, 1).Default(0);
    GroupMix[4]         = Slider  ("M4 S to D Mix",                     "M4Fr").Allowed(0, 1).Default(0);
    GroupMix[5]         = Slider  ("M5 S to D Mix",                     "M5Fr").Allowed(0, 1).Default(0);
    GroupMix[6]         = Slider  ("M6 S to D Mix",                     "M6Fr").Allowed(0, 1).Default(0);
    GroupWidth[0]       = Slider  ("W0 Line Width",                     "W0Fr").Allowed(0, 1000).Default(0);
    GroupWidth[1]       = Slider  ("W1 Line Width",                     "W1Fr").Allowed(0, 1000).Default(0);
    GroupWidth[2]       = Slider  ("W2 Line Width",                     "W2Fr").Allowed(0, 1000).Default(0);
    GroupWidth[3]       = Slider  ("W3 Line Width",                     "W3Fr").Allowed(0, 1000).Default(0);
    GroupWidth[4]       = Slider  ("W4 Line Width",                     "W4Fr").Allowed(0, 1000).Default(0);
    GroupWidth[5]       = Slider  ("W5 Line Width",                     "W5Fr").Allowed(0, 1000).Default(0);
    GroupWidth[6]       = Slider  ("W6 Line Width",                     "W6Fr").Allowed(0, 1000).Default(0);
    SourceColour[0]     = Colour  ("SourceColRed",                      "SRed", 1, 0, "Source curves").Allowed(0, 1).Default(0.9).Notify();
    SourceColour[1]     = Colour  ("SourceColGreen",                    "SGrn", 1, 1).Allowed(0, 1).Default(0.3).Notify();
    SourceColour[2]     = Colour  ("SourceColBlue",                     "SBlu", 1, 2).Allowed(0, 1).Default(0.3).Notify();
    DestColour[0]       = Colour  ("DestColRed",                        "DRed", 2, 0, "Destination curves").Allowed(0, 1).Default(0.3).Notify();
    DestColour[1]       = Colour  ("DestColGreen",                      "DGre", 2, 1).Allowed(0, 1).Default(0.3).Notify();
    DestColour[2]       = Colour  ("DestColBlue",                       "DBlu", 2, 2).Allowed(0, 1).Default(0.9).Notify();
    KillAllButton       = Button  ("Kill All",                          "KlAl");
    ConfirmKill         = CheckBox("Confirm Kill",                      "CnKl").Notify().With(Tag10030001(0));
    OverlaySymbolSize   = Slider  ("Overlay Symbol Size",               "OvSS").Allowed(0.5, 1).Default(1);
    SourceImage         = ImageIn ("S(ource)");
    DestImage           = ImageIn ("D(est)");
    OutputImage         = ImageOut("Output");
    BaseWordA = 2;
    BaseWordB = 0;
    // Has to come before the archive is read, because ReadShapeRecord fills the state that is made
    // here. A new operator without an archive keeps these start values.
    StartShapes();
    if (archive) {
      // N and the shape text stand where other operators have their zero
      // word; the "EndC" after them is passed over.
      if (!meshwarp::ReadShapeRecord(*archive, state_.get()) && state_ && !archive->Failed()) {
        // Noted only when there is a state to fill and the archive itself has not failed, so that
        // neither a lack of memory nor a broken archive is reported as damaged text.
        archive->Note("the shape text is damaged: only the shapes before the damage were read");
      }
      // Steps over the one trailer word that Save writes after the shape record. The two places
      // must change together, or whatever is read next starts at the wrong word.
      archive->SkipWords(1);
    }
  }

  ~MeshwarpPlugIn() override {
    // The last preview is the one image held from request to request, so it is given back here;
    // the working images of a render are given back when RenderWarp ends.
    if (kept_) kept_->Recycle();
  }

  std::uint32_t Save(CArchive* archive, TagList* tags) override;
  void Process(Request* request) override;
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

  // The curve editor in the preview, and its overlay of the curves and the
  // tool bar. The pointer comes from the PreviewInfo, not the point.
  void AddControls(PreviewView* view) override {
    Operator::AddControls(view);
    editor_.AddControls(*this, view);
  }
  void DrawControls(OperatorControl* control, HDC dc, PreviewInfo* info, std::uint32_t flag) override {
    editor_.DrawControls(control, dc, info, flag);
  }
  std::uint32_t ControlDown(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint) override {
    // The press passes on the editor's answer; move and release answer 0 whatever the editor did.
    return editor_.ControlDown(control, dc, info);
  }
  std::uint32_t ControlMove(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint) override {
    editor_.ControlMove(control, dc, info);
    return 0;
  }
  std::uint32_t ControlUp(OperatorControl* control, HDC dc, PreviewInfo* info, CPoint) override {
    editor_.ControlUp(control, dc, info);
    return 0;
  }

 private:
  void StartShapes();
  meshwarp::PanelValues ReadPanel(Request* request) const;
  void GoToTime(ShapeState& state, double time);
  void ShowUnrendered(Request* request, Image* source, Image* dest);
  void RenderWarp(Request* request, Image* source, Image* dest, bool preview);
  void OnChange(fx::ValueSetter& set, Input* input, Parameter* value);
  void KillAll(ShapeState& state, fx::ValueSetter& set);

  Input* UndoButton;
  Input* GetToolBar;
  Input* ViewAndMove;
  Input* HideOther;
  Input* SaveKeyButton;
  Input* LastKey;
  Input* NextKey;
  Input* SourceLikeDest;
  Input* DestLikeSource;
  Input* CopyCurrentThrough;
  Input* CopyAllThroughS;
  Input* CopyAllThroughD;
  Input* DeleteKeyButton;
  Input* WhatToMove;
  Input* CurrentGroup;
  Input* MaskGroup;
  Input* HighlightGroup;
  Input* PickedToGroupButton;
  Input* WarpDirection;
  Input* PreviewButton;
  Input* ClearTheScreen;
  Input* SeeLastPreview;
  Input* RenderMode;
  Input* FillOption;
  Input* MixMapOnly;
  Input* TimeFair;
  Input* DrawArrows;
  Input* UnderSample;
  Input* MaskSoftness;
  std::array<Input*, meshwarp::kGroupCount> GroupMove;
  std::array<Input*, meshwarp::kGroupCount> GroupMix;
  std::array<Input*, meshwarp::kGroupCount> GroupWidth;
  std::array<Input*, 3> SourceColour;
  std::array<Input*, 3> DestColour;
  Input* KillAllButton;
  Input* ConfirmKill;
  Input* OverlaySymbolSize;
  Input* SourceImage;
  Input* DestImage;
  Output* OutputImage;

  // The editor's tool switch and painter reset are plugged into the state.
  meshwarp::CurveEditor editor_;
  // None only when it could not be allocated: the operator then passes its
  // source through and keeps no shapes.
  std::unique_ptr<ShapeState> state_;
  // The start size gives the shape state a width and height before a request has brought an image.
  int lastWidth_ = 720;  // of the last "S(ource)"
  int lastHeight_ = 576;
  // Starts at -1 so that the first request at key index 0 or above counts as a change and loads
  // that key. OnChange writes it too, when the key buttons step.
  int cachedKey_ = -1;  // the key index of the last request
  // Follows the "Confirm Kill" box through OnChange; ReadPanel does not carry it. KillAll clears
  // it after use.
  int confirmKill_ = 0;
  // Owned by this operator. The image is made before its first render has finished, so a non-null
  // pointer does not mean there is a picture in it: state_->keptPreviewPresent tells that.
  Image* kept_ = nullptr;      // the last preview, of S's size when it was made

  // Every notification goes to OnChange, outside an undo step.
  static constexpr fx::Reaction<MeshwarpPlugIn> kReactions[] = {{.action = &MeshwarpPlugIn::OnChange}};

  // Inputs whose change sets one field of the shape state to the value
  // truncated ("Render Mode" only the mode: a request derives the rest).
  struct TruncatedField {
    Input* MeshwarpPlugIn::*input;
    int ShapeState::*field;
  };
  // OnChange returns as soon as it finds an input here, so an input listed in this table never
  // reaches the branches further down. An input that needs more than a truncated store belongs
  // there instead.
  static constexpr TruncatedField kTruncatedFields[] = {
      {&MeshwarpPlugIn::HideOther,      &ShapeState::hideOther},
      {&MeshwarpPlugIn::WarpDirection,  &ShapeState::direction},
      {&MeshwarpPlugIn::FillOption,     &ShapeState::fillMode},
      {&MeshwarpPlugIn::UnderSample,    &ShapeState::underSampleStep},
      {&MeshwarpPlugIn::MixMapOnly,     &ShapeState::mixMapOnly},
      {&MeshwarpPlugIn::CurrentGroup,   &ShapeState::currentGroup},
      {&MeshwarpPlugIn::MaskGroup,      &ShapeState::maskGroup},
      {&MeshwarpPlugIn::HighlightGroup, &ShapeState::highlightCurrentGroup},
      {&MeshwarpPlugIn::TimeFair,       &ShapeState::timeFair},
      {&MeshwarpPlugIn::DrawArrows,     &ShapeState::drawArrows},
      {&MeshwarpPlugIn::RenderMode,     &ShapeState::renderMode},
  };
};

void MeshwarpPlugIn::StartShapes() {
  // A failed allocation gives null instead of an exception, and the operator is still constructed.
  // This is why Process, ShowUnrendered and OnChange each test state_.
  state_.reset(new (std::nothrow) ShapeState);
  // The calls to the editor do not pass the state along, so this is where it learns of it. The
  // call is made with null as well, before the early return.
  editor_.Attach(state_.get());
  if (!state_) return;
  ShapeState& s = *state_;
  // Runs before the assignments below so that they have the last word on the fields they set.
  meshwarp::ResetShapeState(s, meshwarp::ResetScope::kWithViewSettings);
  s.direction = meshwarp::kSourceToDest;
  s.fillMode = 1;
  s.timeFair = 0;
  s.mixMapOnly = 0;
  s.wires = 0;
  s.onBlack = 0;
  s.draft = 0;
  // The home position is kept apart from the current one because "GET TOOL BAR" copies it back
  // after the bar has been moved.
  s.toolBarHome = {0.07f, 0.047f};
  s.toolBar = s.toolBarHome;
  s.width = lastWidth_;
  s.height = lastHeight_;
}

std::uint32_t MeshwarpPlugIn::Save(CArchive* archive, TagList* tags) {
  // Without a class the id is written as 0, so the word is present in either case and what follows
  // keeps its place.
  archive->WriteWord(Class() ? Class()->ClassId() : 0);
  const std::uint32_t r = Operator::Save(archive, tags);
  // The order here mirrors the constructor: the base operator's data, the shape record, then one
  // trailer word. The pointer may be null.
  meshwarp::WriteShapeRecord(*archive, state_.get());
  archive->WriteWord(fx::kTrailerWord);
  // Only the lowest bit of the base operator's result is passed on.
  return r & 1;
}

// Collects what the inputs give for this request and converts nothing itself. "See Last Preview",
// "Confirm Kill" and the buttons are left out: they act through OnChange.
meshwarp::PanelValues MeshwarpPlugIn::ReadPanel(Request* request) const {
  const auto number = [request](Input* input) { return fx::NumberOf(request, input); };
  meshwarp::PanelValues p;
  p.viewAndMove = number(ViewAndMove);
  p.maskGroup = number(MaskGroup);
  p.renderMode = number(RenderMode);
  p.hideOther = number(HideOther);
  for (std::size_t c = 0; c < 3; ++c) {
    p.sourceColour[c] = number(SourceColour[c]);
    p.destColour[c] = number(DestColour[c]);
  }
  p.warpDirection = number(WarpDirection);
  p.imageFillOption = number(FillOption);
  p.underSample = number(UnderSample);
  p.mixMapOnly = number(MixMapOnly);
  p.currentGroup = number(CurrentGroup);
  p.highlightCurrentGroup = number(HighlightGroup);
  p.whatToMove = number(WhatToMove);
  p.timeFair = number(TimeFair);
  p.drawArrows = number(DrawArrows);
  p.maskSoftness = number(MaskSoftness);
  p.clearTheScreen = number(ClearTheScreen);
  for (std::size_t g = 0; g < meshwarp::kGroupCount; ++g) {
    p.move[g] = number(GroupMove[g]);
    p.mix[g] = number(GroupMix[g]);
    p.width[g] = number(GroupWidth[g]);
  }
  return p;
}

void MeshwarpPlugIn::Process(Request* request) {
  Image* source = fx::ImageOf(request, SourceImage);
  Image* dest = fx::ImageOf(request, DestImage);
  // With either input missing, no output is set and the shape state stays untouched, including its
  // key.
  if (!source || !dest) return;
  // Without a document the operator counts as not busy, so it behaves as it does while the user
  // edits.
  const int busy = Document ? Document->DocumentBusy : 0;
  lastWidth_ = source->Width;
  lastHeight_ = source->Height;
  // The message image takes the size of S. Returning here also leaves the panel values and the key
  // as they were, so the warp is never started with inputs of unequal size.
  if (!SameSize(*dest, *source)) {
    Image* output = NewImage(request, source);
    fx::ShowSizeMismatch(*output, *source, {dest});
    request->SetOutputData(OutputImage, output);
    return;
  }
  if (!state_) return ShowUnrendered(request, source, dest);

  // The panel first, so that going to the key blends with this request's
  // "Time Fair".
  ShapeState& state = *state_;
  const bool fullQuality = Document && (Document->DocumentFlags & kFullQualityPreviews) != 0;
  // Draft applies only to a preview while editing without the full-quality flag. With busy at 1
  // the last argument is false whatever the flag says.
  meshwarp::ApplyPanel(state, ReadPanel(request), busy == 0 && !fullQuality);
  editor_.SetSymbolSize(fx::ToFloat(fx::NumberOf(request, OverlaySymbolSize)));
  GoToTime(state, request->Time());

  // The panel and the key have been applied by now, so the overlay follows the time even when
  // nothing is rendered. A busy document goes on to the render whether or not a preview was asked
  // for.
  if (busy == 0 && !state.preview) return ShowUnrendered(request, source, dest);
  RenderWarp(request, source, dest, busy == 0);
}

void MeshwarpPlugIn::GoToTime(ShapeState& state, double time) {
  const int k = meshwarp::KeyIndexAt(time);
  // GoToKey replaces the working curves. Repeating it for each request at the same key would throw
  // away edits that have not been saved to a key.
  if (k == cachedKey_) return;
  cachedKey_ = k;
  // A curve being drawn is finished before the key's shapes replace it.
  if (state.newCurve) meshwarp::SelectPickTool(state);
  meshwarp::GoToKey(state, k);
}

// Also serves as the way out when there is no shape state; each use of state_ is therefore
// guarded, and the source is shown.
void MeshwarpPlugIn::ShowUnrendered(Request* request, Image* source, Image* dest) {
  // The very input object, held once more for the host: no copy.
  Image* shown = state_ && state_->view == meshwarp::kDestSet ? dest : source;
  // The kept preview is shown only if it is wanted, finished and of the present size of S. After a
  // change of size the viewed input appears instead, until the next preview.
  if (state_ && state_->seeLastPreview && state_->keptPreviewPresent && kept_ && SameSize(*kept_, *source)) {
    shown = kept_;
  }
  // The request still has its hold on an input and this operator its own on kept_. The output
  // needs another one, or the host's release would take the image away from them.
  shown->Use();
  request->SetOutputData(OutputImage, shown);
}

// Needs a non-null state_, which Process has checked. With preview set, the finished result is
// also copied into kept_.
void MeshwarpPlugIn::RenderWarp(Request* request, Image* source, Image* dest, bool preview) {
  ShapeState& state = *state_;
  if (preview) {
    if (kept_ && !SameSize(*kept_, *source)) {
      kept_->Recycle();
      kept_ = nullptr;
      // The flag goes down together with the image. Otherwise it would vouch for the new, still
      // unrendered image made just below.
      state.keptPreviewPresent = 0;
    }
    // An image of the right size is used again, so repeated previews write into the same one.
    if (!kept_) kept_ = NewImage(request, source);
  }
  ImageHold output(NewImage(request, source));
  const ImageHold warpedSource(NewImage(request, source));
  const ImageHold warpedDest(NewImage(request, dest));
  const ImageHold mask(NewImage(request, source));
  // The state only borrows these pointers. The ImageHold objects go on owning the four new images
  // and the request the two inputs.
  state.images = {source, dest, output.get(), warpedSource.get(), warpedDest.get(), mask.get()};
  // Empties the borrowed pointers on each way out. It is declared after the holds and so destroyed
  // before them, which means the state has let go of the images by the time they are recycled.
  struct ClearImages {
    meshwarp::RenderImages& images;
    ~ClearImages() { images = {}; }
  } clear{state.images};
  // When this gives false, state.preview stays raised, so the next request while editing tries the
  // preview again, and an earlier kept preview remains as it was.
  const bool done = Render(request, state);
  if (done) {
    // Only a finished render becomes the last preview and ends the
    // "Preview" request.
    if (preview && kept_) {
      // The pixels are copied because the output itself is handed over below; kept_ has to remain
      // this operator's own.
      meshwarp::CopyImage(*output, *kept_);
      state.keptPreviewPresent = 1;
    }
    state.preview = 0;
  }
  // release() ends the ownership of the ImageHold, which would otherwise recycle the image at the
  // end of this function after it had been handed over.
  HandOver(request, OutputImage, output.release(), done);
}

// Applies one control change to the shape state. Inputs in kTruncatedFields are settled first,
// then the controls with a rule of their own, and what is left is compared with the colour
// sliders.
void MeshwarpPlugIn::OnChange(fx::ValueSetter& set, Input* input, Parameter* value) {
  if (!state_) return;
  ShapeState& s = *state_;
  meshwarp::SelectPickTool(s);  // a curve being drawn is finished first
  // Stops notifications without a number, such as those of the image inputs. A button's branch is
  // likewise reached only when its notification brings a number.
  if (!value || value->Type() != NumberType) return;
  const double v = static_cast<const Number*>(value)->Value;
  for (const TruncatedField& f : kTruncatedFields) {
    if (input == this->*f.input) {
      // Truncation drops the fraction: 2.9 is stored as 2.
      s.*f.field = fx::TruncToInt(v);
      return;
    }
  }

  if (input == ViewAndMove) {
    meshwarp::SetView(s, v);
  } else if (input == ClearTheScreen) {
    s.clearScreen = meshwarp::RoundedInt(v);
  } else if (input == SeeLastPreview) {
    // A raised Preview flag counts as a preview to come.
    s.seeLastPreview = meshwarp::RoundedInt(v);
    // Ticking the box with no preview kept and none requested would have nothing to show, so the
    // field and the box both go back to 0. Should that set cause another notification, it arrives
    // with 0 and fails this test, so it cannot repeat.
    if (s.seeLastPreview == 1 && !s.keptPreviewPresent && !s.preview) {
      s.seeLastPreview = 0;
      set.Set(SeeLastPreview, 0);
    }
  } else if (input == WhatToMove) {
    meshwarp::SetWhatToMove(s, v);
  } else if (input == SaveKeyButton) {
    meshwarp::SaveKey(s, s.keys.current);
  } else if (input == LastKey || input == NextKey) {
    // A result of 0 means there is no key to step to, and then the document's time stays where it
    // is.
    const int d = meshwarp::StepKey(s, input == NextKey);
    if (d != 0) {
      // Recorded before the time is moved, so that the request for the new time finds its key
      // index already current and GoToTime does not load the key a second time.
      cachedKey_ = d;
      if (Document) Document->SetCurrentTime(meshwarp::KeyTime(d), 0);
    }
  } else if (input == DestLikeSource) {
    meshwarp::MakeDestLikeSource(s);
  } else if (input == SourceLikeDest) {
    meshwarp::MakeSourceLikeDest(s);
  } else if (input == CopyAllThroughS) {
    meshwarp::CopyAllThrough(s, meshwarp::kSourceSet);
  } else if (input == CopyAllThroughD) {
    meshwarp::CopyAllThrough(s, meshwarp::kDestSet);
  } else if (input == CopyCurrentThrough) {
    // The current curve may belong to the set that is not in view. It is copied only if the viewed
    // set contains it, because s.view is passed along as its set.
    if (s.current && s.viewed().Contains(s.current)) meshwarp::CopyThrough(s, *s.current, s.view);
  } else if (input == DeleteKeyButton) {
    meshwarp::DeleteKey(s, s.keys.current);
  } else if (input == PreviewButton) {
    // Raised before the box is set. If setting the box notifies OnChange with 1 while no preview
    // is kept yet, the raised flag is what prevents the "See Last Preview" branch from unticking
    // it again.
    s.preview = 1;
    s.seeLastPreview = 1;
    set.Set(SeeLastPreview, 1);
  } else if (input == GetToolBar) {
    s.toolBar = s.toolBarHome;
  } else if (input == PickedToGroupButton) {
    meshwarp::PickedToGroup(s);
  } else if (input == UndoButton) {
    meshwarp::UndoShapes(s);
  } else if (input == KillAllButton) {
    KillAll(s, set);
  } else if (input == ConfirmKill) {
    confirmKill_ = meshwarp::RoundedInt(v);
  } else if (input == OverlaySymbolSize) {
    // Process sets the same size at each request; here the overlay gets it without waiting for
    // one.
    editor_.SetSymbolSize(fx::ToFloat(v));
  } else {
    // Gives a reference to the colour byte, so that one loop can assign red, green or blue by
    // index. An index other than 0 and 1 means blue, and the loop below ends at 2.
    const auto component = [](meshwarp::CurveColour& colour, std::size_t c) -> std::uint8_t& {
      return c == 0 ? colour.red : (c == 1 ? colour.green : colour.blue);
    };
    // An input that matches nothing above runs through this loop too and changes nothing unless it
    // is one of the six colour sliders.
    for (std::size_t c = 0; c < 3; ++c) {
      if (input == SourceColour[c]) component(s.sourceColour, c) = meshwarp::ColourByte(v);
      if (input == DestColour[c]) component(s.destColour, c) = meshwarp::ColourByte(v);
    }
  }
}

void MeshwarpPlugIn::KillAll(ShapeState& state, fx::ValueSetter& set) {
  // The button alone does nothing: "Confirm Kill" must have been ticked first.
  if (confirmKill_ == 0) return;
  // Every curve and key goes; the view settings stay, and so does the last
  // preview, which is a render and not a shape.
  const int present = state.keptPreviewPresent;
  meshwarp::KillAllShapes(state);
  // Put back after the kill, so that the flag still agrees with kept_, which is not touched here.
  state.keptPreviewPresent = present;
  // One confirmation serves one kill. The field is cleared along with the box, so a second press
  // does nothing even before the box's own notification arrives.
  confirmKill_ = 0;
  set.Set(ConfirmKill, 0);
}

}  // namespace

FX_REGISTER_OPERATOR(MeshwarpPlugIn);
