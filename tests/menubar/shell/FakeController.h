/*
 * Stands in for the shell's controller and its delay client, so that menu code can run without a
 * core. The test's setters and the overrides that switch a setting write through the same claimed
 * writers into one published state, which the code under test reads through state(). Operations
 * add a line of text to `calls`; the delay client keeps a separate list of its own. Failures are
 * arranged beforehand in fields and come out as exceptions. The coroutines run to their end within
 * the call, except a delay test held by a Gate.
 */
#pragma once
// A controller for the shell's tests: a real published state the test writes through its writers
// (or the setters below), operations recorded in `calls`.

#include "common/error/Error.h"
#include "menubar/shell/ControllerFacade.h"

#include <QCoro/QCoroSignal>
#include <QStringList>

#include <functional>
#include <utility>

namespace tarnwick::test {

// Holds a delay test until it is opened, so a test can look at the row meanwhile.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Emitted by the test. It wakes a delay test that is already waiting; an emission before the
    // wait begins is lost, and the delay test then waits for the next one.
    void opened();
};

// Answers from its fields, whatever group is named. Each call is recorded before the gate and the
// failure flags are looked at, so a held or failing call still shows in `calls`.
class FakeGroupDelayClient : public shell::GroupDelayClient {
public:
    // Not owned, and it must outlive a delay test waiting on it. Null means the delay test is not
    // held; getProxyGroups does not look at it.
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
        // Read after the wait, as `delays` is, so a test can settle the outcome while the delay
        // test is held. The exception reaches the caller where it awaits the task, not at the
        // call.
        if (failTest)
            throw std::runtime_error("core unreachable");
        co_return delays;
    }
    QCoro::Task<QList<api::ProxyGroup>> getProxyGroups() override {
        calls.append(QStringLiteral("getProxyGroups"));
        // Separate from failTest, so a delay test can succeed and the read of the groups after it
        // fail.
        if (failGroups)
            throw std::runtime_error("groups unreachable");
        co_return groups;
    }
};

class FakeController : public shell::ControllerFacade {
    Q_OBJECT
public:
    // A real published state: writes announce their changes as the controller's do.
    controller::PublishedState published;
    // The writers are claimed from `published`, which must stay declared above them because
    // members are initialised in declaration order.
    controller::StateWriter<controller::CoreRunState> core{published.claim<controller::CoreRunState>()};
    controller::StateWriter<controller::LiveFigures> live{published.claim<controller::LiveFigures>()};
    controller::StateWriter<controller::ProxyState> proxies{published.claim<controller::ProxyState>()};
    controller::StateWriter<controller::SystemProxyState> systemProxy{
        published.claim<controller::SystemProxyState>()};
    controller::StateWriter<controller::EnhancedModeState> enhancedMode{
        published.claim<controller::EnhancedModeState>()};
    controller::StateWriter<controller::ProfileState> profile{published.claim<controller::ProfileState>()};

    QList<profiles::SubscriptionInfo> subscriptionList;
    shell::UpdateAvailability update;
    // Handed out as a shared pointer, so code that took it keeps it alive when a test replaces
    // this field.
    std::shared_ptr<FakeGroupDelayClient> client = std::make_shared<FakeGroupDelayClient>();
    QList<profiles::ConfigItem> configs;
    // updateSubscription throws for the ids in this set and succeeds for the others.
    QSet<QUuid> failingSubscriptions;
    std::optional<QString> importFailure; // importConfig throws with this text
    QStringList calls;

    // Starts out connected; a test of another state has to call setStatus itself.
    FakeController() { setStatus(api::ConnectionStatus::connected()); }

    // Published changes, as the controller makes them.
    // The selection whose file is gone (selected with it); none: nothing missing.
    void setMissingProfile(std::optional<QString> name) {
        // The selection is published first, so whoever reacts to the missing name already finds it
        // selected. `name` is copied here and moved from only afterwards. Without a name the
        // selection stays as it was.
        if (name)
            selectProfile(name);
        profile.set(&controller::ProfileState::missingAtLaunch, std::move(name));
    }
    void selectProfile(std::optional<QString> name) {
        // The writer replaces a whole field, so the configuration is copied and one part changed;
        // the rest keeps its values.
        profiles::ClashConfiguration configuration = profile->configuration;
        configuration.selectedConfigName = std::move(name);
        profile.set(&controller::ProfileState::configuration, configuration);
    }
    void setStatus(api::ConnectionStatus s) { core.set(&controller::CoreRunState::connectionStatus, s); }
    void setTraffic(qint64 up, qint64 down) {
        live.set(&controller::LiveFigures::traffic, api::TrafficInfo{up, down, std::nullopt, std::nullopt});
    }
    void setMode(ProxyMode m) { proxies.set(&controller::ProxyState::proxyMode, m); }
    void setGroups(QList<api::ProxyGroup> g) { proxies.set(&controller::ProxyState::proxyGroups, g); }
    void addGroup(api::ProxyGroup g) {
        // Works on a copy, because the published list may change only through the writer, which
        // announces it.
        QList<api::ProxyGroup> all = groups();
        all.append(std::move(g));
        setGroups(all);
    }
    const QList<api::ProxyGroup>& groups() const { return proxies->proxyGroups; }
    void setTrafficList(QList<api::ProviderSubscriptionInfo> list) {
        proxies.set(&controller::ProxyState::subscriptionTrafficInfoList, list);
    }
    void publishSystemProxy(bool on) {
        systemProxy.set(&controller::SystemProxyState::systemProxyEnabled, on);
    }
    void publishEnhancedMode(bool on) {
        enhancedMode.set(&controller::EnhancedModeState::enhancedModeEnabled, on);
    }

    const controller::PublishedState& state() const override { return published; }
    QList<profiles::SubscriptionInfo> subscriptions() const override { return subscriptionList; }
    shell::UpdateAvailability updateAvailability() const override { return update; }
    std::shared_ptr<shell::GroupDelayClient> groupDelayClient() const override { return client; }

    // The kernel operations are only recorded: the connection status stays as it is until the test
    // calls setStatus.
    QCoro::Task<void> startKernel() override {
        calls.append("startKernel");
        co_return;
    }
    QCoro::Task<void> stopKernel() override {
        calls.append("stopKernel");
        co_return;
    }
    QCoro::Task<void> restartKernel(controller::RestartValidation validation) override {
        calls.append(validation == controller::RestartValidation::skip
                         ? QStringLiteral("restartKernel(skip)")
                         : QStringLiteral("restartKernel(validate)"));
        co_return;
    }
    void setSystemProxy(bool on) override {
        // The bool is written as a number, so switching on is recorded as "setSystemProxy 1". The
        // new state is published at once, before the call returns.
        calls.append(QStringLiteral("setSystemProxy %1").arg(on));
        publishSystemProxy(on);
    }
    bool setEnhancedMode(bool on) override {
        calls.append(QStringLiteral("setEnhancedMode %1").arg(on));
        publishEnhancedMode(on);
        return true;
    }
    void setProxyMode(ProxyMode m) override {
        calls.append("setProxyMode " + proxyModeRawValue(m));
        setMode(m);
    }
    QCoro::Task<void> syncProxyModeFromCore() override {
        calls.append("syncProxyModeFromCore");
        co_return;
    }
    QCoro::Task<void> loadProxyGroups(api::GroupsRead read) override {
        // Ends in 1 when the cache is allowed and in 0 otherwise.
        calls.append(QStringLiteral("loadProxyGroups %1").arg(read == api::GroupsRead::cacheAllowed));
        co_return;
    }
    // Leaves the group's current node as it was; a test that needs the new one shown publishes it
    // with setGroups.
    void selectProxyNode(QString group, QString node) override {
        calls.append("selectProxyNode " + group + " " + node);
    }
    QList<profiles::ConfigItem> availableConfigs() const override { return configs; }
    void switchConfig(QString fileName) override { calls.append("switchConfig " + fileName); }
    QCoro::Task<bool> importConfig(QString path, std::optional<QString> target) override {
        // Recorded before the failure is thrown. The target is added only when given:
        // "importConfig a.yaml" or "importConfig a.yaml home.yaml".
        calls.append("importConfig " + path + (target ? " " + *target : QString()));
        if (importFailure)
            throw Error(ErrorCategory::Io, importFailure->toStdString());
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
};

// A group with members and optional delays, as the menu tests need them.
inline api::ProxyGroup makeGroup(const QString& name, QStringList members,
                                 std::optional<QString> now = std::nullopt,
                                 std::optional<QHash<QString, qint64>> delays = std::nullopt) {
    api::ProxyGroup group;
    // The name doubles as the id, so two groups made with the same name share it. `now` is not
    // checked against the members.
    group.id = name;
    group.name = name;
    group.type = QStringLiteral("Selector");
    group.all = std::move(members);
    group.now = std::move(now);
    group.nodeDelays = std::move(delays);
    return group;
}

} // namespace tarnwick::test
