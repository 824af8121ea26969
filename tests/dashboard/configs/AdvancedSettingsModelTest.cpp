// The advanced settings page's state over a real settings file in a temporary folder and a bus of
// the test's own: what each edit saves and posts, with and without the tray app, the old keys'
// move, the credentials, the prefixes, the log level and the core log.
#include "dashboard/configs/AdvancedSettingsModel.h"
#include "common/i18n/Localization.h"
#include "dashboard/configs/AppPresence.h"
#include "tests/dashboard/configs/ConfigsTestKit.h"
#include "tests/support/TempDir.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::configs;

namespace {

// Body of the alert shown when an edit was saved but no tray app is there to apply it.
QString notRunning() {
    return i18n::localized(QStringLiteral("settings.advance.saved_not_running"));
}

// Holds everything the model depends on, so a test can open the page several times over the same
// state. The bus comes first and is therefore destroyed last, after the listener and the bridge
// that use it. Models are locals of the test body and are gone before any of these members.
struct AdvancedModelTest : ::testing::Test {
    test::PrivateBus bus;
    test::TempDir dir;
    async::ManualClock clock;
    std::unique_ptr<test::CommandListener> listener;
    std::unique_ptr<DashboardBridge> bridge;
    std::unique_ptr<QSettings> legacy;
    std::unique_ptr<AdvanceSettingsStore> store;
    test::RecordingOpener desktop;
    // Read through a lambda at each check, so a test can start or stop the tray app while a model
    // is alive.
    bool trayRunning = true;
    // Lines the store reports through its callback; the failed save test reads the reason from
    // here.
    QStringList printed;

    void SetUp() override {
        // The skip leaves SetUp at once and the test body is not run, so the pointers that are
        // still null are never used.
        if (!bus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        listener = std::make_unique<test::CommandListener>(bus);
        bridge = std::make_unique<DashboardBridge>(listener->dashboardBus(), clock);
        // An INI file in the temporary folder stands for the old preferences, which keeps the
        // user's real ones out of the tests.
        legacy = std::make_unique<QSettings>(dir.path() + "/prefs.ini", QSettings::IniFormat);
        store = std::make_unique<AdvanceSettingsStore>(dir.path() + "/support",
                                                       [this](const QString& line) { printed.append(line); });
    }

    // Each call is a new visit to the page: state kept per visit starts afresh, while the store,
    // the old keys and the bridge are shared.
    std::unique_ptr<AdvancedSettingsModel> make() {
        return std::make_unique<AdvancedSettingsModel>(
            AdvancedSettingsServices{*store, *legacy, *bridge, [this] { return trayRunning; },
                                     desktop.function(), dir.path() + "/logs/mihomo.log"});
    }

    // What the tray app would write: a store of its own on the same file.
    void trayWrites(const std::function<void(AdvanceSettings&)>& change) {
        AdvanceSettingsStore tray(dir.path() + "/support", {});
        // Loads before changing, so the fields the test does not touch keep what is on disk.
        AdvanceSettings s = tray.load();
        change(s);
        ASSERT_TRUE(tray.save(s));
    }

    // Reads through a new store, because the fixture's own store keeps a copy in memory that could
    // hide what was really written.
    AdvanceSettings onDisk() {
        AdvanceSettingsStore reader(dir.path() + "/support", {});
        return reader.load();
    }
};

} // namespace

TEST_F(AdvancedModelTest, OpeningWritesAndPostsNothing) {
    auto model = make();
    model->appear();
    EXPECT_FALSE(QFile::exists(store->filePath()));
    EXPECT_TRUE(listener->settled().isEmpty());
    // The move counts as done even when there were no old keys to take over.
    EXPECT_TRUE(legacy->value(kLegacyMigratedFlag).toBool());
    EXPECT_EQ(model->settings(), AdvanceSettings{});
}

TEST_F(AdvancedModelTest, AnEditChangesOnlyItsFieldAndAsksForOneReload) {
    trayWrites([](AdvanceSettings& s) { s.allowLan = true; });
    // The dashboard's copy is older than the file: the page reads the file afresh.
    store->setCache(AdvanceSettings{});
    auto model = make();
    EXPECT_TRUE(model->settings().allowLan);
    // The tray app stores a log level after the page opened.
    trayWrites([](AdvanceSettings& s) { s.kernelLogLevel = "warning"; });

    // The save has to start from the file as it is now. Starting from what the page read when it
    // opened would lose the warning level written just above.
    model->setIpv6(true);
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, "com.tarnwick.dashboard.hotReloadConfig");
    // The reload request carries no data: the tray app is only told to reload.
    EXPECT_FALSE(posts[0].userInfo.has_value());
    // Compares the whole struct, so a field changed by accident fails the test too.
    AdvanceSettings expected;
    expected.allowLan = true;
    expected.ipv6 = true;
    expected.kernelLogLevel = "warning";
    EXPECT_EQ(onDisk(), expected);

    // A later edit does not write the older level back.
    model->setStoreFakeIP(false);
    EXPECT_EQ(onDisk().kernelLogLevel, "warning");
    EXPECT_FALSE(onDisk().storeFakeIP);
    // The listener hands over only the posts since it was last asked, so this one name belongs to
    // the second edit alone.
    EXPECT_EQ(listener->settledNames(), QStringList{"com.tarnwick.dashboard.hotReloadConfig"});
}

TEST_F(AdvancedModelTest, WhatTheToolbarSavesMeanwhileThroughTheSameStoreIsKept) {
    auto model = make();
    model->setIpv6(true);
    // Uses the very store the model holds, so a model that kept its own snapshot would write
    // closeConnectionsOnSwitch back to its old value on the next edit.
    AdvanceSettings toolbar = store->load();
    toolbar.closeConnectionsOnSwitch = true;
    ASSERT_TRUE(store->save(toolbar));
    model->setAllowLan(true);
    const AdvanceSettings after = onDisk();
    EXPECT_TRUE(after.closeConnectionsOnSwitch);
    EXPECT_TRUE(after.ipv6);
    EXPECT_TRUE(after.allowLan);
}

TEST_F(AdvancedModelTest, WithoutTheTrayAppItSavesAndSaysSoOncePerVisit) {
    trayRunning = false;
    auto model = make();
    QSignalSpy alerts(model.get(), &AdvancedSettingsModel::alertRaised);
    // Three edits, each saved, but a single alert: typing a name must not raise one for every
    // letter.
    model->setUsername("a");
    model->setUsername("ab");
    model->setPassword("p");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0][0].toString(), i18n::localized(QStringLiteral("settings.advance.apply_failed")));
    EXPECT_EQ(alerts[0][1].toString(), notRunning());
    EXPECT_EQ(onDisk().authentication, "ab:p");
    // Nothing is queued for later either; the edits live only in the file.
    EXPECT_TRUE(listener->settled().isEmpty());

    // The next visit says it again.
    auto again = make();
    // The alert is remembered by the model and not by the store, so a new model raises it again.
    QSignalSpy second(again.get(), &AdvancedSettingsModel::alertRaised);
    again->setIpv6(true);
    EXPECT_EQ(second.size(), 1);
}

TEST_F(AdvancedModelTest, AFailedSaveIsReportedAndNothingIsPosted) {
    auto model = make();
    // The settings folder cannot be made: a file stands in its place.
    test::TempDir::writeFile(dir.path() + "/support", "not a folder");
    // The spy is connected before the edit because the alert is raised within the setter and would
    // be missed afterwards.
    QSignalSpy alerts(model.get(), &AdvancedSettingsModel::alertRaised);
    model->setIpv6(true);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0][1].toString(), i18n::localized("settings.advance.save_failed"));
    // A reload after a failed save would make the tray app apply the old settings, so none is
    // asked for.
    EXPECT_TRUE(listener->settled().isEmpty());
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_TRUE(printed.last().startsWith("[AdvanceSettingsStore] Save failed: "));
}

TEST_F(AdvancedModelTest, CredentialsAreComposedOnEachChangeAndSplitWhenShown) {
    auto model = make();
    model->setUsername("a");
    // The colon is written as soon as either half is filled, and only when both are empty does the
    // whole value become empty, never a lone colon.
    EXPECT_EQ(onDisk().authentication, "a:");
    model->setPassword("b");
    EXPECT_EQ(onDisk().authentication, "a:b");
    model->setUsername("");
    EXPECT_EQ(onDisk().authentication, ":b");
    model->setPassword("");
    EXPECT_EQ(onDisk().authentication, "");
    EXPECT_EQ(listener->settled().size(), 4);

    // The stored text becomes x:y:z and is split at its first colon when shown. The second half
    // therefore starts at y, and a colon in a password survives while one in a user name moves
    // over to the password.
    model->setUsername("x:y");
    model->setPassword("z");
    auto reopened = make();
    reopened->appear();
    EXPECT_EQ(reopened->username(), "x");
    EXPECT_EQ(reopened->password(), "y:z");
}

TEST_F(AdvancedModelTest, OldKeysMoveOnceAndOnlyAfterASuccessfulSave) {
    legacy->setValue("advance.ipv6", true);
    legacy->setValue("advance.tcpConcurrent", "yes"); // not a Boolean: skipped, removed with the rest
    legacy->setValue("advance.authentication", "u:p");
    {
        // The settings folder cannot be made: nothing is lost.
        test::TempDir::writeFile(dir.path() + "/support", "not a folder");
        auto model = make();
        model->appear();
        // The old keys are removed only after the new file is written, and the flag is set only
        // then, so a failed move can be tried again in full.
        EXPECT_TRUE(legacy->contains("advance.ipv6"));
        EXPECT_FALSE(legacy->contains(kLegacyMigratedFlag));
        // Clears the way for the next visit, which finds the same old keys and can now create the
        // folder.
        QFile::remove(dir.path() + "/support");
    }
    auto model = make();
    model->appear();
    EXPECT_TRUE(model->settings().ipv6);
    EXPECT_TRUE(model->settings().tcpConcurrent);
    EXPECT_EQ(model->username(), "u");
    EXPECT_EQ(model->password(), "p");
    EXPECT_TRUE(onDisk().ipv6);
    // Covers the skipped key as well: once a save succeeds, no old key stays behind, whether or
    // not its value was usable.
    for (const QString& key : legacyAdvanceKeys())
        EXPECT_FALSE(legacy->contains(key)) << key.toStdString();
    EXPECT_TRUE(legacy->value(kLegacyMigratedFlag).toBool());
    // The move asks for no reload.
    EXPECT_TRUE(listener->settled().isEmpty());

    // Done once: a key that appears later stays where it is.
    legacy->setValue("advance.allowLan", true);
    // The flag alone decides: this visit does not look at the new key, neither to move it nor to
    // remove it.
    auto second = make();
    second->appear();
    EXPECT_FALSE(second->settings().allowLan);
    EXPECT_TRUE(legacy->contains("advance.allowLan"));
}

TEST_F(AdvancedModelTest, AWrongKindAloneIsSkippedAndKept) {
    // The contrast to the test above: with no usable value there is nothing to save, so no file
    // appears and the key is not cleaned up. The flag is set all the same, so later visits do not
    // try again.
    legacy->setValue("advance.ipv6", "yes");
    auto model = make();
    model->appear();
    EXPECT_FALSE(QFile::exists(store->filePath()));
    EXPECT_TRUE(legacy->contains("advance.ipv6"));
    EXPECT_TRUE(legacy->value(kLegacyMigratedFlag).toBool());
}

TEST_F(AdvancedModelTest, PrefixesAreTrimmedAppendedAndRemovedByPosition) {
    auto model = make();
    // Tabs are trimmed as well as spaces, and the input is cleared once the prefix has been added.
    model->newIPPrefix = " \t10.0.0.0/8\t ";
    model->addIPPrefix();
    EXPECT_EQ(model->newIPPrefix, "");
    // The same prefix may be listed twice, which is why entries are removed by position and not by
    // value.
    model->newIPPrefix = "10.0.0.0/8";
    model->addIPPrefix();
    EXPECT_EQ(onDisk().skipAuthPrefixes, QStringList({"10.0.0.0/8", "10.0.0.0/8"}));
    // Blank input adds nothing, saves nothing and posts nothing, and the field keeps what was
    // typed.
    model->newIPPrefix = "  ";
    model->addIPPrefix();
    EXPECT_EQ(model->newIPPrefix, "  ");
    EXPECT_EQ(listener->settled().size(), 2);

    model->removeSkipAuthPrefix(1);
    // Only one entry is left by now, so position 5 is out of range and ignored. That is why three
    // removals lead to just two posts below.
    model->removeSkipAuthPrefix(5);
    EXPECT_EQ(onDisk().skipAuthPrefixes, QStringList({"10.0.0.0/8"}));
    model->removeSkipAuthPrefix(0);
    EXPECT_TRUE(onDisk().skipAuthPrefixes.isEmpty());
    EXPECT_EQ(listener->settled().size(), 2);
}

TEST_F(AdvancedModelTest, LogLevelGoesToTheTrayAppOnlyWhenItChanges) {
    trayRunning = false;
    auto model = make();
    QSignalSpy alerts(model.get(), &AdvancedSettingsModel::alertRaised);
    // Unlike an edit of the settings, this goes out although the tray app is not running, and
    // without an alert. Of the three calls only the first is posted: the second repeats the level
    // and the third names one that is not accepted.
    model->sendKernelLogLevel("debug");
    model->sendKernelLogLevel("debug");
    model->sendKernelLogLevel("verbose");
    // A restart is answered, and so waited on: without the tray app it is not sent at all.
    EXPECT_FALSE(model->requestKernelRestart());
    const QList<test::Post> posts = listener->settled();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].name, "com.tarnwick.dashboard.setKernelLogLevel");
    EXPECT_EQ(posts[0].userInfo, QVariantMap({{"level", "debug"}}));
    EXPECT_EQ(alerts.size(), 0);
    // The model asks again at each request, so the same instance now sends the restart.
    trayRunning = true;
    EXPECT_TRUE(model->requestKernelRestart());
    const QList<test::Post> restart = listener->settled();
    ASSERT_EQ(restart.size(), 1);
    EXPECT_EQ(restart[0].name, "com.tarnwick.dashboard.restartKernel");
    EXPECT_FALSE(restart[0].userInfo.has_value());
    // The level is not saved by the model at any point; it is only handed to the tray app.
    EXPECT_FALSE(QFile::exists(store->filePath()));
}

TEST_F(AdvancedModelTest, TheCoreLogOpensOnlyAsARegularFile) {
    auto model = make();
    model->openCoreLog();
    EXPECT_TRUE(desktop.opened.isEmpty());
    // A folder in place of the log must not be opened either. This call also creates the logs
    // folder, which stays when the inner one is removed and which the link further down needs.
    QDir().mkpath(dir.path() + "/logs/mihomo.log");
    model->openCoreLog();
    EXPECT_TRUE(desktop.opened.isEmpty());
    QDir(dir.path() + "/logs/mihomo.log").removeRecursively();
    test::TempDir::writeFile(dir.path() + "/elsewhere.txt", "x");
    // The target is a regular file, so a check that followed the link would let it through; the
    // path itself has to be the regular file.
    QFile::link(dir.path() + "/elsewhere.txt", dir.path() + "/logs/mihomo.log");
    model->openCoreLog();
    EXPECT_TRUE(desktop.opened.isEmpty());
    QFile::remove(dir.path() + "/logs/mihomo.log");
    test::TempDir::writeFile(dir.path() + "/logs/mihomo.log", "line\n");
    model->openCoreLog();
    EXPECT_EQ(desktop.opened, QStringList{dir.path() + "/logs/mihomo.log"});
}

// Nothing could open the log (xdg-open without a handler): an alert names the file.
TEST_F(AdvancedModelTest, ALogNothingOpenedIsSaidWithItsPath) {
    auto model = make();
    const QString log = dir.path() + "/logs/mihomo.log";
    test::TempDir::writeFile(log, "line\n");
    QSignalSpy alerts(model.get(), &AdvancedSettingsModel::alertRaised);
    // The opener still records the path but reports that it failed, hence the two entries at the
    // end for two attempts.
    desktop.opens = false;
    model->openCoreLog();
    // The alert may come during the call or later from the event loop. Waiting without looking at
    // the count first would time out if it had already come.
    ASSERT_TRUE(alerts.count() == 1 || alerts.wait(5000));
    EXPECT_EQ(alerts.at(0).at(0).toString(), i18n::localized("settings.open_failed.file.title"));
    EXPECT_EQ(alerts.at(0).at(1).toString(), i18n::localized("settings.open_failed.file").arg(log));
    desktop.opens = true;
    model->openCoreLog();
    EXPECT_EQ(alerts.count(), 1);
    EXPECT_EQ(desktop.opened, (QStringList{log, log}));
}

TEST_F(AdvancedModelTest, TheTrayAppCountsAsRunningWhileItsExactBusNameHasAnOwner) {
    // The name is owned by one connection and looked up from another, as it would be between two
    // processes.
    QDBusConnection probe = bus.connect("probe");
    QDBusConnection other = bus.connect("other");
    EXPECT_FALSE(isMainAppRunning(probe));
    // Bus names are case-sensitive, so this one is a different name and does not count.
    ASSERT_TRUE(other.registerService("App.Tarnwick"));
    EXPECT_FALSE(isMainAppRunning(probe));
    ASSERT_TRUE(other.registerService("app.tarnwick"));
    EXPECT_TRUE(isMainAppRunning(probe));
    // The returned function gives the same answer as the direct call and has the form that the
    // model takes as its check.
    EXPECT_TRUE(mainAppCheckOn(probe)());
    // Asked through the same probe as before, so the earlier answer must not have been cached.
    other.unregisterService("app.tarnwick");
    EXPECT_FALSE(isMainAppRunning(probe));
}
