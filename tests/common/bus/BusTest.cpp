/*
 * Tests two ways to pass on named notifications with optional user info: a bus object that emits a
 * Qt signal within the process, and one that goes over the D-Bus session bus. The session bus
 * tests skip themselves when there is no connection. As other processes share that bus, their
 * names carry a fresh UUID and the handlers ignore names without it. Delivery needs a running
 * event loop, which the tests get by waiting on a signal spy.
 */
#include "common/bus/DistributedNotifications.h"
#include "common/bus/NotificationBus.h"
#include "common/log/ReportSink.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tarnwick::bus;

TEST(NotificationBus, DeliversNameAndUserInfo) {
    NotificationBus bus;
    QSignalSpy spy(&bus, &NotificationBus::posted);
    bus.post("proxyModeChanged", {{"mode", 2}});
    // No event loop runs between the post and this check, so the signal has to be emitted inside
    // post().
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "proxyModeChanged");
    EXPECT_EQ(spy[0][1].toMap().value("mode").toInt(), 2);
}

TEST(DistributedNotifications, RoundTripKeepsTypesAndAbsentUserInfo) {
    DistributedNotifications sender;
    DistributedNotifications receiver;
    if (!sender.isConnected())
        GTEST_SKIP() << "no session bus (tests run under dbus-run-session)";
    // Other test processes post on the same bus: keep only this test's own names.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString withInfo = "test.withInfo." + tag;
    const QString without = "test.without." + tag;
    // Delivery order between the two posts is not promised; look them up by name.
    QHash<QString, std::optional<QVariantMap>> got;
    QObject::connect(&receiver, &DistributedNotifications::received,
                     [&](const QString& name, const std::optional<QVariantMap>& info) {
                         if (name == withInfo || name == without)
                             got.insert(name, info);
                     });
    // The spy counts foreign notifications too, so it serves only to run the event loop; the
    // handler above decides what has arrived.
    QSignalSpy spy(&receiver, &DistributedNotifications::received);

    // The values are ones a trip over the bus could change: 1 << 40 is 1,099,511,627,776 and would
    // not survive being narrowed to 32 bits.
    const QVariantMap info{
        {"text", "节点 A"},
        {"flag", true},
        {"ratio", 0.5},
        {"count", qint64(1) << 40},
        {"list", QVariantList{"a", 1}},
        {"map", QVariantMap{{"inner", false}}},
    };
    ASSERT_TRUE(sender.post(withInfo, info));
    ASSERT_TRUE(sender.post(without));
    // A wait may end on another process's post, so it is repeated until both names are in; five
    // seconds without a signal fail the test.
    while (got.size() < 2)
        ASSERT_TRUE(spy.wait(5000));

    ASSERT_TRUE(got.value(withInfo).has_value());
    const QVariantMap in = *got.value(withInfo);
    EXPECT_EQ(in.value("text").toString(), "节点 A");
    // toBool() would also convert a number, so the stored type is checked here.
    EXPECT_EQ(in.value("flag").metaType().id(), QMetaType::Bool);
    EXPECT_EQ(in.value("ratio").toDouble(), 0.5);
    EXPECT_EQ(in.value("count").toLongLong(), qint64(1) << 40);
    EXPECT_EQ(in.value("list").toList().size(), 2);
    EXPECT_EQ(in.value("list").toList().at(1).toInt(), 1);
    EXPECT_FALSE(in.value("map").toMap().value("inner").toBool());
    EXPECT_EQ(in.value("map").toMap().value("inner").metaType().id(), QMetaType::Bool);

    // Looking up a missing name would give an empty optional as well, so its arrival is checked
    // first.
    ASSERT_TRUE(got.contains(without));
    EXPECT_FALSE(got.value(without).has_value());
}

// Any process of the user can post. A post above the limits is refused before its user info is
// decoded, said once in the log, and the posts after it still arrive.
TEST(DistributedNotifications, RefusesOversizedPostsAndKeepsDelivering) {
    DistributedNotifications receiver;
    if (!receiver.isConnected())
        GTEST_SKIP() << "no session bus (tests run under dbus-run-session)";
    QStringList refusals;
    tarnwick::log::installReportSink([&](tarnwick::log::Level, std::string_view, std::string_view message) {
        if (QString::fromUtf8(message.data(), qsizetype(message.size())).startsWith("Refused a notification"))
            refusals.append(QString::fromUtf8(message.data(), qsizetype(message.size())));
    });
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList got;
    QObject::connect(&receiver, &DistributedNotifications::received,
                     [&](const QString& name, const std::optional<QVariantMap>&) {
                         if (name.endsWith(tag))
                             got.append(name);
                     });
    QSignalSpy spy(&receiver, &DistributedNotifications::received);

    // Raw signals of the Post signature, as another program would send them.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto send = [&](const QString& name, const QVariantMap& info) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kNotificationsPath, kNotificationsInterface, kPostSignal);
        signal << name + "." + tag << info << true;
        ASSERT_TRUE(bus.send(signal));
    };
    const auto variant = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
    QVariantMap manyKeys;
    for (int i = 0; i < kMaxPostValues; ++i)
        manyKeys.insert(QString::number(i), variant(i));
    send("manyKeys", manyKeys);
    // One value too many inside a single map entry: counting only the map's keys would let it
    // through.
    send("longList", {{"list", variant(QStringList(kMaxPostValues + 1, "x"))}});
    // QString holds two bytes per character, so half the limit plus one is just over it. As UTF-8
    // the same text would take only about half the limit.
    send("longText", {{"text", variant(QString(kMaxPostTextBytes / 2 + 1, 'x'))}});
    QVariantList nested;
    // The outer list has kMaxPostValues elements and each holds one more value, so the total over
    // both levels is at least twice the limit.
    for (int i = 0; i < kMaxPostValues; ++i)
        nested.append(variant(QVariantList{variant(i)}));
    send("nestedList", {{"list", variant(nested)}});
    send("fits", {{"list", variant(QStringList(100, "x"))}, {"text", variant(QString(1000, 'y'))}});

    // One sender's signals arrive in order: the refused ones came first.
    const QDeadlineTimer deadline(30000);
    // The result of the wait is ignored because a quiet second is no failure; the 30-second
    // deadline ends the loop.
    while (!got.contains("fits." + tag) && !deadline.hasExpired())
        spy.wait(1000);
    // The sink refers to the local list, so it is removed before the test returns.
    tarnwick::log::installReportSink({});
    EXPECT_EQ(got, QStringList{"fits." + tag});
    EXPECT_EQ(refusals.size(), 1) << refusals.join('\n').toStdString();
}
