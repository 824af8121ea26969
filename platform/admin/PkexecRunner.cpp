/*
 * Starts pkexec as a child process, blocks the calling thread until it ends and hands its exit
 * status on, so the 126 of a dismissed prompt reaches the caller unchanged.
 */
#include "platform/admin/PkexecRunner.h"

#include <QFileInfo>
#include <QProcess>

namespace tarnwick::platform {

PkexecRunner::PkexecRunner(QString pkexecPath)
    : pkexecPath_(std::move(pkexecPath)) {}

bool PkexecRunner::isAvailable() const {
    const QFileInfo tool(pkexecPath_);
    return tool.isFile() && tool.isExecutable();
}

int PkexecRunner::run(const QString& program, const QStringList& arguments, const QString&) {
    QProcess process;
    process.setProgram(pkexecPath_);
    process.setArguments(QStringList{program} + arguments);
    // A program that reads its input gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    // False when pkexec is missing or cannot be executed; -1 sets no time limit.
    if (!process.waitForStarted(-1)) {
        throw AdminLaunchError("Failed to start " + pkexecPath_.toStdString() + ": " +
                               process.errorString().toStdString());
    }
    // The user may leave the password dialog open as long as they like.
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::CrashExit)
        return 128 + process.exitCode();
    return process.exitCode();
}

} // namespace tarnwick::platform
