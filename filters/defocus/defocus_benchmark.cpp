#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace {

// One render of a frame: width, height, Radius in thousandths, quality
// (0 "Correct", 1 "Fast"), bands (0: one per hardware thread).
void BM_Defocus(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int bands = state.range(4) > 0 ? static_cast<int>(state.range(4))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  fxtest::OperatorHarness defocus("DefocusOp", "DefocusPlugIn");
  auto input = fxtest::MakeImage(width, height, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                        static_cast<std::uint8_t>(y * 3), 255};
  });
  defocus.Connect("Input", *input);
  defocus.Set("Radius", static_cast<double>(state.range(2)) / 1000);
  defocus.Set("Duplicate edges", 1);
  defocus.Set("Filter quality", static_cast<double>(state.range(3)));
  for (auto _ : state) {
    fxtest::RunResult result = defocus.Run(fxtest::Bands(bands));
    if (!result.image) state.SkipWithError("no output");
  }
  state.SetItemsProcessed(state.iterations() * width * height);
  state.SetLabel(std::to_string(bands) + " bands");
}
BENCHMARK(BM_Defocus)
    ->ArgNames({"w", "h", "radius", "quality", "bands"})
    ->ArgsProduct({{1920}, {1080}, {2, 70}, {0, 1}, {1, 0}})
    ->ArgsProduct({{3840}, {2160}, {2, 70}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
