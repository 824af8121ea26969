#pragma once
// Where the core sends traffic: its proxy groups in the profile's order, the node chosen in each
// (shown at once, sent to the core), delay tests when too few nodes have one, the proxy list, and
// the routing mode (rule, global, direct) kept in step between the menu, the saved settings and
// the core. Main thread only.

#include "menubar/api/ProxyRepository.h"
#include "menubar/controller/ControllerEnvironment.h"
#include "menubar/controller/operations/CoreProxyMode.h"
#include "menubar/controller/operations/SubscriptionFigures.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick::controller {

class ProfileSync;

class ProxyRouting : public SubscriptionFigures, public CoreProxyMode {
public:
    // Public "generate_204" address for the delay test of the first group.
    static inline const QString kDelayTestURL = QStringLiteral("http://www.gstatic.com/generate_204");

    ProxyRouting(ControllerEnvironment& env, const ProfileSync& profiles)
        : env_(env)
        , profiles_(profiles) {}
    ProxyRouting(const ProxyRouting&) = delete;
    ProxyRouting& operator=(const ProxyRouting&) = delete;

    QCoro::Task<void> loadProxyGroups(api::GroupsRead read);
    // Shows the choice at once; the request runs on in a task.
    void selectProxyNode(QString groupName, QString nodeName);
    QCoro::Task<void> refreshNodeDelaysIfNeeded();
    QCoro::Task<void> refreshProxies();
    // The groups, then the proxy list made from the same "/proxies" read; the list is read on
    // its own only when the groups came without one (from the cache, or a failed load).
    QCoro::Task<void> loadGroupsAndProxies(api::GroupsRead read);
    // No groups and no proxies: the core that had them ended.
    void clearProxies();
    // The groups read from the profile before the core answers. A group shown already keeps what
    // the core gave it where the profile does not say (members read without the core), and its
    // node while that is still a member: the core keeps its selections across a reload, and a
    // reload that loads no groups afterwards must not leave the menu without them.
    void showPreloadedGroups(const QList<api::ProxyGroup>& groups);
    // The providers' subscription figures of the selected profile: its subscription's, else the
    // core's providers' in the profile's order.
    QCoro::Task<void> refreshSubscriptionTrafficInfo() override;

    // Publishes the mode only: the saved one at start, the core's at a connection.
    void showProxyMode(ProxyMode mode);

    // Publishes and saves at once; the core is told in a task.
    void setProxyMode(ProxyMode mode);
    QCoro::Task<void> applyProxyModeToCore(ProxyMode mode);
    // Shows the core's mode (not saved); an answer that comes after a mode was set here is
    // dropped.
    QCoro::Task<void> syncProxyModeFromCore();
    // Takes the core's mode as the one mode: shown, saved and told (the menu, the dashboard), as
    // when the dashboard set it or a reload put the profile's back; an answer that comes after a
    // mode was set here is dropped.
    QCoro::Task<void> keepProxyModeFromCore() override;
    // The same with the mode the core answered already (a connection reads it).
    void adoptProxyModeOfCore(ProxyMode mode);
    // The dashboard set the core to `mode`: shown at once and saved, not sent to the core again.
    void keepProxyModeSetByDashboard(ProxyMode mode);

private:
    QCoro::Task<void> sendProxySelection(QString groupName, QString nodeName);
    // The core's mode from "/configs"; none when it does not answer one, or a mode was set here
    // meanwhile.
    QCoro::Task<std::optional<ProxyMode>> readCoreProxyMode();
    // Shown, and told to the menu and the dashboard.
    void publishProxyModeOfCore(ProxyMode mode);
    void saveProxyMode(ProxyMode mode);

    ControllerEnvironment& env_;
    const ProfileSync& profiles_;
    StateWriter<ProxyState> state_{env_.state.claim<ProxyState>()};
    // Counts the modes set here or by the dashboard: a core answer asked for before the last one
    // may name the mode the core ran before it.
    quint64 proxyModeSets_ = 0;
};

} // namespace tarnwick::controller
