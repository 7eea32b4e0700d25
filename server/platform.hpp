#pragma once
// The one place for behaviour that differs between operating systems.

namespace brenvik::platform {

// Hands freed heap pages back to the system. glibc keeps them after a burst of large
// answers (see hold_freed_memory); other allocators return such pages by themselves,
// so this does nothing there.
void release_free_memory();

// Freed heap memory stays with the process until release_free_memory() instead of going
// back to the system at once: each large answer would otherwise map, fault in and unmap
// its pages again, which costs more than building the answer. Call before any thread
// starts.
void hold_freed_memory();

// The processors this process may run on: all of the machine's unless it was held to
// some (taskset, cpuset). One event loop each; more threads than that would only take
// turns on the same processors, paying a switch at every hand-over between loops.
unsigned usable_processors();

// Writes to a closed pipe or socket (standard output whose reader exited, a peer gone)
// then fail with EPIPE, which the writer handles, instead of killing the process.
void ignore_broken_pipe();

}  // namespace brenvik::platform
