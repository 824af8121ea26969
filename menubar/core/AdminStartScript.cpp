/*
 * Builds a root shell script that launches the core in the background under the user's ids, then
 * polls for its control socket. Outside values are quoted for the outer shell and reach the fixed
 * inner script as positional parameters.
 */
#include "menubar/core/AdminStartScript.h"

#include "menubar/core/ShellQuote.h"

namespace tarnwick::core {

namespace {

// Runs as the user inside setpriv: "$1" socket, "$2" PID file, "$3" log, then the core's command.
// A constant: no outside value is ever part of it.
const QString kUserPart = QStringLiteral(
    "rm -f \"$1\" 2>/dev/null; echo $$ > \"$2\"; log=$3; shift 3; exec \"$@\" >> \"$log\" 2>&1 < /dev/null");

// Given as both inheritable and ambient: Linux lets a capability become ambient only when it is
// inheritable too, and ambient ones survive exec under a non-root id.
const QString kCapabilities = QStringLiteral("+net_admin,+net_bind_service,+net_raw");

} // namespace

QString adminStartScript(const AdminStartRequest& r) {
    const QString S = shellQuote(r.socketPath);
    const QString setpriv = shellQuote(r.setprivPath) + QStringLiteral(" --reuid=") + QString::number(r.uid) +
                            QStringLiteral(" --regid=") + QString::number(r.gid) +
                            QStringLiteral(" --init-groups --inh-caps=") + kCapabilities +
                            QStringLiteral(" --ambient-caps=") + kCapabilities;
    // The word sh fills $0, so socket, PID file and log land in $1 to $3, and shift 3 leaves the
    // core's command. The PID written from $$ stays right because exec keeps the process.
    const QStringList lines = {
        QStringLiteral("cd ") + shellQuote(r.workDirectory) + QStringLiteral(" || exit 1"),
        setpriv + QStringLiteral(" -- /bin/sh -c ") + shellQuote(kUserPart) + QStringLiteral(" sh ") + S +
            QLatin1Char(' ') + shellQuote(r.pidFile) + QLatin1Char(' ') + shellQuote(r.logFile) +
            QLatin1Char(' ') + shellQuote(r.corePath) +
            (r.arguments.isEmpty() ? QString() : QLatin1Char(' ') + shellQuoteJoined(r.arguments)) +
            QStringLiteral(" &"),
        QStringLiteral("attempts=40"),
        QStringLiteral("count=0"),
        QStringLiteral("while [ $count -lt $attempts ]; do"),
        QStringLiteral("    if [ -S ") + S + QStringLiteral(" ]; then"),
        QStringLiteral("        break"),
        QStringLiteral("    fi"),
        QStringLiteral("    sleep 0.25"),
        QStringLiteral("    count=$((count + 1))"),
        QStringLiteral("done"),
    };
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarnwick::core
