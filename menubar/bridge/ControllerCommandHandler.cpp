/*
 * Carries out decoded dashboard commands on the controller, the subscription store or the app's
 * own callbacks, and answers through notifications. Dispatch goes through Visit: some commands are
 * plain calls, while longer work is a coroutine that start detaches. Such a task may outlive the
 * handler, so it holds a QPointer to it and tests that after waiting. Answers take two forms, the
 * full configuration list and a reply to the single command; where a method sends both, the list
 * goes first. Once followControllerState has been called, changes in the controller's state also
 * send the list.
 */
#include "menubar/bridge/ControllerCommandHandler.h"

#include "common/async/DetachedTask.h"
#include "common/bus/DistributedNotifications.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "menubar/bridge/DashboardNotifications.h"
#include "menubar/controller/ClashController.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "menubar/profiles/subscriptions/SubscriptionHttp.h"

#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace tarnwick::bridge {

namespace {

const QString kControllerCommandHandlerCategory = QStringLiteral("App");

// The text meant for the user; log lines take inEnglish instead, so a caught error is usually
// turned into text twice.
QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

// The same for log lines: English whatever the user's language.
QString inEnglish(const std::exception& error) {
    return QString::fromStdString(logTextOf(error));
}

// What the dashboard shows of a failure, and logs.
i18n::Phrase phraseOf(const Error& error) {
    return {QString::fromStdString(error.description()), QString::fromStdString(error.logText())};
}

} // namespace

// One overload per kind of command: std::visit does not compile when a kind has none, so a new
// command needs its line here. Being nested, it may reach the handler's private members. Methods
// that return a task must go through start, which takes over the task and names it for the log.
struct ControllerCommandHandler::Visit {
    ControllerCommandHandler* self;

    void operator()(const SwitchConfig& c) const { self->switchConfig(c); }
    void operator()(const ImportConfig& c) const {
        self->start(self->importConfig(c), QStringLiteral("Import configuration"));
    }
    void operator()(const DeleteConfig& c) const { self->deleteConfig(c); }
    void operator()(const RequestConfigs&) const { self->broadcastConfigs(); }
    void operator()(const OpenConfigFile& c) const {
        self->start(self->openConfigFile(c), QStringLiteral("Open profile"));
    }
    void operator()(const RenameLocalConfig& c) const { self->renameLocalConfig(c); }
    void operator()(const AddSubscription& c) const {
        self->start(self->addSubscription(c), QStringLiteral("Add subscription"));
    }
    void operator()(const EditSubscription& c) const { self->editSubscription(c); }
    void operator()(const DeleteSubscription& c) const { self->deleteSubscription(c); }
    void operator()(const UpdateSubscription& c) const {
        self->start(self->updateSubscription(c), QStringLiteral("Update subscription"));
    }
    void operator()(const UpdateAllSubs&) const {
        self->start(self->updateAllSubscriptions(), QStringLiteral("Update all subscriptions"));
    }
    void operator()(const ToggleSystemProxy& c) const {
        self->services_.controller->operations().systemProxy.setSystemProxy(c.enabled);
    }
    void operator()(const ToggleEnhancedMode& c) const {
        self->services_.controller->operations().enhancedMode.setEnhancedMode(c.enabled);
    }
    void operator()(const SetLaunchAtLogin& c) const { self->services_.setLaunchAtLogin(c.enabled); }
    void operator()(const SetCoreLogLevel& c) const {
        self->services_.controller->operations().enhancedMode.setKernelLogLevel(c.level);
    }
    void operator()(const RefreshStatusBar&) const { self->services_.refreshStatusBar(); }
    void operator()(const CheckUpdate&) const { self->services_.checkUpdate(); }
    void operator()(const HotReloadConfig&) const { self->hotReloadConfig(); }
    void operator()(const RestartCore&) const {
        self->start(self->restartKernel(), QStringLiteral("Kernel restart"));
    }
    void operator()(const OpenSettings&) const { self->services_.openSettings(); }
    // A mode sent along is handed over directly; without one a task is started that goes by the
    // core's mode instead.
    void operator()(const SyncProxyMode& c) const {
        if (c.mode)
            self->services_.controller->proxyRouting().keepProxyModeSetByDashboard(*c.mode);
        else
            self->start(self->services_.controller->proxyRouting().keepProxyModeFromCore(),
                        QStringLiteral("Proxy mode sync"));
    }
};

ControllerCommandHandler::ControllerCommandHandler(ControllerCommandServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , hotReload_(
          [controller = QPointer<controller::ClashController>(services_.controller)]() -> QCoro::Task<void> {
              if (controller)
                  return controller->operations().profileSwitcher.hotReloadConfig();
              // The loop in CoalescedRun awaits whatever the body returns, so a vanished
              // controller still needs a task, here one that ends at once. The inner lambda
              // captures nothing, so its coroutine does not depend on the temporary lambda object,
              // which is gone after the return.
              return []() -> QCoro::Task<void> { co_return; }();
          },
          QStringLiteral("Hot reload")) {
    // Only these four callbacks are called without a test later on. launchTime, openFile and
    // showFailure may be empty and are tested where they are used.
    if (!services_.setLaunchAtLogin || !services_.refreshStatusBar || !services_.openSettings ||
        !services_.checkUpdate)
        throw std::invalid_argument("ControllerCommandHandler needs every one of the app's parts");
}

// Returns as soon as a started task first suspends, so a return does not mean that the command is
// finished.
void ControllerCommandHandler::handle(DashboardCommand command) {
    std::visit(Visit{this}, command);
}

// Called by the bridge in place of handle, so none of the command's work has been done and no list
// is sent. The command end is the whole answer.
void ControllerCommandHandler::refused(const DashboardCommand& command, const i18n::Phrase& reason) {
    if (std::holds_alternative<ImportConfig>(command) || std::holds_alternative<DeleteConfig>(command) ||
        std::holds_alternative<RenameLocalConfig>(command) || std::holds_alternative<OpenConfigFile>(command))
        postCommandEnd(commandName(command), false, reason);
}

void ControllerCommandHandler::postCommandEnd(const QString& command, bool success,
                                              const std::optional<i18n::Phrase>& failure) const {
    QVariantMap info{{key::command, command}, {key::success, success}};
    // A failure without a reason is a valid answer: success is false and both message keys are
    // absent. That happens when an import returns false, or when the core is not connected after a
    // restart although its file exists.
    if (failure) {
        info.insert(key::message, failure->shown);
        info.insert(key::logMessage, failure->english);
    }
    services_.notifications->post(event::commandDidEnd, info);
}

// Nothing here ties the task to the handler's lifetime. Each task has to check its own QPointer
// after a co_await before it touches a member.
void ControllerCommandHandler::start(QCoro::Task<void> task, const QString& what) {
    async::runDetached(std::move(task), kControllerCommandHandlerCategory, what);
}

void ControllerCommandHandler::sayFailed(const QString& title, const QString& message) const {
    if (services_.showFailure)
        services_.showFailure(title, message);
}

// Reads everything at the moment of the call and keeps nothing, so two calls in a row may differ.
// Profiles come from the profile operations, subscriptions from the store, and the rest mainly
// from the controller's published state.
ConfigListState ControllerCommandHandler::configListState() const {
    const controller::PublishedState& published = services_.controller->state();
    ConfigListState state;
    state.configs = services_.controller->operations().profileOperations.availableConfigs();
    state.subscriptions = services_.subscriptions->subscriptions();
    state.selectedConfigName = published.profile().configuration.selectedConfigName;
    state.missingProfile = published.profile().missingProfile();
    state.systemProxyEnabled = published.systemProxy().systemProxyEnabled;
    state.enhancedModeEnabled = published.enhancedMode().enhancedModeEnabled;
    state.launchTime = services_.launchTime ? services_.launchTime() : QDateTime();
    // The message is filled in only for an error. The file check further down is skipped while
    // connected or connecting, so a missing core path is reported only when the core is down and
    // nothing exists at that path.
    const api::ConnectionStatus& status = published.core().connectionStatus;
    switch (status.kind()) {
    case api::ConnectionStatus::Kind::connected:
        state.coreStatus = bus::dashboard::coreStatus::connected;
        break;
    case api::ConnectionStatus::Kind::connecting:
        state.coreStatus = bus::dashboard::coreStatus::connecting;
        break;
    case api::ConnectionStatus::Kind::disconnected:
        state.coreStatus = bus::dashboard::coreStatus::disconnected;
        break;
    case api::ConnectionStatus::Kind::error:
        state.coreStatus = bus::dashboard::coreStatus::error;
        state.coreStatusMessage = status.message();
        break;
    }
    // Said at once, not only after a start from the dashboard failed on it.
    if ((status.kind() == api::ConnectionStatus::Kind::disconnected ||
         status.kind() == api::ConnectionStatus::Kind::error) &&
        !QFileInfo::exists(services_.folder.corePath()))
        state.missingCorePath = services_.folder.corePath();
    return state;
}

void ControllerCommandHandler::followControllerState() {
    // A second call would connect the timer and the watchers again, and each burst would then send
    // the list more than once.
    if (following_)
        return;
    following_ = true;
    broadcastSoon_.setSingleShot(true);
    broadcastSoon_.setInterval(kStateBroadcastDelay);
    connect(&broadcastSoon_, &QTimer::timeout, this, &ControllerCommandHandler::broadcastConfigs);
    using namespace controller;
    const PublishedState& state = services_.controller->state();
    // Starting a running timer begins its delay anew, so the 100 ms count from the latest change:
    // changes at 0, 40 and 90 ms give one list at about 190 ms.
    const auto soon = [this] { broadcastSoon_.start(); };
    // What is watched here should cover what configListState reads. A value added there without a
    // watcher would reach an open dashboard only with the next list sent for another reason.
    state.onChange(this, soon, &CoreRunState::connectionStatus);
    state.onChange(this, soon, &ProfileState::configuration, &ProfileState::missingProfile);
    state.onChange(this, soon, &SystemProxyState::systemProxyEnabled);
    state.onChange(this, soon, &EnhancedModeState::enhancedModeEnabled);
    state.onChange(this, soon, &ProxyState::subscriptionTrafficInfoList);
}

// Posts at once and leaves the timer alone. A command that also changes watched state can
// therefore be followed by a second list; each one is complete in itself.
void ControllerCommandHandler::broadcastConfigs() {
    services_.notifications->post(event::configsDidUpdate, configListSnapshot(configListState()));
}

// The list shows the state right after the call returns, and no command end is posted. Anything
// that changes later reaches the dashboard through the watchers, if they are on.
void ControllerCommandHandler::switchConfig(const SwitchConfig& command) {
    services_.controller->operations().profileSwitcher.switchConfig(command.config);
    broadcastConfigs();
}

// The command is taken by value because the coroutine reads it from its own frame. A reference
// would point at the argument of handle, which is gone once the task has suspended and handle has
// returned.
QCoro::Task<void> ControllerCommandHandler::importConfig(ImportConfig command) {
    const QPointer<ControllerCommandHandler> self(this);
    QPointer<controller::ClashController> controller(services_.controller);
    if (!controller)
        co_return;
    // The list goes out once the copy is there, whether the core takes the profile or not.
    bool imported = false;
    std::optional<i18n::Phrase> failure;
    try {
        // Three outcomes: true is a success, false a failure without a reason, and a thrown Error
        // a failure with one. An exception of another type leaves the coroutine, and then neither
        // list nor end is posted from here.
        imported =
            co_await controller->operations().profileOperations.importConfig(command.path, std::nullopt);
    } catch (const Error& error) {
        // Logged where it failed; the dashboard says it where the import was asked for.
        failure = phraseOf(error);
    }
    // The handler may have been destroyed during the wait. The locals live in the coroutine frame
    // and remain usable, the members do not.
    if (!self)
        co_return;
    self->broadcastConfigs();
    // A profile the core refused has its own alert.
    self->postCommandEnd(QStringLiteral("importConfig"), imported, failure);
}

// The list goes out after a failure as well, so the dashboard sees what is really there before it
// reads the reason.
void ControllerCommandHandler::deleteConfig(const DeleteConfig& command) {
    std::optional<i18n::Phrase> failure;
    try {
        services_.controller->operations().profileOperations.deleteConfig(command.name);
    } catch (const Error& error) {
        failure = phraseOf(error);
    }
    broadcastConfigs();
    // An empty failure is the sign of success, so the flag and the reason cannot contradict each
    // other.
    postCommandEnd(QStringLiteral("deleteConfig"), !failure, failure);
}

QCoro::Task<void> ControllerCommandHandler::openConfigFile(OpenConfigFile command) {
    if (!services_.openFile)
        co_return;
    const QPointer<ControllerCommandHandler> self(this);
    const QString path = services_.folder.profilePath(command.fileName);
    // Only a profile that is there, and only opened.
    std::optional<i18n::Phrase> failure;
    // A folder of that name is refused too, since isFile is true only for a regular file or a link
    // to one.
    if (!QFileInfo(path).isFile()) {
        logWarning(kControllerCommandHandlerCategory,
                   QStringLiteral("Open refused, no such profile: ") + path);
        failure = i18n::phrase(QStringLiteral("config.missing"), {command.fileName});
    } else {
        QCoro::Task<bool> opening = services_.openFile(path);
        const bool opened = co_await std::move(opening);
        // Needed before falling through, as the end is posted on this object directly. The branch
        // above never suspends and so needs no such test.
        if (!self)
            co_return;
        // Logged by the opener.
        if (!opened)
            failure = i18n::phrase(QStringLiteral("config.error.not_opened"), {path});
    }
    // Answered either way: the dashboard waits on the end of each command it sent.
    postCommandEnd(QStringLiteral("openConfigFile"), !failure, failure);
}

// Works as deleteConfig does: the Error is kept, the list is sent, then the end.
void ControllerCommandHandler::renameLocalConfig(const RenameLocalConfig& command) {
    std::optional<i18n::Phrase> failure;
    try {
        services_.controller->operations().profileOperations.renameConfig(command.oldName, command.newName);
    } catch (const Error& error) {
        failure = phraseOf(error);
    }
    broadcastConfigs();
    postCommandEnd(QStringLiteral("renameLocalConfig"), !failure, failure);
}

// Answers with subscriptionDidAdd rather than a command end. The address goes back as it came in,
// since it is what tells the reply which request it belongs to.
QCoro::Task<void> ControllerCommandHandler::addSubscription(AddSubscription command) {
    const QPointer<ControllerCommandHandler> self(this);
    QPointer<controller::ClashController> controller(services_.controller);
    try {
        co_await controller->operations().profileOperations.addSubscription(
            command.url, command.name.trimmed(), command.updateInterval);
    } catch (const std::exception& error) {
        logWarning(kControllerCommandHandlerCategory,
                   QStringLiteral("Add subscription failed: ") + inEnglish(error));
        // The dashboard's sheet stays open and says why, where the address can be corrected.
        if (self)
            self->services_.notifications->post(
                event::subscriptionDidAdd,
                QVariantMap{{key::url, command.url}, {key::success, false}, {key::message, describe(error)}});
        // No list after a failure: the reply already carries the reason.
        co_return;
    }
    if (!self)
        co_return;
    // Sent before the reply, so the list with the new subscription is out by the time success is
    // announced.
    self->broadcastConfigs();
    self->services_.notifications->post(event::subscriptionDidAdd,
                                        QVariantMap{{key::url, command.url}, {key::success, true}});
}

void ControllerCommandHandler::editSubscription(const EditSubscription& command) {
    profiles::SubscriptionStore& store = *services_.subscriptions;
    try {
        profiles::SubscriptionInfo* stored = store.find(command.id);
        if (!stored)
            throw profiles::SubscriptionError::subscriptionNotFound();
        // Changes are made on a copy, so a check that throws halfway leaves the stored record
        // untouched. Fields the command does not carry keep their values: with only a new
        // interval, name and address stay as they were.
        profiles::SubscriptionInfo copy = *stored;
        if (command.name)
            copy.name = command.name->trimmed();
        if (command.url) {
            if (!profiles::subscriptionUrl(*command.url))
                throw profiles::SubscriptionError::invalidURL();
            // Addresses stay unique: the update and the duplicate check rely on it.
            for (const profiles::SubscriptionInfo& other : store.subscriptions()) {
                // The record itself is skipped by its id, so saving an edit with the address
                // unchanged is not taken for a duplicate. The comparison is by exact text.
                if (other.id != copy.id && other.url == *command.url)
                    throw profiles::SubscriptionError::alreadySubscribed();
            }
            copy.url = *command.url;
        }
        if (command.updateInterval)
            copy.updateInterval = *command.updateInterval;
        // Kept for undoing the change in memory when the write fails. The record is then looked up
        // again by id rather than through the earlier pointer, so the undo does not depend on that
        // pointer still being valid.
        const profiles::SubscriptionInfo before = *stored;
        *stored = copy;
        try {
            store.saveSubscriptions();
        } catch (const std::exception&) {
            // Not saved, so not changed: the record stays as the file has it.
            if (profiles::SubscriptionInfo* again = store.find(command.id))
                *again = before;
            // Passed on to the outer handler, which logs it and tells the user, and which also
            // stops the code below from running.
            throw;
        }
    } catch (const std::exception& error) {
        logWarning(kControllerCommandHandlerCategory,
                   QStringLiteral("Edit subscription failed: ") + inEnglish(error));
        // The dashboard's sheet has closed: without this the edit looks done.
        sayFailed(i18n::localized(QStringLiteral("subscription.edit_title")), describe(error));
        return;
    }
    // The stored configuration keeps its copy of the list in step.
    controller::ClashController& controller = *services_.controller;
    // A copy of the whole configuration with only its subscription list replaced, so the other
    // settings go back unchanged. This comes after the save: a failed edit never gets here.
    profiles::ClashConfiguration configuration = controller.state().profile().configuration;
    configuration.subscriptions = store.subscriptions();
    controller.profileSync().storeConfiguration(std::move(configuration));

    broadcastConfigs();
    logInfo(kControllerCommandHandlerCategory,
            QStringLiteral("Subscription updated: ") +
                (command.name ? command.name->trimmed() : QStringLiteral("N/A")));
}

// Posts no command end: a failure is shown by the app itself and a success by the new list. After
// a failure no list is sent.
void ControllerCommandHandler::deleteSubscription(const DeleteSubscription& command) {
    try {
        services_.controller->operations().profileOperations.deleteSubscription(command.id);
    } catch (const std::exception& error) {
        logWarning(kControllerCommandHandlerCategory,
                   QStringLiteral("Delete subscription failed: ") + inEnglish(error));
        sayFailed(i18n::localized(QStringLiteral("configs.delete.title")), describe(error));
        return;
    }
    broadcastConfigs();
}

QCoro::Task<void> ControllerCommandHandler::updateSubscription(UpdateSubscription command) {
    const QPointer<ControllerCommandHandler> self(this);
    QPointer<controller::ClashController> controller(services_.controller);
    bool success = true;
    try {
        co_await controller->operations().profileOperations.updateSubscription(command.id);
    } catch (const std::exception& error) {
        // The controller notifies the user of a failed download; the dashboard shows the answer.
        logWarning(kControllerCommandHandlerCategory,
                   QStringLiteral("Update subscription failed: ") + inEnglish(error));
        success = false;
    }
    if (!self)
        co_return;
    // The reply carries only the id and the result. This method sends no list of its own, unlike
    // updateAllSubscriptions.
    self->services_.notifications->post(event::subscriptionDidUpdate,
                                        QVariantMap{{key::id, command.idText}, {key::success, success}});
}

QCoro::Task<void> ControllerCommandHandler::updateAllSubscriptions() {
    const QPointer<ControllerCommandHandler> self(this);
    QPointer<controller::ClashController> controller(services_.controller);
    // A copy of its own, because the store may change while the loop waits and the loop must not
    // walk a list that changes under it.
    const QList<profiles::SubscriptionInfo> snapshot = services_.subscriptions->subscriptions();
    QStringList failures;
    for (const profiles::SubscriptionInfo& subscription : snapshot) {
        // Tested at the start of every round, since either object may have gone during the wait of
        // the round before.
        if (!self || !controller)
            co_return;
        // Caught inside the loop so that one failure does not stop the others: if the second of
        // three fails, the third is still updated and the user gets a single message with one
        // line.
        try {
            co_await controller->operations().profileOperations.updateSubscription(subscription.id);
        } catch (const std::exception& error) {
            logWarning(QStringLiteral("Subscription"), QStringLiteral("Update failed: ") + subscription.name +
                                                           QStringLiteral(": ") + inEnglish(error));
            failures.append(subscription.name + QStringLiteral(": ") + describe(error));
        }
    }
    // The test in the loop does not cover the wait of the last round.
    if (!self)
        co_return;
    self->broadcastConfigs();
    if (!failures.isEmpty())
        self->sayFailed(i18n::localized(QStringLiteral("subscription.update_failed.title")),
                        failures.join(QLatin1Char('\n')));
}

QCoro::Task<void> ControllerCommandHandler::restartKernel() {
    const QPointer<ControllerCommandHandler> self(this);
    QPointer<controller::ClashController> controller(services_.controller);
    if (controller)
        co_await controller->coreSupervisor().restartOrStartCore();
    if (!self || !controller)
        co_return;
    // The list first, then the end: a dashboard waiting on the start shows the state it led to,
    // not the one before. How it failed the tray app says itself.
    self->broadcastConfigs();
    // Judged by the state after the restart, as the awaited call's own result is not used. Only
    // connected counts as running; a core still connecting is answered with success false.
    const bool running =
        controller->state().core().connectionStatus.kind() == api::ConnectionStatus::Kind::connected;
    // The tray's own dialog asks for the core (and comes to the front), but it may sit behind the
    // dashboard or on another desktop: the end says what is missing and where.
    std::optional<i18n::Phrase> failure;
    const QString corePath = self->services_.folder.corePath();
    // The reason is given only when the core's file is absent. If it exists and the core is still
    // not connected, the end goes out without one.
    if (!running && !QFileInfo::exists(corePath))
        failure = i18n::phrase(QStringLiteral("kernel.not_installed.at"), {corePath});
    self->postCommandEnd(QStringLiteral("restartKernel"), running, failure);
}

// Returns without waiting for the reload and posts no reply; an exception from the reload ends up
// in the log only.
void ControllerCommandHandler::hotReloadConfig() {
    hotReload_.request();
}

} // namespace tarnwick::bridge

#include "moc_ControllerCommandHandler.cpp"
