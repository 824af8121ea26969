// The whole tray app in this process (offscreen), with fakecore installed as the user's core in a
// temporary data folder: launch, connection, the menu's groups, a node chosen through the menu,
// and the quit that stops the core within its time limit; the update restart and the relaunch.
#include "common/async/Clock.h"
#include "common/async/DetachedTask.h"
#include "common/bus/DistributedNotifications.h"
#include "common/i18n/Localization.h"
#include "common/identity/IdentitySettingsStore.h"
#include "common/paths/AppPaths.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "common/settings/PreferencesFormat.h"
#include "menubar/app/AppDelegate.h"
#include "menubar/app/HelperOnboarding.h"
#include "menubar/app/QuitSignals.h"
#include "menubar/app/RestartInPlace.h"
#include "menubar/bridge/ControllerCommandHandler.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/SudoCommandRunner.h"
#include "menubar/desktop/NotificationService.h"
#include "menubar/dialogs/KernelSetupAlert.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "menubar/shell/GroupDelayTest.h"
#include "menubar/shell/ProxyCommand.h"
#include "platform/admin/AdminRunner.h"
#include "tests/menubar/app/TrayAppFixture.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMultiMap>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <vector>

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::TempDir;

const QByteArray kProfile = "mixed-port: 0\n"
                            "mode: rule\n"
                            "proxies:\n"
                            "  - {name: hk-01, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, "
                            "password: x}\n"
                            "  - {name: jp-01, type: socks5, server: 1.2.3.5, port: 1080}\n"
                            "proxy-groups:\n"
                            "  - {name: Proxy, type: select, proxies: [Auto, hk-01, jp-01, DIRECT]}\n"
                            "  - {name: Auto, type: url-test, proxies: [hk-01, jp-01]}\n"
                            "rules:\n"
                            "  - MATCH,Proxy\n";

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

using tarnwick::test::processGone;

// The real clock, noting which of its sleeps have ended: a test waits for a timer to be due
// instead of sleeping past it. One for the process, since a sleep may end after its test.
class SleepWatchingClock final : public async::Clock {
public:
    static SleepWatchingClock& instance() {
        static SleepWatchingClock clock;
        return clock;
    }
    TimePoint now() const override { return real().now(); }
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay) override {
        const int id = begin(delay);
        co_await real().sleepFor(delay);
        ended_.insert(id);
    }
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, async::CancellationToken token) override {
        const int id = begin(delay);
        co_await real().sleepFor(delay, std::move(token));
        ended_.insert(id);
    }
    // The sleeps of `delay` begun so far.
    QList<int> begun(std::chrono::milliseconds delay) const { return begun_.values(delay); }
    // Whether each has ended; what its sleeper does next has run up to its next wait by then.
    bool ended(const QList<int>& ids) const {
        return std::all_of(ids.begin(), ids.end(), [this](int id) { return ended_.contains(id); });
    }

private:
    static async::Clock& real() { return async::SystemClock::instance(); }
    int begin(std::chrono::milliseconds delay) {
        begun_.insert(delay, ++lastId_);
        return lastId_;
    }
    QMultiMap<std::chrono::milliseconds, int> begun_;
    QSet<int> ended_;
    int lastId_ = 0;
};

// Counts the administrator prompts the app would open.
class CountingAdmin final : public platform::AdminRunner {
public:
    int run(const QString&, const QStringList&, const QString&) override {
        ++calls;
        return kDismissedStatus;
    }
    std::atomic<int> calls = 0;
};

// A message box, or the missing core's own dialog, by its window title.
QDialog* openBoxTitled(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(widget);
        const bool isAlert =
            qobject_cast<QMessageBox*>(widget) || qobject_cast<dialogs::KernelSetupAlert*>(widget);
        if (box && isAlert && box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

int visibleBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if ((qobject_cast<QMessageBox*>(widget) || qobject_cast<dialogs::KernelSetupAlert*>(widget)) &&
            widget->isVisible())
            ++count;
    }
    return count;
}

class AppWithFakeCore : public TrayAppFixture {
protected:
    AppWithFakeCore()
        : TrayAppFixture(kProfile) {
        setEnv("FAKECORE_REQUEST_LOG", tmp.filePath("requests.jsonl"));
        TempDir::writeFile(tmp.filePath("resources/install-helper.sh"), "#!/bin/sh\n");
        installCore();
    }

    QString dataPath(const QString& relative) const { return tmp.filePath("data/" + relative); }

    // A copy of fakecore as "<data>/core/mihomo".
    void installCore() {
        QDir().mkpath(dataPath("core"));
        ASSERT_TRUE(QFile::copy(fakecore::FakeCoreProcess::defaultExecutable(), dataPath("core/mihomo")));
        QFile::setPermissions(dataPath("core/mihomo"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // `endTheLoop`: the termination ends the event loop as the app's does (QCoreApplication::exit).
    void makeDelegate(std::chrono::milliseconds quitLimit = AppDelegate::kQuitTimeLimit,
                      bool endTheLoop = false) {
        AppDelegate::Options options = baseOptions();
        if (clock)
            options.services.clock = clock;
        options.quitTimeLimit = quitLimit;
        if (!endTheLoop)
            options.finishTermination = [this] { ++finished; };
        options.quitGrace = 100ms;
        options.forceExit = [this](int status) {
            std::lock_guard lock(forcedMutex);
            forcedExit = status;
            forcedWake.notify_all();
        };
        options.launchDetached = [this](const QString& program, const QStringList& arguments) {
            launched.append(program + " " + arguments.join(' '));
            return launchSucceeds;
        };
        options.exitProcess = [this](int status) { exitStatuses.append(status); };
        options.releaseInstanceName = [this] { ++released; };
        options.claimInstanceName = [this] { ++claimed; };
        options.dashboardRunning = [this] { return dashboardRunning; };
        // The helper guide never reaches a real password prompt here.
        options.helperScriptAdmin = scriptAdmin;
        options.helperScriptTrust = [](const QString&) { return std::optional<QString>(); };
        options.dashboardExecutable = tmp.filePath("bin/TarnwickDashboard");
        options.makeSettingsWindow = settingsWindowFactory;
        options.startDashboard = [this](const QString& program, const QStringList& arguments) {
            dashboardStarts.append(program + " " + arguments.join(' '));
            return true;
        };
        delegate = std::make_unique<AppDelegate>(std::move(options));
    }

    void launchAndConnect() {
        QSignalSpy started(delegate.get(), &AppDelegate::coreStartFinished);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(started.count() == 1 || started.wait(60000));
        ASSERT_TRUE(delegate->facade().isConnected());
    }

    qint64 corePid() { return TempDir::readFile(paths::pidFilePath()).trimmed().toLongLong(); }

    int countRequests(const QString& method, const QString& target, const QByteArray& body) {
        int n = 0;
        for (const QByteArray& line : TempDir::readFile(tmp.filePath("requests.jsonl")).split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (request.value("method").toString() == method &&
                request.value("target").toString() == target &&
                request.value("body").toString().toUtf8() == body)
                ++n;
        }
        return n;
    }

    // Group names the status item's current menu lists.
    QStringList menuGroups() {
        QStringList names;
        const auto model = delegate->trayShell()->trayIcon().model();
        if (!model)
            return names;
        for (const shell::MenuItem& item : model->items()) {
            if (item.kind == shell::MenuRowKind::proxyGroup)
                names.append(item.groupName);
        }
        return names;
    }

    int finished = 0;
    std::mutex forcedMutex;
    std::condition_variable forcedWake;
    int forcedExit = -1; // under forcedMutex
    bool launchSucceeds = true;
    QStringList launched;
    QList<int> exitStatuses;
    int released = 0;
    int claimed = 0;
    QStringList dashboardStarts;
    bool dashboardRunning = false;
    SettingsWindowHost::Factory settingsWindowFactory;
    std::shared_ptr<CountingAdmin> scriptAdmin = std::make_shared<CountingAdmin>();
    async::Clock* clock = nullptr; // none: the real one
};

TEST_F(AppWithFakeCore, StartsConnectsListsGroupsSelectsANodeAndQuitsWithinTheLimit) {
    LogCapture log;
    makeDelegate();
    launchAndConnect();
    EXPECT_EQ(log.matching("<INFO> [App] App ready").size(), 1);
    // The starter profile was installed and selected, and the core runs it.
    EXPECT_TRUE(QFileInfo::exists(dataPath("profiles/default.yaml")));
    const qint64 pid = corePid();
    ASSERT_GT(pid, 1);
    EXPECT_FALSE(processGone(pid));

    ASSERT_TRUE(waitUntil(
        [&] {
            return menuGroups() == QStringList({"Proxy", "Auto"});
        },
        30s))
        << menuGroups().join(',').toStdString();

    // The node row of the group's submenu runs the menu's own action; the rows come with the
    // core's groups, which replace the ones read from the profile.
    std::optional<shell::MenuItem> node;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto model = delegate->trayShell()->trayIcon().model();
            for (const shell::MenuItem& item :
                 model ? model->groupSubmenu("Proxy") : QList<shell::MenuItem>()) {
                if (item.kind == shell::MenuRowKind::proxyNode && item.title == "jp-01")
                    node = item;
            }
            return node.has_value();
        },
        30s));
    delegate->trayShell()->builder().perform(*node);
    EXPECT_TRUE(
        waitUntil([&] { return countRequests("PUT", "/proxies/Proxy", R"({"name":"jp-01"})") == 1; }, 20s));

    QSignalSpy proceeding(delegate.get(), &AppDelegate::terminationProceeding);
    delegate->requestTermination();
    EXPECT_TRUE(delegate->isStoppingKernel());
    ASSERT_TRUE(proceeding.wait(15000));
    // Within the limit: the core stop and the restoration ended, not the quit's timer.
    EXPECT_FALSE(delegate->quitTimedOut());
    EXPECT_FALSE(delegate->isStoppingKernel());
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 5s));
    EXPECT_GT(IdentitySettingsStore::shared().load().totalRunTimeSeconds, 0.0);
}

// The menu's delay test runs on the reads a stop halts: a stop during it ends it at once, and
// the user is told of no failure (the core was stopped on purpose).
TEST_F(AppWithFakeCore, AStopDuringTheMenusDelayTestEndsItWithoutAFailure) {
    setEnv("FAKECORE_DEAD_PROXIES", "hk-01"); // its test waits out the whole time-out
    LogCapture log;
    makeDelegate();
    launchAndConnect();
    ASSERT_TRUE(waitUntil([&] { return menuGroups() == QStringList({"Proxy", "Auto"}); }, 30s));
    const std::shared_ptr<shell::GroupDelayClient> delays =
        delegate->trayShell()->trayIcon().model()->delayClient().lock();
    ASSERT_NE(delays, nullptr);

    QList<bool> states;
    bus::NotificationBus bus;
    const QCoro::Task<void> delayTest =
        shell::runGroupDelayTest(delays, "Proxy", &bus, [&](bool testing) { states.append(testing); });
    ASSERT_EQ(states, QList<bool>{true});
    test::runTask(delegate->facade().stopKernel());

    ASSERT_TRUE(waitUntil([&] { return states.size() == 2; }, 20s));
    EXPECT_EQ(states, (QList<bool>{true, false}));
    EXPECT_TRUE(log.matching("Speed test failed").isEmpty()) << log.entries().join('\n').toStdString();
    // Nor did any read the stop ran into fail (the mode's read after the connection among them).
    QStringList failedReads = log.matching("[API]");
    failedReads.removeIf([](const QString& entry) { return !entry.contains(" failed"); });
    EXPECT_TRUE(failedReads.isEmpty()) << failedReads.join('\n').toStdString();
}

// In the app as it is wired, a profile's provider cannot name the folder where a configuration
// waits for the core's test, however it spells it.
TEST_F(AppWithFakeCore, AProvidersPathIntoTheStagingFolderIsDropped) {
    TempDir::writeFile(dataPath("profiles/default.yaml"),
                       kProfile +
                           "rule-providers:\n"
                           "  r1: {type: http, behavior: domain, url: 'http://x.test/r', "
                           "path: ./../staging/config-2.yaml}\n"
                           "  r2: {type: http, behavior: domain, url: 'http://x.test/s', path: " +
                           dataPath("staging//config-3.yaml").toUtf8() + "}\n");
    LogCapture log;
    makeDelegate();
    launchAndConnect();
    const QByteArray running = TempDir::readFile(dataPath("work/config.yaml"));
    EXPECT_FALSE(running.contains("staging")) << running.toStdString();
    EXPECT_TRUE(running.contains("http://x.test/s"));
    EXPECT_EQ(log.matching("removed: it is where the core's configuration is staged").size(), 2)
        << log.entries().join('\n').toStdString();
}

// The socket stored by the first run names that run's folder. The next run's core and every
// client of the menu use the socket of the folder checked at its own start, so the menu still
// loads its groups from the core after the folder moved.
TEST_F(AppWithFakeCore, AfterTheSocketMovedTheCoreAndTheMenuUseTheNewOne) {
    struct Case {
        const char* name;
        const char* variable;
        QString value;
        QString socket;
    };
    const Case cases[] = {
        {"runtime folder moved", "TARNWICK_RUNTIME_DIR", tmp.filePath("runB"),
         tmp.filePath("runB/tarnwick.sock")},
        {"socket named by the environment", "TARNWICK_CORE_SOCKET", tmp.filePath("runC/core.sock"),
         tmp.filePath("runC/core.sock")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setEnv("TARNWICK_RUNTIME_DIR", tmp.filePath("runA"));
        qunsetenv("TARNWICK_CORE_SOCKET");
        makeDelegate();
        launchAndConnect();
        const qint64 firstPid = corePid();
        QSignalSpy proceeding(delegate.get(), &AppDelegate::terminationProceeding);
        delegate->requestTermination();
        ASSERT_TRUE(proceeding.wait(15000));
        ASSERT_TRUE(waitUntil([&] { return processGone(firstPid); }, 5s));
        delegate.reset();
        const int groupReads = countRequests("GET", "/group", {});

        LogCapture log;
        QDir().mkpath(tmp.filePath("runC"));
        setEnv(c.variable, c.value);
        makeDelegate();
        launchAndConnect();
        EXPECT_TRUE(QFileInfo::exists(c.socket));
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("runA/tarnwick.sock")));
        EXPECT_TRUE(waitUntil(
            [&] {
                return countRequests("GET", "/group", {}) > groupReads &&
                       menuGroups() == QStringList({"Proxy", "Auto"});
            },
            30s));
        EXPECT_TRUE(log.matching("Load proxy groups failed").isEmpty());
        EXPECT_EQ(
            log.matching("<WARN> [Config] Stored socket path replaced: " + tmp.filePath("runA/tarnwick.sock"))
                .size(),
            1);
        QSignalSpy second(delegate.get(), &AppDelegate::terminationProceeding);
        const qint64 secondPid = corePid();
        delegate->requestTermination();
        ASSERT_TRUE(second.wait(15000));
        EXPECT_TRUE(waitUntil([&] { return processGone(secondPid); }, 5s));
        delegate.reset();
    }
    qunsetenv("TARNWICK_CORE_SOCKET");
}

TEST_F(AppWithFakeCore, ASecondQuitDuringTheStopIsRefused) {
    makeDelegate();
    launchAndConnect();
    QSignalSpy proceeding(delegate.get(), &AppDelegate::terminationProceeding);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::cancel);
    ASSERT_TRUE(proceeding.wait(15000));
    delegate->requestTermination();
    QCoreApplication::processEvents();
    EXPECT_EQ(proceeding.count(), 1);
    EXPECT_EQ(finished, 1);
}

TEST_F(AppWithFakeCore, AQuitWhoseCoreStopHangsEndsAtTheLimit) {
    setEnv("FAKECORE_IGNORE_SIGTERM", "1");
    LogCapture log;
    makeDelegate(300ms);
    launchAndConnect();
    QSignalSpy proceeding(delegate.get(), &AppDelegate::terminationProceeding);
    delegate->requestTermination();
    ASSERT_TRUE(proceeding.wait(15000));
    // The core ignores SIGTERM and is killed only after its 2 s grace: the quit's own timer, due
    // first, went on without it.
    EXPECT_TRUE(delegate->quitTimedOut());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log.matching("<WARN> [App] Quit time limit reached").size(), 1);
}

QMessageBox* openAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

// A message box without an escape button refuses to close, and with it QCoreApplication::quit().
TEST_F(AppWithFakeCore, AQuitWithOneOfTheControllersAlertsOpenEndsTheEventLoopWithinTheLimit) {
    using Open = std::function<QCoro::Task<void>(controller::ClashController&)>;
    const std::pair<const char*, Open> alerts[] = {
        {"config error",
         [](auto& c) {
             return c.coreSupervisor().showConfigErrorAlert("proxy 0: missing type", std::nullopt);
         }},
        {"port conflict",
         [](auto& c) -> QCoro::Task<void> {
             // Named first: GCC 12 cannot take a braced list inside a co_await.
             const QList<controller::PortConflict> conflicts{
                 controller::PortConflict{17890, QStringLiteral("nginx"), 4242}};
             co_await c.coreSupervisor().showPortConflictAlert(conflicts);
         }},
        {"notice",
         [](auto& c) { return c.coreSupervisor().showNoticeAlert("Core crashed", "out of memory"); }},
        {"config deleted", [](auto& c) { return c.profileSync().showConfigDeletedAlert("gone.yaml"); }},
    };
    enum class Way { signal, sessionEnd, menu };
    const std::pair<const char*, Way> ways[] = {
        {"SIGTERM", Way::signal}, {"session end", Way::sessionEnd}, {"menu", Way::menu}};
    // Wide enough that a loaded machine (the sanitizer run beside other suites) still quits
    // before the deadline: an alert that blocked the quit would run into it all the same.
    constexpr auto kLimit = 8s;
    for (const auto& [alertName, open] : alerts) {
        for (const auto& [wayName, way] : ways) {
            SCOPED_TRACE(std::string(alertName) + ", " + wayName);
            makeDelegate(kLimit, true);
            QuitSignals quitSignals;
            delegate->followQuitRequests(quitSignals);
            launchAndConnect();
            async::runDetached(open(delegate->controller()), QStringLiteral("Test"),
                               QStringLiteral("Test task"));
            ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }, 10s));

            QTimer::singleShot(0, delegate.get(), [this, way = way] {
                switch (way) {
                case Way::signal:
                    ::raise(SIGTERM);
                    break;
                case Way::sessionEnd:
                    delegate->sessionEnding();
                    break;
                case Way::menu:
                    for (const shell::MenuItem& item : delegate->trayShell()->trayIcon().model()->items()) {
                        if (item.action == shell::MenuAction::quitApp)
                            delegate->trayShell()->builder().perform(item);
                    }
                    break;
                }
            });
            // Only a failed quit gets here: exit() ends the loop whatever is open.
            QTimer failSafe;
            failSafe.setSingleShot(true);
            QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
            failSafe.start(kLimit + 10s);
            EXPECT_EQ(QApplication::exec(), 0);
            // The stop went on with the alert open, rather than running into the limit.
            EXPECT_FALSE(delegate->quitTimedOut());
            EXPECT_EQ(openAlert(), nullptr);
            {
                std::lock_guard lock(forcedMutex);
                EXPECT_EQ(forcedExit, -1);
            }
            const qint64 pid = corePid();
            EXPECT_TRUE(pid <= 0 || waitUntil([&] { return processGone(pid); }, 5s));
            delegate.reset();
        }
    }
}

QCoro::Task<void> noteAnswer(AlertRunner* alerts, controller::AlertContent alert, QList<int>* answers) {
    QCoro::Task<int> shown = alerts->run(std::move(alert));
    const int index = co_await std::move(shown);
    answers->append(index);
}

// Failure alerts waiting behind the one on screen when the app quits: the core stops, every alert
// ends once with no answer, and the app goes on to its end.
TEST_F(AppWithFakeCore, AQuitWithAlertsWaitingStopsTheCoreAndEndsEachAlertOnce) {
    makeDelegate();
    launchAndConnect();
    const qint64 pid = corePid();
    ASSERT_GT(pid, 1);
    const QString keys[] = {controller::kConfigErrorAlertKey, controller::kConfigErrorAlertKey, QString()};
    std::vector<QList<int>> answers(std::size(keys));
    for (size_t i = 0; i < std::size(keys); ++i) {
        controller::AlertContent alert{QStringLiteral("Failure %1").arg(i),
                                       QStringLiteral("refused"),
                                       {QStringLiteral("OK")},
                                       0,
                                       keys[i]};
        async::runDetached(noteAnswer(&delegate->alerts(), std::move(alert), &answers[i]),
                           QStringLiteral("Test"), QStringLiteral("Test task"));
    }
    ASSERT_TRUE(waitUntil([] { return openBoxTitled("Failure 0") != nullptr; }, 10s));

    QSignalSpy proceeding(delegate.get(), &AppDelegate::terminationProceeding);
    delegate->requestTermination();
    ASSERT_TRUE(proceeding.wait(15000));
    EXPECT_FALSE(delegate->quitTimedOut());
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 5s));
    // What the loop still holds brings no second ending.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], QList<int>{-1}) << "alert " << i;
    EXPECT_EQ(visibleBoxes(), 0);
    EXPECT_EQ(finished, 1);
}

// Ctrl+C in the terminal reaches the core and the app at once: the core's end, seen before the
// app has read its own signal, is the quit's and no crash.
TEST_F(AppWithFakeCore, ACoreEndingWhileATerminationSignalWaitsIsNoCrash) {
    LogCapture log;
    makeDelegate(AppDelegate::kQuitTimeLimit, true);
    QuitSignals quitSignals;
    delegate->followQuitRequests(quitSignals);
    launchAndConnect();
    ASSERT_EQ(::raise(SIGINT), 0);
    // Before the loop reads the signal's request.
    async::runDetached(delegate->controller().coreSupervisor().handleCoreTermination(0),
                       QStringLiteral("Test"), QStringLiteral("Test task"));
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failSafe.start(AppDelegate::kQuitTimeLimit + 10s);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(log.matching("Kernel crashed").isEmpty());
    EXPECT_EQ(log.matching("<INFO> [Kernel] Kernel ended while the app quits, exit: 0").size(), 1);
    EXPECT_TRUE(log.matching("Quit closes the open window").isEmpty());
    EXPECT_EQ(openBoxTitled(i18n::localized("kernel.crashed.title")), nullptr);
}

QCoro::Task<void> answerPortConflictAlert(controller::ClashController* controller,
                                          std::optional<bool>* retry) {
    // Named first: GCC 12 cannot take a braced list inside a co_await.
    const QList<controller::PortConflict> conflicts{
        controller::PortConflict{17890, std::nullopt, std::nullopt}};
    *retry = co_await controller->coreSupervisor().showPortConflictAlert(conflicts);
}

// Enter on the box of a start that found its port taken keeps the app: it is the harmless "Close
// and Retry", and the box's text names that button.
TEST_F(AppWithFakeCore, EnterOnThePortConflictBoxRetriesAndKeepsTheApp) {
    makeDelegate();
    launchAndConnect();
    std::optional<bool> retry;
    async::runDetached(answerPortConflictAlert(&delegate->controller(), &retry), QStringLiteral("Test"),
                       QStringLiteral("Test task"));
    QDialog* found = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (found = openBoxTitled(i18n::localized("alert.port_conflict.title"))) != nullptr; },
        10s));
    auto* box = qobject_cast<QMessageBox*>(found);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->informativeText().contains(i18n::localized("alert.port_conflict.retry")));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), i18n::localized("alert.port_conflict.retry"));

    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return retry.has_value(); }, 10s));
    EXPECT_TRUE(*retry);
    QCoreApplication::processEvents();
    EXPECT_FALSE(delegate->isStoppingKernel());
    EXPECT_EQ(finished, 0);
}

// An editor's save that breaks the selected profile while the core runs is said at once, with the
// file, the parser's line and Edit Profile, and the core keeps its configuration; Reload Profile on
// the broken file says so again. The mended file is run by a restarted core, and that is said too.
TEST_F(AppWithFakeCore, ABrokenEditWhileTheCoreRunsIsSaidAndTheMendedOneReloaded) {
    makeDelegate();
    launchAndConnect();
    const qint64 pid = corePid();
    const QString profile = dataPath("profiles/default.yaml");
    const QString errorTitle = i18n::localized("config.error.title");
    const auto closeErrorBox = [&] {
        auto* box = qobject_cast<QMessageBox*>(openBoxTitled(errorTitle));
        ASSERT_NE(box, nullptr);
        const QString text = box->informativeText();
        EXPECT_TRUE(text.contains(profile)) << text.toStdString();
        EXPECT_TRUE(text.contains("line 12")) << text.toStdString();
        QAbstractButton* edit = nullptr;
        QAbstractButton* cancel = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == i18n::localized("config.error.edit"))
                edit = button;
            if (button->text() == i18n::localized("config.error.cancel"))
                cancel = button;
        }
        EXPECT_NE(edit, nullptr);
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        ASSERT_TRUE(waitUntil([&] { return openBoxTitled(errorTitle) == nullptr; }, 10s));
    };

    // As an editor saves it: the whole file written anew, a typo at its end.
    TempDir::writeFile(profile, kProfile + "proxies:\n  - {name: broken, type: ss\n");
    ASSERT_TRUE(waitUntil([&] { return openBoxTitled(errorTitle) != nullptr; }, 30s));
    closeErrorBox();
    EXPECT_EQ(corePid(), pid);
    EXPECT_TRUE(delegate->facade().isConnected());

    delegate->trayShell()->builder().actions().perform(shell::MenuAction::reloadConfig);
    ASSERT_TRUE(waitUntil([&] { return openBoxTitled(errorTitle) != nullptr; }, 30s));
    closeErrorBox();
    EXPECT_EQ(corePid(), pid);

    QByteArray mended = kProfile;
    mended.replace("name: Proxy,", "name: Mended,").replace("MATCH,Proxy", "MATCH,Mended");
    TempDir::writeFile(profile, mended);
    ASSERT_TRUE(waitUntil(
        [&] { return openBoxTitled(i18n::localized("notification.config.reloaded.title")) != nullptr; },
        60s));
    EXPECT_NE(corePid(), pid);
    EXPECT_TRUE(waitUntil([&] { return menuGroups().contains("Mended"); }, 30s))
        << menuGroups().join(',').toStdString();
}

// Without a notification service a routine success is said in a box that asks nothing and holds
// nothing up: the crash that follows gets its alert at once.
TEST_F(AppWithFakeCore, ARoutineSuccessWithoutANotificationServiceHoldsNoAlertBack) {
    makeDelegate();
    launchAndConnect();
    // What a switch posts when it is done; the session bus of the tests has no notification service.
    async::runDetached(NotificationService::shared().notifyConfigSwitched("second"), QStringLiteral("Test"),
                       QStringLiteral("Test task"));
    const QString switched = i18n::localized("notification.config.switched.title");
    ASSERT_TRUE(waitUntil([&] { return openBoxTitled(switched) != nullptr; }, 20s));
    auto* notice = qobject_cast<QMessageBox*>(openBoxTitled(switched));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    EXPECT_EQ(notice->icon(), QMessageBox::Information);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    ASSERT_TRUE(delegate->facade().isConnected());
    const qint64 pid = corePid();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(
        waitUntil([&] { return openBoxTitled(i18n::localized("kernel.crashed.title")) != nullptr; }, 20s));
    EXPECT_NE(openBoxTitled(switched), nullptr) << "the notice stays until the user closes it";
}

// Without a notification service, "Updating …" is said in the app; once the update has failed it
// is no longer so, and only the failure's alert stays.
TEST_F(AppWithFakeCore, AFailedUpdateClosesTheNoticeSayingItRuns) {
    makeDelegate();
    launchAndConnect();
    const QString updating = i18n::localized("notification.subscription.updating.title");
    async::runDetached(NotificationService::shared().notifySubscriptionUpdating("Slow"),
                       QStringLiteral("Test"), QStringLiteral("Test task"));
    ASSERT_TRUE(waitUntil([&] { return openBoxTitled(updating) != nullptr; }, 20s));

    async::runDetached(NotificationService::shared().notifySubscriptionUpdateFailed("Slow", "refused"),
                       QStringLiteral("Test"), QStringLiteral("Test task"));
    ASSERT_TRUE(waitUntil(
        [&] { return openBoxTitled(i18n::localized("notification.subscription.update_failed.title")); },
        20s));
    EXPECT_TRUE(waitUntil([&] { return openBoxTitled(updating) == nullptr; }, 10s));

    // The next piece of news is shown again.
    async::runDetached(
        NotificationService::shared().notifySubscriptionUpdated("Slow", SubscriptionUpdateUse::notSelected),
        QStringLiteral("Test"), QStringLiteral("Test task"));
    EXPECT_TRUE(waitUntil(
        [&] { return openBoxTitled(i18n::localized("notification.subscription.updated.title")); }, 20s));
}

// The scheduled subscription check (one runs at every start) is no news to stop for: without a
// notification service its success goes to the log, while an update the user asked for keeps its box.
TEST_F(AppWithFakeCore, ABackgroundCheckWithoutANotificationServiceOpensNoBox) {
    makeDelegate();
    launchAndConnect();
    LogCapture log;
    async::runDetached(NotificationService::shared().notifySubscriptionCheckCompleted(1),
                       QStringLiteral("Test"), QStringLiteral("Test task"));
    async::runDetached(
        NotificationService::shared().notifySubscriptionUpdated("Asked", SubscriptionUpdateUse::notSelected),
        QStringLiteral("Test"), QStringLiteral("Test task"));
    ASSERT_TRUE(waitUntil(
        [&] { return !log.matching("Notification shown in the app: subscription.updated").isEmpty(); }, 20s));
    EXPECT_EQ(log.matching("Notification left to the log: subscription.check_completed").size(), 1);
    EXPECT_TRUE(log.matching("Notification shown in the app: subscription.check_completed").isEmpty());
    EXPECT_NE(openBoxTitled(i18n::localized("notification.subscription.updated.title")), nullptr);
}

// The no-core dialog asks for a core; starts asked for meanwhile (from the dashboard) bring it to
// the front instead of queueing copies behind it. Once a core is put in place and runs, the
// question is settled and the dialog goes.
TEST_F(AppWithFakeCore, TheNoCoreDialogClosesOnceACoreRuns) {
    QFile::remove(dataPath("core/mihomo"));
    const QString coreTitle = i18n::localized("kernel.setup.title");
    LogCapture log;
    makeDelegate();
    QSignalSpy started(delegate.get(), &AppDelegate::coreStartFinished);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return openBoxTitled(coreTitle) != nullptr; }, 20s));
    ASSERT_TRUE(started.count() == 1 || started.wait(20000));

    for (int i = 0; i < 2; ++i)
        test::runTask(delegate->controller().coreSupervisor().restartOrStartCore(), 20s);
    EXPECT_TRUE(waitUntil(
        [&] { return log.matching("Still no core: the core's dialog comes to the front").size() == 2; },
        10s));
    EXPECT_EQ(visibleBoxes(), 1);

    installCore();
    async::runDetached(delegate->controller().coreSupervisor().restartOrStartCore(), QStringLiteral("Test"),
                       QStringLiteral("Test task"));
    ASSERT_TRUE(waitUntil([&] { return delegate->facade().isConnected(); }, 60s));
    EXPECT_TRUE(waitUntil([&] { return openBoxTitled(coreTitle) == nullptr; }, 10s));
}

// With no core, the core's own box comes and the first-run guide does not follow it: the helper
// serves a core, and none has run. A quit then asks for no administrator.
TEST_F(AppWithFakeCore, NoHelperGuideFollowsTheCoreBoxWhenNoCoreHasRunAndAQuitInstallsNothing) {
    QFile::remove(dataPath("core/mihomo"));
    const QString coreTitle = i18n::localized("kernel.setup.title");
    const QString guideTitle = i18n::localized("helper.welcome.title");
    LogCapture log;
    makeDelegate();
    QSignalSpy started(delegate.get(), &AppDelegate::coreStartFinished);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return openBoxTitled(coreTitle) != nullptr; }, 20s));
    ASSERT_TRUE(started.count() == 1 || started.wait(20000));
    EXPECT_EQ(visibleBoxes(), 1);
    openBoxTitled(coreTitle)->reject();
    ASSERT_TRUE(
        waitUntil([&] { return !log.matching("Helper guide put off: no core has run").isEmpty(); }, 20s));
    QCoreApplication::processEvents();
    EXPECT_EQ(openBoxTitled(guideTitle), nullptr);
    EXPECT_EQ(visibleBoxes(), 0);

    delegate->requestTermination();
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }, 10s));
    EXPECT_EQ(scriptAdmin->calls, 0);
}

TEST_F(AppWithFakeCore, AQuitThatCannotReachTheEventLoopEndsTheProcessAfterTheLimit) {
    makeDelegate(200ms);
    launchAndConnect();
    delegate->requestTermination();
    // The main thread never returns to the loop (a call that hangs): the deadline's own thread
    // ends the process.
    std::unique_lock lock(forcedMutex);
    EXPECT_TRUE(forcedWake.wait_for(lock, 20s, [this] { return forcedExit != -1; }));
    EXPECT_EQ(forcedExit, 1);
}

TEST_F(AppWithFakeCore, AnUpdateRestartTerminatesAtOnceWithoutStoppingTheCore) {
    LogCapture log;
    makeDelegate();
    launchAndConnect();
    const qint64 pid = corePid();
    delegate->setRestartingForUpdate(true);
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::now);
    EXPECT_FALSE(delegate->isStoppingKernel());
    delegate->requestTermination();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log.matching("<INFO> [App] Terminating for update restart").size(), 2);
    EXPECT_FALSE(processGone(pid));
    EXPECT_GT(IdentitySettingsStore::shared().load().totalRunTimeSeconds, 0.0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A restart for a new language quits the usual way (the core stops, no second instance is
// started), then leaves main what to run; the next instance opens the dashboard that was open.
TEST_F(AppWithFakeCore, ARestartForTheLanguageQuitsTheUsualWayAndTheNextInstanceReopensTheDashboard) {
    LogCapture log;
    dashboardRunning = true;
    makeDelegate();
    launchAndConnect();
    const qint64 pid = corePid();
    QSignalSpy proceeding(delegate.get(), &AppDelegate::terminationProceeding);
    delegate->restartInPlace();
    EXPECT_TRUE(delegate->isStoppingKernel());
    delegate->restartInPlace(); // asked again while quitting: nothing more
    ASSERT_TRUE(proceeding.wait(15000));
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(delegate->inPlaceRestart().has_value());
    EXPECT_TRUE(delegate->inPlaceRestart()->reopenDashboard);
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 5s));
    EXPECT_EQ(log.matching("<INFO> [App] Restarting for the new language, the dashboard with it").size(), 1);
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_TRUE(exitStatuses.isEmpty());

    // The instance run next finds the marker, drops it at once and opens the dashboard.
    delegate.reset();
    const QString dashboard = tmp.filePath("bin/TarnwickDashboard");
    TempDir::writeFile(dashboard, "#!/bin/sh\n");
    QFile::setPermissions(dashboard, QFile::permissions(dashboard) | QFileDevice::ExeOwner);
    setEnv(kReopenDashboardVariable, "1");
    makeDelegate();
    EXPECT_FALSE(qEnvironmentVariableIsSet(kReopenDashboardVariable));
    EXPECT_FALSE(delegate->inPlaceRestart().has_value());
    launchAndConnect();
    ASSERT_EQ(dashboardStarts.size(), 1);
    EXPECT_TRUE(dashboardStarts[0].startsWith(dashboard + " --lang "));
    EXPECT_EQ(log.matching("<INFO> [App] Opening the dashboard again after the restart").size(), 1);
}

TEST_F(AppWithFakeCore, AnswersTheDashboardsRequestsAndStartsItNextToItself) {
    LogCapture log;
    makeDelegate();
    launchAndConnect();
    // The web dashboard files are not installed here; the polling runs from the launch on.
    EXPECT_EQ(log.matching("<INFO> [App] Bundled UI not found").size(), 1);
    EXPECT_TRUE(delegate->isStatusPollingActive());

    // The test as the dashboard, on the shared session bus: other test programs' lists are told
    // apart by this app's launch time.
    bus::DistributedNotifications dashboard;
    if (!dashboard.isConnected())
        GTEST_SKIP() << "no session bus";
    const double launchTime = double(delegate->launchTime()->toMSecsSinceEpoch()) / 1000.0;
    std::optional<QVariantMap> list;
    QObject::connect(&dashboard, &bus::DistributedNotifications::received,
                     [&](const QString& name, const std::optional<QVariantMap>& info) {
                         if (name == "com.tarnwick.app.configsDidUpdate" && info &&
                             info->value("appLaunchTime").toDouble() == launchTime)
                             list = info;
                     });
    ASSERT_TRUE(dashboard.post("com.tarnwick.dashboard.requestConfigs"));
    ASSERT_TRUE(waitUntil([&] { return list.has_value(); }, 20s));
    EXPECT_EQ(list->value("selectedConfig").toString(), "default.yaml");
    ASSERT_EQ(list->value("configs").toList().size(), 1);
    EXPECT_EQ(list->value("configs").toList().first().toMap().value("fileName").toString(), "default.yaml");

    // Missing program: only the log line. Installed: started in the language the tray app shows,
    // also when it follows the system's.
    delegate->openNativeDashboard();
    EXPECT_TRUE(dashboardStarts.isEmpty());
    EXPECT_EQ(
        log.matching("<WARN> [UI] Dashboard not found at: " + tmp.filePath("bin/TarnwickDashboard")).size(),
        1);
    TempDir::writeFile(tmp.filePath("bin/TarnwickDashboard"), "#!/bin/sh\n");
    QFile::setPermissions(tmp.filePath("bin/TarnwickDashboard"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    delegate->openNativeDashboard();
    EXPECT_EQ(dashboardStarts,
              QStringList{tmp.filePath("bin/TarnwickDashboard") + " --lang " + i18n::currentLanguage()});

    // A quit cancels the polling.
    delegate->requestTermination();
    EXPECT_FALSE(delegate->isStatusPollingActive());
}

TEST_F(AppWithFakeCore, OneSettingsWindowFromTheMenuAndTheDashboard) {
    int made = 0;
    settingsWindowFactory = [&made] {
        ++made;
        return new QWidget;
    };
    makeDelegate();
    launchAndConnect();
    shell::MenuActions& actions = delegate->trayShell()->builder().actions();
    actions.perform(shell::MenuAction::openControlCenter);
    ASSERT_NE(delegate->settingsWindows().window(), nullptr);
    QWidget* window = delegate->settingsWindows().window();
    EXPECT_TRUE(window->isVisible());
    // The dashboard's settings entry brings the same window to the front.
    delegate->dashboardCommands()->handle(bridge::OpenSettings{});
    EXPECT_EQ(made, 1);
    EXPECT_EQ(delegate->settingsWindows().window(), window);

    // The window reports its closing: the next opening makes a new one.
    QPointer<QWidget> closed(window);
    delegate->services().bus.post("controlCenterWindowDidClose");
    EXPECT_EQ(delegate->settingsWindows().window(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return closed.isNull(); }, 5s));
    actions.perform(shell::MenuAction::openControlCenter);
    EXPECT_EQ(made, 2);
}

// The copied command points at the port of the configuration the core runs, not at a runtime
// configuration written since (a switch still being tested, a minimal start, an edit).
TEST_F(AppWithFakeCore, TheCopiedProxyCommandNamesThePortTheCoreListensOn) {
    int listening = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        listening = probe.serverPort();
    }
    QByteArray profile = kProfile;
    profile.replace("mixed-port: 0\n", "mixed-port: " + QByteArray::number(listening) + "\n");
    TempDir::writeFile(tmp.filePath("resources/default.yaml"), profile);
    makeDelegate();
    launchAndConnect();
    const int running = delegate->controller().proxyPort();
    ASSERT_EQ(running, listening);
    const int other = running == 17999 ? 17998 : 17999;
    QByteArray runtime = TempDir::readFile(dataPath("work/config.yaml"));
    const QByteArray portLine = "mixed-port: " + QByteArray::number(running) + "\n";
    ASSERT_TRUE(runtime.contains(portLine)) << runtime.toStdString();
    runtime.replace(portLine, "mixed-port: " + QByteArray::number(other) + "\n");
    TempDir::writeFile(dataPath("work/config.yaml"), runtime);
    ASSERT_EQ(profiles::DataFolder().runtimeMixedPort(), other);

    delegate->trayShell()->builder().actions().perform(shell::MenuAction::copyProxyCommand);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shell::proxyExportCommand("127.0.0.1", running));
    delegate->requestTermination();
}

// The web dashboard from the menu of the running app: the secret is on no command line and in no
// environment of what it starts (a recording xdg-open first on PATH, failing as one does without
// a browser), and the failure is said in an alert that leaves the secret out.
TEST_F(AppWithFakeCore, TheWebDashboardPutsTheSecretOnNoCommandLineAndAFailureSaysSoWithoutIt) {
    const QString record = tmp.filePath("xdg-open");
    TempDir::writeFile(tmp.filePath("bin/xdg-open"),
                       "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + QFile::encodeName(record) +
                           ".args'\nenv > '" + QFile::encodeName(record) +
                           ".env'\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    QFile::setPermissions(tmp.filePath("bin/xdg-open"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setEnv("PATH", tmp.filePath("bin") + ":" + qEnvironmentVariable("PATH"));
    makeDelegate();
    launchAndConnect();
    const QString secret = profiles::RuntimeSecret::shared().valueOrEmpty();
    ASSERT_GE(secret.size(), 12);

    // No web dashboard in the core's folder yet: the item is off and says why.
    const auto dashboardItem = [this]() -> std::optional<shell::MenuItem> {
        // The built menu held here: the loop reads its items, which go with it.
        const auto menu = delegate->trayShell()->builder().buildMenu();
        for (const shell::MenuItem& item : menu->items()) {
            if (item.id == "dashboard")
                return item;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(dashboardItem());
    EXPECT_FALSE(dashboardItem()->enabled);
    EXPECT_TRUE(dashboardItem()->toolTip.contains(dataPath("work/ui/zashboard")))
        << dashboardItem()->toolTip.toStdString();
    TempDir::writeFile(dataPath("work/ui/zashboard/index.html"), "<html></html>");
    EXPECT_TRUE(dashboardItem()->enabled);

    delegate->trayShell()->builder().actions().perform(shell::MenuAction::openDashboard);
    const QString title = i18n::localized("web_dashboard.failed.title");
    // The helper guide of a first launch may come first: it is put off.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* other = qobject_cast<QMessageBox*>(widget);
                if (other && other->isVisible() && other->windowTitle() != title)
                    other->reject();
            }
            return openBoxTitled(title) != nullptr;
        },
        20s));
    auto* box = qobject_cast<QMessageBox*>(openBoxTitled(title));
    ASSERT_NE(box, nullptr);
    const QString shown = "http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090";
    EXPECT_TRUE(box->informativeText().contains(shown)) << box->informativeText().toStdString();
    EXPECT_FALSE(box->informativeText().contains(secret));
    const QByteArray arguments = TempDir::readFile(record + ".args");
    ASSERT_TRUE(arguments.startsWith("file://")) << arguments.toStdString();
    EXPECT_FALSE(arguments.contains(secret.toUtf8()));
    const QByteArray environment = TempDir::readFile(record + ".env");
    ASSERT_FALSE(environment.isEmpty());
    EXPECT_FALSE(environment.contains(secret.toUtf8()));

    QAbstractButton* copy = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == i18n::localized("web_dashboard.copy_address"))
            copy = button;
    }
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == shown; }, 5s));
    delegate->requestTermination();
}

// Another user's /tmp/tarnwick-<uid> (or a file there) once aborted the app at start. Now the
// runtime folder falls back to the user's cache folder; only when that fails too does the start
// fail, with the reason logged and shown and a normal exit status.
TEST_F(AppWithFakeCore, ARuntimeFolderThatCannotBeUsedFallsBackAndOnlyAFailedFallbackStopsTheStart) {
    LogCapture log;
    setEnv("XDG_CACHE_HOME", tmp.filePath("cache"));
    TempDir::writeFile(paths::runtimeDirectory() + "-taken", "x");
    setEnv("TARNWICK_RUNTIME_DIR", paths::runtimeDirectory() + "-taken");

    makeDelegate();
    launchAndConnect();
    EXPECT_EQ(paths::pidFilePath(), tmp.filePath("cache/tarnwick/run/tarnwick.pid"));
    EXPECT_EQ(log.matching("<WARN> [App] Runtime folder ").size(), 1);
    delegate.reset();

    // The fallback cannot be made either.
    ASSERT_TRUE(QDir(tmp.filePath("cache/tarnwick")).removeRecursively());
    TempDir::writeFile(tmp.filePath("cache/tarnwick"), "x");
    QStringList shown;
    int status = -1;
    try {
        makeDelegate();
        ADD_FAILURE() << "the start went on without a runtime folder";
    } catch (const std::exception& error) {
        status = AppDelegate::reportStartFailure(error, [&](const QString& text) { shown.append(text); });
    }
    EXPECT_EQ(status, 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("No usable runtime folder")) << shown[0].toStdString();
    EXPECT_EQ(log.matching("<ERROR> [App] Cannot start: No usable runtime folder").size(), 1);
}

struct RelaunchCase {
    friend void PrintTo(const RelaunchCase& c, std::ostream* os) { *os << c.name; }

    const char* name;
    bool launchSucceeds;
    QList<int> exitStatuses;
    int claimed;
    const char* logLine;
};

class Relaunch : public AppWithFakeCore, public ::testing::WithParamInterface<RelaunchCase> {};

TEST_P(Relaunch, StartsTheNewInstanceThenLeavesWithoutTheQuitPath) {
    const RelaunchCase& c = GetParam();
    LogCapture log;
    launchSucceeds = c.launchSucceeds;
    makeDelegate();
    delegate->restartApp();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(launched.size(), 1);
    EXPECT_TRUE(launched.value(0).startsWith(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(claimed, c.claimed);
    EXPECT_EQ(exitStatuses, c.exitStatuses);
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(delegate->isStoppingKernel());
    EXPECT_EQ(log.matching("<INFO> [App] App restarting").size(), 1);
    EXPECT_EQ(log.matching(c.logLine).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Relaunch,
    ::testing::Values(RelaunchCase{"Started", true, {0}, 0, "App restarting"},
                      RelaunchCase{"LaunchFails", false, {}, 1, "<ERROR> [App] Failed to restart: "}),
    [](const ::testing::TestParamInfo<RelaunchCase>& test) { return std::string(test.param.name); });

// What the session manager's last word and any quit() ask for is the app's own quit: the event
// loop ends once the core is stopped, not at once with the core left running.
TEST_F(AppWithFakeCore, ARequestToEndTheEventLoopIsTheQuit) {
    LogCapture log;
    makeDelegate(AppDelegate::kQuitTimeLimit, true);
    QuitSignals quitSignals;
    delegate->followQuitRequests(quitSignals);
    launchAndConnect();
    const qint64 pid = corePid();
    ASSERT_GT(pid, 1);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failSafe.start(AppDelegate::kQuitTimeLimit + 10s);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(log.matching("<INFO> [App] Quit requested by the system").size(), 1);
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 5s));
}

// When the process ends without another turn of the event loop (Qt ends it on a lost display),
// the core is stopped before the quit at once returns.
TEST_F(AppWithFakeCore, TheQuitAtOnceStopsTheCoreBeforeItReturns) {
    LogCapture log;
    makeDelegate();
    launchAndConnect();
    const qint64 pid = corePid();
    ASSERT_GT(pid, 1);
    delegate->quitAtOnce(QStringLiteral("the display is gone"));
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(QFileInfo::exists(paths::pidFilePath()));
    EXPECT_EQ(log.matching("<WARN> [App] Quitting at once (the display is gone)").size(), 1);
}

// What the start doors are: the menu's Start and Restart, the dashboard's Restart (also its
// banner's Start), and the Start of the box that says the core stopped.
enum class StartDoor { menuStart, menuRestart, dashboardRestart, coreStoppedBox };

class SavedWhileStopped : public AppWithFakeCore, public ::testing::WithParamInterface<StartDoor> {};

// The dashboard saves an advanced setting while no core runs and asks for a reload that finds no
// core: the next start, from any door, runs the setting.
TEST_P(SavedWhileStopped, TheNextStartRunsWhatTheDashboardSaved) {
    LogCapture log;
    // The app's store is the process's one: what an earlier case saved goes first.
    QFile::remove(AdvanceSettingsStore::shared().filePath());
    AdvanceSettingsStore::shared().setCache(std::nullopt);
    makeDelegate();
    launchAndConnect();
    const qint64 first = corePid();
    ASSERT_GT(first, 1);
    EXPECT_FALSE(TempDir::readFile(dataPath("work/config.yaml")).contains("tester:set-while-stopped"));
    shell::MenuActions& actions = delegate->trayShell()->builder().actions();
    const QString stoppedTitle = i18n::localized("kernel.crashed.title");
    if (GetParam() == StartDoor::coreStoppedBox) {
        ::kill(static_cast<pid_t>(first), SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return openBoxTitled(stoppedTitle) != nullptr; }, 20s));
    } else {
        actions.perform(shell::MenuAction::stopKernel);
    }
    ASSERT_TRUE(waitUntil([&] { return processGone(first) && !delegate->facade().isConnected(); }, 20s));

    // As the dashboard does it: its own store over the shared file, then the reload request.
    AdvanceSettingsStore dashboard(QFileInfo(AdvanceSettingsStore::shared().filePath()).absolutePath(),
                                   nullptr);
    AdvanceSettings settings = dashboard.load();
    settings.authentication = "tester:set-while-stopped";
    settings.ipv6 = true;
    ASSERT_TRUE(dashboard.save(settings));
    delegate->dashboardCommands()->handle(bridge::HotReloadConfig{});
    ASSERT_TRUE(waitUntil(
        [&] { return !log.matching("hotReloadConfig failed: Kernel not connected").isEmpty(); }, 20s));

    switch (GetParam()) {
    case StartDoor::menuStart:
        actions.perform(shell::MenuAction::startKernel);
        break;
    case StartDoor::menuRestart:
        actions.perform(shell::MenuAction::restartKernel);
        break;
    case StartDoor::dashboardRestart:
        delegate->dashboardCommands()->handle(bridge::RestartCore{});
        break;
    case StartDoor::coreStoppedBox: {
        auto* box = qobject_cast<QMessageBox*>(openBoxTitled(stoppedTitle));
        ASSERT_NE(box, nullptr);
        QAbstractButton* start = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == i18n::localized("kernel.crashed.start"))
                start = button;
        }
        ASSERT_NE(start, nullptr);
        start->click();
        break;
    }
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            const qint64 pid = corePid();
            return pid > 1 && pid != first && delegate->facade().isConnected();
        },
        30s));
    const QByteArray runtime = TempDir::readFile(dataPath("work/config.yaml"));
    EXPECT_TRUE(runtime.contains("tester:set-while-stopped")) << runtime.toStdString();
    EXPECT_TRUE(runtime.contains("ipv6: true")) << runtime.toStdString();
}

// A subscription the dashboard adds is downloaded, selected and run: the core is replaced by one
// on the new profile, and the switch is announced once that core answers. A successful restart
// writes nothing after the validation's line, so the announcement is what says it is done.
TEST_F(AppWithFakeCore, ASubscriptionAddedFromTheDashboardIsSwitchedToAndRunByARestartedCore) {
    test::LocalHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setAnswer("/sub", test::LocalHttpServer::Answer{200,
                                                           {},
                                                           "mixed-port: 0\n"
                                                           "mode: rule\n"
                                                           "proxies:\n"
                                                           "  - {name: sg-01, type: socks5, server: 1.2.3.6, "
                                                           "port: 1080}\n"
                                                           "proxy-groups:\n"
                                                           "  - {name: Subscribed, type: select, proxies: "
                                                           "[sg-01, DIRECT]}\n"
                                                           "rules:\n"
                                                           "  - MATCH,Subscribed\n"});
    LogCapture log;
    makeDelegate();
    launchAndConnect();
    const qint64 first = corePid();
    ASSERT_GT(first, 1);
    notices.posted.clear();

    // Handed over as the bus delivers it: a post on the shared test bus would reach other tests' apps.
    delegate->dashboardCommands()->handle(bridge::AddSubscription{server.url("/sub"), "Subscribed"});
    ASSERT_TRUE(waitUntil([&] { return !notices.posted.isEmpty(); }, 120s))
        << log.matching("[Kernel]").join('\n').toStdString();
    EXPECT_EQ(notices.posted, QStringList{"switched: Subscribed"});
    EXPECT_TRUE(delegate->facade().isConnected());
    const qint64 second = corePid();
    EXPECT_GT(second, 1);
    EXPECT_NE(second, first);
    EXPECT_TRUE(waitUntil([&] { return processGone(first); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return menuGroups() == QStringList({"Subscribed"}); }, 30s))
        << menuGroups().join(',').toStdString();
    EXPECT_TRUE(log.matching("Kernel restart failed").isEmpty());
    EXPECT_TRUE(log.matching("Config switch failed").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Doors, SavedWhileStopped,
                         ::testing::Values(StartDoor::menuStart, StartDoor::menuRestart,
                                           StartDoor::dashboardRestart, StartDoor::coreStoppedBox),
                         [](const ::testing::TestParamInfo<StartDoor>& test) {
                             switch (test.param) {
                             case StartDoor::menuStart:
                                 return std::string("MenuStart");
                             case StartDoor::menuRestart:
                                 return std::string("MenuRestart");
                             case StartDoor::dashboardRestart:
                                 return std::string("DashboardRestart");
                             default:
                                 return std::string("CoreStoppedBox");
                             }
                         });

} // namespace
} // namespace tarnwick::app
