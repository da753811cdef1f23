#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "shared/area_sampler/area_sampler.h"

namespace {

using namespace fx;

struct Frame {
  int w, h;
  std::vector<std::uint8_t> px;
  std::vector<const std::uint8_t*> rows;
  Frame(int width, int height) : w(width), h(height), px(4 * static_cast<std::size_t>(width) * height), rows(height) {
    std::mt19937 gen(1);
    for (auto& b : px) b = static_cast<std::uint8_t>(gen());
    for (int y = 0; y < h; ++y) rows[y] = px.data() + 4 * static_cast<std::size_t>(w) * y;
  }
};

void BM_BuildTable(benchmark::State& state) {
  const Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(BuildSummedAreaTable(f.rows.data(), f.w, f.h));
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}
BENCHMARK(BM_BuildTable)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// One footprint of half-size r about every pixel of a 1920x1080 frame, in
// the given mode: r 0.3 is the bilinear case, 2 the interpolated table, 12
// whole pixels. Duplicate edges and inside footprints are the hot path;
// Black and Wrap add the border pieces along the frame's edges.
void BM_AreaSample(benchmark::State& state) {
  const Frame f(1920, 1080);
  const auto t = BuildSummedAreaTable(f.rows.data(), f.w, f.h);
  const float r = static_cast<float>(state.range(0)) / 10;
  const int mode = static_cast<int>(state.range(1));
  for (auto _ : state) {
    unsigned acc = 0;
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x)
        acc += AreaSample(*t, x - r - 0.5f, y - r - 0.5f, x + r - 0.5f, y + r - 0.5f, mode)[1];
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}
BENCHMARK(BM_AreaSample)
    ->ArgsProduct({{3, 20, 120}, {kFillDuplicateEdges, kFillBlack, kFillWrap}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
