#include "common/files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tarnwick::files {

void writeFileAtomically(const QString& path, const QByteArray& contents, int permissions) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileError("Cannot create folder " + folder.toStdString());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError("Cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    QFileDevice::Permissions perms;
    if (permissions & 0400)
        perms |= QFileDevice::ReadOwner;
    if (permissions & 0200)
        perms |= QFileDevice::WriteOwner;
    if (permissions & 0100)
        perms |= QFileDevice::ExeOwner;
    if (permissions & 0040)
        perms |= QFileDevice::ReadGroup;
    if (permissions & 0020)
        perms |= QFileDevice::WriteGroup;
    if (permissions & 0004)
        perms |= QFileDevice::ReadOther;
    if (permissions & 0002)
        perms |= QFileDevice::WriteOther;
    file.setPermissions(perms);
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        throw FileError("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    }
    if (!file.commit())
        throw FileError("Cannot replace " + path.toStdString() + ": " + file.errorString().toStdString());
}

QString keepAside(const QString& path, const QDateTime& when) {
    const QString base = path + ".corrupt-" + when.toString("yyyyMMdd-HHmmss");
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + "-" + QString::number(n);
    if (!QFile::rename(path, target))
        throw FileError("Cannot keep " + path.toStdString() + " aside as " + target.toStdString());
    return target;
}

} // namespace tarnwick::files
