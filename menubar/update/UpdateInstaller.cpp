/*
 * Puts the files of an unpacked update in place of the installed ones, one entry at a time,
 * through the privileged helper. Beforehand it can check that the running program is the installed
 * one and that the helper answers, and it asks polkit for an administrator when the files are not
 * the user's own. The outside steps are functions in options_, with the real ones filled in where
 * none is given. authorized_ carries a granted permission from authorizeIfNeeded to the next
 * install, which uses it up. Failures leave as UpdateError, worded by what the helper says it put
 * back.
 */
#include "menubar/update/UpdateInstaller.h"

#include "common/helperproto/HelperPaths.h"
#include "common/i18n/Localization.h"
#include "common/process/ProcessRun.h"
#include "menubar/core/HelperError.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/Logger.h"
#include "menubar/update/UpdateError.h"
#include "menubar/update/UpdateLog.h"
#include "platform/admin/PolkitSubject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#ifndef TARNWICK_INSTALL_PREFIX
#define TARNWICK_INSTALL_PREFIX "/usr/local"
#endif

namespace tarnwick::update {

namespace {

QStringList polkitUpdateArguments() {
    // Without the last argument pkcheck would only report the current standing and not prompt
    // anyone.
    return {QStringLiteral("--action-id"),
            QString::fromLatin1(helperproto::kUpdatePolkitAction.data(),
                                qsizetype(helperproto::kUpdatePolkitAction.size())),
            QStringLiteral("--process"), platform::polkitSubjectOfThisProcess(),
            QStringLiteral("--allow-user-interaction")};
}

// Throws UpdateError unless pkcheck said yes. pkcheck's statuses: 1 not authorised, 2 no
// authentication agent, 3 dismissed, 126 no polkit authority, 127 the check itself failed.
void checkPolkitAnswer(const process::ProcessRunResult& run) {
    // Tested before the exit code, which means nothing for a process that never ran.
    if (!run.started) {
        logWarning(kUpdateLog, QStringLiteral("pkcheck did not start: ") + run.errorString);
        throw UpdateError::noAdministratorPrompt();
    }
    if (run.timedOut)
        throw UpdateError::installFailed(QStringLiteral("the administrator prompt was not answered in time"));
    if (run.exitCode == 0)
        return;
    logWarning(kUpdateLog, QStringLiteral("pkcheck ended with status %1: ").arg(run.exitCode) +
                               QString::fromUtf8(run.output).trimmed());
    if (run.exitCode == 3)
        throw UpdateError::installFailed(QStringLiteral("the administrator prompt was dismissed"));
    if (run.exitCode == 1)
        throw UpdateError::installFailed(
            QStringLiteral("an administrator did not authorise the update for all users"));
    // Reached by statuses 2, 126 and 127 and by any other not handled above: nobody could be
    // asked, as opposed to somebody saying no.
    throw UpdateError::noAdministratorPrompt();
}

// The helper's reason without the paths before it ("Copy failed: <path>: timed out" gives
// "timed out"), in the user's language where it is a known one. A full disk keeps the path: it
// says which disk.
i18n::Phrase plainCause(const core::HelperError& e) {
    if (e.errorCase() != core::HelperError::Case::commandFailed)
        return {e.text(), QString::fromStdString(e.logText())};
    const QString message = e.message();
    // The last separator starts the cause. In "Copy failed: /opt/x: No space left on device" it is
    // at 19, so the cause begins at 21.
    const qsizetype colon = message.lastIndexOf(QStringLiteral(": "));
    const QString cause = colon < 0 ? message : message.mid(colon + 2);
    if (cause == QStringLiteral("timed out"))
        return i18n::phrase(QStringLiteral("update.cause.timed_out"));
    if (cause == QStringLiteral("No space left on device")) {
        // In the same example the first separator is at 11, so the path is the 19 - 11 - 2 = 6
        // characters from 13, "/opt/x". With a single separator both positions are equal, the path
        // stays empty and the phrase without a place is used.
        const qsizetype first = message.indexOf(QStringLiteral(": "));
        const QString path = first < colon ? message.mid(first + 2, colon - first - 2) : QString();
        if (path.startsWith(QLatin1Char('/')))
            return i18n::phrase(QStringLiteral("update.cause.no_space_at"), {path});
        return i18n::phrase(QStringLiteral("update.cause.no_space"));
    }
    return {cause, cause};
}

i18n::Phrase causeOf(const std::exception& e) {
    return {errorText(e), errorLogText(e)};
}

// A value that is not an array gives an empty list, and an element that is not a string gives an
// empty text, so an odd reply cannot fail here.
QStringList stringsOf(const QJsonValue& value) {
    QStringList texts;
    for (const QJsonValue& element : value.toArray())
        texts.append(element.toString());
    return texts;
}

} // namespace

// Both owners count, because replacing a file changes the folder that holds it: a user's own file
// in a folder owned by root still needs an administrator. An entry or folder that cannot be read
// counts as needing one as well.
bool needsAdministrator(const QString& target) {
    struct stat entry {};
    struct stat folder {};
    return ::lstat(QFile::encodeName(target).constData(), &entry) != 0 || entry.st_uid != ::getuid() ||
           ::lstat(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), &folder) != 0 ||
           folder.st_uid != ::getuid();
}

QCoro::Task<void> askPolkitForUpdate(QString pkcheck) {
    const process::ProcessRunResult run =
        co_await process::runToEnd(pkcheck, polkitUpdateArguments(), std::chrono::minutes(5), 4096);
    checkPolkitAnswer(run);
}

UpdateInstaller::UpdateInstaller(UpdateInstallerOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    // After these three checks each function can be called without a test, whichever of them the
    // caller left out.
    if (!options_.authorizeInstall)
        options_.authorizeInstall = [] { return askPolkitForUpdate(); };
    if (!options_.checkHelper) {
        // This lambda is itself a coroutine, so it should stay without captures: they would live
        // in the lambda object inside options_ and not in the coroutine's frame, and could be gone
        // after a wait.
        options_.checkHelper = []() -> QCoro::Task<void> {
            co_await core::HelperManager::shared().getVersion();
        };
    }
    if (!options_.installEntry) {
        options_.installEntry = [](QString source, QString target, QString digest, QString updateId,
                                   bool lastEntry) {
            return core::HelperManager::shared().installUpdate(
                std::move(source), std::move(target), std::move(digest), std::move(updateId), lastEntry);
        };
    }
}

QString UpdateInstaller::appExecutablePath() const {
    return options_.appExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                : options_.appExecutablePath;
}

QString UpdateInstaller::installPrefix() const {
    // The option wins over the environment, and the environment over the built-in prefix. A
    // variable that is set but empty counts as not set.
    if (!options_.installPrefix.isEmpty())
        return options_.installPrefix;
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_INSTALL_PREFIX");
    return fromEnvironment.isEmpty() ? QStringLiteral(TARNWICK_INSTALL_PREFIX) : fromEnvironment;
}

void UpdateInstaller::checkLocation() const {
    const QString path = appExecutablePath();
    const QString prefix = installPrefix();
    // Canonical paths resolve links, so a prefix reached through a link still matches. A missing
    // file gives an empty path, which is why expected is tested: two missing files would otherwise
    // compare as equal.
    const QString expected = QFileInfo(prefix + QStringLiteral("/bin/Tarnwick")).canonicalFilePath();
    const QString actual = QFileInfo(path).canonicalFilePath();
    if (expected.isEmpty() || actual != expected)
        throw UpdateError::invalidAppLocation(path, prefix);
}

QCoro::Task<void> UpdateInstaller::checkHelper() {
    try {
        co_await options_.checkHelper();
    } catch (const core::HelperError& e) {
        // The helper's own text is kept as the reason, while an UpdateError passes through
        // unchanged below so that its case is not lost.
        throw UpdateError::installFailed(e.text());
    } catch (const UpdateError&) {
        throw;
    } catch (const std::exception& e) {
        throw UpdateError::installFailed(errorText(e));
    }
}

QCoro::Task<void> UpdateInstaller::authorizeIfNeeded() {
    const QPointer<UpdateInstaller> self(this);
    const QString prefix = installPrefix();
    bool forAllUsers = false;
    for (const char* entry : kInstallOrder) {
        const QString target = QDir::cleanPath(prefix + '/' + QLatin1String(entry));
        // Existence is tested first, because needsAdministrator answers true for a missing entry
        // and would cause a prompt for something that is not installed.
        if (QFileInfo::exists(target) && needsAdministrator(target))
            forAllUsers = true;
    }
    // A permission already granted is not asked for again, so calling this ahead of install leads
    // to one prompt, not two.
    if (!forAllUsers || authorized_)
        co_return;
    logInfo(kUpdateLog, QStringLiteral("Asking an administrator to authorise the update for all users"));
    try {
        co_await options_.authorizeInstall();
    } catch (const UpdateError& e) {
        logError(kUpdateLog, QStringLiteral("Update not authorised: ") + errorLogText(e));
        throw;
    }
    // The prompt can outlast the installer; authorized_ is a member and must not be written then.
    if (!self)
        throw UpdateError::cancelled();
    authorized_ = true;
}

QCoro::Task<void> UpdateInstaller::install(QString found, QHash<QString, QString> digests) {
    const QPointer<UpdateInstaller> self(this);
    const QString prefix = installPrefix();
    // Only what both the update and this installation have.
    QStringList entries;
    // Going through kInstallOrder and not the hash fixes the order of replacement, as QHash has
    // none of its own.
    for (const char* entry : kInstallOrder) {
        const QString target = QDir::cleanPath(prefix + '/' + QLatin1String(entry));
        if (digests.contains(QLatin1String(entry)) && QFileInfo::exists(target))
            entries.append(QLatin1String(entry));
    }
    // Comes before the first entry, so a refusal throws while nothing has been replaced.
    co_await authorizeIfNeeded();
    authorized_ = false; // the next update asks again
    if (!self)
        throw UpdateError::cancelled();
    // One id goes with every entry of this run, and the next run gets another, which ties the
    // separate helper calls together as one update.
    const QString updateId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList replaced;
    // With no matching entries the loop does not run and install ends without an error; it also
    // means entries.last() is never asked of an empty list.
    for (const QString& entry : std::as_const(entries)) {
        const QString source = found + '/' + entry;
        const QString target = QDir::cleanPath(prefix + '/' + entry);
        QString message;
        try {
            message = co_await options_.installEntry(source, target, digests.value(entry), updateId,
                                                     entry == entries.last());
        } catch (const core::HelperError& e) {
            // The reply decides the wording. Say A was replaced and B fails: notPutBack in the
            // reply names what stayed new, putBack means nothing changed, and neither reports A as
            // left new. If A itself fails with neither, nothing came before it and the plain
            // entryFailed is right. notPutBack is tested first so that a partial restoration is
            // not reported as a full one.
            const QJsonObject reply = e.reply();
            logError(kUpdateLog,
                     QStringLiteral("Installing ") + entry + QStringLiteral(" failed: ") +
                         (e.message().isEmpty() ? QString::fromStdString(e.logText()) : e.message()));
            if (reply.contains(QStringLiteral("notPutBack")))
                throw UpdateError::entryNotPutBack(entry, plainCause(e),
                                                   stringsOf(reply.value(QStringLiteral("notPutBack"))));
            // The helper puts back what this update replaced; one that says nothing of it (or
            // did not answer) may have left the entries before.
            if (reply.contains(QStringLiteral("putBack")) || replaced.isEmpty())
                throw UpdateError::entryFailed(entry, plainCause(e));
            throw UpdateError::entryFailedAfter(entry, plainCause(e), replaced);
        } catch (const std::exception& e) {
            logError(kUpdateLog,
                     QStringLiteral("Installing ") + entry + QStringLiteral(" failed: ") + errorLogText(e));
            // These errors carry no reply from the helper, so only the list of earlier entries can
            // tell whether something may have been left new.
            if (replaced.isEmpty())
                throw UpdateError::entryFailed(entry, causeOf(e));
            throw UpdateError::entryFailedAfter(entry, causeOf(e), replaced);
        }
        // Added only after success, so the failing entry never appears among those replaced before
        // it.
        replaced.append(entry);
        logDebug(kUpdateLog, QStringLiteral("Helper response: ") + message);
        // The next round would read options_, a member, so the loop cannot continue without the
        // installer.
        if (!self)
            throw UpdateError::cancelled();
    }
}

} // namespace tarnwick::update

#include "moc_UpdateInstaller.cpp"
