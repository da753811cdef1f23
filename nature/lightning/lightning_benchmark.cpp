#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int Bands(benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int>(state.range(0))
                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void BM_Lightning(benchmark::State& state) {
  fxtest::OperatorHarness lightning("LightningOp", "LightningPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  lightning.Connect("Input", *input);
  lightning.Set("Airglow radius", state.range(1) / 100.0);
  const fxtest::RunOptions options = fxtest::Bands(Bands(state));
  for (auto _ : state) {
    fxtest::RunResult r = lightning.Run(options);
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Lightning)->ArgsProduct({{1, 0}, {10, 100}})->ArgNames({"bands", "glow"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
