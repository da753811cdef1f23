// Lightning: a bolt from "Source" to "Destination" over the input. The main
// channel is two or three points displaced at their midpoints six times
// over; branches fork off it and sub-branches off each branch, each path
// drawn with its own soft brush stamped at every quarter pixel. A Gaussian
// airglow in the lightning's colour spreads from the main channel under the
// bolt; an intensity wobble across the picture and the overall brightness
// scale it, and it is added to the input or lights the input up.
//
// The generator is seeded from "Seed" at every render and every random
// number is drawn on the calling thread, in one order, so the same inputs
// give the same bolt. The row and column passes (the copy, the airglow's
// two scatters and its blend, the composite) run in bands; they draw
// nothing at random and each band writes only its own rows or columns, so
// the picture is the same for any band count.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "host/crt.h"
#include "nature/lightning/airglow.h"
#include "nature/lightning/bolt.h"
#include "nature/lightning/brush.h"
#include "shared/bytes/huge_pages.h"

namespace {

using lightning::BrushSet;
using lightning::Path;
using lightning::PointF;

enum Pass { kCopy = 1, kClear, kGlowRows, kGlowColumns, kGlowBlend, kComposite };
enum CompositeMode { kAdd = 0, kIlluminate = 1 };

// Profile values past this (a wobble far beyond 100) are held to it, so that
// the wobble's products stay within 64 bits.
constexpr int kProfileLimit = 1 << 20;

class LightningPlugIn : public fx::FrameOperator {
 public:
  LightningPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    SourceInput        = PointIn ("Source",                 "Sour", PointControl).Default(0.05, 0.05);
    DestinationInput   = PointIn ("Destination",            "Dest", PointControl).Default(0.95, 0.95).AttachedTo(SourceInput);
    DensityInput       = Slider  ("Branch density",         "Dens").From(0).ShownTo(5).Default(1);
    MinAngleInput      = Slider  ("Min. branch angle",      "MinA").From(0).ShownTo(180).Default(20);
    MaxAngleInput      = Slider  ("Max. branch angle",      "MaxA").From(0).ShownTo(180).Default(50);
    GenerateInput      = CheckBox("Generate",               "Gene", 1);
    ThicknessInput     = Slider  ("Thickness",              "Thic").From(0.2).ShownTo(5).Default(1);
    WobbleInput        = Slider  ("Intensity wobble",       "Wobb").From(0).ShownTo(100).Default(0);
    BrightnessInput    = Slider  ("Overall brightness",     "Brig").From(0).ShownTo(100).Default(100);
    GlowRadiusInput    = Slider  ("Airglow radius",         "Radi").From(0.02).ShownTo(1).Default(0.1);
    GlowInput          = Slider  ("Airglow brightness",     "Glow").From(2).ShownTo(500).Default(10);
    RedInput           = Colour  ("Red",                    "Redd", 1, 0, "Lightning color").Allowed(0, 1).Default(1);
    GreenInput         = Colour  ("Green",                  "Gree", 1, 1).Allowed(0, 1).Default(1);
    BlueInput          = Colour  ("Blue",                   "Blue", 1, 2).Allowed(0, 1).Default(1);
    SeedInput          = Slider  ("Seed",                   "Seed").From(0).ShownTo(9999).Default(100);
    ModeInput          = Combo   ("Comp. mode",             "Styl", {"Add", "Illuminate"});
    LightInput         = Slider  ("Min. environment light", "Ligh").From(0).ShownTo(100).Default(100);
    IlluminationInput  = Slider  ("Env. illum. scale",      "Illu").From(0).ShownTo(200).Default(0);
    ImageInput         = ImageIn ("Input");
    OutputImage        = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &LightningPlugIn::CopyRows, &LightningPlugIn::ClearRows, &LightningPlugIn::GlowRows,
                  &LightningPlugIn::GlowColumnBand, &LightningPlugIn::BlendGlowRows, &LightningPlugIn::CompositeRows);
  }

 private:
  struct Controls {
    std::pair<float, float> source, destination;
    double density, min_angle, max_angle, generate, thickness, wobble, brightness, glow_radius, glow, red, green,
        blue, seed, mode, light, illumination;
  };

  // The bolt of one render, in bolt coordinates (y times the aspect).
  struct Bolt {
    PointF start, end;
    double push_main, push_branch, push_sub;
    lightning::BranchSteps branch_steps, sub_steps;
    BrushSet main_set, branch_set, sub_set;
    double glow_radius;  // pixels across
  };

  // What the bands read and write.
  struct RenderParams {
    const Image* input;
    Image* output;
    int width, height;
    double aspect;
    // The airglow: the planes after the rows and after the columns, the
    // taps across and down, the colour.
    float* glow_rows;
    float* glow;
    std::vector<float> taps_across, taps_down;
    lightning::GlowColour glow_colour;
    // The composite.
    const float* x_profile;
    const float* y_profile;
    bool wobble;
    bool dim;
    int dim_level;  // q of "Overall brightness" below 0.9999
    int mode;
    std::int64_t light, illumination;  // base and scale of "Illuminate"
  };

  Controls ReadControls(Request* request) const;
  // False when nothing is to be handed over: aborted, or out of memory.
  bool Render(Request* request, const Controls& c, RenderParams& p);
  bool DrawBolt(Request* request, RenderParams& p, const Bolt& bolt);
  bool Subdivide(Path& path, double push);
  bool DrawPath(const Path& path, const BrushSet& set, RenderParams& p);
  bool Airglow(Request* request, RenderParams& p, double radius);
  // One pass over the bands; false when the render was aborted.
  bool RunPass(Request* request, int pass);

  // The band workers, in pass order.
  void CopyRows(const RenderParams& p, long k);
  void ClearRows(const RenderParams& p, long k);
  void GlowRows(const RenderParams& p, long k);
  void GlowColumnBand(const RenderParams& p, long k);
  void BlendGlowRows(const RenderParams& p, long k);
  void CompositeRows(const RenderParams& p, long k);

  Input* SourceInput;
  Input* DestinationInput;
  Input* DensityInput;
  Input* MinAngleInput;
  Input* MaxAngleInput;
  Input* GenerateInput;
  Input* ThicknessInput;
  Input* WobbleInput;
  Input* BrightnessInput;
  Input* GlowRadiusInput;
  Input* GlowInput;
  Input* RedInput;
  Input* GreenInput;
  Input* BlueInput;
  Input* SeedInput;
  Input* ModeInput;
  Input* LightInput;
  Input* IlluminationInput;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

void LightningPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  const Controls controls = ReadControls(request);
  RenderParams params{};
  params.input = input;
  params.output = output;
  params.width = input->Width;
  params.height = input->Height;
  params.aspect = input->Aspect;
  bool done = false;
  try {
    done = Render(request, controls, params);
  } catch (const std::bad_alloc&) {
    done = false;
  }
  Params = nullptr;
  HandOver(request, OutputImage, output, done);
}

LightningPlugIn::Controls LightningPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::NumberOf(request, in); };
  return {fx::PointOf(request, SourceInput), fx::PointOf(request, DestinationInput),
          number(DensityInput),              number(MinAngleInput),
          number(MaxAngleInput),             number(GenerateInput),
          number(ThicknessInput),            number(WobbleInput),
          number(BrightnessInput),           number(GlowRadiusInput),
          number(GlowInput),                 number(RedInput),
          number(GreenInput),                number(BlueInput),
          number(SeedInput),                 number(ModeInput),
          number(LightInput),                number(IlluminationInput)};
}

bool LightningPlugIn::Render(Request* request, const Controls& c, RenderParams& p) {
  const int w = p.width, h = p.height;
  const double aspect = p.aspect;
  Params = &p;
  SetUpBands(w, h);
  if (c.generate < 0.5) return RunPass(request, kCopy);

  const double u = w * 0.001388888888888889;
  // A density below 0 (or not a number) forks nothing, as 0 does.
  const double density = c.density >= 0 ? c.density : 0;
  const double step = 0.1 / (density + 0.00001);
  Bolt bolt{};
  bolt.start = {fx::ToFloat(w * static_cast<double>(c.source.first)),
                fx::ToFloat(h * static_cast<double>(c.source.second) * aspect)};
  bolt.end = {fx::ToFloat(w * static_cast<double>(c.destination.first)),
              fx::ToFloat(h * static_cast<double>(c.destination.second) * aspect)};
  bolt.push_main = 20 * u;
  bolt.push_branch = 0.3 * bolt.push_main;
  bolt.push_sub = bolt.push_branch / 2;
  bolt.branch_steps = {step, step, c.min_angle, c.max_angle};
  bolt.sub_steps = {1.5 * step, 1.5 * step, c.min_angle, c.max_angle};
  bolt.glow_radius = c.glow_radius * 10 * u * 30;
  p.glow_colour = {fx::ToFloat(c.glow * 0.1 * 1.5), fx::TruncToInt(c.red * 255), fx::TruncToInt(c.green * 255),
                   fx::TruncToInt(c.blue * 255)};
  const double wobble = c.wobble * 0.01;
  const double k = c.brightness * 0.01;
  p.wobble = wobble > 0;
  p.dim = k < 0.9999;
  p.dim_level = fx::TruncToInt(k * 255);
  p.mode = fx::TruncToInt(c.mode + 0.5);
  p.light = fx::TruncToInt(c.light * 0.01 * 255);
  p.illumination = fx::TruncToInt(c.illumination * 0.1 * 255);
  const int seed = fx::TruncToInt(c.seed + 0.5);

  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const std::unique_ptr<float[]> glow_rows(new (std::nothrow) float[pixels]);
  const std::unique_ptr<float[]> glow(new (std::nothrow) float[pixels]);
  if (!glow_rows || !glow) return false;
  fx::AdviseHugePages(glow_rows.get(), pixels * sizeof(float));
  fx::AdviseHugePages(glow.get(), pixels * sizeof(float));
  p.glow_rows = glow_rows.get();
  p.glow = glow.get();
  if (Aborted()) return false;
  const double thickness = c.thickness * u;
  bolt.main_set = lightning::MakeBrushSet(thickness * 6, aspect);
  bolt.branch_set = lightning::MakeBrushSet(thickness * 2.5, aspect);
  bolt.sub_set = lightning::MakeBrushSet(thickness * 0.1, aspect);
  if (bolt.main_set.Empty() || bolt.branch_set.Empty() || bolt.sub_set.Empty()) return false;
  if (Aborted()) return false;

  crt::srand(static_cast<unsigned>(seed));
  // Both profiles are always drawn, so the bolt's shape does not depend on
  // the wobble.
  const std::unique_ptr<float[]> x_profile = lightning::WobbleProfile(w, wobble);
  const std::unique_ptr<float[]> y_profile = lightning::WobbleProfile(h, wobble);
  if (!x_profile || !y_profile) return false;
  p.x_profile = x_profile.get();
  p.y_profile = y_profile.get();
  if (!DrawBolt(request, p, bolt)) return false;
  return RunPass(request, kComposite);
}

bool LightningPlugIn::DrawBolt(Request* request, RenderParams& p, const Bolt& bolt) {
  if (!RunPass(request, kClear)) return false;
  Path main = lightning::MainPath(bolt.start, bolt.end);
  if (Aborted() || !Subdivide(main, bolt.push_main) || Aborted()) return false;
  if (!DrawPath(main, bolt.main_set, p) || Aborted()) return false;
  if (bolt.glow_radius > 0.1 && !Airglow(request, p, bolt.glow_radius)) return false;
  if (Aborted()) return false;
  for (const lightning::Branch& branch : lightning::PickBranches(main, bolt.branch_steps)) {
    if (Aborted()) return false;
    Path path{branch.start, branch.end};
    if (!Subdivide(path, bolt.push_branch) || !DrawPath(path, bolt.branch_set, p)) return false;
    for (const lightning::Branch& sub : lightning::PickBranches(path, bolt.sub_steps)) {
      Path sub_path{sub.start, sub.end};
      if (!Subdivide(sub_path, bolt.push_sub) || !DrawPath(sub_path, bolt.sub_set, p)) return false;
    }
  }
  return true;
}

bool LightningPlugIn::Subdivide(Path& path, double push) {
  for (int level = 1; level <= lightning::kSubdivisionLevels; ++level) {
    if (Aborted()) return false;
    path = lightning::SubdivideOnce(path, lightning::LevelPush(push, level));
  }
  return true;
}

bool LightningPlugIn::DrawPath(const Path& path, const BrushSet& set, RenderParams& p) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (Aborted()) return false;
    lightning::DrawSegment(set, *p.output, path[i], path[i + 1], p.aspect);
  }
  return true;
}

bool LightningPlugIn::Airglow(Request* request, RenderParams& p, double radius) {
  p.taps_across = lightning::GlowTaps(radius);
  p.taps_down = p.aspect != 1 ? lightning::GlowTaps(radius / p.aspect) : p.taps_across;
  return RunPass(request, kGlowRows) && RunPass(request, kGlowColumns) && RunPass(request, kGlowBlend);
}

bool LightningPlugIn::RunPass(Request* request, int pass) {
  Phase = pass;
  DoMultiProcess(request, ThreadCount);
  return AbortFlag.load(std::memory_order_relaxed) == 0;
}

void LightningPlugIn::CopyRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::memcpy(p.output->Rows[y], p.input->Rows[y], 4 * static_cast<std::size_t>(p.width));
  }
}

void LightningPlugIn::ClearRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::memset(p.output->Rows[y], 0, 4 * static_cast<std::size_t>(p.width));
  }
}

void LightningPlugIn::GlowRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    lightning::GlowRow(*p.output, y, p.taps_across, p.glow_rows + static_cast<std::size_t>(y) * p.width);
  }
}

void LightningPlugIn::GlowColumnBand(const RenderParams& p, long k) {
  const fx::Band band = BandCols(k);
  if (band.begin >= band.end) return;
  // Room to work a strip in cache; without it the strips are worked in place.
  const std::unique_ptr<float[]> room(
      new (std::nothrow) float[2 * lightning::kGlowStrip * static_cast<std::size_t>(p.height)]);
  for (int x = band.begin; x < band.end; x += lightning::kGlowStrip) {
    if (Aborted()) return;
    lightning::GlowColumns(p.glow_rows, p.glow, p.width, p.height, x, std::min(band.end, x + lightning::kGlowStrip),
                           p.taps_down, room.get());
  }
}

void LightningPlugIn::BlendGlowRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    lightning::BlendGlowRow(*p.output, y, p.glow + static_cast<std::size_t>(y) * p.width, p.glow_colour);
  }
}

void LightningPlugIn::CompositeRows(const RenderParams& p, long k) {
  const auto profile = [](float v) { return std::clamp(fx::TruncToInt(v), -kProfileLimit, kProfileLimit); };
  const auto held = [](std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); };
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* bolt = p.output->Rows[y];
    const std::uint8_t* in = p.input->Rows[y];
    const std::int64_t wobble_y = profile(p.y_profile[y]);
    for (int x = 0; x < p.width; ++x) {
      std::uint8_t* b = bolt + 4 * static_cast<std::size_t>(x);
      const std::uint8_t* i = in + 4 * static_cast<std::size_t>(x);
      if (p.wobble) {
        const std::int64_t wobble_x = profile(p.x_profile[x]);
        for (int c = 0; c < 4; ++c) b[c] = held(wobble_x * b[c] * wobble_y / 65025);
      }
      if (p.dim) {
        for (int c = 0; c < 4; ++c) b[c] = held(std::int64_t{p.dim_level} * b[c] / 255);
      }
      if (p.mode == kAdd) {
        for (int c = 0; c < 4; ++c) b[c] = held(std::int64_t{b[c]} + i[c]);
      } else if (p.mode == kIlluminate) {
        const std::int64_t d = p.light + (std::int64_t{b[kRed]} + b[kGreen] + b[kBlue]) * p.illumination / 765;
        for (int c = 0; c < 4; ++c) b[c] = held(b[c] + i[c] * d / 255);
      }
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(LightningPlugIn);
