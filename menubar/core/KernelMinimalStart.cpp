// Starting the core on the minimal configuration when the user's configuration cannot run.
#include "common/async/Cancellation.h"
#include "common/files/AtomicFile.h"
#include "menubar/core/CoreCommandLine.h"
#include "menubar/core/KernelError.h"
#include "menubar/core/KernelManager.h"
#include "menubar/core/LogRotation.h"
#include "menubar/core/MinimalConfig.h"
#include "menubar/foundation/Logger.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace tarnwick::core {

namespace {

const QString kCoreMinimalStartCategory = QStringLiteral("Kernel");

// An empty path is turned down before any system call. lstat does not follow links, so a symbolic
// link counts as existing even when its target is gone.
bool fileExists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

// The parameters are taken by value because the coroutine outlives the call: references could
// dangle once it suspends. Failures are thrown, so they reach whoever awaits the task.
QCoro::Task<void> KernelManager::startMinimal(QString mihomoPath, QString socketPath, QString workDirectory,
                                              QString logDirectory, std::optional<QString> extraConfig,
                                              bool requiresRoot, QString privilegeReason) {
    // The manager can be destroyed while this coroutine is suspended. The guarded pointer then
    // turns null, which is checked before members are used again.
    QPointer<KernelManager> self(this);
    // Both are registered ahead of the checks below, so they stay registered even when the start
    // is then refused.
    options_.identity.addExecutable(mihomoPath);
    options_.identity.addSocketPath(socketPath);
    if (isRunning())
        throw KernelError::alreadyRunning();
    if (!fileExists(mihomoPath))
        throw KernelError::mihomoNotFound(mihomoPath);
    QDir().mkpath(workDirectory);
    const QString configPath = QDir(workDirectory).filePath(QLatin1String(kMinimalConfigFileName));
    // Without a callback there is no secret, and the configuration gets an empty "secret:" value.
    const std::optional<QString> secret = options_.currentSecret ? options_.currentSecret() : std::nullopt;
    const QByteArray content = minimalConfigContent(socketPath, secret, extraConfig);

    if (!QDir().mkpath(logDirectory)) {
        logError(kCoreMinimalStartCategory, QStringLiteral("Create log dir failed"));
        throw CoreSystemError(QStringLiteral("Cannot create the folder ") + logDirectory);
    }
    try {
        files::writeFileAtomically(configPath, content, 0600); // it holds the secret
    } catch (const files::FileError& e) {
        logError(kCoreMinimalStartCategory, QStringLiteral("Write minimal config failed"));
        throw CoreSystemError(QString::fromStdString(e.description()));
    }
    const QString logFile = QDir(logDirectory).filePath(QLatin1String(kCoreLogFileName));
    co_await prepareLogFile(logFile);
    // The wait may have outlasted the manager. Going on would call launch on a destroyed object,
    // so the start ends as cancelled.
    if (!self)
        throw async::CancelledError();
    const QStringList arguments = coreCommandLine(workDirectory, socketPath, configPath);
    logDebug(kCoreMinimalStartCategory, QStringLiteral("Launching minimal config"));

    // Named first: no temporary with a destructor inside the co_await expression (GCC 12).
    LaunchRequest request{mihomoPath,   arguments,       workDirectory,      logFile,   socketPath,
                          requiresRoot, privilegeReason, ChildKind::Minimal, configPath};
    // Nothing after this wait touches the manager, so no further check of the guarded pointer is
    // needed.
    co_await launch(std::move(request));
}

} // namespace tarnwick::core
