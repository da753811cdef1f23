#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "host/testing/harness.h"

namespace {

// Rush over a 1920x1080 image at the panel's defaults: centre (0.5, 0.5),
// clear radius 0.1, speed 0.1; range(0) the oversampling entry, range(1) the
// band count (0: one per hardware thread).
void BM_Rush(benchmark::State& state) {
  fxtest::OperatorHarness rush("RushOp", "RushPlugIn");
  auto input = fxtest::MakeImage(1920, 1080, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                        255};
  });
  rush.Connect("Input", *input);
  rush.SetPoint("Center", 0.5f, 0.5f);
  rush.Set("Clear area radius", 0.1);
  rush.Set("Speed", 0.1);
  rush.Set("Oversampling", static_cast<double>(state.range(0)));
  const int bands = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::RunOptions options = fxtest::Bands(bands);
  for (auto _ : state) {
    fxtest::RunResult r = rush.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Rush)->ArgsProduct({{0, 3}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
