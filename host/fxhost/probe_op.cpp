// A plug-in for the host's tests, not one of the operators: its picture is
// its input with the values it was given written into the first two pixels,
// and it has the inputs Trace lacks: a point, a preset combo that sets
// another input, a button, an optional second image.
#include <cmath>
#include <cstring>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "host/document.h"
#include "host/registry.h"

namespace {

std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(v, 0), 255))); }

class ProbePlugIn : public fx::FrameOperator {
 public:
  ProbePlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    LevelInput  = Slider  ("Level",  "Leve").Allowed(0, 1).Default(0.5);
    CentreInput = PointIn ("Centre", "Cent", CrossHairControl).Default(0.5, 0.5);
    PresetInput = Combo   ("Preset", "Pres", {"NO CHANGE", "Quarter", "Half"}).Notify().With(Tag10030001(0));
    ResetInput  = Button  ("Reset",  "Rset");
    ImageInput  = ImageIn ("Input");
    ExtraInput  = ImageIn ("Extra (optional)").Optional();
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
  }

  // A preset entry n sets Level to n / 4; a press of Reset is counted.
  void NotifyChanged(Input* input, Parameter* value, double time) override {
    if (Document && Document->DocumentBusy) return;
    if (input == PresetInput) {
      if (const int entry = fx::TruncToInt(static_cast<Number*>(value)->Value); entry > 0) {
        auto* level = new Number(0.25 * entry);
        LevelInput->SetValueAt(level, time, 1);
        level->Recycle();
      }
    } else if (input == ResetInput) {
      ++Presses;
    }
    Operator::NotifyChanged(input, value, time);
  }

  // Pixel (0, 0): Level, Centre x and y, each times 200, and the presses;
  // pixel (1, 0): the extra image connected, the aspect times 10, the time.
  void Process(Request* request) override {
    Image* input = fx::ImageOf(request, ImageInput);
    Image* output = NewImage(request, input);
    std::memcpy(output->Bytes(), input->Bytes(), input->ByteCount());
    const auto [x, y] = fx::PointOf(request, CentreInput);
    std::uint8_t* p = output->Pixel(0, 0);
    p[kRed] = Byte(200 * fx::NumberOf(request, LevelInput));
    p[kGreen] = Byte(200 * x);
    p[kBlue] = Byte(200 * y);
    p[kAlpha] = Byte(Presses);
    if (input->Width > 1) {
      std::uint8_t* q = output->Pixel(1, 0);
      q[kRed] = fx::ImageOf(request, ExtraInput) != nullptr;
      q[kGreen] = Byte(10 * input->Aspect);
      q[kBlue] = Byte(request->GetInputTime(ImageInput, 0));
      q[kAlpha] = 255;
    }
    HandOver(request, OutputImage, output);
  }

 private:
  Input* LevelInput;
  Input* CentreInput;
  Input* PresetInput;
  Input* ResetInput;
  Input* ImageInput;
  Input* ExtraInput;
  Output* OutputImage;
  int Presses = 0;
};

const Registry ProbeEntry(&ClassRegistry, "ProbePlugIn",
                          {RegFactory(&fx::CreateOperator<ProbePlugIn>), RegClassId(0x80010001), RegName("Probe"),
                           RegShortName("Prb"), RegCategory("Tests"), RegDescription("Shows the values it is given"),
                           RegOrderCode(0x01019901)});

}  // namespace
