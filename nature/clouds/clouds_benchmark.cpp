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

// Arguments: the band count, and 1 for the light on (brightness 0.5).
void BM_Clouds(benchmark::State& state) {
  const std::string bands = std::to_string(state.range(0));
  auto input = fxtest::TestPicture(1920, 1080);
  fxtest::OperatorHarness clouds("CloudsOp", "CloudsPlugIn");
  clouds.Connect("Input", *input);
  clouds.Set("Light brightness", state.range(1) != 0 ? 0.5 : 0.0);
  const fxtest::RunOptions options{.time = 12, .num_proc_zq = bands};
  for (auto _ : state) {
    fxtest::RunResult result = clouds.Run(options);
    if (!result.image) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(result.image.get());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Clouds)
    ->ArgsProduct({{1, static_cast<int>(std::thread::hardware_concurrency())}, {0, 1}})
    ->ArgNames({"bands", "lit"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
