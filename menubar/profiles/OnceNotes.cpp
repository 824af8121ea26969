/*
 * Decides whether a note is new for a core folder by looking its key up, as a whole line, in that
 * folder's notes file, and rewrites the file with the key added when it is missing.
 */
#include "menubar/profiles/OnceNotes.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tarnwick::profiles {

namespace {

// The file is a handful of short lines; anything larger is not ours.
constexpr qint64 kOnceNotesMaxBytes = 64 * 1024;

} // namespace

bool firstTimeFor(const QString& workDirectory, const QString& key) {
    const QString path = QDir(workDirectory).filePath(QString::fromLatin1(kOnceNotesFileName));
    QByteArray said;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        said = existing.read(kOnceNotesMaxBytes);
    const QByteArray line = key.toUtf8();
    if (said.split('\n').contains(line))
        return false;
    // Without this, a file lacking its final newline would fuse its last key with the new one.
    if (!said.isEmpty() && !said.endsWith('\n'))
        said += '\n';
    said += line + '\n';
    if (QDir().mkpath(workDirectory)) {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(said);
            file.commit();
        }
    }
    return true;
}

} // namespace tarnwick::profiles
