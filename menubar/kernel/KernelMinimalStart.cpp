// Starting the core on the minimal configuration when the user's configuration cannot run.
#include "common/async/Cancellation.h"
#include "common/files/AtomicFile.h"
#include "menubar/kernel/CoreCommandLine.h"
#include "menubar/kernel/KernelError.h"
#include "menubar/kernel/KernelManager.h"
#include "menubar/kernel/LogRotation.h"
#include "menubar/kernel/MinimalConfig.h"
#include "menubar/services/Logger.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace tarnwick::kernel {

namespace {

const QString kCategory = QStringLiteral("Kernel");

bool exists(const QString& path) {
    // lstat looks at a link itself, so a dangling symbolic link counts as existing.
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

// Tries the helper first when it is in use; if that fails, an administrator script or a child
// process takes over, as `requiresRoot` says. The parameters are taken by value because the
// coroutine still needs them after it has been suspended.
QCoro::Task<void> KernelManager::startMinimal(QString mihomoPath, QString socketPath, QString workDirectory,
                                              QString logDirectory, std::optional<QString> extraConfig,
                                              bool requiresRoot, QString privilegeReason) {
    // The manager can be destroyed while the coroutine waits; this pointer then turns null, which
    // is checked before members are used again.
    QPointer<KernelManager> self(this);
    // Recorded before the checks, so both stay known even when the start is refused below.
    options_.identity.addExecutable(mihomoPath);
    options_.identity.addSocketPath(socketPath);
    if (isRunning())
        throw KernelError::alreadyRunning();
    if (!exists(mihomoPath))
        throw KernelError::mihomoNotFound(mihomoPath);
    QDir().mkpath(workDirectory);
    const QString configPath = QDir(workDirectory).filePath(QLatin1String(kMinimalConfigFileName));
    const std::optional<QString> secret = options_.currentSecret ? options_.currentSecret() : std::nullopt;
    const QByteArray content = minimalConfigContent(socketPath, secret, extraConfig);

    if (!QDir().mkpath(logDirectory)) {
        logError(kCategory, QStringLiteral("Create log dir failed"));
        throw KernelSystemError(QStringLiteral("Cannot create the folder ") + logDirectory);
    }
    try {
        files::writeFileAtomically(configPath, content, 0600); // it holds the secret
    } catch (const files::FileError& e) {
        // Callers get a KernelSystemError instead of the file layer's own exception.
        logError(kCategory, QStringLiteral("Write minimal config failed"));
        throw KernelSystemError(QString::fromStdString(e.description()));
    }
    const QString logFile = QDir(logDirectory).filePath(QLatin1String(kCoreLogFileName));
    // The first point where the coroutine can be suspended; the configuration has been written by
    // then.
    co_await prepareLogFile(logFile);
    if (!self)
        throw async::CancelledError();
    const QStringList arguments = coreCommandLine(workDirectory, socketPath, configPath);
    logDebug(kCategory, QStringLiteral("Launching minimal config"));

    if (useHelper_) {
        bool started = false;
        try {
            co_await startThroughHelper(mihomoPath, arguments, workDirectory, logFile);
            started = true;
        } catch (const async::CancelledError&) {
            // A cancelled start has to end here and must not go on to another way of starting the
            // core.
            throw;
        } catch (const std::exception&) {
            if (!self)
                throw async::CancelledError();
            abandonHelperStart();
        }
        // The other ways of starting come after the handlers, since C++ allows no co_await inside
        // a catch block.
        if (started)
            co_return;
    }
    if (requiresRoot) {
        co_await startWithAdminScript(mihomoPath, arguments, workDirectory, logFile, socketPath,
                                      privilegeReason);
        // The check that follows is a member call, so the manager has to exist still.
        if (!self)
            throw async::CancelledError();
        co_await verifyKernelStarted();
    } else {
        // No member is touched after this wait, so no test of `self` follows it.
        co_await startAsChild(mihomoPath, arguments, workDirectory, logFile, socketPath, ChildKind::Minimal,
                              configPath);
    }
}

} // namespace tarnwick::kernel
