#include <benchmark/benchmark.h>

#include "shared/gradient_noise/gradient_noise.h"

namespace {

constexpr int kGrid = 1000;  // one million evaluations per iteration

template <typename Evaluate>
void OverGrid(benchmark::State& state, Evaluate evaluate) {
  for (auto _ : state) {
    float sum = 0.0f;
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) sum += evaluate(static_cast<float>(i), static_cast<float>(j));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

// Seven octaves (start 1, limit 180), single thread: the inner loop of the
// whole-image noise passes.
void BM_FractalNoiseSevenOctaves(benchmark::State& state) {
  fx::GradientNoise noise;
  noise.SeedGradients(955);
  OverGrid(state, [&](float i, float j) { return noise.FractalNoise(i * 0.0031f, j * 0.0027f, 0.5f, 1.0f, 180.0f); });
}
BENCHMARK(BM_FractalNoiseSevenOctaves)->Unit(benchmark::kMillisecond);

// One octave alone, as the particle swirls call it.
void BM_GradientNoise3(benchmark::State& state) {
  fx::GradientNoise noise;
  noise.SeedGradients(665);
  OverGrid(state, [&](float i, float j) { return noise.GradientNoise3(i * 0.0131f, j * 0.0117f, 0.37f); });
}
BENCHMARK(BM_GradientNoise3)->Unit(benchmark::kMillisecond);

}  // namespace
