// Pool: the input seen through circular water waves about a centre point:
// rings ("Pond"), spokes ("Swirl"), rings crowding towards the centre
// ("Central") or spiral arms ("Twirl + Tightness"). The waves keep their
// full height within a quarter of "Radius" of the centre and fade smoothly
// to flat water at 2.1 times that.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "frame/registration.h"
#include "shared/refraction/lit_surface.h"

namespace {

enum Style { kPond = 0, kSwirl = 1, kCentral = 2, kTwirl = 3 };

struct PoolParams : fx::RefractionParams {
  int style = kPond;
  float cx = 0.5f, cy = 0.5f;  // the centre, fractions of the image
  float r0 = 1e-5f;            // the radius of full waves, in image widths
  float frequency = 0, phase = 0, wave_height = 0, tightness = 0;
  float aspect = 1;            // pixel height in pixel widths
  const fx::HalfSineTable* table = nullptr;
};

class PoolPlugIn final : public fx::LitSurfaceOperator<PoolParams> {
 public:
  PoolPlugIn(Registry* registry, CArchive* archive, TagList* tags) : LitSurfaceOperator(registry, archive, tags) {
    Center              = PointIn ("Center",               "Cent", CrossHairControl).Default(0.5, 0.5);
    Radius              = Slider  ("Radius",               "Radi").From(0).ShownTo(4).Default(1).Circle(Center);
    Frequency           = Slider  ("Frequency",            "Freq").From(0.01).ShownTo(100).Default(8);
    Phase               = Slider  ("Phase",                "Phas").From(0).ShownTo(100).Default(1);
    WaveHeight          = Slider  ("Height",               "Heig").From(0).ShownTo(10).Default(1);
    Tightness           = Slider  ("Tightness",            "Tigh").From(-20).ShownTo(20).Default(4);
    LightRed            = Colour  ("Red",                  "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen          = Colour  ("Green",                "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue           = Colour  ("Blue",                 "Blue", 1, 2).Allowed(0, 1).Default(1);
    LightBrightness     = Slider  ("Light brightness",     "Brig").From(0).ShownTo(200).Default(0);
    LightPosition       = PointIn ("Light position",       0x746E65C3, CrossHairControl).Default(0.9, 0.1);
    LightZ              = Slider  ("3D light Z position",  "LigZ").From(0).ShownTo(1).Default(0.05);
    Glossiness          = Slider  ("Glossiness",           "Glos").From(1).ShownTo(1000).Default(45);
    Contrast            = Slider  ("Contrast",             "Cont").From(0).ShownTo(100).Default(100);
    ChromaticAberration = Slider  ("Chromatic aberration", "Chro").From(0).ShownTo(100).Default(0);
    UseMatte            = CheckBox("Use matte",            "UseM").With(Tag10000006(2));
    InvertMatte         = CheckBox("Invert matte",         "RevM").With(Tag10000006(2));
    FillOption          = Combo   ("Image fill option",    "Fill", {"Duplicate edges", "Black", "Wrap"});
    StyleOption         = Combo   ("Style option",         "Styl", {"Pond", "Swirl", "Central", "Twirl + Tightness"});
    InputImage          = ImageIn ("Input");
    SecondImage         = ImageIn ("Matte(optional)").Optional();
    OutputImage         = ImageOut("Output");
    EndConstruction(archive);
  }

 private:
  void BuildParams(Request* request, PoolParams& p, const Image* matte) override;
  void HeightRow(const PoolParams& p, const fx::RefractionBuffers&, int i, float* heights) const override;

  Input* Center;
  Input* Radius;
  Input* Frequency;
  Input* Phase;
  Input* WaveHeight;
  Input* Tightness;
  Input* UseMatte;
  Input* InvertMatte;
  Input* StyleOption;
  fx::HalfSineTable table_{};
};

void PoolPlugIn::BuildParams(Request* request, PoolParams& p, const Image* matte) {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  fx::FillHalfSineTable(table_);
  p.matte = matte;
  p.fill_mode = fx::FillModeOf(request, FillOption);
  p.use_matte = fx::RoundedOf(request, UseMatte);
  p.invert_matte = fx::RoundedOf(request, InvertMatte);
  p.index = 1.45f;
  p.style = std::clamp(fx::RoundedOf(request, StyleOption), 0, 3);
  std::tie(p.cx, p.cy) = fx::PointOf(request, Center);
  p.r0 = number(Radius) * 0.25f;
  if (!(p.r0 >= 1e-5f)) p.r0 = 1e-5f;  // NaN too
  p.frequency = number(Frequency);
  p.phase = number(Phase);
  p.wave_height = number(WaveHeight);
  p.tightness = number(Tightness);
  p.aspect = p.source->Aspect;
  p.table = &table_;
}

// Row i of the waves: the phase t of each pixel by style, 0.5 sin(2 pi t)
// from the table, faded by the smooth step of the distance between R0 and
// 2.1 R0.
void PoolPlugIn::HeightRow(const PoolParams& p, const fx::RefractionBuffers&, int i, float* heights) const {
  constexpr float kTwoPi = 6.28318530717958647692f;
  const fx::HalfSineTable& table = *p.table;
  const int row = std::clamp(i, 0, p.height - 1);
  // Distances in image widths; the rings are corrected for the pixel
  // aspect, the turn is taken from the uncorrected offset.
  const float dy = (static_cast<float>(row) * p.inv_height - p.cy) * static_cast<float>(p.height) /
                   static_cast<float>(p.width);
  const int waves = std::max(1, fx::TruncToInt(p.frequency));  // whole waves per turn
  for (int x = 0; x < p.width; ++x) {
    const float dx = static_cast<float>(x) * p.inv_width - p.cx;
    const float ady = p.aspect * dy;
    const float r = std::sqrt(dx * dx + ady * ady);
    float turn = std::atan2(dy, dx);
    if (turn < 0) turn += kTwoPi;
    turn /= kTwoPi;
    float t;
    switch (p.style) {
      case kPond:
        t = r * p.frequency + p.phase;
        break;
      case kSwirl:
        t = static_cast<float>(waves) * turn + p.phase;
        break;
      case kCentral:
        t = p.frequency * r / (2 * r + 1) + p.phase + turn;
        break;
      default:
        t = static_cast<float>(waves) * turn + r * p.tightness + p.phase;
        break;
    }
    // The table's position: the fraction from the unadjusted index (so a
    // negative t extrapolates from the neighbouring step), then the index
    // moved into the table.
    const float u = std::isfinite(t) ? (t - std::trunc(t)) * 1024 : 0.0f;
    int j = static_cast<int>(u);
    const float f = u - static_cast<float>(j);
    j = (j + 1024) & 1023;  // -1024..1024 into the table
    const float wave = table[j] * (1 - f) + table[(j + 1) & 1023] * f;
    const float b = std::clamp((r - p.r0) / (1.1f * p.r0), 0.0f, 1.0f);
    const float k = 1 - b;
    heights[x] = (3 * k * k - 2 * k * k * k) * p.wave_height * wave + 0.5f;
  }
}

}  // namespace

FX_REGISTER_OPERATOR(PoolPlugIn);
