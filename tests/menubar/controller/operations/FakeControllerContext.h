/*
 * Gives the operations a ControllerContext made of public fields: a test fills in the state and
 * the scripted outcomes, runs an operation, and reads the results from the same object. Getters
 * return the fields and simple setters overwrite them without a trace. Status and system proxy
 * changes also go into a history, so values that were set only for a moment can still be checked.
 * Calls that stand for larger work add a line to events, which gives their order across the whole
 * operation.
 */
#pragma once
// A controller for the operations' tests: plain fields for its state, the other parts'
// operations scripted, and every call recorded in order.

#include "menubar/api/TrayOperations.h"
#include "menubar/controller/operations/ControllerContext.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tarnwick::test {

// Writing a field directly skips the bookkeeping of its setter: assigning status, for example,
// adds nothing to statusHistory. That makes direct writes right for preparing a test, as the
// histories then hold only what the operation did.
class FakeControllerContext : public controller::ControllerContext {
public:
    // --- state ---
    api::ConnectionStatus status = api::ConnectionStatus::disconnected();
    bool kernelEnabled = false;
    // Empty until an operation reports a version, and empty again when it passes nullopt.
    std::optional<QString> version;
    profiles::ClashConfiguration config;
    bool systemProxy = false;
    bool excludeSimpleHostnames = false;
    bool updatingSystemProxy = false;
    // The text and the list below are independent here. Setting one does not update the other, so
    // a test sees exactly which of them an operation wrote.
    QString exceptionsText = QStringLiteral("localhost, 127.0.0.1, *.local");
    QStringList exceptions;
    QString exceptionsStatus;
    bool updatingExceptions = false;
    bool enhanced = false;
    bool updatingEnhanced = false;
    EnhancedModeSettings enhancedSettings;
    QString kernelLogLevel = QStringLiteral("warning");
    // Read by useHelper(). refreshHelperStatus overwrites it with helperAfterRefresh, so a test
    // that expects the helper to stay in use across a refresh must set both.
    bool helperInUse = false;
    std::optional<QString> pending;
    // Grouped because an operation sets these to remember why the core was stopped and what was on
    // before. They are kept as given; nothing in this class acts on them.
    struct {
        bool stoppedDueToNetworkDisconnect = false;
        bool systemProxyStateBeforeManualStop = false;
        bool enhancedModeStateBeforeManualStop = false;
    } flags;
    // Null until a test supplies a client.
    std::shared_ptr<api::ClashAPIClient> client;
    // When false, isCoreRunning() answers false whatever coreRunning says.
    bool kernelManagerPresent = true;
    bool coreRunning = false;
    std::optional<int> runningPort;
    // What elevatedLaunchAvailable finds.
    bool elevatedRoute = true;

    // --- scripted outcomes ---
    bool syncResult = true;
    bool profileInPlace = false; // what selectedProfileInPlace finds
    // Decides more than the status: startKernel also copies it into kernelEnabled and coreRunning.
    // The two flags below affect only the status.
    bool connectAfterStart = true;
    bool connectAfterRestart = true;
    bool connectAfterConnect = true;
    bool helperAfterRefresh = false; // what refreshHelperStatus finds
    // Makes stopCoreProcess throw after recording its event, leaving coreRunning as it was.
    bool stopFails = false;
    // Runs inside startKernel / restartKernel, before the outcome is published.
    std::function<void()> duringStart;
    // Receives the same argument as the call, so a hook can act differently for each kind of
    // restart. A hook left empty is skipped.
    std::function<void(bool skipValidation)> duringRestart;
    std::function<void(bool force)> duringSync;
    // Where staged files go and what "work/config.yaml" is (set by the fixture); a staged file
    // holds `stagedText` of the profile's name.
    QString runtimePath;
    // For p.yaml the default is "staged: p.yaml" and a newline, which lets a test see from the
    // installed file which profile it came from.
    std::function<QByteArray(const QString& fileName)> stagedText = [](const QString& fileName) {
        return QByteArray("staged: ") + fileName.toUtf8() + '\n';
    };

    // --- records ---
    // "startKernel", "connectToKernel", "restartKernel(skip)" / "restartKernel(validate)",
    // "sync(force)" / "sync", "store", "stopCoreProcess: <reason>", "refreshHelperStatus",
    // "refreshSubscriptionTrafficInfo", "alert: <message> | <path>", "menu", "clearModDate",
    // "stage: <name>", "install: <name>", "discard: <name>", "checkPorts".
    QStringList events;
    // Every value passed to the setter, repeats included, so switching off and on again leaves two
    // entries although the final state looks unchanged.
    QList<bool> systemProxyHistory;
    QList<QString> statusHistory;
    // One copy for each storeConfiguration call. setConfiguration alone adds nothing, so a change
    // that was made but never stored can be detected.
    QList<profiles::ClashConfiguration> storedConfigurations;

    // Compares whole entries: counting "sync" does not include "sync(force)", and an event with a
    // reason or name needs its full text.
    int count(const QString& event) const { return events.count(event); }

    api::ConnectionStatus connectionStatus() const override { return status; }
    void setConnectionStatus(const api::ConnectionStatus& s) override;
    void setKernelEnabled(bool e) override { kernelEnabled = e; }
    void setVersion(const std::optional<QString>& v) override { version = v; }
    // Returns a copy. An operation has to hand its changes back through setConfiguration, and only
    // then does storeConfiguration record them.
    profiles::ClashConfiguration configuration() const override { return config; }
    void setConfiguration(const profiles::ClashConfiguration& c) override { config = c; }
    void storeConfiguration() override;
    bool systemProxyEnabled() const override { return systemProxy; }
    void setSystemProxyEnabled(bool e) override;
    void setExcludeSimpleHostnames(bool e) override { excludeSimpleHostnames = e; }
    void setUpdatingSystemProxy(bool u) override { updatingSystemProxy = u; }
    QString proxyExceptionsText() const override { return exceptionsText; }
    void setProxyExceptionsText(const QString& t) override { exceptionsText = t; }
    void setProxyExceptions(const QStringList& e) override { exceptions = e; }
    QString proxyExceptionsStatus() const override { return exceptionsStatus; }
    void setProxyExceptionsStatus(const QString& s) override { exceptionsStatus = s; }
    void setUpdatingProxyExceptions(bool u) override { updatingExceptions = u; }
    bool enhancedModeEnabled() const override { return enhanced; }
    void setEnhancedModeEnabled(bool e) override { enhanced = e; }
    bool isUpdatingEnhancedMode() const override { return updatingEnhanced; }
    void setUpdatingEnhancedMode(bool u) override { updatingEnhanced = u; }
    void setKernelLogLevel(const QString& l) override { kernelLogLevel = l; }
    EnhancedModeSettings enhancedModeSettings() const override { return enhancedSettings; }
    void setEnhancedModeSettings(const EnhancedModeSettings& s) override { enhancedSettings = s; }
    bool useHelper() const override { return helperInUse; }
    std::optional<QString> pendingSwitchConfigName() const override { return pending; }
    void setPendingSwitchConfigName(const std::optional<QString>& n) override { pending = n; }
    // Leaves an event only; there is no date in this class to clear.
    void clearLastSyncedProfileModDate() override { events.append(QStringLiteral("clearModDate")); }
    bool selectedProfileInPlace() const override { return profileInPlace; }
    bool stoppedDueToNetworkDisconnect() const override { return flags.stoppedDueToNetworkDisconnect; }
    void setStoppedDueToNetworkDisconnect(bool s) override { flags.stoppedDueToNetworkDisconnect = s; }
    bool systemProxyStateBeforeManualStop() const override { return flags.systemProxyStateBeforeManualStop; }
    void setSystemProxyStateBeforeManualStop(bool on) override {
        flags.systemProxyStateBeforeManualStop = on;
    }
    bool enhancedModeStateBeforeManualStop() const override {
        return flags.enhancedModeStateBeforeManualStop;
    }
    void setEnhancedModeStateBeforeManualStop(bool on) override {
        flags.enhancedModeStateBeforeManualStop = on;
    }
    std::shared_ptr<api::ClashAPIClient> apiClient() const override { return client; }
    bool hasKernelManager() const override { return kernelManagerPresent; }
    // Both conditions must hold, so a test without a kernel manager need not reset coreRunning as
    // well.
    bool isCoreRunning() const override { return kernelManagerPresent && coreRunning; }
    QCoro::Task<void> stopCoreProcess(QString privilegeReason) override;
    QCoro::Task<bool> elevatedLaunchAvailable() override;
    std::optional<int> runningMixedPort() const override { return runningPort; }
    // Passing nullopt forgets the port, the same state as before the first call.
    void setRunningMixedPort(std::optional<int> port) override { runningPort = port; }
    QCoro::Task<void> startKernel() override;
    QCoro::Task<void> connectToKernel() override;
    QCoro::Task<void> restartKernel(bool skipValidation) override;
    QCoro::Task<bool> syncSelectedProfile(bool force) override;
    QCoro::Task<std::optional<controller::StagedConfig>> stageProfile(QString fileName) override;
    QCoro::Task<bool> installStagedProfile(controller::StagedConfig staged) override;
    void discardStagedProfile(const controller::StagedConfig& staged) override;
    QCoro::Task<void> refreshHelperStatus() override;
    QCoro::Task<void> refreshSubscriptionTrafficInfo() override;
    QString profileDisplayName(const QString& fileName) const override;
    // The position in the log is ignored; the event shows only that the check was asked for.
    QCoro::Task<void> checkPortConflictsAfterReload(qint64 coreLogFrom) override;
    QCoro::Task<void> showConfigErrorAlert(QString message, std::optional<QString> path) override;
    QCoro::Task<void> showNoticeAlert(QString title, QString message) override;
    QCoro::Task<void> showEnhancedModeUnavailableAlert() override;
    void rebuildStatusMenu() override { events.append(QStringLiteral("menu")); }
};

} // namespace tarnwick::test
