// Bleb at its defaults (no lobe: the whole map and resampling still run) and
// with all seven lobes on (seven powers a pixel), beside OpenCV's remap
// through the seven-lobe map.
#include "light/bleb/lobe_map.h"
#include "shared/map_warp/map_warp_benchmark.h"

namespace {

void AllLobes(fxtest::OperatorHarness& op) {
  for (int k = 1; k <= 7; ++k) op.Set("Amplitude " + std::to_string(k), 0.3 + 0.1 * k);
}

// Arguments: lobes (0 defaults, 1 all seven), band count (0: one per hardware thread).
void BM_Bleb(benchmark::State& state) {
  fxbench::RunOperator(state, "BlebOp", "BlebPlugIn", [](fxtest::OperatorHarness& op, long lobes) {
    if (lobes) AllLobes(op);
  });
}
BENCHMARK(BM_Bleb)->ArgNames({"lobes", "bands"})->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
void BM_OpenCvRemap(benchmark::State& state) {
  fx::BlebControls c;
  for (int k = 0; k < fx::kLobes; ++k) c.amplitude[k] = 0.4 + 0.1 * k, c.angle[k] = 360.0 / 7 * k;
  auto frame = fxtest::MakeImage(fxbench::kWidth, fxbench::kHeight);
  fxbench::RunOpenCvRemap(state, fx::MakeLobeMap(c, *frame));
}
BENCHMARK(BM_OpenCvRemap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
