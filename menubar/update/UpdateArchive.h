#pragma once
// Unpacking a downloaded update and finding the installation inside it.
//
// An update is a ".tar.gz" archive that holds the install prefix's entries (bin/Tarnwick,
// bin/TarnwickDashboard, lib/tarnwick, share/tarnwick), at its top or one or more folders deep.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace tarnwick::update {

// The archive's listing is checked before anything is written: only plain files and folders,
// no absolute name and no ".." anywhere. Then it is unpacked into `folder` with the system's tar
// (an argument list, never a shell line), and the result is checked again for links. Throws
// UpdateError::unzipFailed with tar's output or the refused entry.
QCoro::Task<void> unpackUpdateArchive(QString archivePath, QString folder,
                                      QString tarProgram = "/usr/bin/tar");

// Why a listed entry may not be unpacked; empty when it may.
QString refusedEntry(const QString& name);

// Why an archive may not be unpacked, from tar's "-t" listing (one name per line) and its "-t -v"
// listing (the type letter first on each line); empty when every entry may be.
QString refusedListing(const QByteArray& names, const QByteArray& verboseListing);

// The first folder, searching `folder` itself and then its subfolders depth first in name order
// (hidden ones included, links not followed), that holds "bin/Tarnwick" as a plain file.
// Throws UpdateError::appNotFound.
QString findAppBundle(const QString& folder);

} // namespace tarnwick::update
