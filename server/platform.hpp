#pragma once
// The one place for behaviour that differs between operating systems.

namespace brenvik::platform {

// Keeps large, short-lived buffers (upstream answers of a few hundred KiB) in the heap
// for reuse instead of mapping and unmapping fresh pages for every request. Only glibc
// needs this; other allocators keep such blocks already.
void tune_allocator();

// Hands freed heap pages back to the system. A burst of large answers spreads free
// blocks over every thread's arena, where glibc keeps them; other allocators return
// such pages by themselves, so this does nothing there.
void release_free_memory();

// Writes to a closed pipe or socket (standard output whose reader exited, a peer gone)
// then fail with EPIPE, which the writer handles, instead of killing the process.
void ignore_broken_pipe();

}  // namespace brenvik::platform
