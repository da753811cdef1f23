// Vortex: the picture swirled about a centre, the turn growing with the
// distance ("Swirl out") or strongest at the centre and fading outward
// ("Swirl in"), and scaled and turned about it. A map pass (SwirlMap) gives
// every output pixel its source position; the input is resampled through
// it. Nothing is kept between renders.
#include <tuple>

#include "frame/frame_operator.h"
#include "frame/notify.h"
#include "frame/registration.h"
#include "light/vortex/swirl_map.h"
#include "shared/map_warp/map_warp.h"

namespace {

class VortexPlugIn final : public fx::MapWarpOperator<fx::SwirlMap> {
 public:
  VortexPlugIn(Registry* registry, CArchive* archive, TagList* tags) : MapWarpOperator(registry, archive, tags) {
    Scale       = Slider  ("Scale factor",     "Scal").From(0.001).ShownTo(10).Default(1);
    Swirl       = Slider  ("Swirl",            "Swir").From(-100).ShownTo(100).Default(0);
    Centre      = PointIn ("Centre",           "Cent", CrossHairControl).Default(0.5, 0.4);
    Rotate      = Dial    ("Rotate",           "Rota").AngleHandle().AttachedTo(Centre).Shown(-360, 360).Default(0);
    Explicit    = PointIn ("Explicit centre",  "ECen", CrossHairControl).Default(0.5, 0.6);
    Type        = Combo   ("",                 "STyp", {"Swirl out", "Swirl in"});
    Edge        = Combo   ("",                 "ETyp", {"Duplicate edges", "Black edges", "Wrap edges"});
    Order       = Combo   ("",                 "SOrd", {"Scale + swirl", "Swirl + scale"});
    Position    = Combo   ("",                 "PosT", {"Centred vortex", "Travelling vortex", "Explicit"});
    Maximum     = Slider  ("In swirl maximum", "SMax").From(0.01).ShownTo(1000).Default(10);
    ResetButton = Button  ("Reset Vortex",     "Rese");
    InputImage  = ImageIn ("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
  }

  void NotifyChanged(Input* input, Parameter* value, double time) override {
    fx::React(*this, kReactions, input, value, time);
  }

 private:
  fx::SwirlMap ReadMap(Request* request, const Image& input) override {
    // The position and order combos round, the type and edge combos truncate.
    const auto rounded = [request](Input* in) { return fx::TruncToInt(fx::NumberOf(request, in) + 0.5); };
    fx::VortexControls c;
    c.scale = fx::NumberOf(request, Scale);
    c.swirl = fx::NumberOf(request, Swirl);
    std::tie(c.centre_x, c.centre_y) = fx::PointOf(request, Centre);
    c.rotate = fx::NumberOf(request, Rotate);
    std::tie(c.explicit_x, c.explicit_y) = fx::PointOf(request, Explicit);
    c.type = fx::TruncOf(request, Type);
    c.edge = fx::TruncOf(request, Edge);
    c.order = rounded(Order);
    c.position = rounded(Position);
    c.maximum = fx::NumberOf(request, Maximum);
    return fx::MakeSwirlMap(c, input);
  }

  Input* Scale;
  Input* Swirl;
  Input* Centre;
  Input* Rotate;
  Input* Explicit;
  Input* Type;
  Input* Edge;
  Input* Order;
  Input* Position;
  Input* Maximum;
  Input* ResetButton;

  // Every input but the button and the image, at its default, in panel order.
  static constexpr fx::Set<VortexPlugIn> kReset[] = {
      fx::Value(&VortexPlugIn::Scale, 1),
      fx::Value(&VortexPlugIn::Swirl, 0),
      fx::PointValue(&VortexPlugIn::Centre, 0.5, 0.4),
      fx::Value(&VortexPlugIn::Rotate, 0),
      fx::PointValue(&VortexPlugIn::Explicit, 0.5, 0.6),
      fx::Value(&VortexPlugIn::Type, 0),
      fx::Value(&VortexPlugIn::Edge, 0),
      fx::Value(&VortexPlugIn::Order, 0),
      fx::Value(&VortexPlugIn::Position, 0),
      fx::Value(&VortexPlugIn::Maximum, 10)};
  // The button is the only input that notifies; any notification resets.
  static constexpr fx::Reaction<VortexPlugIn> kReactions[] = {{.undo_label = "Reset Vortex", .values = kReset}};
};

}  // namespace

FX_REGISTER_OPERATOR(VortexPlugIn);
