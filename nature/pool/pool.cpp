// Pool: the input seen through circular water waves about a centre point:
// rings ("Pond"), spokes ("Swirl"), rings crowding towards the centre
// ("Central") or spiral arms ("Twirl + Tightness"). The waves keep their
// full height within a quarter of "Radius" of the centre and fade smoothly
// to flat water at 2.1 times that.
#include <algorithm>
#include <tuple>

#include "frame/registration.h"
#include "nature/pool/pool_waves.h"

namespace {

using fx::PoolParams;

// Declares the panel and turns each request's control values into PoolParams; the heights come
// from fx::PoolHeightRow. The light, fill, aberration and image controls assigned in the
// constructor are members of the base class, so only the controls this class reads itself are
// declared below.
class PoolPlugIn final : public fx::LitSurfaceOperator<PoolParams> {
 public:
  PoolPlugIn(Registry* registry, CArchive* archive, TagList* tags) : LitSurfaceOperator(registry, archive, tags) {
    Center              = PointIn ("Center",               "Cent", CrossHairControl).Default(0.5, 0.5);
    // Circle takes the Center pointer, so Center has to be created first.
    Radius              = Slider  ("Radius",               "Radi").From(0).ShownTo(4).Default(1).Circle(Center);
    Frequency           = Slider  ("Frequency",            "Freq").From(0.01).ShownTo(100).Default(8);
    Phase               = Slider  ("Phase",                "Phas").From(0).ShownTo(100).Default(1);
    WaveHeight          = Slider  ("Height",               "Heig").From(0).ShownTo(10).Default(1);
    Tightness           = Slider  ("Tightness",            "Tigh").From(-20).ShownTo(20).Default(4);
    LightRed            = Colour  ("Red",                  "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen          = Colour  ("Green",                "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue           = Colour  ("Blue",                 "Blue", 1, 2).Allowed(0, 1).Default(1);
    LightBrightness     = Slider  ("Light brightness",     "Brig").From(0).ShownTo(200).Default(0);
    // The id is "Cent" with bit 7 of its first byte set, which keeps it distinct from the id of
    // "Center".
    LightPosition       = PointIn ("Light position",       0x746E65C3, CrossHairControl).Default(0.9, 0.1);
    LightZ              = Slider  ("3D light Z position",  "LigZ").From(0).ShownTo(1).Default(0.05);
    Glossiness          = Slider  ("Glossiness",           "Glos").From(1).ShownTo(1000).Default(45);
    Contrast            = Slider  ("Contrast",             "Cont").From(0).ShownTo(100).Default(100);
    ChromaticAberration = Slider  ("Chromatic aberration", "Chro").From(0).ShownTo(100).Default(0);
    UseMatte            = CheckBox("Use matte",            "UseM").With(Tag10000006(2));
    InvertMatte         = CheckBox("Invert matte",         "RevM").With(Tag10000006(2));
    FillOption          = Combo   ("Image fill option",    "Fill", {"Duplicate edges", "Black", "Wrap"});
    // The entries stand in the order of PoolStyle, because BuildParams stores the chosen index as
    // the style.
    StyleOption         = Combo   ("Style option",         "Styl", {"Pond", "Swirl", "Central", "Twirl + Tightness"});
    InputImage          = ImageIn ("Input");
    SecondImage         = ImageIn ("Matte(optional)").Optional();
    OutputImage         = ImageOut("Output");
    EndConstruction(archive);
  }

 private:
  void BuildParams(Request* request, PoolParams& p, const Image* matte) override;
  // The buffers go unused: a row depends on the parameters alone, so rows can be computed in any
  // order.
  void HeightRow(const PoolParams& p, const fx::RefractionBuffers&, int i, float* heights) const override {
    fx::PoolHeightRow(p, i, heights);
  }

  Input* Center;
  Input* Radius;
  Input* Frequency;
  Input* Phase;
  Input* WaveHeight;
  Input* Tightness;
  Input* UseMatte;
  Input* InvertMatte;
  Input* StyleOption;
  // Kept in the operator because PoolParams holds only a pointer to it, which HeightRow follows
  // after BuildParams has returned.
  fx::HalfSineTable table_{};
};

// Needs p.source already set, since the pixel aspect is read from it.
void PoolPlugIn::BuildParams(Request* request, PoolParams& p, const Image* matte) {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  fx::FillHalfSineTable(table_);
  p.matte = matte;
  p.fill_mode = fx::FillModeOf(request, FillOption);
  p.use_matte = fx::RoundedOf(request, UseMatte);
  p.invert_matte = fx::RoundedOf(request, InvertMatte);
  p.index = 1.45f;
  // Style 7 renders as 3 and -1 as 0; unclamped, -1 would reach the default case of the switch and
  // draw the twirl.
  p.style = std::clamp(fx::RoundedOf(request, StyleOption), 0, 3);
  std::tie(p.cx, p.cy) = fx::PointOf(request, Center);
  // "Radius" 1 gives 0.25 image widths of full waves, fading out at 0.525.
  p.r0 = number(Radius) * 0.25f;
  // PoolHeightRow divides by r0, and a zero would give 0 / 0 at a pixel exactly on the centre.
  if (!(p.r0 >= 1e-5f)) p.r0 = 1e-5f;  // NaN too
  p.frequency = number(Frequency);
  p.phase = number(Phase);
  p.wave_height = number(WaveHeight);
  p.tightness = number(Tightness);
  p.aspect = p.source->Aspect;
  p.table = &table_;
}

}  // namespace

FX_REGISTER_OPERATOR(PoolPlugIn);
