#pragma once
// What the dashboard knows of the tray app and the core it runs: the configuration list and its
// selection, the system-proxy and enhanced-mode switches, the app's launch time and its view of the
// core, as the tray app reports them; and the core's proxy mode, read from the core and changed
// there. One instance for the process, made by the composition root. Main thread only.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "dashboard/shell/state/ActionNotices.h"
#include "dashboard/shell/state/CoreClient.h"
#include "dashboard/shell/state/ToolbarTypes.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::dashboard {

class DashboardBridge;

class TrayMirror : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFirstRequestDelay{500};
    static constexpr std::chrono::milliseconds kAfterCoreStartDelay{300};

    // All must outlive the object.
    TrayMirror(DashboardBridge& bridge, bus::DistributedNotifications& notifications, async::Clock& clock,
               QObject* parent = nullptr);

    // Where mode changes are sent: the connection state's client, when there is one.
    using ClientSource = std::function<std::shared_ptr<CoreControlClient>()>;
    void setClientSource(ClientSource source) { clientSource_ = std::move(source); }

    // Empty, and nothing selected, until the tray app sends its list: no profile is shown that
    // may not exist.
    const QList<ConfigItem>& configItems() const { return configItems_; }
    // A list came from the tray app (it may have been empty).
    bool hasConfigList() const { return hasConfigList_; }
    const QString& selectedConfig() const { return selectedConfig_; }
    // The configuration switchers set it just before they ask the tray app to switch.
    void setSelectedConfig(const QString& fileName);
    ProxyMode proxyMode() const { return proxyMode_; }
    bool systemProxyEnabled() const { return systemProxyEnabled_; }
    bool enhancedModeEnabled() const { return enhancedModeEnabled_; }
    // The window's switches flip these before they ask the tray app.
    void setSystemProxyEnabled(bool enabled);
    void setEnhancedModeEnabled(bool enabled);
    bool isUpdatingMode() const { return isUpdatingMode_; }
    const std::optional<QDateTime>& appLaunchTime() const { return appLaunchTime_; }
    // How the tray app sees the core, as its configuration list says: one of
    // bus::dashboard::coreStatus, and the reason it shows for "error". None until a list said
    // so, and again once the tray app has gone.
    struct TrayCoreStatus {
        QString status;
        QString message;
        // The selected profile whose file is gone while the minimal configuration runs.
        QString missingProfile;
        // Where the core program belongs while it is not there.
        QString missingCorePath;
        bool operator==(const TrayCoreStatus&) const = default;
    };
    const std::optional<TrayCoreStatus>& trayCoreStatus() const { return trayCoreStatus_; }
    void forgetTrayCoreStatus();

    // Shows `mode` at once and sends it to the core; the same mode, or a call while one is
    // pending, does nothing; a refusal shows the old mode again.
    void setProxyMode(ProxyMode mode);
    // Reads the core's mode; anything but the three exact texts, or a failure, changes nothing.
    // An answer that arrives while a change is pending, or after one was asked, is dropped: the
    // change's own result decides what is shown.
    QCoro::Task<void> loadCurrentMode(std::shared_ptr<CoreControlClient> client,
                                      async::CancellationToken token = {});
    // Reads the core's mode again in the background, through `client` or else the client source:
    // after the connection to the core is made (again) and when the tray app reports a change.
    // A newer read replaces one still running.
    void reloadMode(std::shared_ptr<CoreControlClient> client = nullptr);

    // The tray app's configuration list; public for the notification observer and tests.
    void applyConfigsUpdate(const std::optional<QVariantMap>& userInfo);
    void requestConfigs();

Q_SIGNALS:
    void configItemsChanged();
    void selectedConfigChanged();
    void proxyModeChanged();
    // The tray app's menu chose a node and the core holds it; the groups are the core's to read.
    void proxySelectionChanged();
    void switchesChanged();
    void isUpdatingModeChanged();
    void appLaunchTimeChanged();
    void trayCoreStatusChanged();
    // A mode change the core refused (the old mode shows again).
    void actionFailed(const tarnwick::dashboard::ActionFailure& failure);

private:
    // Longer reasons are cut with an ellipsis.
    static constexpr qsizetype kMaxCoreStatusMessage = 300;
    void applyCoreStatus(const QVariantMap& info);
    void onNotification(const QString& name, const std::optional<QVariantMap>& userInfo);
    void scheduleRequestConfigs(std::chrono::milliseconds delay);
    static QCoro::Task<void> requestConfigsAfter(async::Clock* clock, std::chrono::milliseconds delay,
                                                 QPointer<TrayMirror> self, async::CancellationToken token);
    static QCoro::Task<void> sendMode(std::shared_ptr<CoreControlClient> client, ProxyMode mode,
                                      ProxyMode old, QPointer<TrayMirror> self);
    void setUpdatingMode(bool updating);
    void setProxyModeValue(ProxyMode mode);

    DashboardBridge& bridge_;
    async::Clock& clock_;
    ClientSource clientSource_;
    async::TaskSlot firstRequest_;
    async::TaskSlot afterStartRequest_;
    async::TaskSlot modeRead_;
    // Counts the changes asked, so a read that overlapped one is known.
    quint64 modeChanges_ = 0;

    QList<ConfigItem> configItems_;
    bool hasConfigList_ = false;
    QString selectedConfig_;
    ProxyMode proxyMode_ = ProxyMode::rule;
    bool systemProxyEnabled_ = false;
    bool enhancedModeEnabled_ = false;
    bool isUpdatingMode_ = false;
    std::optional<QDateTime> appLaunchTime_;
    std::optional<TrayCoreStatus> trayCoreStatus_;
};

} // namespace tarnwick::dashboard
