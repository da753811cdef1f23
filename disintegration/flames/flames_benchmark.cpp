// Ten frames of Flames on 1920 x 1080, on one band and on one band per
// hardware thread, once its particles have reached their steady count (a
// preroll as long as their life, not timed): at the default settings (about
// 29,000 live particles) and with the "Fire2" demo (about 100,000). Beside
// them the sibling Smoke at its defaults (about 144,000 points), on the same
// particle engine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "host/testing/harness.h"

namespace {

struct Scene {
  const char* module;
  const char* registry_id;
  const char* preroll_button;
  int demo;  // 0: the defaults
  double preroll_frames;
};
constexpr Scene kScenes[] = {{"FlamesOp", "FlamesPlugIn", "Preroll flames", 0, 100},
                             {"FlamesOp", "FlamesPlugIn", "Preroll flames", 3, 50},
                             {"SmokeOp", "SmokePlugIn", "Preroll smoke", 0, 80}};

void BM_TenFramesAtSteadyState(benchmark::State& state) {
  const Scene& scene = kScenes[state.range(0)];
  const int bands = state.range(1) == 0 ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const fxtest::ImagePtr input = fxtest::MakeImage(1920, 1080, fxtest::Rgba{30, 40, 60, 255});
  std::optional<fxtest::OperatorHarness> op;
  for (auto _ : state) {
    state.PauseTiming();
    op.reset();
    op.emplace(scene.module, scene.registry_id);
    op->Connect("Input", *input);
    if (scene.demo != 0) op->Change("Demos", scene.demo);
    op->Set("Preroll frames", scene.preroll_frames);
    op->Change(scene.preroll_button, 1);
    benchmark::DoNotOptimize(op->Run(fxtest::Bands(bands)).image);
    state.ResumeTiming();
    for (int frame = 1; frame <= 10; ++frame) {
      fxtest::RunOptions options = fxtest::Bands(bands);
      options.time = frame;
      benchmark::DoNotOptimize(op->Run(options).image);
    }
  }
  op.reset();
  state.SetLabel(std::string(scene.registry_id) + (scene.demo != 0 ? " Fire2" : " defaults"));
  state.counters["bands"] = bands;
}
BENCHMARK(BM_TenFramesAtSteadyState)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
