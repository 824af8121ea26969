#include "common/trafficdb/TrafficDbConnection.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace tarnwick::trafficdb {

namespace {

// 20 ms apart: as long as the busy time-out.
constexpr int kWalSwitchAttempts = 250;

void narrowMode(const std::string& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if ((st.st_mode & 0077) != 0)
        ::chmod(file.c_str(), st.st_mode & 0600);
}

// SQLite gives the -wal and -shm files the mode of the database file, so a private main file
// keeps the companions private too.
void createPrivately(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

void applySqliteWriterSettings() {
    // SQLITE_MISUSE once SQLite has started: it then keeps its defaults.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

bool isLockedByAnother(const std::exception& error) {
    const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error);
    if (!sqlite)
        return false;
    const int code = sqlite->getErrorCode() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool isReadOnlyFile(const std::exception& error) {
    const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error);
    return sqlite && (sqlite->getErrorCode() & 0xff) == SQLITE_READONLY;
}

void restrictDatabaseFileModes(const std::string& path) {
    narrowMode(path);
    narrowMode(path + "-wal");
    narrowMode(path + "-shm");
}

std::unique_ptr<SQLite::Database> openTrafficDbConnection(const std::string& path, Access access,
                                                          std::chrono::milliseconds busyTimeout) {
    int flags = SQLite::OPEN_NOFOLLOW;
    if (access == Access::readWrite) {
        createPrivately(path);
        restrictDatabaseFileModes(path);
        // The writer's connection lives on one worker: no lock around every call into SQLite
        // (each bound value and step of thousands of rows a second took one).
        flags |= SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX;
    } else {
        flags |= SQLite::OPEN_READONLY;
    }
    auto db = std::make_unique<SQLite::Database>(path, flags, static_cast<int>(busyTimeout.count()));
    if (access == Access::readWrite) {
        // Only a file without pages takes it (the switch to WAL below writes the first page); a
        // file in WAL mode keeps the size it was made with.
        db->exec("PRAGMA page_size = " + std::to_string(kNewFilePageSize));
    }
    // Switching a new file to WAL needs it to itself; when another connection is switching it at
    // the same moment SQLite answers "busy" without waiting, so wait here.
    for (int attempt = 0;; ++attempt) {
        try {
            SQLite::Statement wal(*db, "PRAGMA journal_mode = WAL");
            if (!wal.executeStep() || wal.getColumn(0).getString() != "wal")
                throw SQLite::Exception("journal_mode WAL was refused", SQLITE_ERROR);
            break;
        } catch (const SQLite::Exception& error) {
            if ((error.getErrorCode() & 0xff) != SQLITE_BUSY || attempt >= kWalSwitchAttempts)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    db->exec("PRAGMA synchronous = NORMAL");
    return db;
}

} // namespace tarnwick::trafficdb
