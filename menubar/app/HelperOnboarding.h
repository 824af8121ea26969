#pragma once
// The helper's first-run guide (once per user, after the first core start: offers to install the
// helper or put it off; after an install it relaunches the app) and the check, 2 s after launch, whether the
// installed helper is older than the one shipped with the app. Main thread.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "menubar/app/HelperScript.h"
#include "menubar/controller/ShellContract.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSettings>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick::app {

// What the helper update window is opened with.
struct HelperUpdateRequest {
    QString currentVersion;
    QString newVersion;
    std::optional<int> newBuild;
    // Installs the shipped helper; true when it worked (the helper status is then refreshed).
    std::function<QCoro::Task<bool>()> onUpdate;
    // The window closed: its holder lets it go.
    std::function<void()> onClose;
};

struct HelperOnboardingServices {
    async::Clock* clock = nullptr;
    // The user defaults that hold "hasShownHelperGuide".
    QSettings* defaults = nullptr;
    HelperScriptRunner* scripts = nullptr;
    std::function<QCoro::Task<void>()> refreshHelperStatus;
    std::function<bool()> helperNeedsUpdate;
    std::function<std::optional<QString>()> helperVersion;
    std::function<std::optional<QString>()> bundledHelperVersion;
    std::function<std::optional<int>()> bundledHelperBuild;
    // Shows a modal alert; yields the index of the button pressed (-1: closed).
    std::function<QCoro::Task<int>(controller::AlertContent)> showAlert;
    // Ends once the launch's first core start has ended; empty: no wait.
    std::function<QCoro::Task<void>()> waitForCoreStart;
    // A core runs (after that start); empty: taken as yes.
    std::function<bool()> coreRan;
    std::function<void()> restartApp;
};

class HelperOnboarding : public QObject {
    Q_OBJECT
public:
    static inline const QString kGuideShownKey = QStringLiteral("hasShownHelperGuide");
    static constexpr std::chrono::milliseconds kGuideDelay{1000};
    // The guide's buttons: "Install" (the only one that installs), then "Later".
    static constexpr int kInstallAnswer = 0;
    static constexpr int kLaterAnswer = 1;
    static constexpr std::chrono::milliseconds kVersionCheckDelay{2000};

    using UpdateWindow = std::function<void(HelperUpdateRequest)>;

    // The update window opens the helper update window.
    HelperOnboarding(HelperOnboardingServices services, UpdateWindow updateWindow, QObject* parent = nullptr);
    ~HelperOnboarding() override;

    // Shows the guide 1 s from now unless it was shown before.
    void scheduleHelperGuide();
    // Refreshes the helper status 2 s from now and opens the update window when it is outdated.
    void scheduleHelperVersionCheck();

    // The guide itself: alert, mark shown, install, then the installed or failed alert. Not
    // shown when no core ran or the helper cannot be installed from this copy.
    QCoro::Task<void> showHelperGuide();
    // The install through the administrator prompt, then the installed or failed alert.
    QCoro::Task<void> installHelper();
    QCoro::Task<void> checkHelperVersion();
    void showHelperUpdateWindow();
    QCoro::Task<void> showHelperInstalledAlert();
    QCoro::Task<void> showHelperInstallFailedAlert(QString description);

Q_SIGNALS:
    // The guide's work, or the version check, has ended (for tests and logs).
    void guideFinished();
    void versionCheckFinished();

private:
    static QCoro::Task<void> guideLater(QPointer<HelperOnboarding> self, async::CancellationToken token);
    static QCoro::Task<void> versionCheckLater(QPointer<HelperOnboarding> self,
                                               async::CancellationToken token);
    static QCoro::Task<bool> installFromUpdateWindow(QPointer<HelperOnboarding> self);

    HelperOnboardingServices services_;
    UpdateWindow updateWindow_;
    // Cancelled when the onboarding goes: ends the delays before the guide and the version check.
    async::CancellationToken lifetime_;
};

} // namespace tarnwick::app
