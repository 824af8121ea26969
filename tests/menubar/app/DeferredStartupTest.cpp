// The launch's deferred work: the web dashboard seeding with its log lines, the 5-second status
// polling that refreshes only while connected, the helper scripts run as root only when root
// owns them, and the first-run guide.
#include "common/async/Clock.h"
#include "menubar/app/HelperOnboarding.h"
#include "menubar/app/HelperScript.h"
#include "menubar/app/StatusPolling.h"
#include "menubar/app/WebUISeeding.h"
#include "platform/admin/AdminRunner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <unistd.h>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::TempDir;

class WebUISeeding : public ::testing::Test {
protected:
    // Only the path is built, no folder is made: a test that writes nothing below it starts with
    // the destination absent.
    QString destination() const { return tmp.filePath("data/work/ui/zashboard"); }
    QString source() const { return tmp.filePath("share/ui/zashboard"); }

    // One file sits in a subfolder, so a copy that took only the top level would miss app.js.
    void installBundledUI() {
        TempDir::writeFile(source() + "/index.html", "<html>new</html>");
        TempDir::writeFile(source() + "/assets/app.js", "js");
    }

    TempDir tmp;
};

// An index.html in the destination is what marks a copy as complete. The old and new texts differ,
// so an overwrite would show in the last check.
TEST_F(WebUISeeding, PresentCopyIsLeftAloneWhateverItsVersion) {
    installBundledUI();
    TempDir::writeFile(destination() + "/index.html", "<html>old</html>");
    LogCapture log;
    extractWebUI(destination(), source());
    // The whole list is compared, so an extra log line fails the test as well as a missing one.
    EXPECT_EQ(log.entries(), QStringList{"<DEBUG> [App] UI already exists"});
    EXPECT_EQ(TempDir::readFile(destination() + "/index.html"), "<html>old</html>");
}

// An installation without the web dashboard is said once for the work folder, with what to do,
// not at every launch; another work folder hears it again.
TEST_F(WebUISeeding, AbsentBundleRemovesNothingAndIsSaidOncePerWorkFolder) {
    // A folder without index.html counts as incomplete and would be cleaned if there were a bundle
    // to replace it. With none, the leftover has to stay.
    TempDir::writeFile(destination() + "/leftover.js", "x");
    {
        LogCapture log;
        extractWebUI(destination(), std::nullopt);
        EXPECT_EQ(log.entries(),
                  QStringList{"<INFO> [App] Bundled UI not found (Web Dashboard needs a web UI: "
                              "put one, with its index.html, into " +
                              destination() + ")"});
    }
    EXPECT_TRUE(QFileInfo::exists(destination() + "/leftover.js"));
    {
        // A fresh capture starts empty, so these two further calls show that the memory of having
        // said it outlives a single call.
        LogCapture log;
        extractWebUI(destination(), std::nullopt);
        extractWebUI(destination(), std::nullopt);
        EXPECT_TRUE(log.entries().isEmpty());
    }
    LogCapture log;
    // The same process now asks for a different folder and the line comes back once, so the memory
    // is kept by destination and not as one flag for the whole run.
    extractWebUI(tmp.filePath("other/work/ui/zashboard"), std::nullopt);
    EXPECT_EQ(log.matching("Bundled UI not found").size(), 1);
}

// The destination exists but has no index.html, so it is emptied first and then filled. The
// leftover must be gone, which a copy merged over the old folder would not achieve.
TEST_F(WebUISeeding, IncompleteCopyIsReplacedAndFreshOneCopied) {
    installBundledUI();
    TempDir::writeFile(destination() + "/leftover.js", "x");
    LogCapture log;
    extractWebUI(destination(), source());
    EXPECT_EQ(log.entries(),
              QStringList({"<INFO> [App] Cleaning incomplete UI", "<INFO> [App] UI extracted"}));
    EXPECT_FALSE(QFileInfo::exists(destination() + "/leftover.js"));
    EXPECT_EQ(TempDir::readFile(destination() + "/index.html"), "<html>new</html>");
    EXPECT_EQ(TempDir::readFile(destination() + "/assets/app.js"), "js");
    // A sibling folder with this suffix must not remain beside the finished copy.
    EXPECT_FALSE(QFileInfo::exists(destination() + ".partial"));
}

// With no folder to begin with there is nothing to clean, so the log holds the extraction line
// alone.
TEST_F(WebUISeeding, MissingDestinationIsCreated) {
    installBundledUI();
    LogCapture log;
    extractWebUI(destination(), source());
    EXPECT_EQ(log.entries(), QStringList{"<INFO> [App] UI extracted"});
    EXPECT_TRUE(QFileInfo::exists(destination() + "/index.html"));
}

TEST_F(WebUISeeding, FailedCopyLogsAndLeavesNoIndex) {
    installBundledUI();
    // The destination's parent is a file: the folder cannot be made.
    TempDir::writeFile(tmp.filePath("data/work/ui"), "not a folder");
    LogCapture log;
    extractWebUI(destination(), source());
    ASSERT_EQ(log.entries().size(), 1);
    // Only the start of the line is compared, because the reason for the failure follows it.
    EXPECT_TRUE(log.entries().first().startsWith("<ERROR> [App] UI extraction failed: "));
    EXPECT_FALSE(QFileInfo::exists(destination() + "/index.html"));
}

// A QCoro task starts running when it is called and this one never suspends, so the counter has
// already risen when the call returns. The pointed-to int must outlive the call.
QCoro::Task<void> count(int* calls) {
    ++*calls;
    co_return;
}

// On the manual clock the checks fall at 0, 5, 10 and 15 s while disconnected, then at 20 and 25 s
// while connected, at 30 and 35 s disconnected again, and none after the cancel.
TEST(StatusPolling, RefreshesEveryFiveSecondsOnlyWhileConnected) {
    async::ManualClock clock;
    bool connected = false;
    int memory = 0;
    int connections = 0;
    // The lambdas hold references, so flipping the connected flag later is seen by the next check.
    // The locals are declared before the polling and therefore outlive it.
    StatusPolling polling(clock, {[&] { return connected; }, [&] { return count(&memory); },
                                  [&] { return count(&connections); }});
    polling.start();
    // Disconnected: nothing is asked, however long it runs.
    for (int i = 0; i < 3; ++i)
        clock.advance(5s);
    EXPECT_EQ(memory, 0);
    EXPECT_EQ(connections, 0);

    // Connected: the next check, at most 5 s later, refreshes both.
    connected = true;
    // The last check was at 15 s and the next is due at 20 s. This stops at 19.999 s, so becoming
    // connected does not by itself bring a refresh forward.
    clock.advance(4999ms);
    EXPECT_EQ(memory, 0);
    clock.advance(1ms);
    EXPECT_EQ(memory, 1);
    EXPECT_EQ(connections, 1);
    clock.advance(5s);
    // Two connected checks so far, at 20 s and 25 s, make two refreshes.
    EXPECT_EQ(memory, 2);

    // Disconnected again: the polling goes on but asks nothing.
    connected = false;
    clock.advance(5s);
    clock.advance(5s);
    EXPECT_EQ(memory, 2);
    // Being disconnected skips the refreshes but does not end the loop, otherwise a later
    // connection would never be noticed.
    EXPECT_TRUE(polling.isActive());

    // Cancelled by a quit: nothing more, even when connected.
    connected = true;
    polling.cancel();
    // Cancelling takes the sleeper off the clock straight away instead of leaving it to wake at
    // the next interval and find out.
    EXPECT_EQ(clock.sleeperCount(), 0u);
    clock.advance(5s);
    clock.advance(5s);
    EXPECT_EQ(memory, 2);
    EXPECT_FALSE(polling.isActive());
}

// The clock is never advanced here, so the single refresh of both values must come from start()
// itself.
TEST(StatusPolling, FirstCheckRunsAtOnce) {
    async::ManualClock clock;
    int memory = 0;
    int connections = 0;
    StatusPolling polling(
        clock, {[] { return true; }, [&] { return count(&memory); }, [&] { return count(&connections); }});
    polling.start();
    EXPECT_EQ(memory, 1);
    EXPECT_EQ(connections, 1);
}

// Both refreshes add to the same counter, so one check counts 2. The total must still be 2 after a
// full interval has passed with the polling destroyed.
TEST(StatusPolling, NothingStaysAsleepOnTheClockOnceThePollingHasGone) {
    async::ManualClock clock;
    int memory = 0;
    {
        StatusPolling polling(
            clock, {[] { return true; }, [&] { return count(&memory); }, [&] { return count(&memory); }});
        polling.start();
        // The check done at the start is over, and the one sleeper is the wait for the next one.
        ASSERT_EQ(clock.sleeperCount(), 1u);
    }
    EXPECT_EQ(clock.sleeperCount(), 0u);
    clock.advance(StatusPolling::kInterval);
    EXPECT_EQ(memory, 2);
}

// Takes the place of the runner that asks for administrator rights: it starts nothing, notes the
// request and returns whatever status the test has set.
class RecordingAdmin final : public platform::AdminRunner {
public:
    int run(const QString& program, const QStringList& arguments, const QString&) override {
        // The separating space is added even when there are no arguments, so a script run without
        // any is recorded with a space at its end.
        calls.append(program + " " + arguments.join(' '));
        return status;
    }
    // Zero stands for success. Tests set 1 for a failing script or kDismissedStatus for a prompt
    // that was closed.
    int status = 0;
    QStringList calls;
};

// Starts from a script and folder that pass, then breaks one condition at a time and restores it
// before the next, so that a refusal can be put down to that one change.
TEST(HelperScript, OnlyRootOwnedScriptsInRootOwnedFoldersAreTrusted) {
    // Giving a file to another user needs root, so without it the test is skipped and not failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files that belong to root and to others";
    TempDir tmp;
    const QString script = tmp.filePath("share/install-helper.sh");
    TempDir::writeFile(script, "#!/bin/sh\n");
    // Mode 0644: only the owner may write.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ReadOther);
    // Mode 0705: others may enter and read the folder but not change what is in it.
    QFile::setPermissions(tmp.filePath("share"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                     QFileDevice::ExeOther);
    // The temporary folder itself sits in a sticky, world-writable /tmp: still safe.
    EXPECT_EQ(untrustedScriptReason(script), std::nullopt);

    // The mode goes from 0644 to 0646, so anyone could rewrite the script. Ownership is still
    // root's at this point.
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::WriteOther);
    EXPECT_TRUE(untrustedScriptReason(script).has_value());
    QFile::setPermissions(script, QFile::permissions(script) & ~QFileDevice::WriteOther);

    ASSERT_EQ(::chown(QFile::encodeName(script).constData(), 65534, 65534), 0);
    // With no reason returned, the empty fallback makes the check fail normally instead of
    // throwing.
    EXPECT_TRUE(untrustedScriptReason(script).value_or("").contains("does not belong to root"));
    ASSERT_EQ(::chown(QFile::encodeName(script).constData(), 0, 0), 0);

    // A folder a user could change lets them swap the script.
    ASSERT_EQ(::chown(QFile::encodeName(tmp.filePath("share")).constData(), 65534, 65534), 0);
    // The script belongs to root again by now, so this refusal can only come from its folder.
    EXPECT_TRUE(untrustedScriptReason(script).has_value());
    ASSERT_EQ(::chown(QFile::encodeName(tmp.filePath("share")).constData(), 0, 0), 0);

    // A link is never followed.
    QFile::link(script, tmp.filePath("share/link.sh"));
    // The link points at a script that would pass by itself, so it is the link that gets refused.
    EXPECT_TRUE(untrustedScriptReason(tmp.filePath("share/link.sh")).has_value());
    EXPECT_TRUE(untrustedScriptReason("relative/install-helper.sh").has_value());
}

TEST(HelperScript, RunsTheInstalledScriptThroughTheShellAsAnArgumentList) {
    TempDir tmp;
    TempDir::writeFile(tmp.filePath("install-helper.sh"), "#!/bin/sh\n");
    auto admin = std::make_shared<RecordingAdmin>();
    // The runner takes the folder to look in, the administrator runner and the check of the
    // script. A check that returns nullopt has no objection.
    HelperScriptRunner runner({tmp.path(), admin, [](const QString&) { return std::nullopt; }});

    test::runTask(runner.run("install"));
    // The action "install" becomes the file install-helper.sh in that folder. The trailing space
    // comes from joining an empty argument list.
    EXPECT_EQ(admin->calls, QStringList{tmp.filePath("install-helper.sh") + " "});

    // Dismissed prompt and failing script: execution failed, code 2.
    for (int status : {platform::AdminRunner::kDismissedStatus, 1}) {
        admin->status = status;
        try {
            test::runTask(runner.run("install"));
            // Reached only when run() returns without throwing, which would mean that the failed
            // status was swallowed.
            ADD_FAILURE() << "no error for status " << status;
        } catch (const HelperScriptError& error) {
            EXPECT_EQ(error.code(), HelperScriptError::scriptExecutionFailed);
        }
    }

    // No uninstall script installed: not found, code 1, and nothing run.
    admin->calls.clear();
    try {
        test::runTask(runner.run("uninstall"));
        ADD_FAILURE() << "no error for a missing script";
    } catch (const HelperScriptError& error) {
        EXPECT_EQ(error.code(), HelperScriptError::scriptNotFound);
    }
    // The earlier install runs were cleared from the list, so an empty list shows that the missing
    // file is noticed before an administrator is asked for.
    EXPECT_TRUE(admin->calls.isEmpty());
}

// The check returns a reason this time. The script exists and the administrator runner would
// report success, so the reason alone has to stop the run.
TEST(HelperScript, AnUntrustedScriptIsNeverRun) {
    TempDir tmp;
    TempDir::writeFile(tmp.filePath("install-helper.sh"), "#!/bin/sh\n");
    auto admin = std::make_shared<RecordingAdmin>();
    HelperScriptRunner runner({tmp.path(), admin, [](const QString& path) {
                                   return std::optional<QString>(path + " does not belong to root");
                               }});
    LogCapture log;
    EXPECT_THROW(test::runTask(runner.run("install")), HelperScriptError);
    EXPECT_TRUE(admin->calls.isEmpty());
    // The caller gets an exception, and the refusal is also logged exactly once.
    EXPECT_EQ(log.matching("<ERROR> [App] Helper script refused: ").size(), 1);
}

// Each reason the helper cannot be installed from here reads whole: the script's path where the
// text has a place for it, and no placeholder left over or missing (Qt warns of those).
TEST(HelperScript, EachInstallBlockerReadsWhole) {
    // One situation to build and what its message should hold.
    struct Case {
        const char* what;
        bool scriptThere;
        bool trusted;
        bool prompt;
        // Whether the text is expected to quote the script's path. The check compares for
        // equality, so a path where none belongs fails too.
        bool namesScript;
    };
    // Each row breaks a single condition, so the message that comes back belongs to that
    // condition.
    const Case cases[] = {
        {"not an installed copy", false, true, true, false},
        {"a copy root does not own", true, false, true, true},
        {"no administrator prompt", true, true, false, false},
    };
    // Qt takes the message handler as a plain function pointer, so the lambda cannot capture
    // anything. A static list can be reached without a capture.
    static QStringList warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg)
                warnings.append(message);
        });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list is shared by all rows, so it is emptied to keep one row's warnings out of the
        // next row's result.
        warnings.clear();
        TempDir folder;
        if (c.scriptThere)
            TempDir::writeFile(folder.filePath("install-helper.sh"), "#!/bin/sh\n");
        // Held by its base type so that the row without a prompt can swap in NoAdminRunner.
        std::shared_ptr<platform::AdminRunner> admin = std::make_shared<RecordingAdmin>();
        if (!c.prompt)
            admin = std::make_shared<platform::NoAdminRunner>();
        HelperScriptRunner here({folder.path(), admin, [&](const QString&) {
                                     return c.trusted ? std::nullopt
                                                      : std::optional<QString>("owned by a user");
                                 }});
        const std::optional<QString> blocker = here.installBlocker();
        ASSERT_TRUE(blocker.has_value());
        // Finds a marker such as %1 that was never filled in.
        EXPECT_FALSE(blocker->contains(QRegularExpression("%[0-9]")));
        EXPECT_EQ(blocker->contains(folder.filePath("install-helper.sh")), c.namesScript);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
    qInstallMessageHandler(previous);
}

// Answers the first alert with `first` (the guide) and every later one with its first button.
QCoro::Task<int> answer(QList<controller::AlertContent>* shown, controller::AlertContent alert, int first) {
    // The alert is recorded before it is answered, so a size of 1 means that this is the first
    // one. Clearing the list makes the next alert count as first again.
    shown->append(alert);
    co_return shown->size() == 1 ? first : 0;
}

// Completes at once like count() above; its only effect is the raised counter.
QCoro::Task<void> nothing(int* calls) {
    ++*calls;
    co_return;
}

// By default everything is in favour of the guide: a core has run, the script is there and
// accepted, the administrator run succeeds and the first alert is answered with Install.
class HelperGuide : public ::testing::Test {
protected:
    HelperGuide()
        : settings(tmp.filePath("defaults.ini"), QSettings::IniFormat)
        , admin(std::make_shared<RecordingAdmin>())
        , scripts({tmp.path(), admin, [](const QString&) { return std::nullopt; }}) {
        TempDir::writeFile(tmp.filePath("install-helper.sh"), "#!/bin/sh\n");
    }

    // Builds an onboarding object over the fixture's clock, settings and scripts. The callbacks
    // read the fixture's fields when called, so a test may change most of them after this returns.
    // The object holds pointers into the fixture and has to be destroyed before it.
    std::unique_ptr<HelperOnboarding> make() {
        HelperOnboardingServices services;
        services.clock = &clock;
        services.defaults = &settings;
        services.scripts = &scripts;
        services.refreshHelperStatus = [this] { return nothing(&refreshes); };
        services.helperNeedsUpdate = [this] { return needsUpdate; };
        services.helperVersion = [] { return std::optional<QString>("1.2.7"); };
        services.bundledHelperVersion = [] { return std::optional<QString>("1.2.8"); };
        services.bundledHelperBuild = [] { return std::optional<int>(14); };
        services.showAlert = [this](controller::AlertContent alert) {
            return answer(&alerts, alert, guideAnswer);
        };
        services.restartApp = [this] { ++restarts; };
        services.coreRan = [this] { return coreRan; };
        // An update request is stored in place of opening a window, so a test can inspect it and
        // call its onUpdate itself.
        return std::make_unique<HelperOnboarding>(
            services, [this](HelperUpdateRequest request) { updateRequests.append(request); });
    }

    // Members are built in this order: the settings and the scripts take paths from the temporary
    // folder, and the scripts take the administrator runner, so both must come later.
    TempDir tmp;
    async::ManualClock clock;
    QSettings settings;
    std::shared_ptr<RecordingAdmin> admin;
    HelperScriptRunner scripts;
    QList<controller::AlertContent> alerts;
    QList<HelperUpdateRequest> updateRequests;
    int refreshes = 0;
    int restarts = 0;
    bool needsUpdate = false;
    int guideAnswer = HelperOnboarding::kInstallAnswer;
    bool coreRan = true;
};

// The guide is due 1 s after it is scheduled, hence 999 ms without an alert and then 1 ms more.
// Two alerts follow, the guide and the one after the installation.
TEST_F(HelperGuide, FirstLaunchOffersTheInstallAndRelaunchesAfterIt) {
    auto onboarding = make();
    QSignalSpy finished(onboarding.get(), &HelperOnboarding::guideFinished);
    onboarding->scheduleHelperGuide();
    clock.advance(999ms);
    EXPECT_TRUE(alerts.isEmpty());
    clock.advance(1ms);
    // The signal may already have fired while the clock advanced. Waiting without looking at the
    // count first would then time out.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].buttons.size(), 2);
    // Escape must lead to Later, so that closing the box by key never starts an installation.
    EXPECT_EQ(alerts[0].escapeButton, HelperOnboarding::kLaterAnswer);
    EXPECT_EQ(admin->calls.size(), 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(settings.value("hasShownHelperGuide").toBool());

    // The next launch shows no guide.
    auto next = make();
    // This object shares the settings file with the first, finds the flag set there, and leaves
    // the alert count at 2.
    next->scheduleHelperGuide();
    clock.advance(2s);
    EXPECT_EQ(alerts.size(), 2);
}

// The guide comes only where the install can work: after a core ran, from a copy root installed.
// Elsewhere it is not shown and not marked shown: a later launch that meets both offers it.
TEST_F(HelperGuide, NotOfferedWhereTheInstallCannotWork) {
    struct Case {
        const char* what;
        bool coreRan;
        bool scriptThere;
        bool trusted;
    };
    const Case cases[] = {
        {"no core ran (the core is missing)", false, true, true},
        {"not an installed copy", true, false, true},
        {"a copy root does not own", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        if (c.scriptThere)
            TempDir::writeFile(folder.filePath("install-helper.sh"), "#!/bin/sh\n");
        HelperScriptRunner here({folder.path(), admin, [&](const QString&) {
                                     return c.trusted ? std::nullopt
                                                      : std::optional<QString>("owned by a user");
                                 }});
        // The runner knows about the script and its owner but nothing about the core. In the first
        // row it therefore reports no blocker, and the guide has to hold back because of coreRan
        // alone.
        EXPECT_EQ(here.installBlocker().has_value(), !(c.scriptThere && c.trusted));
        HelperOnboardingServices services;
        services.clock = &clock;
        services.defaults = &settings;
        services.scripts = &here;
        services.coreRan = [&] { return c.coreRan; };
        services.showAlert = [this](controller::AlertContent alert) {
            return answer(&alerts, alert, guideAnswer);
        };
        HelperOnboarding guide(services, [](HelperUpdateRequest) {});
        QSignalSpy finished(&guide, &HelperOnboarding::guideFinished);
        guide.scheduleHelperGuide();
        clock.advance(1s);
        // guideFinished is emitted even when no guide was shown, which gives the test a definite
        // moment to look.
        ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_TRUE(admin->calls.isEmpty());
        // The settings are shared by the rows, so a flag wrongly set in one would also show up in
        // the rows after it.
        EXPECT_FALSE(settings.value("hasShownHelperGuide").toBool());
    }
}

// "Later" (also Escape and the close button) and a guide closed by the quit install nothing; only
// an answer keeps the guide from coming back.
TEST_F(HelperGuide, OnlyInstallAsksForAnAdministrator) {
    const struct {
        const char* name;
        int answer;
        bool shownAgain;
    } cases[] = {{"later", HelperOnboarding::kLaterAnswer, false}, {"no answer", -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row for Later stores the flag, which would keep the guide from appearing in the row
        // after it.
        settings.clear();
        alerts.clear();
        guideAnswer = c.answer;
        auto onboarding = make();
        QSignalSpy finished(onboarding.get(), &HelperOnboarding::guideFinished);
        onboarding->scheduleHelperGuide();
        clock.advance(1s);
        ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
        // A single alert: without an installation there is no result to report.
        EXPECT_EQ(alerts.size(), 1);
        EXPECT_TRUE(admin->calls.isEmpty());
        EXPECT_EQ(restarts, 0);
        // Later leaves the flag true. The answer -1 leaves it unset, so a guide that ended without
        // a choice is offered again.
        EXPECT_EQ(settings.value("hasShownHelperGuide").toBool(), !c.shownAgain);
    }
}

TEST_F(HelperGuide, WaitsForTheFirstCoreStartToEnd) {
    // Its trigger stands for the first core start ending (a public signal: QCoro mishandles the
    // private-signal tag under the sanitizers).
    QAction coreStart;
    bool started = false;
    auto onboarding = [&] {
        HelperOnboardingServices services;
        services.clock = &clock;
        services.defaults = &settings;
        services.scripts = &scripts;
        services.refreshHelperStatus = [this] { return nothing(&refreshes); };
        services.showAlert = [this](controller::AlertContent alert) {
            return answer(&alerts, alert, HelperOnboarding::kLaterAnswer);
        };
        services.waitForCoreStart = [&]() -> QCoro::Task<void> {
            // Once the start has ended the signal will not come again, so a wait asked for later
            // must return at once instead of suspending.
            if (!started)
                co_await qCoro(&coreStart, &QAction::triggered);
        };
        return std::make_unique<HelperOnboarding>(services, [](HelperUpdateRequest) {});
    }();
    QSignalSpy finished(onboarding.get(), &HelperOnboarding::guideFinished);
    onboarding->scheduleHelperGuide();
    // Well beyond the 1 s delay, so the only thing still holding the guide back is the core start.
    clock.advance(5s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.isEmpty());
    // Set before the trigger, so a wait that begins after the signal still gets through.
    started = true;
    coreStart.trigger();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(HelperGuide, NothingStaysAsleepOnTheClockWhenTheOnboardingGoesFirst) {
    auto onboarding = make();
    onboarding->scheduleHelperGuide();
    onboarding->scheduleHelperVersionCheck();
    // One sleeper is the guide's 1 s delay, the other the version check's 2 s delay.
    ASSERT_EQ(clock.sleeperCount(), 2u);
    onboarding.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    // Goes past both due times. Anything still asleep would wake here and carry on in an object
    // that no longer exists.
    clock.advance(5s);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(refreshes, 0);
}

// The user did answer the guide with Install, so it is marked as shown although nothing was
// installed. The second alert now carries the failure, and the relaunch is left out.
TEST_F(HelperGuide, DismissedPromptShowsTheFailureAndNoRelaunch) {
    admin->status = platform::AdminRunner::kDismissedStatus;
    auto onboarding = make();
    QSignalSpy finished(onboarding.get(), &HelperOnboarding::guideFinished);
    onboarding->scheduleHelperGuide();
    clock.advance(1s);
    ASSERT_TRUE(finished.count() == 1 || finished.wait(10000));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alerts[1].informativeText.contains("dismissed"));
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(settings.value("hasShownHelperGuide").toBool());
}

// The check is due 2 s after scheduling, and even the status refresh waits for that: still none at
// 1999 ms.
TEST_F(HelperGuide, OutdatedHelperOpensTheUpdateWindowAfterTwoSeconds) {
    needsUpdate = true;
    auto onboarding = make();
    QSignalSpy checked(onboarding.get(), &HelperOnboarding::versionCheckFinished);
    onboarding->scheduleHelperVersionCheck();
    clock.advance(1999ms);
    EXPECT_EQ(refreshes, 0);
    clock.advance(1ms);
    ASSERT_TRUE(checked.count() == 1 || checked.wait(10000));
    ASSERT_EQ(updateRequests.size(), 1);
    EXPECT_EQ(updateRequests[0].currentVersion, "1.2.7");
    EXPECT_EQ(updateRequests[0].newVersion, "1.2.8");
    EXPECT_EQ(updateRequests[0].newBuild, 14);
    // The window's update button installs and refreshes the status.
    EXPECT_TRUE(test::runTask(updateRequests[0].onUpdate()));
    // The only script run so far is the one from onUpdate; the version check itself installs
    // nothing.
    EXPECT_EQ(admin->calls.size(), 1);
    // One refresh came from the version check and one from the successful update.
    EXPECT_EQ(refreshes, 2);
    // A failed install: the window shows it failed, the log says why.
    admin->status = 1;
    LogCapture log;
    EXPECT_FALSE(test::runTask(updateRequests[0].onUpdate()));
    const QStringList failed = log.matching("<WARN> [App] Helper installation failed: ");
    ASSERT_EQ(failed.size(), 1) << log.entries().join('\n').toStdString();
    // The exit status reaches the log, while the caller of onUpdate gets only false.
    EXPECT_TRUE(failed[0].contains("status 1")) << failed[0].toStdString();
}

// In a Chinese session the install's failure is shown in Chinese and logged in English.
TEST_F(HelperGuide, AFailedInstallIsLoggedInEnglishWhateverTheLanguage) {
    // Stays in force until the test ends, so both the version check and the failing install run
    // under Chinese.
    const test::ScopedLanguage chinese("zh-Hans");
    needsUpdate = true;
    auto onboarding = make();
    QSignalSpy checked(onboarding.get(), &HelperOnboarding::versionCheckFinished);
    onboarding->scheduleHelperVersionCheck();
    clock.advance(2s);
    ASSERT_TRUE(checked.count() == 1 || checked.wait(10000));
    ASSERT_EQ(updateRequests.size(), 1);
    admin->status = 1;
    LogCapture log;
    EXPECT_FALSE(test::runTask(updateRequests[0].onUpdate()));
    const QStringList failed = log.matching("<WARN> [App] Helper installation failed: ");
    ASSERT_EQ(failed.size(), 1) << log.entries().join('\n').toStdString();
    EXPECT_TRUE(failed[0].contains("The helper script failed: ")) << failed[0].toStdString();
    for (const QString& line : log.entries()) {
        // Chinese characters and their punctuation lie at U+3000 and above, while English letters,
        // dashes and curly quotes lie below, so a single such character marks a line as
        // untranslated back.
        const bool chineseInLine =
            std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() >= 0x3000; });
        EXPECT_FALSE(chineseInLine) << line.toStdString();
    }
}

// The fixture still reports version 1.2.7 against a bundled 1.2.8. No request appears, because
// helperNeedsUpdate decides and not a comparison of those strings.
TEST_F(HelperGuide, CurrentHelperOpensNothing) {
    auto onboarding = make();
    QSignalSpy checked(onboarding.get(), &HelperOnboarding::versionCheckFinished);
    onboarding->scheduleHelperVersionCheck();
    clock.advance(2s);
    ASSERT_TRUE(checked.count() == 1 || checked.wait(10000));
    EXPECT_TRUE(updateRequests.isEmpty());
}

} // namespace
} // namespace tarnwick::app
