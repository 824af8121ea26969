#pragma once
// Whole-file writes that never leave a half-written file, and keeping unreadable files aside.

#include "common/error/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tarnwick::files {

class FileError : public Error {
public:
    explicit FileError(const std::string& description)
        : Error(ErrorCategory::Io, description) {}
};

// Writes `contents` to a temporary file beside `path`, flushes it, sets `permissions`
// (e.g. 0600) and renames it over `path`. Creates the parent folder when missing.
// Throws FileError; on failure `path` keeps its old contents.
void writeFileAtomically(const QString& path, const QByteArray& contents, int permissions = 0600);

// Renames `path` to "<path>.corrupt-yyyyMMdd-HHmmss" (local time of `when`) so a later save
// cannot overwrite the user's data; returns the new path. Throws FileError when it cannot.
QString keepAside(const QString& path, const QDateTime& when = QDateTime::currentDateTime());

} // namespace tarnwick::files
