#include "common/bus/DistributedNotifications.h"
#include "common/bus/NotificationBus.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick::bus;

TEST(NotificationBus, DeliversNameAndUserInfo) {
    NotificationBus bus;
    QSignalSpy spy(&bus, &NotificationBus::posted);
    bus.post("proxyModeChanged", {{"mode", 2}});
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "proxyModeChanged");
    EXPECT_EQ(spy[0][1].toMap().value("mode").toInt(), 2);
}

TEST(DistributedNotifications, RoundTripKeepsTypesAndAbsentUserInfo) {
    DistributedNotifications sender;
    DistributedNotifications receiver;
    if (!sender.isConnected())
        GTEST_SKIP() << "no session bus (tests run under dbus-run-session)";
    QSignalSpy spy(&receiver, &DistributedNotifications::received);

    const QVariantMap info{
        {"text", "节点 A"},
        {"flag", true},
        {"ratio", 0.5},
        {"count", qint64(1) << 40},
        {"list", QVariantList{"a", 1}},
        {"map", QVariantMap{{"inner", false}}},
    };
    ASSERT_TRUE(sender.post("com.tarnwick.app.configsDidUpdate", info));
    ASSERT_TRUE(sender.post("com.tarnwick.kernel.didStart"));
    ASSERT_TRUE(spy.wait(5000));
    while (spy.count() < 2)
        ASSERT_TRUE(spy.wait(5000));

    EXPECT_EQ(spy[0][0].toString(), "com.tarnwick.app.configsDidUpdate");
    const auto got = spy[0][1].value<std::optional<QVariantMap>>();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value("text").toString(), "节点 A");
    EXPECT_EQ(got->value("flag").metaType().id(), QMetaType::Bool);
    EXPECT_EQ(got->value("ratio").toDouble(), 0.5);
    EXPECT_EQ(got->value("count").toLongLong(), qint64(1) << 40);
    EXPECT_EQ(got->value("list").toList().size(), 2);
    EXPECT_EQ(got->value("list").toList().at(1).toInt(), 1);
    EXPECT_FALSE(got->value("map").toMap().value("inner").toBool());
    EXPECT_EQ(got->value("map").toMap().value("inner").metaType().id(), QMetaType::Bool);

    EXPECT_EQ(spy[1][0].toString(), "com.tarnwick.kernel.didStart");
    EXPECT_FALSE(spy[1][1].value<std::optional<QVariantMap>>().has_value());
}
