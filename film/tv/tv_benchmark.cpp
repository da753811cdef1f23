#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

int Threads(long requested) {
  return requested > 0 ? static_cast<int>(requested)
                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One frame after another on one operator. range(0): 0 the defaults, 1 the
// ghosts, edges, roll, hold, wrap, colour and fast-forward all on; range(1):
// bands (0: one per hardware thread).
void BM_TV(benchmark::State& state) {
  fxtest::OperatorHarness tv("TVOp", "TVPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  tv.Connect("Input", *input);
  if (state.range(0) == 1) {
    for (const auto& [name, value] : {std::pair{"Ghos", 1.0}, {"Number of ghosts", 4.0}, {"Ghost offset", 45.0},
                                      {"Edge", 1.0}, {"Edge width", 6.0}, {"Edge depth", 6.0}, {"HzHo", 1.0},
                                      {"Hz Scale 1", 50.0}, {"Hz Scale 2", 40.0}, {"HzWr", 1.0},
                                      {"Hz wrap fine", 2.0}, {"VtRo", 1.0}, {"Vt roll speed", 15.0},
                                      {"Vt roll offset", 120.0}, {"Contrast", -0.1}, {"Colour", 1.3},
                                      {"FFFF", 1.0}, {"FF speed", 5.0}})
      tv.Set(name, value);
  }
  const int bands = Threads(state.range(1));
  double frame = 0;
  for (auto _ : state) {
    fxtest::RunResult r = tv.Run(fxtest::RunOptions{.time = frame++, .num_proc_zq = std::to_string(bands)});
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}
BENCHMARK(BM_TV)
    ->ArgNames({"defects", "bands"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
