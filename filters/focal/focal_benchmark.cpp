// Focal on 1920x1080 at its defaults (Radius 0.02: up to 20 taps a side),
// with a depth map of range(0) levels in vertical stripes, Depth 1, on
// range(1) bands (0: one per hardware thread). There is no peer: no common
// library blurs by a depth map level by level.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "host/testing/harness.h"

namespace {

void BM_Focal(benchmark::State& state) {
  fxtest::OperatorHarness focal("FocalOp", "FocalPlugIn");
  const int levels = static_cast<int>(state.range(0));
  const int bands = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  auto input = fxtest::MakeImage(1920, 1080, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                        255};
  });
  auto control = fxtest::MakeImage(1920, 1080, [levels](int x, int) {
    const auto v = static_cast<std::uint8_t>(x * levels / 1920 * (256 / levels));
    return fxtest::Rgba{v, v, v, 255};
  });
  focal.Connect("Input", *input);
  focal.Connect("Control", *control);
  focal.Set("Depth", 1);
  const fxtest::RunOptions options = fxtest::Bands(bands);
  for (auto _ : state) {
    fxtest::RunResult r = focal.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_Focal)->ArgsProduct({{16, 256}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
