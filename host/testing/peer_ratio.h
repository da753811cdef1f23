// Our work and a peer library's doing the same job, timed in turns within
// one benchmark, so that the load of a shared machine falls on both alike.
// Each iteration runs both once, in alternating order; the benchmark's time
// is ours, and the counters give the medians of both and their ratio
// (ours / peer: below 1 we are faster):
//
//   void BM_Blur(benchmark::State& state) {
//     ...
//     fxtest::TimeBesidePeer(state, [&] { ours(); }, [&] { peer(); });
//   }
//   BENCHMARK(BM_Blur)->UseManualTime()->Unit(benchmark::kMillisecond);
//
// Register with UseManualTime. Without a peer (the library not installed),
// pass nullptr as the peer: only ours is timed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fxtest {

inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The seconds that one run of f takes.
inline double SecondsOf(const std::function<void()>& f) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void TimeBesidePeer(benchmark::State& state, const std::function<void()>& ours,
                           const std::function<void()>& peer) {
  const auto seconds = SecondsOf;
  std::vector<double> our_times, peer_times;
  bool peer_first = false;
  for (auto _ : state) {
    double mine = 0;
    if (peer && peer_first) peer_times.push_back(seconds(peer));
    mine = seconds(ours);
    if (peer && !peer_first) peer_times.push_back(seconds(peer));
    peer_first = !peer_first;
    our_times.push_back(mine);
    state.SetIterationTime(mine);
  }
  const double our_median = MedianOf(our_times);
  state.counters["ours_ms"] = our_median * 1e3;
  if (peer) {
    const double peer_median = MedianOf(peer_times);
    state.counters["peer_ms"] = peer_median * 1e3;
    state.counters["ratio"] = peer_median > 0 ? our_median / peer_median : 0;
  }
}

// Ours beside several other jobs (a peer library, the plain copy that is a
// streaming filter's memory floor), each named; in every iteration each runs
// once, a different one first in turn. The benchmark's time is ours; the
// counters give the medians ("ours_ms", "NAME_ms") and ours over each other
// ("NAME_ratio"). A job without a function (its library not installed) is
// left out.
struct TimedJob {
  std::string name;
  std::function<void()> run;
};

inline void TimeInTurns(benchmark::State& state, const std::function<void()>& ours,
                        const std::vector<TimedJob>& others) {
  std::vector<std::vector<double>> times(others.size() + 1);
  std::size_t first = 0;
  for (auto _ : state) {
    double mine = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const std::size_t job = (first + i) % times.size();
      if (job == 0) {
        mine = SecondsOf(ours);
      } else if (others[job - 1].run) {
        times[job].push_back(SecondsOf(others[job - 1].run));
      }
    }
    first = (first + 1) % times.size();
    times[0].push_back(mine);
    state.SetIterationTime(mine);
  }
  const double our_median = MedianOf(times[0]);
  state.counters["ours_ms"] = our_median * 1e3;
  for (std::size_t job = 1; job < times.size(); ++job) {
    if (!others[job - 1].run) continue;
    const double median = MedianOf(times[job]);
    state.counters[others[job - 1].name + "_ms"] = median * 1e3;
    state.counters[others[job - 1].name + "_ratio"] = median > 0 ? our_median / median : 0;
  }
}

}  // namespace fxtest
