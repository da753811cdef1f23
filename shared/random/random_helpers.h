// The two ranges the operators draw from the run time's 15-bit generator
// (crt::rand, per thread; seeded with crt::srand where a sequence must
// repeat), or from a generator of their own where a sequence must not depend
// on what else the thread drew.
#pragma once

#include "host/crt.h"

namespace fx {

// A 15-bit draw / 32768 as a float in [0, 0.999999]. With 15-bit results
// the cap is never reached: the largest value is 32767 / 32768.
inline float FractionOf(int draw) {
  const double f = draw / 32768.0;
  return f > 0.999999 ? 0.999999f : static_cast<float>(f);
}
// A 15-bit draw / 16384 - 1, in [-1, 32767 / 16384 - 1].
inline double SignedOf(int draw) { return draw * (1.0 / 16384) - 1; }

inline float RandomFraction() { return FractionOf(crt::rand()); }
inline double RandomSigned() { return SignedOf(crt::rand()); }

// The same from a generator of one's own: the thread's sequence is left
// alone.
inline float RandomFraction(crt::Generator& generator) { return FractionOf(generator.next()); }
inline double RandomSigned(crt::Generator& generator) { return SignedOf(generator.next()); }

}  // namespace fx
