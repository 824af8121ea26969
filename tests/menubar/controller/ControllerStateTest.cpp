// Construction of the controller: the published state it starts with,
// the stored configuration and settings it takes over, the helper check and its reactions.
#include "common/i18n/Localization.h"
#include "common/paths/AppPaths.h"
#include "menubar/api/NotificationNames.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/menubar/core/FakeHelperServer.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::controller;
using tarnwick::test::ChangeCount;
using tarnwick::test::ControllerHarness;
using tarnwick::test::LogCapture;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;

namespace {

// Nothing is saved before the construction, so the values checked come from the constructor and
// from field defaults.
TEST(ControllerState, AFreshControllerIsIdleWithEmptyLiveState) {
    ControllerHarness h;
    auto controller = h.makeController();
    EXPECT_EQ(controller->state().core().connectionStatus, api::ConnectionStatus::disconnected());
    EXPECT_TRUE(controller->state().proxies().proxies.proxies().isEmpty());
    EXPECT_TRUE(controller->state().proxies().proxyGroups.isEmpty());
    EXPECT_EQ(controller->state().live().traffic, std::nullopt);
    EXPECT_EQ(controller->state().live().memory, std::nullopt);
    // Both histories start with 60 zero points instead of empty, so a reader finds the full length
    // before the first sample.
    EXPECT_EQ(controller->state().live().trafficHistory.uploadPoints, QList<qint64>(60, 0));
    EXPECT_EQ(controller->state().live().trafficHistory.downloadPoints, QList<qint64>(60, 0));
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    EXPECT_FALSE(controller->liveData().isTrafficTaskActive());
    EXPECT_FALSE(controller->liveData().isMonitoringTaskActive());
    EXPECT_NE(controller->coreSupervisor().coreManager(), nullptr);
    EXPECT_FALSE(controller->updateChecker().hasNewVersion());
    EXPECT_TRUE(h.subscriptionManager.isAutoUpdateRunning());
}

// A write announces each property it changed, once: also when a receiver of that announcement
// writes another property of the same group, and not at all when nothing changed.
TEST(ControllerState, EachChangedPropertyIsAnnouncedOnce) {
    ControllerHarness h;
    auto controller = h.makeController();
    const PublishedState& state = controller->state();
    // Each counter follows one field, so a change of a neighbour in the same group leaves it alone
    // and a double announcement shows as 2.
    ChangeCount status(state, &CoreRunState::connectionStatus);
    ChangeCount enabled(state, &CoreRunState::kernelEnabled);
    ChangeCount version(state, &CoreRunState::version);
    ChangeCount text(state, &SystemProxyState::proxyExceptionsText);
    ChangeCount proxyOn(state, &SystemProxyState::systemProxyEnabled);
    // This receiver writes kernelEnabled while connectionStatus is still being announced, which is
    // the nested write the test is about.
    state.onChange(
        controller.get(),
        [&] {
            test::CoreRunStateSeam::publishEnabled(controller->coreSupervisor(),
                                                   isConnected(controller->state().core().connectionStatus));
        },
        &CoreRunState::connectionStatus);
    // The saved settings as published at launch: the text and the switch at once.
    const auto publishSaved = [&](const QString& value, bool on) {
        AppSettings saved;
        saved.proxyExceptionsText = value;
        saved.systemProxyEnabled = on;
        test::SavedStateSeam::publishSystemProxy(controller->operations().systemProxy, saved);
    };

    // Traced: the status goes from disconnected to connected and counts 1; inside that
    // announcement the receiver turns kernelEnabled from false to true, which counts 1 as well;
    // version is not touched and stays 0.
    test::CoreRunStateSeam::publishStatus(controller->coreSupervisor(), api::ConnectionStatus::connected());
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(version.count(), 0);
    EXPECT_TRUE(controller->state().core().kernelEnabled);

    // The status and the saved settings are published again with the values already shown, so the
    // counters must keep their numbers.
    test::CoreRunStateSeam::publishStatus(controller->coreSupervisor(), api::ConnectionStatus::connected());
    publishSaved(controller->state().systemProxy().proxyExceptionsText,
                 controller->state().systemProxy().systemProxyEnabled);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(text.count(), 0);
    EXPECT_EQ(proxyOn.count(), 0);

    // The switch is given the opposite of its present value, so both fields change whichever way
    // it started. One write with two changes counts 1 on each field.
    publishSaved("a.com", !controller->state().systemProxy().systemProxyEnabled);
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(proxyOn.count(), 1);
    EXPECT_EQ(controller->state().systemProxy().proxyExceptionsText, "a.com");
}

TEST(ControllerState, FirstLaunchUsesTheDefaultConfigurationWithoutStoringIt) {
    ControllerHarness h;
    auto controller = h.makeController();
    const profiles::ClashConfiguration& configuration = controller->state().profile().configuration;
    EXPECT_EQ(configuration.socketPath, paths::coreSocketPath());
    EXPECT_EQ(configuration.apiURL, "http://127.0.0.1:9090");
    EXPECT_EQ(configuration.secret, "");
    EXPECT_EQ(configuration.mihomoPath, h.folder.corePath());
    EXPECT_EQ(configuration.selectedConfigName, std::nullopt);
    // The settings are asked for the key itself, because the published configuration would look
    // the same had the defaults been written.
    EXPECT_FALSE(h.settings.contains(profiles::ClashConfigurationStore::kKey));
    EXPECT_EQ(controller->apiClient()->socketPath(), paths::coreSocketPath());
}

// A stored core path outside the data folder is corrected both in the published state and in the
// store. The other stored values must survive the rewrite, which the secret shows.
TEST(ControllerState, AStoredCorePathElsewhereIsRewrittenAndSaved) {
    ControllerHarness h;
    profiles::ClashConfiguration stored = profiles::ClashConfiguration::defaults(h.folder);
    stored.mihomoPath = "/opt/elsewhere/mihomo";
    stored.secret = "s3";
    // The save has to come before makeController(), as the stored configuration is read during the
    // construction.
    h.configurationStore.save(stored);
    auto controller = h.makeController();
    EXPECT_EQ(controller->state().profile().configuration.mihomoPath, h.folder.corePath());
    EXPECT_EQ(h.configurationStore.load()->mihomoPath, h.folder.corePath());
    EXPECT_EQ(controller->apiClient()->secret(), "s3");
}

// Both settings files are saved first, and the published groups are then compared with them. Where
// both files hold a value, the test sets them apart: the log level is info in one and debug in the
// other, and debug must win.
TEST(ControllerState, TheSavedSettingsBecomeThePublishedState) {
    ControllerHarness h;
    AppSettings settings;
    settings.systemProxyEnabled = true;
    settings.proxyExceptionsText = "";
    settings.enhancedMode.managed = true;
    settings.enhancedMode.enabled = true;
    settings.enhancedMode.stack = "system";
    settings.proxyMode = ProxyMode::global;
    settings.kernelLogLevel = "info"; // a copy kept for the file; the advanced settings hold the level
    h.appSettings.save(settings);
    AdvanceSettings advance;
    advance.kernelLogLevel = "debug";
    h.advanceSettings.save(advance);
    auto controller = h.makeController();
    EXPECT_TRUE(controller->state().systemProxy().systemProxyEnabled);
    // Nothing above sets this field: it is expected true with the proxy on, and false in the next
    // test, where the proxy is turned off.
    EXPECT_TRUE(controller->state().systemProxy().excludeSimpleHostnames);
    EXPECT_EQ(controller->state().systemProxy().proxyExceptionsText, "localhost, 127.0.0.1, *.local");
    EXPECT_TRUE(controller->state().enhancedMode().enhancedModeEnabled);
    EXPECT_EQ(controller->enhancedModeSettings().stack, "system");
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::global);
    EXPECT_EQ(controller->state().core().kernelLogLevel, "debug");
    EXPECT_FALSE(controller->helper().useHelper());
}

// Saved "on" on a desktop whose proxy cannot be set: the menu must not claim a system proxy, and
// the saved choice agrees with what is shown.
TEST(ControllerState, ASavedSystemProxyWhereNoneCanBeSetIsShownAndSavedOff) {
    ControllerHarness h;
    AppSettings settings;
    settings.systemProxyEnabled = true;
    h.appSettings.save(settings);
    // Declared before the controller, the backend is destroyed after it; the services carry only
    // its address.
    platform::UnavailableProxyBackend unavailable("no proxy settings here");
    controller::ControllerServices services = h.services();
    services.proxyBackend = &unavailable;
    // The warning is logged while the constructor runs, so the capture has to start before it.
    LogCapture log;
    auto controller = std::make_unique<ClashController>(services);
    EXPECT_FALSE(controller->state().systemProxy().systemProxyEnabled);
    EXPECT_FALSE(controller->state().systemProxy().excludeSimpleHostnames);
    // Loaded anew from the store, this shows that the correction was written back and not only
    // shown.
    EXPECT_FALSE(h.appSettings.load().systemProxyEnabled);
    EXPECT_EQ(log.matching("<WARN> [Proxy] System proxy turned off: no proxy settings here").size(), 1);
}

// An installed version and whether it must count as outdated against the bundled 1.2.8.
struct HelperCase {
    const char* name;
    QString version;
    bool needsUpdate;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages;
// without it the struct would appear as raw bytes.
void PrintTo(const HelperCase& c, std::ostream* os) {
    *os << c.name;
}

class HelperVersion : public ::testing::TestWithParam<HelperCase> {};

// Two things make the helper usable here: a file at its path counts as installed, and a server
// answering on its socket counts as running. The version in the reply is then compared with the
// bundled one.
TEST_P(HelperVersion, AnOlderInstalledHelperNeedsAnUpdate) {
    ControllerHarness h;
    TempDir::writeFile(h.helper.helperPath(), "#!/bin/sh\n");
    tarnwick::test::FakeHelperServer helper(h.helper.socketPath());
    helper.replyWith(QJsonDocument(QJsonObject{{"success", true}, {"version", GetParam().version}})
                         .toJson(QJsonDocument::Compact));
    auto controller = h.makeController();
    runTask(controller->refreshHelperStatus());
    EXPECT_TRUE(controller->state().helper().installed);
    EXPECT_TRUE(controller->state().helper().running);
    EXPECT_TRUE(controller->helper().useHelper());
    EXPECT_EQ(controller->state().helper().version, GetParam().version);
    EXPECT_EQ(controller->state().helper().status, i18n::localized("helper.status.running"));
    // The results expected in the cases below depend on this number, so a new bundled version
    // needs new cases too.
    EXPECT_EQ(controller->state().helper().bundledVersion, QString("1.2.8"));
    EXPECT_EQ(controller->state().helper().bundledBuild, 14);
    EXPECT_EQ(controller->state().helper().needsUpdate, GetParam().needsUpdate);
}

// Versions compare number by number, not as text: 1.2.10 is newer than 1.2.8 because 10 is above
// 8, though as text "10" sorts before "8". An equal version needs no update. The lambda makes the
// test names, which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Controller, HelperVersion,
                         ::testing::Values(HelperCase{"older", "1.2.7", true},
                                           HelperCase{"same", "1.2.8", false},
                                           HelperCase{"newer", "1.3.0", false},
                                           HelperCase{"newerTwoDigits", "1.2.10", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The file is there but no server is started, so installed and running come apart. The file alone
// does not make useHelper() true, and without an answer there is no version to compare, so no
// update is asked for.
TEST(ControllerState, AnInstalledHelperWithoutItsSocketIsNotUsed) {
    ControllerHarness h;
    TempDir::writeFile(h.helper.helperPath(), "#!/bin/sh\n");
    auto controller = h.makeController();
    runTask(controller->refreshHelperStatus());
    EXPECT_TRUE(controller->state().helper().installed);
    EXPECT_FALSE(controller->state().helper().running);
    EXPECT_FALSE(controller->helper().useHelper());
    EXPECT_EQ(controller->state().helper().version, std::nullopt);
    EXPECT_FALSE(controller->state().helper().needsUpdate);
    EXPECT_EQ(controller->state().helper().status, i18n::localized("helper.status.not_running"));
}

// The helper answers and so counts as running, but its reply carries success false. The version
// stays empty, and an empty version does not count as an outdated one.
TEST(ControllerState, AFailingVersionQueryIsLoggedAndLeavesNoVersion) {
    ControllerHarness h;
    TempDir::writeFile(h.helper.helperPath(), "#!/bin/sh\n");
    tarnwick::test::FakeHelperServer helper(h.helper.socketPath());
    helper.replyWith(
        QJsonDocument(QJsonObject{{"success", false}, {"error", "boom"}}).toJson(QJsonDocument::Compact));
    LogCapture log;
    auto controller = h.makeController();
    runTask(controller->refreshHelperStatus());
    EXPECT_TRUE(controller->state().helper().running);
    EXPECT_EQ(controller->state().helper().version, std::nullopt);
    EXPECT_FALSE(controller->state().helper().needsUpdate);
    EXPECT_FALSE(log.matching("<DEBUG> [Helper] Helper version check failed: ").isEmpty());
}

TEST(ControllerState, AStoredConfigurationIsSavedAndGetsNewClients) {
    ControllerHarness h;
    auto controller = h.makeController();
    // A copy, not a reference: the published state stays as it was until storeConfiguration()
    // replaces it.
    profiles::ClashConfiguration configuration = controller->state().profile().configuration;
    configuration.socketPath = h.temp().filePath("other.sock");
    ChangeCount changed(controller->state(), &ProfileState::configuration);
    controller->profileSync().storeConfiguration(configuration);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(h.configurationStore.load()->socketPath, configuration.socketPath);
    // Both clients are fetched from the controller after the change, as a pointer taken earlier
    // could still lead to a client with the old path.
    EXPECT_EQ(controller->apiClient()->socketPath(), configuration.socketPath);
    EXPECT_EQ(controller->sseClient()->socketPath(), configuration.socketPath);
}

// A socket stored by an earlier run names a folder checked then, if ever: someone may have made it
// since. The controller's clients, the proxy reads among them, use today's checked folder.
TEST(ControllerState, AStoredSocketPathGivesWayToTheCheckedRuntimeFolder) {
    ControllerHarness h;
    LogCapture log;
    const QString theirs = h.temp().filePath("theirs");
    QDir().mkpath(theirs);
    QFile::setPermissions(theirs, QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner);
    profiles::ClashConfiguration stored = profiles::ClashConfiguration::defaults(h.folder);
    stored.socketPath = theirs + "/tarnwick.sock";
    stored.secret = "s3";
    h.configurationStore.save(stored);
    test::CoreStandIn core(paths::coreSocketPath());
    ASSERT_TRUE(core.listen());
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    core.setReply("GET", "/group", {200, test::CoreStandIn::groupListJson({{"A", "Selector", "n1", "n1"}})});
    core.setReply("GET", "/proxies",
                  {200, test::CoreStandIn::proxyTableJson({{"A", "Selector", "n1", "n1"}})});

    auto controller = h.makeController();
    EXPECT_EQ(controller->state().profile().configuration.socketPath, paths::coreSocketPath());
    EXPECT_EQ(h.configurationStore.load()->socketPath, paths::coreSocketPath());
    // Only the socket path is replaced; the secret stored beside it is kept.
    EXPECT_EQ(h.configurationStore.load()->secret, "s3");
    EXPECT_EQ(controller->apiClient()->socketPath(), paths::coreSocketPath());
    EXPECT_EQ(controller->sseClient()->socketPath(), paths::coreSocketPath());
    EXPECT_EQ(log.matching("<WARN> [Config] Stored socket path replaced: " + stored.socketPath).size(), 1);
    runTask(controller->coreSupervisor().connectToCore());
    ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::cacheAllowed));
    ASSERT_EQ(controller->state().proxies().proxyGroups.size(), 1);
    EXPECT_EQ(core.count("GET", "/group"), 1);
    EXPECT_FALSE(QFileInfo::exists(stored.socketPath));
}

// Without a folder it can trust, the controller is not made: nothing would keep the socket safe.
TEST(ControllerState, NoTrustedRuntimeFolderStopsTheConstruction) {
    ControllerHarness h;
    // The return type is written out because the body only throws: deduced, it would be void,
    // which does not fit a function returning QString. It is set before makeController(), where
    // services() copies it.
    h.coreSocketPath = []() -> QString { throw paths::PathError("No usable runtime folder: taken"); };
    EXPECT_THROW(h.makeController(), paths::PathError);
}

TEST(ControllerState, TheSelectedProfileIsWatchedFromTheStart) {
    ControllerHarness h;
    h.writeProfile("mine.yaml", "mixed-port: 0\n");
    // The selection is stored as a bare file name, while the watcher must hold the full path in
    // the profile folder. It has to be stored before the controller is made.
    h.storeSelection("mine.yaml");
    auto controller = h.makeController();
    EXPECT_EQ(h.watcher.currentPath(), h.folder.profilePath("mine.yaml"));
}

TEST(ControllerState, ACoreExitAfterTheControllerIsGoneDoesNothing) {
    ControllerHarness h;
    LogCapture log;
    // The controller is destroyed as soon as it is made, while the bus lives on in the harness and
    // can still deliver posts.
    h.makeController().reset();
    h.bus.post(notification::kernelDidTerminate, {{notification::key::exitCode, qint32(1)}});
    // Queued deliveries would arrive here, so a reaction left behind would show in the log or in
    // the crash count.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.matching("Kernel crashed").isEmpty());
    EXPECT_EQ(h.notifications.crashed, 0);
}

// A crash with no known cause is said in the app (no notification service may run) with a button
// that starts the core again.
TEST(CoreExit, AnUnexplainedCrashIsShownWithAStartButton) {
    ControllerHarness h;
    auto controller = h.makeController();
    // Answer 0 is the button that starts the core. With no answer listed, the shell would return
    // -1, as for a closed alert.
    h.shell.answers = {0};
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    h.bus.post(notification::kernelDidTerminate, {{notification::key::exitCode, qint32(9)}});
    ASSERT_TRUE(test::waitUntil([&] { return h.shell.alerts.size() == 1; }));
    EXPECT_EQ(h.shell.alerts.first().title, i18n::localized("kernel.crashed.title"));
    EXPECT_TRUE(h.shell.alerts.first().informativeText.contains(
        i18n::localized("kernel.crashed.exit_status").arg(9)));
    // "Start Core" starts it: here the core file is missing, which the start reports.
    ASSERT_TRUE(test::waitUntil([&] {
        // The spy also holds the post made above and may hold others, so the name, which is the
        // first signal argument, is searched for instead of counting posts.
        for (const QList<QVariant>& post : posted) {
            if (post.at(0).toString() == notification::kernelNotInstalled)
                return true;
        }
        return false;
    }));
}

// The packed download at the core's path is named as such, never as a profile error.
TEST(CoreStart, ACoreFileThatIsNoProgramIsReportedAsSuch) {
    ControllerHarness h;
    // The length 8 is given because the fourth byte is zero; without it the array would end after
    // three bytes.
    TempDir::writeFile(h.folder.corePath(), QByteArray("\x1f\x8b\x08\x00gzip", 8));
    auto controller = h.makeController();
    h.shell.answers = {0};
    test::runTask(controller->coreSupervisor().startCore());
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts.first().title, i18n::localized("kernel.file.title"));
    EXPECT_EQ(h.shell.alerts.first().informativeText,
              i18n::localized("kernel.file.compressed").arg(h.folder.corePath()));
    // absolutePath() names the folder that holds the file, so the folder is opened and not the
    // packed file itself.
    EXPECT_EQ(h.shell.openedFiles, QStringList{QFileInfo(h.folder.corePath()).absolutePath()});
    // A refused start leaves an error status, not the plain disconnected one, and the core stays
    // switched off.
    EXPECT_EQ(controller->state().core().connectionStatus.kind(), api::ConnectionStatus::Kind::error);
    EXPECT_FALSE(controller->state().core().kernelEnabled);
}

// With nothing to open the core's folder, "Open Core Folder" keeps the box and says so in it.
TEST(CoreStart, ACoreFileBoxSaysWhenNothingOpensTheFolder) {
    ControllerHarness h;
    TempDir::writeFile(h.folder.corePath(), QByteArray("\x1f\x8b\x08\x00gzip", 8));
    auto controller = h.makeController();
    h.shell.opens = false;
    // Answer 0 tries the folder, which fails and brings the box back; 1 then leaves the second
    // box. The folder is tried once, so openedFiles has one entry for two alerts.
    h.shell.answers = {0, 1};
    test::runTask(controller->coreSupervisor().startCore());
    ASSERT_EQ(h.shell.alerts.size(), 2);
    EXPECT_EQ(h.shell.openedFiles, QStringList{QFileInfo(h.folder.corePath()).absolutePath()});
    const QString said = i18n::localized("kernel.setup.folder_not_opened");
    EXPECT_FALSE(h.shell.alerts[0].informativeText.contains(said));
    EXPECT_EQ(h.shell.alerts[1].title, i18n::localized("kernel.file.title"));
    // The second box keeps the whole first text and adds the notice at its end, so the user still
    // sees what is wrong with the file.
    EXPECT_TRUE(h.shell.alerts[1].informativeText.startsWith(h.shell.alerts[0].informativeText));
    EXPECT_TRUE(h.shell.alerts[1].informativeText.endsWith(said));
}

TEST(CoreExit, ResetsTheStateExplainsTheCauseAndNotifiesOnce) {
    ControllerHarness h;
    // The cause comes from the core's log: the line with "address already in use" leads to the
    // port alert. It has to be written before the exit is posted.
    TempDir::writeFile(h.folder.coreLogPath(),
                       "time=\"x\" level=error msg=\"bindAddr 127.0.0.1:7890: address already in use\"\n");
    auto controller = h.makeController();
    h.writeProfile("p.yaml", "proxy-groups:\n  - {name: A, type: select, proxies: [DIRECT]}\n");
    h.storeSelection("p.yaml");
    LogCapture log;
    ChangeCount kernelEnabled(controller->state(), &CoreRunState::kernelEnabled);
    h.bus.post(notification::kernelDidTerminate, {{notification::key::exitCode, qint32(3)}});
    // The reaction may finish after post() has returned, so the test waits for the crash
    // notification before it checks the log, the alert and the state.
    ASSERT_TRUE(test::waitUntil([&] { return h.notifications.crashed > 0; }));
    EXPECT_EQ(log.matching("<ERROR> [Kernel] Kernel crashed, exit: 3").size(), 1);
    ASSERT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts.first().title, i18n::localized("kernel.crash.port.title"));
    EXPECT_EQ(h.shell.alerts.first().informativeText, i18n::localized("kernel.crash.port.message"));
    EXPECT_EQ(h.notifications.crashed, 1);
    // The text is nested: the exit code 3 goes into the exit status text, and that text into the
    // crash status.
    EXPECT_EQ(controller->state().core().connectionStatus,
              api::ConnectionStatus::error(i18n::localized("kernel.crashed.status")
                                               .arg(i18n::localized("kernel.crashed.exit_status").arg(3))));
    EXPECT_FALSE(controller->state().core().kernelEnabled);
    EXPECT_TRUE(controller->state().proxies().proxyGroups.isEmpty());
}

TEST(CoreExit, WithoutAnExitCodeLogsMinusOneAndAnUnknownCauseShowsOnlyTheStopAlert) {
    ControllerHarness h;
    // This log has no error line to take a cause from, so the general stop alert is the only one
    // expected.
    TempDir::writeFile(h.folder.coreLogPath(), "time=\"x\" level=info msg=\"all fine\"\n");
    auto controller = h.makeController();
    LogCapture log;
    // A text is not a usable exit code: "three" is logged as -1.
    h.bus.post(notification::kernelDidTerminate, {{notification::key::exitCode, QStringLiteral("three")}});
    ASSERT_TRUE(test::waitUntil([&] { return h.notifications.crashed > 0; }));
    EXPECT_EQ(log.matching("<ERROR> [Kernel] Kernel crashed, exit: -1").size(), 1);
    // The notification and the alert are waited for separately, so the test does not rely on which
    // comes first.
    ASSERT_TRUE(test::waitUntil([&] { return !h.shell.alerts.isEmpty(); }));
    EXPECT_EQ(h.shell.alerts.size(), 1);
    EXPECT_EQ(h.shell.alerts.first().title, i18n::localized("kernel.crashed.title"));
}

} // namespace
