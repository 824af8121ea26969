/*
 * Sets three glibc malloc limits through mallopt; on other C libraries the call does nothing.
 */
#include "common/coreapi/AllocatorSettings.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::api {

namespace {

constexpr int kOwnMappingBytes = 32 * 1024 * 1024; // the most glibc accepts
constexpr int kKeptAtTopBytes = 64 * 1024 * 1024;
constexpr int kArenas = 2;

} // namespace

void applyAllocatorSettings() {
#if defined(__GLIBC__)
    // A variable that is set but empty still counts as present, and the matching mallopt call is
    // skipped.
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    if (!std::getenv("MALLOC_TRIM_THRESHOLD_"))
        mallopt(M_TRIM_THRESHOLD, kKeptAtTopBytes);
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kArenas);
#endif
}

} // namespace tarnwick::api
