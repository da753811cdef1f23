// Puddle: rain falling on water. Every render lands a batch of raindrops at
// random places; each drop sends out a ring that widens and fades, the rings
// are summed into a height field, and the input is seen through that water
// by the refraction renderer, optionally lit by a point light. The drops
// live in the operator from render to render; "Output map" shows the height
// field as grey instead.
#include <algorithm>
#include <functional>
#include <utility>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "host/crt.h"
#include "nature/puddle/raindrops.h"
#include "shared/refraction/refraction.h"

namespace {

// What a render of the puddle reads besides the renderer's fields.
struct PuddleParams : fx::RefractionParams {
  int frame = 0;
  fx::RainSettings rain;
  fx::FieldShape field;
  float wave_scale = 0;
  int preroll_from = 0;
  bool output_map = false;
};

class PuddlePlugIn final : public fx::RefractionOperator<PuddleParams> {
 public:
  PuddlePlugIn(Registry* registry, CArchive* archive, TagList* tags) : RefractionOperator(registry, archive, tags) {
    RestartButton  = Button  ("Restart rain",         "Star");
    PrerollButton  = Button  ("Preroll raindrops",    "Rest");
    PrerollFrom    = Slider  ("Preroll from:",        "From").From(-1000).ShownTo(1000).Default(-15);
    Frequency      = Slider  ("Rain frequency",       "Freq").From(0).ShownTo(100).Default(14);
    Impact         = Slider  ("Rain impact",          "Impa").From(0).ShownTo(10).Default(1);
    Radius         = Slider  ("Puddle radius",        "Radi").From(0).ShownTo(1000).Default(15);
    Endurance      = Slider  ("Puddle endurance",     "Endu").From(1).ShownTo(1000).Default(25);
    WaveHeight     = Slider  ("Wave height",          "Wave").From(0).ShownTo(100).Default(1);
    Index          = Slider  ("Refractive index",     "Refr").From(-10).ShownTo(10).Default(1.2);
    Aberration     = Slider  ("Chromatic aberration", "Chro").From(0).ShownTo(100).Default(0);
    LightRed       = Colour  ("Red",                  "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen     = Colour  ("Green",                "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue      = Colour  ("Blue",                 "Blue", 1, 2).Allowed(0, 1).Default(1);
    Brightness     = Slider  ("Light brightness",     "Brig").From(0).ShownTo(200).Default(0);
    LightPosition  = PointIn ("Light position",       0x746E65C3, CrossHairControl).Default(0.5, 0.5);
    LightZ         = Slider  ("3D light Z position",  "LigZ").From(0).ShownTo(1).Default(0.05);
    Gloss          = Slider  ("Light glossiness",     "Glos").From(1).ShownTo(1000).Default(45);
    Contrast       = Slider  ("Light contrast",       "Cont").From(0).ShownTo(100).Default(100);
    OutputMap      = CheckBox("Output map",           "OutM").With(Tag10000006(3));
    UseMatte       = CheckBox("Use matte",            "UseM").With(Tag10000006(3));
    InvertMatte    = CheckBox("Invert matte",         "InvM").With(Tag10000006(3));
    FillMode       = Combo   ("Image fill option",    "Fill", {"Duplicate edges", "Black", "Wrap"});
    Seed           = Slider  ("Seed",                 "Seed").From(0).ShownTo(9999).Default(119);
    InputImage     = ImageIn ("Input");
    MatteImage     = ImageIn ("Matte(optional)").Optional();
    OutputImage    = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request, as floats, in panel order.
  struct Controls {
    float preroll_from, frequency, impact, radius, endurance, wave_height, index, aberration;
    float light_red, light_green, light_blue, brightness;
    std::pair<float, float> light_position;
    float light_z, gloss, contrast, output_map, use_matte, invert_matte, fill_mode, seed;
  };

  Controls ReadControls(Request* request) const;
  fx::RefractionOutcome BuildParams(Request* request, const Controls& c, int frame, const Image& input,
                                    const Image* matte, Image& output);
  fx::SurfacePrep PrepareSurface(PuddleParams& p, fx::RefractionBuffers& b) override;
  void HeightRow(const PuddleParams& p, const fx::RefractionBuffers& b, int i, float* heights) const override;

  Input* RestartButton;
  Input* PrerollButton;
  Input* PrerollFrom;
  Input* Frequency;
  Input* Impact;
  Input* Radius;
  Input* Endurance;
  Input* WaveHeight;
  Input* Index;
  Input* Aberration;
  Input* LightRed;
  Input* LightGreen;
  Input* LightBlue;
  Input* Brightness;
  Input* LightPosition;
  Input* LightZ;
  Input* Gloss;
  Input* Contrast;
  Input* OutputMap;
  Input* UseMatte;
  Input* InvertMatte;
  Input* FillMode;
  Input* Seed;
  Input* InputImage;
  Input* MatteImage;
  Output* OutputImage;

  fx::ButtonFlag RestartFlag;
  fx::ButtonFlag PrerollFlag;
  static constexpr fx::Reaction<PuddlePlugIn> kReactions[] = {
      {.input = &PuddlePlugIn::RestartButton, .flag = &PuddlePlugIn::RestartFlag},
      {.input = &PuddlePlugIn::PrerollButton, .flag = &PuddlePlugIn::PrerollFlag}};

  // The rain, kept from render to render (and freed with the operator).
  fx::DropList drops_;
  // Until the first render, which empties the rain and seeds the generator.
  bool first_call_ = true;
};

void PuddlePlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* matte = fx::ImageOf(request, MatteImage);
  Image* output = NewImage(request, input);
  const int frame = fx::TruncToInt(request->GetInputTime(InputImage, 0));
  const Controls c = ReadControls(request);
  // A mismatched matte leaves the rain as it is.
  if (fx::ShowSizeMismatch(*output, *input, {matte})) return HandOver(request, OutputImage, output);
  const fx::RefractionOutcome outcome = BuildParams(request, c, frame, *input, matte, *output);
  HandOver(request, OutputImage, output, outcome != fx::RefractionOutcome::kStopped);
}

PuddlePlugIn::Controls PuddlePlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  return {.preroll_from = number(PrerollFrom),
          .frequency = number(Frequency),
          .impact = number(Impact),
          .radius = number(Radius),
          .endurance = number(Endurance),
          .wave_height = number(WaveHeight),
          .index = number(Index),
          .aberration = number(Aberration),
          .light_red = number(LightRed),
          .light_green = number(LightGreen),
          .light_blue = number(LightBlue),
          .brightness = number(Brightness),
          .light_position = fx::PointOf(request, LightPosition),
          .light_z = number(LightZ),
          .gloss = number(Gloss),
          .contrast = number(Contrast),
          .output_map = number(OutputMap),
          .use_matte = number(UseMatte),
          .invert_matte = number(InvertMatte),
          .fill_mode = number(FillMode),
          .seed = number(Seed)};
}

int Rounded(float v) { return fx::TruncToInt(static_cast<double>(v) + 0.5); }

fx::RefractionOutcome PuddlePlugIn::BuildParams(Request* request, const Controls& c, int frame, const Image& input,
                                                const Image* matte, Image& output) {
  const int w = input.Width, h = input.Height;
  PuddleParams p;
  p.source = &input;
  p.matte = matte;
  p.output = &output;
  p.fill_mode = Rounded(c.fill_mode);
  p.use_matte = Rounded(c.use_matte);
  p.invert_matte = Rounded(c.invert_matte);
  p.index = c.index;
  p.chroma = fx::ToFloat(c.aberration * 0.04);
  // The highlight multiplier is a whole number: brightness below 50 is off.
  p.highlight = static_cast<float>(fx::TruncToInt(c.brightness * 0.01 + 0.5));
  p.light_red = c.light_red;
  p.light_green = c.light_green;
  p.light_blue = c.light_blue;
  p.gloss = c.gloss;
  p.contrast = fx::ToFloat(c.contrast * 0.01);
  p.light_x = static_cast<float>(w) * c.light_position.first;
  p.light_y = c.light_position.second * static_cast<float>(h);
  p.light_z = static_cast<float>(w) * c.light_z;
  p.raw_heights = true;

  p.frame = frame;
  p.field = {.width = w, .height = h, .aspect = input.Aspect, .impact = c.impact};
  // An endurance below its lower limit (or NaN) would make the decay
  // infinite: it is held to 1.
  const float endurance = c.endurance >= 1 ? c.endurance : 1.0f;
  p.rain = {.frequency = fx::ToFloat(c.frequency * 0.1),
            .radius = fx::ToFloat(c.radius * 0.01),
            .endurance = fx::ToFloat(endurance * 0.04),
            .depth = static_cast<float>(h - 1) * fx::RowStep(w, h, input.Aspect)};
  p.wave_scale = fx::ToFloat(c.wave_height * 0.1);
  p.preroll_from = Rounded(c.preroll_from);
  p.output_map = Rounded(c.output_map) != 0;

  // The seed takes effect at the first render after creation or loading; a
  // restart empties the rain without reseeding.
  if (first_call_) {
    drops_.Clear();
    crt::srand(static_cast<unsigned>(Rounded(c.seed)));
    first_call_ = false;
  }
  if (RestartFlag.Raised()) {
    drops_.Clear();
    RestartFlag.Clear();
  }
  const fx::RefractionOutcome outcome = Render(request, p);
  // Faded drops are freed once the field that found them has been used, in
  // either mode; an aborted preparation keeps them.
  if (outcome == fx::RefractionOutcome::kRendered || outcome == fx::RefractionOutcome::kOutputDone) {
    fx::PurgeDrops(drops_);
  }
  return outcome;
}

// Before pass 1: the preroll when asked for, the drops moved to the frame and
// their height field, in the raw height plane; the height plane holds the
// unsmoothed ring field until pass 1 writes the surface over it.
fx::SurfacePrep PuddlePlugIn::PrepareSurface(PuddleParams& p, fx::RefractionBuffers& b) {
  const std::function<bool()> aborted = [this] { return Aborted(); };
  if (PrerollFlag.Raised()) {
    PrerollFlag.Clear();
    if (!fx::PrerollDrops(drops_, p.rain, p.preroll_from, p.frame, aborted)) return fx::SurfacePrep::kStop;
  }
  if (!fx::AdvanceDrops(drops_, p.rain, p.frame, aborted)) return fx::SurfacePrep::kStop;
  float* field = b.RawHeights(0);
  if (!fx::BuildHeightField(drops_, p.field, b.Heights(0), field, aborted)) return fx::SurfacePrep::kStop;
  if (!p.output_map) return fx::SurfacePrep::kRunPasses;
  return fx::ShowHeightMap(field, *p.output, aborted) ? fx::SurfacePrep::kOutputDone : fx::SurfacePrep::kStop;
}

void PuddlePlugIn::HeightRow(const PuddleParams& p, const fx::RefractionBuffers& b, int i, float* heights) const {
  const float* field = b.RawHeights(i);
  for (int j = 0; j < p.width; ++j) heights[j] = std::clamp(field[j] * p.wave_scale + 0.5f, 0.0f, 1.0f);
}

}  // namespace

FX_REGISTER_OPERATOR(PuddlePlugIn);
