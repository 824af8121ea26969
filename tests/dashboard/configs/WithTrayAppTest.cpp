// The two pages, and the proxies page's model, against the real tray side: the tray app's command
// bridge owns "app.tarnwick" on a bus of the test's own, its controller runs fakecore in a temporary
// folder, subscriptions come from a server on 127.0.0.1 and its open-file hook records. The pages
// use a second connection; every command is checked by its effect.
#include "common/bus/DashboardNotifications.h"
#include "common/i18n/Localization.h"
#include "common/paths/AppPaths.h"
#include "dashboard/api/Transport.h"
#include "dashboard/configs/AdvancedSettingsPage.h"
#include "dashboard/configs/AppPresence.h"
#include "dashboard/configs/ConfigCard.h"
#include "dashboard/configs/ConfigCardFigures.h"
#include "dashboard/configs/ConfigsPage.h"
#include "dashboard/screens/proxies/model/ProxiesModel.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "dashboard/shell/window/AppStatusBanner.h"
#include "menubar/bridge/ControllerCommandHandler.h"
#include "menubar/bridge/DashboardNotifications.h"
#include "menubar/controller/ClashController.h"
#include "tests/dashboard/configs/ConfigsTestKit.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <csignal>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::configs;
using namespace std::chrono_literals;
using Answer = test::LocalHttpServer::Answer;

namespace {

constexpr auto kStartLimit = 60s;
const QByteArray kProfile =
    "mixed-port: 0\n"
    "proxies:\n"
    "  - {name: n1, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}\n"
    "proxy-groups:\n"
    "  - {name: A, type: select, proxies: [n1, DIRECT]}\n"
    "rules:\n"
    "  - MATCH,A\n";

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

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    return QTest::qWaitFor(done, ms);
}

class WithTrayApp : public ::testing::Test {
protected:
    WithTrayApp()
        : requestLog("FAKECORE_REQUEST_LOG", h.temp().filePath("requests.jsonl").toUtf8()) {
        h.installFakeCore();
    }

    void SetUp() override {
        if (!bus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        server.setAnswer(
            "/s", Answer{200,
                         {{"subscription-userinfo", "upload=100; download=250; total=1000; expire=5000"}},
                         kProfile});
        h.writeProfile("a.yaml", kProfile);
        feed.id = QUuid::createUuid();
        feed.name = "Feed";
        feed.url = server.url("/s?t=1");
        feed.updateInterval = 7200;
        feed.profileFileName = "b.yaml";
        profiles::ProviderSubscriptionInfo figures;
        figures.Upload = 100;
        figures.Download = 250;
        figures.Total = 1000;
        figures.Expire = 5000;
        feed.trafficInfo = figures;
        h.writeProfile("b.yaml", kProfile);
        h.subscriptionStore.subscriptions().append(feed);
        h.subscriptionStore.saveSubscriptions();
        profiles::ClashConfiguration configuration = profiles::ClashConfiguration::defaults(h.folder);
        configuration.selectedConfigName = QStringLiteral("a.yaml");
        configuration.profileSources.insert("b.yaml", profiles::ProfileSource::subscription(feed.id));
        h.configurationStore.save(configuration);

        // The controller posts on the tray app's connection, as in the app.
        trayConnection = bus.connect("tray");
        ASSERT_TRUE(trayConnection.registerService("app.tarnwick"));
        trayBus = std::make_unique<bus::DistributedNotifications>(trayConnection);
        controller::ControllerServices controllerServices = h.services();
        controllerServices.distributedNotifications = trayBus.get();
        ownedController = std::make_unique<controller::ClashController>(controllerServices);
        controller = ownedController.get();
        test::runTask(controller->coreSupervisor().startCore(), kStartLimit);

        bridge::ControllerCommandServices services;
        services.controller = controller;
        services.subscriptions = &h.subscriptionStore;
        services.notifications = trayBus.get();
        services.folder = h.folder;
        services.launchTime = [] { return QDateTime::currentDateTime(); };
        services.openFile = [this](QString path) -> QCoro::Task<bool> {
            opened.append(path);
            co_return true;
        };
        services.setLaunchAtLogin = [](bool) {};
        services.refreshStatusBar = [] {};
        services.openSettings = [] {};
        services.checkUpdate = [] {};
        handler = std::make_unique<bridge::ControllerCommandHandler>(services);
        trayBridge = std::make_unique<bridge::DashboardCommandBridge>(*trayBus, *handler);

        // The dashboard.
        dashboardConnection = bus.connect("dashboard");
        dashboardBus = std::make_unique<bus::DistributedNotifications>(dashboardConnection);
        QObject::connect(dashboardBus.get(), &bus::DistributedNotifications::received,
                         [this](const QString& name, const std::optional<QVariantMap>& info) {
                             if (name.startsWith("com.tarnwick.app."))
                                 replies.append({name, info.value_or(QVariantMap())});
                         });
        dashboardBridge = std::make_unique<DashboardBridge>(*dashboardBus, clock);
        configManager = std::make_unique<DashboardConfigManager>(*dashboardBridge);
        preferences = std::make_unique<QSettings>(h.temp().filePath("dashboard.ini"), QSettings::IniFormat);
        dashboardStore = std::make_unique<AdvanceSettingsStore>(
            QFileInfo(h.advanceSettings.filePath()).path(), [](const QString&) {});
        mirror = std::make_unique<TrayMirror>(*dashboardBridge, *dashboardBus, clock);
    }

    void TearDown() override {
        page.reset();
        advanced.reset();
        trayBridge.reset();
        handler.reset();
        if (controller && controller->coreSupervisor().coreManager() &&
            controller->coreSupervisor().coreManager()->isRunning())
            test::runTask(controller->coreSupervisor().stopCore(), 30s);
    }

    void showList() {
        const int before = count(bus::dashboard::event::configsDidUpdate);
        dashboardBridge->postRequestConfigs();
        ASSERT_TRUE(waitFor([&] { return count(bus::dashboard::event::configsDidUpdate) > before; }));
    }

    void makePage() {
        page = std::make_unique<ConfigsPage>(ConfigsPageServices{
            *mirror, *dashboardBridge, *configManager, clock, [this](const ModalQuestion&) { return answer; },
            [](QWidget*) { return QString(); }, [] { return QDateTime::currentDateTime(); }});
        page->resize(900, 600);
        page->show();
    }

    void makeAdvanced() {
        advanced = std::make_unique<AdvancedSettingsPage>(AdvancedSettingsPageServices{
            AdvancedSettingsServices{*dashboardStore, *preferences, *dashboardBridge,
                                     mainAppCheckOn(dashboardConnection), desktop.function(),
                                     h.dataPath("logs/mihomo.log")},
            [](const ModalQuestion&) { return true; },
            [this](QWidget*, const QString& title, const QString& message) {
                alerts.append({title, message});
            }});
        advanced->show();
    }

    int count(const QString& name) const {
        return int(
            std::count_if(replies.begin(), replies.end(), [&](const auto& r) { return r.first == name; }));
    }

    // The core's configuration reloads: PUT "/configs", with or without a query.
    int coreReloads() {
        int n = 0;
        for (const QByteArray& line :
             test::TempDir::readFile(h.temp().filePath("requests.jsonl")).split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            const QString target = object.value("target").toString();
            if (object.value("method").toString() == "PUT" &&
                (target == "/configs" || target.startsWith("/configs?")))
                ++n;
        }
        return n;
    }

    QStringList coreRequestLines() {
        QStringList lines;
        for (const QByteArray& line :
             test::TempDir::readFile(h.temp().filePath("requests.jsonl")).split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            lines.append(object.value("method").toString() + " " + object.value("target").toString());
        }
        return lines;
    }

    AdvanceSettings fileSettings() {
        AdvanceSettingsStore reader(QFileInfo(h.advanceSettings.filePath()).path(), {});
        return reader.load();
    }

    QStringList cardNames() const {
        QStringList names;
        for (ConfigCard* card : page->cards())
            names.append(card->item().fileName);
        return names;
    }

    test::ControllerHarness h;
    ScopedEnv requestLog;
    test::PrivateBus bus;
    test::LocalHttpServer server;
    profiles::SubscriptionInfo feed;
    std::unique_ptr<controller::ClashController> ownedController;
    controller::ClashController* controller = nullptr;
    QDBusConnection trayConnection{QString()};
    std::unique_ptr<bus::DistributedNotifications> trayBus;
    std::unique_ptr<bridge::ControllerCommandHandler> handler;
    std::unique_ptr<bridge::DashboardCommandBridge> trayBridge;
    QStringList opened;

    async::ManualClock clock;
    QDBusConnection dashboardConnection{QString()};
    std::unique_ptr<bus::DistributedNotifications> dashboardBus;
    std::unique_ptr<DashboardBridge> dashboardBridge;
    std::unique_ptr<DashboardConfigManager> configManager;
    std::unique_ptr<QSettings> preferences;
    std::unique_ptr<AdvanceSettingsStore> dashboardStore;
    std::unique_ptr<TrayMirror> mirror;
    std::unique_ptr<ConfigsPage> page;
    std::unique_ptr<AdvancedSettingsPage> advanced;
    test::RecordingOpener desktop;
    QList<QPair<QString, QVariantMap>> replies;
    QList<QPair<QString, QString>> alerts;
    bool answer = true;
};

} // namespace

// A node chosen in the tray's menu reaches an open proxies page: the tray tells the dashboard once
// the core holds it, and the page's model reads the groups again.
TEST_F(WithTrayApp, ANodeChosenInTheTrayReachesTheDashboardsProxiesModel) {
    const auto client = std::make_shared<api::ClashAPIClient>(
        clientSettings(controller->state().profile().configuration.socketPath));
    proxies::ProxiesModel model{{[client] { return client; }, [] { return false; }, {}}};
    model.followTraySelections(*mirror);
    test::runTask(model.loadGroups());
    const auto nowOf = [&model](const QString& group) {
        for (const ProxyGroup& g : model.proxyGroups()) {
            if (g.name == group)
                return g.now.value_or(QString());
        }
        return QString();
    };
    ASSERT_EQ(nowOf("A"), "n1");

    controller->proxyRouting().selectProxyNode("A", "DIRECT");
    EXPECT_TRUE(waitFor([&] { return nowOf("A") == "DIRECT"; }));
    EXPECT_EQ(count(bus::dashboard::event::proxySelectionDidChange), 1);
}

TEST_F(WithTrayApp, TheListSwitchDeleteRenameAndOpenWorkOnTheTraySide) {
    makePage();
    showList();
    ASSERT_EQ(cardNames(), QStringList({"a.yaml", "b.yaml"}));
    ConfigCard* a = page->cards()[0];
    ConfigCard* b = page->cards()[1];
    EXPECT_TRUE(a->isCurrent());
    std::unique_ptr<QMenu> menu(a->makeActionMenu(nullptr));
    EXPECT_FALSE(menu->actions().last()->isEnabled());
    EXPECT_TRUE(b->item().isSubscription);
    EXPECT_EQ(b->item().subscriptionId, profiles::uuidText(feed.id));
    EXPECT_EQ(b->expiryLine(), "Expired");
    EXPECT_EQ(trafficText(b->item()), "350 B / 1000 B");
    EXPECT_EQ(usageLevel(b->item()), UsageLevel::green);

    // Cancelled: nothing reaches the tray app.
    const auto pidBefore = controller->coreSupervisor().coreManager()->readPID().value_or(0);
    const int versionChecks = int(coreRequestLines().count("GET /version"));
    answer = false;
    page->requestSwitch(b->item());
    answer = true;
    page->requestSwitch(b->item());
    EXPECT_EQ(mirror->selectedConfig(), "b.yaml");
    EXPECT_TRUE(page->cards()[1]->isCurrent());
    ASSERT_TRUE(waitFor(
        [&] { return controller->state().profile().configuration.selectedConfigName == "b.yaml"; }, 30000));
    // The tray app starts the core again on the new profile: a new process that is asked again.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto pid = controller->coreSupervisor().coreManager()->readPID().value_or(0);
            return pid > 1 && pid != pidBefore && coreRequestLines().count("GET /version") > versionChecks;
        },
        30000))
        << coreRequestLines().join("\n").toStdString();

    // Delete the other one: the file and its card go.
    ASSERT_TRUE(waitFor([&] { return mirror->selectedConfig() == "b.yaml"; }));
    page->requestDelete(page->cards()[0]->item());
    ASSERT_TRUE(waitFor([&] { return cardNames() == QStringList{"b.yaml"}; }));
    EXPECT_FALSE(QFileInfo::exists(h.dataPath("profiles/a.yaml")));

    // Rename the selected local file: the selection follows; a name outside the folder is refused
    // before anything is sent.
    h.writeProfile("c.yaml", kProfile);
    showList();
    ASSERT_EQ(cardNames(), QStringList({"b.yaml", "c.yaml"}));
    page->requestSwitch(page->cards()[1]->item());
    ASSERT_TRUE(waitFor(
        [&] { return controller->state().profile().configuration.selectedConfigName == "c.yaml"; }, 30000));
    page->requestLocalConfigEdit(page->cards()[1]->item());
    auto* sheet = qobject_cast<EditLocalConfigSheet*>(page->currentSheet());
    ASSERT_NE(sheet, nullptr);
    sheet->newNameField()->setText("../x");
    sheet->confirmButton()->click();
    EXPECT_FALSE(sheet->errorMessage().isEmpty());
    sheet->newNameField()->setText("home");
    sheet->confirmButton()->click();
    ASSERT_TRUE(waitFor([&] { return cardNames() == QStringList({"b.yaml", "home.yaml"}); }));
    EXPECT_TRUE(QFileInfo::exists(h.dataPath("profiles/home.yaml")));
    EXPECT_FALSE(QFileInfo::exists(h.dataPath("profiles/c.yaml")));
    EXPECT_TRUE(waitFor([&] { return mirror->selectedConfig() == "home.yaml"; }));
    EXPECT_EQ(controller->state().profile().configuration.selectedConfigName, "home.yaml");
    EXPECT_FALSE(QFileInfo::exists(h.dataPath("x.yaml")));

    // Open: the tray app's hook gets the file's path.
    page->openFile(page->cards()[0]->item());
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{h.dataPath("profiles/b.yaml")});
}

TEST_F(WithTrayApp, SubscriptionsAreAddedEditedAndUpdated) {
    makePage();
    showList();
    const int before = count(bus::dashboard::event::configsDidUpdate);
    page->showAddSubscription();
    auto* add = qobject_cast<AddSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(add, nullptr);
    add->urlField()->setText("foo");
    EXPECT_FALSE(add->confirmButton()->isEnabled());
    const QString url = server.url("/s?t=2");
    add->urlField()->setText("  " + url + "\n");
    add->confirmButton()->click();
    ASSERT_TRUE(waitFor([&] { return h.subscriptionStore.subscriptions().size() == 2; }, 30000));
    const profiles::SubscriptionInfo added = h.subscriptionStore.subscriptions().last();
    EXPECT_EQ(added.url, url);
    EXPECT_EQ(added.name, "127.0.0.1");
    EXPECT_EQ(added.updateInterval, 86400);
    // Saved: a fresh store reads it from subscriptions.json.
    profiles::SubscriptionStore reread(h.folder);
    reread.loadSubscriptions();
    ASSERT_EQ(reread.subscriptions().size(), 2);
    EXPECT_EQ(reread.subscriptions().last().url, url);
    ASSERT_TRUE(waitFor([&] { return count(bus::dashboard::event::configsDidUpdate) > before; }));

    // Edit the 7200-second one: one day goes out, the address stays.
    ConfigItem item;
    for (ConfigCard* card : page->cards()) {
        if (card->item().fileName == "b.yaml")
            item = card->item();
    }
    ASSERT_EQ(item.fileName, "b.yaml");
    page->requestSubscriptionEdit(item);
    auto* edit = qobject_cast<EditSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(edit, nullptr);
    edit->confirmButton()->click();
    ASSERT_TRUE(waitFor([&] { return h.subscriptionStore.find(feed.id)->updateInterval == 86400; }));
    EXPECT_EQ(h.subscriptionStore.find(feed.id)->url, feed.url);

    // Update one: one download, one answer.
    const int gets = int(server.requests().size());
    page->requestSubscriptionUpdate(item);
    ASSERT_TRUE(waitFor([&] { return count(bus::dashboard::event::subscriptionDidUpdate) == 1; }, 30000));
    for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
        if (it->first == bus::dashboard::event::subscriptionDidUpdate) {
            EXPECT_EQ(it->second, QVariantMap({{"id", profiles::uuidText(feed.id)}, {"success", true}}));
            break;
        }
    }
    EXPECT_EQ(server.requests().size(), gets + 1);

    // Update all: in stored order, one list, the button disabled for a second.
    const int lists = count(bus::dashboard::event::configsDidUpdate);
    const int getsBeforeAll = int(server.requests().size());
    page->requestUpdateAll();
    EXPECT_FALSE(page->updateAllButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return count(bus::dashboard::event::configsDidUpdate) == lists + 1; }, 30000));
    QStringList targets;
    // The downloads; the usage figures that follow are asked with HEAD.
    for (qsizetype i = getsBeforeAll; i < server.requests().size(); ++i) {
        if (server.requests()[i].method == "GET")
            targets.append(QString::fromUtf8(server.requests()[i].target));
    }
    EXPECT_EQ(targets, QStringList({"/s?t=1", "/s?t=2"}));
    clock.advance(1000ms);
    EXPECT_TRUE(page->updateAllButton()->isEnabled());
}

// The tray app's reason reaches the sheet that asked, which keeps the address to be corrected;
// the corrected one is added and closes it.
TEST_F(WithTrayApp, AFailedAddIsSaidInTheSheetThatAskedAndTheCorrectedOneCloses) {
    server.setAnswer("/gone", Answer{404, {}, "no such feed"});
    makePage();
    showList();
    page->showAddSubscription();
    const QPointer<AddSubscriptionSheet> add = qobject_cast<AddSubscriptionSheet*>(page->currentSheet());
    ASSERT_NE(add, nullptr);
    add->nameField()->setText("Office");
    add->urlField()->setText(server.url("/gone"));
    add->confirmButton()->click();
    ASSERT_TRUE(waitFor([&] { return !add || !add->isAdding(); }, 30000));
    ASSERT_TRUE(add && add->isVisible());
    EXPECT_EQ(add->errorMessage(), i18n::localized("subscription.error.download_failed").arg("HTTP 404"));
    EXPECT_EQ(add->urlField()->text(), server.url("/gone"));
    EXPECT_EQ(h.subscriptionStore.subscriptions().size(), 1);

    add->urlField()->setText(server.url("/s?t=3"));
    add->confirmButton()->click();
    ASSERT_TRUE(waitFor([&] { return !add || !add->isVisible(); }, 30000));
    ASSERT_EQ(h.subscriptionStore.subscriptions().size(), 2);
    EXPECT_EQ(h.subscriptionStore.subscriptions().last().name, "Office");
}

TEST_F(WithTrayApp, AdvancedSettingsReachTheCoreThroughTheTrayApp) {
    const QByteArray before = test::TempDir::readFile(h.advanceSettings.filePath());
    makeAdvanced();
    QApplication::processEvents();
    EXPECT_EQ(test::TempDir::readFile(h.advanceSettings.filePath()), before);
    const int puts = coreReloads();

    QTest::mouseClick(advanced->toggle("ipv6"), Qt::LeftButton);
    AdvanceSettings expected = AdvanceSettings{};
    expected.ipv6 = true;
    EXPECT_EQ(fileSettings(), expected);
    ASSERT_TRUE(waitFor([&] { return coreReloads() == puts + 1; }, 30000));
    EXPECT_TRUE(test::TempDir::readFile(h.dataPath("work/config.yaml")).contains("ipv6: true"));
    EXPECT_TRUE(alerts.isEmpty());

    // The level: the tray app stores it, and a later switch keeps it.
    QComboBox* level = advanced->picker("kernelLogLevel");
    Q_EMIT level->activated(level->findData("debug"));
    ASSERT_TRUE(waitFor([&] { return fileSettings().kernelLogLevel == "debug"; }, 30000));
    QTest::mouseClick(advanced->toggle("ipv6"), Qt::LeftButton);
    EXPECT_EQ(fileSettings().kernelLogLevel, "debug");
    EXPECT_FALSE(fileSettings().ipv6);

    // Restart: a new core process.
    const auto pid = controller->coreSupervisor().coreManager()->readPID().value_or(0);
    ASSERT_GT(pid, 1);
    advanced->requestRestart();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto now = controller->coreSupervisor().coreManager()->readPID().value_or(0);
            return now > 1 && now != pid;
        },
        60000));
}

// A mode chosen in the dashboard gives way when a reload puts the profile's back (any Advanced
// change reloads): the tray app shows and saves the core's mode, and the dashboard reads it, with
// no menu opened.
TEST_F(WithTrayApp, AReloadThatPutsTheProfilesModeBackReachesTheTrayAndTheDashboard) {
    handler->followControllerState();
    mirror->setClientSource([] { return ApiClientFactory(paths::coreSocketPath()).makeControlClient(); });
    mirror->setProxyMode(dashboard::ProxyMode::global);
    ASSERT_TRUE(waitFor([&] {
        return controller->state().proxies().proxyMode == tarnwick::ProxyMode::global &&
               h.appSettings.load().proxyMode == tarnwick::ProxyMode::global;
    }));
    ASSERT_EQ(mirror->proxyMode(), dashboard::ProxyMode::global);

    makeAdvanced();
    const int puts = coreReloads();
    QTest::mouseClick(advanced->toggle("ipv6"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return coreReloads() == puts + 1; }, 30000));

    EXPECT_TRUE(waitFor([&] { return mirror->proxyMode() == dashboard::ProxyMode::rule; }));
    EXPECT_EQ(controller->state().proxies().proxyMode, tarnwick::ProxyMode::rule);
    EXPECT_EQ(h.appSettings.load().proxyMode, tarnwick::ProxyMode::rule);
}

TEST_F(WithTrayApp, WithoutTheTrayAppTheSettingsAreSavedAndNothingIsSent) {
    trayConnection.unregisterService("app.tarnwick");
    makeAdvanced();
    const int puts = coreReloads();
    QTest::mouseClick(advanced->toggle("allowLan"), Qt::LeftButton);
    EXPECT_TRUE(fileSettings().allowLan);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].first, i18n::localized(QStringLiteral("settings.advance.apply_failed")));
    EXPECT_EQ(alerts[0].second, i18n::localized(QStringLiteral("settings.advance.saved_not_running")));
    // Whatever the tray side would have done has had its chance: a list asked for after it.
    showList();
    EXPECT_EQ(coreReloads(), puts);
}

// The dashboard shows the tray app's state as it is now: a mode set in the tray menu, a profile
// switched there, and a core that ended by itself, with the reason, in the strip above the pages
// whose button starts the core again; the tray app's going and its quit are heard.
TEST_F(WithTrayApp, TheDashboardFollowsTheTrayAppWithoutBeingAsked) {
    handler->followControllerState();
    mirror->setClientSource([] { return ApiClientFactory(paths::coreSocketPath()).makeControlClient(); });
    TrayAppWatcher watcher(dashboardConnection, *dashboardBus);
    EXPECT_TRUE(watcher.isRunning());
    AppStatusBanner banner(*mirror, *dashboardBridge, [] { return std::optional<QString>(); });
    banner.setTrayAppRunning(watcher.isRunning());

    // The mode, changed through the tray app.
    ASSERT_EQ(mirror->proxyMode(), dashboard::ProxyMode::rule);
    controller->proxyRouting().setProxyMode(tarnwick::ProxyMode::global);
    EXPECT_TRUE(waitFor([&] { return mirror->proxyMode() == dashboard::ProxyMode::global; }));

    // A profile switched in the tray app. The selection is shown at once; the core is restarted
    // after the new profile is checked, with the old one answering (and "connected") meanwhile.
    const qint32 before = controller->coreSupervisor().coreManager()->readPID().value_or(0);
    controller->operations().profileSwitcher.switchConfig("b.yaml");
    EXPECT_TRUE(waitFor([&] { return mirror->selectedConfig() == "b.yaml"; }));

    // The core ends by itself: the tray app's reason reaches the strip. The core ended is the
    // switch's new one, once it answers, not the old one the restart is stopping anyway.
    qint32 pid = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            pid = controller->coreSupervisor().coreManager()->readPID().value_or(0);
            return pid > 1 && pid != before &&
                   controller::isConnected(controller->state().core().connectionStatus) &&
                   mirror->trayCoreStatus() && mirror->trayCoreStatus()->status == "connected";
        },
        60000));
    EXPECT_TRUE(banner.isHidden());
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitFor(
        [&] { return mirror->trayCoreStatus() && mirror->trayCoreStatus()->status == "error"; }, 30000));
    EXPECT_EQ(mirror->trayCoreStatus()->message, controller->state().core().connectionStatus.message());
    EXPECT_FALSE(mirror->trayCoreStatus()->message.isEmpty());
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.content().kind, BannerContent::Kind::coreStopped);
    EXPECT_TRUE(banner.textLabel()->text().contains(mirror->trayCoreStatus()->message));

    // "Start Core" asks the tray app, which starts it.
    QTest::mouseClick(banner.button(), Qt::LeftButton);
    EXPECT_FALSE(banner.button()->isEnabled());
    ASSERT_TRUE(waitFor(
        [&] { return mirror->trayCoreStatus() && mirror->trayCoreStatus()->status == "connected"; }, 60000));
    EXPECT_TRUE(banner.isHidden());

    // The tray app goes (its name with it), and a quit is announced.
    QSignalSpy going(&watcher, &TrayAppWatcher::runningChanged);
    trayConnection.unregisterService("app.tarnwick");
    ASSERT_TRUE(going.wait(10000));
    EXPECT_FALSE(watcher.isRunning());
    QSignalSpy quit(&watcher, &TrayAppWatcher::trayAppQuit);
    trayBus->post(bus::dashboard::event::willTerminate);
    EXPECT_TRUE(quit.wait(10000));
}
