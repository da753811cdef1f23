#include "shared/random/random_helpers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(RandomHelpers, ValuesAtTheGeneratorsExtremes) {
  crt::testing::ScriptRand({0, 32767, 16384, 0, 32767, 16384});
  EXPECT_EQ(fx::RandomFraction(), 0.0f);
  EXPECT_EQ(fx::RandomFraction(), 32767.0f / 32768.0f);  // 0.99996948, below the cap
  EXPECT_EQ(fx::RandomFraction(), 0.5f);
  EXPECT_EQ(fx::RandomSigned(), -1.0);
  EXPECT_EQ(fx::RandomSigned(), 0.99993896484375);
  EXPECT_EQ(fx::RandomSigned(), 0.0);
}

TEST(RandomHelpers, OneDrawEachFromTheCallingThreadsSequence) {
  crt::srand(7);
  std::vector<int> raw;
  for (int i = 0; i < 200; ++i) raw.push_back(crt::rand());
  crt::srand(7);
  crt::testing::ResetRandDraws();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(fx::RandomFraction(), static_cast<float>(raw[2 * i] / 32768.0));
    EXPECT_EQ(fx::RandomSigned(), raw[2 * i + 1] / 16384.0 - 1);
  }
  EXPECT_EQ(crt::testing::RandDraws(), 200u);
}

TEST(RandomHelpers, ThreadsDrawIndependentSequences) {
  // Every thread starts seeded with 1, whatever the others draw or seed.
  crt::srand(1);
  std::vector<float> expected;
  for (int i = 0; i < 64; ++i) expected.push_back(fx::RandomFraction());
  crt::srand(12345);
  std::vector<std::vector<float>> got(6);
  std::vector<std::thread> threads;
  for (auto& values : got) {
    threads.emplace_back([&values] {
      for (int i = 0; i < 64; ++i) values.push_back(fx::RandomFraction());
      crt::srand(99);  // seen by this thread only
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& values : got) EXPECT_EQ(values, expected);
}

TEST(RandomHelpers, AGeneratorOfItsOwnGivesTheSameRangesAndLeavesTheThreadAlone) {
  crt::srand(11);
  const float fraction = fx::RandomFraction();
  const double signed_value = fx::RandomSigned();
  crt::srand(5);
  const int next = crt::rand();
  crt::srand(5);
  crt::testing::ResetRandDraws();
  crt::Generator own(11);
  EXPECT_EQ(fx::RandomFraction(own), fraction);
  EXPECT_EQ(fx::RandomSigned(own), signed_value);
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  EXPECT_EQ(crt::rand(), next);
}

}  // namespace
