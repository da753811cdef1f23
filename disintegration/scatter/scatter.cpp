// Scatter: an image disintegrates into pixel particles. Every pixel of the
// input is one particle that starts on its own pixel, is released at a frame
// set by an optional time matte, and is then driven by gravity, friction, a
// velocity jitter at its release, wind, swirl noise and a suck centre with a
// sink hole. Each request shows the particles where they are, gathered at
// the pixels they cover over black or a background, and then moves them by
// one frame, whatever the request time.
//
// Calling thread: the seeding, the table, the resets, the release values
// and the gathering (particles land anywhere). Row bands: the cull and the
// move of the particles born in a band's rows (passes 1 and 2), and the
// output (pass 3).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "disintegration/scatter/scatter_particles.h"
#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "shared/gradient_noise/gradient_noise.h"
#include "shared/random/random_helpers.h"
#include "shared/random/random_table.h"

namespace {

class ScatterPlugIn final : public fx::FrameOperator {
 public:
  ScatterPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    RestartButton     = Button  ("Restart flow",          "Rest");
    PrerollButton     = Button  ("Preroll flow",          "Prol");
    PrerollFrames     = Slider  ("Preroll frames",        "Fram").From(1).ShownTo(1000).Default(50);
    UseTimeMatte      = CheckBox("Use time matte(TM)",    "TMat");
    InvertTimeMatte   = CheckBox("Invert TM",             "RevT");
    TimeMatteJitter   = Slider  ("TM jitter",             "TMJi").From(0).ShownTo(10).Default(1);
    RangeStretch      = CheckBox("TM range stretch",      "TMSt");
    FullRangeFrom     = Slider  ("TM full range from:",   "TMTo").From(1).ShownTo(1000).Default(25);
    TimeMatteFixed    = CheckBox("TM fixed",              "TMFi");
    FixedLuminance    = Slider  ("TM luminance fixed",    "TMLu").From(1).ShownTo(100).Default(100);
    SwirlDensity      = Slider  ("Swirl density",         "SDen").From(0).ShownTo(100).Default(60);
    SwirlAmplitude    = Slider  ("Swirl amplitude",       "SAmp").From(0).ShownTo(100).Default(1);
    SwirlTimeToMax    = Slider  ("Swirl time to max",     "SToM").From(0).ShownTo(100).Default(0);
    Gravity           = Slider  ("Gravity",               "Grav").From(0).ShownTo(1000).Default(100);
    GravityAngle      = Dial    ("Gravity angle",         "GrAn").Shown(-360, 360).Default(90);
    VelocityJitter    = Slider  ("Velocity jitter",       "VelJ").From(0).ShownTo(10).Default(1);
    Friction          = Slider  ("Friction",              "Fric").From(0).ShownTo(1000).Default(0);
    Multidirectional  = CheckBox("Multidirectional wind", "WSty");
    WindSource        = PointIn ("Wind source",           "WSou", PointControl).Default(0.1, 0.5);
    WindTarget        = PointIn ("Wind target",           "WDes", PointControl).Default(0.4, 0.5).AttachedTo(WindSource);
    WindSpeed         = Slider  ("Wind speed",            "WSpe").From(0).ShownTo(100).Default(0);
    WindSpread        = Slider  ("Wind spread",           "WSpr").From(0).ShownTo(180).Default(100);
    SuckCentre        = PointIn ("Suck center",           "SCen", CrossHairControl).Default(0.7, 0.7);
    SuckStrength      = Slider  ("Suck strength",         "SStr").From(-500).ShownTo(500).Default(0);
    SuckSwirl         = Slider  ("Suck swirl",            "SSwi").From(-100).ShownTo(100).Default(3);
    SuckRadius        = Slider  ("Suck radius",           "OutR").From(0).ShownTo(2).Default(0.1).Circle(SuckCentre);
    SinkRadius        = Slider  ("Sink hole radius",      "InRa").From(0).ShownTo(1).Default(0.05).Circle(SuckCentre);
    BackgroundMode    = Combo   ("Background",            "Blac", {"Black background", "Reveal background image"});
    PixelType         = Combo   ("Pixel type",            "Styl", {"Pixel", "Smear", "Single", "Evaporate"});
    SmearFade         = Slider  ("Smear fade",            "SFad").From(0).ShownTo(100).Default(50);
    EvaporateAfter    = Slider  ("Evaporate after:",      "EAft").From(1).ShownTo(1000).Default(25);
    Demos             = Combo   ("Demos",                 "Demo", {"NO CHANGE", "Basic demo", "With Wind",
                                                                   "With Swirl", "With Both"})
                            .Notify().With(Tag10030001(0));
    InputImage        = ImageIn ("Input");
    TimeMatteImage    = ImageIn ("TimeMatte(optional)").Optional();
    BackgroundImage   = ImageIn ("Background(optional)").Optional();
    OutputImage       = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &ScatterPlugIn::CullRows, &ScatterPlugIn::MoveRows, &ScatterPlugIn::ResolveRows);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // What the bands work on, for one render.
  struct PassParams {
    scatter::MotionParams motion;
    scatter::Particle* particles;
    const float* release;
    scatter::Target* targets;
    scatter::PixelType type;
    const Image* background;  // shown under the particles, or null
    Image* output;
  };

  scatter::Settings ReadControls(Request* request) const;
  bool Render(Request* request, const scatter::Settings& c, const Image& input, const Image* matte,
              const Image* background, Image& output, int frame);
  bool StartOrRestart(int width, int height);
  bool ReleaseAndMove(Request* request, const scatter::Settings& c, const Image* matte, PassParams& p, float* release,
                      int frame);
  void CullRows(const PassParams& p, long k);
  void MoveRows(const PassParams& p, long k);
  void ResolveRows(const PassParams& p, long k);
  scatter::RowAbort RowAbort() {
    return [this] { return Aborted(); };
  }
  // Whether the render was stopped (no row test).
  bool Stopped() const { return AbortFlag.load(std::memory_order_relaxed) != 0; }

  Input* RestartButton;
  Input* PrerollButton;
  Input* PrerollFrames;
  Input* UseTimeMatte;
  Input* InvertTimeMatte;
  Input* TimeMatteJitter;
  Input* RangeStretch;
  Input* FullRangeFrom;
  Input* TimeMatteFixed;
  Input* FixedLuminance;
  Input* SwirlDensity;
  Input* SwirlAmplitude;
  Input* SwirlTimeToMax;
  Input* Gravity;
  Input* GravityAngle;
  Input* VelocityJitter;
  Input* Friction;
  Input* Multidirectional;
  Input* WindSource;
  Input* WindTarget;
  Input* WindSpeed;
  Input* WindSpread;
  Input* SuckCentre;
  Input* SuckStrength;
  Input* SuckSwirl;
  Input* SuckRadius;
  Input* SinkRadius;
  Input* BackgroundMode;
  Input* PixelType;
  Input* SmearFade;
  Input* EvaporateAfter;
  Input* Demos;
  Input* InputImage;
  Input* TimeMatteImage;
  Input* BackgroundImage;
  Output* OutputImage;

  fx::ButtonFlag RestartFlag;
  fx::ButtonFlag PrerollFlag;
  static constexpr fx::PresetRow<ScatterPlugIn> kDemos[] = {
      //                                      "Basic demo" "With Wind" "With Swirl" "With Both"
      {&ScatterPlugIn::PrerollFrames,         {50,         50,         50,          50}},
      {&ScatterPlugIn::UseTimeMatte,          {1,          1,          1,           1}},
      {&ScatterPlugIn::InvertTimeMatte,       {0,          0,          0,           0}},
      {&ScatterPlugIn::TimeMatteJitter,       {1,          1,          1,           1}},
      {&ScatterPlugIn::RangeStretch,          {1,          1,          1,           1}},
      {&ScatterPlugIn::FullRangeFrom,         {25,         25,         10,          25}},
      {&ScatterPlugIn::TimeMatteFixed,        {0,          0,          0,           0}},
      {&ScatterPlugIn::FixedLuminance,        {99,         99,         99,          99}},
      {&ScatterPlugIn::SwirlDensity,          {6,          0,          12,          4}},
      {&ScatterPlugIn::SwirlAmplitude,        {4,          0,          2,           2}},
      {&ScatterPlugIn::SwirlTimeToMax,        {0,          0,          0,           0}},
      {&ScatterPlugIn::Gravity,               {100,        0,          0,           0}},
      {&ScatterPlugIn::GravityAngle,          {90,         90,         90,          90}},
      {&ScatterPlugIn::VelocityJitter,        {1,          1,          1,           1}},
      {&ScatterPlugIn::Friction,              {0,          0,          0,           0}},
      {&ScatterPlugIn::Multidirectional,      {0,          0,          0,           1}},
      {&ScatterPlugIn::WindSpeed,             {0,          6,          0,           6}},
      {&ScatterPlugIn::WindSpread,            {10,         100,        10,          10}},
      {&ScatterPlugIn::SuckStrength,          {0,          0,          0,           0}},
      {&ScatterPlugIn::SuckSwirl,             {3,          3,          3,           3}},
      {&ScatterPlugIn::SuckRadius,            {0.27,       0.27,       0.27,        0.27}},
      {&ScatterPlugIn::SinkRadius,            {0.1,        0.1,        0.1,         0.1}},
      {&ScatterPlugIn::BackgroundMode,        {0,          0,          0,           0}},
      {&ScatterPlugIn::PixelType,             {0,          0,          3,           0}},
      {&ScatterPlugIn::SmearFade,             {0.5,        0.5,        0.5,         0.5}},
      {&ScatterPlugIn::EvaporateAfter,        {25,         25,         20,          25}}};
  static constexpr fx::Reaction<ScatterPlugIn> kReactions[] = {
      {.input = &ScatterPlugIn::RestartButton, .flag = &ScatterPlugIn::RestartFlag},
      {.input = &ScatterPlugIn::PrerollButton, .flag = &ScatterPlugIn::PrerollFlag},
      {.input = &ScatterPlugIn::Demos, .presets = kDemos}};

  // The particles and their gathering, kept while the picture keeps its
  // size; the table and the gradients, made again at every start.
  bool start_pending_ = true;
  int last_width_ = -1;
  int last_height_ = -1;
  bool after_reset_ = false;
  std::unique_ptr<scatter::Particle[]> particles_;
  std::unique_ptr<scatter::Target[]> targets_;
  bool targets_clear_ = false;
  fx::RandomTable table_;
  fx::GradientNoise noise_;
  // Per band of a move pass: how many of its particles take jitter values,
  // then the index its first one takes.
  std::int64_t band_takers_[fx::kMaxBands] = {};
  std::int64_t band_first_[fx::kMaxBands] = {};
  std::int64_t takers_ = 0;  // of the whole picture
  const PassParams* Params = nullptr;
};

// A combo or check box: its value rounded, held to its entries.
int EntryOf(double value, int entries) { return std::clamp(fx::TruncToInt(value + 0.5), 0, entries - 1); }

scatter::Settings ScatterPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto on = [request](Input* in) { return fx::TruncToInt(fx::NumberOf(request, in) + 0.5) != 0; };
  const auto point = [request](Input* in) { return fx::PointOf(request, in); };
  scatter::Settings c{};
  c.preroll_frames = fx::TruncToInt(number(PrerollFrames) + 0.5);
  c.use_time_matte = on(UseTimeMatte);
  c.invert = on(InvertTimeMatte);
  c.matte_jitter = number(TimeMatteJitter);
  c.stretch = on(RangeStretch);
  c.full_range_from = number(FullRangeFrom);
  c.fixed = on(TimeMatteFixed);
  c.fixed_luminance = number(FixedLuminance);
  c.swirl_density = number(SwirlDensity);
  c.swirl_amplitude = number(SwirlAmplitude);
  c.swirl_time_to_max = number(SwirlTimeToMax);
  c.gravity = number(Gravity);
  c.gravity_angle = number(GravityAngle);
  c.velocity_jitter = number(VelocityJitter);
  c.friction = number(Friction);
  c.multidirectional = on(Multidirectional);
  c.wind_source = point(WindSource);
  c.wind_target = point(WindTarget);
  c.wind_speed = number(WindSpeed);
  c.wind_spread = number(WindSpread);
  c.suck_centre = point(SuckCentre);
  c.suck_strength = number(SuckStrength);
  c.suck_swirl = number(SuckSwirl);
  c.suck_radius = number(SuckRadius);
  c.sink_radius = number(SinkRadius);
  c.reveal_background = EntryOf(fx::NumberOf(request, BackgroundMode), 2) == 1;
  c.type = static_cast<scatter::PixelType>(EntryOf(fx::NumberOf(request, PixelType), 4));
  c.smear_fade = number(SmearFade);
  c.evaporate_after = number(EvaporateAfter);
  return c;
}

void ScatterPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* matte = fx::ImageOf(request, TimeMatteImage);
  const Image* background = fx::ImageOf(request, BackgroundImage);
  Image* output = NewImage(request, input);
  if (fx::ShowSizeMismatch(*output, *input, {matte, background})) return HandOver(request, OutputImage, output);
  const int frame = fx::TruncToInt(request->GetInputTime(InputImage, 0));
  const bool done = Render(request, ReadControls(request), *input, matte, background, *output, frame);
  HandOver(request, OutputImage, output, done);
}

// False when nothing is to be handed over: aborted, or out of memory (then
// the particles start afresh at the next render).
bool ScatterPlugIn::Render(Request* request, const scatter::Settings& c, const Image& input, const Image* matte,
                           const Image* background, Image& output, int frame) {
  const int w = input.Width, h = input.Height;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  SetUpBands(w, h);
  std::unique_ptr<float[]> release(new (std::nothrow) float[pixels]);
  if (!release || !StartOrRestart(w, h)) return false;
  if (Stopped()) return false;

  PassParams p{};
  p.particles = particles_.get();
  p.release = release.get();
  p.targets = targets_.get();
  p.type = c.type;
  p.background = c.reveal_background ? background : nullptr;
  p.output = &output;
  Params = &p;
  struct Detach {
    const PassParams*& params;
    ~Detach() { params = nullptr; }
  } detach{Params};

  if (PrerollFlag.Raised()) {
    for (int k = 0; k < c.preroll_frames; ++k) {
      // An abort keeps the flag: the next render prerolls from where this
      // one stopped.
      if (Stopped()) return false;
      ReleaseAndMove(request, c, matte, p, release.get(), k);
    }
    PrerollFlag.Clear();
  }

  frame = std::max(frame, 0);
  const scatter::GatherParams gather{
      .type = c.type,
      .smear = after_reset_ ? 256 : fx::TruncToInt(fx::ToFloat(c.smear_fade * 0.01) * 256),
      .evaporate_after = c.evaporate_after};
  if (!targets_clear_) std::fill_n(targets_.get(), pixels, scatter::Target{});
  targets_clear_ = false;
  if (!scatter::GatherParticles(gather, particles_.get(), input, targets_.get(), RowAbort())) return false;
  Phase = 3;
  DoMultiProcess(request, ThreadCount);
  if (Stopped()) return false;
  targets_clear_ = true;  // each row cleared once resolved
  after_reset_ = false;
  return ReleaseAndMove(request, c, matte, p, release.get(), frame);
}

// On the first render and after a change of size: the gradients seeded with
// 665, the table drawn right after them, new particles, all reset. After a
// restart: the particles reset from the running generator. A reset runs to
// its end; false when there is no memory for the particles.
bool ScatterPlugIn::StartOrRestart(int width, int height) {
  if (start_pending_ || width != last_width_ || height != last_height_) {
    start_pending_ = true;
    particles_.reset();
    targets_.reset();
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    particles_.reset(new (std::nothrow) scatter::Particle[pixels]);
    targets_.reset(new (std::nothrow) scatter::Target[pixels]());
    if (!particles_ || !targets_) {
      particles_.reset();
      targets_.reset();
      return false;
    }
    targets_clear_ = true;
    noise_.SeedGradients(665);
    table_.FillFraction();
    scatter::ResetParticles(particles_.get(), width, height);
    after_reset_ = true;
    last_width_ = width;
    last_height_ = height;
    start_pending_ = false;
  }
  if (RestartFlag.Raised()) {
    scatter::ResetParticles(particles_.get(), width, height);
    after_reset_ = true;
    RestartFlag.Clear();
  }
  return true;
}

// The release values of `frame`, then one move pass: the cull over the
// bands, the jitter indices of the bands on this thread, the move over the
// bands. False when aborted.
bool ScatterPlugIn::ReleaseAndMove(Request* request, const scatter::Settings& c, const Image* matte, PassParams& p,
                                   float* release, int frame) {
  const int w = p.output->Width, h = p.output->Height;
  const scatter::ReleaseParams r{.matte = c.use_time_matte ? matte : nullptr,
                                 .invert = c.invert,
                                 .jitter = c.matte_jitter,
                                 .stretch = c.stretch};
  if (!scatter::ReleaseValues(r, table_, frame, release, w, h, RowAbort())) return false;
  p.motion = scatter::MotionAt(c, w, h, frame);
  Phase = 1;
  DoMultiProcess(request, ThreadCount);
  if (Stopped()) return false;
  const std::int64_t start = scatter::JitterStart(table_);
  takers_ = 0;
  for (int k = 0; k < ThreadCount; ++k) {
    band_first_[k] = start + takers_;
    takers_ += band_takers_[k];
  }
  Phase = 2;
  DoMultiProcess(request, ThreadCount);
  return !Stopped();
}

// Pass 1: the particles of the band's rows leave the frame, and those that
// take jitter values are counted.
void ScatterPlugIn::CullRows(const PassParams& p, long k) {
  band_takers_[k] = std::max<std::int64_t>(
      0, scatter::CullParticles(p.motion, p.release, p.particles, BandRows(k), RowAbort()));
}

// Pass 2: the rest of the move of the band's particles, their jitter
// values taken as one band over the whole picture would take them.
void ScatterPlugIn::MoveRows(const PassParams& p, long k) {
  scatter::MoveParticles(p.motion, p.release, p.particles, BandRows(k), table_, {band_first_[k], takers_}, noise_,
                         RowAbort());
}

// Pass 3: the band's rows of the output.
void ScatterPlugIn::ResolveRows(const PassParams& p, long k) {
  const fx::Band rows = BandRows(k);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (Aborted()) return;
    scatter::ResolveRow(p.type, p.targets, p.background, *p.output, y);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(ScatterPlugIn);
