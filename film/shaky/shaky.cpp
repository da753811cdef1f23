// Shaky: camera shake. The input is moved, turned and scaled as a camera
// would (an animated centre, spin and two zooms) and resampled through exact
// area footprints; when the camera moved since the frame rendered before,
// the result is smeared along that movement with an exact-coverage line
// kernel, optionally blended back toward the sharp frame. The previous
// frame's camera is kept in the operator (not saved), so the blur depends on
// the order in which frames are rendered.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/line_kernel/line_kernel.h"
#include "shared/map_resample/map_resample.h"

namespace {

// The passes, by the number stored in Phase before each.
enum ShakyPhase {
  kCameraMapPhase = 1,
  kResamplePhase,
  kMotionBlurPhase,
  kBlendPhase,
  kTableRowsPhase,
  kTableColumnsPhase,
};

// Where the camera looks (the source point shown at the picture's centre, as
// fractions of the width and height) and how it is turned (degrees, the
// negated "Spin").
struct Camera {
  float cx = 0;
  float cy = 0;
  float s = 0;
};

using fx::WorkImage;

class ShakyPlugIn : public fx::FrameOperator {
 public:
  ShakyPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Center      = PointIn ("Center",      "Cent", CrossHairControl).Default(0.5, 0.5);
    Spin        = Dial    ("Spin",        "Spin").AngleHandle().AttachedTo(Center).Shown(-360, 360).Default(0);
    ZoomX       = Slider  ("Zoom X",      "ZooX").Allowed(0.01, 1000).Shown(0.1, 10).Default(1);
    ZoomY       = Slider  ("Zoom Y",      "ZooY").Allowed(0.01, 1000).Shown(0.1, 10).Default(1);
    MatchZooms  = Button  ("Match Zooms", "Matc");
    Edge        = Combo   ("",            "Edge", {"Duplicate edges", "Black edges", "Wrap edges"});
    BlurScale   = Slider  ("Blur scale",  "Blur").From(0).ShownTo(10).Default(1);
    Blend       = Slider  ("Blend",       "Blen").From(0).ShownTo(1).Default(0);
    ResetShaky  = Button  ("Reset Shaky", "Rese");
    InputImage  = ImageIn ("Input image");
    OutputImage = ImageOut("Output image");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &ShakyPlugIn::CameraMap, &ShakyPlugIn::ResamplePass, &ShakyPlugIn::MotionBlurPass,
                  &ShakyPlugIn::BlendPass, &ShakyPlugIn::TableRowsPass, &ShakyPlugIn::TableColumnsPass);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request, in panel order.
  struct Controls {
    Camera camera;
    float zoom_x, zoom_y;
    int edge;
    float blur_scale, blend;
  };

  // Read by all bands of a render.
  struct RenderParams {
    const Image* input;
    Image* output;
    Image* work;  // the sharp frame when it is blurred, else null
    int width, height;
    float aspect;
    Camera camera;
    float zoom_x, zoom_y;
    fx::SummedAreaTable* table;
    fx::SourceMap* map;
    fx::MapResampleParams resample;
    const std::vector<fx::LineTap>* taps;
    int blend;  // weight of the sharp frame, of 4096
  };

  Controls ReadControls(Request* request) const;
  // False when nothing is to be handed over: aborted, or out of memory.
  bool Render(Request* request, Image& input, Image& output, int frame, const Controls& c);
  // The camera map and the resample of the input into `target`.
  bool Resample(Request* request, RenderParams& p, Image& target);
  void RunPass(Request* request, int phase) {
    Phase = phase;
    DoMultiProcess(request, ThreadCount);
  }
  bool Stopped() const { return AbortFlag.load(std::memory_order_relaxed) != 0; }

  void CameraMap(const RenderParams& p, long k);
  void ResamplePass(const RenderParams& p, long k);
  void MotionBlurPass(const RenderParams& p, long k);
  void BlendPass(const RenderParams& p, long k);
  void TableRowsPass(const RenderParams& p, long k);
  void TableColumnsPass(const RenderParams& p, long k);

  void MatchZoomY(fx::ValueSetter& set, Input*, Parameter*) { set.Set(ZoomY, last_zoom_x_.load()); }

  Input* Center;
  Input* Spin;
  Input* ZoomX;
  Input* ZoomY;
  Input* MatchZooms;
  Input* Edge;
  Input* BlurScale;
  Input* Blend;
  Input* ResetShaky;
  Input* InputImage;
  Output* OutputImage;
  const RenderParams* Params = nullptr;

  static constexpr fx::Set<ShakyPlugIn> kReset[] = {
      fx::PointValue(&ShakyPlugIn::Center, 0.5, 0.5), fx::Value(&ShakyPlugIn::Spin, 0),
      fx::Value(&ShakyPlugIn::ZoomX, 1),              fx::Value(&ShakyPlugIn::ZoomY, 1),
      fx::Value(&ShakyPlugIn::Edge, 0),               fx::Value(&ShakyPlugIn::BlurScale, 1),
      fx::Value(&ShakyPlugIn::Blend, 0)};
  static constexpr fx::Reaction<ShakyPlugIn> kReactions[] = {
      {.input = &ShakyPlugIn::MatchZooms, .undo_label = "Match Zooms", .action = &ShakyPlugIn::MatchZoomY},
      {.input = &ShakyPlugIn::ResetShaky, .undo_label = "Reset Shaky", .values = kReset}};

  // Kept from render to render: the camera of the last completed render
  // (none before the first), and the "Zoom X" the last render read, which
  // "Match Zooms" copies (the default before any render).
  Camera previous_;
  bool first_render_ = true;
  std::atomic<double> last_zoom_x_{1.0};

  const std::function<bool()> aborted_ = [this] { return Aborted(); };
};

void ShakyPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  Image* output = NewImage(request, input);
  const int frame = fx::TruncToInt(request->GetInputTime(InputImage, 0));
  last_zoom_x_.store(fx::NumberOf(request, ZoomX));
  const bool done = Render(request, *input, *output, frame, ReadControls(request));
  HandOver(request, OutputImage, output, done);
}

ShakyPlugIn::Controls ShakyPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto [x, y] = fx::PointOf(request, Center);
  Controls c;
  c.camera = Camera{1 - x, 1 - y, -number(Spin)};
  c.zoom_x = number(ZoomX);
  c.zoom_y = number(ZoomY);
  c.edge = std::clamp(fx::TruncOf(request, Edge), 0, 2);
  c.blur_scale = number(BlurScale);
  c.blend = number(Blend);
  return c;
}

bool ShakyPlugIn::Render(Request* request, Image& input, Image& output, int frame, const Controls& c) {
  const Camera& current = c.camera;
  // The first render, and every render of frame 0, starts from rest.
  const Camera previous = first_render_ || frame == 0 ? current : previous_;

  // The movement since the previous camera, in fractions of the width and
  // of the height, scaled by the zoom across the longer side.
  const float dx = current.cx - previous.cx;
  const float dy = current.cy - previous.cy;
  const float z = input.Height < input.Width ? c.zoom_x : c.zoom_y;
  const float length = std::hypot(dx, dy) * c.blur_scale * z;
  const bool blurred = length > 0.0001f && c.blend < 1;

  // The pixel aspect, held to what the line kernel takes.
  const float aspect = std::clamp(input.Aspect, fx::kMinAspect, fx::kMaxAspect);
  RenderParams p{};
  p.input = &input;
  p.output = &output;
  p.width = input.Width;
  p.height = input.Height;
  p.aspect = aspect;
  p.camera = current;
  p.zoom_x = c.zoom_x;
  p.zoom_y = c.zoom_y;
  p.resample = fx::MapResampleParams{.fill_mode = c.edge, .row_offset = -1};
  SetUpBands(p.width, p.height);

  // Without a blur the resampled frame is the output.
  WorkImage work;
  if (blurred) work.reset(NewImage(request, &input));
  p.work = work.get();
  if (!Resample(request, p, blurred ? *work : output)) return false;

  if (blurred) {
    // The blur runs along the movement as the picture shows it: turned by
    // the spin, which is taken halfway between the two cameras.
    const float ux = dx / length, uy = dy / length;
    const double heading = ux == 0 && uy == 0 ? 0.0 : std::atan2(uy, ux) * 57.29577950560105;
    const double phi = (previous.s + current.s) / 2.0 + 180 + heading;
    fx::LineKernel kernel;
    try {
      kernel = fx::BuildLineKernel(
          {length, static_cast<float>(180 - phi), std::max(p.width, p.height), false, aspect});
    } catch (const std::bad_alloc&) {
      return false;
    }
    p.taps = &kernel.taps;
    p.blend = c.blend > 0 ? static_cast<int>(c.blend * 4096) : 0;
    Params = &p;
    RunPass(request, kMotionBlurPhase);
    if (c.blend > 0) RunPass(request, kBlendPhase);
    Params = nullptr;
  }
  if (Stopped()) return false;
  previous_ = current;
  first_render_ = false;
  return true;
}

bool ShakyPlugIn::Resample(Request* request, RenderParams& p, Image& target) {
  const std::unique_ptr<fx::SummedAreaTable> table = fx::NewSummedAreaTable(p.input->Rows, p.width, p.height);
  if (!table) return false;
  const std::unique_ptr<fx::SourceMap> map = fx::MakeSourceMap(p.width, p.height);
  if (!map) return false;
  p.table = table.get();
  p.map = map.get();
  p.resample.table = table.get();
  p.resample.map = map.get();
  p.resample.output = &target;
  Params = &p;
  RunPass(request, kTableRowsPhase);
  RunPass(request, kTableColumnsPhase);
  RunPass(request, kCameraMapPhase);
  RunPass(request, kResamplePhase);
  Params = nullptr;
  const bool done = !Stopped();
  if (done) fx::FinishMapResample(p.resample);
  // The table and the map go with this call.
  p.table = nullptr;
  p.map = nullptr;
  p.resample.table = nullptr;
  p.resample.map = nullptr;
  return done;
}

void ShakyPlugIn::TableRowsPass(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  if (!Aborted()) fx::SumTableRows(*p.table, rows.begin, rows.end);
}

void ShakyPlugIn::TableColumnsPass(const RenderParams& p, long k) {
  const fx::Band columns = BandCols(k);
  if (!Aborted()) fx::SumTableColumns(*p.table, columns.begin, columns.end);
}

// For each output pixel, the source point the camera shows there: the
// offset from the centre, scaled by the zooms, turned by the spin and put at
// the camera's point, with rows in units of the pixel aspect.
void ShakyPlugIn::CameraMap(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  const double theta = p.camera.s * -0.017453292522222223;
  const double cos_t = std::cos(theta), sin_t = std::sin(theta);
  const double a = p.aspect;
  const double half_w = p.width * 0.5, half_h = p.height * 0.5;
  const double centre_x = p.width * static_cast<double>(p.camera.cx);
  const double centre_y = p.height * static_cast<double>(p.camera.cy);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (Aborted()) return;
    const double v = a / p.zoom_y * (y - half_h);
    float* map_x = p.map->XRow(y);
    float* map_y = p.map->YRow(y);
    for (int x = 0; x < p.width; ++x) {
      const double u = (x - half_w) / p.zoom_x;
      map_x[x] = static_cast<float>(cos_t * u - sin_t * v + centre_x);
      map_y[x] = static_cast<float>((sin_t * u + cos_t * v) / a + centre_y);
    }
  }
}

void ShakyPlugIn::ResamplePass(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  fx::MapResample(p.resample, rows.begin, rows.end, aborted_);
}

void ShakyPlugIn::MotionBlurPass(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  fx::SweepRows(*p.taps, *p.work, *p.output, rows.begin, rows.end, aborted_);
}

// The sharp frame mixed back into the blurred one in 12-bit steps.
void ShakyPlugIn::BlendPass(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  const int sharp = p.blend, soft = 4096 - p.blend;
  const std::size_t bytes = 4 * static_cast<std::size_t>(p.width);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (Aborted()) return;
    const std::uint8_t* from = p.work->Rows[y];
    std::uint8_t* to = p.output->Rows[y];
    for (std::size_t i = 0; i < bytes; ++i) to[i] = static_cast<std::uint8_t>((sharp * from[i] + soft * to[i]) >> 12);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(ShakyPlugIn);
