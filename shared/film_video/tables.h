// The two tables that the film and television operators make on their first
// render and keep: a table of random numbers that their passes index by
// position and frame instead of drawing in the bands (RandomTable, filled
// with RandomSigned values), and one period of a sine.
#pragma once

#include <memory>

#include "shared/random/random_table.h"

namespace fx {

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
