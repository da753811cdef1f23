// Ripple at its defaults on a 1920 x 1080 frame of the test picture, on one
// band and on one band per hardware thread. The peers of this kind of
// per-pixel displacement (ImageMagick's wave, G'MIC's wave
// deformation) are command-line tools, not libraries to run beside it; the
// renderer's own benchmark has OpenCV's integral and remap where installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "host/testing/harness.h"

namespace {

void BM_RippleDefaults(benchmark::State& state) {
  const int bands = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::ImagePtr input = fxtest::TestPicture(1920, 1080);
  fxtest::OperatorHarness ripple("RippleOp", "RipplePlugIn");
  ripple.Connect("Input", *input);
  for (auto _ : state) {
    fxtest::RunResult r = ripple.Run(fxtest::Bands(bands));
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.counters["bands"] = bands;
}
BENCHMARK(BM_RippleDefaults)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
