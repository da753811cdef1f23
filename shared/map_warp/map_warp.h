// The frame of the operators that distort a picture through a coordinate map
// of their own: the map gives the source position of every output pixel, and
// the input is resampled through those positions (MapResample, footprint
// averages from a summed-area table). The operators differ only in the map.
//
// Three passes over bands: 1 the table's row sums and the map's rows, 2 the
// table's column sums, 3 the resampling; the bottom row is copied after it.
//
// An operator, in outline:
//
//   // Pass 1: the map of one render, read-only for the bands.
//   struct LobeMap {
//     int width;       // of the input
//     int fill_mode;   // FillMode of the resampling
//     void Row(int i, float* x, float* y) const;  // source column and row of each pixel of row i
//   };
//
//   class BlebPlugIn final : public fx::MapWarpOperator<fx::LobeMap> {
//     BlebPlugIn(...) : MapWarpOperator(...) {
//       ...the controls, in panel order...
//       InputImage  = ImageIn ("Input");
//       OutputImage = ImageOut("Output");
//       EndConstruction(archive);
//     }
//     fx::LobeMap ReadMap(Request* request, const Image& input) override;
//   };
//
// A map row holds positions in the sampler's coordinates, where the
// identity is X = j, Y = i: the resampling adds -1 to every Y, so that the
// footprint of an unmoved pixel is the pixel itself.
#pragma once

#include <memory>

#include "frame/frame_operator.h"
#include "host/object.h"
#include "shared/area_sampler/area_sampler.h"
#include "shared/map_resample/map_resample.h"

namespace fx {

// Distances measured in image widths: column j lies at j/W, row i at i·a/W
// (a the pixel aspect, pixel height over width). A point's fractions of the
// width and height (x, y) lie at (x, y·H·a/W).
struct WidthUnits {
  float per_column = 1;  // 1/W
  float per_row = 1;     // a/W
  float columns = 1;     // W: width units back to columns
  float rows = 1;        // W/a: width units back to rows
  float point_y = 1;     // H·a/W: a point's y fraction in width units
};

inline WidthUnits WidthUnitsOf(const Image& image) {
  const float w = static_cast<float>(image.Width), h = static_cast<float>(image.Height), a = image.Aspect;
  return WidthUnits{1.0f / w, a / w, w, w / a, h * a / w};
}

// An input's value held to its allowed minimum; NaN counts as the minimum.
inline float AtLeast(double value, double low) { return ToFloat(value >= low ? value : low); }

// Degrees to radians, the factor 3.141592654 / 180 of the panels' angles.
inline constexpr double kRadiansPerDegree = 0.017453292522222223;

// Row i of a map about the centre (cx, cy), in width units: for each pixel,
// offset(dx, dy) gives the offset from the centre of its source, (dx, dy)
// being the pixel's own; written back as source columns and rows.
template <class Offset>
void CentredRow(const WidthUnits& u, int width, float cx, float cy, int i, float* x, float* y, Offset offset) {
  const float dy = static_cast<float>(i) * u.per_row - cy;
  for (int j = 0; j < width; ++j) {
    const float dx = static_cast<float>(j) * u.per_column - cx;
    const auto [ox, oy] = offset(dx, dy);
    x[j] = (ox + cx) * u.columns;
    y[j] = (oy + cy) * u.rows;
  }
}

template <class Map>
class MapWarpOperator : public FrameOperator {
 public:
  // The input through the operator's map into a new image, handed over when
  // the render completed unaborted. Nothing is handed over when the table or
  // the map cannot be allocated.
  void Process(Request* request) final;
  void ProcessChunk(Request*, long k) final {
    DispatchPhase(job_, k, &MapWarpOperator::MapPass, &MapWarpOperator::TablePass, &MapWarpOperator::ResamplePass);
  }

 protected:
  using FrameOperator::FrameOperator;

  // The map of this render, from the inputs, on the calling thread.
  virtual Map ReadMap(Request* request, const Image& input) = 0;

  Input* InputImage = nullptr;
  Output* OutputImage = nullptr;

 private:
  struct Job {
    const Map* map;
    SummedAreaTable* table;
    SourceMap* sources;
    MapResampleParams resample;
  };

  bool Render(Request* request, const Map& map, const Image& input, Image& output);
  bool AbortRaised() const { return AbortFlag.load(std::memory_order_relaxed) != 0; }

  // Pass 1: the band's rows of the table's row sums and of the map.
  void MapPass(const Job& job, long k) {
    const Band rows = BandRows(k);
    for (int i = rows.begin; i < rows.end; ++i) {
      if (Aborted()) return;
      SumTableRows(*job.table, i, i + 1);
      job.map->Row(i, job.sources->XRow(i), job.sources->YRow(i));
    }
  }
  // Pass 2: the band's columns of the table's column sums.
  void TablePass(const Job& job, long k) {
    const Band columns = BandCols(k);
    if (!AbortRaised()) SumTableColumns(*job.table, columns.begin, columns.end);
  }
  // Pass 3: the band's rows of the output.
  void ResamplePass(const Job& job, long k) {
    const Band rows = BandRows(k);
    MapResample(job.resample, rows.begin, rows.end, [this] { return Aborted(); });
  }

  const Job* job_ = nullptr;
};

template <class Map>
void MapWarpOperator<Map>::Process(Request* request) {
  Image* input = ImageOf(request, InputImage);
  if (!input) return;
  Image* output = NewImage(request, input);
  const Map map = ReadMap(request, *input);
  HandOver(request, OutputImage, output, Render(request, map, *input, *output));
}

template <class Map>
bool MapWarpOperator<Map>::Render(Request* request, const Map& map, const Image& input, Image& output) {
  const std::unique_ptr<SummedAreaTable> table = NewSummedAreaTable(input.Rows, input.Width, input.Height);
  if (!table) return false;
  const std::unique_ptr<SourceMap> sources = MakeSourceMap(input.Width, input.Height);
  if (!sources) return false;
  const Job job{&map, table.get(), sources.get(),
                MapResampleParams{.table = table.get(),
                                  .map = sources.get(),
                                  .output = &output,
                                  .fill_mode = map.fill_mode,
                                  .row_offset = -1}};
  SetUpBands(input.Width, input.Height);
  job_ = &job;
  struct Detach {
    MapWarpOperator* op;
    ~Detach() { op->job_ = nullptr; }
  } detach{this};
  for (int pass = 1; pass <= 3 && !AbortRaised(); ++pass) {
    Phase = pass;
    DoMultiProcess(request, ThreadCount);
  }
  if (!AbortRaised()) FinishMapResample(job.resample);
  return true;
}

}  // namespace fx
