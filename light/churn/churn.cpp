// Churn: an input image churned by turbulence. A fractal noise field that
// drifts and changes from frame to frame gives every pixel a displacement;
// each output pixel averages the quad of the input that the displacements
// of it and its right and lower neighbours span. An optional, box-softened
// control image and an optional matte scale the result. Pixels pushed off
// the picture are wrapped round or left transparent black.
//
// Calling thread: seeding, the softened control, the input's summed-area
// table and the scaling of the map. Row bands: the noise map (pass 2 for
// magnitudes, 3 for signed noise), then the warp (pass 1).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "light/churn/churn_field.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/flame/flame_helpers.h"
#include "shared/flame/flame_render.h"

namespace {

// 1/255 in single precision, the factor scale.
constexpr float kInverse255 = 1.0f / 255.0f;

// What the bands read; made on the calling thread for one render.
struct RenderParams {
  const Image* input;
  const Image* matte;  // set when the matte scales the result
  bool invert_matte;
  // The red bytes of the softened control image, W x H; null when the
  // control image is not used.
  const std::uint8_t* soft_control;
  bool invert_control;
  bool edge_wrap;
  Image* output;
  float* map;  // W x H cells: noise, then displacement in pixels
  const fx::SummedAreaTable* table;  // of the input
  int width, height;
  fx::ChurnField field;
  int noise_type;  // 0 "Turbulence", 1 "Noise"
};

class ChurnPlugIn final : public fx::FrameOperator {
 public:
  ChurnPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    SpeedX         = Slider  ("Speed X direction",        "SpeX").From(0).ShownTo(100).Default(0);
    SpeedY         = Slider  ("Speed Y direction",        "SpeY").From(0).ShownTo(100).Default(0);
    ChangeSpeed    = Slider  ("Change speed",             "CSpe").From(0).ShownTo(100).Default(50);
    Turbulence     = Slider  ("Turbulence",               "Turb").From(0).ShownTo(100).Default(90);
    Frequency1     = Slider  ("Frequency 1",              "Fre1").From(0).ShownTo(100).Default(0);
    Frequency2     = Slider  ("Frequency 2",              "Fre2").From(0).ShownTo(100).Default(15);
    Seed           = Slider  ("Seed",                     "Seed").From(1).ShownTo(9999999).Default(10000);
    UseMatte       = CheckBox("Use matte",                "Matt").With(Tag10000006(2));
    UseControl     = CheckBox("Use control image",        "Cont").With(Tag10000006(2));
    SoftenControl  = Slider  ("Soften control",           "Soft").From(0).ShownTo(20).Default(0);
    NoiseType      = Combo   ("",                         "Nois", {"Turbulence", "Noise"});
    EdgeWrap       = CheckBox("Edge wrap",                "Edge");
    InvertMatte    = CheckBox("Invert matte",             "RevM").With(Tag10000006(2));
    InvertControl  = CheckBox("Invert control image",     "RevC").With(Tag10000006(2));
    Demos          = Combo   ("Demos",                    "Demo", {"No change", "Style 1", "Style 2", "Style 3",
                                                                   "Style 4"}).Notify().With(Tag10030001(0));
    ResetButton    = Button  ("Reset Churn",              "Rese");
    InputImage     = ImageIn ("Input");
    ControlImage   = ImageIn ("Control image (optional)").Optional();
    Matte          = ImageIn ("Matte (optional)").Optional();
    OutputImage    = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &ChurnPlugIn::ChurnWarp, &ChurnPlugIn::TurbulenceRows, &ChurnPlugIn::TurbulenceRows);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The value controls of one request, in panel order.
  struct Controls {
    float speed_x, speed_y, change_speed, turbulence, frequency1, frequency2, seed;
    int use_matte, use_control;
    float soften;
    int noise_type, edge_wrap, invert_matte, invert_control, demos;
  };

  Controls ReadControls(Request* request);
  bool Render(Request* request, const Controls& c, const Image& input, const Image* control, const Image* matte,
              Image& output, int frame_time);
  bool Soften(const Image& control, float soften, std::uint8_t* soft);
  bool TurbulenceMap(Request* request, RenderParams& p, float turbulence);
  void TurbulenceRows(const RenderParams& p, long k);
  void ChurnWarp(const RenderParams& p, long k);

  Input* SpeedX;
  Input* SpeedY;
  Input* ChangeSpeed;
  Input* Turbulence;
  Input* Frequency1;
  Input* Frequency2;
  Input* Seed;
  Input* UseMatte;
  Input* UseControl;
  Input* SoftenControl;
  Input* NoiseType;
  Input* EdgeWrap;
  Input* InvertMatte;
  Input* InvertControl;
  Input* Demos;
  Input* ResetButton;
  Input* InputImage;
  Input* ControlImage;
  Input* Matte;
  Output* OutputImage;

  static constexpr fx::PresetRow<ChurnPlugIn> kDemos[] = {
      //                             "Style 1" "Style 2" "Style 3" "Style 4"
      {&ChurnPlugIn::Turbulence,     {100,      100,      20,       20}},
      {&ChurnPlugIn::Frequency1,     {100,      60,       10,       20}},
      {&ChurnPlugIn::Frequency2,     {0,        65,       60,       20}}};
  // Every input but the button and the images, at its default, in panel order.
  static constexpr fx::Set<ChurnPlugIn> kReset[] = {
      fx::Value(&ChurnPlugIn::SpeedX, 0),
      fx::Value(&ChurnPlugIn::SpeedY, 0),
      fx::Value(&ChurnPlugIn::ChangeSpeed, 50),
      fx::Value(&ChurnPlugIn::Turbulence, 90),
      fx::Value(&ChurnPlugIn::Frequency1, 0),
      fx::Value(&ChurnPlugIn::Frequency2, 15),
      fx::Value(&ChurnPlugIn::Seed, 10000),
      fx::Value(&ChurnPlugIn::UseMatte, 0),
      fx::Value(&ChurnPlugIn::UseControl, 0),
      fx::Value(&ChurnPlugIn::SoftenControl, 0),
      fx::Value(&ChurnPlugIn::NoiseType, 0),
      fx::Value(&ChurnPlugIn::EdgeWrap, 0),
      fx::Value(&ChurnPlugIn::InvertMatte, 0),
      fx::Value(&ChurnPlugIn::InvertControl, 0),
      fx::Value(&ChurnPlugIn::Demos, 0).Flag(0)};
  static constexpr fx::Reaction<ChurnPlugIn> kReactions[] = {
      {.input = &ChurnPlugIn::Demos, .entry = 1, .undo_label = "Style 1", .presets = kDemos},
      {.input = &ChurnPlugIn::Demos, .entry = 2, .undo_label = "Style 2", .presets = kDemos},
      {.input = &ChurnPlugIn::Demos, .entry = 3, .undo_label = "Style 3", .presets = kDemos},
      {.input = &ChurnPlugIn::Demos, .entry = 4, .undo_label = "Style 4", .presets = kDemos},
      {.input = &ChurnPlugIn::ResetButton, .undo_label = "Reset Churn", .values = kReset}};

  fx::FlameNoise noise_;
  const RenderParams* Params = nullptr;
  // The noise pass's largest cell, one entry per band.
  std::array<float, fx::kMaxBands> band_peaks_{};
};

ChurnPlugIn::Controls ChurnPlugIn::ReadControls(Request* request) {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  Controls c{};
  c.speed_x = number(SpeedX);
  c.speed_y = number(SpeedY);
  c.change_speed = number(ChangeSpeed);
  c.turbulence = number(Turbulence);
  c.frequency1 = number(Frequency1);
  c.frequency2 = number(Frequency2);
  c.seed = number(Seed);
  c.use_matte = fx::TruncOf(request, UseMatte);
  c.use_control = fx::TruncOf(request, UseControl);
  c.soften = number(SoftenControl);
  c.noise_type = fx::TruncOf(request, NoiseType);
  c.edge_wrap = fx::TruncOf(request, EdgeWrap);
  c.invert_matte = fx::TruncOf(request, InvertMatte);
  c.invert_control = fx::TruncOf(request, InvertControl);
  c.demos = fx::TruncOf(request, Demos);
  return c;
}

void ChurnPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  const Image* control = fx::ImageOf(request, ControlImage);
  const Image* matte = fx::ImageOf(request, Matte);
  Image* output = NewImage(request, input);
  if (fx::ShowSizeMismatch(*output, *input, {control, matte})) return HandOver(request, OutputImage, output);
  const int frame_time = fx::TruncToInt(request->GetInputTime(InputImage, 0));
  const Controls controls = ReadControls(request);
  const bool done = Render(request, controls, *input, control, matte, *output, frame_time);
  HandOver(request, OutputImage, output, done);
}

// False when aborted or out of memory: nothing is then handed over.
bool ChurnPlugIn::Render(Request* request, const Controls& c, const Image& input, const Image* control,
                         const Image* matte, Image& output, int frame_time) {
  noise_.SeedFor(c.seed);
  const int w = input.Width, h = input.Height;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;

  RenderParams p{};
  p.input = &input;
  p.matte = c.use_matte != 0 ? matte : nullptr;
  p.invert_matte = c.invert_matte != 0;
  p.invert_control = c.invert_control != 0;
  p.edge_wrap = c.edge_wrap != 0;
  p.output = &output;
  p.width = w;
  p.height = h;
  p.field = fx::ChurnFieldOf(c.speed_x, c.speed_y, c.change_speed, c.frequency1, c.frequency2, frame_time,
                             input.Aspect);
  p.noise_type = c.noise_type == 0 ? 0 : 1;

  const std::unique_ptr<float[]> map(new (std::nothrow) float[pixels]);
  if (!map) return false;
  p.map = map.get();
  std::unique_ptr<std::uint8_t[]> soft;
  if (c.use_control != 0 && control) {
    soft.reset(new (std::nothrow) std::uint8_t[pixels]);
    if (!soft || !Soften(*control, c.soften, soft.get())) return false;
    p.soft_control = soft.get();
  }
  const std::unique_ptr<fx::SummedAreaTable> table = fx::BuildSummedAreaTable(input.Rows, w, h);
  if (!table) return false;
  p.table = table.get();

  SetUpBands(w, h);
  Params = &p;
  bool done = TurbulenceMap(request, p, c.turbulence);
  if (done) {
    Phase = 1;
    DoMultiProcess(request, ThreadCount);
    done = AbortFlag.load(std::memory_order_relaxed) == 0;
  }
  Params = nullptr;
  return done;
}

// The control image softened by a box of half-size `soften` about each
// pixel's corner (x, y), its red bytes into `soft`. Its table lives only
// here. False when aborted or out of memory.
bool ChurnPlugIn::Soften(const Image& control, float soften, std::uint8_t* soft) {
  const int w = control.Width, h = control.Height;
  const std::unique_ptr<fx::SummedAreaTable> table = fx::BuildSummedAreaTable(control.Rows, w, h);
  if (!table) return false;
  const auto last_x = static_cast<float>(w - 1), last_y = static_cast<float>(h - 1);
  for (int y = 0; y < h; ++y) {
    if (Aborted()) return false;
    const float y0 = ClampRange(static_cast<double>(y) - soften, 0, last_y);
    const float y1 = ClampRange(static_cast<double>(y) + soften, 0, last_y);
    std::uint8_t* cell = soft + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const float x0 = ClampRange(static_cast<double>(x) - soften, 0, last_x);
      const float x1 = ClampRange(static_cast<double>(x) + soften, 0, last_x);
      cell[x] = fx::AreaSample(*table, x0, y0, x1, y1, fx::kFillDuplicateEdges)[kRed];
    }
  }
  return true;
}

// The noise pass, then every cell scaled to a displacement in pixels.
// False when aborted.
bool ChurnPlugIn::TurbulenceMap(Request* request, RenderParams& p, float turbulence) {
  if (AbortFlag.load(std::memory_order_relaxed) != 0) return false;
  band_peaks_.fill(-1);
  Phase = p.noise_type == 0 ? 2 : 3;
  DoMultiProcess(request, ThreadCount);
  if (AbortFlag.load(std::memory_order_relaxed) != 0) return false;
  float peak = -1;
  for (int k = 0; k < ThreadCount; ++k) peak = std::max(peak, band_peaks_[k]);
  for (int a = 0; a < p.height; ++a) {
    if (Aborted()) return false;
    float* cell = p.map + static_cast<std::size_t>(a) * p.width;
    for (int i = 0; i < p.width; ++i) cell[i] = fx::ChurnDisplacement(cell[i], peak, p.noise_type, turbulence);
  }
  return true;
}

// Passes 2 and 3: band k's rows of the noise map, and their largest cell.
void ChurnPlugIn::TurbulenceRows(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  float peak = -1;
  for (int a = rows.begin; a < rows.end; ++a) {
    if (Aborted()) break;
    float* cells = p.map + static_cast<std::size_t>(a) * p.width;
    peak = std::max(peak, fx::ChurnNoiseRow(noise_.Noise(), p.field, p.noise_type, a, p.width, cells));
  }
  band_peaks_[k] = peak;
}

// The input's average over the quad, each corner held to the picture.
fx::Bgra QuadSample(const RenderParams& p, float& x0, float& y0, float& x1, float& y1) {
  const auto last_x = static_cast<float>(p.width - 1), last_y = static_cast<float>(p.height - 1);
  x0 = ClampRange(x0, 0, last_x);
  x1 = ClampRange(x1, 0, last_x);
  y0 = ClampRange(y0, 0, last_y);
  y1 = ClampRange(y1, 0, last_y);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  return fx::AreaSample(*p.table, x0, y0, x1, y1, fx::kFillDuplicateEdges);
}

// Moves a quad that reaches past the end of an axis back by one period, or
// one that reaches before its start on by one.
void WrapOnce(float& lo, float& hi, int size) {
  const auto period = static_cast<float>(size);
  if (lo >= period || hi >= period) {
    lo -= period;
    hi -= period;
  } else if (lo < 0 || hi < 0) {
    lo += period;
    hi += period;
  }
}

// Pass 1: band k's rows of the output. Pixel (i, a) spans the quad from
// (i, a) to (i + 1, a + 1), its corners moved by the displacements of (i, a)
// and of its neighbours below and to the right (x displacements from column
// i, y displacements from column i + 1), and lowered by one pixel to the
// sampler's pixel squares, so that no displacement samples the pixel itself.
void ChurnPlugIn::ChurnWarp(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  const int w = p.width, h = p.height;
  const float aspect = p.field.aspect;
  for (int a = rows.begin; a < rows.end; ++a) {
    if (Aborted()) return;
    const float* here = p.map + static_cast<std::size_t>(a) * w;
    const float* below = p.map + static_cast<std::size_t>(std::min(a + 1, h - 1)) * w;
    const std::uint8_t* matte = p.matte ? p.matte->Rows[a] : nullptr;
    std::uint8_t* out = p.output->Rows[a];
    for (int i = 0; i < w; ++i, out += 4) {
      const int r = std::min(i + 1, w - 1);
      const float m = here[i];
      const float xs = static_cast<float>(i) + m;
      const float ys = static_cast<float>(a) + m / aspect;
      float x0 = xs - 1;
      float y0 = static_cast<float>(a) + here[r] / aspect - 1;
      float x1 = static_cast<float>(i + 1) + below[i] - 1;
      float y1 = static_cast<float>(a + 1) + below[r] / aspect - 1;
      fx::Bgra sample{0, 0, 0, 0};
      int control = 255;
      const bool inside = xs >= 0 && xs < static_cast<float>(w) && ys >= 0 && ys < static_cast<float>(h);
      if (inside || p.edge_wrap) {
        if (!inside) {
          WrapOnce(x0, x1, w);
          WrapOnce(y0, y1, h);
        }
        sample = QuadSample(p, x0, y0, x1, y1);
        if (p.soft_control) {
          // Inside, under the displaced pixel; wrapped, at the quad's corner.
          const std::size_t at = inside ? static_cast<std::size_t>(ys) * w + static_cast<std::size_t>(xs)
                                        : static_cast<std::size_t>(y0) * w + static_cast<std::size_t>(x0);
          control = p.invert_control ? 255 - p.soft_control[at] : p.soft_control[at];
        }
      }
      float factor = static_cast<float>(control);
      if (matte) {
        const int cover = p.invert_matte ? 255 - matte[4 * i + kRed] : matte[4 * i + kRed];
        factor = static_cast<float>(cover * control * static_cast<double>(kInverse255));
      }
      for (int b = 0; b < 4; ++b) {
        out[b] = static_cast<std::uint8_t>(ClampRange(sample[b] * static_cast<double>(factor) * kInverse255, 0, 255));
      }
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(ChurnPlugIn);
