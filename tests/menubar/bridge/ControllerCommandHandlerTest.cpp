// The dashboard's commands carried out on a real controller in a temporary data folder, with the
// test as the dashboard on a bus of its own and subscription feeds from a local HTTP server:
// adding with the default interval, a refused duplicate, updating all with one failing feed,
// editing, deleting, the subscription reply and the refused path outside "profiles".
#include "menubar/bridge/ControllerCommandHandler.h"
#include "common/bus/DistributedNotifications.h"
#include "common/files/AtomicFile.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/bridge/DashboardNotifications.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedLanguage.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnwick::bridge {
namespace {

using Answer = test::LocalHttpServer::Answer;

// Runs dashboard commands end to end: the dashboard connection posts a notification,
// DashboardCommandBridge on the tray connection passes it to ControllerCommandHandler, and that
// works on a real ClashController. Answers return over the same private bus into `replies`, while
// the handler's callbacks record in `opened`, `failures` and `reached`. Because everything arrives
// asynchronously, a test first waits for a reply, a failure or a log line and then usually calls
// settle() before it counts. Two parameterized suites build on the same fixture, one for failing
// profile commands and one for the language of the log.
const QByteArray kFeedProfile = "mixed-port: 7890\n"
                                "proxies:\n"
                                "  - {name: hk-01, type: ss, server: hk.example, port: 8388, cipher: "
                                "aes-128-gcm, password: x}\n"
                                "rules:\n"
                                "  - MATCH,hk-01\n";

// Holds one tray side and one dashboard side for each test. Members are destroyed in reverse order
// of declaration, so the harness, whose store and folder the others use, goes last.
class CommandsOnController : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon could not be started";
        // The profile and the stored selection must be on disk before the controller is made, so
        // that it starts with "home.yaml" selected.
        harness.writeProfile("home.yaml", "mixed-port: 7890\nrules:\n  - MATCH,DIRECT\n");
        harness.storeSelection("home.yaml");
        controller = harness.makeController();
        // Two separate connections, so that commands and replies really cross the bus as they
        // would between two processes.
        trayBus = std::make_unique<bus::DistributedNotifications>(bus.connect("tray"));
        dashboard = std::make_unique<bus::DistributedNotifications>(bus.connect("dashboard"));
        QObject::connect(dashboard.get(), &bus::DistributedNotifications::received,
                         [this](const QString& name, const std::optional<QVariantMap>& info) {
                             // Keeps the app's replies and the marker of settle() and drops other
                             // names, so sizes and positions in `replies` mean something. A
                             // notification without a map is stored with an empty one.
                             if (name.startsWith("com.tarnwick.app.") || name == kMarker)
                                 replies.append({name, info.value_or(QVariantMap())});
                         });

        ControllerCommandServices services;
        services.controller = controller.get();
        services.subscriptions = &harness.subscriptionStore;
        services.notifications = trayBus.get();
        services.folder = harness.folder;
        // A fixed time makes "appLaunchTime" predictable: 1'700'000'000'000 ms must arrive as
        // 1'700'000'000.0 seconds.
        services.launchTime = [] { return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC); };
        services.openFile = [this](QString path) -> QCoro::Task<bool> {
            // Recorded before the outcome is known, so an attempt that fails is counted too. The
            // path is a by-value parameter, which a coroutine keeps in its own frame.
            opened.append(path);
            // As the app's opener does.
            if (!opens)
                logWarning(QStringLiteral("UI"), QStringLiteral("Open failed: ") + path);
            co_return opens;
        };
        services.showFailure = [this](const QString& title, const QString& message) {
            // Title and message are joined with " | " so that a test can compare or search one
            // string per alert.
            failures.append(title + " | " + message);
        };
        services.setLaunchAtLogin = [this](bool enabled) {
            reached.append(enabled ? "launch at login on" : "launch at login off");
        };
        services.refreshStatusBar = [this] { reached.append("status bar"); };
        services.openSettings = [this] { reached.append("settings"); };
        services.checkUpdate = [this] { reached.append("update check"); };
        handler = std::make_unique<ControllerCommandHandler>(services);
        // Made last: it needs both the connection and a finished handler, to which it passes the
        // commands.
        bridge = std::make_unique<DashboardCommandBridge>(*trayBus, *handler);
    }

    void TearDown() override {
        // Taken down from the outside in: the bridge refers to the handler, and the handler holds
        // a pointer to the controller. Doing it here also means the lists its callbacks write to
        // still exist. After a skipped SetUp the pointers are null and reset() does nothing.
        bridge.reset();
        handler.reset();
        controller.reset();
    }

    // Posts as the dashboard.
    void send(const QString& name, const std::optional<QVariantMap>& info = std::nullopt) {
        // A failed ASSERT leaves just this helper; the test is marked as failed but goes on to its
        // next line.
        ASSERT_TRUE(dashboard->post(name, info));
    }

    // Waits for the replies so far to reach `count` of `name`, then for a marker the tray side
    // posts after them: whatever was posted before the marker has arrived by then.
    void settle() {
        // The search starts at the replies already present, so a marker counts only if it came
        // after this call. It proves the arrival of what was posted before it, not that the
        // handler has finished; tests therefore wait for a visible outcome first.
        const qsizetype before = replies.size();
        ASSERT_TRUE(trayBus->post(kMarker));
        ASSERT_TRUE(test::waitUntil([&] {
            for (qsizetype i = before; i < replies.size(); ++i) {
                if (replies[i].first == kMarker)
                    return true;
            }
            return false;
        }));
        // Markers are taken out again, so tests can use replies.last() and fixed indexes without
        // meeting one.
        replies.erase(
            std::remove_if(replies.begin(), replies.end(), [](const auto& r) { return r.first == kMarker; }),
            replies.end());
    }

    bool waitForReplies(const QString& name, int count) {
        // The count is the total since the test began, so a second answer is awaited with 2, not
        // 1. Using >= lets the wait end when there are too many; an exact check belongs after
        // settle().
        return test::waitUntil([&] { return this->count(name) >= count; }, std::chrono::seconds(30));
    }

    int count(const QString& name) const {
        return int(
            std::count_if(replies.begin(), replies.end(), [&](const auto& r) { return r.first == name; }));
    }

    QVariantMap lastReply(const QString& name) const {
        // Searches from the newest backwards. With no such reply the result is an empty map, whose
        // values are invalid variants, so comparisons with a real value fail.
        for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
            if (it->first == name)
                return it->second;
        }
        return {};
    }

    // Sets up a subscription as if it had been stored earlier: profile file, record in the store
    // and saved list. lastUpdated stays unset, which lets a test see whether a download took
    // place. The result is a copy and does not follow later changes to the store.
    profiles::SubscriptionInfo storedFeed(const QString& url, const QString& name) {
        profiles::SubscriptionInfo info;
        info.id = QUuid::createUuid();
        info.name = name;
        info.url = url;
        info.updateInterval = 3600;
        info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
        harness.writeProfile(info.profileFileName, kFeedProfile);
        harness.subscriptionStore.subscriptions().append(info);
        harness.subscriptionStore.saveSubscriptions();
        return info;
    }

    // Lies outside the "com.tarnwick.app." prefix, so it cannot be taken for a reply of the app;
    // the filter in SetUp lets it through by name.
    static inline const QString kMarker = QStringLiteral("test.marker");

    test::ControllerHarness harness;
    test::PrivateBus bus;
    test::LocalHttpServer server;
    std::unique_ptr<controller::ClashController> controller;
    std::unique_ptr<bus::DistributedNotifications> trayBus;
    std::unique_ptr<bus::DistributedNotifications> dashboard;
    std::unique_ptr<ControllerCommandHandler> handler;
    std::unique_ptr<DashboardCommandBridge> bridge;
    // In order of arrival, which the tests on the order of answers rely on.
    QList<QPair<QString, QVariantMap>> replies;
    QStringList opened;
    // Whether the desktop has a program that opens a profile.
    bool opens = true;
    // One entry per alert the tray app would show, as "title | message".
    QStringList failures;
    // Names of the app's own parts in the order the commands got to them.
    QStringList reached;
};

TEST_F(CommandsOnController, TheAppsOwnPartsAreReachedAndEveryOneIsRequired) {
    send(command::setLaunchAtLogin, QVariantMap{{"enabled", true}});
    send(command::refreshStatusBar);
    send(command::openSettings);
    send(command::checkUpdate);
    // These commands are observed through their callbacks, so the wait is on the recorded calls
    // and not on a reply.
    ASSERT_TRUE(test::waitUntil([&] { return reached.size() >= 4; }));
    EXPECT_EQ(reached, QStringList({"launch at login on", "status bar", "settings", "update check"}));

    // Several callbacks are left empty here, checkUpdate, openFile and showFailure among them. The
    // constructor must throw at once, so that a forgotten one does not come to light when a
    // command first needs it.
    ControllerCommandServices missing;
    missing.controller = controller.get();
    missing.subscriptions = &harness.subscriptionStore;
    missing.notifications = trayBus.get();
    missing.setLaunchAtLogin = [](bool) {};
    missing.refreshStatusBar = [] {};
    missing.openSettings = [] {};
    EXPECT_THROW(ControllerCommandHandler{missing}, std::invalid_argument);
}

TEST_F(CommandsOnController, AddSubscriptionWithoutIntervalStoresOneDayAndAnswersOnce) {
    server.setAnswer("/feed",
                     Answer{200,
                            {{"subscription-userinfo", "upload=100; download=250; total=1000; expire=5000"}},
                            kFeedProfile});
    // No "updateInterval" is sent, so the default of 86400 seconds, one day, must be stored. The
    // blanks around the name must be gone in the stored record.
    send(command::addSubscription, QVariantMap{{"url", server.url("/feed")}, {"name", " Work feed "}});
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 1));
    // Gives a second list the time to arrive; without it the count of 1 would hold even if another
    // were on its way.
    settle();
    EXPECT_EQ(count(event::configsDidUpdate), 1);

    ASSERT_EQ(harness.subscriptionStore.subscriptions().size(), 1);
    const profiles::SubscriptionInfo added = harness.subscriptionStore.subscriptions().first();
    EXPECT_EQ(added.updateInterval, 86400);
    EXPECT_EQ(added.name, "Work feed");
    // The new subscription is selected.
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, added.profileFileName);

    const QVariantMap list = lastReply(event::configsDidUpdate);
    QStringList keys = list.keys();
    keys.sort();
    // No core program in this data folder, and none running: where it belongs goes with the list.
    EXPECT_EQ(keys, QStringList({"appLaunchTime", "configs", "enhancedModeEnabled", "kernelStatus",
                                 "kernelStatusMessage", "missingCorePath", "selectedConfig",
                                 "systemProxyEnabled"}));
    EXPECT_EQ(list.value("selectedConfig").toString(), added.profileFileName);
    EXPECT_DOUBLE_EQ(list.value("appLaunchTime").toDouble(), 1'700'000'000.0);
    // The list also holds "home.yaml", so the entry is looked up by file name. If it is not found
    // the map stays empty and the checks below fail.
    QVariantMap entry;
    for (const QVariant& config : list.value("configs").toList()) {
        if (config.toMap().value("fileName") == added.profileFileName)
            entry = config.toMap();
    }
    EXPECT_EQ(entry.value("subscriptionId").toString(), profiles::uuidText(added.id));
    EXPECT_EQ(entry.value("updateInterval").toDouble(), 86400);
    EXPECT_EQ(entry.value("url").toString(), server.url("/feed"));
    // Just its presence is checked, since the value is the time of the download in this run.
    EXPECT_TRUE(entry.contains("lastUpdated"));
}

// An open dashboard hears what changes in the tray app without asking: one list per burst of
// changes, with the core's state as the menu shows it.
TEST_F(CommandsOnController, TheListGoesOutOnItsOwnWhenTheTrayAppsStateChanges) {
    // SetUp does not call this, so in the other tests the lists counted are those that commands
    // led to.
    handler->followControllerState();
    const QString reason = "Core stopped unexpectedly (exit status 9)";
    // Publishes a core status directly, with no core process behind it.
    test::CoreRunStateSeam::publishStatus(controller->coreSupervisor(), api::ConnectionStatus::error(reason));
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 1));
    EXPECT_EQ(lastReply(event::configsDidUpdate).value("kernelStatus").toString(), "error");
    EXPECT_EQ(lastReply(event::configsDidUpdate).value("kernelStatusMessage").toString(), reason);
    // No core program yet: where it belongs goes with the stopped state, before any start is asked.
    ASSERT_FALSE(QFileInfo::exists(harness.folder.corePath()));
    EXPECT_EQ(lastReply(event::configsDidUpdate).value("missingCorePath").toString(),
              harness.folder.corePath());

    // Two changes at once go out as one list with the latest state.
    test::CoreRunStateSeam::publishStatus(controller->coreSupervisor(), api::ConnectionStatus::connecting());
    test::CoreRunStateSeam::publishStatus(controller->coreSupervisor(), api::ConnectionStatus::connected());
    // Waits for a total of two lists. After settle() the count must still be two; one list for
    // each status would have made it three.
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 2));
    settle();
    EXPECT_EQ(count(event::configsDidUpdate), 2);
    EXPECT_EQ(lastReply(event::configsDidUpdate).value("kernelStatus").toString(), "connected");
    EXPECT_EQ(lastReply(event::configsDidUpdate).value("kernelStatusMessage").toString(), "");
    // Nothing has put a core program into the folder since, yet the key is gone: the path goes
    // with a core that is not running, not merely with a file that is absent.
    EXPECT_FALSE(lastReply(event::configsDidUpdate).contains("missingCorePath"));

    // A profile switched in the tray app reaches the dashboard as well.
    harness.writeProfile("work.yaml", "mixed-port: 7890\nrules:\n  - MATCH,DIRECT\n");
    // A copy of the current configuration with one field changed, so the rest of the state stays
    // as it was.
    profiles::ClashConfiguration configuration = controller->state().profile().configuration;
    configuration.selectedConfigName = "work.yaml";
    test::SavedStateSeam::publishConfiguration(controller->profileSync(), configuration);
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 3));
    EXPECT_EQ(lastReply(event::configsDidUpdate).value("selectedConfig").toString(), "work.yaml");
}

// A failed add answers the dashboard with the reason, for its sheet to show (a web page named as
// such, not shown as markup); the tray app puts up no alert of its own. A good one answers too.
TEST_F(CommandsOnController, AnAddAnswersTheDashboardWithTheOutcomeAndWhyItFailed) {
    // Three kinds of answer: an HTTP error, a successful reply that is a web page and not a
    // profile, and a valid profile. The second must fail although its status is 200.
    server.setAnswer("/gone", Answer{404, {}, "no such feed"});
    server.setAnswer("/login", Answer{200, {}, "<!DOCTYPE html><html><body>Sign in</body></html>"});
    server.setAnswer("/feed", Answer{200, {}, kFeedProfile});
    send(command::addSubscription, QVariantMap{{"url", server.url("/gone")}, {"name", "Gone"}});
    ASSERT_TRUE(waitForReplies(event::subscriptionDidAdd, 1));
    // The whole map is compared, so a further key would fail the test. The url is sent back as
    // received, which tells the dashboard which add this answers.
    EXPECT_EQ(
        lastReply(event::subscriptionDidAdd),
        QVariantMap({{"url", server.url("/gone")},
                     {"success", false},
                     {"message", i18n::localized("subscription.error.download_failed").arg("HTTP 404")}}));
    send(command::addSubscription, QVariantMap{{"url", server.url("/login")}, {"name", "Login"}});
    ASSERT_TRUE(waitForReplies(event::subscriptionDidAdd, 2));
    EXPECT_EQ(lastReply(event::subscriptionDidAdd),
              QVariantMap({{"url", server.url("/login")},
                           {"success", false},
                           {"message", i18n::localized("subscription.error.web_page")}}));
    // Neither failure left a record behind or sent out a list.
    EXPECT_TRUE(harness.subscriptionStore.subscriptions().isEmpty());
    EXPECT_EQ(count(event::configsDidUpdate), 0);

    send(command::addSubscription, QVariantMap{{"url", server.url("/feed")}, {"name", "Feed"}});
    ASSERT_TRUE(waitForReplies(event::subscriptionDidAdd, 3));
    // A successful add has no "message" key at all.
    EXPECT_EQ(lastReply(event::subscriptionDidAdd),
              QVariantMap({{"url", server.url("/feed")}, {"success", true}}));
    // The list that holds it went out first.
    EXPECT_EQ(count(event::configsDidUpdate), 1);
    EXPECT_EQ(harness.subscriptionStore.subscriptions().size(), 1);
    // Both failures were told to the dashboard through the reply, so no alert may have been
    // recorded here.
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(CommandsOnController, DuplicateAddressIsRefusedByTheControllerAndNothingIsPosted) {
    const profiles::SubscriptionInfo existing = storedFeed(server.url("/feed"), "Feed");
    // Created after the setup, so lines logged while the fixture was built do not count.
    test::LogCapture log;
    send(command::addSubscription,
         QVariantMap{{"url", existing.url}, {"name", "Again"}, {"updateInterval", 21600.0}});
    // No list follows a refusal, so the log line is the sign that the command has been dealt with.
    ASSERT_TRUE(test::waitUntil([&] { return !log.matching("Add subscription failed: ").isEmpty(); }));
    settle();
    EXPECT_EQ(log.matching("<WARN> [App] Add subscription failed: ").size(), 1);
    EXPECT_EQ(count(event::configsDidUpdate), 0);
    EXPECT_EQ(harness.subscriptionStore.subscriptions().size(), 1);
    // A successful add selects the new profile; a refused one must leave the earlier selection
    // alone.
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, QString("home.yaml"));
}

TEST_F(CommandsOnController, UpdateAllGoesOnPastAFailingFeedAndAnswersOnce) {
    server.setAnswer("/a", Answer{200, {}, kFeedProfile});
    // The failing feed stands between two good ones, so a loop that stopped at the first error
    // would leave "/c" unrequested.
    server.setAnswer("/b", Answer{500, {}, {}});
    server.setAnswer("/c", Answer{200, {}, kFeedProfile});
    const auto a = storedFeed(server.url("/a"), "A");
    const auto b = storedFeed(server.url("/b"), "B");
    const auto c = storedFeed(server.url("/c"), "C");
    test::LogCapture log;

    send(command::updateAllSubs);
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 1));
    settle();
    EXPECT_EQ(count(event::configsDidUpdate), 1);
    // Updating all is answered with the list alone, without a reply for each subscription.
    EXPECT_EQ(count(event::subscriptionDidUpdate), 0);
    EXPECT_EQ(log.matching("<WARN> [Subscription] Update failed: ").size(), 1);
    EXPECT_TRUE(log.contains("<WARN> [Subscription] Update failed: B: " +
                             i18n::localized("subscription.error.download_failed").arg("HTTP 500")));
    // One alert for the whole run, naming the feed that failed and why; A and C are not mentioned.
    EXPECT_EQ(failures, QStringList{i18n::localized("subscription.update_failed.title") + " | B: " +
                                    i18n::localized("subscription.error.download_failed").arg("HTTP 500")});
    // storedFeed leaves lastUpdated unset, so a value here means this run downloaded the feed.
    EXPECT_TRUE(harness.subscriptionStore.find(a.id)->lastUpdated.has_value());
    EXPECT_FALSE(harness.subscriptionStore.find(b.id)->lastUpdated.has_value());
    EXPECT_TRUE(harness.subscriptionStore.find(c.id)->lastUpdated.has_value());
    // In list order, one after the other.
    QStringList targets;
    for (const auto& request : server.requests())
        targets.append(QString::fromUtf8(request.target));
    // Keeps the first occurrence of each target, so repeated requests for one feed do not matter
    // and the order of the first ones is compared.
    targets.removeDuplicates();
    EXPECT_EQ(targets, QStringList({"/a", "/b", "/c"}));
}

TEST_F(CommandsOnController, UpdateAllWithNoSubscriptionsAnswersAtOnce) {
    // With nothing to download the list must still come, since it is the answer that ends the
    // command.
    send(command::updateAllSubs);
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 1));
}

TEST_F(CommandsOnController, UpdateSubscriptionAnswersWithTheIdAsReceived) {
    server.setAnswer("/ok", Answer{200, {}, kFeedProfile});
    const auto ok = storedFeed(server.url("/ok"), "Ok");
    // uuidText gives upper case, so a lower-case id shows whether the reply repeats the text it
    // was sent or writes the parsed id anew.
    const QString lower = profiles::uuidText(ok.id).toLower();
    send(command::updateSubscription, QVariantMap{{"id", lower}});
    ASSERT_TRUE(waitForReplies(event::subscriptionDidUpdate, 1));
    EXPECT_EQ(lastReply(event::subscriptionDidUpdate), QVariantMap({{"id", lower}, {"success", true}}));

    // A subscription that is not stored: the update fails and says so.
    const QString unknown = profiles::uuidText(QUuid::createUuid());
    send(command::updateSubscription, QVariantMap{{"id", unknown}});
    // An unknown id still gets a reply, with success false, so the sender is not left waiting.
    ASSERT_TRUE(waitForReplies(event::subscriptionDidUpdate, 2));
    EXPECT_EQ(lastReply(event::subscriptionDidUpdate), QVariantMap({{"id", unknown}, {"success", false}}));
    settle();
    // Unlike an update of all, the update of one subscription is answered without a list, whether
    // it succeeds or fails.
    EXPECT_EQ(count(event::configsDidUpdate), 0);
}

TEST_F(CommandsOnController, EditChangesOnlyWhatItCarriesAndFailsWhole) {
    const auto feed = storedFeed("https://feed.test/s", "Feed");
    test::LogCapture log;

    // Carries a name and nothing else, so url and interval must keep their stored values.
    send(command::editSubscription, QVariantMap{{"id", profiles::uuidText(feed.id)}, {"name", "Renamed"}});
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 1));
    profiles::SubscriptionInfo edited = *harness.subscriptionStore.find(feed.id);
    EXPECT_EQ(edited.name, "Renamed");
    EXPECT_EQ(edited.url, feed.url);
    EXPECT_EQ(edited.updateInterval, feed.updateInterval);
    EXPECT_TRUE(log.contains("<INFO> [App] Subscription updated: Renamed"));
    // Saved: a fresh store reads the new name.
    profiles::SubscriptionStore reread(harness.folder);
    reread.loadSubscriptions();
    ASSERT_EQ(reread.subscriptions().size(), 1);
    EXPECT_EQ(reread.subscriptions().first().name, "Renamed");

    // An address that is not http(s) fails the whole edit, the valid name included.
    const QByteArray before = test::TempDir::readFile(harness.dataPath("subscriptions.json"));
    send(command::editSubscription,
         QVariantMap{{"id", profiles::uuidText(feed.id)}, {"name", "Other"}, {"url", "ftp://feed.test/s"}});
    // An id that matches nothing fails too.
    send(command::editSubscription,
         QVariantMap{{"id", profiles::uuidText(QUuid::createUuid())}, {"name", "X"}});
    // Each failing edit logs one such line, so two lines mean both have been handled before
    // anything is compared.
    ASSERT_TRUE(test::waitUntil([&] { return log.matching("Edit subscription failed: ").size() == 2; }));
    settle();
    const QString title = i18n::localized("subscription.edit_title");
    // One alert per failed edit, in the order the commands were sent: the invalid address first,
    // then the unknown id.
    EXPECT_EQ(failures, QStringList({title + " | " + i18n::localized("subscription.error.invalid_url"),
                                     title + " | " + i18n::localized("subscription.error.not_found")}));
    EXPECT_EQ(count(event::configsDidUpdate), 1);
    EXPECT_EQ(harness.subscriptionStore.find(feed.id)->name, "Renamed");
    EXPECT_EQ(test::TempDir::readFile(harness.dataPath("subscriptions.json")), before);
}

// A full disk: the edit is reported as failed, and the subscription list keeps its file and its
// record as they were.
TEST_F(CommandsOnController, AnEditThatCannotBeSavedChangesNothing) {
    const auto feed = storedFeed("https://feed.test/s", "Feed");
    const QByteArray before = test::TempDir::readFile(harness.dataPath("subscriptions.json"));
    // Guards the comparison further down: two empty results would be equal without proving
    // anything.
    ASSERT_FALSE(before.isEmpty());
    test::LogCapture log;
    {
        // The wait is inside this block on purpose: the command is handled asynchronously, and the
        // save has to be tried while the fault is still in force.
        files::ScopedWriteFault fullDisk;
        send(command::editSubscription,
             QVariantMap{{"id", profiles::uuidText(feed.id)}, {"name", "Renamed"}});
        ASSERT_TRUE(test::waitUntil([&] { return !log.matching("Edit subscription failed: ").isEmpty(); }));
    }
    settle();
    // Two layers report the one failure: the store logs the reason for the failed save, and the
    // command logs that the edit failed.
    const QStringList saveFailed = log.matching("<ERROR> [Subscription] Save failed: ");
    ASSERT_EQ(saveFailed.size(), 1) << log.entries().join('\n').toStdString();
    EXPECT_TRUE(saveFailed.first().contains("No space left on device"));
    // Said in the app too: the dashboard's sheet has closed as if it had been saved.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(i18n::localized("subscription.edit_title") + " | "));
    EXPECT_TRUE(failures[0].contains("No space left on device")) << failures[0].toStdString();
    EXPECT_TRUE(log.matching("Subscription updated").isEmpty());
    EXPECT_EQ(count(event::configsDidUpdate), 0);
    EXPECT_EQ(test::TempDir::readFile(harness.dataPath("subscriptions.json")), before);
    // The record in memory must be put back or left alone as well; otherwise a later successful
    // save would write the name that was reported as failed.
    EXPECT_EQ(harness.subscriptionStore.find(feed.id)->name, "Feed");
}

TEST_F(CommandsOnController, DeletesAnswerWhateverTheOutcomeButRefusePathsOutsideProfiles) {
    harness.writeProfile("spare.yaml", "mixed-port: 7890\n");
    // Lies in the data folder itself, one level above "profiles", which is exactly where
    // "../x.yaml" leads from there.
    test::TempDir::writeFile(harness.dataPath("x.yaml"), "keep me\n");
    test::LogCapture log;

    // The selected profile is not deleted, and the list still comes.
    send(command::deleteConfig, QVariantMap{{"name", "home.yaml"}});
    // The refusal to delete the selected profile is still answered with a list, so the dashboard
    // shows the profile as present.
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 1));
    EXPECT_TRUE(QFileInfo::exists(harness.dataPath("profiles/home.yaml")));

    send(command::deleteConfig, QVariantMap{{"name", "spare.yaml"}});
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 2));
    EXPECT_FALSE(QFileInfo::exists(harness.dataPath("profiles/spare.yaml")));
    QStringList files;
    for (const QVariant& config : lastReply(event::configsDidUpdate).value("configs").toList())
        files.append(config.toMap().value("fileName").toString());
    EXPECT_EQ(files, QStringList({"home.yaml"}));

    // Outside "profiles": refused, logged, no list, nothing removed.
    send(command::deleteConfig, QVariantMap{{"name", "../x.yaml"}});
    settle();
    // Still the two lists from the commands before: a refused path adds none.
    EXPECT_EQ(count(event::configsDidUpdate), 2);
    EXPECT_TRUE(QFileInfo::exists(harness.dataPath("x.yaml")));
    EXPECT_EQ(log.matching("Dashboard command refused: deleteConfig").size(), 1);
}

// A profile command from the configurations page that fails is answered with why, in the user's
// language and in English, and logged once; the list still comes when the command was carried out.
struct FailedPageCommand {
    // Also used as the test's name in the suite, where googletest allows just letters, digits and
    // underscores.
    const char* name;
    // Without the "com.tarnwick.dashboard." prefix, which the test puts in front when sending; the
    // reply names the command in this short form.
    QString command;
    QVariantMap userInfo;
    // The reason's English text; "{spare}" stands for the path of "spare.yaml".
    QString reason;
    // A part of the one log line the failure must leave, with its level and category.
    const char* logLine;
    // True when the controller took the command on and failed, false when it was refused or when
    // it does not change the list.
    bool listFollows;
};

// googletest finds this through the parameter's namespace and prints the name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const FailedPageCommand& c, std::ostream* os) {
    *os << c.name;
}

class PageCommandFailure : public CommandsOnController,
                           public ::testing::WithParamInterface<FailedPageCommand> {};

TEST_P(PageCommandFailure, IsAnsweredWithWhyAndLoggedOnce) {
    const FailedPageCommand& c = GetParam();
    // The source of the rename case and the file of the last open case; it has to survive every
    // case.
    harness.writeProfile("spare.yaml", "mixed-port: 7890\n");
    // Set for all cases, though it matters just to the one whose profile exists and so gets as far
    // as the opener.
    opens = false;
    const test::LogCapture log;
    send("com.tarnwick.dashboard." + c.command, c.userInfo);
    ASSERT_TRUE(waitForReplies(event::commandDidEnd, 1));
    settle();

    // The temporary folder is not known when the cases are listed, so the path is put in here.
    // replace() changes its string, hence the copy of the constant parameter.
    const QString reason = QString(c.reason).replace("{spare}", harness.dataPath("profiles/spare.yaml"));
    const QVariantMap end = lastReply(event::commandDidEnd);
    EXPECT_EQ(end.value("command"), c.command);
    EXPECT_EQ(end.value("success"), false);
    EXPECT_EQ(end.value("message"), reason) << "the tests run in English";
    // Two keys carry the reason: "message" in the user's language and "logMessage" in English.
    // They are equal here because the interface is English.
    EXPECT_EQ(end.value("logMessage"), reason);
    EXPECT_EQ(count(event::commandDidEnd), 1);
    EXPECT_EQ(count(event::configsDidUpdate), c.listFollows ? 1 : 0);
    // Warnings and errors are added up, so a failure reported once by the controller and again by
    // the handler would count as two.
    QStringList problems = log.matching("<WARN>") + log.matching("<ERROR>");
    EXPECT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
    EXPECT_EQ(log.matching(c.logLine).size(), 1) << log.entries().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(harness.dataPath("profiles/home.yaml")));
    EXPECT_TRUE(QFileInfo::exists(harness.dataPath("profiles/spare.yaml")));
}

// The delete cases show how listFollows is decided: "gone.yaml" is a proper profile name, so the
// removal is tried, fails and a list follows; "../x.yaml" is turned down before anything is tried,
// and no list comes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageCommandFailure,
    ::testing::Values(
        FailedPageCommand{"DeleteTheProfileInUse",
                          "deleteConfig",
                          {{"name", "home.yaml"}},
                          "“home.yaml” is the profile in use. Switch to another profile first.",
                          "<WARN> [Config] Delete refused, the profile in use: home.yaml",
                          true},
        FailedPageCommand{
            "DeleteANameThatIsNoProfile",
            "deleteConfig",
            {{"name", "../x.yaml"}},
            "not a profile file name: ../x.yaml",
            "<WARN> [App] Dashboard command refused: deleteConfig, not a profile file name: ../x.yaml",
            false},
        FailedPageCommand{"DeleteAFileThatIsGone",
                          "deleteConfig",
                          {{"name", "gone.yaml"}},
                          "“gone.yaml” could not be removed: No such file or directory",
                          "<ERROR> [Config] Failed to delete config file: No such file or directory",
                          true},
        FailedPageCommand{"RenameOntoAnotherProfile",
                          "renameLocalConfig",
                          {{"oldName", "spare.yaml"}, {"newName", "home.yaml"}},
                          "A profile named “home.yaml” already exists.",
                          "<ERROR> [Config] Target config already exists: home.yaml",
                          true},
        FailedPageCommand{"ImportAFileThatIsGone",
                          "importConfig",
                          {{"path", "/nonexistent/a.yaml"}},
                          "not a regular file: /nonexistent/a.yaml",
                          "<WARN> [App] Dashboard command refused: importConfig, not a regular file",
                          false},
        FailedPageCommand{"OpenAProfileThatIsGone",
                          "openConfigFile",
                          {{"fileName", "gone.yaml"}},
                          "“gone.yaml” no longer exists.",
                          "<WARN> [App] Open refused, no such profile: ",
                          false},
        FailedPageCommand{"OpenWithNothingToOpenIt",
                          "openConfigFile",
                          {{"fileName", "spare.yaml"}},
                          "Nothing could open the profile. Open this file in a text editor: {spare}",
                          "<WARN> [UI] Open failed: ",
                          false}),
    [](const auto& test) { return std::string(test.param.name); });

// The dashboard's start button waits for the end of the start it asked for; the list that says
// what the start led to comes first, and a start without a core says where the core belongs.
TEST_F(CommandsOnController, ARestartIsAnsweredWithItsEndAfterTheList) {
    send(command::restartKernel);
    ASSERT_TRUE(waitForReplies(event::commandDidEnd, 1));
    settle();
    // Makes sure that both the last reply and the one before it exist before they are read by
    // index.
    ASSERT_GE(replies.size(), 2);
    EXPECT_EQ(replies.last().first, event::commandDidEnd);
    EXPECT_EQ(replies.last().second.value("command"), "restartKernel");
    EXPECT_EQ(replies.last().second.value("success"), false) << "no core here";
    // The tray's dialog may be out of sight: the end says what is missing and where.
    EXPECT_EQ(replies.last().second.value("message").toString(),
              i18n::localized("kernel.not_installed.at").arg(harness.folder.corePath()));
    // The list comes directly before the end, so the dashboard already has the new core state when
    // its wait is over.
    EXPECT_EQ(replies[replies.size() - 2].first, event::configsDidUpdate);
}

// Deleting the subscription in use is refused; the dashboard only learns it from the app.
TEST_F(CommandsOnController, AFailedDeleteIsShownInTheApp) {
    const auto feed = storedFeed("https://feed.test/s", "Feed");
    profiles::ClashConfiguration configuration = controller->state().profile().configuration;
    // The state gets both the selected file name and the subscriptions, so that the controller
    // sees this feed as the one in use.
    configuration.selectedConfigName = feed.profileFileName;
    configuration.subscriptions = harness.subscriptionStore.subscriptions();
    test::SavedStateSeam::publishConfiguration(controller->profileSync(), configuration);
    test::LogCapture log;

    send(command::deleteSubscription, QVariantMap{{"id", profiles::uuidText(feed.id)}});
    // The failure callback is the visible result here, so the wait is on the alert and not on a
    // reply.
    ASSERT_TRUE(test::waitUntil([&] { return failures.size() == 1; }));
    EXPECT_TRUE(failures[0].startsWith(i18n::localized("configs.delete.title") + " | "));
    EXPECT_TRUE(failures[0].contains(i18n::localized("subscription.error.delete_selected")))
        << failures[0].toStdString();
    EXPECT_EQ(log.matching("<WARN> [App] Delete subscription failed: ").size(), 1);
    // find() returns a null pointer for an id that is not stored, so anything else means the
    // record is still there.
    EXPECT_NE(harness.subscriptionStore.find(feed.id), nullptr);
}

TEST_F(CommandsOnController, ImportAnswersOnceTheCopyIsThereWithTheImportedFile) {
    // Whatever becomes of the switch to it (a core may refuse the profile), the list has it.
    test::TempDir source;
    // The file is in a folder of its own, outside the data folder, and its upper-case extension
    // also tests how the copy is named.
    const QString path = source.filePath("Office.YAML");
    // The rule names a target the profile does not define, so a core might turn it down; the
    // import must be answered all the same.
    test::TempDir::writeFile(path, "mixed-port: 7890\nrules:\n  - MATCH,nowhere\n");
    send(command::importConfig, QVariantMap{{"path", path}});
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 1));
    settle();
    // Copying the file and switching to it are both part of the import, yet the dashboard gets a
    // single list.
    EXPECT_EQ(count(event::configsDidUpdate), 1);
    QStringList files;
    for (const QVariant& config : lastReply(event::configsDidUpdate).value("configs").toList())
        files.append(config.toMap().value("fileName").toString());
    // Any case of the extension is taken; the copy has it in lower case.
    EXPECT_TRUE(files.contains("Office.yaml")) << files.join(", ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(harness.dataPath("profiles/Office.yaml")));
}

TEST_F(CommandsOnController, OpensOnlyProfilesThatExist) {
    // The missing profile is sent first, so the order of the two answers can be told from their
    // success values.
    send(command::openConfigFile, QVariantMap{{"fileName", "missing.yaml"}});
    send(command::openConfigFile, QVariantMap{{"fileName", "home.yaml"}});
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    ASSERT_TRUE(waitForReplies(event::commandDidEnd, 2));
    settle();
    // Just the existing profile got to the opener; the other was turned down before that.
    EXPECT_EQ(opened, QStringList({harness.dataPath("profiles/home.yaml")}));
    // Each is answered, in order: the dashboard waits on the end of every command it sent.
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0].second.value("success"), false);
    EXPECT_EQ(replies[1].second.value("success"), true);
}

// Under a Chinese interface the tray app's log stays English while what the dashboard or the app
// shows is Chinese: each failure here was once logged in the interface language.
bool hasChinese(const QString& text) {
    // Counts UTF-16 units from U+3000 up, where CJK punctuation and the common Chinese characters
    // are. The curly quotes used in English messages, such as U+201C, are below that and do not
    // count.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x3000; });
}

// Declared ahead because the two types need each other: the cases take a LogLanguage, and
// LogLanguage takes the case as its test parameter.
class LogLanguage;

struct LoggedFailure {
    const char* name;
    // Sends the failing command; `feed` is a stored subscription, the selected profile.
    std::function<void(LogLanguage&, const profiles::SubscriptionInfo& feed)> send;
    // What the tray app shows or answers, once it has: Chinese. None: nothing is shown.
    std::function<QString(LogLanguage&)> shown;
    // Text that must be found in exactly one log line; the test also waits for it to appear.
    const char* logLine;
};

void PrintTo(const LoggedFailure& c, std::ostream* os) {
    *os << c.name;
}

// The case functions are written outside the class and cannot use the fixture's protected members,
// so this class offers them what they need as public methods.
class LogLanguage : public CommandsOnController, public ::testing::WithParamInterface<LoggedFailure> {
public:
    void sendAs(const QString& name, const std::optional<QVariantMap>& info) { send(name, info); }
    QString url(const QByteArray& path) const { return server.url(path); }
    // Waits for the first reply of that name. After a timeout the text is empty, which contains no
    // Chinese, so the test fails at that check.
    QString reply(const QString& name, const char* key) {
        if (!waitForReplies(name, 1))
            return {};
        return lastReply(name).value(key).toString();
    }
    // The same for an alert: it waits for one to be recorded, and an empty text after a timeout
    // fails the caller's check.
    QString failureShown() {
        if (!test::waitUntil([&] { return !failures.isEmpty(); }))
            return {};
        return failures.first();
    }
};

TEST_P(LogLanguage, TheLogIsEnglishWhileTheScreenIsChinese) {
    // Set before the command is sent and kept until the test ends, so the texts of the failure are
    // made under the Chinese interface.
    const test::ScopedLanguage chinese("zh-Hans");
    server.setAnswer("/gone", Answer{404, {}, "no such feed"});
    const auto feed = storedFeed(server.url("/feed"), "Feed");
    profiles::ClashConfiguration configuration = controller->state().profile().configuration;
    // The stored feed is made the profile in use, which is what lets both the subscription delete
    // and the profile delete be refused.
    configuration.selectedConfigName = feed.profileFileName;
    configuration.subscriptions = harness.subscriptionStore.subscriptions();
    test::SavedStateSeam::publishConfiguration(controller->profileSync(), configuration);
    // Starts after the setup and before the command, since every line captured from here on is
    // checked for Chinese.
    const test::LogCapture log;

    GetParam().send(*this, feed);
    // A case without a function shows nothing on screen, and then the log alone is checked.
    if (GetParam().shown) {
        const QString shown = GetParam().shown(*this);
        EXPECT_TRUE(hasChinese(shown)) << shown.toStdString();
    }
    // Waited for separately, since what is shown and what is logged need not come at the same
    // moment.
    ASSERT_TRUE(test::waitUntil([&] { return !log.matching(GetParam().logLine).isEmpty(); }));
    settle();
    const QStringList lines = log.matching(GetParam().logLine);
    ASSERT_EQ(lines.size(), 1) << log.entries().join('\n').toStdString();
    for (const QString& line : log.entries())
        EXPECT_FALSE(hasChinese(line)) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogLanguage,
    ::testing::Values(
        LoggedFailure{"AddAFeedThatIsGone",
                      [](LogLanguage& run, const profiles::SubscriptionInfo&) {
                          // The server answers this address with 404, so the reason goes two ways:
                          // translated in the reply and in English in the log.
                          run.sendAs(command::addSubscription,
                                     QVariantMap{{"url", run.url("/gone")}, {"name", "Gone"}});
                      },
                      [](LogLanguage& run) { return run.reply(event::subscriptionDidAdd, "message"); },
                      "<WARN> [App] Add subscription failed: Download failed: HTTP 404"},
        LoggedFailure{
            "EditASubscriptionThatIsGone",
            [](LogLanguage& run, const profiles::SubscriptionInfo&) {
                // A fresh random id matches no stored subscription, so the edit fails before it
                // changes anything.
                run.sendAs(command::editSubscription,
                           QVariantMap{{"id", profiles::uuidText(QUuid::createUuid())}, {"name", "X"}});
            },
            [](LogLanguage& run) { return run.failureShown(); }, "<WARN> [App] Edit subscription failed: "},
        LoggedFailure{
            "DeleteTheSubscriptionInUse",
            [](LogLanguage& run, const profiles::SubscriptionInfo& feed) {
                run.sendAs(command::deleteSubscription, QVariantMap{{"id", profiles::uuidText(feed.id)}});
            },
            [](LogLanguage& run) { return run.failureShown(); }, "<WARN> [App] Delete subscription failed: "},
        LoggedFailure{"DeleteTheProfileInUse",
                      [](LogLanguage& run, const profiles::SubscriptionInfo& feed) {
                          // The same profile as in the case before, but deleted by file name; this
                          // refusal is answered to the dashboard and not shown as an alert.
                          run.sendAs(command::deleteConfig, QVariantMap{{"name", feed.profileFileName}});
                      },
                      [](LogLanguage& run) { return run.reply(event::commandDidEnd, "message"); },
                      "<WARN> [Config] Delete refused, the profile in use: "},
        LoggedFailure{"AModeReadFromACoreThatIsNotThere",
                      [](LogLanguage& run, const profiles::SubscriptionInfo&) {
                          // Sent without a mode, so the mode has to be read from the core. None is
                          // running here, and the socket error in the log is the only trace of it.
                          run.sendAs(command::syncProxyMode, std::nullopt);
                      },
                      nullptr, " failed: Socket error"}),
    [](const auto& test) { return std::string(test.param.name); });

// Each mode the dashboard gave the core shows in the tray at once (an open menu hears of it) and
// is kept, without asking the core (there is none here).
TEST_F(CommandsOnController, EveryModeTheDashboardSetsIsShownAndKeptAtOnce) {
    // Watches the notification bus inside the tray app, which an open menu listens to, and not the
    // private bus between the two programs.
    QSignalSpy posted(&harness.bus, &bus::NotificationBus::posted);
    // No two neighbours are equal, so each command is a real change, and the ten entries go
    // through every switch from one of the three modes to another: global to direct, direct to
    // rule, rule to global, global to rule, rule to direct and direct to global.
    const ProxyMode modes[] = {ProxyMode::global, ProxyMode::direct, ProxyMode::rule,   ProxyMode::global,
                               ProxyMode::rule,   ProxyMode::direct, ProxyMode::global, ProxyMode::direct,
                               ProxyMode::rule,   ProxyMode::global};
    for (const ProxyMode mode : modes) {
        SCOPED_TRACE(proxyModeRawValue(mode).toStdString());
        // Drops the signals of the round before, so that the count of one below belongs to this
        // mode.
        posted.clear();
        send(command::syncProxyMode, QVariantMap{{"mode", proxyModeRawValue(mode)}});
        settle();
        EXPECT_EQ(controller->state().proxies().proxyMode, mode);
        // Read from the settings file itself, which shows that the mode is already saved at this
        // point and not held in memory until later.
        EXPECT_EQ(QJsonDocument::fromJson(test::TempDir::readFile(harness.appSettings.filePath()))
                      .object()
                      .value("proxyMode")
                      .toString(),
                  proxyModeRawValue(mode));
        // Exactly one signal per change. It is an ASSERT because first() must not be called on an
        // empty list.
        ASSERT_EQ(posted.count(), 1);
        EXPECT_EQ(posted.first().at(0).toString(), notification::proxyModeChanged);
        EXPECT_EQ(posted.first().at(1).toMap().value(notification::key::mode).value<ProxyMode>(), mode);
    }
}

TEST_F(CommandsOnController, RequestConfigsTwiceGivesTwoLists) {
    // Two requests sent back to back are not merged, unlike state changes in the tray app: each
    // one gets its own list. The two are equal because nothing changed in between and the launch
    // time is fixed.
    send(command::requestConfigs);
    send(command::requestConfigs);
    ASSERT_TRUE(waitForReplies(event::configsDidUpdate, 2));
    EXPECT_EQ(replies[0].second, replies[1].second);
}

} // namespace
} // namespace tarnwick::bridge
