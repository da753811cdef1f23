// A table of random numbers drawn once and kept, that an operator's passes
// index (by position, frame or a running count) instead of drawing random
// numbers in their bands: RandomSigned values in the film and television
// operators, RandomFraction values in Scatter and in Snow's settle test.
#pragma once

#include <cstdint>

#include "host/crt.h"

namespace fx {

class RandomTable {
 public:
  static constexpr int kSize = 262144;

  // Every entry 0 until a fill. The entries are held in the object (1 MB):
  // make the table where it is to live.
  RandomTable() = default;
  RandomTable(const RandomTable&) = delete;
  RandomTable& operator=(const RandomTable&) = delete;

  // kSize values in index order, each held as a float: kSize draws from the
  // calling thread's generator, or from `generator`.
  void FillSigned();
  void FillFraction();
  void FillFraction(crt::Generator& generator);

  // The entry at i modulo kSize, taken as a non-negative index: any index,
  // negative ones included, reads inside the table.
  float operator[](std::int64_t i) const { return values_[static_cast<std::size_t>(i & (kSize - 1))]; }

 private:
  static_assert((kSize & (kSize - 1)) == 0, "the wrap is a mask");
  float values_[kSize] = {};
};

}  // namespace fx
