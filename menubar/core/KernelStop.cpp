// Stopping the core: by signals for a core that runs as the user (also one the helper started),
// through the helper or an administrator "kill" for a root-owned core.
#include "menubar/core/HelperError.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/KernelManager.h"
#include "menubar/core/PidFile.h"
#include "menubar/core/SudoCommandRunner.h"
#include "menubar/foundation/Logger.h"

#include "common/helperproto/HelperProtocol.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>

namespace tarnwick::core {

namespace {

using namespace std::chrono_literals;

const QString kCoreStopCategory = QStringLiteral("Kernel");

// Clears the flag that keeps the PID monitor quiet, however the stop ends.
// Shared, so that it stays valid when the manager goes away during the stop.
class StoppingFlag {
public:
    explicit StoppingFlag(std::shared_ptr<int> count)
        : count_(std::move(count)) {
        ++*count_;
    }
    ~StoppingFlag() { --*count_; }
    StoppingFlag(const StoppingFlag&) = delete;
    StoppingFlag& operator=(const StoppingFlag&) = delete;

private:
    std::shared_ptr<int> count_;
};

// "/bin/kill" arguments (kept out of the co_await expressions: GCC 12 mishandles braced lists there).
QStringList killArguments(const char* signal, qint32 pid) {
    QStringList arguments;
    arguments << QString::fromLatin1(signal) << QString::number(pid);
    return arguments;
}

// Whether `alive` turned false before `deadline`, looking every 50 ms without an event loop.
bool endsBy(const std::function<bool()>& alive, const QDeadlineTimer& deadline) {
    while (alive()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::min(50ms, std::chrono::milliseconds(deadline.remainingTime())));
    }
    return true;
}

} // namespace

void KernelManager::stopAtOnce(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    stopFurtherCoresAtOnce(deadline);
    const auto pid = runningPID();
    if (!pid)
        return;
    logInfo(kCoreStopCategory, QStringLiteral("Stopping kernel at once, PID: ") + QString::number(*pid));
    StoppingFlag stopping(stopping_);
    // This end is asked for, not news to report.
    if (process_ && process_->thread() == QThread::currentThread())
        QObject::disconnect(process_, nullptr, this, nullptr);
    // Known to be our core now: from here on it is alive until it has ended, also while exiting.
    const auto alive = [pid] { return processRunning(*pid); };
    if (runningWithRoot_ && useHelper_) {
        // Ended when the call returns; a failure is logged by the helper client, and a core of
        // this user is still ours to signal.
        const QCoro::Task<QString> request = helper_.stopKernel(
            *pid, async::StepDriver::blocking(std::chrono::milliseconds(deadline.remainingTime())));
        if (endsBy(alive, QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 1000)))) {
            removePidFile(options_.pidFile);
            logInfo(kCoreStopCategory, QStringLiteral("Kernel stopped via Helper"));
            return;
        }
    }
    if (::kill(*pid, SIGTERM) != 0) {
        logWarning(kCoreStopCategory,
                   QStringLiteral("Kernel left running, it could not be stopped at once: ") +
                       QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The last half second is SIGKILL's.
    const QDeadlineTimer termWait(std::max<qint64>(deadline.remainingTime() - 500, 0));
    if (!endsBy(alive, termWait)) {
        ::kill(*pid, SIGKILL);
        if (!endsBy(alive, QDeadlineTimer(std::max<qint64>(deadline.remainingTime(), 100)))) {
            logWarning(kCoreStopCategory,
                       QStringLiteral("Kernel did not end in time, PID: ") + QString::number(*pid));
            return;
        }
    }
    removePidFile(options_.pidFile);
    logInfo(kCoreStopCategory, QStringLiteral("Kernel stopped"));
}

void KernelManager::reset() {
    dropProcess();
    kernelPID_.reset();
    runningWithRoot_ = false;
    removePidFile(options_.pidFile);
    pidMonitor_.cancel();
}

void KernelManager::stopFurtherCoresAtOnce(const QDeadlineTimer& deadline) {
    const QList<qint32> further = furtherLaunchedCores();
    for (qint32 pid : further) {
        logWarning(kCoreStopCategory, QStringLiteral("Stopping a further kernel this app launched, PID: ") +
                                          QString::number(pid));
        ::kill(pid, SIGTERM);
    }
    for (qint32 pid : further) {
        const auto alive = [pid] { return processRunning(pid); };
        // Half of what is left, so that the recorded core keeps its share of the limit.
        if (!endsBy(alive, QDeadlineTimer(std::max<qint64>(deadline.remainingTime() / 2, 100))))
            ::kill(pid, SIGKILL);
    }
}

QCoro::Task<void> KernelManager::stopFurtherCores() {
    QPointer<KernelManager> self(this);
    const QList<qint32> further = furtherLaunchedCores();
    for (qint32 pid : further) {
        logWarning(kCoreStopCategory, QStringLiteral("Stopping a further kernel this app launched, PID: ") +
                                          QString::number(pid));
        if (::kill(pid, SIGTERM) != 0 && errno == EPERM && useHelper_) {
            // Started as root through the helper.
            try {
                co_await helper_.stopKernel(pid);
            } catch (const HelperError& error) {
                logWarning(kCoreStopCategory, QStringLiteral("Further kernel not stopped: ") +
                                                  QString::fromStdString(error.logText()));
            }
            if (!self)
                co_return;
        }
    }
    for (qint32 pid : further) {
        for (int i = 0; i < 50 && self && isAliveCore(pid); ++i)
            co_await pause(100ms);
        if (!self)
            co_return;
        if (isAliveCore(pid))
            ::kill(pid, SIGKILL);
    }
}

QCoro::Task<void> KernelManager::stop(QString privilegeReason) {
    QPointer<KernelManager> self(this);
    co_await stopRecorded(privilegeReason);
    if (self)
        co_await stopFurtherCores();
}

QCoro::Task<void> KernelManager::stopRecorded(QString privilegeReason) {
    const auto pid = runningPID();
    if (!pid) {
        logDebug(kCoreStopCategory, QStringLiteral("Kernel not running"));
        co_return;
    }
    logInfo(kCoreStopCategory, QStringLiteral("Stopping kernel, PID: ") + QString::number(*pid));
    // While this stop waits, the core's end is the stop's own doing, not news for the PID monitor.
    StoppingFlag stopping(stopping_);
    if (runningWithRoot_) {
        co_await rootStop(*pid, privilegeReason);
        co_return;
    }
    const bool refused = co_await userStop(*pid);
    if (refused) {
        // SIGTERM refused with EPERM: a core of another user (root), so the administrator road.
        runningWithRoot_ = true;
        co_await stopRecorded(privilegeReason);
    }
}

QCoro::Task<void> KernelManager::rootStop(qint32 pid, QString privilegeReason) {
    QPointer<KernelManager> self(this);
    if (useHelper_) {
        bool stopped = false;
        try {
            co_await helper_.stopKernel(pid);
            stopped = true;
        } catch (const HelperError&) {
        }
        if (!self)
            throw async::CancelledError();
        if (stopped) {
            logInfo(kCoreStopCategory, QStringLiteral("Kernel stopped via Helper"));
            dropProcess();
            kernelPID_.reset();
            runningWithRoot_ = false;
            removePidFile(options_.pidFile);
            co_return;
        }
    }
    // A core that runs as this user (a restarted helper no longer knows the one it started) is
    // ours to signal: no administrator prompt for it.
    const bool own = runsAsUser(pid, ::getuid());
    if (useHelper_)
        logWarning(kCoreStopCategory,
                   own ? QStringLiteral("Helper stop failed, stopping the user's core directly")
                       : QStringLiteral("Helper stop failed, fallback to sudo"));
    if (own) {
        const bool refused = co_await signalStop(pid);
        if (!refused)
            co_return;
    }
    co_await sudo_.run(options_.killPath, killArguments("-TERM", pid), privilegeReason);
    if (!self)
        throw async::CancelledError();
    for (int i = 0; i < 50 && isAliveCore(pid); ++i)
        co_await pause(100ms);
    if (isAliveCore(pid)) {
        co_await sudo_.run(options_.killPath, killArguments("-KILL", pid), privilegeReason);
        if (!self)
            throw async::CancelledError();
    }
    reset();
}

QCoro::Task<bool> KernelManager::userStop(qint32 pid) {
    if (process_ && process_->state() != QProcess::NotRunning) {
        QPointer<QProcess> child(process_);
        QObject::disconnect(child, nullptr, this, nullptr); // this end is asked for, not reported
        child->terminate();
        for (int i = 0; i < 20; ++i) {
            if (!child || child->state() == QProcess::NotRunning)
                break;
            co_await pause(100ms);
        }
        if (child && child->state() != QProcess::NotRunning) {
            child->kill();
            co_await pause(500ms);
        }
        reset();
        co_return false;
    }
    co_return co_await signalStop(pid);
}

QCoro::Task<bool> KernelManager::signalStop(qint32 pid) {
    // isAliveCore has vouched for pid (> 1, this app's core), so the signal reaches the core only.
    if (::kill(pid, SIGTERM) != 0) {
        if (errno == EPERM)
            co_return true;
        dropProcess();
        runningWithRoot_ = false;
        removePidFile(options_.pidFile);
        co_return false;
    }
    for (int i = 0; i < 50 && isAliveCore(pid); ++i)
        co_await pause(100ms);
    if (isAliveCore(pid)) {
        ::kill(pid, SIGKILL);
        co_await pause(500ms);
    }
    reset();
    co_return false;
}

} // namespace tarnwick::core
