// Caps the test process's address space, so that a test of an answer that
// never ends shows the code holds its size cap: past the limit an allocation
// fails and the test dies (with std::bad_alloc or a signal) instead of
// passing.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace zevo::testingutil {

inline constexpr std::size_t kTestAddressSpaceLimit = std::size_t{1536} << 20;  // 1.5 GB

// Lowers the soft and hard address-space limits to `bytes` (never raises
// them). True when the limit holds afterwards.
inline bool LimitAddressSpace(std::size_t bytes = kTestAddressSpaceLimit) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= bytes) return true;
  limit.rlim_cur = bytes;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bytes) limit.rlim_max = bytes;
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace zevo::testingutil
