/*
 * Builds the long-lived services of the tray app and hands them to the controller as one bundle of
 * pointers and callbacks. The constructor wires the validator, generator, downloader and
 * subscription manager to each other, then adds statistics and the desktop parts when the options
 * ask for them. controllerServices comes afterwards and fills the bundle from these members, from
 * process-wide shared objects and from overrides in the options. Its callbacks reach back into
 * this object, so it has to outlive the controller that uses them. The small notice classes pass
 * their calls on to the shared notification service.
 */
#include "menubar/app/AppServices.h"

#include "common/async/DetachedTask.h"
#include "common/coreapi/FreeMemory.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/app/AppStatistics.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/controller/operations/NotificationServiceNotices.h"
#include "menubar/controller/operations/ObserverSystemEvents.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/SudoCommandRunner.h"
#include "menubar/desktop/LogSink.h"
#include "menubar/desktop/NetworkChangeObserver.h"
#include "menubar/desktop/NotificationService.h"
#include "menubar/desktop/SleepWakeObserver.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/ManagedConfig.h"
#include "menubar/profiles/ManagedSettingsSource.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/rules/TemporaryRuleManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "menubar/update/UpdateChecker.h"
#include "menubar/update/UpdateDownload.h"
#include "platform/sleep/LogindSleepWakeSource.h"
#include "platform/sysproxy/DesktopProxyBackend.h"

#include <QCoreApplication>
#include <QDir>

#include <utility>

namespace tarnwick::app {

// Returns without waiting for the notice. The caller gets no result, so the detached task carries
// its own log category, label and error formatter.
void DesktopSubscriptionNotices::subscriptionUpdateFailed(const QString& name, const QString& errorText) {
    async::runDetached(NotificationService::shared().notifySubscriptionUpdateFailed(name, errorText),
                       QStringLiteral("App"), QStringLiteral("Subscription failure notice"),
                       controller::errorTextualForm);
}

void DesktopSubscriptionNotices::subscriptionCheckCompleted(int count) {
    async::runDetached(NotificationService::shared().notifySubscriptionCheckCompleted(count),
                       QStringLiteral("App"), QStringLiteral("Subscription check notice"),
                       controller::errorTextualForm);
}

// Not a coroutine itself: the strings are moved into the service's call and that call's task is
// returned, so awaiting it awaits the service directly.
QCoro::Task<void> DesktopControllerNotices::send(QString title, QString body, QString identifier) {
    return NotificationService::shared().send(std::move(title), std::move(body), std::move(identifier));
}

QCoro::Task<void> DesktopControllerNotices::notifyConfigReloaded() {
    return NotificationService::shared().notifyConfigReloaded();
}

QCoro::Task<void> DesktopControllerNotices::notifyConfigSwitched(QString profileName) {
    return NotificationService::shared().notifyConfigSwitched(std::move(profileName));
}

QCoro::Task<void> DesktopControllerNotices::notifyKernelCrashed() {
    return NotificationService::shared().notifyKernelCrashed();
}

AppServicesOptions AppServicesOptions::desktopApp() {
    AppServicesOptions options;
    options.desktopIntegration = true;
    options.trafficStatistics = true;
    return options;
}

namespace {

// A free coroutine taking its arguments by value: they live in the coroutine's frame, so the path
// survives a suspension after the calling lambda has returned. The validator is only pointed to
// and must outlive the task.
QCoro::Task<std::optional<QString>> validateWith(const profiles::ConfigValidator* validator, QString path) {
    co_return co_await validator->validate(std::move(path));
}

} // namespace

// Members are initialized in the order the class declares them, not the order of this list, so
// whatever a member uses while being constructed must be declared before it. The lambdas capture
// this, which ties the object to its address. They read the folders and the temporary rule texts
// when called, so later changes are seen. The clock in the options must not be null, as it is
// dereferenced here.
AppServices::AppServices(AppServicesOptions options)
    : options_(options)
    , validator(folder, resources)
    , generator(
          profiles::ManagedConfigRegistry::shared(), profiles::StoreSettingsSource::shared(),
          profiles::RuntimeSecret::shared(),
          [] { return profiles::TemporaryRuleManager::shared().ruleTexts(); },
          QCoreApplication::applicationVersion(), [this] { return folder.workDirectory(); },
          [this] { return folder.stagingDirectory(); })
    , downloader(
          profiles::SubscriptionStore::shared(),
          [this](QString path) { return validateWith(&validator, std::move(path)); }, network)
    , subscriptionManager(profiles::SubscriptionStore::shared(), downloader, bus, notices, *options.clock) {
    // Stands before the desktop check, so statistics can be on without desktop integration. The
    // database is created by a detached task, and the constructor may return before it exists.
    if (options_.trafficStatistics) {
        statistics_ = std::make_unique<AppStatistics>(*options_.clock);
        async::runDetached(statistics_->createDatabase(), QStringLiteral("Statistics"),
                           QStringLiteral("Statistics database creation"), controller::errorTextualForm);
    }
    // Without desktop integration the four members below stay null, and controllerServices falls
    // back to what the options supply.
    if (!options_.desktopIntegration)
        return;
    proxyBackend_ = platform::makeDesktopProxyBackend();
    sleepSource_ = std::make_unique<platform::LogindSleepWakeSource>();
    // The order matters: the observer takes a reference to the sleep source, and the system events
    // take one to the observer.
    sleepWake_ = std::make_unique<SleepWakeObserver>(*sleepSource_, appLogSink());
    systemEvents_ =
        std::make_unique<controller::ObserverSystemEvents>(*sleepWake_, NetworkChangeObserver::shared());
    operationNotices_ =
        std::make_unique<controller::NotificationServiceNotices>(NotificationService::shared());
}

// Defined here, where the types held by the unique_ptr members are complete, as deleting them
// requires.
AppServices::~AppServices() = default;

controller::ControllerServices AppServices::controllerServices(controller::ControllerShell* shell) {
    controller::ControllerServices s;
    s.clock = options_.clock;
    s.bus = &bus;
    s.configurationStore = &profiles::ClashConfigurationStore::shared();
    s.appSettings = &AppSettingsStore::shared();
    s.advanceSettings = &AdvanceSettingsStore::shared();
    s.configWatcher = &profiles::ConfigFileWatcher::shared();
    s.subscriptionStore = &profiles::SubscriptionStore::shared();
    s.subscriptionManager = &subscriptionManager;
    // A helper or sudo runner given in the options wins over the shared one.
    s.helper = options_.helper ? options_.helper : &core::HelperManager::shared();
    s.sudo = options_.sudo ? options_.sudo : &core::SudoCommandRunner::shared();
    s.distributedNotifications = &distributed;
    s.notifications = &controllerNotices;
    s.dataFolder = folder;
    s.resources = resources;
    s.coreOptions = core::KernelManagerOptions::forApp();
    // Reads the secret at each call instead of copying it now, so a later change reaches the core
    // options.
    s.coreOptions.currentSecret = [] { return profiles::RuntimeSecret::shared().get(); };
    // Works in two stages: this call prepares the work with the current settings, and the returned
    // function runs it on a profile. The exchange yields false on the first call, so loadOnThreads
    // is true once and false from then on. The flag is set when the work is prepared, even if that
    // work is never run or fails.
    s.makeRuntimeConfig = [this](const EnhancedModeSettings& enhanced,
                                 bool downloadedProfile) -> controller::RuntimeConfigWork {
        // A large profile's tree is tens of megabytes for a moment: handed back once it is gone,
        // wherever the caller lets it go (the allocator keeps freed memory for reuse otherwise).
        // The start's generation loads the profile on two threads: the user waits for the start,
        // and in a fresh process two threads take about the CPU one does (1.4 to 1.7 times later).
        const bool loadOnThreads = !std::exchange(startGenerationMade_, true);
        return [work = generator.prepareWriting(enhanced, loadOnThreads, downloadedProfile)](
                   const QByteArray& profile, const profiles::TextWriter& write) {
            profiles::GeneratedConfig generated = work(profile, write);
            // Wraps the tree in a second shared pointer whose deleter holds the first. The raw
            // pointer is taken beforehand because the move empties generated.tree. A result
            // without a tree is passed on unchanged.
            if (const yaml::Node* tree = generated.tree.get()) {
                generated.tree = std::shared_ptr<const yaml::Node>(
                    tree, [owner = std::move(generated.tree)](const yaml::Node*) mutable {
                        // The owner must be released before the memory is handed back, or the tree
                        // would still occupy it.
                        owner.reset();
                        api::returnFreeMemory();
                    });
            }
            return generated;
        };
    };
    s.adoptRuntimeConfig = [this](const profiles::GeneratedConfig& generated) { generator.adopt(generated); };
    s.validateConfig = [this](QString path) { return validateWith(&validator, std::move(path)); };
    s.shell = shell;
    s.statistics = statistics_.get();
    s.operationNotices = options_.operationNotices ? options_.operationNotices : operationNotices_.get();
    s.proxyBackend = options_.proxyBackend;
    s.systemEvents = options_.systemEvents;
    // Here the desktop objects replace a proxy backend or system events from the options, whereas
    // operation notices from the options take precedence over the desktop ones.
    if (options_.desktopIntegration) {
        s.proxyBackend = proxyBackend_.get();
        s.systemEvents = systemEvents_.get();
        s.savedDnsPath = controller::OperationServices::defaultSavedDnsPath();
        // Only the real app asks the release feed.
        s.makeUpdateChecker = [this]() -> std::unique_ptr<controller::UpdateChecker> {
            // An app ended during an update left its download and unpacked files; only one app
            // of a user runs, so none of them is in use now.
            update::removeStaleUpdateFolders(QDir::tempPath());
            update::UpdateCheckerOptions updates;
            updates.feed = update::ReleaseFeedSettings::fromEnvironment();
            updates.network = &network;
            updates.clock = options_.clock;
            // The same choice as for s.helper, made when the checker is created. The callback
            // keeps the plain pointer, so that helper must live as long as the checker.
            core::HelperManager* helper = options_.helper ? options_.helper : &core::HelperManager::shared();
            updates.installEntry = [helper](QString source, QString target, QString digest, QString updateId,
                                            bool lastEntry) {
                return helper->installUpdate(std::move(source), std::move(target), std::move(digest),
                                             std::move(updateId), lastEntry);
            };
            return std::make_unique<update::UpdateChecker>(updates);
        };
    }
    return s;
}

} // namespace tarnwick::app
