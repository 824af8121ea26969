/*
 * Starts an opener program with an address and turns the outcome into an optional text: a reason
 * when opening failed, no value otherwise. The logging variant awaits the same task and reduces
 * its answer to a bool, with a warning on failure. The process object is created without a parent,
 * so each path that still finds it alive after a wait has to arrange its deletion.
 */
#include "menubar/desktop/DesktopOpener.h"

#include "common/process/ProcessRun.h"
#include "menubar/desktop/QuietUrlOpening.h"
#include "menubar/foundation/Logger.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace tarnwick {

QCoro::Task<std::optional<QString>> openWithDesktop(QUrl url, QString program,
                                                    std::chrono::milliseconds patience) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        if (openUrlQuietly(url))
            co_return std::nullopt;
        co_return program + QStringLiteral(" not found, and the desktop opened nothing");
    }
    // Not parented: an opener that stays with the browser it started must outlive its caller,
    // and a QProcess ends its process when it is deleted.
    auto* process = new QProcess;
    process->setProgram(path);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // The opener reads end of file at once instead of sharing the app's standard input.
    process->setStandardInputFile(QProcess::nullDevice());
    // Output goes straight to the app's own streams, so none piles up unread in QProcess.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The process object may be deleted during either wait below; this pointer then reads null
    // instead of dangling.
    QPointer<QProcess> running(process);
    process->start();
    if (!co_await process::processStarted(process, std::chrono::seconds(10))) {
        const QString reason = running ? running->errorString() : QStringLiteral("it did not start");
        if (running)
            running->deleteLater();
        co_return program + QStringLiteral(": ") + reason;
    }
    const bool ended = co_await process::processFinished(process, patience);
    // With the object gone there is no exit status to judge, so this counts as opened.
    if (!running)
        co_return std::nullopt;
    if (!ended) {
        // Still running: it waits for the browser it started, which took the address.
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        co_return std::nullopt;
    }
    // Deletion waits for the event loop, so the exit status can still be read below.
    running->deleteLater();
    if (running->exitStatus() != QProcess::NormalExit)
        co_return program + QStringLiteral(" crashed");
    if (running->exitCode() != 0)
        co_return program + QStringLiteral(" ended with status ") + QString::number(running->exitCode());
    co_return std::nullopt;
}

QCoro::Task<bool> openWithDesktopOrLog(QUrl url, QString program) {
    QCoro::Task<std::optional<QString>> opening = openWithDesktop(url, std::move(program));
    const std::optional<QString> failure = co_await std::move(opening);
    if (!failure)
        co_return true;
    const QString where =
        url.isLocalFile()
            ? url.toLocalFile()
            : url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    logWarning(QStringLiteral("UI"),
               QStringLiteral("Open failed: ") + where + QStringLiteral(" (") + *failure + QLatin1Char(')'));
    co_return false;
}

} // namespace tarnwick
