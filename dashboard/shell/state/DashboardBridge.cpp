/*
 * Sends the dashboard's commands to the tray app as notifications and turns the answers into
 * signals. The bridge counts what it has asked for, command ends by name and core reloads in one
 * number, and drops answers that no count covers. DashboardConfigManager sends its profile
 * commands through the bridge and learns their ends from `commandEnded`, which fires only after
 * that check. It listens to the notifications itself for added subscriptions. A count has to be
 * raised before its command is posted, or a quick answer would find nothing waiting.
 */
#include "dashboard/shell/state/DashboardBridge.h"

#include "common/bus/DashboardNotifications.h"
#include "common/log/ReportSink.h"
#include "common/names/ShownName.h"

#include <QHash>
#include <QUuid>

namespace tarnwick::dashboard {

namespace command = bus::dashboard::command;
namespace key = bus::dashboard::key;

// Writes UUID values as upper-case text without braces and leaves the other values as they are.
// Only the top level is converted: a UUID inside a nested map or list stays one.
QVariantMap sanitizeUserInfo(const QVariantMap& userInfo) {
    QVariantMap out;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) {
        if (it.value().metaType().id() == QMetaType::QUuid)
            out.insert(it.key(), it.value().toUuid().toString(QUuid::WithoutBraces).toUpper());
        else
            out.insert(it.key(), it.value());
    }
    return out;
}

// Reads a command's end strictly: `command` must be text and `success` a Boolean, with no
// conversion, so the number 1 is refused as a success. A missing key yields an invalid variant and
// fails the same test. The two messages are optional, and one of another type reads as empty.
// `why` may be null and is written only on refusal.
std::optional<CommandEnd> readCommandEnd(const std::optional<QVariantMap>& userInfo, QString* why) {
    const auto refuse = [why](const char* reason) -> std::optional<CommandEnd> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    if (!userInfo)
        return refuse("no user info");
    const QVariant command = userInfo->value(key::command);
    const QVariant success = userInfo->value(key::success);
    if (command.typeId() != QMetaType::QString)
        return refuse("\"command\" is not text");
    if (success.typeId() != QMetaType::Bool)
        return refuse("\"success\" is not a Boolean");
    const auto text = [&](const QString& name) {
        const QVariant value = userInfo->value(name);
        if (value.typeId() != QMetaType::QString)
            return QString();
        // Cut before it is drawn as well: a huge text is not worked through.
        const QString shown = names::shownName(value.toString().left(kMaxCommandEndMessage * 2).trimmed());
        // The ellipsis counts towards the limit: were the limit 10, a text of 15 characters would
        // keep 9 and gain the ellipsis.
        return shown.size() <= kMaxCommandEndMessage ? shown
                                                     : shown.left(kMaxCommandEndMessage - 1) + QChar(0x2026);
    };
    // The command's name is only cut here, not passed through shownName; onNotification does that
    // before logging it.
    return CommandEnd{command.toString().left(64), success.toBool(), text(key::message),
                      text(key::logMessage)};
}

DashboardBridge::DashboardBridge(bus::DistributedNotifications& notifications, async::Clock& clock,
                                 QObject* parent)
    : QObject(parent)
    , notifications_(notifications)
    , clock_(clock) {
    connect(&notifications_, &bus::DistributedNotifications::received, this,
            &DashboardBridge::onNotification);
    connect(&notifications_, &bus::DistributedNotifications::refused, this, &DashboardBridge::onRefused);
}

void DashboardBridge::expectEnd(const QString& command) {
    // A count rather than a flag, so two deletions under way wait for two ends. A command not seen
    // before starts from 0.
    ++endsAwaited_[command];
}

void DashboardBridge::post(const QString& name, const std::optional<QVariantMap>& userInfo) {
    notifications_.post(name, userInfo);
}

void DashboardBridge::postToggleSystemProxy(bool enabled) {
    postToggle(enabled, command::toggleSystemProxy);
}

void DashboardBridge::postToggleEnhancedMode(bool enabled) {
    postToggle(enabled, command::toggleEnhancedMode);
}

void DashboardBridge::postToggle(bool enabled, const QString& name) {
    post(name, QVariantMap{{key::enabled, enabled}});
    // The tray app answers a toggle with nothing; ask for the list so a refusal shows.
    async::Clock* clock = &clock_;
    QPointer<DashboardBridge> self(this);
    // The task outlives this call, so it is given the clock and a guarded pointer to the bridge
    // instead of `this`.
    recheck_.replace(
        [clock, self](async::CancellationToken token) { return requestConfigsLater(clock, self, token); });
}

QCoro::Task<void> DashboardBridge::requestConfigsLater(async::Clock* clock, QPointer<DashboardBridge> self,
                                                       async::CancellationToken token) {
    // With the token: a bridge that goes ends the wait instead of leaving it asleep.
    auto waiting = clock->sleepFor(kToggleRecheck, token);
    co_await std::move(waiting);
    // Tested after the wait because both can change during it: the task may be cancelled or the
    // bridge destroyed.
    if (token.isCancelled() || !self)
        co_return;
    self->postRequestConfigs();
}

void DashboardBridge::postSwitchConfig(const QString& fileName) {
    post(command::switchConfig, QVariantMap{{key::config, fileName}});
}

void DashboardBridge::postRequestConfigs() {
    post(command::requestConfigs, std::nullopt);
}

void DashboardBridge::postUpdateAllSubs() {
    post(command::updateAllSubs, std::nullopt);
}

void DashboardBridge::postHotReloadConfig() {
    // Lets onNotification accept one reload result, completed or failed.
    ++reloadsAsked_;
    post(command::hotReloadConfig, std::nullopt);
}

void DashboardBridge::postRestartCore() {
    // This is the name the tray app's answer carries in its `command` field, and it must match
    // exactly. The notification posted below has its own name, a separate constant.
    expectEnd(QStringLiteral("restartKernel"));
    post(command::restartKernel, std::nullopt);
}

void DashboardBridge::postOpenSettings() {
    post(command::openSettings, std::nullopt);
}

void DashboardBridge::postSyncProxyMode(const QString& mode) {
    post(command::syncProxyMode, QVariantMap{{key::mode, mode}});
}

void DashboardBridge::postSetCoreLogLevel(const QString& level) {
    // The tray app applies a log level by reloading the core.
    ++reloadsAsked_;
    post(command::setKernelLogLevel, sanitizeUserInfo(QVariantMap{{key::level, level}}));
}

// Answers still on their way are ignored after this: a command end is logged as not waited for, a
// reload result is dropped silently.
void DashboardBridge::forgetAwaitedAnswers() {
    endsAwaited_.clear();
    reloadsAsked_ = 0;
}

// Sorts the tray app's answers into command ends and reload results; other names are ignored. Each
// accepted answer uses up one count. With two reloads asked for, a completed one brings the count
// from 2 to 1 without a signal, a failed one then brings it to 0 and is signalled, and a third
// result is dropped.
void DashboardBridge::onNotification(const QString& name, const std::optional<QVariantMap>& userInfo) {
    if (name == bus::dashboard::event::commandDidEnd) {
        QString why;
        const std::optional<CommandEnd> end = readCommandEnd(userInfo, &why);
        if (!end) {
            log::report(log::Level::Warning, "Dashboard", ("Command end ignored: " + why).toStdString());
            return;
        }
        const auto awaited = endsAwaited_.find(end->command);
        if (awaited == endsAwaited_.end()) {
            log::report(
                log::Level::Warning, "Dashboard",
                ("Command end ignored: nothing sent from here waits on " + names::shownName(end->command))
                    .toStdString());
            return;
        }
        // The entry goes when its count reaches zero, since the lookup above takes any entry it
        // finds as a command still waited for. This happens before the signal, so a slot that
        // sends the same command again starts a fresh count.
        if (--*awaited == 0)
            endsAwaited_.erase(awaited);
        Q_EMIT commandEnded(*end);
        return;
    }
    const bool failed = name == bus::dashboard::event::hotReloadFailed;
    if ((!failed && name != bus::dashboard::event::hotReloadCompleted) || reloadsAsked_ == 0)
        return;
    --reloadsAsked_;
    if (!failed)
        return;
    // The type is tested first because toBool would also convert numbers and text. A reload that
    // waits for the core gets its own signal and is not reported as failed.
    if (userInfo && userInfo->value(key::waitsForCore).typeId() == QMetaType::Bool &&
        userInfo->value(key::waitsForCore).toBool()) {
        Q_EMIT reloadWaitsForCore();
        return;
    }
    const QVariant error = userInfo ? userInfo->value(key::error) : QVariant();
    const QVariant english = userInfo ? userInfo->value(key::logMessage) : QVariant();
    const auto text = [](const QVariant& value) {
        return value.typeId() == QMetaType::QString ? value.toString().left(kMaxCommandEndMessage)
                                                    : QString();
    };
    // Sent even when the notification had no user info; both texts are then empty.
    Q_EMIT reloadFailed(text(error), text(english));
}

// Covers notifications that the bus itself turned away, which come by this signal. Only a refused
// command end is logged.
void DashboardBridge::onRefused(const QString& name, const QString& reason) {
    if (name == bus::dashboard::event::commandDidEnd)
        log::report(log::Level::Warning, "Dashboard", ("Command end ignored: " + reason).toStdString());
}

DashboardConfigManager::DashboardConfigManager(DashboardBridge& bridge, QObject* parent)
    : QObject(parent)
    , bridge_(bridge) {
    // Connected to the bus directly, since the bridge does not pass on subscription results. The
    // manager keeps a reference to the bridge, which therefore has to outlive it.
    connect(&bridge_.notifications_, &bus::DistributedNotifications::received, this,
            &DashboardConfigManager::onNotification);
    connect(&bridge_, &DashboardBridge::commandEnded, this, &DashboardConfigManager::onCommandEnded);
}

void DashboardConfigManager::onCommandEnded(const CommandEnd& end) {
    // A failure without a reason was told by the tray app itself (a profile the core refused).
    if (end.success || end.message.isEmpty())
        return;
    // Keyed by the names given to expectEnd. A command without a row here, such as
    // "restartKernel", ends without a failure notice from this class.
    static const QHash<QString, QString> actions{
        {QStringLiteral("importConfig"), kImportConfigAction},
        {QStringLiteral("deleteConfig"), kDeleteConfigAction},
        {QStringLiteral("renameLocalConfig"), kRenameConfigAction},
        {QStringLiteral("openConfigFile"), kOpenConfigAction},
    };
    const auto action = actions.constFind(end.command);
    if (action != actions.cend())
        Q_EMIT actionFailed(ActionFailure::told(*action, end.message, end.logMessage));
}

// Subscription results are not matched against a count, so one for a subscription added elsewhere
// is signalled too. The address and the outcome must have the right types; a missing message is
// passed on as empty text.
void DashboardConfigManager::onNotification(const QString& name, const std::optional<QVariantMap>& userInfo) {
    if (name != bus::dashboard::event::subscriptionDidAdd || !userInfo)
        return;
    const QVariant url = userInfo->value(key::url);
    const QVariant success = userInfo->value(key::success);
    if (url.typeId() != QMetaType::QString || success.typeId() != QMetaType::Bool)
        return;
    Q_EMIT subscriptionAddFinished(url.toString(), success.toBool(),
                                   userInfo->value(key::message).toString());
}

void DashboardConfigManager::request(const QString& name, const QVariantMap& userInfo) {
    // Subscription ids arrive as variants and may hold a UUID, so everything sent from this class
    // is converted on the way out.
    bridge_.post(name, sanitizeUserInfo(userInfo));
}

void DashboardConfigManager::deleteConfig(const QString& fileName) {
    bridge_.expectEnd(QStringLiteral("deleteConfig"));
    request(command::deleteConfig, {{key::name, fileName}});
}

void DashboardConfigManager::addSubscription(const QString& url, const QString& name, double updateInterval) {
    // No end is awaited: the result comes back as the subscription event that onNotification
    // reads.
    request(command::addSubscription,
            {{key::url, url}, {key::name, name}, {key::updateInterval, updateInterval}});
}

void DashboardConfigManager::editSubscription(const QVariant& id, const QString& name,
                                              std::optional<double> updateInterval) {
    QVariantMap info{{key::id, id}, {key::name, name}};
    // Without an interval the key is left out altogether, so "not given" stays distinct from an
    // interval of 0.
    if (updateInterval)
        info.insert(key::updateInterval, *updateInterval);
    request(command::editSubscription, info);
}

void DashboardConfigManager::updateSubscription(const QVariant& id) {
    request(command::updateSubscription, {{key::id, id}});
}

void DashboardConfigManager::importConfig(const QString& path) {
    // The name has to be the one used in the table of onCommandEnded, or a failed import would
    // bring no notice.
    bridge_.expectEnd(QStringLiteral("importConfig"));
    request(command::importConfig, {{key::path, path}});
}

void DashboardConfigManager::openConfigFile(const QString& fileName) {
    bridge_.expectEnd(QStringLiteral("openConfigFile"));
    request(command::openConfigFile, {{key::fileName, fileName}});
}

void DashboardConfigManager::renameLocalConfig(const QString& oldName, const QString& newName) {
    bridge_.expectEnd(QStringLiteral("renameLocalConfig"));
    request(command::renameLocalConfig, {{key::oldName, oldName}, {key::newName, newName}});
}

} // namespace tarnwick::dashboard

#include "moc_DashboardBridge.cpp"
