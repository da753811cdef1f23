// Focal: depth-of-field blur. "Control" holds a depth map painted in grey
// over a coloured backing. The backing is keyed out by its saturation, each
// keyed-in pixel takes the deepest grey among the fully keyed pixels around
// it, and every depth level is blurred on its own by a Gaussian that grows
// with the level's distance from the focus, in premultiplied 6.10 fixed
// point; the levels are summed and laid over the optional background.
// Everything runs on the calling thread.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "filters/focal/focal_kernel.h"
#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "frame/size_check.h"

namespace {

constexpr int kLevels = 256;
// Radii beyond this give every level but the focus the capped kernel radius
// already (a level one step off the focus gets Rp / 255).
constexpr float kMaxRadiusPixels = fx::kMaxFocalRadius * 255;

// Planes hold four values per pixel, red, green, blue and coverage, as byte
// values times 64. A level's planes stay within 255 * 64 (a blur's taps sum
// to one); the sums over all levels, where blurred levels overlap others,
// are held in 32 bits.
using LevelValue = std::uint16_t;
using SumValue = std::uint32_t;
// Plane loops run in blocks of this many values, a length the compiler
// vectorises at the project's optimisation level.
constexpr std::size_t kBlock = 16;

// Rows [y0, y1) and columns [x0, x1) that a level reaches.
struct Region {
  int x0, x1, y0, y1;
};

template <class T>
std::unique_ptr<T[]> Allocate(std::size_t count, bool zeroed) {
  return std::unique_ptr<T[]>(zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
}

// Clamped to low..high; NaN gives low.
float ClampOrLow(float v, float low, float high) { return v >= low ? std::min(v, high) : low; }

class FocalPlugIn : public fx::FrameOperator {
 public:
  FocalPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    FocusInput      = Slider ("Focus level",          "Focu").From(0).ShownTo(100).Default(50);
    RadiusInput     = Slider ("Radius",               "Radi").From(0).ShownTo(0.2).Default(0.02);
    DepthInput      = Slider ("Depth",                "Dept").From(1).ShownTo(25).Default(5);
    RedInput        = Colour ("Red",                  "Redd", 1, 0, "Background color").Allowed(0, 1).Default(1);
    GreenInput      = Colour ("Green",                "Gree", 1, 1).Allowed(0, 1).Default(1);
    BlueInput       = Colour ("Blue",                 "Blue", 1, 2).Allowed(0, 1).Default(1);
    NoiseInput      = Slider ("Saturation noise",     "Nois").From(0).ShownTo(100).Default(5);
    ViewInput       = Combo  ("View",                 "View", {"Result", "Matte", "Depth map"});
    ImageInput      = ImageIn("Input");
    ControlInput    = ImageIn("Control");
    BackgroundInput = ImageIn("Background(optional)").Optional();
    OutputImage     = ImageOut("Image");
    EndConstruction(archive);
  }

  void Process(Request* request) override;

 private:
  // The controls as read by Process.
  struct Controls {
    float focus, radius, depth, red, green, blue, noise, view;
  };

  // One render's parameters and working memory.
  struct RenderParams {
    int width;
    int height;
    int focus;     // F, the focus level
    float radius;  // Rp, in pixels
    int step;      // depth step, 1..25
    std::uint8_t backing[3];  // red, green, blue
    float noise;              // 0..1
    int view;                 // 0 "Result", 1 "Matte", 2 "Depth map"
    const Image* input;
    const Image* control;
    const Image* background;  // or null
    Image* depth;             // the output, holding the depth map until the composite
    Image* matte;
    int counts[kLevels];
    Region regions[kLevels];
    std::unique_ptr<fx::FocalKernel[]> kernels;
    std::unique_ptr<LevelValue[]> p1;  // the level; also P3, its horizontal spread
    std::unique_ptr<LevelValue[]> p2;  // the vertical spread
    std::unique_ptr<SumValue[]> p4;    // the sum of the levels
  };

  // False when memory ran out: nothing is to be handed over.
  bool LoadParameters(RenderParams& p, const Controls& c);
  bool Render(RenderParams& p);
  bool MakeMatte(RenderParams& p);
  void QuantiseDepth(RenderParams& p);
  void CountDepthLevels(RenderParams& p);
  bool MakeLevelKernels(RenderParams& p);
  void ExtractLevel(RenderParams& p, int d);
  void SpreadVertical(RenderParams& p, const Region& from, const Region& to, const fx::FocalKernel& kernel);
  void SpreadHorizontal(RenderParams& p, const Region& from, const Region& to, const fx::FocalKernel& kernel);
  void AccumulateLevel(RenderParams& p, const Region& region);
  void CompositeResult(RenderParams& p);
  bool AllocPlanes(RenderParams& p);

  std::size_t Offset(const RenderParams& p, int x, int y) const {
    return 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x));
  }

  Input* FocusInput;
  Input* RadiusInput;
  Input* DepthInput;
  Input* RedInput;
  Input* GreenInput;
  Input* BlueInput;
  Input* NoiseInput;
  Input* ViewInput;
  Input* ImageInput;
  Input* ControlInput;
  Input* BackgroundInput;
  Output* OutputImage;
};

void FocalPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  const Image* control = fx::ImageOf(request, ControlInput);
  const Image* background = fx::ImageOf(request, BackgroundInput);
  if (!input || !control) return;
  Image* output = NewImage(request, input);
  auto number = [request](Input* in) { return static_cast<float>(fx::NumberOf(request, in)); };
  const Controls controls{number(FocusInput), number(RadiusInput), number(DepthInput), number(RedInput),
                          number(GreenInput), number(BlueInput),  number(NoiseInput), number(ViewInput)};
  bool completed = true;
  if (!fx::ShowSizeMismatch(*output, *input, {control, background})) {
    RenderParams params{};
    params.input = input;
    params.control = control;
    params.background = background;
    params.depth = output;
    params.matte = NewImage(request, input);
    completed = LoadParameters(params, controls);
    params.matte->Recycle();
  }
  HandOver(request, OutputImage, output, completed);
}

bool FocalPlugIn::LoadParameters(RenderParams& p, const Controls& c) {
  p.width = p.input->Width;
  p.height = p.input->Height;
  p.focus = std::max(0, fx::TruncToInt(c.focus * 2.55 + 0.5));
  p.radius = ClampOrLow(c.radius * static_cast<float>(p.width), 0, kMaxRadiusPixels);
  p.step = std::clamp(fx::TruncToInt(c.depth + 0.5), 1, 25);
  const float backing[3] = {c.red, c.green, c.blue};
  for (int i = 0; i < 3; ++i) {
    p.backing[i] = static_cast<std::uint8_t>(std::clamp(fx::TruncToInt(backing[i] * 255), 0, 255));
  }
  p.noise = ClampOrLow(static_cast<float>(c.noise * 0.01), 0, 1);
  p.view = std::clamp(fx::TruncToInt(c.view + 0.5), 0, 2);
  return Render(p);
}

bool FocalPlugIn::Render(RenderParams& p) {
  std::fill(std::begin(p.counts), std::end(p.counts), 0);
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.width);
  for (int y = 0; y < p.height; ++y) std::memcpy(p.depth->Rows[y], p.control->Rows[y], row_bytes);
  if (!MakeMatte(p)) return false;
  if (p.view == 1) {
    for (int y = 0; y < p.height && !Aborted(); ++y) std::memcpy(p.depth->Rows[y], p.matte->Rows[y], row_bytes);
    return true;
  }
  if (p.view == 2) return true;

  QuantiseDepth(p);
  CountDepthLevels(p);
  if (!MakeLevelKernels(p) || !AllocPlanes(p)) return false;
  for (int d = 0; d < kLevels; ++d) {
    if (Aborted()) return true;
    if (p.counts[d] == 0) continue;
    const fx::FocalKernel& kernel = p.kernels[d];
    const int reach = kernel.count - 1;
    const Region& level = p.regions[d];
    const Region vertical{level.x0, level.x1, std::max(level.y0 - reach, 0), std::min(level.y1 + reach, p.height)};
    const Region spread{std::max(level.x0 - reach, 0), std::min(level.x1 + reach, p.width), vertical.y0, vertical.y1};
    ExtractLevel(p, d);
    SpreadVertical(p, level, vertical, kernel);
    SpreadHorizontal(p, vertical, spread, kernel);
    AccumulateLevel(p, spread);
  }
  CompositeResult(p);
  return true;
}

bool FocalPlugIn::MakeMatte(RenderParams& p) {
  // The backing's saturation, less the noise allowance, is where the matte
  // reaches 0; only exact greys (saturation 0) are fully keyed in.
  const int backing_max = std::max({p.backing[0], p.backing[1], p.backing[2]});
  const int backing_min = std::min({p.backing[0], p.backing[1], p.backing[2]});
  // The maximum is held off 0 before it enters the saturation: a black
  // backing then counts as fully saturated, as a barely blue one does.
  const float mx = std::max(static_cast<float>(backing_max), 1e-6f);
  const float t = std::max((mx - static_cast<float>(backing_min)) / mx * (1 - p.noise), 1e-6f);
  for (int y = 0; y < p.height; ++y) {
    if (Aborted()) return true;
    const std::uint8_t* d = p.depth->Rows[y];
    std::uint8_t* m = p.matte->Rows[y];
    for (int x = 0; x < p.width; ++x, d += 4, m += 4) {
      const int hi = std::max({d[kRed], d[kGreen], d[kBlue]});
      const int lo = std::min({d[kRed], d[kGreen], d[kBlue]});
      const float s = hi == 0 ? 0.0f : static_cast<float>(hi - lo) / static_cast<float>(hi);
      const float matte = std::clamp(1 - s / t, 0.0f, 1.0f);
      m[kBlue] = m[kGreen] = m[kRed] = static_cast<std::uint8_t>(matte * 255);
      m[kAlpha] = 255;
    }
  }

  // Each keyed-in pixel takes the largest red of the fully keyed pixels in its
  // 5x5 neighbourhood; a pixel with none there, or keyed out, becomes a
  // marker whose red and green differ, so that no level counts it. The
  // maxima (-1: no fully keyed pixel) are found by rows, then by columns.
  const std::size_t pixels = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  const auto across = Allocate<std::int16_t>(pixels, false);
  if (!across) return false;
  for (int y = 0; y < p.height; ++y) {
    if (Aborted()) return true;
    const std::uint8_t* d = p.depth->Rows[y];
    const std::uint8_t* m = p.matte->Rows[y];
    std::int16_t* row = across.get() + static_cast<std::size_t>(y) * p.width;
    for (int x = 0; x < p.width; ++x) {
      int deepest = -1;
      for (int n = std::max(x - 2, 0); n <= std::min(x + 2, p.width - 1); ++n) {
        if (m[4 * n + kRed] == 255) deepest = std::max<int>(deepest, d[4 * n + kRed]);
      }
      row[x] = static_cast<std::int16_t>(deepest);
    }
  }
  for (int y = 0; y < p.height; ++y) {
    if (Aborted()) return true;
    const int n0 = std::max(y - 2, 0);
    const int n1 = std::min(y + 2, p.height - 1);
    std::uint8_t* d = p.depth->Rows[y];
    const std::uint8_t* m = p.matte->Rows[y];
    for (int x = 0; x < p.width; ++x, d += 4) {
      int deepest = -1;
      for (int n = n0; n <= n1; ++n) {
        deepest = std::max<int>(deepest, across[static_cast<std::size_t>(n) * p.width + x]);
      }
      if (m[4 * x + kRed] != 0 && deepest >= 0) {
        d[kBlue] = d[kGreen] = d[kRed] = static_cast<std::uint8_t>(deepest);
      } else {
        d[kBlue] = 100;
        d[kGreen] = 100;
        d[kRed] = 255;
      }
      d[kAlpha] = 255;
    }
  }
  return true;
}

void FocalPlugIn::QuantiseDepth(RenderParams& p) {
  if (p.step <= 1) return;
  std::uint8_t steps[256];
  for (int v = 0; v < 256; ++v) steps[v] = static_cast<std::uint8_t>(p.step * (v / p.step));
  for (int y = 0; y < p.height; ++y) {
    if (Aborted()) return;
    std::uint8_t* d = p.depth->Rows[y];
    for (int x = 0; x < p.width; ++x, d += 4) {
      d[kBlue] = steps[d[kBlue]];
      d[kGreen] = steps[d[kGreen]];
      d[kRed] = steps[d[kRed]];
    }
  }
}

void FocalPlugIn::CountDepthLevels(RenderParams& p) {
  for (Region& r : p.regions) r = Region{p.width, 0, p.height, 0};
  for (int y = 0; y < p.height; ++y) {
    if (Aborted()) return;
    const std::uint8_t* d = p.depth->Rows[y];
    for (int x = 0; x < p.width; ++x, d += 4) {
      if (d[kRed] != d[kGreen]) continue;
      ++p.counts[d[kRed]];
      Region& r = p.regions[d[kRed]];
      r = Region{std::min(r.x0, x), std::max(r.x1, x + 1), std::min(r.y0, y), y + 1};
    }
  }
}

bool FocalPlugIn::MakeLevelKernels(RenderParams& p) {
  p.kernels = Allocate<fx::FocalKernel>(kLevels, false);
  if (!p.kernels) return false;
  const float k = p.radius / 255;
  for (int d = 0; d < kLevels; ++d) {
    if (p.counts[d] != 0) p.kernels[d] = fx::MakeFocalKernel(static_cast<float>(std::abs(d - p.focus)) * k);
  }
  return true;
}

bool FocalPlugIn::AllocPlanes(RenderParams& p) {
  // The level planes are cleared region by region before each use; only the
  // sum must start at zero.
  const std::size_t values = 4 * static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  p.p1 = Allocate<LevelValue>(values, false);
  p.p2 = Allocate<LevelValue>(values, false);
  p.p4 = Allocate<SumValue>(values, true);
  return p.p1 && p.p2 && p.p4;
}

void FocalPlugIn::ExtractLevel(RenderParams& p, int d) {
  const Region& r = p.regions[d];
  for (int y = r.y0; y < r.y1; ++y) {
    if (Aborted()) return;
    LevelValue* out = p.p1.get() + Offset(p, r.x0, y);
    std::memset(out, 0, 4 * sizeof(LevelValue) * static_cast<std::size_t>(r.x1 - r.x0));
    const std::uint8_t* depth = p.depth->Rows[y];
    const std::uint8_t* matte = p.matte->Rows[y];
    const std::uint8_t* in = p.input->Rows[y];
    for (int x = r.x0; x < r.x1; ++x, out += 4) {
      if (depth[4 * x + kRed] != d || depth[4 * x + kGreen] != d) continue;
      const int c = matte[4 * x + kRed];
      out[0] = static_cast<LevelValue>(in[4 * x + kRed] * c / 255 << 6);
      out[1] = static_cast<LevelValue>(in[4 * x + kGreen] * c / 255 << 6);
      out[2] = static_cast<LevelValue>(in[4 * x + kBlue] * c / 255 << 6);
      out[3] = static_cast<LevelValue>(c << 6);
    }
  }
}

// to[k] += (from[k] * tap) >> 14 for n values: each tap's share is truncated
// before it is added. A tap below 1 << 14 is taken as (from * 4 tap) >> 16,
// the same value, which vector code computes eight at a time.
void AddTapShare(LevelValue* __restrict to, const LevelValue* __restrict from, std::size_t n, int tap) {
  std::size_t k = 0;
  if (tap == fx::kFocalTapOne) {
    for (; k + kBlock <= n; k += kBlock) {
      for (std::size_t j = k; j < k + kBlock; ++j) to[j] = static_cast<LevelValue>(to[j] + from[j]);
    }
    for (; k < n; ++k) to[k] = static_cast<LevelValue>(to[k] + from[k]);
    return;
  }
  const auto tap4 = static_cast<std::uint16_t>(tap << 2);
  auto share = [tap4](LevelValue v) { return static_cast<LevelValue>((std::uint32_t{v} * tap4) >> 16); };
  for (; k + kBlock <= n; k += kBlock) {
    for (std::size_t j = k; j < k + kBlock; ++j) to[j] = static_cast<LevelValue>(to[j] + share(from[j]));
  }
  for (; k < n; ++k) to[k] = static_cast<LevelValue>(to[k] + share(from[k]));
}

void FocalPlugIn::SpreadVertical(RenderParams& p, const Region& from, const Region& to, const fx::FocalKernel& kernel) {
  const std::size_t n = 4 * static_cast<std::size_t>(from.x1 - from.x0);
  for (int y = to.y0; y < to.y1; ++y) std::memset(p.p2.get() + Offset(p, from.x0, y), 0, n * sizeof(LevelValue));
  for (int y = from.y0; y < from.y1; ++y) {
    if (Aborted()) return;
    const LevelValue* source = p.p1.get() + Offset(p, from.x0, y);
    for (int i = 0; i < kernel.count; ++i) {
      if (y + i < p.height) AddTapShare(p.p2.get() + Offset(p, from.x0, y + i), source, n, kernel.taps[i]);
      if (i > 0 && y - i >= 0) AddTapShare(p.p2.get() + Offset(p, from.x0, y - i), source, n, kernel.taps[i]);
    }
  }
}

void FocalPlugIn::SpreadHorizontal(RenderParams& p, const Region& from, const Region& to,
                                   const fx::FocalKernel& kernel) {
  for (int y = to.y0; y < to.y1; ++y) {
    if (Aborted()) return;
    LevelValue* row = p.p1.get() + Offset(p, 0, y);
    const LevelValue* source = p.p2.get() + Offset(p, 0, y);
    std::memset(row + 4 * to.x0, 0, 4 * sizeof(LevelValue) * static_cast<std::size_t>(to.x1 - to.x0));
    for (int i = 0; i < kernel.count; ++i) {
      const int shifts[2] = {i, -i};
      for (int s = 0; s < (i == 0 ? 1 : 2); ++s) {
        const int shift = shifts[s];
        const int x0 = std::max(from.x0, -shift);
        const int x1 = std::min(from.x1, p.width - shift);
        if (x0 >= x1) continue;
        AddTapShare(row + 4 * (x0 + shift), source + 4 * x0, 4 * static_cast<std::size_t>(x1 - x0), kernel.taps[i]);
      }
    }
  }
}

void FocalPlugIn::AccumulateLevel(RenderParams& p, const Region& r) {
  const std::size_t n = 4 * static_cast<std::size_t>(r.x1 - r.x0);
  for (int y = r.y0; y < r.y1; ++y) {
    if (Aborted()) return;
    const LevelValue* __restrict level = p.p1.get() + Offset(p, r.x0, y);
    SumValue* __restrict sum = p.p4.get() + Offset(p, r.x0, y);
    std::size_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
      for (std::size_t j = k; j < k + kBlock; ++j) sum[j] += level[j];
    }
    for (; k < n; ++k) sum[k] += level[k];
  }
}

void FocalPlugIn::CompositeResult(RenderParams& p) {
  // A byte of a sum: saturated at 255 from 0x4000 (255.x) on.
  auto byte = [](SumValue v) { return v >= 0x4000 ? 255 : static_cast<int>(v >> 6); };
  for (int y = 0; y < p.height; ++y) {
    if (Aborted()) return;
    const SumValue* sum = p.p4.get() + Offset(p, 0, y);
    const std::uint8_t* back = p.background ? p.background->Rows[y] : nullptr;
    std::uint8_t* out = p.depth->Rows[y];
    for (int x = 0; x < p.width; ++x, sum += 4, out += 4) {
      // Planes hold red, green, blue, coverage; pixels blue, green, red, alpha.
      const int a = byte(sum[3]);
      const int value[4] = {byte(sum[2]), byte(sum[1]), byte(sum[0]), a};
      for (int c = 0; c < 4; ++c) {
        const int v = value[c];
        out[c] = static_cast<std::uint8_t>(back ? std::min(255, (v * 255 + back[4 * x + c] * (255 - a)) / 255) : v);
      }
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(FocalPlugIn);
