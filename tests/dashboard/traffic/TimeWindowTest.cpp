/*
 * Checks how a time window turns into a start and an optional end in seconds since 1970. Calendar
 * windows are tested against wall-clock times in Asia/Shanghai, rolling ones by plain subtraction
 * from a fixed now. The zone is passed in, so the results don't depend on the machine; only the
 * last test uses the system's zone, to compare the two forms of the calls.
 */
#include "dashboard/traffic/TimeWindow.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick::dashboard::traffic;

namespace {

QDateTime shanghai(int y, int m, int d, int h, int min) {
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone("Asia/Shanghai"));
}

std::int64_t seconds(const QDateTime& when) {
    return when.toSecsSinceEpoch();
}

} // namespace

TEST(TimeWindowTest, RawValuesParseExactly) {
    EXPECT_EQ(timeWindowFromRawValue("5min"), TimeWindow::minutes5);
    EXPECT_EQ(timeWindowFromRawValue("lastMonth"), TimeWindow::lastMonth);
    // Parsing has no aliases and heeds case: "5m" and "Today" give no value rather than the
    // nearest window.
    EXPECT_FALSE(timeWindowFromRawValue("5m"));
    EXPECT_FALSE(timeWindowFromRawValue("Today"));
    for (TimeWindow w : kAllTimeWindows)
        EXPECT_EQ(timeWindowFromRawValue(rawValue(w)), w);
}

TEST(TimeWindowTest, CalendarWindowsFollowTheZone) {
    const QTimeZone zone("Asia/Shanghai");
    // Mid-January: last month is December of the year before.
    const std::int64_t january = seconds(shanghai(2025, 1, 15, 10, 0));
    EXPECT_EQ(startTimestamp(TimeWindow::lastMonth, january, zone), seconds(shanghai(2024, 12, 1, 0, 0)));
    // Last month ends at the very second this month starts, so the two windows meet at one
    // boundary. This month has no end at all.
    EXPECT_EQ(endTimestamp(TimeWindow::lastMonth, january, zone), seconds(shanghai(2025, 1, 1, 0, 0)));
    EXPECT_EQ(startTimestamp(TimeWindow::thisMonth, january, zone), seconds(shanghai(2025, 1, 1, 0, 0)));
    EXPECT_FALSE(endTimestamp(TimeWindow::thisMonth, january, zone));

    const std::int64_t march = seconds(shanghai(2025, 3, 15, 10, 0));
    // February 2025 has 28 days, so going back a fixed number of days from 15 March would miss its
    // first day.
    EXPECT_EQ(startTimestamp(TimeWindow::lastMonth, march, zone), seconds(shanghai(2025, 2, 1, 0, 0)));

    // Ten past local midnight is still the previous UTC day; today starts at local midnight.
    const std::int64_t justAfterMidnight = seconds(shanghai(2025, 3, 15, 0, 10));
    // 00:10 on 15 March in Shanghai is 16:10 UTC on 14 March, so a day start taken in UTC would be
    // wrong here.
    EXPECT_EQ(startTimestamp(TimeWindow::today, justAfterMidnight, zone),
              seconds(shanghai(2025, 3, 15, 0, 0)));
    EXPECT_EQ(localDayStart(justAfterMidnight, zone), seconds(shanghai(2025, 3, 15, 0, 0)));
}

TEST(TimeWindowTest, RollingWindowsCountBackFromNowAndStayOpen) {
    const QTimeZone zone("Asia/Shanghai");
    const std::int64_t now = 1'700'000'000;
    // The total window starts at second 0 whatever now is, and it has no end.
    EXPECT_EQ(startTimestamp(TimeWindow::total, now, zone), 0);
    EXPECT_FALSE(endTimestamp(TimeWindow::total, now, zone));
    EXPECT_EQ(startTimestamp(TimeWindow::minutes5, now, zone), now - 300);
    EXPECT_EQ(startTimestamp(TimeWindow::hours24, now, zone), now - 86400);
    EXPECT_FALSE(endTimestamp(TimeWindow::hours24, now, zone));
}

TEST(TimeWindowTest, TheSystemZoneFormAgreesWithTheSystemZoneGivenByName) {
    const QTimeZone system = QTimeZone::systemTimeZone();
    const std::int64_t now = seconds(shanghai(2025, 3, 15, 10, 0));
    // Optional ends are compared too, so an open window has to be open in both forms.
    for (TimeWindow w : kAllTimeWindows) {
        EXPECT_EQ(startTimestamp(w, now), startTimestamp(w, now, system)) << rawValue(w).toStdString();
        EXPECT_EQ(endTimestamp(w, now), endTimestamp(w, now, system)) << rawValue(w).toStdString();
    }
}
