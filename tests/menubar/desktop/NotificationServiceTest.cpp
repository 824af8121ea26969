/*
 * Tests the notification service at two depths. With a recording center behind it, the tests
 * compare the requests it builds: title, body, identifier and user info. With a freedesktop center
 * talking over D-Bus to a fake server, they follow a post further, to what is shown, replaced,
 * closed or refused. How a post ends then decides the log lines, the in-app fallback and
 * lastPostDelivered. Expected texts are English, so both fixtures share a base that sets the
 * language and puts the old one back.
 */
#include "menubar/desktop/NotificationService.h"
#include "common/i18n/Localization.h"
#include "platform/notifications/FreedesktopNotificationCenter.h"
#include "tests/menubar/desktop/LogRecorder.h"
#include "tests/platform/notifications/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using test::FakeNotificationServer;
using test::runTask;

namespace {

// Keeps every request instead of showing it.
class RecordingCenter final : public platform::NotificationCenter {
public:
    QCoro::Task<void> requestAuthorization() override { co_return; }
    // Finishes without suspending, so a request is in the list as soon as the post has been
    // awaited.
    QCoro::Task<void> add(platform::NotificationRequest request) override {
        requests.append(request);
        co_return;
    }
    void removeAllDelivered() override {}
    QList<platform::NotificationRequest> requests;
};

struct EnglishTexts : ::testing::Test {
    // The language is shared by the whole process. This initialiser runs before the constructor's
    // body, so it catches the old value before "en" is set, and the destructor can restore it for
    // other tests.
    QString before = i18n::currentLanguage();
    EnglishTexts() { i18n::setLanguage("en"); }
    ~EnglishTexts() override { i18n::setLanguage(before); }
};

struct NotificationFormatTest : EnglishTexts {
    // Center and log must stay above the service, which is built from both.
    RecordingCenter center;
    test::LogRecorder log;
    NotificationService service{center, log.sink()};
};

struct NotificationBusTest : EnglishTexts {
    FakeNotificationServer server;
    // Addressed to the fake's own service name, so posts from these tests reach the fake. The
    // server must therefore be declared first.
    platform::FreedesktopNotificationCenter center{QDBusConnection::sessionBus(), server.serviceName()};
    test::LogRecorder log;
    NotificationService service{center, log.sink()};

    void SetUp() override { ASSERT_TRUE(server.isRegistered()); }
};

} // namespace

TEST_F(NotificationFormatTest, EachOperationHasItsTextsAndIdentifier) {
    // Expected bodies taken from localizedIn check that the right text is chosen, not how it is
    // worded. Where a name is given, the body must contain it unchanged: "%1 %2" must not be taken
    // for placeholders to fill, so the result is "Now using %1 %2."
    const struct {
        const char* name;
        std::function<QCoro::Task<void>(NotificationService&)> post;
        QString title;
        QString body;
        QString identifier;
    } cases[] = {
        {"config reloaded", [](auto& s) { return s.notifyConfigReloaded(); }, "Configuration Reloaded",
         "The new configuration is in effect.", "config.reloaded"},
        {"config switched", [](auto& s) { return s.notifyConfigSwitched("Work"); }, "Configuration Switched",
         "Now using Work.", "config.switched"},
        {"kernel crashed", [](auto& s) { return s.notifyKernelCrashed(); }, "Core Stopped Unexpectedly",
         i18n::localizedIn("en", "notification.kernel.crashed.body"), "kernel.crashed"},
        {"subscription updating", [](auto& s) { return s.notifySubscriptionUpdating("Sub"); },
         "Updating Subscription", QString::fromUtf8("Updating Sub…"), "subscription.updating"},
        {"subscription updated and applied",
         [](auto& s) { return s.notifySubscriptionUpdated("Sub", SubscriptionUpdateUse::applied); },
         "Subscription Updated", "Sub was updated and applied.", "subscription.updated"},
        {"subscription updated while no core runs",
         [](auto& s) { return s.notifySubscriptionUpdated("Sub", SubscriptionUpdateUse::atCoreStart); },
         "Subscription Updated", "Sub was updated. The core is not running: it is used when the core starts.",
         "subscription.updated"},
        {"subscription updated, not applied",
         [](auto& s) { return s.notifySubscriptionUpdated("Sub", SubscriptionUpdateUse::notSelected); },
         "Subscription Updated",
         i18n::localizedIn("en", "notification.subscription.updated_not_applied.body").arg("Sub"),
         "subscription.updated"},
        {"update failed: name, colon, blank, error",
         [](auto& s) { return s.notifySubscriptionUpdateFailed("A", "B"); }, "Subscription Update Failed",
         "A: B", "subscription.update_failed"},
        {"check completed uses the updated title",
         [](auto& s) { return s.notifySubscriptionCheckCompleted(3); }, "Subscription Updated",
         "3 subscriptions updated.", "subscription.check_completed"},
        {"check completed, one", [](auto& s) { return s.notifySubscriptionCheckCompleted(1); },
         "Subscription Updated", "1 subscription updated.", "subscription.check_completed"},
        {"a name holding a placeholder stays as given",
         [](auto& s) { return s.notifyConfigSwitched("%1 %2"); }, "Configuration Switched",
         "Now using %1 %2.", "config.switched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The center is shared by all cases, so it is emptied to make the count of 1 below mean
        // this case's post.
        center.requests.clear();
        runTask(c.post(service));
        ASSERT_EQ(center.requests.size(), 1);
        const auto& request = center.requests.first();
        EXPECT_EQ(request.title, c.title);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.identifier, c.identifier);
        // The identifier travels twice, as the request's own field and as the single entry in its
        // user info.
        EXPECT_EQ(request.userInfo, (QVariantMap{{"identifier", c.identifier}}));
        EXPECT_TRUE(request.defaultSound);
    }
}

namespace {
// Global because Qt's message handler is a plain function pointer and can't capture a list.
QStringList gQtWarnings;
// While installed it takes every Qt message, and those that aren't warnings are dropped.
void recordQtWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg)
        gQtWarnings.append(message);
}
} // namespace

// Each count's text is filled in whole, with nothing left for Qt to warn about.
TEST_F(NotificationFormatTest, CheckCompletedTextsLeaveNoArgumentMissing) {
    gQtWarnings.clear();
    // QString::arg warns when a text has no placeholder left to fill, as can happen with a
    // singular text that spells out its number. The handler turns that warning into something the
    // test can check.
    const QtMessageHandler previousHandler = qInstallMessageHandler(recordQtWarning);
    // Each round posts in English and then in Chinese, so the requests are: 0 English for 1, 1
    // Chinese for 1, 2 English for 2, 3 Chinese for 2.
    for (const int count : {1, 2}) {
        runTask(service.notifySubscriptionCheckCompleted(count));
        i18n::setLanguage("zh-Hans");
        runTask(service.notifySubscriptionCheckCompleted(count));
        i18n::setLanguage("en");
    }
    // Restored before the assertions, since a failing ASSERT returns from the test and would leave
    // the handler installed for later ones.
    qInstallMessageHandler(previousHandler);
    EXPECT_TRUE(gQtWarnings.isEmpty()) << gQtWarnings.join("\n").toStdString();
    ASSERT_EQ(center.requests.size(), 4);
    EXPECT_EQ(center.requests[1].body, "已更新 1 个订阅。");
    EXPECT_EQ(center.requests[3].body, "已更新 2 个订阅。");
}

TEST_F(NotificationFormatTest, ACheckWithNothingUpdatedPostsNothing) {
    runTask(service.notifySubscriptionCheckCompleted(0));
    // A negative count is treated like zero: no request at all, rather than an odd text.
    runTask(service.notifySubscriptionCheckCompleted(-2));
    EXPECT_TRUE(center.requests.isEmpty());
}

TEST_F(NotificationFormatTest, WithoutIdentifierTheRequestGetsAFreshUuidAndNoUserInfo) {
    // The same title and body twice, so only the generated identifier can tell the two requests
    // apart.
    runTask(service.send("t", "b"));
    runTask(service.send("t", "b"));
    ASSERT_EQ(center.requests.size(), 2);
    // Upper-case hex digits in groups of 8-4-4-4-12, with no braces around them; a lower-case UUID
    // would not match.
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(uuid.match(center.requests[0].identifier).hasMatch())
        << center.requests[0].identifier.toStdString();
    EXPECT_NE(center.requests[0].identifier, center.requests[1].identifier);
    EXPECT_TRUE(center.requests[0].userInfo.isEmpty());
}

TEST_F(NotificationBusTest, TwoUpdatedNoticesLeaveTheLaterOneOnScreen) {
    // Both posts are started before either is awaited, so the second may go out while the first is
    // still waiting for its reply. They share the identifier subscription.updated: the server must
    // get two calls and end up showing one notice, the later.
    auto first = service.notifySubscriptionUpdated("First", SubscriptionUpdateUse::applied);
    auto second = service.notifySubscriptionUpdated("Second", SubscriptionUpdateUse::applied);
    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_EQ(server.notifyCalls().size(), 2);
    ASSERT_EQ(server.shown().size(), 1);
    EXPECT_EQ(server.shown().first().body, "Second was updated and applied.");
    EXPECT_EQ(server.shown().first().hints.value("x-tarnwick-identifier").toString(), "subscription.updated");
}

TEST_F(NotificationBusTest, ACheckWithNothingUpdatedSendsNothingToTheServer) {
    runTask(service.notifySubscriptionCheckCompleted(0));
    // Posted as a marker. A call wrongly sent for the zero count would have gone out earlier and
    // been counted with it, so a count of 1 shows there was none.
    runTask(service.notifyConfigReloaded());
    ASSERT_EQ(server.notifyCalls().size(), 1);
    EXPECT_EQ(server.notifyCalls().first().summary, "Configuration Reloaded");
}

TEST_F(NotificationBusTest, AClickClearsAllOfTheAppsNotifications) {
    runTask(service.notifyConfigReloaded());
    runTask(service.notifyKernelCrashed());
    ASSERT_EQ(server.shown().size(), 2);
    // Set up before the click so that no closing is missed.
    QSignalSpy closed(&server, &FakeNotificationServer::closed);
    server.clickNotification(server.shown().firstKey());
    // The count is checked before waiting, because both closings may already have come in. The
    // loop also ends if five seconds pass without another, and the check below then fails instead
    // of the test hanging.
    while (closed.size() < 2 && closed.wait(5000)) {
    }
    EXPECT_TRUE(server.shown().isEmpty());
}

TEST_F(NotificationBusTest, PermissionAndPostingFailuresAreLogged) {
    runTask(service.requestPermission());
    EXPECT_EQ(log.lines(), QStringList{"DEBUG [Notification] Notification permission granted"});

    // From here the server answers posts with this error, whose text must turn up in the warning.
    server.failNotify("quota exceeded");
    runTask(service.notifyConfigReloaded());
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[1].startsWith("WARN [Notification] Failed to post notification: "));
    EXPECT_TRUE(log.lines()[1].contains("quota exceeded"));

    // The process id in the name keeps it apart from other test runs on the same session bus, so
    // nobody owns it.
    platform::FreedesktopNotificationCenter absent(QDBusConnection::sessionBus(),
                                                   "com.tarnwick.test.Absent.p" +
                                                       QString::number(QCoreApplication::applicationPid()));
    test::LogRecorder absentLog;
    NotificationService withoutServer(absent, absentLog.sink());
    runTask(withoutServer.requestPermission());
    // Nobody refused anything: there is no service to ask, and each notice after says no more.
    runTask(withoutServer.notifyConfigReloaded());
    // A third contact with the missing service. The log must still hold the single line from the
    // first.
    runTask(withoutServer.notifyConfigSwitched("Work"));
    const QStringList once{
        "INFO [Notification] No notification service is running: notifications are shown in "
        "the app"};
    EXPECT_EQ(absentLog.lines(), once);

    // Without the question at the start, the first notice says it.
    test::LogRecorder unaskedLog;
    // A new service on the same center. That the line appears again shows that having said it is
    // remembered by the service, not by the center.
    NotificationService unasked(absent, unaskedLog.sink());
    runTask(unasked.notifyConfigReloaded());
    runTask(unasked.notifyKernelCrashed());
    EXPECT_EQ(unaskedLog.lines(), once);
    // A post that found no service counts as not delivered (false), which is different from never
    // having posted (no value).
    EXPECT_EQ(unasked.lastPostDelivered(), std::optional<bool>(false));
}

// What the settings page shows before any post: whether the service answers now. A service the
// bus lists but cannot start (it dies on start) is listed, and fails every post.
TEST_F(NotificationBusTest, AServiceIsPresentOnlyWhenItAnswers) {
    EXPECT_TRUE(runTask(service.serviceAnswers()));

    test::TempDir dataHome;
    const QString name = QStringLiteral("com.tarnwick.test.Dying");
    // Makes the name startable on paper only: the shell sends itself signal 6 and ends without
    // ever taking the name. It is written before the bus starts, which is given this directory.
    test::TempDir::writeFile(dataHome.filePath("dbus-1/services/" + name + ".service"),
                             "[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=/bin/sh -c \"kill -6 $$\"\n");
    // A bus of its own, so the dying service is never registered on the session bus that the other
    // tests use.
    test::PrivateBus bus(dataHome.path());
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection connection = bus.connect(QStringLiteral("settings"));
    // Confirms the setup first. With the name listed, the false below can only mean that the
    // service did not answer, not that the bus had never heard of it.
    const QDBusReply<QStringList> listed =
        connection.interface()->call(QStringLiteral("ListActivatableNames"));
    ASSERT_TRUE(listed.isValid());
    ASSERT_TRUE(listed.value().contains(name));

    platform::FreedesktopNotificationCenter dying(connection, name);
    test::LogRecorder dyingLog;
    NotificationService withDyingServer(dying, dyingLog.sink());
    EXPECT_FALSE(runTask(withDyingServer.serviceAnswers()));
}

TEST_F(NotificationBusTest, AFailedPostFallsBackAndTheNextDeliveredOneCountsAgain) {
    QStringList saidInApp;
    // The fallback holds a reference to a local list, while the service belongs to the fixture and
    // lives longer. Each post must therefore finish inside the test body, which runTask ensures.
    service.setFallback([&](const QString& title, const QString& body, const QString& identifier) {
        saidInApp.append(title + "|" + body + "|" + identifier);
    });
    // Three states: no value before the first post, false after a failed one, true after a
    // delivered one.
    EXPECT_EQ(service.lastPostDelivered(), std::nullopt);

    // A service that answers every post with an error, as one that cannot be started does.
    server.failNotify("Process org.freedesktop.Notifications received signal 6");
    // The signal's first argument says whether the post was delivered; it is expected once for
    // each post, failed or not.
    QSignalSpy finished(&service, &NotificationService::postFinished);
    runTask(service.notifyConfigReloaded());
    EXPECT_EQ(service.lastPostDelivered(), std::optional<bool>(false));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(saidInApp,
              QStringList{"Configuration Reloaded|The new configuration is in effect.|config.reloaded"});

    // The server accepts posts again after this, so the next one must turn the state back to true.
    server.failNotify(QString());
    runTask(service.notifyConfigReloaded());
    EXPECT_EQ(service.lastPostDelivered(), std::optional<bool>(true));
    ASSERT_EQ(finished.size(), 2);
    EXPECT_TRUE(finished[1][0].toBool());
    // Still the one entry from the failure: a delivered notice is not repeated in the app.
    EXPECT_EQ(saidInApp.size(), 1);
}
