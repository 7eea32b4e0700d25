#include "server/platform.hpp"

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

void hold_freed_memory() {
#if defined(__GLIBC__)
    // By default glibc maps blocks from 128 KiB up on their own and shrinks a heap whose
    // free top passes twice that, so every answer of a few hundred KiB faulted in fresh
    // pages. One heap for all threads, because malloc_trim() gives back only the main
    // heap's top: a thread's own heap would keep its free top until the process ends.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's maximum
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace brenvik::platform
