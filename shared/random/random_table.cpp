/*
 * Fills the table in index order with one draw per entry, so that reseeding the generator alike
 * gives the same table.
 */
#include "shared/random/random_table.h"

#include "shared/random/random_helpers.h"

namespace fx {

void RandomTable::FillSigned() {
  for (float& v : values_) v = static_cast<float>(RandomSigned());
}

void RandomTable::FillFraction() {
  for (float& v : values_) v = RandomFraction();
}

void RandomTable::FillFraction(crt::Generator& generator) {
  for (float& v : values_) v = RandomFraction(generator);
}

}  // namespace fx
