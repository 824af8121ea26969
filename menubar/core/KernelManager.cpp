/*
 * Starts the core and follows it until it ends. `start` refuses a second core, checks the files,
 * has the configuration tested and hands one request to `launch`, which tries the helper first and
 * then the administrator script or a child process. The PID file is the shared record that the
 * queries and the check after a launch read; `process_` holds a child, `kernelPID_` a core started
 * by the helper. An unrequested end arrives from the child's finished signal or the polling
 * monitor in `handleTermination`, which clears this state and queues the notification.
 */
#include "menubar/core/KernelManager.h"

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include "common/paths/AppPaths.h"
#include "common/process/ProcessRun.h"
#include "menubar/core/AdminStartScript.h"
#include "menubar/core/CoreCommandLine.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/KernelError.h"
#include "menubar/core/LogRotation.h"
#include "menubar/core/PidFile.h"
#include "menubar/core/SudoCommandRunner.h"
#include "menubar/foundation/Logger.h"

#include <QCoreApplication>
#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

using namespace std::chrono_literals;

const QString kCoreManagerCategory = QStringLiteral("Kernel");

// For use after a co_await and before the next access to a member: the manager may have been
// destroyed during the wait. The exception then unwinds the coroutine as a cancellation.
void ensureAlive(const QPointer<KernelManager>& self) {
    if (!self)
        throw async::CancelledError();
}

// lstat does not follow links, so a dangling symbolic link counts as existing. An empty path never
// does.
bool exists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

KernelManagerOptions KernelManagerOptions::forApp() {
    KernelManagerOptions options;
    options.pidFile = paths::pidFilePath();
    options.validationWorkDirectory = paths::workDirectory();
    options.identity.addExecutable(paths::appSupportDirectory() + QStringLiteral("/core/mihomo"));
    // cleanPath folds the "..": an application folder of /usr/bin gives /usr/lib/tarnwick/mihomo.
    options.identity.addExecutable(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/tarnwick/mihomo")));
    options.identity.addSocketPath(paths::coreSocketPath());
    return options;
}

KernelManager::KernelManager(KernelManagerOptions options, HelperManager& helper, SudoCommandRunner& sudo,
                             bus::NotificationBus& bus, async::Clock& clock, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , helper_(helper)
    , sudo_(sudo)
    , bus_(bus)
    , clock_(clock) {
    // Detached: the result lands in useHelper_; a manager gone meanwhile is noticed by the task.
    [](QPointer<KernelManager> self) -> QCoro::Task<void> {
        // `self` is a parameter and not a capture: the coroutine frame keeps its own copy of
        // parameters, while the closure object is gone at the end of this statement.
        try {
            co_await self->updateHelperAvailability();
        } catch (const async::CancelledError&) {
            // Gone before the answer came; nothing to record.
        } catch (const std::exception& error) {
            // The helper stays unused until the next start asks again, which reports its own.
            logWarning(kCoreManagerCategory, QStringLiteral("Helper availability not known: ") +
                                                 QString::fromStdString(categorisedLogText(error)));
        }
    }(QPointer<KernelManager>(this));
}

KernelManager::~KernelManager() {
    pidMonitor_.cancel();
    logRotation_.cancel();
    if (process_) {
        // Must come before the delete: killing a running child there could still emit `finished`
        // and call `handleTermination` on a manager that is being destroyed. A core started by the
        // helper or the script is no child and is not ended here.
        QObject::disconnect(process_, nullptr, this, nullptr);
        delete process_; // a child still running is killed and collected here
        process_ = nullptr;
    }
}

QCoro::Task<bool> KernelManager::updateHelperAvailability() {
    QPointer<KernelManager> self(this);
    const bool available = co_await helper_.isInstalledAndRunning();
    ensureAlive(self);
    useHelper_ = available;
    co_return available;
}

// Refreshes `useHelper_` on the way, so a start that follows goes by this answer.
QCoro::Task<bool> KernelManager::canStartWithRoot() {
    const bool helper = co_await updateHelperAvailability();
    co_return helper || sudo_.canPrompt();
}

bool KernelManager::isAliveCore(qint32 pid) const {
    return isCoreProcess(pid, options_.identity);
}

void KernelManager::noteLaunched(qint32 pid) {
    // By existence only: a core launched a moment ago may not show as the core yet (a wrapper
    // before its exec).
    std::erase_if(launched_, [](qint32 earlier) { return !processExists(earlier); });
    if (std::find(launched_.cbegin(), launched_.cend(), pid) == launched_.cend())
        launched_.push_back(pid);
}

QList<qint32> KernelManager::furtherLaunchedCores() {
    std::erase_if(launched_, [](qint32 pid) { return !processExists(pid); });
    const std::optional<qint32> recorded = readPID();
    // The current child is the recorded core even when its PID file has gone (the stop leaves it).
    // A plain value with 0 for "none": GCC's -O3 sees a comparison with an empty optional as a
    // read of its uninitialised payload.
    const qint32 child = hasChildProcess() ? static_cast<qint32>(process_->processId()) : 0;
    // With 4100, 4200 and 4300 launched, 4300 in the PID file, no child, and 4100 since reused by
    // another program, the result is 4200 alone.
    QList<qint32> further;
    for (qint32 pid : launched_) {
        const bool isRecorded = recorded && *recorded == pid;
        const bool isChild = child > 0 && child == pid;
        // A PID taken over by another program since is left alone.
        if (!isRecorded && !isChild && isAliveCore(pid))
            further.append(pid);
    }
    return further;
}

bool KernelManager::hasChildProcess() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

std::optional<qint32> KernelManager::readPID() const {
    return readPidFile(options_.pidFile);
}

bool KernelManager::isRunning() const {
    // A PID file decides alone, even a stale one; the child is asked only when no PID can be read.
    if (const auto pid = readPID())
        return isAliveCore(*pid);
    return hasChildProcess();
}

std::optional<qint32> KernelManager::runningPID() {
    const auto pid = readPID();
    if (!pid)
        return std::nullopt;
    if (isAliveCore(*pid))
        return pid;
    // The file names a dead process or a foreign one. Removing it keeps later calls from judging
    // by that number, but it also means that a caller who still needs the PID must read it first.
    removePidFile(options_.pidFile);
    return std::nullopt;
}

// Reports a vanished manager as false so that callers can end quietly; `pause` turns the same
// answer into a CancelledError.
QCoro::Task<bool> KernelManager::sleepWhileAlive(std::chrono::milliseconds delay) {
    QPointer<KernelManager> self(this);
    async::Clock* clock = &clock_;
    co_await clock->sleepFor(delay);
    co_return !self.isNull();
}

QCoro::Task<void> KernelManager::pause(std::chrono::milliseconds delay) {
    // Awaited into a named value: GCC 12 mishandles a co_await inside an if condition.
    const bool stillHere = co_await sleepWhileAlive(delay);
    if (!stillHere)
        throw async::CancelledError();
}

void KernelManager::dropProcess() {
    if (!process_)
        return;
    QProcess* child = process_;
    process_ = nullptr;
    QObject::disconnect(child, nullptr, this, nullptr);
    // A running child is not killed; it deletes itself when it ends. One that has ended will emit
    // no further `finished`, so its deletion is scheduled here. That is deleteLater and not
    // delete, because this can run inside the child's own `finished` signal, by way of
    // `handleTermination`.
    if (child->state() == QProcess::NotRunning)
        child->deleteLater();
    else
        connect(child, &QProcess::finished, child, &QObject::deleteLater);
}

QCoro::Task<void> KernelManager::prepareLogFile(QString logFile) {
    QPointer<KernelManager> self(this);
    // Awaited before any launch, so that the check for rotation is over when the core opens the
    // log.
    co_await fileWorker_.run(&rotateLogIfNeeded, logFile);
    ensureAlive(self);
    if (!exists(logFile)) {
        QFile file(logFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Created empty; opening it again for the core comes later.
        }
    }
}

QCoro::Task<void> KernelManager::start(QString mihomoPath, QString configPath, QString socketPath,
                                       QString workDirectory, QString logDirectory, bool requiresRoot,
                                       QString privilegeReason) {
    QPointer<KernelManager> self(this);
    logInfo(kCoreManagerCategory, QStringLiteral("Starting kernel: ") + QFileInfo(configPath).fileName());
    // Added before `isRunning`, which recognises a recorded core by this identity. A core at a
    // path not yet listed could otherwise be missed and a second one started.
    options_.identity.addExecutable(mihomoPath);
    options_.identity.addSocketPath(socketPath);
    if (isRunning()) {
        logWarning(kCoreManagerCategory, QStringLiteral("Kernel already running"));
        throw KernelError::alreadyRunning();
    }
    // Both files are checked before the validation, so a missing one gets its own error instead of
    // configInvalid.
    if (!exists(mihomoPath)) {
        logError(kCoreManagerCategory, QStringLiteral("Mihomo not found: ") + mihomoPath);
        throw KernelError::mihomoNotFound(mihomoPath);
    }
    if (!exists(configPath)) {
        logError(kCoreManagerCategory, QStringLiteral("Config not found: ") + configPath);
        throw KernelError::configNotFound(configPath);
    }
    co_await validateConfig(mihomoPath, configPath);
    ensureAlive(self);

    QDir().mkpath(workDirectory);
    QDir().mkpath(logDirectory);
    const QString logFile = QDir(logDirectory).filePath(QLatin1String(kCoreLogFileName));
    co_await prepareLogFile(logFile);
    ensureAlive(self);
    const QStringList arguments = coreCommandLine(workDirectory, socketPath, configPath);
    // Named first: no temporary with a destructor inside the co_await expression (GCC 12).
    LaunchRequest request{mihomoPath,   arguments,       workDirectory,      logFile,  socketPath,
                          requiresRoot, privilegeReason, ChildKind::Regular, QString()};
    co_await launch(std::move(request));
}

QCoro::Task<void> KernelManager::launch(LaunchRequest request) {
    QPointer<KernelManager> self(this);
    const bool minimal = request.kind == ChildKind::Minimal;
    if (useHelper_) {
        bool started = false;
        try {
            co_await startThroughHelper(request.mihomoPath, request.arguments, request.workDirectory,
                                        request.logFile);
            started = true;
        } catch (const async::CancelledError&) {
            // A cancellation is no failure of the helper, so it must not lead to the fallback.
            throw;
        } catch (const std::exception&) {
            // Needed before `abandonHelperStart`, which changes members. The fallback itself runs
            // after the handler, since C++ allows no co_await inside a catch block.
            ensureAlive(self);
            if (!minimal)
                logWarning(kCoreManagerCategory, QStringLiteral("Helper failed, fallback to sudo"));
            abandonHelperStart();
        }
        if (started)
            co_return;
    }
    if (request.requiresRoot) {
        co_await startWithAdminScript(request.mihomoPath, request.arguments, request.workDirectory,
                                      request.logFile, request.socketPath, request.privilegeReason);
        ensureAlive(self);
        co_await verifyKernelStarted();
        // A core started by the script has no QProcess here, so its PID comes from the PID file.
        if (const std::optional<qint32> pid = readPID())
            noteLaunched(*pid);
    } else {
        co_await startAsChild(request.mihomoPath, request.arguments, request.workDirectory, request.logFile,
                              request.socketPath, request.kind, request.minimalConfigPath);
    }
}

QCoro::Task<void> KernelManager::startThroughHelper(QString mihomoPath, QStringList arguments,
                                                    QString workDirectory, QString logFile) {
    QPointer<KernelManager> self(this);
    const HelperStartResult result =
        co_await helper_.startKernel(mihomoPath, arguments, workDirectory, logFile);
    ensureAlive(self);
    // Never signal or record 0, 1 or a negative number: treated as a start without a core.
    if (result.pid <= 1)
        throw KernelError::startFailed(result.pid);
    kernelPID_ = result.pid;
    runningWithRoot_ = true;
    dropProcess();
    writePidFile(options_.pidFile, result.pid);
    // Noted before the check below: if that fails and the fallback starts another core,
    // `furtherLaunchedCores` can still find this one.
    noteLaunched(result.pid);
    // Needs `kernelPID_`, set above, as the loop skips its check without it. The monitor first
    // looks after 2 s and `verifyKernelStarted` after 1 s, so a core that dies at once normally
    // surfaces as a failed start, and `launch` cancels the monitor.
    startPIDMonitor();
    co_await verifyKernelStarted();
}

void KernelManager::abandonHelperStart() {
    // The failed attempt's monitor must not report the fallback's core as ended, nor remove the
    // PID file the fallback writes.
    pidMonitor_.cancel();
    kernelPID_.reset();
    runningWithRoot_ = false;
}

QCoro::Task<void> KernelManager::startWithAdminScript(QString mihomoPath, QStringList arguments,
                                                      QString workDirectory, QString logFile,
                                                      QString socketPath, QString privilegeReason) {
    QPointer<KernelManager> self(this);
    AdminStartRequest request;
    request.setprivPath = options_.setprivPath;
    request.uid = ::getuid();
    request.gid = ::getgid();
    request.socketPath = socketPath;
    request.workDirectory = workDirectory;
    request.corePath = mihomoPath;
    request.arguments = arguments;
    request.logFile = logFile;
    request.pidFile = options_.pidFile;
    co_await sudo_.runScript(adminStartScript(request), privilegeReason);
    ensureAlive(self);
    // The core runs as this user (with network capabilities only), so a plain signal stops it.
    runningWithRoot_ = false;
    // Done only after the script: an exception from it leaves the earlier child and the root flag
    // as they were.
    dropProcess();
}

QCoro::Task<void> KernelManager::verifyKernelStarted() {
    co_await pause(1s);
    // Read before `runningPID`, which removes the file of a dead core; the error can then still
    // name the PID. Without a PID file it carries -1.
    const auto recorded = readPID();
    if (!runningPID())
        throw KernelError::startFailed(recorded.value_or(-1));
}

QCoro::Task<void> KernelManager::removeStaleSocket(QString path) {
    if (!exists(path))
        co_return;
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        co_return;
    // Only a refused permission is worth an administrator prompt. After any other error, such as
    // the file having gone meanwhile, the start simply goes on.
    if (errno != EACCES && errno != EPERM)
        co_return;
    try {
        QStringList arguments;
        arguments << QStringLiteral("-f") << path;
        co_await sudo_.run(options_.rmPath, arguments,
                           i18n::localized(QStringLiteral("admin.reason.stale_socket")));
    } catch (const std::exception& error) {
        // The start goes on; the core reports the socket it cannot bind, and its start failure
        // reaches the user.
        logWarning(kCoreManagerCategory, QStringLiteral("Stale socket not removed: ") +
                                             QString::fromStdString(categorisedLogText(error)));
    }
}

QCoro::Task<void> KernelManager::startAsChild(QString mihomoPath, QStringList arguments,
                                              QString workDirectory, QString logFile, QString socketPath,
                                              ChildKind kind, QString minimalConfigPath) {
    QPointer<KernelManager> self(this);
    const bool minimal = kind == ChildKind::Minimal;
    co_await removeStaleSocket(socketPath);
    ensureAlive(self);

    QFile log(logFile);
    // Opened as a test, so that an unwritable log fails with its path and reason before a process
    // exists. QProcess opens the file again by name.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QString reason = logFile + QStringLiteral(": ") + log.errorString();
        if (minimal)
            logError(kCoreManagerCategory, QStringLiteral("Set log file failed: ") + reason);
        throw CoreSystemError(reason);
    }
    log.close();

    // Has no parent: the destructor or `dropProcess` has to delete it.
    auto* child = new QProcess;
    child->setProgram(mihomoPath);
    child->setArguments(arguments);
    child->setWorkingDirectory(workDirectory);
    child->setInputChannelMode(QProcess::ForwardedInputChannel);
    // Merged, so the core's standard error goes to the log file together with its standard output.
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->setStandardOutputFile(logFile, QIODevice::Append);
    // A minimal child gets no handler, so its end posts no notification from here; an early death
    // still shows in the check after the 1 s pause.
    if (!minimal) {
        connect(child, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            // A core killed by a signal reports that signal's number as its exit code.
            handleTermination(exitCode, status == QProcess::CrashExit);
        });
    }
    dropProcess();
    process_ = child;
    runningWithRoot_ = false;
    // The raw pointer may dangle after a wait, since `dropProcess` can have the child deleted
    // meanwhile; this one becomes null.
    QPointer<QProcess> launched(child);
    child->start();
    const bool started = co_await process::processStarted(child, 30s);
    ensureAlive(self);
    if (!started) {
        const QString reason = launched ? launched->errorString() : QStringLiteral("the core did not start");
        // Another call may have put a different child in `process_` during the wait; that one must
        // stay.
        if (process_ == launched.data())
            dropProcess();
        if (minimal)
            logError(kCoreManagerCategory, QStringLiteral("Launch failed"));
        throw CoreSystemError(mihomoPath + QStringLiteral(": ") + reason);
    }
    const auto pid = static_cast<qint32>(child->processId());
    writePidFile(options_.pidFile, pid);
    noteLaunched(pid);

    co_await pause(1s);
    // If a regular core exits after 0.3 s, `handleTermination` has already dropped it, so
    // `launched` is null or not running here and startFailed follows. The PID was saved above
    // because an ended QProcess no longer gives it.
    if (launched && launched->state() != QProcess::NotRunning) {
        if (minimal)
            logInfo(kCoreManagerCategory, QStringLiteral("Kernel started, PID: ") + QString::number(pid));
        co_return;
    }
    if (launched && process_ == launched.data())
        dropProcess();
    removePidFile(options_.pidFile);
    if (minimal)
        QFile::remove(minimalConfigPath);
    throw KernelError::startFailed(pid);
}

void KernelManager::startPIDMonitor() {
    QPointer<KernelManager> self(this);
    async::Clock* clock = &clock_;
    pidMonitor_.replace(
        [self, clock](async::CancellationToken token) { return pidMonitorLoop(self, clock, token); });
}

QCoro::Task<void> KernelManager::pidMonitorLoop(QPointer<KernelManager> self, async::Clock* clock,
                                                async::CancellationToken token) {
    for (;;) {
        if (token.isCancelled())
            co_return;
        co_await clock->sleepFor(2s, token);
        if (token.isCancelled() || !self)
            co_return;
        // While a requested stop is under way the loop keeps polling but reports nothing, so the
        // stop is not announced as an unexpected end.
        if (!self->kernelPID_ || *self->stopping_ > 0)
            continue;
        if (self->isAliveCore(*self->kernelPID_))
            continue;
        // The core is not watched as a child here, so its real exit code is unknown and -1 stands
        // for it. The loop must end then, as the call also cancels its slot.
        self->handleTermination(-1);
        co_return;
    }
}

void KernelManager::handleTermination(qint32 exitCode, bool killedBySignal) {
    const QString how = (killedBySignal ? QStringLiteral(", signal: ") : QStringLiteral(", exit code: ")) +
                        QString::number(exitCode);
    // Both queued calls go to the bus and capture values instead of `this`, so they still run if
    // the manager is destroyed first. Qt delivers them in order: the log line, then the
    // notification.
    bus::NotificationBus* bus = &bus_;
    QMetaObject::invokeMethod(
        bus,
        [how, expected = options_.endExpected] {
            // Asked when the queued call runs, not when the core ended, so a quit that became
            // known in between still counts as expected.
            if (expected && expected())
                logDebug(kCoreManagerCategory, QStringLiteral("Kernel ended") + how);
            else
                logWarning(kCoreManagerCategory, QStringLiteral("Kernel terminated unexpectedly") + how);
        },
        Qt::QueuedConnection);
    // All state is cleared before the queued notification can arrive. A listener that starts a new
    // core then finds no old child or PID file, and this cleanup cannot hit the new core's record.
    dropProcess();
    kernelPID_.reset();
    runningWithRoot_ = false;
    removePidFile(options_.pidFile);
    pidMonitor_.cancel();
    QMetaObject::invokeMethod(
        bus,
        [bus, exitCode, killedBySignal] {
            QVariantMap userInfo{{QString::fromLatin1(kExitCodeKey), QVariant::fromValue<qint32>(exitCode)}};
            // An end by signal 9 gives exitCode 9 with this key set to true; a normal exit with
            // code 1 gives exitCode 1 and no such key.
            if (killedBySignal)
                userInfo.insert(QString::fromLatin1(kKilledBySignalKey), true);
            bus->post(QString::fromLatin1(kTerminatedNotification), userInfo);
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick::core

#include "moc_KernelManager.cpp"
