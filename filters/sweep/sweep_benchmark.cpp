#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "host/testing/harness.h"
#include "shared/line_kernel/line_kernel.h"

namespace {

// Sweep over a 1920x1080 image: range(0) is Length in thousandths of the
// width (10: a 19-pixel stroke, 100: 192 pixels), range(1) the band count
// (0: one per hardware thread).
void BM_Sweep(benchmark::State& state) {
  fxtest::OperatorHarness sweep("SweepOp", "SweepPlugIn");
  auto input = fxtest::MakeImage(1920, 1080, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y), 255};
  });
  sweep.Connect("Input", *input);
  sweep.Set("Length", state.range(0) / 1000.0);
  sweep.Set("Angle", 30);
  const int bands = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::RunOptions options = fxtest::Bands(bands);
  for (auto _ : state) {
    fxtest::RunResult r = sweep.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Sweep)->ArgsProduct({{10, 100}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernel of a stroke across a whole 1920-pixel image at 45 degrees.
void BM_BuildLongKernel(benchmark::State& state) {
  for (auto _ : state) {
    fx::LineKernel k = fx::BuildLineKernel({1.0f, 45.0f, 1920, true, 1.0f});
    benchmark::DoNotOptimize(k.taps.data());
  }
}
BENCHMARK(BM_BuildLongKernel)->Unit(benchmark::kMillisecond);

}  // namespace
