// Rays: light beams streaming past the edges of a silhouette. The
// foreground's alpha, thresholded inside a bounding box (optionally eroded
// first), is traced into outlines; every outline edge casts a beam away
// from the light point. The beams gather in three float light planes, are
// blurred, dimmed by an optional atmosphere image, coloured by one colour or
// by a light-colour image, and composited over the foreground. An eroded
// silhouette can add a glow ("spill") along its rim. The outlines of the
// last render are kept until the next one replaces them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "light/rays/rays_beams.h"
#include "light/rays/silhouette_tracer.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"
#include "shared/mask_erosion/mask_erosion.h"

namespace {

// "Blur" beyond this counts as this: the taps, and each blur pass's work,
// grow with the radius.
constexpr float kMaxBlur = 50;

// What the bands read; set on the calling thread before each pass.
struct RenderParams {
  rays::BeamSettings beams;
  // Views storage owned by the BeamSet local to Render, so it is valid only while Render is still
  // running its passes.
  std::span<const rays::BeamPolygon> polygons;
  rays::LightPlanes planes;
  // Holds the horizontally blurred plane between the two blur passes; null when "Blur" is 0 or
  // less, and the blur passes are then not run.
  float* scratch;
  float* blur_plane;  // the plane of the blur passes
  // Empty without a blur, otherwise a view of the kernel vector that Render keeps until it
  // returns.
  std::span<const float> taps;
  rays::CompositeInputs composite;
  Image* output;
};

// Process checks the images and reads the controls, Render does the single-threaded preparation,
// and ProcessChunk then runs the four banded passes. The passes take their data from Params, so
// the work in a band needs no access to the request.
class RaysPlugIn final : public fx::FrameOperator {
 public:
  RaysPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Threshold        = Slider  ("Threshold",           "Thre").From(0).ShownTo(1).Default(0.5);
    Erode            = Slider  ("Erode",               "Erod").From(0).ShownTo(16).Default(0);
    Spill            = Slider  ("Spill factor",        "Spil").From(0).ShownTo(10).Default(0);
    LightPosition    = PointIn ("Light position",      "Ligh", CrossHairControl).Default(0.25, 0.3);
    // Circle takes the pointer held in LightPosition, so that input has to be created before
    // either radius slider.
    BrightRadius     = Slider  ("Light bright radius", "LigB").From(0.01).ShownTo(5).Default(0.5).Circle(LightPosition);
    DimRadius        = Slider  ("Light dim radius",    "LigD").From(0.01).ShownTo(5).Default(1).Circle(LightPosition);
    Brightness       = Slider  ("Brightness",          "Brig").From(0).ShownTo(1).Default(0.1);
    Density          = Slider  ("Density",             "Dens").From(0).ShownTo(1).Default(1);
    UseAtmosphere    = CheckBox("Use atmosphere",      "Atmo");
    InvertAtmosphere = CheckBox("Invert atmosphere",   "RevA");
    RayRed           = Colour  ("Ray red",             "Redd", 1, 0, "Ray colour").Allowed(0, 1).Default(1);
    RayGreen         = Colour  ("Ray green",           "Gree", 1, 1).Allowed(0, 1).Default(1);
    RayBlue          = Colour  ("Ray blue",            "Blue", 1, 2).Allowed(0, 1).Default(1);
    ColourSource     = Combo   ("Colour source",       "ColS", {"Single colour", "Image colours"});
    Shading          = Combo   ("How to shade",        "Shad", {"Flat", "Segment", "Light"});
    Blur             = Slider  ("Blur",                "Blur").From(0).ShownTo(50).Default(10);
    LengthTolerance  = Slider  ("Length tolerance",    "LenT").From(0).ShownTo(10).Default(0);
    Shard            = Slider  ("Shard",               "Shar").From(0).ShownTo(1).Default(1);
    Center           = PointIn ("Center",              "Cent", CrossHairControl).Default(0.5, 0.5);
    Width            = Slider  ("Width",               "Widt").From(0).ShownTo(1).Default(0.95);
    Height           = Slider  ("Height",              "Heig").From(0).ShownTo(1).Default(0.95);
    // Built from the Center, Height and Width pointers, which must already be set. ReadControls
    // reads those three inputs and not Region itself.
    Region           = Rectangle("Bounding region",    "Boxx", Center, Height, Width);
    ResetButton      = Button  ("Reset Rays",          "Rese");
    Foreground       = ImageIn ("Foreground");
    ColourImage      = ImageIn ("Light colour source (optional)").Optional();
    AtmosphereImage  = ImageIn ("Atmosphere density (optional)").Optional();
    OutputImage      = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    // The order of the passes here fixes the numbers Render assigns to Phase: 1 beams, 2 blur
    // along rows, 3 blur along columns, 4 composite. Reordering the list means changing Render
    // too.
    DispatchPhase(Params, k, &RaysPlugIn::BeamPass, &RaysPlugIn::BlurRows, &RaysPlugIn::BlurColumns,
                  &RaysPlugIn::CompositeRows);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // The controls of one request, in panel order.
  struct Controls {
    float threshold, erode, spill;
    // A fraction of the picture's width and height; Render turns it into pixels, so 0.25 on a
    // picture 720 wide is x = 180.
    std::pair<double, double> light;
    float bright_radius, dim_radius, brightness, density;
    int use_atmosphere, invert_atmosphere;
    float red, green, blue;
    int colour_source, shading;
    float blur, length_tolerance, shard;
    std::pair<double, double> centre;
    float width, height;
  };

  Controls ReadControls(Request* request);
  bool Render(Request* request, const Controls& c, const Image& foreground, const Image& colour_source,
              const Image* atmosphere, Image& output);
  void BeamPass(const RenderParams& p, long k);
  void BlurRows(const RenderParams& p, long k);
  void BlurColumns(const RenderParams& p, long k);
  void CompositeRows(const RenderParams& p, long k);

  Input* Threshold;
  Input* Erode;
  Input* Spill;
  Input* LightPosition;
  Input* BrightRadius;
  Input* DimRadius;
  Input* Brightness;
  Input* Density;
  Input* UseAtmosphere;
  Input* InvertAtmosphere;
  Input* RayRed;
  Input* RayGreen;
  Input* RayBlue;
  Input* ColourSource;
  Input* Shading;
  Input* Blur;
  Input* LengthTolerance;
  Input* Shard;
  Input* Center;
  Input* Width;
  Input* Height;
  Input* Region;
  Input* ResetButton;
  Input* Foreground;
  Input* ColourImage;
  Input* AtmosphereImage;
  Output* OutputImage;

  // "Density" resets to 0.02, not to its default.
  static constexpr fx::Set<RaysPlugIn> kReset[] = {
      fx::Value(&RaysPlugIn::Threshold, 0.5),
      fx::Value(&RaysPlugIn::Erode, 0),
      fx::Value(&RaysPlugIn::Spill, 0),
      fx::PointValue(&RaysPlugIn::LightPosition, 0.25, 0.3),
      fx::Value(&RaysPlugIn::BrightRadius, 0.5),
      fx::Value(&RaysPlugIn::DimRadius, 1),
      fx::Value(&RaysPlugIn::Brightness, 0.1),
      fx::Value(&RaysPlugIn::Density, 0.02),
      fx::Value(&RaysPlugIn::UseAtmosphere, 0),
      fx::Value(&RaysPlugIn::InvertAtmosphere, 0),
      fx::Value(&RaysPlugIn::RayRed, 1),
      fx::Value(&RaysPlugIn::RayGreen, 1),
      fx::Value(&RaysPlugIn::RayBlue, 1),
      fx::Value(&RaysPlugIn::ColourSource, 0),
      fx::Value(&RaysPlugIn::Shading, 0),
      fx::Value(&RaysPlugIn::Blur, 10),
      fx::Value(&RaysPlugIn::LengthTolerance, 0),
      fx::Value(&RaysPlugIn::Shard, 1),
      fx::PointValue(&RaysPlugIn::Center, 0.5, 0.5),
      fx::Value(&RaysPlugIn::Width, 0.95),
      fx::Value(&RaysPlugIn::Height, 0.95)};
  // The button is the only input that notifies; any notification resets.
  static constexpr fx::Reaction<RaysPlugIn> kReactions[] = {{.undo_label = "Reset Rays", .values = kReset}};

  // The outlines of the last render that made a mask.
  rays::OutlineListPtr outlines_;
  // Filled by Render with pointers to its own local buffers. They dangle once Render returns, so
  // the passes reach this only through Params, which is null outside the passes.
  RenderParams params_{};
  const RenderParams* Params = nullptr;
};

// Takes one snapshot of the controls at the request, so the whole render works from the same
// values. No limits are applied here: Render caps the blur and clamps the ray colour itself.
RaysPlugIn::Controls RaysPlugIn::ReadControls(Request* request) {
  const auto number = [request](Input* input) { return fx::ToFloat(fx::NumberOf(request, input)); };
  const auto point = [request](Input* input) {
    const auto [x, y] = fx::PointOf(request, input);
    return std::pair<double, double>{x, y};
  };
  // The numeric members start out indeterminate, so a control added to the struct must also be
  // assigned below.
  Controls c;
  c.threshold = number(Threshold);
  c.erode = number(Erode);
  c.spill = number(Spill);
  c.light = point(LightPosition);
  c.bright_radius = number(BrightRadius);
  c.dim_radius = number(DimRadius);
  c.brightness = number(Brightness);
  c.density = number(Density);
  c.use_atmosphere = fx::TruncOf(request, UseAtmosphere);
  c.invert_atmosphere = fx::TruncOf(request, InvertAtmosphere);
  c.red = number(RayRed);
  c.green = number(RayGreen);
  c.blue = number(RayBlue);
  c.colour_source = fx::TruncOf(request, ColourSource);
  c.shading = fx::TruncOf(request, Shading);
  c.blur = number(Blur);
  c.length_tolerance = number(LengthTolerance);
  c.shard = number(Shard);
  c.centre = point(Center);
  c.width = number(Width);
  c.height = number(Height);
  return c;
}

void RaysPlugIn::Process(Request* request) {
  Image* foreground = fx::ImageOf(request, Foreground);
  // Without a foreground there is no size to render at, and nothing is handed over.
  if (!foreground) return;
  const Image* colour = fx::ImageOf(request, ColourImage);
  const Image* atmosphere = fx::ImageOf(request, AtmosphereImage);
  Image* output = NewImage(request, foreground);
  // Tested before any control is read, because the later steps index the optional images with the
  // foreground's coordinates. On a mismatch the output is handed over as that call left it.
  if (fx::ShowSizeMismatch(*output, *foreground, {colour, atmosphere})) return HandOver(request, OutputImage, output);
  const Controls c = ReadControls(request);
  // Without an atmosphere image, "Use atmosphere" reads the foreground's red.
  const Image* dimming = c.use_atmosphere ? (atmosphere ? atmosphere : foreground) : nullptr;
  // The foreground doubles as the light-colour image when none is connected, so Render can take a
  // reference. Atmosphere stays a pointer, as null there means no dimming.
  const bool done = Render(request, c, *foreground, colour ? *colour : *foreground, dimming, *output);
  // Called after a failed render as well; done tells HandOver which case it is.
  HandOver(request, OutputImage, output, done);
}

// Returns false when memory runs out, an abort is noticed during preparation, or a helper yields
// no result. True means the passes were run; a band that stopped early on an abort does not change
// it.
bool RaysPlugIn::Render(Request* request, const Controls& c, const Image& foreground, const Image& colour_source,
                        const Image* atmosphere, Image& output) {
  const int w = foreground.Width, h = foreground.Height;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  rays::BeamSettings s;
  s.width = w;
  s.height = h;
  s.light_x = fx::ToFloat(w * c.light.first);
  s.light_y = fx::ToFloat(h * c.light.second);
  // Both radii are fractions of half the picture's width, whatever its height: 0.5 on a width of
  // 720 gives 180 pixels.
  s.bright_radius = fw * c.bright_radius * 0.5f;
  s.dim_radius = c.dim_radius * fw * 0.5f;
  s.shading = c.shading;
  s.shard = c.shard;
  s.beam_scale = c.brightness * 0.25f;
  s.colour_mode = c.colour_source;
  // In image-colour mode the ray colour is left as BeamSettings initialises it, since the colours
  // come from the image.
  if (s.colour_mode != 1) {
    const float colour[3] = {c.red, c.green, c.blue};
    // Truncates rather than rounds, so 0.5 becomes 127. The clamp keeps values outside 0 to 1
    // within a byte's range.
    for (int k = 0; k < 3; ++k) s.ray[k] = std::clamp(fx::TruncToInt(colour[k] * 255.0f), 0, 255);
  }
  s.length_tolerance = c.length_tolerance;
  // Rounds to the nearest byte level: 0.5 gives 127.5 + 0.5 = 128, and 1 gives 255.
  const int threshold = fx::TruncToInt(static_cast<double>(c.threshold) * 255 + 0.5);
  const int erode = fx::TruncToInt(c.erode);
  // The "Invert atmosphere" control acts here on the silhouette mask: 0 gives polarity 1, any
  // other value gives 0. The atmosphere image is passed on unchanged.
  const int polarity = c.invert_atmosphere == 0 ? 1 : 0;
  const float blur = std::min(c.blur, kMaxBlur);
  // Spill needs the eroded copy, which exists only from an erosion of 1 upwards; this condition is
  // what guarantees that the pointer is not null where spill is used.
  const bool spill = erode >= 1 && c.spill > 0;
  const float cx = static_cast<float>(c.centre.first), cy = static_cast<float>(c.centre.second);
  // The box in pixels around the centre. With centre 0.5 and width 0.5 on 720 pixels it runs from
  // 180 to 540. It is not clipped here, so an off-centre box can reach outside the picture.
  const int box_x0 = fx::TruncToInt(fw * (cx - c.width * 0.5f));
  const int box_x1 = fx::TruncToInt(fw * (cx + c.width * 0.5f));
  // The first y bound is the larger one: centre 0.5 and height 0.5 on 576 rows give 432 here and
  // 144 below.
  const int box_ya = fx::TruncToInt(fh * (c.height * 0.5f + cy));
  const int box_yb = fx::TruncToInt(fh * (cy - c.height * 0.5f));

  // The working buffers, freed when the render ends however it ends.
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // Non-throwing, so a shortage of memory shows up as null in the check below. The bytes are
  // uninitialised; every one is written before it is read.
  const auto bytes = [](std::size_t n) { return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[n]); };
  // The trailing parentheses zero the plane, which the light planes need because beams gather in
  // them.
  const auto plane = [pixels] { return std::unique_ptr<float[]>(new (std::nothrow) float[pixels]()); };
  std::unique_ptr<std::uint8_t[]> alpha = bytes(3 * pixels);
  std::unique_ptr<std::uint8_t[]> eroded = erode >= 1 ? bytes(3 * pixels) : nullptr;
  std::unique_ptr<float[]> red = plane(), green = plane(), blue = plane();
  std::unique_ptr<float[]> scratch = blur > 0 ? plane() : nullptr;
  if (!alpha || (erode >= 1 && !eroded) || !red || !green || !blue || (blur > 0 && !scratch)) {
    // Out of memory also drops the previous outlines, whereas an abort during the alpha copy or
    // the erosion leaves them in place.
    outlines_.reset();
    return false;
  }
  const rays::AbortTest aborted = [this] { return Aborted(); };

  // The alpha copy, then the mask, from the eroded copy when "Erode" is set.
  for (int y = 0; y < h; ++y) {
    if (Aborted()) return false;
    std::uint8_t* a = alpha.get() + 3 * static_cast<std::size_t>(y) * w;
    // Alpha is repeated in three bytes because the erosion and mask helpers are given buffers of
    // three bytes per pixel.
    for (int x = 0; x < w; ++x) a[3 * x] = a[3 * x + 1] = a[3 * x + 2] = foreground.Pixel(x, y)[kAlpha];
  }
  const std::uint8_t* masked = alpha.get();
  if (erode >= 1) {
    // Erosion works on a copy, as the uneroded alpha is still needed by the spill mix and the
    // composite.
    std::copy_n(alpha.get(), 3 * pixels, eroded.get());
    std::uint8_t* e = eroded.get();
    const auto pixel = [e, w](int x, int y) { return e + 3 * (static_cast<std::size_t>(y) * w + x); };
    if (!fx::ErodeMask(w, h, erode, pixel, aborted)) return false;
    masked = e;
  }
  // Made before SpillMix is handed the alpha and eroded buffers, so the outlines come from the
  // silhouette as it was before that step.
  rays::MaskPtr mask = rays::SilhouetteMask(masked, w, h, threshold, polarity, box_x0, box_x1, box_ya, box_yb);
  // A new render never draws the last one's outlines.
  outlines_.reset();
  if (!mask) return false;
  if (spill && !rays::SpillMix(alpha.get(), eroded.get(), foreground, s, aborted)) return false;
  outlines_ = rays::BuildOutlineList(mask.get(), w, h, aborted);
  // Tracing is finished, so the mask is freed before the beams take up memory.
  mask.reset();
  if (!outlines_) return false;
  rays::BeamSet beams;
  if (rays::MakeBeams(*outlines_, s, colour_source, beams, aborted) != rays::BeamsMade::kMade) return false;

  std::optional<std::vector<float>> taps;
  // A blur of 0 or less leaves taps without a value, which later skips phases 2 and 3 altogether.
  if (blur > 0) {
    taps = fx::MakeSmoothingKernel(blur);
    if (!taps) return false;
  }

  // Positional initialisation: the values must follow the field order of RenderParams and of the
  // nested structs. The blur plane stays null until the loop below picks one.
  params_ = RenderParams{s,
                         beams.Beams(),
                         {red.get(), green.get(), blue.get(), w},
                         scratch.get(),
                         nullptr,
                         taps ? std::span<const float>(*taps) : std::span<const float>(),
                         {&foreground, alpha.get(), spill ? eroded.get() : nullptr, &colour_source, atmosphere,
                          {red.get(), green.get(), blue.get(), w}, c.spill, s.colour_mode, s.ray, c.density},
                         &output};
  Params = &params_;
  // The bands are laid out once, by rows and by columns, and serve all the phases.
  SetUpBands(w, h);
  Phase = 1;
  DoMultiProcess(request, ThreadCount);
  if (taps) {
    // The three planes share one scratch plane, so each must finish both blur passes before the
    // next starts. Switching blur_plane is valid only because no band is running between the
    // DoMultiProcess calls.
    for (float* p : {red.get(), green.get(), blue.get()}) {
      params_.blur_plane = p;
      Phase = 2;
      DoMultiProcess(request, ThreadCount);
      Phase = 3;
      DoMultiProcess(request, ThreadCount);
    }
  }
  // Runs last because it reads the finished light planes of all three colours.
  Phase = 4;
  DoMultiProcess(request, ThreadCount);
  Phase = 0;
  Params = nullptr;
  return true;
}

// Every band walks all beams and fills its own 4x rows of each: a beam is
// clipped to the whole image once, so the bands' spans are those of one fill.
void RaysPlugIn::BeamPass(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  // With more bands than rows some bands are empty; leaving here spares them the walk over every
  // beam.
  if (rows.begin >= rows.end) return;
  for (const rays::BeamPolygon& beam : p.polygons) {
    if (Aborted()) return;
    // The last row is inclusive: image rows 10 to 19 (end 20) cover sub-rows 40 to 79, and the
    // next band starts at 80, so none is filled twice.
    rays::FillBeam(p.beams, beam, p.planes, 4 * rows.begin, 4 * rows.end - 1);
  }
}

// First half of the separable blur: reads the current light plane and leaves the result in
// scratch.
void RaysPlugIn::BlurRows(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (Aborted()) return;
    rays::BlurRow(p.blur_plane, p.scratch, p.beams.width, p.taps, y);
  }
}

// Second half, from scratch back into the light plane. Bands split the columns here but still go
// row by row, each handling its own column range. The taps reach into rows blurred by other bands,
// so phase 2 must be complete first.
void RaysPlugIn::BlurColumns(const RenderParams& p, long k) {
  const fx::Band columns = BandCols(k);
  if (columns.begin >= columns.end) return;
  for (int y = 0; y < p.beams.height; ++y) {
    if (Aborted()) return;
    rays::BlurColumnsOfRow(p.scratch, p.blur_plane, p.beams.width, p.beams.height, columns, p.taps, y);
  }
}

// Each band writes only its own output rows.
void RaysPlugIn::CompositeRows(const RenderParams& p, long k) {
  const fx::Band rows = BandRows(k);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (Aborted()) return;
    rays::CompositeRow(p.composite, *p.output, y);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(RaysPlugIn);
