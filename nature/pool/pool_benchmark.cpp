// Pool at its defaults on a 1920 x 1080 frame, one band and one band per
// hardware thread. The peers of this kind of per-pixel displacement
// (ImageMagick's wave and swirl, G'MIC's water deformations) are
// command-line tools, not libraries to run beside it; the renderer's own
// benchmark has OpenCV's integral and remap where installed.
#include "shared/refraction/surface_benchmark.h"

namespace {

void BM_PoolDefaults(benchmark::State& state) { fxtest::BenchmarkDefaults(state, "PoolOp", "PoolPlugIn"); }
BENCHMARK(BM_PoolDefaults)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
