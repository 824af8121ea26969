/*
 * Keeps the refresh choices in one table, from which the list, the seconds, the text keys and the
 * reverse lookup are all read.
 */
#include "common/subscriptions/UpdateInterval.h"

#include "common/i18n/Localization.h"

namespace tarnwick {

namespace {

struct IntervalRow {
    UpdateInterval interval;
    double seconds;
    const char* key;
};

// The row order is the order allUpdateIntervals returns. The first row must stay disabled, as
// rowOf falls back to it, and the seconds must differ, since updateIntervalFrom takes the first
// match.
constexpr IntervalRow kIntervals[] = {
    {UpdateInterval::disabled, 0, "update_interval.disabled"},
    {UpdateInterval::oneHour, 3600, "update_interval.one_hour"},
    {UpdateInterval::sixHours, 21600, "update_interval.six_hours"},
    {UpdateInterval::twelveHours, 43200, "update_interval.twelve_hours"},
    {UpdateInterval::oneDay, 86400, "update_interval.one_day"},
    {UpdateInterval::twoDays, 172800, "update_interval.two_days"},
    {UpdateInterval::oneWeek, 604800, "update_interval.one_week"},
};

const IntervalRow& rowOf(UpdateInterval interval) {
    for (const IntervalRow& row : kIntervals) {
        if (row.interval == interval)
            return row;
    }
    return kIntervals[0];
}

} // namespace

QList<UpdateInterval> allUpdateIntervals() {
    QList<UpdateInterval> all;
    for (const IntervalRow& row : kIntervals)
        all.append(row.interval);
    return all;
}

double updateIntervalSeconds(UpdateInterval interval) {
    return rowOf(interval).seconds;
}

QString updateIntervalKey(UpdateInterval interval) {
    return QString::fromLatin1(rowOf(interval).key);
}

QString updateIntervalDisplayName(UpdateInterval interval) {
    return i18n::localized(updateIntervalKey(interval));
}

UpdateInterval updateIntervalFrom(double seconds) {
    for (const IntervalRow& row : kIntervals) {
        // Whole numbers of this size are exact in a double, so == is reliable: 21600 gives
        // sixHours and 0 gives disabled, while 21601 matches no row and ends as oneDay.
        if (row.seconds == seconds)
            return row.interval;
    }
    return UpdateInterval::oneDay;
}

} // namespace tarnwick
