// Relative times as the connections table and the cards show them: the unit, the direction, and
// a moment equal to now, which is a start that just happened, not one to come.
#include "common/reltime/RelativeTime.h"

#include <gtest/gtest.h>

using namespace tarnwick::reltime;

TEST(RelativeTimeTest, UnitAndDirectionInBothLanguages) {
    struct Case {
        qint64 offsetSeconds;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {0, "0 sec. ago", "0秒前"},          {-59, "59 sec. ago", "59秒前"}, {-60, "1 min. ago", "1分钟前"},
        {-2 * 3600, "2 hr. ago", "2小时前"}, {30, "in 30 sec.", "30秒后"},
    };
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetSeconds);
        const QDateTime moment = now.addSecs(c.offsetSeconds);
        EXPECT_EQ(formatRelative(moment, now, RelativeStyle::short_, QLocale(QLocale::English)).toStdString(),
                  c.english);
        EXPECT_EQ(formatRelative(moment, now, RelativeStyle::short_, QLocale(QLocale::Chinese)).toStdString(),
                  c.chinese);
    }
}

TEST(RelativeTimeTest, LessThanASecondAheadIsNowNotTheFuture) {
    // The core's clock and ours differ by milliseconds: a start a moment ahead reads as just now.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    EXPECT_EQ(formatRelative(now.addMSecs(400), now, RelativeStyle::short_, QLocale(QLocale::English)),
              "0 sec. ago");
}
