// Bleb: the picture bulged out in up to seven directions about a centre,
// like blisters on a round shape, and scaled and turned about it. A map pass
// (LobeMap) gives every output pixel its source position; the input is
// resampled through it. Nothing is kept between renders.
#include <tuple>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "light/bleb/lobe_map.h"
#include "shared/map_warp/map_warp.h"

namespace {

// Declares the panel and, through ReadMap, turns its values into the LobeMap that the base class
// resamples the input with. The map enlarges the offset from Centre by Scale times a factor e,
// which is 1 plus what each lobe adds in the pixel's direction. The constants at the end serve
// both the reading and the reset, so a new input has to be added there as well as in the
// constructor.
class BlebPlugIn final : public fx::MapWarpOperator<fx::LobeMap> {
 public:
  BlebPlugIn(Registry* registry, CArchive* archive, TagList* tags) : MapWarpOperator(registry, archive, tags) {
    // Declaration order is panel order, and Centre has to come first: the circle of Scale and the
    // handles of the angles attach to the pointer assigned here.
    Centre      = PointIn ("Center",       "Cent", CrossHairControl).Default(0.5, 0.5);
    // From is a hard lower limit, ShownTo only the slider's end, so larger values can arrive.
    // MakeLobeMap repeats the 0.001 limit because the map divides by the scale: 2 samples half as
    // far from the centre and so enlarges twice.
    Scale       = Slider  ("Scale radius", "Scal").From(0.001).ShownTo(10).Default(1).Circle(Centre);
    Rotate      = Slider  ("Rotate",       "Rota").From(-360).ShownTo(360).Default(0);
    // The position in the list is the stored value and becomes the map's fill mode, so the entries
    // can't be reordered. The label is empty.
    Edge        = Combo   ("",             "Edge", {"Duplicate edges", "Black edges", "Wrap edges"});
    // The most a lobe adds to e, along its own direction: 1 gives e = 2, twice the size there. At
    // -0.99 a single lobe still leaves e at 0.01; overlapping ones can go below zero, and Row then
    // holds e at 0.001. MakeLobeMap drops a lobe within 0.001 of zero, so at the defaults no lobe
    // acts.
    Amplitude1  = Slider  ("Amplitude 1",  "Amp1").From(-0.99).ShownTo(10).Default(0);
    Amplitude2  = Slider  ("Amplitude 2",  "Amp2").From(-0.99).ShownTo(10).Default(0);
    Amplitude3  = Slider  ("Amplitude 3",  "Amp3").From(-0.99).ShownTo(10).Default(0);
    Amplitude4  = Slider  ("Amplitude 4",  "Amp4").From(-0.99).ShownTo(10).Default(0);
    Amplitude5  = Slider  ("Amplitude 5",  "Amp5").From(-0.99).ShownTo(10).Default(0);
    Amplitude6  = Slider  ("Amplitude 6",  "Amp6").From(-0.99).ShownTo(10).Default(0);
    Amplitude7  = Slider  ("Amplitude 7",  "Amp7").From(-0.99).ShownTo(10).Default(0);
    // Degrees, with +90 pointing up. The defaults spread the lobes a seventh of a turn apart,
    // written within -180 to 180: the fifth is 4 * 51.43 - 360 = -154.3.
    Angle1      = Dial    ("Angle 1",      "Ang1").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(0);
    Angle2      = Dial    ("Angle 2",      "Ang2").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(51.4);
    Angle3      = Dial    ("Angle 3",      "Ang3").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(102.8);
    Angle4      = Dial    ("Angle 4",      "Ang4").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(154.3);
    Angle5      = Dial    ("Angle 5",      "Ang5").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(-154.3);
    Angle6      = Dial    ("Angle 6",      "Ang6").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(-102.9);
    Angle7      = Dial    ("Angle 7",      "Ang7").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(-51.4);
    // The exponent on the cosine of the angle between pixel and lobe; higher is narrower. At 60
    // degrees off, 4 gives 0.5^4 = 0.0625 of the amplitude.
    Sharp1      = Slider  ("Sharp 1",      "Sha1").From(1).ShownTo(500).Default(4);
    Sharp2      = Slider  ("Sharp 2",      "Sha2").From(1).ShownTo(500).Default(4);
    Sharp3      = Slider  ("Sharp 3",      "Sha3").From(1).ShownTo(500).Default(4);
    Sharp4      = Slider  ("Sharp 4",      "Sha4").From(1).ShownTo(500).Default(4);
    Sharp5      = Slider  ("Sharp 5",      "Sha5").From(1).ShownTo(500).Default(4);
    Sharp6      = Slider  ("Sharp 6",      "Sha6").From(1).ShownTo(500).Default(4);
    Sharp7      = Slider  ("Sharp 7",      "Sha7").From(1).ShownTo(500).Default(4);
    ResetButton = Button  ("Reset Bleb",   "Rese");
    InputImage  = ImageIn ("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
  }

  // Sets all of kReset at the given time as one undo step.
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  // Passes the values on as they are; MakeLobeMap applies the lower limits, since a flow can hold
  // values beyond the sliders.
  fx::LobeMap ReadMap(Request* request, const Image& input) override {
    fx::BlebControls c;
    std::tie(c.centre_x, c.centre_y) = fx::PointOf(request, Centre);
    c.scale = fx::NumberOf(request, Scale);
    c.rotate = fx::NumberOf(request, Rotate);
    c.edge = fx::TruncOf(request, Edge);
    // Index k is lobe k + 1 on the panel, and must mean the same lobe in all three tables.
    for (int k = 0; k < fx::kLobes; ++k) {
      c.amplitude[k] = fx::NumberOf(request, this->*kAmplitudes[k]);
      c.angle[k] = fx::NumberOf(request, this->*kAngles[k]);
      c.sharp[k] = fx::NumberOf(request, this->*kSharps[k]);
    }
    return fx::MakeLobeMap(c, input);
  }

  Input* Centre;
  Input* Scale;
  Input* Rotate;
  Input* Edge;
  Input* Amplitude1;
  Input* Amplitude2;
  Input* Amplitude3;
  Input* Amplitude4;
  Input* Amplitude5;
  Input* Amplitude6;
  Input* Amplitude7;
  Input* Angle1;
  Input* Angle2;
  Input* Angle3;
  Input* Angle4;
  Input* Angle5;
  Input* Angle6;
  Input* Angle7;
  Input* Sharp1;
  Input* Sharp2;
  Input* Sharp3;
  Input* Sharp4;
  Input* Sharp5;
  Input* Sharp6;
  Input* Sharp7;
  Input* ResetButton;

  using Member = Input* BlebPlugIn::*;
  // Member pointers, so that one constant table serves every instance. A list shorter than kLobes
  // would still compile, with null entries at its end that ReadMap would then follow.
  static constexpr Member kAmplitudes[fx::kLobes] = {
      &BlebPlugIn::Amplitude1, &BlebPlugIn::Amplitude2, &BlebPlugIn::Amplitude3, &BlebPlugIn::Amplitude4,
      &BlebPlugIn::Amplitude5, &BlebPlugIn::Amplitude6, &BlebPlugIn::Amplitude7};
  static constexpr Member kAngles[fx::kLobes] = {&BlebPlugIn::Angle1, &BlebPlugIn::Angle2, &BlebPlugIn::Angle3,
                                                 &BlebPlugIn::Angle4, &BlebPlugIn::Angle5, &BlebPlugIn::Angle6,
                                                 &BlebPlugIn::Angle7};
  static constexpr Member kSharps[fx::kLobes] = {&BlebPlugIn::Sharp1, &BlebPlugIn::Sharp2, &BlebPlugIn::Sharp3,
                                                 &BlebPlugIn::Sharp4, &BlebPlugIn::Sharp5, &BlebPlugIn::Sharp6,
                                                 &BlebPlugIn::Sharp7};

  // Every input but the button and the image, at its default, in panel order.
  static constexpr fx::Set<BlebPlugIn> kReset[] = {
      fx::PointValue(&BlebPlugIn::Centre, 0.5, 0.5),
      fx::Value(&BlebPlugIn::Scale, 1),
      fx::Value(&BlebPlugIn::Rotate, 0),
      fx::Value(&BlebPlugIn::Edge, 0),
      fx::Value(&BlebPlugIn::Amplitude1, 0),
      fx::Value(&BlebPlugIn::Amplitude2, 0),
      fx::Value(&BlebPlugIn::Amplitude3, 0),
      fx::Value(&BlebPlugIn::Amplitude4, 0),
      fx::Value(&BlebPlugIn::Amplitude5, 0),
      fx::Value(&BlebPlugIn::Amplitude6, 0),
      fx::Value(&BlebPlugIn::Amplitude7, 0),
      fx::Value(&BlebPlugIn::Angle1, 0),
      fx::Value(&BlebPlugIn::Angle2, 51.4),
      fx::Value(&BlebPlugIn::Angle3, 102.8),
      fx::Value(&BlebPlugIn::Angle4, 154.3),
      fx::Value(&BlebPlugIn::Angle5, -154.3),
      fx::Value(&BlebPlugIn::Angle6, -102.9),
      fx::Value(&BlebPlugIn::Angle7, -51.4),
      fx::Value(&BlebPlugIn::Sharp1, 4),
      fx::Value(&BlebPlugIn::Sharp2, 4),
      fx::Value(&BlebPlugIn::Sharp3, 4),
      fx::Value(&BlebPlugIn::Sharp4, 4),
      fx::Value(&BlebPlugIn::Sharp5, 4),
      fx::Value(&BlebPlugIn::Sharp6, 4),
      fx::Value(&BlebPlugIn::Sharp7, 4)};
  // The button is the only input that notifies; any notification resets.
  static constexpr fx::Reaction<BlebPlugIn> kReactions[] = {{.undo_label = "Reset Bleb", .values = kReset}};
};

}  // namespace

// The tests and the benchmark find the operator by this class name, so renaming the class means
// changing them too.
FX_REGISTER_OPERATOR(BlebPlugIn);
