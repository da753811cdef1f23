// Test hook: makes one chosen allocation of the calling thread fail, so that
// tests can walk a command through every allocation it makes.
#pragma once

namespace meshwarp::testing {

// The n-th allocation from now on (0: the next one) fails; -1 disarms.
void FailAllocation(int n);
// Whether the armed allocation was reached (and failed) since FailAllocation.
bool AllocationFailed();

// Runs `command` once with each of its allocations failing in turn, then once
// without failure, calling `check(failed)` after each run; `reset` rebuilds the
// starting state before each run.
template <typename Reset, typename Command, typename Check>
void ForEachAllocationFailure(Reset reset, Command command, Check check) {
  for (int n = 0;; ++n) {
    reset();
    FailAllocation(n);
    command();
    const bool failed = AllocationFailed();
    FailAllocation(-1);
    check(failed);
    if (!failed) return;
  }
}

}  // namespace meshwarp::testing
