/*
 * Drives UpdateChecker against a local release feed and a manual clock, then looks at what it
 * reports: the release list, the newest version, the state shown to the user and the time of the
 * last check. A test loads the feed, runs a check coroutine to its end with runTask and reads the
 * checker; the deadline test instead moves the clock while the check is still waiting.
 * checkRecentReleases sets the visible state, while checkForUpdates leaves it alone and asks the
 * feed at most once an hour.
 */
#include "common/i18n/Localization.h"
#include "menubar/update/UpdateChecker.h"
#include "tests/menubar/update/UpdateTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::update {
namespace {

using test::release;
using Kind = UpdateCheckState::Kind;

class ReleaseCheck : public ::testing::Test {
protected:
    // Passing std::nullopt gives a program that does not know its own version. includeBeta is read
    // through a lambda that captures this, so a test can change the flag between two checks of one
    // checker, and the fixture has to outlive the checker.
    std::unique_ptr<UpdateChecker> makeChecker(std::optional<QString> running = QString("1.0.0")) {
        UpdateCheckerOptions options;
        options.feed = feed.settings();
        options.network = &network;
        options.clock = &clock;
        options.runningVersion = [running] { return running; };
        options.includeBeta = [this] { return includeBeta; };
        options.architecture = "x86_64";
        return std::make_unique<UpdateChecker>(options);
    }

    test::LocalReleaseFeed feed;
    QNetworkAccessManager network;
    async::ManualClock clock;
    bool includeBeta = false;
};

TEST_F(ReleaseCheck, BetaSettingDecidesWhetherANewerPrereleaseIsListed) {
    // The beta is newer than v1.1.0, but with the setting off it is left out altogether, so two of
    // the three releases are listed.
    feed.setReleases({release("v1.1.0"), release("v1.2.0-beta.1", true), release("v1.0.0")});
    auto checker = makeChecker();

    test::runTask(checker->checkRecentReleases());
    ASSERT_EQ(checker->recentReleases().size(), 2);
    EXPECT_EQ(checker->recentReleases()[0].version, "1.1.0");
    EXPECT_EQ(checker->latestVersion(), "1.1.0");
    EXPECT_EQ(checker->checkState().kind, Kind::updateAvailable);

    // The same checker sees the change, so the setting is read at each check and not once at
    // construction.
    includeBeta = true;
    test::runTask(checker->checkRecentReleases());
    ASSERT_EQ(checker->recentReleases().size(), 3);
    EXPECT_EQ(checker->recentReleases()[0].version, "1.2.0-beta.1");
    EXPECT_EQ(checker->latestVersion(), "1.2.0-beta.1");
}

TEST_F(ReleaseCheck, ListsNewestFirstAndMarksTheRunningVersion) {
    // The running version has neither notes nor a date, to show what the list holds instead: an
    // empty body and the time of the check.
    auto noDate = release("v1.0.0", false, std::nullopt);
    noDate.publishedAt.reset();
    // Given out of order, and with 1.10.0 beside 1.9.0: compared as text, 1.9.0 would wrongly come
    // first, since 9 sorts after 1.
    feed.setReleases({release("v0.9.0"), noDate, release("v1.10.0"), release("v1.9.0")});
    auto checker = makeChecker();
    // One second of slack, so that a time cut to whole seconds still passes the comparison below.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    test::LogCapture log;

    test::runTask(checker->checkRecentReleases());

    QStringList versions;
    for (const ReleaseInfo& info : checker->recentReleases())
        versions.append(info.version + (info.isCurrentVersion ? "*" : ""));
    EXPECT_EQ(versions, QStringList({"1.10.0", "1.9.0", "1.0.0*", "0.9.0"}));
    const ReleaseInfo& current = checker->recentReleases()[2];
    EXPECT_TRUE(current.body.isEmpty());
    EXPECT_GE(current.publishedAt, before); // no date: the time of the check
    EXPECT_TRUE(checker->hasNewVersion());
    EXPECT_EQ(checker->checkState(), UpdateCheckState::updateAvailable(
                                         "1.0.0", "1.10.0", "notes", "https://example.org/releases/v1.10.0"));
    EXPECT_FALSE(checker->isInstallable()); // no archive for this machine: the release page
    EXPECT_TRUE(log.contains("<INFO> [Update] Check done: v1.0.0 -> v1.10.0, found 4 releases"));
}

TEST_F(ReleaseCheck, InstallableArchiveBecomesTheDownloadAndMissingNotesAreSaidSo) {
    auto latest = release("v2.0.0", false, std::nullopt);
    latest.assets = feed.publishArchive("Tarnwick-2.0.0-linux-x86_64.tar.gz", "bytes");
    feed.setReleases({latest});
    auto checker = makeChecker();

    test::runTask(checker->checkRecentReleases());

    EXPECT_TRUE(checker->isInstallable());
    EXPECT_EQ(checker->checkState().releaseNotes, i18n::localized("update.no_release_notes"));
    EXPECT_EQ(checker->checkState().downloadURL,
              feed.server.url("/download/Tarnwick-2.0.0-linux-x86_64.tar.gz"));
    // The sentence about missing notes is put into the state alone; here the value stays absent,
    // so a caller can still tell missing notes from written ones.
    EXPECT_FALSE(checker->releaseNotes().has_value());
}

TEST_F(ReleaseCheck, RefusalsAndBrokenAnswersAreErrorsThatKeepThePreviousResult) {
    feed.setReleases({release("v1.5.0")});
    auto checker = makeChecker();
    test::runTask(checker->checkRecentReleases());
    const auto firstCheck = checker->lastCheckTime();
    ASSERT_TRUE(firstCheck.has_value());
    // Moves the clock on, so that a failed check which recorded its own time would differ from
    // firstCheck.
    clock.advance(std::chrono::seconds(10));

    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    const Case cases[] = {
        {403, R"({"message":"API rate limit exceeded"})",
         i18n::localized("update.error.check_failed").arg("HTTP 403")},
        {404, "not found", i18n::localized("update.error.check_failed").arg("HTTP 404")},
        {500, "", i18n::localized("update.error.check_failed").arg("HTTP 500")},
    };
    for (const Case& c : cases) {
        feed.server.setResponse(test::LocalReleaseFeed::kReleasesPath,
                                {c.status, c.body, "application/json"});
        test::runTask(checker->checkRecentReleases());
        // A refusal replaces the visible state, while the check time, the newest version and
        // hasNewVersion still come from the successful check.
        EXPECT_EQ(checker->checkState(), UpdateCheckState::error(c.message)) << c.status;
        EXPECT_EQ(checker->lastCheckTime(), firstCheck) << c.status;
        EXPECT_EQ(checker->latestVersion(), "1.5.0");
        EXPECT_TRUE(checker->hasNewVersion());
    }

    // Status 200, but the JSON breaks off in the middle: the request succeeds and the failure
    // comes from reading the answer.
    feed.server.setResponse(test::LocalReleaseFeed::kReleasesPath,
                            {200, "[{\"tag_name\":", "application/json"});
    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(checker->checkState().kind, Kind::error);
    // Filling the placeholder with nothing leaves the fixed beginning of the message, so the cause
    // after it is not pinned. This holds while the placeholder stands at the end of the text.
    EXPECT_TRUE(
        checker->checkState().message.startsWith(i18n::localized("update.error.check_failed").arg("")));
    EXPECT_TRUE(checker->recentReleases().isEmpty());
}

TEST_F(ReleaseCheck, UnreachableFeedIsAnError) {
    UpdateCheckerOptions options;
    options.feed.apiBase = "http://127.0.0.1:1"; // nothing listens there
    options.network = &network;
    options.clock = &clock;
    UpdateChecker checker(options);
    test::runTask(checker.checkRecentReleases());
    EXPECT_EQ(checker.checkState().kind, Kind::error);
    EXPECT_TRUE(
        checker.checkState().message.startsWith(i18n::localized("update.error.check_failed").arg("")));

    // An ftp address gets an error of its own instead of check_failed, so it is shown as a wrong
    // setting and not as a failed request.
    options.feed.apiBase = "ftp://example.org";
    UpdateChecker unusable(options);
    test::runTask(unusable.checkRecentReleases());
    EXPECT_EQ(unusable.checkState(), UpdateCheckState::error(i18n::localized("update.error.no_api_address")));

    // Plain http is for this machine only, and the window says what is missing.
    options.feed.apiBase = "http://example.org";
    UpdateChecker plain(options);
    test::runTask(plain.checkRecentReleases());
    EXPECT_EQ(
        plain.checkState(),
        UpdateCheckState::error(i18n::localized("update.error.feed_needs_https").arg("http://example.org")));
}

// The transfer timeout counts only silence: a feed sending a byte now and then is ended by the
// check's own deadline, on the clock.
TEST_F(ReleaseCheck, AFeedThatTricklesForEverEndsAtTheDeadline) {
    test::LocalHttpServer::Response trickling{200, "[", "application/json"};
    trickling.trickle = true;
    feed.server.setResponse(test::LocalReleaseFeed::kReleasesPath, trickling);
    auto checker = makeChecker();
    bool done = false;
    // runTask would wait for the end, but the clock has to move while the check is pending. The
    // lambda captures nothing: its parameters are kept in the coroutine's frame, while captures
    // would go with the temporary lambda.
    auto task = [](UpdateChecker* c, bool* finished) -> QCoro::Task<void> {
        co_await c->checkRecentReleases();
        *finished = true;
    }(checker.get(), &done);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return feed.server.requestCount(test::LocalReleaseFeed::kReleasesPath) == 1; }, 10000));
    // 59 s is one short of the limit, and qWait(0) lets a deadline that fired too early show
    // itself. The next second makes exactly 60 and ends the check.
    clock.advance(std::chrono::seconds(59));
    QTest::qWait(0);
    EXPECT_FALSE(done);
    EXPECT_EQ(checker->checkState().kind, Kind::checking);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(checker->checkState(),
              UpdateCheckState::error(
                  i18n::localized("update.error.check_failed").arg("no complete answer within 60 s")));
}

TEST_F(ReleaseCheck, NothingListedIsUpToDateAndAnUnknownVersionNeverCountsAsOlder) {
    // The one release is a beta and betas are off, so the list is empty; that is still a completed
    // check, and its time is recorded.
    feed.setReleases({release("v3.0.0-beta.1", true)});
    auto checker = makeChecker(std::nullopt);
    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(checker->checkState(), UpdateCheckState::upToDate(i18n::localized("update.unknown_version")));
    EXPECT_TRUE(checker->recentReleases().isEmpty());
    EXPECT_TRUE(checker->lastCheckTime().has_value());

    feed.setReleases({release("v3.0.0")});
    test::runTask(checker->checkRecentReleases());
    EXPECT_FALSE(checker->hasNewVersion());
    EXPECT_EQ(checker->checkState(), UpdateCheckState::upToDate(i18n::localized("update.unknown_version")));
    EXPECT_EQ(checker->recentReleases().size(), 1);
}

TEST_F(ReleaseCheck, BackgroundCheckAsksAtMostOncePerHour) {
    feed.setLatest(release("v1.2.0"));
    auto checker = makeChecker();
    test::LogCapture log;

    test::runTask(checker->checkForUpdates());
    EXPECT_EQ(feed.server.requestCount(test::LocalReleaseFeed::kLatestPath), 1);
    EXPECT_TRUE(checker->hasNewVersion());
    EXPECT_EQ(checker->latestVersion(), "1.2.0");
    // A new checker already starts in this state, which is why it reads checking although the
    // background check is over.
    EXPECT_EQ(checker->checkState().kind, Kind::checking); // the window's state is left alone
    EXPECT_TRUE(log.contains("<INFO> [Update] Version check: current=1.0.0, latest=1.2.0, hasUpdate=true"));

    // 3599 s is still inside the hour and sends nothing; one more second makes 3600 and lets the
    // second request through.
    clock.advance(std::chrono::seconds(3599));
    test::runTask(checker->checkForUpdates());
    EXPECT_EQ(feed.server.requestCount(test::LocalReleaseFeed::kLatestPath), 1);

    clock.advance(std::chrono::seconds(1));
    test::runTask(checker->checkForUpdates());
    EXPECT_EQ(feed.server.requestCount(test::LocalReleaseFeed::kLatestPath), 2);
}

TEST_F(ReleaseCheck, FailedBackgroundCheckDoesNotCountAsACheck) {
    feed.setLatest(release("v1.2.0"), 403);
    auto checker = makeChecker();
    test::runTask(checker->checkForUpdates());
    EXPECT_FALSE(checker->lastCheckTime().has_value());
    EXPECT_FALSE(checker->hasNewVersion());

    // The clock has not moved: had the refused check started the hour, this call would send
    // nothing and the count would stay at 1.
    feed.setLatest(release("v1.2.0"));
    test::runTask(checker->checkForUpdates());
    EXPECT_EQ(feed.server.requestCount(test::LocalReleaseFeed::kLatestPath), 2);
    EXPECT_TRUE(checker->hasNewVersion());
}

} // namespace
} // namespace tarnwick::update
