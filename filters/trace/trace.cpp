// Trace: the contours of an image at one level. A channel becomes 255 where
// the 2x2 cell of the pixel (own, right, below, below-right) has samples on
// both sides of the level, else 0.
#include <cstdint>

#include "frame/frame_operator.h"
#include "frame/registration.h"

namespace {

class TracePlugIn : public fx::FrameOperator {
 public:
  TracePlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    LevelInput  = Slider  ("Level",      "Leve").From(0).ShownTo(1).Default(0.5);
    OverInput   = CheckBox("Over image", "Over");
    ColourInput = Combo   ("Colour",     "Colo", {"RGB", "MONO"});
    ImageInput  = ImageIn ("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &TracePlugIn::TraceRows); }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    int colour_mode;  // 0 "RGB", otherwise "MONO"
    int over;
    int level;
  };

  void Render(Request* request, const RenderParams& params);
  void TraceRows(const RenderParams& p, long k);

  Input* LevelInput;
  Input* OverInput;
  Input* ColourInput;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

void TracePlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  const RenderParams params{input,
                            output,
                            input->Width,
                            input->Height,
                            fx::TruncOf(request, ColourInput),
                            fx::TruncOf(request, OverInput),
                            fx::TruncToInt(fx::NumberOf(request, LevelInput) * 255)};
  Render(request, params);
  HandOver(request, OutputImage, output);
}

void TracePlugIn::Render(Request* request, const RenderParams& params) {
  Params = &params;
  SetUpBands(params.width, params.height);
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
}

void TracePlugIn::TraceRows(const RenderParams& p, long k) {
  // 255 unless the four samples are all above the level (15) or none is (0).
  static constexpr std::uint8_t kTrace[16] = {0,   255, 255, 255, 255, 255, 255, 255,
                                              255, 255, 255, 255, 255, 255, 255, 0};
  const int level = p.level;
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    // The last row pairs with the row above it, the last column with the
    // column to its left; a single row or column pairs with itself.
    const int below_y = y + 1 < p.height ? y + 1 : (y > 0 ? y - 1 : y);
    const std::uint8_t* row = p.input->Rows[y];
    const std::uint8_t* below_row = p.input->Rows[below_y];
    std::uint8_t* out = p.output->Rows[y];
    for (int x = 0; x < p.width; ++x) {
      const int right_x = x + 1 < p.width ? x + 1 : (x > 0 ? x - 1 : x);
      const std::uint8_t* own = row + 4 * x;
      const std::uint8_t* right = row + 4 * right_x;
      const std::uint8_t* below = below_row + 4 * x;
      const std::uint8_t* below_right = below_row + 4 * right_x;
      std::uint8_t traced[3];
      for (int c = 0; c < 3; ++c) {
        const int index = 8 * (level < own[c]) + 4 * (level < right[c]) + 2 * (level < below_right[c]) +
                          (level < below[c]);
        traced[c] = kTrace[index];
      }
      if (p.colour_mode != 0 && (traced[0] | traced[1] | traced[2]) != 0) traced[0] = traced[1] = traced[2] = 255;
      std::uint8_t* o = out + 4 * x;
      for (int c = 0; c < 3; ++c) o[c] = p.over && traced[c] == 0 ? own[c] : traced[c];
      o[kAlpha] = p.over ? own[kAlpha] : 0;
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(TracePlugIn);
