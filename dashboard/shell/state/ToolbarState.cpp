/*
 * Holds the state behind the dashboard's toolbar and signals its changes. Stored preferences are
 * read at construction; configurations, switches and the core's status arrive in notifications;
 * the proxy mode is read from and sent to the core through a client. Configurations are requested
 * through the bridge after a delay, at construction and after each core start. Coroutines hold the
 * object by QPointer and test it after waiting, since it may be gone by then. A counter and an
 * updating flag keep a slow mode read from overwriting a newer choice.
 */
#include "dashboard/shell/state/ToolbarState.h"

#include "common/bus/UserInfoValues.h"

#include "common/bus/DashboardNotifications.h"
#include "dashboard/shell/state/DashboardBridge.h"

#include <QTimeZone>

#include <cmath>

namespace tarnwick::dashboard {

namespace key = bus::dashboard::key;

namespace {

// ProxiesPreferences uses the same five names. They have to stay equal, or the two classes would
// keep separate values in the same settings.
const QString kColumnMode = QStringLiteral("proxies.columnMode");
const QString kShowHiddenGroups = QStringLiteral("proxies.showHiddenGroups");
const QString kShowFinalNode = QStringLiteral("proxies.showFinalNode");
const QString kShowNodePreview = QStringLiteral("proxies.showNodePreview");
const QString kNodePreviewStyle = QStringLiteral("proxies.nodePreviewStyle");

bool storedBool(const QSettings& settings, const QString& name) {
    // An absent key ends up as empty text and so reads as false.
    const QVariant value = settings.value(name);
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    // QSettings files hand booleans back as text.
    return value.toString() == QLatin1String("true");
}

// A list of maps or a list of texts, each only when every element has that type.
std::optional<QList<QVariantMap>> mapList(const QVariantMap& info, const QString& name) {
    const QVariant value = info.value(name);
    // An absent key fails this test and gives none, whereas an empty list passes and gives an
    // empty list. applyConfigsUpdate relies on that difference.
    if (value.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QList<QVariantMap> maps;
    for (const QVariant& item : value.toList()) {
        // One element of another type rejects the whole list, so a mixed list isn't shown in part.
        if (item.metaType().id() != QMetaType::QVariantMap)
            return std::nullopt;
        maps.append(item.toMap());
    }
    return maps;
}

// Accepts both a QStringList and a general list holding only texts. An empty general list
// satisfies this function and mapList alike.
std::optional<QStringList> textList(const QVariantMap& info, const QString& name) {
    const QVariant value = info.value(name);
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

// Preferences are loaded first, so the getters are right before any notification is handled. The
// references are kept, not copied, so those objects must outlive this one.
ToolbarState::ToolbarState(QSettings& preferences, AdvanceSettingsStore& advance, DashboardBridge& bridge,
                           bus::DistributedNotifications& notifications, async::Clock& clock, QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
    , advance_(advance)
    , bridge_(bridge)
    , clock_(clock) {
    const int columns = preferences_.value(kColumnMode, 0).toInt();
    // An absent entry reads as 0 and gives 1 column, as does anything else below 2.
    proxiesColumnMode_ = columns < 2 ? 1 : columns;
    showHiddenGroups_ = storedBool(preferences_, kShowHiddenGroups);
    showFinalNode_ = storedBool(preferences_, kShowFinalNode);
    showNodePreview_ = storedBool(preferences_, kShowNodePreview);
    nodePreviewStyle_ = nodePreviewStyleFromRaw(preferences_.value(kNodePreviewStyle).toString())
                            .value_or(NodePreviewStyle::automatic);
    closeConnectionsOnSwitch_ = advance_.load().closeConnectionsOnSwitch;
    // Connected before the first request is scheduled, so an update that follows the request is
    // heard.
    connect(&notifications, &bus::DistributedNotifications::received, this, &ToolbarState::onNotification);
    scheduleRequestConfigs(kFirstRequestDelay);
}

void ToolbarState::onNotification(const QString& name, const std::optional<QVariantMap>& userInfo) {
    if (name == bus::dashboard::event::configsDidUpdate)
        applyConfigsUpdate(userInfo);
    else if (name == bus::dashboard::kernel::didStart)
        scheduleRequestConfigs(kAfterCoreStartDelay);
    else if (name == bus::dashboard::event::proxyModeDidChange)
        reloadMode();
}

// Queues one delayed request for the configurations. The delay also picks the slot: the first
// request and the one after a core start have their own, so a core start doesn't displace a first
// request still waiting. This works only while the two delays differ.
void ToolbarState::scheduleRequestConfigs(std::chrono::milliseconds delay) {
    async::Clock* clock = &clock_;
    QPointer<ToolbarState> self(this);
    async::TaskSlot& slot = delay == kFirstRequestDelay ? firstRequest_ : afterStartRequest_;
    slot.replace([clock, delay, self](async::CancellationToken token) {
        return requestConfigsAfter(clock, delay, self, token);
    });
}

// Takes everything it needs as parameters, which live in the coroutine's frame; nothing refers to
// the object except the QPointer. The clock is a plain pointer and must outlast the wait.
QCoro::Task<void> ToolbarState::requestConfigsAfter(async::Clock* clock, std::chrono::milliseconds delay,
                                                    QPointer<ToolbarState> self,
                                                    async::CancellationToken token) {
    auto waiting = clock->sleepFor(delay, token);
    co_await std::move(waiting);
    // Both can change during the sleep: the task may have been cancelled or the object destroyed,
    // in which case the QPointer is null.
    if (token.isCancelled() || !self)
        co_return;
    self->requestConfigs();
}

void ToolbarState::requestConfigs() {
    bridge_.postRequestConfigs();
}

// Takes in one update. Each field is optional, and one that is absent or of the wrong type leaves
// the current value alone, so a partial update can't blank the rest.
void ToolbarState::applyConfigsUpdate(const std::optional<QVariantMap>& userInfo) {
    const QVariantMap info = userInfo.value_or(QVariantMap());
    const std::optional<QList<QVariantMap>> maps = mapList(info, key::configs);
    const std::optional<QStringList> names = textList(info, key::configs);
    const std::optional<QString> selected = textValue(info, key::selectedConfig);
    const std::optional<bool> systemProxy = boolValue(info, key::systemProxyEnabled);
    const std::optional<bool> enhancedMode = boolValue(info, key::enhancedModeEnabled);
    const std::optional<double> launchTime = bus::numberValue(info, key::appLaunchTime);

    // Worked out before the flag is set just below. The first list to arrive is announced even
    // when empty, so listeners learn that an answer came; a later empty list neither clears the
    // items nor signals.
    const bool firstList = !hasConfigList_ && (maps || names);
    if (maps || names)
        hasConfigList_ = true;
    // Maps win over plain names. Entries that fromDictionary rejects are skipped, so three maps
    // with one bad entry give two items.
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
    // An empty name doesn't replace the current selection.
    if (selected && !selected->isEmpty())
        setSelectedConfig(*selected);
    if (systemProxy)
        setSystemProxyEnabled(*systemProxy);
    if (enhancedMode)
        setEnhancedModeEnabled(*enhancedMode);
    // The value is in seconds and is stored in milliseconds: 1000.5 becomes 1000500. Converting a
    // non-finite or too large double to an integer is undefined; the limit keeps the product below
    // 1e15, well within qint64.
    if (launchTime && std::isfinite(*launchTime) && std::abs(*launchTime) < 1e12) {
        appLaunchTime_ = QDateTime::fromMSecsSinceEpoch(qint64(*launchTime * 1000), QTimeZone::utc());
        Q_EMIT appLaunchTimeChanged();
    }
    applyCoreStatus(info);
}

// Takes the core's status from an update. An absent or unknown kind leaves the last status
// standing. Which details are read depends on the kind: a missing core path for disconnected and
// error, a missing profile for connected and connecting, a message for error only.
void ToolbarState::applyCoreStatus(const QVariantMap& info) {
    namespace status = bus::dashboard::kernelStatus;
    const std::optional<QString> kind = textValue(info, key::kernelStatus);
    if (!kind ||
        !QStringList{status::connected, status::connecting, status::disconnected, status::error}.contains(
            *kind))
        return;
    // Starts with blank details, so text from an earlier status can't linger under a new kind.
    TrayCoreStatus next{*kind, QString(), QString(), QString()};
    if (*kind == status::disconnected || *kind == status::error)
        next.missingCorePath = textValue(info, key::missingCorePath).value_or(QString());
    if (*kind == status::connected || *kind == status::connecting) {
        next.missingProfile = textValue(info, key::missingProfile).value_or(QString()).simplified();
        // The ellipsis counts towards the limit: a text one character too long loses two and gains
        // one, ending exactly at the limit.
        if (next.missingProfile.size() > kMaxCoreStatusMessage)
            next.missingProfile = next.missingProfile.left(kMaxCoreStatusMessage - 1) + QChar(0x2026);
    }
    if (*kind == status::error) {
        // Shown on one line of the banner: a sentence, not a log.
        next.message = textValue(info, key::kernelStatusMessage).value_or(QString()).simplified();
        if (next.message.size() > kMaxCoreStatusMessage)
            next.message = next.message.left(kMaxCoreStatusMessage - 1) + QChar(0x2026);
    }
    // Updates may repeat the same status; only a real difference is stored and signalled. With no
    // status held, the comparison is false and the first one gets through.
    if (trayCoreStatus_ == next)
        return;
    trayCoreStatus_ = std::move(next);
    Q_EMIT trayCoreStatusChanged();
}

// Goes back to knowing no status, so the next valid one is signalled even if it equals the one
// forgotten here.
void ToolbarState::forgetTrayCoreStatus() {
    if (!trayCoreStatus_)
        return;
    trayCoreStatus_.reset();
    Q_EMIT trayCoreStatusChanged();
}

void ToolbarState::setSelectedConfig(const QString& fileName) {
    selectedConfig_ = fileName;
    Q_EMIT selectedConfigChanged();
}

void ToolbarState::setProxiesCategory(ProxiesCategory category) {
    proxiesCategory = category;
    Q_EMIT proxiesCategoryChanged();
}

void ToolbarState::setProxiesExpandAll(bool expand) {
    proxiesExpandAll = expand;
    Q_EMIT proxiesExpandAllChanged();
}

void ToolbarState::setProvidersCategory(ProvidersCategory category) {
    providersCategory = category;
    Q_EMIT providersCategoryChanged();
}

// Only records and shows the value. The signal is shared with enhanced mode, so a listener reads
// both switches.
void ToolbarState::setSystemProxyEnabled(bool enabled) {
    systemProxyEnabled_ = enabled;
    Q_EMIT switchesChanged();
}

void ToolbarState::setEnhancedModeEnabled(bool enabled) {
    enhancedModeEnabled_ = enabled;
    Q_EMIT switchesChanged();
}

// The member is set and the value synced to the settings before the signal, so a listener finds
// the new value in either place. The next four setters follow the same order.
void ToolbarState::setProxiesColumnMode(int columns) {
    proxiesColumnMode_ = columns;
    preferences_.setValue(kColumnMode, columns);
    preferences_.sync();
    Q_EMIT preferencesChanged();
}

void ToolbarState::setShowHiddenGroups(bool show) {
    showHiddenGroups_ = show;
    preferences_.setValue(kShowHiddenGroups, show);
    preferences_.sync();
    Q_EMIT preferencesChanged();
}

void ToolbarState::setShowFinalNode(bool show) {
    showFinalNode_ = show;
    preferences_.setValue(kShowFinalNode, show);
    preferences_.sync();
    Q_EMIT preferencesChanged();
}

void ToolbarState::setShowNodePreview(bool show) {
    showNodePreview_ = show;
    preferences_.setValue(kShowNodePreview, show);
    preferences_.sync();
    Q_EMIT preferencesChanged();
}

void ToolbarState::setNodePreviewStyle(NodePreviewStyle style) {
    nodePreviewStyle_ = style;
    preferences_.setValue(kNodePreviewStyle, rawValue(style));
    preferences_.sync();
    Q_EMIT preferencesChanged();
}

void ToolbarState::setCloseConnectionsOnSwitch(bool close) {
    closeConnectionsOnSwitch_ = close;
    // Loads the current settings before saving, so the other advanced fields aren't overwritten
    // with old values.
    AdvanceSettings settings = advance_.load();
    settings.closeConnectionsOnSwitch = close;
    advance_.save(settings);
    Q_EMIT preferencesChanged();
}

void ToolbarState::setUpdatingMode(bool updating) {
    isUpdatingMode_ = updating;
    Q_EMIT isUpdatingModeChanged();
}

// Changes only what the toolbar shows and sends nothing to the core. That makes it fit for taking
// back a failed change and for showing a mode just read.
void ToolbarState::setProxyModeValue(ProxyMode mode) {
    proxyMode_ = mode;
    Q_EMIT proxyModeChanged();
}

// Shows the new mode at once, then sends it to the core and goes back if that fails. A request for
// the mode already shown, or one made while another is being sent, is dropped.
void ToolbarState::setProxyMode(ProxyMode mode) {
    if (mode == proxyMode_ || isUpdatingMode_)
        return;
    const ProxyMode old = proxyMode_;
    // Counted before anything is sent, so a mode read already under way notices the change and
    // discards its answer.
    ++modeChanges_;
    setUpdatingMode(true);
    setProxyModeValue(mode);
    std::shared_ptr<CoreControlClient> client = clientSource_ ? clientSource_() : nullptr;
    // Without a client nothing can be sent: the old mode is shown again and the flag lowered, or
    // every later change would be refused.
    if (!client) {
        setProxyModeValue(old);
        setUpdatingMode(false);
        return;
    }
    // A QCoro task starts running when called and continues after the returned task is dropped.
    // The shared pointer passed in keeps the client alive until the request ends.
    sendMode(std::move(client), mode, old, QPointer<ToolbarState>(this));
}

// Sends the mode and settles the outcome. It receives the old mode as a value because proxyMode_
// already holds the new one.
QCoro::Task<void> ToolbarState::sendMode(std::shared_ptr<CoreControlClient> client, ProxyMode mode,
                                         ProxyMode old, QPointer<ToolbarState> self) {
    bool sent = false;
    try {
        auto patching = client->patchMode(rawValue(mode));
        co_await std::move(patching);
        sent = true;
    } catch (const std::exception&) {
        // The client logged it; the toolbar shows the old mode again.
    }
    // The object may have been destroyed while the request ran, so no member is touched before
    // this test.
    if (!self)
        co_return;
    // A failure restores the old mode; only an accepted mode is passed on over the bridge. The
    // updating flag comes down last, so no new change can start before this one is settled.
    if (!sent)
        self->setProxyModeValue(old);
    else
        self->bridge_.postSyncProxyMode(rawValue(mode));
    self->setUpdatingMode(false);
}

// Reads the core's mode and shows it unless a change made here takes precedence. Failures, a
// missing answer and cancellation all leave the shown mode as it is.
QCoro::Task<void> ToolbarState::loadCurrentMode(std::shared_ptr<CoreControlClient> client,
                                                async::CancellationToken token) {
    if (!client)
        co_return;
    // Taken before the first suspension, while the object is certain to exist; after it, members
    // are reached only through this pointer.
    QPointer<ToolbarState> self(this);
    // If this is 3 and the user picks a mode during the read, the counter stands at 4 when the
    // answer arrives, and the answer is dropped.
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
    // A mode text that proxyModeFromRaw doesn't know changes nothing.
    if (const std::optional<ProxyMode> parsed = proxyModeFromRaw(*mode))
        self->setProxyModeValue(*parsed);
}

// Uses the client it is given, or else asks clientSource_ for one; with neither, the shown mode
// stays.
void ToolbarState::reloadMode(std::shared_ptr<CoreControlClient> client) {
    if (!client && clientSource_)
        client = clientSource_();
    if (!client)
        return;
    QPointer<ToolbarState> self(this);
    // All reads share one slot, so a new read takes the place of the previous one. The lambda
    // holds its own client pointer, which keeps the client alive until the read has started.
    modeRead_.replace([self, client](async::CancellationToken token) {
        return self ? self->loadCurrentMode(client, token) : QCoro::Task<void>{};
    });
}

void ToolbarState::setRouteMapTimeRange(RouteMapTimeRange range) {
    if (routeMapTimeRange == range)
        return;
    routeMapTimeRange = range;
    Q_EMIT routeMapTimeRangeChanged();
}

// Shares pageFlagsChanged with setLoadingRules, so a listener has to read both flags.
void ToolbarState::setRefreshingProviders(bool refreshing) {
    if (isRefreshingProviders == refreshing)
        return;
    isRefreshingProviders = refreshing;
    Q_EMIT pageFlagsChanged();
}

// An equal text stops here, so a search field that writes back what it was just told doesn't set
// off another round of signals.
void ToolbarState::setSearchText(const QString& text) {
    if (searchText == text)
        return;
    searchText = text;
    Q_EMIT searchTextChanged();
}

void ToolbarState::setLogFilter(const QString& filter) {
    if (logFilter == filter)
        return;
    logFilter = filter;
    Q_EMIT logFilterChanged();
}

void ToolbarState::setLogLevel(const QString& level) {
    if (logLevel == level)
        return;
    logLevel = level;
    Q_EMIT logLevelChanged();
}

void ToolbarState::setLoadingRules(bool loading) {
    if (isLoadingRules == loading)
        return;
    isLoadingRules = loading;
    Q_EMIT pageFlagsChanged();
}

void ToolbarState::setTrafficCategory(TrafficCategory category) {
    if (trafficCategory == category)
        return;
    trafficCategory = category;
    Q_EMIT trafficCategoryChanged();
}

} // namespace tarnwick::dashboard

#include "moc_ToolbarState.cpp"
