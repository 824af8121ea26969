#pragma once
// The allocator set-up every program of the project runs with: both apps' main calls it before
// its first thread, and so does every benchmark, so that a benchmark measures the program that
// runs.

namespace tarnwick::api {

// Large replies are read into buffers and parsers that each worker keeps between replies, so
// the allocator is left to its own growth and reuse: no fixed mapping threshold (it would map,
// fault in and unmap every large buffer anew) and no trimming after replies. Only the number of
// arenas is capped: a handful of worker threads each holding an arena of its own would keep
// that much more memory resident. MALLOC_ARENA_MAX in the environment still wins, for measuring.
void applyAllocatorSettings();

} // namespace tarnwick::api
