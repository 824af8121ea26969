#include "platform/sleep/LogindSleepWakeSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <gtest/gtest.h>

using tarnwick::platform::LogindSleepWakeSource;
using tarnwick::platform::SleepWakeError;

namespace {

// A second and third client on the test's session bus: one owns the stand-in logind name, the
// other only pretends.
struct BusClient {
    explicit BusClient(const QString& name)
        : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
    ~BusClient() { QDBusConnection::disconnectFromBus(connection.name()); }

    void prepareForSleep(bool goingToSleep) {
        QDBusMessage signal = QDBusMessage::createSignal(
            LogindSleepWakeSource::kPath, LogindSleepWakeSource::kInterface, "PrepareForSleep");
        signal << goingToSleep;
        connection.send(signal);
        // A round trip to the bus: the signal has been routed before the next client sends.
        connection.interface()->isServiceRegistered("org.freedesktop.DBus");
    }

    QDBusConnection connection;
};

QString standInName() {
    return "com.tarnwick.test.login1.p" + QString::number(QCoreApplication::applicationPid());
}

} // namespace

TEST(LogindSleepWakeSource, ReportsSleepAndWakeFromTheNameOwnerOnly) {
    BusClient logind("stand-in-logind");
    ASSERT_TRUE(logind.connection.registerService(standInName()));
    BusClient impostor("impostor");

    LogindSleepWakeSource source(QDBusConnection::sessionBus(), standInName());
    source.start();
    QSignalSpy sleeps(&source, &LogindSleepWakeSource::willSleep);
    QSignalSpy wakes(&source, &LogindSleepWakeSource::didWake);

    impostor.prepareForSleep(false); // must not count as a wake-up
    logind.prepareForSleep(true);
    ASSERT_TRUE(sleeps.wait(5000));
    EXPECT_EQ(wakes.size(), 0);

    logind.prepareForSleep(false);
    ASSERT_TRUE(wakes.wait(5000));
    EXPECT_EQ(sleeps.size(), 1);
    EXPECT_EQ(wakes.size(), 1);
}

TEST(LogindSleepWakeSource, AnUnreachableBusIsATypedError) {
    LogindSleepWakeSource source(
        QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "nowhere"));
    EXPECT_THROW(source.start(), SleepWakeError);
}
