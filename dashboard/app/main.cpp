// Entry of the dashboard application `TarnwickDashboard`: one window per process, one process
// per session; closing the window ends the program.
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/i18n/Localization.h"
#include "common/paths/AppPaths.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "dashboard/launch/DashboardArguments.h"
#include "dashboard/launch/DashboardInstance.h"
#include "dashboard/pages/DashboardPages.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/EventLog.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/state/ToolbarState.h"
#include "dashboard/shell/window/MainWindow.h"
#include "dashboard/shell/window/PageRouter.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "dashboard/traffic/view/TrafficIconSource.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tarnwick");
    QApplication::setApplicationName("TarnwickDashboard");
    QApplication::setApplicationVersion(TARNWICK_VERSION);

    using namespace tarnwick;
    using namespace tarnwick::dashboard;
    const DashboardArguments arguments = parseDashboardArguments(QApplication::arguments());
    for (const QString& problem : arguments.problems)
        std::fprintf(stderr, "TarnwickDashboard: %s\n", qPrintable(problem));
    if (arguments.language)
        i18n::setLanguage(*arguments.language);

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
    QSettings preferences(QStringLiteral("tarnwick"), QStringLiteral("TarnwickDashboard"));
    async::SystemClock clock;
    bus::DistributedNotifications notifications;
    DashboardBridge bridge(notifications, clock);
    DashboardConfigManager configManager(bridge);
    EventManager events;
    PrivacyManager privacy;
    ToolbarState toolbar(preferences, AdvanceSettingsStore::shared(), bridge, notifications, clock);
    ApiClientFactory clients(paths::coreSocketPath());
    DashboardState state(clients, events, notifications, clock);
    state.setToolbarState(&toolbar);
    RouteMapAudioManager audio(preferences);
    // Read-only; the tray app writes the file. Pages open it while shown.
    traffic::TrafficDatabaseReader trafficReader(traffic::TrafficDatabaseReader::defaultPath(), clock);
    traffic::BadgeTrafficIcons trafficIcons;

    MainWindow window(WindowServices{state, toolbar, events, privacy, bridge, audio,
                                     routemap::RouteMapThemeManager::shared()});
    window.router()->setPageFactory(DashboardPages(PageServices{
        toolbar, clock, preferences, trafficReader, trafficIcons, &bridge, &configManager,
        &AdvanceSettingsStore::shared(), configs::mainAppCheckOn(QDBusConnection::sessionBus())}));
    QObject::connect(&instance, &DashboardInstance::showRequested, &window, &MainWindow::present);
    window.present();
    return QApplication::exec();
}
