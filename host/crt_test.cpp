/*
 * Pins down the random layer's range, sequence, per-thread seeding and scripting, and the fixed
 * clock. Tests that compare sequences on the test thread seed the generator first, because its
 * state carries over from one test to the next.
 */
#include "host/crt.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CrtRand, FifteenBitRangeAndRepeatableAfterSeed) {
  crt::srand(42);
  std::vector<int> first;
  for (int i = 0; i < 1000; ++i) {
    const int v = crt::rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, crt::kRandMax);
    first.push_back(v);
  }
  crt::srand(42);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(crt::rand(), first[i]);
}

TEST(CrtRand, KnownSequenceFromSeedOne) {
  // The classic linear congruential run time generator seeded with 1.
  crt::srand(1);
  // From state 1, the first step gives 214013 + 2531011 = 2745024, and shifting that right by 16
  // leaves 41.
  EXPECT_EQ(crt::rand(), 41);
  EXPECT_EQ(crt::rand(), 18467);
  EXPECT_EQ(crt::rand(), 6334);
}

TEST(CrtRand, EachThreadStartsSeededWithOne) {
  crt::srand(1);
  const int expected0 = crt::rand();
  const int expected1 = crt::rand();
  crt::srand(99);  // must not leak into other threads
  std::vector<std::thread> threads;
  // Sized before the threads start: each writes only its own two elements, so no lock is needed.
  std::vector<int> got(8 * 2);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &got] {
      got[t * 2] = crt::rand();
      got[t * 2 + 1] = crt::rand();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(got[t * 2], expected0);
    EXPECT_EQ(got[t * 2 + 1], expected1);
  }
}

TEST(CrtGenerator, SameSequenceAsRandAndLeavesRandAlone) {
  crt::Generator own(7);
  crt::srand(7);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(own.next(), crt::rand());
  // Drawing from an own generator neither draws from nor reseeds rand().
  crt::srand(3);
  const int expected = crt::Generator(3).next();
  crt::testing::ResetRandDraws();
  own.seed(3);
  own.next();
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  EXPECT_EQ(crt::rand(), expected);
  EXPECT_EQ(crt::Generator().next(), 41);  // seeded 1 when made
}

TEST(CrtRand, ScriptedValuesAndDrawCount) {
  crt::testing::ResetRandDraws();
  crt::testing::ScriptRand({0, 32767, 40000});
  EXPECT_EQ(crt::rand(), 0);
  EXPECT_EQ(crt::rand(), 32767);
  EXPECT_EQ(crt::rand(), 40000 & 32767);
  // With the script used up, this value comes from the generator, yet it counts as the fourth
  // draw.
  crt::rand();
  EXPECT_EQ(crt::testing::RandDraws(), 4u);
}

TEST(CrtTime, FixedClock) {
  crt::testing::FixTime(12345);
  EXPECT_EQ(crt::time(), 12345);
  // The fixed time holds for the whole process, so it is lifted again.
  crt::testing::UnfixTime();
  EXPECT_GT(crt::time(), 1600000000);
}

}  // namespace
