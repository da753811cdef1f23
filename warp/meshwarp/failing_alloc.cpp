/*
 * Replaces the global allocation functions with malloc and free, so that a countdown kept per
 * thread can make one chosen allocation fail.
 */
#include "warp/meshwarp/failing_alloc.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int countdown = -1;
thread_local bool reached = false;

void* Allocate(std::size_t size) noexcept {
  // With n = 2, two allocations pass while the countdown goes 2, 1, 0; the third fails and leaves
  // it at -1, so later ones succeed.
  if (countdown >= 0 && countdown-- == 0) {
    reached = true;
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failure here.
  return std::malloc(size ? size : 1);
}
}  // namespace

namespace meshwarp::testing {
void FailAllocation(int n) {
  countdown = n;
  reached = false;
}
bool AllocationFailed() { return reached; }
}  // namespace meshwarp::testing

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
