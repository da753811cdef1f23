/*
 * Fills a heap table with one period of a sine in either scaling and passes its ownership to the
 * caller.
 */
#include "shared/film_video/tables.h"

#include <cmath>
#include <new>

namespace fx {

std::unique_ptr<SineTable> SineTable::Make(Form form) {
  std::unique_ptr<SineTable> table(new (std::nothrow) SineTable);
  if (!table) return nullptr;
  constexpr float kStep = 0.0061359233f;  // 2 pi / 1024
  for (int i = 0; i < kSize; ++i) {
    // The angle is rounded to float before the double-precision sine.
    const double s = std::sin(static_cast<double>(static_cast<float>(i) * kStep));
    table->values_[i] = static_cast<float>(form == Form::kRaised ? (s + 1) * 0.5 : 0.5 * s);
  }
  return table;
}

}  // namespace fx
