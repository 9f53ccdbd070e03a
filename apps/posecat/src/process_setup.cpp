#include "process_setup.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

// Bounds of the program's code, set by the linker.
extern "C" char __executable_start[];
extern "C" char etext[];

namespace posecat {

void map_program_code() noexcept {
#ifdef MADV_POPULATE_READ
  constexpr std::uintptr_t kPage = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(__executable_start) & ~(kPage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(etext) + kPage - 1) & ~(kPage - 1);
  // Older kernels reject the advice; the code then faults in as it runs.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ);
#endif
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

void prefer_huge_heap_pages() noexcept {
#if defined(M_TOP_PAD) && defined(M_MMAP_THRESHOLD) && defined(MADV_HUGEPAGE) &&                   \
    !defined(POSECAT_LEAK_CHECKED)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  // A small run never reaches past this much heap and so never pays for
  // clearing a 2 MiB page.
  constexpr std::size_t kSmallHeap = std::size_t{2} << 20;
  // The heap grows by this much at once: one mapping, advised once. It is
  // address space only; pages come as they are touched.
  constexpr std::size_t kReserve = std::size_t{256} << 20;
  // Buffers up to this size (the largest glibc allows) come from the heap,
  // so a decompressed resource gets large pages and its memory is reused
  // once freed.
  constexpr int kMmapThreshold = 32 << 20;

  if (::mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 0) return;
  if (::mallopt(M_TOP_PAD, static_cast<int>(kReserve)) == 0) return;

  // Asking for one byte more than the free top of the heap makes malloc grow
  // it now, by the reserve. (volatile: an unused malloc/free pair would be
  // optimised away.)
  auto* const before = static_cast<char*>(::sbrk(0));
  void* volatile probe = std::malloc(::mallinfo2().keepcost + 1);
  auto* const after = static_cast<char*>(::sbrk(0));
  std::free(probe);

  if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1) ||
      after <= before) {
    return;
  }

  const auto first = (reinterpret_cast<std::uintptr_t>(before) + kSmallHeap + kHugePage - 1) &
                     ~(std::uintptr_t{kHugePage} - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(after) & ~(std::uintptr_t{kHugePage} - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

} // namespace posecat
