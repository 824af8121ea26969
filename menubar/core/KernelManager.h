#pragma once
// Owns the proxy core's process: validates its configuration, starts it through the helper, an
// administrator script or as a child process, records its PID, notices when it ends by itself,
// stops it, rotates its log and removes stray cores. Lives on the main thread; every wait
// suspends, so other calls of the manager may run meanwhile.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/async/SerialWorker.h"
#include "common/bus/NotificationBus.h"
#include "menubar/core/CoreProcessProbe.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace tarnwick::core {

class HelperManager;
class SudoCommandRunner;

struct KernelManagerOptions {
    QString pidFile;
    // The "-d" folder of the validation run (the data folder's "work").
    QString validationWorkDirectory;
    // Which processes count as this app's core; every start adds its executable and socket.
    CoreIdentity identity;
    QString setprivPath = QStringLiteral("/usr/bin/setpriv");
    QString killPath = QStringLiteral("/bin/kill");
    QString rmPath = QStringLiteral("/bin/rm");
    // The secret of the runtime configuration generated last, read on the main thread when the
    // minimal configuration is written; none when unset.
    std::function<std::optional<QString>()> currentSecret;
    // True while the core's end is expected (the app is quitting, or a signal that quits the app
    // reached the core too): its end is then no warning here; the owner says what it was. Read on
    // the main thread; none: every end the manager did not cause is unexpected.
    std::function<bool()> endExpected;
    std::chrono::milliseconds validationTimeout{30000};

    // The app's: PID file in the runtime folder, the data folder's "work", the user's core and
    // the bundled core, the default control socket. The caller sets `currentSecret`.
    static KernelManagerOptions forApp();
};

class KernelManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTerminatedNotification = "kernelDidTerminate";
    static constexpr const char* kExitCodeKey = "exitCode";
    // Present and true when a signal ended the core; "exitCode" is that signal's number then.
    static constexpr const char* kKilledBySignalKey = "killedBySignal";

    // Starts a check of the helper's availability at once, without waiting for it.
    KernelManager(KernelManagerOptions options, HelperManager& helper, SudoCommandRunner& sudo,
                  bus::NotificationBus& bus, async::Clock& clock, QObject* parent = nullptr);
    // A user-mode core is this manager's child and ends with it.
    ~KernelManager() override;

    // Whether the helper's executable and socket both exist; stored for the next start and stop.
    QCoro::Task<bool> updateHelperAvailability();
    // Whether a start with `requiresRoot` has a way to run: the helper, or the administrator
    // prompt tool.
    QCoro::Task<bool> canStartWithRoot();

    // The recorded core is alive: the PID file's process is this app's core, or, without a PID
    // file, the child process runs. Changes nothing.
    bool isRunning() const;
    std::optional<qint32> readPID() const;
    // The PID file's PID when that process is this app's core; otherwise removes the file.
    std::optional<qint32> runningPID();

    // Validates, then starts the core; throws KernelError, SudoCommandError, CoreSystemError.
    QCoro::Task<void> start(QString mihomoPath, QString configPath, QString socketPath, QString workDirectory,
                            QString logDirectory, bool requiresRoot, QString privilegeReason);
    // Stops the recorded core, and every other core this manager launched that still runs (none
    // should: each is told, and stopped); returns at once when none runs.
    QCoro::Task<void> stop(QString privilegeReason);
    // Stops the recorded core from the calling thread without an event loop, within `limit`:
    // through the helper for a root core, else SIGTERM and, near the limit, SIGKILL. For the quit
    // that has no event loop left; a root core without the helper is left (logged). Every other
    // core this manager launched that still runs is ended too.
    void stopAtOnce(std::chrono::milliseconds limit);
    // Writes ".minimal-config.yaml" in the work folder and starts the core on it, unvalidated.
    QCoro::Task<void> startMinimal(QString mihomoPath, QString socketPath, QString workDirectory,
                                   QString logDirectory, std::optional<QString> extraConfig,
                                   bool requiresRoot, QString privilegeReason);

    // Checks "<logFolder>/mihomo.log" every 600 s (replacing an earlier rotation task).
    void startLogRotation(QString logFolder);
    void stopLogRotation();
    bool isLogRotationActive() const { return logRotation_.isActive(); }

    // Runs the core's "-t" test; throws KernelError::configInvalid with the core's message, or
    // when the run does not end within the validation time-out.
    QCoro::Task<void> validateConfig(QString corePath, QString configPath);
    // Ends a core left over from an earlier run that still holds `socketPath`, then removes the
    // socket; never fails.
    QCoro::Task<void> cleanupOrphans(QString socketPath);
    // SIGTERM, up to 2 s for it to end, then SIGKILL. Does nothing for pid <= 1 or this process.
    QCoro::Task<void> terminateProcess(qint32 pid);

    bool useHelper() const { return useHelper_; }
    bool runningWithRoot() const { return runningWithRoot_; }
    std::optional<qint32> kernelPID() const { return kernelPID_; }
    bool hasChildProcess() const;
    const QString& pidFile() const { return options_.pidFile; }
    const CoreIdentity& identity() const { return options_.identity; }

private:
    enum class ChildKind { Regular, Minimal };

    // What a start hands to `launch`.
    struct LaunchRequest {
        QString mihomoPath;
        QStringList arguments;
        QString workDirectory;
        QString logFile;
        QString socketPath;
        bool requiresRoot = false;
        QString privilegeReason;
        ChildKind kind = ChildKind::Regular;
        QString minimalConfigPath; // removed when a minimal child dies at once
    };

    bool isAliveCore(qint32 pid) const;
    // Every core launched is recorded, so that none outlives the app unnoticed.
    void noteLaunched(qint32 pid);
    // The launched cores that still run, other than the recorded one and the current child.
    QList<qint32> furtherLaunchedCores();
    QCoro::Task<void> stopRecorded(QString privilegeReason);
    QCoro::Task<void> stopFurtherCores();
    void stopFurtherCoresAtOnce(const QDeadlineTimer& deadline);
    // Sleeps on the clock; false when the manager went away meanwhile.
    QCoro::Task<bool> sleepWhileAlive(std::chrono::milliseconds delay);
    QCoro::Task<void> pause(std::chrono::milliseconds delay);

    // Through the helper when it is available, falling back to the administrator script (root
    // needed) or a child process; the one road of both starts.
    QCoro::Task<void> launch(LaunchRequest request);
    QCoro::Task<void> startThroughHelper(QString mihomoPath, QStringList arguments, QString workDirectory,
                                         QString logFile);
    void abandonHelperStart();
    QCoro::Task<void> startWithAdminScript(QString mihomoPath, QStringList arguments, QString workDirectory,
                                           QString logFile, QString socketPath, QString privilegeReason);
    QCoro::Task<void> startAsChild(QString mihomoPath, QStringList arguments, QString workDirectory,
                                   QString logFile, QString socketPath, ChildKind kind,
                                   QString minimalConfigPath);
    QCoro::Task<void> verifyKernelStarted();
    QCoro::Task<void> removeStaleSocket(QString path);
    QCoro::Task<void> prepareLogFile(QString logFile);

    QCoro::Task<void> rootStop(qint32 pid, QString privilegeReason);
    // True when the core refused SIGTERM with EPERM (it belongs to another user).
    QCoro::Task<bool> userStop(qint32 pid);
    // SIGTERM, up to 5 s, then SIGKILL; true when SIGTERM was refused with EPERM.
    QCoro::Task<bool> signalStop(qint32 pid);
    void reset();

    void startPIDMonitor();
    void handleTermination(qint32 exitCode, bool killedBySignal = false);
    // Forgets the child process; it is deleted once it has ended.
    void dropProcess();

    static QCoro::Task<void> pidMonitorLoop(QPointer<KernelManager> self, async::Clock* clock,
                                            async::CancellationToken token);
    static QCoro::Task<void> logRotationLoop(QPointer<KernelManager> self, async::Clock* clock,
                                             QString logFolder, async::CancellationToken token);

    KernelManagerOptions options_;
    HelperManager& helper_;
    SudoCommandRunner& sudo_;
    bus::NotificationBus& bus_;
    async::Clock& clock_;

    QProcess* process_ = nullptr;
    bool runningWithRoot_ = false;
    bool useHelper_ = false;
    std::optional<qint32> kernelPID_;
    // The PIDs of the cores launched by this manager that may still run.
    std::vector<qint32> launched_;
    // Requested stops under way: meanwhile the PID monitor reports nothing.
    std::shared_ptr<int> stopping_ = std::make_shared<int>(0);
    async::TaskSlot pidMonitor_;
    async::TaskSlot logRotation_;
    async::SerialWorker fileWorker_{QStringLiteral("KernelManager")};
};

} // namespace tarnwick::core
