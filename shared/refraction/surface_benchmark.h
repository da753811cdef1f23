// The benchmark of a lit-surface operator: its render at the defaults on a
// 1920 x 1080 frame of the test picture, one band (range 1) or one band per
// hardware thread (range 0).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace fxtest {

inline constexpr int kBenchmarkWidth = 1920, kBenchmarkHeight = 1080;

// `connect` connects the images beyond "Input", which is the test picture.
inline void BenchmarkDefaults(benchmark::State& state, const std::string& module, const std::string& registry_id,
                              const std::function<void(OperatorHarness&, const Image& input)>& connect = {}) {
  const int bands = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const ImagePtr input = TestPicture(kBenchmarkWidth, kBenchmarkHeight);
  OperatorHarness op(module, registry_id);
  op.Connect("Input", *input);
  if (connect) connect(op, *input);
  for (auto _ : state) {
    RunResult r = op.Run(Bands(bands));
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.counters["bands"] = bands;
}

}  // namespace fxtest
