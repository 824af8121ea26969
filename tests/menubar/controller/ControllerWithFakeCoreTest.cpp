// The controller end to end with fakecore installed as the user's core: start with the selected
// profile or the minimal configuration, adoption, a core without socket, proxy groups and node
// selection, proxy mode, refused configurations, port conflicts, restart, stop and a crash.
#include "common/coreapi/ExchangeHalt.h"
#include "common/i18n/Localization.h"
#include "common/paths/AppPaths.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/core/CoreFileKind.h"
#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/KernelError.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::controller;
using namespace std::chrono_literals;
using tarnwick::test::ChangeCount;
using tarnwick::test::ControllerHarness;
using tarnwick::test::LogCapture;
using tarnwick::test::OwnBusPosts;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;
using tarnwick::test::waitUntil;

namespace {

constexpr auto kStartLimit = 60s;

const QByteArray kProfile = "mixed-port: 0\n"
                            "proxies:\n"
                            "  - {name: n1, type: ss, server: 1.2.3.4, port: 443}\n"
                            "  - {name: n2, type: ss, server: 1.2.3.5, port: 443}\n"
                            "  - {name: n3, type: ss, server: 1.2.3.6, port: 443}\n"
                            "proxy-groups:\n"
                            "  - {name: B, type: select, proxies: [n3, n1]}\n"
                            "  - {name: A, type: select, proxies: [n1, n2]}\n"
                            "rules:\n"
                            "  - MATCH,A\n";

// One request from fakecore's request log.
struct LoggedRequest {
    QString method;
    QString target;
    QByteArray body;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name)
        , had_(qEnvironmentVariableIsSet(name))
        , old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

class WithFakeCore : public ::testing::Test {
protected:
    WithFakeCore()
        : requestLog("FAKECORE_REQUEST_LOG", h.temp().filePath("requests.jsonl").toUtf8()) {
        h.installFakeCore();
    }

    ~WithFakeCore() override {
        // Whatever a test left running is stopped with the manager that launched it.
        if (controller && controller->coreSupervisor().coreManager() &&
            controller->coreSupervisor().coreManager()->isRunning())
            runTask(controller->coreSupervisor().stopCore(), 30s);
    }

    void build() {
        owned = std::make_unique<ClashController>(h.services());
        controller = owned.get();
    }

    // A core that runs already, recorded in the PID file and answering on the socket the
    // configuration names, as a core left by an earlier session is.
    void recordRunningCore(fakecore::FakeCoreProcess& running) {
        QDir().mkpath(running.folder());
        running.start();
        h.coreSocketPath = [&running] { return running.socketPath(); };
        TempDir::writeFile(paths::pidFilePath(), QByteArray::number(running.pid()));
    }

    void selectProfile(const QByteArray& yaml = kProfile) {
        h.writeProfile("p.yaml", yaml);
        h.storeSelection("p.yaml");
    }

    void start() {
        runTask(controller->coreSupervisor().startCore(), kStartLimit);
        // A start's follow-up (first refreshes, traffic, monitoring) runs on by itself.
    }

    QList<LoggedRequest> requests() {
        QList<LoggedRequest> list;
        for (const QByteArray& line : TempDir::readFile(h.temp().filePath("requests.jsonl")).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            list.append({object.value("method").toString(), object.value("target").toString(),
                         object.value("body").toString().toUtf8()});
        }
        return list;
    }

    int count(const QString& method, const QString& target, const QByteArray& body = {}) {
        int n = 0;
        for (const LoggedRequest& request : requests()) {
            if (request.method == method && request.target == target &&
                (body.isEmpty() || request.body == body))
                ++n;
        }
        return n;
    }

    // The launched core was stopped the way the menu's stop does it, and is gone.
    void expectStoppedAfterGivingUp(LogCapture& log) {
        const QStringList stopping = log.matching("<INFO> [Kernel] Stopping kernel, PID: ");
        ASSERT_EQ(stopping.size(), 1) << "the core given up on is stopped";
        const auto pid = static_cast<pid_t>(stopping.first().section("PID: ", 1).trimmed().toInt());
        EXPECT_TRUE(waitUntil([&] { return !core::processExists(pid); }, 10s));
        EXPECT_FALSE(controller->coreSupervisor().coreManager()->isRunning());
        EXPECT_EQ(log.matching("<WARN> [Kernel] Stopping the kernel that does not answer").size(), 1);
    }

    qint32 corePid() const {
        const auto pid = controller->coreSupervisor().coreManager()->readPID();
        return pid.value_or(0);
    }

    ControllerHarness h;
    ScopedEnv requestLog;
    std::unique_ptr<ClashController> owned;
    ClashController* controller = nullptr;
};

TEST_F(WithFakeCore, TheSelectedProfileStartsConnectsAndIsAnnouncedOnce) {
    selectProfile();
    build();
    OwnBusPosts posts;
    LogCapture log;
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_TRUE(controller->state().core().kernelEnabled);
    EXPECT_EQ(controller->state().core().version, QString("v1.19.2"));
    EXPECT_EQ(log.matching("<INFO> [Kernel] Kernel started: p.yaml").size(), 1);
    // "Kernel started" follows the manager's "Starting kernel: …".
    const QStringList lines = log.entries();
    const auto lineOf = [&](const QString& text) {
        return std::find_if(lines.cbegin(), lines.cend(),
                            [&](const QString& l) { return l.contains(text); }) -
               lines.cbegin();
    };
    EXPECT_LT(lineOf("Starting kernel: config.yaml"), lineOf("Kernel started: p.yaml"))
        << lines.join('\n').toStdString();

    const QStringList arguments = core::processArguments(corePid());
    ASSERT_EQ(arguments.size(), 7) << arguments.join(' ').toStdString();
    EXPECT_EQ(arguments.mid(1), QStringList({"-d", h.dataPath("work"), "-ext-ctl-unix",
                                             paths::coreSocketPath(), "-f", h.dataPath("work/config.yaml")}));
    EXPECT_GE(count("GET", "/version"), 1);

    ASSERT_TRUE(waitUntil([&] { return posts.count(notification::kernelDidStart) >= 1; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return controller->liveData().isMonitoringTaskActive(); }, 20s));
    EXPECT_EQ(posts.count(notification::kernelDidStart), 1);
}

TEST_F(WithFakeCore, WithoutAProfileTheMinimalConfigurationRuns) {
    build();
    LogCapture log;
    start();
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_EQ(log.matching("<INFO> [Kernel] Kernel started: minimal").size(), 1);
    const QStringList arguments = core::processArguments(corePid());
    ASSERT_FALSE(arguments.isEmpty());
    EXPECT_EQ(arguments.last(), h.dataPath("work/.minimal-config.yaml"));
}

// A profile the app cannot prepare is not run as it is, nor passed over in silence: the minimal
// configuration runs and the profile's box says why.
TEST_F(WithFakeCore, AProfileThatCannotBePreparedRunsTheMinimalConfigurationAndSaysWhy) {
    selectProfile("mixed-port: 0\nsecret: ''\n---\nx: 1\n");
    build();
    LogCapture log;
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_EQ(core::processArguments(corePid()).value(6), h.dataPath("work/.minimal-config.yaml"));
    EXPECT_EQ(log.matching("<WARN> [Kernel] Selected profile could not be prepared, launching the minimal "
                           "configuration: p.yaml")
                  .size(),
              1)
        << log.entries().join("\n").toStdString();
    // The minimal configuration's fixed port may be taken by another program: that has a box of
    // its own, beside the profile's.
    const auto profileBoxes = [&] {
        QList<AlertContent> boxes;
        for (const AlertContent& alert : h.shell.alerts)
            if (alert.title == i18n::localized("config.error.title"))
                boxes.append(alert);
        return boxes;
    };
    ASSERT_TRUE(waitUntil([&] { return !profileBoxes().isEmpty(); }, 10s));
    ASSERT_EQ(profileBoxes().size(), 1);
    EXPECT_TRUE(profileBoxes()[0].informativeText.contains("p.yaml"))
        << profileBoxes()[0].informativeText.toStdString();
}

TEST_F(WithFakeCore, AMissingSelectedProfileIsSaidUntilAnotherIsChosen) {
    h.storeSelection("gone.yaml");
    h.writeProfile("p.yaml", kProfile);
    build();
    ChangeCount changes(controller->state(), &ProfileState::missingProfile);
    LogCapture log;
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_EQ(core::processArguments(corePid()).value(6), h.dataPath("work/.minimal-config.yaml"));
    EXPECT_EQ(controller->state().profile().missingProfile(), QString("gone.yaml"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(log.matching("<WARN> [Kernel] Selected profile missing, launching the minimal configuration: "
                           "gone.yaml")
                  .size(),
              1);

    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("p.yaml"), kStartLimit);
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, QString("p.yaml"));
    EXPECT_EQ(controller->state().profile().missingProfile(), std::nullopt);
    EXPECT_EQ(changes.count(), 2);
    ASSERT_TRUE(waitUntil([&] { return corePid() > 1; }, kStartLimit));
    EXPECT_EQ(core::processArguments(corePid()).value(6), h.dataPath("work/config.yaml"));
}

TEST_F(WithFakeCore, ACoreThatNeverCreatesItsSocketIsGivenUp) {
    ScopedEnv noSocket("FAKECORE_NO_SOCKET", "1");
    selectProfile();
    build();
    LogCapture log;
    start();
    EXPECT_EQ(log.matching("<WARN> [Kernel] Socket not created after 5s").size(), 1);
    const QStringList failed = log.matching("<ERROR> [Kernel] Connection failed: ");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().contains("socketError") || failed.first().contains("connectionFailed"))
        << failed.first().toStdString();
    EXPECT_EQ(log.matching("<WARN> [Kernel] Connection failed after start").size(), 1);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    // Given up on, it does not keep running (and holding the user's ports) behind "stopped".
    expectStoppedAfterGivingUp(log);
}

TEST_F(WithFakeCore, ACoreThatClosesEveryConnectionIsStoppedAndTheReasonStaysShown) {
    ScopedEnv closing("FAKECORE_CLOSE_AFTER", "0");
    selectProfile();
    build();
    LogCapture log;
    start();
    EXPECT_EQ(log.matching("<WARN> [Kernel] Connection failed after start").size(), 1);
    EXPECT_EQ(controller->state().core().connectionStatus.kind(), api::ConnectionStatus::Kind::error);
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    expectStoppedAfterGivingUp(log);
}

TEST_F(WithFakeCore, ARecordedCoreThatAnswersIsAdopted) {
    fakecore::FakeCoreProcess running(h.temp().filePath("running"));
    recordRunningCore(running);
    build();
    OwnBusPosts posts;
    LogCapture log;
    start();
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_EQ(log.matching("<INFO> [Kernel] Connected to existing kernel").size(), 1);
    EXPECT_TRUE(log.matching("Kernel started: ").isEmpty());
    EXPECT_TRUE(running.isRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(posts.count(notification::kernelDidStart), 0);
}

// An adopted core keeps the mode it runs: the mode an earlier session saved (one the core has left
// since, after a reload) is neither sent to it nor shown, and the saved one follows the core's.
TEST_F(WithFakeCore, AnAdoptedCoreKeepsItsModeAndTheSavedOneFollowsIt) {
    AppSettings saved = h.appSettings.load();
    saved.proxyMode = ProxyMode::global;
    h.appSettings.save(saved);
    fakecore::FakeCoreProcess running(h.temp().filePath("running"));
    recordRunningCore(running);
    build();
    ASSERT_EQ(controller->state().proxies().proxyMode, ProxyMode::global);
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    // The first refreshes, the mode's among them, have run.
    ASSERT_TRUE(waitUntil([&] { return controller->liveData().isMonitoringTaskActive(); }, 20s));

    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::rule);
    EXPECT_EQ(h.appSettings.load().proxyMode, ProxyMode::rule);
    const QList<QJsonObject> sent = running.requests();
    EXPECT_EQ(std::count_if(sent.cbegin(), sent.cend(),
                            [](const QJsonObject& r) { return r.value("method").toString() == "PATCH"; }),
              0);
}

// A folder under the temporary one that another user can reach.
QString sharedFolder(TempDir& tmp) {
    const QString folder = tmp.filePath("shared");
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0711);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    return folder;
}

TEST_F(WithFakeCore, ACoreOfAnotherUserIsNotAdopted) {
    if (::getuid() != 0 || !QFileInfo::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root to run a core as another user";
    const QString folder = sharedFolder(h.temp());
    const QString wrapper = folder + "/as-nobody.sh";
    TempDir::writeFile(wrapper,
                       "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                           QFile::encodeName(fakecore::FakeCoreProcess::defaultExecutable()) + " \"$@\"\n");
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                       QFileDevice::ExeOther);
    fakecore::FakeCoreProcess stranger(folder + "/core", wrapper);
    QDir().mkpath(stranger.folder());
    ::chmod(QFile::encodeName(stranger.folder()).constData(), 0777);
    ScopedEnv strangersLog("FAKECORE_REQUEST_LOG", QFile::encodeName(folder + "/stranger-requests.jsonl"));
    fakecore::FakeCoreOptions options;
    options.requestLog = false;
    stranger.start(options);
    h.coreSocketPath = [&stranger] { return stranger.socketPath(); };
    build();
    LogCapture log;
    EXPECT_FALSE(runTask(controller->coreSupervisor().connectToExistingCore()));
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_EQ(log.matching("<WARN> [Kernel] Existing kernel not adopted: ").size(), 1);
}

// The runtime folder is checked again before every launch: one taken since the controller was
// made (here a link, as another user's folder would be) is never where the core listens.
TEST_F(WithFakeCore, EachLaunchPutsTheSocketInTheFolderCheckedThen) {
    selectProfile();
    build();
    const QString elsewhere = h.temp().filePath("elsewhere");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, h.temp().filePath("taken")));
    ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(h.temp().filePath("cache")));
    ScopedEnv runtime("TARNWICK_RUNTIME_DIR", QFile::encodeName(h.temp().filePath("taken")));
    const QString checked = h.temp().filePath("cache/tarnwick/run/tarnwick.sock");
    LogCapture log;
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_EQ(controller->state().profile().configuration.socketPath, checked);
    EXPECT_EQ(h.configurationStore.load()->socketPath, checked);
    EXPECT_EQ(controller->apiClient()->socketPath(), checked);
    EXPECT_TRUE(QFileInfo::exists(checked));
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/tarnwick.sock"));
    EXPECT_EQ(log.matching("<WARN> [Config] Socket path replaced: ").size(), 1);
    runTask(controller->coreSupervisor().stopCore(), 30s);
}

TEST_F(WithFakeCore, WithoutATrustedRuntimeFolderTheStartFailsAndSaysWhy) {
    selectProfile();
    bool refuse = false;
    h.coreSocketPath = [&refuse]() -> QString {
        if (refuse)
            throw paths::PathError("No usable runtime folder: /run/user/1/tarnwick belongs to another user");
        return paths::coreSocketPath();
    };
    build();
    refuse = true;
    LogCapture log;
    start();
    const api::ConnectionStatus status = controller->state().core().connectionStatus;
    EXPECT_EQ(status.kind(), api::ConnectionStatus::Kind::error);
    EXPECT_TRUE(status.message().contains("No usable runtime folder")) << status.message().toStdString();
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    EXPECT_FALSE(controller->coreSupervisor().coreManager()->isRunning());
    EXPECT_EQ(log.matching("<ERROR> [Kernel] Kernel failed: ").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !h.shell.alerts.isEmpty(); }));
    EXPECT_TRUE(h.shell.alerts.last().informativeText.contains("No usable runtime folder"));
}

TEST_F(WithFakeCore, GroupsFollowTheProfileAndASelectionReachesTheCore) {
    selectProfile();
    AdvanceSettings advance = h.advanceSettings.load();
    advance.closeConnectionsOnSwitch = true;
    h.advanceSettings.save(advance);
    build();
    start();
    // The first refreshes end by starting the monitoring loop.
    ASSERT_TRUE(waitUntil([&] { return controller->liveData().isMonitoringTaskActive(); }, 30s));
    const QList<api::ProxyGroup> groups = controller->state().proxies().proxyGroups;
    ASSERT_GE(groups.size(), 2);
    EXPECT_EQ(groups[0].name, "B");
    EXPECT_EQ(groups[1].name, "A");
    EXPECT_EQ(groups[1].now, QString("n1")); // the core's choice, not the preload's empty one

    controller->proxyRouting().selectProxyNode("A", "n2");
    EXPECT_EQ(controller->state().proxies().proxyGroups[1].now, QString("n2"));
    ASSERT_TRUE(waitUntil([&] { return count("DELETE", "/connections") == 1; }, 10s));
    ASSERT_EQ(count("PUT", "/proxies/A"), 1);
    for (const LoggedRequest& request : requests()) {
        if (request.method == "PUT") {
            EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), (QJsonObject{{"name", "n2"}}));
        }
    }
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    EXPECT_EQ(controller->state().proxies().proxyGroups[1].now, QString("n2"));
}

TEST_F(WithFakeCore, GlobalModeIsSavedAndSentTwiceAndTheSameModeSendsNothing) {
    selectProfile();
    build();
    start();
    ASSERT_TRUE(waitUntil([&] { return controller->liveData().isMonitoringTaskActive(); }, 30s));
    const QByteArray global = R"({"mode":"global"})";
    controller->proxyRouting().setProxyMode(ProxyMode::global);
    ASSERT_TRUE(waitUntil([&] { return count("PATCH", "/configs", global) == 2; }, 10s));
    EXPECT_EQ(
        QJsonDocument::fromJson(TempDir::readFile(h.appSettings.filePath())).object().value("proxyMode"),
        "global");
    const int patches = count("PATCH", "/configs");
    controller->proxyRouting().setProxyMode(ProxyMode::global);
    // The sync's GET goes through the same client after anything the repeated mode would have sent.
    runTask(controller->proxyRouting().syncProxyModeFromCore());
    EXPECT_EQ(count("PATCH", "/configs"), patches);
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::global);
}

TEST_F(WithFakeCore, ARefusedConfigurationIsExplainedWithoutAnEarlierRunsPortConflict) {
    selectProfile("mixed-port: 0\nproxies:\n  - {name: a}\n");
    // An earlier run of the core left a port conflict in its log; the port is free now.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QByteArray earlier = "time=\"2025-02-21T13:06:54.123456789+08:00\" level=error msg=\"Start "
                               "Mixed(http+socks) server error: listen tcp 127.0.0.1:" +
                               QByteArray::number(port) + ": bind: address already in use\"\n";
    TempDir::writeFile(h.folder.coreLogPath(), earlier + earlier + earlier);
    build();
    LogCapture log;
    start();
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0],
              configErrorAlert("proxy 0: missing type", RefusedProfile{"p", h.folder.profilePath("p.yaml")}));
    EXPECT_EQ(h.shell.terminations, 0);
    EXPECT_EQ(log.matching("<ERROR> [Kernel] Config validation failed: proxy 0: missing type").size(), 1);
    EXPECT_EQ(log.matching("<ERROR> [Kernel] Kernel failed: configInvalid(\"proxy 0: missing type\")").size(),
              1);
    EXPECT_TRUE(log.matching("Port conflicts: ").isEmpty());
    EXPECT_EQ(controller->state().core().connectionStatus,
              api::ConnectionStatus::error(core::KernelError::configInvalid("proxy 0: missing type").text()));
    EXPECT_FALSE(controller->state().core().kernelEnabled);
}

TEST_F(WithFakeCore, TheSecretIsTheHarnesssOwnAndNeverLogged) {
    selectProfile();
    LogCapture log;
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    const QString secret = h.secret.valueOrEmpty();
    ASSERT_EQ(secret.size(), profiles::RuntimeSecret::kGeneratedLength);
    EXPECT_TRUE(TempDir::readFile(h.dataPath("work/config.yaml")).contains("secret: " + secret.toUtf8()));
    EXPECT_FALSE(log.entries().isEmpty());
    for (const QString& entry : log.entries())
        EXPECT_FALSE(entry.contains(secret)) << entry.toStdString();
}

TEST_F(WithFakeCore, ATakenMixedPortIsReportedAfterTheStart) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    selectProfile("mixed-port: " + QByteArray::number(taken.serverPort()) + "\n");
    build();
    LogCapture log;
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0].title, i18n::localized("alert.partial_port_conflict.title"));
    // The test itself holds the port, so the box can name it.
    const QString text = h.shell.alerts[0].informativeText;
    const QString port = QString::number(taken.serverPort());
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_TRUE(text.startsWith(i18n::localized("alert.partial_port_conflict.profile").arg("p") + "\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("• Mixed(http+socks) port " + port + " is in use by ")) << text.toStdString();
    EXPECT_TRUE(text.contains("(PID " + pid + ")")) << text.toStdString();
    EXPECT_TRUE(text.contains(i18n::localized("alert.partial_port_conflict.impact") + "\n" +
                              i18n::localized("alert.partial_port_conflict.impact.system_proxy")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(i18n::localized("alert.partial_port_conflict.change").arg(port, "mixed-port")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(i18n::localized("alert.partial_port_conflict.hint"))) << text.toStdString();
    EXPECT_EQ(
        log.matching("<WARN> [Kernel] Port conflicts: 1 (Mixed(http+socks) port " + port + " in use by ")
            .size(),
        1);
}

// A core that cannot bind its port: it says so in its log, twice as the real core may (the alert
// names the port once), and ends before the start is verified.
static void installPortTakenCore(const QString& corePath, const QString& counterPath) {
    QFile::remove(corePath);
    const QByteArray failure = "echo 'time=\"2025-02-21T13:06:54.1+08:00\" level=error msg=\"Start "
                               "Mixed(http+socks) server error: listen tcp 127.0.0.1:17890: bind: address "
                               "already in use\"'\n";
    const QByteArray script = "#!/bin/sh\n"
                              // The configuration test passes; only the run finds the port taken.
                              "for a; do [ \"$a\" = -t ] && exit 0; done\n"
                              "echo run >> '" +
                              counterPath.toUtf8() + "'\n" + failure + failure + "exit 1\n";
    TempDir::writeFile(corePath, script);
    ASSERT_EQ(::chmod(QFile::encodeName(corePath).constData(), 0700), 0);
}

TEST_F(WithFakeCore, CloseAndRetryStartsTheCoreAgainAndOtherAnswersDoNot) {
    struct Case {
        const char* name;
        int answer;       // to the port-conflict alert
        bool freeThePort; // the user closes the other program meanwhile
        int launches;     // of the port-taken core
        bool connected;
    };
    const Case cases[] = {
        {"retry after closing the other program", 0, true, 1, true},
        {"retry while the port is still taken, then close", 0, false, 2, false},
        {"the alert closed without a button", -1, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness& harness = h;
        const QString counter = harness.temp().filePath(QStringLiteral("launches-%1").arg(&c - cases));
        installPortTakenCore(harness.folder.corePath(), counter);
        selectProfile();
        build();
        harness.shell.alerts.clear();
        harness.shell.answers.clear();
        // The first port-conflict alert gets the case's answer; any other alert (the ended core's
        // notice) and a second port-conflict alert are closed without a button.
        int portAlerts = 0;
        harness.shell.whileShown = [&](const AlertContent& alert) {
            const bool portAlert = alert.title == i18n::localized("alert.port_conflict.title");
            harness.shell.answers.prepend(portAlert && ++portAlerts == 1 ? c.answer : -1);
            if (portAlert && c.freeThePort)
                harness.installFakeCore();
        };
        LogCapture log;
        start();
        QList<AlertContent> shown;
        for (const AlertContent& alert : harness.shell.alerts)
            if (alert.title == i18n::localized("alert.port_conflict.title"))
                shown.append(alert);
        ASSERT_GE(shown.size(), 1);
        EXPECT_EQ(shown[0].informativeText, i18n::localized("alert.port_conflict.port").arg(17890) + "\n\n" +
                                                i18n::localized("alert.port_conflict.hint")
                                                    .arg(i18n::localized("alert.port_conflict.retry")));
        EXPECT_EQ(TempDir::readFile(counter).count("run"), c.launches);
        EXPECT_EQ(harness.shell.terminations, 0);
        EXPECT_EQ(log.matching("<INFO> [Kernel] Retrying the kernel start after a port conflict").size(),
                  c.answer == 0 ? 1 : 0);
        EXPECT_EQ(controller->state().core().connectionStatus == api::ConnectionStatus::connected(),
                  c.connected);
        EXPECT_EQ(controller->state().core().kernelEnabled, c.connected);
        harness.shell.whileShown = nullptr;
        if (controller->coreSupervisor().coreManager()->isRunning())
            runTask(controller->coreSupervisor().stopCore(), 30s);
        controller = nullptr;
        owned.reset();
    }
}

TEST_F(WithFakeCore, ARestartReplacesTheCoreAndRestartsTheLiveTasks) {
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    const qint32 before = corePid();
    OwnBusPosts posts;
    runTask(controller->coreSupervisor().restartCore(RestartValidation::skip), kStartLimit);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_TRUE(controller->state().core().kernelEnabled);
    EXPECT_NE(corePid(), before);
    EXPECT_FALSE(core::processExists(before));
    EXPECT_TRUE(controller->liveData().isTrafficTaskActive());
    EXPECT_TRUE(controller->liveData().isMonitoringTaskActive());
    ASSERT_TRUE(waitUntil([&] { return posts.count(notification::kernelDidStart) == 1; }, 10s));
    EXPECT_EQ(posts.count(notification::kernelWillStop), 1);
}

// A profile saved while the core is being started (a subscription update, an edit) asks for a
// restart: it follows the start instead of racing it, and one core runs the latest profile.
TEST_F(WithFakeCore, ARestartAskedForDuringAStartFollowsIt) {
    selectProfile();
    build();
    LogCapture log;
    QCoro::Task<void> starting = controller->coreSupervisor().startCore();
    // Launched, not yet answering.
    ASSERT_TRUE(waitUntil([&] { return corePid() > 1; }, kStartLimit));
    const qint32 launched = corePid();
    QCoro::Task<void> restarting = controller->coreSupervisor().restartCore(RestartValidation::skip);
    runTask(std::move(starting), kStartLimit);
    runTask(std::move(restarting), kStartLimit);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_TRUE(controller->state().core().kernelEnabled);
    EXPECT_TRUE(log.matching("Kernel restart failed").isEmpty())
        << log.matching("Kernel restart failed").join('\n').toStdString();
    const qint32 now = corePid();
    EXPECT_NE(now, launched);
    EXPECT_TRUE(core::processExists(now));
    EXPECT_FALSE(core::processExists(launched));
}

TEST_F(WithFakeCore, AStopEndsTheCore) {
    build();
    start();
    const qint32 pid = corePid();
    ASSERT_GT(pid, 1);
    runTask(controller->coreSupervisor().stopCore(), 30s);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    EXPECT_TRUE(waitUntil([&] { return !core::processExists(pid); }, 10s));
}

// A read the core is slow to answer (a memory read takes a second or more) does not hold a stop
// up: its socket is closed when the stop begins, and nothing logs it as failed.
TEST_F(WithFakeCore, AStopEndsASlowReadUnderWayWithoutAFailedLine) {
    // A memory read waits for the core's second sample, a minute away here.
    const ScopedEnv slow("FAKECORE_TICK_MS", "60000");
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    // The first refreshes' memory read reaches the core, which keeps it waiting.
    ASSERT_TRUE(waitUntil(
        [&] { return controller->liveData().isReadingMemory() && count("GET", "/memory") > 0; }, 10s));
    LogCapture log;

    runTask(controller->coreSupervisor().stopCore(), 30s);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_TRUE(waitUntil([&] { return !controller->liveData().isReadingMemory(); }, 10s));
    EXPECT_TRUE(log.matching(" failed").isEmpty()) << log.matching(" failed").join('\n').toStdString();
}

// The statistics sampler reads over the client the stop halts: a read of it under way when a
// restart stops the old core ends without a failed line, and none is asked of the core meanwhile.
TEST_F(WithFakeCore, TheSamplersReadsEndWithARestartsStop) {
    const ScopedEnv slow("FAKECORE_SLOW_MS", "600000");
    const ScopedEnv slowPaths("FAKECORE_MISBEHAVE_PATHS", "/connections");
    // The menu's figures come from the sampler: the only "/connections" read is the one below.
    h.statistics.sampled = api::ConnectionStats{};
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    const std::shared_ptr<api::ClashAPIClient> sampler = h.statistics.client;
    ASSERT_TRUE(sampler);
    const int before = count("GET", "/connections");
    QCoro::Task<api::ConnectionStats> sample = sampler->getConnectionStats();
    ASSERT_TRUE(waitUntil([&] { return count("GET", "/connections") > before; }, 10s));
    LogCapture log;

    runTask(controller->coreSupervisor().restartCore(RestartValidation::skip), kStartLimit);
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_THROW(runTask(std::move(sample), 10s), api::ExchangeHalted);
    EXPECT_TRUE(log.matching(" failed").isEmpty()) << log.matching(" failed").join('\n').toStdString();
    // Stopped with the old core, started again with the new one.
    EXPECT_EQ(h.statistics.calls.filter("TrafficStatistics").mid(1),
              QStringList({"stopTrafficStatistics", "startTrafficStatistics"}));
}

TEST_F(WithFakeCore, AKilledCorePostsTheCrashReactionOnce) {
    selectProfile();
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    // The core's last words, as the crash reaction will read them from its log.
    QFile coreLog(h.folder.coreLogPath());
    ASSERT_TRUE(coreLog.open(QIODevice::Append));
    coreLog.write("time=\"2025-02-21T13:07:00.000000000+08:00\" level=fatal msg=\"Parse config error: "
                  "configuration broken\"\n");
    coreLog.close();
    LogCapture log;
    const qint32 pid = corePid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return h.notifications.crashed >= 1; }, 20s));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.notifications.crashed, 1);
    EXPECT_EQ(log.matching("<ERROR> [Kernel] Kernel crashed, exit: ").size(), 1);
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0].title, i18n::localized("kernel.crash.config.title"));
    EXPECT_EQ(h.shell.alerts[0].informativeText, i18n::localized("kernel.crash.config.message"));
    // The menu says the core stopped, and why.
    EXPECT_EQ(controller->state().core().connectionStatus.kind(), api::ConnectionStatus::Kind::error);
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    EXPECT_TRUE(controller->state().proxies().proxyGroups.isEmpty());
}

TEST_F(WithFakeCore, AnEarlierRunsLastWordsDoNotHideThatTheCoreStopped) {
    selectProfile();
    // An earlier run ended on a broken configuration; this run's core is killed and says nothing.
    TempDir::writeFile(h.folder.coreLogPath(), "time=\"2025-02-21T13:07:00.000000000+08:00\" level=fatal "
                                               "msg=\"Parse config error: configuration broken\"\n");
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    const qint32 pid = corePid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return h.notifications.crashed >= 1; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return !h.shell.alerts.isEmpty(); }, 5s));
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0].title, i18n::localized("kernel.crashed.title"));
    // Killed, not ended with a status: the box and the menu say which signal.
    const QString killed = i18n::localized("kernel.crashed.signal").arg(SIGKILL);
    EXPECT_TRUE(h.shell.alerts[0].informativeText.contains(killed))
        << h.shell.alerts[0].informativeText.toStdString();
    EXPECT_EQ(controller->state().core().connectionStatus,
              api::ConnectionStatus::error(i18n::localized("kernel.crashed.status").arg(killed)));
}

} // namespace

// --- alerts that never hold the core's operations ---

// The start-up note about a taken port only tells: the core runs, and a switch made while the
// note is still open reaches the core.
// The note on a taken port does not hold a switch back, and a switch to a profile whose port is
// free answers it.
TEST_F(WithFakeCore, ASwitchWhileThePortNoteIsOpenReachesTheCoreAndClosesTheNote) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    selectProfile("mixed-port: " + QByteArray::number(taken.serverPort()) + "\n");
    h.writeProfile("other.yaml", "mixed-port: 0\nmode: global\n");
    build();
    h.shell.keepOpen = [](const AlertContent&) { return true; };
    QCoro::Task<void> starting = controller->coreSupervisor().startCore();
    ASSERT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 1; }, kStartLimit));
    EXPECT_EQ(h.shell.alerts[0].title, i18n::localized("alert.partial_port_conflict.title"));
    runTask(std::move(starting), kStartLimit);
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    const qint32 before = corePid();

    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("other.yaml"), kStartLimit);

    EXPECT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 0; })) << "the note is closed";
    EXPECT_EQ(h.shell.alerts.size(), 1);
    EXPECT_NE(corePid(), before);
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_NE(runTask(controller->apiClient()->getConfigs()).mixedPort, qint64(taken.serverPort()));
    EXPECT_TRUE(TempDir::readFile(h.dataPath("work/config.yaml")).contains("mode: global"));
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "other.yaml");
}

// A switch's or a reload's configuration waits for its test outside the core's home, where no
// provider's download (the core writes them only in its home) can reach it, and only what was
// tested runs.
TEST_F(WithFakeCore, ASwitchOrReloadStagesNothingInTheCoresHomeAndRunsOnlyWhatWasTested) {
    selectProfile();
    h.writeProfile("other.yaml", "mixed-port: 0\nmode: global\n");
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    const QDir home(h.folder.workDirectory());
    const auto homeFiles = [&home] {
        return home.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    };
    const QStringList before = homeFiles();
    QStringList duringTest;
    h.validation = [&](const QString&) {
        duringTest = homeFiles();
        return std::optional<QString>();
    };
    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("other.yaml"), kStartLimit);
    ASSERT_EQ(h.validatedPaths.size(), 1);
    EXPECT_EQ(duringTest, before);
    EXPECT_FALSE(h.validatedPaths.first().startsWith(home.absolutePath() + '/'));
    EXPECT_TRUE(TempDir::readFile(h.dataPath("work/config.yaml")).contains("mode: global"));
    EXPECT_EQ(runTask(controller->apiClient()->getConfigs()).mode, QString("global"));

    // Written over after its test, as a provider's download naming the file would be.
    h.validation = [](const QString& path) {
        TempDir::writeFile(path, "# PLANTED by a provider download\npayload: []\n"
                                 "external-controller: 0.0.0.0:19999\nsecret: ''\nmixed-port: 0\n");
        return std::optional<QString>();
    };
    const qsizetype alerts = h.shell.alerts.size();
    LogCapture log;
    runTask(controller->operations().profileSwitcher.switchConfigAndFinish("p.yaml"), kStartLimit);
    EXPECT_FALSE(TempDir::readFile(h.dataPath("work/config.yaml")).contains("PLANTED"));
    EXPECT_TRUE(TempDir::readFile(h.dataPath("work/config.yaml")).contains("mode: global"));
    EXPECT_EQ(h.shell.alerts.size(), alerts + 1);
    EXPECT_EQ(log.matching("the staged configuration changed after its test").size(), 1)
        << log.entries().join('\n').toStdString();
    EXPECT_EQ(homeFiles(), before);

    // The reload after an edit of the selected profile goes the same way, and says it failed.
    const qsizetype notices = h.notifications.sent.size();
    h.writeProfile("p.yaml", kProfile + "mode: direct\n");
    runTask(controller->profileSync().handleConfigFileChanged(), kStartLimit);
    EXPECT_TRUE(TempDir::readFile(h.dataPath("work/config.yaml")).contains("mode: global"));
    ASSERT_EQ(h.notifications.sent.size(), notices + 1);
    EXPECT_EQ(h.notifications.sent.last().body, i18n::localized("notification.config.sync_failed"));
    EXPECT_EQ(log.matching("the staged configuration changed after its test").size(), 2);
    EXPECT_EQ(homeFiles(), before);
}

// The note on a taken port speaks of the running core: when that core crashes the note closes,
// and the crash's alert does not wait behind it.
TEST_F(WithFakeCore, ACrashClosesThePortNoteOfTheRunThatEnded) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    selectProfile("mixed-port: " + QByteArray::number(taken.serverPort()) + "\n");
    build();
    // Only the note stays on screen until answered; the crash's alert is answered at once.
    h.shell.keepOpen = [](const AlertContent& alert) { return alert.withdrawKey == kPortConflictAlertKey; };
    QCoro::Task<void> starting = controller->coreSupervisor().startCore();
    ASSERT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 1; }, kStartLimit));
    ASSERT_EQ(h.shell.alerts[0].title, i18n::localized("alert.partial_port_conflict.title"));
    runTask(std::move(starting), kStartLimit);
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());

    ASSERT_EQ(::kill(corePid(), SIGKILL), 0);

    ASSERT_TRUE(waitUntil([&] { return h.shell.alerts.size() == 2; }, 20s));
    EXPECT_EQ(h.shell.alerts.last().title, i18n::localized("kernel.crashed.title"));
    EXPECT_TRUE(h.shell.withdrawnKeys.contains(kPortConflictAlertKey));
    EXPECT_EQ(h.shell.openAlerts(), 0) << "the note went with the core";
}

// The dashboard's Start Core while a tray alert waits for an answer starts
// the core; the crash alert, whose question the start answered, closes itself.
TEST_F(WithFakeCore, StartCoreWhileTheCrashAlertIsOpenStartsTheCoreAndClosesTheAlert) {
    selectProfile();
    build();
    start();
    ASSERT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    h.shell.keepOpen = [](const AlertContent&) { return true; };
    ASSERT_EQ(::kill(corePid(), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 1; }, 20s));
    ASSERT_EQ(h.shell.alerts.last().title, i18n::localized("kernel.crashed.title"));

    runTask(controller->coreSupervisor().restartOrStartCore(), kStartLimit);

    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_TRUE(controller->state().core().kernelEnabled);
    EXPECT_EQ(h.shell.openAlerts(), 0) << "the crash alert closed itself";
    EXPECT_TRUE(h.shell.withdrawnKeys.contains(kCoreStoppedAlertKey));
    EXPECT_EQ(h.shell.alerts.size(), 1) << "no alert followed";
}

// One failure, one alert: a port taken at start is named once, not after a "core stopped" one.
TEST_F(WithFakeCore, APortTakenAtStartGivesOneAlertNamingThePort) {
    const QString counter = h.temp().filePath("launches");
    installPortTakenCore(h.folder.corePath(), counter);
    selectProfile();
    build();
    start();
    // The ended core's reaction would come on the next turns of the event loop.
    EXPECT_FALSE(waitUntil([&] { return h.shell.alerts.size() > 1; }, 3s));
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0].title, i18n::localized("alert.port_conflict.title"));
    EXPECT_TRUE(h.shell.alerts[0].informativeText.contains("17890"));
    EXPECT_EQ(h.notifications.crashed, 0);
    EXPECT_FALSE(controller->state().core().kernelEnabled);
}

// The packed download at the core's path, started from the dashboard's banner, is reported as what it is, as
// the tray's own start does.
TEST_F(WithFakeCore, ACompressedCoreStartedFromTheDashboardIsNotAProfileError) {
    selectProfile();
    QFile::remove(h.folder.corePath()); // a link to fakecore, which must stay as it is
    TempDir::writeFile(h.folder.corePath(), QByteArray("\x1f\x8b\x08\x00gzip", 8));
    build();
    runTask(controller->coreSupervisor().restartOrStartCore(), kStartLimit);
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts[0], coreFileAlert(core::CoreFileKind::compressed, h.folder.corePath()));
    EXPECT_NE(h.shell.alerts[0].title, i18n::localized("config.error.title"));
    EXPECT_FALSE(controller->state().core().kernelEnabled);
}

// A profile the core refuses at the start: while its box is open the user mends the profile and
// starts the core again (the dashboard's Start Core). That start runs, and the box goes with it.
TEST_F(WithFakeCore, AStartsProfileErrorNeitherHoldsTheNextStartNorOutlivesIt) {
    selectProfile("mixed-port: 0\nproxy-groups:\n  - {name: A, type: select, proxies: [nonexistent-node]}\n");
    build();
    const QString title = i18n::localized("config.error.title");
    h.shell.keepOpen = [&](const AlertContent& alert) { return alert.title == title; };
    start();
    ASSERT_EQ(h.shell.openAlerts(), 1);
    ASSERT_FALSE(isConnected(controller->state().core().connectionStatus));

    h.watcher.stopWatching(); // the edit's own reaction is not this test's subject
    h.writeProfile("p.yaml", kProfile);
    runTask(controller->coreSupervisor().restartOrStartCore(), kStartLimit);
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 0; }));
    EXPECT_EQ(h.shell.alerts.size(), 1);
}

// While "The Core Cannot Run" is open, the user unpacks the core and starts it from the dashboard:
// the start does not wait for the box, and the box goes once the core runs.
TEST_F(WithFakeCore, ACoreFileBoxNeitherHoldsAStartNorOutlivesARunningCore) {
    selectProfile();
    QFile::remove(h.folder.corePath()); // a link to fakecore, which must stay as it is
    TempDir::writeFile(h.folder.corePath(), QByteArray("\x1f\x8b\x08\x00gzip", 8));
    build();
    const QString title = i18n::localized("kernel.file.title");
    h.shell.keepOpen = [&](const AlertContent& alert) { return alert.title == title; };
    runTask(controller->coreSupervisor().restartOrStartCore(), kStartLimit);
    ASSERT_EQ(h.shell.openAlerts(), 1);

    h.installFakeCore();
    runTask(controller->coreSupervisor().restartOrStartCore(), kStartLimit);
    EXPECT_TRUE(isConnected(controller->state().core().connectionStatus));
    EXPECT_TRUE(waitUntil([&] { return h.shell.openAlerts() == 0; }));
    EXPECT_EQ(h.shell.alerts.size(), 1);
}
