// TV: makes a sequence look like a picture on a faulty television set or a
// worn tape: black-and-white or mistuned colour, reduced resolution,
// fast-forward bars, ghosts, over-sharpened edges, vertical roll, lost
// horizontal hold and wrap, scan lines, a rolling dark band, misaligned
// colour guns, snow and the switch-off dot.
//
// Each defect is a pass from one rotated buffer (alpha, blue, green, red)
// into the other, in a fixed chain; a defect that is off copies the picture
// across instead, so both buffers hold it. Passes that leave pixels alone
// (the edge columns) or add onto their target (the ghosts) show what the
// copy left there. The only state kept between renders is the random and
// sine tables made on the first render.
//
// Its reset entries put a defect's inputs back to their defaults as one
// undo step, its Demo entries knock the set about, and moving or turning
// the aerial retunes the defects that are on.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>

#include "film/tv/tv_params.h"
#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "shared/film_video/abgr_buffer.h"
#include "shared/film_video/pixel_plane.h"
#include "shared/film_video/tables.h"
#include "shared/random/random_helpers.h"

namespace {

using tv::TVFrameParameters;

// The passes, by the number stored in Phase before each.
enum TVPhase {
  kBwPhase = 1,
  kFastForwardPhase,
  kGhostPhase,
  kColourPhase,
  kEdgePhase,
  kVerticalRollPhase,
  kHorizontalHoldPhase,
  kHorizontalWrapPhase,
  kScanLinePhase,
  kRecordRollPhase,
  kSnowNoisePhase,
  kSnowRowBlurPhase,
  kSnowColumnBlurPhase,
  kSnowAddPhase,
  kWhiteDotPhase,
  kTransferPhase,  // the copies, conversions and clears between the passes
  kShrinkPhase,    // the lower resolution, B -> A
  kEnlargePhase,   // and back, A -> B
  kGunPhase,
};

class TVPlugIn : public fx::FrameOperator {
 public:
  TVPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    Ghosts           = ModeCombo("",                 "Ghos", {"Ghosts OFF", "Ghosts ON", "Reset ghosts"});
    NumberOfGhosts   = Slider   ("Number of ghosts", "NGho").From(0).ShownTo(10).Default(0);
    GhostOffset      = Slider   ("Ghost offset",     "GOff").From(-400).ShownTo(400).Default(12);
    GhostBrightness  = Slider   ("Ghost brightness", "GBri").From(0).ShownTo(5).Default(1);
    Edge             = ModeCombo("",                 "Edge", {"Edges OFF", "Edges ON", "Reset edges"});
    EdgeWidth        = Slider   ("Edge width",       "EWid").From(0.01).ShownTo(30).Default(3);
    EdgeDepth        = Slider   ("Edge depth",       "EDep").From(1).ShownTo(100).Default(3);
    HzHold           = ModeCombo("",                 "HzHo", {"Horiz. hold OFF", "Horiz. hold ON", "Reset horiz. hold"});
    HzScale1         = Slider   ("Hz Scale 1",       "HzS1").From(0).ShownTo(600).Default(0);
    HzScale2         = Slider   ("Hz Scale 2",       "HzS2").From(0).ShownTo(600).Default(0);
    HzPhase1         = Slider   ("Hz Phase 1",       "HzP1").From(0).ShownTo(600).Default(3);
    HzPhase2         = Slider   ("Hz Phase 2",       "HzP2").From(0).ShownTo(600).Default(6);
    HzShift          = Slider   ("Hz Shift",         "HzSh").From(-1500).ShownTo(1500).Default(0);
    HzWaveDeform     = Slider   ("Hz wave deform",   "HzDe").From(0).ShownTo(1).Default(1);
    HzRoll           = Slider   ("Hz roll",          "HzRo").From(0).ShownTo(1024).Default(0);
    HzWrap           = ModeCombo("",                 "HzWr", {"Horiz. wrap OFF", "Horiz. wrap ON", "Reset horiz. wrap"});
    HzWrapCoarse     = Slider   ("Hz wrap coarse",   "HzCo").From(0).ShownTo(1).Default(1);
    HzWrapFine       = Slider   ("Hz wrap fine",     "HzFi").From(0).ShownTo(1024).Default(0);
    VtRoll           = ModeCombo("",                 "VtRo", {"Vt roll OFF", "Vt roll ON", "Reset Vt roll"});
    VtRollSpeed      = Slider   ("Vt roll speed",    "VtSp").From(-1024).ShownTo(1024).Default(0);
    VtRollOffset     = Slider   ("Vt roll offset",   "VtOf").From(0).ShownTo(1000).Default(0);
    Demo             = ModeCombo("Demo",             "Demo", {"NO CHANGE", "Hit left side", "Hit right side", "Double tap", "Thump top", "Throw brick", "All OFF"});
    Snow             = ModeCombo("",                 "Snow", {"Snow OFF", "Snow ON", "Reset snow"});
    SnowBrightness   = Slider   ("Snow brightness",  "SBri").From(0).ShownTo(5).Default(0);
    SnowDensity      = Slider   ("Snow density",     "SDen").From(0).ShownTo(1).Default(0);
    SnowStyling      = Slider   ("Snow styling",     "SSty").From(0).ShownTo(10).Default(10);
    FuzzySnow        = Slider   ("Fuzzy snow",       "SFuz").From(0).ShownTo(10).Default(0);
    Resolution       = Combo    ("",                 "Ress", {"Full resolution", "Half resolution", "Quarter resolution"});
    BwBw             = ModeCombo("",                 "BWBW", {"Colour TV", "BW TV", "Reset BW TV", "Reset colour TV"});
    Contrast         = Slider   ("Contrast",         "Cont").From(-1).ShownTo(1).Default(0);
    Brightness       = Slider   ("Brightness",       "Brig").From(0).ShownTo(5).Default(1);
    Saturation       = Slider   ("Colour",           "Colo").From(0).ShownTo(2).Default(1);
    Red              = Slider   ("Red",              "Redd").From(0).ShownTo(2).Default(1);
    Green            = Slider   ("Green",            "Gree").From(0).ShownTo(2).Default(1);
    Blue             = Slider   ("Blue",             "Blue").From(0).ShownTo(2).Default(1);
    Alignment        = ModeCombo("",                 "Alig", {"Alignment OFF", "Alignment ON", "Reset alignment"});
    RedGun           = Slider   ("Red gun",          "RGun").From(0.5).ShownTo(2).Default(1);
    GreenGun         = Slider   ("Green gun",        "GGun").From(0.5).ShownTo(2).Default(1);
    BlueGun          = Slider   ("Blue gun",         "BGun").From(0.5).ShownTo(2).Default(1);
    Scan             = ModeCombo("",                 "Scan", {"Scan OFF", "Scan ON", "Reset scan"});
    ScanWidth        = Slider   ("Scan width",       "ScWi").From(1).ShownTo(800).Default(2);
    ScanBrightness   = Slider   ("Scan brightness",  "ScBr").From(-1).ShownTo(1).Default(0);
    RecordRoll       = ModeCombo("",                 "Reco", {"Record roll OFF", "Record roll ON", "Reset record roll"});
    RollSpeed        = Slider   ("Roll speed",       "RSpe").From(0).ShownTo(250).Default(1);
    RollWidth        = Slider   ("Roll width",       "RWid").From(2).ShownTo(2000).Default(90);
    RollOffset       = Slider   ("Roll offset",      "ROff").From(-2000).ShownTo(2000).Default(0);
    RollDim          = Slider   ("Roll dim",         "RDim").From(0).ShownTo(2).Default(1);
    WhiteDot         = Slider   ("White dot",        "WDot").From(0).ShownTo(1).Default(1);
    AerialPosition   = PointIn  ("Aerial position",  "Aeri", CrossHairControl).Default(0.5, 0.5).Notify().With(Tag10030001(0));
    AerialAngle      = Dial     ("Aerial angle",     "AerA").AngleHandle().AttachedTo(AerialPosition).Shown(-360, 360).Default(0).Notify().With(Tag10030001(0));
    FastForward      = ModeCombo("",                 "FFFF", {"FF OFF", "FF ON", "Reset FF"});
    FfSpeed          = Slider   ("FF speed",         "FFSp").From(1).ShownTo(100).Default(1);
    FfSmear          = Slider   ("FF smear",         "FFSm").From(0).ShownTo(10).Default(1);
    InputImage       = ImageIn  ("Input");
    OutputImage      = ImageOut ("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override;
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // A combo whose choice the operator is told of (its reset and preset
  // entries).
  fx::InputSpec ModeCombo(const char* label, fx::InputId id, std::initializer_list<const char*> entries) {
    return Combo(label, id, entries).Notify().With(Tag10030001(0));
  }

  // The controls of one request as floats, in panel order. "Demo" and the
  // aerial are not read: they act when they change.
  struct Controls {
    float ghosts, number_of_ghosts, ghost_offset, ghost_brightness;
    float edge, edge_width, edge_depth;
    float hz_hold, hz_scale1, hz_scale2, hz_phase1, hz_phase2, hz_shift, hz_wave_deform, hz_roll;
    float hz_wrap, hz_wrap_coarse, hz_wrap_fine;
    float vt_roll, vt_roll_speed, vt_roll_offset;
    float snow, snow_brightness, snow_density, snow_styling, fuzzy_snow;
    float resolution, bw_bw, contrast, brightness, colour, red, green, blue;
    float alignment, red_gun, green_gun, blue_gun;
    float scan, scan_width, scan_brightness;
    float record_roll, roll_speed, roll_width, roll_offset, roll_dim;
    float white_dot;
    float fast_forward, ff_speed, ff_smear;
  };

  Controls ReadControls(Request* request) const;
  // False when nothing is to be handed over: aborted, or out of memory.
  bool Render(Request* request, const Image& input, Image& output, int frame, const Controls& c);
  bool RenderFrame(Request* request, const Image& input, Image& output, int frame, const Controls& c);
  void FillParameters(const Image& input, Image& output, int frame, const Controls& c);
  // A pass over the bands; its target no longer matches the other buffer.
  void RunPass(Request* request, int phase) {
    Phase = phase;
    DoMultiProcess(request, ThreadCount);
    buffers_match_ = false;
  }
  // A plain transfer from one picture into another, in bands (a pass too).
  void RunTransfer(Request* request, tv::Transfer::Kind kind, fx::ConstPixelPlane from, fx::PixelPlane to);
  // After a copy both buffers hold the same picture, so the copies of the
  // steps that follow, while they stay off, would change nothing.
  void Copy(Request* request, const fx::AbgrBuffer& from, fx::AbgrBuffer& to) {
    if (buffers_match_) return;
    RunTransfer(request, tv::Transfer::kCopy, from.Plane(), to.Plane());
    buffers_match_ = true;
  }
  void Clear(Request* request, fx::PixelPlane plane) { RunTransfer(request, tv::Transfer::kClear, {}, plane); }
  // The pass when `on`, else the copy from -> to.
  void PassOrCopy(Request* request, bool on, int phase, const fx::AbgrBuffer& from, fx::AbgrBuffer& to) {
    if (on) {
      RunPass(request, phase);
    } else {
      Copy(request, from, to);
    }
  }
  bool Stopped() const { return AbortFlag.load(std::memory_order_relaxed) != 0; }

  // The chain, in order.
  void BwStep(Request* request, const Controls& c);
  void ResolutionStep(Request* request, const Controls& c);
  void FastForwardStep(Request* request, const Controls& c);
  void GhostStep(Request* request, const Controls& c);
  void ColourStep(Request* request);
  void EdgeStep(Request* request, const Controls& c);
  void VerticalRollStep(Request* request, const Controls& c);
  void HorizontalHoldStep(Request* request, const Controls& c);
  void HorizontalWrapStep(Request* request, const Controls& c);
  void ScanLineStep(Request* request, const Controls& c);
  void RecordRollStep(Request* request, const Controls& c);
  void GunAlignmentStep(Request* request, const Controls& c);
  bool SnowStep(Request* request, const Controls& c);
  void WhiteDotStep(Request* request, const Controls& c);

  // The aerial moves, from the inputs as they stand at the notification's
  // time (the moved one as the notification carries it).
  void AerialMoved(fx::ValueSetter& set, Input* input, Parameter* value);
  void AerialTurned(fx::ValueSetter& set, Input* input, Parameter* value);
  bool IsOn(Input* combo, double time) const { return combo->NumberAt(time) == 1; }

  Input* Ghosts;
  Input* NumberOfGhosts;
  Input* GhostOffset;
  Input* GhostBrightness;
  Input* Edge;
  Input* EdgeWidth;
  Input* EdgeDepth;
  Input* HzHold;
  Input* HzScale1;
  Input* HzScale2;
  Input* HzPhase1;
  Input* HzPhase2;
  Input* HzShift;
  Input* HzWaveDeform;
  Input* HzRoll;
  Input* HzWrap;
  Input* HzWrapCoarse;
  Input* HzWrapFine;
  Input* VtRoll;
  Input* VtRollSpeed;
  Input* VtRollOffset;
  Input* Demo;
  Input* Snow;
  Input* SnowBrightness;
  Input* SnowDensity;
  Input* SnowStyling;
  Input* FuzzySnow;
  Input* Resolution;
  Input* BwBw;
  Input* Contrast;
  Input* Brightness;
  Input* Saturation;
  Input* Red;
  Input* Green;
  Input* Blue;
  Input* Alignment;
  Input* RedGun;
  Input* GreenGun;
  Input* BlueGun;
  Input* Scan;
  Input* ScanWidth;
  Input* ScanBrightness;
  Input* RecordRoll;
  Input* RollSpeed;
  Input* RollWidth;
  Input* RollOffset;
  Input* RollDim;
  Input* WhiteDot;
  Input* AerialPosition;
  Input* AerialAngle;
  Input* FastForward;
  Input* FfSpeed;
  Input* FfSmear;
  Input* InputImage;
  Output* OutputImage;

  // ---- Resets, Demos and the aerial. A reset sets the defaults of its
  // defect, the combo back to 0, as one undo step; a Demo sets its column
  // one value after another, from the top down.
  using Set = fx::Set<TVPlugIn>;
  static constexpr Set kGhostsReset[] = {
      fx::Value(&TVPlugIn::Ghosts, 0), fx::Value(&TVPlugIn::NumberOfGhosts, 0), fx::Value(&TVPlugIn::GhostOffset, 12),
      fx::Value(&TVPlugIn::GhostBrightness, 1)};
  static constexpr Set kEdgesReset[] = {
      fx::Value(&TVPlugIn::Edge, 0), fx::Value(&TVPlugIn::EdgeWidth, 3), fx::Value(&TVPlugIn::EdgeDepth, 3)};
  static constexpr Set kHoldReset[] = {
      fx::Value(&TVPlugIn::HzHold, 0), fx::Value(&TVPlugIn::HzScale1, 0), fx::Value(&TVPlugIn::HzScale2, 0),
      fx::Value(&TVPlugIn::HzPhase1, 3), fx::Value(&TVPlugIn::HzPhase2, 6), fx::Value(&TVPlugIn::HzShift, 0),
      fx::Value(&TVPlugIn::HzWaveDeform, 1), fx::Value(&TVPlugIn::HzRoll, 0)};
  static constexpr Set kWrapReset[] = {
      fx::Value(&TVPlugIn::HzWrap, 0), fx::Value(&TVPlugIn::HzWrapCoarse, 1), fx::Value(&TVPlugIn::HzWrapFine, 0)};
  static constexpr Set kVtRollReset[] = {
      fx::Value(&TVPlugIn::VtRoll, 0), fx::Value(&TVPlugIn::VtRollSpeed, 0), fx::Value(&TVPlugIn::VtRollOffset, 0)};
  // "Fuzzy snow" stays as it is.
  static constexpr Set kSnowReset[] = {
      fx::Value(&TVPlugIn::Snow, 0), fx::Value(&TVPlugIn::SnowBrightness, 0), fx::Value(&TVPlugIn::SnowDensity, 0),
      fx::Value(&TVPlugIn::SnowStyling, 10)};
  static constexpr Set kScanReset[] = {
      fx::Value(&TVPlugIn::Scan, 0), fx::Value(&TVPlugIn::ScanWidth, 2), fx::Value(&TVPlugIn::ScanBrightness, 0)};
  static constexpr Set kRecordRollReset[] = {
      fx::Value(&TVPlugIn::RecordRoll, 0), fx::Value(&TVPlugIn::RollSpeed, 1), fx::Value(&TVPlugIn::RollWidth, 90),
      fx::Value(&TVPlugIn::RollOffset, 0), fx::Value(&TVPlugIn::RollDim, 1)};
  // "Reset BW TV" leaves a black-and-white set, "Reset colour TV" a colour one.
  static constexpr Set kBwTvReset[] = {
      fx::Value(&TVPlugIn::BwBw, 1), fx::Value(&TVPlugIn::Contrast, 0), fx::Value(&TVPlugIn::Brightness, 1),
      fx::Value(&TVPlugIn::Saturation, 1), fx::Value(&TVPlugIn::Red, 1), fx::Value(&TVPlugIn::Green, 1),
      fx::Value(&TVPlugIn::Blue, 1)};
  static constexpr Set kColourTvReset[] = {
      fx::Value(&TVPlugIn::BwBw, 0), fx::Value(&TVPlugIn::Contrast, 0), fx::Value(&TVPlugIn::Brightness, 1),
      fx::Value(&TVPlugIn::Saturation, 1), fx::Value(&TVPlugIn::Red, 1), fx::Value(&TVPlugIn::Green, 1),
      fx::Value(&TVPlugIn::Blue, 1)};
  static constexpr Set kAlignmentReset[] = {
      fx::Value(&TVPlugIn::Alignment, 0), fx::Value(&TVPlugIn::RedGun, 1), fx::Value(&TVPlugIn::GreenGun, 1),
      fx::Value(&TVPlugIn::BlueGun, 1)};
  static constexpr Set kFastForwardReset[] = {
      fx::Value(&TVPlugIn::FastForward, 0), fx::Value(&TVPlugIn::FfSpeed, 1), fx::Value(&TVPlugIn::FfSmear, 1)};

  // The entries "Hit left side", "Hit right side", "Double tap", "Thump top",
  // "Throw brick" and "All OFF".
  static constexpr auto kBlank = fx::kBlank;
  static constexpr fx::PresetRow<TVPlugIn> kDemos[] = {
      //                            left side   right side   double tap    thump top    brick          all off
      {&TVPlugIn::NumberOfGhosts,  {4,          kBlank,      kBlank,       kBlank,      0,             kBlank}},
      {&TVPlugIn::GhostOffset,     {45,         kBlank,      kBlank,       kBlank,      kBlank,        kBlank}},
      {&TVPlugIn::GhostBrightness, {1,          kBlank,      kBlank,       kBlank,      kBlank,        kBlank}},
      {&TVPlugIn::Ghosts,          {1,          kBlank,      kBlank,       kBlank,      kBlank,        0}},
      {&TVPlugIn::EdgeWidth,       {6,          kBlank,      kBlank,       kBlank,      0.01,          kBlank}},
      {&TVPlugIn::EdgeDepth,       {6,          kBlank,      kBlank,       kBlank,      1,             kBlank}},
      {&TVPlugIn::Edge,            {1,          kBlank,      kBlank,       kBlank,      kBlank,        0}},
      {&TVPlugIn::HzScale1,        {kBlank,     50,          kBlank,       kBlank,      0,             kBlank}},
      {&TVPlugIn::HzScale2,        {kBlank,     40,          kBlank,       kBlank,      0,             kBlank}},
      {&TVPlugIn::HzPhase1,        {kBlank,     3,           kBlank,       kBlank,      kBlank,        kBlank}},
      {&TVPlugIn::HzPhase2,        {kBlank,     6,           kBlank,       kBlank,      kBlank,        kBlank}},
      {&TVPlugIn::HzShift,         {kBlank,     kBlank,      kBlank,       kBlank,      0,             kBlank}},
      {&TVPlugIn::HzWaveDeform,    {kBlank,     1,           kBlank,       kBlank,      kBlank,        kBlank}},
      {&TVPlugIn::HzHold,          {kBlank,     1,           kBlank,       kBlank,      kBlank,        0}},
      {&TVPlugIn::HzWrapCoarse,    {kBlank,     kBlank,      3,            kBlank,      1,             kBlank}},
      {&TVPlugIn::HzWrapFine,      {kBlank,     kBlank,      23,           kBlank,      0,             kBlank}},
      {&TVPlugIn::HzWrap,          {kBlank,     kBlank,      1,            kBlank,      kBlank,        0}},
      {&TVPlugIn::VtRollSpeed,     {kBlank,     kBlank,      15,           22,          0,             kBlank}},
      {&TVPlugIn::VtRollOffset,    {kBlank,     kBlank,      120,          120,         0,             kBlank}},
      {&TVPlugIn::VtRoll,          {kBlank,     kBlank,      kBlank,       1,           kBlank,        0}},
      {&TVPlugIn::SnowBrightness,  {0.24,       kBlank,      kBlank,       0.44,        kBlank,        kBlank}},
      {&TVPlugIn::SnowDensity,     {0.5,        kBlank,      kBlank,       0.8,         0,             kBlank}},
      {&TVPlugIn::SnowStyling,     {3,          kBlank,      kBlank,       0,           kBlank,        kBlank}},
      {&TVPlugIn::Snow,            {1,          kBlank,      kBlank,       1,           kBlank,        0}},
      {&TVPlugIn::AerialAngle,     {kBlank,     kBlank,      kBlank,       kBlank,      0,             kBlank}},
      {&TVPlugIn::RedGun,          {kBlank,     kBlank,      kBlank,       kBlank,      1,             kBlank}},
      {&TVPlugIn::GreenGun,        {kBlank,     kBlank,      kBlank,       kBlank,      1,             kBlank}},
      {&TVPlugIn::BlueGun,         {kBlank,     kBlank,      kBlank,       kBlank,      1,             kBlank}},
      {&TVPlugIn::Alignment,       {kBlank,     kBlank,      kBlank,       kBlank,      kBlank,        0}},
      {&TVPlugIn::Scan,            {kBlank,     kBlank,      kBlank,       kBlank,      kBlank,        0}},
      {&TVPlugIn::RecordRoll,      {kBlank,     kBlank,      kBlank,       kBlank,      kBlank,        0}},
      {&TVPlugIn::FastForward,     {kBlank,     kBlank,      kBlank,       kBlank,      kBlank,        0}}};

  static constexpr fx::Reaction<TVPlugIn> kReactions[] = {
      {.input = &TVPlugIn::Ghosts,         .entry = 2, .undo_label = "Ghosts reset",      .values = kGhostsReset},
      {.input = &TVPlugIn::Edge,           .entry = 2, .undo_label = "Edges reset",       .values = kEdgesReset},
      {.input = &TVPlugIn::HzHold,         .entry = 2, .undo_label = "HzHold reset",      .values = kHoldReset},
      {.input = &TVPlugIn::HzWrap,         .entry = 2, .undo_label = "HzWrap reset",      .values = kWrapReset},
      {.input = &TVPlugIn::VtRoll,         .entry = 2, .undo_label = "VtRoll reset",      .values = kVtRollReset},
      {.input = &TVPlugIn::Snow,           .entry = 2, .undo_label = "Snow reset",        .values = kSnowReset},
      {.input = &TVPlugIn::Scan,           .entry = 2, .undo_label = "Scan reset",        .values = kScanReset},
      {.input = &TVPlugIn::RecordRoll,     .entry = 2, .undo_label = "Record roll reset", .values = kRecordRollReset},
      {.input = &TVPlugIn::BwBw,           .entry = 2, .undo_label = "Colour TV reset",   .values = kBwTvReset},
      {.input = &TVPlugIn::BwBw,           .entry = 3, .undo_label = "Colour TV reset",   .values = kColourTvReset},
      {.input = &TVPlugIn::Alignment,      .entry = 2, .undo_label = "Alignment reset",   .values = kAlignmentReset},
      {.input = &TVPlugIn::FastForward,    .entry = 2, .undo_label = "FF reset",          .values = kFastForwardReset},
      {.input = &TVPlugIn::Demo,           .presets = kDemos},
      {.input = &TVPlugIn::AerialPosition, .action = &TVPlugIn::AerialMoved},
      {.input = &TVPlugIn::AerialAngle,    .action = &TVPlugIn::AerialTurned}};

  TVFrameParameters params_;
  // True while A and B are known to hold the same picture. Every step that
  // writes a buffer other than through RunPass, Copy or Clear (the steps on
  // the calling thread) sets it false.
  bool buffers_match_ = false;
  bool first_run_ = true;
  fx::RandomTable random_table_;
  std::unique_ptr<fx::SineTable> sine_table_;

  const fx::AbortTest aborted_ = [this] { return Aborted(); };
};

void TVPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, InputImage);
  if (!input) return;
  Image* output = NewImage(request, input);
  const int frame = fx::TruncToInt(request->GetInputTime(InputImage, 0));
  const Controls c = ReadControls(request);
  const bool done = Render(request, *input, *output, frame, c);
  HandOver(request, OutputImage, output, done);
}

TVPlugIn::Controls TVPlugIn::ReadControls(Request* request) const {
  const auto number = [request](Input* in) { return fx::ToFloat(fx::NumberOf(request, in)); };
  Controls c;
  c.ghosts = number(Ghosts);
  c.number_of_ghosts = number(NumberOfGhosts);
  c.ghost_offset = number(GhostOffset);
  c.ghost_brightness = number(GhostBrightness);
  c.edge = number(Edge);
  c.edge_width = number(EdgeWidth);
  c.edge_depth = number(EdgeDepth);
  c.hz_hold = number(HzHold);
  c.hz_scale1 = number(HzScale1);
  c.hz_scale2 = number(HzScale2);
  c.hz_phase1 = number(HzPhase1);
  c.hz_phase2 = number(HzPhase2);
  c.hz_shift = number(HzShift);
  c.hz_wave_deform = number(HzWaveDeform);
  c.hz_roll = number(HzRoll);
  c.hz_wrap = number(HzWrap);
  c.hz_wrap_coarse = number(HzWrapCoarse);
  c.hz_wrap_fine = number(HzWrapFine);
  c.vt_roll = number(VtRoll);
  c.vt_roll_speed = number(VtRollSpeed);
  c.vt_roll_offset = number(VtRollOffset);
  c.snow = number(Snow);
  c.snow_brightness = number(SnowBrightness);
  c.snow_density = number(SnowDensity);
  c.snow_styling = number(SnowStyling);
  c.fuzzy_snow = number(FuzzySnow);
  c.resolution = number(Resolution);
  c.bw_bw = number(BwBw);
  c.contrast = number(Contrast);
  c.brightness = number(Brightness);
  c.colour = number(Saturation);
  c.red = number(Red);
  c.green = number(Green);
  c.blue = number(Blue);
  c.alignment = number(Alignment);
  c.red_gun = number(RedGun);
  c.green_gun = number(GreenGun);
  c.blue_gun = number(BlueGun);
  c.scan = number(Scan);
  c.scan_width = number(ScanWidth);
  c.scan_brightness = number(ScanBrightness);
  c.record_roll = number(RecordRoll);
  c.roll_speed = number(RollSpeed);
  c.roll_width = number(RollWidth);
  c.roll_offset = number(RollOffset);
  c.roll_dim = number(RollDim);
  c.white_dot = number(WhiteDot);
  c.fast_forward = number(FastForward);
  c.ff_speed = number(FfSpeed);
  c.ff_smear = number(FfSmear);
  return c;
}

bool TVPlugIn::Render(Request* request, const Image& input, Image& output, int frame, const Controls& c) {
  const bool done = RenderFrame(request, input, output, frame, c);
  // Nothing of this render is reachable from the block afterwards, and a
  // chunk outside a render does nothing.
  Phase = 0;
  params_.input = nullptr;
  params_.output = nullptr;
  params_.a = nullptr;
  params_.b = nullptr;
  params_.fuzzy_kernel = nullptr;
  params_.transfer = {};
  return done && !Stopped();
}

bool TVPlugIn::RenderFrame(Request* request, const Image& input, Image& output, int frame, const Controls& c) {
  if (first_run_) {
    random_table_.FillSigned();
    // Without it the table is drawn again on the next render.
    sine_table_ = fx::SineTable::Make(fx::SineTable::Form::kHalf);
    if (!sine_table_) return false;
    first_run_ = false;
  }
  SetUpBands(input.Width, input.Height);
  FillParameters(input, output, frame, c);

  fx::AbgrBuffer a, b;
  if (!a.Allocate(input.Width, input.Height) || !b.Allocate(input.Width, input.Height)) return false;
  params_.a = &a;
  params_.b = &b;
  buffers_match_ = false;
  Clear(request, a.Plane());
  Clear(request, b.Plane());
  Clear(request, fx::PlaneOf(output));

  BwStep(request, c);
  ResolutionStep(request, c);
  FastForwardStep(request, c);
  GhostStep(request, c);
  ColourStep(request);
  EdgeStep(request, c);
  VerticalRollStep(request, c);
  HorizontalHoldStep(request, c);
  HorizontalWrapStep(request, c);
  ScanLineStep(request, c);
  RecordRollStep(request, c);
  GunAlignmentStep(request, c);
  if (!SnowStep(request, c)) return false;
  WhiteDotStep(request, c);
  return true;
}

// The block in its order; the snow's random term is drawn before the
// fast-forward's.
void TVPlugIn::FillParameters(const Image& input, Image& output, int frame, const Controls& c) {
  TVFrameParameters& p = params_;
  const int w = input.Width, h = input.Height;
  p.input = &input;
  p.output = &output;
  p.width = w;
  p.height = h;
  p.sine = sine_table_.get();
  p.random = &random_table_;
  p.aspect = input.Aspect;
  p.scan_brightness = c.scan_brightness;
  p.tone = fx::ToneTerms{.brightness = c.brightness,
                         .contrast = c.contrast * -255,
                         .saturation = c.colour,
                         .red = c.red,
                         .green = c.green,
                         .blue = c.blue};
  p.roll_dim = c.roll_dim;
  p.snow_brightness = c.snow_brightness * 255;
  p.snow_density = c.snow_density;
  p.snow_styling = fx::ToFloat(fx::RandomFraction() * 0.1 + c.snow_styling * 0.1);
  p.ghost_brightness = c.ghost_brightness;
  p.hold_scale1 = c.hz_scale1;
  p.hold_scale2 = c.hz_scale2;
  p.hold_deform = c.hz_wave_deform;
  p.wrap_position = c.hz_wrap_coarse * static_cast<float>(w) + c.hz_wrap_fine;
  p.white_dot = c.white_dot;
  p.scan_width = fx::TruncToInt(c.scan_width);
  p.roll_speed = fx::TruncToInt(c.roll_speed);
  p.roll_width = fx::TruncToInt(c.roll_width);
  p.roll_offset = fx::TruncToInt(c.roll_offset);
  p.colour_mode = fx::TruncToInt(c.bw_bw);
  p.frame = frame;
  // The offset table has room for kMaxGhosts.
  p.ghost_count = std::min(fx::TruncToInt(c.number_of_ghosts), tv::kMaxGhosts);
  p.ghost_offsets = tv::MakeGhostOffsets(c.ghost_offset);
  p.hold_shift = fx::TruncToInt(-c.hz_shift);
  p.hold_phase1 = fx::TruncToInt(c.hz_phase1);
  p.hold_phase2 = fx::TruncToInt(c.hz_phase2);
  p.hold_roll = fx::TruncToInt(c.hz_roll);
  p.vroll_speed = fx::TruncToInt(c.vt_roll_speed);
  p.vroll_offset = fx::TruncToInt(c.vt_roll_offset);
  p.blank = {};
  p.red_gun = c.red_gun;
  p.blue_gun = c.blue_gun;
  p.green_gun = c.green_gun;
  p.fuzzy_kernel = nullptr;
  p.ff_random = static_cast<float>(fx::RandomFraction() * 0.4);
  p.ff_speed = fx::TruncToInt(c.ff_speed);
  p.ff_smear = c.ff_smear;
}

void TVPlugIn::ProcessChunk(Request*, long k) {
  const TVFrameParameters& p = params_;
  const fx::Band rows = BandRows(k);
  switch (Phase) {
    case kBwPhase:             return tv::BwRows(p, rows, aborted_);
    case kFastForwardPhase:    return tv::FastForwardRows(p, rows, p.ff_counter[k], aborted_);
    case kGhostPhase:          return tv::GhostRows(p, rows, aborted_);
    case kColourPhase:         return tv::ColourRows(p, rows, aborted_);
    case kEdgePhase:           return tv::EdgeRows(p, rows, aborted_);
    case kVerticalRollPhase:   return tv::VerticalRollRows(p, rows, aborted_);
    case kHorizontalHoldPhase: return tv::HorizontalHoldRows(p, rows, aborted_);
    case kHorizontalWrapPhase: return tv::HorizontalWrapRows(p, rows, aborted_);
    case kScanLinePhase:       return tv::ScanLineRows(p, rows, aborted_);
    case kRecordRollPhase:     return tv::RecordRollRows(p, rows, aborted_);
    case kSnowNoisePhase:      return tv::SnowNoiseRows(p, rows, aborted_);
    case kSnowRowBlurPhase:    return tv::SnowBlurRows(p, rows, aborted_);
    case kSnowColumnBlurPhase: return tv::SnowBlurColumns(p, BandCols(k), aborted_);
    case kSnowAddPhase:        return tv::SnowAddRows(p, rows, aborted_);
    case kWhiteDotPhase:       return tv::WhiteDotRows(p, rows, aborted_);
    case kTransferPhase:       return tv::TransferRows(p.transfer, rows, aborted_);
    case kShrinkPhase:         return tv::ShrinkRows(p, rows, aborted_);
    case kEnlargePhase:        return tv::EnlargeRows(p, rows, aborted_);
    case kGunPhase:            return tv::GunRows(p, rows, aborted_);
    default:                   return;
  }
}

void TVPlugIn::RunTransfer(Request* request, tv::Transfer::Kind kind, fx::ConstPixelPlane from, fx::PixelPlane to) {
  params_.transfer = {kind, from, to};
  RunPass(request, kTransferPhase);
  params_.transfer = {};
}

// ---- The chain

void TVPlugIn::BwStep(Request* request, const Controls& c) {
  if (c.bw_bw == 1) {
    RunPass(request, kBwPhase);
  } else {
    RunTransfer(request, tv::Transfer::kImageToAbgr, fx::PlaneOf(*params_.input), params_.b->Plane());
  }
}

// "Half resolution" and "Quarter resolution" shrink B about its centre into
// A and enlarge it back ("Ress" truncated). A is cleared afterwards in
// either case, for the ghosts to add onto.
void TVPlugIn::ResolutionStep(Request* request, const Controls& c) {
  if (Stopped()) return;
  const int resolution = fx::TruncToInt(c.resolution);
  if (resolution == 1 || resolution == 2) {
    params_.shrink = resolution == 1 ? 0.5f : 0.25f;
    RunPass(request, kShrinkPhase);
    RunPass(request, kEnlargePhase);
  }
  if (!Stopped()) Clear(request, params_.a->Plane());
}

void TVPlugIn::FastForwardStep(Request* request, const Controls& c) {
  TVFrameParameters& p = params_;
  if (!(c.fast_forward == 1 && p.ff_speed > 1)) return;
  p.bars = tv::FastForwardBarsOf(p.aspect, p.height);
  // Where the counter stands at each band's first row when the rows are
  // counted from the top.
  std::int64_t counter = p.bars.start;
  int y = 0;
  for (int k = 0; k < ThreadCount; ++k) {
    for (const int first = BandRows(k).begin; y < first; ++y) counter = p.bars.Next(counter);
    p.ff_counter[k] = counter;
  }
  RunPass(request, kFastForwardPhase);
  Copy(request, *p.a, *p.b);
}

void TVPlugIn::GhostStep(Request* request, const Controls& c) {
  PassOrCopy(request, c.ghosts == 1 && params_.ghost_count > 0, kGhostPhase, *params_.b, *params_.a);
}

// Uncovered places follow the contrast of the toned picture.
void TVPlugIn::ColourStep(Request* request) {
  TVFrameParameters& p = params_;
  if (p.tone.IsIdentity()) {
    Copy(request, *p.a, *p.b);
    return;
  }
  RunPass(request, kColourPhase);
  p.blank = tv::RaisedBlank(p.blank, p.tone.contrast);
}

void TVPlugIn::EdgeStep(Request* request, const Controls& c) {
  const bool on = c.edge == 1;
  if (on) params_.edge = tv::MakeEdgeTaps(c.edge_width, c.edge_depth, params_.width);
  PassOrCopy(request, on, kEdgePhase, *params_.b, *params_.a);
}

void TVPlugIn::VerticalRollStep(Request* request, const Controls& c) {
  PassOrCopy(request, c.vt_roll == 1, kVerticalRollPhase, *params_.a, *params_.b);
}

void TVPlugIn::HorizontalHoldStep(Request* request, const Controls& c) {
  PassOrCopy(request, c.hz_hold == 1, kHorizontalHoldPhase, *params_.b, *params_.a);
}

void TVPlugIn::HorizontalWrapStep(Request* request, const Controls& c) {
  const bool on = c.hz_wrap == 1 && params_.wrap_position != static_cast<float>(params_.width);
  PassOrCopy(request, on, kHorizontalWrapPhase, *params_.a, *params_.b);
}

// Visible scan lines, B -> A.
void TVPlugIn::ScanLineStep(Request* request, const Controls& c) {
  PassOrCopy(request, c.scan == 1 && params_.scan_width > 1, kScanLinePhase, *params_.b, *params_.a);
}

// A dark band rolling down the picture, A -> B.
void TVPlugIn::RecordRollStep(Request* request, const Controls& c) {
  TVFrameParameters& p = params_;
  const bool on = c.record_roll == 1;
  if (on) {
    p.roll = tv::RecordRollBandOf(p.roll_width, p.roll_speed, p.roll_offset, p.scan_width, p.frame, p.aspect,
                                  p.height);
  }
  PassOrCopy(request, on, kRecordRollPhase, *p.a, *p.b);
}

// Each colour gun zoomed about the centre by its own factor, B -> A.
void TVPlugIn::GunAlignmentStep(Request* request, const Controls& c) {
  PassOrCopy(request, c.alignment == 1, kGunPhase, *params_.b, *params_.a);
}

namespace {

// The fuzzy snow's kernel, held on the heap like the buffers: null when
// memory runs out.
std::unique_ptr<fx::DefocusKernel> MakeFuzzyKernel(float radius) {
  std::optional<fx::DefocusKernel> taps = fx::MakeDefocusKernel(radius);
  if (!taps) return nullptr;
  std::unique_ptr<fx::DefocusKernel> kernel(new (std::nothrow) fx::DefocusKernel);
  if (kernel) *kernel = std::move(*taps);
  return kernel;
}

}  // namespace

// Snow, A -> B, when "Snow" is on and its density above 0: noise in the
// output image, blurred when "Fuzzy snow" is above 0, added to the picture.
// False, and nothing more done, when the fuzzy kernel cannot be made.
bool TVPlugIn::SnowStep(Request* request, const Controls& c) {
  TVFrameParameters& p = params_;
  if (!(c.snow == 1 && p.snow_density > 0)) {
    Copy(request, *p.a, *p.b);
    return true;
  }
  std::unique_ptr<fx::DefocusKernel> kernel;
  if (c.fuzzy_snow > 0) {
    kernel = MakeFuzzyKernel(c.fuzzy_snow);
    if (!kernel) return false;
  }
  p.fuzzy_kernel = kernel.get();
  RunPass(request, kSnowNoisePhase);
  if (kernel) {
    RunPass(request, kSnowRowBlurPhase);
    RunPass(request, kSnowColumnBlurPhase);
  }
  RunPass(request, kSnowAddPhase);
  p.fuzzy_kernel = nullptr;
  return true;
}

// The picture collapsing into a bright dot, B -> output, when "White dot"
// is not 1; otherwise B is converted into the output as it is.
void TVPlugIn::WhiteDotStep(Request* request, const Controls&) {
  if (params_.white_dot != 1) {
    RunPass(request, kWhiteDotPhase);
  } else {
    RunTransfer(request, tv::Transfer::kAbgrToImage, params_.b->Plane(), fx::PlaneOf(*params_.output));
  }
}

// ---- The aerial

namespace {

// An aerial coordinate as an offset from the middle, -1..1 across the
// picture.
double OffsetOf(double fraction) { return (fraction - 0.5) * 2; }
constexpr double kPerDegree = 0.002777777777777778;  // 1/360

// The aerial position of a notification: the point it carries, else the
// input's value at that time.
std::pair<double, double> PositionOf(Input* position, Parameter* value, double time) {
  if (value && value->Type() == PointType) {
    const auto* point = static_cast<const Point*>(value);
    return {point->X, point->Y};
  }
  const auto [x, y] = position->PointAt(time);
  return {x, y};
}
double AngleOf(Input* angle, Parameter* value, double time) {
  if (value && value->Type() == NumberType) return static_cast<const Number*>(value)->Value;
  return angle->NumberAt(time);
}

}  // namespace

// Moving the aerial off the middle strengthens the defects that are on:
// the right side brings ghosts, the left side wrap, up or down roll and
// edges. Each offset is held to -2..2 and squared keeping its sign.
void TVPlugIn::AerialMoved(fx::ValueSetter& set, Input*, Parameter* value) {
  const double time = set.Time();
  const auto [x, y] = PositionOf(AerialPosition, value, time);
  const auto squared = [](double p) {
    p = std::isnan(p) ? 0 : std::clamp(p, -2.0, 2.0);
    return p * std::abs(p);
  };
  const double px = squared(OffsetOf(x)), py = squared(OffsetOf(y));
  const double an = AerialAngle->NumberAt(time) * kPerDegree;
  const auto whole = [](double v) { return static_cast<double>(fx::TruncToInt(v)); };
  if (IsOn(HzHold, time)) {
    set.Set(HzScale1, std::abs(150 * px));
    set.Set(HzScale2, std::abs(150 * px) * 0.5);
    set.Set(HzShift, whole(px * 60 * 2.5));
  }
  if (IsOn(Ghosts, time) && px >= 0) set.Set(NumberOfGhosts, whole(4 * px - 2.5 * px));
  if (IsOn(HzWrap, time) && px <= 0) {
    set.Set(HzWrapCoarse, whole(-2.6 * px - (-1.7 * px)) + 1);
    set.Set(HzWrapFine, std::max(0.0, whole(-10 * px - 8)));
  }
  if (IsOn(VtRoll, time)) set.Set(VtRollOffset, std::abs(whole(200 * py)));
  if (IsOn(Edge, time) && py >= 0) {
    set.Set(EdgeWidth, 2.5 * py + 0.01);
    set.Set(EdgeDepth, 9.8 * py + 1);
  }
  if (IsOn(Snow, time)) {
    set.Set(SnowBrightness, std::abs(0.625 * py) + std::abs(0.625 * px));
    set.Set(SnowStyling, std::abs(1.25 * py) + std::abs(1.25 * px));
    set.Set(SnowDensity, std::min(1.0, std::abs(0.125 * px) + std::abs(0.125 * py) + an));
  }
}

// Turning the aerial retunes the snow's density alone; here each offset is
// held to 2 from above only and squared plainly.
void TVPlugIn::AerialTurned(fx::ValueSetter& set, Input*, Parameter* value) {
  const double time = set.Time();
  if (!IsOn(Snow, time)) return;
  const auto [x, y] = AerialPosition->PointAt(time);
  const auto squared = [](double p) {
    p = std::isnan(p) ? 0 : std::min(p, 2.0);
    return p * p;
  };
  const double px = squared(OffsetOf(x)), py = squared(OffsetOf(y));
  const double an = AngleOf(AerialAngle, value, time) * kPerDegree;
  set.Set(SnowDensity, std::min(1.0, 0.125 * px + 0.125 * py + an));
}

}  // namespace

FX_REGISTER_OPERATOR(TVPlugIn);
