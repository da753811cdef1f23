// Test support: makes one of the calling thread's coming nothrow allocations
// (new (std::nothrow), of an object or an array) fail, so that a test can
// show what the code does when memory runs out. A test program linked with
// this has its global nothrow operators new replaced by ones that count; they
// allocate as usual unless a failure is pending.
#pragma once

namespace fxtest {

// The n-th nothrow allocation from now on on this thread returns null; 0
// cancels a pending failure.
void FailNothrowAllocation(int n);
// The nothrow allocations still to come before the failure; 0 once it has
// happened (or when none is pending).
int NothrowAllocationsBeforeFailure();

}  // namespace fxtest
