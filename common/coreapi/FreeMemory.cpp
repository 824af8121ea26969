#include "common/coreapi/FreeMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::api {

void returnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace tarnwick::api
