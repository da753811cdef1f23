#include "shared/area_sampler/area_sampler.h"

#include <cmath>
#include <new>

namespace fx {

std::unique_ptr<SummedAreaTable> BuildSummedAreaTable(const std::uint8_t* const* rows, int width, int height) {
  if (rows == nullptr || width < 1 || height < 1 || width > SummedAreaTable::kMaxSide ||
      height > SummedAreaTable::kMaxSide)
    return nullptr;
  std::unique_ptr<SummedAreaTable> table(new (std::nothrow) SummedAreaTable);
  if (!table) return nullptr;
  using Entry = SummedAreaTable::Entry;
  const std::size_t w = static_cast<std::size_t>(width);
  table->sums_.reset(new (std::nothrow) Entry[w * static_cast<std::size_t>(height)]);
  if (!table->sums_) return nullptr;

  Entry* out = table->sums_.get();
  for (int y = 0; y < height; ++y, out += w) {
    const std::uint8_t* p = rows[y];
    Entry run{0, 0, 0, 0};
    if (y == 0) {
      for (std::size_t x = 0; x < w; ++x, p += 4)
        for (int c = 0; c < 4; ++c) out[x][c] = run[c] += p[c];
    } else {
      const Entry* above = out - w;
      for (std::size_t x = 0; x < w; ++x, p += 4)
        for (int c = 0; c < 4; ++c) out[x][c] = (run[c] += p[c]) + above[x][c];
    }
  }
  table->width_ = width;
  table->height_ = height;
  table->step_x_ = width > 1 ? 1 : 0;
  table->step_y_ = height > 1 ? 1 : 0;
  table->rows_ = rows;
  return table;
}

namespace area_sampler_detail {

namespace {

// Wrap-mode centre: c reduced into [0, period), 0 when not finite.
float WrapCentre(float c, float period) {
  c = std::fmod(c, period);
  if (!Finite(c, 0, 0, 0)) return 0;
  return c < 0 ? c + period : c;
}

// The pixel whose square holds the point (x, y), clamped into the image.
Bgra PixelAt(const SummedAreaTable& t, float x, float y) {
  const auto index = [](float v, int size) {
    const float f = std::floor(v) + 1;
    return f > 0 ? (f < static_cast<float>(size) ? static_cast<int>(f) : size - 1) : 0;
  };
  return PixelBytes(t.Pixel(index(x, t.Width()), index(y, t.Height())));
}

}  // namespace

Bgra AreaSampleBorder(const SummedAreaTable& t, float x0, float y0, float x1, float y1, int mode) {
  const bool wrap = mode == kFillWrap;
  const float xlast = static_cast<float>(t.Width() - 1);
  const float ylast = static_cast<float>(t.Height() - 1);
  if (!Finite(x0, y0, x1, y1)) {
    if (!wrap) return Bgra{0, 0, 0, 0};
    if (!Finite(x0, x1, 0, 0)) x0 = x1 = 0;
    if (!Finite(y0, y1, 0, 0)) y0 = y1 = 0;
  }
  if (wrap) {
    // Re-centre the footprint on the image, at most one period wide.
    float hx = (x1 - x0) * 0.5f;
    float hy = (y1 - y0) * 0.5f;
    const float cx = WrapCentre(x0 * 0.5f + x1 * 0.5f, xlast);
    const float cy = WrapCentre(y0 * 0.5f + y1 * 0.5f, ylast);
    if (t.Width() < 2 || t.Height() < 2) return PixelAt(t, cx, cy);  // no wrap period
    const float capx = static_cast<float>((t.Width() - 1) / 2);
    const float capy = static_cast<float>((t.Height() - 1) / 2);
    if (!(hx < capx)) hx = capx;
    if (!(hy < capy)) hy = capy;
    x0 = cx - hx;
    x1 = cx + hx;
    y0 = cy - hy;
    y1 = cy + hy;
  }
  const float area = (x1 - x0) * (y1 - y0);
  if (area == 0) {
    const float cx = x0 * 0.5f + x1 * 0.5f;
    const float cy = y0 * 0.5f + y1 * 0.5f;
    return SampleFootprint(t, cx, cy, cx, cy, mode);
  }
  const float inv = 1 / (area + 0.00001f);

  // Cut points along one axis: lo, then 0 and last where the footprint
  // crosses them, then hi; consecutive points bound the pieces.
  struct Cuts {
    float at[4];
    int n = 0;
    Cuts(float lo, float hi, float last) {
      at[n++] = lo;
      if (lo < 0) at[n++] = 0;
      if (hi > last) at[n++] = last;
      at[n++] = hi;
    }
  };
  // In Wrap mode a piece beyond the image is moved back by one period.
  const auto place = [wrap](float& lo, float& hi, float last) {
    if (!wrap) return;
    if (lo < 0) {
      lo += last;
      hi += last;
    } else if (hi > last) {
      lo -= last;
      hi -= last;
    }
  };
  const Cuts xs(x0, x1, xlast), ys(y0, y1, ylast);
  float sum[4] = {0, 0, 0, 0};
  for (int r = 0; r + 1 < ys.n; ++r) {
    float py0 = ys.at[r], py1 = ys.at[r + 1];
    place(py0, py1, ylast);
    for (int q = 0; q + 1 < xs.n; ++q) {
      float px0 = xs.at[q], px1 = xs.at[q + 1];
      place(px0, px1, xlast);
      const float w = (px1 - px0) * inv * (py1 - py0);
      const Bgra c = SampleFootprint(t, px0, py0, px1, py1, mode);
      for (int k = 0; k < 4; ++k) sum[k] += static_cast<float>(c[k]) * w;
    }
  }
  return PackBytes(sum);
}

}  // namespace area_sampler_detail

}  // namespace fx
