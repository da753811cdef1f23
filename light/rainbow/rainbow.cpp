// Rainbow: concentric bows over the input on the circle through three path
// points, coloured by a spectrum table built once per operator. Every odd
// bow has its colours reversed; an angular window with a linear or Hermite
// fade, an atmosphere image whose red dims the bows and a vignette outside
// them are options.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "light/rainbow/rainbow_bows.h"

namespace {

constexpr double kDegrees = 0.017453292522222223;  // radians per degree
// Typed values beyond these count as these: the bows' sizes stay finite.
constexpr double kMaxScale = 1e6;

// v held to low..high; NaN gives low.
double Held(double v, double low, double high) { return v >= low ? std::min(v, high) : low; }

// Process fetches the images and controls, Render turns them into one BowParams, and the bands
// draw their rows from that. Whatever a row needs has to be in params_ before the bands start.
class RainbowPlugIn final : public fx::FrameOperator {
 public:
  // The defaults given here are repeated in kReset, so a change to one needs the same change
  // there, or the button would restore a different look. Fade type and Use atmosphere state no
  // default here; kReset puts both at 0.
  RainbowPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    BowCount       = Slider  ("Number of bows",       "BNum").From(1).ShownTo(10).Default(3);
    Path1          = PointIn ("Path 1",               "Pat1", CrossHairControl).Default(0.15, 0.9);
    Path2          = PointIn ("Path 2",               "Pat2", CrossHairControl).Default(0.5, 0.45);
    Path3          = PointIn ("Path 3",               "Pat3", CrossHairControl).Default(0.85, 0.9);
    PrimaryWidth   = Slider  ("Primary bow width",    "PBWi").From(1).ShownTo(500).Default(50);
    WidthScale     = Slider  ("Width scale",          "WSca").From(0.5).ShownTo(5).Default(0.75);
    GapScale       = Slider  ("Gap scale",            "GSca").From(1).ShownTo(20).Default(2);
    Brightness     = Slider  ("Brightness",           "Brig").From(0).ShownTo(2).Default(1);
    Density        = Slider  ("Density",              "Dens").From(0).ShownTo(1).Default(1);
    BowBrightScale = Slider  ("Bow bright scale",     "BBSc").From(0).ShownTo(1).Default(0.3);
    Widen          = Slider  ("Widen bow by",         "Wide").From(0).ShownTo(5).Default(0);
    StartAngle     = Slider  ("Start angle",          "SAng").From(0).ShownTo(360).Default(0);
    EndAngle       = Slider  ("End angle",            "EAng").From(0).ShownTo(360).Default(180);
    FadeAngle      = Slider  ("Fade angle",           "DAng").From(0).ShownTo(180).Default(10);
    FadeType       = Combo   ("",                     "Fade", {"No fade", "Linear", "Hermite"});
    UseAtmosphere  = CheckBox("Use atmosphere",       "Atmo");
    Vignette       = Slider  ("Vignette",             "Vign").From(0).ShownTo(10).Default(0);
    ResetButton    = Button  ("Reset Rainbow",        "Rese");
    InputImage     = ImageIn ("Input");
    Atmosphere     = ImageIn ("Atmosphere(optional)").Optional();
    OutputImage    = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &RainbowPlugIn::BowRows); }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request, in panel order.
  struct Controls {
    // Kept as read; Render truncates it and holds it to 1..kMaxBows.
    double count;
    // Fractions of the frame's width and height, not pixels.
    std::pair<float, float> path[3];
    double primary_width, width_scale, gap_scale;
    // The three angles are in degrees here; Render converts them to radians.
    double brightness, density, bow_bright_scale, widen, start, end, fade;
    // Fade type 0 is no window, 1 linear and any other value Hermite.
    int fade_type, use_atmosphere;
    double vignette;
  };

  Controls ReadControls(Request* request);
  bool Render(Request* request, const Controls& c, const Image& input, const Image& atmosphere, Image& output);
  void BowRows(const rainbow::BowParams& p, long k);

  Input* BowCount;
  Input* Path1;
  Input* Path2;
  Input* Path3;
  Input* PrimaryWidth;
  Input* WidthScale;
  Input* GapScale;
  Input* Brightness;
  Input* Density;
  Input* BowBrightScale;
  Input* Widen;
  Input* StartAngle;
  Input* EndAngle;
  Input* FadeAngle;
  Input* FadeType;
  Input* UseAtmosphere;
  Input* Vignette;
  Input* ResetButton;
  Input* InputImage;
  Input* Atmosphere;
  Output* OutputImage;

  static constexpr fx::Set<RainbowPlugIn> kReset[] = {
      fx::Value(&RainbowPlugIn::BowCount, 3),
      fx::PointValue(&RainbowPlugIn::Path1, 0.15, 0.9),
      fx::PointValue(&RainbowPlugIn::Path2, 0.5, 0.45),
      fx::PointValue(&RainbowPlugIn::Path3, 0.85, 0.9),
      fx::Value(&RainbowPlugIn::PrimaryWidth, 50),
      fx::Value(&RainbowPlugIn::WidthScale, 0.75),
      fx::Value(&RainbowPlugIn::GapScale, 2),
      fx::Value(&RainbowPlugIn::Brightness, 1),
      fx::Value(&RainbowPlugIn::Density, 1),
      fx::Value(&RainbowPlugIn::BowBrightScale, 0.3),
      fx::Value(&RainbowPlugIn::Widen, 0),
      fx::Value(&RainbowPlugIn::StartAngle, 0),
      fx::Value(&RainbowPlugIn::EndAngle, 180),
      fx::Value(&RainbowPlugIn::FadeAngle, 10),
      fx::Value(&RainbowPlugIn::FadeType, 0),
      fx::Value(&RainbowPlugIn::UseAtmosphere, 0),
      fx::Value(&RainbowPlugIn::Vignette, 0)};
  // The button is the only input that notifies; any notification resets.
  static constexpr fx::Reaction<RainbowPlugIn> kReactions[] = {{.undo_label = "Reset Rainbow", .values = kReset}};

  // Built on the first render that completes it, then kept.
  rainbow::SpectrumTable table_{};
  // Cleared only after a complete build, so an aborted one, which can leave table_ partly written,
  // starts afresh on the next render.
  bool table_pending_ = true;
  // Filled anew by each Render that has a complete table. Its image pointers are borrowed from
  // that request.
  rainbow::BowParams params_{};
  // Points at params_ only while Render has the bands running, and is null otherwise.
  const rainbow::BowParams* Params = nullptr;
};

// Takes the values over without range checks; Render holds them to their limits. Brightness
// through fade angle pass through float on the way, so 0.3 arrives as about 0.300000012.
RainbowPlugIn::Controls RainbowPlugIn::ReadControls(Request* request) {
  const auto number = [request](Input* input) { return fx::NumberOf(request, input); };
  Controls c;
  c.count = number(BowCount);
  c.path[0] = fx::PointOf(request, Path1);
  c.path[1] = fx::PointOf(request, Path2);
  c.path[2] = fx::PointOf(request, Path3);
  c.primary_width = number(PrimaryWidth);
  c.width_scale = number(WidthScale);
  c.gap_scale = number(GapScale);
  c.brightness = fx::ToFloat(number(Brightness));
  c.density = fx::ToFloat(number(Density));
  c.bow_bright_scale = fx::ToFloat(number(BowBrightScale));
  c.widen = fx::ToFloat(number(Widen));
  c.start = fx::ToFloat(number(StartAngle));
  c.end = fx::ToFloat(number(EndAngle));
  c.fade = fx::ToFloat(number(FadeAngle));
  c.fade_type = fx::TruncOf(request, FadeType);
  c.use_atmosphere = fx::TruncToInt(fx::ToFloat(number(UseAtmosphere)));
  c.vignette = number(Vignette);
  return c;
}

// Without an input nothing is handed over. Otherwise an output is, with Render's result telling
// whether the picture was completed.
void RainbowPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* atmosphere = fx::ImageOf(request, Atmosphere);
  Image* output = NewImage(request, input);
  const Controls c = ReadControls(request);
  // BowRow reads the atmosphere at the output's own row and column, so an image of another size
  // must not get as far as Render.
  if (fx::ShowSizeMismatch(*output, *input, {atmosphere})) return HandOver(request, OutputImage, output);
  // With no atmosphere connected the input stands in for it, so Use atmosphere then dims the bows
  // by the input's own red.
  const bool done = Render(request, c, *input, atmosphere ? *atmosphere : *input, *output);
  HandOver(request, OutputImage, output, done);
}

// False only when the spectrum table could not be completed; the bands have not been started in
// that case.
bool RainbowPlugIn::Render(Request* request, const Controls& c, const Image& input, const Image& atmosphere,
                           Image& output) {
  // Done before the bands start, so that they only read the table.
  if (table_pending_) {
    if (!rainbow::BuildSpectrumTable(table_, [this] { return Aborted(); })) return false;
    table_pending_ = false;
  }
  const int w = input.Width, h = input.Height;
  rainbow::BowParams& p = params_;
  // Clears the previous request's circle and radii, which are not set again when no circle is
  // found.
  p = rainbow::BowParams{};
  p.input = &input;
  p.atmosphere = &atmosphere;
  p.output = &output;
  p.width = w;
  p.height = h;
  p.aspect = input.Aspect;
  // Holding the value before the cast keeps it in int range: 3.9 gives 3, 0.5 and NaN give 1. At
  // least one bow also keeps the vignette's division by count away from zero.
  p.count = static_cast<int>(Held(std::trunc(c.count), 1, rainbow::kMaxBows));
  rainbow::PointD points[3];
  for (int i = 0; i < 3; ++i) {
    // Heights are multiplied by the aspect so that the circle is round in units of one pixel
    // width; BowRow scales its rows the same way. On 720 x 576 with aspect 1, (0.15, 0.9) becomes
    // about (108, 518.4).
    points[i] = {w * static_cast<double>(c.path[i].first),
                 static_cast<double>(input.Aspect) * h * static_cast<double>(c.path[i].second)};
  }
  // The width counts 720ths of the frame width and is used as a half-width: 50 on a 1920 frame
  // gives 133.3, so bow 0 is 266.7 wide.
  const double half_width = w * Held(c.primary_width, 1, kMaxScale) * 0.001388888888888889;
  p.brightness = Held(c.brightness, 0, kMaxScale);
  p.density = Held(c.density, 0, kMaxScale);
  p.bow_bright_scale = Held(c.bow_bright_scale, 0, kMaxScale);
  p.widen = Held(c.widen, 0, kMaxScale);
  p.start = Held(c.start, 0, kMaxScale) * kDegrees;
  // 180 degrees becomes 3.141592654, a hair above pi, so the pixels exactly left of the centre
  // still fall inside a window that ends there.
  p.end = Held(c.end, 0, kMaxScale) * kDegrees;
  const double fade = Held(c.fade, 0, kMaxScale) * kDegrees;
  // BowRow divides by the fade, so zero becomes a very narrow one of 0.001 radians.
  p.fade = fade == 0 ? 0.001 : fade;
  // A start at or past the end turns the window off and leaves whole circles; the range does not
  // wrap through 0.
  p.window = c.fade_type != 0 && p.start < p.end;
  p.linear = c.fade_type == 1;
  p.use_atmosphere = c.use_atmosphere != 0;
  p.vignette = Held(c.vignette, 0, kMaxScale);
  p.table = &table_;

  // Points on one line get a nudge of the third; if that does not help,
  // the input comes through without bows.
  std::optional<rainbow::Circle> circle = rainbow::CircleThrough(points[0], points[1], points[2]);
  // The nudge is along y only, so it bends a level or slanting path but leaves a vertical one
  // straight. It cannot help when the first two points coincide either.
  if (!circle) circle = rainbow::CircleThrough(points[0], points[1], {points[2].x, points[2].y + 0.001});
  p.bows = circle.has_value();
  if (circle) {
    p.cx = circle->cx;
    p.cy = circle->cy;
    rainbow::SetBowRadii(p, circle->radius, half_width, Held(c.width_scale, 0.5, kMaxScale),
                         Held(c.gap_scale, 1, kMaxScale));
  }
  // Params must be set before the bands run and params_ left alone until they have finished.
  Params = &params_;
  SetUpBands(w, h);
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
  return true;
}

// Draws the rows of band k. The abort test comes once per row, so after an abort the band's
// remaining rows are left undrawn.
void RainbowPlugIn::BowRows(const rainbow::BowParams& p, long k) {
  const fx::Band rows = BandRows(k);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (Aborted()) return;
    rainbow::BowRow(p, y);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(RainbowPlugIn);
