/*
 * Builds a fixture under a temporary name and renames it into place once filled and closed; a
 * process-wide mutex keeps two threads from building at the same time.
 */
#include "bench/support/StatsFixture.h"

#include "common/trafficdb/TrafficDbConnection.h"
#include "common/trafficdb/TrafficSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <SQLiteCpp/Transaction.h>

namespace tarnwick::bench {

namespace {

void write(const QString& path, const std::function<void(SQLite::Database&)>& fill) {
    const QString partial = path + QStringLiteral(".partial");
    // A file left by an interrupted run would otherwise be filled a second time.
    QFile::remove(partial);
    auto db = trafficdb::openTrafficDbConnection(partial.toStdString());
    trafficdb::migrateTrafficDatabase(*db);
    SQLite::Transaction transaction(*db);
    fill(*db);
    transaction.commit();
    // Brings the write-ahead log into the main file, as the rename moves that file alone.
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.reset();
    QFile::remove(path);
    QFile::rename(partial, path);
}

} // namespace

QString statsFixture(const QString& path, const std::function<void(SQLite::Database&)>& fill) {
    static QMutex mutex;
    static QSet<QString> checked;
    const QMutexLocker lock(&mutex);
    if (!checked.contains(path) && !QFileInfo::exists(path))
        write(path, fill);
    checked.insert(path);
    return path;
}

} // namespace tarnwick::bench
