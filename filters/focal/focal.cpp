// Focal: depth-of-field blur. "Control" holds a depth map painted in grey
// over a coloured backing. The backing is keyed out by its saturation, each
// keyed-in pixel takes the deepest grey among the fully keyed pixels around
// it, and every depth level is blurred on its own by a Gaussian that grows
// with the level's distance from the focus, in premultiplied 6.10 fixed
// point; the levels are summed and laid over the optional background.
// Every step runs in bands of rows, each band on its own rows of the planes
// and images: the spreads gather into a row what the scatter of the levels'
// rows would have added, in 16-bit sums whose order does not matter, so the
// picture is the same for every band count.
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
#include "shared/bytes/huge_pages.h"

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

// Large blocks on huge pages where the system offers them.
template <class T>
std::unique_ptr<T[]> Allocate(std::size_t count, bool zeroed) {
  std::unique_ptr<T[]> block(zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
  if (block && !zeroed) fx::AdviseHugePages(block.get(), count * sizeof(T));
  return block;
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

  // One step of a level pass: the level, its kernel, the rows and columns it
  // covers, its planes (0 or 1); off when the pass has no level for it.
  struct LevelStep {
    bool on = false;
    int level = 0;
    const fx::FocalKernel* kernel = nullptr;
    Region pixels, vertical, spread;  // the level's own pixels, its vertical and its whole spread
    int planes = 0;
  };

  // The depth levels that one band found: pixel counts and reach.
  struct Tally {
    int counts[kLevels];
    Region regions[kLevels];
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
    float saturation;         // of the backing less the noise, at least 1e-6
    const Image* input;
    const Image* control;
    const Image* background;  // or null
    Image* depth;             // the output, holding the depth map until the composite
    Image* matte;
    int counts[kLevels];
    Region regions[kLevels];
    // The kernels and one tally per band, in one block.
    std::unique_ptr<std::byte[]> tables;
    fx::FocalKernel* kernels;
    Tally* tallies;
    // The level planes, two of each, and the row maxima of the matte pass,
    // in one block; per band a row of the horizontal spread.
    std::unique_ptr<std::byte[]> planes;
    LevelValue* p1[2];     // a level
    LevelValue* p2[2];     // its vertical spread
    std::int16_t* across;  // per pixel the deepest fully keyed red in its row's 5 neighbours, or -1
    LevelValue* spread_rows;
    std::unique_ptr<SumValue[]> p4;  // the sum of the levels, cleared by the marker pass
    // The three steps of a level pass, each on its own level and planes.
    LevelStep extract, vertical, horizontal;
  };

  // False when memory ran out: nothing is to be handed over.
  bool LoadParameters(Request* request, RenderParams& p, const Controls& c);
  bool Render(Request* request, RenderParams& p);
  bool AllocPlanes(RenderParams& p);
  bool MakeLevelKernels(RenderParams& p);
  void MergeTallies(RenderParams& p);
  // One pass over the bands; false when it was aborted.
  bool Pass(Request* request, RenderParams& p, int phase);

  // The band workers, in pass order.
  void MattePass(const RenderParams& p, long k);
  void MarkerPass(const RenderParams& p, long k);
  void MatteViewPass(const RenderParams& p, long k);
  void TallyPass(const RenderParams& p, long k);
  void LevelPass(const RenderParams& p, long k);
  void CompositeResult(const RenderParams& p, long k);
  void ExtractLevel(const RenderParams& p, const LevelStep& step, long k);
  void SpreadVertical(const RenderParams& p, const LevelStep& step, long k);
  void SpreadHorizontal(const RenderParams& p, const LevelStep& step, long k);

  // Band k of rows [y0, y1).
  fx::Band RowsOf(int y0, int y1, long k) const {
    const fx::Band b = fx::BandOf(k, ThreadCount, std::max(0, y1 - y0));
    return {y0 + b.begin, y0 + b.end};
  }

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
  const RenderParams* Params = nullptr;

 public:
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &FocalPlugIn::MattePass, &FocalPlugIn::MarkerPass, &FocalPlugIn::MatteViewPass,
                  &FocalPlugIn::TallyPass, &FocalPlugIn::LevelPass, &FocalPlugIn::CompositeResult);
  }
};

enum FocalPass { kMatte = 1, kMarkers, kMatteView, kTally, kLevel, kComposite };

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
    completed = LoadParameters(request, params, controls);
    Params = nullptr;
    params.matte->Recycle();
  }
  HandOver(request, OutputImage, output, completed);
}

bool FocalPlugIn::LoadParameters(Request* request, RenderParams& p, const Controls& c) {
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
  return Render(request, p);
}

bool FocalPlugIn::Pass(Request* request, RenderParams& p, int phase) {
  Params = &p;
  Phase = phase;
  DoMultiProcess(request, ThreadCount);
  return !Aborted();
}

bool FocalPlugIn::Render(Request* request, RenderParams& p) {
  SetUpBands(p.width, p.height);
  if (!AllocPlanes(p)) return false;
  // The backing's saturation, less the noise allowance, is where the matte
  // reaches 0; only exact greys (saturation 0) are fully keyed in. The
  // maximum is held off 0 before it enters the saturation: a black backing
  // then counts as fully saturated, as a barely blue one does.
  const int backing_max = std::max({p.backing[0], p.backing[1], p.backing[2]});
  const int backing_min = std::min({p.backing[0], p.backing[1], p.backing[2]});
  const float mx = std::max(static_cast<float>(backing_max), 1e-6f);
  p.saturation = std::max((mx - static_cast<float>(backing_min)) / mx * (1 - p.noise), 1e-6f);
  if (!Pass(request, p, kMatte)) return true;
  if (p.view == 1) {
    Pass(request, p, kMatteView);
    return true;
  }
  if (p.view == 0) {
    p.p4 = Allocate<SumValue>(4 * static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height), false);
    if (!p.p4) return false;
  }
  if (!Pass(request, p, kMarkers) || p.view == 2) return true;

  if (!MakeLevelKernels(p)) return false;
  if (!Pass(request, p, kTally)) return true;
  MergeTallies(p);
  // Pass t extracts level t, spreads level t - 1 down the columns and level
  // t - 2 along the rows into the sum: the three work on different planes
  // (level t in planes t % 2), so one pass a level does all.
  int levels[kLevels];
  int count = 0;
  for (int d = 0; d < kLevels; ++d) {
    if (p.counts[d] == 0) continue;
    p.kernels[d] = fx::MakeFocalKernel(static_cast<float>(std::abs(d - p.focus)) * (p.radius / 255));
    levels[count++] = d;
  }
  const auto step = [&](int t) {
    LevelStep s;
    if (t < 0 || t >= count) return s;
    const int d = levels[t];
    const int reach = p.kernels[d].count - 1;
    const Region& level = p.regions[d];
    s.on = true;
    s.level = d;
    s.kernel = &p.kernels[d];
    s.pixels = level;
    s.vertical = Region{level.x0, level.x1, std::max(level.y0 - reach, 0), std::min(level.y1 + reach, p.height)};
    s.spread = Region{std::max(level.x0 - reach, 0), std::min(level.x1 + reach, p.width), s.vertical.y0, s.vertical.y1};
    s.planes = t % 2;
    return s;
  };
  for (int t = 0; t < count + 2; ++t) {
    p.extract = step(t);
    p.vertical = step(t - 1);
    p.horizontal = step(t - 2);
    if (!Pass(request, p, kLevel)) return true;
  }
  Pass(request, p, kComposite);
  return true;
}

bool FocalPlugIn::AllocPlanes(RenderParams& p) {
  // The level planes are cleared region by region before each use, the sum
  // by the marker pass.
  const std::size_t pixels = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  const std::size_t plane = 4 * pixels * sizeof(LevelValue);
  const std::size_t row = 4 * static_cast<std::size_t>(p.width) * sizeof(LevelValue);
  p.planes = Allocate<std::byte>(4 * plane + pixels * sizeof(std::int16_t) + static_cast<std::size_t>(ThreadCount) * row,
                                 false);
  if (!p.planes) return false;
  for (int i = 0; i < 2; ++i) {
    p.p1[i] = reinterpret_cast<LevelValue*>(p.planes.get() + i * plane);
    p.p2[i] = reinterpret_cast<LevelValue*>(p.planes.get() + (2 + i) * plane);
  }
  p.across = reinterpret_cast<std::int16_t*>(p.planes.get() + 4 * plane);
  p.spread_rows = reinterpret_cast<LevelValue*>(p.planes.get() + 4 * plane + pixels * sizeof(std::int16_t));
  return true;
}

bool FocalPlugIn::MakeLevelKernels(RenderParams& p) {
  const std::size_t kernels = kLevels * sizeof(fx::FocalKernel);
  p.tables = Allocate<std::byte>(kernels + static_cast<std::size_t>(ThreadCount) * sizeof(Tally), false);
  if (!p.tables) return false;
  p.kernels = reinterpret_cast<fx::FocalKernel*>(p.tables.get());
  p.tallies = reinterpret_cast<Tally*>(p.tables.get() + kernels);
  return true;
}

void FocalPlugIn::MergeTallies(RenderParams& p) {
  for (int d = 0; d < kLevels; ++d) {
    p.counts[d] = 0;
    p.regions[d] = Region{p.width, 0, p.height, 0};
    for (int k = 0; k < ThreadCount; ++k) {
      const Tally& t = p.tallies[k];
      if (t.counts[d] == 0) continue;
      p.counts[d] += t.counts[d];
      const Region& r = t.regions[d];
      Region& all = p.regions[d];
      all = Region{std::min(all.x0, r.x0), std::max(all.x1, r.x1), std::min(all.y0, r.y0), std::max(all.y1, r.y1)};
    }
  }
}

// The control copied into the depth map, the matte of each pixel, and the
// largest red of the fully keyed pixels among each pixel's five row
// neighbours (-1: none).
void FocalPlugIn::MattePass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.width);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::memcpy(p.depth->Rows[y], p.control->Rows[y], row_bytes);
    const std::uint8_t* d = p.depth->Rows[y];
    std::uint8_t* m = p.matte->Rows[y];
    for (int x = 0; x < p.width; ++x, d += 4, m += 4) {
      const int hi = std::max({d[kRed], d[kGreen], d[kBlue]});
      const int lo = std::min({d[kRed], d[kGreen], d[kBlue]});
      const float s = hi == 0 ? 0.0f : static_cast<float>(hi - lo) / static_cast<float>(hi);
      const float matte = std::clamp(1 - s / p.saturation, 0.0f, 1.0f);
      m[kBlue] = m[kGreen] = m[kRed] = static_cast<std::uint8_t>(matte * 255);
      m[kAlpha] = 255;
    }
    d = p.depth->Rows[y];
    m = p.matte->Rows[y];
    std::int16_t* row = p.across + static_cast<std::size_t>(y) * p.width;
    for (int x = 0; x < p.width; ++x) {
      int deepest = -1;
      for (int n = std::max(x - 2, 0); n <= std::min(x + 2, p.width - 1); ++n) {
        if (m[4 * n + kRed] == 255) deepest = std::max<int>(deepest, d[4 * n + kRed]);
      }
      row[x] = static_cast<std::int16_t>(deepest);
    }
  }
}

// Each keyed-in pixel takes the largest red of the fully keyed pixels in its
// 5x5 neighbourhood; a pixel with none there, or keyed out, becomes a marker
// whose red and green differ, so that no level counts it. The sum of the
// levels is cleared here too.
void FocalPlugIn::MarkerPass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const int n0 = std::max(y - 2, 0);
    const int n1 = std::min(y + 2, p.height - 1);
    std::uint8_t* d = p.depth->Rows[y];
    const std::uint8_t* m = p.matte->Rows[y];
    for (int x = 0; x < p.width; ++x, d += 4) {
      int deepest = -1;
      for (int n = n0; n <= n1; ++n) deepest = std::max<int>(deepest, p.across[static_cast<std::size_t>(n) * p.width + x]);
      if (m[4 * x + kRed] != 0 && deepest >= 0) {
        d[kBlue] = d[kGreen] = d[kRed] = static_cast<std::uint8_t>(deepest);
      } else {
        d[kBlue] = 100;
        d[kGreen] = 100;
        d[kRed] = 255;
      }
      d[kAlpha] = 255;
    }
    if (p.p4) std::memset(p.p4.get() + Offset(p, 0, y), 0, 4 * sizeof(SumValue) * static_cast<std::size_t>(p.width));
  }
}

void FocalPlugIn::MatteViewPass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end && !Aborted(); ++y) {
    std::memcpy(p.depth->Rows[y], p.matte->Rows[y], 4 * static_cast<std::size_t>(p.width));
  }
}

// The depths quantised to the step, and the band's count and reach of each
// level (pixels whose red equals their green: markers are never counted).
void FocalPlugIn::TallyPass(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  Tally& tally = p.tallies[k];
  std::fill(std::begin(tally.counts), std::end(tally.counts), 0);
  for (Region& r : tally.regions) r = Region{p.width, 0, p.height, 0};
  std::uint8_t steps[256];
  for (int v = 0; v < 256; ++v) steps[v] = static_cast<std::uint8_t>(p.step * (v / p.step));
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* d = p.depth->Rows[y];
    for (int x = 0; x < p.width; ++x, d += 4) {
      if (p.step > 1) {
        d[kBlue] = steps[d[kBlue]];
        d[kGreen] = steps[d[kGreen]];
        d[kRed] = steps[d[kRed]];
      }
      if (d[kRed] != d[kGreen]) continue;
      ++tally.counts[d[kRed]];
      Region& r = tally.regions[d[kRed]];
      r = Region{std::min(r.x0, x), std::max(r.x1, x + 1), std::min(r.y0, y), y + 1};
    }
  }
}

void FocalPlugIn::LevelPass(const RenderParams& p, long k) {
  if (p.horizontal.on) SpreadHorizontal(p, p.horizontal, k);
  if (p.vertical.on) SpreadVertical(p, p.vertical, k);
  if (p.extract.on) ExtractLevel(p, p.extract, k);
}

void FocalPlugIn::ExtractLevel(const RenderParams& p, const LevelStep& step, long k) {
  const Region& r = step.pixels;
  const int d = step.level;
  const fx::Band band = RowsOf(r.y0, r.y1, k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    LevelValue* out = p.p1[step.planes] + Offset(p, r.x0, y);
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

// Row y of the vertical spread gathers the shares of the level's rows within
// the kernel's reach: the same terms as spreading every level row up and
// down, added in another order, which 16-bit sums do not see.
void FocalPlugIn::SpreadVertical(const RenderParams& p, const LevelStep& step, long k) {
  const Region& from = step.pixels;
  const fx::FocalKernel& kernel = *step.kernel;
  const LevelValue* level = p.p1[step.planes];
  const std::size_t n = 4 * static_cast<std::size_t>(from.x1 - from.x0);
  const fx::Band band = RowsOf(step.vertical.y0, step.vertical.y1, k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    LevelValue* row = p.p2[step.planes] + Offset(p, from.x0, y);
    std::memset(row, 0, n * sizeof(LevelValue));
    const int s0 = std::max(from.y0, y - (kernel.count - 1));
    const int s1 = std::min(from.y1, y + kernel.count);
    for (int s = s0; s < s1; ++s) AddTapShare(row, level + Offset(p, from.x0, s), n, kernel.taps[std::abs(y - s)]);
  }
}

// The horizontal spread of each row into the band's row, then added to the
// sum of the levels.
void FocalPlugIn::SpreadHorizontal(const RenderParams& p, const LevelStep& step, long k) {
  const Region& from = step.vertical;
  const Region& to = step.spread;
  const fx::FocalKernel& kernel = *step.kernel;
  const fx::Band band = RowsOf(to.y0, to.y1, k);
  LevelValue* row = p.spread_rows + Offset(p, 0, 0) + 4 * static_cast<std::size_t>(p.width) * static_cast<std::size_t>(k);
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const LevelValue* source = p.p2[step.planes] + Offset(p, 0, y);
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
    const std::size_t n = 4 * static_cast<std::size_t>(to.x1 - to.x0);
    const LevelValue* __restrict level = row + 4 * to.x0;
    SumValue* __restrict sum = p.p4.get() + Offset(p, to.x0, y);
    std::size_t j = 0;
    for (; j + kBlock <= n; j += kBlock) {
      for (std::size_t v = j; v < j + kBlock; ++v) sum[v] += level[v];
    }
    for (; j < n; ++j) sum[j] += level[j];
  }
}

void FocalPlugIn::CompositeResult(const RenderParams& p, long k) {
  // A byte of a sum: saturated at 255 from 0x4000 (255.x) on.
  auto byte = [](SumValue v) { return v >= 0x4000 ? 255 : static_cast<int>(v >> 6); };
  const fx::Band band = BandRows(k);
  for (int y = band.begin; y < band.end; ++y) {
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
