/*
 * Counts days by local dates first, then takes one back towards zero when the time of day has not
 * been reached yet.
 */
#include "common/subscriptions/SubscriptionFigures.h"

#include <limits>

namespace tarnwick::subscriptions {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

} // namespace

qint64 wholeDaysUntil(const QDateTime& from, qint64 toSecs) {
    const QDateTime a = from.toLocalTime();
    const QDateTime b = QDateTime::fromSecsSinceEpoch(toSecs).toLocalTime();
    if (!a.isValid() || !b.isValid()) {
        qint64 seconds = 0;
        if (__builtin_sub_overflow(toSecs, from.toSecsSinceEpoch(), &seconds))
            seconds = toSecs > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return seconds / kSecondsPerDay;
    }
    qint64 days = a.date().daysTo(b.date());
    // From the 1st at 18:00 to the 3rd at 09:00 the dates differ by 2, but the 1st plus 2 days is
    // past the target, so the result is 1.
    if (days > 0 && a.addDays(days) > b)
        --days;
    else if (days < 0 && a.addDays(days) < b)
        ++days;
    return days;
}

} // namespace tarnwick::subscriptions
