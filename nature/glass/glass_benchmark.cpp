// Glass at its defaults on a 1920 x 1080 frame of the test picture, with
// the test picture turned upside down as its control image, on one band and
// on one band per hardware thread. The peers of this kind of displacement
// (ImageMagick's displace, G'MIC's displacement filters) are command-line
// tools, not libraries to run beside it; the renderer's own benchmark has
// OpenCV's integral and remap where installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "host/testing/harness.h"

namespace {

void BM_GlassDefaults(benchmark::State& state) {
  const int bands = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::ImagePtr input = fxtest::TestPicture(1920, 1080);
  const fxtest::ImagePtr control =
      fxtest::MakeImage(1920, 1080, [&](int x, int y) { return fxtest::PixelAt(*input, x, 1079 - y); });
  fxtest::OperatorHarness glass("GlassOp", "GlassPlugIn");
  glass.Connect("Input", *input);
  glass.Connect("Control", *control);
  for (auto _ : state) {
    fxtest::RunResult r = glass.Run(fxtest::Bands(bands));
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.counters["bands"] = bands;
}
BENCHMARK(BM_GlassDefaults)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
