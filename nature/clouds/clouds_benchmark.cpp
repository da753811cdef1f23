// The clouds at their defaults on a 1920 x 1080 frame, in one band and in as
// many bands as the machine has threads, and lit (a second, deeper noise sum
// per grid point). Nearly all the time goes to the fractal noise on the
// half-resolution grid. (No plasma or turbulence generator of an image
// library is installed here to compare against.)
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace {

void RunClouds(benchmark::State& state, double brightness) {
  const std::string bands = std::to_string(state.range(0));
  auto input = fxtest::TestPicture(1920, 1080);
  fxtest::OperatorHarness clouds("CloudsOp", "CloudsPlugIn");
  clouds.Connect("Input", *input);
  clouds.Set("Light brightness", brightness);
  const fxtest::RunOptions options{.time = 12, .num_proc_zq = bands};
  for (auto _ : state) {
    fxtest::RunResult result = clouds.Run(options);
    if (!result.image) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.image.get());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_CloudsDefaults(benchmark::State& state) { RunClouds(state, 0); }
void BM_CloudsLit(benchmark::State& state) { RunClouds(state, 0.5); }

BENCHMARK(BM_CloudsDefaults)
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->ArgName("bands")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CloudsLit)
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->ArgName("bands")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
