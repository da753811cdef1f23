// Ripple: the input seen through an egg-crate water surface, a sine across
// the width times a sine down the height, each with its own amplitude,
// frequency and phase.
#include "frame/registration.h"
#include "nature/ripple/ripple_waves.h"
#include "shared/refraction/lit_surface.h"

namespace {

using fx::RippleParams;

// BuildParams turns the controls into a RippleParams block, PrepareSurface adds the sine tables to
// it, and HeightRow then only reads it. Inputs assigned in the constructor but not declared below,
// such as LightRed or FillOption, are inherited members.
class RipplePlugIn final : public fx::LitSurfaceOperator<RippleParams> {
 public:
  RipplePlugIn(Registry* registry, CArchive* archive, TagList* tags) : LitSurfaceOperator(registry, archive, tags) {
    // ShownTo gives the slider's range, not a high limit as Allowed does for the colours, so the
    // arithmetic must not count on values of at most 100.
    XAmplitude          = Slider  ("X amplitude",          "XAmp").From(0).ShownTo(100).Default(20);
    YAmplitude          = Slider  ("Y amplitude",          "YAmp").From(0).ShownTo(100).Default(20);
    XFrequency          = Slider  ("X frequency",          "XFre").From(0).ShownTo(100).Default(4);
    YFrequency          = Slider  ("Y frequency",          "YFre").From(0).ShownTo(100).Default(4);
    XPhase              = Slider  ("X phase",              "XOff").From(0).ShownTo(100).Default(0);
    YPhase              = Slider  ("Y phase",              "YOff").From(0).ShownTo(100).Default(0);
    LightRed            = Colour  ("Red",                  "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen          = Colour  ("Green",                "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue           = Colour  ("Blue",                 "Blue", 1, 2).Allowed(0, 1).Default(1);
    LightBrightness     = Slider  ("Light brightness",     "Brig").From(0).ShownTo(200).Default(0);
    LightPosition       = PointIn ("Light position",       0x746E65C3, CrossHairControl).Default(0.5, 0.5);
    LightZ              = Slider  ("3D light Z position",  "LigZ").From(0).ShownTo(1).Default(0.05);
    Glossiness          = Slider  ("Light glossiness",     "Glos").From(1).ShownTo(1000).Default(45);
    Contrast            = Slider  ("Light contrast",       "Cont").From(0).ShownTo(100).Default(100);
    ChromaticAberration = Slider  ("Chromatic aberration", "Chro").From(0).ShownTo(100).Default(0);
    UseMatte            = CheckBox("Use matte",            "UseM").With(Tag10000006(2));
    InvertMatte         = CheckBox("Invert matte",         "RevM").With(Tag10000006(2));
    // An entry's position is its value, 2 for Wrap, so reordering the list changes what a given
    // number selects.
    FillOption          = Combo   ("Image fill option",    "Fill", {"Duplicate edges", "Black", "Wrap"});
    InputImage          = ImageIn ("Input");
    SecondImage         = ImageIn ("Matte(optional)").Optional();
    OutputImage         = ImageOut("Output");
    EndConstruction(archive);
  }

 private:
  void BuildParams(Request* request, RippleParams& p, const Image* matte) override;
  fx::SurfacePrep PrepareSurface(RippleParams& p, fx::RefractionBuffers&) override;
  // Writes p.width floats to heights for row i, and needs the tables in p to be built already.
  void HeightRow(const RippleParams& p, const fx::RefractionBuffers&, int i, float* heights) const override {
    fx::RippleHeightRow(p, i, heights);
  }

  Input* XAmplitude;
  Input* YAmplitude;
  Input* XFrequency;
  Input* YFrequency;
  Input* XPhase;
  Input* YPhase;
  Input* UseMatte;
  Input* InvertMatte;
};

void RipplePlugIn::BuildParams(Request* request, RippleParams& p, const Image* matte) {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  p.matte = matte;
  p.fill_mode = fx::FillModeOf(request, FillOption);
  p.use_matte = fx::RoundedOf(request, UseMatte);
  p.invert_matte = fx::RoundedOf(request, InvertMatte);
  p.index = 1.45f;
  // Percent to fraction: 20 and 20 become 0.2 each, and the height swings 0.25 * 0.2 * 0.2 = 0.01
  // either side of 0.5. Because the sines are multiplied, one amplitude of 0 flattens the whole
  // surface.
  p.ax = number(XAmplitude) * 0.01f;
  p.ay = number(YAmplitude) * 0.01f;
  // Taken unscaled, as the number of periods between the first and last column or row: 4 gives
  // four ripples whatever the image size.
  p.fx = number(XFrequency);
  p.fy = number(YFrequency);
  // Hundredths of a period: 25 becomes 0.25, which starts the sine at its crest, and 100 is the
  // same as 0.
  p.px = number(XPhase) * 0.01f;
  p.py = number(YPhase) * 0.01f;
}

// The two tables, once the size is known; without them nothing can be
// rendered, and the input is passed through as when the renderer's own
// buffers run out.
fx::SurfacePrep RipplePlugIn::PrepareSurface(RippleParams& p, fx::RefractionBuffers&) {
  // The tables are stored in p, which is why it is not const here. kOutputDone may only be
  // returned once PassThrough has filled the output, since no passes follow it.
  if (fx::BuildRippleTables(p)) return fx::SurfacePrep::kRunPasses;
  fx::PassThrough(p);
  return fx::SurfacePrep::kOutputDone;
}

}  // namespace

FX_REGISTER_OPERATOR(RipplePlugIn);
