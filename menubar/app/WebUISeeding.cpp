/*
 * Fills the destination folder in stages and treats index.html in it as the mark of a finished
 * copy. When that mark is missing and a source is given, extractWebUI() clears the destination and
 * any leftover partial folder, fills the partial folder through copyTree() and renames it into
 * place. A failing step throws, and one handler removes the partial folder and logs the reason, so
 * a later call starts from the beginning.
 */
#include "menubar/app/WebUISeeding.h"

#include "common/error/Error.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/OnceNotes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::app {

namespace {

const QString kWebUISeedingCategory = QStringLiteral("App");

// Carries the text of a failed step up through the recursion of copyTree() to the handler in
// extractWebUI(), with no result to check at each level.
class CopyError : public Error {
public:
    explicit CopyError(const QString& text)
        : Error(ErrorCategory::Io, text.toStdString()) {}
};

// Folders and regular files; links and special files of the installed copy are not followed.
void copyTree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        throw CopyError(QStringLiteral("cannot create ") + to);
    const QDir source(from);
    const QFileInfoList entries = source.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // Tested first because isDir() and isFile() look through a link at its target: a link to a
        // parent folder would otherwise be copied into itself again and again.
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            copyTree(entry.filePath(), target);
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            // QFile::copy() does not overwrite, so this relies on the target folder starting out
            // empty.
            if (!file.copy(target))
                throw CopyError(QStringLiteral("cannot copy ") + entry.filePath() + QStringLiteral(": ") +
                                file.errorString());
        }
    }
}

} // namespace

void extractWebUI(const QString& destination, const std::optional<QString>& source) {
    if (QFileInfo::exists(destination + QStringLiteral("/index.html"))) {
        logDebug(kWebUISeedingCategory, QStringLiteral("UI already exists"));
        return;
    }
    if (!source) {
        // An installation without the web dashboard stays so: said once for this work folder.
        const QString work = QDir::cleanPath(destination + QStringLiteral("/../.."));
        // For a destination of /data/work/ui/zashboard, work is /data/work; cleanPath() works on
        // the text alone, so the folders need not exist.
        if (profiles::firstTimeFor(work, QStringLiteral("bundled-ui-not-found")))
            logInfo(kWebUISeedingCategory,
                    QStringLiteral("Bundled UI not found (Web Dashboard needs a web UI: put one, with its "
                                   "index.html, into %1)")
                        .arg(destination));
        return;
    }
    const QString partial = destination + QStringLiteral(".partial");
    try {
        // exists() is false for a link whose target is gone, hence the second test.
        if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
            logInfo(kWebUISeedingCategory, QStringLiteral("Cleaning incomplete UI"));
            QFileInfo info(destination);
            // A link to a folder is removed as a link, which leaves the folder it points to
            // untouched.
            const bool removed = info.isDir() && !info.isSymLink() ? QDir(destination).removeRecursively()
                                                                   : QFile::remove(destination);
            if (!removed)
                throw CopyError(QStringLiteral("cannot remove ") + destination);
        }
        if (QFileInfo::exists(partial) && !QDir(partial).removeRecursively())
            throw CopyError(QStringLiteral("cannot remove ") + partial);
        const QString parent = QFileInfo(destination).absolutePath();
        if (!QDir().mkpath(parent))
            throw CopyError(QStringLiteral("cannot create ") + parent);
        copyTree(*source, partial);
        // QDir::rename() does not replace an existing folder, so the destination has to be cleared
        // before this.
        if (!QDir().rename(partial, destination))
            throw CopyError(QStringLiteral("cannot rename ") + partial);
    } catch (const Error& error) {
        QDir(partial).removeRecursively();
        logError(kWebUISeedingCategory,
                 QStringLiteral("UI extraction failed: ") + QString::fromStdString(error.logText()));
        return;
    }
    logInfo(kWebUISeedingCategory, QStringLiteral("UI extracted"));
}

} // namespace tarnwick::app
