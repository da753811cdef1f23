// What the processor running a render offers beyond the baseline the
// project is built for, for the loops that have a wider form. The wider
// forms give the same bytes; FX_BASELINE_CPU set in the environment (to
// anything) keeps to the baseline forms, so that tests can check them on a
// machine that has more.
#pragma once

#include <cstdlib>

namespace fx {

// Whether the processor has AVX2 (and it is not held to the baseline); asked once.
inline bool HasAvx2() {
  static const bool avx2 =
      std::getenv("FX_BASELINE_CPU") == nullptr && (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}

}  // namespace fx
