/*
 * Turns a time window into its start and optional end in Unix seconds, and into a text and back.
 * The public functions come in pairs, for the system's zone and for a given one; both wrap the
 * choice in a Zone and share the same helpers. Only the day and month windows consult the
 * calendar, while the minute and hour windows subtract a fixed number of seconds.
 */
#include "dashboard/traffic/TimeWindow.h"

#include <QDateTime>

namespace tarnwick::dashboard::traffic {

QString rawValue(TimeWindow window) {
    switch (window) {
    case TimeWindow::total:
        return QStringLiteral("total");
    case TimeWindow::today:
        return QStringLiteral("today");
    case TimeWindow::minutes5:
        return QStringLiteral("5min");
    case TimeWindow::minutes15:
        return QStringLiteral("15min");
    case TimeWindow::minutes30:
        return QStringLiteral("30min");
    case TimeWindow::hours6:
        return QStringLiteral("6h");
    case TimeWindow::hours12:
        return QStringLiteral("12h");
    case TimeWindow::hours24:
        return QStringLiteral("24h");
    case TimeWindow::thisMonth:
        return QStringLiteral("thisMonth");
    case TimeWindow::lastMonth:
        return QStringLiteral("lastMonth");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("total");
}

// Searches with rawValue itself, so the two directions cannot drift apart. The match is exact:
// "5min" is found, "5Min" gives nullopt.
std::optional<TimeWindow> timeWindowFromRawValue(const QString& text) {
    for (TimeWindow w : kAllTimeWindows) {
        if (rawValue(w) == text)
            return w;
    }
    return std::nullopt;
}

namespace {

// Qt::LocalTime for the system's zone (cheaper than building its QTimeZone), else the zone given.
class Zone {
public:
    Zone() = default;
    // Keeps the address, not a copy, so the time zone must outlive this object.
    explicit Zone(const QTimeZone& zone)
        : zone_(&zone) {}

    QDate dateOf(std::int64_t now) const {
        return zone_ ? QDateTime::fromSecsSinceEpoch(now, *zone_).date()
                     : QDateTime::fromSecsSinceEpoch(now, Qt::LocalTime).date();
    }
    // The first moment of the day that exists, which is later than 00:00 where a clock change
    // skips midnight.
    QDateTime startOf(QDate day) const {
        return zone_ ? day.startOfDay(*zone_) : day.startOfDay(Qt::LocalTime);
    }

private:
    const QTimeZone* zone_ = nullptr;
};

std::int64_t dayStart(std::int64_t now, const Zone& zone) {
    const QDateTime start = zone.startOf(zone.dateOf(now));
    return start.isValid() ? start.toSecsSinceEpoch() : now;
}

std::int64_t monthStart(std::int64_t now, int monthsBack, const Zone& zone) {
    const QDate today = zone.dateOf(now);
    // Going to the 1st before stepping back avoids short months: from 31 March, one month back is
    // 1 February. The year follows too, January 2025 giving 1 December 2024.
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-monthsBack);
    if (!first.isValid())
        return now;
    const QDateTime start = zone.startOf(first);
    return start.isValid() ? start.toSecsSinceEpoch() : now;
}

std::int64_t windowStart(TimeWindow window, std::int64_t now, const Zone& zone) {
    switch (window) {
    case TimeWindow::total:
        return 0;
    case TimeWindow::today:
        return dayStart(now, zone);
    case TimeWindow::minutes5:
        return now - 300;
    case TimeWindow::minutes15:
        return now - 900;
    case TimeWindow::minutes30:
        return now - 1800;
    case TimeWindow::hours6:
        return now - 21600;
    case TimeWindow::hours12:
        return now - 43200;
    // Always 86400 seconds, even across a clock change, unlike the calendar day of "today".
    case TimeWindow::hours24:
        return now - 86400;
    case TimeWindow::thisMonth:
        return monthStart(now, 0, zone);
    case TimeWindow::lastMonth:
        return monthStart(now, 1, zone);
    }
    return 0;
}

// No value means the window is open-ended. Last month ends where this month starts: on 15 March it
// runs from 1 February to 1 March.
std::optional<std::int64_t> windowEnd(TimeWindow window, std::int64_t now, const Zone& zone) {
    if (window != TimeWindow::lastMonth)
        return std::nullopt;
    return monthStart(now, 0, zone);
}

} // namespace

std::int64_t localDayStart(std::int64_t now) {
    return dayStart(now, Zone());
}

std::int64_t localDayStart(std::int64_t now, const QTimeZone& zone) {
    return dayStart(now, Zone(zone));
}

std::int64_t startTimestamp(TimeWindow window, std::int64_t now) {
    return windowStart(window, now, Zone());
}

std::int64_t startTimestamp(TimeWindow window, std::int64_t now, const QTimeZone& zone) {
    return windowStart(window, now, Zone(zone));
}

std::optional<std::int64_t> endTimestamp(TimeWindow window, std::int64_t now) {
    return windowEnd(window, now, Zone());
}

std::optional<std::int64_t> endTimestamp(TimeWindow window, std::int64_t now, const QTimeZone& zone) {
    return windowEnd(window, now, Zone(zone));
}

} // namespace tarnwick::dashboard::traffic
