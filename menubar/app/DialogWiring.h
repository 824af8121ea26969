#pragma once
// The app's side of the dialogs and the self-update: the controller as the dialogs' host, the
// update's restart steps over the quit's own, the dashboard process, and the menu items that open
// the update window, the add-rule dialog and the add-subscription dialog. Main thread only.

#include "menubar/app/HelperOnboarding.h"
#include "menubar/dialogs/DialogHost.h"
#include "menubar/update/UpdateChecker.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace tarnwick::controller {
class ClashController;
class QuitSteps;
} // namespace tarnwick::controller
namespace tarnwick::update {
class UpdateCheckWindow;
}
namespace tarnwick::dialogs {
class HelperUpdateWindow;
}

namespace tarnwick::app {

// The controller as the dialogs use it, with the app's shared stores.
class ControllerDialogHost final : public dialogs::DialogHost {
    Q_OBJECT
public:
    ControllerDialogHost(controller::ClashController& controller, profiles::DataFolder folder,
                         QObject* parent = nullptr);

    profiles::ClashConfiguration configuration() const override;
    QList<api::ProxyGroup> proxyGroups() const override;
    QCoro::Task<bool> syncSelectedProfile(bool force) override;
    bool hasApiClient() const override;
    QCoro::Task<void> reloadConfig(QString path) override;
    profiles::ConfigFileWatcher& configWatcher() override;
    profiles::TemporaryRuleManager& temporaryRules() override;
    QCoro::Task<bool> addSubscription(QString name, QString url, double updateInterval) override;
    profiles::SubscriptionStore& subscriptionStore() override;
    profiles::DataFolder dataFolder() const override { return folder_; }

private:
    QPointer<controller::ClashController> controller_;
    profiles::DataFolder folder_;
};

// What the dialogs and the update's restart need of the app, handed in by the composition root.
struct DialogServices {
    controller::ClashController& controller;
    // The steps every end that stops the core runs; the update's restart runs them too.
    controller::QuitSteps& endSteps;
    profiles::DataFolder folder;
    // The menu built again (the update item, a subscription added).
    std::function<void()> rebuildMenu;
    // Routine news in the app's box without modality.
    std::function<void(const QString& title, const QString& text, const QString& identifier)>
        showRoutineNotice;
    // The app's quit.
    std::function<void()> requestTermination;
    // The quit, marked as the update's: it skips the stop the restart has done.
    std::function<void()> terminateForUpdate;
};

// The update's restart over the quit's steps; nothing once the controller is gone.
class QuitStepsRestartHost final : public update::UpdateRestartHost {
public:
    explicit QuitStepsRestartHost(const DialogServices& services);

    bool hasAppDelegate() const override;
    api::ConnectionStatus connectionStatus() const override;
    QCoro::Task<void> stopKernel() override;
    QCoro::Task<void> restoreSystemNetworkSettings() override;
    void terminateForUpdate() override;

private:
    QPointer<controller::ClashController> controller_;
    controller::QuitSteps& endSteps_;
    std::function<void()> terminateForUpdate_;
};

// The session-bus name a running TarnwickDashboard owns.
inline const QString kDashboardBusName = QStringLiteral("app.tarnwick.dashboard");

// TarnwickDashboard, found by its session-bus name "app.tarnwick.dashboard"; signalled only when
// the process belongs to this user.
class DashboardProcess final : public update::RunningDashboard {
public:
    bool find() override;
    void terminate() override;
    bool hasTerminated() override;
    void forceTerminate() override;

private:
    qint64 pid_ = 0;
};

// Opens the windows and dialogs of the menu's update-check, add-rule and add-subscription items.
class DialogPresenter final : public QObject {
    Q_OBJECT
public:
    explicit DialogPresenter(DialogServices services, QObject* parent = nullptr);
    ~DialogPresenter() override;

    // The app's update engine; none when the controller has the do-nothing one (tests).
    update::UpdateChecker* updateChecker() const;

    void checkUpdate();
    void addRuleForCurrentWebsite();
    void addSubscription();
    // Opens the helper update window (a later one replaces it); its restart quits the normal way.
    void showHelperUpdateWindow(HelperUpdateRequest request);

private:
    DialogServices services_;
    ControllerDialogHost host_;
    QuitStepsRestartHost restartHost_{services_};
    DashboardProcess dashboard_;
    QPointer<update::UpdateCheckWindow> updateWindow_;
    QPointer<dialogs::HelperUpdateWindow> helperUpdateWindow_;
};

} // namespace tarnwick::app
