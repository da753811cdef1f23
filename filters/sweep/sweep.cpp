// Sweep: a directional blur. Every output pixel is the coverage-weighted mean
// of the input along a straight stroke of Length x width pixels at Angle,
// starting at the pixel or centred on it.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "shared/line_kernel/line_kernel.h"

namespace {

// Process runs once per request and passes the settings to Render, which builds one set of taps
// and starts the bands; each band comes back through ProcessChunk to SweepRows with its index k.
class SweepPlugIn : public fx::FrameOperator {
 public:
  SweepPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    // A fraction of the picture's width: the default 0.05 makes a 96-pixel stroke on 1920 pixels.
    LengthInput = Slider  ("Length", "Leng").From(0).ShownTo(0.1).Default(0.05);
    AngleInput  = Dial    ("Angle",  "Angl").AngleHandle().Shown(0, 360).Default(0);
    CenterInput = CheckBox("Center", "Cent");
    ImageInput  = ImageIn ("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &SweepPlugIn::SweepRows); }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    const std::vector<fx::LineTap>* taps;
  };

  bool Render(Request* request, const Image& input, Image& output, float length, float angle, bool centred);
  void SweepRows(const RenderParams& p, long k);

  Input* LengthInput;
  Input* AngleInput;
  Input* CenterInput;
  Input* ImageInput;
  Output* OutputImage;
  // Set only while Render has bands running; it points at a local of Render.
  const RenderParams* Params = nullptr;
};

void SweepPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  // The checkbox value is truncated first, so 0.9 still counts as off.
  const bool completed = Render(request, *input, *output, fx::ToFloat(fx::NumberOf(request, LengthInput)),
                                fx::ToFloat(fx::NumberOf(request, AngleInput)), fx::TruncOf(request, CenterInput) >= 1);
  HandOver(request, OutputImage, output, completed);
}

// False when the taps could not be allocated; nothing is rendered then.
bool SweepPlugIn::Render(Request* request, const Image& input, Image& output, float length, float angle,
                         bool centred) {
  const int maxdim = std::max(input.Width, input.Height);
  // The stroke is measured against the width but handed over as a fraction of the longer side: on
  // a 20x40 picture, length 1 gives 20 pixels and so 0.5.
  const float stroke = static_cast<float>(input.Width) * length;
  fx::LineKernel kernel;
  try {
    kernel = fx::BuildLineKernel({stroke / static_cast<float>(maxdim), angle, maxdim, centred, input.Aspect});
  } catch (const std::bad_alloc&) {
    return false;
  }
  const RenderParams params{&input, &output, input.Width, input.Height, &kernel.taps};
  // ProcessChunk takes only a band index, so the bands find the picture and taps through this
  // pointer, which must be set before they start.
  Params = &params;
  SetUpBands(params.width, params.height);
  DoMultiProcess(request, ThreadCount);
  // params and the taps it points to end with this call, so the pointer must not outlive them.
  Params = nullptr;
  return true;
}

void SweepPlugIn::SweepRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  // The taps are shared read-only between bands; the callback lets the row loop notice an abort.
  fx::SweepRows(*p.taps, *p.input, *p.output, band.begin, band.end, [this] { return Aborted(); });
}

}  // namespace

FX_REGISTER_OPERATOR(SweepPlugIn);
