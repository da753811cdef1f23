// The two tables that the film and television operators make on their first
// render and keep: a table of random numbers that their passes index by
// position and frame instead of drawing in the bands, and one period of a
// sine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace fx {

class RandomTable {
 public:
  static constexpr int kSize = 262144;

  RandomTable() : values_(kSize, 0.0f) {}

  // kSize RandomSigned values in index order, each held as a float: kSize
  // draws from the calling thread's generator.
  void FillSigned();

  // The entry at i modulo kSize, taken as a non-negative index: any index,
  // negative ones included, reads inside the table.
  float operator[](std::int64_t i) const { return values_[static_cast<std::size_t>(i & (kSize - 1))]; }

 private:
  static_assert((kSize & (kSize - 1)) == 0, "the wrap is a mask");
  std::vector<float> values_;
};

// One period in kSize steps of 2 pi / kSize (the step as a float).
class SineTable {
 public:
  static constexpr int kSize = 1024;
  enum class Form {
    kRaised,  // (sin + 1) / 2, from 0 to 1: the film operator's
    kHalf,    // sin / 2, from -0.5 to 0.5: the television operator's
  };

  // Null when memory runs out.
  static std::unique_ptr<SineTable> Make(Form form);

  // Entry i, for 0 <= i < kSize.
  float operator[](int i) const { return values_[i]; }

 private:
  SineTable() = default;
  float values_[kSize];
};

}  // namespace fx
