#pragma once
// The texts of a proxy provider's subscription and update time on its card, and of a rule
// provider's row: usage, expiry, rule count and the relative update times.

#include "dashboard/api/PageRecords.h"

#include <QDateTime>
#include <QString>

namespace tarnwick::dashboard::proxies {

// Upload plus download, saturating at the largest 64-bit count.
qint64 usedBytes(const SubscriptionInfo& info);
// "<used> / <total> (<percent>%)"; 0 % when the total is 0, beyond 100 as it comes.
QString usageText(const SubscriptionInfo& info);
// Never expires (expire ≤ 0), expired (before `now`), today, in 1 to 30 days, or on a date.
QString expiryText(qint64 expire, const QDateTime& now);
// "5 min. ago" on the provider card, "5 minutes ago" on the rule provider row.
QString shortUpdatedText(const QDateTime& updatedAt, const QDateTime& now);
QString ruleProviderUpdatedText(const QDateTime& updatedAt, const QDateTime& now);
QString ruleCountText(qint64 count);

} // namespace tarnwick::dashboard::proxies
