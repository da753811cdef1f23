// Glint: the ghost reflections that a bright light makes in a camera lens.
// Parallel rays run from an aperture polygon at "Source" toward
// "Destination" through one of four built-in lenses; where they meet each
// surface they form one ghost, drawn at twice the resolution with a soft
// falloff, a highlight on the side facing the light and an optional boost
// near its edge, and added to the input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "filters/glint/glint_ghosts.h"
#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "shared/colour_space/colour_space.h"

namespace {

// Process reads the controls once, and Render allocates the light planes, publishes them through
// Params and starts the bands. Each band enters through ProcessChunk, accumulates the ghosts in
// its own rows of the planes and then composites those rows, so bands share the planes without
// locking.
class GlintPlugIn : public fx::FrameOperator {
 public:
  GlintPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Source      = PointIn ("Source",          "Sour", PointControl).Default(0.1, 0.1);
    // Source must already be assigned here, because its pointer is passed on.
    Destination = PointIn ("Destination",     "Dest", PointControl).Default(0.9, 0.9).AttachedTo(Source);
    Radius      = Slider  ("Source radius",   "Radi").From(0.01).ShownTo(2).Default(0.2);
    Sides       = Slider  ("Source sides",    "Side").From(3).ShownTo(80).Default(5);
    MinScale    = Slider  ("Min. scale",      "MinS").From(5).ShownTo(200).Default(20);
    MaxScale    = Slider  ("Max. scale",      "MaxS").From(10).ShownTo(3000).Default(600);
    Brightness  = Slider  ("Brightness",      "Brig").From(10).ShownTo(1000).Default(100);
    Saturation  = Slider  ("Max. saturation", "Satt").From(5).ShownTo(100).Default(50);
    Defocus     = Slider  ("Defocus",         "Defo").From(10).ShownTo(1000).Default(100);
    // The chosen entry goes through SelectLens to become an index into Lenses, so the order of
    // these names matters.
    Lens        = Combo   ("Lens type:",      "Lens", {"Angulon 21mm", "Summicron 35mm", "Summilux 50mm", "Tele-Elmar 135mm"});
    EdgeBoost   = CheckBox("Edge boost",      "Edge").With(Tag10000006(2));
    Override    = CheckBox("Colour override", "Bias").With(Tag10000006(2));
    Start[0]    = Colour  ("Red",             "SRed", 1, 0, "Start color").Allowed(0, 1).Default(1);
    Start[1]    = Colour  ("Green",           "SGre", 1, 1).Allowed(0, 1).Default(1);
    Start[2]    = Colour  ("Blue",            "SBlu", 1, 2).Allowed(0, 1).Default(1);
    End[0]      = Colour  ("Red",             "ERed", 2, 0, "End color").Allowed(0, 1).Default(1);
    End[1]      = Colour  ("Green",           "EGre", 2, 1).Allowed(0, 1).Default(1);
    End[2]      = Colour  ("Blue",            "EBlu", 2, 2).Allowed(0, 1).Default(1);
    ImageInput  = ImageIn ("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
    InitLenses();
  }

  void Process(Request* request) override;
  // Relies on Params being set, which holds only while Render is inside DoMultiProcess.
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &GlintPlugIn::RenderBand); }

 private:
  // What the bands of one render share. It owns neither the images nor the plane buffers, which
  // Render keeps alive until the bands are done; the ghost settings are held by value.
  struct RenderParams {
    const Image* input;
    Image* output;
    const glint::LensPrescription* lens;
    glint::GhostPlanes planes;
    glint::GhostParams ghosts;
  };

  void InitLenses();
  glint::GhostParams ReadParams(Request* request);
  int HueOf(Request* request, const std::array<Input*, 3>& colour);
  // False when the planes could not be made: nothing is rendered.
  bool Render(Request* request, const glint::GhostParams& ghosts, const Image& input, Image& output);
  void RenderBand(const RenderParams& p, long k);
  void CompositeRows(const RenderParams& p, int first, int end);

  Input* Source;
  Input* Destination;
  Input* Radius;
  Input* Sides;
  Input* MinScale;
  Input* MaxScale;
  Input* Brightness;
  Input* Saturation;
  Input* Defocus;
  Input* Lens;
  Input* EdgeBoost;
  Input* Override;
  std::array<Input*, 3> Start;
  std::array<Input*, 3> End;
  Input* ImageInput;
  Output* OutputImage;

  // Filled once in the constructor; rendering only reads it.
  std::array<glint::LensPrescription, glint::kLensCount> Lenses;
  const RenderParams* Params = nullptr;
};

void GlintPlugIn::InitLenses() {
  Lenses = glint::BuiltInLenses();
  // The reference matters: each prescription is normalised in place, before any render can select
  // it.
  for (glint::LensPrescription& lens : Lenses) glint::NormaliseLens(lens);
}

// Keeps only the hue of the picked colour; its saturation and value are dropped.
int GlintPlugIn::HueOf(Request* request, const std::array<Input*, 3>& colour) {
  int level[3];
  // Components are rounded to the nearest level: 0.5 gives 127.5 + 0.5 = 128.
  for (int c = 0; c < 3; ++c) level[c] = fx::TruncToInt(fx::NumberOf(request, colour[c]) * 255 + 0.5);
  int h, s, v;
  fx::RgbToHsv(level[0], level[1], level[2], h, s, v);
  return h;
}

// Converts control values to the units of the ghost code. Points go from 0..1 to -1..1, so the
// default source 0.1 becomes -0.8 and the destination 0.9 becomes 0.8. Sides is rounded before it
// is clamped to 3..80: 5.4 gives 5, and 200 gives 80.
glint::GhostParams GlintPlugIn::ReadParams(Request* request) {
  const auto [sx, sy] = fx::PointOf(request, Source);
  const auto [dx, dy] = fx::PointOf(request, Destination);
  // A percentage becomes a factor: the default Max. scale of 600 gives 6. Source radius is not a
  // percentage and is scaled by 0.1 instead, so 0.2 gives 0.02.
  const auto percent = [&](Input* input) { return fx::ToFloat(fx::NumberOf(request, input) * 0.01); };
  return glint::GhostParams{
      .source_radius = fx::ToFloat(fx::NumberOf(request, Radius) * 0.1),
      .sides = std::clamp(fx::TruncToInt(fx::NumberOf(request, Sides) + 0.5), 3, 80),
      .source_x = 2 * sx - 1,
      .source_y = 2 * sy - 1,
      .dest_x = 2 * dx - 1,
      .dest_y = 2 * dy - 1,
      .min_scale = percent(MinScale),
      .max_scale = percent(MaxScale),
      .brightness = percent(Brightness),
      .defocus = percent(Defocus),
      .saturation = percent(Saturation),
      .start_hue = HueOf(request, Start),
      .end_hue = HueOf(request, End),
      .edge_boost = fx::NumberOf(request, EdgeBoost) > 0.5,
      .colour_override = fx::TruncToInt(fx::NumberOf(request, Override) + 0.5),
  };
}

void GlintPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  const glint::GhostParams ghosts = ReadParams(request);
  const bool rendered = Render(request, ghosts, *input, *output);
  // Reached on failure too, so the new image is always passed on together with the outcome.
  HandOver(request, OutputImage, output, rendered);
}

bool GlintPlugIn::Render(Request* request, const glint::GhostParams& ghosts, const Image& input, Image& output) {
  // Both factors are widened first, so the product is not computed in int.
  const std::size_t size = static_cast<std::size_t>(input.Width) * static_cast<std::size_t>(input.Height);
  // The trailing parentheses zero the plane. That is required, since compositing reads every
  // pixel, including those no ghost touched. A failed allocation yields null instead of throwing,
  // and the planes already made are freed on return.
  const std::unique_ptr<int[]> red(new (std::nothrow) int[size]());
  if (!red) return false;
  const std::unique_ptr<int[]> green(new (std::nothrow) int[size]());
  if (!green) return false;
  const std::unique_ptr<int[]> blue(new (std::nothrow) int[size]());
  if (!blue) return false;
  const RenderParams params{&input, &output, &Lenses[glint::SelectLens(fx::NumberOf(request, Lens))],
                            {input.Width, input.Height, red.get(), green.get(), blue.get()}, ghosts};
  // Points at a local, so it must be set before the bands start and cleared before this function
  // returns. The planes have the same lifetime, which means DoMultiProcess has to wait for its
  // chunks.
  Params = &params;
  SetUpBands(input.Width, input.Height);
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
  return true;
}

// Every band traces every ghost but draws and composites only its own rows.
void GlintPlugIn::RenderBand(const RenderParams& p, long k) {
  // A band can be empty, for instance when there are more bands than rows.
  const fx::Band band = BandRows(k);
  if (band.begin >= band.end) return;
  // Built once for all ghosts, so that drawing can poll for an abort within a ghost as well as
  // between ghosts.
  const std::function<bool()> aborted = [this] { return Aborted(); };
  const int n = p.lens->count;
  for (int i = 0; i < n; ++i) {
    if (Aborted()) return;
    glint::Ghost ghost;
    // A surface whose trace fails adds no ghost, and the loop goes on to the next. The ghost is
    // local to the band, so repeating the trace in each band shares no state.
    if (glint::TraceGhost(*p.lens, i, p.ghosts, ghost)) {
      glint::DrawGhost(p.planes, ghost, i, n, p.ghosts, band.begin, band.end, aborted);
    }
  }
  // Must follow the loop, as the rows need the light of every ghost. There is no need to wait for
  // other bands, because only this band's rows are read.
  CompositeRows(p, band.begin, band.end);
}

// Adds a quarter of each plane (four supersamples a pixel) to the input;
// alpha rises by the light's luminance.
void GlintPlugIn::CompositeRows(const RenderParams& p, int first, int end) {
  if (Aborted()) return;
  const int w = p.planes.width;
  for (int y = first; y < end; ++y) {
    // An abort between rows leaves the rest of the band's output unwritten.
    if (Aborted()) return;
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    const int* red = p.planes.red + row;
    const int* green = p.planes.green + row;
    const int* blue = p.planes.blue + row;
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < w; ++x) {
      // Integer division drops the remainder: a sum of 7 adds 1, and a sum below 4 adds nothing.
      const int r = red[x] / 4;
      const int g = green[x] / 4;
      const int b = blue[x] / 4;
      const std::uint8_t* s = in + 4 * x;
      std::uint8_t* o = out + 4 * x;
      // The sum is limited while still an int; 200 + 100 cast straight to a byte would wrap to 44.
      o[kRed] = static_cast<std::uint8_t>(std::min(255, s[kRed] + r));
      o[kGreen] = static_cast<std::uint8_t>(std::min(255, s[kGreen] + g));
      o[kBlue] = static_cast<std::uint8_t>(std::min(255, s[kBlue] + b));
      // The weights add up to 256, so the shift by 8 restores the scale: 100 in all three channels
      // lifts alpha by 100, red 100 alone by 7700 >> 8 = 30. The products are 64-bit because
      // strong overlapping light could overflow int once multiplied.
      const long long lift = (77LL * r + 128LL * g + 51LL * b) >> 8;
      o[kAlpha] = static_cast<std::uint8_t>(std::min<long long>(255, s[kAlpha] + lift));
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(GlintPlugIn);
