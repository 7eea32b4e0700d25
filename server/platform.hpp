#pragma once
// The one place for behaviour that differs between operating systems.

namespace brenvik::platform {

// Keeps large, short-lived buffers (upstream answers of a few hundred KiB) in the heap
// for reuse instead of mapping and unmapping fresh pages for every request. Only glibc
// needs this; other allocators keep such blocks already.
void tune_allocator();

}  // namespace brenvik::platform
