// Glass: the input seen through a sheet of glass whose thickness follows
// the luminance of the "Control" image: dark areas at the "Black height",
// bright ones higher by the difference of the two heights. "Smoothing"
// takes the normals from heights further apart.
#include <algorithm>

#include "frame/registration.h"
#include "nature/glass/glass_sheet.h"
#include "shared/refraction/lit_surface.h"

namespace {

using fx::GlassParams;

class GlassPlugIn final : public fx::LitSurfaceOperator<GlassParams> {
 public:
  GlassPlugIn(Registry* registry, CArchive* archive, TagList* tags) : LitSurfaceOperator(registry, archive, tags) {
    BlackHeight         = Slider  ("Black height",         "Blac").From(0).ShownTo(1).Default(0.01);
    WhiteHeight         = Slider  ("White height",         "Whit").From(0).ShownTo(1).Default(0.02);
    Index               = Slider  ("Index",                "Inde").From(1).ShownTo(10).Default(1.4);
    Smoothing           = Slider  ("Smoothing",            "Smoo").From(0).ShownTo(30).Default(0);
    ChromaticAberration = Slider  ("Chromatic aberration", "Chro").From(0).ShownTo(100).Default(0);
    LightRed            = Colour  ("Red",                  "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen          = Colour  ("Green",                "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue           = Colour  ("Blue",                 "Blue", 1, 2).Allowed(0, 1).Default(1);
    LightBrightness     = Slider  ("Light brightness",     "Brig").From(0).ShownTo(200).Default(0);
    LightPosition       = PointIn ("Light position",       0x746E65C3, CrossHairControl).Default(0.5, 0.5);
    LightZ              = Slider  ("3D light Z position",  "LigZ").From(0).ShownTo(1).Default(0.05);
    Glossiness          = Slider  ("Light glossiness",     "Glos").From(1).ShownTo(1000).Default(45);
    Contrast            = Slider  ("Light contrast",       "Cont").From(0).ShownTo(100).Default(100);
    FillOption          = Combo   ("Image fill option",    "Fill", {"Duplicate edges", "Black", "Wrap"});
    InvertMap           = CheckBox("Invert map",           "InvM");
    InputImage          = ImageIn ("Input");
    SecondImage         = ImageIn ("Control");
    OutputImage         = ImageOut("Output");
    EndConstruction(archive);
  }

 private:
  void BuildParams(Request* request, GlassParams& p, const Image* control) override;
  // Rows 0..H-2 from the control image in the bands; row H-1 is a copy of
  // row H-2, made on the calling thread once every band is done, since the
  // two rows can lie in different bands.
  void HeightRow(const GlassParams& p, const fx::RefractionBuffers&, int i, float* heights) const override {
    if (i < p.height - 1) fx::GlassHeightRow(p, i, heights);
  }
  void FinishSurface(const GlassParams& p, fx::RefractionBuffers& b) override {
    const float* above = b.Heights(p.height - 2);
    std::copy(above, above + p.width, b.Heights(p.height - 1));
  }

  Input* BlackHeight;
  Input* WhiteHeight;
  Input* Index;
  Input* Smoothing;
  Input* InvertMap;
};

void GlassPlugIn::BuildParams(Request* request, GlassParams& p, const Image* control) {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  p.control = control;
  p.fill_mode = fx::RoundedOf(request, FillOption);  // rounded only: the renderer duplicates edges beyond "Wrap"
  p.index = number(Index);
  p.smoothing = fx::RoundedOf(request, Smoothing);
  p.highlight_threshold = 1e-10f;
  p.black = number(BlackHeight) * 10;
  p.white = number(WhiteHeight) * 10;
  p.invert_map = fx::RoundedOf(request, InvertMap);
}

}  // namespace

FX_REGISTER_OPERATOR(GlassPlugIn);
