/*
 * Checks the draw helpers and the kept table against the generator itself: scripted draws fix
 * exact values, and reseeding replays a sequence so that a second run can be compared value by
 * value. The draw counter is reset before each measured stretch; it counts what the thread's
 * generator gives and has to stay at 0 while a separate generator is used.
 */
#include "shared/random/random_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "shared/random/random_table.h"

namespace {

TEST(RandomHelpers, ValuesAtTheGeneratorsExtremes) {
  // One script serves both ranges: the first three draws go to the fractions, the next three to
  // the signed values.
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
    // The calls alternate, so fraction i takes raw draw 2i and signed value i takes draw 2i + 1; a
    // helper that drew twice would shift the values after it.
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
  // Moves this thread off the sequence behind expected, so that threads sharing its state would
  // not match.
  crt::srand(12345);
  // Sized before the threads start, because each thread holds a reference to its own element and
  // growth would move the elements.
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
  // Rewinds to just before next was drawn, so the last check shows that draws from own did not
  // advance this thread.
  crt::srand(5);
  crt::testing::ResetRandDraws();
  crt::Generator own(11);
  EXPECT_EQ(fx::RandomFraction(own), fraction);
  EXPECT_EQ(fx::RandomSigned(own), signed_value);
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  EXPECT_EQ(crt::rand(), next);
}

// ---- The kept table

TEST(RandomTable, HoldsRandomSignedValuesInIndexOrderAndWrapsEveryIndex) {
  crt::testing::ScriptRand({0, 16384, 32767});
  crt::testing::ResetRandDraws();
  auto table = std::make_unique<fx::RandomTable>();
  EXPECT_EQ((*table)[5], 0.0f);  // before a fill
  table->FillSigned();
  EXPECT_EQ(crt::testing::RandDraws(), static_cast<std::uint64_t>(fx::RandomTable::kSize));
  EXPECT_EQ((*table)[0], -1.0f);
  EXPECT_EQ((*table)[1], 0.0f);
  EXPECT_EQ((*table)[2], static_cast<float>(32767.0 / 16384 - 1));
  EXPECT_EQ((*table)[fx::RandomTable::kSize], (*table)[0]);
  // The index mask is 262143: -1 has all bits set and gives the last entry, -262142 gives 2, and
  // the lowest 64-bit value has its low 18 bits clear and gives 0.
  EXPECT_EQ((*table)[-1], (*table)[fx::RandomTable::kSize - 1]);
  EXPECT_EQ((*table)[-fx::RandomTable::kSize + 2], (*table)[2]);
  EXPECT_EQ((*table)[std::numeric_limits<std::int64_t>::min()], (*table)[0]);
}

TEST(RandomTable, HoldsRandomFractionsFromTheThreadOrFromAGeneratorOfItsOwn) {
  crt::srand(665);
  std::vector<float> expected;
  for (int i = 0; i < fx::RandomTable::kSize; ++i) expected.push_back(fx::RandomFraction());
  // The draw that follows kSize values; a fill taking one too many or too few would not lead up to
  // it.
  const int after = crt::rand();
  crt::srand(665);
  crt::testing::ResetRandDraws();
  auto table = std::make_unique<fx::RandomTable>();
  table->FillFraction();
  EXPECT_EQ(crt::testing::RandDraws(), static_cast<std::uint64_t>(fx::RandomTable::kSize));
  EXPECT_EQ(crt::rand(), after);  // the thread's sequence goes on after the fill
  for (int i = 0; i < fx::RandomTable::kSize; ++i) ASSERT_EQ((*table)[i], expected[i]) << i;

  crt::testing::ResetRandDraws();
  crt::Generator own(665);
  auto from_own = std::make_unique<fx::RandomTable>();
  from_own->FillFraction(own);
  EXPECT_EQ(crt::testing::RandDraws(), 0u);
  for (int i = 0; i < fx::RandomTable::kSize; ++i) ASSERT_EQ((*from_own)[i], expected[i]) << i;
}

}  // namespace
