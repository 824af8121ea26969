/*
 * Plays the controller's side of an operation from a script. A typical call appends its name to
 * the events, runs the test's hook if there is one, and then sets the state that the scripted
 * flags ask for. Nothing here waits for another task, so a call has taken full effect by the time
 * it returns. Staging and installing are the exception to pure bookkeeping: they write, rename and
 * remove real files around runtimePath.
 */
#include "tests/menubar/controller/operations/FakeControllerContext.h"

#include "menubar/core/KernelError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::test {

namespace {

// Turns a status into plain text for statusHistory. An error keeps its message, so "error: start
// failed" can be told from other errors.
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
    // Reached only by a kind that the switch does not list.
    return {};
}

} // namespace

void FakeControllerContext::setConnectionStatus(const api::ConnectionStatus& s) {
    status = s;
    statusHistory.append(statusWord(s));
}

void FakeControllerContext::storeConfiguration() {
    events.append(QStringLiteral("store"));
    // Keeps a copy, so later changes to config do not alter what was stored at this point.
    storedConfigurations.append(config);
}

void FakeControllerContext::setSystemProxyEnabled(bool e) {
    systemProxy = e;
    systemProxyHistory.append(e);
}

QCoro::Task<void> FakeControllerContext::stopCoreProcess(QString privilegeReason) {
    events.append(QStringLiteral("stopCoreProcess: ") + privilegeReason);
    // The event is already recorded when this throws, and coreRunning keeps its value: a failed
    // stop shows up as an attempt with the core still running.
    if (stopFails)
        throw core::KernelError::stopFailed();
    coreRunning = false;
    co_return;
}

QCoro::Task<bool> FakeControllerContext::elevatedLaunchAvailable() {
    events.append(QStringLiteral("elevatedLaunchAvailable"));
    co_return elevatedRoute;
}

QCoro::Task<void> FakeControllerContext::startKernel() {
    events.append(QStringLiteral("startKernel"));
    // Runs before connectAfterStart is read, so a hook can still decide the outcome of this very
    // start.
    if (duringStart)
        duringStart();
    // Both flags are set before the status, which is thus the last thing to change.
    kernelEnabled = connectAfterStart;
    coreRunning = connectAfterStart;
    setConnectionStatus(connectAfterStart ? api::ConnectionStatus::connected()
                                          : api::ConnectionStatus::error(QStringLiteral("start failed")));
    co_return;
}

QCoro::Task<void> FakeControllerContext::connectToKernel() {
    events.append(QStringLiteral("connectToKernel"));
    // Only the status changes here; kernelEnabled and coreRunning stay as the test left them.
    setConnectionStatus(connectAfterConnect ? api::ConnectionStatus::connected()
                                            : api::ConnectionStatus::disconnected());
    co_return;
}

QCoro::Task<void> FakeControllerContext::restartKernel(bool skipValidation) {
    events.append(skipValidation ? QStringLiteral("restartKernel(skip)")
                                 : QStringLiteral("restartKernel(validate)"));
    if (duringRestart)
        duringRestart(skipValidation);
    // As with connecting, coreRunning is not touched, even when the restart ends disconnected.
    setConnectionStatus(connectAfterRestart ? api::ConnectionStatus::connected()
                                            : api::ConnectionStatus::disconnected());
    co_return;
}

QCoro::Task<bool> FakeControllerContext::syncSelectedProfile(bool force) {
    events.append(force ? QStringLiteral("sync(force)") : QStringLiteral("sync"));
    if (duringSync)
        duringSync(force);
    co_return syncResult;
}

QCoro::Task<std::optional<controller::StagedConfig>> FakeControllerContext::stageProfile(QString fileName) {
    events.append(QStringLiteral("stage: ") + fileName);
    // The same flag scripts syncing and staging. A false one gives no staged file, but the attempt
    // is still in the events.
    if (!syncResult)
        co_return std::nullopt;
    const QString path = QFileInfo(runtimePath).absolutePath() + QStringLiteral("/.staged-") + fileName;
    // The path's own folder is created, not just the runtime file's: a name such as sub/p.yaml
    // leads to /w/.staged-sub/p.yaml.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed write returns -1. Empty text returns 0 and still counts as staged.
    if (!file.open(QIODevice::WriteOnly) || file.write(stagedText(fileName)) < 0)
        co_return std::nullopt;
    co_return controller::StagedConfig{fileName, path};
}

QCoro::Task<bool> FakeControllerContext::installStagedProfile(controller::StagedConfig staged) {
    events.append(QStringLiteral("install: ") + staged.profileName);
    // QFile::rename does not replace an existing file, so the old one has to go first. It may be
    // absent, which is why the result of the removal is not looked at.
    QFile::remove(runtimePath);
    co_return QFile::rename(staged.path, runtimePath);
}

void FakeControllerContext::discardStagedProfile(const controller::StagedConfig& staged) {
    events.append(QStringLiteral("discard: ") + staged.profileName);
    QFile::remove(staged.path);
}

QCoro::Task<void> FakeControllerContext::refreshHelperStatus() {
    events.append(QStringLiteral("refreshHelperStatus"));
    // Lets a test change the answer of useHelper() at the moment of the refresh rather than from
    // the start.
    helperInUse = helperAfterRefresh;
    co_return;
}

QCoro::Task<void> FakeControllerContext::refreshSubscriptionTrafficInfo() {
    events.append(QStringLiteral("refreshSubscriptionTrafficInfo"));
    co_return;
}

QString FakeControllerContext::profileDisplayName(const QString& fileName) const {
    QString name = fileName;
    // remove() changes the string it is called on, hence the copy above. Both "p.yaml" and "p.yml"
    // become "p".
    return name.remove(QStringLiteral(".yaml")).remove(QStringLiteral(".yml"));
}

QCoro::Task<void> FakeControllerContext::checkPortConflictsAfterReload(qint64) {
    events.append(QStringLiteral("checkPorts"));
    co_return;
}

QCoro::Task<void> FakeControllerContext::showConfigErrorAlert(QString message, std::optional<QString> path) {
    // A missing path is written as "-", so the event keeps the same two-part form.
    events.append(QStringLiteral("alert: ") + message + QStringLiteral(" | ") +
                  path.value_or(QStringLiteral("-")));
    co_return;
}

QCoro::Task<void> FakeControllerContext::showEnhancedModeUnavailableAlert() {
    events.append(QStringLiteral("enhanced mode unavailable"));
    co_return;
}

QCoro::Task<void> FakeControllerContext::showNoticeAlert(QString title, QString message) {
    events.append(QStringLiteral("notice: ") + title + QStringLiteral(" | ") + message);
    co_return;
}

} // namespace tarnwick::test
