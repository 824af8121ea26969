#pragma once
// A KernelManager in a temporary data folder, with fakecore (or a small script) as the core and
// stand-ins for pkexec and setpriv that record their arguments.

#include "common/async/Clock.h"
#include "common/bus/NotificationBus.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/KernelManager.h"
#include "menubar/core/SudoCommandRunner.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

void PrintTo(const QString& text, std::ostream* os);

namespace tarnwick::test {

class CoreTest : public ::testing::Test {
protected:
    CoreTest();
    ~CoreTest() override;

    // Data, work and log folders, the core's path, the runtime configuration, socket and PID file.
    TempDir dir;
    QString data, work, logs, core, config, socket, pidFile;
    QString coreArgsLog; // each core run's arguments, one per line, "@@" after each run
    QString pkexecLog;   // the same for the fake pkexec
    QString setprivLog;  // and for the fake setpriv
    QString helperPath, helperSocket;
    std::optional<QString> secret;

    bus::NotificationBus bus;
    QSignalSpy posted{&bus, &bus::NotificationBus::posted};
    LogCapture log;

    std::unique_ptr<core::HelperManager> helper;
    std::unique_ptr<core::SudoCommandRunner> sudo;
    std::unique_ptr<core::KernelManager> manager;

    core::KernelManagerOptions options() const;
    core::KernelManager& makeManager(async::Clock& clock = async::SystemClock::instance(),
                                     core::KernelManagerOptions opts = {});
    // Also makes the helper "installed" (its executable exists) before the manager looks.
    void installHelperFile();

    // The core: fakecore behind a bash wrapper that records its arguments and keeps its own path
    // as argv[0] (exec -a). `environment` lines are exported first (e.g. FAKECORE_IGNORE_SIGTERM=1).
    void installFakecore(const QStringList& environment = {});
    void installFakecoreAt(const QString& path, const QStringList& environment = {});
    // The core: a /bin/sh script; "$1" is "-d", so tests can tell the "-t" run by "$3".
    void installScriptCore(const QString& body);
    // Writes an executable script.
    static void writeExecutable(const QString& path, const QString& text);

    // Each recorded run's arguments.
    static QList<QStringList> recordedCalls(const QString& logPath);

    QCoro::Task<void> startCore(bool requiresRoot = false);

    // The names and user-info maps posted on the bus so far (after queued posts are delivered).
    QList<std::pair<QString, QVariantMap>> notifications();
};

// Runs a task while a timer moves the manual clock on by 100 ms every few real milliseconds,
// so the manager's one-second checks take a fraction of a second.
// While `hold` is true the clock stands still: for a step that waits on a real process (a core
// ending on SIGTERM) rather than on the manager's clock, which would otherwise run out its wait.
template <typename T>
T runWithPump(QCoro::Task<T> task, async::ManualClock& clock,
              std::chrono::milliseconds limit = std::chrono::seconds(30), std::function<bool()> hold = {}) {
    QTimer pump;
    pump.setInterval(5);
    QObject::connect(&pump, &QTimer::timeout, [&clock, &hold] {
        if (!hold || !hold())
            clock.advance(std::chrono::milliseconds(100));
    });
    pump.start();
    return runTask(std::move(task), limit);
}

// Waits on the event loop until `done` holds; false on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace tarnwick::test
