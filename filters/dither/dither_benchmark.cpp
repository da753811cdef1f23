#include <benchmark/benchmark.h>

#include <cstdint>

#include "host/testing/harness.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Dither over a 1920x1080 picture, one chunk per row: range(0) is Radius in
// thousandths of the width (0: the default, the identity; 10: 19 pixels;
// 1000: the largest shown, 1920 pixels), range(1) 1 for the rows in order on
// the calling thread, 0 for the host's worker pool.
void BM_Dither(benchmark::State& state) {
  fxtest::OperatorHarness dither("DitherOp", "DitherPlugIn");
  auto input = fxtest::MakeImage(kWidth, kHeight, [](int x, int y) {
    return fxtest::Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                        255};
  });
  dither.Connect("Input", *input);
  dither.Set("Radius", state.range(0) / 1000.0);
  fxtest::RunOptions options;
  options.sequential = state.range(1) == 1;
  for (auto _ : state) {
    fxtest::RunResult r = dither.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Dither)->ArgsProduct({{0, 10, 1000}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
