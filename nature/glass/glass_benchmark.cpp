// Glass at its defaults on a 1920 x 1080 frame, the frame upside down as
// its control image, one band and one band per hardware thread. The peers
// of this kind of displacement (ImageMagick's displace, G'MIC's
// displacement filters) are command-line tools, not libraries to run beside
// it; the renderer's own benchmark has OpenCV's integral and remap where
// installed.
#include "shared/refraction/surface_benchmark.h"

namespace {

void BM_GlassDefaults(benchmark::State& state) {
  fxtest::ImagePtr control;
  fxtest::BenchmarkDefaults(state, "GlassOp", "GlassPlugIn", [&](fxtest::OperatorHarness& glass, const Image& input) {
    control = fxtest::MakeImage(input.Width, input.Height,
                                [&](int x, int y) { return fxtest::PixelAt(input, x, input.Height - 1 - y); });
    glass.Connect("Control", *control);
  });
}
BENCHMARK(BM_GlassDefaults)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
