/*
 * Runs whole updates through UpdateChecker: a local feed offers a release, its archive is
 * downloaded, compared with its checksum, unpacked and handed entry by entry to a helper callback,
 * and then the app is restarted. The fixture plays the surroundings, with callbacks and recorders
 * for the helper, the administrator prompt, the free space and the restart host. An offer has to
 * be made by a check before it can be installed, and the manual clock has to move while an install
 * runs, because the restart pauses on it. Failure tests also look at what was left behind.
 */
#include "common/i18n/Localization.h"
#include "common/treedigest/TreeDigest.h"
#include "menubar/core/HelperError.h"
#include "menubar/update/UpdateArchive.h"
#include "menubar/update/UpdateChecker.h"
#include "menubar/update/UpdateError.h"
#include "menubar/update/UpdateInstaller.h"
#include "tests/menubar/update/UpdateTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tarnwick::update {
namespace {

using test::release;
using Kind = UpdateCheckState::Kind;
using namespace std::chrono_literals;

const QString kAsset = "Tarnwick-2.0.0-linux-x86_64.tar.gz";

// Holds an old installation under prefix and a newer build packed into archive. The failure and
// refusal flags are read when a callback runs, so changing them affects a checker that already
// exists. appPath, maxDownloadBytes, freeSpace and unpacked are copied by makeChecker and must be
// set before it is called.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = dir.filePath("prefix");
        appPath = prefix + "/bin/Tarnwick";
        QDir().mkpath(prefix + "/bin");
        QDir().mkpath(prefix + "/share/tarnwick");
        test::TempDir::writeFile(prefix + "/bin/Tarnwick", "old app");
        test::TempDir::writeFile(prefix + "/share/tarnwick/default.yaml", "old");
        temporary = dir.filePath("tmp");
        QDir().mkpath(temporary);
        // The update as built: a top folder with the prefix's entries.
        const QString build = dir.filePath("build/Tarnwick-2.0.0");
        QDir().mkpath(build + "/bin");
        QDir().mkpath(build + "/share/tarnwick");
        test::TempDir::writeFile(build + "/bin/Tarnwick", "new app");
        // The installation above has no such program, so this file is in the archive but must not
        // reach the helper: a full install hands over two entries, not three.
        test::TempDir::writeFile(build + "/bin/TarnwickDashboard", "new dashboard");
        test::TempDir::writeFile(build + "/share/tarnwick/default.yaml", "new");
        archive = test::makeArchive(dir.filePath("build"), {"Tarnwick-2.0.0"});
    }

    // Starts from installingOptions and replaces what the tests steer. The callbacks capture this,
    // so the fixture has to outlive the checker. A download cap that is not set leaves the one
    // already in the options.
    std::unique_ptr<UpdateChecker> makeChecker() {
        UpdateCheckerOptions options = test::installingOptions(feed, network, clock, prefix, temporary);
        options.appExecutablePath = appPath;
        if (maxDownloadBytes)
            options.maxDownloadBytes = *maxDownloadBytes;
        options.freeSpace = freeSpace;
        // Plays the helper. The arguments are recorded before the failure is thrown, so a refused
        // call is in the lists as well.
        options.installEntry = [this](QString source, QString target, QString digest, QString updateId,
                                      bool lastEntry) -> QCoro::Task<QString> {
            updateIds.append(updateId);
            lastEntries.append(lastEntry);
            installed.append({source, target});
            sentDigests.append(digest);
            // Read during the call, because the unpacked files are gone by the time the install
            // has ended. A folder has no single content, so a marker keeps the lists the same
            // length.
            sourceContents.append(QFileInfo(source).isFile() ? test::TempDir::readFile(source)
                                                             : QByteArray("<folder>"));
            if (helperFailure)
                throw core::HelperError::commandFailed(*helperFailure);
            co_return QStringLiteral("Update successful, app will restart");
        };
        options.checkHelper = [this]() -> QCoro::Task<void> {
            if (helperAbsent)
                throw core::HelperError::notInstalled();
            // Needed although nothing is returned: a lambda with neither co_await nor co_return is
            // an ordinary function and would lack its Task result.
            co_return;
        };
        options.unpacked = unpacked;
        options.authorizeInstall = [this]() -> QCoro::Task<void> {
            // Counted before the refusal, so a dismissed prompt counts as asked.
            authorizations += 1;
            if (authorizationRefused)
                throw UpdateError::installFailed("the administrator prompt was dismissed");
            co_return;
        };
        auto checker = std::make_unique<UpdateChecker>(options);
        checker->setRestartHost(&host);
        return checker;
    }

    // Publishes the release and runs the user-visible check that offers it.
    std::unique_ptr<UpdateChecker> offered(const QByteArray& bytes,
                                           std::optional<QByteArray> checksum = std::nullopt) {
        auto latest = release("v2.0.0");
        // Without a checksum argument the published one fits the bytes, as the installs that
        // succeed show. Tests pass their own to publish a wrong or an oversized one.
        latest.assets = feed.publishArchive(kAsset, bytes, checksum);
        feed.setReleases({latest});
        auto checker = makeChecker();
        test::runTask(checker->checkRecentReleases());
        // GoogleTest's ASSERT macros return without a value and cannot stand in a function that
        // returns one, so a missing offer is recorded here and the test goes on.
        EXPECT_EQ(checker->checkState().kind, Kind::updateAvailable);
        EXPECT_TRUE(checker->isInstallable());
        return checker;
    }

    // Runs the installation to its end, moving the manual clock through the restart's pauses.
    void install(UpdateChecker& checker, std::exception_ptr* failure = nullptr) {
        bool done = false;
        // Everything comes in as a parameter, because parameters are kept in the coroutine's
        // frame, while captures would be destroyed with the temporary lambda as the install still
        // runs.
        auto task = [](UpdateChecker* c, QString address, std::function<void()> before, bool* finished,
                       std::exception_ptr* error) -> QCoro::Task<void> {
            try {
                co_await c->downloadAndInstall(address, before);
            } catch (...) {
                // A caller that passes no place for the exception does not learn of it here and
                // has to judge by the recorded calls.
                if (error)
                    *error = std::current_exception();
            }
            *finished = true;
        }(
                                                      &checker, checker.checkState().downloadURL,
                                                      [this] { beforeRestartCalls += 1; }, &done, failure);
        // Real time limits the loop to 30 s, so an install that hangs fails the test. Each turn
        // first lets network replies and resumed coroutines run, then moves the manual clock by
        // 100 ms so that pauses can end. The clock moves during the download too, so a limit
        // measured on it can run out sooner than in real time.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            clock.advance(100ms);
        }
        // Ends this function alone; the calling test continues after the recorded failure.
        ASSERT_TRUE(done);
    }

    // The install's failure when it is an UpdateError; none when it did not fail so.
    std::optional<UpdateError> installFailure(UpdateChecker& checker) {
        std::exception_ptr failure;
        install(checker, &failure);
        if (!failure)
            return std::nullopt;
        // An exception of another type falls through to std::nullopt, which the callers'
        // ASSERT_TRUE then reports.
        try {
            std::rethrow_exception(failure);
        } catch (const UpdateError& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }

    bool temporaryIsEmpty() const {
        // Hidden makes a leftover whose name starts with a dot count too; without NoDotAndDotDot
        // the folder's own two entries would keep it from ever being empty.
        return QDir(temporary).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    test::TempDir dir;
    QString prefix, appPath, temporary;
    QByteArray archive;
    test::LocalReleaseFeed feed;
    QNetworkAccessManager network;
    async::ManualClock clock;
    test::RecordingRestartHost host;
    // This list and the four below it that record helper calls grow together, one element per
    // call, so one index describes one call. A test that clears just this one leaves the earlier
    // elements in the others.
    QList<QPair<QString, QString>> installed;
    QList<QString> sentDigests;
    QList<QString> updateIds;
    QList<bool> lastEntries;
    QList<QByteArray> sourceContents;
    // While set, every helper call throws a command failure with this text.
    std::optional<QString> helperFailure;
    bool helperAbsent = false;
    std::function<void(const QString&)> unpacked;
    int authorizations = 0;
    bool authorizationRefused = false;
    int beforeRestartCalls = 0;
    std::optional<qint64> maxDownloadBytes;
    std::function<qint64(const QString&)> freeSpace;
};

// For failures known to hold an UpdateError; another type is thrown on and fails the test.
// Rethrowing a null pointer is undefined, so the tests assert that there is a failure before they
// call this.
UpdateError::Case failureCase(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateError& e) {
        return e.errorCase();
    }
}

TEST_F(UpdateInstall, DownloadsChecksUnpacksInstallsThroughTheHelperAndRestarts) {
    auto checker = offered(archive);
    QList<UpdateCheckState> states;
    // Keeps a state when it differs from the one before, so repeated signals for an unchanged
    // state do not add to the size tested below.
    QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
        if (states.isEmpty() || !(states.last() == checker->checkState()))
            states.append(checker->checkState());
    });
    test::LogCapture log;

    std::exception_ptr failure;
    install(*checker, &failure);
    ASSERT_FALSE(failure);

    // Only entries that this installation has, the program last.
    ASSERT_EQ(installed.size(), 2);
    EXPECT_TRUE(installed[0].first.endsWith("/Tarnwick-2.0.0/share/tarnwick"));
    EXPECT_EQ(installed[0].second, QDir::cleanPath(prefix + "/share/tarnwick"));
    EXPECT_TRUE(installed[1].first.endsWith("/Tarnwick-2.0.0/bin/Tarnwick"));
    EXPECT_EQ(installed[1].second, QDir::cleanPath(prefix + "/bin/Tarnwick"));
    EXPECT_EQ(sourceContents[1], "new app");
    // Each names the digest of the files as built, for the helper to check its copy against.
    const std::string build = dir.filePath("build/Tarnwick-2.0.0").toStdString();
    ASSERT_EQ(sentDigests.size(), 2);
    EXPECT_EQ(sentDigests[0].toStdString(), treedigest::digestOf(build + "/share/tarnwick"));
    EXPECT_EQ(sentDigests[1].toStdString(), treedigest::digestOf(build + "/bin/Tarnwick"));
    // One update: the same name in both, the last entry marked, so the helper starts the app once.
    ASSERT_EQ(updateIds.size(), 2);
    EXPECT_FALSE(updateIds[0].isEmpty());
    EXPECT_EQ(updateIds[0], updateIds[1]);
    EXPECT_EQ(lastEntries, QList<bool>({false, true}));

    // One state at least for each step: downloading, unpacking, preparing, installing and
    // restarting. Progress can add further downloading states, so the total is given as a lower
    // bound.
    ASSERT_GE(states.size(), 5);
    EXPECT_EQ(states.first(), UpdateCheckState::downloading(0, 0, 0));
    EXPECT_TRUE(states.contains(UpdateCheckState::installing(i18n::localized("update.status.unpacking"))));
    EXPECT_TRUE(states.contains(UpdateCheckState::installing(i18n::localized("update.status.preparing"))));
    EXPECT_TRUE(states.contains(UpdateCheckState::installing(i18n::localized("update.status.installing"))));
    EXPECT_EQ(states.last(), UpdateCheckState::installing(i18n::localized("update.status.restarting")));
    EXPECT_DOUBLE_EQ(checker->downloadProgress(), 1.0);
    EXPECT_EQ(checker->downloadedBytes(), archive.size());

    EXPECT_EQ(beforeRestartCalls, 1);
    EXPECT_EQ(authorizations, 0); // the user's own installation
    // The order counts: the core is stopped before the network is restored, and the app ends last,
    // when no step of its own is left.
    EXPECT_EQ(host.calls, QStringList({"stopKernel", "restoreNetwork", "terminate"}));
    EXPECT_TRUE(temporaryIsEmpty()); // archive and unpacked files are gone
    EXPECT_TRUE(log.contains("<INFO> [Update] Exiting for update restart (Helper will launch new app)"));
    EXPECT_TRUE(log.contains("<DEBUG> [Update] Helper response: Update successful, app will restart"));
}

TEST_F(UpdateInstall, AnInstallationForAllUsersIsReplacedOnlyAfterAnAdministratorAgreed) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give the installation to someone else";
    // Someone else's entry, as root's is for an ordinary user.
    ASSERT_EQ(::chown(QFile::encodeName(prefix + "/share/tarnwick").constData(), 65534, 65534), 0);

    // Only share/tarnwick was given away and bin/Tarnwick still belongs to the user running the
    // test: one such entry is enough to ask.
    authorizationRefused = true;
    auto checker = offered(archive);
    std::exception_ptr failure;
    install(*checker, &failure);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failureCase(failure), UpdateError::Case::installFailed);
    EXPECT_EQ(authorizations, 1);
    EXPECT_TRUE(installed.isEmpty());
    EXPECT_TRUE(host.calls.isEmpty());
    // Asked before the download: nothing is fetched for an update nobody may allow.
    EXPECT_EQ(feed.server.requestCount("/download/" + kAsset), 0);

    // Agreed once: every entry is installed.
    authorizationRefused = false;
    // Starts the count again, so that the 1 expected below means one prompt for both entries
    // together.
    authorizations = 0;
    // install takes its address from the current state, so a new check puts an offer there first.
    test::runTask(checker->checkRecentReleases());
    install(*checker);
    EXPECT_EQ(authorizations, 1);
    EXPECT_EQ(installed.size(), 2);
}

// pkcheck's answers in plain words; without a polkit authority or agent nobody could be asked,
// and pkcheck's own words go to the log.
TEST(UpdatePolkit, PkcheckAnswersAreSaidPlainly) {
    test::TempDir dir;
    // Statuses 126, 2 and 127 all lead to the same text, that nobody could be asked, while 1 and 3
    // each name what happened at the prompt.
    const struct {
        int status;
        const char* said;
        QString text;
    } cases[] = {
        {126,
         "Error getting authority: Error initializing authority: Could not connect: No such file or "
         "directory",
         UpdateError::noAdministratorPrompt().text()},
        {2, "Authorization requires authentication but no agent is available.",
         UpdateError::noAdministratorPrompt().text()},
        {127, "Error checking for authorization com.tarnwick.helper.update: GDBus.Error",
         UpdateError::noAdministratorPrompt().text()},
        {1, "Not authorized.",
         UpdateError::installFailed("an administrator did not authorise the update for all users").text()},
        {3, "Authentication request was dismissed.",
         UpdateError::installFailed("the administrator prompt was dismissed").text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const QString pkcheck = dir.filePath("pkcheck");
        // Writes a shell script to run in pkcheck's place, which says the row's words on stderr
        // and ends with its status: for the last row, echo 'Authentication request was dismissed.'
        // >&2 and then exit 3. The words stand in single quotes, so a row must not contain one.
        test::TempDir::writeFile(pkcheck, QByteArray("#!/bin/sh\necho '") + c.said + "' >&2\nexit " +
                                              QByteArray::number(c.status) + "\n");
        // The script is started as a program, so it needs the execute bit, which writing the file
        // does not give it.
        QFile::setPermissions(pkcheck, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::LogCapture log;
        std::exception_ptr failure;
        try {
            test::runTask(askPolkitForUpdate(pkcheck));
        } catch (...) {
            failure = std::current_exception();
        }
        EXPECT_EQ(test::failureText(failure), c.text);
        EXPECT_EQ(
            log.matching(QStringLiteral("pkcheck ended with status %1: %2").arg(c.status).arg(c.said)).size(),
            1)
            << log.entries().join('\n').toStdString();
    }
}

TEST_F(UpdateInstall, DisconnectedCoreIsNotStoppedAndAMissingDelegateSkipsItsSteps) {
    auto checker = offered(archive);
    // With a status other than connected there is no core to stop, so stopKernel is missing from
    // the calls, while the network is restored all the same.
    host.status = api::ConnectionStatus::error("boom");
    test::LogCapture log;
    install(*checker);
    EXPECT_EQ(host.calls, QStringList({"restoreNetwork", "terminate"}));
    EXPECT_TRUE(log.contains("<DEBUG> [Update] Kernel not running (status: error(boom)), skip"));

    host.calls.clear();
    // Both steps that go through the delegate are skipped, each with its own log line, hence two
    // matches. The app still ends.
    host.delegatePresent = false;
    installed.clear();
    // The first install left the state at restarting, which is no offer; a new check brings back
    // the address that install reads.
    test::runTask(checker->checkRecentReleases());
    install(*checker);
    EXPECT_EQ(host.calls, QStringList({"terminate"}));
    EXPECT_EQ(log.matching("Cannot get AppDelegate.shared").size(), 2);
}

TEST_F(UpdateInstall, ArchiveThatDoesNotMatchItsChecksumIsNeverUnpacked) {
    // Sixty-four letters a have the form of a SHA-256 digest, so the file is read without trouble
    // and the failure comes from the comparison with the archive.
    auto checker = offered(archive, QByteArray(64, 'a'));
    std::exception_ptr failure;
    install(*checker, &failure);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failureCase(failure), UpdateError::Case::checksumMismatch);
    EXPECT_TRUE(installed.isEmpty());
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(UpdateInstall, ArchivesWithEntriesLeavingTheFolderAreRefused) {
    const QString src = dir.filePath("evil");
    QDir().mkpath(src + "/Tarnwick/bin");
    test::TempDir::writeFile(src + "/Tarnwick/bin/Tarnwick", "x");
    test::TempDir::writeFile(src + "/payload", "x");
    QFile::link(dir.filePath("prefix/bin"), src + "/Tarnwick/link");

    struct Case {
        const char* description;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"parent folder",
         test::makeArchive(src, {"Tarnwick", "payload"}, {"--transform", "s,^payload,../payload,"})},
        {"absolute name",
         test::makeArchive(src, {"Tarnwick", "payload"},
                           {"--transform", "s,^payload," + dir.filePath("abs-payload") + ","})},
        {"link", test::makeArchive(src, {"Tarnwick"})},
        {"not an archive", "plain text"},
    };
    for (const Case& c : cases) {
        installed.clear();
        // The checksum is published for these very bytes, so each archive passes the comparison
        // and it is the unpacking that refuses it.
        auto checker = offered(c.bytes);
        std::exception_ptr failure;
        install(*checker, &failure);
        ASSERT_TRUE(failure) << c.description;
        EXPECT_EQ(failureCase(failure), UpdateError::Case::unzipFailed) << c.description;
        // A failed install leaves the state at the step that failed, unlike cancelDownload, which
        // goes back to the offer.
        EXPECT_EQ(checker->checkState(),
                  UpdateCheckState::installing(i18n::localized("update.status.unpacking")))
            << c.description;
        EXPECT_TRUE(installed.isEmpty()) << c.description;
        EXPECT_TRUE(temporaryIsEmpty()) << c.description;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("abs-payload")));
    EXPECT_FALSE(QFileInfo::exists(temporary + "/../payload"));
}

TEST_F(UpdateInstall, ArchiveWithoutTheAppAndHelperFailuresAreReported) {
    const QString src = dir.filePath("other");
    QDir().mkpath(src + "/docs");
    test::TempDir::writeFile(src + "/docs/readme", "x");
    // This archive passes its checksum and unpacks without error but holds no app, so the failure
    // comes one step later, while preparing.
    auto checker = offered(test::makeArchive(src, {"docs"}));
    std::exception_ptr failure;
    install(*checker, &failure);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failureCase(failure), UpdateError::Case::appNotFound);
    EXPECT_EQ(checker->checkState(),
              UpdateCheckState::installing(i18n::localized("update.status.preparing")));

    // The first call is the one for share/tarnwick, so that entry is named in the message. After a
    // failed entry no restart step may run, which is why the host's calls must stay empty.
    helperFailure = "Security: Source not owned by the requesting user";
    auto second = offered(archive);
    std::exception_ptr helper;
    install(*second, &helper);
    // The reason without its prefix, in a sentence that says which entry and that nothing changed.
    const QString cause = "Source not owned by the requesting user";
    EXPECT_EQ(test::failureText(helper), UpdateError::entryFailed("share/tarnwick", {cause, cause}).text());
    EXPECT_TRUE(test::failureText(helper).startsWith("Installation failed: share/tarnwick could not be "
                                                     "replaced (Source not owned by the requesting user)."));
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(temporaryIsEmpty());

    // A full disk: which one, by the path the helper could not write.
    {
        // The sentences below are compared as literal English text, so the language is set for
        // this block.
        test::ScopedLanguage english("en");
        helperFailure = "Copy failed: /opt/tarnwick/share/tarnwick/default.yaml: No space left on device";
        auto full = offered(archive);
        std::exception_ptr fullDisk;
        install(*full, &fullDisk);
        EXPECT_TRUE(test::failureText(fullDisk).startsWith(
            "Installation failed: share/tarnwick could not be replaced (the disk that holds "
            "/opt/tarnwick/share/tarnwick/default.yaml is full)."))
            << test::failureText(fullDisk).toStdString();
        // The earlier text had a path between "Copy failed:" and the reason, and the message named
        // it. Here there is none, so the sentence must do without a path instead of showing an
        // empty one.
        helperFailure = "Copy failed: No space left on device";
        auto unnamed = offered(archive);
        std::exception_ptr unnamedDisk;
        install(*unnamed, &unnamedDisk);
        EXPECT_TRUE(test::failureText(unnamedDisk).contains("(the disk is full)"))
            << test::failureText(unnamedDisk).toStdString();
    }
}

TEST_F(UpdateInstall, ProgramOutsideTheInstallPrefixIsRefusedBeforeAnyDownload) {
    // Changed before offered builds the checker, because makeChecker copies the path into the
    // options.
    appPath = dir.filePath("Downloads/bin/Tarnwick");
    QDir().mkpath(dir.filePath("Downloads/bin"));
    test::TempDir::writeFile(appPath, "x");
    auto checker = offered(archive);
    const UpdateCheckState offer = checker->checkState();
    // Taken after the check, so its own requests are already counted. An equal total later shows
    // that not even the checksum file was fetched.
    const int requests = feed.server.totalRequests();
    try {
        // runTask is enough here: the refusal comes before the restart's pauses, so nobody has to
        // move the manual clock.
        test::runTask(checker->downloadAndInstall(offer.downloadURL, std::function<void()>()));
        ADD_FAILURE() << "installed from outside the prefix";
    } catch (const UpdateError& e) {
        EXPECT_EQ(e.errorCase(), UpdateError::Case::invalidAppLocation);
        EXPECT_EQ(e.text(),
                  i18n::withArguments(i18n::localized("error.update.invalid_location"), {prefix, appPath}));
    }
    EXPECT_EQ(feed.server.totalRequests(), requests);
    EXPECT_EQ(checker->checkState(), offer);
}

TEST_F(UpdateInstall, CancelReturnsToTheOfferAndLeavesNothingBehind) {
    auto latest = release("v2.0.0");
    latest.assets = feed.publishArchive(kAsset, archive);
    test::LocalHttpServer::Response hang;
    // The server takes the request and does not answer, which holds the install in its download
    // until the cancel. The response is set after publishArchive, whose answer for this path it
    // replaces.
    hang.hang = true;
    feed.server.setResponse("/download/" + kAsset, hang);
    feed.setReleases({latest});
    auto checker = makeChecker();
    test::runTask(checker->checkRecentReleases());
    const UpdateCheckState offer = checker->checkState();

    std::exception_ptr failure;
    bool done = false;
    // Started without install(), because the test has to act while the download is pending and not
    // wait for its end.
    auto task = [](UpdateChecker* c, QString address, bool* finished,
                   std::exception_ptr* error) -> QCoro::Task<void> {
        try {
            auto install = c->downloadAndInstall(address, std::function<void()>());
            co_await std::move(install);
        } catch (...) {
            *error = std::current_exception();
        }
        *finished = true;
    }(checker.get(), offer.downloadURL, &done, &failure);
    // Once the request has reached the server the download is really under way, so the cancel
    // below interrupts it and does not come before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return feed.server.requestCount("/download/" + kAsset) == 1; }, 10000));
    EXPECT_EQ(checker->checkState().kind, Kind::downloading);
    // A check asked for meanwhile (the menu) leaves the running download on show.
    const int checks = feed.server.requestCount(test::LocalReleaseFeed::kReleasesPath);
    test::runTask(checker->checkRecentReleases());
    EXPECT_EQ(checker->checkState().kind, Kind::downloading);
    // The same count as before shows that the second check returned without asking the feed at
    // all.
    EXPECT_EQ(feed.server.requestCount(test::LocalReleaseFeed::kReleasesPath), checks);

    checker->cancelDownload();
    // Looked at before the event loop runs again, so it is cancelDownload itself that restores the
    // offer. The coroutine's end with the cancelled error must not change the state afterwards,
    // which is checked again below.
    EXPECT_EQ(checker->checkState(),
              UpdateCheckState::updateAvailable("1.0.0", "2.0.0", "notes", offer.downloadURL));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failureCase(failure), UpdateError::Case::cancelled);
    EXPECT_EQ(checker->checkState().kind, Kind::updateAvailable);
    EXPECT_TRUE(installed.isEmpty());
    EXPECT_TRUE(temporaryIsEmpty());
}

// A body past the cap is stopped, whether the server declares its size or not; a folder without
// room for the update is refused before anything is fetched. Nothing is left behind.
TEST_F(UpdateInstall, DownloadsAreCappedAndNeedFreeSpace) {
    // 1LL << 40 bytes is 1 TiB, so space is no limit in the first two rows. The last row has 100
    // MiB free, far more than this tiny archive, and is still refused, so the room asked for is
    // not just the size of the file. The field downloads counts requests for the archive.
    const struct {
        const char* name;
        bool declaresLength;
        qint64 free;
        const char* reason;
        int downloads;
    } cases[] = {
        {"declared too large", true, 1LL << 40, "the file is larger than", 1},
        {"endless", false, 1LL << 40, "the file is larger than", 1},
        {"no room", true, 100 * 1024 * 1024, "not enough free space", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One byte under the archive's size, the smallest overrun: an archive of 500 bytes would
        // meet a cap of 499. This and the free space are set before offered, which builds the
        // checker.
        maxDownloadBytes = archive.size() - 1;
        freeSpace = [&c](const QString&) { return c.free; };
        auto checker = offered(archive);
        test::LocalHttpServer::Response body{200, archive, "application/gzip"};
        // With a length the size is known from the header; without one an overrun shows only as
        // the received bytes are counted.
        body.sendLength = c.declaresLength;
        feed.server.setResponse("/download/" + kAsset, body);
        // The server's count runs on through the cases, so each one measures from its own start.
        const int before = feed.server.requestCount("/download/" + kAsset);
        const std::optional<UpdateError> error = installFailure(*checker);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), UpdateError::Case::downloadFailed);
        EXPECT_TRUE(error->text().contains(c.reason)) << error->text().toStdString();
        EXPECT_EQ(feed.server.requestCount("/download/" + kAsset) - before, c.downloads);
        EXPECT_TRUE(installed.isEmpty());
        EXPECT_TRUE(temporaryIsEmpty());
    }
}

// A checksum file is a line; one past 4 KiB is said to be too large, in the window's language,
// and nothing is downloaded.
// A download sent on to a plain http host is refused, and said so, with the address.
TEST_F(UpdateInstall, ARefusedRedirectIsSaidAsSuch) {
    auto checker = offered(archive);
    // Replaces the archive's answer alone; the checksum file published by offered is still served,
    // so the install gets as far as the redirect.
    feed.server.setAnswer(("/download/" + kAsset).toUtf8(),
                          {302, {{"Location", "http://example.org/evil.tar.gz"}}, QByteArray()});
    const std::optional<UpdateError> failure = installFailure(*checker);
    ASSERT_TRUE(failure);
    EXPECT_EQ(
        failure->text(),
        UpdateError::downloadFailed(refusedRedirectReason(QUrl("http://example.org/evil.tar.gz"))).text());
    // The comparison above builds its expected text with refusedRedirectReason and would still
    // pass if that function left the address out, so the address is looked for literally as well.
    EXPECT_TRUE(failure->text().contains("http://example.org/evil.tar.gz"));
    EXPECT_TRUE(installed.isEmpty());
}

TEST_F(UpdateInstall, AnOversizedChecksumFileIsSaidToBeTooLarge) {
    struct Case {
        const char* language;
        QString shown;
    };
    const Case cases[] = {
        {"en", "The release's SHA-256 checksum could not be fetched: the checksum file is larger than 4 KiB"},
        {"zh-Hans", "无法获取发布的 SHA-256 校验值: 校验文件超过 4 KiB"},
    };
    const QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        test::ScopedLanguage language(c.language);
        // The right digest stands at the start, so size is the one thing wrong: 64 digits and
        // 10240 blanks make 10304 bytes, past the 4096 allowed.
        auto checker = offered(archive, digest + QByteArray(10 * 1024, ' '));
        const std::optional<UpdateError> error = installFailure(*checker);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), UpdateError::Case::checksumUnavailable);
        EXPECT_EQ(error->text(), c.shown);
        EXPECT_EQ(feed.server.requestCount("/download/" + kAsset), 0);
        EXPECT_TRUE(temporaryIsEmpty());
    }
}

TEST_F(UpdateInstall, ReleaseWithoutChecksumIsNotInstalled) {
    auto latest = release("v2.0.0");
    // Publishes the archive with no checksum beside it. The release is still offered, but as not
    // installable and with its page as the address.
    latest.assets = feed.publishArchive(kAsset, archive, std::nullopt, false);
    feed.setReleases({latest});
    auto checker = makeChecker();
    test::runTask(checker->checkRecentReleases());
    EXPECT_FALSE(checker->isInstallable());
    EXPECT_EQ(checker->checkState().downloadURL, latest.htmlUrl);
    // A caller that ignores isInstallable and starts the install anyway must be refused too,
    // before the archive is requested.
    EXPECT_THROW(test::runTask(checker->downloadAndInstall(latest.htmlUrl, std::function<void()>())),
                 UpdateError);
    EXPECT_EQ(feed.server.requestCount("/download/" + kAsset), 0);
}

// Records how the restart treats a running dashboard. checksUntilGone is how many times
// hasTerminated answers false before the dashboard is gone; with a negative number it stays for
// ever.
class FakeDashboard final : public RunningDashboard {
public:
    bool find() override { return running; }
    void terminate() override { terminateCalls += 1; }
    bool hasTerminated() override {
        // Compares the count from before this call: with checksUntilGone at 3 the calls see 0, 1,
        // 2 and 3, the fourth answers true, and checks ends at 4.
        const int seen = checks++;
        return checksUntilGone >= 0 && seen >= checksUntilGone;
    }
    void forceTerminate() override { forced = true; }

    bool running = true;
    int checksUntilGone = -1; // never
    int checks = 0;
    int terminateCalls = 0;
    bool forced = false;
};

TEST_F(UpdateInstall, DashboardThatDoesNotQuitIsForcedAfterTwentyPauses) {
    struct Case {
        int checksUntilGone;
        bool forced;
        int checks;
    };
    // A dashboard gone at the first look costs one check. One that stays is looked at 21 times,
    // one more than the twenty pauses, and is then forced.
    const Case cases[] = {{0, false, 1}, {3, false, 4}, {-1, true, 21}};
    for (const Case& c : cases) {
        FakeDashboard dashboard;
        dashboard.checksUntilGone = c.checksUntilGone;
        // No offer is needed, since the restart is called directly and nothing is downloaded or
        // installed.
        auto checker = makeChecker();
        checker->setRunningDashboard(&dashboard);
        bool done = false;
        auto task = [](UpdateChecker* u, bool* finished) -> QCoro::Task<void> {
            auto restart = u->performGracefulRestart(std::function<void()>());
            co_await std::move(restart);
            *finished = true;
        }(checker.get(), &done);
        // Gives up after 100 turns, which is 10 s on the manual clock, so a restart that does not
        // end fails the assertion below and does not block the run.
        for (int i = 0; i < 100 && !done; ++i) {
            QCoreApplication::processEvents();
            clock.advance(100ms);
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(dashboard.terminateCalls, 1);
        EXPECT_EQ(dashboard.forced, c.forced) << c.checksUntilGone;
        EXPECT_EQ(dashboard.checks, c.checks) << c.checksUntilGone;
    }
}

} // namespace
} // namespace tarnwick::update
