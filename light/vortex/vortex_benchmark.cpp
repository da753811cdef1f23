// Vortex at its defaults (no swirl: the whole map and resampling still run)
// and swirling, beside OpenCV's remap through the swirl's map.
#include "light/vortex/swirl_map.h"
#include "shared/map_warp/map_warp_benchmark.h"

namespace {

// Arguments: swirl (0 defaults, 1 swirling), band count (0: one per hardware thread).
void BM_Vortex(benchmark::State& state) {
  fxbench::RunOperator(state, "VortexOp", "VortexPlugIn", [](fxtest::OperatorHarness& op, long swirl) {
    if (swirl) op.Set("Swirl", 6);
  });
}
BENCHMARK(BM_Vortex)->ArgNames({"swirl", "bands"})->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
void BM_OpenCvRemap(benchmark::State& state) {
  fx::VortexControls c;
  c.swirl = 6;
  auto frame = fxtest::MakeImage(fxbench::kWidth, fxbench::kHeight);
  fxbench::RunOpenCvRemap(state, fx::MakeSwirlMap(c, *frame));
}
BENCHMARK(BM_OpenCvRemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
