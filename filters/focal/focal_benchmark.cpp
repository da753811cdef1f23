#include <benchmark/benchmark.h>

#include <cstdint>

#include "host/testing/harness.h"

namespace {

// Focal on 1920x1080 at its defaults (Radius 0.02: up to 20 taps a side),
// with a depth map of range(0) levels in vertical stripes, Depth 1.
void BM_Focal(benchmark::State& state) {
  fxtest::OperatorHarness focal("FocalOp", "FocalPlugIn");
  const int levels = static_cast<int>(state.range(0));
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
  for (auto _ : state) {
    fxtest::RunResult r = focal.Run();
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Focal)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
