#include "dashboard/configs/ConfigCardFigures.h"

#include "common/bytes/ByteCountText.h"
#include "common/subscriptions/SubscriptionFigures.h"

#include <cmath>

namespace tarnwick::dashboard::configs {

double usagePercent(const ConfigItem& item) {
    if (!item.trafficUsed || !item.trafficTotal || *item.trafficTotal < 1)
        return 0;
    // In floating point: no integer can overflow here.
    return std::trunc(double(*item.trafficUsed) / double(*item.trafficTotal) * 100.0);
}

UsageLevel usageLevel(const ConfigItem& item) {
    const double ratio = usagePercent(item) / 100.0;
    if (ratio >= 0.9)
        return UsageLevel::red;
    if (ratio >= 0.7)
        return UsageLevel::orange;
    return UsageLevel::green;
}

bool showsRemainingBar(const ConfigItem& item) {
    return item.isSubscription && item.trafficUsed && item.trafficTotal && *item.trafficTotal >= 1;
}

double remainingFraction(std::int64_t used, std::int64_t total) {
    if (total < 1)
        return 0;
    std::int64_t left = 0;
    // A difference beyond 64 bits: used is far above the total (nothing left) or far below it
    // (a negative figure from a broken header; nothing sensible to show either).
    if (__builtin_sub_overflow(total, used, &left))
        return 0;
    const double fraction = double(left) / double(total);
    return std::clamp(fraction, 0.0, 1.0);
}

QString expiryText(std::int64_t expire, const QDateTime& now) {
    if (expire <= 0)
        return QStringLiteral("Never expires");
    const qint64 days = subscriptions::wholeDaysUntil(now, expire);
    if (days < 0)
        return QStringLiteral("Expired");
    if (days == 0)
        return QStringLiteral("Expires today");
    return QStringLiteral("Exp. %1d").arg(days);
}

QString trafficText(const ConfigItem& item) {
    if (!item.trafficUsed || !item.trafficTotal)
        return {};
    return bytes::quotaText(*item.trafficUsed) + QStringLiteral(" / ") + bytes::quotaText(*item.trafficTotal);
}

} // namespace tarnwick::dashboard::configs
