/*
 * Allocates the coordinate planes for a resampling pass and does its plain row copies: the bottom
 * row after the bands, and whole rows for images without inner pixels.
 */
#include "shared/map_resample/map_resample.h"

#include <new>

namespace fx {

std::unique_ptr<SourceMap> MakeSourceMap(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  std::unique_ptr<SourceMap> map(new (std::nothrow) SourceMap);
  if (!map) return nullptr;
  // Widened before multiplying, since the product of two ints could overflow.
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  map->x_.reset(new (std::nothrow) float[n]);
  map->y_.reset(new (std::nothrow) float[n]);
  if (!map->x_ || !map->y_) return nullptr;
  map->width_ = width;
  map->height_ = height;
  return map;
}

void FinishMapResample(const MapResampleParams& p) {
  const Image& out = *p.output;
  if (out.Width < 3 || out.Height < 2) return;  // the bands copied the whole source
  // Reads the finished row above, edge columns included, so no band may still be running.
  std::memcpy(out.Rows[out.Height - 1], out.Rows[out.Height - 2], 4 * static_cast<std::size_t>(out.Width));
}

namespace map_resample_detail {

void CopySourceRows(const MapResampleParams& p, int row_begin, int row_end, const std::function<bool()>& aborted) {
  const Image& out = *p.output;
  // Includes the bottom row, because FinishMapResample skips these sizes.
  for (int i = std::max(row_begin, 0); i < std::min(row_end, out.Height); ++i) {
    if (aborted()) return;
    std::memcpy(out.Rows[i], p.table->Pixel(0, i), 4 * static_cast<std::size_t>(out.Width));
  }
}

}  // namespace map_resample_detail

}  // namespace fx
