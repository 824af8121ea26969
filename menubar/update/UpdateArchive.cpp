#include "menubar/update/UpdateArchive.h"

#include "common/process/ProcessRun.h"
#include "menubar/update/UpdateError.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace tarnwick::update {

namespace {

using namespace std::chrono_literals;

constexpr auto kToolTimeout = 120s;
constexpr qsizetype kOutputLimit = 16 * 1024 * 1024;

QString outputText(const process::ProcessRunResult& result) {
    if (!result.started)
        return result.errorString;
    if (result.timedOut)
        return QStringLiteral("tar did not finish in time");
    return QString::fromUtf8(result.output).trimmed();
}

QStringList lines(const QByteArray& output) {
    return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
}

} // namespace

QString refusedEntry(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("empty entry name");
    if (name.startsWith('/'))
        return QStringLiteral("absolute path: ") + name;
    for (const QString& part : name.split('/')) {
        if (part == QStringLiteral(".."))
            return QStringLiteral("entry leaves the folder: ") + name;
    }
    return {};
}

QString refusedListing(const QByteArray& names, const QByteArray& verboseListing) {
    const QStringList entryNames = lines(names);
    const QStringList entryTypes = lines(verboseListing);
    if (entryNames.isEmpty() || entryNames.size() != entryTypes.size())
        return QStringLiteral("unreadable archive listing");
    for (qsizetype i = 0; i < entryNames.size(); ++i) {
        if (const QString refusal = refusedEntry(entryNames[i]); !refusal.isEmpty())
            return refusal;
        const QChar type = entryTypes[i].at(0);
        if (type != '-' && type != 'd')
            return QStringLiteral("not a plain file or folder: ") + entryNames[i];
    }
    return {};
}

QCoro::Task<void> unpackUpdateArchive(QString archivePath, QString folder, QString tarProgram) {
    // Names one per line (tar escapes line breaks inside names), and their types.
    // "-P": names exactly as stored, so absolute and ".." names show as they are.
    const QStringList listNames{QStringLiteral("-t"), QStringLiteral("-P"), QStringLiteral("-z"),
                                QStringLiteral("-f"), archivePath};
    const process::ProcessRunResult names =
        co_await process::runToEnd(tarProgram, listNames, kToolTimeout, kOutputLimit);
    if (!names.started || names.timedOut || names.exitCode != 0)
        throw UpdateError::unzipFailed(outputText(names));
    const QStringList listTypes{QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("-P"),
                                QStringLiteral("-z"), QStringLiteral("-f"), archivePath};
    const process::ProcessRunResult types =
        co_await process::runToEnd(tarProgram, listTypes, kToolTimeout, kOutputLimit);
    if (!types.started || types.timedOut || types.exitCode != 0)
        throw UpdateError::unzipFailed(outputText(types));

    if (const QString refusal = refusedListing(names.output, types.output); !refusal.isEmpty())
        throw UpdateError::unzipFailed(refusal);

    const QStringList extract{QStringLiteral("-x"),
                              QStringLiteral("-z"),
                              QStringLiteral("-f"),
                              archivePath,
                              QStringLiteral("-C"),
                              folder,
                              QStringLiteral("--no-same-owner"),
                              QStringLiteral("--no-same-permissions")};
    const process::ProcessRunResult unpacked =
        co_await process::runToEnd(tarProgram, extract, kToolTimeout, kOutputLimit);
    if (!unpacked.started || unpacked.timedOut || unpacked.exitCode != 0)
        throw UpdateError::unzipFailed(outputText(unpacked));

    // What tar wrote must match what was listed.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            throw UpdateError::unzipFailed(QStringLiteral("not a plain file or folder: ") +
                                           QDir(folder).relativeFilePath(info.filePath()));
    }
}

QString findAppBundle(const QString& folder) {
    const QFileInfo app(folder + QStringLiteral("/bin/Tarnwick"));
    if (app.isFile() && !app.isSymLink())
        return QDir(folder).absolutePath();
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        try {
            return findAppBundle(entry.absoluteFilePath());
        } catch (const UpdateError&) {
            // Not in this folder: the next one is looked at, and none at all is the failure.
        }
    }
    throw UpdateError::appNotFound();
}

} // namespace tarnwick::update
