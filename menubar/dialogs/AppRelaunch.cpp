/*
 * Builds the shell command that polls a process id with signal 0 and replaces itself with the
 * program once that fails.
 */
#include "menubar/dialogs/AppRelaunch.h"

namespace tarnwick::dialogs {

namespace {

// $0: the program, $1: the process to outlive.
const QString kWaiterScript =
    QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$0\"");

} // namespace

QStringList relaunchArguments(const QString& program, qint64 pid) {
    // After -c and the script, sh numbers arguments from $0, so this order matters.
    return {QStringLiteral("-c"), kWaiterScript, program, QString::number(pid)};
}

bool startAfterExit(const QString& program, qint64 pid, const DetachedStarter& start) {
    return start && start(QStringLiteral("/bin/sh"), relaunchArguments(program, pid));
}

} // namespace tarnwick::dialogs
