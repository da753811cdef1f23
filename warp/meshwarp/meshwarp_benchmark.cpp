// Meshwarp rendering a 1920 x 1080 frame as the document renders, at its
// defaults, on one band and on one band per hardware thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "host/testing/harness.h"

namespace {

void BM_MeshwarpDefaults(benchmark::State& state) {
  const int bands = state.range(0) == 0 ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::ImagePtr picture = fxtest::TestPicture(1920, 1080);
  fxtest::OperatorHarness meshwarp("MeshwarpOp", "MeshwarpPlugIn");
  meshwarp.Connect("S(ource)", *picture);
  meshwarp.Connect("D(est)", *picture);
  meshwarp.Doc().DocumentBusy = 1;
  for (auto _ : state) benchmark::DoNotOptimize(meshwarp.Run(fxtest::Bands(bands)).image);
  state.counters["bands"] = bands;
}
BENCHMARK(BM_MeshwarpDefaults)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
