#pragma once
// The six identity badges, stored in the identity file by their case names.

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace tarnwick::dashboard::identity {

enum class Badge { endurance, globetrotter, speedster, dataMaster, anniversary, earlyBird };

// Declaration order, the order in which badges are stored.
inline constexpr std::array<Badge, 6> kAllBadges = {Badge::endurance,  Badge::globetrotter, Badge::speedster,
                                                    Badge::dataMaster, Badge::anniversary,  Badge::earlyBird};

// The case name exactly ("dataMaster").
QString rawValue(Badge badge);
// Exact, case-sensitive match on the raw value.
std::optional<Badge> badgeFromRawValue(const QString& text);
// "badge.<raw value>.title".
QString titleKey(Badge badge);

} // namespace tarnwick::dashboard::identity
