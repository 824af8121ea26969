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
    return QStringLiteral("total");
}

std::optional<TimeWindow> timeWindowFromRawValue(const QString& text) {
    for (TimeWindow w : kAllTimeWindows) {
        if (rawValue(w) == text)
            return w;
    }
    return std::nullopt;
}

namespace {

QDate localDate(std::int64_t now) {
    return QDateTime::fromSecsSinceEpoch(now, Qt::LocalTime).date();
}

std::int64_t monthStart(std::int64_t now, int monthsBack) {
    const QDate today = localDate(now);
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(-monthsBack);
    if (!first.isValid())
        return now;
    const QDateTime start = first.startOfDay(Qt::LocalTime);
    return start.isValid() ? start.toSecsSinceEpoch() : now;
}

} // namespace

std::int64_t localDayStart(std::int64_t now) {
    const QDateTime start = localDate(now).startOfDay(Qt::LocalTime);
    return start.isValid() ? start.toSecsSinceEpoch() : now;
}

std::int64_t startTimestamp(TimeWindow window, std::int64_t now) {
    switch (window) {
    case TimeWindow::total:
        return 0;
    case TimeWindow::today:
        return localDayStart(now);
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
    case TimeWindow::hours24:
        return now - 86400;
    case TimeWindow::thisMonth:
        return monthStart(now, 0);
    case TimeWindow::lastMonth:
        return monthStart(now, 1);
    }
    return 0;
}

std::optional<std::int64_t> endTimestamp(TimeWindow window, std::int64_t now) {
    if (window != TimeWindow::lastMonth)
        return std::nullopt;
    return monthStart(now, 0);
}

} // namespace tarnwick::dashboard::traffic
