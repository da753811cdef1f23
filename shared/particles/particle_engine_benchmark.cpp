// One step of the particle engine with 100 000 live particles on a
// 1920 x 1080 picture: births, drawing over the bands, the move with swirl
// and wind, for points, streaks and puffs, on one band and on one band per
// hardware thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "shared/particles/particle_test_operator.h"

namespace {

using fxtest::ParticleTestOp;

constexpr int kLive = 100000;

void BM_ParticleStep(benchmark::State& state) {
  const auto kind = static_cast<ParticleTestOp::Kind>(state.range(0));
  const int bands = state.range(1) == 0 ? 1 : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  setenv("NUM_PROC_ZQ", std::to_string(bands).c_str(), 1);
  Image input(1920, 1080);
  std::fill_n(input.Bytes(), input.ByteCount(), 80);
  ParticleTestOp op;
  op.InputImage->Connect(&input);
  auto& s = op.settings;
  s.kind = kind;
  s.left_x = 200;
  s.right_x = 1720;
  s.left_y = s.right_y = 900;
  s.birth = {.births_mean = kLive, .lifetime_mean = 1e9f, .extinction_mean = 1e9f, .disc_radius = 300,
             .speed = -3, .speed_spread = -0.3f, .jitter_scale = 1, .colour = {}};
  s.motion.friction = 0.01f;
  fx::AimGravity(s.motion, 0.001f, 90);
  s.motion.wind = fx::WindBetween(0, 500, 1920, 500, 0.8f, 1);
  s.motion.swirl_density = 28.8f;
  s.motion.swirl_amplitude = 0.2f;
  s.motion.swirl_time_to_max = 25;
  s.intensity = 0.625f;
  s.condensation = 0.3f;
  s.kernel = {5, {0, 10, 30, 10, 0, 10, 90, 160, 90, 10, 30, 160, 257, 160, 30, 10, 90, 160, 90, 10, 0, 10, 30, 10, 0}};
  {
    Request first;
    RunRequest(op, first);  // the 100 000 births
  }
  s.birth.births_mean = 0;
  double time = 1;
  for (auto _ : state) {
    Request request(time++);
    RunRequest(op, request);
    benchmark::DoNotOptimize(request.OutputData(op.OutputImage));
  }
  state.counters["live"] = static_cast<double>(op.Pool().LiveCount());
  state.counters["bands"] = bands;
  unsetenv("NUM_PROC_ZQ");
}
BENCHMARK(BM_ParticleStep)
    ->ArgNames({"kind", "threads"})
    ->ArgsProduct({{ParticleTestOp::kPoint, ParticleTestOp::kStreak, ParticleTestOp::kPuff}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
