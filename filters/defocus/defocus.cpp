// Defocus: blurs the input. "Correct" is a separable integer Gaussian, a row
// pass from the input into a work image and a column pass from it into the
// output; "Fast" blends four box means of different shapes read from a
// summed-area table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/gaussian_kernel/gaussian_kernel.h"

namespace {

class DefocusPlugIn : public fx::FrameOperator {
 public:
  DefocusPlugIn(Registry* registry, CArchive* archive, TagList* tags) : FrameOperator(registry, archive, tags) {
    RadiusInput  = Slider  ("Radius",          "Radi").From(0).ShownTo(0.07).Default(0.002);
    EdgesInput   = CheckBox("Duplicate edges", "DpEd");
    QualityInput = Combo   ("Filter quality",  "Qual", {"Correct", "Fast"});
    ImageInput   = ImageIn ("Input");
    OutputImage  = ImageOut("Output");
    EndConstruction(archive);
  }

  void Process(Request* request) override;
  void ProcessChunk(Request*, long k) override {
    DispatchPhase(Params, k, &DefocusPlugIn::BlurRows, &DefocusPlugIn::BlurColumns, &DefocusPlugIn::FastDefocusRows);
  }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    Image* work;
    int width;
    int height;
    float aspect;
    // "Correct": the taps of the current pass and the edge flag.
    const fx::DefocusKernel* kernel;
    bool duplicate_edges;
    // "Fast": the three half-sizes and the table of the input.
    float r1, r2, r4;
    const fx::SummedAreaTable* table;
  };

  // False when a table or the taps could not be allocated.
  bool Render(Request* request, RenderParams& params, float radius, int quality);
  void BlurRows(const RenderParams& p, long k);
  void BlurColumns(const RenderParams& p, long k);
  void FastDefocusRows(const RenderParams& p, long k);

  Input* RadiusInput;
  Input* EdgesInput;
  Input* QualityInput;
  Input* ImageInput;
  Output* OutputImage;
  const RenderParams* Params = nullptr;
};

void DefocusPlugIn::Process(Request* request) {
  Image* input = fx::ImageOf(request, ImageInput);
  if (!input) return;
  Image* output = NewImage(request, input);
  Image* work = NewImage(request, input);
  RenderParams params{};
  params.input = input;
  params.output = output;
  params.work = work;
  params.width = input->Width;
  params.height = input->Height;
  params.aspect = input->Aspect;
  params.duplicate_edges = fx::TruncOf(request, EdgesInput) > 0;
  const bool completed = Render(request, params, static_cast<float>(fx::NumberOf(request, RadiusInput)),
                                fx::TruncOf(request, QualityInput));
  Params = nullptr;
  work->Recycle();
  HandOver(request, OutputImage, output, completed);
}

bool DefocusPlugIn::Render(Request* request, RenderParams& p, float radius, int quality) {
  SetUpBands(p.width, p.height);
  Params = &p;
  // No blur reaches further than the image is long: the cap bounds the taps
  // and the time of a render.
  const float longest = static_cast<float>(std::max(p.width, p.height));

  if (std::clamp(quality, 0, 1) == 0) {
    float r = radius * static_cast<float>(p.width);
    if (!(r >= 0)) r = 0;
    r = std::min(r, longest);
    std::optional<fx::DefocusKernel> taps = fx::MakeDefocusKernel(r);
    if (!taps) return false;
    p.kernel = &*taps;
    Phase = 1;
    DoMultiProcess(request, ThreadCount);
    // Column distances are in rows: the radius over the pixel aspect.
    if (std::abs(p.aspect - 1) > 0.01f) {
      taps = fx::MakeDefocusKernel(std::min(r / p.aspect, longest));
      if (!taps) return false;
      p.kernel = &*taps;
    }
    Phase = 2;
    DoMultiProcess(request, ThreadCount);
    return true;
  }

  const float r = std::max(0.0f, std::max(0.0f, radius * static_cast<float>(p.width)) - 1);
  p.r1 = r;
  p.r2 = r / 2;
  p.r4 = r / 4;
  const std::unique_ptr<fx::SummedAreaTable> table = fx::BuildSummedAreaTable(p.input->Rows, p.width, p.height);
  if (!table) return false;
  p.table = table.get();
  Phase = 3;
  DoMultiProcess(request, ThreadCount);
  return true;
}

// Output pixels are summed a tile at a time, tap by tap, so that each step
// is one contiguous run of bytes scaled by one tap.
constexpr int kTile = 64;

struct TileSum {
  int sum[4 * kTile] = {};

  // Adds tap x the bytes of n pixels at src to the first n pixels. A whole
  // tile is a loop of fixed length, which the compiler vectorises.
  void Add(const std::uint8_t* src, int n, int tap) {
    if (n == kTile) {
      for (int i = 0; i < 4 * kTile; ++i) sum[i] += tap * src[i];
    } else {
      for (int i = 0; i < 4 * n; ++i) sum[i] += tap * src[i];
    }
  }
  void Store(std::uint8_t* out, int n, int shift) const {
    for (int i = 0; i < 4 * n; ++i) out[i] = static_cast<std::uint8_t>(sum[i] >> shift);
  }
};

// Taps that fall beyond the image take the edge pixel with duplicated edges
// and are left out otherwise (the sum is not renormalised: borders darken).
void DefocusPlugIn::BlurRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const fx::DefocusKernel& kernel = *p.kernel;
  const int count = static_cast<int>(kernel.taps.size());
  const int w = p.width;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const std::uint8_t* row = p.input->Rows[y];
    for (int x0 = 0; x0 < w; x0 += kTile) {
      const int n = std::min(kTile, w - x0);
      TileSum tile;
      for (int j = 0; j < count; ++j) {
        const int first = x0 + j - count / 2;  // source of the tile's first pixel
        if (first >= 0 && first + n <= w) {
          tile.Add(row + 4 * first, n, kernel.taps[j]);
          continue;
        }
        for (int t = 0; t < n; ++t) {
          const int i = first + t;
          if ((i < 0 || i >= w) && !p.duplicate_edges) continue;
          const std::uint8_t* q = row + 4 * std::clamp(i, 0, w - 1);
          for (int c = 0; c < 4; ++c) tile.sum[4 * t + c] += kernel.taps[j] * q[c];
        }
      }
      tile.Store(p.work->Rows[y] + 4 * x0, n, kernel.shift);
    }
  }
}

// A band of columns, walked row by row so that each tap reads a run of one
// work row.
void DefocusPlugIn::BlurColumns(const RenderParams& p, long k) {
  const fx::Band band = BandCols(k);
  const fx::DefocusKernel& kernel = *p.kernel;
  const int count = static_cast<int>(kernel.taps.size());
  for (int y = 0; y < p.height && band.begin < band.end; ++y) {
    if (Aborted()) return;
    for (int x0 = band.begin; x0 < band.end; x0 += kTile) {
      const int n = std::min(kTile, band.end - x0);
      TileSum tile;
      for (int j = 0; j < count; ++j) {
        const int i = y + j - count / 2;
        if ((i < 0 || i >= p.height) && !p.duplicate_edges) continue;
        tile.Add(p.work->Rows[std::clamp(i, 0, p.height - 1)] + 4 * x0, n, kernel.taps[j]);
      }
      tile.Store(p.output->Rows[y] + 4 * x0, n, kernel.shift);
    }
  }
}

void DefocusPlugIn::FastDefocusRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const float a = p.aspect;
  const auto box = [&](float x, float y, float hx, float hy) {
    return fx::SampleFootprint(*p.table, x - hx - 0.5f, y - hy / a - 0.5f, x + hx - 0.5f, y + hy / a - 0.5f,
                               fx::kFillDuplicateEdges);
  };
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* out = p.output->Rows[y];
    const float cy = static_cast<float>(y);
    for (int x = 0; x < p.width; ++x) {
      const float cx = static_cast<float>(x);
      const fx::Bgra wide = box(cx, cy, p.r1, p.r2);
      const fx::Bgra tall = box(cx, cy, p.r2, p.r1);
      const fx::Bgra mid = box(cx, cy, p.r2, p.r2);
      const fx::Bgra small = box(cx, cy, p.r4, p.r4);
      for (int c = 0; c < 4; ++c)
        out[4 * x + c] = static_cast<std::uint8_t>((3 * wide[c] + 3 * tall[c] + 7 * mid[c] + 10 * small[c]) / 23);
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(DefocusPlugIn);
