// The controller with its operations end to end: fakecore installed as the user's core, a fake
// helper on a test socket that can start and stop the core, and a fake gsettings as the
// desktop's proxy tool.
#include "common/i18n/Localization.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/controller/QuitSteps.h"
#include "menubar/controller/operations/ObserverSystemEvents.h"
#include "menubar/core/CoreProcessProbe.h"
#include "menubar/desktop/NetworkChangeObserver.h"
#include "menubar/desktop/SleepWakeObserver.h"
#include "menubar/profiles/ConfigValidator.h"
#include "menubar/profiles/ProfileError.h"
#include "platform/network/NetworkPathSource.h"
#include "platform/sleep/SleepWakeSource.h"
#include "platform/sysproxy/GnomeProxyBackend.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/menubar/controller/operations/OperationFakes.h"
#include "tests/menubar/core/FakeHelperServer.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::controller;
using namespace std::chrono_literals;
using tarnwick::test::ControllerHarness;
using tarnwick::test::FakeGsettings;
using tarnwick::test::FakeHelperServer;
using tarnwick::test::LocalHttpServer;
using tarnwick::test::LogCapture;
using tarnwick::test::OwnBusPosts;
using tarnwick::test::RecordingOperationNotices;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;
using tarnwick::test::waitUntil;

namespace {

constexpr auto kLimit = 60s;

QByteArray profileText(int mixedPort) {
    return "mixed-port: " + QByteArray::number(mixedPort) +
           "\n"
           "proxies:\n"
           "  - {name: n1, type: ss, server: 1.2.3.4, port: 443}\n"
           "proxy-groups:\n"
           "  - {name: A, type: select, proxies: [n1]}\n"
           "rules:\n"
           "  - MATCH,A\n";
}

// A port nobody listens on right now.
int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool processGone(qint64 pid) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return !cmdline.open(QIODevice::ReadOnly) || cmdline.readAll().isEmpty();
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name) {
        qputenv(name, value);
    }
    ~ScopedEnv() { qunsetenv(name_); }

private:
    const char* name_;
};

// The privileged helper as the tray app sees it: it answers every command, and starts and stops
// the core itself when asked (as the user, like the real helper).
class CoreStartingHelper {
public:
    // Like the real helper, it changes the user's desktop proxy settings: here those of `desktop`.
    CoreStartingHelper(const QString& folder, FakeGsettings& desktop)
        : desktop_(desktop)
        , server_((QDir().mkpath(folder), folder + "/helper.sock")) {
        TempDir::writeFile(folder + "/com.tarnwick.helper", "#!/bin/sh\n");
        server_.setReply([this](const QJsonObject& request) { return reply(request); });
    }
    ~CoreStartingHelper() {
        std::lock_guard lock(mutex_);
        for (qint64 pid : started_)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // Requests of one command, or all of them.
    QList<QJsonObject> requests(const QString& command = {}) const {
        QList<QJsonObject> out;
        for (const QJsonObject& r : server_.requestObjects()) {
            if (command.isEmpty() || r.value("command").toString() == command)
                out.append(r);
        }
        return out;
    }
    QStringList commands() const {
        QStringList out;
        for (const QJsonObject& r : server_.requestObjects())
            out.append(r.value("command").toString());
        return out;
    }
    void answerProxyWithoutMessage() {
        std::lock_guard lock(mutex_);
        proxyWithoutMessage_ = true;
    }

private:
    QByteArray reply(const QJsonObject& request) {
        const QString command = request.value("command").toString();
        QJsonObject out{{"success", true}};
        if (command == "getVersion") {
            out.insert("version", "1.2.8");
        } else if (command == "setSystemProxy") {
            const bool enabled = request.value("enabled").toBool();
            if (enabled) {
                desktop_.setValue("org.gnome.system.proxy.http", "host",
                                  "'" + request.value("server").toString() + "'");
                desktop_.setValue("org.gnome.system.proxy.http", "port",
                                  QString::number(request.value("port").toInt()));
            }
            desktop_.setValue("org.gnome.system.proxy", "mode", enabled ? "'manual'" : "'none'");
            std::lock_guard lock(mutex_);
            if (!proxyWithoutMessage_)
                out.insert("message", enabled ? "Proxy enabled" : "Proxy disabled");
        } else if (command == "setSystemDNS") {
            out.insert("message", request.value("enabled").toBool()
                                      ? "DNS hijacked to 223.6.6.6, 1 services updated"
                                      : "DNS restored, 1 services updated");
        } else if (command == "flushDNSCache") {
            out.insert("message", "DNS cache flushed");
        } else if (command == "startKernel") {
            QProcess process;
            process.setProgram(request.value("executablePath").toString());
            process.setArguments(request.value("arguments").toVariant().toStringList());
            process.setWorkingDirectory(request.value("workDirectory").toString());
            process.setStandardOutputFile(request.value("logFile").toString(), QIODevice::Append);
            process.setStandardErrorFile(request.value("logFile").toString(), QIODevice::Append);
            qint64 pid = 0;
            if (!process.startDetached(&pid))
                return R"({"success":false,"error":"Failed to start: cannot run"})";
            {
                std::lock_guard lock(mutex_);
                started_.append(pid);
            }
            out.insert("message", "Kernel started");
            out.insert("pid", pid);
        } else if (command == "stopKernel") {
            const qint64 pid = request.value("pid").toInteger();
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            for (int i = 0; i < 100 && !processGone(pid); ++i)
                std::this_thread::sleep_for(50ms); // the helper's own wait for the process to end
            out.insert("message", "Kernel stopped");
        }
        return QJsonDocument(out).toJson(QJsonDocument::Compact);
    }

    FakeGsettings& desktop_;
    FakeHelperServer server_;
    mutable std::mutex mutex_;
    QList<qint64> started_;
    bool proxyWithoutMessage_ = false;
};

class ManualSleepWake final : public platform::SleepWakeSource {
public:
    void start() override {}
};

class ManualPath final : public platform::NetworkPathSource {
public:
    void start() override {}
    void report(platform::PathStatus status) {
        platform::NetworkPath path;
        path.status = status;
        if (status == platform::PathStatus::satisfied)
            path.availableInterfaces = {{"eth0", platform::InterfaceType::wiredEthernet}};
        Q_EMIT pathUpdated(path);
    }
};

class OperationsWithCore : public ::testing::Test {
protected:
    explicit OperationsWithCore(async::Clock* clock = nullptr)
        : h(clock)
        , requestLog("FAKECORE_REQUEST_LOG", h.temp().filePath("requests.jsonl").toUtf8()) {
        h.installFakeCore();
    }

    ~OperationsWithCore() override { release(); }

    // Stops whatever core the test left running and ends the controller, while everything they
    // use (the clock of a derived fixture among them) still exists.
    void release() {
        if (controller && controller->coreSupervisor().coreManager() &&
            controller->coreSupervisor().coreManager()->isRunning())
            runTask(controller->coreSupervisor().coreManager()->stop(QStringLiteral("test end")), kLimit);
        controller.reset();
    }

    void withHelper() {
        helper = std::make_unique<CoreStartingHelper>(h.temp().filePath("helper"), gsettings);
    }

    void makeController() {
        ControllerServices services = h.services();
        services.proxyBackend = &proxyBackend;
        services.operationNotices = &notices;
        services.savedDnsPath = h.temp().filePath("state/saved_dns.json");
        services.validateConfig = [this](QString path) { return validator.validate(path); };
        services.systemEvents = systemEvents;
        controller = std::make_unique<ClashController>(services);
        runTask(controller->refreshHelperStatus(), kLimit);
    }

    void selectProfile(const QString& name, const QByteArray& text) {
        h.writeProfile(name, text);
        h.storeSelection(name);
    }

    // A stored subscription "Work" at `url`, selected, its profile on port 0; not due for an update.
    profiles::SubscriptionInfo selectSubscription(const QString& url) {
        profiles::SubscriptionInfo info;
        info.id = QUuid::createUuid();
        info.name = "Work";
        info.url = url;
        info.updateInterval = 3600;
        info.lastUpdated = QDateTime::currentDateTimeUtc(); // the check at construction leaves it
        info.profileFileName = profiles::SubscriptionInfo::profileFileNameFor(info.id);
        h.subscriptionStore.subscriptions().append(info);
        h.subscriptionStore.saveSubscriptions();
        selectProfile(info.profileFileName, profileText(0));
        return info;
    }

    void startCore() {
        runTask(controller->coreSupervisor().startCore(), kLimit);
        ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    }

    qint64 corePid() const {
        const auto pid = controller->coreSupervisor().coreManager()->readPID();
        return pid ? *pid : 0;
    }

    QByteArray runtimeConfig() const { return TempDir::readFile(h.folder.runtimeConfigPath()); }
    QByteArray settingsFile() const { return TempDir::readFile(h.appSettings.filePath()); }

    // The core's requests after its start, as "METHOD target".
    QStringList coreRequests() {
        QStringList out;
        for (const QByteArray& line : TempDir::readFile(h.temp().filePath("requests.jsonl")).split('\n')) {
            const QJsonObject r = QJsonDocument::fromJson(line).object();
            if (!r.isEmpty())
                out.append(r.value("method").toString() + " " + r.value("target").toString());
        }
        return out;
    }

    ControllerHarness h;
    ScopedEnv requestLog;
    FakeGsettings gsettings{h.temp().filePath("tools")};
    platform::GnomeProxyBackend proxyBackend{gsettings.path()};
    RecordingOperationNotices notices;
    profiles::ConfigValidator validator{h.folder, h.resources};
    SystemEventObservers* systemEvents = nullptr;
    std::unique_ptr<CoreStartingHelper> helper;
    std::unique_ptr<ClashController> controller;
    OwnBusPosts posts;
    LogCapture log;
};

// --- switching and hot reload ---

TEST_F(OperationsWithCore, SwitchingWithTheCoreRunningValidatesAndRestartsItWithTheNewProfile) {
    selectProfile("a.yaml", profileText(0));
    h.writeProfile("b.yaml", profileText(0) + "mode: global\n");
    makeController();
    startCore();
    const qint64 before = corePid();

    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("b.yaml"), kLimit);

    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "b.yaml");
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_NE(corePid(), before);
    EXPECT_TRUE(processGone(before));
    EXPECT_TRUE(runtimeConfig().contains("mode: global"));
    EXPECT_TRUE(waitUntil([&] { return posts.count("com.tarnwick.kernel.willStop") == 1; }));
    EXPECT_EQ(notices.posted, QStringList({"switched: b"}));
    EXPECT_EQ(h.configurationStore.load()->selectedConfigName, "b.yaml");
}

// An import the core refuses is not taken in: nothing copied or selected, the user told which
// file and why, and the profile in use keeps running.
TEST_F(OperationsWithCore, AnImportTheCoreRefusesIsNotTakenAndTheOldProfileRuns) {
    selectProfile("a.yaml", profileText(0));
    makeController();
    startCore();
    const qint64 before = corePid();
    const QString source = h.temp().filePath("downloads/broken.yaml");
    TempDir::writeFile(source, "proxies:\n  - {name: x}\n");

    EXPECT_FALSE(
        runTask(controller->operations().profileOperations.importConfig(source, std::nullopt), kLimit));

    EXPECT_FALSE(QFileInfo::exists(h.folder.profilePath("broken.yaml")));
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "a.yaml");
    EXPECT_EQ(h.configurationStore.load()->selectedConfigName, "a.yaml");
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts.first().title, i18n::localized("config.error.title"));
    EXPECT_EQ(h.shell.alerts.first().informativeText,
              i18n::localized("config.error.profile")
                  .arg("broken", source,
                       i18n::localized("config.import.refused").arg("broken.yaml", "proxy 0: missing type")));
    EXPECT_TRUE(log.contains("<ERROR> [Config] Import refused: broken.yaml: proxy 0: missing type"));
    EXPECT_EQ(corePid(), before);
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
}

TEST_F(OperationsWithCore, AProfileTheCoreRejectsKeepsTheOldOneWithTheErrorAlert) {
    selectProfile("a.yaml", profileText(0));
    h.writeProfile("bad.yaml", "proxies:\n  - {name: x}\n");
    makeController();
    startCore();
    const qint64 before = corePid();

    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("bad.yaml"), kLimit);

    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "a.yaml");
    EXPECT_EQ(h.configurationStore.load()->selectedConfigName, "a.yaml");
    EXPECT_EQ(controller->profileSync().pendingSwitchConfigName(), "bad.yaml");
    ASSERT_EQ(h.shell.alerts.size(), 1);
    // The box names the refused profile and its file.
    EXPECT_EQ(
        h.shell.alerts.first(),
        configErrorAlert("proxy 0: missing type", RefusedProfile{"bad", h.folder.profilePath("bad.yaml")}));
    EXPECT_TRUE(h.shell.alerts.first().informativeText.contains(h.folder.profilePath("bad.yaml")));
    EXPECT_EQ(h.shell.alerts.first().title, i18n::localized("config.error.title"));
    EXPECT_TRUE(
        log.contains("<ERROR> [Config] Config switch validation failed: proxy 0: missing type (bad.yaml)"));
    // The running core keeps the old profile.
    EXPECT_EQ(corePid(), before);
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_TRUE(runtimeConfig().contains("name: n1"));
    EXPECT_EQ(posts.count("com.tarnwick.kernel.willStop"), 0);
    EXPECT_TRUE(notices.posted.isEmpty());
    EXPECT_EQ(h.watcher.currentPath(), h.folder.profilePath("bad.yaml"));
}

// "Edit Profile" with nothing to open the file: the box stays and says where the file is. A core
// that then runs another profile settles the box.
TEST_F(OperationsWithCore, AProfileErrorSaysWhenNothingOpensItAndClosesWhenAnotherProfileRuns) {
    selectProfile("a.yaml", profileText(0));
    h.writeProfile("bad.yaml", "proxies:\n  - {name: x}\n");
    h.writeProfile("b.yaml", profileText(0));
    makeController();
    startCore();
    const QString notOpened =
        i18n::localized("config.error.not_opened").arg(h.folder.profilePath("bad.yaml"));
    h.shell.opens = false;
    h.shell.answers = {0};
    h.shell.keepOpen = [&](const AlertContent& alert) { return alert.informativeText.endsWith(notOpened); };

    QCoro::Task<void> refused = controller->operations().profileSwitcher.switchConfigAndFinish("bad.yaml");
    ASSERT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 1; }, kLimit));
    ASSERT_EQ(h.shell.alerts.size(), 2);
    EXPECT_EQ(h.shell.alerts[1].title, i18n::localized("config.error.title"));
    EXPECT_TRUE(h.shell.alerts[1].informativeText.startsWith(h.shell.alerts[0].informativeText));
    EXPECT_EQ(h.shell.openedFiles, QStringList({h.folder.profilePath("bad.yaml")}));

    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("b.yaml"), kLimit);
    ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 0; }, kLimit));
    EXPECT_TRUE(h.shell.withdrawnKeys.contains(kConfigErrorAlertKey));
    runTask(std::move(refused), kLimit);
    EXPECT_EQ(h.shell.alerts.size(), 2);
}

TEST_F(OperationsWithCore, SwitchingWithTheCoreStoppedStartsIt) {
    selectProfile("a.yaml", profileText(0));
    h.writeProfile("b.yaml", profileText(0));
    makeController();
    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("b.yaml"), kLimit);
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_EQ(notices.posted, QStringList({"switched: b"}));
    // The post travels over the session bus: it arrives some turns after the switch.
    EXPECT_TRUE(waitUntil([&] { return posts.count("com.tarnwick.kernel.didStart") == 1; }));
    EXPECT_EQ(posts.count("com.tarnwick.kernel.didStart"), 1);
}

// A switch right after the start, while the first refreshes run, and then the user's stop: the
// tray's own reads of the core end before it goes, so none of them fails on a core going away.
TEST_F(OperationsWithCore, AnOrderlySwitchAndStopLeaveNoFailedReads) {
    selectProfile("a.yaml", profileText(0));
    h.writeProfile("b.yaml", profileText(0));
    makeController();
    startCore();

    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("b.yaml"), kLimit);
    ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    runTask(controller->coreSupervisor().stopCore(), kLimit);
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    // What was under way when the stop came has ended by now: the groups shown are the new core's.
    ASSERT_TRUE(waitUntil([&] { return !controller->state().proxies().proxyGroups.isEmpty(); }, kLimit));

    EXPECT_TRUE(log.matching("<WARN> [API]").isEmpty())
        << log.matching("<WARN> [API]").join("\n").toStdString();
    EXPECT_TRUE(log.matching("Load proxy groups failed").isEmpty());
}

// --- a quit during a switch ---

// How far a switch to a profile on another port has come when the quit begins.
enum class SwitchStage { selected, oldCoreStopping, newCoreLaunched, newCoreConnected };

struct QuitDuringSwitchCase {
    const char* name;
    SwitchStage stage;
};

void PrintTo(const QuitDuringSwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class QuitDuringSwitch : public OperationsWithCore,
                         public ::testing::WithParamInterface<QuitDuringSwitchCase> {
protected:
    bool reached(SwitchStage stage, qint64 oldCore) const {
        switch (stage) {
        case SwitchStage::selected:
            return true;
        case SwitchStage::oldCoreStopping:
            return controller->state().core().connectionStatus == api::ConnectionStatus::connecting();
        case SwitchStage::newCoreLaunched:
            return log.matching("Starting kernel: ").size() >= 2;
        case SwitchStage::newCoreConnected:
            return isConnected(controller->state().core().connectionStatus) && corePid() != oldCore;
        }
        return false;
    }

    static bool listening(int port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return socket.waitForConnected(2000);
    }
};

// The quit, whenever it comes during the switch, ends with no core and with the proxy this app
// set switched off: the switch it interrupts neither launches nor re-points anything after it.
TEST_P(QuitDuringSwitch, LeavesNoCoreAndTheSystemProxyOff) {
    const int oldPort = freePort();
    int newPort = freePort();
    while (newPort == oldPort)
        newPort = freePort();
    selectProfile("a.yaml", profileText(oldPort));
    h.writeProfile("b.yaml", profileText(newPort));
    makeController();
    startCore();
    runTask(controller->operations().systemProxy.applySystemProxy(true), kLimit);
    ASSERT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'manual'");
    ASSERT_EQ(gsettings.value("org.gnome.system.proxy.http", "port"), QString::number(oldPort));
    const qint64 oldCore = corePid();

    QCoro::Task<void> switching = controller->operations().profileSwitcher.switchConfigAndFinish("b.yaml");
    ASSERT_TRUE(waitUntil([&] { return reached(GetParam().stage, oldCore); }, kLimit));

    // What the app's quit runs: the core stopped and the network restored side by side.
    h.shell.quitting = true;
    QCoro::Task<void> stop = controller->coreSupervisor().stopCore();
    QCoro::Task<void> restore = controller->operations().systemProxy.restoreSystemNetworkSettings();
    runTask(std::move(stop), kLimit);
    runTask(std::move(restore), kLimit);
    runTask(std::move(switching), kLimit);

    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_TRUE(log.matching("not Tarnwick's").isEmpty());
    EXPECT_FALSE(controller->coreSupervisor().isCoreRunning());
    EXPECT_TRUE(processGone(oldCore));
    EXPECT_FALSE(listening(newPort));
    EXPECT_FALSE(listening(oldPort));
    // Nothing told after the quit began: the user asked to quit, not to switch.
    EXPECT_TRUE(notices.posted.filter("send: ").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, QuitDuringSwitch,
    ::testing::Values(QuitDuringSwitchCase{"Selected", SwitchStage::selected},
                      QuitDuringSwitchCase{"OldCoreStopping", SwitchStage::oldCoreStopping},
                      QuitDuringSwitchCase{"NewCoreLaunched", SwitchStage::newCoreLaunched},
                      QuitDuringSwitchCase{"NewCoreConnected", SwitchStage::newCoreConnected}),
    [](const auto& param) { return std::string(param.param.name); });

// --- the quit's steps under either driver ---

// The quit awaits its steps; the quit at once (no event loop left) runs the same steps blocking.
// Over the controller's real parts and a running core, both leave no core and the proxy this app
// set switched off, and say so the same way.
class QuitStepsDrivers : public OperationsWithCore, public ::testing::WithParamInterface<bool> {};

TEST_P(QuitStepsDrivers, LeaveNoCoreAndTheProxyThisAppSetOff) {
    const bool blocking = GetParam();
    selectProfile("a.yaml", profileText(freePort()));
    makeController();
    startCore();
    runTask(controller->operations().systemProxy.applySystemProxy(true), kLimit);
    ASSERT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'manual'");
    const qint64 core = corePid();
    ASSERT_GT(core, 1);
    h.shell.quitting = true;
    const LogCapture lines;

    controller::QuitSteps steps(*controller);
    if (blocking) {
        steps.runBlocking(std::chrono::seconds(3));
    } else {
        runTask(steps.restoreNetwork(), kLimit);
        runTask(steps.stopCore(), kLimit);
    }

    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_TRUE(processGone(core));
    EXPECT_TRUE(lines.matching("[Proxy]").isEmpty()) << lines.matching("[Proxy]").join("\n").toStdString();
    EXPECT_TRUE(lines.matching("Quit step left unfinished").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, QuitStepsDrivers, ::testing::Values(false, true),
                         [](const auto& param) { return std::string(param.param ? "Blocking" : "Awaited"); });

TEST_F(OperationsWithCore, AHotReloadLoadsTheRegeneratedConfigurationIntoTheRunningCore) {
    selectProfile("a.yaml", profileText(0));
    makeController();
    startCore();
    const qint64 before = corePid();
    // Unwatched: the edit's own reaction (a restart) is not this test's subject.
    h.watcher.stopWatching();
    h.writeProfile("a.yaml", profileText(0) + "mode: direct\n");

    runTask(controller->operations().profileSwitcher.hotReloadConfig(), kLimit);

    EXPECT_TRUE(runtimeConfig().contains("mode: direct"));
    EXPECT_TRUE(coreRequests().contains("PUT /configs?force=true"));
    ASSERT_TRUE(waitUntil([&] { return posts.count("com.tarnwick.app.hotReloadCompleted") == 1; }));
    EXPECT_EQ(corePid(), before);
}

// A profile whose port another program holds: the core runs without that listener, and the
// switch or reload that put it there says which port, once; the box goes when a later run has
// every port it asked for.
TEST_F(OperationsWithCore, ATakenPortAfterASwitchOrReloadIsToldOnceAndItsBoxGoesWhenFree) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(taken.serverPort());
    // This test's own process holds the port, and can be seen doing so.
    const QString holder = QStringLiteral("%1 (PID %2)")
                               .arg(QString::fromUtf8(TempDir::readFile("/proc/self/comm")).trimmed())
                               .arg(QCoreApplication::applicationPid());
    const QString portLine = i18n::localized("alert.partial_port_conflict.port_by")
                                 .arg("Mixed(http+socks)", port, holder.section(" (PID ", 0, 0),
                                      QString::number(QCoreApplication::applicationPid()));
    const auto portAlerts = [&] {
        return std::count_if(h.shell.alerts.cbegin(), h.shell.alerts.cend(),
                             [&](const AlertContent& a) { return a.informativeText.contains(portLine); });
    };
    selectProfile("free.yaml", profileText(0));
    h.writeProfile("taken.yaml", profileText(taken.serverPort()));
    makeController();
    startCore();
    ASSERT_TRUE(h.shell.alerts.isEmpty());

    struct Step {
        const char* name;
        QString profileInUse;
        std::function<void()> run;
    };
    const QList<Step> steps = {
        {"switch", "taken",
         [&] {
             runTask(controller->operations().profileSwitcher.switchConfigAndFinish("taken.yaml"), kLimit);
         }},
        {"hot reload", "free",
         [&] {
             h.watcher.stopWatching(); // the edit's own restart is not this step's subject
             h.writeProfile("free.yaml", profileText(taken.serverPort()));
             runTask(controller->operations().profileSwitcher.hotReloadConfig(), kLimit);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        runTask(controller->operations().profileSwitcher.switchConfigAndFinish("free.yaml"), kLimit);
        h.writeProfile("free.yaml", profileText(0));
        h.shell.alerts.clear();
        h.shell.withdrawnKeys.clear();
        notices.posted.clear();
        LogCapture stepLog;
        step.run();
        ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
        ASSERT_TRUE(waitUntil([&] { return portAlerts() == 1; })) << h.shell.alerts.size();
        // One box says it all: the profile in use, the port and its holder, what does not work
        // and the key that moves the port; no plain success beside it.
        const AlertContent& box = h.shell.alerts.last();
        EXPECT_EQ(box.withdrawKey, kPortConflictAlertKey);
        EXPECT_TRUE(box.informativeText.startsWith(
            i18n::localized("alert.partial_port_conflict.profile").arg(step.profileInUse)))
            << box.informativeText.toStdString();
        EXPECT_TRUE(
            box.informativeText.contains(i18n::localized("alert.partial_port_conflict.impact.system_proxy")));
        EXPECT_TRUE(box.informativeText.contains(
            i18n::localized("alert.partial_port_conflict.change").arg(port, "mixed-port")));
        EXPECT_EQ(h.shell.alerts.size(), 1);
        EXPECT_TRUE(notices.posted.filter("switched").isEmpty()) << notices.posted.join(',').toStdString();
        EXPECT_EQ(stepLog
                      .matching("<WARN> [Kernel] Port conflicts: 1 (Mixed(http+socks) port " + port +
                                " in use by " + holder + ")")
                      .size(),
                  1);
    }

    // A switch to a profile whose port is free: the port box is answered, and the switch is told.
    h.shell.withdrawnKeys.clear();
    notices.posted.clear();
    h.writeProfile("free.yaml", profileText(0));
    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("free.yaml"), kLimit);
    ASSERT_TRUE(waitUntil([&] { return h.shell.withdrawnKeys.contains(kPortConflictAlertKey); }));
    EXPECT_EQ(portAlerts(), 1);
    EXPECT_EQ(notices.posted, QStringList({"switched: free"}));
}

TEST_F(OperationsWithCore, TwoQuickSwitchesEndWithTheCoreAndTheSystemProxyOnTheSecond) {
    const int first = freePort();
    int second = freePort();
    while (second == first)
        second = freePort();
    selectProfile("start.yaml", profileText(0));
    h.writeProfile("a.yaml", profileText(first));
    h.writeProfile("b.yaml", profileText(second));
    makeController();
    startCore();
    controller->operations().systemProxy.setSystemProxy(true);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));

    ProfileSwitcher& switcher = controller->operations().profileSwitcher;
    QCoro::Task<void> toA = switcher.switchConfigAndFinish("a.yaml");
    // The second switch comes while the first one's restart is under way.
    ASSERT_TRUE(waitUntil([&] { return controller->isRestartingKernel(); }));
    QCoro::Task<void> toB = switcher.switchConfigAndFinish("b.yaml");
    runTask(std::move(toA), kLimit);
    runTask(std::move(toB), kLimit);

    ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "b.yaml");
    const api::ClashConfig running = runTask(controller->apiClient()->getConfigs());
    EXPECT_EQ(running.mixedPort, qint64(second));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(second));
    EXPECT_TRUE(probe.waitForConnected(5000)) << "the second profile's mixed port answers";
    ASSERT_TRUE(waitUntil(
        [&] { return gsettings.value("org.gnome.system.proxy.http", "port") == QString::number(second); }));
    EXPECT_EQ(notices.posted.last(), "switched: b");
    EXPECT_FALSE(notices.posted.contains("switched: a")) << "the first switch was superseded";
}

// Two switches whose core tests overlap (a real core's test loads its rule and GEO data): each
// tests its own profile, the last choice that passes runs, and the refusal names its own file.
struct OverlappingSwitch {
    const char* first;
    const char* second;
    bool refusedIsPending; // the refused profile was the last choice: an edit of it retries it
};

class OverlappingSwitches : public OperationsWithCore,
                            public ::testing::WithParamInterface<OverlappingSwitch> {};

TEST_P(OverlappingSwitches, EndOnTheLastChoiceThatPassesWithTheRefusedProfilesOwnError) {
    const OverlappingSwitch c = GetParam();
    const int goodPort = freePort();
    selectProfile("start.yaml", profileText(0));
    h.writeProfile("good.yaml", profileText(goodPort));
    h.writeProfile("broken.yaml", "proxies:\n  - {name: x}\n");
    makeController();
    startCore();
    const ScopedEnv slowTest("FAKECORE_TEST_DELAY_MS", "1500");
    h.shell.answers = {0}; // the error alert's Edit

    ProfileSwitcher& switcher = controller->operations().profileSwitcher;
    QCoro::Task<void> first = switcher.switchConfigAndFinish(c.first);
    // The second choice comes while the first one's test runs: once its staged file is written.
    const auto staged = [&] {
        return !QDir(h.dataPath("staging")).entryList({QStringLiteral("config-*")}, QDir::Files).isEmpty();
    };
    ASSERT_TRUE(waitUntil(staged, kLimit));
    QCoro::Task<void> second = switcher.switchConfigAndFinish(c.second);
    runTask(std::move(first), kLimit);
    runTask(std::move(second), kLimit);

    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "good.yaml");
    EXPECT_EQ(h.configurationStore.load()->selectedConfigName, "good.yaml");
    ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    const api::ClashConfig running = runTask(controller->apiClient()->getConfigs());
    EXPECT_EQ(running.mixedPort, qint64(goodPort));
    EXPECT_TRUE(runtimeConfig().contains(QByteArray::number(goodPort)));
    // One refusal, with the broken profile's own message, and its Edit opens the broken file.
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts.first(),
              configErrorAlert("proxy 0: missing type",
                               RefusedProfile{"broken", h.folder.profilePath("broken.yaml")}));
    EXPECT_EQ(h.shell.openedFiles, QStringList({h.folder.profilePath("broken.yaml")}));
    EXPECT_EQ(log.matching("Config switch validation failed").size(), 1);
    EXPECT_TRUE(log.contains(
        "<ERROR> [Config] Config switch validation failed: proxy 0: missing type (broken.yaml)"));
    EXPECT_EQ(notices.posted, QStringList({"switched: good"}));
    EXPECT_EQ(controller->profileSync().pendingSwitchConfigName(),
              c.refusedIsPending ? std::optional<QString>("broken.yaml") : std::nullopt);
    // No staged file is left behind.
    EXPECT_EQ(QDir(h.folder.workDirectory()).entryList({".staged-*"}, QDir::Files | QDir::Hidden),
              QStringList());
}

INSTANTIATE_TEST_SUITE_P(Orders, OverlappingSwitches,
                         ::testing::Values(OverlappingSwitch{"good.yaml", "broken.yaml", true},
                                           OverlappingSwitch{"broken.yaml", "good.yaml", false}),
                         [](const ::testing::TestParamInfo<OverlappingSwitch>& order) {
                             return order.param.refusedIsPending ? "GoodThenBroken" : "BrokenThenGood";
                         });

// The app's own save of the selected subscription is no outside edit: the update restarts the
// core once, and the file watcher does not add a reload of its own.
TEST_F(OperationsWithCore, AnUpdateOfTheSelectedSubscriptionRestartsTheCoreOnce) {
    LocalHttpServer http;
    const profiles::SubscriptionInfo info = selectSubscription(http.url("/work"));
    http.setAnswer("/work", LocalHttpServer::Answer{200, {}, profileText(0) + "mode: global\n"});
    makeController();
    startCore();
    ASSERT_EQ(h.watcher.currentPath(), h.folder.profilePath(info.profileFileName));
    const qint64 before = corePid();

    runTask(h.subscriptionManager.updateSubscription(info), kLimit);
    ASSERT_TRUE(waitUntil([&] {
        return corePid() != before && isConnected(controller->state().core().connectionStatus) &&
               runtimeConfig().contains("mode: global");
    }));
    // Past the watcher's settling delay and a restart's length: nothing more happens.
    EXPECT_FALSE(waitUntil([&] { return posts.count("com.tarnwick.kernel.willStop") > 1; }, 4s));
    EXPECT_EQ(posts.count("com.tarnwick.kernel.willStop"), 1);
    EXPECT_TRUE(log.matching("Config changed externally").isEmpty());
    EXPECT_EQ(log.matching("not an outside change").size(), 1);
}

// An update of the selected subscription that now names a port another program holds restarts
// the core on it: the port is said in one box and one log line, as after a switch.
TEST_F(OperationsWithCore, AnUpdateOntoATakenPortIsToldOnce) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    LocalHttpServer http;
    const profiles::SubscriptionInfo info = selectSubscription(http.url("/work"));
    http.setAnswer("/work", LocalHttpServer::Answer{200, {}, profileText(taken.serverPort())});
    makeController();
    startCore();
    ASSERT_TRUE(h.shell.alerts.isEmpty());
    const qint64 before = corePid();

    runTask(h.subscriptionManager.updateSubscription(info), kLimit);
    const QString portLine =
        QStringLiteral("Mixed(http+socks) port %1 is in use by ").arg(taken.serverPort());
    ASSERT_TRUE(waitUntil([&] {
        return corePid() != before && !h.shell.alerts.isEmpty() &&
               h.shell.alerts.last().informativeText.contains(portLine);
    }));
    EXPECT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts.last().withdrawKey, kPortConflictAlertKey);
    EXPECT_EQ(log.matching("<WARN> [Kernel] Port conflicts: 1").size(), 1);
}

// --- system proxy ---

TEST_F(OperationsWithCore, TheSystemProxyGoesThroughTheHelperWithTheRuntimeMixedPort) {
    withHelper();
    const int port = freePort();
    selectProfile("a.yaml", profileText(port));
    makeController();
    ASSERT_TRUE(controller->helper().useHelper());
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    controller->operations().proxyExceptions.updateProxyExceptions(" a.com ,, b.com ");

    controller->operations().systemProxy.setSystemProxy(true);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));

    const QList<QJsonObject> sent = helper->requests("setSystemProxy");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), QJsonObject({{"command", "setSystemProxy"},
                                         {"enabled", true},
                                         {"server", "127.0.0.1"},
                                         {"port", port},
                                         {"exceptions", QJsonArray({"a.com", "b.com"})}}));
    EXPECT_TRUE(gsettings.calls().filter(QRegularExpression("^set ")).isEmpty());
    EXPECT_TRUE(h.appSettings.load().systemProxyEnabled);
}

TEST_F(OperationsWithCore, AHelperReplyWithoutMessageFallsBackToTheDesktopBackEnd) {
    withHelper();
    helper->answerProxyWithoutMessage();
    const int port = freePort();
    selectProfile("a.yaml", profileText(port));
    makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));

    controller->operations().systemProxy.setSystemProxy(true);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));

    EXPECT_EQ(helper->requests("setSystemProxy").size(), 1);
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy.http", "port"), QString::number(port));
    EXPECT_TRUE(controller->state().systemProxy().systemProxyEnabled);
}

TEST_F(OperationsWithCore, WithoutTheHelperTheDesktopBackEndIsUsedDirectly) {
    const int port = freePort();
    selectProfile("a.yaml", profileText(port));
    makeController();
    ASSERT_FALSE(controller->helper().useHelper());
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    controller->operations().systemProxy.setSystemProxy(true);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy.socks", "port"), QString::number(port));
}

TEST_F(OperationsWithCore, AfterAMinimalStartTheSystemProxyUsesTheMinimalPort) {
    const int stale = freePort();
    selectProfile("a.yaml", profileText(stale));
    makeController();
    // The runtime configuration of an earlier run stays behind; its profile is gone.
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    ASSERT_TRUE(QFile::remove(h.folder.profilePath("a.yaml")));
    startCore();
    ASSERT_TRUE(log.contains("<INFO> [Kernel] Kernel started: minimal"));
    ASSERT_EQ(h.folder.runtimeMixedPort(), stale);

    controller->operations().systemProxy.setSystemProxy(true);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy.http", "port"), "17890");
}

TEST_F(OperationsWithCore, EnhancedModeWithNoElevatedRouteKeepsTheCoreRunning) {
    selectProfile("a.yaml", profileText(0));
    makeController();
    ASSERT_FALSE(controller->helper().useHelper()); // and the harness has no administrator prompt
    startCore();
    const qint64 before = corePid();

    controller->operations().enhancedMode.setEnhancedMode(true);
    ASSERT_TRUE(
        waitUntil([&] { return !controller->state().enhancedMode().isUpdatingEnhancedMode; }, kLimit));

    EXPECT_EQ(corePid(), before);
    EXPECT_FALSE(processGone(before));
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_FALSE(controller->state().enhancedMode().enhancedModeEnabled);
    EXPECT_FALSE(h.appSettings.load().enhancedMode.enabled);
    EXPECT_TRUE(waitUntil([&] { return !runtimeConfig().contains("tun:"); }));
    EXPECT_EQ(posts.count("com.tarnwick.kernel.willStop"), 0);
}

// --- enhanced mode ---

TEST_F(OperationsWithCore, EnhancedModeAddsTheTunAndDnsBlocksRestartsTheCoreAndHijacksDns) {
    withHelper();
    selectProfile("a.yaml", profileText(0));
    makeController();
    startCore(); // with the helper installed, the helper starts the core
    const qint64 firstCore = corePid();
    const qsizetype startsBefore = helper->requests("startKernel").size();
    EXPECT_FALSE(runtimeConfig().contains("tun:"));

    ASSERT_TRUE(controller->operations().enhancedMode.setEnhancedMode(true));
    ASSERT_TRUE(
        waitUntil([&] { return !controller->state().enhancedMode().isUpdatingEnhancedMode; }, kLimit));

    const QByteArray on = runtimeConfig();
    EXPECT_TRUE(on.contains("tun:\n  enable: true"));
    EXPECT_TRUE(on.contains("dns:\n  enable: true"));
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_TRUE(processGone(firstCore));
    EXPECT_EQ(helper->requests("stopKernel").size(), 1);
    EXPECT_EQ(helper->requests("startKernel").size(), startsBefore + 1);
    EXPECT_FALSE(processGone(corePid()));
    const QJsonObject hijack{{"command", "setSystemDNS"}, {"enabled", true}, {"dns", "223.6.6.6"}};
    ASSERT_TRUE(waitUntil([&] { return helper->requests("flushDNSCache").size() >= 1; }));
    ASSERT_FALSE(helper->requests("setSystemDNS").isEmpty());
    for (const QJsonObject& request : helper->requests("setSystemDNS"))
        EXPECT_EQ(request, hijack);
    EXPECT_TRUE(h.appSettings.load().enhancedMode.enabled);
    const qsizetype dnsBefore = helper->requests("setSystemDNS").size();

    ASSERT_TRUE(controller->operations().enhancedMode.setEnhancedMode(false));
    ASSERT_TRUE(
        waitUntil([&] { return !controller->state().enhancedMode().isUpdatingEnhancedMode; }, kLimit));
    ASSERT_TRUE(waitUntil([&] { return helper->requests("setSystemDNS").size() == dnsBefore + 1; }));

    EXPECT_FALSE(runtimeConfig().contains("tun:\n  enable: true"));
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_EQ(helper->requests("stopKernel").size(), 2);
    EXPECT_EQ(helper->requests("startKernel").size(), startsBefore + 2);
    EXPECT_EQ(helper->requests("setSystemDNS").last(),
              QJsonObject({{"command", "setSystemDNS"}, {"enabled", false}, {"dns", "223.6.6.6"}}));
    EXPECT_FALSE(h.appSettings.load().enhancedMode.enabled);
}

// --- the user's stop and start ---

// The stop as the user keeps what was on and turns it off with the core, so nothing points at a
// port no one listens on; the start as the user brings both back over the new core.
TEST_F(OperationsWithCore, StopAsUserTurnsOffWhatWasOnAndTheStartAsUserBringsItBack) {
    withHelper();
    selectProfile("a.yaml", profileText(0));
    makeController();
    startCore();
    const auto settled = [&] {
        return !controller->state().systemProxy().isUpdatingSystemProxy &&
               !controller->state().enhancedMode().isUpdatingEnhancedMode;
    };
    controller->operations().systemProxy.setSystemProxy(true);
    ASSERT_TRUE(controller->operations().enhancedMode.setEnhancedMode(true));
    ASSERT_TRUE(waitUntil(settled, kLimit));
    ASSERT_TRUE(controller->state().systemProxy().systemProxyEnabled);
    ASSERT_TRUE(controller->state().enhancedMode().enhancedModeEnabled);
    const qint64 running = corePid();

    runTask(controller->coreSupervisor().stopAsUser(), kLimit);
    ASSERT_TRUE(waitUntil(settled, kLimit));
    EXPECT_TRUE(processGone(running));
    EXPECT_FALSE(isConnected(controller->state().core().connectionStatus));
    EXPECT_FALSE(controller->state().systemProxy().systemProxyEnabled);
    EXPECT_FALSE(controller->state().enhancedMode().enhancedModeEnabled);
    EXPECT_FALSE(helper->requests("setSystemProxy").last().value("enabled").toBool());

    runTask(controller->coreSupervisor().startAsUser(), kLimit);
    ASSERT_TRUE(waitUntil(settled, kLimit));
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_TRUE(controller->state().systemProxy().systemProxyEnabled);
    EXPECT_TRUE(controller->state().enhancedMode().enhancedModeEnabled);
    EXPECT_TRUE(helper->requests("setSystemProxy").last().value("enabled").toBool());
    EXPECT_TRUE(runtimeConfig().contains("tun:\n  enable: true"));
}

// --- import ---

TEST_F(OperationsWithCore, ImportingAProfileAlreadyInPlaceKeepsItAndAParentPathIsRefused) {
    h.writeProfile("mine.yaml", profileText(0));
    makeController();
    EXPECT_TRUE(runTask(controller->operations().profileOperations.importConfig(
        h.folder.profilePath("mine.yaml"), std::nullopt)));
    EXPECT_EQ(TempDir::readFile(h.folder.profilePath("mine.yaml")), profileText(0));
    ASSERT_TRUE(waitUntil([&] { return isConnected(controller->state().core().connectionStatus); }, kLimit));
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "mine.yaml");

    TempDir::writeFile(h.temp().filePath("outside.yaml"), profileText(0));
    EXPECT_THROW(runTask(controller->operations().profileOperations.importConfig(
                     h.temp().filePath("outside.yaml"), QString("../escaped.yaml"))),
                 profiles::ProfileError);
    EXPECT_FALSE(QFile::exists(h.folder.root() + "/escaped.yaml"));
    EXPECT_EQ(log.matching("Import refused, not a profile file name: ../escaped.yaml").size(), 1);
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "mine.yaml");
}

// --- sleep, wake and network, through the app's observers ---

// The manual clock comes first and goes last: the harness's subscription schedule sleeps on it
// until the harness goes.
struct ManualClockFirst {
    async::ManualClock clock;
};

class OperationsWithObservers : private ManualClockFirst, public OperationsWithCore {
protected:
    OperationsWithObservers()
        : OperationsWithCore(&clock) {
        systemEvents = &events;
        // Time runs fast: every pause of the controller and its core manager passes quickly.
        pump.setInterval(5);
        QObject::connect(&pump, &QTimer::timeout, [this] { clock.advance(100ms); });
        pump.start();
    }
    ~OperationsWithObservers() override { release(); }

    QTimer pump;
    ManualSleepWake sleepSource;
    ManualPath pathSource;
    SleepWakeObserver sleepWake{sleepSource, [](auto, const auto&, const auto&) {}};
    NetworkChangeObserver network{pathSource, clock, [](auto, const auto&, const auto&) {}};
    ObserverSystemEvents events{sleepWake, network};
};

TEST_F(OperationsWithObservers, WakeThenNetworkLossAndReturnStopRestartAndReapplyWhatTheUserChose) {
    withHelper();
    selectProfile("a.yaml", profileText(0));
    AppSettings saved;
    saved.autoStopKernelOnDisconnect = true;
    saved.systemProxyEnabled = true;
    h.appSettings.save(saved);
    const QByteArray savedFile = settingsFile();
    makeController();
    pathSource.report(platform::PathStatus::satisfied);
    startCore();
    runTask(controller->operations().systemProxy.restoreSystemProxyFromSettings(), kLimit);
    ASSERT_TRUE(waitUntil([&] { return helper->requests("setSystemProxy").size() == 1; }));
    const qint64 firstCore = corePid();

    // Sleep and wake: the proxy is applied again, the connection checked, stale state dropped.
    Q_EMIT sleepSource.willSleep();
    Q_EMIT sleepSource.didWake();
    ASSERT_TRUE(waitUntil([&] { return log.contains("<DEBUG> [App] Network state refreshed"); }, kLimit));
    EXPECT_TRUE(coreRequests().contains("DELETE /connections"));
    EXPECT_TRUE(coreRequests().contains("POST /cache/fakeip/flush"));
    ASSERT_TRUE(waitUntil([&] { return helper->requests("setSystemProxy").size() == 2; }));
    EXPECT_EQ(corePid(), firstCore);

    // The network goes: the core stops, the proxy goes off for the time being.
    pathSource.report(platform::PathStatus::unsatisfied);
    ASSERT_TRUE(waitUntil(
        [&] {
            return controller->coreSupervisor().waitsForNetwork() &&
                   controller->state().core().connectionStatus == api::ConnectionStatus::disconnected();
        },
        kLimit));
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));
    EXPECT_TRUE(processGone(firstCore));
    EXPECT_FALSE(controller->state().systemProxy().systemProxyEnabled);
    EXPECT_FALSE(helper->requests("setSystemProxy").last().value("enabled").toBool());
    EXPECT_TRUE(log.contains("<INFO> [Network] Network disconnected, stopping kernel"));
    EXPECT_EQ(settingsFile(), savedFile);

    // It comes back: after the pause the core starts and the proxy is on again.
    pathSource.report(platform::PathStatus::satisfied);
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains("<INFO> [Network] Kernel restarted after network restore"); }, kLimit));
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_NE(corePid(), firstCore);
    EXPECT_TRUE(controller->state().systemProxy().systemProxyEnabled);
    EXPECT_TRUE(helper->requests("setSystemProxy").last().value("enabled").toBool());
    EXPECT_FALSE(controller->coreSupervisor().waitsForNetwork());
    EXPECT_EQ(settingsFile(), savedFile);
    const QStringList order =
        log.entries().filter(QRegularExpression("Network disconnected, stopping kernel|Network restored, "
                                                "restarting kernel in 2s|Kernel restarted after"));
    EXPECT_EQ(order, QStringList({"<INFO> [Network] Network disconnected, stopping kernel",
                                  "<INFO> [Network] Network restored, restarting kernel in 2s",
                                  "<INFO> [Network] Kernel restarted after network restore"}));
}

// Each door the user can bring the core up through while the network is gone.
enum class StartDoor { menu, dashboard, coreStoppedBox, profileSwitch, import };

struct StartDoorCase {
    const char* name;
    StartDoor door;
};

void PrintTo(const StartDoorCase& c, std::ostream* out) {
    *out << c.name;
}

class StartWhileOffline : public OperationsWithObservers,
                          public ::testing::WithParamInterface<StartDoorCase> {
protected:
    void startThroughTheDoor() {
        switch (GetParam().door) {
        case StartDoor::menu: // what the menu's Start runs
            runTask(controller->coreSupervisor().startAsUser(), kLimit);
            break;
        case StartDoor::dashboard: // the dashboard's Restart and the banner's Start Core
            runTask(controller->coreSupervisor().restartOrStartCore(), kLimit);
            break;
        case StartDoor::coreStoppedBox: // "The Core Stopped", its Start button
            h.shell.answers = {0};
            runTask(controller->coreSupervisor().showCoreStoppedAlert("exit status 1"), kLimit);
            break;
        case StartDoor::profileSwitch:
            runTask(controller->operations().profileSwitcher.switchConfigAndFinish("b.yaml"), kLimit);
            break;
        case StartDoor::import: {
            const QString source = h.temp().filePath("downloads/imported.yaml");
            TempDir::writeFile(source, profileText(0));
            ASSERT_TRUE(runTask(controller->operations().profileOperations.importConfig(source, std::nullopt),
                                kLimit));
            break;
        }
        }
    }
};

// A start while the network is gone takes what the network's stop kept (the proxy comes back with
// it); the network's return then finds nothing to restart, leaves that core alone and the user's
// later choice of the proxy too.
TEST_P(StartWhileOffline, EndsTheWaitForTheNetwork) {
    withHelper();
    selectProfile("a.yaml", profileText(0));
    h.writeProfile("b.yaml", profileText(0));
    AppSettings saved;
    saved.autoStopKernelOnDisconnect = true;
    saved.systemProxyEnabled = true;
    h.appSettings.save(saved);
    makeController();
    pathSource.report(platform::PathStatus::satisfied);
    startCore();
    runTask(controller->operations().systemProxy.restoreSystemProxyFromSettings(), kLimit);
    ASSERT_TRUE(waitUntil([&] { return helper->requests("setSystemProxy").size() == 1; }));

    pathSource.report(platform::PathStatus::unsatisfied);
    ASSERT_TRUE(waitUntil(
        [&] {
            return controller->coreSupervisor().waitsForNetwork() &&
                   controller->state().core().connectionStatus == api::ConnectionStatus::disconnected();
        },
        kLimit));
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));
    ASSERT_FALSE(helper->requests("setSystemProxy").last().value("enabled").toBool());

    startThroughTheDoor();
    ASSERT_TRUE(waitUntil([&] { return isConnected(controller->state().core().connectionStatus); }, kLimit));
    EXPECT_FALSE(controller->coreSupervisor().waitsForNetwork());
    // The proxy the network's stop switched off is back.
    ASSERT_TRUE(waitUntil([&] {
        return !controller->state().systemProxy().isUpdatingSystemProxy &&
               helper->requests("setSystemProxy").last().value("enabled").toBool();
    }));
    EXPECT_TRUE(controller->state().systemProxy().systemProxyEnabled);
    const qint64 started = corePid();
    // The user turns the proxy off afterwards (the menu's toggle).
    controller->operations().systemProxy.setSystemProxy(false);
    ASSERT_TRUE(waitUntil([&] { return !controller->state().systemProxy().isUpdatingSystemProxy; }));
    const qsizetype proxyRequests = helper->requests("setSystemProxy").size();

    runTask(controller->operations().reactions.handleNetworkRestored(), kLimit);
    EXPECT_TRUE(log.matching("Network restored").isEmpty());
    EXPECT_TRUE(log.matching("Kernel restarted after network restore").isEmpty());
    EXPECT_EQ(corePid(), started);
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_EQ(helper->requests("setSystemProxy").size(), proxyRequests);
    EXPECT_FALSE(controller->state().systemProxy().systemProxyEnabled);
    // Taken once: a later start has nothing more to bring back.
    EXPECT_EQ(controller->coreSupervisor().takeForRestart(), RestoreAfterStop{});
}

INSTANTIATE_TEST_SUITE_P(Doors, StartWhileOffline,
                         ::testing::Values(StartDoorCase{"Menu", StartDoor::menu},
                                           StartDoorCase{"Dashboard", StartDoor::dashboard},
                                           StartDoorCase{"CoreStoppedBox", StartDoor::coreStoppedBox},
                                           StartDoorCase{"ProfileSwitch", StartDoor::profileSwitch},
                                           StartDoorCase{"Import", StartDoor::import}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
