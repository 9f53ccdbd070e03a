#include "tool_common/process_setup.hpp"

#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// Bounds of the program's code, set by the linker.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace tool_common {

void map_program_code() noexcept {
#ifdef MADV_POPULATE_READ
  constexpr std::uintptr_t kPage = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(__executable_start) & ~(kPage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(etext) + kPage - 1) & ~(kPage - 1);
  // Older kernels reject the advice; the code then faults in as it runs.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ);
#endif
}

void keep_heap_until_exit() noexcept {
  // Far above any heap a run keeps; a failure leaves the default.
  constexpr int kNeverTrim = 1 << 30;
  (void)::mallopt(M_TRIM_THRESHOLD, kNeverTrim);
}

void raise_open_file_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Failure leaves the old limit; archives past it fail to open and are
  // reported one by one.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace tool_common
