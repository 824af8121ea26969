// The core's proxy groups in the profile's order, node selection shown at once and sent to the
// core, and delay measurements when too few nodes have one.
#include "common/bus/NotificationBus.h"
#include "common/coreapi/StripQuotes.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/api/ProxyRepository.h"
#include "menubar/controller/AppDependencyContainer.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/services/Logger.h"

#include <QHash>

#include <algorithm>
#include <climits>

namespace tarnwick::controller {

namespace {

const QString kProxy = QStringLiteral("Proxy");
// A share from 0 to 1, compared with >=: 7 delays for 10 group members is enough, 6 for 10 is not.
constexpr double kEnoughDelaysRatio = 0.7;
constexpr qint64 kDelayTestTimeoutMs = 2500;

// `fixed` when set, else `now`, else empty.
QString choiceOf(const api::ProxyGroup& group) {
    // An empty `fixed` counts as no pin, so the group falls back to `now`.
    if (group.fixed && !group.fixed->isEmpty())
        return *group.fixed;
    return group.now.value_or(QString());
}

QHash<QString, QString> choicesByName(const QList<api::ProxyGroup>& groups) {
    QHash<QString, QString> choices;
    for (const api::ProxyGroup& group : groups)
        choices.insert(group.name, choiceOf(group)); // a repeated name keeps the last choice
    return choices;
}

} // namespace

// Fetches the groups, sorts them, compares their choices with those shown, then publishes and
// posts the changes. When not connected or when the fetch throws, the groups shown stay as they
// were.
QCoro::Task<void> ClashController::loadProxyGroups(bool useCache) {
    const QPointer<ClashController> self(this);
    if (!isConnected(connectionStatus_))
        co_return;
    QList<api::ProxyGroup> fetched;
    try {
        // `useCache` only matters on the repository path; the bare client takes no such argument.
        // The local shared pointers keep the object being awaited alive even if the controller
        // goes away meanwhile.
        if (AppDependencyContainer* container = dependencyContainer_.data()) {
            const std::shared_ptr<api::ProxyRepository> repository = container->proxyRepository();
            fetched = co_await repository->getProxyGroups(useCache);
        } else if (const std::shared_ptr<api::ClashAPIClient> client = apiClient_) {
            fetched = co_await client->getProxyGroups();
        } else {
            co_return;
        }
    } catch (const std::exception& error) {
        if (self)
            logError(kProxy, QStringLiteral("Load proxy groups failed: ") + errorTextualForm(error));
        co_return;
    }
    // The controller can be destroyed while the fetch is suspended, so no member may be touched
    // before this check.
    if (!self)
        co_return;
    if (!proxyGroupOrder_.isEmpty()) {
        const QHash<QString, int> order = proxyGroupOrder_;
        // Groups the profile order doesn't know get INT_MAX and go last, and the stable sort keeps
        // them in the core's order. With A at 0 and B at 1, a fetched X, B, A, Y becomes A, B, X,
        // Y.
        std::stable_sort(fetched.begin(), fetched.end(),
                         [&order](const api::ProxyGroup& a, const api::ProxyGroup& b) {
                             return order.value(a.name, INT_MAX) < order.value(b.name, INT_MAX);
                         });
    }
    // Must be taken before the publish below replaces the groups it reads.
    const QHash<QString, QString> oldChoices = choicesByName(proxyGroups_);
    const QHash<QString, QString> newChoices = choicesByName(fetched);
    QList<std::pair<QString, QString>> changes;
    for (auto it = newChoices.cbegin(); it != newChoices.cend(); ++it) {
        const auto old = oldChoices.constFind(it.key());
        // A group not shown before, or one whose choice is now empty, isn't reported, so a first
        // load posts nothing. From A=n1 to A=n2 and B=n3, only A is posted.
        if (old != oldChoices.cend() && *old != it.value() && !it.value().isEmpty())
            changes.append({it.key(), it.value()});
    }
    publish(proxyGroups_, fetched, &ClashController::proxyGroupsChanged);
    // Posted after the publish, so a receiver that reads the groups finds the new ones. The order
    // follows the hash, not the menu.
    for (const auto& [groupName, node] : changes) {
        services_.bus->post(
            notification::proxyGroupSelectionChanged,
            {{notification::key::groupName, groupName}, {notification::key::selectedNode, node}});
    }
}

// Shows the choice before the core has answered; sendProxySelection reloads the groups if the
// request fails. An unknown group changes nothing shown, but the request is still sent.
void ClashController::selectProxyNode(QString groupName, QString nodeName) {
    const auto found =
        std::find_if(proxyGroups_.cbegin(), proxyGroups_.cend(),
                     [&groupName](const api::ProxyGroup& group) { return group.name == groupName; });
    if (found != proxyGroups_.cend()) {
        // Only the current node changes: the delays stay, so the menu keeps its badges and is not
        // rebuilt; a pin gives way to the user's choice.
        api::ProxyGroup chosen = *found;
        // Only the name shown loses its quotes; the notification and the core get `nodeName` as
        // passed.
        chosen.now = api::stripQuotes(nodeName);
        // choiceOf reads `fixed` first, so a pin left here would hide the new node from the next
        // comparison.
        chosen.fixed.reset();
        // Writing to this copy detaches it, so `found` still points into the published list while
        // the index is worked out.
        QList<api::ProxyGroup> groups = proxyGroups_;
        groups[found - proxyGroups_.cbegin()] = chosen;
        publish(proxyGroups_, groups, &ClashController::proxyGroupsChanged);
        services_.bus->post(
            notification::proxyGroupSelectionChanged,
            {{notification::key::groupName, groupName}, {notification::key::selectedNode, nodeName}});
    }
    detach(sendProxySelection(groupName, nodeName));
}

QCoro::Task<void> ClashController::sendProxySelection(QString groupName, QString nodeName) {
    const QPointer<ClashController> self(this);
    // A catch block can't contain co_await, so the exception is kept and the reload runs after it.
    std::exception_ptr failure;
    try {
        if (AppDependencyContainer* container = dependencyContainer_.data()) {
            const std::shared_ptr<api::ClashAPIClient> client = container->apiClient();
            const std::shared_ptr<api::CacheManager> cache = container->cacheManager();
            co_await client->selectProxy(groupName, nodeName);
            // Dropped only once the core has taken the node, so a later cached load can't bring
            // back the previous choice.
            cache->remove(api::ProxyRepository::kProxyGroupsKey);
        } else if (const std::shared_ptr<api::ClashAPIClient> client = apiClient_) {
            co_await client->selectProxy(groupName, nodeName);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logError(kProxy, QStringLiteral("Select proxy node failed: ") + errorTextualForm(failure));
        // The core's own choice replaces the one shown.
        co_await loadProxyGroups(true);
        co_return;
    }
    // Read again after the wait, since the client may have been replaced or cleared meanwhile.
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (services_.advanceSettings->load().closeConnectionsOnSwitch && client) {
        try {
            co_await client->request(QStringLiteral("DELETE"), QStringLiteral("/connections"));
        } catch (const std::exception&) {
            // Connections that stay open keep their old node; nothing to report.
        }
    }
}

QCoro::Task<void> ClashController::refreshNodeDelaysIfNeeded() {
    const QPointer<ClashController> self(this);
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client)
        co_return;
    // Counted per group, so a node listed in two groups counts twice.
    qint64 members = 0;
    qint64 measured = 0;
    for (const api::ProxyGroup& group : proxyGroups_) {
        members += group.all.size();
        measured += group.nodeDelays ? group.nodeDelays->size() : 0;
    }
    // Without members there is no ratio to take, and the measurement goes ahead.
    if (members > 0 && double(measured) / double(members) >= kEnoughDelaysRatio)
        co_return;
    co_await client->healthCheckProvider(QStringLiteral("default"));
    if (!self)
        co_return;
    // Checked after the wait, as the groups may have changed during it. Only the first group in
    // the order shown is tested.
    if (!proxyGroups_.isEmpty()) {
        try {
            co_await client->testGroupDelay(proxyGroups_.first().name, kDelayTestURL, kDelayTestTimeoutMs);
        } catch (const std::exception&) {
            // The load below shows whatever the core measured.
        }
        if (!self)
            co_return;
    }
    // Bypasses the cache, which could still hold the groups without the new delays.
    co_await loadProxyGroups(false);
}

} // namespace tarnwick::controller
