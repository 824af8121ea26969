// Enhanced mode: the request guard, saving, regenerating and restarting; the helper's DNS
// hijack in all its forms, in the order asked and never before DNS left over from an earlier run
// has been restored; and the core's log level.
#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "menubar/controller/operations/EnhancedModeControl.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace tarnwick;
using namespace tarnwick::test;
using controller::EnhancedModeControl;

namespace {

// Builds the whole message expected by the helper, so a comparison with it also fails when a field
// is missing or an extra one is sent.
QJsonObject dnsRequest(bool enabled, const char* address) {
    return {{"command", "setSystemDNS"}, {"enabled", enabled}, {"dns", address}};
}

// Each test starts with a profile on disk that is also the selected one. The selection is what
// makes a regeneration show up as "sync(force)" in the events; a test that needs the other case
// has to reset selectedConfigName itself.
class EnhancedMode : public OperationsTest {
protected:
    EnhancedMode() {
        writeProfile("p.yaml");
        givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "p.yaml"; });
    }
    EnhancedModeControl& control() { return ops->enhancedMode; }
    // The commands the helper received, in order ("setSystemDNS true 223.6.6.6", "flushDNSCache").
    QStringList helperCommands() const {
        QStringList out;
        for (const QJsonObject& r : helperRequests()) {
            QString line = r.value("command").toString();
            // Presence is asked first because toBool() on a missing value gives false, which would
            // print " false" after commands that have no such field.
            if (r.contains("enabled"))
                line += r.value("enabled").toBool() ? " true" : " false";
            if (r.contains("dns"))
                line += " " + r.value("dns").toString();
            out.append(line);
        }
        return out;
    }
};

TEST_F(EnhancedMode, TurningOnSavesRegeneratesHijacksDnsAndRestartsARunningCore) {
    fakeHelper.inUse = true;
    fakeCore.running = true;
    bool updatingDuringRestart = false;
    // The fake core calls this inside the restart, before it publishes the outcome. The flag has
    // to be caught here: after the restart it goes down again, and the wait below even depends on
    // that.
    fakeCore.duringRestart = [&](controller::RestartValidation) {
        updatingDuringRestart = enhancedState().isUpdatingEnhancedMode;
    };

    EXPECT_TRUE(control().setEnhancedMode(true));
    EXPECT_TRUE(enhancedState().enhancedModeEnabled);
    EXPECT_TRUE(enhancedModeSettings.managed);
    EXPECT_TRUE(enhancedModeSettings.enabled);
    EXPECT_TRUE(savedSettings().enhancedMode.managed);
    EXPECT_TRUE(savedSettings().enhancedMode.enabled);

    // The flag going down and the second helper command are both awaited, as setEnhancedMode
    // returns before this work is done. Comparing the lists earlier could see only part of it.
    ASSERT_TRUE(
        waitUntil([&] { return !enhancedState().isUpdatingEnhancedMode && helperCommands().size() == 2; }));
    // The fakes' calls and the helper's requests are kept in separate lists. Each list is checked
    // for its own order, but neither says how the DNS commands fall relative to the restart.
    EXPECT_EQ(events, QStringList({"sync(force)", "elevatedLaunchAvailable", "restartKernel(validate)"}));
    EXPECT_TRUE(updatingDuringRestart);
    EXPECT_EQ(helperCommands(), QStringList({"setSystemDNS true 223.6.6.6", "flushDNSCache"}));
    EXPECT_TRUE(log.contains("<DEBUG> [TUN] DNS hijack on: DNS hijacked to 223.6.6.6, 1 services updated"));
}

TEST_F(EnhancedMode, TurningOffRestoresDnsWithTheSameAddress) {
    fakeHelper.inUse = true;
    given(&controller::EnhancedModeState::enhancedModeEnabled, true);
    // With managed and enabled both true, asking for false is a real change, so the guard has no
    // reason to refuse it.
    enhancedModeSettings.managed = enhancedModeSettings.enabled = true;
    EXPECT_TRUE(control().setEnhancedMode(false));
    ASSERT_TRUE(waitUntil([&] { return helperCommands().size() == 2; }));
    // Turning off carries the address as well; the whole message is compared here, not just its
    // command.
    EXPECT_EQ(helperRequests().first(), dnsRequest(false, "223.6.6.6"));
    EXPECT_TRUE(log.contains("<DEBUG> [TUN] DNS hijack off: DNS restored, 1 services updated"));
    EXPECT_FALSE(savedSettings().enhancedMode.enabled);
}

// Off is asked for while the mode is already off. What lets the request through is that the
// setting is not managed yet: going on records the choice as managed, although the enabled value
// stays false.
TEST_F(EnhancedMode, AnUnmanagedUnchangedRequestStillGoesOn) {
    EXPECT_TRUE(control().setEnhancedMode(false));
    EXPECT_TRUE(savedSettings().enhancedMode.managed);
    EXPECT_FALSE(savedSettings().enhancedMode.enabled);
    EXPECT_EQ(events, QStringList({"sync(force)"}));
    EXPECT_FALSE(enhancedState().isUpdatingEnhancedMode); // the core does not run: no restart
}

// Covers both reasons for a refusal. A refused request returns false and leaves no event, no
// settings file and no log entry.
TEST_F(EnhancedMode, AManagedUnchangedRequestOrOneDuringAnotherDoesNothing) {
    given(&controller::EnhancedModeState::enhancedModeEnabled, true);
    enhancedModeSettings.managed = enhancedModeSettings.enabled = true;
    EXPECT_FALSE(control().setEnhancedMode(true));
    // The request that follows would be a change from on to off, so only the update already in
    // progress can be the reason it is refused.
    given(&controller::EnhancedModeState::isUpdatingEnhancedMode, true);
    EXPECT_FALSE(control().setEnhancedMode(false));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(QFile::exists(appSettings.filePath()));
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST_F(EnhancedMode, WithoutTheHelperNoDnsIsSentButTheCoreRestarts) {
    fakeCore.running = true;
    control().setEnhancedMode(true);
    // The flag going down marks the end of the request, so the empty list checked next cannot
    // simply mean that it was looked at too early.
    ASSERT_TRUE(waitUntil([&] { return !enhancedState().isUpdatingEnhancedMode; }));
    EXPECT_TRUE(helperRequests().isEmpty());
    EXPECT_EQ(count("restartKernel(validate)"), 1);
}

TEST_F(EnhancedMode, WithoutASelectedProfileNothingIsRegeneratedButTheRestartRuns) {
    // Undoes the selection made by the fixture's constructor. The events then begin with the
    // question about the elevated route, with no "sync(force)" before it.
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName.reset(); });
    fakeCore.running = true;
    control().setEnhancedMode(true);
    ASSERT_TRUE(waitUntil([&] { return !enhancedState().isUpdatingEnhancedMode; }));
    EXPECT_EQ(events, QStringList({"elevatedLaunchAvailable", "restartKernel(validate)"}));
}

TEST_F(EnhancedMode, WithNoElevatedRouteTheRunningCoreIsKeptAndTheStateTurnedBack) {
    fakeCore.running = true;
    // The route is asked for before any restart, so with a false answer the running core is never
    // touched and the restart count stays at zero.
    fakeCore.elevatedRoute = false;
    control().setEnhancedMode(true);
    ASSERT_TRUE(waitUntil([&] { return !enhancedState().isUpdatingEnhancedMode; }));
    EXPECT_EQ(count("restartKernel(validate)"), 0);
    // Turning back has to reach the published state, the settings in memory and the saved file
    // alike; if one of them stayed on, they would disagree about the mode.
    EXPECT_FALSE(enhancedState().enhancedModeEnabled);
    EXPECT_FALSE(enhancedModeSettings.enabled);
    EXPECT_FALSE(savedSettings().enhancedMode.enabled);
    EXPECT_EQ(log.matching("<WARN> [TUN] Enhanced mode unavailable: ").size(), 1);
    // Said on screen, and again on the next try: each click gets its answer.
    ASSERT_TRUE(waitUntil([&] { return count("enhanced mode unavailable") == 1; }));
    // This returns true only because the first attempt was turned back. Had the mode stayed on and
    // managed, the same request would count as unchanged and be refused without an answer on
    // screen.
    EXPECT_TRUE(control().setEnhancedMode(true));
    ASSERT_TRUE(waitUntil([&] { return count("enhanced mode unavailable") == 2; }));
    EXPECT_FALSE(enhancedState().enhancedModeEnabled);
    EXPECT_EQ(count("restartKernel(validate)"), 0);
}

TEST_F(EnhancedMode, AFailedElevatedLaunchRelaunchesThePreviousConfiguration) {
    fakeCore.running = true;
    fakeCore.connectAfterRestart = false;
    int restarts = 0;
    // The first (elevated) launch fails; the relaunch without enhanced mode connects.
    fakeCore.duringRestart = [&](controller::RestartValidation) {
        // restartCore reads connectAfterRestart after this callback, so the value applies to the
        // restart in progress. The first call compares 1 > 1 and ends disconnected, the second 2 >
        // 1 and ends connected.
        fakeCore.connectAfterRestart = ++restarts > 1;
    };
    control().setEnhancedMode(true);
    ASSERT_TRUE(waitUntil([&] { return !enhancedState().isUpdatingEnhancedMode; }));
    // One restart is the elevated attempt, the other the relaunch without enhanced mode. Each asks
    // for validation.
    EXPECT_EQ(count("restartKernel(validate)"), 2);
    EXPECT_FALSE(enhancedState().enhancedModeEnabled);
    EXPECT_FALSE(savedSettings().enhancedMode.enabled);
    EXPECT_EQ(coreState().connectionStatus, api::ConnectionStatus::connected());
    EXPECT_EQ(log.matching("<WARN> [TUN] Enhanced mode start failed, relaunching without it").size(), 1);
}

TEST_F(EnhancedMode, AFailedHijackIsLoggedAndNotFlushed) {
    fakeHelper.inUse = true;
    // Scripts a refusal from the helper. Its error text must come back in the log line, after the
    // prefix "The command failed: ".
    setHelperReply("setSystemDNS", {{"success", false}, {"error", "Failed to set DNS on any service"}});
    control().setEnhancedMode(true);
    ASSERT_TRUE(waitUntil([&] { return !log.matching("DNS hijack failed").isEmpty(); }));
    EXPECT_TRUE(
        log.contains("<WARN> [TUN] DNS hijack failed: The command failed: Failed to set DNS on any service"));
    // The flush belongs to a successful change only, so the failed one remains the single command.
    EXPECT_EQ(helperCommands(), QStringList({"setSystemDNS true 223.6.6.6"}));
    EXPECT_TRUE(enhancedState().enhancedModeEnabled); // the request keeps its value
}

// The first call passes persist=false: state and settings in memory change, but no file appears.
// The second leaves the argument out and the file is written, so saving is the default.
TEST_F(EnhancedMode, RecordingTheStateSavesItOnlyWhenAsked) {
    control().applyEnhancedModeSetting(true, /*persist=*/false);
    EXPECT_TRUE(enhancedState().enhancedModeEnabled);
    EXPECT_TRUE(enhancedModeSettings.managed && enhancedModeSettings.enabled);
    EXPECT_FALSE(QFile::exists(appSettings.filePath()));
    control().applyEnhancedModeSetting(false);
    EXPECT_TRUE(savedSettings().enhancedMode.managed);
    EXPECT_FALSE(savedSettings().enhancedMode.enabled);
    // Both calls regenerate the profile, whether they save or not, and neither sends a DNS
    // command.
    EXPECT_EQ(events, QStringList({"sync(force)", "sync(force)"}));
    EXPECT_TRUE(helperRequests().isEmpty());
}

// One row of the table below: what is saved, whether the helper is in use, and whether a hijack is
// expected from that.
struct AfterConnectCase {
    const char* name;
    bool managed;
    bool enabled;
    bool helperInUse;
    bool hijacks;
};

class HijackAfterConnect : public EnhancedMode, public ::testing::WithParamInterface<AfterConnectCase> {};

TEST_P(HijackAfterConnect, FollowsTheSavedSettingsAndTheHelper) {
    AppSettings saved;
    saved.enhancedMode.managed = GetParam().managed;
    saved.enhancedMode.enabled = GetParam().enabled;
    // The case is set up through the saved settings alone; enhancedModeSettings is not prepared
    // here.
    appSettings.save(saved);
    fakeHelper.inUse = GetParam().helperInUse;
    runTask(control().applyDNSHijackIfNeeded());
    if (GetParam().hijacks) {
        EXPECT_EQ(helperCommands(), QStringList({"setSystemDNS true 223.6.6.6", "flushDNSCache"}));
        EXPECT_TRUE(
            log.contains("<DEBUG> [TUN] DNS hijack applied: DNS hijacked to 223.6.6.6, 1 services updated"));
    } else {
        EXPECT_TRUE(helperRequests().isEmpty());
    }
}

// A hijack needs all three conditions. The first row meets them, and each of the others takes away
// exactly one, so a failing row points to the condition that was ignored. The last argument turns
// the row's name into the end of the test's name, for which GoogleTest needs unique names made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, HijackAfterConnect,
                         ::testing::Values(AfterConnectCase{"ManagedAndOn", true, true, true, true},
                                           AfterConnectCase{"OnButNotManaged", false, true, true, false},
                                           AfterConnectCase{"Off", true, false, true, false},
                                           AfterConnectCase{"NoHelper", true, true, false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EnhancedMode, SuspendAndResumeAroundANetworkLoss) {
    runTask(control().suspendDNSHijack());
    runTask(control().resumeDNSHijack());
    // Only the resume is followed by a flush; the suspend ends after its single command.
    EXPECT_EQ(helperCommands(),
              QStringList({"setSystemDNS false 223.6.6.6", "setSystemDNS true 223.6.6.6", "flushDNSCache"}));
    EXPECT_TRUE(log.contains("<DEBUG> [TUN] DNS hijack off (disconnect): DNS restored, 1 services updated"));
    EXPECT_TRUE(
        log.contains("<DEBUG> [TUN] DNS hijack on (restore): DNS hijacked to 223.6.6.6, 1 services updated"));
}

TEST_F(EnhancedMode, FailedSuspendAndResumeAreLogged) {
    // The one scripted reply serves both calls below, which log the failure under different texts.
    setHelperReply("setSystemDNS", {{"success", false}, {"error", "x"}});
    runTask(control().suspendDNSHijack());
    runTask(control().resumeDNSHijack());
    EXPECT_TRUE(log.contains("<WARN> [TUN] DNS restore failed: The command failed: x"));
    EXPECT_TRUE(log.contains("<WARN> [TUN] DNS hijack restore failed: The command failed: x"));
    EXPECT_EQ(helperCommands().count("flushDNSCache"), 0);
}

TEST_F(EnhancedMode, NoSavedDnsFileMeansNoOrphanRestore) {
    runTask(control().restoreOrphanDNS(savedDnsPath));
    EXPECT_TRUE(helperRequests().isEmpty());
    EXPECT_TRUE(log.matching("Orphan").isEmpty());
}

TEST_F(EnhancedMode, ASavedDnsFileIsRestoredOnce) {
    // An empty list is enough here: the restore goes ahead although the file names no service.
    TempDir::writeFile(savedDnsPath, "[]");
    runTask(control().restoreOrphanDNS(savedDnsPath));
    runTask(control().restoreOrphanDNS(savedDnsPath));
    EXPECT_EQ(helperRequests(), QList<QJsonObject>({dnsRequest(false, "198.18.0.1")}));
    EXPECT_TRUE(log.contains("<DEBUG> [TUN] Orphan DNS detected, restoring"));
    EXPECT_TRUE(log.contains("<DEBUG> [TUN] Orphan DNS restored: DNS restored, 1 services updated"));
}

TEST_F(EnhancedMode, AFailedOrphanRestoreIsLogged) {
    TempDir::writeFile(savedDnsPath, "[]");
    setHelperReply("setSystemDNS", {{"success", false}, {"error", "Failed to restore DNS on any service"}});
    runTask(control().restoreOrphanDNS(savedDnsPath));
    EXPECT_TRUE(log.contains(
        "<WARN> [TUN] Orphan DNS restore failed: The command failed: Failed to restore DNS on any service"));
}

// A hijack that comes before the start-up's orphan restore (the background task after connecting
// runs first) must not be undone by it: the leftover is restored first, then the hijack follows,
// and the later orphan restore finds nothing left to do.
TEST_F(EnhancedMode, LeftoverDnsIsRestoredBeforeTheFirstHijackAndNeverAfterIt) {
    TempDir::writeFile(savedDnsPath, "[]");
    AppSettings saved;
    saved.enhancedMode.managed = saved.enhancedMode.enabled = true;
    appSettings.save(saved);
    fakeHelper.inUse = true;

    // A QCoro task starts when it is called, not when it is awaited. So the hijack is asked for
    // first and the restore second, before runTask waits for either.
    QCoro::Task<void> hijack = control().applyDNSHijackIfNeeded();
    QCoro::Task<void> orphan = control().restoreOrphanDNS(savedDnsPath);
    runTask(std::move(hijack));
    runTask(std::move(orphan));

    // The restore appears once and ahead of the hijack, although it was asked for later. A second
    // "setSystemDNS false" at the end would mean that the hijack had been undone.
    EXPECT_EQ(helperCommands(),
              QStringList({"setSystemDNS false 198.18.0.1", "setSystemDNS true 223.6.6.6", "flushDNSCache"}));
}

TEST_F(EnhancedMode, DnsCommandsRunOneAfterTheOtherInTheOrderAsked) {
    fakeHelper.inUse = true;
    // The helper answers slowly; the second request must wait for the first one's reply.
    helperServer.setPieceSize(1);
    // All three are started before the first is awaited, so they compete for the helper and the
    // order has to come from the control, not from the test.
    QCoro::Task<void> on = control().toggleDNSHijack(true);
    QCoro::Task<void> off = control().toggleDNSHijack(false);
    QCoro::Task<void> resume = control().resumeDNSHijack();
    runTask(std::move(on));
    runTask(std::move(off));
    runTask(std::move(resume));
    // Each change is directly followed by its own flush. Requests that overlapped could put two
    // setSystemDNS commands side by side.
    EXPECT_EQ(helperCommands(),
              QStringList({"setSystemDNS true 223.6.6.6", "flushDNSCache", "setSystemDNS false 223.6.6.6",
                           "flushDNSCache", "setSystemDNS true 223.6.6.6", "flushDNSCache"}));
}

TEST_F(EnhancedMode, TheLogLevelIsInBothFilesBeforeTheHotReloadStarts) {
    QSignalSpy received(&distributed, &bus::DistributedNotifications::received);
    QString appLevelAtReload, advanceLevelAtReload;
    // Both files are read inside the handler, at the moment the notification arrives. Reading them
    // after the wait would also accept a level that was written too late.
    QObject::connect(
        &distributed, &bus::DistributedNotifications::received, &distributed, [&](const QString& name) {
            // Other notifications may pass through the same object and must not fill in the values
            // early.
            if (name != "com.tarnwick.app.hotReloadFailed")
                return;
            appLevelAtReload = savedSettings().kernelLogLevel;
            advanceLevelAtReload = QJsonDocument::fromJson(TempDir::readFile(advanceSettings.filePath()))
                                       .object()
                                       .value("kernelLogLevel")
                                       .toString();
        });
    control().setKernelLogLevel("debug");
    EXPECT_EQ(coreState().kernelLogLevel, "debug");
    ASSERT_TRUE(waitUntil([&] { return !appLevelAtReload.isEmpty(); }));
    EXPECT_EQ(appLevelAtReload, "debug");
    EXPECT_EQ(advanceLevelAtReload, "debug");
    EXPECT_TRUE(log.contains("<DEBUG> [Config] hotReloadConfig called"));
}

TEST_F(EnhancedMode, AnUnknownLogLevelIsRefused) {
    // The text ends in a valid level on a second line, so a check that merely searched for a known
    // word would accept it. The refusal must leave the level at "warning" and create neither file.
    control().setKernelLogLevel("verbose\nlog-level: debug");
    EXPECT_EQ(coreState().kernelLogLevel, "warning");
    EXPECT_FALSE(QFile::exists(appSettings.filePath()));
    EXPECT_FALSE(QFile::exists(advanceSettings.filePath()));
    EXPECT_EQ(log.matching("<WARN> [TUN] Kernel log level refused: ").size(), 1);
}

} // namespace
