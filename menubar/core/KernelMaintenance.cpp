// Around the core process: the configuration test before a launch, the periodic log rotation and
// the removal of a core left over from an earlier run.
#include "common/process/CoreTestMessage.h"
#include "common/process/ProcessRun.h"
#include "menubar/core/CoreCommandLine.h"
#include "menubar/core/KernelError.h"
#include "menubar/core/KernelManager.h"
#include "menubar/core/LogRotation.h"
#include "menubar/core/PidFile.h"
#include "menubar/core/SocketOwner.h"
#include "menubar/foundation/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

using namespace std::chrono_literals;

const QString kCoreMaintenanceCategory = QStringLiteral("Kernel");
constexpr qsizetype kMaxValidationOutput = 1024 * 1024;
constexpr auto kRotationInterval = 600s;

// Cuts to whole seconds: 30000 ms gives "30", 1500 ms gives "1".
QString formatSeconds(std::chrono::milliseconds timeout) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

} // namespace

QCoro::Task<void> KernelManager::validateConfig(QString corePath, QString configPath) {
    logDebug(kCoreMaintenanceCategory, QStringLiteral("Validating: ") + QFileInfo(configPath).fileName());
    const QString workDirectory = options_.validationWorkDirectory;
    QDir().mkpath(workDirectory);
    // Copied out of the options before the wait. Nothing after the wait reads a member, so the
    // manager may be gone by then.
    const std::chrono::milliseconds timeout = options_.validationTimeout;
    const process::ProcessRunResult run =
        co_await process::runCoreTest(corePath, workDirectory, configPath, timeout, kMaxValidationOutput);
    if (!run.started) {
        logError(kCoreMaintenanceCategory, QStringLiteral("Validation process failed"));
        throw KernelError::configInvalid(run.errorString);
    }
    if (run.timedOut) {
        // A test that hangs must not hold every later start.
        const QString message =
            QStringLiteral("the configuration test did not finish within %1 s").arg(formatSeconds(timeout));
        logError(kCoreMaintenanceCategory, QStringLiteral("Validation failed: ") + message);
        throw KernelError::configInvalid(message);
    }
    // Exit code 0 alone is no pass: the output must also be free of "test failed". That text, a
    // crash or another exit code leads to configInvalid below.
    if (!run.crashed && run.exitCode == 0 && !run.output.contains("test failed"))
        co_return;
    const QString message = process::coreTestMessage(run.output);
    logError(kCoreMaintenanceCategory, QStringLiteral("Validation failed: ") + message);
    throw KernelError::configInvalid(message);
}

void KernelManager::startLogRotation(QString logFolder) {
    QPointer<KernelManager> self(this);
    async::Clock* clock = &clock_;
    // The loop gets a QPointer and the clock's address instead of `this`, because it may still be
    // asleep when the manager is destroyed.
    logRotation_.replace([self, clock, logFolder](async::CancellationToken token) {
        return logRotationLoop(self, clock, logFolder, token);
    });
}

void KernelManager::stopLogRotation() {
    logRotation_.cancel();
}

QCoro::Task<void> KernelManager::logRotationLoop(QPointer<KernelManager> self, async::Clock* clock,
                                                 QString logFolder, async::CancellationToken token) {
    const QString logFile = QDir(logFolder).filePath(QLatin1String(kCoreLogFileName));
    for (;;) {
        if (token.isCancelled())
            co_return;
        // The sleep comes first, so this loop rotates nothing until 600 s have passed; `start` has
        // the log checked itself through `prepareLogFile`.
        auto waiting = clock->sleepFor(kRotationInterval, token);
        co_await std::move(waiting);
        // The task may have been cancelled during the sleep, so the token is asked again before
        // the file is touched.
        if (token.isCancelled())
            co_return;
        if (self)
            co_await self->fileWorker_.run(&rotateLogIfNeeded, logFile);
    }
}

QCoro::Task<void> KernelManager::cleanupOrphans(QString socketPath) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(socketPath);
    // lstat looks at the path itself, so a symbolic link counts even when its target is gone.
    // Nothing at the path means nothing to clean.
    if (socketPath.isEmpty() || ::lstat(native.constData(), &st) != 0)
        co_return;
    QPointer<KernelManager> self(this);
    const std::optional<qint32> owner = co_await fileWorker_.run(&findSocketOwnerPID, socketPath);
    if (!self)
        co_return;
    // Without an owner the socket is just a leftover file: it is removed, no process is signalled
    // and the PID file stays.
    if (!owner) {
        ::unlink(native.constData());
        co_return;
    }
    // With owner 4120, a PID file that says 4120 ends the cleanup here, while another number or no
    // PID file makes 4120 an orphan.
    if (owner == readPID())
        co_return; // this app's own core
    logWarning(kCoreMaintenanceCategory,
               QStringLiteral("Killing orphan kernel PID: ") + QString::number(*owner));
    co_await terminateProcess(*owner);
    if (!self)
        co_return;
    ::unlink(native.constData());
    removePidFile(options_.pidFile);
    const bool stillHere = co_await sleepWhileAlive(500ms);
    if (!stillHere)
        co_return;
    logDebug(kCoreMaintenanceCategory, QStringLiteral("Orphan cleanup done"));
}

QCoro::Task<void> KernelManager::terminateProcess(qint32 pid) {
    // kill takes 0 and negative numbers as process groups or as every process it may signal, and 1
    // is init, so none of these may reach it.
    if (pid <= 1 || pid == ::getpid())
        co_return;
    if (::kill(pid, SIGTERM) != 0 && (errno == ESRCH || errno == EPERM))
        co_return; // gone, or another user's
    // 20 rounds of 100 ms make up the 2 s of grace. Signal 0 delivers nothing and only tests for
    // the process, so ESRCH ends the wait early.
    for (int i = 0; i < 20; ++i) {
        const bool stillHere = co_await sleepWhileAlive(100ms);
        if (!stillHere)
            co_return;
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            co_return;
    }
    ::kill(pid, SIGKILL);
    logWarning(kCoreMaintenanceCategory, QStringLiteral("Force killed orphan PID: ") + QString::number(pid));
}

} // namespace tarnwick::core
