// Sharpen: an unsharp mask. Each byte is pushed away from a blur of itself,
// out = p + Power x (p - blur), the blur being the window of integer weights
// of MakeSharpenKernel over the pixel's neighbourhood divided by the whole
// window's sum. Taps outside the image are dropped without reducing the
// divisor, so the blur darkens towards the borders and the sharpened border
// pixels come out brighter: that is the operator's look.
//
// The window sums are exact integers by either of two ways, whichever costs
// less for the radius: directly, tap by tap over each band's rows, or
// through the number-theoretic transform of sharpen_transform.h, in passes
// over rows and columns whose cost does not grow with the radius.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "filters/sharpen/sharpen_kernel.h"
#include "filters/sharpen/sharpen_transform.h"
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
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &SharpenPlugIn::SharpenRows, &SharpenPlugIn::KernelRows, &SharpenPlugIn::KernelColumns,
                  &SharpenPlugIn::ChannelRows, &SharpenPlugIn::ChannelColumns, &SharpenPlugIn::SharpenChannelRows);
  }

 private:
  // The passes: the direct sums; or the transform's, the last three once per
  // channel.
  enum Pass { kDirect = 1, kKernelRows, kKernelColumns, kChannelRows, kChannelColumns, kSharpenChannel };

  struct RenderParams {
    const Image* input;
    Image* output;
    int width;
    int height;
    const fx::SharpenKernel* kernel;  // direct
    std::int64_t sum;                 // D
    float power;
    fx::SharpenTransform* transform;  // the transform's
    int channel;
  };

  bool Render(Request* request, const Image& input, Image& output, float radius, float power);
  bool RenderDirect(Request* request, RenderParams& p, int r);
  bool RenderTransform(Request* request, RenderParams& p, int r);
  void SharpenRows(const RenderParams& p, long k);
  template <class Sum>
  void SharpenBand(const RenderParams& p, fx::WindowSums& window, fx::Band band);
  // The transform's passes, each over bands of its own items.
  void KernelRows(const RenderParams& p, long k);
  void KernelColumns(const RenderParams& p, long k);
  void ChannelRows(const RenderParams& p, long k);
  void ChannelColumns(const RenderParams& p, long k);
  void SharpenChannelRows(const RenderParams& p, long k);
  // Scratch of the band's own for a transform pass; null, with BandFailed
  // raised, when memory runs out.
  std::unique_ptr<std::uint64_t[]> Scratch(const RenderParams& p);
  template <class Item>
  void ScratchBand(const RenderParams& p, long k, int count, Item item);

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

// False when the kernel, the transform's planes or a band's rows could not
// be allocated; nothing is handed over then.
bool SharpenPlugIn::Render(Request* request, const Image& input, Image& output, float radius, float power) {
  const float pixels = radius * static_cast<float>(input.Width);
  // A radius beyond the image only spreads the weights: capped at its size.
  const int r = std::min(pixels > 1 ? fx::TruncToInt(pixels) : 1, std::max(input.Width, input.Height));
  RenderParams params{&input, &output, input.Width, input.Height, nullptr, 0, power, nullptr, 0};
  BandFailed.store(false, std::memory_order_relaxed);
  SetUpBands(params.width, params.height);
  const bool done = fx::PreferSharpenTransform(r, input.Width, input.Height) ? RenderTransform(request, params, r)
                                                                               : RenderDirect(request, params, r);
  Params = nullptr;
  return done && !BandFailed.load(std::memory_order_relaxed);
}

bool SharpenPlugIn::RenderDirect(Request* request, RenderParams& p, int r) {
  fx::SharpenKernel kernel;
  try {
    kernel = fx::MakeSharpenKernel(r);
  } catch (const std::bad_alloc&) {
    return false;
  }
  p.kernel = &kernel;
  p.sum = kernel.sum;
  Params = &p;
  Phase = kDirect;
  DoMultiProcess(request, ThreadCount);
  Params = nullptr;
  return true;
}

bool SharpenPlugIn::RenderTransform(Request* request, RenderParams& p, int r) {
  fx::SharpenTransform transform;
  if (!transform.Plan(r, p.width, p.height)) return false;
  p.transform = &transform;
  p.sum = fx::SharpenWeightSum(r);
  Params = &p;
  const auto pass = [&](Pass phase) {
    Phase = phase;
    DoMultiProcess(request, ThreadCount);
    return !BandFailed.load(std::memory_order_relaxed) && AbortFlag.load(std::memory_order_relaxed) == 0;
  };
  bool done = pass(kKernelRows) && pass(kKernelColumns) && transform.StartChannels();
  for (int c = 0; c < 4 && done; ++c) {
    p.channel = c;
    done = pass(kChannelRows) && pass(kChannelColumns) && pass(kSharpenChannel);
  }
  Params = nullptr;
  return done;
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

std::unique_ptr<std::uint64_t[]> SharpenPlugIn::Scratch(const RenderParams& p) {
  std::unique_ptr<std::uint64_t[]> scratch(new (std::nothrow) std::uint64_t[p.transform->ScratchSize()]);
  if (!scratch) BandFailed.store(true, std::memory_order_relaxed);
  return scratch;
}

// Items 0 .. count - 1 of a transform pass spread over the bands, each band
// with scratch of its own; item(i, scratch) does item i.
template <class Item>
void SharpenPlugIn::ScratchBand(const RenderParams& p, long k, int count, Item item) {
  const fx::Band band = fx::BandOf(k, ThreadCount, count);
  if (band.begin == band.end) return;
  const auto scratch = Scratch(p);
  for (int i = band.begin; i < band.end && scratch; ++i) {
    if (Aborted()) return;
    item(i, scratch.get());
  }
}

void SharpenPlugIn::KernelRows(const RenderParams& p, long k) {
  ScratchBand(p, k, p.transform->KernelRowCount(), [&](int i, std::uint64_t* s) { p.transform->KernelRow(i, s); });
}

void SharpenPlugIn::KernelColumns(const RenderParams& p, long k) {
  ScratchBand(p, k, p.transform->KernelColumnCount(),
              [&](int u, std::uint64_t* s) { p.transform->KernelColumn(u, s); });
}

void SharpenPlugIn::ChannelRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    p.transform->ImageRow(*p.input, p.channel, y);
  }
}

// Bands of whole column blocks, so that no two bands share a block.
void SharpenPlugIn::ChannelColumns(const RenderParams& p, long k) {
  constexpr int kBlock = fx::SharpenTransform::kColumnBlock;
  const int columns = p.transform->ColumnCount();
  ScratchBand(p, k, (columns + kBlock - 1) / kBlock, [&](int b, std::uint64_t* s) {
    p.transform->Columns(b * kBlock, std::min(kBlock, columns - b * kBlock), s);
  });
}

void SharpenPlugIn::SharpenChannelRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const int c = p.channel;
  const fx::SharpenDivisor divisor(p.sum);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const std::uint64_t* sums = p.transform->SumsOfRow(y);
    const std::uint8_t* in = p.input->Rows[y] + c;
    std::uint8_t* out = p.output->Rows[y] + c;
    for (int x = 0; x < p.width; ++x) out[4 * x] = fx::SharpenByte(in[4 * x], divisor.Of(sums[x]), p.power);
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
  const fx::SharpenDivisor divisor(p.sum);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted() || !window.Row(y, sums.data(), AbortFlag)) return;
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.output->Rows[y];
    if constexpr (std::is_same_v<Sum, std::int32_t>) {
      fx::SharpenBytes(in, sums.data(), divisor, p.power, out, bytes);
    } else {
      for (std::size_t i = 0; i < bytes; ++i) {
        out[i] = fx::SharpenByte(in[i], divisor.Of(static_cast<std::uint64_t>(sums[i])), p.power);
      }
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(SharpenPlugIn);
