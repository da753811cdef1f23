// Defocus: blurs the input. "Correct" is a separable integer Gaussian, a row
// pass from the input into a work image and a column pass from it into the
// output; "Fast" blends four box means of different shapes read from a
// summed-area table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "frame/frame_operator.h"
#include "frame/registration.h"
#include "filters/defocus/defocus_taps.h"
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
    DispatchPhase(Params, k, &DefocusPlugIn::BlurRows, &DefocusPlugIn::BlurColumns, &DefocusPlugIn::FastDefocusRows,
                  &DefocusPlugIn::TableRows, &DefocusPlugIn::TableColumns);
  }

 private:
  struct RenderParams {
    const Image* input;
    Image* output;
    Image* work;
    int width;
    int height;
    float aspect;
    // "Correct": the taps of the current pass and the edge flag; per band a
    // row padded by the taps' reach (copies of the edge pixel, or zeros
    // standing for the taps left out) and room for one pointer per tap; a
    // zero row for the column taps beyond the image.
    const fx::DefocusKernel* kernel;
    bool duplicate_edges;
    std::uint8_t* padded;
    std::size_t padded_bytes;
    const std::uint8_t** sources;
    std::size_t sources_per_band;
    const std::uint8_t* zeros;
    // "Fast": the three half-sizes and the table of the input, summed over
    // the bands before the rows sample it.
    float r1, r2, r4;
    fx::SummedAreaTable* table;
  };

  // False when a table or the taps could not be allocated.
  bool Render(Request* request, RenderParams& params, float radius, int quality);
  void BlurRows(const RenderParams& p, long k);
  void BlurColumns(const RenderParams& p, long k);
  void FastDefocusRows(const RenderParams& p, long k);
  void TableRows(const RenderParams& p, long k);
  void TableColumns(const RenderParams& p, long k);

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
    std::optional<fx::DefocusKernel> row_taps = fx::MakeDefocusKernel(r);
    if (!row_taps) return false;
    // Column distances are in rows: the radius over the pixel aspect.
    std::optional<fx::DefocusKernel> column_taps;
    if (std::abs(p.aspect - 1) > 0.01f) {
      column_taps = fx::MakeDefocusKernel(std::min(r / p.aspect, longest));
      if (!column_taps) return false;
    }
    const fx::DefocusKernel& columns = column_taps ? *column_taps : *row_taps;
    const std::size_t reach = row_taps->taps.size() / 2;
    const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.width);
    const std::size_t bands = static_cast<std::size_t>(ThreadCount);
    p.padded_bytes = row_bytes + 8 * reach;
    p.sources_per_band = std::max(row_taps->taps.size(), columns.taps.size());
    const std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[bands * p.padded_bytes + row_bytes]());
    const std::unique_ptr<const std::uint8_t*[]> sources(new (std::nothrow) const std::uint8_t*[bands * p.sources_per_band]);
    if (!scratch || !sources) return false;
    p.padded = scratch.get();
    p.zeros = scratch.get() + bands * p.padded_bytes;
    p.sources = sources.get();
    p.kernel = &*row_taps;
    Phase = 1;
    DoMultiProcess(request, ThreadCount);
    p.kernel = &columns;
    Phase = 2;
    DoMultiProcess(request, ThreadCount);
    return true;
  }

  const float r = std::max(0.0f, std::max(0.0f, radius * static_cast<float>(p.width)) - 1);
  p.r1 = r;
  p.r2 = r / 2;
  p.r4 = r / 4;
  const std::unique_ptr<fx::SummedAreaTable> table = fx::NewSummedAreaTable(p.input->Rows, p.width, p.height);
  if (!table) return false;
  p.table = table.get();
  for (int phase : {4, 5, 3}) {
    Phase = phase;
    DoMultiProcess(request, ThreadCount);
    if (Aborted()) return true;
  }
  return true;
}

// Taps that fall beyond the image take the edge pixel with duplicated edges
// and are left out otherwise (the sum is not renormalised: borders darken):
// the row is copied into the band's padded row, whose margins hold the edge
// pixel or zeros, and every tap reads it shifted by its offset.
void DefocusPlugIn::BlurRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const fx::DefocusKernel& kernel = *p.kernel;
  const std::size_t count = kernel.taps.size();
  const std::size_t reach = count / 2;
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.width);
  std::uint8_t* padded = p.padded + static_cast<std::size_t>(k) * p.padded_bytes;
  const std::uint8_t** sources = p.sources + static_cast<std::size_t>(k) * p.sources_per_band;
  for (std::size_t j = 0; j < count; ++j) sources[j] = padded + 4 * j;
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    const std::uint8_t* row = p.input->Rows[y];
    std::memcpy(padded + 4 * reach, row, row_bytes);
    if (p.duplicate_edges) {
      for (std::size_t j = 0; j < reach; ++j) {
        std::memcpy(padded + 4 * j, row, 4);
        std::memcpy(padded + 4 * reach + row_bytes + 4 * j, row + row_bytes - 4, 4);
      }
    }
    fx::SumTaps(sources, kernel, p.work->Rows[y], row_bytes);
  }
}

// A band of columns, row by row: each tap reads the band's run of one work
// row, the nearest row or the zero row beyond the image.
void DefocusPlugIn::BlurColumns(const RenderParams& p, long k) {
  const fx::Band band = BandCols(k);
  const fx::DefocusKernel& kernel = *p.kernel;
  const int count = static_cast<int>(kernel.taps.size());
  const std::uint8_t** sources = p.sources + static_cast<std::size_t>(k) * p.sources_per_band;
  const std::size_t x0 = 4 * static_cast<std::size_t>(std::max(band.begin, 0));
  for (int y = 0; y < p.height && band.begin < band.end; ++y) {
    if (Aborted()) return;
    for (int j = 0; j < count; ++j) {
      const int i = y + j - count / 2;
      sources[j] = (i < 0 || i >= p.height) && !p.duplicate_edges ? p.zeros
                                                                  : p.work->Rows[std::clamp(i, 0, p.height - 1)] + x0;
    }
    fx::SumTaps(sources, kernel, p.output->Rows[y] + x0, 4 * static_cast<std::size_t>(band.end - band.begin));
  }
}

void DefocusPlugIn::TableRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  if (!Aborted()) fx::SumTableRows(*p.table, band.begin, band.end);
}

void DefocusPlugIn::TableColumns(const RenderParams& p, long k) {
  const fx::Band band = BandCols(k);
  if (!Aborted()) fx::SumTableColumns(*p.table, band.begin, band.end);
}

// The four boxes of a run of pixels of a row at a time: each box's footprints
// share their rows.
void DefocusPlugIn::FastDefocusRows(const RenderParams& p, long k) {
  const fx::Band band = BandRows(k);
  const float a = p.aspect;
  constexpr int kRun = 256;
  // Half-sizes across and down of the boxes A (wide), B (tall), C and D.
  const float hx[4] = {p.r1, p.r2, p.r2, p.r4};
  const float hy[4] = {p.r2, p.r1, p.r2, p.r4};
  float x0[kRun], x1[kRun];
  fx::Bgra box[4][kRun];
  for (int y = band.begin; y < band.end; ++y) {
    if (Aborted()) return;
    std::uint8_t* out = p.output->Rows[y];
    const float cy = static_cast<float>(y);
    for (int first = 0; first < p.width; first += kRun) {
      const int n = std::min(kRun, p.width - first);
      for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < n; ++i) {
          const float cx = static_cast<float>(first + i);
          x0[i] = cx - hx[b] - 0.5f;
          x1[i] = cx + hx[b] - 0.5f;
        }
        fx::SampleFootprintRow(*p.table, x0, x1, cy - hy[b] / a - 0.5f, cy + hy[b] / a - 0.5f, fx::kFillDuplicateEdges,
                               box[b], n);
      }
      for (int i = 0; i < n; ++i) {
        std::uint8_t* px = out + 4 * static_cast<std::size_t>(first + i);
        for (int c = 0; c < 4; ++c) {
          px[c] = static_cast<std::uint8_t>((3 * box[0][i][c] + 3 * box[1][i][c] + 7 * box[2][i][c] + 10 * box[3][i][c]) /
                                            23);
        }
      }
    }
  }
}

}  // namespace

FX_REGISTER_OPERATOR(DefocusPlugIn);
