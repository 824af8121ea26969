/*
 * Runs a notification center against a fake org.freedesktop.Notifications server over the real
 * session bus, and checks both what reaches the server and what comes back. The fixture builds the
 * server first and then a center aimed at its service name, so recorded calls start empty for each
 * test. Posts and the authorisation request are coroutines handed to runTask. Signals from the
 * server arrive separately, so a test waits for them with a spy or a round trip before it checks
 * their effect.
 */
#include "platform/notifications/FreedesktopNotificationCenter.h"
#include "tests/platform/notifications/FakeNotificationServer.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

using tarnwick::platform::FreedesktopNotificationCenter;
using tarnwick::platform::NotificationError;
using tarnwick::platform::NotificationRequest;
using tarnwick::test::FakeNotificationServer;
using tarnwick::test::runTask;

namespace {

// Joins two tasks that are already under way into one that runTask can take. A QCoro task starts
// when its function is called, so the order here decides only whose result is collected first. If
// the first throws, the second is not awaited.
QCoro::Task<void> inOrder(QCoro::Task<void> first, QCoro::Task<void> second) {
    co_await std::move(first);
    co_await std::move(second);
}

NotificationRequest request(const QString& identifier, const QString& title, const QString& body = "body") {
    NotificationRequest r;
    r.identifier = identifier;
    r.title = title;
    r.body = body;
    return r;
}

// The order of the members matters: the center's initializer reads the server's name, and since
// members are destroyed in reverse, the center goes away while the server still exists.
struct NotificationCenterTest : ::testing::Test {
    FakeNotificationServer server;
    FreedesktopNotificationCenter center{QDBusConnection::sessionBus(), server.serviceName()};

    // A fatal failure in SetUp keeps the test body from running, so a missing session bus shows up
    // here and not as a string of unrelated bus errors.
    void SetUp() override { ASSERT_TRUE(server.isRegistered()); }
};

} // namespace

TEST_F(NotificationCenterTest, AuthorisedWhenTheServerAnswersAndRefusedWhenNoneIsThere) {
    EXPECT_NO_THROW(runTask(center.requestAuthorization()));
    EXPECT_EQ(server.capabilityCalls(), 1);

    // Nothing registers this name, so the bus itself answers the call with an error. The process
    // id keeps the name apart from those of test programs running at the same time.
    FreedesktopNotificationCenter nowhere(QDBusConnection::sessionBus(),
                                          "com.tarnwick.test.NoServer.p" +
                                              QString::number(QCoreApplication::applicationPid()));
    try {
        runTask(nowhere.requestAuthorization());
        FAIL() << "a missing server must not count as authorised";
    } catch (const NotificationError& e) {
        // The bus daemon's error name ends in ServiceUnknown, and the description has to keep it.
        EXPECT_NE(e.description().find("ServiceUnknown"), std::string::npos) << e.description();
        EXPECT_TRUE(e.noService());
    }
}

TEST_F(NotificationCenterTest, ANotificationWithTheSameIdentifierReplacesTheShownOne) {
    // Both posts leave before the first answer arrives; the second must still replace the first.
    auto first = center.add(request("subscription.updated", "first"));
    auto second = center.add(request("subscription.updated", "second"));
    runTask(inOrder(std::move(first), std::move(second)));
    ASSERT_EQ(server.notifyCalls().size(), 2);
    EXPECT_EQ(server.notifyCalls()[0].replacesId, 0u);
    // Zero asks for a new notification, any other value replaces that id. If the first post was
    // given id 1, the second must arrive with replacesId 1. That id is known only from the first
    // answer, so the second call cannot go out before it.
    EXPECT_EQ(server.notifyCalls()[1].replacesId, server.notifyCalls()[0].id);
    ASSERT_EQ(server.shown().size(), 1);
    EXPECT_EQ(server.shown().first().summary, "second");

    // Another identifier must not replace anything, so two notifications are now on screen.
    runTask(center.add(request("config.reloaded", "other")));
    EXPECT_EQ(server.shown().size(), 2);
}

TEST_F(NotificationCenterTest, AnExpiredNotificationIsNotReplacedButShownAgain) {
    runTask(center.add(request("kernel.crashed", "one")));
    const uint first = server.notifyCalls().last().id;
    server.expireNotification(first);
    // A round trip to the server: its reply comes after the NotificationClosed signal it sent first.
    runTask(center.requestAuthorization());
    runTask(center.add(request("kernel.crashed", "two")));
    // The expired id must have been forgotten by now; otherwise this post would carry the value of
    // `first`.
    EXPECT_EQ(server.notifyCalls().last().replacesId, 0u);
}

TEST_F(NotificationCenterTest, SendsSoundUserInfoAndAClickAction) {
    NotificationRequest r = request("config.switched", "title", "body text");
    r.userInfo.insert("identifier", "config.switched");
    runTask(center.add(r));
    ASSERT_EQ(server.notifyCalls().size(), 1);
    // A reference into the server's list, so no further post may be made while it is in use.
    const auto& sent = server.notifyCalls().first();
    EXPECT_EQ(sent.appName, "Tarnwick");
    EXPECT_EQ(sent.summary, "title");
    EXPECT_EQ(sent.body, "body text");
    // "default" is the action key the notification specification keeps for a click on the
    // notification itself.
    EXPECT_TRUE(sent.actions.contains("default"));
    EXPECT_EQ(sent.hints.value("x-tarnwick-identifier").toString(), "config.switched");
    EXPECT_TRUE(sent.hints.contains("sound-name"));
}

TEST(NotificationCenterMarkup, BodyIsEscapedOnlyForServersThatReadMarkup) {
    const struct {
        const char* name;
        QStringList capabilities;
        QString expectedBody;
    } cases[] = {
        {"plain server", {"body"}, "<b>A</b> & B"},
        {"markup server", {"body", "body-markup"}, "&lt;b&gt;A&lt;/b&gt; &amp; B"},
    };
    // Each case has its own server and center, so capabilities learned in one round cannot affect
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNotificationServer server(c.capabilities);
        ASSERT_TRUE(server.isRegistered());
        FreedesktopNotificationCenter center(QDBusConnection::sessionBus(), server.serviceName());
        runTask(center.add(request("subscription.update_failed", "t", "<b>A</b> & B")));
        ASSERT_EQ(server.notifyCalls().size(), 1);
        EXPECT_EQ(server.notifyCalls().first().body, c.expectedBody);
    }
}

TEST_F(NotificationCenterTest, ClicksOnItsOwnNotificationsAreReportedWithTheIdentifier) {
    runTask(center.add(request("config.reloaded", "t")));
    const uint id = server.notifyCalls().last().id;
    QSignalSpy clicked(&center, &FreedesktopNotificationCenter::notificationClicked);
    // Sent ahead of the real click on purpose: signals from one sender keep their order, so a
    // wrongly reported foreign click would already be counted when the real one arrives.
    server.clickNotification(id + 100); // another app's notification
    server.clickNotification(id);
    ASSERT_TRUE(clicked.wait(5000));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.first().first().toString(), "config.reloaded");
}

TEST_F(NotificationCenterTest, RemoveAllDeliveredClosesEveryShownNotification) {
    runTask(center.add(request("a", "t")));
    runTask(center.add(request("b", "t")));
    ASSERT_EQ(server.shown().size(), 2);
    QSignalSpy closed(&server, &FakeNotificationServer::closed);
    center.removeAllDelivered();
    // Both closes may arrive during one wait, so the count is checked before waiting again. A wait
    // that times out ends the loop, and the check below then fails instead of the test hanging.
    while (closed.size() < 2 && closed.wait(5000)) {
    }
    EXPECT_TRUE(server.shown().isEmpty());
    // Posting again after clearing shows a new notification.
    runTask(center.add(request("a", "again")));
    // Clearing must also drop the remembered ids, or "a" would try to replace a notification that
    // is closed.
    EXPECT_EQ(server.notifyCalls().last().replacesId, 0u);
}

TEST_F(NotificationCenterTest, AFailedPostThrowsTheServersError) {
    server.failNotify("no more room");
    try {
        runTask(center.add(request("a", "t")));
        FAIL() << "expected a NotificationError";
    } catch (const NotificationError& e) {
        EXPECT_NE(e.description().find("no more room"), std::string::npos) << e.description();
        EXPECT_FALSE(e.noService()); // a server that answers is there
    }
    // The failed post does not block the next one with the same identifier.
    server.failNotify({});
    EXPECT_NO_THROW(runTask(center.add(request("a", "t2"))));
}
