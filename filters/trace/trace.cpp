// Trace: the contours of an image at one level. A channel becomes 255 where
// the 2x2 cell of the pixel (own, right, below, below-right) has samples on
// both sides of the level, else 0.
#include <cstdint>
#include <cstring>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "shared/cpu/cpu_features.h"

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

// Byte and word lanes of 16 and 32 bytes.
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint32_t Words16 __attribute__((vector_size(16)));
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));
typedef std::uint32_t Words32 __attribute__((vector_size(32)));

// Pixels [0, end) of a row whose right neighbours all lie inside it (end <
// width), a vector at a time, as the scalar loop computes them: each byte
// lane a channel, 0xFF where the byte is above the level.
template <class Bytes, class Words>
[[gnu::always_inline]] inline int TraceLanes(const std::uint8_t* row, const std::uint8_t* below_row, std::uint8_t* out,
                                             int end, int level, bool mono, bool over) {
  constexpr int N = sizeof(Bytes);
  constexpr int kPixels = N / 4;
  const bool flat = level < 0 || level > 254;  // all samples on one side: nothing traced
  Bytes lv;
  std::memset(&lv, flat ? 0 : level, N);
  Words colours;
  for (int i = 0; i < kPixels; ++i) colours[i] = 0x00FFFFFFu;
  int x = 0;
  for (; x + kPixels <= end; x += kPixels) {
    Bytes own, right, below, below_right;
    std::memcpy(&own, row + 4 * x, N);
    std::memcpy(&right, row + 4 * x + 4, N);
    std::memcpy(&below, below_row + 4 * x, N);
    std::memcpy(&below_right, below_row + 4 * x + 4, N);
    Words traced = Words{};
    if (!flat) {
      const Bytes a = reinterpret_cast<Bytes>(own > lv);
      const Bytes mixed = (a ^ reinterpret_cast<Bytes>(right > lv)) | (a ^ reinterpret_cast<Bytes>(below > lv)) |
                          (a ^ reinterpret_cast<Bytes>(below_right > lv));
      traced = reinterpret_cast<Words>(mixed) & colours;
      if (mono) traced = reinterpret_cast<Words>(traced != 0) & colours;
    }
    // Over the image a traced channel is 255 and the others keep the input's
    // byte, alpha included; else alpha is 0.
    if (over) traced |= reinterpret_cast<Words>(own);
    std::memcpy(out + 4 * x, &traced, N);
  }
  return x;
}

int TraceBaseline(const std::uint8_t* row, const std::uint8_t* below_row, std::uint8_t* out, int end, int level,
                  bool mono, bool over) {
  return TraceLanes<Bytes16, Words16>(row, below_row, out, end, level, mono, over);
}

#ifdef __x86_64__
[[gnu::target("avx2")]] int TraceAvx2(const std::uint8_t* row, const std::uint8_t* below_row, std::uint8_t* out,
                                      int end, int level, bool mono, bool over) {
  return TraceLanes<Bytes32, Words32>(row, below_row, out, end, level, mono, over);
}
#endif

void TracePlugIn::TraceRows(const RenderParams& p, long k) {
  // 255 unless the four samples are all above the level (15) or none is (0).
  static constexpr std::uint8_t kTrace[16] = {0,   255, 255, 255, 255, 255, 255, 255,
                                              255, 255, 255, 255, 255, 255, 255, 0};
  const int level = p.level;
  const fx::Band band = BandRows(k);
  auto* lanes = &TraceBaseline;
#ifdef __x86_64__
  if (fx::HasAvx2()) lanes = &TraceAvx2;
#endif
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    // The last row pairs with the row above it, the last column with the
    // column to its left; a single row or column pairs with itself.
    const int below_y = y + 1 < p.height ? y + 1 : (y > 0 ? y - 1 : y);
    const std::uint8_t* row = p.input->Rows[y];
    const std::uint8_t* below_row = p.input->Rows[below_y];
    std::uint8_t* out = p.output->Rows[y];
    int x = lanes(row, below_row, out, p.width - 1, level, p.colour_mode != 0, p.over != 0);
    for (; x < p.width; ++x) {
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
