// Entry of the dashboard application `TarnwickDashboard`: one window per process, one process
// per session; closing the window ends the program.
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/i18n/Localization.h"
#include "common/images/ImageLoader.h"
#include "common/paths/AppPaths.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "common/settings/PreferencesFormat.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/configs/AppPresence.h"
#include "dashboard/identity/IdentityDataService.h"
#include "dashboard/identity/view/IdentitySheet.h"
#include "dashboard/launch/DashboardArguments.h"
#include "dashboard/launch/DashboardInstance.h"
#include "dashboard/launch/TrayAppLauncher.h"
#include "dashboard/overview/CoreMixedPort.h"
#include "dashboard/overview/IdentityBadgeCard.h"
#include "dashboard/overview/NetworkMonitor.h"
#include "dashboard/pages/DashboardPages.h"
#include "dashboard/pages/DashboardToolbars.h"
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/routemap/live/LiveRouteLoader.h"
#include "dashboard/routemap/media/QtMusicPlayer.h"
#include "dashboard/routemap/media/RouteMapMedia.h"
#include "dashboard/routemap/page/LocalLocation.h"
#include "dashboard/routemap/page/RouteMapPage.h"
#include "dashboard/routemap/view/TypewriterState.h"
#include "dashboard/screens/logs/LogStorage.h"
#include "dashboard/shell/ProcessIconService.h"
#include "dashboard/shell/ProxyIconCache.h"
#include "dashboard/shell/state/ActionNotices.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/EventLog.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "dashboard/shell/window/ActionNoticeView.h"
#include "dashboard/shell/window/AfterFirstFrame.h"
#include "dashboard/shell/window/AppStatusBanner.h"
#include "dashboard/shell/window/MainWindow.h"
#include "dashboard/shell/window/PageRouter.h"
#include "dashboard/shell/window/SidebarView.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"
#include "platform/network/SystemNetworkPathSource.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The route map's view of the network monitor: the city and country of the direct address.
class MonitorLocation final : public tarnwick::routemap::LocalLocationSource {
public:
    explicit MonitorLocation(tarnwick::dashboard::overview::NetworkMonitor& monitor)
        : monitor_(monitor) {}
    void startMonitoring() override { monitor_.startMonitoring(); }
    tarnwick::routemap::LocalLocation location() const override {
        return {monitor_.localCity(), monitor_.localCountry()};
    }

private:
    tarnwick::dashboard::overview::NetworkMonitor& monitor_;
};

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // before any thread
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tarnwick");
    QApplication::setApplicationName("TarnwickDashboard");
    // Every QSettings of the app saves through the checked writer (a full disk never empties one).
    tarnwick::settings::usePreferencesFormat();
    QApplication::setApplicationVersion(TARNWICK_VERSION);

    using namespace tarnwick;
    using namespace tarnwick::dashboard;
    const DashboardArguments arguments = parseDashboardArguments(QApplication::arguments());
    for (const QString& problem : arguments.problems)
        std::fprintf(stderr, "TarnwickDashboard: %s\n", qPrintable(problem));
    {
        // Started by hand, the dashboard speaks the language the tray app was set to.
        const QSettings trayLanguage(settings::preferencesFormat(), QSettings::UserScope,
                                     QStringLiteral("tarnwick"), QStringLiteral("Tarnwick"));
        if (const std::optional<QString> language = dashboardLanguage(arguments, trayLanguage))
            i18n::setLanguage(*language);
        // Dates, weekdays, relative times and numbers in the same language as the texts.
        QLocale::setDefault(i18n::locale());
    }

    DashboardInstance instance;
    switch (instance.claim()) {
    case DashboardInstance::Claim::primary:
        break;
    case DashboardInstance::Claim::noBus:
        std::fprintf(stderr, "TarnwickDashboard: no session bus, running alone: %s\n",
                     qPrintable(instance.lastError()));
        break;
    case DashboardInstance::Claim::handedOver:
        return 0;
    case DashboardInstance::Claim::handOverFailed:
        std::fprintf(stderr, "TarnwickDashboard: another dashboard runs but did not answer: %s\n",
                     qPrintable(instance.lastError()));
        return 0;
    }

    // The process-wide state, made once here and handed to the window.
    QSettings preferences(settings::preferencesFormat(), QSettings::UserScope, QStringLiteral("tarnwick"),
                          QStringLiteral("TarnwickDashboard"));
    async::SystemClock clock;
    bus::DistributedNotifications notifications;
    DashboardBridge bridge(notifications, clock);
    DashboardConfigManager configManager(bridge);
    EventManager events;
    PrivacyManager privacy;
    TrayMirror mirror(bridge, notifications, clock);
    PageFilters filters;
    ProxiesPreferences proxiesPreferences(preferences, AdvanceSettingsStore::shared());
    ApiClientFactory clients(paths::coreSocketPath());
    DashboardState state(clients, events, notifications, clock);
    state.setTrayMirror(&mirror);
    routemap::RouteMapAudioManager audio(preferences,
                                         routemap::QtMusicPlayer::open(routemap::routeMapMusicPath()), clock);
    // Read-only; the tray app writes the file. Pages open it while shown.
    traffic::TrafficDatabaseReader trafficReader(traffic::TrafficDatabaseReader::defaultPath(), clock);
    traffic::BadgeTrafficIcons trafficIcons;
    // The network monitor lives as long as the process; the overview and the route map start it.
    platform::SystemNetworkPathSource networkPaths;
    platform::NetworkManagerWiFiNameSource wifiNames;
    // The tray app's preferences, read only: the address look-up service the statistics use.
    const QSettings trayPreferences(settings::preferencesFormat(), QSettings::UserScope,
                                    QStringLiteral("tarnwick"), QStringLiteral("Tarnwick"));
    overview::SystemNetworkProbes networkProbes(
        overview::NetworkProbeSettings::load(preferences, trayPreferences, paths::coreSocketPath()),
        overview::coreMixedPort(
            std::make_shared<api::ClashAPIClient>(clientSettings(paths::coreSocketPath()))));
    overview::NetworkMonitor networkMonitor(networkPaths, wifiNames, networkProbes, preferences);
    // Outlive every page: the log (kept while the logs page is away) and the icons.
    LogStorage logStorage;
    ProxyIconCache proxyIcons(ImageLoader::shared());
    ProcessIconService processIcons;
    state.setGroupIconSink(
        [&proxyIcons](QList<GroupIconSource> groups) { proxyIcons.updateIconURLs(groups); });

    DashboardToolbars toolbars(ToolbarServices{filters, mirror, proxiesPreferences, events, privacy, bridge,
                                               audio, routemap::RouteMapThemeManager::shared()});
    MainWindow window(WindowServices{state, filters, mirror, bridge}, toolbars);
    // Every page's failed actions, shown over the foot of the pages.
    ActionNotices notices;
    window.setNoticeView(new ActionNoticeView(notices, clock));
    QObject::connect(&mirror, &TrayMirror::actionFailed, &notices, &ActionNotices::report);
    QObject::connect(&configManager, &DashboardConfigManager::actionFailed, &notices, &ActionNotices::report);
    // The advanced settings and the core's log level take effect by the tray app's reload.
    QObject::connect(&bridge, &DashboardBridge::reloadFailed, &notices,
                     [&notices](const QString& reason, const QString& englishReason) {
                         notices.report(ActionFailure::told(kApplySettingsAction, reason, englishReason));
                     });
    QObject::connect(&bridge, &DashboardBridge::reloadWaitsForCore, &notices,
                     [&notices] { notices.tell(QStringLiteral("dashboard.settings.savedForCore")); });
    // The topology page asks for the connections once the state has connected to the core.
    auto topologyClient = std::make_shared<api::ClashAPIClient>(clientSettings(paths::coreSocketPath()));
    auto topologyClientIfConnected = [&state, topologyClient]() -> std::shared_ptr<api::ClashAPIClient> {
        return state.apiClient() ? topologyClient : nullptr;
    };
    // The route map asks the core only while the dashboard is connected to it, and the network
    // monitor where the user is.
    const auto routeMapCore = std::make_shared<routemap::ClashLiveCoreSource>(
        std::make_shared<api::ClashAPIClient>(clientSettings(paths::coreSocketPath())));
    MonitorLocation routeMapLocation(networkMonitor);
    const routemap::RouteMapPageServices routeMap{
        clock,
        preferences,
        trafficReader,
        privacy,
        audio,
        routemap::RouteMapThemeManager::shared(),
        routeMapLocation,
        routemap::TypewriterState::shared(),
        [&state, routeMapCore]() -> std::shared_ptr<routemap::LiveCoreSource> {
            if (!state.isConnected())
                return nullptr;
            return routeMapCore;
        },
        routemap::routeMapVideoPath()};
    // Without the tray app the dashboard says so and offers to start it; when the user quits the
    // tray app, the dashboard closes with it.
    configs::TrayAppWatcher trayApp(QDBusConnection::sessionBus(), notifications);
    const QString trayProgram = trayAppExecutablePath(QCoreApplication::applicationFilePath());
    auto* banner = new AppStatusBanner(mirror, bridge, [trayProgram] { return startTrayApp(trayProgram); });
    // In the window first: shown on its own it would open as a window of its own.
    window.setBanner(banner);
    banner->setTrayAppRunning(trayApp.isRunning());
    QObject::connect(&trayApp, &configs::TrayAppWatcher::runningChanged, banner,
                     [banner, &mirror, &bridge](bool running) {
                         banner->setTrayAppRunning(running);
                         if (running) {
                             mirror.requestConfigs();
                         } else {
                             mirror.forgetTrayCoreStatus();
                             bridge.forgetAwaitedAnswers();
                         }
                     });
    QObject::connect(&trayApp, &configs::TrayAppWatcher::trayAppQuit, &window, [&window] {
        window.close();
        QCoreApplication::quit();
    });

    QObject::connect(&instance, &DashboardInstance::showRequested, &window, &MainWindow::present);
    // The window comes up first; its pages and the identity badge are made once it has shown its
    // first frame.
    window.present();
    runAfterFirstFrame(window, [&] {
        window.router()->setPageFactory(DashboardPages(
            PageServices{.filters = filters,
                         .mirror = mirror,
                         .proxiesPreferences = proxiesPreferences,
                         .clock = clock,
                         .preferences = preferences,
                         .trafficReader = trafficReader,
                         .trafficIcons = trafficIcons,
                         .state = &state,
                         .privacy = &privacy,
                         .networkMonitor = &networkMonitor,
                         .topologyClient = topologyClientIfConnected,
                         .images = &ImageLoader::shared(),
                         .proxyIcons = &proxyIcons,
                         .routeMap = &routeMap,
                         .logStorage = &logStorage,
                         .processIcons = &processIcons,
                         .bridge = &bridge,
                         .configManager = &configManager,
                         .advanceSettings = &AdvanceSettingsStore::shared(),
                         .isMainAppRunning = configs::mainAppCheckOn(QDBusConnection::sessionBus()),
                         .explainNeedsTrayApp =
                             [banner = QPointer<AppStatusBanner>(banner)](const QString& action) {
                                 return banner && banner->explainNeedsTrayApp(action);
                             },
                         .notices = &notices}));
        // The identity badge at the sidebar's foot shares the identity sheet's service (over the
        // dashboard's verifying store, which never repairs or rewrites the tray app's file).
        auto* badge = new overview::IdentityBadgeCard(identity::IdentityDataService::shared(), privacy,
                                                      overview::CatAnimationState::shared(), clock);
        if (QWidget* slot = window.sidebar()->identityBadgeSlot())
            slot->layout()->addWidget(badge);
        // The badge opens the identity sheet over the window.
        badge->setOpenIdentity([&window, &privacy, &trafficReader, &preferences] {
            identity::IdentitySheet::open(
                &window, identity::IdentitySheetServices{identity::IdentityDataService::shared(), privacy,
                                                         trafficReader, &preferences});
        });
    });
    return QApplication::exec();
}
