// An operator's renders timed in turns with a peer library's work
// (TimeBesidePeer), for the operator benchmarks:
//
//   fxtest::OperatorHarness op("SweepOp", "SweepPlugIn");
//   ...
//   fxtest::TimeRendersBesidePeer(state, op, fxtest::BenchmarkBands(state.range(1)), peer, width * height);
//   BENCHMARK(BM_Sweep)->...->UseManualTime();
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "host/testing/harness.h"
#include "host/testing/peer_ratio.h"

namespace fxtest {

// A benchmark argument as a band count: itself, or for 0 one band per
// hardware thread.
inline int BenchmarkBands(long argument) {
  return argument > 0 ? static_cast<int>(argument) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Renders of `op` on `bands` bands in turns with `peer` (none: alone); the
// benchmark fails when a render hands nothing over. Counts the pixels a
// render makes and the bands.
inline void TimeRendersBesidePeer(benchmark::State& state, OperatorHarness& op, int bands,
                                  const std::function<void()>& peer, long pixels) {
  const RunOptions options = Bands(bands);
  bool failed = false;
  TimeBesidePeer(
      state,
      [&] {
        const RunResult result = op.Run(options);
        failed = failed || !result.image;
      },
      peer);
  if (failed) state.SkipWithError("no picture");
  state.SetItemsProcessed(state.iterations() * pixels);
  state.counters["bands"] = bands;
}

}  // namespace fxtest
