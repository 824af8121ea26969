#pragma once
// Unpacking a downloaded update, finding the installation inside it and taking the digest the
// helper checks.
//
// An update is a ".tar.gz" archive that holds the install prefix's entries (bin/Tarnwick,
// bin/TarnwickDashboard, lib/tarnwick, share/tarnwick), at its top or one or more folders deep.
// The archive is read once, from one descriptor: the bytes checked against the release's SHA-256
// are the bytes unpacked, and each file's own SHA-256 is taken as it is written. The digest of the
// unpacked files is then taken only when every file still holds those bytes, so what the helper
// is asked to install is what the checked archive held, whatever another program of the user
// does to the unpacked files meanwhile.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

namespace tarnwick::update {

// One entry of the checked archive as it was unpacked.
struct UnpackedMember {
    bool folder = false;
    // Files: the SHA-256 (lower-case hex) of the bytes written.
    QByteArray sha256;
};

// By path below the unpacking folder: names joined by "/", no "." and no trailing "/".
using UnpackedMembers = QHash<QString, UnpackedMember>;

// A release archive unpacks to far less; past this it is not one.
inline constexpr qint64 kMaxUnpackedBytes = 2LL * 1024 * 1024 * 1024;

// Throws UpdateError::checksumMismatch (logged) unless `actualSha256` is `expectedSha256` (hex).
void requireChecksum(const QByteArray& expectedSha256, const QByteArray& actualSha256);

// Reads the archive at `archivePath` once and unpacks it into the empty folder `folder` (blocking:
// a worker's). Only plain files and folders, no absolute name, no ".." and no name twice; files
// get 0755 when the archive marks them executable, else 0644, and folders 0755. Throws
// UpdateError: checksumMismatch when the bytes read are not those of `expectedSha256` (hex),
// unzipFailed (or its plain forms: not an archive, damaged, too large) otherwise; the library's
// own words go to the log. What was unpacked before a failure is the caller's to remove.
UnpackedMembers unpackCheckedArchive(const QString& archivePath, const QByteArray& expectedSha256,
                                     const QString& folder);

// The same on a worker of its own.
QCoro::Task<UnpackedMembers> unpackUpdateArchive(QString archivePath, QByteArray expectedSha256,
                                                 QString folder);

// Why an entry name may not be unpacked; empty when it may.
QString refusedEntry(const QString& name);

// The first folder, searching `folder` itself and then its subfolders depth first in name order
// (hidden ones included, links not followed), that holds "bin/Tarnwick" as a plain file.
// Throws UpdateError::appNotFound.
QString findAppBundle(const QString& folder);

// The digest (common/treedigest) of each install entry the update at `found`, inside the unpacking
// folder `folder`, has, by entry (blocking: a worker's). Throws UpdateError::changedAfterUnpacking
// unless the entries hold exactly the `members` unpacked there, each file with its bytes.
QHash<QString, QString> digestCheckedEntries(const QString& folder, const QString& found,
                                             const UnpackedMembers& members);

// The same on a worker of its own.
QCoro::Task<QHash<QString, QString>> digestUnpackedUpdate(QString folder, QString found,
                                                          UnpackedMembers members);

} // namespace tarnwick::update
