#pragma once
// The proxies page's lists and busy marks, and every call the page makes to the core: the
// groups, or the profile's own proxies with the HTTP providers; a node's selection; a group's
// or the local proxies' delay test; a provider's update. No widgets: the page draws it on
// `changed`. A failed load keeps the lists it has; tasks that outlive the model write nothing.

#include "dashboard/api/PageRecords.h"
#include "dashboard/screens/proxies/model/ModelParts.h"
#include "dashboard/shell/state/ActionNotices.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::dashboard {
struct GroupIconSource;
class TrayMirror;
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::proxies {

class ProxiesModel : public QObject {
    Q_OBJECT
public:
    static const QString kDelayTestURL;
    static constexpr int kDelayTestTimeoutMs = 5000;
    // The group whose members the local test measures: its list holds every proxy.
    static const QString kLocalTestGroup;

    struct Services {
        // None while the app has no core.
        ApiClientSource client;
        // Whether a node switch also closes every connection.
        std::function<bool()> closeConnectionsOnSwitch;
        // Told the groups' icon addresses after each load of them; may be empty.
        std::function<void(const QList<GroupIconSource>&)> groupIcons;
    };

    explicit ProxiesModel(Services services, QObject* parent = nullptr);

    QCoro::Task<void> loadGroups();
    // Loads the groups again whenever the tray app's menu chose a node, once groups are shown.
    void followTraySelections(const TrayMirror& mirror);
    QCoro::Task<void> loadProviders();
    // Nothing for an automatic group; else PUT the node, close the connections when asked, and
    // show the node as the group's current one. A failure leaves the group as it was.
    QCoro::Task<void> selectNode(ProxyGroup group, QString nodeName);
    // The delay test of a group, or of every local proxy (through kLocalTestGroup), then a
    // reload that shows what the core measured, also after a failed test.
    QCoro::Task<void> testGroupDelay(ProxyGroup group);
    QCoro::Task<void> testLocalProxies();
    QCoro::Task<void> updateProvider(ProxyProviderInfo provider);

    const QList<ProxyGroup>& proxyGroups() const { return proxyGroups_; }
    const QList<ProxyNode>& localProxies() const { return localProxies_; }
    const QList<ProxyProviderInfo>& proxyProviders() const { return proxyProviders_; }
    bool isTestingLocalProxies() const { return isTestingLocalProxies_; }
    const std::optional<QString>& testingGroupId() const { return testingGroupId_; }
    const std::optional<QString>& selectingNode() const { return selectingNode_; }
    const QSet<QString>& updatingProviders() const { return updatingProviders_; }

    // Lists as a load would leave them (tests and benchmarks).
    void setProxyGroups(QList<ProxyGroup> groups);
    void setSubscriptionLists(QList<ProxyProviderInfo> providers, QList<ProxyNode> local);

    std::shared_ptr<api::ClashAPIClient> client() const;

Q_SIGNALS:
    // A list or a busy mark changed.
    void changed();
    // After every load: its failure's text (the client has logged it), or none. The lists
    // changed only when it succeeded.
    void loadFinished(std::optional<QString> failure);
    // An action the user started failed.
    void actionFailed(const tarnwick::dashboard::ActionFailure& failure);

private:
    static QCoro::Task<void> loadGroupsTask(QPointer<ProxiesModel> self);
    static QCoro::Task<void> loadProvidersTask(QPointer<ProxiesModel> self);
    static QCoro::Task<void> testGroupTask(QPointer<ProxiesModel> self, ProxyGroup group);
    static QCoro::Task<void> selectNodeTask(QPointer<ProxiesModel> self, ProxyGroup group, QString node);
    static QCoro::Task<void> testLocalTask(QPointer<ProxiesModel> self);
    static QCoro::Task<void> updateProviderTask(QPointer<ProxiesModel> self, ProxyProviderInfo provider);
    void showSelection(const ProxyGroup& group, const QString& node);

    Services services_;
    QList<ProxyGroup> proxyGroups_;
    QList<ProxyNode> localProxies_;
    QList<ProxyProviderInfo> proxyProviders_;
    bool isTestingLocalProxies_ = false;
    std::optional<QString> testingGroupId_;
    std::optional<QString> selectingNode_;
    QSet<QString> updatingProviders_;
};

} // namespace tarnwick::dashboard::proxies
