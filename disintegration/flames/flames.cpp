// Flames: particles born along the line between two points (optionally
// only where a birth matte is red) pass by age through three stages, hearth,
// flame and smoke, each with its own colour. They rise with an initial
// velocity and an acceleration that fades with age, under gravity, friction,
// a cone of wind and swirl noise, and are stamped as soft kernels, taller
// than wide, into a layer laid over the input. The particles live in the
// operator; every Process advances them by one step.
#include <algorithm>
#include <cmath>

#include "disintegration/flames/flame_kernel.h"
#include "disintegration/flames/flame_particles.h"
#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "shared/particles/particle_drawing.h"
#include "shared/particles/particle_operator.h"

namespace {

// Ties the panel to the simulation. Process fetches the images and controls; RunSimulation loads
// params_, sets Picture and draw_, and hands control to the base class's Simulate, for which
// EmitParticles, AdvanceParticle and DrawParticle are the flames' own parts. Picture and draw_
// lead to locals of RunSimulation and are valid only while it runs. params_ and the kernels stay
// in the object between renders, but params_ is overwritten by each run before it is used.
class FlamesPlugIn final : public fx::ParticleOperator<fx::FlameParticle> {
 public:
  FlamesPlugIn(Registry* registry, CArchive* archive, TagList* tags) : ParticleOperator(registry, archive, tags) {
    RestartButton    = Button  ("Restart flames",        "Kill");
    PrerollButton    = Button  ("Preroll flames",        "Prol");
    PrerollFrames    = Slider  ("Preroll frames",        "Fram").From(1).ShownTo(1000).Default(50);
    Quantity         = Slider  ("Flames quantity",       "Qtyy").From(0).ShownTo(10000).Default(300);
    // A percentage of the picture's width: 2.8 at 720 pixels gives a disc radius of about 20
    // pixels around the emitter point.
    PositionRadius   = Slider  ("Position radius",       "Radi").From(0).ShownTo(500).Default(2.8);
    LeftSource       = PointIn ("Left source",           "Left", PointControl).Default(0.05, 0.95);
    // AttachedTo reads the LeftSource pointer, so the left point has to be created first;
    // WindTarget depends on WindSource in the same way.
    RightSource      = PointIn ("Right source",          "Righ", PointControl).Default(0.95, 0.95).AttachedTo(LeftSource);
    UseBirthMatte    = CheckBox("Use birth matte",       "Birt");
    // A negative value starts the particles against the velocity direction, while the acceleration
    // still pushes along it. The demos use this.
    InitialVelocity  = Slider  ("Initial velocity",      "Heat").From(-80).ShownTo(80).Default(8);
    VelocityVariance = Slider  ("Velocity variance",     "VelV").From(0).ShownTo(200).Default(100);
    Direction        = Dial    ("Velocity direction",    "HAng").Shown(-360, 360).Default(270);
    Acceleration     = Slider  ("Acceleration",          "Acce").From(-80).ShownTo(80).Default(1);
    // Hundredths of a pixel per step, added at each move whatever the picture's size: 60 adds 0.6
    // to the velocity.
    Gravity          = Slider  ("Gravity",               "Grav").From(0).ShownTo(1000).Default(60);
    GravityAngle     = Dial    ("Gravity angle",         "GAng").Shown(-360, 360).Default(90);
    // At 0.1 or below AdvanceFlame skips the swirl altogether, whatever the amplitude.
    SwirlDensity     = Slider  ("Swirl density",         "SDen").From(0).ShownTo(100).Default(28.8);
    SwirlAmplitude   = Slider  ("Swirl amplitude",       "SAmp").From(0).ShownTo(100).Default(3.2);
    // Counted in steps of age; below 1 it counts as 1, so that 0 means full swirl from the first
    // move. At 25, a particle of age 5 gets a fifth of the amplitude.
    SwirlTimeToMax   = Slider  ("Swirl time to max.",    "STMa").From(0).ShownTo(500).Default(25);
    // The percentage of the velocity lost at each move: 1 keeps 99 percent, 100 leaves only what
    // gravity and swirl add in that step.
    Friction         = Slider  ("Friction",              "Fric").From(0).ShownTo(100).Default(1);
    WindSpeed        = Slider  ("Wind speed",            "Wind").From(0).ShownTo(100).Default(0);
    WindSource       = PointIn ("Wind source",           "WSou", PointControl).Default(0.1, 0.5);
    WindTarget       = PointIn ("Wind target",           "WDes", PointControl).Default(0.37, 0.6).AttachedTo(WindSource);
    WindSpread       = Slider  ("Wind spread",           "Spre").From(0).ShownTo(180).Default(30);
    // The three channels of a colour share their first number and count the second from 0 to 2;
    // the first channel also carries the name of the whole colour. The values are fractions, which
    // LoadFlameParams multiplies by 255.
    HearthRed        = Colour  ("Hearth red",            "HRed", 1, 0, "Hearth color").Allowed(0, 1).Default(0.8706);
    HearthGreen      = Colour  ("Hearth green",          "HGre", 1, 1).Allowed(0, 1).Default(0);
    HearthBlue       = Colour  ("Hearth blue",           "HBlu", 1, 2).Allowed(0, 1).Default(0);
    HearthVariance   = Slider  ("Hearth color variance", "HCol").From(0).ShownTo(100).Default(20);
    // The three lifetimes are added up: 9 here, 24 for the flame and 64 for the smoke make a life
    // of 97 steps, with the smoke beginning after age 33.
    HearthLifetime   = Slider  ("Hearth lifetime",       "Hear").From(1).ShownTo(1000).Default(9);
    FireScale        = Slider  ("Fire particle scale",   "Radd").From(1).ShownTo(10).Default(1);
    // A tenth of this is the exponent of the fade, so a higher rate loses the hearth colour
    // sooner: 50 gives 5. The smoke rate works alike.
    ToFlameRate      = Slider  ("To flame rate",         "ToFl").From(0.01).ShownTo(100).Default(50);
    FlameRed         = Colour  ("Flame red",             "FRed", 2, 0, "Flame color").Allowed(0, 1).Default(1);
    FlameGreen       = Colour  ("Flame green",           "FGre", 2, 1).Allowed(0, 1).Default(0);
    FlameBlue        = Colour  ("Flame blue",            "FBlu", 2, 2).Allowed(0, 1).Default(0);
    FlameVariance    = Slider  ("Flame color variance",  "FCol").From(0).ShownTo(100).Default(10);
    FlameLifetime    = Slider  ("Flame lifetime",        "Flam").From(0).ShownTo(2000).Default(24);
    FlameLength      = Slider  ("Flame length",          "Leng").From(0.01).ShownTo(50).Default(5);
    ToSmokeRate      = Slider  ("To smoke rate",         "ToSm").From(0.01).ShownTo(100).Default(20);
    SmokeRed         = Colour  ("Smoke red",             "SRed", 3, 0, "Smoke color").Allowed(0, 1).Default(0.75);
    SmokeGreen       = Colour  ("Smoke green",           "SGre", 3, 1).Allowed(0, 1).Default(0.75);
    SmokeBlue        = Colour  ("Smoke blue",            "SBlu", 3, 2).Allowed(0, 1).Default(0.75);
    SmokeVariance    = Slider  ("Smoke color variance",  "SCol").From(0).ShownTo(100).Default(0);
    SmokeLifetime    = Slider  ("Smoke lifetime",        "Smok").From(1).ShownTo(1000).Default(64);
    // Takes the place of the flame length once a particle is smoke, but divided by 10: 2.5 samples
    // the swirl across the motion with factor 0.25, where a flame length of 5 uses 5. Smoke
    // therefore drifts in much broader swirls.
    SmokeBillow      = Slider  ("Smoke billow",          "Bill").From(0.05).ShownTo(100).Default(2.5);
    SmokeAmplitude   = Slider  ("Smoke amplitude",       "SmAm").From(0).ShownTo(100).Default(1);
    SmokeRadius      = Slider  ("Smoke particle radius", "Smik").From(1).ShownTo(10).Default(1);
    // The entries after the first correspond in order to the columns of kDemos, so a new entry
    // needs a new column in each row there.
    Demos            = Combo   ("Demos",                 "Demo", {"NO CHANGE", "Fire1", "Fire1 movement", "Fire2", "Fire2 movement"})
                           .Notify().With(Tag10030001(0));
    InputImage       = ImageIn ("Input");
    BirthImage       = ImageIn ("Birth(optional)").Optional();
    OutputImage      = ImageOut("Output");
    EndConstruction(archive);
  }

  // Renders one request. Without an input image it returns before making an output, and a size
  // mismatch returns before the simulation, so in both cases the particles stay where they were.
  void Process(Request* request) override;
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // What the bands draw with, in the driver's frame for the steps of one
  // Process.
  struct DrawParams {
    // How many kernel rows lie between two image rows: with 2, a kernel 12 rows high covers about
    // 6 rows of the image.
    int row_step;
  };

  // Gathers the panel into plain floats, so that LoadFlameParams needs to know nothing of requests
  // or controls.
  fx::FlameControls ReadControls(Request* request) const;
  bool RunSimulation(Request* request, const Image& input, const Image* birth, Image& output,
                     const fx::FlameControls& c);
  // Needs params_ loaded for this run, and has to come before the first particle is drawn.
  void BuildKernels();
  // Passes the pool and the current parameters on to EmitFlames. The lambda lets it poll for an
  // abort before each candidate; false tells the caller that one was raised.
  bool EmitParticles(const fx::EmitterPoints& points) override {
    return fx::EmitFlames(Particles, points, params_, [this] { return Aborted(); });
  }
  // Stamps one particle into the given rows only. It changes no member, since a particle near the
  // edge of a band is drawn from more than one band.
  void DrawParticle(const fx::FlameParticle& p, fx::Band rows) override;
  bool AdvanceParticle(fx::FlameParticle& p, float time) override { return fx::AdvanceFlame(p, params_, Noise, time); }

  // These pointers have no value until the constructor assigns them. A new control needs a pointer
  // here, its line in the constructor, a field in FlameControls and an entry in ReadControls.
  Input* RestartButton;
  Input* PrerollButton;
  Input* PrerollFrames;
  Input* Quantity;
  Input* PositionRadius;
  Input* LeftSource;
  Input* RightSource;
  Input* UseBirthMatte;
  Input* InitialVelocity;
  Input* VelocityVariance;
  Input* Direction;
  Input* Acceleration;
  Input* Gravity;
  Input* GravityAngle;
  Input* SwirlDensity;
  Input* SwirlAmplitude;
  Input* SwirlTimeToMax;
  Input* Friction;
  Input* WindSpeed;
  Input* WindSource;
  Input* WindTarget;
  Input* WindSpread;
  Input* HearthRed;
  Input* HearthGreen;
  Input* HearthBlue;
  Input* HearthVariance;
  Input* HearthLifetime;
  Input* FireScale;
  Input* ToFlameRate;
  Input* FlameRed;
  Input* FlameGreen;
  Input* FlameBlue;
  Input* FlameVariance;
  Input* FlameLifetime;
  Input* FlameLength;
  Input* ToSmokeRate;
  Input* SmokeRed;
  Input* SmokeGreen;
  Input* SmokeBlue;
  Input* SmokeVariance;
  Input* SmokeLifetime;
  Input* SmokeBillow;
  Input* SmokeAmplitude;
  Input* SmokeRadius;
  Input* Demos;
  Input* InputImage;
  Input* BirthImage;
  Output* OutputImage;

  // A movement column repeats the motion, lifetime and rate values of the demo to its left and is
  // blank for preroll, quantity, radius, direction, wind and colours, so a change to a repeated
  // value belongs in both columns. The source points, wind points, birth matte, fire scale and
  // smoke radius have no row. The table must stay below the pointers, because a static member's
  // initializer sees only members declared before it.
  static constexpr fx::PresetRow<FlamesPlugIn> kDemos[] = {
      //                                     "Fire1" "Fire1 movement" "Fire2" "Fire2 movement"
      {&FlamesPlugIn::PrerollFrames,        {20,     fx::kBlank,      40,     fx::kBlank}},
      {&FlamesPlugIn::Quantity,             {864,    fx::kBlank,      2240,   fx::kBlank}},
      {&FlamesPlugIn::PositionRadius,       {1,      fx::kBlank,      1,      fx::kBlank}},
      {&FlamesPlugIn::InitialVelocity,      {-2,     -2,              -2.5,   -2.5}},
      {&FlamesPlugIn::VelocityVariance,     {100,    100,             200,    200}},
      {&FlamesPlugIn::Direction,            {270,    fx::kBlank,      270,    fx::kBlank}},
      {&FlamesPlugIn::Acceleration,         {2,      2,               3,      3}},
      {&FlamesPlugIn::Gravity,              {0,      0,               0,      0}},
      {&FlamesPlugIn::GravityAngle,         {90,     90,              90,     90}},
      {&FlamesPlugIn::SwirlDensity,         {8.6,    8.6,             2.6,    2.6}},
      {&FlamesPlugIn::SwirlAmplitude,       {0.8,    0.8,             1.4,    1.4}},
      {&FlamesPlugIn::SwirlTimeToMax,       {0,      0,               0,      0}},
      {&FlamesPlugIn::Friction,             {1,      1,               6.5,    6.5}},
      {&FlamesPlugIn::WindSpeed,            {2,      fx::kBlank,      0,      fx::kBlank}},
      {&FlamesPlugIn::WindSpread,           {33,     fx::kBlank,      100,    fx::kBlank}},
      {&FlamesPlugIn::HearthRed,            {1,      fx::kBlank,      1,      fx::kBlank}},
      {&FlamesPlugIn::HearthGreen,          {0.05,   fx::kBlank,      0.07,   fx::kBlank}},
      {&FlamesPlugIn::HearthBlue,           {0.05,   fx::kBlank,      0.05,   fx::kBlank}},
      {&FlamesPlugIn::HearthVariance,       {100,    fx::kBlank,      100,    fx::kBlank}},
      {&FlamesPlugIn::HearthLifetime,       {5,      5,               10,     10}},
      {&FlamesPlugIn::ToFlameRate,          {22,     22,              60,     60}},
      {&FlamesPlugIn::FlameRed,             {1,      fx::kBlank,      1,      fx::kBlank}},
      {&FlamesPlugIn::FlameGreen,           {0.8,    fx::kBlank,      0.8,    fx::kBlank}},
      {&FlamesPlugIn::FlameBlue,            {0.05,   fx::kBlank,      0.05,   fx::kBlank}},
      {&FlamesPlugIn::FlameVariance,        {0,      fx::kBlank,      0,      fx::kBlank}},
      {&FlamesPlugIn::FlameLifetime,        {15,     15,              30,     30}},
      {&FlamesPlugIn::FlameLength,          {5,      5,               9.82,   9.82}},
      {&FlamesPlugIn::ToSmokeRate,          {50,     50,              100,    100}},
      {&FlamesPlugIn::SmokeRed,             {0.8,    fx::kBlank,      0.8,    fx::kBlank}},
      {&FlamesPlugIn::SmokeGreen,           {0.9,    fx::kBlank,      0.8,    fx::kBlank}},
      {&FlamesPlugIn::SmokeBlue,            {1,      fx::kBlank,      1,      fx::kBlank}},
      {&FlamesPlugIn::SmokeVariance,        {100,    fx::kBlank,      100,    fx::kBlank}},
      {&FlamesPlugIn::SmokeLifetime,        {40,     40,              6,      6}},
      {&FlamesPlugIn::SmokeBillow,          {12.4,   12.4,            20,     20}},
      {&FlamesPlugIn::SmokeAmplitude,       {2.01,   2.01,            2.01,   2.01}}};
  // The buttons are tied to flags instead of to work done in the notification; the simulation
  // takes the flags up during a render. Only the Demos entry has presets.
  static constexpr fx::Reaction<FlamesPlugIn> kReactions[] = {
      {.input = &FlamesPlugIn::RestartButton, .flag = &FlamesPlugIn::RestartFlag},
      {.input = &FlamesPlugIn::PrerollButton, .flag = &FlamesPlugIn::PrerollFlag},
      {.input = &FlamesPlugIn::Demos, .presets = kDemos}};

  // The system's parameters besides the pool, refreshed every Process; the
  // two kernels and the scales they were built for (none at first).
  fx::FlameParams params_;
  fx::FlameKernel fire_kernel_, smoke_kernel_;
  // A scale in params_ is at least 1, so -1 matches none and the first render builds both kernels.
  float fire_built_ = -1, smoke_built_ = -1;
  // Set just around Simulate, null otherwise; DrawParticle reads it without a test.
  const DrawParams* draw_ = nullptr;
};

void FlamesPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* birth = fx::ImageOf(request, BirthImage);
  Image* output = NewImage(request, input);
  // The output is still handed over here, without a step of the simulation.
  if (fx::ShowSizeMismatch(*output, *input, {birth})) return HandOver(request, OutputImage, output);
  // A false result goes on to HandOver, so that an unfinished picture is not delivered as a
  // finished one.
  const bool done = RunSimulation(request, *input, birth, *output, ReadControls(request));
  HandOver(request, OutputImage, output, done);
}

// The initializers have to keep the order in which FlameControls declares its fields, as C++
// demands of designated initializers. A field left out would silently become 0.
fx::FlameControls FlamesPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  // Points stay fractions of the image here; the wind points are scaled in LoadFlameParams, the
  // emitter points in RunSimulation.
  const auto point = [request](Input* in) { return fx::PointOf(request, in); };
  return {.preroll_frames = number(PrerollFrames),
          .quantity = number(Quantity),
          .position_radius = number(PositionRadius),
          .left = point(LeftSource),
          .right = point(RightSource),
          .use_birth_matte = number(UseBirthMatte),
          .initial_velocity = number(InitialVelocity),
          .velocity_variance = number(VelocityVariance),
          .velocity_direction = number(Direction),
          .acceleration = number(Acceleration),
          .gravity = number(Gravity),
          .gravity_angle = number(GravityAngle),
          .swirl_density = number(SwirlDensity),
          .swirl_amplitude = number(SwirlAmplitude),
          .swirl_time_to_max = number(SwirlTimeToMax),
          .friction = number(Friction),
          .wind_speed = number(WindSpeed),
          .wind_source = point(WindSource),
          .wind_target = point(WindTarget),
          .wind_spread = number(WindSpread),
          .hearth_red = number(HearthRed),
          .hearth_green = number(HearthGreen),
          .hearth_blue = number(HearthBlue),
          .hearth_variance = number(HearthVariance),
          .hearth_lifetime = number(HearthLifetime),
          .fire_scale = number(FireScale),
          .to_flame_rate = number(ToFlameRate),
          .flame_red = number(FlameRed),
          .flame_green = number(FlameGreen),
          .flame_blue = number(FlameBlue),
          .flame_variance = number(FlameVariance),
          .flame_lifetime = number(FlameLifetime),
          .flame_length = number(FlameLength),
          .to_smoke_rate = number(ToSmokeRate),
          .smoke_red = number(SmokeRed),
          .smoke_green = number(SmokeGreen),
          .smoke_blue = number(SmokeBlue),
          .smoke_variance = number(SmokeVariance),
          .smoke_lifetime = number(SmokeLifetime),
          .smoke_billow = number(SmokeBillow),
          .smoke_amplitude = number(SmokeAmplitude),
          .smoke_radius = number(SmokeRadius)};
}

// False when nothing is to be handed over: aborted, or no memory for the
// layer or the emitter points (the simulation then does not step, and the
// next Process tries again). Both are the render's own, freed on every way
// out.
bool FlamesPlugIn::RunSimulation(Request* request, const Image& input, const Image* birth, Image& output,
                                 const fx::FlameControls& c) {
  // Comes before Simulate, whose births draw the random numbers.
  SeedOnFirstCall();
  const int width = input.Width, height = input.Height;
  // params_.matte borrows this request's birth image, so the parameters must be loaded anew before
  // particles are emitted for another request.
  params_ = fx::LoadFlameParams(c, width, height, birth);
  fx::AccumulationBuffer layer;
  // Up to here Picture is untouched, so these early returns have nothing to reset.
  if (!layer.Allocate(width, height)) return false;
  fx::EmitterPoints points;
  if (!points.Allocated()) return false;
  // Holds the address of the local layer; the ways out below therefore empty it again.
  Picture = {&input, &output, &layer};
  PrepareCanvas(request);
  // An abort during the clear ends the render before any flag is consumed
  // or any particle moves.
  if (AbortFlag.load(std::memory_order_relaxed) != 0) {
    Picture = {};
    return false;
  }
  // Fractions become pixels: on 720 x 576, a left point of (0.05, 0.95) lies at (36, 547.2).
  points.Line(width * c.left.first, height * c.left.second, width * c.right.first, height * c.right.second);
  BuildKernels();
  // A local that outlives the Simulate call below, the only time draw_ points to it.
  const DrawParams draw{.row_step = fx::KernelRowStep(input.Aspect)};
  draw_ = &draw;
  // The preroll runs one step more than the slider says, 51 for 50. The time is that of the input
  // and becomes the third coordinate of the swirl noise, so the noise changes with the frame even
  // at a fixed position.
  const bool done = Simulate(request, points,
                             {.preroll_steps = static_cast<long>(fx::TruncToInt(c.preroll_frames)) + 1,
                              .preroll_abort = fx::PrerollAbort::kKeepFlag,
                              .time = fx::ToFloat(request->GetInputTime(InputImage, 0))});
  draw_ = nullptr;
  // An aborted run skips this, so a partly drawn layer is not laid over the input.
  if (done) CompositeCanvas(request);
  Picture = {};
  return done;
}

// Both kernels anew when the fire scale or the smoke radius changed.
void FlamesPlugIn::BuildKernels() {
  // The scales are copied unchanged, so exact comparison is enough. AtLeastOne has already
  // replaced a value that is not a number, which would differ from itself and force a rebuild at
  // every render.
  if (params_.fire_scale == fire_built_ && params_.smoke_radius == smoke_built_) return;
  // Scale 1 gives 3 x 4 elements, 2.5 gives 8 x 10 and 10 gives 30 x 40. Beyond 10 only the width
  // still grows, up to 40.
  fire_kernel_ = fx::BuildFlameKernel(params_.fire_scale);
  smoke_kernel_ = fx::BuildFlameKernel(params_.smoke_radius);
  // Recorded only after both kernels are built, so the scales always describe the kernels held.
  fire_built_ = params_.fire_scale;
  smoke_built_ = params_.smoke_radius;
}

void FlamesPlugIn::DrawParticle(const fx::FlameParticle& p, fx::Band rows) {
  // Tested before the position becomes a pixel, because converting a float beyond the range of int
  // is undefined.
  if (!fx::WithinReach(p.x, p.y)) return;
  const fx::PixelPos centre = fx::PixelOf(p.x, p.y);
  // Neither kernel reaches farther than its largest size from the centre.
  constexpr int reach = fx::kMaxFlameKernel;
  // A quick rejection that errs towards drawing, as the distance is a whole kernel size and not
  // half of one. For rows 100 to 149, centres from 60 to 189 pass.
  if (centre.y + reach < rows.begin || centre.y - reach >= rows.end) return;
  // The same test across the picture: at width 720, centres from -40 to 759 pass.
  if (centre.x + reach < 0 || centre.x - reach >= Picture.layer->Width()) return;
  // Left until after the rejections, since it may take two powers and runs again for each band
  // that the particle reaches.
  const fx::FlameLook look = fx::LookOf(p, params_);
  // Both kernels come from the same table and differ only in scale. The stamp mixes with what the
  // layer holds, so particles drawn later lie over earlier ones.
  fx::StampFlameKernel(*Picture.layer, look.smoke_kernel ? smoke_kernel_ : fire_kernel_, centre, draw_->row_step,
                       look.colour, rows);
}

}  // namespace

FX_REGISTER_OPERATOR(FlamesPlugIn);
