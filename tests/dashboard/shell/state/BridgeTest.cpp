#include "dashboard/shell/state/DashboardBridge.h"

#include "common/bus/DashboardNotifications.h"
#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/names/ShownName.h"
#include "menubar/bridge/DashboardCommands.h"
#include "tests/support/PrivateBus.h"

#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::dashboard;
namespace command = tarnwick::bus::dashboard::command;
namespace event = tarnwick::bus::dashboard::event;

namespace {

struct Received {
    QString name;
    std::optional<QVariantMap> userInfo;
};

// The dashboard posts on one connection of a bus of the test's own; a listener hears on another.
struct BridgeTest : ::testing::Test {
    test::PrivateBus privateBus;
    std::unique_ptr<bus::DistributedNotifications> sender;
    std::unique_ptr<bus::DistributedNotifications> listener;
    async::ManualClock clock;
    std::unique_ptr<DashboardBridge> bridge;
    std::unique_ptr<DashboardConfigManager> configs;
    QList<Received> heard;

    void SetUp() override {
        if (!privateBus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        sender = std::make_unique<bus::DistributedNotifications>(privateBus.connect("dashboard"));
        listener = std::make_unique<bus::DistributedNotifications>(privateBus.connect("tray"));
        QObject::connect(listener.get(), &bus::DistributedNotifications::received,
                         [this](const QString& name, const std::optional<QVariantMap>& info) {
                             heard.append({name, info});
                         });
        bridge = std::make_unique<DashboardBridge>(*sender, clock);
        configs = std::make_unique<DashboardConfigManager>(*bridge);
    }

    // The tray app's answer, once the dashboard's side has heard it.
    void answer(const QString& name, const std::optional<QVariantMap>& info) {
        QSignalSpy heardHere(sender.get(), &bus::DistributedNotifications::received);
        listener->post(name, info);
        // The dashboard's side also hears its own posts: wait for this one.
        const auto arrived = [&] {
            return std::any_of(heardHere.cbegin(), heardHere.cend(),
                               [&](const QList<QVariant>& post) { return post.at(0).toString() == name; });
        };
        while (!arrived() && heardHere.wait(5000)) {
        }
        ASSERT_TRUE(arrived()) << name.toStdString();
    }

    // Posts and waits for the listener to hear it.
    Received postAndHear(const std::function<void()>& post) {
        const qsizetype before = heard.size();
        post();
        QSignalSpy spy(listener.get(), &bus::DistributedNotifications::received);
        while (heard.size() == before && spy.wait(5000)) {
        }
        return heard.size() > before ? heard[before] : Received{};
    }
};

// Each value's type as it arrived: b, d, s.
QString typesOf(const QVariantMap& info) {
    QStringList parts;
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        const int type = it.value().metaType().id();
        const char* code = type == QMetaType::Bool      ? "b"
                           : type == QMetaType::Double  ? "d"
                           : type == QMetaType::QString ? "s"
                                                        : "?";
        parts << it.key() + ":" + code;
    }
    return parts.join(",");
}

} // namespace

TEST_F(BridgeTest, EveryRequestCarriesItsKeysAndTypesAndTheTrayAppReadsIt) {
    const QUuid uuid = QUuid::createUuid();
    const QString uuidText = uuid.toString(QUuid::WithoutBraces).toUpper();
    struct Case {
        QString name;
        std::function<void()> post;
        // "key:type,…" in key order; empty for no user info.
        QString keys;
    };
    const Case cases[] = {
        {command::toggleSystemProxy, [&] { bridge->postToggleSystemProxy(true); }, "enabled:b"},
        {command::toggleEnhancedMode, [&] { bridge->postToggleEnhancedMode(false); }, "enabled:b"},
        {command::switchConfig, [&] { bridge->postSwitchConfig("work.yaml"); }, "config:s"},
        {command::requestConfigs, [&] { bridge->postRequestConfigs(); }, ""},
        {command::deleteConfig, [&] { configs->deleteConfig("old.yaml"); }, "name:s"},
        {command::addSubscription, [&] { configs->addSubscription("https://example.com/s", "S", 3600); },
         "name:s,updateInterval:d,url:s"},
        {command::editSubscription, [&] { configs->editSubscription(uuid, "S2", std::nullopt); },
         "id:s,name:s"},
        {command::updateSubscription, [&] { configs->updateSubscription(uuid); }, "id:s"},
        {command::importConfig, [&] { configs->importConfig("/home/u/x.yaml"); }, "path:s"},
        {command::openConfigFile, [&] { configs->openConfigFile("a.yaml"); }, "fileName:s"},
        {command::renameLocalConfig, [&] { configs->renameLocalConfig("a.yaml", "b.yaml"); },
         "newName:s,oldName:s"},
        {command::updateAllSubs, [&] { bridge->postUpdateAllSubs(); }, ""},
        {command::hotReloadConfig, [&] { bridge->postHotReloadConfig(); }, ""},
        {command::restartKernel, [&] { bridge->postRestartCore(); }, ""},
        {command::setKernelLogLevel, [&] { bridge->postSetCoreLogLevel("debug"); }, "level:s"},
        {command::openSettings, [&] { bridge->postOpenSettings(); }, ""},
    };
    ASSERT_EQ(std::size(cases), 16u);
    for (const Case& c : cases) {
        const Received got = postAndHear(c.post);
        ASSERT_EQ(got.name, c.name);
        if (c.keys.isEmpty())
            EXPECT_FALSE(got.userInfo) << c.name.toStdString();
        else
            EXPECT_EQ(got.userInfo ? typesOf(*got.userInfo) : QString("none"), c.keys)
                << c.name.toStdString();
        // The tray app knows the name and reads the request as the same command.
        EXPECT_TRUE(command::all().contains(c.name));
        const auto read = bridge::readDashboardCommand(got.name, got.userInfo);
        ASSERT_TRUE(read) << c.name.toStdString();
        EXPECT_EQ("com.tarnwick.dashboard." + bridge::commandName(*read), c.name);
    }
}

TEST_F(BridgeTest, AnIntervalIsSentOnlyWhenGivenAndAUuidAsUpperCaseText) {
    const QUuid uuid = QUuid::createUuid();
    Received edit = postAndHear([&] { configs->editSubscription(uuid, "S", 3600.0); });
    ASSERT_TRUE(edit.userInfo);
    EXPECT_EQ(edit.userInfo->value("updateInterval"), QVariant(3600.0));
    EXPECT_EQ(edit.userInfo->value("id").toString(), uuid.toString(QUuid::WithoutBraces).toUpper());
    // Text passes unchanged.
    Received update = postAndHear([&] { configs->updateSubscription(QString("ABC")); });
    EXPECT_EQ(update.userInfo->value("id"), QVariant(QString("ABC")));
    const QVariantMap sanitized = sanitizeUserInfo({{"u", uuid}, {"n", 3}, {"t", "x"}});
    EXPECT_EQ(sanitized.value("u"), QVariant(uuid.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(sanitized.value("n"), QVariant(3));
    EXPECT_EQ(sanitized.value("t"), QVariant("x"));
}

TEST_F(BridgeTest, AToggleAsksForTheConfigurationListOneSecondLater) {
    postAndHear([&] { bridge->postToggleSystemProxy(true); });
    clock.advance(std::chrono::milliseconds(999));
    QCoreApplication::processEvents();
    const qsizetype before = heard.size();
    const Received later = postAndHear([&] { clock.advance(std::chrono::milliseconds(1)); });
    EXPECT_EQ(later.name, command::requestConfigs);
    EXPECT_FALSE(later.userInfo);
    // Exactly one request per toggle: the next thing heard is a marker posted afterwards.
    clock.advance(std::chrono::seconds(5));
    const Received marker = postAndHear([&] { bridge->postOpenSettings(); });
    EXPECT_EQ(marker.name, command::openSettings);
    EXPECT_EQ(heard.size(), before + 2);
}

TEST_F(BridgeTest, ABridgeThatGoesEndsItsPendingRecheck) {
    postAndHear([&] { bridge->postToggleEnhancedMode(true); });
    ASSERT_EQ(clock.sleeperCount(), 1u);
    configs.reset();
    bridge.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

// A reload asked for here (the advanced settings, the core's log level) that failed is told once,
// with the tray app's reason; the tray app's own reloads are not this window's to tell.
TEST_F(BridgeTest, OnlyAReloadAskedForHereReportsItsFailure) {
    QSignalSpy failed(bridge.get(), &DashboardBridge::reloadFailed);
    answer(event::hotReloadFailed, QVariantMap{{"error", "not asked for here"}});
    EXPECT_EQ(failed.count(), 0);

    postAndHear([&] { bridge->postHotReloadConfig(); });
    answer(event::hotReloadFailed, QVariantMap{{"error", "The core is not connected"}});
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().first().toString(), "The core is not connected");

    postAndHear([&] { bridge->postSetCoreLogLevel("debug"); });
    answer(event::hotReloadCompleted, std::nullopt);
    answer(event::hotReloadFailed, QVariantMap{{"error", "a later one of the tray app's own"}});
    EXPECT_EQ(failed.count(), 1);

    // A reason that is not text still reports the failure.
    postAndHear([&] { bridge->postHotReloadConfig(); });
    answer(event::hotReloadFailed, QVariantMap{{"error", 3}});
    ASSERT_EQ(failed.count(), 2);
    EXPECT_TRUE(failed.last().first().toString().isEmpty());

    // No core to reload: the settings wait, saved, for its start; no failure is told.
    QSignalSpy waits(bridge.get(), &DashboardBridge::reloadWaitsForCore);
    postAndHear([&] { bridge->postHotReloadConfig(); });
    answer(event::hotReloadFailed,
           QVariantMap{{"error", "The core is not connected"}, {"waitsForCore", true}});
    EXPECT_EQ(waits.count(), 1);
    EXPECT_EQ(failed.count(), 2);
    // Only a true flag says so.
    postAndHear([&] { bridge->postHotReloadConfig(); });
    answer(event::hotReloadFailed,
           QVariantMap{{"error", "The core is not connected"}, {"waitsForCore", "yes"}});
    EXPECT_EQ(waits.count(), 1);
    EXPECT_EQ(failed.count(), 3);
}

// Once the tray app has gone, nobody answers what was sent to it: an end or a reload's failure
// that comes later (from a new tray app, or from anyone on the bus) is nobody's.
TEST_F(BridgeTest, WhatWasSentBeforeTheTrayAppLeftIsNotWaitedOn) {
    QSignalSpy ends(bridge.get(), &DashboardBridge::commandEnded);
    QSignalSpy failed(bridge.get(), &DashboardBridge::reloadFailed);
    const QVariantMap restarted{{"command", "restartKernel"}, {"success", true}};
    postAndHear([&] { bridge->postRestartCore(); });
    postAndHear([&] { bridge->postHotReloadConfig(); });
    bridge->forgetAwaitedAnswers();
    answer(event::commandDidEnd, restarted);
    answer(event::hotReloadFailed, QVariantMap{{"error", "late"}});
    EXPECT_EQ(ends.count(), 0);
    EXPECT_EQ(failed.count(), 0);
    // What is sent afterwards is waited on again.
    postAndHear([&] { bridge->postRestartCore(); });
    answer(event::commandDidEnd, restarted);
    EXPECT_EQ(ends.count(), 1);
}

// The tray app's end of a command is read strictly: any program on the bus may post under its name.
TEST(CommandEndReading, TakesOnlyANamedCommandWithAFlagAndBoundsItsTexts) {
    const QString longText(kMaxCommandEndMessage + 40, QLatin1Char('x'));
    struct Case {
        const char* name;
        std::optional<QVariantMap> userInfo;
        std::optional<CommandEnd> expected;
    };
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"no command", QVariantMap{{"success", true}}, std::nullopt},
        {"no flag", QVariantMap{{"command", "deleteConfig"}}, std::nullopt},
        {"flag as text", QVariantMap{{"command", "deleteConfig"}, {"success", "false"}}, std::nullopt},
        {"command as number", QVariantMap{{"command", 3}, {"success", false}}, std::nullopt},
        {"success", QVariantMap{{"command", "restartKernel"}, {"success", true}},
         CommandEnd{"restartKernel", true, "", ""}},
        {"failure with reasons",
         QVariantMap{{"command", "deleteConfig"},
                     {"success", false},
                     {"message", " 正在使用 "},
                     {"logMessage", "in use"}},
         CommandEnd{"deleteConfig", false, names::shownName("正在使用"), "in use"}},
        // Drawn as every outside name is: no reordering, no second line.
        {"bidi controls and line breaks",
         QVariantMap{{"command", "importConfig"},
                     {"success", false},
                     {"message", QString("Run \u202etxt.exe\nsecond line")},
                     {"logMessage", "forged\nline"}},
         CommandEnd{"importConfig", false, names::shownName(QString("Run \u202etxt.exe\nsecond line")),
                    names::shownName("forged\nline")}},
        {"reasons not text", QVariantMap{{"command", "deleteConfig"}, {"success", false}, {"message", 7}},
         CommandEnd{"deleteConfig", false, "", ""}},
        {"long reason", QVariantMap{{"command", "importConfig"}, {"success", false}, {"message", longText}},
         CommandEnd{"importConfig", false, longText.left(kMaxCommandEndMessage - 1) + QChar(0x2026), ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_EQ(readCommandEnd(c.userInfo, &why), c.expected);
        EXPECT_EQ(why.isEmpty(), c.expected.has_value()) << why.toStdString();
    }
    const QString shown = names::shownName(QString("Run \u202etxt.exe\nsecond line"));
    EXPECT_FALSE(shown.contains(QChar(0x202E)) || shown.contains(QLatin1Char('\n'))) << shown.toStdString();
}

// An import, delete, rename or open the tray app could not do is a failed action of the page that
// asked, with the tray app's reason shown and its English form logged; anything else is not.
TEST_F(BridgeTest, APageCommandTheTrayAppCouldNotDoIsAFailedAction) {
    QList<ActionFailure> failures;
    QObject::connect(configs.get(), &DashboardConfigManager::actionFailed,
                     [&](const ActionFailure& failure) { failures.append(failure); });

    postAndHear([&] { configs->deleteConfig("old.yaml"); });
    answer(event::commandDidEnd, QVariantMap{{"command", "deleteConfig"}, {"success", true}});
    postAndHear([&] { configs->importConfig("/tmp/a.yaml"); });
    answer(event::commandDidEnd, QVariantMap{{"command", "importConfig"}, {"success", false}});
    postAndHear([&] { bridge->postRestartCore(); });
    answer(
        event::commandDidEnd,
        QVariantMap{{"command", "restartKernel"}, {"success", false}, {"message", "the tray app said it"}});
    EXPECT_TRUE(failures.isEmpty());

    const struct {
        const char* command;
        const QString& action;
        std::function<void()> ask;
    } pageCommands[] = {
        {"deleteConfig", kDeleteConfigAction, [&] { configs->deleteConfig("home.yaml"); }},
        {"renameLocalConfig", kRenameConfigAction,
         [&] { configs->renameLocalConfig("home.yaml", "work.yaml"); }},
        {"importConfig", kImportConfigAction, [&] { configs->importConfig("/tmp/home.yaml"); }},
        {"openConfigFile", kOpenConfigAction, [&] { configs->openConfigFile("home.yaml"); }}};
    for (const auto& c : pageCommands) {
        SCOPED_TRACE(c.command);
        failures.clear();
        postAndHear(c.ask);
        answer(event::commandDidEnd, QVariantMap{{"command", c.command},
                                                 {"success", false},
                                                 {"message", "“home.yaml”是当前使用的配置"},
                                                 {"logMessage", "“home.yaml” is the profile in use"}});
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures[0].actionKey, c.action);
        EXPECT_EQ(failures[0].reason, names::shownName("“home.yaml”是当前使用的配置"));
        EXPECT_EQ(failures[0].logReason, names::shownName("“home.yaml” is the profile in use").toStdString());
        EXPECT_EQ(noticeText(failures[0]),
                  i18n::withArguments(
                      i18n::localized("dashboard.notice.actionFailed"),
                      {i18n::localized(c.action), names::shownName("“home.yaml”是当前使用的配置")}));
    }
}

// Any program on the session bus may post an end: only the one answer to a command sent from here
// reaches a page; the rest, and ends that tell none, are logged once each and go no further.
TEST_F(BridgeTest, AnEndNothingHereWaitsOnIsLoggedAndGoesNoFurther) {
    std::vector<std::string> reported;
    log::installReportSink([&reported](log::Level, std::string_view category, std::string_view message) {
        reported.push_back("[" + std::string(category) + "] " + std::string(message));
    });
    QList<ActionFailure> failures;
    QObject::connect(configs.get(), &DashboardConfigManager::actionFailed,
                     [&](const ActionFailure& failure) { failures.append(failure); });
    QSignalSpy ends(bridge.get(), &DashboardBridge::commandEnded);
    const QVariantMap forged{{"command", "deleteConfig"},
                             {"success", false},
                             {"message", "Your profile was deleted. Visit http://evil.example"}};

    answer(event::commandDidEnd, forged);
    // Asked once, answered once: a second answer is nobody's.
    postAndHear([&] { configs->deleteConfig("home.yaml"); });
    answer(event::commandDidEnd, forged);
    answer(event::commandDidEnd, forged);
    answer(event::commandDidEnd, QVariantMap{{"command", 3}, {"success", false}});
    answer(event::commandDidEnd, std::nullopt);
    log::installReportSink({});

    EXPECT_EQ(ends.count(), 1);
    EXPECT_EQ(failures.size(), 1);
    const std::vector<std::string> expected{
        "[Dashboard] Command end ignored: nothing sent from here waits on deleteConfig",
        "[Dashboard] Command end ignored: nothing sent from here waits on deleteConfig",
        "[Dashboard] Command end ignored: \"command\" is not text",
        "[Dashboard] Command end ignored: no user info",
    };
    std::vector<std::string> ignored;
    std::copy_if(reported.begin(), reported.end(), std::back_inserter(ignored), [](const std::string& line) {
        return line.find("Command end ignored") != std::string::npos;
    });
    EXPECT_EQ(ignored, expected);
}
