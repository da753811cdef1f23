// Drip: up to five rings of raindrop ripples, the pools, on a water surface,
// and the input seen through it. Each pool is a ring of a given radius and
// width about an on-screen centre; the refraction renderer turns the surface
// into normals, refracts, resamples the input and adds an optional point
// light's highlight, chromatic aberration and a matte. Nothing animates and
// nothing is kept between renders.
#include <array>
#include <tuple>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "frame/size_check.h"
#include "light/drip/drip_pools.h"
#include "shared/refraction/refraction.h"

namespace {

// Collects the panel's inputs for one render and passes them on to the shared refraction renderer.
// Process fetches the images, ReadControls copies the settings into a plain DripControls, and
// BuildPools converts that into params_ and calls the inherited Render. The two overrides,
// PrepareSurface and HeightRow, are the only parts that describe the water itself: the first
// builds the ripple profiles, the second gives the heights of a row. A press of the reset button
// goes through NotifyChanged instead and writes the values in kReset.
class DripPlugIn final : public fx::RefractionOperator<fx::DripParams> {
 public:
  // Creates the inputs in panel order, each with a distinct four-character id. Every default given
  // here is written a second time in kReset, so a change to one needs the same change in the
  // other, or the button would no longer restore the initial settings.
  DripPlugIn(Registry* registry, CArchive* archive, TagList* tags) : RefractionOperator(registry, archive, tags) {
    Pool1       = CheckBox("Pool 1",               "Poo1");
    Centre1     = PointIn ("Centre (1)",           "Cen1", CrossHairControl).Default(0.5, 0.5);
    // Circle takes the Centre1 pointer by its current value, so the centre has to be created
    // before its radius. The other four pools keep the same order.
    Radius1     = Slider  ("Ripple radius (1)",    "RRa1").From(0).ShownTo(20).Default(0.6).Circle(Centre1);
    Zone1       = Slider  ("Ripple zone (1)",      "RZo1").From(0).ShownTo(1).Default(0.3);
    Height1     = Slider  ("Height (1)",           "Hei1").From(0).ShownTo(100).Default(5);
    Ripples1    = Slider  ("Ripples (1)",          "Rip1").From(0.5).ShownTo(20).Default(1);
    UseMatte    = CheckBox("Use matte",            "Matt");
    InvertMatte = CheckBox("Invert matte",         "RevM");
    // The position in this list is the value ReadControls stores in fill_mode, and the reset value
    // 0 means the first entry. Reordering the entries would change what the stored number means.
    Edge        = Combo   ("",                     "Edge", {"Duplicate edges", "Black edges", "Wrap edges"});
    Index       = Slider  ("Refractive index",     "RInd").From(1).ShownTo(10).Default(1.45);
    Brightness  = Slider  ("Light brightness",     "Brig").From(0).ShownTo(2).Default(0);
    LightPos    = PointIn ("Light position",       "Ligh", CrossHairControl).Default(0.7, 0.3);
    LightZ      = Slider  ("Light Z position",     "LigZ").From(0.05).ShownTo(5).Default(0.5);
    Gloss       = Slider  ("Glossiness",           "Glos").From(1).ShownTo(1000).Default(45);
    Contrast    = Slider  ("Contrast",             "Cont").From(0).ShownTo(1).Default(1);
    // The three colour inputs share the number 1 and count 0, 1, 2 for red, green and blue. Only
    // the first carries the joint label.
    LightRed    = Colour  ("Light red",            "Redd", 1, 0, "Light colour").Allowed(0, 1).Default(1);
    LightGreen  = Colour  ("Light green",          "Gree", 1, 1).Allowed(0, 1).Default(1);
    LightBlue   = Colour  ("Light blue",           "Blue", 1, 2).Allowed(0, 1).Default(1);
    Aberration  = Slider  ("Chromatic aberration", "ChAb").From(0).ShownTo(2).Default(0);
    // Pools 2 to 5 come after the matte and light inputs, so the pools are not evenly spaced among
    // the members. That is why ReadControls goes through kPoolInputs rather than stepping from one
    // pool to the next.
    Pool2       = CheckBox("Pool 2",               "Poo2");
    // Pool 1 starts in the middle, the others near the corners, 0.032 in from 0 or 1 on each axis:
    // 1 - 0.032 = 0.968.
    Centre2     = PointIn ("Centre (2)",           "Cen2", CrossHairControl).Default(0.032, 0.968);
    Radius2     = Slider  ("Ripple radius (2)",    "RRa2").From(0).ShownTo(20).Default(1).Circle(Centre2);
    Zone2       = Slider  ("Ripple zone (2)",      "RZo2").From(0).ShownTo(1).Default(0.5);
    Height2     = Slider  ("Height (2)",           "Hei2").From(0).ShownTo(100).Default(5);
    Ripples2    = Slider  ("Ripples (2)",          "Rip2").From(0.5).ShownTo(20).Default(1);
    Pool3       = CheckBox("Pool 3",               "Poo3");
    Centre3     = PointIn ("Centre (3)",           "Cen3", CrossHairControl).Default(0.968, 0.968);
    Radius3     = Slider  ("Ripple radius (3)",    "RRa3").From(0).ShownTo(20).Default(0.6).Circle(Centre3);
    Zone3       = Slider  ("Ripple zone (3)",      "RZo3").From(0).ShownTo(1).Default(0.5);
    Height3     = Slider  ("Height (3)",           "Hei3").From(0).ShownTo(100).Default(5);
    Ripples3    = Slider  ("Ripples (3)",          "Rip3").From(0.5).ShownTo(20).Default(1);
    Pool4       = CheckBox("Pool 4",               "Poo4");
    Centre4     = PointIn ("Centre (4)",           "Cen4", CrossHairControl).Default(0.968, 0.032);
    Radius4     = Slider  ("Ripple radius (4)",    "RRa4").From(0).ShownTo(20).Default(0.8).Circle(Centre4);
    Zone4       = Slider  ("Ripple zone (4)",      "RZo4").From(0).ShownTo(1).Default(0.5);
    Height4     = Slider  ("Height (4)",           "Hei4").From(0).ShownTo(100).Default(5);
    Ripples4    = Slider  ("Ripples (4)",          "Rip4").From(0.5).ShownTo(20).Default(1);
    Pool5       = CheckBox("Pool 5",               "Poo5");
    Centre5     = PointIn ("Centre (5)",           "Cen5", CrossHairControl).Default(0.032, 0.032);
    Radius5     = Slider  ("Ripple radius (5)",    "RRa5").From(0).ShownTo(20).Default(1).Circle(Centre5);
    Zone5       = Slider  ("Ripple zone (5)",      "RZo5").From(0).ShownTo(1).Default(0.5);
    // Pool 5 starts at 1.5 where the other pools have 5; kReset holds the same 1.5.
    Height5     = Slider  ("Height (5)",           "Hei5").From(0).ShownTo(100).Default(1.5);
    Ripples5    = Slider  ("Ripples (5)",          "Rip5").From(0.5).ShownTo(20).Default(1);
    ResetButton = Button  ("Reset Drip",           "Rese");
    InputImage  = ImageIn ("Input");
    // Being optional, the matte can be absent, and Process then carries a null pointer for it.
    Matte       = ImageIn ("Matte(optional)").Optional();
    OutputImage = ImageOut("Output");
    // Closes the construction, so a new input has to be created above this call.
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  // The changed input is passed along, but kReactions doesn't tell inputs apart. Making another
  // input notify would therefore cause it to reset the whole panel too, unless the table is
  // extended first.
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // A pool's inputs in panel order.
  struct PoolInputs {
    // These are pointers to members, not to inputs: they say which field to read, so one constant
    // table serves every instance. All six have the same type and kPoolInputs fills them by
    // position, so two swapped entries would still compile and silently feed one setting into
    // another.
    Input* DripPlugIn::*on;
    Input* DripPlugIn::*centre;
    Input* DripPlugIn::*radius;
    Input* DripPlugIn::*zone;
    Input* DripPlugIn::*height;
    Input* DripPlugIn::*ripples;
  };

  fx::DripControls ReadControls(Request* request);
  fx::RefractionOutcome BuildPools(Request* request, const fx::DripControls& c, const Image& input,
                                   const Image* matte, Image& output);
  // Relies on the profiles that PrepareSurface has put into the parameter block, and leaves the
  // renderer's buffers unused.
  void HeightRow(const fx::DripParams& p, const fx::RefractionBuffers&, int i, float* heights) const override {
    fx::PoolHeightRow(p, i, heights);
  }
  // Takes the block as non-const because the profiles are written into it. The result is the same
  // for all settings, so this step never ends a render early.
  fx::SurfacePrep PrepareSurface(fx::DripParams& p, fx::RefractionBuffers&) override {
    fx::BuildRippleProfiles(p);
    return fx::SurfacePrep::kRunPasses;
  }

  // Set once by the constructor and not deleted by this class. They have no initial value, so each
  // needs its assignment there before anything reads it. They must also stay above kPoolInputs and
  // kReset, whose initialisers can name only members already declared.
  Input* Pool1;
  Input* Centre1;
  Input* Radius1;
  Input* Zone1;
  Input* Height1;
  Input* Ripples1;
  Input* UseMatte;
  Input* InvertMatte;
  Input* Edge;
  Input* Index;
  Input* Brightness;
  Input* LightPos;
  Input* LightZ;
  Input* Gloss;
  Input* Contrast;
  Input* LightRed;
  Input* LightGreen;
  Input* LightBlue;
  Input* Aberration;
  Input* Pool2;
  Input* Centre2;
  Input* Radius2;
  Input* Zone2;
  Input* Height2;
  Input* Ripples2;
  Input* Pool3;
  Input* Centre3;
  Input* Radius3;
  Input* Zone3;
  Input* Height3;
  Input* Ripples3;
  Input* Pool4;
  Input* Centre4;
  Input* Radius4;
  Input* Zone4;
  Input* Height4;
  Input* Ripples4;
  Input* Pool5;
  Input* Centre5;
  Input* Radius5;
  Input* Zone5;
  Input* Height5;
  Input* Ripples5;
  Input* ResetButton;
  Input* InputImage;
  Input* Matte;
  Output* OutputImage;

  // Row k belongs to the pool numbered k + 1 on the panel. If fx::kDripPools grew without a new
  // row here, the missing row would be filled with null member pointers and still compile, and
  // ReadControls would then follow them.
  static constexpr PoolInputs kPoolInputs[fx::kDripPools] = {
      {&DripPlugIn::Pool1, &DripPlugIn::Centre1, &DripPlugIn::Radius1, &DripPlugIn::Zone1, &DripPlugIn::Height1,
       &DripPlugIn::Ripples1},
      {&DripPlugIn::Pool2, &DripPlugIn::Centre2, &DripPlugIn::Radius2, &DripPlugIn::Zone2, &DripPlugIn::Height2,
       &DripPlugIn::Ripples2},
      {&DripPlugIn::Pool3, &DripPlugIn::Centre3, &DripPlugIn::Radius3, &DripPlugIn::Zone3, &DripPlugIn::Height3,
       &DripPlugIn::Ripples3},
      {&DripPlugIn::Pool4, &DripPlugIn::Centre4, &DripPlugIn::Radius4, &DripPlugIn::Zone4, &DripPlugIn::Height4,
       &DripPlugIn::Ripples4},
      {&DripPlugIn::Pool5, &DripPlugIn::Centre5, &DripPlugIn::Radius5, &DripPlugIn::Zone5, &DripPlugIn::Height5,
       &DripPlugIn::Ripples5}};

  // Every input but the button and the images, at its default, in panel order.
  static constexpr fx::Set<DripPlugIn> kReset[] = {
      fx::Value(&DripPlugIn::Pool1, 0),
      fx::PointValue(&DripPlugIn::Centre1, 0.5, 0.5),
      fx::Value(&DripPlugIn::Radius1, 0.6),
      fx::Value(&DripPlugIn::Zone1, 0.3),
      fx::Value(&DripPlugIn::Height1, 5),
      fx::Value(&DripPlugIn::Ripples1, 1),
      fx::Value(&DripPlugIn::UseMatte, 0),
      fx::Value(&DripPlugIn::InvertMatte, 0),
      fx::Value(&DripPlugIn::Edge, 0),
      fx::Value(&DripPlugIn::Index, 1.45),
      fx::Value(&DripPlugIn::Brightness, 0),
      fx::PointValue(&DripPlugIn::LightPos, 0.7, 0.3),
      fx::Value(&DripPlugIn::LightZ, 0.5),
      fx::Value(&DripPlugIn::Gloss, 45),
      fx::Value(&DripPlugIn::Contrast, 1),
      fx::Value(&DripPlugIn::LightRed, 1),
      fx::Value(&DripPlugIn::LightGreen, 1),
      fx::Value(&DripPlugIn::LightBlue, 1),
      fx::Value(&DripPlugIn::Aberration, 0),
      fx::Value(&DripPlugIn::Pool2, 0),
      fx::PointValue(&DripPlugIn::Centre2, 0.032, 0.968),
      fx::Value(&DripPlugIn::Radius2, 1),
      fx::Value(&DripPlugIn::Zone2, 0.5),
      fx::Value(&DripPlugIn::Height2, 5),
      fx::Value(&DripPlugIn::Ripples2, 1),
      fx::Value(&DripPlugIn::Pool3, 0),
      fx::PointValue(&DripPlugIn::Centre3, 0.968, 0.968),
      fx::Value(&DripPlugIn::Radius3, 0.6),
      fx::Value(&DripPlugIn::Zone3, 0.5),
      fx::Value(&DripPlugIn::Height3, 5),
      fx::Value(&DripPlugIn::Ripples3, 1),
      fx::Value(&DripPlugIn::Pool4, 0),
      fx::PointValue(&DripPlugIn::Centre4, 0.968, 0.032),
      fx::Value(&DripPlugIn::Radius4, 0.8),
      fx::Value(&DripPlugIn::Zone4, 0.5),
      fx::Value(&DripPlugIn::Height4, 5),
      fx::Value(&DripPlugIn::Ripples4, 1),
      fx::Value(&DripPlugIn::Pool5, 0),
      fx::PointValue(&DripPlugIn::Centre5, 0.032, 0.032),
      fx::Value(&DripPlugIn::Radius5, 1),
      fx::Value(&DripPlugIn::Zone5, 0.5),
      fx::Value(&DripPlugIn::Height5, 1.5),
      fx::Value(&DripPlugIn::Ripples5, 1)};
  // The button is the only input that notifies; any notification resets.
  static constexpr fx::Reaction<DripPlugIn> kReactions[] = {{.undo_label = "Reset Drip", .values = kReset}};

  // The renderer's block, kept here for its 200 KB of profiles; rebuilt for
  // every render.
  fx::DripParams params_;
};

// Reads every setting for this request, including those of pools that are switched off; the on
// value travels with them, so the choice is left to later steps.
fx::DripControls DripPlugIn::ReadControls(Request* request) {
  // Narrows each number to the float that DripControls works with.
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  fx::DripControls c;
  for (int k = 0; k < fx::kDripPools; ++k) {
    // For k = 1 this row leads to Pool2, Centre2 and so on, and the values land in pools[1].
    const PoolInputs& in = kPoolInputs[k];
    fx::PoolControls& pool = c.pools[k];
    pool.on = number(this->*in.on);
    // A point yields two values at once, so it is unpacked into both coordinates here instead of
    // passing through the number helper.
    std::tie(pool.cx, pool.cy) = fx::PointOf(request, this->*in.centre);
    pool.radius = number(this->*in.radius);
    pool.zone = number(this->*in.zone);
    pool.height = number(this->*in.height);
    pool.ripples = number(this->*in.ripples);
  }
  // The switches and the edge choice are whole numbers, so they are truncated rather than read as
  // floats.
  c.use_matte = fx::TruncOf(request, UseMatte);
  c.invert_matte = fx::TruncOf(request, InvertMatte);
  c.fill_mode = fx::TruncOf(request, Edge);
  c.index = number(Index);
  c.brightness = number(Brightness);
  std::tie(c.light_x, c.light_y) = fx::PointOf(request, LightPos);
  c.light_z = number(LightZ);
  c.gloss = number(Gloss);
  c.contrast = number(Contrast);
  c.red = number(LightRed);
  c.green = number(LightGreen);
  c.blue = number(LightBlue);
  c.chroma = number(Aberration);
  return c;
}

// Runs one render, from fetching the images to handing over the result.
void DripPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  // Without an input there is nothing to size an output from, so the render ends with no output
  // handed over.
  if (!input) return;
  // May be null, so it travels on as a pointer, while the input, checked above, is passed as a
  // reference.
  const Image* matte = fx::ImageOf(request, Matte);
  Image* output = NewImage(request, input);
  // Comes before the controls are read, since images of differing sizes are not rendered. The
  // output is still handed over in that case.
  if (fx::ShowSizeMismatch(*output, *input, {matte})) return HandOver(request, OutputImage, output);
  const fx::DripControls controls = ReadControls(request);
  const fx::RefractionOutcome outcome = BuildPools(request, controls, *input, matte, *output);
  // The last argument is false only for a stopped render; every other outcome counts as a finished
  // image.
  HandOver(request, OutputImage, output, outcome != fx::RefractionOutcome::kStopped);
}

// Joins this operator's settings to the shared renderer and returns the renderer's outcome
// unchanged.
fx::RefractionOutcome DripPlugIn::BuildPools(Request* request, const fx::DripControls& c, const Image& input,
                                             const Image* matte, Image& output) {
  // Has to come before Render, because params_ is a member and would otherwise still describe the
  // previous render's settings and images.
  fx::FillDripParams(c, input, matte, output, params_);
  // Flat water is at 0 here, yet the matte pulls heights toward 0.5 as in
  // the other water operators: a half-matted ripple sits deeper and so
  // refracts more strongly.
  return Render(request, params_);
}

}  // namespace

// The anonymous namespace confines the class to this source file, so it has to be registered here.
FX_REGISTER_OPERATOR(DripPlugIn);
