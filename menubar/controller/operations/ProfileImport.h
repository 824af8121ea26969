#pragma once
// Copies a profile file into "profiles" without ever losing the file already there.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::controller {

enum class ProfileCopyResult { copied, alreadyInPlace };

// Copies the regular file at `sourcePath` to `targetPath` through a temporary file that is
// renamed into place, so an existing target stays intact until the new one is complete. When
// both paths name the same file nothing is copied. Sources above 32 MiB, and anything that is
// not a regular file, are refused. Throws profiles::ProfileError.
ProfileCopyResult copyProfileFile(const QString& sourcePath, const QString& targetPath);

// The two halves of the copy, for a caller that runs them on a worker thread and does something
// in between (pauses the watcher of the target): the source's bytes, or none when both paths
// name the same file; then the atomic write. A target with other contents is first kept as
// "<target>.bak" (one generation: an older copy there is replaced), whose path the write
// returns; when that copy cannot be made nothing is replaced. Both throw profiles::ProfileError.
std::optional<QByteArray> readProfileForCopy(QString sourcePath, QString targetPath);
std::optional<QString> writeCopiedProfile(QString targetPath, QByteArray bytes);

// "<target>.bak": where a replaced profile is kept.
QString profileBackupPath(const QString& targetPath);

} // namespace tarnwick::controller
