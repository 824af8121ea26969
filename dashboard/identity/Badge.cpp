/*
 * Maps badges to fixed text and back with rawValue as the single source of names, so renaming one
 * changes its stored value and its title key together.
 */
#include "dashboard/identity/Badge.h"

namespace tarnwick::dashboard::identity {

QString rawValue(Badge badge) {
    switch (badge) {
    case Badge::endurance:
        return QStringLiteral("endurance");
    case Badge::globetrotter:
        return QStringLiteral("globetrotter");
    case Badge::speedster:
        return QStringLiteral("speedster");
    case Badge::dataMaster:
        return QStringLiteral("dataMaster");
    case Badge::anniversary:
        return QStringLiteral("anniversary");
    case Badge::earlyBird:
        return QStringLiteral("earlyBird");
    }
    // Only a value outside the enumeration gets here.
    return {};
}

std::optional<Badge> badgeFromRawValue(const QString& text) {
    // A new badge must be added to kAllBadges too, or its text is not recognised.
    for (const Badge badge : kAllBadges) {
        if (rawValue(badge) == text)
            return badge;
    }
    return std::nullopt;
}

QString titleKey(Badge badge) {
    return QStringLiteral("badge.") + rawValue(badge) + QStringLiteral(".title");
}

} // namespace tarnwick::dashboard::identity
