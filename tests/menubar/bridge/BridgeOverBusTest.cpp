// The dashboard's commands over a bus of the test's own, with a test client in the dashboard's
// place: every command reaches its handler; wrong types, missing keys, non-UUID ids and unsafe
// values are refused with a log line; the configuration list arrives with
// its value types.
#include "common/bus/DistributedNotifications.h"
#include "menubar/bridge/ConfigListBroadcast.h"
#include "menubar/bridge/DashboardCommandBridge.h"
#include "menubar/bridge/DashboardNotifications.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateBus.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tarnwick::bridge {
namespace {

// Upper case and without braces, the form the configuration list must also use for it (see the
// last test).
const QString kBridgeOverBusTestId = QStringLiteral("0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");

// Keeps what the bridge delivers. Each handled command adds one entry to `received` and one to
// `commands`, and settle() relies on that when it removes its marker from the end of both.
// Refusals go to a list of their own.
class RecordingHandler final : public DashboardCommandHandler {
public:
    void handle(DashboardCommand command) override {
        received.append(commandName(command));
        commands.append(command);
    }
    void refused(const DashboardCommand& command, const i18n::Phrase& reason) override {
        // Records the English wording, so the expectations do not depend on the language in use.
        refusals.append(commandName(command) + ": " + reason.english);
    }
    QStringList received;
    QStringList refusals;
    QList<DashboardCommand> commands;
};

// Puts the tray app and the dashboard on one private bus as two separate connections, with the
// bridge listening on the tray's side. Commands therefore really cross D-Bus instead of being
// called directly. Tests post through a helper that returns once the handler has caught up, then
// look at the handler and the log.
class BridgeOverBus : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves the pointers below null; gtest then does not run the test body, so
        // nothing uses them.
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon could not be started";
        app = std::make_unique<bus::DistributedNotifications>(bus.connect("tray"));
        dashboard = std::make_unique<bus::DistributedNotifications>(bus.connect("dashboard"));
        bridge = std::make_unique<DashboardCommandBridge>(*app, handler);
    }

    // Posts as the dashboard, then a marker; once the marker is back every earlier post was
    // handled (one sender's signals arrive in order).
    void postAndSettle(const QString& name, const std::optional<QVariantMap>& info) {
        // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test
        // runs on.
        ASSERT_TRUE(dashboard->post(name, info));
        settle(*dashboard);
    }

    // Sends a signal as it is, from a client of its own, and waits as postAndSettle does.
    void sendAndSettle(const QDBusMessage& signal) {
        QDBusConnection raw = bus.connect("raw");
        // Shares the connection of the signal under test. Order is kept only among one sender's
        // signals, so a marker from `dashboard` could overtake it.
        bus::DistributedNotifications marker(raw);
        ASSERT_TRUE(raw.send(signal));
        settle(marker);
    }

    // Posts openSettings as the marker and runs the event loop until the handler has recorded one
    // more of them. It gives up after ten seconds.
    void settle(bus::DistributedNotifications& sender) {
        ASSERT_TRUE(sender.post(command::openSettings));
        // A count, not a mere presence check, so an openSettings recorded earlier is not taken for
        // the marker.
        const qsizetype before = handler.received.count("openSettings");
        const QDeadlineTimer deadline(10000);
        QSignalSpy spy(app.get(), &bus::DistributedNotifications::received);
        // The spy only wakes the loop. It fires for any notification, so the handler's own record
        // decides when to stop.
        while (handler.received.count("openSettings") == before) {
            ASSERT_FALSE(deadline.hasExpired());
            spy.wait(200);
        }
        // The marker came last, so dropping the last entry of both lists leaves just the commands
        // the test sent.
        handler.received.removeLast();
        handler.commands.removeLast();
    }

    // Destruction runs upwards from the last member: the bridge goes before the handler and
    // connection it was built with, and the bus goes last.
    test::PrivateBus bus;
    std::unique_ptr<bus::DistributedNotifications> app;
    std::unique_ptr<bus::DistributedNotifications> dashboard;
    RecordingHandler handler;
    std::unique_ptr<DashboardCommandBridge> bridge;
};

// Sends each command with arguments the bridge should accept, one at a time, and expects exactly
// one handler call of the matching name. An empty `handled` marks a command that must not reach
// handle().
TEST_F(BridgeOverBus, EveryCommandReachesItsHandler) {
    struct Sent {
        QString name;
        std::optional<QVariantMap> info;
        QString handled;
    };
    const QList<Sent> sent = {
        {command::switchConfig, QVariantMap{{"config", "w.yml"}}, "switchConfig"},
        {command::importConfig, QVariantMap{{"path", "/nonexistent/a.yaml"}}, ""}, // refused: no such file
        {command::deleteConfig, QVariantMap{{"name", "old.yaml"}}, "deleteConfig"},
        {command::requestConfigs, std::nullopt, "requestConfigs"},
        {command::openConfigFile, QVariantMap{{"fileName", "w.yml"}}, "openConfigFile"},
        {command::renameLocalConfig, QVariantMap{{"oldName", "a.yaml"}, {"newName", "b.yaml"}},
         "renameLocalConfig"},
        {command::addSubscription, QVariantMap{{"url", "https://x.test/s"}, {"name", "Feed"}},
         "addSubscription"},
        {command::editSubscription,
         QVariantMap{{"id", kBridgeOverBusTestId}, {"name", "Renamed"}, {"updateInterval", 3600.0}},
         "editSubscription"},
        {command::deleteSubscription, QVariantMap{{"id", kBridgeOverBusTestId}}, "deleteSubscription"},
        {command::updateSubscription, QVariantMap{{"id", kBridgeOverBusTestId}}, "updateSubscription"},
        {command::updateAllSubs, std::nullopt, "updateAllSubs"},
        {command::toggleSystemProxy, QVariantMap{{"enabled", true}}, "toggleSystemProxy"},
        {command::toggleEnhancedMode, QVariantMap{{"enabled", false}}, "toggleEnhancedMode"},
        {command::setLaunchAtLogin, QVariantMap{{"enabled", true}}, "setLaunchAtLogin"},
        {command::setKernelLogLevel, QVariantMap{{"level", "info"}}, "setKernelLogLevel"},
        {command::refreshStatusBar, std::nullopt, "refreshStatusBar"},
        {command::checkUpdate, std::nullopt, "checkUpdate"},
        {command::hotReloadConfig, std::nullopt, "hotReloadConfig"},
        {command::restartKernel, std::nullopt, "restartKernel"},
        {command::syncProxyMode, std::nullopt, "syncProxyMode"},
    };
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.name.toStdString());
        // Cleared for each command, so a stray second delivery shows up under the command that
        // caused it.
        handler.received.clear();
        postAndSettle(s.name, s.info);
        EXPECT_EQ(handler.received, s.handled.isEmpty() ? QStringList() : QStringList{s.handled});
    }
    // The marker itself is the twentieth.
    handler.received.clear();
    // Posted directly, since settle() would remove this very entry as its marker.
    ASSERT_TRUE(dashboard->post(command::openSettings));
    QSignalSpy spy(app.get(), &bus::DistributedNotifications::received);
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(handler.received, QStringList{"openSettings"});

    // What the handlers got: the interval as a double even when sent as an integer.
    handler.commands.clear();
    // Sent as a 64-bit integer, while the editSubscription row above sends a double; both kinds of
    // number must be accepted.
    postAndSettle(
        command::addSubscription,
        QVariantMap{{"url", "https://x.test/s"}, {"name", "Feed"}, {"updateInterval", qint64(21600)}});
    // Stops the test before the index below if nothing arrived. std::get then throws if the
    // command is of another kind.
    ASSERT_EQ(handler.commands.size(), 1);
    EXPECT_EQ(std::get<AddSubscription>(handler.commands[0]).updateInterval, 21600);
}

// Covers two stages of refusal. A command whose arguments cannot be read is only logged; one that
// reads well but carries an unacceptable value is logged and also passed to the handler's
// refused(). Neither reaches handle().
TEST_F(BridgeOverBus, UnreadableAndUnsafeCommandsAreRefusedWithALogLineEach) {
    test::LogCapture log;
    postAndSettle(command::switchConfig, QVariantMap{{"config", 42}});
    postAndSettle(command::switchConfig, std::nullopt);
    postAndSettle(command::editSubscription, QVariantMap{{"id", "not-a-uuid"}, {"name", "x"}});
    postAndSettle(command::toggleSystemProxy, QVariantMap{{"enabled", "yes"}});
    // A name that is no command is not ours to report.
    postAndSettle("com.tarnwick.dashboard.formatDisk", QVariantMap{{"enabled", "yes"}});
    // Five posts but four lines: the unknown name leaves no trace, even though its argument is
    // wrong as well.
    EXPECT_TRUE(handler.received.isEmpty());
    EXPECT_EQ(log.matching("Dashboard command refused: ").size(), 4)
        << log.entries().join("\n").toStdString();
    EXPECT_EQ(
        log.matching(
               R"(<WARN> [App] Dashboard command refused: switchConfig, "config" is a number, not text)")
            .size(),
        1);
    EXPECT_EQ(log.matching("Dashboard command refused: switchConfig, no user info").size(), 1);
    EXPECT_EQ(log.matching(R"(Dashboard command refused: editSubscription, "id" is not a UUID)").size(), 1);
    EXPECT_EQ(
        log.matching(R"(Dashboard command refused: toggleSystemProxy, "enabled" is text, not a flag)").size(),
        1);

    // These three have the right keys and types, and only their values are turned down: a name
    // that climbs out of the folder, a level outside the accepted ones and an address that is not
    // http(s).
    postAndSettle(command::deleteConfig, QVariantMap{{"name", "../x.yaml"}});
    postAndSettle(command::setKernelLogLevel, QVariantMap{{"level", "trace"}});
    postAndSettle(command::addSubscription, QVariantMap{{"url", "file:///etc/shadow"}, {"name", "x"}});
    EXPECT_TRUE(handler.received.isEmpty());
    // The handler hears of the refusals of readable commands, to answer them.
    EXPECT_EQ(handler.refusals, QStringList({"deleteConfig: not a profile file name: ../x.yaml",
                                             "setKernelLogLevel: not a core log level: trace",
                                             "addSubscription: not an http(s) address"}));
    EXPECT_EQ(
        log.matching(
               "<WARN> [App] Dashboard command refused: deleteConfig, not a profile file name: ../x.yaml")
            .size(),
        1);
    EXPECT_EQ(log.matching("Dashboard command refused: setKernelLogLevel").size(), 1);
    EXPECT_EQ(log.matching("Dashboard command refused: addSubscription, not an http(s) address").size(), 1);
}

// A Post the dashboard itself never sends: each one refused is one log line, never silence.
TEST_F(BridgeOverBus, EveryRefusedCommandGetsOneLine) {
    // Builds the bus signal by hand, because DistributedNotifications::post gives no way to leave
    // out the flag or alter the signature.
    const auto post = [](const QString& name, const QVariantMap& info, std::optional<bool> flag) {
        QDBusMessage signal = QDBusMessage::createSignal(bus::kNotificationsPath,
                                                         bus::kNotificationsInterface, bus::kPostSignal);
        signal << name << info;
        // Name, map and flag make the signature sa{sv}b. With nullopt the flag is left off and the
        // signature is sa{sv}, which the last two cases expect to see named in the log.
        if (flag)
            signal << *flag;
        return signal;
    };
    struct Case {
        const char* what;
        QDBusMessage signal;
        QString line;
    };
    // Mode names are matched exactly: "global" is accepted further down, while "Global" is refused
    // here.
    const Case cases[] = {
        {"a mode given as a number", post(command::syncProxyMode, {{"mode", 7}}, true),
         R"(<WARN> [App] Dashboard command refused: syncProxyMode, "mode" is a number, not text)"},
        {"a mode of no name", post(command::syncProxyMode, {{"mode", "bogus"}}, true),
         "<WARN> [App] Dashboard command refused: syncProxyMode, \"mode\" is not a proxy mode: bogus"},
        {"a mode in capitals", post(command::syncProxyMode, {{"mode", "Global"}}, true),
         "<WARN> [App] Dashboard command refused: syncProxyMode, \"mode\" is not a proxy mode: Global"},
        {"a Post without its flag", post(command::switchConfig, {{"config", "w.yml"}}, std::nullopt),
         "<WARN> [App] Dashboard command refused: switchConfig, a Post of signature sa{sv}, not sa{sv}b"},
        {"a mode sync without its flag", post(command::syncProxyMode, {{"mode", "rule"}}, std::nullopt),
         "<WARN> [App] Dashboard command refused: syncProxyMode, a Post of signature sa{sv}, not sa{sv}b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, compared as a whole list, so a second line for the same
        // refusal fails just as a missing one does.
        test::LogCapture log;
        handler.received.clear();
        sendAndSettle(c.signal);
        EXPECT_TRUE(handler.received.isEmpty());
        EXPECT_EQ(log.entries(), QStringList{c.line});
    }

    // What the dashboard sends is still carried out, with or without a mode.
    test::LogCapture log;
    handler.commands.clear();
    // One is sent with the flag true and one with it false, and both are carried out. An empty map
    // is valid for this command and yields no mode, unlike a mode of the wrong type.
    sendAndSettle(post(command::syncProxyMode, {{"mode", "global"}}, true));
    sendAndSettle(post(command::syncProxyMode, {}, false));
    ASSERT_EQ(handler.commands.size(), 2);
    EXPECT_EQ(std::get<SyncProxyMode>(handler.commands[0]).mode, ProxyMode::global);
    EXPECT_EQ(std::get<SyncProxyMode>(handler.commands[1]).mode, std::nullopt);
    // A Post of another name that is not well formed is not the tray app's to report.
    sendAndSettle(post("com.tarnwick.app.configsDidUpdate", {}, std::nullopt));
    EXPECT_TRUE(log.entries().isEmpty()) << log.entries().join("\n").toStdString();
}

// Looks for the arrival lines among whatever else is logged, so further lines from handling these
// requests would not break it.
TEST_F(BridgeOverBus, HotReloadAndRestartAreLoggedOnArrival) {
    test::LogCapture log;
    postAndSettle(command::hotReloadConfig, std::nullopt);
    postAndSettle(command::restartKernel, std::nullopt);
    EXPECT_TRUE(log.contains("<DEBUG> [App] Received hotReloadConfig request from Dashboard"));
    EXPECT_TRUE(log.contains("<DEBUG> [App] Received restartKernel request from Dashboard"));
}

// Goes the other way, from tray app to dashboard. D-Bus carries a type with each value, so the
// test checks the types the receiver sees; a number sent as an integer where a double is expected
// would show up here.
TEST_F(BridgeOverBus, ConfigurationListKeepsItsValueTypesOnTheWire) {
    const QUuid id = QUuid::fromString(kBridgeOverBusTestId);
    profiles::SubscriptionInfo never;
    never.id = id;
    never.url = "https://feed.test/s";
    never.updateInterval = 86400;
    ConfigListState state;
    // The second profile's source holds the same id as the subscription below, which ties the two
    // together in the list.
    state.configs = {{"a.yaml", "a", "a.yaml", profiles::ProfileSource::local()},
                     {"s.yaml", "Feed", "s.yaml", profiles::ProfileSource::subscription(id)}};
    state.subscriptions = {never};
    state.launchTime = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

    std::optional<QVariantMap> got;
    // Connected before the post and filtered by name, so another notification cannot fill `got`.
    QObject::connect(dashboard.get(), &bus::DistributedNotifications::received,
                     [&](const QString& name, const std::optional<QVariantMap>& info) {
                         if (name == event::configsDidUpdate)
                             got = info;
                     });
    ASSERT_TRUE(app->post(event::configsDidUpdate, configListSnapshot(state)));
    QSignalSpy spy(dashboard.get(), &bus::DistributedNotifications::received);
    // A wait may end on some other notification, hence the loop; ten seconds without any fails the
    // test.
    while (!got)
        ASSERT_TRUE(spy.wait(10000));

    // Pins the number of top-level keys, so adding or dropping one in the snapshot has to be
    // reflected here.
    EXPECT_EQ(got->size(), 7);
    EXPECT_EQ(got->value("appLaunchTime").typeId(), QMetaType::Double);
    EXPECT_EQ(got->value("kernelStatus").typeId(), QMetaType::QString);
    EXPECT_EQ(got->value("systemProxyEnabled").typeId(), QMetaType::Bool);
    const QVariantList configs = got->value("configs").toList();
    ASSERT_EQ(configs.size(), 2);
    const QVariantMap subscription = configs[1].toMap();
    // Compared as exact text: QUuid::toString() by default gives lower case in braces, which would
    // not match.
    EXPECT_EQ(subscription.value("subscriptionId").toString(), kBridgeOverBusTestId);
    EXPECT_EQ(subscription.value("updateInterval").typeId(), QMetaType::Double);
    // An Int even though this subscription was given no update time, while the interval next to it
    // is a Double.
    EXPECT_EQ(subscription.value("lastUpdated").typeId(), QMetaType::Int);
    EXPECT_EQ(subscription.value("isSubscription").typeId(), QMetaType::Bool);
}

} // namespace
} // namespace tarnwick::bridge
