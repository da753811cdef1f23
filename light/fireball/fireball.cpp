// Fireball: an animated ball of fire over a background. A disc about "Ball
// position", stretched into an elliptical tail toward "Tail position", with
// optional flares (a ring of noise-driven lobes round its rim); its interior
// is coloured by the three-colour ramp through a normalised noise map, its
// edge softened, and a matte can limit where it covers the background.
//
// Three passes over row bands: the noise map (each band keeps the extremes
// of its rows, combined afterwards on the calling thread), the ball into a
// colour buffer, and the composite of that buffer over the background.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "shared/flame/flame_helpers.h"
#include "shared/flame/flame_render.h"

namespace {

constexpr double kPi = 3.141592653589793;

// "Flare number" beyond its shown range is held to it: each flare costs a
// table entry and a noise evaluation.
constexpr double kMostFlares = 1000;
// A ball wider than this many pixels covers any picture alike; the bound
// keeps its squared radius finite in float. One narrower than the least is
// none: its tail's length in radii would be beyond float.
constexpr double kWidestBall = 0x1p40;
constexpr double kNarrowestBall = 0x1p-40;

// The noise map's extremes over some rows; they start at -1 and +1, so only
// values beyond those move them.
struct MapRange {
  float high = -1;
  float low = 1;
};

// What the bands read; made on the calling thread for one render.
struct RenderParams {
  const Image* background;
  const Image* matte;  // set when the matte limits the ball
  bool invert_matte;
  Image* output;
  std::uint8_t* colour;  // W x H pixels of the ball, image byte order
  float* noise_map;      // W x H values
  int width, height;
  float aspect;
  float centre_x, centre_y;
  float radius;  // pixels
  int flare_count;
  float flare_size_scale;
  const float* flare_table;  // flare_count + 2 entries, ends mirrored; null: no flares
  fx::FlameFrequencies frequencies;
  float turbulence_scale;
  int noise_type;  // 0 "Turbulence" (|n|), 1 "Noise" (n)
  float density;
  RampColourBytes colour_bytes;
  std::array<float, 3> proportions;
  float tail_length;
  float tail_x, tail_y;  // unit direction of the tail, aspect applied; (0, 0) for none
  float edge_start;
  float interior_phase, flare_phase;
  // A map value v is used as (v - map_offset) / map_divisor: the map
  // normalised to 0..1 once its extremes are known.
  float map_offset;
  double map_divisor;
};

class FireballPlugIn final : public fx::FrameOperator {
 public:
  FireballPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    BallPosition    = PointIn ("Ball position",     "Orig", PointControl).Default(0.64, 0.5);
    TailPosition    = PointIn ("Tail position",     "Tail", PointControl).Default(0.2, 0.5).AttachedTo(BallPosition);
    Radius          = Slider  ("Radius",            "Radi").From(0).ShownTo(4).Default(0.15).Circle(BallPosition);
    Density         = Slider  ("Ball density",      "Dens").From(0).ShownTo(100).Default(100);
    InteriorFlicker = Slider  ("Interior flicker",  "IFli").From(0).ShownTo(100).Default(40);
    FlareFlicker    = Slider  ("Flare flicker",     "FFli").From(0).ShownTo(100).Default(40);
    Turbulence      = Slider  ("Turbulence",        "Turb").From(0).ShownTo(100).Default(40);
    Frequency1      = Slider  ("Frequency 1",       "Fre1").From(0).ShownTo(100).Default(30);
    Frequency2      = Slider  ("Frequency 2",       "Fre2").From(0).ShownTo(100).Default(70);
    Type            = Combo   ("",                  "Type", {"Turbulence", "Noise"});
    EdgeSoftness    = Slider  ("Edge softness",     "Soft").From(0).ShownTo(100).Default(50);
    FlareNumber     = Slider  ("Flare number",      "FlNo").From(0).ShownTo(1000).Default(0);
    FlareSize       = Slider  ("Flare size",        "FlSz").From(0).ShownTo(1000).Default(2);
    Demos           = Combo   ("Demos",             "Demo", {"No change", "Still flame", "Soft", "Wiggly", "Wild",
                                                             "Fluffy", "Flares 1", "Flares 2"})
                          .Notify().With(Tag10030001(0));
    UseMatte        = CheckBox("Use matte",         "Matt");
    InvertMatte     = CheckBox("Invert matte",      "RevM");
    Seed            = Slider  ("Seed",              "Seed").From(1).ShownTo(9999999).Default(1000);
    Red1            = Colour  ("Colour 1 red",      "Red1", 1, 0, "Colour 1").Allowed(0, 1).Default(1);
    Green1          = Colour  ("Colour 1 green",    "Gre1", 1, 1).Allowed(0, 1).Default(1);
    Blue1           = Colour  ("Colour 1 blue",     "Blu1", 1, 2).Allowed(0, 1).Default(1);
    Proportion1     = Slider  ("Proportion col. 1", "Pro1").From(0).ShownTo(100).Default(50);
    Red2            = Colour  ("Colour 2 red",      "Red2", 2, 0, "Colour 2").Allowed(0, 1).Default(1);
    Green2          = Colour  ("Colour 2 green",    "Gre2", 2, 1).Allowed(0, 1).Default(1);
    Blue2           = Colour  ("Colour 2 blue",     "Blu2", 2, 2).Allowed(0, 1).Default(0);
    Proportion2     = Slider  ("Proportion col. 2", "Pro2").From(0).ShownTo(100).Default(50);
    Red3            = Colour  ("Colour 3 red",      "Red3", 3, 0, "Colour 3").Allowed(0, 1).Default(1);
    Green3          = Colour  ("Colour 3 green",    "Gre3", 3, 1).Allowed(0, 1).Default(0);
    Blue3           = Colour  ("Colour 3 blue",     "Blu3", 3, 2).Allowed(0, 1).Default(0);
    Proportion3     = Slider  ("Proportion col. 3", "Pro3").From(0).ShownTo(100).Default(50);
    ResetButton     = Button  ("Reset Fireball",    "Rese");
    Background      = ImageIn ("Background");
    Matte           = ImageIn ("Matte(optional)").Optional();
    OutputImage     = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &FireballPlugIn::NoiseMapRows, &FireballPlugIn::FireballRow,
                  &FireballPlugIn::FireballComposite);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request, in panel order.
  struct Controls {
    std::pair<double, double> ball, tail;
    float radius, density, interior_flicker, flare_flicker, turbulence, frequency1, frequency2;
    int type;
    float edge_softness, flare_number, flare_size;
    int use_matte, invert_matte;
    float seed;
    fx::FlameRampControls ramp;
  };

  Controls ReadControls(Request* request);
  RenderParams BuildParams(const Controls& c, const Image& background, const Image* matte, Image& output,
                           float time) const;
  bool Render(Request* request, float seed, RenderParams& p);
  bool FillFlareRing(float* table, int count, float phase);
  void NoiseMapRows(const RenderParams& p, long k);
  void FireballRow(const RenderParams& p, long k);
  void FireballComposite(const RenderParams& p, long k);

  Input* BallPosition;
  Input* TailPosition;
  Input* Radius;
  Input* Density;
  Input* InteriorFlicker;
  Input* FlareFlicker;
  Input* Turbulence;
  Input* Frequency1;
  Input* Frequency2;
  Input* Type;
  Input* EdgeSoftness;
  Input* FlareNumber;
  Input* FlareSize;
  Input* Demos;
  Input* UseMatte;
  Input* InvertMatte;
  Input* Seed;
  Input* Red1;
  Input* Green1;
  Input* Blue1;
  Input* Proportion1;
  Input* Red2;
  Input* Green2;
  Input* Blue2;
  Input* Proportion2;
  Input* Red3;
  Input* Green3;
  Input* Blue3;
  Input* Proportion3;
  Input* ResetButton;
  Input* Background;
  Input* Matte;
  Output* OutputImage;

  static constexpr fx::Set<FireballPlugIn> kStillFlamePoints[] = {
      fx::PointValue(&FireballPlugIn::BallPosition, 0.64, 0.5),
      fx::PointValue(&FireballPlugIn::TailPosition, 0.2, 0.5)};
  static constexpr fx::PresetRow<FireballPlugIn> kDemos[] = {
      //                                 "Still flame" "Soft"     "Wiggly"   "Wild"     "Fluffy"   "Flares 1" "Flares 2"
      {&FireballPlugIn::Radius,          {0.15}},
      {&FireballPlugIn::Density,         {100}},
      {&FireballPlugIn::InteriorFlicker, {40}},
      {&FireballPlugIn::FlareFlicker,    {40}},
      {&FireballPlugIn::Turbulence,      {0,            16,        68,        68,        8}},
      {&FireballPlugIn::Frequency1,      {50,           54,        59,        36,        36}},
      {&FireballPlugIn::Frequency2,      {80,           38,        60,        80,        80}},
      {&FireballPlugIn::Type,            {0}},
      {&FireballPlugIn::EdgeSoftness,    {50}},
      {&FireballPlugIn::FlareNumber,     {0,            fx::kBlank, fx::kBlank, fx::kBlank, fx::kBlank, 11,   243}},
      {&FireballPlugIn::FlareSize,       {2,            fx::kBlank, fx::kBlank, fx::kBlank, fx::kBlank, 7,    7}}};
  static constexpr fx::Set<FireballPlugIn> kReset[] = {
      fx::PointValue(&FireballPlugIn::BallPosition, 0.64, 0.5),
      fx::PointValue(&FireballPlugIn::TailPosition, 0.2, 0.5),
      fx::Value(&FireballPlugIn::Radius, 0.15),
      fx::Value(&FireballPlugIn::Density, 100),
      fx::Value(&FireballPlugIn::InteriorFlicker, 40),
      fx::Value(&FireballPlugIn::FlareFlicker, 40),
      fx::Value(&FireballPlugIn::Turbulence, 40),
      fx::Value(&FireballPlugIn::Frequency1, 30),
      fx::Value(&FireballPlugIn::Frequency2, 70),
      fx::Value(&FireballPlugIn::Type, 0),
      fx::Value(&FireballPlugIn::EdgeSoftness, 50),
      fx::Value(&FireballPlugIn::FlareNumber, 0),
      fx::Value(&FireballPlugIn::FlareSize, 2),
      fx::Value(&FireballPlugIn::Demos, 0).Flag(0),
      fx::Value(&FireballPlugIn::UseMatte, 0),
      fx::Value(&FireballPlugIn::InvertMatte, 0),
      fx::Value(&FireballPlugIn::Seed, 1000),
      fx::Value(&FireballPlugIn::Red1, 1),
      fx::Value(&FireballPlugIn::Green1, 1),
      fx::Value(&FireballPlugIn::Blue1, 1),
      fx::Value(&FireballPlugIn::Proportion1, 50),
      fx::Value(&FireballPlugIn::Red2, 1),
      fx::Value(&FireballPlugIn::Green2, 1),
      fx::Value(&FireballPlugIn::Blue2, 0),
      fx::Value(&FireballPlugIn::Proportion2, 50),
      fx::Value(&FireballPlugIn::Red3, 1),
      fx::Value(&FireballPlugIn::Green3, 0),
      fx::Value(&FireballPlugIn::Blue3, 0),
      fx::Value(&FireballPlugIn::Proportion3, 50)};
  static constexpr fx::Reaction<FireballPlugIn> kReactions[] = {
      {.input = &FireballPlugIn::Demos, .entry = 1, .undo_label = "Still flame", .values = kStillFlamePoints,
       .presets = kDemos},
      {.input = &FireballPlugIn::Demos, .entry = 2, .undo_label = "Soft", .presets = kDemos},
      {.input = &FireballPlugIn::Demos, .entry = 3, .undo_label = "Wiggly", .presets = kDemos},
      {.input = &FireballPlugIn::Demos, .entry = 4, .undo_label = "Wild", .presets = kDemos},
      {.input = &FireballPlugIn::Demos, .entry = 5, .undo_label = "Fluffy", .presets = kDemos},
      {.input = &FireballPlugIn::Demos, .entry = 6, .undo_label = "Flares 1", .presets = kDemos},
      {.input = &FireballPlugIn::Demos, .entry = 7, .undo_label = "Flares 2", .presets = kDemos},
      {.input = &FireballPlugIn::ResetButton, .undo_label = "Reset Fireball", .values = kReset}};

  fx::FlameNoise noise_;
  const RenderParams* Params = nullptr;
  // The noise pass's extremes, one entry per band.
  std::array<MapRange, fx::kMaxBands> band_ranges_{};
};

// ---- The ball's shape

// The ball's rim in the unit direction (x, y) from its centre, in ball
// radii: 1 away from the tail; toward it, the ellipse with the tail's length
// along the tail and the radius across it.
float TailFalloff(const RenderParams& p, float x, float y) {
  const auto c = static_cast<float>(static_cast<double>(x) * p.tail_x + static_cast<double>(y) * p.tail_y);
  if (c < 0) return 1.0f;
  const float cosine = ClampRange(c, -1, 1);
  const auto a = static_cast<float>(std::acos(cosine));
  if (a <= 0.01f) return static_cast<float>(static_cast<double>(p.tail_length) / p.radius);
  if (a >= 1.57f) return 1.0f;
  const auto d2 = static_cast<float>(static_cast<double>(p.tail_length) * p.tail_length);
  const auto e2 = static_cast<float>(static_cast<double>(p.radius) * p.radius);
  const double inverse = 1.0 / (static_cast<double>(cosine) * cosine);
  const auto r = static_cast<float>(std::sqrt(static_cast<double>(e2) * d2 / ((inverse - 1) * d2 + e2)));
  return static_cast<float>(std::hypot(static_cast<double>(r), r * std::tan(static_cast<double>(a))) / p.radius);
}

// The flare ring's value in the unit direction (x, y): the closed spline
// through the table's lobes, once round the ball.
float FlareRing(const RenderParams& p, float x, float y) {
  const float angle = x == 0 && y == 0 ? 0.0f : static_cast<float>(std::atan2(static_cast<double>(y), x));
  const int n = p.flare_count;
  const auto t = static_cast<float>((angle + kPi) * static_cast<double>(0.15915494f) / (n - 1) * (n - 4));
  return SplineAt(t, n + 2, p.flare_table, kFireballFlame);
}

// ---- Process

FireballPlugIn::Controls FireballPlugIn::ReadControls(Request* request) {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  Controls c{};
  c.ball = fx::PointOf(request, BallPosition);
  c.tail = fx::PointOf(request, TailPosition);
  c.radius = number(Radius);
  c.density = number(Density);
  c.interior_flicker = number(InteriorFlicker);
  c.flare_flicker = number(FlareFlicker);
  c.turbulence = number(Turbulence);
  c.frequency1 = number(Frequency1);
  c.frequency2 = number(Frequency2);
  c.type = fx::TruncOf(request, Type);
  c.edge_softness = number(EdgeSoftness);
  c.flare_number = number(FlareNumber);
  c.flare_size = number(FlareSize);
  c.use_matte = fx::TruncOf(request, UseMatte);
  c.invert_matte = fx::TruncOf(request, InvertMatte);
  c.seed = number(Seed);
  c.ramp = fx::FlameRampOf(request, {Red1, Green1, Blue1, Proportion1, Red2, Green2, Blue2, Proportion2, Red3, Green3,
                                      Blue3, Proportion3});
  return c;
}

void FireballPlugIn::Process(Request* request) {
  Image* background = fx::ImageOf(request, Background);
  if (!background) return;
  const Image* matte = fx::ImageOf(request, Matte);
  Image* output = NewImage(request, background);
  const float time = fx::ToFloat(request->GetInputTime(Background, 0));
  const Controls controls = ReadControls(request);
  if (fx::ShowSizeMismatch(*output, *background, {matte})) return HandOver(request, OutputImage, output);
  RenderParams params = BuildParams(controls, *background, matte, *output, time);
  const bool done = Render(request, controls.seed, params);
  HandOver(request, OutputImage, output, done);
}

RenderParams FireballPlugIn::BuildParams(const Controls& c, const Image& background, const Image* matte,
                                         Image& output, float time) const {
  RenderParams p{};
  p.background = &background;
  p.matte = c.use_matte != 0 ? matte : nullptr;
  p.invert_matte = c.invert_matte != 0;
  p.output = &output;
  const int w = background.Width, h = background.Height;
  p.width = w;
  p.height = h;
  p.aspect = background.Aspect;
  p.centre_x = static_cast<float>(fx::HoldFlamePixels(w * c.ball.first));
  p.centre_y = static_cast<float>(fx::HoldFlamePixels(h * c.ball.second));
  p.radius = ClampRange(c.radius * static_cast<double>(w) * 0.5, 0, static_cast<float>(kWidestBall));
  if (p.radius < kNarrowestBall) p.radius = 0;
  p.flare_count = static_cast<int>(ClampRange(c.flare_number, 0, kMostFlares) + 7.0);
  p.flare_size_scale = static_cast<float>(c.flare_size * 0.025);
  p.frequencies = fx::FlameFrequenciesOf(c.frequency1, c.frequency2);
  p.turbulence_scale = static_cast<float>(c.turbulence * 0.01);
  p.noise_type = c.type == 0 ? 0 : 1;
  p.density = static_cast<float>(c.density * 0.01);
  p.colour_bytes = fx::FlameColourBytes(c.ramp.colours);
  p.proportions = c.ramp.proportions;
  // From the tail point rounded as the centre is, so that a tail point on
  // the centre leaves no tail at all.
  const auto tail_x = static_cast<float>(static_cast<float>(fx::HoldFlamePixels(w * c.tail.first)) -
                                         static_cast<double>(p.centre_x));
  const auto tail_y = static_cast<float>(static_cast<float>(fx::HoldFlamePixels(h * c.tail.second)) -
                                         static_cast<double>(p.centre_y));
  p.tail_length = static_cast<float>(std::hypot(static_cast<double>(tail_x), static_cast<double>(tail_y)));
  p.tail_x = tail_x;
  p.tail_y = static_cast<float>(static_cast<double>(p.aspect) * tail_y);
  Normalise2(p.tail_x, p.tail_y);
  p.edge_start = static_cast<float>(1 - c.edge_softness * 0.01);
  p.interior_phase = static_cast<float>(static_cast<double>(c.interior_flicker * 0.025f) * time);
  p.flare_phase = static_cast<float>(static_cast<double>(c.flare_flicker * 0.025f) * time);
  p.map_offset = 0;
  p.map_divisor = 1;
  return p;
}

// False when aborted or out of memory: nothing is then handed over.
bool FireballPlugIn::Render(Request* request, float seed, RenderParams& p) {
  noise_.SeedFor(seed);
  const std::size_t pixels = static_cast<std::size_t>(p.width) * p.height;
  const std::unique_ptr<std::uint8_t[]> colour(new (std::nothrow) std::uint8_t[4 * pixels]);
  const std::unique_ptr<float[]> noise_map(new (std::nothrow) float[pixels]);
  if (!colour || !noise_map) return false;
  p.colour = colour.get();
  p.noise_map = noise_map.get();

  std::unique_ptr<float[]> flares;
  if (p.flare_count > 7) {
    flares.reset(new (std::nothrow) float[p.flare_count + 2]);
    if (!flares) return false;
    if (!FillFlareRing(flares.get(), p.flare_count, p.flare_phase)) return false;
    p.flare_table = flares.get();
  }

  SetUpBands(p.width, p.height);
  Params = &p;
  const auto pass = [&](int phase) {
    Phase = phase;
    DoMultiProcess(request, ThreadCount);
    return AbortFlag.load(std::memory_order_relaxed) == 0;
  };
  band_ranges_.fill(MapRange{});
  bool done = pass(1);
  if (done) {
    MapRange range;
    for (int k = 0; k < ThreadCount; ++k) {
      range.high = std::max(range.high, band_ranges_[k].high);
      range.low = std::min(range.low, band_ranges_[k].low);
    }
    if (p.noise_type == 0) {
      if (range.high > 0) p.map_divisor = range.high;
    } else if (static_cast<double>(range.high) - range.low > 0) {
      p.map_offset = range.low;
      p.map_divisor = static_cast<double>(range.high) - range.low;
    }
    done = pass(2) && pass(3);
  }
  Params = nullptr;
  return done;
}

// The ring of flare lengths: N - 4 noise values, the first four repeated
// after them so that the spline closes on itself, all made positive; the
// ends mirrored for the bands. False when aborted.
bool FireballPlugIn::FillFlareRing(float* table, int count, float phase) {
  const fx::GradientNoise& noise = noise_.Noise();
  table[0] = 0;
  for (int i = 1; i <= count - 4; ++i) {
    if (Aborted()) return false;
    table[i] = noise.FractalNoise(10.0f * i, 1.37f, phase, 0.05f, 0.06f);
  }
  for (int i = 0; i < 4; ++i) table[count - 3 + i] = table[1 + i];
  table[count + 1] = 0;
  for (int i = 1; i <= count; ++i) table[i] = std::fabs(table[i]);
  MirrorEnds(table, count + 2);
  return true;
}

// Pass 1: the noise of band k's rows, |n| for "Turbulence"; its extremes.
void FireballPlugIn::NoiseMapRows(const RenderParams& p, long k) {
  const fx::GradientNoise& noise = noise_.Noise();
  const fx::Band rows = BandRows(k);
  MapRange range;
  for (int j = rows.begin; j < rows.end; ++j) {
    if (Aborted()) break;
    float* cell = p.noise_map + static_cast<std::size_t>(j) * p.width;
    const auto y = static_cast<float>(j * static_cast<double>(p.aspect));
    for (int i = 0; i < p.width; ++i) {
      float n = noise.FractalNoise(static_cast<float>(i), y, p.interior_phase, p.frequencies.low, p.frequencies.high);
      if (p.noise_type == 0) n = std::fabs(n);
      cell[i] = n;
      range.high = std::max(range.high, n);
      range.low = std::min(range.low, n);
    }
  }
  band_ranges_[k] = range;
}

// Pass 2: band k's rows of the ball into the colour buffer.
void FireballPlugIn::FireballRow(const RenderParams& p, long k) {
  FlameColourRamp ramp;
  LoadRampColours(ramp, p.colour_bytes);
  const fx::Band rows = BandRows(k);
  for (int row = rows.begin; row < rows.end; ++row) {
    if (Aborted()) return;
    std::uint8_t* cell = p.colour + 4 * static_cast<std::size_t>(row) * p.width;
    if (p.radius == 0) {
      std::memset(cell, 0, 4 * static_cast<std::size_t>(p.width));
      continue;
    }
    const float* noise = p.noise_map + static_cast<std::size_t>(row) * p.width;
    const double dy = (p.centre_y - static_cast<double>(row)) * p.aspect;
    for (int i = 0; i < p.width; ++i, cell += 4) {
      const double dx = p.centre_x - static_cast<double>(i);
      const auto dist = static_cast<float>(std::sqrt(dx * dx + dy * dy));
      float vx = static_cast<float>(-dx), vy = static_cast<float>(-dy);
      Normalise2(vx, vy);
      auto e = static_cast<float>(static_cast<double>(TailFalloff(p, vx, vy)) * p.radius);
      if (p.flare_table) {
        e = static_cast<float>((static_cast<double>(FlareRing(p, vx, vy)) * p.flare_size_scale + 1) * e);
      }
      // A rim at or inside the centre (flares can overshoot below it) holds
      // nothing.
      if (!(e > 0) || dist > e) {
        std::memset(cell, 0, 4);
        continue;
      }
      const auto n = static_cast<float>((noise[i] - static_cast<double>(p.map_offset)) / p.map_divisor);
      const float h = ClampRange(static_cast<double>(n) * p.turbulence_scale + static_cast<double>(dist) / e, 0, 1);
      const float q = RampPosition(h, p.proportions[0], p.proportions[1], p.proportions[2], kFireballFlame);
      const auto channel = [q](const RampChannel& ch) {
        return static_cast<std::uint8_t>(ClampRange(SplineAt(q, 6, ch.data(), kFireballFlame) * 255.0, 0, 255));
      };
      cell[kRed] = channel(ramp.red);
      cell[kGreen] = channel(ramp.green);
      cell[kBlue] = channel(ramp.blue);
      const double s = h <= p.edge_start ? 255.0 : (1.0 - SmoothStepBetween(p.edge_start, 1, h)) * 255.0;
      cell[kAlpha] = static_cast<std::uint8_t>(ClampRange(ClampRange(s, 0, 255) * static_cast<double>(p.density), 0, 255));
    }
  }
}

// Pass 3: band k's rows of the colour buffer over the background.
void FireballPlugIn::FireballComposite(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  for (int row = rows.begin; row < rows.end; ++row) {
    if (Aborted()) return;
    const fx::FlameMatte matte{p.matte ? p.matte->Rows[row] : nullptr, p.invert_matte};
    fx::CompositeFlameRow(p.colour + 4 * static_cast<std::size_t>(row) * p.width, p.background->Rows[row], matte,
                          p.output->Rows[row], p.width);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(FireballPlugIn);
