/*
 * Holds the dashboard's copy of the tray app's and the core's state and announces updates by
 * signals. Notifications enter at onNotification, which applies a configuration list, schedules a
 * request for one, rereads the mode or passes a signal on. A mode change is shown first and sent
 * afterwards; sendMode then tells the tray app or puts the old mode back. isUpdatingMode_ and
 * modeChanges_ keep a slow read in loadCurrentMode from overwriting such a change. The coroutines
 * hold a QPointer and test it after waiting, because the object may be gone by then.
 */
#include "dashboard/shell/state/TrayMirror.h"

#include "common/bus/UserInfoValues.h"

#include "common/bus/DashboardNotifications.h"
#include "dashboard/shell/state/DashboardBridge.h"

#include <QTimeZone>

#include <cmath>

namespace tarnwick::dashboard {

namespace key = bus::dashboard::key;

namespace {

// A list of maps or a list of texts, each only when every element has that type.
std::optional<QList<QVariantMap>> mapList(const QVariantMap& info, const QString& name) {
    // A missing key gives an invalid QVariant, which fails the type test like any foreign type. An
    // empty list passes as a present but empty result, and applyConfigsUpdate needs that
    // difference to know that a list came.
    const QVariant value = info.value(name);
    if (value.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QList<QVariantMap> maps;
    for (const QVariant& item : value.toList()) {
        if (item.metaType().id() != QMetaType::QVariantMap)
            return std::nullopt;
        maps.append(item.toMap());
    }
    return maps;
}

std::optional<QStringList> textList(const QVariantMap& info, const QString& name) {
    const QVariant value = info.value(name);
    // Texts may come as a string list or as a general list holding strings; both are accepted.
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList();
    if (value.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant& item : value.toList()) {
        if (item.metaType().id() != QMetaType::QString)
            return std::nullopt;
        texts.append(item.toString());
    }
    return texts;
}

} // namespace

TrayMirror::TrayMirror(DashboardBridge& bridge, bus::DistributedNotifications& notifications,
                       async::Clock& clock, QObject* parent)
    : QObject(parent)
    , bridge_(bridge)
    , clock_(clock) {
    connect(&notifications, &bus::DistributedNotifications::received, this, &TrayMirror::onNotification);
    scheduleRequestConfigs(kFirstRequestDelay);
}

void TrayMirror::onNotification(const QString& name, const std::optional<QVariantMap>& userInfo) {
    if (name == bus::dashboard::event::configsDidUpdate)
        applyConfigsUpdate(userInfo);
    else if (name == bus::dashboard::core::didStart)
        scheduleRequestConfigs(kAfterCoreStartDelay);
    else if (name == bus::dashboard::event::proxyModeDidChange)
        reloadMode();
    else if (name == bus::dashboard::event::proxySelectionDidChange)
        Q_EMIT proxySelectionChanged();
}

void TrayMirror::scheduleRequestConfigs(std::chrono::milliseconds delay) {
    // The clock is captured on its own, so the wait does not have to reach it through an object
    // that may be destroyed meanwhile.
    async::Clock* clock = &clock_;
    QPointer<TrayMirror> self(this);
    // The delay picks the slot, so the two constants must stay different. With separate slots, a
    // core start within the first 500 ms does not replace the first request.
    async::TaskSlot& slot = delay == kFirstRequestDelay ? firstRequest_ : afterStartRequest_;
    slot.replace([clock, delay, self](async::CancellationToken token) {
        return requestConfigsAfter(clock, delay, self, token);
    });
}

QCoro::Task<void> TrayMirror::requestConfigsAfter(async::Clock* clock, std::chrono::milliseconds delay,
                                                  QPointer<TrayMirror> self, async::CancellationToken token) {
    auto waiting = clock->sleepFor(delay, token);
    co_await std::move(waiting);
    // Both can change during the wait, so they are tested after it and before the object is
    // touched.
    if (token.isCancelled() || !self)
        co_return;
    self->requestConfigs();
}

void TrayMirror::requestConfigs() {
    bridge_.postRequestConfigs();
}

void TrayMirror::applyConfigsUpdate(const std::optional<QVariantMap>& userInfo) {
    // A notification without user info is read as an empty map: each value below is then absent,
    // and nothing changes.
    const QVariantMap info = userInfo.value_or(QVariantMap());
    // The same key is read both ways. A list with elements can match one form at most, but an
    // empty general list matches both.
    const std::optional<QList<QVariantMap>> maps = mapList(info, key::configs);
    const std::optional<QStringList> names = textList(info, key::configs);
    const std::optional<QString> selected = textValue(info, key::selectedConfig);
    const std::optional<bool> systemProxy = boolValue(info, key::systemProxyEnabled);
    const std::optional<bool> enhancedMode = boolValue(info, key::enhancedModeEnabled);
    const std::optional<double> launchTime = bus::numberValue(info, key::appLaunchTime);

    // Worked out before the flag is set below, or it would always be false. It makes an empty
    // first list emit configItemsChanged once, so listeners learn that a list came; a later empty
    // list leaves the shown items as they are.
    const bool firstList = !hasConfigList_ && (maps || names);
    if (maps || names)
        hasConfigList_ = true;
    // Entries that fromDictionary rejects are left out: three maps, one of them without
    // "fileName", give two items. If none is accepted, the list becomes empty.
    if (maps && !maps->isEmpty()) {
        QList<ConfigItem> items;
        for (const QVariantMap& entry : *maps) {
            if (std::optional<ConfigItem> item = ConfigItem::fromDictionary(entry))
                items.append(std::move(*item));
        }
        configItems_ = items;
        Q_EMIT configItemsChanged();
    } else if (names && !names->isEmpty()) {
        QList<ConfigItem> items;
        for (const QString& name : *names)
            items.append(ConfigItem::fromName(name));
        configItems_ = items;
        Q_EMIT configItemsChanged();
    } else if (firstList) {
        Q_EMIT configItemsChanged();
    }
    // An empty text keeps the former selection. This comes after the list, so slots of
    // selectedConfigChanged already find the new items.
    if (selected && !selected->isEmpty())
        setSelectedConfig(*selected);
    if (systemProxy)
        setSystemProxyEnabled(*systemProxy);
    if (enhancedMode)
        setEnhancedModeEnabled(*enhancedMode);
    // Zero and negative times are accepted here, NaN and infinity are not. The bound keeps the
    // milliseconds within 1e15, which qint64 can hold.
    if (launchTime && std::isfinite(*launchTime) && std::abs(*launchTime) < 1e12) {
        appLaunchTime_ = QDateTime::fromMSecsSinceEpoch(qint64(*launchTime * 1000), QTimeZone::utc());
        Q_EMIT appLaunchTimeChanged();
    }
    applyCoreStatus(info);
}

void TrayMirror::applyCoreStatus(const QVariantMap& info) {
    namespace status = bus::dashboard::coreStatus;
    const std::optional<QString> kind = textValue(info, key::coreStatus);
    // An absent or unknown status leaves the last known one standing; it does not clear it.
    if (!kind ||
        !QStringList{status::connected, status::connecting, status::disconnected, status::error}.contains(
            *kind))
        return;
    // Starts with empty details and fills in those that belong to this status, so the reason of an
    // earlier error is gone once the core is connected.
    TrayCoreStatus next{*kind, QString(), QString(), QString()};
    if (*kind == status::disconnected || *kind == status::error)
        next.missingCorePath = textValue(info, key::missingCorePath).value_or(QString());
    if (*kind == status::connected || *kind == status::connecting) {
        next.missingProfile = textValue(info, key::missingProfile).value_or(QString()).simplified();
        // 300 characters stay whole; 301 are cut to 299 plus the ellipsis, which makes 300 again.
        // Line breaks were already folded into spaces by simplified.
        if (next.missingProfile.size() > kMaxCoreStatusMessage)
            next.missingProfile = next.missingProfile.left(kMaxCoreStatusMessage - 1) + QChar(0x2026);
    }
    if (*kind == status::error) {
        // Shown on one line of the banner: a sentence, not a log.
        next.message = textValue(info, key::coreStatusMessage).value_or(QString()).simplified();
        if (next.message.size() > kMaxCoreStatusMessage)
            next.message = next.message.left(kMaxCoreStatusMessage - 1) + QChar(0x2026);
    }
    // A repeated report emits nothing. While no status is held the comparison is false, so the
    // first one is always announced.
    if (trayCoreStatus_ == next)
        return;
    trayCoreStatus_ = std::move(next);
    Q_EMIT trayCoreStatusChanged();
}

void TrayMirror::forgetTrayCoreStatus() {
    if (!trayCoreStatus_)
        return;
    trayCoreStatus_.reset();
    Q_EMIT trayCoreStatusChanged();
}

void TrayMirror::setSelectedConfig(const QString& fileName) {
    // Emits even when the value is the same, so a slot that sets it again on each signal would
    // loop. The setters below do likewise.
    selectedConfig_ = fileName;
    Q_EMIT selectedConfigChanged();
}

void TrayMirror::setSystemProxyEnabled(bool enabled) {
    systemProxyEnabled_ = enabled;
    Q_EMIT switchesChanged();
}

void TrayMirror::setEnhancedModeEnabled(bool enabled) {
    enhancedModeEnabled_ = enabled;
    Q_EMIT switchesChanged();
}

void TrayMirror::setUpdatingMode(bool updating) {
    isUpdatingMode_ = updating;
    Q_EMIT isUpdatingModeChanged();
}

void TrayMirror::setProxyModeValue(ProxyMode mode) {
    proxyMode_ = mode;
    Q_EMIT proxyModeChanged();
}

void TrayMirror::setProxyMode(ProxyMode mode) {
    if (mode == proxyMode_ || isUpdatingMode_)
        return;
    const ProxyMode old = proxyMode_;
    // Raised before the request goes out, so a read already waiting notices the change even after
    // it has finished: a read begun at 4 finds 5, though isUpdatingMode_ is false again.
    ++modeChanges_;
    setUpdatingMode(true);
    setProxyModeValue(mode);
    // Without a client the old mode returns at once and actionFailed is not emitted; listeners see
    // proxyModeChanged twice.
    std::shared_ptr<CoreControlClient> client = clientSource_ ? clientSource_() : nullptr;
    if (!client) {
        setProxyModeValue(old);
        setUpdatingMode(false);
        return;
    }
    sendMode(std::move(client), mode, old, QPointer<TrayMirror>(this));
}

// Static and with its arguments by value, since the mirror may be destroyed while the core
// answers. The shared pointer keeps the client alive until then.
QCoro::Task<void> TrayMirror::sendMode(std::shared_ptr<CoreControlClient> client, ProxyMode mode,
                                       ProxyMode old, QPointer<TrayMirror> self) {
    bool sent = false;
    try {
        auto patching = client->patchMode(rawValue(mode));
        co_await std::move(patching);
        sent = true;
    } catch (const std::exception& error) {
        // The toolbar shows the old mode again, and the window says why.
        if (self)
            Q_EMIT self->actionFailed(ActionFailure::of(kChangeModeAction, rawValue(mode), error));
    }
    if (!self)
        co_return;
    // On a failure the slots of actionFailed have already run, with the new mode still shown and
    // the update flag set. The tray app is told of a mode only after the patch succeeded.
    if (!sent)
        self->setProxyModeValue(old);
    else
        self->bridge_.postSyncProxyMode(rawValue(mode));
    // Cleared last: while it is set, a slot of proxyModeChanged that calls setProxyMode cannot
    // start a second change in the middle of this one.
    self->setUpdatingMode(false);
}

QCoro::Task<void> TrayMirror::loadCurrentMode(std::shared_ptr<CoreControlClient> client,
                                              async::CancellationToken token) {
    if (!client)
        co_return;
    // After the wait `this` may dangle, so members are reached through this pointer from there on.
    QPointer<TrayMirror> self(this);
    const quint64 changesBefore = modeChanges_;
    std::optional<QString> mode;
    try {
        auto reading = client->configMode();
        mode = co_await std::move(reading);
    } catch (const std::exception&) {
        // Logged by the client; the toolbar keeps the mode it shows until the core is reached again.
        co_return;
    }
    if (!self || !mode || token.isCancelled())
        co_return;
    // The core may have answered before it took the change: the change's result stands.
    if (self->isUpdatingMode_ || self->modeChanges_ != changesBefore)
        co_return;
    if (const std::optional<ProxyMode> parsed = proxyModeFromRaw(*mode))
        self->setProxyModeValue(*parsed);
}

void TrayMirror::reloadMode(std::shared_ptr<CoreControlClient> client) {
    if (!client && clientSource_)
        client = clientSource_();
    if (!client)
        return;
    QPointer<TrayMirror> self(this);
    // The slot's token goes along with the read, so loadCurrentMode can drop the answer if it was
    // cancelled meanwhile.
    modeRead_.replace([self, client](async::CancellationToken token) {
        return self ? self->loadCurrentMode(client, token) : QCoro::Task<void>{};
    });
}

} // namespace tarnwick::dashboard

#include "moc_TrayMirror.cpp"
