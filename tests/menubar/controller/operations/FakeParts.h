#pragma once
// The controller's parts as the operations' tests script them: the core's run, its alerts, the
// selected profile, the helper's status, the subscription figures and the shell, each a fake of
// the part's own interface, every call recorded in order in one shared list.

#include "menubar/api/TrayOperations.h"
#include "menubar/controller/ShellContract.h"
#include "menubar/controller/operations/CoreAlerts.h"
#include "menubar/controller/operations/CoreProxyMode.h"
#include "menubar/controller/operations/CoreRunControl.h"
#include "menubar/controller/operations/HelperAvailability.h"
#include "menubar/controller/operations/ProfileSelection.h"
#include "menubar/controller/operations/SubscriptionFigures.h"
#include "menubar/controller/state/PublishedState.h"

#include <QStringList>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::test {

// Records: "startKernel", "connectToKernel", "restartKernel(skip)" / "restartKernel(validate)",
// "stopCoreProcess: <reason>", "elevatedLaunchAvailable", "checkPorts", "alert: <message> | <path>",
// "notice: <title> | <message>", "enhanced mode unavailable".
class FakeCore final : public controller::CoreRunControl, public controller::CoreAlerts {
public:
    FakeCore(controller::StateWriter<controller::CoreRunState> state, QStringList& events,
             const controller::PublishedState& published)
        : state_(state)
        , events_(events)
        , published_(published) {}

    // What the last stop kept for the next start, and whether a stop for the network waits.
    controller::RestoreAfterStop kept;
    bool waiting = false;
    std::shared_ptr<api::ClashAPIClient> client;
    bool managerPresent = true;
    bool running = false;
    std::optional<int> runningPort;
    // What elevatedLaunchAvailable finds.
    bool elevatedRoute = true;

    // --- scripted outcomes ---
    bool connectAfterStart = true;
    bool connectAfterRestart = true;
    bool connectAfterConnect = true;
    bool stopFails = false;
    // Runs inside startCore / restartCore, before the outcome is published.
    std::function<void()> duringStart;
    std::function<void(controller::RestartValidation)> duringRestart;

    // Each status published, as a word.
    QList<QString> statusHistory;

    bool hasCoreManager() const override { return managerPresent; }
    bool isCoreRunning() const override { return managerPresent && running; }
    QCoro::Task<void> startCore() override;
    // A launch under way, as the test sets it; `untilLaunchesEnd` resumes once `endLaunch` runs.
    bool launching = false;
    bool isLaunching() const override { return launching; }
    QCoro::Task<void> untilLaunchesEnd() override;
    void endLaunch();
    QCoro::Task<void> connectToCore() override;
    QCoro::Task<void> restartCore(controller::RestartValidation validation) override;
    QCoro::Task<void> stopCoreProcess(QString privilegeReason) override;
    QCoro::Task<bool> elevatedLaunchAvailable() override;
    std::optional<int> runningMixedPort() const override { return runningPort; }
    // The port stays as the test set it.
    void noteConfigurationReloaded() override {}
    QCoro::Task<void> checkPortConflictsAfterReload(qint64 coreLogFrom) override;
    bool portsTakenAtLastCheck() const override { return false; }
    std::shared_ptr<api::ClashAPIClient> apiClient() const override { return client; }
    // "/version" on `client`, the answer applied by the controller's own rule.
    QCoro::Task<void> verifyConnection() override;
    void noteStoppedForNetwork() override;
    bool waitsForNetwork() const override { return waiting; }
    quint64 losses = 0;
    quint64 networkLosses() const override { return losses; }
    controller::RestoreAfterStop takeForRestart() override;
    void noteLogLevel(const QString& level) override;
    QCoro::Task<void> showConfigErrorAlert(QString message, std::optional<QString> path) override;
    QCoro::Task<void> showNoticeAlert(QString title, QString message) override;
    QCoro::Task<void> showEnhancedModeUnavailableAlert() override;

private:
    // The run state as the part writes it.
    void publishStatus(const api::ConnectionStatus& status);
    void publishEnabled(bool enabled);

    controller::StateWriter<controller::CoreRunState> state_;
    QStringList& events_;
    std::vector<std::coroutine_handle<>> launchWaiters_;
    const controller::PublishedState& published_;
};

// Records: "sync(force)" / "sync", "store", "clearModDate", "stage: <name>", "install: <name>",
// "discard: <name>".
class FakeProfiles final : public controller::ProfileSelection {
public:
    FakeProfiles(controller::StateWriter<controller::ProfileState> state, QStringList& events)
        : state_(state)
        , events_(events) {}

    std::optional<QString> pending;
    bool syncResult = true;
    bool inPlace = false; // what selectedProfileInPlace finds
    std::function<void(bool force)> duringSync;
    // Where staged files go and what "work/config.yaml" is (set by the fixture); a staged file
    // holds `stagedText` of the profile's name.
    QString runtimePath;
    std::function<QByteArray(const QString& fileName)> stagedText = [](const QString& fileName) {
        return QByteArray("staged: ") + fileName.toUtf8() + '\n';
    };
    QList<profiles::ClashConfiguration> stored;
    // Why staging fails while `syncResult` is false; none: for no reason it can tell.
    std::optional<QString> stageFailure;

    void storeConfiguration(profiles::ClashConfiguration configuration) override;
    QString profileDisplayName(const QString& fileName) const override;
    QCoro::Task<bool> syncSelectedProfile(bool force) override;
    void clearLastSyncedProfileModDate() override { events_.append(QStringLiteral("clearModDate")); }
    bool selectedProfileInPlace() const override { return inPlace; }
    QCoro::Task<std::optional<controller::StagedConfig>> stageProfile(QString fileName) override;
    std::optional<QString> lastStageFailure() const override {
        return syncResult ? std::nullopt : stageFailure;
    }
    QCoro::Task<bool> installStagedProfile(controller::StagedConfig staged) override;
    void discardStagedProfile(const controller::StagedConfig& staged) override;
    void setPendingSwitchConfigName(const std::optional<QString>& name) override { pending = name; }

private:
    controller::StateWriter<controller::ProfileState> state_;
    QStringList& events_;
};

// Records "refreshHelperStatus".
class FakeHelperStatus final : public controller::HelperAvailability {
public:
    explicit FakeHelperStatus(QStringList& events)
        : events_(events) {}

    bool inUse = false;
    bool afterRefresh = false; // what refresh finds

    bool useHelper() const override { return inUse; }
    QCoro::Task<void> refresh() override;

private:
    QStringList& events_;
};

// Records "refreshSubscriptionTrafficInfo".
class FakeSubscriptionFigures final : public controller::SubscriptionFigures {
public:
    explicit FakeSubscriptionFigures(QStringList& events)
        : events_(events) {}

    QCoro::Task<void> refreshSubscriptionTrafficInfo() override;

private:
    QStringList& events_;
};

// Records "keepProxyModeFromCore".
class FakeCoreProxyMode final : public controller::CoreProxyMode {
public:
    explicit FakeCoreProxyMode(QStringList& events)
        : events_(events) {}

    QCoro::Task<void> keepProxyModeFromCore() override;

private:
    QStringList& events_;
};

// Records "menu"; alerts close at once.
class FakeMenuShell final : public controller::ControllerShell {
public:
    explicit FakeMenuShell(QStringList& events)
        : events_(events) {}

    QCoro::Task<int> runAlert(controller::AlertContent) override { co_return -1; }
    QCoro::Task<bool> openFile(QString) override { co_return false; }
    void terminate() override {}
    void rebuildMenu() override { events_.append(QStringLiteral("menu")); }

private:
    QStringList& events_;
};

} // namespace tarnwick::test
