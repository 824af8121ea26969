// The session bus going away is noticed once, through the bus library's own signal.
#include "platform/session/SessionBusWatch.h"
#include "tests/support/PrivateBus.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(SessionBusWatch, TheBussEndIsReportedOnce) {
    test::PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    SessionBusWatch watch(bus.connect(QStringLiteral("watched")));
    ASSERT_TRUE(watch.isWatching());
    QSignalSpy ended(&watch, &SessionBusWatch::ended);
    bus.end();
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended.count(), 1);
}

TEST(SessionBusWatch, NoBusIsNotWatched) {
    const SessionBusWatch watch(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_FALSE(watch.isWatching());
}

} // namespace
} // namespace tarnwick::platform
