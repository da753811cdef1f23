// Waft: the colours of an image flow along the edges of a control image. A
// flow field is made from the control's gradients (or their tangents),
// smoothed, normalised and optionally stirred by swirl noise; the image's
// colour, held as colour mass, is carried along it by bilinear forward
// splatting in sub-steps of at most a pixel, and shown over black or over a
// background image. The colour mass and the field live in the operator:
// every Process moves the colours one frame on, whatever the request time.
//
// Calling thread: the reset of the colour mass, the field and the splat.
// Row bands: the clear of the accumulation planes (pass 1), their
// normalisation back into the colour mass (pass 2) and the output (pass 3).
// A reset or a field is made into spare planes and replaces the kept ones
// only when it is complete; the advection tests the abort flag only between
// sub-steps, so the kept planes always hold whole sub-steps.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "disintegration/waft/colour_mass.h"
#include "disintegration/waft/flow_field.h"
#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "shared/gradient_noise/gradient_noise.h"
#include "shared/particles/particle_drawing.h"

namespace {

class WaftPlugIn final : public fx::FrameOperator {
 public:
  WaftPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    RestartButton    = Button  ("Restart flow",             "Rese");
    FlowMode         = Combo   ("Flow",                     "Fiel", {"Generate flow once",
                                                                      "Generate flow for each frame"});
    BackgroundMode   = Combo   ("Background",               "Comp", {"Black background",
                                                                      "Reveal background image"});
    FlowStyle        = Combo   ("Flow style",               "Dens", {"Thin lines", "Stretch the lines"});
    FrontThin        = Slider  ("Front thin",               "Over").From(0).ShownTo(100).Default(0);
    FlowTreatment    = Combo   ("Flow treatment",           "Oplu", {"Opaque", "Luminous"});
    EdgeTreatment    = Combo   ("Edge treatment",           "Wrap", {"Wrap edges", "Black edges"});
    FlowRate         = Slider  ("Flow rate",                "Maxv").From(0).ShownTo(5).Default(1);
    Smoothing        = Slider  ("Smoothing",                "Smoo").From(1).ShownTo(50).Default(5);
    Passes           = Slider  ("Average number of passes", "Spas").From(0).ShownTo(10).Default(1);
    FlowDirection    = Combo   ("Flow direction",           "Grad", {"Use image gradients", "Use image tangents"});
    Normalisation    = Combo   ("Normalisation",            "Norm", {"Magnitude + direction", "Direction only"});
    MotionDirection  = Combo   ("Motion direction",         "Revv", {"Forward motion", "Reverse motion"});
    SwirlDensity     = Slider  ("Swirl density",            "Swir").From(0).ShownTo(100).Default(0);
    SwirlMagnitude   = Slider  ("Swirl magnitude",          "SwAm").From(0).ShownTo(100).Default(1);
    InputImage       = ImageIn ("Input");
    ControlImage     = ImageIn ("Control(optional)").Optional();
    BackgroundImage  = ImageIn ("Background(optional)").Optional();
    OutputImage      = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &WaftPlugIn::ClearMassRows, &WaftPlugIn::NormaliseRows, &WaftPlugIn::OutputRows);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request, combos as their entries.
  struct Controls {
    bool flow_each_frame, reveal_background;
    fx::FlowStyle style;
    float front_thin;
    fx::FlowTreatment treatment;
    bool wrap;
    float flow_rate;
    fx::FlowFieldParams field;
  };
  // What the bands work on, for one render.
  struct PassParams {
    int width, height;
    fx::ColourMass planes;       // the kept colour mass
    fx::ColourMass accumulated;  // the per-render planes
    fx::FlowStyle style;
    // "Stretch the lines": what each band's leading empty pixels take.
    const fx::MassPixel* carries;
    float k;  // 1 - front-thin factor
    fx::FlowTreatment treatment;
    fx::AccumulationBuffer* layer;
    const Image* background;  // laid under the layer, or null
    Image* output;
  };
  // The six planes kept between requests.
  struct KeptPlanes {
    fx::FloatPlane flow_x, flow_y;
    fx::MassPlanes colour;
  };

  Controls ReadControls(Request* request, int width, int height) const;
  bool Render(Request* request, const Controls& c, const Image& input, const Image& control,
              const Image* background, Image& output);
  bool StartOrRestart(const Controls& c, const Image& input, const Image& control, fx::MassPlanes& spare);
  bool BuildField(const Controls& c, const Image& control, fx::FloatPlane& x, fx::FloatPlane& y,
                  fx::FloatPlane& spare_x, fx::FloatPlane& spare_y);
  bool AdvectFlow(Request* request, const Controls& c, PassParams& p, float step);
  void ClearMassRows(const PassParams& p, long k);
  void NormaliseRows(const PassParams& p, long k);
  void OutputRows(const PassParams& p, long k);
  fx::AbortTest RowAbort() {
    return [this] { return Aborted(); };
  }

  Input* RestartButton;
  Input* FlowMode;
  Input* BackgroundMode;
  Input* FlowStyle;
  Input* FrontThin;
  Input* FlowTreatment;
  Input* EdgeTreatment;
  Input* FlowRate;
  Input* Smoothing;
  Input* Passes;
  Input* FlowDirection;
  Input* Normalisation;
  Input* MotionDirection;
  Input* SwirlDensity;
  Input* SwirlMagnitude;
  Input* InputImage;
  Input* ControlImage;
  Input* BackgroundImage;
  Output* OutputImage;

  fx::ButtonFlag RestartFlag;
  static constexpr fx::Reaction<WaftPlugIn> kReactions[] = {
      {.input = &WaftPlugIn::RestartButton, .flag = &WaftPlugIn::RestartFlag}};

  bool first_render_ = true;
  int last_width_ = -1;
  int last_height_ = -1;
  KeptPlanes kept_;
  fx::GradientNoise noise_;
  std::array<fx::MassPixel, fx::kMaxBands> carries_{};
  const PassParams* Params = nullptr;
};

// A combo's entry: trunc(value + 0.5), any entry but the first counting as
// the second.
bool SecondEntry(double value) { return fx::TruncToInt(value + 0.5) != 0; }

WaftPlugIn::Controls WaftPlugIn::ReadControls(Request* request, int width, int height) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto entry = [request](Input* in) { return SecondEntry(fx::NumberOf(request, in)); };
  const auto rounded = [request](Input* in, int low, int high) {
    return std::clamp(fx::TruncToInt(fx::NumberOf(request, in) + 0.5), low, high);
  };
  Controls c{};
  c.flow_each_frame = entry(FlowMode);
  c.reveal_background = entry(BackgroundMode);
  c.style = entry(FlowStyle) ? fx::kStretchLines : fx::kThinLines;
  c.front_thin = number(FrontThin);
  c.treatment = entry(FlowTreatment) ? fx::kLuminous : fx::kOpaque;
  c.wrap = !entry(EdgeTreatment);
  c.flow_rate = number(FlowRate);
  // A radius beyond the picture reads the same edge pixels as one at it.
  c.field.radius = rounded(Smoothing, 0, std::max(width, height));
  c.field.passes = rounded(Passes, 0, fx::kMaxSmoothingPasses);
  c.field.tangents = entry(FlowDirection);
  c.field.unit_vectors = !entry(Normalisation);
  c.field.reverse = entry(MotionDirection);
  c.field.swirl_density = number(SwirlDensity);
  c.field.swirl_magnitude = number(SwirlMagnitude);
  return c;
}

void WaftPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* control = fx::ImageOf(request, ControlImage);
  const Image* background = fx::ImageOf(request, BackgroundImage);
  Image* output = NewImage(request, input);
  if (fx::ShowSizeMismatch(*output, *input, {control, background})) return HandOver(request, OutputImage, output);
  const Controls c = ReadControls(request, input->Width, input->Height);
  const bool done = Render(request, c, *input, control ? *control : *input, background, *output);
  HandOver(request, OutputImage, output, done);
}

// False when nothing is to be handed over: aborted, or out of memory (the
// state and the flags then stay as they were).
bool WaftPlugIn::Render(Request* request, const Controls& c, const Image& input, const Image& control,
                        const Image* background, Image& output) {
  const int w = input.Width, h = input.Height;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  fx::MassPlanes accumulated;
  fx::AccumulationBuffer layer;
  if (!accumulated.Allocate(pixels) || !layer.Allocate(w, h)) return false;
  if (!StartOrRestart(c, input, control, accumulated)) return false;

  PassParams p{};
  p.width = w;
  p.height = h;
  p.planes = fx::ColourMass::Of(kept_.colour);
  p.accumulated = fx::ColourMass::Of(accumulated);
  p.style = c.style;
  p.carries = carries_.data();
  const float front_thin_factor = fx::ToFloat(c.front_thin * 0.01);
  p.k = 1 - front_thin_factor;
  p.treatment = c.treatment;
  p.layer = &layer;
  p.background = c.reveal_background ? background : nullptr;
  p.output = &output;
  SetUpBands(w, h);
  Params = &p;
  const float step = fx::ToFloat(w * 0.001388888888888889 * c.flow_rate);
  bool done = AdvectFlow(request, c, p, step);
  if (done) {
    Phase = 3;
    DoMultiProcess(request, ThreadCount);
  }
  Params = nullptr;
  if (!done || AbortFlag.load(std::memory_order_relaxed) != 0) return false;
  // The field of the next request, from this request's control; the
  // accumulation planes are free again.
  if (c.flow_each_frame && BuildField(c, control, accumulated.red, accumulated.green, accumulated.blue,
                                      accumulated.mass)) {
    std::swap(kept_.flow_x, accumulated.red);
    std::swap(kept_.flow_y, accumulated.green);
  }
  return AbortFlag.load(std::memory_order_relaxed) == 0;
}

// On the first render and after a change of size: the noise seeded, six
// new planes with the reset colour mass and the field, kept in place of the
// old ones once complete. After a restart: the reset colour mass, then the
// field, each made in the spare planes and swapped in when complete. The
// flags and the size are consumed only when all of it is done.
bool WaftPlugIn::StartOrRestart(const Controls& c, const Image& input, const Image& control, fx::MassPlanes& spare) {
  const int w = input.Width, h = input.Height;
  if (first_render_ || w != last_width_ || h != last_height_) {
    noise_.SeedGradients(665);
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    KeptPlanes fresh{fx::NewPlane(pixels), fx::NewPlane(pixels), {}};
    if (!fresh.flow_x || !fresh.flow_y || !fresh.colour.Allocate(pixels)) return false;
    if (!fx::ResetColourMass(input, fx::ColourMass::Of(fresh.colour), RowAbort()) ||
        !BuildField(c, control, fresh.flow_x, fresh.flow_y, spare.red, spare.green)) {
      return false;
    }
    kept_ = std::move(fresh);
    last_width_ = w;
    last_height_ = h;
    first_render_ = false;
  }
  if (RestartFlag.Raised()) {
    if (!fx::ResetColourMass(input, fx::ColourMass::Of(spare), RowAbort())) return false;
    std::swap(kept_.colour, spare);
    if (!BuildField(c, control, spare.red, spare.green, spare.blue, spare.mass)) return false;
    std::swap(kept_.flow_x, spare.red);
    std::swap(kept_.flow_y, spare.green);
    RestartFlag.Clear();
  }
  return true;
}

bool WaftPlugIn::BuildField(const Controls& c, const Image& control, fx::FloatPlane& x, fx::FloatPlane& y,
                            fx::FloatPlane& spare_x, fx::FloatPlane& spare_y) {
  return fx::BuildFlowField(control, c.field, noise_, x, y, spare_x, spare_y, RowAbort());
}

// The frame's sub-steps, each a clear over the bands, the splat on this
// thread and the normalisation over the bands. The abort flag is tested
// before each sub-step only. False when aborted.
bool WaftPlugIn::AdvectFlow(Request* request, const Controls& c, PassParams& p, float step) {
  const fx::SubSteps steps = fx::SplitStep(step);
  const int count = steps.whole + (steps.last > 0 ? 1 : 0);
  for (int n = 0; n < count; ++n) {
    if (Aborted()) return false;
    const float s = n < steps.whole ? 1.0f : steps.last;
    Phase = 1;
    DoMultiProcess(request, ThreadCount);
    fx::AdvectMass(p.planes, kept_.flow_x.get(), kept_.flow_y.get(), p.width, p.height, s, c.wrap, c.style,
                   p.accumulated);
    if (c.style == fx::kStretchLines) {
      // Each band's carry: the last pixel with mass before its first row.
      std::size_t searched = 0;
      fx::MassPixel carry{};
      for (int k = 0; k < ThreadCount; ++k) {
        const std::size_t start = static_cast<std::size_t>(BandRows(k).begin) * static_cast<std::size_t>(p.width);
        carry = fx::StretchCarry(p.accumulated, searched, start, carry);
        searched = start;
        carries_[k] = carry;
      }
    }
    Phase = 2;
    DoMultiProcess(request, ThreadCount);
  }
  return true;
}

// Pass 1: the band's rows of the accumulation planes cleared.
void WaftPlugIn::ClearMassRows(const PassParams& p, long k) {
  const fx::Band rows = BandRows(k);
  if (rows.end <= rows.begin) return;
  const std::size_t begin = static_cast<std::size_t>(rows.begin) * static_cast<std::size_t>(p.width);
  const std::size_t count = static_cast<std::size_t>(rows.end - rows.begin) * static_cast<std::size_t>(p.width);
  for (float* plane : {p.accumulated.red, p.accumulated.green, p.accumulated.blue, p.accumulated.mass}) {
    std::fill_n(plane + begin, count, 0.0f);
  }
}

// Pass 2: the band's rows of the accumulated planes back into the colour
// mass.
void WaftPlugIn::NormaliseRows(const PassParams& p, long k) {
  fx::NormaliseMassRows(p.accumulated, p.planes, p.width, BandRows(k), p.style, p.carries[k]);
}

// Pass 3: the band's rows of the layer, then laid over the background or
// copied into the output.
void WaftPlugIn::OutputRows(const PassParams& p, long k) {
  const fx::Band rows = BandRows(k);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (Aborted()) return;
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width);
    for (int x = 0; x < p.width; ++x) {
      const std::size_t n = row + static_cast<std::size_t>(x);
      fx::LayerPixel(p.planes.red[n], p.planes.green[n], p.planes.blue[n], p.planes.mass[n], p.k, p.treatment,
                     p.layer->Pixel(x, y));
    }
    if (p.background) {
      fx::CompositeLayerRow(*p.output, *p.layer, *p.background, y);
      continue;
    }
    const std::uint8_t* l = p.layer->Pixel(0, y);
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < p.width; ++x, l += 4, out += 4) {
      out[0] = l[fx::kLayerBlue];
      out[1] = l[fx::kLayerGreen];
      out[2] = l[fx::kLayerRed];
      out[3] = l[fx::kLayerAlpha];
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(WaftPlugIn);
