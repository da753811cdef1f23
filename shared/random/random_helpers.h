// The two ranges the operators draw from the run time's 15-bit generator
// (crt::rand, per thread; seeded with crt::srand where a sequence must
// repeat).
#pragma once

#include "host/crt.h"

namespace fx {

// rand / 32768 as a float in [0, 0.999999]. With 15-bit results the cap is
// never reached: the largest value is 32767 / 32768.
inline float RandomFraction() {
  const double f = crt::rand() / 32768.0;
  return f > 0.999999 ? 0.999999f : static_cast<float>(f);
}

// rand / 16384 - 1, in [-1, 32767 / 16384 - 1].
inline double RandomSigned() { return crt::rand() * (1.0 / 16384) - 1; }

}  // namespace fx
