#pragma once
// The dashboard's requests to the tray app, as distributed notifications: toggles of the system
// proxy and the enhanced mode, profile and subscription requests, and the requests without user
// info. A post has no answer but a subscription add's, a reload's (the advanced settings and the
// core's log level) and the end of a core start or a profile's import, delete, rename or open;
// the tray app's next configuration list tells the rest. Names and keys are
// common/bus/DashboardNotifications.h, shared with the tray app.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "dashboard/shell/state/ActionNotices.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tarnwick::dashboard {

// The same map with every UUID value as its upper-case text without braces, so it can travel.
QVariantMap sanitizeUserInfo(const QVariantMap& userInfo);

// The tray app's word that one of the commands sent from here ended
// ("com.tarnwick.app.commandDidEnd").
struct CommandEnd {
    // The command's short name ("restartKernel", "deleteConfig").
    QString command;
    bool success = false;
    // Why it failed, shown and in English for the log; empty when the tray app said it itself.
    QString message;
    QString logMessage;
    bool operator==(const CommandEnd&) const = default;
};

// The end a notification's user info tells, or nothing when it tells none (any program may post
// under the name; `why` then says what was wrong): "command" a short name, "success" a Boolean;
// "message" and "logMessage" texts drawn as the views draw outside names (names::shownName: no
// line breaks, no bidi controls at work), cut to kMaxCommandEndMessage characters.
inline constexpr qsizetype kMaxCommandEndMessage = 500;
std::optional<CommandEnd> readCommandEnd(const std::optional<QVariantMap>& userInfo, QString* why = nullptr);

class DashboardBridge : public QObject {
    Q_OBJECT
public:
    // A toggle is followed by a request for the configuration list this long after, so a change the
    // tray app refused does not stay shown as done.
    static constexpr std::chrono::milliseconds kToggleRecheck{1000};

    DashboardBridge(bus::DistributedNotifications& notifications, async::Clock& clock,
                    QObject* parent = nullptr);

    void postToggleSystemProxy(bool enabled);
    void postToggleEnhancedMode(bool enabled);
    void postToggle(bool enabled, const QString& name);
    void postSwitchConfig(const QString& fileName);

    // Without user info.
    void postRequestConfigs();
    void postUpdateAllSubs();
    void postHotReloadConfig();
    void postRestartCore();
    void postOpenSettings();
    // The core took a mode set here: the tray app shows and keeps it.
    void postSyncProxyMode(const QString& mode);

    void postSetCoreLogLevel(const QString& level);

    // The tray app went away: nothing sent to it is answered any more, so nothing is waited on.
    void forgetAwaitedAnswers();

Q_SIGNALS:
    // A reload asked for here failed in the tray app; `reason` in its words, and in English when it
    // gave that too.
    void reloadFailed(const QString& reason, const QString& englishReason);
    // A reload asked for here found no core to reload: the settings are saved, and its next start
    // applies them. Not a failure.
    void reloadWaitsForCore();
    // The tray app finished a command sent from here and waited on (a start of the core, a
    // profile's import, delete, rename, open). An end nobody here waits on, or one that tells no
    // end, is logged and goes no further: any program on the session bus may post one.
    void commandEnded(const tarnwick::dashboard::CommandEnd& end);

private:
    void post(const QString& name, const std::optional<QVariantMap>& userInfo);
    // The tray app answers the command `command` with one end.
    void expectEnd(const QString& command);
    void onNotification(const QString& name, const std::optional<QVariantMap>& userInfo);
    void onRefused(const QString& name, const QString& reason);
    // Arguments by value: the frame outlives the caller.
    static QCoro::Task<void> requestConfigsLater(async::Clock* clock, QPointer<DashboardBridge> self,
                                                 async::CancellationToken token);

    friend class DashboardConfigManager;
    bus::DistributedNotifications& notifications_;
    async::Clock& clock_;
    async::TaskSlot recheck_;
    // Reloads asked for and not answered yet: a failure of the tray app's own reload is not told
    // in this window.
    int reloadsAsked_ = 0;
    // Commands sent and not answered yet, by short name.
    QHash<QString, int> endsAwaited_;
};

// The configurations page's requests; each user info passes through sanitizeUserInfo.
class DashboardConfigManager : public QObject {
    Q_OBJECT
public:
    explicit DashboardConfigManager(DashboardBridge& bridge, QObject* parent = nullptr);

    void deleteConfig(const QString& fileName);
    void addSubscription(const QString& url, const QString& name, double updateInterval);
    // "updateInterval" only when one is given; the address is never sent. `id` is text or a QUuid.
    void editSubscription(const QVariant& id, const QString& name, std::optional<double> updateInterval);
    void updateSubscription(const QVariant& id);
    void importConfig(const QString& path);
    void openConfigFile(const QString& fileName);
    void renameLocalConfig(const QString& oldName, const QString& newName);

Q_SIGNALS:
    // The tray app's answer to an add of `url`: on failure `message` says why.
    void subscriptionAddFinished(const QString& url, bool success, const QString& message);
    // An import, delete, rename or open the tray app could not do, with its reason.
    void actionFailed(const tarnwick::dashboard::ActionFailure& failure);

private:
    void request(const QString& name, const QVariantMap& userInfo);
    void onNotification(const QString& name, const std::optional<QVariantMap>& userInfo);
    void onCommandEnded(const CommandEnd& end);

    DashboardBridge& bridge_;
};

} // namespace tarnwick::dashboard
