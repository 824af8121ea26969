#pragma once
// Large replies are decoded through buffers of tens of megabytes that live for a moment; glibc
// keeps such freed memory in its arenas for later use, so the resident size stays at the peak
// unless it is asked to give the memory back.

#include <QtGlobal>

namespace tarnwick::api {

// A reply body of this size or more counts as a large transient.
inline constexpr qsizetype kLargeTransientBytes = 1024 * 1024;

// Returns the allocator's free memory to the system (all threads' arenas). A few milliseconds
// after a large transient; call it off the main thread.
void returnFreeMemory();

} // namespace tarnwick::api
