// Large working buffers on huge pages where the system offers them: a
// fresh 2K-frame buffer then takes a few dozen page faults instead of
// thousands.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace fx {

// Asks for huge pages on the whole 2 MB pages inside [p, p + bytes), before
// they are first touched; a hint only, without effect on the contents.
inline void AdviseHugePages(void* p, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace fx
