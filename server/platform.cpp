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

}  // namespace brenvik::platform
