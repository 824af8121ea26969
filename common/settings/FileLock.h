#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime, so the two
// apps never interleave the read-merge-write of a shared settings file.

#include "common/error/Error.h"

#include <QString>

namespace tarnwick::settings {

class FileLockError : public Error {
public:
    explicit FileLockError(const std::string& description)
        : Error(ErrorCategory::Io, description) {}
};

class FileLock {
public:
    // Opens (creating, mode 0600, never through a link) `lockPath` and waits for the lock.
    // Throws FileLockError.
    explicit FileLock(const QString& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// "<file>.lock": the lock file that guards `filePath`.
inline QString lockPathFor(const QString& filePath) {
    return filePath + ".lock";
}

} // namespace tarnwick::settings
