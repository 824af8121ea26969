/*
 * Runs the manager against a local server and checks what adding, updating, removing, periodic
 * checks and usage refreshes leave behind in memory, on disk, in notifications and in notices.
 * One-off operations are run to their end with runTask. The schedule and the unanswered download
 * need the event loop turned by waitUntil instead, because manual clock time and real network
 * traffic advance separately. Several tests also check that a failure or a removal leaves no
 * trace.
 */
#include "tests/menubar/profiles/subscriptions/SubscriptionFixture.h"

#include "common/i18n/Localization.h"
#include "tests/support/LogCapture.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

using namespace tarnwick;
using namespace tarnwick::profiles;
using namespace tarnwick::test;
using namespace std::chrono_literals;
using Answer = LocalHttpServer::Answer;
using Case = SubscriptionError::Case;

namespace {

class ManagerTest : public SubscriptionFixture {
protected:
    // Text that is not a JSON array comes back as an empty array, so a test that must know that
    // nothing was ever saved checks for the file itself.
    QJsonArray savedFile() const {
        return QJsonDocument::fromJson(TempDir::readFile(folder.subscriptionsFilePath())).array();
    }

    // Runs the event loop until `done` holds or the time is up.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        QDeadlineTimer deadline(limit);
        // The condition is tested before the deadline, so one that already holds succeeds without
        // running any events.
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            // WaitForMoreEvents blocks until something happens. The timer wakes it every 10 ms at
            // the latest, so that the condition and the deadline are looked at even when the
            // network is silent.
            QTimer wake;
            wake.start(10ms);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Counts back from the manual clock, not the system time, so the result can be compared
    // exactly with what the manager writes.
    QDateTime secondsAgo(int seconds) const {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count() -
                qint64(seconds) * 1000,
            Qt::UTC);
    }
};

TEST_F(ManagerTest, AddedSubscriptionIsStoredUnderItsUpperCaseId) {
    server.setAnswer("/sub", Answer{200,
                                    {{"subscription-userinfo", "upload=1; download=2; total=3; expire=4"},
                                     {"Content-Disposition", "attachment; filename=Provider.yaml"}},
                                    kProfileYaml});

    const SubscriptionInfo added =
        runTask(manager.addSubscription("My Subscription", server.url("/sub"), 3600));

    // QUuid prints lower case letters, so the expected text is converted; the file name and the
    // saved id must both use the upper case form.
    const QString id = added.id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(added.profileFileName, "subscription_" + id + ".yaml");
    EXPECT_EQ(TempDir::readFile(folder.profilesDirectory() + "/subscription_" + id + ".yaml"),
              QByteArray(kProfileYaml));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), QByteArray("ClashMeta/2.3.4"));

    const QJsonArray saved = savedFile();
    ASSERT_EQ(saved.size(), 1);
    const QJsonObject record = saved[0].toObject();
    EXPECT_EQ(record["id"].toString(), id);
    // Checks the shape apart from the comparison above: upper case hexadecimal digits in groups of
    // 8, 4, 4, 4 and 12, without braces.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(record["id"].toString())
                    .hasMatch());
    EXPECT_EQ(record["profileFileName"].toString(), added.profileFileName);
    EXPECT_EQ(record["url"].toString(), server.url("/sub"));
    EXPECT_EQ(record["updateInterval"].toDouble(), 3600);
    // A first download is not stored yet: no figures, no name from the provider, no last update.
    EXPECT_FALSE(record.contains("trafficInfo"));
    EXPECT_FALSE(record.contains("lastUpdated"));
    EXPECT_EQ(record["name"].toString(), "My Subscription");
}

TEST_F(ManagerTest, AddRefusesBadAndKnownAddressesWithoutDownloading) {
    storeRecord("Office", server.url("/sub"));
    struct Refusal {
        const char* name;
        QString url;
        Case error;
    };
    // The first two are refused for the address itself, the last because the stored "Office"
    // record has the same text. All three must fail before any request is sent.
    const Refusal refusals[] = {
        {"not an address", "not a url", Case::invalidURL},
        {"other scheme", "ftp://127.0.0.1/sub", Case::invalidURL},
        {"same address text", server.url("/sub"), Case::alreadySubscribed},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const auto error = errorOf(manager.addSubscription("x", r.url, 0));
        // Stops the test here, since the next line reads the optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), r.error);
    }
    // Nothing was downloaded, so the text says what happened rather than "Download failed".
    const QString text = errorOf(manager.addSubscription("x", server.url("/sub"), 0))->text();
    EXPECT_EQ(text, i18n::localized("subscription.error.already_added"));
    // An empty argument leaves just the fixed words of the download message to compare with.
    EXPECT_FALSE(text.startsWith(i18n::localized("subscription.error.download_failed").arg("")));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(store.subscriptions().size(), 1);

    // Another text for the same place is another subscription.
    server.setAnswer("/sub/", Answer{200, {}, kProfileYaml});
    // The trailing slash alone makes the address new, so this one is downloaded and stored.
    EXPECT_FALSE(errorOf(manager.addSubscription("x", server.url("/sub/"), 0)).has_value());
    EXPECT_EQ(store.subscriptions().size(), 2);
}

TEST_F(ManagerTest, FailedAddStoresNothing) {
    server.setAnswer("/sub", Answer{404, {}, {}});
    const auto error = errorOf(manager.addSubscription("x", server.url("/sub"), 0));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->payload(), "HTTP 404");
    EXPECT_TRUE(error->text().contains("HTTP 404"));
    EXPECT_TRUE(store.subscriptions().isEmpty());
    // Hidden files are listed too, so a leftover temporary file would also fail the test.
    EXPECT_TRUE(profileFolderEntries().isEmpty());
}

TEST_F(ManagerTest, UpdateSetsTheLastUpdateSavesAndPosts) {
    server.setAnswer("/sub", Answer{200, {{"subscription-userinfo", "upload=5; total=50"}}, kProfileYaml});
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"));

    runTask(manager.updateSubscription(info));

    // Looked up again by id because info is a copy made before the update.
    const SubscriptionInfo* stored = store.find(info.id);
    ASSERT_TRUE(stored->lastUpdated.has_value());
    // The manual clock has not moved, so the time must match to the millisecond.
    EXPECT_EQ(stored->lastUpdated->toMSecsSinceEpoch(), secondsAgo(0).toMSecsSinceEpoch());
    EXPECT_EQ(savedFile().size(), 1);
    EXPECT_EQ(savedFile()[0].toObject()["trafficInfo"].toObject()["Upload"].toInteger(), 5);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].first, SubscriptionManager::subscriptionDidUpdate);
    EXPECT_EQ(posts[0].second["subscriptionId"].value<QUuid>(), info.id);
    EXPECT_EQ(posts[0].second["profileFileName"].toString(), info.profileFileName);
}

TEST_F(ManagerTest, FailedUpdateChangesNothing) {
    server.setAnswer("/sub", Answer{503, {}, {}});
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"));
    EXPECT_EQ(errorOf(manager.updateSubscription(info))->payload(), "HTTP 503");
    EXPECT_FALSE(store.find(info.id)->lastUpdated.has_value());
    // storeRecord does not save, so a file here could only come from the failed update.
    EXPECT_FALSE(QFile::exists(folder.subscriptionsFilePath()));
    EXPECT_TRUE(posts.isEmpty());

    SubscriptionInfo unknown = info;
    // Same name and address with a new id: the lookup goes by id, so this must not be found.
    unknown.id = QUuid::createUuid();
    EXPECT_EQ(errorOf(manager.updateSubscription(unknown))->errorCase(), Case::subscriptionNotFound);
}

// The record disappears between the download and its storing. The update has to notice this when
// it resumes, or it would write a profile file that no record owns.
TEST_F(ManagerTest, UpdateOfARecordRemovedDuringTheDownloadLeavesNothing) {
    server.setAnswer("/sub", Answer{200, {}, kProfileYaml});
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"));
    const SubscriptionInfo other = storeRecord("Home", server.url("/other"));
    // Saved up front so that the file holds both records before the removal rewrites it.
    store.saveSubscriptions();
    // Runs inside the core check, when the content has arrived but the update has not finished.
    duringValidation = [&] { manager.removeSubscription(info.id); };

    const auto error = errorOf(manager.updateSubscription(info));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::subscriptionNotFound);
    EXPECT_TRUE(posts.isEmpty());
    EXPECT_EQ(profileFolderEntries(), QStringList{other.profileFileName}) << "no file of the removed record";
    ASSERT_EQ(savedFile().size(), 1);
    EXPECT_EQ(savedFile()[0].toObject()["name"].toString(), "Home");
}

TEST_F(ManagerTest, RemoveDeletesTheRecordAndItsFile) {
    const SubscriptionInfo first = storeRecord("Office", server.url("/a"));
    const SubscriptionInfo second = storeRecord("Home", server.url("/b"));
    // A file that has already gone must not keep its record from being removed.
    QFile::remove(profilePath(second));

    manager.removeSubscription(first.id);
    manager.removeSubscription(second.id); // its file was already gone
    EXPECT_TRUE(store.subscriptions().isEmpty());
    EXPECT_TRUE(profileFolderEntries().isEmpty());
    EXPECT_TRUE(savedFile().isEmpty());
    // Removing the same id twice is an error, unlike a missing file.
    EXPECT_THROW(manager.removeSubscription(first.id), SubscriptionError);
}

TEST(SubscriptionDue, FollowsTheIntervalAndTheLastUpdate) {
    const async::ManualClock clock;
    // The same calculation as secondsAgo in ManagerTest, which a plain TEST cannot reach. A
    // negative number gives a time in the future.
    const auto at = [&](int secondsAgo) {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count() -
                qint64(secondsAgo) * 1000,
            Qt::UTC);
    };
    struct Case {
        const char* name;
        double interval;
        std::optional<QDateTime> lastUpdated;
        bool due;
    };
    // A record is due once the time since its last update reaches the interval: 3600 seconds is
    // enough, 3599 is not. An interval of 0 turns automatic updates off, even for a record that
    // was never updated. A last update 60 seconds ahead gives an elapsed time of -60, so that
    // record waits.
    const Case cases[] = {
        {"never updated", 3600, std::nullopt, true},
        {"exactly one interval ago", 3600, at(3600), true},
        {"one second short", 3600, at(3599), false},
        {"interval 0, never updated", 0, std::nullopt, false},
        {"interval 0, long ago", 0, at(10'000'000), false},
        {"last update in the future", 3600, at(-60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubscriptionInfo info;
        info.updateInterval = c.interval;
        info.lastUpdated = c.lastUpdated;
        EXPECT_EQ(SubscriptionManager::isDue(info, clock.now()), c.due);
    }
}

// Of four records only two are due: "Fresh" was updated 60 seconds ago with an interval of 3600,
// and "Manual" has the interval 0. "Broken" comes first and has no answer set, which gives HTTP
// 404, so reaching "Good" shows that the check went on.
TEST_F(ManagerTest, CheckUpdatesDueSubscriptionsAndGoesOnAfterAFailure) {
    server.setAnswer("/ok", Answer{200, {}, kProfileYaml});
    storeRecord("Broken", server.url("/missing"), 3600);
    const SubscriptionInfo good = storeRecord("Good", server.url("/ok"), 3600);
    SubscriptionInfo fresh = storeRecord("Fresh", server.url("/fresh"), 3600);
    // Set through the store, because storeRecord returned a copy.
    store.find(fresh.id)->lastUpdated = secondsAgo(60);
    storeRecord("Manual", server.url("/manual"), 0);

    const LogCapture log;
    runTask(manager.checkForUpdates());
    // "Updat" matches both "Updating" and "Update failed". The order shows that one update ends
    // before the next begins.
    EXPECT_EQ(log.matching("Updat"), (QStringList{"<INFO> [Subscription] Updating: Broken",
                                                  "<WARN> [Subscription] Update failed: Broken - "
                                                  "downloadFailed(\"HTTP 404\")",
                                                  "<INFO> [Subscription] Updating: Good"}));

    QStringList asked;
    for (const auto& request : server.requests())
        asked.append(QString::fromUtf8(request.target));
    EXPECT_EQ(asked, (QStringList{"/missing", "/ok"}));
    ASSERT_EQ(notices.failures.size(), 1);
    EXPECT_EQ(notices.failures[0].first, "Broken");
    EXPECT_TRUE(notices.failures[0].second.contains("HTTP 404"));
    // The count covers successful updates only: one, not the two that were tried.
    EXPECT_EQ(notices.completions, QList<int>{1});
    EXPECT_TRUE(store.find(good.id)->lastUpdated.has_value());

    // A check with no success posts no completion.
    notices = {};
    server.setAnswer("/ok", Answer{500, {}, {}});
    // Without this "Good" would not be due, since the first check stamped it and the clock has
    // stood still.
    store.find(good.id)->lastUpdated.reset();
    runTask(manager.checkForUpdates());
    // "Broken" is tried again because its failure left it without a last update; "Good" now fails
    // with HTTP 500.
    EXPECT_EQ(notices.failures.size(), 2);
    EXPECT_TRUE(notices.completions.isEmpty());
}

TEST_F(ManagerTest, ScheduleChecksEveryTwoHoursAndStartingAgainKeepsOne) {
    server.setAnswer("/sub", Answer{200, {}, kProfileYaml});
    const SubscriptionInfo info = storeRecord("Office", server.url("/sub"), 3600);
    manager.startAutoUpdate();
    manager.startAutoUpdate();
    EXPECT_TRUE(manager.isAutoUpdateRunning());

    // One second short of the interval nothing may be asked yet; the next second completes it.
    clock.advance(SubscriptionManager::autoUpdateInterval - 1s);
    EXPECT_TRUE(server.requests().isEmpty());
    clock.advance(1s);
    // Moving the clock only wakes the schedule. The download itself uses real sockets and needs
    // the event loop, so the test waits for the stored result.
    ASSERT_TRUE(waitUntil([&] { return store.find(info.id)->lastUpdated.has_value(); }));
    // A second schedule from the repeated start would show up here as an extra request.
    EXPECT_EQ(server.requests().size(), 1);

    // The first update was stamped with the manual clock, so after another full interval the
    // record is older than its 3600 seconds and due again.
    clock.advance(SubscriptionManager::autoUpdateInterval);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    // The second check ends before the test does: nothing of it is left suspended.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() == 1; }));
}

TEST_F(ManagerTest, DestroyingAManagerEndsItsScheduleAndItsDownloadInFlight) {
    auto other = std::make_unique<SubscriptionManager>(store, downloader, bus, notices, clock);
    other->startAutoUpdate();
    // The fixture's own manager was not started, so this one sleeper belongs to other.
    ASSERT_EQ(clock.sleeperCount(), 1u);
    other.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u) << "the schedule must end with its manager";

    // A download that the server never answers ends when its network access manager goes.
    server.setAnswer("/sub", Answer{200, {}, {}, true});
    storeRecord("Office", server.url("/sub"), 3600);
    // A separate network access manager can be destroyed in mid-test without touching the one the
    // fixture's downloader uses.
    auto network2 = std::make_unique<QNetworkAccessManager>();
    SubscriptionDownloader stalled{store, validation(), *network2, "2.3.4"};
    other = std::make_unique<SubscriptionManager>(store, stalled, bus, notices, clock);
    auto check = other->checkForUpdates();
    // Once the server has seen the request, the download is truly in flight; destroying things
    // earlier would test a different moment.
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    EXPECT_FALSE(check.isReady());
    // The manager goes first while its check is still suspended, and the network goes second. The
    // check therefore ends after its manager has gone and must not use it.
    other.reset();
    network2.reset();
    // No events are processed in between, so the task has to end during the destruction of the
    // network access manager.
    EXPECT_TRUE(check.isReady());
    EXPECT_TRUE(notices.failures.isEmpty()) << "an ended download is no failure to report";
}

TEST_F(ManagerTest, UsageRefreshAsksEverySubscriptionThenPosts) {
    // With no subscriptions there is nothing to ask, yet the notification is still posted.
    runTask(manager.refreshAllTrafficInfo());
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].first, SubscriptionManager::subscriptionTrafficInfoDidUpdate);

    // The body is empty on purpose: the figures come from the header, and a refresh needs no valid
    // profile.
    server.setAnswer("/a", Answer{200, {{"subscription-userinfo", "download=7; total=70"}}, {}});
    const SubscriptionInfo a = storeRecord("A", server.url("/a"));
    const SubscriptionInfo b = storeRecord("B", server.url("/b"));
    runTask(manager.refreshAllTrafficInfo());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].target, "/a");
    EXPECT_EQ(server.requests()[1].target, "/b");
    EXPECT_EQ(store.find(a.id)->trafficInfo->Download, 7);
    // "/b" has no answer set, so its request fails. That leaves its figures empty but neither
    // stops the refresh nor throws.
    EXPECT_FALSE(store.find(b.id)->trafficInfo.has_value());
    // One post for each refresh, not one for each subscription.
    EXPECT_EQ(posts.size(), 2);
}

} // namespace
