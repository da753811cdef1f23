// Whisk: velocity blur. Estimates the motion between the requested frame t
// and frame t+1 of its input by block matching inside the bounding region,
// then smears every pixel of frame t+1 along its motion towards where it was
// in frame t. Both frames come from the host through CheckRequest; the whole
// render runs on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "filters/whisk/whisk_flow.h"
#include "filters/whisk/whisk_smear.h"
#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "frame/size_check.h"

namespace {

class WhiskPlugIn : public fx::FrameOperator {
 public:
  WhiskPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    StepsInput     = Slider   ("No. of steps",    "Step").From(2).ShownTo(50).Default(10);
    StartWeight    = Slider   ("Start weight",    "SWei").From(1).ShownTo(50).Default(1);
    EndWeight      = Slider   ("End weight",      "EWei").From(1).ShownTo(50).Default(1);
    LengthScale    = Slider   ("Length scale",    "LSca").From(0.1).ShownTo(10).Default(1);
    ThresholdInput = Slider   ("Threshold",       "Thre").From(0.5).ShownTo(40).Default(2);
    Center         = PointIn  ("Center",          "Cent", CrossHairControl).Default(0.5, 0.5);
    Width          = Slider   ("Width",           "Widt").From(0).ShownTo(1).Default(0.95);
    Height         = Slider   ("Height",          "Heig").From(0).ShownTo(1).Default(0.95);
    Region         = Rectangle("Bounding region", "Boxx", Center, Height, Width);
    ImageInput     = ImageIn  ("First input").With(Tag10030005(-1)).With(Tag10030011(2));
    OutputImage    = ImageOut ("Output image");
    EndConstruction(archive);
  }

  // Asks for the whole frame at or below the request's time (sample 0) and
  // the frame after it (sample 1).
  void CheckRequest(Request* request) override {
    FrameOperator::CheckRequest(request);
    if (request->SampleState != -1) return;
    const double t = std::floor(request->GetInputTime(ImageInput, 0));
    request->SetInputTime(ImageInput, t, 0);
    request->SetInputTime(ImageInput, t + 1, 1);
  }

  void Process(Request* request) override;

 private:
  struct RenderParams {
    const Image* current;  // frame t
    const Image* next;     // frame t+1
    Image* output;
    whisk::FlowBox box;
    float threshold;
    whisk::SmearSettings smear;
  };

  // False when the render was aborted.
  bool Render(const RenderParams& p);

  Input* StepsInput;
  Input* StartWeight;
  Input* EndWeight;
  Input* LengthScale;
  Input* ThresholdInput;
  Input* Center;
  Input* Width;
  Input* Height;
  Input* Region;
  Input* ImageInput;
  Output* OutputImage;
};

Image* SampleImage(Request* request, Input* input, int sample) {
  Parameter* value = request->GetInputData(input, sample);
  return value && value->Type() == ImageType ? static_cast<Image*>(value) : nullptr;
}

void CopyPicture(const Image& from, Image& to) { std::memcpy(to.Bytes(), from.Bytes(), to.ByteCount()); }

// A box edge in pixels: trunc(extent x (centre + half)), held to an int.
int BoxEdge(int extent, float centre, float half) { return fx::TruncToInt(extent * (centre + half)); }

void WhiskPlugIn::Process(Request* request) {
  Image* current = SampleImage(request, ImageInput, 0);
  if (!current) return;
  Image* next = SampleImage(request, ImageInput, 1);
  Image* output = NewImage(request, current);
  if (!next) {
    // No frame after this one: it stands still.
    CopyPicture(*current, *output);
    return HandOver(request, OutputImage, output);
  }
  if (fx::ShowSizeMismatch(*output, *current, {next})) return HandOver(request, OutputImage, output);

  const int w = current->Width, h = current->Height;
  RenderParams p{};
  p.current = current;
  p.next = next;
  p.output = output;
  p.smear.steps = std::clamp(fx::TruncOf(request, StepsInput), 2, whisk::kMaxSteps);
  p.smear.start_weight = fx::ToFloat(fx::NumberOf(request, StartWeight));
  p.smear.end_weight = fx::ToFloat(fx::NumberOf(request, EndWeight));
  const float length = fx::ToFloat(fx::NumberOf(request, LengthScale));
  p.smear.length_scale = std::isnan(length) ? 0.1f : length;
  p.threshold = fx::ToFloat(fx::NumberOf(request, ThresholdInput));
  const auto [cx, cy] = fx::PointOf(request, Center);
  const float half_w = fx::ToFloat(fx::NumberOf(request, Width)) * 0.5f;
  const float half_h = fx::ToFloat(fx::NumberOf(request, Height)) * 0.5f;
  p.box = {BoxEdge(w, cx, -half_w), BoxEdge(w, cx, half_w), BoxEdge(h, cy, -half_h), BoxEdge(h, cy, half_h)};
  HandOver(request, OutputImage, output, Render(p));
}

bool WhiskPlugIn::Render(const RenderParams& p) {
  const whisk::AbortTest aborted = [this] { return Aborted(); };
  const std::unique_ptr<whisk::FlowField> flow = whisk::EstimateFlow(*p.next, *p.current, p.box, p.threshold, aborted);
  if (flow && whisk::SmearAlongFlow(*p.output, *p.next, *p.current, *flow, p.smear, aborted)) return true;
  if (Aborted()) return false;
  // No field (memory ran out): the picture as if nothing moved.
  CopyPicture(*p.next, *p.output);
  return true;
}

}  // namespace

FX_REGISTER_OPERATOR(WhiskPlugIn);
