// A 100-frame render of Smoke at its default settings on 1920 x 1080, on
// one band and on one band per hardware thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace {

void BM_SmokeHundredFrames(benchmark::State& state) {
  const int bands = state.range(0) == 0 ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::ImagePtr input = fxtest::MakeImage(1920, 1080, fxtest::Rgba{30, 40, 60, 255});
  for (auto _ : state) {
    fxtest::OperatorHarness smoke("SmokeOp", "SmokePlugIn");
    smoke.Connect("Input", *input);
    for (int frame = 0; frame < 100; ++frame) {
      fxtest::RunOptions options = fxtest::Bands(bands);
      options.time = frame;
      benchmark::DoNotOptimize(smoke.Run(options).image);
    }
  }
  state.counters["bands"] = bands;
}
BENCHMARK(BM_SmokeHundredFrames)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
