// Smoke: particles born along the line between two points, pushed by their
// start velocity, gravity, friction, a cone of wind and swirl noise, fading
// with age, drawn over the input as single points (through a layer laid
// over the input), anti-aliased streaks or soft puffs. The particles live in
// the operator; every Process advances them by one step.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "nature/smoke/puff_kernel.h"
#include "shared/particles/particle_drawing.h"
#include "shared/particles/particle_motion.h"
#include "shared/particles/particle_operator.h"
#include "shared/random/random_helpers.h"

namespace {

// The values are the positions of the entries in the "Particle type" combo, whose number is
// compared with them directly, so both lists have to keep the same order.
enum ParticleType { kPoint = 0, kStreak = 1, kPuff = 2 };

// Process checks the images and calls RunSimulation, which loads the controls into birth_ and
// motion_, sets up Picture and draw_, and lets the inherited Simulate run the steps. The three
// overrides supply what is particular to smoke: how particles are born, drawn and advanced. The
// particles outlive a request, while Picture and draw_ are valid only inside one.
class SmokePlugIn final : public fx::ParticleOperator<fx::ParticleRecord> {
 public:
  // The order of these statements is the order of the inputs on the panel. The preset table and
  // the reactions refer to the members assigned here, and the four-letter ids identify the inputs
  // independently of their labels.
  SmokePlugIn(Registry* registry, CArchive* archive, TagList* tags) : ParticleOperator(registry, archive, tags) {
    RestartButton     = Button  ("Restart smoke",       "Kill");
    PrerollButton     = Button  ("Preroll smoke",       "Prol");
    PrerollFrames     = Slider  ("Preroll frames",      "Fram").From(1).ShownTo(1000).Default(50);
    Quantity          = Slider  ("Smoke quantity",      "Qtyy").From(0).ShownTo(10000).Default(1800);
    Lifetime          = Slider  ("Particle lifetime",   "Life").From(1).ShownTo(1000).Default(80);
    Extinction        = Slider  ("Extinction",          "Exti").From(1).ShownTo(1000).Default(80);
    PositionRadius    = Slider  ("Position radius",     "Radi").From(0).ShownTo(1).Default(0.004);
    LeftSource        = PointIn ("Left source",         "Left", PointControl).Default(0.495, 0.5);
    // The attachment is written once, on the second point of the pair, but shows up in the tags of
    // both points.
    RightSource       = PointIn ("Right source",        "Righ", PointControl).Default(0.505, 0.5).AttachedTo(LeftSource);
    UseBirthMatte     = CheckBox("Use birth matte",     "Dobi");
    Type              = Combo   ("Particle type",       "Shap", {"Point", "Streak", "Puff"});
    PuffSize          = Slider  ("Puff size",           "Size").From(1).ShownTo(20).Default(2);
    SizeVariance      = Slider  ("Size variance",       "SVar").From(0).ShownTo(100).Default(100);
    Velocity          = Slider  ("Velocity",            "Velo").From(-80).ShownTo(80).Default(-8);
    VelocityVariance  = Slider  ("Velocity variance",   "VelV").From(-100).ShownTo(100).Default(100);
    Gravity           = Slider  ("Gravity",             "Grav").From(0).ShownTo(1000).Default(0.1);
    GravityAngle      = Dial    ("Gravity angle",       "GrAn").Shown(-360, 360).Default(90);
    WindSpeed         = Slider  ("Wind speed",          "WSpe").From(0).ShownTo(100).Default(0);
    WindSource        = PointIn ("Wind source",         "WSou", PointControl).Default(0.1, 0.25);
    WindTarget        = PointIn ("Wind target",         "WDes", PointControl).Default(0.4, 0.25).AttachedTo(WindSource);
    WindSpread        = Slider  ("Wind spread",         "Spre").From(0).ShownTo(180).Default(33);
    SwirlDensity      = Slider  ("Swirl density",       "SwiD").From(0).ShownTo(100).Default(28.8);
    SwirlAmplitude    = Slider  ("Swirl amplitude",     "SwiA").From(0).ShownTo(100).Default(3.2);
    SwirlTimeToMax    = Slider  ("Swirl time to max",   "SwTM").From(0).ShownTo(500).Default(25);
    Friction          = Slider  ("Friction",            "Fric").From(0).ShownTo(100).Default(1);
    SmokeRed          = Colour  ("Smoke red",           "Redd", 1, 0, "Smoke color").Allowed(0, 1).Default(1);
    SmokeGreen        = Colour  ("Smoke green",         "Gree", 1, 1).Allowed(0, 1).Default(1);
    SmokeBlue         = Colour  ("Smoke blue",          "Blue", 1, 2).Allowed(0, 1).Default(1);
    ColourVariance    = Slider  ("Colour variance",     "ColV").From(0).ShownTo(100).Default(0);
    MonoVariance      = Slider  ("Monochrome variance", "Mono").From(0).ShownTo(100).Default(0);
    Intensity         = Slider  ("Colour intensity",    "Inte").From(0).ShownTo(400).Default(62.5);
    Condensation      = Slider  ("Colour condensation", "Cond").From(0).ShownTo(100).Default(0);
    FadeMode          = Combo   ("Fade mode",           "Fade", {"Color + density", "Color", "Density"});
    // Entry 0, "NO CHANGE", writes nothing; entries 1 to 4 select the four columns of kDemos.
    Demos             = Combo   ("Demos",               "Demo", {"NO CHANGE", "Wisp", "Steam", "Puff", "Dry Ice"})
                            .Notify().With(Tag10030001(0));
    InputImage        = ImageIn ("Input");
    BirthImage        = ImageIn ("Birth(optional)").Optional();
    OutputImage       = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  // The buttons only raise a flag here, and the work waits for the next Process; a choice in Demos
  // writes its presets at the given time straight away.
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request, as floats.
  struct Controls {
    // ReadControls fills this struct by position, so a field added or moved here has to be added
    // or moved there too. Adjacent floats that trade places would still compile.
    float preroll_frames, quantity, lifetime, extinction, position_radius;
    std::pair<float, float> left, right;
    float use_birth_matte, type, puff_size, size_variance, velocity, velocity_variance, gravity, gravity_angle;
    float wind_speed;
    std::pair<float, float> wind_source, wind_target;
    float wind_spread, swirl_density, swirl_amplitude, swirl_time_to_max, friction;
    float red, green, blue, colour_variance, mono_variance, intensity, condensation, fade_mode;
  };
  // What the bands draw with, in the driver's frame for one step at a time.
  struct DrawParams {
    // The value of "Particle type" as a whole number; it may lie outside ParticleType, in which
    // case nothing is drawn.
    int type;
    int fade_mode;
    // Intensity and condensation are fractions here: the default intensity of 62.5 becomes 0.625.
    float intensity;
    float condensation;
    int row_step;
  };

  Controls ReadControls(Request* request) const;
  bool RunSimulation(Request* request, const Image& input, const Image* birth, Image& output, const Controls& c);
  void LoadSystemParams(const Controls& c, int width, int height, const Image* birth);
  bool EmitParticles(const fx::EmitterPoints& points) override;
  void DrawParticle(const fx::ParticleRecord& p, fx::Band rows) override;
  bool AdvanceParticle(fx::ParticleRecord& p, float time) override;

  Input* RestartButton;
  Input* PrerollButton;
  Input* PrerollFrames;
  Input* Quantity;
  Input* Lifetime;
  Input* Extinction;
  Input* PositionRadius;
  Input* LeftSource;
  Input* RightSource;
  Input* UseBirthMatte;
  Input* Type;
  Input* PuffSize;
  Input* SizeVariance;
  Input* Velocity;
  Input* VelocityVariance;
  Input* Gravity;
  Input* GravityAngle;
  Input* WindSpeed;
  Input* WindSource;
  Input* WindTarget;
  Input* WindSpread;
  Input* SwirlDensity;
  Input* SwirlAmplitude;
  Input* SwirlTimeToMax;
  Input* Friction;
  Input* SmokeRed;
  Input* SmokeGreen;
  Input* SmokeBlue;
  Input* ColourVariance;
  Input* MonoVariance;
  Input* Intensity;
  Input* Condensation;
  Input* FadeMode;
  Input* Demos;
  Input* InputImage;
  Input* BirthImage;
  Output* OutputImage;

  // Each row is one control and each column one demo. The rows are written from top to bottom, one
  // logged change per row, so their order can be observed. Controls without a row, such as the
  // source points, the wind spread and the fade mode, keep the user's values.
  static constexpr fx::PresetRow<SmokePlugIn> kDemos[] = {
      //                                  "Wisp" "Steam" "Puff" "Dry Ice"
      {&SmokePlugIn::Quantity,           {1800,  2000,   9,     2200}},
      {&SmokePlugIn::PositionRadius,     {0.01,  0.01,   0.05,  0.05}},
      {&SmokePlugIn::Extinction,         {80,    80,     32,    150}},
      {&SmokePlugIn::Lifetime,           {80,    80,     48,    150}},
      {&SmokePlugIn::GravityAngle,       {90,    90,     90,    90}},
      {&SmokePlugIn::SwirlDensity,       {28,    40.9,   28.8,  28}},
      {&SmokePlugIn::SwirlAmplitude,     {3.2,   1.2,    1.8,   0.8}},
      {&SmokePlugIn::SwirlTimeToMax,     {25,    12,     0,     0}},
      {&SmokePlugIn::Friction,           {1,     0.5,    0,     1}},
      {&SmokePlugIn::VelocityVariance,   {100,   100,    100,   100}},
      {&SmokePlugIn::SmokeRed,           {1,     1,      1,     0.5}},
      {&SmokePlugIn::SmokeBlue,          {1,     1,      1,     0.8}},
      {&SmokePlugIn::SmokeGreen,         {1,     1,      1,     1}},
      {&SmokePlugIn::MonoVariance,       {0,     0,      100,   0}},
      {&SmokePlugIn::ColourVariance,     {0,     0,      0,     0}},
      {&SmokePlugIn::Intensity,          {50,    50,     90,    25}},
      {&SmokePlugIn::Condensation,       {0,     0,      0,     20}},
      {&SmokePlugIn::Velocity,           {-8,    -2,     -4,    -4.5}},
      {&SmokePlugIn::Gravity,            {1,     1,      0.1,   16}},
      {&SmokePlugIn::PuffSize,           {2,     2,      20,    2}},
      {&SmokePlugIn::SizeVariance,       {100,   100,    50,    100}},
      {&SmokePlugIn::PrerollFrames,      {50,    50,     50,    50}},
      {&SmokePlugIn::WindSpeed,          {4,     1.5,    20,    0}},
      {&SmokePlugIn::Type,               {0,     0,      2,     0}}};
  static constexpr fx::Reaction<SmokePlugIn> kReactions[] = {
      {.input = &SmokePlugIn::RestartButton, .flag = &SmokePlugIn::RestartFlag},
      {.input = &SmokePlugIn::PrerollButton, .flag = &SmokePlugIn::PrerollFlag},
      {.input = &SmokePlugIn::Demos, .presets = kDemos}};

  // The system's own parameters besides the pool, refreshed every Process;
  // the puff kernels, made on the first Process.
  fx::BirthParams birth_;
  fx::MotionParams motion_;
  // Copied from the controls for EmitParticles, which is handed only the emitter points. The
  // variance is a fraction, 1 for 100 percent.
  float puff_size_ = 0;
  float size_variance_ = 0;
  // Indexed by ParticleRecord::kernel. An empty vector means not yet made.
  std::vector<fx::SquareKernel> puffs_;
  fx::AccumulationBuffer layer_;  // of the point type
  // Points at a local of RunSimulation while Simulate runs and is null otherwise, so DrawParticle
  // may be called only from within it.
  const DrawParams* draw_ = nullptr;
};

// A request ends in one of four ways: without an input nothing happens; with a birth image of
// another size the mismatch picture is handed over; otherwise the drawn output is, or nothing when
// RunSimulation returns false.
void SmokePlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* birth = fx::ImageOf(request, BirthImage);
  Image* output = NewImage(request, input);
  // This returns before the simulation is touched, so the particles stay where they are until the
  // sizes agree again. The birth image counts as soon as it is connected, even with "Use birth
  // matte" off.
  if (fx::ShowSizeMismatch(*output, *input, {birth})) return HandOver(request, OutputImage, output);
  const bool done = RunSimulation(request, *input, birth, *output, ReadControls(request));
  HandOver(request, OutputImage, output, done);
}

// The values are listed in the order of the fields of Controls. Every control is read on each
// request, including those the current particle type does not use.
SmokePlugIn::Controls SmokePlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return static_cast<float>(fx::NumberOf(request, in)); };
  const auto point = [request](Input* in) { return fx::PointOf(request, in); };
  return {number(PrerollFrames),  number(Quantity),     number(Lifetime),       number(Extinction),
          number(PositionRadius), point(LeftSource),    point(RightSource),     number(UseBirthMatte),
          number(Type),           number(PuffSize),     number(SizeVariance),   number(Velocity),
          number(VelocityVariance), number(Gravity),    number(GravityAngle),   number(WindSpeed),
          point(WindSource),      point(WindTarget),    number(WindSpread),     number(SwirlDensity),
          number(SwirlAmplitude), number(SwirlTimeToMax), number(Friction),     number(SmokeRed),
          number(SmokeGreen),     number(SmokeBlue),    number(ColourVariance), number(MonoVariance),
          number(Intensity),      number(Condensation), number(FadeMode)};
}

// False when nothing is to be handed over: aborted, or out of memory (the
// simulation then does not step, and the next Process tries again).
bool SmokePlugIn::RunSimulation(Request* request, const Image& input, const Image* birth, Image& output,
                                const Controls& c) {
  // The table does not depend on any control, so it is made once and kept. It is needed before the
  // first birth whatever the type, because the type can change to puffs while the particles live
  // on.
  if (puffs_.empty()) {
    try {
      puffs_ = fx::PuffKernels();
    } catch (const std::bad_alloc&) {
      // Left empty, the table is built afresh by the next Process.
      puffs_.clear();
      return false;
    }
  }
  SeedOnFirstCall();
  const int width = input.Width, height = input.Height;
  LoadSystemParams(c, width, height, birth);
  const int type = fx::TruncToInt(c.type);
  // Points draw into a layer kept from render to render while the picture
  // keeps its size: it is cleared over the bands before each step anyway.
  if (type != kPoint) {
    // Streaks and puffs draw straight into the output, so the layer's memory is given back as soon
    // as the type changes.
    layer_.Release();
  } else if (layer_.Width() != width || layer_.Height() != height || layer_.Empty()) {
    // Both this return and the one for the emitter points come before Simulate, so a failed
    // allocation costs a picture but no step of the simulation.
    if (!layer_.Allocate(width, height)) return false;
  }
  fx::EmitterPoints points;
  if (!points.Allocated()) return false;
  // DrawParticle takes its targets from here. The layer is null for all types but points, which
  // matches the branch that dereferences it.
  Picture = {&input, &output, type == kPoint ? &layer_ : nullptr};
  PrepareCanvas(request);
  // The controls are fractions of the picture and the simulation works in pixels: on a 64 x 64
  // image the point (0.5, 0.25) becomes (32, 16).
  points.Line(width * c.left.first, height * c.left.second, width * c.right.first, height * c.right.second);
  const DrawParams draw{type, fx::TruncToInt(c.fade_mode), c.intensity * 0.01f, c.condensation * 0.01f,
                        fx::KernelRowStep(input.Aspect)};
  draw_ = &draw;
  // The fraction of the frame time is dropped, so 7.5 and 7 give the noise the same time. The
  // number of steps does not depend on it: rendering the same frame twice advances the particles
  // twice.
  const float time = static_cast<float>(fx::TruncToInt(request->GetInputTime(InputImage, 0)));
  const bool done = Simulate(request, points,
                             {.preroll_steps = static_cast<long>(fx::TruncToInt(c.preroll_frames)) + 1,
                              .preroll_abort = fx::PrerollAbort::kKeepFlag,
                              .time = time});
  // Cleared before draw goes out of scope, on success and on abort alike.
  draw_ = nullptr;
  // An aborted picture is not handed over, so its layer need not be laid over the output.
  if (done) CompositeCanvas(request);
  // The pointers refer to the images of this request and must not outlast it.
  Picture = {};
  return done;
}

// Turns the controls into the units of the simulation: percentages into fractions, distances given
// as parts of the width into pixels. It runs before every Simulate, so a changed control affects
// the particles already alive through motion_, but through birth_ only those still to be born.
void SmokePlugIn::LoadSystemParams(const Controls& c, int width, int height, const Image* birth) {
  birth_.births_mean = c.quantity;
  // The spreads of quantity, lifetime and extinction are a tenth of their means: 1800 births have
  // a spread of 180.
  birth_.births_spread = c.quantity * 0.1f;
  birth_.lifetime_mean = c.lifetime;
  birth_.lifetime_spread = c.lifetime * 0.1f;
  birth_.extinction_mean = c.extinction;
  birth_.extinction_spread = c.extinction * 0.1f;
  // The default of 0.004 is 7.68 pixels on a picture 1920 wide.
  birth_.disc_radius = width * c.position_radius;
  birth_.speed = c.velocity;
  birth_.speed_spread = c.velocity * 0.1f;
  birth_.jitter_scale = c.velocity_variance * 0.01f;
  birth_.colour = {c.red * 255, c.green * 255, c.blue * 255, 255, c.colour_variance * 0.01f, c.mono_variance * 0.01f};
  // Both the check box and a connected image are needed; with either missing, births are not
  // restricted.
  birth_.matte = fx::TruncToInt(c.use_birth_matte) != 0 ? birth : nullptr;
  motion_.friction = c.friction * 0.01f;
  // A gravity of 100 adds one pixel per step to the speed at every step, and an angle of 90 points
  // down the picture.
  fx::AimGravity(motion_, c.gravity * 0.01f, c.gravity_angle);
  // The direction is taken in pixels, so that the wind blows along the
  // arrow between the on-screen points whatever the picture's shape.
  motion_.wind = fx::WindBetween(width * c.wind_source.first, height * c.wind_source.second,
                                 width * c.wind_target.first, height * c.wind_target.second,
                                 static_cast<float>(std::cos(c.wind_spread * 0.008726646261111111)),
                                 static_cast<float>(width * 0.001388888888888889 * c.wind_speed));
  motion_.swirl_density = c.swirl_density;
  motion_.swirl_amplitude = c.swirl_amplitude;
  motion_.swirl_time_to_max = c.swirl_time_to_max;
  puff_size_ = c.puff_size;
  size_variance_ = c.size_variance * 0.01f;
}

bool SmokePlugIn::EmitParticles(const fx::EmitterPoints& points) {
  // The kernel is chosen at birth and kept for life, so moving the size controls changes new
  // particles only. It is set for points and streaks as well, which lets living particles become
  // puffs when the type changes.
  return fx::EmitStream(Particles, points, birth_, [this] { return Aborted(); }, [this](fx::ParticleRecord& p) {
    // The index is about twice the radius: without variance a puff size of 2 gives 4.1, hence
    // kernel 4 of radius 2.
    const double size = (1 + fx::RandomSigned() * size_variance_) * puff_size_ * 2.05f;
    // A size of 20 comes to about 41 and is held to 40, the last kernel; negative sizes are held
    // to 0. This keeps the index valid for puffs_ in DrawParticle.
    p.kernel = std::clamp(fx::TruncToInt(size), 0, fx::kPuffKernels - 1);
  });
}

// Draws the part of one particle that falls into the given rows. The same particle may be offered
// to several bands, so everything drawn is limited to rows, and the result does not depend on how
// the picture is divided. Particles that miss the band are dropped before their colour is worked
// out.
void SmokePlugIn::DrawParticle(const fx::ParticleRecord& p, fx::Band rows) {
  const DrawParams& d = *draw_;
  // Tested on the float position, before PixelOf turns it into whole pixels.
  if (!fx::WithinReach(p.x, p.y)) return;
  const fx::PixelPos head = fx::PixelOf(p.x, p.y);
  fx::PixelPos tail{};
  switch (d.type) {
    case kPoint:
      // The band is half open: a point in row rows.end belongs to the next band, so exactly one
      // band draws it.
      if (head.y < rows.begin || head.y >= rows.end) return;
      break;
    case kStreak:
      // A streak runs from the previous position to the current one, so both ends have to be
      // within reach.
      if (!fx::WithinReach(p.previous_x, p.previous_y)) return;
      tail = fx::PixelOf(p.previous_x, p.previous_y);
      if (!fx::StreakTouches(tail.y, head.y, rows)) return;
      break;
    case kPuff: {
      // The sizes are odd, so this is the number of rows on either side of the centre: size 41
      // gives 20, and a head in row 16 spans rows -4 to 36.
      const int half = puffs_[p.kernel].size / 2;
      if (head.y + half < rows.begin || head.y - half >= rows.end) return;
      break;
    }
    // An unknown type draws nothing, but its particles are still born, moved and aged.
    default:
      return;
  }
  const fx::FadedColour faded = fx::Fade(p, d.fade_mode);
  // The intensity goes up to 400 percent, so the density can exceed a byte and has to be held to
  // 0..255, as do the faded colours.
  const int density = fx::ClampByte(fx::Density(p, faded.alpha, d.intensity, d.condensation));
  const fx::Rgb colour{fx::ClampByte(faded.red), fx::ClampByte(faded.green), fx::ClampByte(faded.blue)};
  // Points collect in the layer, which CompositeCanvas lays over the picture after the last step;
  // streaks and puffs blend into the output one after another.
  if (d.type == kPoint) {
    fx::SplatPoint(*Picture.layer, head, colour, density, rows);
  } else if (d.type == kStreak) {
    fx::AntialiasedStreak(*Picture.output, tail, head, colour, density, rows);
  } else {
    fx::StampPuff(*Picture.output, puffs_[p.kernel], head, d.row_step, colour, density, rows);
  }
}

// Ages first, so a particle at the end of its life is reported as gone without being moved. Motion
// reads only motion_, the noise and the time, none of which change within a step.
bool SmokePlugIn::AdvanceParticle(fx::ParticleRecord& p, float time) {
  if (!fx::AgeParticle(p)) return false;
  fx::MoveParticle(p, motion_, Noise, time);
  return true;
}

}  // namespace

FX_REGISTER_OPERATOR(SmokePlugIn);
