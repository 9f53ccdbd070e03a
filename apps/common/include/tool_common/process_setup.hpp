#pragma once

namespace tool_common {

// Maps the program's code in one call. A run touches code all over the
// executable, and one page fault per 64 KiB of it costs more than the
// work the short run does. Safe to run before the C++ runtime is set up
// (from .preinit_array): it calls nothing but madvise.
void map_program_code() noexcept;

// Keeps freed heap memory in the process instead of giving it back to the
// kernel as it is freed. A short run frees and allocates again within
// milliseconds, and each page given back costs an unmapping now and a page
// fault when it is used again; all of it goes back at exit anyway. Blocks
// of 128 KiB and more keep their own mappings, always (glibc no longer
// raises that threshold after a free): right for a run that allocates each
// large buffer once, wrong for one that allocates them over and over.
void keep_heap_until_exit() noexcept;

// Raises the soft limit on open files to the hard limit. Every mounted
// archive keeps its file open for the whole run, so a directory of more
// archives than the usual soft limit of 1024 would otherwise lose the rest.
void raise_open_file_limit() noexcept;

} // namespace tool_common
