#include "menubar/update/UpdateInstaller.h"

#include "common/helperproto/HelperPaths.h"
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

#include <sys/stat.h>
#include <unistd.h>

#ifndef TARNWICK_INSTALL_PREFIX
#define TARNWICK_INSTALL_PREFIX "/usr/local"
#endif

namespace tarnwick::update {

namespace {

QStringList polkitUpdateArguments() {
    return {QStringLiteral("--action-id"),
            QString::fromLatin1(helperproto::kUpdatePolkitAction.data(),
                                qsizetype(helperproto::kUpdatePolkitAction.size())),
            QStringLiteral("--process"), platform::polkitSubjectOfThisProcess(),
            QStringLiteral("--allow-user-interaction")};
}

// Throws UpdateError unless pkcheck said yes.
void checkPolkitAnswer(const process::ProcessRunResult& run) {
    if (!run.started)
        throw UpdateError::installFailed(QStringLiteral("no administrator prompt (pkcheck): ") +
                                         run.errorString);
    if (run.timedOut)
        throw UpdateError::installFailed(QStringLiteral("the administrator prompt was not answered in time"));
    if (run.exitCode == 3) // pkcheck: the prompt was dismissed
        throw UpdateError::installFailed(QStringLiteral("the administrator prompt was dismissed"));
    if (run.exitCode != 0)
        throw UpdateError::installFailed(
            QStringLiteral("an administrator did not authorise the update for all users (pkcheck status %1)")
                .arg(run.exitCode));
}

} // namespace

bool needsAdministrator(const QString& target) {
    struct stat entry {};
    struct stat folder {};
    return ::lstat(QFile::encodeName(target).constData(), &entry) != 0 || entry.st_uid != ::getuid() ||
           ::lstat(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), &folder) != 0 ||
           folder.st_uid != ::getuid();
}

QCoro::Task<void> askPolkitForUpdate() {
    const QString pkcheck = QStringLiteral("/usr/bin/pkcheck");
    const process::ProcessRunResult run =
        co_await process::runToEnd(pkcheck, polkitUpdateArguments(), std::chrono::minutes(5), 4096);
    checkPolkitAnswer(run);
}

UpdateInstaller::UpdateInstaller(UpdateInstallerOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    if (!options_.authorizeInstall)
        options_.authorizeInstall = &askPolkitForUpdate;
    if (!options_.checkHelper) {
        options_.checkHelper = []() -> QCoro::Task<void> {
            co_await core::HelperManager::shared().getVersion();
        };
    }
    if (!options_.installEntry) {
        options_.installEntry = [](QString source, QString target, QString digest) {
            return core::HelperManager::shared().installUpdate(std::move(source), std::move(target),
                                                               std::move(digest));
        };
    }
}

QString UpdateInstaller::appExecutablePath() const {
    return options_.appExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                : options_.appExecutablePath;
}

QString UpdateInstaller::installPrefix() const {
    if (!options_.installPrefix.isEmpty())
        return options_.installPrefix;
    const QString fromEnvironment = qEnvironmentVariable("TARNWICK_INSTALL_PREFIX");
    return fromEnvironment.isEmpty() ? QStringLiteral(TARNWICK_INSTALL_PREFIX) : fromEnvironment;
}

void UpdateInstaller::checkLocation() const {
    const QString path = appExecutablePath();
    const QString prefix = installPrefix();
    const QString expected = QFileInfo(prefix + QStringLiteral("/bin/Tarnwick")).canonicalFilePath();
    const QString actual = QFileInfo(path).canonicalFilePath();
    if (expected.isEmpty() || actual != expected)
        throw UpdateError::invalidAppLocation(path, prefix);
}

QCoro::Task<void> UpdateInstaller::checkHelper() {
    try {
        co_await options_.checkHelper();
    } catch (const core::HelperError& e) {
        throw UpdateError::installFailed(e.text());
    } catch (const UpdateError&) {
        throw;
    } catch (const std::exception& e) {
        throw UpdateError::installFailed(errorText(e));
    }
}

QCoro::Task<void> UpdateInstaller::install(QString found, QHash<QString, QString> digests) {
    const QPointer<UpdateInstaller> self(this);
    const QString prefix = installPrefix();
    bool forAllUsers = false;
    for (const char* entry : kInstallOrder) {
        const QString target = QDir::cleanPath(prefix + '/' + QLatin1String(entry));
        if (digests.contains(QLatin1String(entry)) && QFileInfo::exists(target) && needsAdministrator(target))
            forAllUsers = true;
    }
    if (forAllUsers) {
        logInfo(kUpdateLog, QStringLiteral("Asking an administrator to authorise the update for all users"));
        try {
            co_await options_.authorizeInstall();
        } catch (const UpdateError& e) {
            logError(kUpdateLog, QStringLiteral("Update not authorised: ") + errorLogText(e));
            throw;
        }
        if (!self)
            throw UpdateError::cancelled();
    }
    for (const char* entry : kInstallOrder) {
        const QString source = found + '/' + QLatin1String(entry);
        const QString target = QDir::cleanPath(prefix + '/' + QLatin1String(entry));
        // Only what both the update and this installation have.
        if (!digests.contains(QLatin1String(entry)) || !QFileInfo::exists(target))
            continue;
        QString message;
        try {
            message = co_await options_.installEntry(source, target, digests.value(QLatin1String(entry)));
        } catch (const core::HelperError& e) {
            throw UpdateError::installFailed(e.text());
        } catch (const std::exception& e) {
            throw UpdateError::installFailed(errorText(e));
        }
        logDebug(kUpdateLog, QStringLiteral("Helper response: ") + message);
        if (!self)
            throw UpdateError::cancelled();
    }
}

} // namespace tarnwick::update

#include "moc_UpdateInstaller.cpp"
