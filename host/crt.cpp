/*
 * Keeps a generator, a draw count and a queue of scripted values per thread, while the fixed clock
 * is shared by all threads.
 */
#include "host/crt.h"

#include <atomic>
#include <ctime>
#include <deque>

namespace crt {
namespace {

struct ThreadGenerator {
  Generator generator;
  std::uint64_t draws = 0;
  std::deque<int> scripted;
};

ThreadGenerator& ThreadState() {
  thread_local ThreadGenerator generator;
  return generator;
}

std::atomic<bool> time_fixed{false};
std::atomic<std::int64_t> fixed_time{0};

}  // namespace

int rand() {
  ThreadGenerator& g = ThreadState();
  ++g.draws;
  // Scripted values are used first and do not advance the generator, so its sequence resumes where
  // it stood. The mask brings 40000 down to 7232.
  if (!g.scripted.empty()) {
    const int v = g.scripted.front();
    g.scripted.pop_front();
    return v & kRandMax;
  }
  return g.generator.next();
}

void srand(unsigned seed) { ThreadState().generator.seed(seed); }

std::int64_t time() {
  if (time_fixed.load(std::memory_order_acquire)) return fixed_time.load(std::memory_order_relaxed);
  return static_cast<std::int64_t>(std::time(nullptr));
}

namespace testing {
void ScriptRand(const std::vector<int>& values) {
  ThreadGenerator& g = ThreadState();
  g.scripted.assign(values.begin(), values.end());
}
std::uint64_t RandDraws() { return ThreadState().draws; }
void ResetRandDraws() { ThreadState().draws = 0; }
void FixTime(std::int64_t seconds) {
  // The value is stored before the flag is released, so a thread that sees the flag set also sees
  // the time.
  fixed_time.store(seconds, std::memory_order_relaxed);
  time_fixed.store(true, std::memory_order_release);
}
void UnfixTime() { time_fixed.store(false, std::memory_order_release); }
}  // namespace testing

}  // namespace crt
