#pragma once
// The one place for behaviour that differs between operating systems.

namespace brenvik::platform {

// Hands freed heap pages back to the system. A burst of large answers spreads free
// blocks over every thread's arena, where glibc keeps them; other allocators return
// such pages by themselves, so this does nothing there.
void release_free_memory();

// Writes to a closed pipe or socket (standard output whose reader exited, a peer gone)
// then fail with EPIPE, which the writer handles, instead of killing the process.
void ignore_broken_pipe();

}  // namespace brenvik::platform
