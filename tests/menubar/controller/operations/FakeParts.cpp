/*
 * Stands in for the core, the profiles, the helper status and two smaller parts that the
 * operations call. State goes out through state_, where the operations and the tests read it as
 * published state, while each scripted call adds its name to events_. Outcomes come from flags the
 * test sets, read after the hook has run. Two functions can really wait: verifyConnection for the
 * API client's answer, and untilLaunchesEnd until endLaunch resumes it.
 */
#include "tests/menubar/controller/operations/FakeParts.h"

#include "menubar/core/KernelError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace tarnwick::test {

namespace {

// Gives statusHistory a readable form in which only an error carries further text.
QString statusWord(const api::ConnectionStatus& s) {
    switch (s.kind()) {
    case api::ConnectionStatus::Kind::connected:
        return QStringLiteral("connected");
    case api::ConnectionStatus::Kind::connecting:
        return QStringLiteral("connecting");
    case api::ConnectionStatus::Kind::disconnected:
        return QStringLiteral("disconnected");
    case api::ConnectionStatus::Kind::error:
        return QStringLiteral("error: ") + s.message();
    }
    return {};
}

} // namespace

// The one place in this file that sets the connection status, so the history misses no status
// published by the fake core.
void FakeCore::publishStatus(const api::ConnectionStatus& status) {
    state_.set(&controller::CoreRunState::connectionStatus, status);
    statusHistory.append(statusWord(status));
}

void FakeCore::publishEnabled(bool enabled) {
    state_.set(&controller::CoreRunState::kernelEnabled, enabled);
}

void FakeCore::noteLogLevel(const QString& level) {
    state_.set(&controller::CoreRunState::kernelLogLevel, level);
}

QCoro::Task<void> FakeCore::verifyConnection() {
    std::optional<QString> version;
    std::exception_ptr failure;
    // Without a client there is nothing to ask: the status becomes disconnected, while the version
    // and the enabled flag stay as they were.
    if (!client) {
        publishStatus(api::ConnectionStatus::disconnected());
        co_return;
    }
    try {
        version = (co_await client->getVersion()).version;
    } catch (...) {
        // Kept rather than handled here, so that success and failure both go through
        // versionCheckOutcome. Only one of version and failure is filled when it is called.
        failure = std::current_exception();
    }
    const controller::VersionCheckOutcome outcome = controller::versionCheckOutcome(version, failure);
    // With no version in the outcome, the one published earlier stays.
    if (outcome.version)
        state_.set(&controller::CoreRunState::version, outcome.version);
    publishStatus(outcome.status);
    // An outcome may leave the enabled flag open, in which case the published value is not
    // touched.
    if (outcome.enabled)
        publishEnabled(*outcome.enabled);
}

void FakeCore::noteStoppedForNetwork() {
    // Read before the stop is published, so that kept holds the two switches as they stood when
    // the network was lost.
    kept = {published_.systemProxy().systemProxyEnabled, published_.enhancedMode().enhancedModeEnabled};
    waiting = true;
    ++losses;
    publishEnabled(false);
    publishStatus(api::ConnectionStatus::disconnected());
}

controller::RestoreAfterStop FakeCore::takeForRestart() {
    waiting = false;
    // Hands the values over once: the exchange leaves defaults behind, so a second call does not
    // restore the same switches again.
    return std::exchange(kept, controller::RestoreAfterStop{});
}

// Returns at once when no launch is running; otherwise the caller is suspended until endLaunch.
QCoro::Task<void> FakeCore::untilLaunchesEnd() {
    struct Waiter {
        FakeCore* core;
        bool await_ready() const noexcept { return !core->launching; }
        // Only the handle is stored, so the waiting coroutine must still exist when endLaunch
        // resumes it, and the core must outlive the wait.
        void await_suspend(std::coroutine_handle<> handle) { core->launchWaiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    co_await Waiter{this};
}

void FakeCore::endLaunch() {
    // Cleared before anyone is resumed, so a waiter that asks again passes straight through.
    launching = false;
    // The list is emptied before the loop. A resumed coroutine may wait for a new launch, and its
    // handle then goes into the fresh list instead of the one being walked.
    for (std::coroutine_handle<> waiter : std::exchange(launchWaiters_, {}))
        waiter.resume();
}

QCoro::Task<void> FakeCore::stopCoreProcess(QString privilegeReason) {
    events_.append(QStringLiteral("stopCoreProcess: ") + privilegeReason);
    // Thrown after the event and before running is cleared, so a failed stop leaves a core that
    // still counts as running.
    if (stopFails)
        throw core::KernelError::stopFailed();
    running = false;
    co_return;
}

QCoro::Task<bool> FakeCore::elevatedLaunchAvailable() {
    events_.append(QStringLiteral("elevatedLaunchAvailable"));
    co_return elevatedRoute;
}

QCoro::Task<void> FakeCore::startCore() {
    events_.append(QStringLiteral("startKernel"));
    if (duringStart)
        duringStart();
    // The enabled flag and running are set before the status, so whoever reacts to "connected"
    // already finds both in place.
    publishEnabled(connectAfterStart);
    running = connectAfterStart;
    publishStatus(connectAfterStart ? api::ConnectionStatus::connected()
                                    : api::ConnectionStatus::error(QStringLiteral("start failed")));
    co_return;
}

QCoro::Task<void> FakeCore::connectToCore() {
    events_.append(QStringLiteral("connectToKernel"));
    // Publishes a status only; running and the enabled flag are left alone.
    publishStatus(connectAfterConnect ? api::ConnectionStatus::connected()
                                      : api::ConnectionStatus::disconnected());
    co_return;
}

QCoro::Task<void> FakeCore::restartCore(controller::RestartValidation validation) {
    events_.append(validation == controller::RestartValidation::skip
                       ? QStringLiteral("restartKernel(skip)")
                       : QStringLiteral("restartKernel(validate)"));
    // The hook comes before connectAfterRestart is read and may change it, which is how a test
    // lets a first restart fail and the next one connect.
    if (duringRestart)
        duringRestart(validation);
    publishStatus(connectAfterRestart ? api::ConnectionStatus::connected()
                                      : api::ConnectionStatus::disconnected());
    co_return;
}

QCoro::Task<void> FakeCore::checkPortConflictsAfterReload(qint64) {
    events_.append(QStringLiteral("checkPorts"));
    co_return;
}

QCoro::Task<void> FakeCore::showConfigErrorAlert(QString message, std::optional<QString> path) {
    events_.append(QStringLiteral("alert: ") + message + QStringLiteral(" | ") +
                   path.value_or(QStringLiteral("-")));
    co_return;
}

QCoro::Task<void> FakeCore::showEnhancedModeUnavailableAlert() {
    events_.append(QStringLiteral("enhanced mode unavailable"));
    co_return;
}

QCoro::Task<void> FakeCore::showNoticeAlert(QString title, QString message) {
    events_.append(QStringLiteral("notice: ") + title + QStringLiteral(" | ") + message);
    co_return;
}

void FakeProfiles::storeConfiguration(profiles::ClashConfiguration configuration) {
    // The state gets its value first, because the last line moves the configuration away.
    state_.set(&controller::ProfileState::configuration, configuration);
    events_.append(QStringLiteral("store"));
    stored.append(std::move(configuration));
}

QString FakeProfiles::profileDisplayName(const QString& fileName) const {
    QString name = fileName;
    // Works on a copy, since remove() edits in place; a name without either ending comes back
    // unchanged.
    return name.remove(QStringLiteral(".yaml")).remove(QStringLiteral(".yml"));
}

QCoro::Task<bool> FakeProfiles::syncSelectedProfile(bool force) {
    events_.append(force ? QStringLiteral("sync(force)") : QStringLiteral("sync"));
    if (duringSync)
        duringSync(force);
    co_return syncResult;
}

QCoro::Task<std::optional<controller::StagedConfig>> FakeProfiles::stageProfile(QString fileName) {
    events_.append(QStringLiteral("stage: ") + fileName);
    // One flag scripts both syncing and staging, and the event is added before it is read.
    if (!syncResult)
        co_return std::nullopt;
    // Kept in the runtime file's folder under a name of its own, so staging p.yaml does not touch
    // the installed configuration.
    const QString path = QFileInfo(runtimePath).absolutePath() + QStringLiteral("/.staged-") + fileName;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // The file is closed when it goes out of scope at the end of the coroutine, so its content is
    // written out before an install renames it.
    if (!file.open(QIODevice::WriteOnly) || file.write(stagedText(fileName)) < 0)
        co_return std::nullopt;
    co_return controller::StagedConfig{fileName, path};
}

QCoro::Task<bool> FakeProfiles::installStagedProfile(controller::StagedConfig staged) {
    events_.append(QStringLiteral("install: ") + staged.profileName);
    // The rename fails if the target exists, so the old configuration is removed first. From here
    // until the rename succeeds there is no runtime file.
    QFile::remove(runtimePath);
    co_return QFile::rename(staged.path, runtimePath);
}

void FakeProfiles::discardStagedProfile(const controller::StagedConfig& staged) {
    events_.append(QStringLiteral("discard: ") + staged.profileName);
    // Removing a file that is already gone does no harm; the result is ignored.
    QFile::remove(staged.path);
}

QCoro::Task<void> FakeHelperStatus::refresh() {
    events_.append(QStringLiteral("refreshHelperStatus"));
    // The answer changes only at this point, so an operation that reads inUse before refreshing
    // still sees the old one.
    inUse = afterRefresh;
    co_return;
}

QCoro::Task<void> FakeCoreProxyMode::keepProxyModeFromCore() {
    // Only the call is recorded; no proxy mode is published from here.
    events_.append(QStringLiteral("keepProxyModeFromCore"));
    co_return;
}

QCoro::Task<void> FakeSubscriptionFigures::refreshSubscriptionTrafficInfo() {
    events_.append(QStringLiteral("refreshSubscriptionTrafficInfo"));
    co_return;
}

} // namespace tarnwick::test
