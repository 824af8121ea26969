#pragma once
// The tray app's services that have no shared instance of their own, and the controller's set of
// services built from them and the shared stores. The app builds one; tests build one in a
// temporary data folder with a helper and an administrator runner of their own.

#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "common/bus/NotificationBus.h"
#include "menubar/controller/ControllerServices.h"
#include "menubar/profiles/BundleResources.h"
#include "menubar/profiles/ConfigValidator.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "menubar/profiles/subscriptions/SubscriptionDownloader.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/subscriptions/SubscriptionNotices.h"

#include <QNetworkAccessManager>

namespace tarnwick {
class SleepWakeObserver;
}
namespace tarnwick::platform {
class SystemProxyBackend;
class SleepWakeSource;
} // namespace tarnwick::platform
namespace tarnwick::controller {
class OperationNotices;
class SystemEventObservers;
} // namespace tarnwick::controller

namespace tarnwick::core {
class HelperManager;
class SudoCommandRunner;
} // namespace tarnwick::core

namespace tarnwick::app {

class AppStatistics;

// A subscription check's outcome as desktop notifications.
class DesktopSubscriptionNotices final : public profiles::SubscriptionNotices {
public:
    void subscriptionUpdateFailed(const QString& name, const QString& errorText) override;
    void subscriptionCheckCompleted(int count) override;
};

// The controller's own notices (a reload done or failed, a switch by file, the core's crash) as
// desktop notifications, said in the app where the desktop has no notification service.
class DesktopControllerNotices final : public controller::UserNotifications {
public:
    QCoro::Task<void> send(QString title, QString body, QString identifier) override;
    QCoro::Task<void> notifyConfigReloaded() override;
    QCoro::Task<void> notifyConfigSwitched(QString profileName) override;
    QCoro::Task<void> notifyKernelCrashed() override;
};

struct AppServicesOptions {
    // What the tray app runs with: the desktop's services and the traffic statistics.
    static AppServicesOptions desktopApp();

    async::Clock* clock = &async::SystemClock::instance();
    // None: the app's shared helper client and administrator runner (pkexec).
    core::HelperManager* helper = nullptr;
    core::SudoCommandRunner* sudo = nullptr;
    // The desktop's system-proxy tools, logind's sleep and wake, the network monitor and desktop
    // notifications of the controller's operations. Off unless the real app turns it on, so that
    // tests never touch the machine's proxy settings.
    bool desktopIntegration = false;
    // Where the controller's operations post their news (a switch done, a subscription updated).
    // None: the desktop's notifications with desktop integration, else nowhere.
    controller::OperationNotices* operationNotices = nullptr;
    // Traffic statistics, proxy locations and address look-ups (which reach the public look-up
    // service). Off unless the real app turns it on.
    bool trafficStatistics = false;
    // Without desktop integration: a system-proxy back end and the machine's events to use
    // instead of none (tests give stand-ins). Both outlive the services.
    platform::SystemProxyBackend* proxyBackend = nullptr;
    controller::SystemEventObservers* systemEvents = nullptr;
};

class AppServices {
public:
    explicit AppServices(AppServicesOptions options = {});
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // What the controller drives; `shell` answers its alerts and quit requests.
    controller::ControllerServices controllerServices(controller::ControllerShell* shell);

    async::Clock& clock() { return *options_.clock; }

    AppServicesOptions options_;
    profiles::DataFolder folder;
    profiles::BundleResources resources;
    bus::NotificationBus bus;
    bus::DistributedNotifications distributed;
    QNetworkAccessManager network;
    profiles::ConfigValidator validator;
    profiles::RuntimeConfigGenerator generator;
    profiles::SubscriptionDownloader downloader;
    DesktopSubscriptionNotices notices;
    DesktopControllerNotices controllerNotices;
    profiles::SubscriptionManager subscriptionManager;

private:
    // Made only with desktop integration.
    std::unique_ptr<platform::SystemProxyBackend> proxyBackend_;
    std::unique_ptr<platform::SleepWakeSource> sleepSource_;
    std::unique_ptr<SleepWakeObserver> sleepWake_;
    std::unique_ptr<controller::SystemEventObservers> systemEvents_;
    std::unique_ptr<controller::OperationNotices> operationNotices_;
    std::unique_ptr<AppStatistics> statistics_;
    // Whether the start's generation was handed out (the one that loads on two threads).
    bool startGenerationMade_ = false;
};

} // namespace tarnwick::app
