// Candle: an animated candle flame over a background. Six on-screen points
// give the flame's base curve, width and height; gradient noise that rises
// and flickers with time roughens its edge; a cone of wind bends it; three
// colours with proportions colour it from the core outward; a matte can
// limit where it covers the background.
//
// The flame is worked out in flame space: columns from the left, flame rows
// counted upward from the bottom of the picture (flame row r is image row
// H - 1 - r). Column bands render it into a work image held in flame-row
// order, which is then composited over the background.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "shared/flame/flame_helpers.h"
#include "shared/flame/flame_render.h"

namespace {

constexpr double kHalfDegree = 0.008726646259971648;  // pi / 360
constexpr double kHalfPi = 1.5707963267948966;

// What the bands read; made on the calling thread for one render.
struct RenderParams {
  const Image* background;
  const Image* matte;  // set when the matte limits the flame
  Image* work;
  Image* output;
  int width, height;
  float aspect;
  int left_col, right_col;
  int base_row_left, base_row_right, top_row, curve_row1, curve_row2;
  RampChannel base_curve;  // the base's spline table, ends mirrored
  float centre_col;        // (left + right) / 2
  float half_width;
  float flame_height;
  fx::FlameFrequencies frequencies;
  float convection_rate, flicker_rate, turbulence_amount, density;
  bool invert_matte;
  RampColourBytes colour_bytes;
  float base_softness;
  bool wind;  // a wind that blows: speed and spread above 0
  float wind_strength, source_col, source_row;
  float wind_x, wind_y;  // the unit direction from source to target
  double half_spread, cos_half_spread;
  std::array<float, 3> proportions;
  float time;
  float edge_start;
};
// The band worker's block: the parameters, the colour ramp and the two
// time offsets of the noise.
struct ChunkBlock {
  const RenderParams* params;
  FlameColourRamp ramp;
  float flicker_phase;
  float convection_shift;
};

class CandlePlugIn final : public fx::FrameOperator {
 public:
  CandlePlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    BottomRight   = PointIn ("Bottom right",      "BRig", PointControl).Default(0.875, 0.913).Notify();
    TopRight      = PointIn ("Top right",         "TRig", PointControl).Default(0.875, 0.13).Notify().With(InpAttachedTo(BottomRight));
    TopLeft       = PointIn ("Top left",          "TLef", PointControl).Default(0.125, 0.13).Notify().With(InpAttachedTo(TopRight));
    BottomLeft    = PointIn ("Bottom left",       "BLef", PointControl).Default(0.125, 0.913).Notify().With(InpAttachedTo(TopLeft));
    CurvePoint1   = PointIn ("Curve point 1",     "CPo1", PointControl).Default(0.375, 0.957).Notify().With(InpAttachedTo(BottomLeft));
    CurvePoint2   = PointIn ("Curve point 2",     "CPo2", PointControl).Default(0.625, 0.87).Notify().With(InpAttachedTo(CurvePoint1));
    BottomRight->SetAttrs({InpAttachedTo(CurvePoint2)});
    Density       = Slider  ("Flame density",     "Dens").From(0).ShownTo(100).Default(100);
    Convection    = Slider  ("Convection",        "Conv").From(0).ShownTo(100).Default(40);
    FlickerSpeed  = Slider  ("Flicker speed",     "FSpe").From(0).ShownTo(100).Default(50);
    Turbulence    = Slider  ("Turbulence",        "Turb").From(0).ShownTo(100).Default(40);
    Frequency1    = Slider  ("Frequency 1",       "Fre1").From(0).ShownTo(100).Default(30);
    Frequency2    = Slider  ("Frequency 2",       "Fre2").From(0).ShownTo(100).Default(70);
    BaseSoftness  = Slider  ("Base softness",     "BSof").From(0).ShownTo(100).Default(10);
    EdgeSoftness  = Slider  ("Edge softness",     "ESof").From(0).ShownTo(100).Default(30);
    Demos         = Combo   ("Demos",             "Dem1", {"No change", "Still flame", "Turb1-soft", "Turb2-wiggly",
                                                           "Turb3-wild", "Turb4-fluffy"}).Notify().With(Tag10030001(0));
    UseMatte      = CheckBox("Use matte",         "Matt");
    InvertMatte   = CheckBox("Invert matte",      "RMat");
    Seed          = Slider  ("Seed",              "Seed").From(1).ShownTo(9999999).Default(2000);
    WindSpeed     = Slider  ("Wind speed",        "WSpe").From(0).ShownTo(100).Default(30);
    WindSource    = PointIn ("Wind source",       "WSou", PointControl).Default(0.05, 0.45);
    WindTarget    = PointIn ("Wind target",       "WTar", PointControl).Default(0.45, 0.45).AttachedTo(WindSource);
    WindSpread    = Slider  ("Wind spread",       "WSpr").From(0).ShownTo(180).Default(60);
    Red1          = Colour  ("Colour 1 red",      "Red1", 1, 0, "Colour 1").Allowed(0, 1).Default(1);
    Green1        = Colour  ("Colour 1 green",    "Gre1", 1, 1).Allowed(0, 1).Default(1);
    Blue1         = Colour  ("Colour 1 blue",     "Blu1", 1, 2).Allowed(0, 1).Default(1);
    Proportion1   = Slider  ("Proportion col. 1", "Pro1").From(0).ShownTo(100).Default(50);
    PropDemos     = Combo   ("Prop. demos",       "Dem2", {"No change", "Evens", "Edge", "Center"})
                        .Notify().With(Tag10030001(0));
    Red2          = Colour  ("Colour 2 red",      "Red2", 2, 0, "Colour 2").Allowed(0, 1).Default(1);
    Green2        = Colour  ("Colour 2 green",    "Gre2", 2, 1).Allowed(0, 1).Default(1);
    Blue2         = Colour  ("Colour 2 blue",     "Blu2", 2, 2).Allowed(0, 1).Default(0);
    Proportion2   = Slider  ("Proportion col. 2", "Pro2").From(0).ShownTo(100).Default(50);
    Red3          = Colour  ("Colour 3 red",      "Red3", 3, 0, "Colour 3").Allowed(0, 1).Default(1);
    Green3        = Colour  ("Colour 3 green",    "Gre3", 3, 1).Allowed(0, 1).Default(0);
    Blue3         = Colour  ("Colour 3 blue",     "Blu3", 3, 2).Allowed(0, 1).Default(0);
    Proportion3   = Slider  ("Proportion col. 3", "Pro3").From(0).ShownTo(100).Default(50);
    ResetButton   = Button  ("Reset Candle",      "Rese");
    Background    = ImageIn ("Background");
    Matte         = ImageIn ("Matte(optional)").Optional();
    OutputImage   = ImageOut("Output");
    EndConstruction(archive);
    // The overlay re-places points from the outline of the last render;
    // before the first, from the points' own values.
    for (int i = 0; i < kOutlinePoints; ++i) {
      const auto [x, y] = (this->*kOutline[i])->PointAt(0);
      outline_[i] = {x, y};
    }
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Chunk, k, &CandlePlugIn::FlameRow); }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request besides the outline points.
  struct Controls {
    float density, convection, flicker_speed, turbulence, frequency1, frequency2, base_softness, edge_softness;
    int use_matte, invert_matte;
    float seed, wind_speed;
    std::pair<float, float> wind_source, wind_target;
    float wind_spread;
    fx::FlameRampControls ramp;
  };
  struct OutlinePoint {
    double x, y;
  };

  Controls ReadControls(Request* request);
  bool BuildFlameParameters(Request* request, const Controls& c, const Image& background, const Image* matte,
                            Image& work, Image& output, float time);
  bool Render(Request* request, const RenderParams& p, float seed);
  void FlameRow(const ChunkBlock& block, long k);
  void FlameComposite(const RenderParams& p);
  void Overlay(fx::ValueSetter& set, Input* input, Parameter* value);

  Input* BottomRight;
  Input* TopRight;
  Input* TopLeft;
  Input* BottomLeft;
  Input* CurvePoint1;
  Input* CurvePoint2;
  Input* Density;
  Input* Convection;
  Input* FlickerSpeed;
  Input* Turbulence;
  Input* Frequency1;
  Input* Frequency2;
  Input* BaseSoftness;
  Input* EdgeSoftness;
  Input* Demos;
  Input* UseMatte;
  Input* InvertMatte;
  Input* Seed;
  Input* WindSpeed;
  Input* WindSource;
  Input* WindTarget;
  Input* WindSpread;
  Input* Red1;
  Input* Green1;
  Input* Blue1;
  Input* Proportion1;
  Input* PropDemos;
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

  // The outline points in panel order, as the cache holds them.
  enum { kBottomRight, kTopRight, kTopLeft, kBottomLeft, kCurve1, kCurve2, kOutlinePoints };
  static constexpr Input* CandlePlugIn::*kOutline[kOutlinePoints] = {
      &CandlePlugIn::BottomRight, &CandlePlugIn::TopRight,    &CandlePlugIn::TopLeft,
      &CandlePlugIn::BottomLeft,  &CandlePlugIn::CurvePoint1, &CandlePlugIn::CurvePoint2};

  static constexpr fx::Set<CandlePlugIn> kStillFlameOutline[] = {
      fx::PointValue(&CandlePlugIn::BottomLeft, 0.361, 0.913).Flag(0),
      fx::PointValue(&CandlePlugIn::TopLeft, 0.361, 0.132).Flag(0),
      fx::PointValue(&CandlePlugIn::BottomRight, 0.638, 0.913).Flag(0),
      fx::PointValue(&CandlePlugIn::TopRight, 0.638, 0.132).Flag(0),
      fx::PointValue(&CandlePlugIn::CurvePoint1, 0.454, 0.957).Flag(0),
      fx::PointValue(&CandlePlugIn::CurvePoint2, 0.546, 0.87).Flag(0)};
  static constexpr fx::PresetRow<CandlePlugIn> kDemos[] = {
      //                             "Still flame" "Turb1-soft" "Turb2-wiggly" "Turb3-wild" "Turb4-fluffy"
      {&CandlePlugIn::Density,       {100}},
      {&CandlePlugIn::Convection,    {40}},
      {&CandlePlugIn::FlickerSpeed,  {50}},
      {&CandlePlugIn::Turbulence,    {0,            16,          68,            68,          8}},
      {&CandlePlugIn::Frequency1,    {0,            54,          59,            36,          36}},
      {&CandlePlugIn::Frequency2,    {0,            38,          60,            80,          80}},
      {&CandlePlugIn::BaseSoftness,  {10}},
      {&CandlePlugIn::EdgeSoftness,  {30}}};
  static constexpr fx::PresetRow<CandlePlugIn> kPropDemos[] = {
      //                             "Evens" "Edge" "Center"
      {&CandlePlugIn::Proportion1,   {50,     20,    100}},
      {&CandlePlugIn::Proportion2,   {50,     40,    50}},
      {&CandlePlugIn::Proportion3,   {50,     100,   10}}};
  static constexpr fx::Set<CandlePlugIn> kReset[] = {
      fx::PointValue(&CandlePlugIn::BottomRight, 0.875, 0.913).Flag(0),
      fx::PointValue(&CandlePlugIn::TopRight, 0.875, 0.13).Flag(0),
      fx::PointValue(&CandlePlugIn::TopLeft, 0.125, 0.13).Flag(0),
      fx::PointValue(&CandlePlugIn::BottomLeft, 0.125, 0.913).Flag(0),
      fx::PointValue(&CandlePlugIn::CurvePoint1, 0.375, 0.957).Flag(0),
      fx::PointValue(&CandlePlugIn::CurvePoint2, 0.625, 0.87).Flag(0),
      fx::Value(&CandlePlugIn::Density, 100),
      fx::Value(&CandlePlugIn::Convection, 40),
      fx::Value(&CandlePlugIn::FlickerSpeed, 50),
      fx::Value(&CandlePlugIn::Turbulence, 40),
      fx::Value(&CandlePlugIn::Frequency1, 30),
      fx::Value(&CandlePlugIn::Frequency2, 70),
      fx::Value(&CandlePlugIn::BaseSoftness, 10),
      fx::Value(&CandlePlugIn::EdgeSoftness, 30),
      fx::Value(&CandlePlugIn::Demos, 0).Flag(0),
      fx::Value(&CandlePlugIn::UseMatte, 0),
      fx::Value(&CandlePlugIn::InvertMatte, 0),
      fx::Value(&CandlePlugIn::Seed, 2000),
      fx::Value(&CandlePlugIn::WindSpeed, 30),
      fx::PointValue(&CandlePlugIn::WindSource, 0.05, 0.45),
      fx::PointValue(&CandlePlugIn::WindTarget, 0.45, 0.45),
      fx::Value(&CandlePlugIn::WindSpread, 60),
      fx::Value(&CandlePlugIn::Red1, 1),
      fx::Value(&CandlePlugIn::Green1, 1),
      fx::Value(&CandlePlugIn::Blue1, 1),
      fx::Value(&CandlePlugIn::Proportion1, 50),
      fx::Value(&CandlePlugIn::PropDemos, 0).Flag(0),
      fx::Value(&CandlePlugIn::Red2, 1),
      fx::Value(&CandlePlugIn::Green2, 1),
      fx::Value(&CandlePlugIn::Blue2, 0),
      fx::Value(&CandlePlugIn::Proportion2, 50),
      fx::Value(&CandlePlugIn::Red3, 1),
      fx::Value(&CandlePlugIn::Green3, 0),
      fx::Value(&CandlePlugIn::Blue3, 0),
      fx::Value(&CandlePlugIn::Proportion3, 50)};
  static constexpr fx::Reaction<CandlePlugIn> kReactions[] = {
      {.input = &CandlePlugIn::Demos, .entry = 1, .undo_label = "Still flame", .values = kStillFlameOutline,
       .presets = kDemos},
      {.input = &CandlePlugIn::Demos, .entry = 2, .undo_label = "Turb1-soft", .presets = kDemos},
      {.input = &CandlePlugIn::Demos, .entry = 3, .undo_label = "Turb2-wiggly", .presets = kDemos},
      {.input = &CandlePlugIn::Demos, .entry = 4, .undo_label = "Turb3-wild", .presets = kDemos},
      {.input = &CandlePlugIn::Demos, .entry = 5, .undo_label = "Turb4-fluffy", .presets = kDemos},
      {.input = &CandlePlugIn::PropDemos, .entry = 1, .undo_label = "Evens", .presets = kPropDemos},
      {.input = &CandlePlugIn::PropDemos, .entry = 2, .undo_label = "Edge", .presets = kPropDemos},
      {.input = &CandlePlugIn::PropDemos, .entry = 3, .undo_label = "Center", .presets = kPropDemos},
      {.input = &CandlePlugIn::ResetButton, .undo_label = "Reset Candle", .values = kReset},
      {.input = &CandlePlugIn::BottomRight, .undo_label = "Overlay", .action = &CandlePlugIn::Overlay},
      {.input = &CandlePlugIn::TopRight, .undo_label = "Overlay", .action = &CandlePlugIn::Overlay},
      {.input = &CandlePlugIn::TopLeft, .undo_label = "Overlay", .action = &CandlePlugIn::Overlay},
      {.input = &CandlePlugIn::BottomLeft, .undo_label = "Overlay", .action = &CandlePlugIn::Overlay},
      {.input = &CandlePlugIn::CurvePoint1, .undo_label = "Overlay", .action = &CandlePlugIn::Overlay},
      {.input = &CandlePlugIn::CurvePoint2, .undo_label = "Overlay", .action = &CandlePlugIn::Overlay}};

  // The outline points as the last Process read them.
  std::array<OutlinePoint, kOutlinePoints> outline_{};
  fx::FlameNoise noise_;
  const ChunkBlock* Chunk = nullptr;
};

// ---- Geometry of the flame, in flame space

// The flame row of the base at column a: the spline through the two base
// corners and the two curve points, spread evenly over the base columns;
// columns beyond them get the end rows. The base columns must differ.
float FlameOutline(const RenderParams& p, int a) {
  const auto t = static_cast<float>(static_cast<double>(a - p.left_col) / (p.right_col - p.left_col));
  return SplineAt(t, 6, p.base_curve.data());
}

// Elliptical distance of (x, r) from the middle of the base below it (row
// g): 1 on the flame's outline.
float FlameDistance(const RenderParams& p, float x, float r, float g) {
  const double dx = std::fabs(x - static_cast<double>(p.centre_col)) / p.half_width;
  const double dy = (static_cast<double>(r) - g) / p.flame_height;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// The wind's shift of the look-up at column a, flame row r: along the
// direction from the source to the pixel, weighted by the pixel's angle from
// the wind's axis, full on the axis and none at the rim of the cone.
std::pair<float, float> WindCone(const RenderParams& p, int a, int r) {
  float px = static_cast<float>(a - static_cast<double>(p.source_col));
  float py = static_cast<float>(r - static_cast<double>(p.source_row));
  Normalise2(px, py);
  const double dot = static_cast<double>(px) * p.wind_x + static_cast<double>(py) * p.wind_y;
  if (!(dot > p.cos_half_spread)) return {0.0f, 0.0f};
  // The angle between pixel and wind, whichever way the wind points.
  const double angle = std::acos(std::clamp(dot, -1.0, 1.0));
  const double w = std::cos(angle / p.half_spread * kHalfPi);
  return {static_cast<float>(w * p.aspect * p.wind_strength * px), static_cast<float>(w * p.wind_strength * py)};
}

// ---- Process

CandlePlugIn::Controls CandlePlugIn::ReadControls(Request* request) {
  for (int i = 0; i < kOutlinePoints; ++i) {
    const auto [x, y] = fx::PointOf(request, this->*kOutline[i]);
    outline_[i] = {x, y};
  }
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  Controls c{};
  c.density = number(Density);
  c.convection = number(Convection);
  c.flicker_speed = number(FlickerSpeed);
  c.turbulence = number(Turbulence);
  c.frequency1 = number(Frequency1);
  c.frequency2 = number(Frequency2);
  c.base_softness = number(BaseSoftness);
  c.edge_softness = number(EdgeSoftness);
  c.use_matte = fx::TruncOf(request, UseMatte);
  c.invert_matte = fx::TruncOf(request, InvertMatte);
  c.seed = number(Seed);
  c.wind_speed = number(WindSpeed);
  c.wind_source = fx::PointOf(request, WindSource);
  c.wind_target = fx::PointOf(request, WindTarget);
  c.wind_spread = number(WindSpread);
  c.ramp = fx::FlameRampOf(request, {Red1, Green1, Blue1, Proportion1, Red2, Green2, Blue2, Proportion2, Red3, Green3,
                                      Blue3, Proportion3});
  return c;
}

void CandlePlugIn::Process(Request* request) {
  Image* background = fx::ImageOf(request, Background);
  if (!background) return;
  const Image* matte = fx::ImageOf(request, Matte);
  struct WorkImage {
    Image* image;
    ~WorkImage() { image->Recycle(); }
  } work{NewImage(request, background)};
  Image* output = NewImage(request, background);
  const float time = fx::ToFloat(request->GetInputTime(Background, 0));
  const Controls controls = ReadControls(request);
  if (fx::ShowSizeMismatch(*output, *background, {matte})) return HandOver(request, OutputImage, output);
  const bool done = BuildFlameParameters(request, controls, *background, matte, *work.image, *output, time);
  HandOver(request, OutputImage, output, done);
}

bool CandlePlugIn::BuildFlameParameters(Request* request, const Controls& c, const Image& background,
                                        const Image* matte, Image& work, Image& output, float time) {
  RenderParams p{};
  p.background = &background;
  p.matte = c.use_matte != 0 ? matte : nullptr;
  p.work = &work;
  p.output = &output;
  const int w = background.Width, h = background.Height;
  p.width = w;
  p.height = h;
  p.aspect = background.Aspect;

  // Points are held near the picture (fx::HoldFlamePixels), so the base scan stays short.
  const auto column = [w](double x) { return fx::TruncToInt(fx::HoldFlamePixels(w * x)); };
  const auto row = [h](double y) { return fx::TruncToInt(fx::HoldFlamePixels((h - 1) - h * y)); };
  p.left_col = column(outline_[kBottomLeft].x);
  p.right_col = column(outline_[kBottomRight].x);
  if (p.right_col < p.left_col) std::swap(p.left_col, p.right_col);
  p.base_row_left = row(outline_[kBottomLeft].y);
  p.base_row_right = row(outline_[kBottomRight].y);
  p.top_row = row(outline_[kTopLeft].y);
  if (p.base_row_left > p.top_row) std::swap(p.base_row_left, p.top_row);
  if (p.base_row_right > p.top_row) std::swap(p.base_row_right, p.top_row);
  p.curve_row1 = row(outline_[kCurve1].y);
  p.curve_row2 = row(outline_[kCurve2].y);
  p.base_curve = {0.0f, static_cast<float>(p.base_row_left), static_cast<float>(p.curve_row1),
                  static_cast<float>(p.curve_row2), static_cast<float>(p.base_row_right), 0.0f};
  MirrorEnds(p.base_curve.data(), 6);
  p.centre_col = static_cast<float>((p.left_col + static_cast<double>(p.right_col)) * 0.5);
  p.half_width = static_cast<float>((p.right_col - p.left_col + 1) / 2);
  // Equal base columns draw nothing; the base curve is then never evaluated.
  int lowest_base = p.base_row_left;
  if (p.right_col != p.left_col) {
    for (int j = p.left_col; j <= p.right_col; ++j) lowest_base = std::min(lowest_base, fx::TruncToInt(FlameOutline(p, j)));
  }
  p.flame_height = static_cast<float>(p.top_row - lowest_base + 1);

  p.frequencies = fx::FlameFrequenciesOf(c.frequency1, c.frequency2);
  p.convection_rate = c.convection * 0.4f;
  p.flicker_rate = static_cast<float>(c.flicker_speed * 0.09615384615384615);
  p.turbulence_amount = static_cast<float>(c.turbulence * 0.0003157861496194777);
  p.density = c.density * 0.01f;
  p.invert_matte = c.invert_matte != 0;
  p.colour_bytes = fx::FlameColourBytes(c.ramp.colours);
  p.base_softness = c.base_softness;
  // A cone of no width holds no wind.
  p.wind = c.wind_speed > 0 && c.wind_spread > 0;
  p.wind_strength = c.wind_speed * 0.03f;
  p.source_col = static_cast<float>(w * static_cast<double>(c.wind_source.first));
  p.source_row = static_cast<float>((h - 1) - h * static_cast<double>(c.wind_source.second));
  const auto target_col = static_cast<float>(w * static_cast<double>(c.wind_target.first));
  const auto target_row = static_cast<float>((h - 1) - h * static_cast<double>(c.wind_target.second));
  p.wind_x = static_cast<float>(static_cast<double>(target_col) - p.source_col);
  p.wind_y = static_cast<float>(static_cast<double>(target_row) - p.source_row);
  Normalise2(p.wind_x, p.wind_y);
  p.half_spread = c.wind_spread * kHalfDegree;
  p.cos_half_spread = std::cos(p.half_spread);
  p.proportions = c.ramp.proportions;
  p.time = time;
  p.edge_start = static_cast<float>(1 - c.edge_softness * 0.01);

  if (!Render(request, p, c.seed)) return false;
  FlameComposite(p);
  return true;
}

// False when aborted.
bool CandlePlugIn::Render(Request* request, const RenderParams& p, float seed) {
  noise_.SeedFor(seed);
  for (int r = 0; r < p.height; ++r) {
    if (Aborted()) return false;
    std::memset(p.work->Rows[r], 0, 4 * static_cast<std::size_t>(p.width));
  }
  ChunkBlock block{&p, {}, p.flicker_rate * p.time, p.convection_rate * p.time};
  LoadRampColours(block.ramp, p.colour_bytes);
  SetUpBands(p.width, p.height);
  Chunk = &block;
  DoMultiProcess(request, ThreadCount);
  Chunk = nullptr;
  return AbortFlag.load(std::memory_order_relaxed) == 0;
}

// Band k of the columns, each from the base up to the top of the picture.
void CandlePlugIn::FlameRow(const ChunkBlock& block, long k) {
  const RenderParams& p = *block.params;
  if (Aborted() || p.half_width == 0) return;
  const fx::GradientNoise& noise = noise_.Noise();
  const fx::Band columns = BandCols(k);
  for (int a = columns.begin; a < columns.end; ++a) {
    if (Aborted()) return;
    const float g = FlameOutline(p, a);
    const int l = g < 0 ? 0 : fx::TruncToInt(g);
    // The share of the base row that the first drawn pixel covers; full
    // where the base lies below the picture.
    const double base_cover = std::clamp(1.0 - (static_cast<double>(g) - l), 0.0, 1.0);
    const bool within_base = a >= p.left_col && a <= p.right_col;
    bool first = true;
    float sx = 0, sy = 0;
    for (int r = l; r < p.height; ++r) {
      std::uint8_t* pixel = p.work->Rows[r] + 4 * static_cast<std::size_t>(a);
      float x = static_cast<float>(a), y = static_cast<float>(r);
      if (p.wind) {
        const auto [dx, dy] = WindCone(p, a, r);
        sx += dx;
        sy += dy;
        // The shifted look-up never drops below the base.
        if (r - g < sy) sy -= dy;
        x = a - sx;
        y = r - sy;
      }
      const float d = FlameDistance(p, x, y, g);
      // Noise only adds to the distance: outside the outline it cannot draw.
      if (d > 1 && p.turbulence_amount >= 0) {
        std::memset(pixel, 0, 4);
        continue;
      }
      const float n = noise.FractalNoise(x, (y - block.convection_shift) * p.aspect, block.flicker_phase,
                                         p.frequencies.low, p.frequencies.high);
      const auto v = static_cast<float>(d + static_cast<double>(p.turbulence_amount) * std::fabs(n));
      if (!(v <= 1)) {
        std::memset(pixel, 0, 4);
        continue;
      }
      const float u = ClampRange(v, 0, 1);
      const float place = RampPosition(u, p.proportions[0], p.proportions[1], p.proportions[2]);
      pixel[kRed] = static_cast<std::uint8_t>(ClampRange(SplineAt(place, 6, block.ramp.red.data()) * 255.0, 0, 255));
      pixel[kGreen] =
          static_cast<std::uint8_t>(ClampRange(SplineAt(place, 6, block.ramp.green.data()) * 255.0, 0, 255));
      pixel[kBlue] = static_cast<std::uint8_t>(ClampRange(SplineAt(place, 6, block.ramp.blue.data()) * 255.0, 0, 255));
      const double edge = u <= p.edge_start ? 255.0 : (1.0 - SmoothStepBetween(p.edge_start, 1, u)) * 255.0;
      int alpha = static_cast<int>(ClampRange(p.density * edge, 0, 255));
      if (first) {
        if (within_base) alpha = static_cast<int>(alpha * base_cover);
        first = false;
      }
      const float soft = SmoothStepBetween(0, p.base_softness, static_cast<float>((r + 1) - static_cast<double>(g)));
      pixel[kAlpha] = static_cast<std::uint8_t>(ClampRange(static_cast<double>(soft) * alpha, 0, 255));
    }
  }
}

// The work image over the background, on the calling thread; work row
// H - 1 - i lies over image row i.
void CandlePlugIn::FlameComposite(const RenderParams& p) {
  for (int i = 0; i < p.height; ++i) {
    const fx::FlameMatte matte{p.matte ? p.matte->Rows[i] : nullptr, p.invert_matte};
    fx::CompositeFlameRow(p.work->Rows[p.height - 1 - i], p.background->Rows[i], matte, p.output->Rows[i], p.width);
  }
}

// ---- Notifications

// A moved outline point: the others re-placed from the outline of the last
// render, the top corners over the base corners and the curve points at
// one and two thirds of the base.
void CandlePlugIn::Overlay(fx::ValueSetter& set, Input* input, Parameter*) {
  const double left = outline_[kBottomLeft].x, right = outline_[kBottomRight].x, top = outline_[kTopLeft].y;
  const double third = (right - left) / 3;
  const struct {
    Input* CandlePlugIn::*point;
    double x, y;
  } places[] = {{&CandlePlugIn::TopLeft, left, top},
                {&CandlePlugIn::TopRight, right, top},
                {&CandlePlugIn::CurvePoint1, left + third, outline_[kCurve1].y},
                {&CandlePlugIn::CurvePoint2, left + 2 * third, outline_[kCurve2].y}};
  for (const auto& place : places) {
    if (this->*place.point == input) continue;
    set.SetPoint(this->*place.point, static_cast<float>(place.x), static_cast<float>(place.y), 0);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(CandlePlugIn);
