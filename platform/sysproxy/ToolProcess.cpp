/*
 * Runs one external program to its end and condenses a failed start, a timeout, a crash or an exit
 * status into one result.
 */
#include "platform/sysproxy/ToolProcess.h"

#include <QProcess>

namespace tarnwick::platform {

ToolRun runTool(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
    ToolRun run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A tool that asks for input meets end of file at once instead of waiting until the time
    // limit.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(static_cast<int>(timeout.count()))) {
        run.error = process.errorString();
        return run;
    }
    // The limit applies anew here, so starting and finishing may each take up to the full timeout.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        // Lets the killed process end before the QProcess is destroyed.
        process.waitForFinished(1000);
        run.error = QStringLiteral("%1 did not finish in time").arg(program);
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput().left(kMaxToolOutput);
    if (!run.succeeded()) {
        const QByteArray err = process.readAllStandardError().left(4096).trimmed();
        run.error = err.isEmpty() ? QStringLiteral("%1 exited with status %2").arg(program).arg(run.exitCode)
                                  : QString::fromUtf8(err);
    }
    return run;
}

} // namespace tarnwick::platform
