/*
 * Reads a settings file whole up to a size limit and sorts the outcome into missing, unreadable or
 * ok, handing back bytes only for ok and a reason only for unreadable.
 */
#include "common/settings/SettingsFile.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick::settings {

FileRead readSettingsFile(const QString& path, qint64 maxBytes) {
    FileRead result;
    const QFileInfo info(path);
    // exists() follows links, so a dangling link looks absent. The isSymLink test sends it on to
    // open(), which fails and makes it Unreadable, not Missing.
    if (!info.exists() && !info.isSymLink())
        return result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = FileRead::Status::Unreadable;
        result.problem = file.errorString();
        return result;
    }
    // One byte more than allowed tells an oversize file from one that fits exactly.
    result.bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        result.status = FileRead::Status::Unreadable;
        result.problem = file.errorString();
        result.bytes.clear();
    } else if (result.bytes.size() > maxBytes) {
        result.status = FileRead::Status::Unreadable;
        result.problem = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        result.bytes.clear();
    } else {
        result.status = FileRead::Status::Ok;
    }
    return result;
}

} // namespace tarnwick::settings
