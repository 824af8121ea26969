#pragma once
// The statistics periods the dashboard reads, with their bounds in whole seconds since 1970,
// computed in a time zone (the system's unless one is given) from the time the caller passes in.
// The one definition for every page and the toolbar.

#include <QList>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <optional>

namespace tarnwick::dashboard::traffic {

enum class TimeWindow {
    total,
    today,
    minutes5,
    minutes15,
    minutes30,
    hours6,
    hours12,
    hours24,
    thisMonth,
    lastMonth
};

inline constexpr TimeWindow kAllTimeWindows[] = {
    TimeWindow::total,     TimeWindow::today,    TimeWindow::minutes5, TimeWindow::minutes15,
    TimeWindow::minutes30, TimeWindow::hours6,   TimeWindow::hours12,  TimeWindow::hours24,
    TimeWindow::thisMonth, TimeWindow::lastMonth};
inline constexpr int kTimeWindowCount = 10;

// "total", "today", "5min", "15min", "30min", "6h", "12h", "24h", "thisMonth", "lastMonth".
QString rawValue(TimeWindow window);
// Exactly one of the ten texts (case-sensitive); nothing for any other.
std::optional<TimeWindow> timeWindowFromRawValue(const QString& text);

// The window's first second: 0 for total, the local day's start for today, now minus the span
// for the minute and hour windows, the first moment of this or last month.
std::int64_t startTimestamp(TimeWindow window, std::int64_t now);
std::int64_t startTimestamp(TimeWindow window, std::int64_t now, const QTimeZone& zone);
// Only lastMonth has an end: the first moment of the current month.
std::optional<std::int64_t> endTimestamp(TimeWindow window, std::int64_t now);
std::optional<std::int64_t> endTimestamp(TimeWindow window, std::int64_t now, const QTimeZone& zone);
// The start of the local day that holds `now`.
std::int64_t localDayStart(std::int64_t now);
std::int64_t localDayStart(std::int64_t now, const QTimeZone& zone);

} // namespace tarnwick::dashboard::traffic
