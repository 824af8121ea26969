/*
 * Turns subscription figures, update times and rule counts into localized display text. The
 * functions keep no state, and those that depend on the current time take it as a parameter, so
 * one `now` can serve a whole render.
 */
#include "dashboard/screens/proxies/ProviderFigures.h"

#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "common/reltime/RelativeTime.h"
#include "common/subscriptions/SubscriptionFigures.h"

#include <QLocale>

#include <limits>

namespace tarnwick::dashboard::proxies {

qint64 usedBytes(const SubscriptionInfo& info) {
    qint64 used = 0;
    // A sum can overflow only when both parts have the same sign, so the sign of the upload tells
    // which end to saturate at.
    if (__builtin_add_overflow(info.upload, info.download, &used))
        return info.upload > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return used;
}

QString usageText(const SubscriptionInfo& info) {
    const qint64 used = usedBytes(info);
    // The check avoids a division by zero. The share is not capped: 3 used of a total of 2 shows
    // as 150%.
    const double percent = info.total > 0 ? double(used) / double(info.total) * 100.0 : 0.0;
    return bytes::quotaText(used) + QStringLiteral(" / ") + bytes::quotaText(info.total) +
           QStringLiteral(" (") + QString::number(percent, 'f', 0) + QStringLiteral("%)");
}

QString expiryText(qint64 expire, const QDateTime& now) {
    // Must come before the comparison with the current time, or an expiry of 0, meaning none,
    // would read as long past.
    if (expire <= 0)
        return i18n::localized(QStringLiteral("provider.neverexpires"));
    // A moment already past has expired, however few hours ago.
    if (expire < now.toSecsSinceEpoch())
        return i18n::localized(QStringLiteral("provider.expired"));
    const qint64 days = subscriptions::wholeDaysUntil(now, expire);
    if (days <= 0)
        return i18n::localized(QStringLiteral("provider.expirestoday"));
    if (days <= 30)
        return i18n::localized(QStringLiteral("provider.expiresin %lld")).arg(days);
    // The expiry is in seconds since the epoch; it is converted to local time so that the date is
    // the user's own calendar day.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(expire).toLocalTime();
    return i18n::localized(QStringLiteral("provider.expireson")) + QLatin1Char(' ') +
           QLocale().toString(date, QStringLiteral("yyyy-MM-dd"));
}

QString shortUpdatedText(const QDateTime& updatedAt, const QDateTime& now) {
    return reltime::formatRelative(updatedAt, now, reltime::RelativeStyle::short_);
}

QString ruleProviderUpdatedText(const QDateTime& updatedAt, const QDateTime& now) {
    return i18n::localized(QStringLiteral("dashboard.providers.updated"))
        .arg(reltime::formatRelative(updatedAt, now, reltime::RelativeStyle::full));
}

QString ruleCountText(qint64 count) {
    return i18n::localized(QStringLiteral("dashboard.providers.count.rules")).arg(count);
}

} // namespace tarnwick::dashboard::proxies
