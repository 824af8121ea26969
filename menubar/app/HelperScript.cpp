/*
 * Runs the install or uninstall script from the resources folder as root through the administrator
 * prompt. A script must first pass the trust check, by default one of ownership and write
 * permissions on the file and the folders above it. installBlocker makes the same tests ahead of
 * time and returns a text for the user instead of throwing. The prompt blocks, so run hands it to
 * a worker, suspends, and turns an exception, a dismissal or a nonzero status into a
 * HelperScriptError.
 */
#include "menubar/app/HelperScript.h"

#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"
#include "platform/admin/AdminRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tarnwick::app {

namespace {

const QString kHelperScriptCategory = QStringLiteral("App");

// Runs on the worker: the prompt blocks until the user answers and the script has ended.
// The script itself is the program pkexec runs, so the prompt is our own polkit action's.
int runAsAdmin(std::shared_ptr<platform::AdminRunner> admin, QString script) {
    return admin->run(script, QStringList{}, QStringLiteral("Tarnwick"));
}

std::optional<QString> checkOwnedByRoot(const QString& path, bool isFolder) {
    struct stat info {};
    // lstat reports on a link itself; stat would follow it and describe the target, and the link
    // test below could never match.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("cannot read ") + path;
    if (S_ISLNK(info.st_mode))
        return path + QStringLiteral(" is a link");
    if (isFolder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return path + QStringLiteral(" is not a ") +
               (isFolder ? QStringLiteral("folder") : QStringLiteral("file"));
    if (info.st_uid != 0)
        return path + QStringLiteral(" does not belong to root");
    // Mode 0755 & 022 is 0 and passes; 0775 & 022 is 020, the group's write bit, and is refused. A
    // folder of mode 1777 passes through its sticky bit, a file of that mode does not.
    const bool writableByOthers = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Others may add entries to a sticky folder but not replace root's.
    if (writableByOthers && !(isFolder && (info.st_mode & S_ISVTX)))
        return path + QStringLiteral(" can be changed by other users");
    return std::nullopt;
}

} // namespace

// No value means no objection. For /opt/x/run.sh the file is checked first, then /opt/x, /opt and
// /. The parents count because whoever can write to a folder can replace what is in it, even a
// file that root owns.
std::optional<QString> untrustedScriptReason(const QString& path) {
    const QFileInfo file(path);
    if (!file.isAbsolute())
        return path + QStringLiteral(" is not a full path");
    if (auto reason = checkOwnedByRoot(path, false))
        return reason;
    QDir folder = file.absoluteDir();
    while (true) {
        if (auto reason = checkOwnedByRoot(folder.absolutePath(), true))
            return reason;
        if (folder.isRoot())
            break;
        folder.cdUp();
    }
    return std::nullopt;
}

HelperScriptRunner::HelperScriptRunner(Options options)
    : options_(std::move(options))
    , worker_(std::make_shared<async::SerialWorker>(QStringLiteral("HelperScript"))) {
    if (!options_.trustCheck)
        options_.trustCheck = &untrustedScriptReason;
}

QString HelperScriptRunner::installedScriptDirectory() {
    // With the program in /usr/bin this gives /usr/libexec/tarnwick. cleanPath works on the text
    // alone and does not resolve links.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/tarnwick"));
}

// Only the exact word "install" picks the install script; every other text picks the uninstall
// one.
QString HelperScriptRunner::scriptPath(const QString& action) const {
    const QString name = action == QLatin1String("install") ? QStringLiteral("install-helper.sh")
                                                            : QStringLiteral("uninstall-helper.sh");
    return QDir(options_.resourcesDirectory).filePath(name);
}

std::optional<QString> HelperScriptRunner::installBlocker() const {
    const QString path = scriptPath(QStringLiteral("install"));
    if (!QFileInfo(path).isFile())
        return i18n::localized(QStringLiteral("helper.install.elsewhere.not_installed"));
    if (options_.trustCheck(path))
        return i18n::localized(QStringLiteral("helper.install.elsewhere.not_root")).arg(path);
    if (!options_.admin || !options_.admin->isAvailable())
        return i18n::localized(QStringLiteral("helper.install.elsewhere.no_prompt"));
    return std::nullopt;
}

QCoro::Task<void> HelperScriptRunner::run(QString action) {
    const QString path = scriptPath(action);
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isFile())
        throw HelperScriptError(HelperScriptError::scriptNotFound,
                                i18n::phrase(QStringLiteral("helper.error.script_not_found"), {name}));
    // Tested on each run, since the file may have changed after installBlocker looked at it.
    if (const std::optional<QString> reason = options_.trustCheck(path)) {
        // A script someone else could have changed is never run as root.
        logError(kHelperScriptCategory, QStringLiteral("Helper script refused: ") + *reason);
        // The caller gets the same error as for a missing script; the reason for the refusal goes
        // to the log only.
        throw HelperScriptError(HelperScriptError::scriptNotFound,
                                i18n::phrase(QStringLiteral("helper.error.script_not_found"), {name}));
    }

    int status = 0;
    QString failure;
    try {
        // This copy in the coroutine's frame keeps the worker alive if the runner is destroyed
        // during the prompt; after the await only locals are used.
        const std::shared_ptr<async::SerialWorker> worker = worker_;
        status = co_await worker->run(&runAsAdmin, options_.admin, path);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // An exception's text wins over the status, and a dismissed prompt counts as a failure too. A
    // status of 1, if that is not the dismissed one, gives "install-helper.sh ended with status 1"
    // for an install.
    if (failure.isEmpty() && status == platform::AdminRunner::kDismissedStatus)
        failure = QStringLiteral("the administrator prompt was dismissed");
    else if (failure.isEmpty() && status != 0)
        failure = QStringLiteral("%1 ended with status %2").arg(name).arg(status);
    if (!failure.isEmpty()) {
        throw HelperScriptError(
            HelperScriptError::scriptExecutionFailed,
            i18n::phrase(QStringLiteral("helper.error.script_execution_failed"), {failure}));
    }
}

} // namespace tarnwick::app
