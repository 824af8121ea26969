/*
 * Turns each availability state into a fixed lowercase word; a value outside the three named
 * states falls past the switch and also reads as "unavailable".
 */
#include "platform/shortcuts/ShortcutBackend.h"

namespace tarnwick::platform {

QString availabilityText(ShortcutAvailability availability) {
    switch (availability) {
    case ShortcutAvailability::starting:
        return QStringLiteral("starting");
    case ShortcutAvailability::available:
        return QStringLiteral("available");
    case ShortcutAvailability::unavailable:
        return QStringLiteral("unavailable");
    }
    return QStringLiteral("unavailable");
}

} // namespace tarnwick::platform

#include "moc_ShortcutBackend.cpp"
