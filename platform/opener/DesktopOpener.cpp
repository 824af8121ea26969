/*
 * Opens an address by running the desktop's opener program and judges the result by how that
 * process ends. openWithDesktop() finds the program, starts it, waits for a limited time and
 * returns either nothing for success or an OpenFailure. openWithDesktopOrLog() wraps it for
 * callers that need just a yes or no and puts the failure in the log. Failures are returned as
 * values here, not thrown.
 */
#include "platform/opener/DesktopOpener.h"

#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/process/ProcessRun.h"
#include "platform/opener/QuietUrlOpening.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace tarnwick::platform {

namespace {

QString keyOf(OpenFailure::Case failureCase) {
    switch (failureCase) {
    case OpenFailure::Case::openerMissing:
        return QStringLiteral("desktop.open_failed.missing");
    case OpenFailure::Case::didNotStart:
        return QStringLiteral("desktop.open_failed.not_started");
    case OpenFailure::Case::crashed:
        return QStringLiteral("desktop.open_failed.crashed");
    case OpenFailure::Case::endedWithStatus:
        return QStringLiteral("desktop.open_failed.status");
    }
    // Reached only by a value outside the enumeration, which then reads as a crash.
    return QStringLiteral("desktop.open_failed.crashed");
}

i18n::Phrase reasonOf(OpenFailure::Case failureCase, const QString& program, int status) {
    return i18n::phrase(keyOf(failureCase), {program, QString::number(status)});
}

} // namespace

// Builds the phrase once and hands it to the private constructor, which needs its translated and
// its English form.
OpenFailure::OpenFailure(Case failureCase, const QString& program, int status, const QString& detail)
    : OpenFailure(failureCase, reasonOf(failureCase, program, status), detail) {}

// The detail joins only the English log text, as "reason: detail"; the user's sentence stays free
// of technical additions.
OpenFailure::OpenFailure(Case failureCase, const i18n::Phrase& reason, const QString& detail)
    : Error(ErrorCategory::RequestFailed, reason.shown.toStdString(),
            (reason.english + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)).toStdString())
    , case_(failureCase) {}

// The parameters are taken by value because the coroutine still uses them after it has been
// suspended, when a caller's own objects may be gone.
QCoro::Task<std::optional<OpenFailure>> openWithDesktop(QUrl url, QString program,
                                                        std::chrono::milliseconds patience) {
    const QString path = QStandardPaths::findExecutable(program);
    // Qt's own way is tried only when the program is missing. A program that is found but fails is
    // reported and not followed by a second attempt, which could open the address twice.
    if (path.isEmpty()) {
        if (openUrlQuietly(url))
            co_return std::nullopt;
        co_return OpenFailure(OpenFailure::Case::openerMissing, program);
    }
    // Not parented: an opener that stays with the browser it started must outlive its caller,
    // and a QProcess ends its process when it is deleted.
    auto* process = new QProcess;
    process->setProgram(path);
    // The address is one argument and passes through no shell, so spaces and "&" need no quoting;
    // full encoding sends a space as %20.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    // The opener writes straight to this process's output, so no pipe has to be read while it
    // runs.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Turns null if the process object is deleted during a wait, so it is checked after each
    // co_await before use.
    QPointer<QProcess> running(process);
    process->start();
    if (!co_await process::processStarted(process, std::chrono::seconds(10))) {
        // The error text is read before the object is scheduled for deletion, as it goes with it.
        const QString reason = running ? running->errorString() : QString();
        if (running)
            running->deleteLater();
        co_return OpenFailure(OpenFailure::Case::didNotStart, program, 0, reason);
    }
    const bool ended = co_await process::processFinished(process, patience);
    // With the object gone there is no exit status to judge, and the start had succeeded, so this
    // counts as opened.
    if (!running)
        co_return std::nullopt;
    if (!ended) {
        // Still running: it waits for the browser it started, which took the address.
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        co_return std::nullopt;
    }
    running->deleteLater();
    // Checked before the exit code, which means something only after a normal exit. A crash is
    // thus reported as such, while an exit with 3 becomes endedWithStatus with 3.
    if (running->exitStatus() != QProcess::NormalExit)
        co_return OpenFailure(OpenFailure::Case::crashed, program);
    if (running->exitCode() != 0)
        co_return OpenFailure(OpenFailure::Case::endedWithStatus, program, running->exitCode());
    co_return std::nullopt;
}

// The path of a remote address is kept in full, so a secret placed there would still show.
QString shownLocation(const QUrl& url) {
    return url.isLocalFile()
               ? url.toLocalFile()
               : url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// The address is copied into the call because the log line needs it afterwards; the program name
// is not needed again and is moved.
QCoro::Task<bool> openWithDesktopOrLog(QUrl url, QString program) {
    // Named, not a temporary of the co_await: the compiler destroys such temporaries twice.
    QCoro::Task<std::optional<OpenFailure>> opening = openWithDesktop(url, std::move(program));
    const std::optional<OpenFailure> failure = co_await std::move(opening);
    if (!failure)
        co_return true;
    log::report(log::Level::Warning, "UI",
                (QStringLiteral("Open failed: ") + shownLocation(url) + QStringLiteral(" (") +
                 QString::fromStdString(failure->logText()) + QLatin1Char(')'))
                    .toUtf8()
                    .toStdString());
    co_return false;
}

} // namespace tarnwick::platform
