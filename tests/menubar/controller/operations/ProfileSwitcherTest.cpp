// Switching profiles, the pending profile after a failed validation, the hot reload and the
// plain reload.
#include "tests/menubar/controller/operations/OperationsFixture.h"
#include "tests/support/ScopedLanguage.h"

#include "menubar/controller/operations/ProfileSwitcher.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace tarnwick;
using namespace tarnwick::test;
using controller::ProfileSwitcher;

namespace {

// Drives a `ProfileSwitcher` through the fixture's fakes and judges each outcome by the traces it
// leaves: the ordered `events`, the stored configurations, the notices, the log and the
// distributed notifications. A test first sets the fakes to a situation, such as core running or
// validation failing, then runs a switch or reload to its end and compares the traces. Comparing
// the whole `events` list also proves that no further recorded step took place. Notifications
// arrive through a bus, so tests expecting one wait for the count in `received` before reading it.
// `HotReloadWithCore` adds a separate fake core process, so that the requests a reload sends can
// be inspected.
class ProfileSwitch : public OperationsTest {
protected:
    // Both files exist and the old one is selected, so a switch to new.yaml is a real change;
    // absent.yaml is deliberately never written.
    ProfileSwitch() {
        writeProfile("old.yaml");
        writeProfile("new.yaml");
        givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName = "old.yaml"; });
    }
    ProfileSwitcher& switcher() { return ops->profileSwitcher; }
    // Waits for the follow-up work too, so a test can check starts, restarts and notices straight
    // afterwards. `switchConfig` does not wait for them.
    void switchTo(const QString& name) { runTask(switcher().switchConfigAndFinish(name)); }

    // The distributed notifications seen, as "name" or "name: error".
    QStringList posts() const {
        QStringList out;
        for (const QList<QVariant>& args : received) {
            QString line = args.at(0).toString();
            // The second signal argument is optional. A post without it yields the bare name, as a
            // completed reload does; one with a map but no "error" key would yield the name and an
            // empty text after the colon.
            const auto info = args.at(1).value<std::optional<QVariantMap>>();
            if (info)
                line += ": " + info->value("error").toString();
            out.append(line);
        }
        return out;
    }

    // As a member it is connected before any test body runs, so no notification posted by a test
    // is missed.
    QSignalSpy received{&distributed, &bus::DistributedNotifications::received};
};

// Both names are turned down before the selection is stored, hence the empty `events`. The warning
// shows that the second was refused for its form, since it contains a directory part, and not just
// for being absent.
TEST_F(ProfileSwitch, AMissingFileOrABadNameChangesNothing) {
    switchTo("absent.yaml");
    switchTo("../new.yaml");
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(config().selectedConfigName, "old.yaml");
    EXPECT_EQ(
        log.matching("<WARN> [Config] Config switch refused, not a profile file name: ../new.yaml").size(),
        1);
}

TEST_F(ProfileSwitch, WithTheCoreStoppedTheCoreIsStartedWithTheNewProfile) {
    switchTo("new.yaml");
    EXPECT_EQ(config().selectedConfigName, "new.yaml");
    EXPECT_EQ(fakeProfiles.stored.last().selectedConfigName, "new.yaml");
    // The selection is stored first, then the runtime configuration is written, and only then is
    // the core started, so that it starts on the new profile.
    EXPECT_EQ(events, QStringList({"store", "sync(force)", "startKernel", "refreshSubscriptionTrafficInfo"}));
    EXPECT_EQ(watcher.currentPath(), folder.profilePath("new.yaml"));
    // The notice shows the file name without its suffix: new.yaml becomes "new".
    EXPECT_EQ(notices.posted, QStringList({"switched: new"}));
    // With no running core to protect, this path performs no separate validation.
    EXPECT_TRUE(validatedPaths.isEmpty());
}

// The success notice depends on the core connecting, not on the start having been requested:
// `startKernel` is recorded once, yet nothing is posted.
TEST_F(ProfileSwitch, AStartThatDoesNotConnectIsNotAnnounced) {
    fakeCore.connectAfterStart = false;
    switchTo("new.yaml");
    EXPECT_EQ(count("startKernel"), 1);
    EXPECT_TRUE(notices.posted.isEmpty());
}

// The failed synchronisation ends the switch before `startKernel`. The selection was stored
// earlier and is not rolled back, unlike when a running core's new profile is rejected.
TEST_F(ProfileSwitch, AnUnreadableProfileWithTheCoreStoppedOnlyChangesTheSelection) {
    fakeProfiles.syncResult = false;
    switchTo("new.yaml");
    EXPECT_EQ(events, QStringList({"store", "sync(force)"}));
    EXPECT_EQ(config().selectedConfigName, "new.yaml");
    EXPECT_TRUE(notices.posted.isEmpty());
}

TEST_F(ProfileSwitch, WithTheCoreRunningTheProfilesOwnStagedFileIsTestedPutInPlaceAndTheCoreRestarted) {
    fakeCore.running = true;
    switchTo("new.yaml");
    ASSERT_EQ(validatedPaths.size(), 1);
    // Validation reads a staged file of its own, so a rejected profile cannot overwrite the
    // configuration the running core was given.
    EXPECT_NE(validatedPaths.first(), folder.runtimeConfigPath());
    // The restart is told to skip validation because the staged file has already been tested by
    // then.
    EXPECT_EQ(events, QStringList({"store", "stage: new.yaml", "install: new.yaml", "restartKernel(skip)",
                                   "refreshSubscriptionTrafficInfo"}));
    // The staged text has reached the runtime path, which shows that the tested content is what
    // was installed.
    EXPECT_EQ(TempDir::readFile(folder.runtimeConfigPath()), "staged: new.yaml\n");
    EXPECT_EQ(notices.posted, QStringList({"switched: new"}));
}

// The port is taken from the newly staged profile: its text says `mixed-port: 7893`, and 7893 must
// appear both in the log line and in the request to the helper.
TEST_F(ProfileSwitch, TheSystemProxyFollowsTheNewMixedPort) {
    fakeCore.running = true;
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    fakeHelper.inUse = fakeHelper.afterRefresh = true;
    fakeProfiles.stagedText = [](const QString&) { return QByteArray("mixed-port: 7893\n"); };
    switchTo("new.yaml");
    EXPECT_TRUE(log.contains("<DEBUG> [Proxy] Syncing system proxy to port 7893 after config switch"));
    // The helper request may come after the switch task has ended, so it is waited for, and
    // exactly one is expected.
    ASSERT_TRUE(waitUntil([&] { return helperRequests("setSystemProxy").size() == 1; }));
    EXPECT_EQ(helperRequests("setSystemProxy").first().value("port").toInt(), 7893);
}

TEST_F(ProfileSwitch, ARestartThatDoesNotComeBackIsAnnouncedAsAFailure) {
    fakeCore.running = true;
    fakeCore.connectAfterRestart = false;
    switchTo("new.yaml");
    EXPECT_EQ(notices.posted,
              QStringList({"send: Configuration Reload Failed | The core could not be restarted. | "
                           "config.reload_failed"}));
    EXPECT_EQ(log.matching("<WARN> [Config] Config switch failed").size(), 1);
}

// `store` appears twice: the first selects new.yaml, the second puts old.yaml back once validation
// has failed. In between the staged file is discarded, with no install and no restart.
TEST_F(ProfileSwitch, ARejectedProfileLeavesThePreviousOneSelectedAndStaysPending) {
    fakeCore.running = true;
    validationError = "proxy 0: missing type";
    switchTo("new.yaml");
    EXPECT_EQ(config().selectedConfigName, "old.yaml");
    EXPECT_EQ(fakeProfiles.stored.last().selectedConfigName, "old.yaml");
    EXPECT_EQ(fakeProfiles.pending, "new.yaml");
    // The runtime configuration was never touched: the old profile's stays.
    EXPECT_EQ(events, QStringList({"store", "stage: new.yaml", "discard: new.yaml", "store",
                                   "alert: proxy 0: missing type | " + folder.profilePath("new.yaml")}));
    // An edit of the rejected file retries it.
    EXPECT_EQ(watcher.currentPath(), folder.profilePath("new.yaml"));
    EXPECT_TRUE(
        log.contains("<ERROR> [Config] Config switch validation failed: proxy 0: missing type (new.yaml)"));
    EXPECT_TRUE(notices.posted.isEmpty());
}

// A profile that cannot be turned into a runtime configuration says why, as a refused one does.
TEST_F(ProfileSwitch, AProfileThatCannotBePreparedIsRefusedWithTheReason) {
    fakeCore.running = true;
    fakeProfiles.syncResult = false;
    fakeProfiles.stageFailure = "key \"secret\" appears twice";
    switchTo("new.yaml");
    EXPECT_EQ(config().selectedConfigName, "old.yaml");
    // Compared with a validation failure there is no `discard` entry, since staging itself failed.
    // The second `store` still restores the old selection before the alert.
    EXPECT_EQ(events, QStringList({"store", "stage: new.yaml", "store",
                                   "alert: Invalid configuration: key \"secret\" appears twice | " +
                                       folder.profilePath("new.yaml")}));
}

TEST_F(ProfileSwitch, ARejectedProfileWithNoPreviousSelectionStaysSelectedAndPending) {
    // Undoes the selection made by the fixture's constructor, leaving nothing to fall back to when
    // new.yaml is rejected.
    givenConfiguration([&](profiles::ClashConfiguration& c) { c.selectedConfigName.reset(); });
    fakeCore.running = true;
    validationError = "bad";
    switchTo("new.yaml");
    EXPECT_EQ(config().selectedConfigName, "new.yaml");
    EXPECT_EQ(fakeProfiles.pending, "new.yaml");
    EXPECT_EQ(count("restartKernel(skip)"), 0);
}

// The core is stopped here, so the switch goes through without validation and leaves no pending
// name, neither the older one nor its own.
TEST_F(ProfileSwitch, AnOlderPendingProfileIsForgottenByTheNextSwitch) {
    fakeProfiles.pending = "old-pending.yaml";
    switchTo("new.yaml");
    EXPECT_EQ(fakeProfiles.pending, std::nullopt);
}

TEST_F(ProfileSwitch, SwitchReturnsBeforeTheFollowUpFinishes) {
    fakeCore.running = true;
    bool restarted = false;
    fakeCore.duringRestart = [&](controller::RestartValidation) { restarted = true; };
    switcher().switchConfig("new.yaml");
    // Read directly after the call, before any waiting: the selection is already changed when
    // `switchConfig` returns.
    EXPECT_EQ(config().selectedConfigName, "new.yaml");
    // Besides proving that the restart follows, the wait keeps the local `restarted` alive until
    // the callback, which holds a reference to it, has run.
    ASSERT_TRUE(waitUntil([&] { return restarted; }));
}

TEST_F(ProfileSwitch, HotReloadWithoutClientOrConnectionPostsTheFailure) {
    runTask(switcher().hotReloadConfig());
    // The client only has to exist. The reload stops at the connection status, so nothing needs to
    // listen on this socket.
    fakeCore.client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(tmp.filePath("none.sock"), QString()));
    runTask(switcher().hotReloadConfig());
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(posts(), QStringList({"com.tarnwick.app.hotReloadFailed: The control client is not ready",
                                    "com.tarnwick.app.hotReloadFailed: The core is not connected"}));
    // No core to reload: what was to be applied waits, saved, for the core's start.
    for (const QList<QVariant>& args : received)
        EXPECT_EQ(args.at(1).value<std::optional<QVariantMap>>()->value("waitsForCore"), QVariant(true));
    EXPECT_TRUE(log.contains("<WARN> [Config] hotReloadConfig failed: API client not initialized"));
    EXPECT_TRUE(log.contains("<WARN> [Config] hotReloadConfig failed: Kernel not connected"));
    EXPECT_TRUE(events.isEmpty()); // nothing written
}

// The dashboard shows the reason in the user's language and logs the English one it is given; the
// tray app's own lines are English.
TEST_F(ProfileSwitch, AFailedHotReloadSaysWhyInTheUsersLanguageAndInEnglish) {
    const ScopedLanguage chinese("zh-Hans");
    const LogCapture fresh;
    // Three reloads meet three obstacles in turn: no client, then no connection, then a failed
    // synchronisation. Each step removes the previous obstacle so that the next check is reached.
    runTask(switcher().hotReloadConfig());
    fakeCore.client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(tmp.filePath("none.sock"), QString()));
    runTask(switcher().hotReloadConfig());
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    fakeProfiles.syncResult = false;
    runTask(switcher().hotReloadConfig());
    ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
    const QStringList english{"The control client is not ready", "The core is not connected",
                              "The profile could not be prepared for the core"};
    // Code points from U+3000 upwards cover Chinese punctuation and ideographs, which start at
    // U+4E00, while English letters and typographic quotes such as U+2019 lie below.
    const auto chineseIn = [](const QString& text) {
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x3000; });
    };
    // Pairs each notification with the English text at the same index, so it relies on the posts
    // arriving in the order of the reloads and on the wait above having seen exactly three.
    for (qsizetype i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(english[i].toStdString());
        const auto info = received[i].at(1).value<std::optional<QVariantMap>>();
        ASSERT_TRUE(info);
        EXPECT_TRUE(chineseIn(info->value("error").toString()))
            << info->value("error").toString().toStdString();
        EXPECT_EQ(info->value("logMessage").toString(), english[i]);
    }
    for (const QString& line : fresh.entries())
        EXPECT_FALSE(chineseIn(line)) << line.toStdString();
}

// Client and connection are both in order, so only the synchronisation can fail. The exact list of
// posts rules out a completion notification beside the failure.
TEST_F(ProfileSwitch, AHotReloadWhoseSynchronisationFailedIsNotReportedAsDone) {
    fakeCore.client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(tmp.filePath("none.sock"), QString()));
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    fakeProfiles.syncResult = false;
    runTask(switcher().hotReloadConfig());
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(
        posts(),
        QStringList({"com.tarnwick.app.hotReloadFailed: The profile could not be prepared for the core"}));
    EXPECT_TRUE(
        log.contains("<WARN> [Config] Hot-reload failed: The profile could not be prepared for the core"));
}

// The core is started with `mode: rule` while the runtime file says `mode: global`, so the file to
// be loaded differs from what the core began with. The connection status is set by hand, because a
// reload is refused without it.
class HotReloadWithCore : public ProfileSwitch {
protected:
    HotReloadWithCore() {
        fakecore::FakeCoreOptions options;
        options.configText = "mixed-port: 0\nmode: rule\n";
        core.start(options);
        fakeCore.client =
            std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core.socketPath(), QString()));
        given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
        TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 0\nmode: global\n");
    }
    QList<QJsonObject> configRequests() const {
        QList<QJsonObject> out;
        for (const QJsonObject& r : core.requests()) {
            // Matches by prefix because the recorded target includes the query, as in
            // `/configs?force=true`. Requests to other endpoints are left out.
            if (r.value("target").toString().startsWith("/configs"))
                out.append(r);
        }
        return out;
    }
    // Its directory lies in the inherited `tmp`, which is destroyed after this member, so the
    // directory outlasts the process object.
    fakecore::FakeCoreProcess core{tmp.filePath("core")};
};

TEST_F(HotReloadWithCore, TheCoreLoadsTheRegeneratedConfigurationWithoutARestart) {
    // Filled beforehand so that finding the cache empty afterwards proves the reload dropped it.
    advanceSettings.setCache(AdvanceSettings());
    runTask(switcher().hotReloadConfig());
    EXPECT_FALSE(advanceSettings.cache().has_value());
    // The reload puts the profile's mode back, which is taken; the reloaded listeners may find a
    // port taken: that is looked for after the reload.
    EXPECT_EQ(events, QStringList({"sync(force)", "keepProxyModeFromCore", "checkPorts"}));
    ASSERT_EQ(configRequests().size(), 1);
    EXPECT_EQ(configRequests().first().value("method").toString(), "PUT");
    EXPECT_EQ(configRequests().first().value("target").toString(), "/configs?force=true");
    // Only the path of the runtime file is sent; the core reads the content itself, so the file
    // must be written before the request, as `sync(force)` does.
    EXPECT_EQ(QJsonDocument::fromJson(configRequests().first().value("body").toString().toUtf8()).object(),
              QJsonObject({{"path", folder.runtimeConfigPath()}}));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(posts(), QStringList({"com.tarnwick.app.hotReloadCompleted"}));
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Invalidated AdvanceSettingsStore cache"));
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Hot-reloaded config successfully"));
    EXPECT_TRUE(core.isRunning());
}

TEST_F(ProfileSwitch, AHotReloadWhoseOperationsWentAwayMeanwhileDoesNothingMore) {
    fakecore::FakeCoreProcess slowCore(tmp.filePath("slow-core"));
    fakecore::FakeCoreOptions options;
    options.configText = "mixed-port: 0\nmode: rule\n";
    // The delayed answer on `/configs` leaves the reload suspended long enough to destroy the
    // operations underneath it.
    options.environment.insert("FAKECORE_SLOW_MS", "300");
    options.environment.insert("FAKECORE_MISBEHAVE_PATHS", "/configs");
    slowCore.start(options);
    fakeCore.client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(slowCore.socketPath(), QString()));
    given(&controller::CoreRunState::connectionStatus, api::ConnectionStatus::connected());
    TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 0\nmode: global\n");

    QCoro::Task<void> reload = switcher().hotReloadConfig();
    ASSERT_FALSE(reload.isReady()); // waiting for the core's answer
    // Destroys the switcher while its coroutine is suspended. From here on `switcher()` must not
    // be called, and the resumed reload may not touch the object it was started on.
    ops.reset();
    runTask(std::move(reload));
    // The bus keeps one sender's posts in order: once a post sent now has come back, any the
    // reload made would have come before it.
    ASSERT_TRUE(distributed.post("test.afterTheReload"));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(posts(), QStringList({"test.afterTheReload"}));
    EXPECT_FALSE(log.contains("Hot-reloaded config successfully"));
}

TEST_F(HotReloadWithCore, ARefusedReloadPostsTheErrorsDescription) {
    // The proxy entry has a name but no type, which the core answers with status 400.
    TempDir::writeFile(folder.runtimeConfigPath(), "proxies:\n  - {name: a}\n");
    runTask(switcher().hotReloadConfig());
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    // The core's own words on the refused profile, then the status.
    ASSERT_EQ(posts().size(), 1);
    EXPECT_TRUE(posts().first().startsWith("com.tarnwick.app.hotReloadFailed: "))
        << posts().first().toStdString();
    EXPECT_TRUE(posts().first().endsWith(" (HTTP 400)")) << posts().first().toStdString();
    // Rules out an empty description: the two checks above would also pass for a text consisting
    // of the status alone.
    EXPECT_NE(posts().first(), "com.tarnwick.app.hotReloadFailed:  (HTTP 400)");
    EXPECT_EQ(log.matching("<WARN> [Config] Hot-reload failed: ").size(), 1);
    // The core was there and refused the content, so the failure is not marked as waiting for its
    // start, unlike one without a client or connection.
    EXPECT_FALSE(received.first().at(1).value<std::optional<QVariantMap>>()->contains("waitsForCore"));
}

// Both fields are sent as empty strings, where the hot reload names the runtime file, and success
// is not announced with a notification.
TEST_F(HotReloadWithCore, ThePlainReloadSendsAnEmptyPathAndPayload) {
    runTask(switcher().reloadCoreConfig());
    ASSERT_EQ(configRequests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(configRequests().first().value("body").toString().toUtf8()).object(),
              QJsonObject({{"path", ""}, {"payload", ""}}));
    EXPECT_TRUE(received.isEmpty());
}

// Meets the same two obstacles as the hot reload, first no client and then no connection, but
// neither posts a failure nor records any step.
TEST_F(ProfileSwitch, ThePlainReloadWithoutACoreFailsSilently) {
    runTask(switcher().reloadCoreConfig());
    fakeCore.client =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(tmp.filePath("none.sock"), QString()));
    runTask(switcher().reloadCoreConfig());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(received.isEmpty());
}

} // namespace
