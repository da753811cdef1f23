// Rain: drops born along the line between two points (normally across the
// top of the picture) fall under gravity with friction, a cone of wind and
// swirl noise, may bounce on a matte, and are drawn onto a copy of the input
// as anti-aliased streaks whose heads glisten in a directional light. The
// drops live in the operator; every Process advances them by one step.
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "nature/rain/rain_light.h"
#include "shared/particles/particle_drawing.h"
#include "shared/particles/particle_motion.h"
#include "shared/particles/particle_operator.h"
#include "shared/random/random_helpers.h"

namespace {

// The brightness rows laid along the head end of a streak, the last entry
// on the head pixel.
constexpr std::uint8_t kProfile0[] = {80, 255, 80};
// The place of the 255 decides where the glint sits. Here it is two entries before the last, so
// the brightest point lies two pixels behind the head; in kProfile3 and kProfile4 it is the last
// entry and lies on the head itself.
constexpr std::uint8_t kProfile1[] = {20, 50, 180, 255, 100, 40};
constexpr std::uint8_t kProfile2[] = {70, 190, 255, 100};
constexpr std::uint8_t kProfile3[] = {120, 255};
constexpr std::uint8_t kProfile4[] = {70, 140, 255};
// The position in this list is the number that kGlistenTable stores, so a profile added or removed
// here also needs another divisor there.
constexpr std::span<const std::uint8_t> kGlistenProfiles[] = {kProfile0, kProfile1, kProfile2, kProfile3, kProfile4};

// The profile of each glisten key: the five in turn.
constexpr std::array<std::uint8_t, 256> kGlistenTable = [] {
  // 256 is not a multiple of 5, so the first profile gets 52 keys and the other four 51 each; key
  // 7, for example, gives 7 % 5 = 2 and thus kProfile2.
  std::array<std::uint8_t, 256> table{};
  for (int j = 0; j < 256; ++j) table[j] = static_cast<std::uint8_t>(j % 5);
  return table;
}();

// Process reads the controls once, RunSimulation turns them into birth_, motion_ and a DrawParams,
// and Simulate runs the steps; the three overrides supply what is special to rain, namely how
// drops are born, drawn and moved. birth_ and motion_ are rewritten by every run that gets as far
// as RunSimulation, while births_ carries on from one render to the next.
class RainPlugIn final : public fx::ParticleOperator<fx::ParticleRecord> {
 public:
  RainPlugIn(Registry* registry, CArchive* archive, TagList* tags) : ParticleOperator(registry, archive, tags) {
    // The two buttons do no work when pressed: kReactions ties them to RestartFlag and
    // PrerollFlag, and the simulation itself is run from Process.
    RestartButton     = Button  ("Restart rain",           "Kill");
    PrerollButton     = Button  ("Preroll rain",           "Prol");
    PrerollFrames     = Slider  ("Preroll frames",         "Fram").From(1).ShownTo(1000).Default(50);
    Quantity          = Slider  ("Rain quantity",          "Qtyy").From(0).ShownTo(10000).Default(90);
    Lifetime          = Slider  ("Raindrop lifetime",      "Life").From(1).ShownTo(1000).Default(80);
    Extinction        = Slider  ("Extinction",             "Exti").From(1).ShownTo(1000).Default(180);
    PositionVariance  = Slider  ("Position variance",      "Radi").From(0).ShownTo(500).Default(5);
    LeftSource        = PointIn ("Left source",            "Left", PointControl).Default(0.05, 0.05);
    // AttachedTo takes the pointer of the left point, so LeftSource has to be created first. The
    // wind and light targets depend on their sources in the same way.
    RightSource       = PointIn ("Right source",           "Righ", PointControl).Default(0.95, 0.05).AttachedTo(LeftSource);
    // This box and the creation image work together: without either of them birth_.matte is null
    // and births are not limited.
    UseBirthMatte     = CheckBox("Use birth matte limits", "Dobi");
    StreakLength      = Slider  ("Streak length",          "Stre").From(0).ShownTo(2).Default(0.4);
    PuddleBounce      = CheckBox("Puddle bounce",          "Dobo");
    // A negative value is allowed and changes the sign of the factor that Bounce computes: 10
    // gives factors from 0 down to -0.1, while -200 gives factors from 0 up to 2.
    PuddleDamping     = Slider  ("Puddle damping",         "Damp").From(-200).ShownTo(200).Default(10);
    InitialVelocity   = Slider  ("Initial velocity",       "Vell").From(-80).ShownTo(80).Default(5);
    VelocityVariance  = Slider  ("Velocity variance",      "VelV").From(-100).ShownTo(100).Default(5);
    Gravity           = Slider  ("Gravity",                "Grav").From(0).ShownTo(1000).Default(100);
    GravityAngle      = Dial    ("Gravity angle",          "GrAn").Shown(-360, 360).Default(90);
    WindSpeed         = Slider  ("Wind speed",             "Wind").From(0).ShownTo(100).Default(0);
    WindSource        = PointIn ("Wind source",            "WSou", PointControl).Default(0.1, 0.5);
    WindTarget        = PointIn ("Wind target",            "WDes", PointControl).Default(0.4, 0.5).AttachedTo(WindSource);
    WindSpread        = Slider  ("Wind spread",            "WiSp").From(0).ShownTo(180).Default(30);
    SwirlDensity      = Slider  ("Swirl density",          "SwiD").From(0).ShownTo(100).Default(0);
    SwirlAmplitude    = Slider  ("Swirl amplitude",        "SwiA").From(0).ShownTo(100).Default(0);
    SwirlTimeToMax    = Slider  ("Swirl time to max.",     "SwiT").From(0).ShownTo(500).Default(0);
    Friction          = Slider  ("Friction",               "Fric").From(0).ShownTo(100).Default(1);
    LightRed          = Colour  ("Light red",              "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
    LightGreen        = Colour  ("Light green",            "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue         = Colour  ("Light blue",             "Blue", 1, 2).Allowed(0, 1).Default(1);
    GlistenTightness  = Slider  ("Glisten tightness",      "Glis").From(0).ShownTo(1000).Default(30);
    MinBrightness     = Slider  ("Light min. brightness",  "MinB").From(0).ShownTo(100).Default(60);
    LightIntensity    = Slider  ("Light intensity",        "Inte").From(0).ShownTo(200).Default(0);
    LightSource       = PointIn ("Light source",           "Sour", PointControl).Default(0.2, 0.2);
    LightTarget       = PointIn ("Light target",           "Dest", PointControl).Default(0.5, 0.5).AttachedTo(LightSource);
    LightSpread       = Slider  ("Light spread",           "Spre").From(0).ShownTo(180).Default(45);
    RainRed           = Colour  ("Rain red",               "Red2", 2, 0, "Rain color").Allowed(0, 1).Default(1);
    RainGreen         = Colour  ("Rain green",             "Gre2", 2, 1).Allowed(0, 1).Default(1);
    RainBlue          = Colour  ("Rain blue",              "Blu2", 2, 2).Allowed(0, 1).Default(1);
    ColourVariance    = Slider  ("Color variance",         "ColV").From(0).ShownTo(100).Default(0);
    MonoVariance      = Slider  ("Monochrome variance",    "Mono").From(0).ShownTo(100).Default(0);
    ColourIntensity   = Slider  ("Color intensity",        "ColI").From(0).ShownTo(400).Default(200);
    Condensation      = Slider  ("Color condensation",     "ColC").From(0).ShownTo(100).Default(10);
    // The number of the chosen entry travels through Controls and DrawParams to fx::Fade, and the
    // presets store such a number too, so a change in the order of the entries would alter both.
    FadeMode          = Combo   ("Fade mode",              "Fade", {"Color + density", "Color", "Density"});
    // The three demos after "NO CHANGE" correspond to the three values in each row of kDemos, in
    // the same order; a further demo needs a further value in every row.
    Demos             = Combo   ("Demos",                  "Demo", {"NO CHANGE", "Standard rain", "Sheets", "Drizzle"})
                            .Notify().With(Tag10030001(0));
    InputImage        = ImageIn ("Input");
    // Both mattes may be left unconnected, so the pointers fetched for them in Process can be null
    // and are passed on as such.
    CreationImage     = ImageIn ("Creation(optional)").Optional();
    BounceImage       = ImageIn ("Bounce(optional)").Optional();
    OutputImage       = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  // The behaviour is held in the kReactions table; an input that should react to a change gets an
  // entry there and needs no code here.
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  using XY = std::pair<float, float>;
  // The controls of one request, as floats.
  struct Controls {
    // Check boxes and combos are kept as floats like the sliders and are turned into integers with
    // TruncToInt where they are used.
    float preroll_frames, quantity, lifetime, extinction, position_variance;
    // Points are fractions of the picture and are multiplied by its width and height later: 0.05
    // at a width of 1920 is pixel 96.
    XY left, right;
    float use_birth_matte, streak_length, puddle_bounce, puddle_damping;
    float velocity, velocity_variance, gravity, gravity_angle, wind_speed;
    XY wind_source, wind_target;
    float wind_spread, swirl_density, swirl_amplitude, swirl_time_to_max, friction;
    float light_red, light_green, light_blue, glisten_tightness, min_brightness, light_intensity;
    XY light_source, light_target;
    float light_spread;
    float rain_red, rain_green, rain_blue, colour_variance, mono_variance, colour_intensity, condensation;
    float fade_mode;
  };
  // What the bands draw with, in the driver's frame for the steps of one
  // Process.
  struct DrawParams {
    // Built once per Process, so the percentages are divided and the light is aimed a single time
    // and not again for every drop and band.
    int fade_mode;
    float intensity;
    float condensation;
    float streak;  // the tail lies this many steps of the last move behind the head
    bool lit;      // the light is on
    fx::RainLight light;
  };

  Controls ReadControls(Request* request) const;
  bool RunSimulation(Request* request, const Image& input, const Image* creation, const Image* bounce,
                     Image& output, const Controls& c);
  void LoadSystemParams(const Controls& c, int width, int height, const Image* creation, const Image* bounce);
  bool EmitParticles(const fx::EmitterPoints& points) override;
  void DrawParticle(const fx::ParticleRecord& p, fx::Band rows) override;
  bool AdvanceParticle(fx::ParticleRecord& p, float time) override;
  // Const for the operator but not without effect: it changes the drop's bounce fields, may end
  // its life through its age, and draws random numbers.
  fx::Kick Bounce(fx::ParticleRecord& p) const;

  // The constructor sets these pointers. The values for a render are fetched through the request
  // in ReadControls, so that all steps of one Process work with the same settings.
  Input* RestartButton;
  Input* PrerollButton;
  Input* PrerollFrames;
  Input* Quantity;
  Input* Lifetime;
  Input* Extinction;
  Input* PositionVariance;
  Input* LeftSource;
  Input* RightSource;
  Input* UseBirthMatte;
  Input* StreakLength;
  Input* PuddleBounce;
  Input* PuddleDamping;
  Input* InitialVelocity;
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
  Input* LightRed;
  Input* LightGreen;
  Input* LightBlue;
  Input* GlistenTightness;
  Input* MinBrightness;
  Input* LightIntensity;
  Input* LightSource;
  Input* LightTarget;
  Input* LightSpread;
  Input* RainRed;
  Input* RainGreen;
  Input* RainBlue;
  Input* ColourVariance;
  Input* MonoVariance;
  Input* ColourIntensity;
  Input* Condensation;
  Input* FadeMode;
  Input* Demos;
  Input* InputImage;
  Input* CreationImage;
  Input* BounceImage;
  Output* OutputImage;

  // Each row names a control by member pointer and gives its value in each demo. Controls without
  // a row, such as the wind, the points and the "Puddle bounce" box, keep whatever the user has
  // set.
  static constexpr fx::PresetRow<RainPlugIn> kDemos[] = {
      //                                 "Standard rain" "Sheets" "Drizzle"
      {&RainPlugIn::Extinction,         {800,            800,     800}},
      {&RainPlugIn::Lifetime,           {120,            300,     300}},
      {&RainPlugIn::SwirlDensity,       {0,              0,       100}},
      {&RainPlugIn::SwirlAmplitude,     {0,              0,       1}},
      {&RainPlugIn::SwirlTimeToMax,     {0,              0,       0}},
      {&RainPlugIn::LightIntensity,     {50,             0,       0}},
      {&RainPlugIn::RainRed,            {1,              0,       0.2}},
      {&RainPlugIn::RainBlue,           {1,              1,       1}},
      {&RainPlugIn::RainGreen,          {1,              0.2,     0.6}},
      {&RainPlugIn::LightRed,           {1,              1,       1}},
      {&RainPlugIn::LightBlue,          {1,              1,       1}},
      {&RainPlugIn::LightGreen,         {1,              1,       1}},
      {&RainPlugIn::MonoVariance,       {0,              0.5,     0.5}},
      {&RainPlugIn::ColourVariance,     {0,              0,       0}},
      {&RainPlugIn::ColourIntensity,    {40,             100,     38}},
      {&RainPlugIn::Condensation,       {1.5,            15,      15}},
      {&RainPlugIn::FadeMode,           {2,              2,       2}},
      {&RainPlugIn::Quantity,           {20,             200,     200}},
      {&RainPlugIn::VelocityVariance,   {1,              1,       1}},
      {&RainPlugIn::InitialVelocity,    {-1,             -30.5,   -20.5}},
      {&RainPlugIn::Friction,           {1,              0.1,     3.4}},
      {&RainPlugIn::Gravity,            {10,             36,      36}},
      {&RainPlugIn::GravityAngle,       {90,             90,      90}},
      {&RainPlugIn::StreakLength,       {0.4,            1.6,     0.8}},
      {&RainPlugIn::PuddleDamping,      {20,             5,       0}},
      {&RainPlugIn::PrerollFrames,      {50,             70,      70}}};
  static constexpr fx::Reaction<RainPlugIn> kReactions[] = {
      {.input = &RainPlugIn::RestartButton, .flag = &RainPlugIn::RestartFlag},
      {.input = &RainPlugIn::PrerollButton, .flag = &RainPlugIn::PrerollFlag},
      {.input = &RainPlugIn::Demos, .presets = kDemos}};

  // The system's own parameters besides the pool, refreshed every Process.
  fx::BirthParams birth_;
  fx::MotionParams motion_;
  const Image* bounce_matte_ = nullptr;  // when "Puddle bounce" is on and the matte connected
  // The "Puddle damping" slider times 0.01; Bounce multiplies it by a random fraction, so it is
  // the largest size a bounce factor can reach.
  float damping_ = 0;
  // Births so far; each drop keeps the count at its birth as its glisten key.
  std::uint32_t births_ = 0;
  // Points at a local variable of RunSimulation and is set only around Simulate. DrawParticle
  // dereferences it without a test, so no drop may be drawn outside that call.
  const DrawParams* draw_ = nullptr;
};

// Without an input image there is nothing to draw on, and the method returns before any output is
// made. Otherwise an output is handed over on both paths, with the result of the simulation
// telling whether it was completed.
void RainPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* creation = fx::ImageOf(request, CreationImage);
  const Image* bounce = fx::ImageOf(request, BounceImage);
  Image* output = NewImage(request, input);
  // Births and bounces look up the mattes at the drops' pixel positions in the input's frame, so
  // images of other sizes end the render here, before any drop moves.
  if (fx::ShowSizeMismatch(*output, *input, {creation, bounce})) return HandOver(request, OutputImage, output);
  const bool done = RunSimulation(request, *input, creation, bounce, *output, ReadControls(request));
  HandOver(request, OutputImage, output, done);
}

RainPlugIn::Controls RainPlugIn::ReadControls(Request* request) const {
  // Every number passes through the same narrowing to float here, so the rest of the operator does
  // not handle the host's own number type.
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto point = [request](Input* in) { return fx::PointOf(request, in); };
  // Designated initialisers have to follow the order in which Controls declares its fields, so a
  // new control goes in the same place in both lists.
  return {.preroll_frames = number(PrerollFrames),
          .quantity = number(Quantity),
          .lifetime = number(Lifetime),
          .extinction = number(Extinction),
          .position_variance = number(PositionVariance),
          .left = point(LeftSource),
          .right = point(RightSource),
          .use_birth_matte = number(UseBirthMatte),
          .streak_length = number(StreakLength),
          .puddle_bounce = number(PuddleBounce),
          .puddle_damping = number(PuddleDamping),
          .velocity = number(InitialVelocity),
          .velocity_variance = number(VelocityVariance),
          .gravity = number(Gravity),
          .gravity_angle = number(GravityAngle),
          .wind_speed = number(WindSpeed),
          .wind_source = point(WindSource),
          .wind_target = point(WindTarget),
          .wind_spread = number(WindSpread),
          .swirl_density = number(SwirlDensity),
          .swirl_amplitude = number(SwirlAmplitude),
          .swirl_time_to_max = number(SwirlTimeToMax),
          .friction = number(Friction),
          .light_red = number(LightRed),
          .light_green = number(LightGreen),
          .light_blue = number(LightBlue),
          .glisten_tightness = number(GlistenTightness),
          .min_brightness = number(MinBrightness),
          .light_intensity = number(LightIntensity),
          .light_source = point(LightSource),
          .light_target = point(LightTarget),
          .light_spread = number(LightSpread),
          .rain_red = number(RainRed),
          .rain_green = number(RainGreen),
          .rain_blue = number(RainBlue),
          .colour_variance = number(ColourVariance),
          .mono_variance = number(MonoVariance),
          .colour_intensity = number(ColourIntensity),
          .condensation = number(Condensation),
          .fade_mode = number(FadeMode)};
}

// False when nothing is to be handed over: aborted on the way, or out of
// memory for the emitter points (the simulation then does not step).
bool RainPlugIn::RunSimulation(Request* request, const Image& input, const Image* creation, const Image* bounce,
                               Image& output, const Controls& c) {
  // Comes first because births and bounces draw from the random generator, and the seed has to be
  // in place before them.
  SeedOnFirstCall();
  const int width = input.Width, height = input.Height;
  LoadSystemParams(c, width, height, creation, bounce);
  fx::EmitterPoints points;
  if (!points.Allocated()) return false;
  // Set before PrepareCanvas, and needed later by DrawParticle, which writes to Picture.output.
  // The entries are borrowed pointers, so each way out after this line empties Picture again and
  // none outlives the render.
  Picture = {&input, &output, nullptr};
  PrepareCanvas(request);
  // An abort during the copy ends the render before any flag is consumed
  // or any drop moves.
  if (AbortFlag.load(std::memory_order_relaxed) != 0) {
    Picture = {};
    return false;
  }
  // The emitter runs in pixels from the left to the right point: at a width of 1920 the defaults
  // 0.05 and 0.95 give a line from x = 96 to x = 1824.
  points.Line(width * c.left.first, height * c.left.second, width * c.right.first, height * c.right.second);
  const float intensity = c.light_intensity * 0.01f;
  // Percentages become factors here, so a color intensity of 200 is 2. The default streak length
  // of 0.4 becomes 2, which puts the tail two steps of motion behind the head.
  const DrawParams draw{
      .fade_mode = fx::TruncToInt(c.fade_mode),
      .intensity = c.colour_intensity * 0.01f,
      .condensation = c.condensation * 0.01f,
      .streak = c.streak_length * 5,
      .lit = intensity > 0,
      .light = fx::AimLight(width * c.light_source.first, height * c.light_source.second,
                            width * c.light_target.first, height * c.light_target.second, intensity,
                            c.min_brightness * 0.01f, c.light_spread, c.glisten_tightness, c.light_red,
                            c.light_green, c.light_blue)};
  // Has to be set before Simulate, since the drawing done inside it reads the parameters through
  // this pointer.
  draw_ = &draw;
  const bool done = Simulate(request, points,
                             {.preroll_steps = static_cast<long>(fx::TruncToInt(c.preroll_frames)),
                              .preroll_abort = fx::PrerollAbort::kKeepFlag,
                              .time = fx::ToFloat(request->GetInputTime(InputImage, 0))});
  // Cleared at once, because draw goes out of scope when this method returns.
  draw_ = nullptr;
  Picture = {};
  return done;
}

void RainPlugIn::LoadSystemParams(const Controls& c, int width, int height, const Image* creation,
                                  const Image* bounce) {
  // The divisor is width / 180, so a wider picture has a lower mean: a quantity of 90 gives 22.5
  // at a width of 720 and 11.25 at 1440.
  birth_.births_mean = fx::ToFloat(c.quantity / (width * 0.005555555555555556));
  birth_.births_spread = c.quantity * 0.1f;
  birth_.lifetime_mean = c.lifetime;
  birth_.lifetime_spread = c.lifetime * 0.1f;
  birth_.extinction_mean = c.extinction;
  birth_.extinction_spread = c.extinction * 0.1f;
  // The variance is a percentage of the width, so the scatter keeps its proportion at other sizes:
  // 5 at a width of 1000 is a radius of 50 pixels.
  birth_.disc_radius = width * c.position_variance * 0.01f;
  birth_.speed = c.velocity;
  birth_.speed_spread = c.velocity * 0.1f;
  birth_.jitter_scale = c.velocity_variance * 0.01f;
  // The color sliders run from 0 to 1 and the drops' colors from 0 to 255; the two variances are
  // percentages turned into fractions.
  birth_.colour = {c.rain_red * 255, c.rain_green * 255, c.rain_blue * 255, 255, c.colour_variance * 0.01f,
                   c.mono_variance * 0.01f};
  // A null matte stands for both cases, box off and image not connected, so the birth code has one
  // thing to test.
  birth_.matte = fx::TruncToInt(c.use_birth_matte) != 0 ? creation : nullptr;
  motion_.friction = c.friction * 0.01f;
  fx::AimGravity(motion_, c.gravity * 0.01f, c.gravity_angle);
  // The cone is given by the cosine of half the spread: the constant is about pi / 360, so 30
  // degrees give cos(15 degrees) = 0.966. The speed is scaled by width / 720, so a wind of 1 is 1
  // at a width of 720 and 2 at 1440, and the drift looks alike at both sizes.
  motion_.wind = fx::WindBetween(width * c.wind_source.first, height * c.wind_source.second,
                                 width * c.wind_target.first, height * c.wind_target.second,
                                 static_cast<float>(std::cos(c.wind_spread * 0.00872663888888889)),
                                 static_cast<float>(width * 0.001388888888888889 * c.wind_speed));
  motion_.swirl_density = c.swirl_density;
  motion_.swirl_amplitude = c.swirl_amplitude;
  motion_.swirl_time_to_max = c.swirl_time_to_max;
  // As with the birth matte, null covers both the box being off and a missing image; Bounce tests
  // this pointer before it reads the matte.
  bounce_matte_ = fx::TruncToInt(c.puddle_bounce) != 0 ? bounce : nullptr;
  damping_ = c.puddle_damping * 0.01f;
}

bool RainPlugIn::EmitParticles(const fx::EmitterPoints& points) {
  return fx::EmitStream(Particles, points, birth_, [this] { return Aborted(); }, [this](fx::ParticleRecord& p) {
    // A factor of 1 and a count of 0 are the state in which Bounce accepts a first landing; a
    // count above 0 would send the drop straight to the branch for later bounces.
    p.bounce_factor = 1;
    p.bounce_count = 0;
    // Rain has no kernels: the word holds the drop's glisten key, which
    // draws nothing from the generator and stays for the drop's life.
    p.kernel = static_cast<int>(births_++ & 255u);
  });
}

// A drop can be handed over for several bands of rows, so the record is const and only the pixels
// in rows are to be drawn. Fading, clamping and lighting work on local copies, and what they do to
// the color does not build up from step to step.
void RainPlugIn::DrawParticle(const fx::ParticleRecord& p, fx::Band rows) {
  const DrawParams& d = *draw_;
  if (!fx::WithinReach(p.x, p.y)) return;
  // The tail continues the last move backwards: with x = 100, previous x = 97 and a streak of 2 it
  // lies at 100 - 3 * 2 = 94. A fast drop therefore has a longer streak, and one that stands still
  // has its tail on its head.
  const float tail_x = p.x - (p.x - p.previous_x) * d.streak, tail_y = p.y - (p.y - p.previous_y) * d.streak;
  // Tested apart from the head, because a long streak can put the tail far away while the head is
  // near; both tests come before PixelOf makes pixel positions of the coordinates.
  if (!fx::WithinReach(tail_x, tail_y)) return;
  const fx::PixelPos head = fx::PixelOf(p.x, p.y), tail = fx::PixelOf(tail_x, tail_y);
  // Leaves before the fading and lighting work when the streak has no row in this band.
  if (!fx::StreakTouches(tail.y, head.y, rows)) return;
  const fx::FadedColour faded = fx::Fade(p, d.fade_mode);
  // Density and color are brought into byte range before the light is applied, so LightDrop starts
  // from values of 0 to 255.
  int density = fx::ClampByte(fx::Density(p, faded.alpha, d.intensity, d.condensation));
  fx::Rgb colour{fx::ClampByte(faded.red), fx::ClampByte(faded.green), fx::ClampByte(faded.blue)};
  int glisten = 0;
  // With the light off, color and density stay as the fading left them and the glisten strength
  // passed on is 0.
  if (d.lit) {
    const fx::LitDrop lit = fx::LightDrop(d.light, p.x, p.y, colour, density);
    colour = lit.colour;
    density = lit.density;
    glisten = lit.glisten;
  }
  // The mask keeps the index inside the 256 entries whatever the word holds. As the key stays the
  // same for life, a drop keeps one profile and its glint does not change shape from step to step.
  const fx::Glisten bump{glisten, kGlistenProfiles[kGlistenTable[static_cast<unsigned>(p.kernel) & 255u]]};
  fx::AntialiasedStreak(*Picture.output, tail, head, colour, density, rows, bump);
}

// False tells that the drop's life is over, and it is then neither moved nor tested for a bounce.
// The age is checked before Bounce, so a drop that Bounce makes too old is noticed at the next
// step.
bool RainPlugIn::AdvanceParticle(fx::ParticleRecord& p, float time) {
  if (!fx::AgeParticle(p)) return false;
  // Bounce runs while the arguments are evaluated, before MoveParticle changes the position, and
  // its kick acts on this same move.
  fx::MoveParticle(p, motion_, Noise, time, Bounce(p));
  return true;
}

// The bounce on the matte, tested where the drop is before it moves. A drop
// that lands (bounce factor above 0, no bounce yet) gets a factor of minus a
// random part of the damping and a random sideways kick; one that is moving
// up and lands again gets a smaller random factor, and after its fourth
// bounce it is drawn once more and dies. Off the matte, and whenever there is
// no bounce test at all, the factor is 1 again, so that a factor from a
// bounce never turns the drop's vertical speed more than once.
fx::Kick RainPlugIn::Bounce(fx::ParticleRecord& p) const {
  fx::Kick kick;
  // The order matters: the null test protects the matte lookup. The last condition catches the
  // step after a bounce, when the factor is still negative; it is set back to 1 and the drop can
  // land again one step later. The bounce count is kept, so the limit on bounces holds over the
  // whole life.
  if (!bounce_matte_ || !fx::MatteAllows(*bounce_matte_, p.x, p.y) || !(p.bounce_factor > 0)) {
    p.bounce_factor = 1;
    return kick;
  }
  if (p.bounce_count == 0) {
    // With damping_ = 0.1 and a draw of 0.5 the factor is -0.05. The sideways kick is scaled by
    // it, so a signed draw of 0.5 gives 0.5 * -0.05 * 2 = -0.05, and a hard bounce is also thrown
    // further aside.
    p.bounce_factor = -(fx::RandomFraction() * damping_);
    p.bounce_count = 1;
    kick.sideways = static_cast<float>(fx::RandomSigned() * p.bounce_factor * 2);
  } else if (p.vy < 0 && p.bounce_count > 0) {
    // Divides by the count before it is raised, so the second bounce has the full range, the third
    // half of it and the fourth a third: with damping_ = 0.1 and a draw of 0.5 they give -0.05,
    // -0.025 and about -0.017.
    p.bounce_factor = fx::RandomFraction() * damping_ * (-1.0f / static_cast<float>(p.bounce_count));
    // The count goes from 3 to 4 at the fourth bounce, and the age is then put past the lifetime,
    // so that AgeParticle ends the drop at its next step.
    if (++p.bounce_count > 3) p.age = static_cast<float>(p.lifetime) + 2;
  }
  // A drop that has bounced before and is not moving up takes neither branch; its factor, still
  // above 0, is passed on unchanged and there is no sideways kick.
  kick.factor = p.bounce_factor;
  return kick;
}

}  // namespace

// Stands in the same source file as the class, because RainPlugIn is in an unnamed namespace and
// cannot be named from elsewhere.
FX_REGISTER_OPERATOR(RainPlugIn);
