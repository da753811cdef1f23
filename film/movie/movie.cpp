// Movie: makes a sequence look like an old, worn film print. Each frame the
// picture is given its film stock (colour, black-and-white or tinted, with
// brightness, contrast, saturation and gains), defocused, given grain, mould,
// dirt and scratches, shaken by sprocket and film wear, crossed by a hair in
// the gate and dimmed by the projector; or, from a chosen frame on, the film
// burns through in the gate. The scratch sets, the hair, the grain's
// generator and the burn are simulations kept in the operator, so a frame
// depends on the frames rendered before it.
//
// Work images: A carries the picture to the next frame, B holds the toned
// picture (on burn frames the heat mask, built up over the burn), C the
// previous picture on burn frames. The late steps work in a rotated buffer
// (alpha, blue, green, red) that the last step converts into the output.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "film/movie/grain.h"
#include "film/movie/movie_params.h"
#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/centre_zoom.h"
#include "shared/film_video/separable_blur.h"
#include "shared/film_video/tables.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"
#include "shared/map_resample/map_resample.h"
#include "shared/random/random_helpers.h"
#include "shared/shear_rotation/shear_rotation.h"

namespace {

using movie::MovieParams;

// The passes, by the number stored in Phase before each.
enum MoviePhase {
  kBurnSpotPhase = 1,
  kBurnMapPhase,
  kBurnResamplePhase,
  kBurnToBlackPhase,
  kBurnToWhitePhase,
  kGreyPhase,
  kColourPhase,
  kPictureRowBlurPhase,
  kPictureColumnBlurPhase,
  kGrainLayerPhase,
  kGrainRowBlurPhase,
  kGrainColumnBlurPhase,
  kGrainMergePhase,
  kMouldBlobPhase,
  kMouldPrintPhase,
  kMouldNegativePhase,
  kDirtPhase,
  kDirtSecondLayerPhase,
  kWearPhase,
  kSprocketWearPhase,
  kFilmWearPhase,
  kProjectionPhase,
};

using fx::WorkImage;

const fx::AbortTest kNoAbort = [] { return false; };

// Counts typed beyond the panel's range are held to ten times its top, so
// that no typed value stalls a render.
constexpr int kMaxMouldBlobs = 200;
constexpr int kMaxDirtQuantity = 1000;
constexpr int kMaxDirtSpread = 5000;

class MoviePlugIn : public fx::FrameOperator {
 public:
  MoviePlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Scratch1      = ModeCombo("Scratch (1)",     "Scr1", {"Scratch OFF", "Scratched PRINT", "Scratched NEG", "Reset scratch"});
    Drift1        = PointIn  ("Drift (1)",       "Dri1", CrossHairControl).Default(0.3, 0.1);
    Spread1       = Slider   ("Spread (1)",      "Spr1").From(0).ShownTo(1).Default(0.2);
    MaxDepth1     = Slider   ("Max. depth (1)",  "Dep1").From(0).ShownTo(2).Default(0.5);
    HowMany1      = Slider   ("How many? (1)",   "Man1").From(0).ShownTo(100).Default(50);
    MaxLife1      = Slider   ("Max. life (1)",   "Lif1").From(1).ShownTo(1000).Default(50);
    NewSet1       = CheckBox ("New set (1)",     "Set1");
    Film          = ModeCombo("",                "Film", {"Colour film", "BW film", "Tint film", "Reset film"});
    Contrast      = Slider   ("Contrast",        "Cont").From(-1).ShownTo(1).Default(0);
    Brightness    = Slider   ("Brightness",      "Brig").From(0).ShownTo(5).Default(1);
    Saturation    = Slider   ("Colour",          "Colo").From(0).ShownTo(2).Default(1);
    Red           = Slider   ("Red",             "Redd").From(0).ShownTo(2).Default(1);
    Green         = Slider   ("Green",           "Gree").From(0).ShownTo(2).Default(1);
    Blue          = Slider   ("Blue",            "Blue").From(0).ShownTo(2).Default(1);
    Defocus       = ModeCombo("",                "Defo", {"Defocus OFF", "Defocus ON", "Reset defocus"});
    ImageFocus    = Slider   ("Image focus",     "Focu").From(0).ShownTo(10).Default(0);
    GrainFocus    = Slider   ("Grain focus",     "GFoc").From(0).ShownTo(10).Default(2);
    Dirt          = ModeCombo("",                "Dirt", {"Dirt OFF", "Dirty PRINT", "Dirty NEG", "Dirty P&N", "Reset dirt"});
    DirtQuantity  = Slider   ("Dirt quantity",   "DQua").From(0).ShownTo(100).Default(10);
    DirtSpread    = Slider   ("Dirt spread",     "DSpr").From(0).ShownTo(500).Default(10);
    DirtIntensity = Slider   ("Dirt intensity",  "DInt").From(0).ShownTo(1).Default(0.1);
    Demo          = ModeCombo("Demo",            "Demo", {"NO CHANGE", "All OFF", "Sepia tones", "1897", "1921", "1951"});
    Grain         = ModeCombo("",                "Grai", {"Grain OFF", "Grain ON", "Reset grain"});
    GrainRed      = Slider   ("Grain red",       "GRed").From(0).ShownTo(1).Default(0.0588);
    GrainGreen    = Slider   ("Grain green",     "GGre").From(0).ShownTo(1).Default(0.098);
    GrainBlue     = Slider   ("Grain blue",      "GBlu").From(0).ShownTo(1).Default(0.0198);
    LuminanceBias = CheckBox ("Luminance bias",  "LBia");
    Scratch2      = ModeCombo("Scratch (2)",     "Scr2", {"Scratch OFF", "Scratched PRINT", "Scratched NEG", "Reset scratch"});
    Drift2        = PointIn  ("Drift (2)",       "Dri2", CrossHairControl).Default(0.7, 0.1);
    Spread2       = Slider   ("Spread (2)",      "Spr2").From(0).ShownTo(1).Default(0.2);
    MaxDepth2     = Slider   ("Max. depth (2)",  "Dep2").From(0).ShownTo(2).Default(0.5);
    HowMany2      = Slider   ("How many? (2)",   "Man2").From(0).ShownTo(100).Default(50);
    MaxLife2      = Slider   ("Max. life (2)",   "Lif2").From(1).ShownTo(1000).Default(50);
    NewSet2       = CheckBox ("New set (2)",     "Set2");
    Projection    = ModeCombo("",                "Proj", {"Projection OFF", "Projection ON", "Reset projection"});
    ProjectionDim = Slider   ("Projection dim",  "PrDi").From(0).ShownTo(1).Default(0.2);
    DimmingRadius = Slider   ("Dimming radius",  "DRad").From(0).ShownTo(2).Default(1.2);
    AutoFlicker   = CheckBox ("Auto flicker",    "Auto");
    Hair          = ModeCombo("",                "Hair", {"Hair OFF", "Hair ON", "Reset hair"});
    HairSize      = Slider   ("Hair size",       "HSiz").From(0.05).ShownTo(1.5).Default(0.2);
    HairVisible   = Combo    ("",                "HVis", {"Hair not visible", "Hair on the left", "Hair on the right"});
    Mould         = ModeCombo("",                "Moul", {"Mould OFF", "Mouldy PRINT", "Mouldy NEG", "Mouldy P&N", "Reset mould"});
    MouldPosition = PointIn  ("Mould position",  "MouP", CrossHairControl).Default(0.4, 0.6);
    Mouldiness    = Slider   ("Mouldiness",      "MNes").From(0).ShownTo(20).Default(4);
    MouldSpread   = Slider   ("Mould spread",    "MSpr").From(0).ShownTo(2).Default(0.5);
    MouldDensity  = Slider   ("Mould density",   "MDen").From(0).ShownTo(2).Default(0.2);
    Burn          = ModeCombo("",                "Burn", {"Burn OFF", "Burn ON", "Reset burn"});
    BurnStarts    = Slider   ("Burn starts",     "BSta").From(2).ShownTo(2000).Default(100);
    BurnDuration  = Slider   ("Burn duration",   "BDur").From(1).ShownTo(200).Default(20);
    BurnDirection = Combo    ("Burn direction",  "BDir", {"Bottom left", "Bottom right", "Top right", "Top left"});
    BurnColour    = Combo    ("Burn colour",     "BCol", {"To black", "To white"});
    SprocketWear  = Slider   ("Sprocket wear",   "SWea").From(0).ShownTo(2).Default(0.5);
    FilmWear      = Slider   ("Film wear",       "FWea").From(0).ShownTo(2).Default(0.5);
    InputImage    = ImageIn  ("Input");
    OutputImage   = ImageOut ("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(&params_, k, &MoviePlugIn::BurnSpotPass, &MoviePlugIn::BurnMapPass, &MoviePlugIn::BurnResamplePass,
                  &MoviePlugIn::BurnToBlackPass, &MoviePlugIn::BurnToWhitePass, &MoviePlugIn::GreyPass,
                  &MoviePlugIn::ColourPass, &MoviePlugIn::PictureRowBlurPass, &MoviePlugIn::PictureColumnBlurPass,
                  &MoviePlugIn::GrainLayerPass, &MoviePlugIn::GrainRowBlurPass, &MoviePlugIn::GrainColumnBlurPass,
                  &MoviePlugIn::GrainMergePass, &MoviePlugIn::MouldBlobPass, &MoviePlugIn::MouldPrintPass,
                  &MoviePlugIn::MouldNegativePass, &MoviePlugIn::DirtPass, &MoviePlugIn::DirtSecondLayerPass,
                  &MoviePlugIn::WearPass, &MoviePlugIn::WearPass, &MoviePlugIn::WearPass,
                  &MoviePlugIn::ProjectionPass);
  }
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // A combo whose choice the operator is told of (its reset and preset
  // entries).
  fx::InputSpec ModeCombo(const char* label, fx::InputId id, std::initializer_list<const char*> entries) {
    return Combo(label, id, entries).Notify().With(Tag10030001(0));
  }

  // The controls of one request, as floats (the points' coordinates as
  // doubles), in panel order.
  struct ScratchControls {
    float combo;
    double drift_x;
    float spread, max_depth, how_many, max_life, new_set;
  };
  struct Controls {
    ScratchControls scratch1;
    float film, contrast, brightness, colour, red, green, blue;
    float defocus, image_focus, grain_focus;
    float dirt, dirt_quantity, dirt_spread, dirt_intensity;
    float demo;
    float grain, grain_red, grain_green, grain_blue, luminance_bias;
    ScratchControls scratch2;
    float projection, projection_dim, dimming_radius, auto_flicker;
    float hair, hair_size, hair_visible;
    float mould;
    double mould_x, mould_y;
    float mouldiness, mould_spread, mould_density;
    float burn, burn_starts, burn_duration, burn_direction, burn_colour;
    float sprocket_wear, film_wear;
  };

  Controls ReadControls(Request* request) const;
  // False when nothing is to be handed over: aborted, or out of memory.
  bool Render(Request* request, Image& input, Image& output, int frame, const Controls& c);
  bool RenderFrame(Request* request, Image& input, Image& output, int frame, const Controls& c);
  // Makes the three work images, cleared, when there are none yet or the
  // picture's size changed; true when it made them.
  bool MakeWorkImages(Request* request, Image& input);
  void ClearSimulation();
  bool IsBurnFrame(int frame, const Controls& c) const;
  bool FirstBurnFrame(int frame, const Controls& c, bool images_made) const;
  void RunPass(Request* request, int phase) {
    Phase = phase;
    DoMultiProcess(request, ThreadCount);
  }
  bool Stopped() const { return AbortFlag.load(std::memory_order_relaxed) != 0; }

  // The steps of a frame, in order.
  bool BurnBranch(Request* request, const Controls& c);
  void GreyStep(Request* request);
  void ColourStep(Request* request);
  bool DefocusStep(Request* request, const Controls& c);
  // A kernel for the radius and the pair of blur passes from row_phase (the
  // column pass follows it); false when the kernel cannot be made.
  bool RunBlurPair(Request* request, float radius, int row_phase);
  bool GrainStep(Request* request, const Controls& c);
  void MouldStep(Request* request, const Controls& c);
  // Fresh blobs into the cleared mask, then the pass that lays it over the
  // picture.
  void MouldLayer(Request* request, const Controls& c, int phase);
  void DirtStep(Request* request);
  void ScatterDirtLayer();
  void ScratchStep(const Controls& c);
  void WearStep(Request* request, const Controls& c);
  void HairStep(const Controls& c);
  void ProjectionStep(Request* request, const Controls& c);

  // The band workers.
  void BurnSpotPass(const MovieParams& p, long k);
  void BurnMapPass(const MovieParams& p, long k) { movie::BurnMapRows(p, BandRows(k), aborted_); }
  void BurnResamplePass(const MovieParams& p, long k);
  void BurnToBlackPass(const MovieParams& p, long k) { movie::BurnToBlackRows(p, BandRows(k), aborted_); }
  void BurnToWhitePass(const MovieParams& p, long k) { movie::BurnToWhiteRows(p, BandRows(k), aborted_); }
  void GreyPass(const MovieParams& p, long k) { movie::GreyRows(p, BandRows(k), aborted_); }
  void ColourPass(const MovieParams& p, long k) { movie::ColourRows(p, BandRows(k), aborted_); }
  void PictureRowBlurPass(const MovieParams& p, long k) { BlurRows(*p.b, *p.a, *p.kernel, k); }
  void PictureColumnBlurPass(const MovieParams& p, long k) { BlurColumns(*p.a, *p.b, *p.kernel, k); }
  void GrainLayerPass(const MovieParams& p, long k);
  void GrainRowBlurPass(const MovieParams& p, long k) { BlurRows(*p.output, *p.a, *p.kernel, k); }
  void GrainColumnBlurPass(const MovieParams& p, long k) { BlurColumns(*p.a, *p.output, *p.kernel, k); }
  // Band k of a blur along the rows (blue, green and red) or down the
  // columns (all four bytes).
  void BlurRows(const Image& from, Image& to, const fx::DefocusKernel& kernel, long k);
  void BlurColumns(const Image& from, Image& to, const fx::DefocusKernel& kernel, long k);
  void GrainMergePass(const MovieParams& p, long k) { movie::GrainMergeRows(p, BandRows(k), aborted_); }
  void MouldBlobPass(const MovieParams& p, long k) {
    movie::AddCone(*p.b, BandRows(k), p.mould.cx, p.mould.cy, p.mould.radius, p.aspect, aborted_);
  }
  void MouldPrintPass(const MovieParams& p, long k) { movie::MouldRows(p, BandRows(k), -1, aborted_); }
  void MouldNegativePass(const MovieParams& p, long k) { movie::MouldRows(p, BandRows(k), 1, aborted_); }
  void DirtPass(const MovieParams& p, long k) { movie::DirtRows(p, *p.a, *p.output, BandRows(k), aborted_); }
  void DirtSecondLayerPass(const MovieParams& p, long k) {
    movie::DirtRows(p, *p.output, *p.a, BandRows(k), aborted_);
  }
  void WearPass(const MovieParams& p, long k) { movie::WearRows(p, BandRows(k), aborted_); }
  void ProjectionPass(const MovieParams& p, long k) { movie::ProjectionRows(p, BandRows(k), aborted_); }

  Input* Scratch1;
  Input* Drift1;
  Input* Spread1;
  Input* MaxDepth1;
  Input* HowMany1;
  Input* MaxLife1;
  Input* NewSet1;
  Input* Film;
  Input* Contrast;
  Input* Brightness;
  Input* Saturation;
  Input* Red;
  Input* Green;
  Input* Blue;
  Input* Defocus;
  Input* ImageFocus;
  Input* GrainFocus;
  Input* Dirt;
  Input* DirtQuantity;
  Input* DirtSpread;
  Input* DirtIntensity;
  Input* Demo;
  Input* Grain;
  Input* GrainRed;
  Input* GrainGreen;
  Input* GrainBlue;
  Input* LuminanceBias;
  Input* Scratch2;
  Input* Drift2;
  Input* Spread2;
  Input* MaxDepth2;
  Input* HowMany2;
  Input* MaxLife2;
  Input* NewSet2;
  Input* Projection;
  Input* ProjectionDim;
  Input* DimmingRadius;
  Input* AutoFlicker;
  Input* Hair;
  Input* HairSize;
  Input* HairVisible;
  Input* Mould;
  Input* MouldPosition;
  Input* Mouldiness;
  Input* MouldSpread;
  Input* MouldDensity;
  Input* Burn;
  Input* BurnStarts;
  Input* BurnDuration;
  Input* BurnDirection;
  Input* BurnColour;
  Input* SprocketWear;
  Input* FilmWear;
  Input* InputImage;
  Output* OutputImage;

  // The reset entries: each sets its defect's inputs back to their defaults
  // (the points excepted) in one undo step.
  using M = MoviePlugIn;
  static constexpr fx::Set<M> kScratch1Reset[] = {
      fx::Value(&M::Scratch1, 0),  fx::Value(&M::Spread1, 0.2), fx::Value(&M::MaxDepth1, 0.5),
      fx::Value(&M::HowMany1, 50), fx::Value(&M::MaxLife1, 50), fx::Value(&M::NewSet1, 0)};
  static constexpr fx::Set<M> kFilmReset[] = {
      fx::Value(&M::Film, 0),       fx::Value(&M::Contrast, 0), fx::Value(&M::Brightness, 1),
      fx::Value(&M::Saturation, 1), fx::Value(&M::Red, 1),      fx::Value(&M::Green, 1),
      fx::Value(&M::Blue, 1)};
  static constexpr fx::Set<M> kDefocusReset[] = {
      fx::Value(&M::Defocus, 0), fx::Value(&M::ImageFocus, 0), fx::Value(&M::GrainFocus, 2)};
  static constexpr fx::Set<M> kDirtReset[] = {
      fx::Value(&M::Dirt, 0), fx::Value(&M::DirtQuantity, 10), fx::Value(&M::DirtSpread, 10),
      fx::Value(&M::DirtIntensity, 0.1)};
  static constexpr fx::Set<M> kGrainReset[] = {
      fx::Value(&M::Grain, 0), fx::Value(&M::GrainRed, 0.0588), fx::Value(&M::GrainGreen, 0.098),
      fx::Value(&M::GrainBlue, 0.0198)};
  static constexpr fx::Set<M> kScratch2Reset[] = {
      fx::Value(&M::Scratch2, 0),  fx::Value(&M::Spread2, 0.2), fx::Value(&M::MaxDepth2, 0.5),
      fx::Value(&M::HowMany2, 50), fx::Value(&M::MaxLife2, 50), fx::Value(&M::NewSet2, 0)};
  static constexpr fx::Set<M> kProjectionReset[] = {
      fx::Value(&M::Projection, 0), fx::Value(&M::ProjectionDim, 0.2), fx::Value(&M::DimmingRadius, 1.2),
      fx::Value(&M::AutoFlicker, 0)};
  static constexpr fx::Set<M> kHairReset[] = {
      fx::Value(&M::Hair, 0), fx::Value(&M::HairSize, 0.2), fx::Value(&M::HairVisible, 0)};
  static constexpr fx::Set<M> kMouldReset[] = {
      fx::Value(&M::Mould, 0), fx::Value(&M::Mouldiness, 4), fx::Value(&M::MouldSpread, 0.5),
      fx::Value(&M::MouldDensity, 0.2)};
  static constexpr fx::Set<M> kBurnReset[] = {
      fx::Value(&M::Burn, 0),          fx::Value(&M::BurnStarts, 100), fx::Value(&M::BurnDuration, 20),
      fx::Value(&M::BurnDirection, 0), fx::Value(&M::BurnColour, 0)};

  // The "Demo" entries, set one by one in panel order; a blank leaves the
  // input as it is.
  static constexpr auto _ = fx::kBlank;
  static constexpr fx::PresetRow<M> kDemos[] = {
      //                      "All OFF" "Sepia tones" "1897" "1921" "1951"
      {&M::Scratch1,          {0,       _,            1,     2,     1}},
      {&M::Spread1,           {_,       _,            0.2,   0.2,   0.2}},
      {&M::MaxDepth1,         {_,       _,            1.2,   0.7,   0.4}},
      {&M::HowMany1,          {_,       _,            12,    22,    12}},
      {&M::MaxLife1,          {_,       _,            120,   120,   120}},
      {&M::NewSet1,           {_,       _,            1,     1,     1}},
      {&M::Film,              {_,       2,            1,     1,     0}},
      {&M::Contrast,          {_,       0.5,          0.5,   0.315, 0.05}},
      {&M::Brightness,        {_,       2,            2.5,   1.75,  1}},
      {&M::Saturation,        {_,       1,            1,     1,     1.5}},
      {&M::Red,               {_,       0.28,         _,     _,     1}},
      {&M::Green,             {_,       0.14,         _,     _,     1}},
      {&M::Blue,              {_,       0.07,         _,     _,     1}},
      {&M::Defocus,           {0,       _,            1,     1,     1}},
      {&M::ImageFocus,        {_,       _,            8,     2,     0}},
      {&M::GrainFocus,        {_,       _,            4,     2,     2}},
      {&M::Dirt,              {0,       _,            3,     3,     3}},
      {&M::DirtQuantity,      {_,       _,            44,    24,    24}},
      {&M::DirtSpread,        {_,       _,            50,    60,    24}},
      {&M::DirtIntensity,     {_,       _,            0.1,   0.3,   0.2}},
      {&M::Grain,             {0,       _,            1,     1,     1}},
      {&M::GrainRed,          {_,       _,            0.44,  0.275, 0.078}},
      {&M::GrainGreen,        {_,       _,            _,     _,     0.078}},
      {&M::GrainBlue,         {_,       _,            _,     _,     0.078}},
      {&M::Scratch2,          {0,       _,            2,     0,     0}},
      {&M::Spread2,           {_,       _,            0.1,   _,     _}},
      {&M::MaxDepth2,         {_,       _,            0.5,   _,     _}},
      {&M::HowMany2,          {_,       _,            22,    _,     _}},
      {&M::MaxLife2,          {_,       _,            220,   _,     _}},
      {&M::NewSet2,           {_,       _,            1,     _,     _}},
      {&M::Projection,        {0,       _,            1,     1,     0}},
      {&M::ProjectionDim,     {_,       _,            0.2,   0.525, _}},
      {&M::DimmingRadius,     {_,       _,            1.2,   1.2,   _}},
      {&M::Hair,              {0,       _,            1,     0,     0}},
      {&M::HairSize,          {_,       _,            0.2,   _,     _}},
      {&M::HairVisible,       {_,       _,            0,     _,     _}},
      {&M::Mould,             {0,       _,            1,     0,     0}},
      {&M::Mouldiness,        {_,       _,            4,     _,     _}},
      {&M::MouldSpread,       {_,       _,            0.6,   _,     _}},
      {&M::MouldDensity,      {_,       _,            0.2,   _,     _}},
      {&M::Burn,              {0,       _,            0,     0,     0}}};

  static constexpr fx::Reaction<M> kReactions[] = {
      {.input = &M::Scratch1,   .entry = 3, .undo_label = "Scratch1 reset",   .values = kScratch1Reset},
      {.input = &M::Film,       .entry = 3, .undo_label = "Film reset",       .values = kFilmReset},
      {.input = &M::Defocus,    .entry = 2, .undo_label = "Defocus reset",    .values = kDefocusReset},
      {.input = &M::Dirt,       .entry = 4, .undo_label = "Dirt reset",       .values = kDirtReset},
      {.input = &M::Grain,      .entry = 2, .undo_label = "Grain reset",      .values = kGrainReset},
      {.input = &M::Scratch2,   .entry = 3, .undo_label = "Scratch2 reset",   .values = kScratch2Reset},
      {.input = &M::Projection, .entry = 2, .undo_label = "Projection reset", .values = kProjectionReset},
      {.input = &M::Hair,       .entry = 2, .undo_label = "Hair reset",       .values = kHairReset},
      {.input = &M::Mould,      .entry = 4, .undo_label = "Mould reset",      .values = kMouldReset},
      {.input = &M::Burn,       .entry = 2, .undo_label = "Burn reset",       .values = kBurnReset},
      {.input = &M::Demo,       .presets = kDemos}};

  // Kept from frame to frame.
  MovieParams params_;
  bool first_run_ = true;
  int recorded_width_ = -1;
  int recorded_height_ = -1;
  std::array<bool, 2> scratch_made_{};
  bool hair_made_ = false;
  bool previous_burn_frame_ = false;
  WorkImage work_a_, work_b_, work_c_;
  fx::RandomTable random_table_;
  std::unique_ptr<fx::SineTable> sine_table_;
  movie::GaussianSource gaussian_;
  const std::unique_ptr<movie::GrainTables> grain_tables_ = std::make_unique<movie::GrainTables>();
  // Where the grain walk stands at each band's first pixel.
  std::array<movie::GrainWalk, fx::kMaxBands> grain_walks_{};

  const fx::AbortTest aborted_ = [this] { return Aborted(); };
};

void MoviePlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  Image* output = NewImage(request, input);
  const int frame = fx::TruncToInt(request->GetInputTime(InputImage, 0));
  const bool done = Render(request, *input, *output, frame, ReadControls(request));
  HandOver(request, OutputImage, output, done);
}

MoviePlugIn::Controls MoviePlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  const auto x_of = [request](Input* in) { return static_cast<double>(fx::PointOf(request, in).first); };
  const auto y_of = [request](Input* in) { return static_cast<double>(fx::PointOf(request, in).second); };
  const auto scratch = [&](Input* combo, Input* drift, Input* spread, Input* depth, Input* many, Input* life,
                           Input* renew) {
    return ScratchControls{number(combo), x_of(drift),  number(spread), number(depth),
                           number(many),  number(life), number(renew)};
  };
  Controls c;
  c.scratch1 = scratch(Scratch1, Drift1, Spread1, MaxDepth1, HowMany1, MaxLife1, NewSet1);
  c.film = number(Film);
  c.contrast = number(Contrast);
  c.brightness = number(Brightness);
  c.colour = number(Saturation);
  c.red = number(Red);
  c.green = number(Green);
  c.blue = number(Blue);
  c.defocus = number(Defocus);
  c.image_focus = number(ImageFocus);
  c.grain_focus = number(GrainFocus);
  c.dirt = number(Dirt);
  c.dirt_quantity = number(DirtQuantity);
  c.dirt_spread = number(DirtSpread);
  c.dirt_intensity = number(DirtIntensity);
  c.demo = number(Demo);
  c.grain = number(Grain);
  c.grain_red = number(GrainRed);
  c.grain_green = number(GrainGreen);
  c.grain_blue = number(GrainBlue);
  c.luminance_bias = number(LuminanceBias);
  c.scratch2 = scratch(Scratch2, Drift2, Spread2, MaxDepth2, HowMany2, MaxLife2, NewSet2);
  c.projection = number(Projection);
  c.projection_dim = number(ProjectionDim);
  c.dimming_radius = number(DimmingRadius);
  c.auto_flicker = number(AutoFlicker);
  c.hair = number(Hair);
  c.hair_size = number(HairSize);
  c.hair_visible = number(HairVisible);
  c.mould = number(Mould);
  c.mould_x = x_of(MouldPosition);
  c.mould_y = y_of(MouldPosition);
  c.mouldiness = number(Mouldiness);
  c.mould_spread = number(MouldSpread);
  c.mould_density = number(MouldDensity);
  c.burn = number(Burn);
  c.burn_starts = number(BurnStarts);
  c.burn_duration = number(BurnDuration);
  c.burn_direction = number(BurnDirection);
  c.burn_colour = number(BurnColour);
  c.sprocket_wear = number(SprocketWear);
  c.film_wear = number(FilmWear);
  return c;
}

bool MoviePlugIn::Render(Request* request, Image& input, Image& output, int frame, const Controls& c) {
  const bool done = RenderFrame(request, input, output, frame, c);
  // Nothing of this render is reachable from the block afterwards.
  params_.input = nullptr;
  params_.output = nullptr;
  params_.work_buffer = nullptr;
  params_.kernel = nullptr;
  params_.burn.maps = nullptr;
  params_.burn.resample = {};
  return done && !Stopped();
}

bool MoviePlugIn::RenderFrame(Request* request, Image& input, Image& output, int frame, const Controls& c) {
  if (first_run_) ClearSimulation();
  MovieParams& p = params_;
  const int w = input.Width, h = input.Height;
  p.width = w;
  p.height = h;
  p.aspect = input.Aspect;
  p.mould.previous_radius = 0;
  p.frame = frame;
  SetUpBands(w, h);

  // The scratch sets' bands of columns and depth limits.
  const auto band_of = [w](const ScratchControls& s) {
    movie::ScratchBand band;
    band.lo = static_cast<float>(w * s.drift_x);
    band.hi = band.lo + static_cast<float>(w) * s.spread;
    if (band.hi < band.lo) std::swap(band.lo, band.hi);
    band.depth_limit = fx::TruncToInt(s.max_depth * 255);
    return band;
  };
  p.scratch_bands = {band_of(c.scratch1), band_of(c.scratch2)};

  p.film_mode = fx::TruncToInt(c.film);
  p.tone = fx::ToneTerms{.brightness = c.brightness,
                         .contrast = c.contrast * -255,
                         .saturation = c.colour,
                         .red = c.red,
                         .green = c.green,
                         .blue = c.blue};

  // The grain tables are rebuilt on every frame, grain or not: the source
  // runs on by one frame's worth of values at every render.
  p.grain = {c.grain_red * 255, c.grain_green * 255, c.grain_blue * 255};
  p.luminance_bias = fx::TruncToInt(c.luminance_bias);
  movie::BuildGrainTables(gaussian_, p.grain, *grain_tables_);

  // The dirt's mode, count, spread and speck shapes.
  p.dirt.mode = fx::TruncToInt(c.dirt);
  p.dirt.count = std::min(fx::TruncToInt(c.dirt_quantity), kMaxDirtQuantity);
  p.dirt.spread = std::min(fx::TruncToInt(c.dirt_spread), kMaxDirtSpread);
  if (p.dirt.mode > 0 && p.dirt.mode < 4 && p.dirt.count > 0) p.dirt.specks = movie::MakeSpeckShapes(c.dirt_intensity);
  p.input = &input;
  p.output = &output;

  const bool images_made = MakeWorkImages(request, input);
  p.a = work_a_.get();
  p.b = work_b_.get();
  p.c = work_c_.get();

  fx::AbgrBuffer work_buffer;
  if (!work_buffer.Allocate(w, h)) return false;
  p.work_buffer = &work_buffer;

  const bool burn = IsBurnFrame(frame, c);
  if (burn) {
    fx::CopyPlane(fx::PlaneOf(*p.a), fx::PlaneOf(*p.c), aborted_);  // the last frame's picture
    fx::ClearPlane(fx::PlaneOf(*p.a), aborted_);
    if (FirstBurnFrame(frame, c, images_made)) fx::ClearPlane(fx::PlaneOf(*p.b), aborted_);
  } else {
    fx::ClearPlane(fx::PlaneOf(*p.a), aborted_);
    fx::ClearPlane(fx::PlaneOf(*p.b), aborted_);
    fx::ClearPlane(fx::PlaneOf(*p.c), aborted_);
  }
  fx::ClearPlane(work_buffer.Plane(), aborted_);
  fx::ClearPlane(fx::PlaneOf(output), aborted_);
  previous_burn_frame_ = burn;

  // Entries beyond the combo's four are held to the nearest.
  p.burn.direction = std::clamp(fx::TruncToInt(c.burn_direction + 1), 1, 4);

  // A set is made when it never was, on every frame while its box is
  // ticked, and once when its combo turns to print or negative after it was
  // made switched off; its draws come before the random table's.
  const std::array<const ScratchControls*, 2> scratch = {&c.scratch1, &c.scratch2};
  for (int s = 0; s < 2; ++s) {
    const auto draws = [](int combo) { return combo == 1 || combo == 2; };
    const bool switched_on = !draws(p.scratches[s].made_with) && draws(fx::TruncToInt(scratch[s]->combo));
    if (scratch_made_[s] && scratch[s]->new_set != 1 && !switched_on) continue;
    movie::MakeScratchSet(p.scratches[s], scratch[s]->how_many, p.scratch_bands[s], scratch[s]->max_life,
                          scratch[s]->combo, frame);
    scratch_made_[s] = true;
  }

  if (first_run_) {
    random_table_.FillSigned();
    fx::ClearPlane(fx::PlaneOf(*p.c), kNoAbort);
    fx::ClearPlane(fx::PlaneOf(*p.a), kNoAbort);
    // Without it the whole first-run work is done again on the next render.
    sine_table_ = fx::SineTable::Make(fx::SineTable::Form::kRaised);
    if (!sine_table_) return false;
    first_run_ = false;
  }
  p.sine = sine_table_.get();
  p.random = &random_table_;

  p.projection_level = c.projection_dim;
  p.projection_radius = c.dimming_radius;
  p.mould.count = std::min(fx::TruncToInt(c.mouldiness), kMaxMouldBlobs);
  p.mould.spread = c.mould_spread;
  p.mould.density = c.mould_density;
  p.sprocket_wear = c.sprocket_wear;
  p.film_wear = c.film_wear;

  if (burn) {
    if (!BurnBranch(request, c)) return false;
  } else {
    GreyStep(request);
    ColourStep(request);
    if (!DefocusStep(request, c)) return false;
    if (!GrainStep(request, c)) return false;
    MouldStep(request, c);
    DirtStep(request);
    ScratchStep(c);
  }
  WearStep(request, c);
  HairStep(c);
  ProjectionStep(request, c);
  return true;
}

void MoviePlugIn::ClearSimulation() {
  params_ = MovieParams{};
  scratch_made_ = {};
  hair_made_ = false;
}

bool MoviePlugIn::MakeWorkImages(Request* request, Image& input) {
  const bool size_changed = input.Width != recorded_width_ || input.Height != recorded_height_;
  if (!first_run_ && !size_changed && work_a_ && work_b_ && work_c_) return false;
  work_a_.reset();
  work_b_.reset();
  work_c_.reset();
  for (WorkImage* image : {&work_a_, &work_b_, &work_c_}) {
    image->reset(NewImage(request, &input));
    fx::ClearPlane(fx::PlaneOf(**image), kNoAbort);
  }
  recorded_width_ = input.Width;
  recorded_height_ = input.Height;
  return true;
}

bool MoviePlugIn::IsBurnFrame(int frame, const Controls& c) const {
  return c.burn == 1 && static_cast<float>(frame) >= c.burn_starts - 1;
}

// The heat starts from nothing on the first frame of a burn: its starting
// frame, a burn frame after one that was not, or the first after the work
// images were made.
bool MoviePlugIn::FirstBurnFrame(int frame, const Controls& c, bool images_made) const {
  return images_made || !previous_burn_frame_ || static_cast<float>(frame) == std::ceil(c.burn_starts - 1);
}

// ---- Burn

bool MoviePlugIn::BurnBranch(Request* request, const Controls& c) {
  MovieParams& p = params_;
  const int n = fx::TruncToInt(static_cast<float>(p.frame) - c.burn_starts + 2);
  p.burn.progress = static_cast<float>(n) / c.burn_duration;
  const float w = static_cast<float>(p.width), h = static_cast<float>(p.height);
  for (int spot = 0; spot < 2; ++spot) {
    p.burn.radius = w * p.burn.progress * 0.25f * (fx::RandomFraction() + 1);
    p.burn.cx = fx::ToFloat(w * 0.5 + fx::RandomSigned() * p.burn.radius * 0.75);
    p.burn.cy = fx::ToFloat(h * 0.5 + fx::RandomSigned() * p.burn.radius * 0.75);
    RunPass(request, kBurnSpotPhase);
  }
  fx::ZoomAboutCentre(fx::PlaneOf(*p.b), fx::PlaneOf(*p.output), 2, fx::kFirstThreeBytes, aborted_);
  fx::CopyPlane(fx::PlaneOf(*p.output), fx::PlaneOf(*p.a), aborted_);

  const std::unique_ptr<fx::SummedAreaTable> table = fx::BuildSummedAreaTable(p.c->Rows, p.width, p.height);
  if (!table) return false;
  const std::unique_ptr<fx::SourceMap> maps = fx::MakeSourceMap(p.width, p.height);
  if (!maps) return false;
  p.burn.maps = maps.get();
  p.burn.resample = fx::MapResampleParams{.table = table.get(),
                                          .map = maps.get(),
                                          .output = p.a,
                                          .fill_mode = fx::kFillBlack,
                                          .row_offset = 0,
                                          .channels = {true, true, true},
                                          .edge_bytes = fx::kColourBytes};
  RunPass(request, kBurnMapPhase);
  RunPass(request, kBurnResamplePhase);
  if (!Stopped()) fx::FinishMapResample(p.burn.resample);
  RunPass(request, kBurnToBlackPhase);
  if (c.burn_colour == 1) {
    p.burn.white_level = std::min(p.burn.progress * p.burn.progress, 1.0f);
    RunPass(request, kBurnToWhitePhase);
  }
  return true;
}

void MoviePlugIn::BurnSpotPass(const MovieParams& p, long k) {
  movie::AddCone(*p.b, BandRows(k), p.burn.cx, p.burn.cy, p.burn.radius, p.aspect, aborted_);
}

void MoviePlugIn::BurnResamplePass(const MovieParams& p, long k) {
  const fx::Band rows = BandRows(k);
  fx::MapResample(p.burn.resample, rows.begin, rows.end, aborted_);
}

// ---- The defect chain

void MoviePlugIn::GreyStep(Request* request) {
  const MovieParams& p = params_;
  if (p.film_mode == movie::kBwFilm || p.film_mode == movie::kTintFilm) {
    RunPass(request, kGreyPhase);
  } else {
    fx::CopyPlane(fx::PlaneOf(*p.input), fx::PlaneOf(*p.a), aborted_);
  }
}

void MoviePlugIn::ColourStep(Request* request) {
  const MovieParams& p = params_;
  if (p.tone.IsIdentity()) {
    fx::CopyPlane(fx::PlaneOf(*p.a), fx::PlaneOf(*p.b), aborted_);
  } else {
    RunPass(request, kColourPhase);
  }
}

bool MoviePlugIn::DefocusStep(Request* request, const Controls& c) {
  if (!(c.image_focus > 0 && c.defocus == 1)) return true;
  return RunBlurPair(request, c.image_focus, kPictureRowBlurPhase);
}

bool MoviePlugIn::RunBlurPair(Request* request, float radius, int row_phase) {
  const std::optional<fx::DefocusKernel> kernel = fx::MakeDefocusKernel(radius);
  if (!kernel) return false;
  params_.kernel = &*kernel;
  RunPass(request, row_phase);
  RunPass(request, row_phase + 1);
  params_.kernel = nullptr;
  return true;
}

void MoviePlugIn::BlurRows(const Image& from, Image& to, const fx::DefocusKernel& kernel, long k) {
  const fx::Band rows = BandRows(k);
  fx::BlurAlongRows(kernel, fx::PlaneOf(from), fx::PlaneOf(to), rows.begin, rows.end, fx::kImageColourInPlace,
                    aborted_);
}

void MoviePlugIn::BlurColumns(const Image& from, Image& to, const fx::DefocusKernel& kernel, long k) {
  const fx::Band columns = BandCols(k);
  fx::BlurAlongColumns(kernel, fx::PlaneOf(from), fx::PlaneOf(to), columns.begin, columns.end, fx::kAllBytesInPlace,
                       aborted_);
}

// The grain is one walk over the whole frame whatever the band count: each
// band starts where the walk stands at its first pixel.
bool MoviePlugIn::GrainStep(Request* request, const Controls& c) {
  const MovieParams& p = params_;
  if (c.grain != 1) {
    fx::CopyPlane(fx::PlaneOf(*p.b), fx::PlaneOf(*p.a), aborted_);
    return true;
  }
  const int channels = movie::GrainChannels(p.film_mode);
  movie::GrainWalk walk = movie::GrainWalkStart(random_table_);
  std::int64_t at = 0;
  for (int k = 0; k < ThreadCount; ++k) {
    const std::int64_t first = static_cast<std::int64_t>(BandRows(k).begin) * p.width;
    movie::AdvanceGrainWalk(walk, first - at, channels, random_table_);
    at = first;
    grain_walks_[k] = walk;
  }
  RunPass(request, kGrainLayerPhase);
  if (c.grain_focus > 0 && c.defocus == 1 && !RunBlurPair(request, c.grain_focus, kGrainRowBlurPhase)) return false;
  RunPass(request, kGrainMergePhase);
  return true;
}

void MoviePlugIn::GrainLayerPass(const MovieParams& p, long k) {
  movie::GrainLayerRows(p, *grain_tables_, random_table_, grain_walks_[k], BandRows(k), aborted_);
}

// ---- Mould, dirt and scratches

// Mould blobs darken ("Mouldy PRINT") or brighten ("Mouldy NEG") the
// picture in WorkImageA, or both in turn with fresh blobs ("Mouldy P&N").
void MoviePlugIn::MouldStep(Request* request, const Controls& c) {
  const movie::MouldParams& m = params_.mould;
  if (!(m.count > 0 && m.spread > 0 && m.density > 0)) return;
  if (c.mould == 1 || c.mould == 3) MouldLayer(request, c, kMouldPrintPhase);
  if (c.mould == 2 || c.mould == 3) MouldLayer(request, c, kMouldNegativePhase);
}

// Each blob's centre is jittered by the previous blob's radius, so the first
// of a frame sits on the mould's position.
void MoviePlugIn::MouldLayer(Request* request, const Controls& c, int phase) {
  MovieParams& p = params_;
  movie::MouldParams& m = p.mould;
  fx::ClearPlane(fx::PlaneOf(*p.b), aborted_);
  for (int blob = 0; blob < m.count; ++blob) {
    m.radius = static_cast<float>(p.width) * m.spread * 0.5f * (fx::RandomFraction() + 0.5f);
    m.cx = fx::ToFloat(p.width * c.mould_x + fx::RandomSigned() * m.previous_radius);
    m.cy = fx::ToFloat(p.height * c.mould_y + fx::RandomSigned() * m.previous_radius);
    RunPass(request, kMouldBlobPhase);
    m.previous_radius = fx::TruncToInt(m.radius);
  }
  RunPass(request, phase);
}

// Specks of dirt scattered over a layer darken ("Dirty PRINT") or brighten
// ("Dirty NEG") the picture in WorkImageA, or both with two layers ("Dirty
// P&N", the second laid over the output of the first).
void MoviePlugIn::DirtStep(Request* request) {
  MovieParams& p = params_;
  if (p.dirt.count <= 0) return;
  if (p.dirt.mode == 1 || p.dirt.mode == 2) {
    ScatterDirtLayer();
    RunPass(request, kDirtPhase);
    fx::CopyPlane(fx::PlaneOf(*p.output), fx::PlaneOf(*p.a), aborted_);
  } else if (p.dirt.mode == 3) {
    ScatterDirtLayer();
    p.dirt.mode = 1;
    RunPass(request, kDirtPhase);
    ScatterDirtLayer();
    p.dirt.mode = 2;
    RunPass(request, kDirtSecondLayerPhase);
    p.dirt.mode = 3;
  }
}

void MoviePlugIn::ScatterDirtLayer() {
  MovieParams& p = params_;
  fx::ClearPlane(fx::PlaneOf(*p.b), aborted_);
  movie::ScatterDirt(*p.b, p.dirt, p.aspect);
}

// The two scratch sets drawn into WorkImageA, set 1 first; the living
// scratches follow the set's band as it stands now. Each scratch reads and
// writes the same pixels, so they are drawn in place, and WorkImageB gets
// the picture once the set is drawn.
void MoviePlugIn::ScratchStep(const Controls& c) {
  MovieParams& p = params_;
  const std::array<float, 2> combo = {c.scratch1.combo, c.scratch2.combo};
  for (int s = 0; s < 2; ++s) {
    movie::ScratchSet& set = p.scratches[s];
    if (!scratch_made_[s] || !movie::ScratchSetDraws(set, combo[s])) continue;
    const int band_start = fx::TruncToInt(p.scratch_bands[s].lo);
    for (int i = 0; i < set.count; ++i) {
      movie::Scratch& scratch = set.records[i];
      if (scratch.death <= p.frame) continue;
      scratch.band_start = band_start;
      movie::DrawScratch(p, scratch, i, *p.a, aborted_);
    }
    fx::CopyPlane(fx::PlaneOf(*p.a), fx::PlaneOf(*p.b), aborted_);
  }
}

// ---- Wear, hair and projection

// Sprocket and film wear shift the picture into the work buffer, black where
// nothing is shifted in (and alpha 0). Without wear the picture is converted
// into it as it is, alpha included.
void MoviePlugIn::WearStep(Request* request, const Controls& c) {
  MovieParams& p = params_;
  const float sprocket = c.sprocket_wear, film = c.film_wear;
  const int phase = sprocket > 0 && film > 0 ? kWearPhase
                    : sprocket > 0           ? kSprocketWearPhase
                    : film > 0               ? kFilmWearPhase
                                             : 0;
  if (phase == 0) {
    fx::ConvertImageToAbgr(*p.a, *p.work_buffer, aborted_);
    return;
  }
  p.wear = movie::WearShiftOf(sprocket, film, p.frame, p.aspect, random_table_);
  RunPass(request, phase);
}

// A hair caught in the gate, darkened into the work buffer while "Hair ON":
// made on the first frame with a side chosen, moved and drawn on every
// frame, freed when no side is chosen.
void MoviePlugIn::HairStep(const Controls& c) {
  if (c.hair != 1) return;
  MovieParams& p = params_;
  movie::HairState& hair = p.hair;
  if (c.hair_visible == 0) {
    hair.bitmap.reset();
    hair_made_ = false;
    return;
  }
  if (!hair_made_) {
    if (!movie::MakeHair(hair, p.width, p.height, c.hair_size, c.hair_visible == 2)) return;
    hair_made_ = true;
  }
  if (!hair.bitmap) return;
  const float y = movie::WalkHair(hair, p.height);
  const std::optional<fx::ByteMask> mask =
      fx::RotateByShears(hair.bitmap.get(), hair.length, hair.size, hair.angle, fx::ShearEnd::kLastDropped);
  hair.x = hair.side == 1 ? -hair.size : p.width + hair.size;
  hair.y = fx::TruncToInt(y);
  if (mask) movie::DrawHair(p, *mask, hair.x, hair.y, aborted_);
}

// The projector's hot spot dims the picture towards the edges on its way
// into the output (whose alpha stays 0); without projection the work buffer
// is converted into the output as it is.
void MoviePlugIn::ProjectionStep(Request* request, const Controls& c) {
  MovieParams& p = params_;
  if (c.projection_dim < 1 && c.projection == 1) {
    p.projection_level = movie::ProjectionLevel(c.projection_dim, fx::TruncToInt(c.auto_flicker) != 0, p.frame);
    RunPass(request, kProjectionPhase);
  } else {
    fx::ConvertAbgrToImage(*p.work_buffer, *p.output, aborted_);
  }
}

}  // namespace

FX_REGISTER_OPERATOR(MoviePlugIn);
