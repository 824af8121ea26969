#pragma once
// The PID file of the running core: decimal digits, written by the app without a line end.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::core {

// Decimal 32-bit number, optional "+" or "-", white space and line breaks around it allowed;
// none for anything else (not UTF-8, empty, other characters, out of range).
std::optional<qint32> parsePid(const QByteArray& bytes);

// The PID in the file, or none when it cannot be read or parsed. Files above 4 KiB are not read.
std::optional<qint32> readPidFile(const QString& path);

// Writes the digits atomically (mode 0600); failures are ignored.
void writePidFile(const QString& path, qint32 pid);

// Removes the file; failures are ignored.
void removePidFile(const QString& path);

} // namespace tarnwick::core
