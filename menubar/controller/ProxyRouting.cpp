#include "menubar/controller/ProxyRouting.h"

#include "common/async/DetachedTask.h"
#include "common/bus/NotificationBus.h"
#include "common/coreapi/ExchangeHalt.h"
#include "common/coreapi/StripQuotes.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/api/ProxyRepository.h"
#include "menubar/api/ReplyDecoders.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/ProfileSync.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/SubscriptionStore.h"

#include <QHash>
#include <QJsonObject>

#include <algorithm>
#include <climits>

namespace tarnwick::controller {

namespace {

const QString kProxy = QStringLiteral("Proxy");
constexpr double kEnoughDelaysRatio = 0.7;
constexpr qint64 kDelayTestTimeoutMs = 2500;

} // namespace

QCoro::Task<void> ProxyRouting::loadProxyGroups(api::GroupsRead read) {
    const auto self = env_.guard(this);
    if (!isConnected(env_.state.core().connectionStatus) || !env_.coreReads().isOpen())
        co_return;
    QList<api::ProxyGroup> fetched;
    const std::shared_ptr<api::ProxyRepository> repository = env_.proxyRepository();
    if (!repository)
        co_return;
    try {
        fetched = co_await repository->getProxyGroups(read);
    } catch (const api::ExchangeHalted&) {
        co_return; // the core is being stopped
    } catch (const std::exception& error) {
        if (self)
            logError(kProxy, QStringLiteral("Load proxy groups failed: ") + errorTextualForm(error));
        co_return;
    }
    if (!self)
        co_return;
    if (!profiles_.proxyGroupOrder().isEmpty()) {
        const QHash<QString, int> order = profiles_.proxyGroupOrder();
        std::stable_sort(fetched.begin(), fetched.end(),
                         [&order](const api::ProxyGroup& a, const api::ProxyGroup& b) {
                             return order.value(a.name, INT_MAX) < order.value(b.name, INT_MAX);
                         });
    }
    state_.set(&ProxyState::proxyGroups, fetched);
}

void ProxyRouting::selectProxyNode(QString groupName, QString nodeName) {
    const QList<api::ProxyGroup>& current = env_.state.proxies().proxyGroups;
    const auto found =
        std::find_if(current.cbegin(), current.cend(),
                     [&groupName](const api::ProxyGroup& group) { return group.name == groupName; });
    if (found != current.cend()) {
        // Only the current node changes: the delays stay, so the menu keeps its badges and is not
        // rebuilt; a pin gives way to the user's choice.
        api::ProxyGroup chosen = *found;
        chosen.now = api::stripQuotes(nodeName);
        chosen.fixed.reset();
        QList<api::ProxyGroup> groups = current;
        groups[found - current.cbegin()] = chosen;
        state_.set(&ProxyState::proxyGroups, groups);
    }
    async::runDetached(sendProxySelection(groupName, nodeName), QStringLiteral("Proxy"),
                       QStringLiteral("Proxy selection"), controller::errorTextualForm);
}

QCoro::Task<void> ProxyRouting::sendProxySelection(QString groupName, QString nodeName) {
    const auto self = env_.guard(this);
    std::exception_ptr failure;
    const std::shared_ptr<api::ClashAPIClient> client = env_.apiClient();
    const std::shared_ptr<api::CacheManager> cache = env_.proxyCache();
    if (!client)
        co_return;
    try {
        co_await client->selectProxy(groupName, nodeName);
        // The cached groups name the node chosen before.
        cache->remove(api::ProxyRepository::kProxyGroupsKey);
        // The dashboard reads the groups from the core once it holds the choice.
        env_.postDistributed(notification::proxySelectionDidChange);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logError(kProxy, QStringLiteral("Select proxy node failed: ") + errorTextualForm(failure));
        // The core's own choice replaces the one shown.
        co_await loadProxyGroups(api::GroupsRead::cacheAllowed);
        co_return;
    }
    if (env_.services().advanceSettings->load().closeConnectionsOnSwitch) {
        try {
            co_await client->closeAllConnections();
        } catch (const std::exception&) {
            // Connections that stay open keep their old node; nothing to report.
        }
    }
}

QCoro::Task<void> ProxyRouting::refreshNodeDelaysIfNeeded() {
    const auto self = env_.guard(this);
    // A stop ends a delay test under way (its client is halted with the gate).
    const std::shared_ptr<api::ClashAPIClient> client = env_.measureClient();
    if (!client || !env_.coreReads().isOpen())
        co_return;
    qint64 members = 0;
    qint64 measured = 0;
    for (const api::ProxyGroup& group : env_.state.proxies().proxyGroups) {
        members += group.all.size();
        measured += group.nodeDelays ? group.nodeDelays->size() : 0;
    }
    if (members > 0 && double(measured) / double(members) >= kEnoughDelaysRatio)
        co_return;
    co_await client->healthCheckProvider(QStringLiteral("default"));
    if (!self || !env_.coreReads().isOpen())
        co_return;
    if (const QList<api::ProxyGroup>& groups = env_.state.proxies().proxyGroups; !groups.isEmpty()) {
        try {
            co_await client->testGroupDelay(groups.first().name, kDelayTestURL, kDelayTestTimeoutMs);
        } catch (const std::exception&) {
            // The load below shows whatever the core measured.
        }
        if (!self || !env_.coreReads().isOpen())
            co_return;
    }
    co_await loadProxyGroups(api::GroupsRead::fromCore);
}

QCoro::Task<void> ProxyRouting::refreshProxies() {
    const auto self = env_.guard(this);
    const std::shared_ptr<api::ClashAPIClient> client = env_.readClient();
    if (!client || !env_.coreReads().isOpen())
        co_return;
    api::ProxyList proxies;
    try {
        proxies = co_await api::getProxies(*client);
    } catch (const std::exception&) {
        co_return;
    }
    if (self)
        state_.setProxies(std::move(proxies));
}

QCoro::Task<void> ProxyRouting::loadGroupsAndProxies(api::GroupsRead read) {
    const auto self = env_.guard(this);
    const std::shared_ptr<api::ClashAPIClient> client = env_.readClient();
    if (!env_.coreReads().isOpen())
        co_return;
    if (!client) {
        co_await loadProxyGroups(read);
        co_return;
    }
    // A heavy profile's "/proxies" is megabytes: read and decoded once for both.
    const api::ProxyListFromNextRead fromGroupLoad(*client);
    co_await loadProxyGroups(read);
    if (!self)
        co_return;
    if (std::optional<api::ProxyList> proxies = fromGroupLoad.take()) {
        state_.setProxies(std::move(*proxies));
        co_return;
    }
    co_await refreshProxies();
}

void ProxyRouting::clearProxies() {
    state_.set(&ProxyState::proxyGroups, QList<api::ProxyGroup>());
    state_.setProxies(api::ProxyList());
}

void ProxyRouting::showProxyMode(ProxyMode mode) {
    state_.set(&ProxyState::proxyMode, mode);
}

void ProxyRouting::showPreloadedGroups(const QList<api::ProxyGroup>& groups) {
    QList<api::ProxyGroup> shown = groups;
    for (api::ProxyGroup& group : shown) {
        for (const api::ProxyGroup& before : env_.state.proxies().proxyGroups) {
            if (before.name != group.name)
                continue;
            const QString node = before.now.value_or(QString());
            if (group.all.isEmpty())
                group = before;
            else if (group.now.value_or(QString()).isEmpty() && !node.isEmpty() && group.all.contains(node))
                group.now = node;
        }
    }
    state_.set(&ProxyState::proxyGroups, shown);
}

void ProxyRouting::setProxyMode(ProxyMode mode) {
    ++proxyModeSets_;
    if (proxyModeRawValue(env_.state.proxies().proxyMode) == proxyModeRawValue(mode))
        return;
    state_.set(&ProxyState::proxyMode, mode);
    saveProxyMode(mode);
    async::runDetached(applyProxyModeToCore(mode), QStringLiteral("Proxy"),
                       QStringLiteral("Proxy mode change"), controller::errorTextualForm);
}

QCoro::Task<void> ProxyRouting::applyProxyModeToCore(ProxyMode mode) {
    const auto self = env_.guard(this);
    const std::shared_ptr<api::ClashAPIClient> client = env_.modeClient();
    if (!client)
        co_return;
    const QJsonObject values{{QStringLiteral("mode"), proxyModeRawValue(mode)}};
    try {
        co_await client->patchConfigs(values);
        // Every successful change reaches the core twice.
        co_await client->patchConfigs(values);
        // The dashboard reads the mode from the core once it holds it.
        if (self)
            env_.postDistributed(notification::proxyModeDidChange);
    } catch (const std::exception&) {
        // The menu keeps the new mode until the next sync with the core.
    }
}

QCoro::Task<void> ProxyRouting::syncProxyModeFromCore() {
    const auto self = env_.guard(this);
    const std::optional<ProxyMode> mode = co_await readCoreProxyMode();
    if (!self || !mode || *mode == env_.state.proxies().proxyMode)
        co_return;
    publishProxyModeOfCore(*mode);
}

QCoro::Task<std::optional<ProxyMode>> ProxyRouting::readCoreProxyMode() {
    const auto self = env_.guard(this);
    const std::shared_ptr<api::ClashAPIClient> client = env_.modeClient();
    if (!client)
        co_return std::nullopt;
    const quint64 setsBefore = proxyModeSets_;
    // A late answer still counts: the core's requests can queue behind a large one for a while,
    // and an open menu takes the mode through the notification whenever it comes.
    std::optional<api::ClashConfig> config;
    try {
        config = co_await client->getConfigs();
    } catch (const std::exception&) {
        // The mode shown stays until the next sync.
    }
    if (!self || !config || !config->mode || proxyModeSets_ != setsBefore)
        co_return std::nullopt;
    co_return proxyModeFromRawValue(*config->mode);
}

void ProxyRouting::publishProxyModeOfCore(ProxyMode mode) {
    state_.set(&ProxyState::proxyMode, mode);
    env_.services().bus->post(notification::proxyModeChanged,
                              {{notification::key::mode, QVariant::fromValue(mode)}});
    env_.postDistributed(notification::proxyModeDidChange);
}

QCoro::Task<void> ProxyRouting::keepProxyModeFromCore() {
    const auto self = env_.guard(this);
    const std::optional<ProxyMode> mode = co_await readCoreProxyMode();
    if (self && mode)
        adoptProxyModeOfCore(*mode);
}

void ProxyRouting::adoptProxyModeOfCore(ProxyMode mode) {
    if (mode != env_.state.proxies().proxyMode)
        publishProxyModeOfCore(mode);
    // Saved even when shown already (a menu's sync shows without saving): the saved mode is the
    // one the core runs, never one it left.
    if (env_.services().appSettings->load().proxyMode != mode)
        saveProxyMode(mode);
}

void ProxyRouting::keepProxyModeSetByDashboard(ProxyMode mode) {
    ++proxyModeSets_;
    if (mode == env_.state.proxies().proxyMode)
        return;
    state_.set(&ProxyState::proxyMode, mode);
    env_.services().bus->post(notification::proxyModeChanged,
                              {{notification::key::mode, QVariant::fromValue(mode)}});
    saveProxyMode(mode);
}

void ProxyRouting::saveProxyMode(ProxyMode mode) {
    AppSettingsStore& store = *env_.services().appSettings;
    AppSettings settings = store.load();
    settings.proxyMode = mode;
    store.save(settings);
}

QCoro::Task<void> ProxyRouting::refreshSubscriptionTrafficInfo() {
    const auto self = env_.guard(this);
    using List = QList<api::ProviderSubscriptionInfo>;
    if (!env_.configuration().selectedConfigName) {
        state_.set(&ProxyState::subscriptionTrafficInfoList, List());
        co_return;
    }
    const profiles::ProfileSource source =
        env_.configuration().sourceOf(*env_.configuration().selectedConfigName);
    if (const std::optional<QUuid>& id = source.subscriptionId()) {
        if (const profiles::SubscriptionInfo* info = env_.services().subscriptionStore->find(*id);
            info && info->trafficInfo) {
            state_.set(&ProxyState::subscriptionTrafficInfoList, List{*info->trafficInfo});
            co_return;
        }
    }
    const std::shared_ptr<api::ClashAPIClient> client = env_.readClient();
    if (!client) {
        state_.set(&ProxyState::subscriptionTrafficInfoList, List());
        co_return;
    }
    if (profiles_.declaresProviders() == false) {
        // The profile the core runs has no proxy providers, so none has figures: a heavy
        // profile's provider reply (every group listed with all its nodes) is not worth asking.
        state_.set(&ProxyState::subscriptionTrafficInfoList, List());
        co_return;
    }
    List providers;
    bool fetched = false;
    try {
        const api::ProxyProvidersResponse reply = co_await client->getProxyProviders();
        providers = api::subscriptionFigures(reply);
        fetched = true;
    } catch (const api::ExchangeHalted&) {
        co_return; // the core is being stopped: what is shown stays for the next connection
    } catch (const std::exception&) {
        // No figures from the core: the list empties below.
    }
    if (!self)
        co_return;
    if (!fetched) {
        state_.set(&ProxyState::subscriptionTrafficInfoList, List());
        co_return;
    }
    if (!profiles_.proxyProviderOrder().isEmpty()) {
        const QHash<QString, int> order = profiles_.proxyProviderOrder();
        std::stable_sort(
            providers.begin(), providers.end(),
            [&order](const api::ProviderSubscriptionInfo& a, const api::ProviderSubscriptionInfo& b) {
                return order.value(a.providerName.value_or(QString()), INT_MAX) <
                       order.value(b.providerName.value_or(QString()), INT_MAX);
            });
    }
    state_.set(&ProxyState::subscriptionTrafficInfoList, providers);
}

} // namespace tarnwick::controller
