// What the pool, ripple and glass operators share beyond the refraction
// renderer: the lit-surface controls of their panels (light colour,
// brightness, position and height, glossiness, contrast, chromatic
// aberration, image fill), a Process that reads them into the shared fields
// of the parameter block and renders, and the half-sine table of the wave
// surfaces.
//
// An operator, in outline:
//
//   class RipplePlugIn final : public fx::LitSurfaceOperator<RippleParams> {
//     RipplePlugIn(...) : LitSurfaceOperator(...) {
//       ...its own controls...
//       LightRed      = Colour ("Red", "Redd", 1, 0, "Light color").Allowed(0, 1).Default(1);
//       ...the other lit-surface controls, in panel order...
//       InputImage    = ImageIn("Input");
//       SecondImage   = ImageIn("Matte(optional)").Optional();
//       OutputImage   = ImageOut("Output");
//       EndConstruction(archive);
//     }
//     void BuildParams(Request*, RippleParams&, const Image* second) override;  // its own fields
//     void HeightRow(...) const override;
//   };
#pragma once

#include <array>

#include "frame/frame_operator.h"
#include "frame/size_check.h"
#include "host/object.h"
#include "shared/mismatch/size_mismatch.h"
#include "shared/refraction/refraction.h"

namespace fx {

// trunc(v + 0.5) of an input's value: combos, check boxes and counts.
int RoundedOf(Request* request, Input* input);
// The "Image fill option" rounded and held to its three entries.
int FillModeOf(Request* request, Input* input);

// The lit-surface controls of one request.
struct LightInputs {
  Input* red;
  Input* green;
  Input* blue;
  Input* brightness;  // "Light brightness": the highlight multiplier x 100
  Input* position;    // "Light position", fractions of the image
  Input* z;           // "3D light Z position", in image widths
  Input* gloss;
  Input* contrast;    // x 100
  Input* chroma;      // "Chromatic aberration", in 0.04 steps of depth
};

// The light, highlight, contrast and aberration fields of p from the
// controls, for a source of width x height: the light at the point x W,
// point y x H and z x W; the highlight multiplier brightness x 0.01 as a
// float; contrast x 0.01; chroma x 0.04.
void ReadLight(Request* request, const LightInputs& in, int width, int height, RefractionParams& p);

template <class Params>
class LitSurfaceOperator : public RefractionOperator<Params> {
 public:
  // The input and the second image; the size-mismatch picture when the
  // second image is connected with another size (or, when it is required,
  // missing); else the block is filled and rendered. Handed over unless
  // aborted.
  void Process(Request* request) override {
    Image* input = ImageOf(request, InputImage);
    if (!input) return;
    const Image* second = ImageOf(request, SecondImage);
    Image* output = NewImage(request, input);
    if (!second && !SecondImage->IsOptional()) {
      SizeMismatchPicture(*output);
      return this->HandOver(request, OutputImage, output);
    }
    if (ShowSizeMismatch(*output, *input, {second})) return this->HandOver(request, OutputImage, output);
    Params params;
    params.source = input;
    params.output = output;
    ReadLight(request, Light(), input->Width, input->Height, params);
    BuildParams(request, params, second);
    const RefractionOutcome outcome = this->Render(request, params);
    this->HandOver(request, OutputImage, output, outcome != RefractionOutcome::kStopped);
  }

 protected:
  using RefractionOperator<Params>::RefractionOperator;

  // The operator's own fields of the block (and the matte, the fill mode
  // and the index); source, output and the light are set. `second` is the
  // second image, of the input's size, or null.
  virtual void BuildParams(Request* request, Params& p, const Image* second) = 0;

  Input* LightRed = nullptr;
  Input* LightGreen = nullptr;
  Input* LightBlue = nullptr;
  Input* LightBrightness = nullptr;
  Input* LightPosition = nullptr;
  Input* LightZ = nullptr;
  Input* Glossiness = nullptr;
  Input* Contrast = nullptr;
  Input* ChromaticAberration = nullptr;
  Input* FillOption = nullptr;
  Input* InputImage = nullptr;
  Input* SecondImage = nullptr;  // the matte, or the glass's control image
  Output* OutputImage = nullptr;

 private:
  LightInputs Light() const {
    return {LightRed, LightGreen, LightBlue, LightBrightness, LightPosition, LightZ, Glossiness, Contrast,
            ChromaticAberration};
  }
};

// One period of 0.5 sin in 1024 steps: entry i is 0.5 sin(i x step), the
// step 2 pi / 1024 held as a float.
using HalfSineTable = std::array<float, 1024>;
void FillHalfSineTable(HalfSineTable& table);

}  // namespace fx
