/*
 * Hands out one shared, stateless location source, built on first use.
 */
#include "dashboard/routemap/page/LocalLocation.h"

namespace tarnwick::routemap {

UnknownLocalLocation& UnknownLocalLocation::instance() {
    static UnknownLocalLocation unknown;
    return unknown;
}

} // namespace tarnwick::routemap
