#pragma once
// A controller for the shell's tests: published state in plain fields (setters emit the change
// signals), operations recorded in `calls`.

#include "menubar/shell/ControllerFacade.h"

#include <QCoro/QCoroSignal>
#include <QStringList>

#include <functional>

namespace tarnwick::test {

// Holds a delay test until it is opened, so a test can look at the row meanwhile.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

class FakeGroupDelayClient : public shell::GroupDelayClient {
public:
    Gate* gate = nullptr;
    QMap<QString, qint64> delays;
    QList<api::ProxyGroup> groups;
    bool failTest = false;
    bool failGroups = false;
    QStringList calls;

    QCoro::Task<QMap<QString, qint64>> testGroupDelay(QString groupName, QString testUrl,
                                                      qint64 timeoutMs) override {
        calls.append(QStringLiteral("testGroupDelay %1 %2 %3").arg(groupName, testUrl).arg(timeoutMs));
        if (gate)
            co_await qCoro(gate, &Gate::opened);
        if (failTest)
            throw std::runtime_error("core unreachable");
        co_return delays;
    }
    QCoro::Task<QList<api::ProxyGroup>> getProxyGroups() override {
        calls.append(QStringLiteral("getProxyGroups"));
        if (failGroups)
            throw std::runtime_error("groups unreachable");
        co_return groups;
    }
};

class FakeController : public shell::ControllerFacade {
    Q_OBJECT
public:
    api::ConnectionStatus status = api::ConnectionStatus::connected();
    std::optional<api::TrafficInfo> trafficSample;
    bool systemProxy = false;
    bool enhanced = false;
    ProxyMode mode = ProxyMode::rule;
    profiles::ClashConfiguration config;
    QList<api::ProxyGroup> groups;
    QList<api::ProviderSubscriptionInfo> trafficList;
    shell::ResourceFigures figures;
    QList<profiles::SubscriptionInfo> subscriptionList;
    shell::UpdateAvailability update;
    std::shared_ptr<FakeGroupDelayClient> client = std::make_shared<FakeGroupDelayClient>();
    QList<profiles::ConfigItem> configs;
    bool systemProxyBeforeStop = false;
    bool enhancedBeforeStop = false;
    QSet<QUuid> failingSubscriptions;
    QStringList calls;
    std::optional<QString> missing;

    // Published changes, as the controller makes them.
    void setMissingProfile(std::optional<QString> name) {
        missing = std::move(name);
        Q_EMIT missingProfileChanged();
    }
    void setStatus(api::ConnectionStatus s) {
        status = std::move(s);
        Q_EMIT connectionStatusChanged();
    }
    void setTraffic(qint64 up, qint64 down) {
        trafficSample = api::TrafficInfo{up, down, std::nullopt, std::nullopt};
        Q_EMIT trafficChanged();
    }
    void setMode(ProxyMode m) {
        mode = m;
        Q_EMIT proxyModeChanged();
    }
    void setGroups(QList<api::ProxyGroup> g) {
        groups = std::move(g);
        Q_EMIT proxyGroupsChanged();
    }
    void publishSystemProxy(bool on) {
        systemProxy = on;
        Q_EMIT systemProxyEnabledChanged();
    }

    api::ConnectionStatus connectionStatus() const override { return status; }
    std::optional<api::TrafficInfo> traffic() const override { return trafficSample; }
    bool systemProxyEnabled() const override { return systemProxy; }
    bool enhancedModeEnabled() const override { return enhanced; }
    ProxyMode proxyMode() const override { return mode; }
    profiles::ClashConfiguration configuration() const override { return config; }
    QList<api::ProxyGroup> proxyGroups() const override { return groups; }
    QList<api::ProviderSubscriptionInfo> subscriptionTrafficInfoList() const override { return trafficList; }
    shell::ResourceFigures resourceFigures() const override { return figures; }
    std::optional<QString> missingProfile() const override { return missing; }
    QList<profiles::SubscriptionInfo> subscriptions() const override { return subscriptionList; }
    shell::UpdateAvailability updateAvailability() const override { return update; }
    std::shared_ptr<shell::GroupDelayClient> groupDelayClient() const override { return client; }
    bool enhancedModeManaged() const override { return false; }
    bool systemProxyStateBeforeManualStop() const override { return systemProxyBeforeStop; }
    void setSystemProxyStateBeforeManualStop(bool on) override { systemProxyBeforeStop = on; }
    bool enhancedModeStateBeforeManualStop() const override { return enhancedBeforeStop; }
    void setEnhancedModeStateBeforeManualStop(bool on) override { enhancedBeforeStop = on; }

    QCoro::Task<void> startKernel() override {
        calls.append("startKernel");
        co_return;
    }
    QCoro::Task<void> stopKernel() override {
        calls.append("stopKernel");
        co_return;
    }
    QCoro::Task<void> restartKernel(bool announceStop) override {
        calls.append(QStringLiteral("restartKernel %1").arg(announceStop));
        co_return;
    }
    void setSystemProxy(bool on) override {
        calls.append(QStringLiteral("setSystemProxy %1").arg(on));
        systemProxy = on;
    }
    void applyEnhancedModeSetting(bool on) override {
        calls.append(QStringLiteral("applyEnhancedModeSetting %1").arg(on));
        enhanced = on;
    }
    bool setEnhancedMode(bool on) override {
        calls.append(QStringLiteral("setEnhancedMode %1").arg(on));
        enhanced = on;
        return true;
    }
    void setProxyMode(ProxyMode m) override {
        calls.append("setProxyMode " + proxyModeRawValue(m));
        mode = m;
    }
    QCoro::Task<void> syncProxyModeFromCore() override {
        calls.append("syncProxyModeFromCore");
        co_return;
    }
    QCoro::Task<void> loadProxyGroups(bool force) override {
        calls.append(QStringLiteral("loadProxyGroups %1").arg(force));
        co_return;
    }
    void selectProxyNode(QString group, QString node) override {
        calls.append("selectProxyNode " + group + " " + node);
    }
    QList<profiles::ConfigItem> availableConfigs() const override { return configs; }
    void switchConfig(QString fileName) override { calls.append("switchConfig " + fileName); }
    QCoro::Task<bool> importConfig(QString path, std::optional<QString> target) override {
        calls.append("importConfig " + path + (target ? " " + *target : QString()));
        co_return true;
    }
    QCoro::Task<void> updateSubscription(QUuid id) override {
        calls.append("updateSubscription " + id.toString(QUuid::WithoutBraces));
        if (failingSubscriptions.contains(id))
            throw std::runtime_error("download failed");
        co_return;
    }
    QCoro::Task<void> reloadCoreConfig() override {
        calls.append("reloadCoreConfig");
        co_return;
    }
    void injectDefaultConfigIfNeeded() override { calls.append("injectDefaultConfigIfNeeded"); }
    QCoro::Task<bool> syncSelectedProfile(bool force) override {
        calls.append(QStringLiteral("syncSelectedProfile %1").arg(force));
        co_return true;
    }
    QCoro::Task<void> restoreSystemProxyFromSettings() override { co_return; }
    QCoro::Task<void> restoreOrphanDNS(QString) override { co_return; }
    QCoro::Task<void> restoreSystemNetworkSettings() override { co_return; }
};

// A group with members and optional delays, as the menu tests need them.
inline api::ProxyGroup makeGroup(const QString& name, QStringList members,
                                 std::optional<QString> now = std::nullopt,
                                 std::optional<QHash<QString, qint64>> delays = std::nullopt) {
    api::ProxyGroup group;
    group.id = name;
    group.name = name;
    group.type = QStringLiteral("Selector");
    group.all = std::move(members);
    group.now = std::move(now);
    group.nodeDelays = std::move(delays);
    return group;
}

} // namespace tarnwick::test
