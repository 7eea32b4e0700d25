#include "server/platform.hpp"

// First: it defines __GLIBC__, which the test below needs.
#include <csignal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sched.h>
#elif defined(__FreeBSD__)
#include <sys/param.h>
#include <sys/cpuset.h>
#endif

#include <algorithm>
#include <thread>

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

unsigned usable_processors() {
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return std::min(all, static_cast<unsigned>(CPU_COUNT(&set)));
    }
#elif defined(__FreeBSD__)
    cpuset_t set;
    CPU_ZERO(&set);
    if (cpuset_getaffinity(CPU_LEVEL_WHICH, CPU_WHICH_PID, -1, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return std::min(all, static_cast<unsigned>(CPU_COUNT(&set)));
    }
#endif
    return all;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace brenvik::platform
