#include "platform.hpp"

// First: it defines __GLIBC__, which the test below needs.
#include <csignal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brenvik::platform {

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void tune_allocator() {
#if defined(__GLIBC__)
    // Blocks up to 32 MiB come from the heap, and up to 64 MiB of freed heap stays mapped.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace brenvik::platform
