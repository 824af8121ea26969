#pragma once
// The allocator set-up every program of the project runs with: both apps' main calls it before
// its first thread, and so does every benchmark, so that a benchmark measures the program that
// runs.

namespace tarnwick::api {

// Large replies are read into buffers and parsers each worker keeps between replies, and a
// large profile's tree (tens of megabytes) is built and freed in one go. glibc's defaults would
// map, fault in and unmap every such block anew, and hand the top of the heap back to the system
// at each free, only to fault it in again for the next vector that grows (a large profile's
// generation took 2.5 times as long). So blocks below 32 MiB come from the heap and the heap
// keeps up to 64 MiB of free memory at its top; the one large transient of the start (the
// runtime configuration's generation) is handed back once after it (returnFreeMemory). The
// threads share two arenas: a handful of worker threads each with an arena of its own would keep
// that much more memory resident. MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_ and
// MALLOC_ARENA_MAX in the environment still win, for measuring.
void applyAllocatorSettings();

} // namespace tarnwick::api
