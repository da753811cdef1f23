/*
 * Times the per-pixel ramp colour and the vector normalising, with std::hypot as a yardstick;
 * inputs change on each pass and results go through DoNotOptimize, so the work is not optimised
 * away.
 */
#include "shared/flame/flame_helpers.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// One flame pixel's colour: ramp place and three channel evaluations.
void BM_RampColour(benchmark::State& state) {
  FlameColourRamp ramp;
  // Loaded outside the loop, so its cost is not timed.
  LoadRampColours(ramp, {255, 200, 40, 250, 120, 0, 90, 10, 0});
  float x = 0;
  for (auto _ : state) {
    const float place = RampPosition(x, 10, 30, 60);
    benchmark::DoNotOptimize(ClampRange(SplineAt(place, 6, ramp.red.data()) * 255.0, 0, 255) +
                             ClampRange(SplineAt(place, 6, ramp.green.data()) * 255.0, 0, 255) +
                             ClampRange(SplineAt(place, 6, ramp.blue.data()) * 255.0, 0, 255));
    // Sweeps 0 to about 1, crossing the share limits at 0.1 and 0.4.
    x = x < 1 ? x + 0.001f : 0;
  }
}
BENCHMARK(BM_RampColour);

void BM_Normalise2(benchmark::State& state) {
  float a = 0.5f;
  for (auto _ : state) {
    float x = a, y = 3.0f - a;
    benchmark::DoNotOptimize(Normalise2(x, y));
    benchmark::DoNotOptimize(x);
    a = a < 3 ? a + 0.01f : 0.5f;
  }
}
BENCHMARK(BM_Normalise2);

// The library's length for comparison.
void BM_Hypot(benchmark::State& state) {
  float a = 0.5f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::hypot(a, 3.0f - a));
    a = a < 3 ? a + 0.01f : 0.5f;
  }
}
BENCHMARK(BM_Hypot);

}  // namespace
