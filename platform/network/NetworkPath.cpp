/*
 * Turns path states and interface kinds into fixed words spelled like their enumerators, with no
 * translation and no shared state. Neither switch has a default label, so a compiler that warns
 * about unhandled enumerators can point at a missing case.
 */
#include "platform/network/NetworkPath.h"

namespace tarnwick::platform {

QString pathStatusWord(PathStatus status) {
    switch (status) {
    case PathStatus::satisfied:
        return QStringLiteral("satisfied");
    case PathStatus::unsatisfied:
        return QStringLiteral("unsatisfied");
    case PathStatus::requiresConnection:
        return QStringLiteral("requiresConnection");
    }
    // Only a value outside the enumeration, such as one made by a cast, gets here.
    return QStringLiteral("unknown");
}

QString interfaceTypeName(InterfaceType type) {
    switch (type) {
    case InterfaceType::wifi:
        return QStringLiteral("wifi");
    case InterfaceType::cellular:
        return QStringLiteral("cellular");
    case InterfaceType::wiredEthernet:
        return QStringLiteral("wiredEthernet");
    case InterfaceType::loopback:
        return QStringLiteral("loopback");
    case InterfaceType::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

} // namespace tarnwick::platform
