/*
 * Builds the badge's three texts from one read of the settings store. load takes the name from the
 * record or the injected fallback, counts whole days on the injected clock and turns them into a
 * localized rank through rankTitleKey.
 */
#include "dashboard/overview/IdentityBadgeSource.h"

#include "common/i18n/Localization.h"
#include "common/identity/IdentitySettingsStore.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>

namespace tarnwick::dashboard::overview {

QString rankTitleKey(qint64 days) {
    // The bounds must stay in rising order, as the first match wins: 30 days fails the test below
    // 30 and gives captain.
    if (days < 7)
        return QStringLiteral("identity.rank.rookie");
    if (days < 30)
        return QStringLiteral("identity.rank.copilot");
    if (days < 90)
        return QStringLiteral("identity.rank.captain");
    if (days < 365)
        return QStringLiteral("identity.rank.senior");
    return QStringLiteral("identity.rank.legend");
}

StoreIdentityBadgeSource::StoreIdentityBadgeSource(IdentitySettingsStore& store, async::Clock& clock,
                                                   FullName fullName)
    : store_(store)
    , clock_(clock)
    , fullName_(std::move(fullName)) {}

QString StoreIdentityBadgeSource::accountFullName() {
    // getpwuid returns storage that a later call may overwrite, so the text is copied out at once.
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_gecos)
        return {};
    return QString::fromUtf8(entry->pw_gecos).section(QLatin1Char(','), 0, 0).trimmed();
}

IdentityBadge StoreIdentityBadgeSource::load() {
    const IdentitySettings settings = store_.load();
    IdentityBadge badge;
    badge.displayName = settings.displayName;
    if (badge.displayName.isEmpty() && fullName_)
        badge.displayName = fullName_();
    badge.identityCode = settings.identityCode;
    qint64 days = 0;
    if (settings.firstLaunchTimestamp > 0) {
        const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
        // 604799 s are still 6 days, 604800 s are 7. A first launch in the future would count
        // negative and is held at 0; a timestamp of 0 or less also counts as 0 days.
        days = std::max<qint64>(
            0, static_cast<qint64>(std::floor((now - settings.firstLaunchTimestamp) / 86400.0)));
    }
    badge.rankTitle = i18n::localized(rankTitleKey(days));
    return badge;
}

} // namespace tarnwick::dashboard::overview
