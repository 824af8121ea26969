#pragma once
// Puts another or a changed configuration into the core: switching the selected profile (with
// validation and a pending profile on failure), the hot reload through the control API, and the
// plain reload request. Main thread only.

#include "menubar/controller/ShellContract.h"
#include "menubar/controller/operations/CoreAlerts.h"
#include "menubar/controller/operations/CoreProxyMode.h"
#include "menubar/controller/operations/CoreRunControl.h"
#include "menubar/controller/operations/OperationNotices.h"
#include "menubar/controller/operations/ProfileSelection.h"
#include "menubar/controller/operations/SubscriptionFigures.h"
#include "menubar/controller/state/PublishedState.h"
#include "menubar/profiles/DataFolder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tarnwick {
class AdvanceSettingsStore;
}
namespace tarnwick::bus {
class DistributedNotifications;
}
namespace tarnwick::profiles {
class ConfigFileWatcher;
}

namespace tarnwick::controller {

class SystemProxyApplier;
class SystemProxyControl;

// The core's verdict on a configuration file: nullopt when it may be used, else its message.
using ConfigCheck = std::function<QCoro::Task<std::optional<QString>>(QString configPath)>;

class ProfileSwitcher : public QObject {
    Q_OBJECT
public:
    static inline const QString kHotReloadCompleted = QStringLiteral("com.tarnwick.app.hotReloadCompleted");
    static inline const QString kHotReloadFailed = QStringLiteral("com.tarnwick.app.hotReloadFailed");
    static QString noClientError();
    static QString notConnectedError();
    static QString syncFailedError();

    struct Services {
        profiles::DataFolder folder;
        profiles::ConfigFileWatcher& watcher;
        ConfigCheck validateConfig;
        OperationNotices& notifications;
        // None: the hot-reload outcome is logged but not posted.
        bus::DistributedNotifications* distributed;
        AdvanceSettingsStore& advanceSettings;
        SystemProxyApplier& applier;
        SystemProxyControl& systemProxy;
        const PublishedState& published;
        CoreRunControl& core;
        CoreAlerts& alerts;
        ProfileSelection& profiles;
        SubscriptionFigures& subscriptionFigures;
        // Taken from the core after a reload: it puts the profile's mode back.
        CoreProxyMode& proxyMode;
        ControllerShell& shell;
    };

    explicit ProfileSwitcher(Services services, QObject* parent = nullptr);

    // Selects `fileName` at once and finishes the switch in a task. A name that is not a profile
    // file name, or a file that does not exist, changes nothing.
    void switchConfig(const QString& fileName);
    // Selections made so far (each switch that changed or confirmed the selected profile).
    quint64 selectionsMade() const { return selectionsMade_; }
    // A switch of the running core is checking its profile (its restart is not asked for yet).
    bool isCheckingSwitch() const { return !openSwitches_.isEmpty(); }
    // The same; returns when the follow-up has finished.
    QCoro::Task<void> switchConfigAndFinish(QString fileName);
    QCoro::Task<void> finishConfigSwitch(QString fileName, std::optional<QString> previousSelection,
                                         bool synchronised);

    // Regenerates the runtime configuration and has the running core load it; the outcome is
    // posted as "com.tarnwick.app.hotReloadCompleted" or "…hotReloadFailed" with "error".
    QCoro::Task<void> hotReloadConfig();
    // PUT "/configs?force=true" with an empty path and payload; errors are dropped.
    QCoro::Task<void> reloadCoreConfig();

private:
    // Steps of a switch that run before it returns; false when nothing was switched.
    bool beginSwitch(const QString& fileName, std::optional<QString>& previousSelection);
    // With the core running: the profile's own staged file is tested, and only a switch no later
    // switch has overtaken puts it in place.
    QCoro::Task<void> finishRunningSwitch(quint64 run, QString fileName, QString displayName);
    // A refused switch gives the selection back to the latest choice still standing.
    void restoreAfterRefusal(quint64 run, const QString& fileName);
    void post(const QString& name, const std::optional<QVariantMap>& userInfo);
    // "error" in the user's language, "logMessage" in English.
    // `waitsForCore`: no core runs to reload; what was to be applied waits, saved, for its start.
    void postHotReloadFailed(const QString& error, const QString& errorInEnglish, bool waitsForCore = false);
    QCoro::Task<void> announceRestartFailure();
    // Where the core's log ends now: what a reload makes the core write comes after it.
    qint64 coreLogEnd() const;

    Services services_;
    quint64 selectionsMade_ = 0;
    // Switches started so far; the last one whose file went in place.
    quint64 switchRuns_ = 0;
    quint64 installedRun_ = 0;
    // Switches whose test is still under way, oldest first, and what was selected before the
    // first of them (what the core runs).
    struct OpenSwitch {
        quint64 run;
        QString fileName;
    };
    QList<OpenSwitch> openSwitches_;
    std::optional<QString> settledSelection_;
};

} // namespace tarnwick::controller
