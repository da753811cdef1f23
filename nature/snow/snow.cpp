// Snow: flakes born along the line between two points fall at a fall rate
// under gravity, friction and swirl noise, fade, and are drawn onto a copy
// of the input as soft speckled flakes, streaks, points or turned stars.
// Flakes and stars can settle where the settle matte is red, or on snow that
// settled before; settled snow stays in two layers that are laid over every
// later picture. The flakes live in the operator; every Process advances
// them by one step.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "nature/snow/settle.h"
#include "nature/snow/snow_kernels.h"
#include "shared/particles/particle_birth.h"
#include "shared/particles/particle_drawing.h"
#include "shared/particles/particle_motion.h"
#include "shared/particles/particle_operator.h"
#include "shared/random/random_helpers.h"

namespace {

enum ParticleType { kFlake = 0, kStreak = 1, kPoint = 2, kStar = 3 };

int Round(double v) { return fx::TruncToInt(v + 0.5); }

class SnowPlugIn final : public fx::ParticleOperator<fx::ParticleRecord> {
 public:
  SnowPlugIn(Registry* registry, CArchive* archive, TagList* tags)
      : ParticleOperator(registry, archive, tags), kernels_(fx::MakeSnowKernels()) {
    RestartButton     = Button  ("Restart snow",        "Kill");
    PrerollButton     = Button  ("Preroll snow",        "Prol");
    PrerollFrames     = Slider  ("Preroll frames",      "Fram").From(1).ShownTo(1000).Default(150);
    Quantity          = Slider  ("Snow quantity",       "Qtyy").From(0).ShownTo(10000).Default(20);
    Lifetime          = Slider  ("Flake lifetime",      "Life").From(1).ShownTo(1000).Default(200);
    PositionVariance  = Slider  ("Position variance",   "Radi").From(0).ShownTo(1).Default(0.028);
    LeftSource        = PointIn ("Left source",         "Left", PointControl).Default(0.05, 0.05);
    RightSource       = PointIn ("Right source",        "Righ", PointControl).Default(0.95, 0.05).AttachedTo(LeftSource);
    Type              = Combo   ("Particle type",       "Shap", {"Flake", "Streak", "Point", "Star"});
    FlakeSize         = Slider  ("Flake size",          "Size").From(1).ShownTo(50).Default(15);
    SizeVariance      = Slider  ("Size variance",       "SVar").From(0).ShownTo(100).Default(100);
    FallRate          = Slider  ("Fall rate",           "Fall").From(-100).ShownTo(100).Default(-100);
    FallRateVariance  = Slider  ("Fall rate variance",  "FRVa").From(0).ShownTo(100).Default(100);
    Gravity           = Slider  ("Gravity",             "Grav").From(0).ShownTo(1000).Default(20);
    GravityAngle      = Dial    ("Gravity angle",       "GrAn").Shown(-360, 360).Default(90);
    SwirlDensity      = Slider  ("Swirl density",       "SwiD").From(0).ShownTo(100).Default(60);
    SwirlAmplitude    = Slider  ("Swirl amplitude",     "SwiA").From(0).ShownTo(100).Default(1);
    SwirlTimeToMax    = Slider  ("Swirl time to max",   "SwTM").From(0).ShownTo(100).Default(0);
    Friction          = Slider  ("Friction",            "Fric").From(0).ShownTo(100).Default(5);
    SnowRed           = Colour  ("Snow red",            "Redd", 1, 0, "Snow color").Allowed(0, 1).Default(1);
    SnowGreen         = Colour  ("Snow green",          "Gree", 1, 1).Allowed(0, 1).Default(1);
    SnowBlue          = Colour  ("Snow blue",           "Blue", 1, 2).Allowed(0, 1).Default(1);
    ColourVariance    = Slider  ("Colour variance",     "ColV").From(0).ShownTo(100).Default(0);
    MonoVariance      = Slider  ("Monochrome variance", "Mono").From(0).ShownTo(100).Default(0);
    SnowSettle        = CheckBox("Snow settle",         "Dost");
    SettleProbability = Slider  ("Settle probability",  "Sett").From(0).ShownTo(100).Default(5);
    FadeMode          = Combo   ("Fade mode",           "Fade", {"Color + density", "Color", "Density"});
    Demos             = Combo   ("Demos",               "Demo", {"NO CHANGE", "Standard snow", "Fine snow", "Heavy snow"})
                            .Notify().With(Tag10030001(0));
    InputImage        = ImageIn ("Input");
    SettleImage       = ImageIn ("Settle(optional)").Optional();
    OutputImage       = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  using XY = std::pair<float, float>;
  // The controls of one request, as floats.
  struct Controls {
    float preroll_frames, quantity, lifetime, position_variance;
    XY left, right;
    float type, flake_size, size_variance, fall_rate, fall_rate_variance, gravity, gravity_angle;
    float swirl_density, swirl_amplitude, swirl_time_to_max, friction;
    float red, green, blue, colour_variance, mono_variance;
    float settle, settle_probability, fade_mode;
  };
  // The births of one step, already scaled.
  struct BirthParams {
    float births_mean = 0, births_spread = 0;
    float lifetime_mean = 1, lifetime_spread = 0;
    float disc_radius = 0;
    float fall_speed = 0;
    float fall_variance = 0;  // of the start speed and of the jitter
    float gravity_x = 0, gravity_y = 0;  // the pull that a birth gets a share of
    float flake_size = 0;  // in kernel radii of 1.25 pixels, before the 0.82
    float size_variance = 0;
    fx::ColourVariance colour;
  };
  // What the settle test and the bands draw with, in the driver's frame for
  // the steps of one Process.
  struct DrawParams {
    int type;
    int fade_mode;
    int row_step;
    // Flakes or stars are tested for settling: "Snow settle" on, a matte
    // connected, the layers and the table ready.
    bool settling;
    float settle_probability;
    const Image* matte;
  };

  Controls ReadControls(Request* request) const;
  bool RunSimulation(Request* request, const Image& input, const Image* matte, Image& output, const Controls& c);
  void LoadSystemParams(const Controls& c, int width);
  bool EmitParticles(const fx::EmitterPoints& points) override;
  void BeforeDrawing() override;
  void DrawParticle(const fx::ParticleRecord& p, fx::Band rows) override;
  bool AdvanceParticle(fx::ParticleRecord& p, float time) override;
  void Restarted() override { layers_.Clear(); }
  const fx::SquareKernel& KernelOf(const fx::ParticleRecord& p, int type) const {
    return (type == kStar ? kernels_.stars : kernels_.flakes)[static_cast<std::size_t>(p.kernel)];
  }

  Input* RestartButton;
  Input* PrerollButton;
  Input* PrerollFrames;
  Input* Quantity;
  Input* Lifetime;
  Input* PositionVariance;
  Input* LeftSource;
  Input* RightSource;
  Input* Type;
  Input* FlakeSize;
  Input* SizeVariance;
  Input* FallRate;
  Input* FallRateVariance;
  Input* Gravity;
  Input* GravityAngle;
  Input* SwirlDensity;
  Input* SwirlAmplitude;
  Input* SwirlTimeToMax;
  Input* Friction;
  Input* SnowRed;
  Input* SnowGreen;
  Input* SnowBlue;
  Input* ColourVariance;
  Input* MonoVariance;
  Input* SnowSettle;
  Input* SettleProbability;
  Input* FadeMode;
  Input* Demos;
  Input* InputImage;
  Input* SettleImage;
  Output* OutputImage;

  static constexpr fx::PresetRow<SnowPlugIn> kDemos[] = {
      //                                 "Standard snow" "Fine snow" "Heavy snow"
      {&SnowPlugIn::Lifetime,           {120,            300,        200}},
      {&SnowPlugIn::Gravity,            {20,             15,         3.5}},
      {&SnowPlugIn::GravityAngle,       {90,             90,         90}},
      {&SnowPlugIn::SwirlDensity,       {60,             100,        10}},
      {&SnowPlugIn::SwirlAmplitude,     {1,              5,          3}},
      {&SnowPlugIn::SwirlTimeToMax,     {0,              50,         0}},
      {&SnowPlugIn::Friction,           {5,              5,          5}},
      {&SnowPlugIn::SnowRed,            {1,              1,          1}},
      {&SnowPlugIn::SnowBlue,           {1,              1,          1}},
      {&SnowPlugIn::SnowGreen,          {1,              1,          1}},
      {&SnowPlugIn::MonoVariance,       {0,              0,          0}},
      {&SnowPlugIn::ColourVariance,     {0,              0,          0}},
      {&SnowPlugIn::Quantity,           {20,             80,         4}},
      {&SnowPlugIn::FallRate,           {-3,             0,          -10}},
      {&SnowPlugIn::FallRateVariance,   {100,            100,        100}},
      {&SnowPlugIn::FlakeSize,          {4,              1.5,        12}},
      {&SnowPlugIn::SizeVariance,       {100,            100,        50}},
      {&SnowPlugIn::PrerollFrames,      {150,            150,        80}}};
  static constexpr fx::Reaction<SnowPlugIn> kReactions[] = {
      {.input = &SnowPlugIn::RestartButton, .flag = &SnowPlugIn::RestartFlag},
      {.input = &SnowPlugIn::PrerollButton, .flag = &SnowPlugIn::PrerollFlag},
      {.input = &SnowPlugIn::Demos, .presets = kDemos}};

  // Made with the operator, from a generator of their own.
  const fx::SnowKernels kernels_;
  // The settle table and the settled snow, made at the first Process; the
  // layers are made anew whenever the input's size changes.
  fx::SettleRandomTable settle_table_;
  fx::SettleLayers layers_;
  bool table_draws_pending_ = true;
  // The system's own parameters besides the pool, refreshed every Process.
  BirthParams birth_;
  fx::MotionParams motion_;
  const DrawParams* draw_ = nullptr;
};

void SnowPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* matte = fx::ImageOf(request, SettleImage);
  Image* output = NewImage(request, input);
  if (fx::ShowSizeMismatch(*output, *input, {matte})) return HandOver(request, OutputImage, output);
  const bool done = RunSimulation(request, *input, matte, *output, ReadControls(request));
  HandOver(request, OutputImage, output, done);
}

SnowPlugIn::Controls SnowPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto point = [request](Input* in) { return fx::PointOf(request, in); };
  return {.preroll_frames = number(PrerollFrames),
          .quantity = number(Quantity),
          .lifetime = number(Lifetime),
          .position_variance = number(PositionVariance),
          .left = point(LeftSource),
          .right = point(RightSource),
          .type = number(Type),
          .flake_size = number(FlakeSize),
          .size_variance = number(SizeVariance),
          .fall_rate = number(FallRate),
          .fall_rate_variance = number(FallRateVariance),
          .gravity = number(Gravity),
          .gravity_angle = number(GravityAngle),
          .swirl_density = number(SwirlDensity),
          .swirl_amplitude = number(SwirlAmplitude),
          .swirl_time_to_max = number(SwirlTimeToMax),
          .friction = number(Friction),
          .red = number(SnowRed),
          .green = number(SnowGreen),
          .blue = number(SnowBlue),
          .colour_variance = number(ColourVariance),
          .mono_variance = number(MonoVariance),
          .settle = number(SnowSettle),
          .settle_probability = number(SettleProbability),
          .fade_mode = number(FadeMode)};
}

// False when nothing is to be handed over: aborted on the way.
bool SnowPlugIn::RunSimulation(Request* request, const Image& input, const Image* matte, Image& output,
                               const Controls& c) {
  SeedOnFirstCall();
  if (table_draws_pending_) {
    // The table is drawn right after the gradients: the births start where
    // its draws end.
    for (int i = 0; i < fx::kSettleTableSize; ++i) crt::rand();
    table_draws_pending_ = false;
  }
  const int width = input.Width, height = input.Height;
  // Without the table or the layers (out of memory) nothing settles and no
  // settled snow is laid over the picture; the next Process tries again.
  const bool layers = settle_table_.Fill() && layers_.Fit(width, height);
  LoadSystemParams(c, width);
  fx::EmitterPoints points;
  if (!points.Allocated()) return false;
  Picture = {&input, &output, nullptr};
  PrepareCanvas(request);
  // An abort during the copy ends the render before any flag is consumed
  // or any flake moves.
  if (AbortFlag.load(std::memory_order_relaxed) != 0) {
    Picture = {};
    return false;
  }
  points.Line(width * c.left.first, height * c.left.second, width * c.right.first, height * c.right.second);
  const int type = fx::TruncToInt(c.type);
  const bool settle_on = fx::TruncToInt(c.settle) != 0 && layers;
  const DrawParams draw{.type = type,
                        .fade_mode = fx::TruncToInt(c.fade_mode),
                        .row_step = fx::KernelRowStep(input.Aspect),
                        .settling = settle_on && matte && (type == kFlake || type == kStar),
                        .settle_probability = c.settle_probability * 0.01f,
                        .matte = matte};
  draw_ = &draw;
  const float time = static_cast<float>(fx::TruncToInt(request->GetInputTime(InputImage, 0)));
  const bool done = Simulate(request, points,
                             {.preroll_steps = static_cast<long>(Round(c.preroll_frames)),
                              .preroll_abort = fx::PrerollAbort::kKeepFlag,
                              .time = time});
  draw_ = nullptr;
  if (done && settle_on) {
    // The settled snow over the picture, the picture being its own
    // background.
    Picture = {&output, &output, &layers_.Colour()};
    CompositeCanvas(request);
  }
  Picture = {};
  return done;
}

void SnowPlugIn::LoadSystemParams(const Controls& c, int width) {
  birth_.births_mean = c.quantity;
  birth_.births_spread = c.quantity * 0.1f;
  birth_.lifetime_mean = c.lifetime;
  birth_.lifetime_spread = c.lifetime * 0.1f;
  birth_.disc_radius = fx::ToFloat(c.position_variance * static_cast<double>(width));
  birth_.fall_speed = fx::ToFloat(c.fall_rate * -0.1 * (width * 0.005555555555555556) * 0.9);
  birth_.fall_variance = c.fall_rate_variance * 0.01f;
  motion_.friction = c.friction * 0.01f;
  fx::AimGravity(motion_, c.gravity * 0.01f, c.gravity_angle);
  birth_.gravity_x = motion_.gravity * motion_.gravity_cos;
  birth_.gravity_y = motion_.gravity * motion_.gravity_sin;
  motion_.swirl_density = c.swirl_density;
  motion_.swirl_amplitude = c.swirl_amplitude;
  motion_.swirl_time_to_max = c.swirl_time_to_max;
  birth_.flake_size = fx::ToFloat(width * 0.001388888888888889 * c.flake_size);
  birth_.size_variance = c.size_variance * 0.01f;
  const auto byte_scale = [](float v) { return static_cast<float>(Round(v * 255.0)); };
  birth_.colour = {byte_scale(c.red), byte_scale(c.green), byte_scale(c.blue), 255, c.colour_variance * 0.01f,
                   c.mono_variance * 0.01f};
}

// Each attempt draws the lifetime and the extinction; one that comes out
// below 1, or finds no record, is used up without a birth. A birth at
// emitter point k of m gets the share (m - k - 1) / m of the gravity on top
// of its fall, so that the flakes from the left end start faster.
bool SnowPlugIn::EmitParticles(const fx::EmitterPoints& points) {
  const BirthParams& b = birth_;
  const long attempts = fx::PlannedBirths(b.births_mean, b.births_spread);
  const int m = points.Count();
  for (long i = 0; i < attempts; ++i) {
    if (Aborted()) return false;
    const int lifetime = Round(fx::RandomAround(b.lifetime_mean, b.lifetime_spread));
    const int extinction = Round(fx::RandomAround(1000, 0));
    if (lifetime <= 0 || extinction <= 0) continue;
    fx::ParticleRecord* p = Particles.TakeRecord();
    if (!p) continue;
    const int k = points.RandomIndex();
    float x = points.X(k), y = points.Y(k);
    fx::RandomInDisc(x, y, b.disc_radius);
    p->previous_x = p->x = x;
    p->previous_y = p->y = y;
    const float share = static_cast<float>(m - k - 1) / static_cast<float>(m);
    float vx = 0, vy = b.fall_speed + fx::RandomFraction() * b.fall_variance;
    fx::JitterVelocity(vx, vy, b.fall_variance, 0, 1);
    p->vx = vx + b.gravity_x * share;
    p->vy = vy + b.gravity_y * share;
    const double size = (fx::RandomSigned() * b.size_variance + 1) * b.flake_size * 0.82;
    p->kernel = std::clamp(fx::TruncToInt(size), 0, fx::kSnowKernels - 1);
    p->lifetime = lifetime;
    p->extinction = extinction;
    fx::VaryColour(b.colour, *p);
    Particles.PushLive(p);
  }
  return true;
}

// The fade of a particle, each channel held to a byte.
struct Faded {
  fx::Rgb colour;
  int alpha;
};
Faded FadeOf(const fx::ParticleRecord& p, int mode) {
  const fx::FadedColour f = fx::Fade(p, mode);
  return {{fx::ClampByte(f.red), fx::ClampByte(f.green), fx::ClampByte(f.blue)}, fx::ClampByte(f.alpha)};
}

// Settling is decided here, once for every band: each flake or star in the
// drawing order, its head inside the image, meets the table value of its
// head pixel. One that settles is stamped into both layers with its colour
// before it settled, and its age is set past its lifetime, so that no band
// draws it and it dies at its move. A later flake of the same step meets the
// snow settled before it, as with a single band.
void SnowPlugIn::BeforeDrawing() {
  const DrawParams& d = *draw_;
  if (!d.settling) return;
  const Image& matte = *d.matte;
  Particles.Sweep([this] { return Aborted(); }, [&](fx::ParticleRecord& p) {
    if (p.age > static_cast<float>(p.lifetime) || !fx::WithinReach(p.x, p.y)) return true;
    const fx::PixelPos head = fx::PixelOf(p.x, p.y);
    if (head.x < 0 || head.x >= matte.Width || head.y < 0 || head.y >= matte.Height) return true;
    const float t = settle_table_.At(head.x, head.y, matte.Width);
    if (!fx::Settles(matte.Pixel(head.x, head.y)[kRed], layers_.Coverage(head.x, head.y), t,
                     d.settle_probability)) {
      return true;
    }
    const Faded f = FadeOf(p, d.fade_mode);
    layers_.Stamp(KernelOf(p, d.type), head, d.row_step, f.colour, f.alpha);
    p.age = static_cast<float>(p.lifetime) + 6;
    return true;
  });
}

void SnowPlugIn::DrawParticle(const fx::ParticleRecord& p, fx::Band rows) {
  const DrawParams& d = *draw_;
  if (!fx::WithinReach(p.x, p.y)) return;
  const fx::PixelPos head = fx::PixelOf(p.x, p.y);
  Image& out = *Picture.output;
  switch (d.type) {
    case kFlake:
    case kStar: {
      // A settled flake is in the layers instead.
      if (p.age > static_cast<float>(p.lifetime)) return;
      const fx::SquareKernel& kernel = KernelOf(p, d.type);
      const int half = kernel.size / 2;
      if (head.y + half < rows.begin || head.y - half >= rows.end) return;
      const Faded f = FadeOf(p, d.fade_mode);
      fx::StampKernel(kernel, head, d.row_step, out.Width, rows, [&](int x, int y, int weight) {
        const int o = (f.alpha * weight) >> 8, r = 256 - o;
        std::uint8_t* px = out.Pixel(x, y);
        px[kRed] = static_cast<std::uint8_t>((f.colour.red * o + px[kRed] * r) >> 8);
        px[kGreen] = static_cast<std::uint8_t>((f.colour.green * o + px[kGreen] * r) >> 8);
        px[kBlue] = static_cast<std::uint8_t>((f.colour.blue * o + px[kBlue] * r) >> 8);
        px[kAlpha] = static_cast<std::uint8_t>((px[kAlpha] * r + 255 * o) >> 8);
      });
      return;
    }
    case kStreak: {
      if (!fx::WithinReach(p.previous_x, p.previous_y)) return;
      const fx::PixelPos tail = fx::PixelOf(p.previous_x, p.previous_y);
      if (!fx::StreakTouches(tail.y, head.y, rows)) return;
      const Faded f = FadeOf(p, d.fade_mode);
      fx::AntialiasedStreak(out, tail, head, f.colour, f.alpha, rows);
      return;
    }
    case kPoint: {
      if (head.x < 0 || head.x >= out.Width || head.y < rows.begin || head.y >= rows.end) return;
      const Faded f = FadeOf(p, d.fade_mode);
      const int l = fx::SplatWeight(f.alpha), keep = 255 - l;
      std::uint8_t* px = out.Pixel(head.x, head.y);
      px[kRed] = static_cast<std::uint8_t>((px[kRed] * keep + f.colour.red * l) >> 8);
      px[kGreen] = static_cast<std::uint8_t>((px[kGreen] * keep + f.colour.green * l) >> 8);
      px[kBlue] = static_cast<std::uint8_t>((px[kBlue] * keep + f.colour.blue * l) >> 8);
      px[kAlpha] = static_cast<std::uint8_t>(std::min(255, px[kAlpha] + l));
      return;
    }
    default:
      return;
  }
}

bool SnowPlugIn::AdvanceParticle(fx::ParticleRecord& p, float time) {
  if (!fx::AgeParticle(p)) return false;
  fx::MoveParticle(p, motion_, Noise, time);
  return true;
}

}  // namespace

FX_REGISTER_OPERATOR(SnowPlugIn);
