/*
 * Builds the command for a restart and replaces the running process with it, keeping the process
 * id. Whether the dashboard should reopen travels as an environment variable: restartCommand
 * writes it and takeReopenDashboardRequest reads and removes it in the new program.
 * waitUntilUnowned lets a caller wait until a bus name has been given up.
 */
#include "menubar/app/RestartInPlace.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick::app {

namespace {

const QByteArray kMarkerPrefix = QByteArray(kReopenDashboardVariable) + '=';

// The pointers borrow the bytes of `entries`, which must stay alive and unchanged while they are
// used. execve finds the end of each array by the closing null.
std::vector<char*> nullTerminated(const QList<QByteArray>& entries) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (const QByteArray& entry : entries)
        pointers.push_back(const_cast<char*>(entry.constData()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

RestartCommand restartCommand(const QByteArray& program, const QList<QByteArray>& arguments,
                              const QList<QByteArray>& environment, bool reopenDashboard) {
    RestartCommand command{program, arguments, {}};
    command.environment.reserve(environment.size() + 1);
    for (const QByteArray& entry : environment) {
        // A marker inherited from an earlier restart is dropped, so the result has one marker when
        // reopening is asked for and none otherwise.
        if (!entry.startsWith(kMarkerPrefix))
            command.environment.append(entry);
    }
    if (reopenDashboard)
        command.environment.append(kMarkerPrefix + '1');
    return command;
}

QList<QByteArray> currentEnvironment() {
    QList<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.append(QByteArray(*entry));
    return entries;
}

QByteArray runInPlace(const RestartCommand& command) {
    if (command.program.isEmpty() || command.arguments.isEmpty())
        return QByteArrayLiteral("no program to run");
    const std::vector<char*> arguments = nullTerminated(command.arguments);
    const std::vector<char*> environment = nullTerminated(command.environment);
    ::execve(command.program.constData(), arguments.data(), environment.data());
    // Reached only on failure, since a successful execve does not return.
    return QByteArray(std::strerror(errno));
}

bool waitUntilUnowned(QDBusConnection bus, const QString& name, std::chrono::milliseconds limit) {
    QDBusConnectionInterface* registry = bus.interface();
    // Without a bus there is no owner to wait for, so the name counts as free.
    if (!bus.isConnected() || !registry)
        return true;
    QEventLoop loop;
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    // Asked after the watcher is in place, so a name given up in between is not missed.
    if (!registry->isServiceRegistered(name).value())
        return true;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(limit);
    // Other events of this thread are handled while it waits here.
    loop.exec();
    // Both the watcher and the timer end the loop, so the bus is asked again to tell which it was.
    return !registry->isServiceRegistered(name).value();
}

bool takeReopenDashboardRequest() {
    const bool requested = qgetenv(kReopenDashboardVariable) == "1";
    // Removed once read, so child processes do not inherit it and a second call returns false.
    qunsetenv(kReopenDashboardVariable);
    return requested;
}

} // namespace tarnwick::app
