// The C run-time pieces the operators rely on, as our own layer: a 15-bit
// random generator with per-thread state, and the clock.
#pragma once

#include <cstdint>
#include <vector>

namespace crt {

constexpr int kRandMax = 32767;

// The run time's 15-bit linear congruential generator as an object, for a
// sequence of its own that no other code on the thread disturbs. rand() is
// one of these per thread.
class Generator {
 public:
  explicit Generator(std::uint32_t seed = 1) : state_(seed) {}
  void seed(std::uint32_t seed) { state_ = seed; }
  // The next value, 0..32767.
  int next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

 private:
  std::uint32_t state_;
};

// Next value of the calling thread's generator, 0..32767. Each thread starts
// seeded with 1, as the original run time keeps it.
int rand();

// Seeds the calling thread's generator.
void srand(unsigned seed);

// Seconds since the epoch (or the value fixed by testing::FixTime).
std::int64_t time();

namespace testing {
// Makes the calling thread's next rand() calls return these values in order
// (each reduced to 0..32767); once used up, the generator goes on as before.
void ScriptRand(const std::vector<int>& values);
// Number of rand() calls made on the calling thread since the last reset.
std::uint64_t RandDraws();
void ResetRandDraws();
// Fixes what time() returns, for every thread; Unfix restores the clock.
void FixTime(std::int64_t seconds);
void UnfixTime();
}  // namespace testing

}  // namespace crt
