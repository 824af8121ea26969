#pragma once
// What the tray shell (status item, menu, bindings) uses of the controller: its published state
// as it is, and its operations. Main thread only.

#include "menubar/api/ControllerRecords.h"
#include "menubar/api/ProxyRepository.h"
#include "menubar/controller/state/PublishedState.h"
#include "menubar/controller/state/RestartValidation.h"
#include "menubar/foundation/AppSettings.h"
#include "menubar/profiles/SubscriptionInfo.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tarnwick::shell {

// What a group's delay-test row needs of the control-API client. The facade hands out one object
// per client and a new one when the controller replaces the client (`GroupDelayClients`), so a
// row built for an old client finds it gone.
class GroupDelayClient {
public:
    virtual ~GroupDelayClient() = default;
    // GET "/group/<name>/delay": the delays in milliseconds by proxy name. Throws on failure.
    virtual QCoro::Task<QMap<QString, qint64>> testGroupDelay(QString groupName, QString testUrl,
                                                              qint64 timeoutMs) = 0;
    // The groups in display order. Throws on failure.
    virtual QCoro::Task<QList<api::ProxyGroup>> getProxyGroups() = 0;
};

// The update checker's state as the menu shows it.
struct UpdateAvailability {
    bool hasNewVersion = false;
    std::optional<QString> latestVersion;

    bool operator==(const UpdateAvailability&) const = default;
};

class ControllerFacade : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ControllerFacade() override = default;

    // What the status item and the menu show; a view follows the fields it shows with
    // `PublishedState::onChange`.
    virtual const controller::PublishedState& state() const = 0;

    // Plain state, read when the menu is built.
    virtual QList<profiles::SubscriptionInfo> subscriptions() const = 0;
    virtual UpdateAvailability updateAvailability() const = 0;
    // The current client's delay-test interface; null without a client.
    virtual std::shared_ptr<GroupDelayClient> groupDelayClient() const = 0;

    // Core. None of these throws; failures are logged by the controller.
    // The user's start: it brings back what the last stop kept and ends a wait for the network.
    virtual QCoro::Task<void> startKernel() = 0;
    // The user's stop: what is on is kept for the next start, then the system proxy and the
    // enhanced mode go off.
    virtual QCoro::Task<void> stopKernel() = 0;
    virtual QCoro::Task<void> restartKernel(controller::RestartValidation validation) = 0;

    // System proxy, enhanced mode, mode and groups.
    virtual void setSystemProxy(bool on) = 0;
    virtual bool setEnhancedMode(bool on) = 0;
    virtual void setProxyMode(ProxyMode mode) = 0;
    virtual QCoro::Task<void> syncProxyModeFromCore() = 0;
    virtual QCoro::Task<void> loadProxyGroups(api::GroupsRead read) = 0;
    virtual void selectProxyNode(QString groupName, QString nodeName) = 0;

    // Profiles and subscriptions.
    virtual QList<profiles::ConfigItem> availableConfigs() const = 0;
    virtual void switchConfig(QString fileName) = 0;
    virtual QCoro::Task<bool> importConfig(QString sourcePath, std::optional<QString> targetFileName) = 0;
    // Throws the subscription's error.
    virtual QCoro::Task<void> updateSubscription(QUuid id) = 0;
    virtual QCoro::Task<void> reloadCoreConfig() = 0;
};

} // namespace tarnwick::shell
