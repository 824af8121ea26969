#pragma once
// The tray app's central state object: the published state the status item, the menu and the
// settings window show, and the operations that start, watch and stop the core and keep its live
// figures, proxy groups and mode current. Main thread only; every task resumes there.

#include "common/async/Cancellation.h"
#include "common/async/SerialWorker.h"
#include "common/i18n/Localization.h"
#include "menubar/api/ClashAPIClient.h"
#include "menubar/api/ClashSSEClient.h"
#include "menubar/api/ControllerRecords.h"
#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/controller/ControllerServices.h"
#include "menubar/controller/ControllerTasks.h"
#include "menubar/controller/operations/ControllerContext.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/profiles/ClashConfiguration.h"
#include "menubar/services/AppSettings.h"
#include "platform/sysproxy/SystemProxyBackend.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tarnwick::controller {

class AppDependencyContainer;

// A profile's visible proxy groups and its proxy providers, in file order, read for the menu
// before the core runs.
struct ProfilePreload {
    QList<api::ProxyGroup> visibleGroups;
    QStringList providers;
    // False when the profile was read and has no "proxy-providers" at all: the core then has no
    // provider with subscription figures. None when the profile could not be read.
    std::optional<bool> declaresProviders;
};

// Reads them (blocking: runs where the profile is read).
ProfilePreload readProfilePreload(const QString& profilePath);
// The same from a profile's bytes (UTF-8) whose groups a generation has already read.
ProfilePreload profilePreloadOf(const QByteArray& profile, const QList<api::ProxyGroup>& groups);

using MemoryInfo = api::MemoryResponse;

// The connected test of a status.
bool isConnected(const api::ConnectionStatus& status);

class ClashController : public QObject, public ControllerContext {
    Q_OBJECT
    Q_PROPERTY(
        tarnwick::api::ConnectionStatus connectionStatus READ connectionStatus NOTIFY connectionStatusChanged)
    Q_PROPERTY(QList<tarnwick::api::ProxyGroup> proxyGroups READ proxyGroups NOTIFY proxyGroupsChanged)
    Q_PROPERTY(std::optional<tarnwick::api::TrafficInfo> traffic READ traffic NOTIFY trafficChanged)
    Q_PROPERTY(tarnwick::api::TrafficHistory trafficHistory READ trafficHistory NOTIFY trafficHistoryChanged)
    Q_PROPERTY(std::optional<tarnwick::api::MemoryResponse> memory READ memory NOTIFY memoryChanged)
    Q_PROPERTY(std::optional<QString> version READ version NOTIFY versionChanged)
    Q_PROPERTY(
        tarnwick::profiles::ClashConfiguration configuration READ configuration NOTIFY configurationChanged)
    Q_PROPERTY(qint64 connectionCount READ connectionCount NOTIFY connectionCountChanged)
    Q_PROPERTY(qint64 downloadTotal READ downloadTotal NOTIFY downloadTotalChanged)
    Q_PROPERTY(qint64 uploadTotal READ uploadTotal NOTIFY uploadTotalChanged)
    Q_PROPERTY(bool excludeSimpleHostnames READ excludeSimpleHostnames NOTIFY excludeSimpleHostnamesChanged)
    Q_PROPERTY(QStringList proxyExceptions READ proxyExceptions NOTIFY proxyExceptionsChanged)
    Q_PROPERTY(QString proxyExceptionsText READ proxyExceptionsText NOTIFY proxyExceptionsTextChanged)
    Q_PROPERTY(QString proxyExceptionsStatus READ proxyExceptionsStatus NOTIFY proxyExceptionsStatusChanged)
    Q_PROPERTY(
        bool isUpdatingProxyExceptions READ isUpdatingProxyExceptions NOTIFY isUpdatingProxyExceptionsChanged)
    Q_PROPERTY(bool systemProxyEnabled READ systemProxyEnabled NOTIFY systemProxyEnabledChanged)
    Q_PROPERTY(bool isUpdatingSystemProxy READ isUpdatingSystemProxy NOTIFY isUpdatingSystemProxyChanged)
    Q_PROPERTY(bool enhancedModeEnabled READ enhancedModeEnabled NOTIFY enhancedModeEnabledChanged)
    Q_PROPERTY(bool isUpdatingEnhancedMode READ isUpdatingEnhancedMode NOTIFY isUpdatingEnhancedModeChanged)
    Q_PROPERTY(tarnwick::ProxyMode proxyMode READ proxyMode NOTIFY proxyModeChanged)
    Q_PROPERTY(QList<tarnwick::api::ProviderSubscriptionInfo> subscriptionTrafficInfoList READ
                   subscriptionTrafficInfoList NOTIFY subscriptionTrafficInfoListChanged)
    Q_PROPERTY(bool kernelEnabled READ kernelEnabled NOTIFY kernelEnabledChanged)
    Q_PROPERTY(QString kernelLogLevel READ kernelLogLevel NOTIFY kernelLogLevelChanged)
    Q_PROPERTY(bool helperInstalled READ helperInstalled NOTIFY helperInstalledChanged)
    Q_PROPERTY(bool helperRunning READ helperRunning NOTIFY helperRunningChanged)
    Q_PROPERTY(QString helperStatus READ helperStatus NOTIFY helperStatusChanged)
    Q_PROPERTY(std::optional<QString> helperVersion READ helperVersion NOTIFY helperVersionChanged)
    Q_PROPERTY(std::optional<QString> bundledHelperVersion READ bundledHelperVersion NOTIFY
                   bundledHelperVersionChanged)
    Q_PROPERTY(std::optional<int> bundledHelperBuild READ bundledHelperBuild NOTIFY bundledHelperBuildChanged)
    Q_PROPERTY(bool helperNeedsUpdate READ helperNeedsUpdate NOTIFY helperNeedsUpdateChanged)

public:
    // The helper that ships with this app: an installed one older than this needs an update.
    static inline const QString kBundledHelperVersion = QStringLiteral("1.2.8");
    static constexpr int kBundledHelperBuild = 14;
    // Why the administrator prompt for the enhanced mode core appears, in the user's language.
    static QString enhancedModePrivilegeReason();
    static inline const QString kDefaultProxyExceptionsText = QStringLiteral("localhost, 127.0.0.1, *.local");
    // Public "generate_204" address for the delay test of the first group.
    static inline const QString kDelayTestURL = QStringLiteral("http://www.gstatic.com/generate_204");

    // Loads the stored configuration and the settings, builds the API clients and the core
    // process manager, starts the helper check and the subscription schedule and registers the
    // reactions. Does not start the core.
    explicit ClashController(ControllerServices services, QObject* parent = nullptr);
    ~ClashController() override;
    ClashController(const ClashController&) = delete;
    ClashController& operator=(const ClashController&) = delete;

    // --- published state ---
    api::ConnectionStatus connectionStatus() const override { return connectionStatus_; }
    // Announced by proxiesChanged; no Qt property, as the record nests lists of itself.
    QList<api::Proxy> proxies() const { return proxies_.proxies(); }
    const QList<api::ProxyGroup>& proxyGroups() const { return proxyGroups_; }
    // `up` and `down` in KiB per second, totals in bytes.
    const std::optional<api::TrafficInfo>& traffic() const { return traffic_; }
    const api::TrafficHistory& trafficHistory() const { return trafficHistory_; }
    const std::optional<MemoryInfo>& memory() const { return memory_; }
    const std::optional<QString>& version() const { return version_; }
    profiles::ClashConfiguration configuration() const override { return configuration_; }
    qint64 connectionCount() const { return connectionCount_; }
    qint64 downloadTotal() const { return downloadTotal_; }
    qint64 uploadTotal() const { return uploadTotal_; }
    bool excludeSimpleHostnames() const { return excludeSimpleHostnames_; }
    const QStringList& proxyExceptions() const { return proxyExceptions_; }
    QString proxyExceptionsText() const override { return proxyExceptionsText_; }
    QString proxyExceptionsStatus() const override { return proxyExceptionsStatus_; }
    bool isUpdatingProxyExceptions() const { return isUpdatingProxyExceptions_; }
    // Why the desktop's proxy settings cannot be changed here; none where they can.
    std::optional<QString> systemProxyUnavailableReason() const;
    bool systemProxyEnabled() const override { return systemProxyEnabled_; }
    bool isUpdatingSystemProxy() const { return isUpdatingSystemProxy_; }
    bool enhancedModeEnabled() const override { return enhancedModeEnabled_; }
    bool isUpdatingEnhancedMode() const override { return isUpdatingEnhancedMode_; }
    ProxyMode proxyMode() const { return proxyMode_; }
    const QList<api::ProviderSubscriptionInfo>& subscriptionTrafficInfoList() const {
        return subscriptionTrafficInfoList_;
    }
    bool kernelEnabled() const { return kernelEnabled_; }
    // The selected profile whose file was gone when the core was last launched, so that the core
    // runs the minimal configuration in its place; none once another profile is chosen or a
    // launch finds it again.
    std::optional<QString> missingProfile() const;
    const QString& kernelLogLevel() const { return kernelLogLevel_; }
    bool helperInstalled() const { return helperInstalled_; }
    bool helperRunning() const { return helperRunning_; }
    const QString& helperStatus() const { return helperStatus_; }
    const std::optional<QString>& helperVersion() const { return helperVersion_; }
    const std::optional<QString>& bundledHelperVersion() const { return bundledHelperVersion_; }
    const std::optional<int>& bundledHelperBuild() const { return bundledHelperBuild_; }
    bool helperNeedsUpdate() const { return helperNeedsUpdate_; }
    // Why the helper cannot be installed from this copy, as advice on what installs it; none when
    // the app can install it.
    std::optional<QString> helperInstallBlocker() const {
        return services_.shell ? services_.shell->helperInstallBlocker() : std::nullopt;
    }

    // --- plain state ---
    const QHash<QString, int>& proxyGroupOrder() const { return proxyGroupOrder_; }
    const QHash<QString, int>& proxyProviderOrder() const { return proxyProviderOrder_; }
    UpdateChecker& updateChecker() const { return *updateChecker_; }
    // Profile switching and operations, system proxy and exceptions, enhanced mode, and the
    // wake and network reactions, built over this controller.
    ControllerOperations& operations() const { return *operations_; }
    std::shared_ptr<api::ClashAPIClient> apiClient() const override { return apiClient_; }
    std::shared_ptr<api::ClashSSEClient> sseClient() const { return sseClient_; }
    kernel::KernelManager* kernelManager() const { return kernelManager_.get(); }
    const std::optional<QString>& lastSyncedProfileName() const { return lastSyncedProfileName_; }
    EnhancedModeSettings enhancedModeSettings() const override { return enhancedModeSettings_; }
    bool useHelper() const override { return useHelper_; }
    std::optional<QString> pendingSwitchConfigName() const override { return pendingSwitchConfigName_; }
    // Set by a profile switch whose runtime configuration failed validation.
    void setPendingSwitchConfigName(const std::optional<QString>& name) override {
        pendingSwitchConfigName_ = name;
    }
    bool isRestartingKernel() const { return isRestartingKernel_; }
    // The mixed port the core listens on: that of the configuration it was launched with (or,
    // for an adopted core, the one it reported); without one, the runtime configuration's. What
    // the system proxy and the copied proxy command point at.
    int proxyPort() const;
    AppDependencyContainer* dependencyContainer() const;
    void setDependencyContainer(AppDependencyContainer* container);
    bool systemProxyStateBeforeManualStop() const override { return systemProxyStateBeforeManualStop_; }
    void setSystemProxyStateBeforeManualStop(bool on) override { systemProxyStateBeforeManualStop_ = on; }
    bool enhancedModeStateBeforeManualStop() const override { return enhancedModeStateBeforeManualStop_; }
    void setEnhancedModeStateBeforeManualStop(bool on) override { enhancedModeStateBeforeManualStop_ = on; }
    bool stoppedDueToNetworkDisconnect() const override { return stoppedDueToNetworkDisconnect_; }
    void setStoppedDueToNetworkDisconnect(bool stopped) override { stoppedDueToNetworkDisconnect_ = stopped; }
    bool isTrafficTaskActive() const { return trafficTask_.isActive(); }
    bool isMonitoringTaskActive() const { return monitoringTask_.isActive(); }
    bool isBackgroundTaskActive() const { return backgroundTask_.has_value(); }

    // --- state written by the operations built over this controller ---
    void setConnectionStatus(const api::ConnectionStatus& status) override;
    void setKernelEnabled(bool enabled) override;
    void setVersion(const std::optional<QString>& version) override;
    void setConfiguration(const profiles::ClashConfiguration& configuration) override;
    // Saves the published configuration and rebuilds the API clients.
    void storeConfiguration() override;
    void setSystemProxyEnabled(bool enabled) override;
    void setExcludeSimpleHostnames(bool exclude) override;
    void setUpdatingSystemProxy(bool updating) override;
    void setProxyExceptionsText(const QString& text) override;
    void setProxyExceptions(const QStringList& exceptions) override;
    void setProxyExceptionsStatus(const QString& status) override;
    void setUpdatingProxyExceptions(bool updating) override;
    void setEnhancedModeEnabled(bool enabled) override;
    void setUpdatingEnhancedMode(bool updating) override;
    void setKernelLogLevel(const QString& level) override;
    void setEnhancedModeSettings(const EnhancedModeSettings& settings) override;
    void clearLastSyncedProfileModDate() override;
    bool selectedProfileInPlace() const override;
    bool hasKernelManager() const override { return kernelManager_ != nullptr; }
    QCoro::Task<void> stopKernelProcess(QString privilegeReason) override;
    QCoro::Task<bool> elevatedLaunchAvailable() override;
    std::optional<int> runningMixedPort() const override { return runningMixedPort_; }
    void setRunningMixedPort(std::optional<int> port) override { runningMixedPort_ = port; }
    void rebuildStatusMenu() override;

    // --- construction steps used again later ---
    // New control-API and traffic stream clients for the configuration's socket and secret.
    void rebuildAPIClients();
    QCoro::Task<void> refreshHelperStatus() override;

    // --- profile synchronisation and file-change reactions ---
    // Writes the runtime configuration from the selected profile when it changed (or `force`);
    // true when "config.yaml" is current.
    // Calls run one at a time in call order; the profile is read, turned into the runtime
    // configuration and written on the sync worker, off the main thread.
    QCoro::Task<bool> syncSelectedProfile(bool force) override;
    QCoro::Task<std::optional<StagedConfig>> stageProfile(QString fileName) override;
    QCoro::Task<bool> installStagedProfile(StagedConfig staged) override;
    void discardStagedProfile(const StagedConfig& staged) override;
    void preloadProxyGroups(const QString& profilePath);
    // The worker thread of the synchronisations (tests look at where the generation ran).
    QThread* syncThread() { return syncWorker_.thread(); }
    QCoro::Task<void> handleConfigFileChanged();
    QCoro::Task<void> retryPendingConfig();
    QCoro::Task<void> handleConfigFileDeleted();
    QCoro::Task<void> showConfigDeletedAlert(QString fileName);
    void switchToDefaultProfile();
    void injectDefaultConfigIfNeeded();
    QString profileDisplayName(const QString& fileName) const override;
    // The core runs: the PID file's process answers signal 0, else the launched child runs.
    bool isKernelRunning() const override;

    // --- core start and connection ---
    // A start while another one runs waits for it instead of starting a second core.
    QCoro::Task<void> startKernel() override;
    QCoro::Task<void> connectToKernel() override;
    QCoro::Task<bool> connectToExistingKernel();
    QCoro::Task<void> forceCleanupKernel();
    void scheduleBackgroundTask();
    QCoro::Task<void> refreshSubscriptionTrafficInfo() override;
    void scheduleSubscriptionUsageRefresh();

    // --- start-failure, port-conflict and crash alerts ---
    QCoro::Task<void> showConfigErrorAlert(QString message, std::optional<QString> path) override;
    // True when the user asked to retry the start (the first button); false when no alert was
    // shown or it was closed another way.
    QCoro::Task<bool> showPortConflictAlert(QList<PortConflict> conflicts);
    QCoro::Task<void> checkPartialPortConflicts();
    QCoro::Task<void> diagnoseKernelCrash();
    // The file at the core's path cannot run here (the packed download, another machine's build).
    QCoro::Task<void> showCoreFileAlert(kernel::CoreFileKind kind);
    // The core ended on its own: the reason, and a button that starts it again.
    QCoro::Task<void> showKernelStoppedAlert(QString reason);
    QCoro::Task<void> showNoticeAlert(QString title, QString message) override;
    QCoro::Task<void> showEnhancedModeUnavailableAlert() override;

    // --- live data ---
    void startTrafficTask();
    void startBackgroundTask();
    void startMonitoringTask();
    QCoro::Task<void> refreshMemory();
    // The count and totals of "/connections", at most once a second: the statistics sampler's
    // recent ones while it runs, else asked for.
    QCoro::Task<void> refreshConnections();
    // One poll after the traffic stream ended: zero speeds while the core still answers.
    QCoro::Task<void> sampleTrafficOnce();

    // --- core restart, stop and exit ---
    // One restart runs at a time. A restart asked for while one runs is not lost: all such
    // requests share one more restart after it (validating when any of them asked to), and each
    // caller resumes when the restart that covers its request has ended.
    // The dashboard's Start Core / restart: a start when no core runs, else a validated restart.
    QCoro::Task<void> restartOrStartKernel();
    QCoro::Task<void> restartKernel(bool skipValidation) override;
    QCoro::Task<void> stopKernel();
    QCoro::Task<void> refreshProxies();
    void handleKernelTerminatedNotification(const QVariantMap& userInfo);
    QCoro::Task<void> handleKernelTermination(std::optional<qint32> exitCode);

    // --- proxy groups ---
    QCoro::Task<void> loadProxyGroups(bool useCache);
    // Shows the choice at once; the request runs on in a task.
    void selectProxyNode(QString groupName, QString nodeName);
    QCoro::Task<void> refreshNodeDelaysIfNeeded();

    // --- proxy mode ---
    // Publishes and saves at once; the core is told in a task.
    void setProxyMode(ProxyMode mode);
    QCoro::Task<void> applyProxyModeToCore(ProxyMode mode);
    // Adopts the core's mode; an answer that comes after a mode was set here is dropped.
    QCoro::Task<void> syncProxyModeFromCore();
    // The dashboard set the core's mode: shown and saved as if chosen here.
    QCoro::Task<void> keepProxyModeFromCore();
    // The dashboard set the core to `mode`: shown at once and saved, not sent to the core again.
    void keepProxyModeSetByDashboard(ProxyMode mode);

    // --- reactions and hooks carried out by `operations()` ---
    QCoro::Task<void> handleWake();
    QCoro::Task<void> handleNetworkChange();
    QCoro::Task<void> handleNetworkDisconnected();
    QCoro::Task<void> handleNetworkRestored();
    void handleSubscriptionDidUpdate(const QVariantMap& userInfo);
    void switchConfig(QString fileName);
    QCoro::Task<void> reapplySystemProxy();
    QCoro::Task<void> applyDNSHijackIfNeeded();

Q_SIGNALS:
    void connectionStatusChanged();
    void proxiesChanged();
    void proxyGroupsChanged();
    void trafficChanged();
    void trafficHistoryChanged();
    void memoryChanged();
    void versionChanged();
    void configurationChanged();
    void connectionCountChanged();
    void downloadTotalChanged();
    void uploadTotalChanged();
    void excludeSimpleHostnamesChanged();
    void proxyExceptionsChanged();
    void proxyExceptionsTextChanged();
    void proxyExceptionsStatusChanged();
    void isUpdatingProxyExceptionsChanged();
    void systemProxyEnabledChanged();
    void isUpdatingSystemProxyChanged();
    void enhancedModeEnabledChanged();
    void isUpdatingEnhancedModeChanged();
    void proxyModeChanged();
    void subscriptionTrafficInfoListChanged();
    void kernelEnabledChanged();
    void missingProfileChanged();
    void kernelLogLevelChanged();
    void helperInstalledChanged();
    void helperRunningChanged();
    void helperStatusChanged();
    void helperVersionChanged();
    void bundledHelperVersionChanged();
    void bundledHelperBuildChanged();
    void helperNeedsUpdateChanged();

private:
    // Stores the value and announces it when it differs.
    template <typename T> void publish(T& field, T value, void (ClashController::*changed)()) {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    void publishProxies(api::ProxyList proxies);

    friend class AppDependencyContainer;

    void registerReactions();
    OperationServices operationServices();
    void handleBusNotification(const QString& name, const QVariantMap& userInfo);
    void saveConfiguration(profiles::ClashConfiguration configuration);
    void postDistributed(const QString& name);
    // No speeds, memory, connections or totals: the core is not running.
    void clearLiveFigures();
    QString runtimeConfigPath() const;
    UserNotifications& notifications();
    SystemEventObservers& systemEvents();
    ControllerShell& shell();
    StatisticsServices& statistics();
    bool elevatedLaunch() const;
    // The launch with the selected profile is possible (synchronises it); else the minimal one.
    // Whether the selected profile can be launched; `synchronise` writes its runtime configuration
    // first (a restart finds it in place: whoever asked for it put it there, tested).
    QCoro::Task<bool> prepareFullLaunch(bool synchronise = true);
    QCoro::Task<bool> synchroniseSelectedProfile(bool force);
    // Points the watcher at the selected profile, unless a pending profile is being watched.
    void watchSelectedProfile();
    void applyProfilePreload(const ProfilePreload& preload);
    // A core this controller launched does not answer: it is stopped as the menu's stop does.
    QCoro::Task<void> stopUnansweredCore();

    // The statistics service, and the location service when its database is open.
    QCoro::Task<void> startStatisticsServices(std::shared_ptr<api::ClashAPIClient> client);
    QCoro::Task<void> runStartSequence();
    QCoro::Task<void> launchCore(bool full);
    QCoro::Task<void> handleFirstLaunchFailure(std::exception_ptr error);
    QCoro::Task<void> reportStartFailure(std::exception_ptr error, std::exception_ptr retryError);
    // Records what a launch starts from: the core log's end and the configuration's mixed port.
    void noteLaunch(bool full);
    QList<PortConflict> portConflictsInCoreLog(qsizetype lines) const;
    // In the last `lines` of what the core logged since it was launched.
    QList<LogPortConflict> coreLogConflictsSinceLaunch(qsizetype lines) const;
    QCoro::Task<void> restartOnce(bool skipValidation);
    OperationGate& waitersOfRestart(quint64 run) {
        return run % 2 ? oddRestartWaiters_ : evenRestartWaiters_;
    }
    QCoro::Task<void> handleRestartFailure(std::exception_ptr error);
    // The one alert for a launch that failed, from what this launch wrote to the core's log: the
    // taken ports, else the refused configuration, else the known cause, else the core's end.
    // Returns whether the user asked to close the other programs and try again.
    QCoro::Task<bool> explainFailedLaunch(std::exception_ptr error, QString status);
    static QCoro::Task<void> explainRestartFailure(QPointer<ClashController> self, std::exception_ptr error,
                                                   QString status);
    QCoro::Task<void> refreshAfterRestart();
    QCoro::Task<void> sendProxySelection(QString groupName, QString nodeName);

    void publishTrafficSample(const api::TrafficInfo& sample);
    void publishConnectionStats(const api::ConnectionStats& stats);
    void cancelTrafficTask();
    void cancelMonitoringTask();
    void cancelBackgroundTask();

    static QCoro::Task<void> trafficLoop(QPointer<ClashController> self,
                                         std::shared_ptr<api::ClashSSEClient> client,
                                         std::shared_ptr<api::TrafficStream> stream,
                                         async::CancellationToken token);
    static QCoro::Task<void> backgroundTaskBody(QPointer<ClashController> self,
                                                async::CancellationToken token, quint64 generation);
    static QCoro::Task<void> monitoringLoop(QPointer<ClashController> self, async::Clock* clock,
                                            async::CancellationToken token);
    static QCoro::Task<void> startBackgroundTaskLater(QPointer<ClashController> self, async::Clock* clock,
                                                      async::CancellationToken lifetime);
    static QCoro::Task<void> subscriptionUsageRefreshLater(QPointer<ClashController> self,
                                                           async::Clock* clock,
                                                           profiles::SubscriptionManager* manager,
                                                           async::CancellationToken lifetime);

    ControllerServices services_;
    async::Clock& clock_;

    // Published.
    api::ConnectionStatus connectionStatus_ = api::ConnectionStatus::disconnected();
    api::ProxyList proxies_;
    QList<api::ProxyGroup> proxyGroups_;
    std::optional<api::TrafficInfo> traffic_;
    api::TrafficHistory trafficHistory_;
    std::optional<MemoryInfo> memory_;
    std::optional<QString> version_;
    profiles::ClashConfiguration configuration_;
    qint64 connectionCount_ = 0;
    qint64 downloadTotal_ = 0;
    qint64 uploadTotal_ = 0;
    bool excludeSimpleHostnames_ = false;
    QStringList proxyExceptions_;
    QString proxyExceptionsText_ = kDefaultProxyExceptionsText;
    QString proxyExceptionsStatus_;
    bool isUpdatingProxyExceptions_ = false;
    bool systemProxyEnabled_ = false;
    bool isUpdatingSystemProxy_ = false;
    bool enhancedModeEnabled_ = false;
    bool isUpdatingEnhancedMode_ = false;
    ProxyMode proxyMode_ = ProxyMode::rule;
    // Counts the modes set here or by the dashboard: a core answer asked for before the last one
    // may name the mode the core ran before it.
    quint64 proxyModeSets_ = 0;
    QList<api::ProviderSubscriptionInfo> subscriptionTrafficInfoList_;
    bool kernelEnabled_ = false;
    std::optional<QString> missingProfile_;
    QString kernelLogLevel_ = QStringLiteral("warning");
    bool helperInstalled_ = false;
    bool helperRunning_ = false;
    QString helperStatus_ = i18n::localized(QStringLiteral("helper.status.checking"));
    std::optional<QString> helperVersion_;
    std::optional<QString> bundledHelperVersion_;
    std::optional<int> bundledHelperBuild_;
    bool helperNeedsUpdate_ = false;

    // Plain.
    QHash<QString, int> proxyGroupOrder_;
    QHash<QString, int> proxyProviderOrder_;
    std::optional<bool> syncedProfileDeclaresProviders_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    std::shared_ptr<api::ClashAPIClient> apiClient_;
    // The routing mode's changes and reads, on a client of their own: on the shared one they
    // queued behind the live figures' reads (a memory read takes a second) before the dashboard
    // heard of a change.
    std::shared_ptr<api::ClashAPIClient> modeClient_;
    std::shared_ptr<api::ClashSSEClient> sseClient_;
    async::TaskSlot trafficTask_;
    std::weak_ptr<api::TrafficStream> trafficStream_;
    std::optional<async::CancellationToken> backgroundTask_;
    quint64 backgroundTaskGeneration_ = 0;
    async::TaskSlot monitoringTask_;
    // Cancelled when the controller goes: ends the delayed steps' sleeps (they run detached).
    async::CancellationToken lifetime_;
    std::unique_ptr<kernel::KernelManager> kernelManager_;
    std::optional<QString> lastSyncedProfileName_;
    std::optional<std::chrono::nanoseconds> lastSyncedProfileModDate_;
    // What a staged runtime configuration takes over when it is installed, by staged path.
    struct StagedRecord {
        std::optional<std::chrono::nanoseconds> profileModified;
        std::optional<profiles::GeneratedConfig> generated;
        ProfilePreload preload;
    };
    QHash<QString, StagedRecord> stagedConfigs_;
    quint64 stagedRuns_ = 0;
    EnhancedModeSettings enhancedModeSettings_;
    bool useHelper_ = false;
    std::optional<QString> pendingSwitchConfigName_;
    bool isRestartingKernel_ = false;
    // Restarts run so far, the one under way included.
    quint64 restartRuns_ = 0;
    // A restart was asked for during the one under way; it validates when any request did.
    bool restartQueued_ = false;
    bool queuedRestartValidates_ = false;
    // The mixed port of the configuration the running core was launched with; none when not
    // known (the runtime configuration's is used then).
    std::optional<int> runningMixedPort_;
    // Where the core's log stood when the core was last launched: older lines are another run's.
    qint64 coreLogStart_ = 0;
    QPointer<AppDependencyContainer> dependencyContainer_;
    bool systemProxyStateBeforeManualStop_ = false;
    bool enhancedModeStateBeforeManualStop_ = false;
    bool stoppedDueToNetworkDisconnect_ = false;
    std::optional<async::Clock::TimePoint> lastMemoryUpdateTime_;
    std::optional<async::Clock::TimePoint> lastConnectionsUpdateTime_;

    // One core start at a time; later callers wait for it.
    OperationGate startGate_{this};
    // The start failed on a taken port and the user asked for another try once the gate is free.
    bool startRetryRequested_ = false;
    // The launched core ended while a start or restart waited for it: that operation explains it.
    std::optional<QString> endedDuringLaunch_;
    // Callers waiting for the restart of an odd or even run number (see restartKernel).
    OperationGate oddRestartWaiters_{this};
    OperationGate evenRestartWaiters_{this};
    // One profile synchronisation at a time; its file work runs on the worker.
    OperationGate syncGate_{this};
    async::SerialWorker syncWorker_{QStringLiteral("ProfileSync")};
    NullUserNotifications nullNotifications_;
    NullSystemEventObservers nullSystemEvents_;
    NullControllerShell nullShell_;
    NullStatisticsServices nullStatistics_;
    platform::NoSystemProxyBackend nullProxyBackend_;
    NullOperationNotices nullOperationNotices_;

    // Last: ends first, while everything it works on still exists.
    std::unique_ptr<ControllerOperations> operations_;
};

} // namespace tarnwick::controller
