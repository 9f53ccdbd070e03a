#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define POSECAT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define POSECAT_LEAK_CHECKED 1
#endif
#endif

namespace posecat {

// Maps the program's code in one call. A run touches code all over the
// executable, and one page fault per 64 KiB of it costs more than the
// work the short run does.
void map_program_code() noexcept;

// Raises the soft limit on open files to the hard limit. Every mounted
// archive keeps its file open for the whole run, so a directory of more
// archives than the usual soft limit of 1024 would otherwise lose the rest.
void raise_open_file_limit() noexcept;

// Lets the heap past its first few MiB use 2 MiB pages. A large catalog
// touches tens of MiB of fresh heap, and each 4 KiB page fault costs more
// than the work done in the page; a small run stays below the advised range.
void prefer_huge_heap_pages() noexcept;

} // namespace posecat
