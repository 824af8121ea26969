#include "common/coreapi/AllocatorSettings.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::api {

namespace {

constexpr int kArenas = 2;

} // namespace

void applyAllocatorSettings() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kArenas);
#endif
}

} // namespace tarnwick::api
