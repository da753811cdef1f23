// The fireball at its defaults on a 1920 x 1080 frame, in one band and in as
// many bands as the machine has threads. Most of the time goes to the noise
// map, one fractal noise evaluation per pixel. (No other Perlin noise
// library is installed here to compare that stage against.)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace {

void BM_FireballDefaults(benchmark::State& state) {
  const std::string bands = std::to_string(state.range(0));
  auto background = fxtest::TestPicture(1920, 1080);
  fxtest::OperatorHarness fireball("FireballOp", "FireballPlugIn");
  fireball.Connect("Background", *background);
  fxtest::RunOptions options{.time = 12, .num_proc_zq = bands};
  for (auto _ : state) {
    fxtest::RunResult result = fireball.Run(options);
    if (!result.image) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.image.get());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_FireballDefaults)
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->ArgName("bands")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
