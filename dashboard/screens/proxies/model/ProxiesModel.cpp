/*
 * Runs the proxies page's calls to the core and keeps the replies in the model's lists. The public
 * loads and actions wrap this in a QPointer and start a static coroutine, whose frame holds the
 * client and the arguments, so a request under way stays valid when the model is deleted. After
 * each wait the coroutine checks that pointer before it touches the model. Loads report through
 * loadFinished, busy marks and selections through changed, failed actions through actionFailed. A
 * delay test or a successful provider update ends in a fresh load, while a node selection edits
 * the shown group in place.
 */
#include "dashboard/screens/proxies/model/ProxiesModel.h"

#include "common/async/DetachedTask.h"
#include "common/coreapi/ClashAPIClient.h"
#include "common/coreapi/StripQuotes.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/ReplyReading.h"
#include "dashboard/shell/state/CoreClient.h"
#include "dashboard/shell/state/TrayMirror.h"

#include <exception>

namespace tarnwick::dashboard::proxies {

namespace {

// The page lists only the subscriptions.
QCoro::Task<QList<ProxyProviderInfo>> httpProvidersOf(std::shared_ptr<api::ClashAPIClient> client) {
    // The client came in by value, so this coroutine's frame keeps it alive until the reply is
    // read.
    const ProxyProvidersResponse reply = co_await client->getProxyProviders();
    co_return httpProviders(reply);
}

} // namespace

const QString ProxiesModel::kDelayTestURL = QStringLiteral("http://www.gstatic.com/generate_204");
const QString ProxiesModel::kLocalTestGroup = QStringLiteral("GLOBAL");

ProxiesModel::ProxiesModel(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

std::shared_ptr<api::ClashAPIClient> ProxiesModel::client() const {
    // Calling an unset std::function throws, so a missing source counts as having no client.
    return services_.client ? services_.client() : nullptr;
}

QCoro::Task<void> ProxiesModel::loadGroups() {
    return loadGroupsTask(QPointer<ProxiesModel>(this));
}

void ProxiesModel::followTraySelections(const TrayMirror& mirror) {
    // With this as the context object, Qt drops the connection when the model is destroyed.
    connect(&mirror, &TrayMirror::proxySelectionChanged, this, [this] {
        if (proxyGroups_.isEmpty())
            return;
        // Runs on by itself; it writes only while the model lives.
        async::runDetached(loadGroups(), QStringLiteral("Dashboard"), QStringLiteral("Proxy groups load"));
    });
}

QCoro::Task<void> ProxiesModel::loadProviders() {
    return loadProvidersTask(QPointer<ProxiesModel>(this));
}

QCoro::Task<void> ProxiesModel::testGroupDelay(ProxyGroup group) {
    return testGroupTask(QPointer<ProxiesModel>(this), std::move(group));
}

QCoro::Task<void> ProxiesModel::selectNode(ProxyGroup group, QString nodeName) {
    return selectNodeTask(QPointer<ProxiesModel>(this), std::move(group), std::move(nodeName));
}

QCoro::Task<void> ProxiesModel::testLocalProxies() {
    return testLocalTask(QPointer<ProxiesModel>(this));
}

QCoro::Task<void> ProxiesModel::updateProvider(ProxyProviderInfo provider) {
    return updateProviderTask(QPointer<ProxiesModel>(this), std::move(provider));
}

void ProxiesModel::setProxyGroups(QList<ProxyGroup> groups) {
    proxyGroups_ = std::move(groups);
    Q_EMIT changed();
}

void ProxiesModel::setSubscriptionLists(QList<ProxyProviderInfo> providers, QList<ProxyNode> local) {
    proxyProviders_ = std::move(providers);
    localProxies_ = std::move(local);
    Q_EMIT changed();
}

// Without a client it returns with no signal at all. A load that did start ends in loadFinished,
// not changed, so a listener has to redraw on both.
QCoro::Task<void> ProxiesModel::loadGroupsTask(QPointer<ProxiesModel> self) {
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    if (!client)
        co_return;
    auto loading = awaitLoad(client->getProxyGroups());
    LoadOutcome<QList<ProxyGroup>> groups = co_await std::move(loading);
    if (!self)
        co_return;
    // On a failure the groups stay.
    if (groups.value) {
        // Moving the list out leaves the optional engaged, so the test of groups.value at the end
        // still tells success from failure.
        self->proxyGroups_ = std::move(*groups.value);
        if (self->services_.groupIcons) {
            QList<GroupIconSource> sources;
            // Reads the member list, since the reply's own list was moved from. The icon sources
            // go out before loadFinished, so they are known by the time a listener redraws.
            for (const ProxyGroup& group : self->proxyGroups_)
                sources.append({group.name, group.icon});
            self->services_.groupIcons(sources);
        }
    }
    Q_EMIT self->loadFinished(groups.value ? std::nullopt : std::optional<QString>(groups.failure));
}

QCoro::Task<void> ProxiesModel::loadProvidersTask(QPointer<ProxiesModel> self) {
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    if (!client)
        co_return;
    // QCoro tasks start as soon as they are created, so both requests are under way before the
    // first wait. The local client pointer keeps the client alive for the second one, which gets
    // only a reference.
    auto providersLoad = awaitLoad(httpProvidersOf(client));
    QCoro::Task<QList<ProxyNode>> localLoad = getLocalProxies(*client);
    LoadOutcome<QList<ProxyProviderInfo>> providers = co_await std::move(providersLoad);
    std::optional<QList<ProxyNode>> local;
    // The second load always ends before this one does; a failed provider load drops it.
    try {
        local = co_await std::move(localLoad);
    } catch (const std::exception&) {
        // Logged by the client; the local card keeps its nodes and the next load reads them.
    }
    if (!self)
        co_return;
    // On a failure the lists stay.
    if (providers.value) {
        self->proxyProviders_ = std::move(*providers.value);
        // A failed local load alone does not fail the whole: the providers are replaced, the local
        // nodes stay, and loadFinished carries no text.
        if (local)
            self->localProxies_ = std::move(*local);
    }
    Q_EMIT self->loadFinished(providers.value ? std::nullopt : std::optional<QString>(providers.failure));
}

// The order is mark, test, unmark, reload. The group is a copy, so a reload that replaces the
// model's list during the test does not affect it.
QCoro::Task<void> ProxiesModel::testGroupTask(QPointer<ProxiesModel> self, ProxyGroup group) {
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    if (!client)
        co_return;
    self->testingGroupId_ = group.id;
    Q_EMIT self->changed();
    try {
        auto testing = client->testGroupDelay(group.name, kDelayTestURL, kDelayTestTimeoutMs);
        co_await std::move(testing);
    } catch (const std::exception& error) {
        // The reload below shows what the core measured, if anything.
        if (self)
            Q_EMIT self->actionFailed(ActionFailure::of(kTestDelayAction, group.name, error));
    }
    // Checked after the catch block as well, because a slot on actionFailed may have deleted the
    // model.
    if (!self)
        co_return;
    // Cleared before the reload, so the busy mark covers the test only, and a failed test clears
    // it too.
    self->testingGroupId_.reset();
    Q_EMIT self->changed();
    auto reloading = loadGroupsTask(self);
    co_await std::move(reloading);
}

// Marks the node as being selected, sends the choice, closes connections if the setting asks for
// it, and only then shows the node as current. The mark stays on through the closing step.
QCoro::Task<void> ProxiesModel::selectNodeTask(QPointer<ProxiesModel> self, ProxyGroup group, QString node) {
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    // An automatic group picks its own node, so the call ends here without a request, a mark or a
    // signal.
    if (!client || group.isAutoSelect())
        co_return;
    self->selectingNode_ = node;
    Q_EMIT self->changed();
    try {
        auto selecting = client->selectProxy(group.name, node);
        co_await std::move(selecting);
    } catch (const std::exception& error) {
        // Nothing changed before the request, so the group still shows the node the core uses.
        if (self) {
            self->selectingNode_.reset();
            Q_EMIT self->changed();
            Q_EMIT self->actionFailed(
                ActionFailure::of(kSelectNodeAction, QStringLiteral("%1 → %2").arg(group.name, node), error));
        }
        co_return;
    }
    if (!self)
        co_return;
    // Asked only after the core accepted the node: a failed selection has returned above and
    // closes nothing.
    if (self->services_.closeConnectionsOnSwitch && self->services_.closeConnectionsOnSwitch()) {
        try {
            auto closing = client->closeAllConnections();
            co_await std::move(closing);
        } catch (const std::exception& error) {
            // The selection stands, and old connections end on their own.
            if (self)
                Q_EMIT self->actionFailed(ActionFailure::of(kCloseConnectionsAction, QString(), error));
        }
        if (!self)
            co_return;
    }
    // The new node is in place and the mark is gone before changed goes out, so one redraw shows
    // both.
    self->showSelection(group, node);
    self->selectingNode_.reset();
    Q_EMIT self->changed();
}

// Rebuilds the shown group with the chosen node instead of asking the core again. It starts from
// the group now in the list, not from the caller's copy, so delays loaded in the meantime survive.
// If no group has that id any more, nothing changes.
void ProxiesModel::showSelection(const ProxyGroup& group, const QString& node) {
    for (ProxyGroup& shown : proxyGroups_) {
        if (shown.id != group.id)
            continue;
        ProxyGroup updated;
        updated.id = shown.id;
        updated.type = shown.type;
        updated.hidden = shown.hidden;
        updated.icon = shown.icon;
        updated.nodeDelays = shown.nodeDelays;
        updated.nodeTypes = shown.nodeTypes;
        // The name, the members and the current node all go through stripQuotes, so now is spelled
        // like its entry in all.
        updated.name = api::stripQuotes(shown.name);
        for (const QString& member : shown.all)
            updated.all.append(api::stripQuotes(member));
        updated.now = api::stripQuotes(node);
        shown = std::move(updated);
        return;
    }
}

QCoro::Task<void> ProxiesModel::testLocalTask(QPointer<ProxiesModel> self) {
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    if (!client)
        co_return;
    // One flag for the whole local card, cleared after a failed test too and before the reload
    // starts.
    self->isTestingLocalProxies_ = true;
    Q_EMIT self->changed();
    // The core answers a health check of "default" at once without testing (it has no test
    // address), so the members are measured through GLOBAL, which lists every proxy.
    try {
        auto testing = client->testGroupDelay(kLocalTestGroup, kDelayTestURL, kDelayTestTimeoutMs);
        co_await std::move(testing);
    } catch (const std::exception& error) {
        // The reload below shows what the core measured, if anything.
        if (self)
            Q_EMIT self->actionFailed(ActionFailure::of(kTestDelayAction, kLocalTestGroup, error));
    }
    if (!self)
        co_return;
    self->isTestingLocalProxies_ = false;
    Q_EMIT self->changed();
    auto reloading = loadProvidersTask(self);
    co_await std::move(reloading);
}

// Requests the update, then reloads the lists. A failure skips the reload and clears the mark at
// once.
QCoro::Task<void> ProxiesModel::updateProviderTask(QPointer<ProxiesModel> self, ProxyProviderInfo provider) {
    std::shared_ptr<api::ClashAPIClient> client = clientOf(self);
    if (!client)
        co_return;
    // A set, not a single name, so several providers can be marked as updating at the same time.
    self->updatingProviders_.insert(provider.name);
    Q_EMIT self->changed();
    try {
        auto updating = updateProxyProvider(*client, provider.name);
        co_await std::move(updating);
    } catch (const std::exception& error) {
        // The card's update time stays as it was.
        if (self) {
            self->updatingProviders_.remove(provider.name);
            Q_EMIT self->changed();
            Q_EMIT self->actionFailed(ActionFailure::of(kUpdateProviderAction, provider.name, error));
        }
        co_return;
    }
    if (!self)
        co_return;
    auto reloading = loadProvidersTask(self);
    co_await std::move(reloading);
    if (!self)
        co_return;
    // Removed only after the reload, so the card stays busy until the new lists are in. A failed
    // reload ends normally and so clears the mark as well.
    self->updatingProviders_.remove(provider.name);
    Q_EMIT self->changed();
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProxiesModel.cpp"
