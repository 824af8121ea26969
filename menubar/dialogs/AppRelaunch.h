#pragma once
// Starting the app again once this process has ended: a small waiter, detached, that watches this
// process's id and then starts the program, so the new instance never meets the old one (the
// single-instance name, the core, the network settings).

#include <QString>
#include <QStringList>

#include <functional>

namespace tarnwick::dialogs {

// Starts a detached process; false when it could not start.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

// The waiter's command line: "/bin/sh" with a fixed script; the program and the process id are
// passed as its own arguments, never pasted into the script.
QStringList relaunchArguments(const QString& program, qint64 pid);

// Starts the waiter for `program` after process `pid`; false when it could not start.
bool startAfterExit(const QString& program, qint64 pid, const DetachedStarter& start);

} // namespace tarnwick::dialogs
