#pragma once
// Opening "traffic_stats.db": every connection, the tray app's writer and the dashboard's readers
// alike, runs in write-ahead-log mode with synchronous NORMAL and waits for the other program's
// locks instead of failing at once.

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace tarnwick::trafficdb {

enum class Access { readWrite, readOnly };

// How long a statement waits for the other program's lock before SQLite's busy error.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};
// The dashboard's readers give up sooner: a read that waits longer is better reported and retried
// by the next refresh than left hanging.
inline constexpr std::chrono::milliseconds kReaderBusyTimeout{2000};

// The page size of a file the writer creates. A sample of a heavy user's traffic is thousands of
// rows, written to the log and copied back at the checkpoint page by page, two calls into the
// kernel for each page: larger pages take a quarter of the calls that SQLite's 4 KiB took.
inline constexpr int kNewFilePageSize = 16384;

// Opens (read-write: creates) the file at `path`. The file and its -wal and -shm companions are
// made private to the user (0600): they hold the user's browsing history. A symbolic link at
// `path` is refused. A read-write connection gives a file without pages kNewFilePageSize first.
// Runs "PRAGMA journal_mode = WAL" then "PRAGMA synchronous = NORMAL";
// throws SQLite::Exception when the file cannot be opened or either pragma fails.
std::unique_ptr<SQLite::Database>
openTrafficDbConnection(const std::string& path, Access access = Access::readWrite,
                        std::chrono::milliseconds busyTimeout = kBusyTimeout);

// SQLite's process-wide settings for a program that writes the file: its count of its own memory,
// which nothing here reads, takes a lock around every allocation of its own (several for each of a
// sample's thousands of rows). Call before any other use of SQLite, on one thread; a later call
// changes nothing.
void applySqliteWriterSettings();

// True for SQLite's "busy" and "locked" errors: another connection holds the lock, and the same
// work may succeed once it lets go.
bool isLockedByAnother(const std::exception& error);

// True for SQLite's "readonly" errors: the connection cannot write, as when the file was not
// writable when it was opened (SQLite then opens it read-only and keeps it so).
bool isReadOnlyFile(const std::exception& error);

// Narrows the mode of the database file and its -wal and -shm files to 0600 where they exist.
void restrictDatabaseFileModes(const std::string& path);

} // namespace tarnwick::trafficdb
