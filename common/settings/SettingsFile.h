#pragma once
// Bounded whole-file reads of the shared settings files, telling "missing" from "unreadable".

#include <QByteArray>
#include <QString>

namespace tarnwick::settings {

// Settings files are small; anything larger is not ours and is treated as unreadable.
constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;

struct FileRead {
    enum class Status { Missing, Unreadable, Ok };
    Status status = Status::Missing;
    QByteArray bytes;
    QString problem; // why it was unreadable

    bool ok() const { return status == Status::Ok; }
};

FileRead readSettingsFile(const QString& path, qint64 maxBytes = kMaxSettingsFileBytes);

} // namespace tarnwick::settings
