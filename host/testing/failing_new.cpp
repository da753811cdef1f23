/*
 * Both nothrow operators new step one per-thread countdown and return null when it runs out;
 * otherwise they forward to the throwing forms.
 */
#include "host/testing/failing_new.h"

#include <cstddef>
#include <new>

namespace {

thread_local int countdown = 0;

// Armed with 2, the first call leaves 1, the second reaches 0 and fails, and later ones pass.
bool FailsNow() { return countdown > 0 && --countdown == 0; }

}  // namespace

namespace fxtest {

void FailNothrowAllocation(int n) { countdown = n > 0 ? n : 0; }
int NothrowAllocationsBeforeFailure() { return countdown; }

}  // namespace fxtest

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (FailsNow()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (FailsNow()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
