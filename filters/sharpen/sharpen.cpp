// Sharpen: an unsharp mask. Each byte is pushed away from a blur of itself,
// out = p + Power x (p - blur), the blur being the window of integer weights
// of MakeSharpenKernel over the pixel's neighbourhood divided by the whole
// window's sum. Taps outside the image are dropped without reducing the
// divisor, so the blur darkens towards the borders and the sharpened border
// pixels come out brighter: that is the operator's look.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "filters/sharpen/sharpen_kernel.h"
#include "frame/frame_operator.h"
#include "frame/registration.h"

namespace {

class SharpenPlugIn : public fx::FrameOperator {
 public:
  SharpenPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    RadiusInput = Slider ("Radius", "Radi").From(0.001).ShownTo(0.03).Default(0.004);
    PowerInput  = Slider ("Power",  "Powe").From(0).ShownTo(10).Default(0.5);
    ImageInput  = ImageIn("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override { RunBand(Params, k, &SharpenPlugIn::SharpenRows); }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    const fx::SharpenKernel* kernel;
    float power;
  };

  bool Render(Request* request, const Image& input, Image& output, float radius, float power);
  void SharpenRows(const RenderParams& p, long k);
  template <class Sum>
  void SharpenBand(const RenderParams& p, fx::WindowSums& window, fx::Band band);

  Input* RadiusInput;
  Input* PowerInput;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
  std::atomic<bool> BandFailed{false};  // a band could not allocate its rows
};

void SharpenPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  const float power = fx::ToFloat(fx::NumberOf(request, PowerInput));
  const bool completed = Render(request, *input, *output, fx::ToFloat(fx::NumberOf(request, RadiusInput)),
                                std::isnan(power) ? 0.0f : power);
  HandOver(request, OutputImage, output, completed);
}

// False when the kernel or a band's rows could not be allocated; nothing is
// handed over then.
bool SharpenPlugIn::Render(Request* request, const Image& input, Image& output, float radius, float power) {
  const float pixels = radius * static_cast<float>(input.Width);
  // A radius beyond the image only spreads the weights: capped at its size.
  const int r = std::min(pixels > 1 ? fx::TruncToInt(pixels) : 1, std::max(input.Width, input.Height));
  fx::SharpenKernel kernel;
  try {
    kernel = fx::MakeSharpenKernel(r);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const RenderParams params{&input, &output, input.Width, input.Height, &kernel, power};
  Params = &params;
  BandFailed.store(false, std::memory_order_relaxed);
  SetUpBands(params.width, params.height);
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
  return !BandFailed.load(std::memory_order_relaxed);
}

void SharpenPlugIn::SharpenRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  if (band.begin == band.end) return;
  std::optional<fx::WindowSums> window;
  try {
    window.emplace(*p.kernel, *p.input);
  } catch (const std::bad_alloc&) {
    BandFailed.store(true, std::memory_order_relaxed);
    return;
  }
  // 32-bit sums while they cannot overflow (radii up to 157 pixels).
  if (window->Wide()) {
    SharpenBand<std::int64_t>(p, *window, band);
  } else {
    SharpenBand<std::int32_t>(p, *window, band);
  }
}

template <class Sum>
void SharpenPlugIn::SharpenBand(const RenderParams& p, fx::WindowSums& window, fx::Band band) {
  const std::size_t bytes = 4 * static_cast<std::size_t>(p.width);
  std::vector<Sum> sums;
  try {
    sums.resize(bytes);
  } catch (const std::bad_alloc&) {
    BandFailed.store(true, std::memory_order_relaxed);
    return;
  }
  const Sum divisor = static_cast<Sum>(p.kernel->sum);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted() || !window.Row(y, sums.data(), AbortFlag)) return;
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.output->Rows[y];
    for (std::size_t i = 0; i < bytes; ++i) {
      const int v = in[i];
      const int blur = static_cast<int>(sums[i] / divisor);
      // Power x (p - blur) + p in float; the half is added in double.
      const double sharpened =
          static_cast<double>(p.power * static_cast<float>(v - blur) + static_cast<float>(v)) + 0.5;
      out[i] = sharpened >= 255 ? 255 : sharpened > 0 ? static_cast<std::uint8_t>(sharpened) : 0;
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(SharpenPlugIn);
